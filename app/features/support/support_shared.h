#pragma once

#include <QFrame>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;
class QVBoxLayout;

namespace vorlix {

class AppBar;
class AuthSessionController;
class Route;
class SupportService;

// The support pages' own texts, English or Chinese: the app's language unless a locale
// ("zh" or anything else) is given.
class SupportCopy {
 public:
  explicit SupportCopy(const QWidget* context, std::optional<QString> locale = std::nullopt);
  explicit SupportCopy(bool chinese) : zh_(chinese) {}

  bool isChinese() const { return zh_; }
  QString pick(QStringView english, QStringView chinese) const { return (zh_ ? chinese : english).toString(); }

  QString tickets() const { return pick(u"My questions", u"我的问题"); }
  QString create() const { return pick(u"Contact support", u"联系支持"); }
  QString help() const { return pick(u"Help center", u"帮助中心"); }
  QString refresh() const { return pick(u"Refresh", u"刷新"); }
  QString retry() const { return pick(u"Retry", u"重试"); }
  QString failed() const { return pick(u"Could not load. Please try again.", u"加载失败，请重试。"); }
  QString writeFailed() const {
    return pick(u"Could not send. Your draft is saved here; please retry.", u"发送失败，已保留当前内容，请重试。");
  }
  QString changed() const {
    return pick(u"Sign in and reopen Help in the workspace you want to use.", u"请登录并在目标工作区重新打开帮助中心。");
  }
  QString category(const QString& value) const;
  QString status(const QString& value) const;

 private:
  bool zh_ = false;
};

// "user:org" with the current or else the personal organisation; "null" stands for a missing
// value.
QString supportIdentity(const AuthSessionController& session);
// The date text as the locale's short date and time of day in local time; text that does not
// parse comes back unchanged.
QString supportDate(const QWidget* context, const QString& isoText);

// A vertically scrolling body whose content is centred and at most 980 px wide.
class SupportBody : public QScrollArea {
  Q_OBJECT
 public:
  explicit SupportBody(QWidget* parent = nullptr);
  void add(QWidget* child);
  QVBoxLayout* column() const { return column_; }
  static constexpr int kMaxWidth = 980;

 private:
  QWidget* content_;
  QVBoxLayout* column_;
};

// A card with the failure text and an outlined Retry.
class SupportError : public QFrame {
  Q_OBJECT
 public:
  SupportError(std::function<void()> onRetry, QWidget* parent = nullptr);
};

// Shows its child while the session is the one it first saw signed in with an organisation;
// any other session shows the identity-changed page. The child is made afresh by `build`
// whenever it is shown again.
class SupportScope : public QWidget {
  Q_OBJECT
 public:
  // `build` makes the child inside the scope it is given, so the child reads the language and
  // theme of where it is shown from its first frame; it runs once the scope is placed.
  SupportScope(AuthSessionController& session, std::function<QWidget*(QWidget* scope)> build, QWidget* parent = nullptr);
  SupportScope(AuthSessionController& session, std::function<QWidget*()> build, QWidget* parent = nullptr)
      : SupportScope(session, [build](QWidget*) { return build(); }, parent) {}

  QWidget* child() const { return child_; }
  bool showsChild() const { return child_ != nullptr; }
  std::optional<QString> identity() const { return identity_; }

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void decide();
  // The child again when the language or theme it was made in is no longer the one in force.
  void followLook();
  QString look() const;

  AuthSessionController& session_;
  std::function<QWidget*(QWidget*)> build_;
  QString childLook_;
  std::optional<QString> identity_;
  QPointer<QWidget> child_;
  QPointer<QWidget> changedPage_;
};

// Opens the conversation of a ticket inside a SupportScope on the context's navigator, pushed
// or in place of the context's route. The route, or null without a navigator.
Route* openSupportTicket(QWidget* context, SupportService& service, AuthSessionController& session,
                         const QString& ticketId, bool replace = false);

namespace support_ui {
// Filled, outlined and text buttons with an optional glyph.
QPushButton* button(const QString& text, int variant, QWidget* parent, const QString& name = {},
                          char32_t glyph = 0);
inline constexpr int filled = 0;
inline constexpr int outlined = 1;
inline constexpr int text = 2;
// A card frame with a vertical layout.
QFrame* card(QWidget* parent, QVBoxLayout** column, const QString& name = {});
// A card that runs `onTap` when clicked anywhere on it.
class TapCard : public QFrame {
  Q_OBJECT
 public:
  TapCard(QWidget* parent, QVBoxLayout** column, const QString& name = {});
  std::function<void()> onTap;

 protected:
  void mouseReleaseEvent(class QMouseEvent* event) override;
};
// A linear bar that runs without end.
QWidget* busyBar(QWidget* parent);
// A page frame: scaffold with an app bar titled `title` and `body`; returns the scaffold's
// holder laid into `page`.
AppBar* pageFrame(QWidget* page, const QString& title, QWidget** bodyHost);
}  // namespace support_ui

}  // namespace vorlix
