#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <chrono>
#include <functional>

class QPushButton;

namespace vorlix {

class AppStrings;
struct DrevikAppTheme;
class ReducedMotion;

// The strings table and theme a widget last built itself with. A widget made before it was
// placed under its window's scopes (or moved to other ones) asks on show and on a new parent.
class ScopeLook {
 public:
  // True when the table or theme above the widget differ from the last ones; remembers them.
  bool changed(const QWidget* widget);

 private:
  const AppStrings* strings_ = nullptr;
  const DrevikAppTheme* theme_ = nullptr;
};

// Whether the event may have moved the widget under other scopes.
bool mayChangeScope(const QEvent* event);

// A wrapping text as wide as its longest line allows (up to its maximum width), where a plain
// wrapping label would settle for a narrow column.
class WrappingLabel : public QLabel {
 public:
  explicit WrappingLabel(QWidget* parent = nullptr);
  QSize sizeHint() const override;
};

// The text without one trailing run of one to three full stops, or one trailing "…".
QString withoutTrailingDots(const QString& text);

// A text followed by one, two, three, one, … full stops, moving every 450 ms (unless given);
// a still "…" while the desktop asks for no animations.
class CyclingDotsText : public QLabel {
  Q_OBJECT

 public:
  explicit CyclingDotsText(const QString& text = {}, QWidget* parent = nullptr,
                           std::chrono::milliseconds interval = std::chrono::milliseconds(450));

  void setBaseText(const QString& text);
  const QString& baseText() const { return base_; }
  // 1 to 3; 0 while the still "…" is shown.
  int dotCount() const;
  bool isCycling() const { return timer_.isActive(); }

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void followMotion();
  void refresh();

  QString base_;
  int count_ = 1;
  QTimer timer_;
  QPointer<ReducedMotion> motion_;
};

// "Calling tools" with moving dots after a tool icon, above a streaming reply.
class ToolStatusLine : public QWidget {
  Q_OBJECT

 public:
  explicit ToolStatusLine(const QString& label, QWidget* parent = nullptr);
  void setLabel(const QString& label);
  CyclingDotsText* text() const { return text_; }

 protected:
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void restyle();

  ScopeLook look_;
  QLabel* icon_;
  CyclingDotsText* text_;
};

// A 44 by 44 icon button of a message's action row, its label as tooltip. Selected, it sits on
// the primary container; busy, a progress ring stands in for the icon (both cross-fade).
class MessageActionButton : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int kSize = 44;
  static constexpr int kIconSize = 15;
  static constexpr int kFadeMs = 160;

  MessageActionButton(const QString& label, char32_t icon, QWidget* parent = nullptr);

  void setLabel(const QString& label);
  QString label() const { return toolTip(); }
  void setGlyph(char32_t icon);
  char32_t glyph() const { return glyph_; }
  void setBusy(bool busy);
  bool isBusy() const { return busy_; }
  void setSelected(bool selected);
  bool isSelected() const { return selected_; }
  // The ring while it shows (fading in, busy, or fading out), else null.
  QWidget* busyIndicator() const { return ring_; }

  // The colour icon and ring are drawn in now.
  QColor foreground() const;
  QColor background() const;

  QSize sizeHint() const override { return {kSize, kSize}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void fadeTo(bool busy);

  char32_t glyph_;
  bool busy_ = false;
  bool selected_ = false;
  bool hovered_ = false;
  qreal busyLevel_ = 0;  // 0: the icon shows, 1: the ring shows
  QVariantAnimation fade_;
  QPointer<QWidget> ring_;
};

// Stands in for a reply while the list of hidden content has not synced: a short notice,
// Retry, and Stop while the reply still runs.
class PendingMessageVisibility : public QWidget {
  Q_OBJECT

 public:
  struct Options {
    std::function<void()> onRetry;
    std::function<void()> onStop;  // none: no Stop button
    bool stopping = false;
  };

  explicit PendingMessageVisibility(Options options, QWidget* parent = nullptr);
  void setOptions(Options options);

  QLabel* notice() const { return notice_; }
  QPushButton* retryButton() const { return retry_; }
  QPushButton* stopButton() const { return stop_; }

 protected:
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void refresh();

  ScopeLook look_;
  Options options_;
  QLabel* notice_;
  QPushButton* retry_;
  QPushButton* stop_;
};

// The Stop button of a running reply: "Stop", or "Stopping…" and disabled while stopping.
QPushButton* makeStopButton(QWidget* parent);
void updateStopButton(QPushButton* button, bool stopping);

}  // namespace vorlix
