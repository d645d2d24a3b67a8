#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace vorlix {

// Shown in place of the studio to a signed-out user: an icon, "Login required" and a Login
// button.
class ImageLoginRequired : public QWidget {
  Q_OBJECT

 public:
  explicit ImageLoginRequired(std::function<void()> onLogin, QWidget* parent = nullptr);

  QPushButton* loginButton() const { return login_; }

 protected:
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void retranslate();

  QLabel* title_;
  QPushButton* login_;
};

// Shown when the plan does not allow the studio: the explanation, Retry (only with
// showRetry) and "Manage plan".
class ImageAccessRequired : public QWidget {
  Q_OBJECT

 public:
  ImageAccessRequired(bool showRetry, std::function<void()> onRetry, std::function<void()> onOpenPlans,
                      QWidget* parent = nullptr);

  QPushButton* retryButton() const { return retry_; }  // null without showRetry
  QPushButton* managePlanButton() const { return plans_; }
  // The access could not be read: the notice says why instead of "not enabled".
  void setFailure(const QString& message);

 protected:
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void retranslate();

  QLabel* title_;
  QLabel* body_;
  QPushButton* retry_ = nullptr;
  QPushButton* plans_;
  std::optional<QString> failure_;
};

// A rounded box around a message, in error-container colours for an error, else in the
// secondary-container colours.
class ImageMessageCard : public QWidget {
  Q_OBJECT

 public:
  ImageMessageCard(QString message, bool isError, QWidget* parent = nullptr);

  QLabel* label() const { return label_; }
  bool isError() const { return isError_; }
  QColor background() const;
  QColor foreground() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void applyColors();

  bool isError_;
  QLabel* label_;
};

}  // namespace vorlix
