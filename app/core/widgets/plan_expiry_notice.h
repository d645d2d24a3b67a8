#pragma once

#include <QFrame>
#include <QWidget>

#include <functional>

class QBoxLayout;
class QLabel;
class QPushButton;

namespace vorlix {

// The banner the chat shell shows while the signed-in user's plan has expired: "Plan expired",
// "History available" and a Renew button (disabled without a callback). On a narrow card with
// large text the button moves under the texts.
class PlanExpiryNotice : public QFrame {
  Q_OBJECT

 public:
  explicit PlanExpiryNotice(std::function<void()> onRenew = {}, QWidget* parent = nullptr);

  void setOnRenew(std::function<void()> onRenew);
  QPushButton* renewButton() const { return renew_; }
  QLabel* titleLabel() const { return title_; }
  QLabel* subtitleLabel() const { return subtitle_; }
  // Whether the Renew button sits under the texts.
  bool isStacked() const { return stacked_; }

  // The rule for the stacked arrangement: narrower than 360 px and 14 px text scaled beyond 21.
  static bool stacksAt(int width, qreal textScale);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();
  void arrange();
  qreal textScale() const;

  std::function<void()> onRenew_;
  QBoxLayout* layout_;
  QWidget* content_;
  QLabel* title_;
  QLabel* subtitle_;
  QPushButton* renew_;
  bool stacked_ = false;
};

}  // namespace vorlix
