#pragma once

#include <QColor>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class QAbstractButton;
class QIcon;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace vorlix {

class AuthHeader;
class TechPanel;

// The frame of the sign-in and registration pages: the tech background with one centred,
// vertically scrolling panel at most 460 px wide holding the header (back button, brand,
// title and subtitle), the body and an optional footer.
//
// The back button shows when the navigator can pop or `showBackButton` is set, except when
// the navigator can pop and the window frame has a back button of its own; it asks the
// navigator to pop the page if it can.
class AuthChrome : public QWidget {
  Q_OBJECT

 public:
  AuthChrome(QString title, QString subtitle, QWidget* child, QWidget* footer = nullptr,
             QString backButtonKey = {}, bool showBackButton = false, QWidget* parent = nullptr);
  ~AuthChrome() override;

  void setTitle(const QString& title);
  void setSubtitle(const QString& subtitle);
  QString title() const;
  QString subtitle() const;
  // Replaces the body (the old one is deleted later) and the footer (null: none).
  void setChild(QWidget* child);
  void setFooter(QWidget* footer);
  QWidget* child() const { return child_; }
  QWidget* footer() const { return footer_; }

  QToolButton* backButton() const;
  bool isBackButtonShown() const;

  static constexpr int kMaxWidth = 460;

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void followNavigator();
  void updateBackButton();
  void goBack();

  bool showBackButton_;
  AuthHeader* header_;
  QVBoxLayout* panelLayout_;
  QPointer<QWidget> child_;
  QPointer<QWidget> footer_;
  QMetaObject::Connection canPopConnection_;
};

// A rounded box tinted with `color` (fill at 10 %, border at 32 %) holding the icon in that
// colour and the message in small body type, wrapping. The colour tells an error from
// information.
class AuthNotice : public QWidget {
  Q_OBJECT

 public:
  AuthNotice(QString message, char32_t icon, QColor color, QWidget* parent = nullptr);

  void setMessage(const QString& message);
  QString message() const;
  void setColor(const QColor& color);
  QColor color() const { return color_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void applyColor();

  char32_t icon_;
  QColor color_;
  QLabel* iconLabel_;
  QLabel* messageLabel_;
};

// While `running`, a small turning progress ring takes the place of the button's icon; when
// it stops, the button shows `icon` again.
void setButtonProgress(QAbstractButton* button, bool running, const QIcon& icon);

}  // namespace vorlix
