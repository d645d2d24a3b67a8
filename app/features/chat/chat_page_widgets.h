#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QSvgRenderer;

namespace vorlix {

// A notice of the chat page: a full-width rounded box (radius 8) with a 1 px outline, an icon
// and the text in a small semi-bold style. It has no action and cannot be dismissed.
class RoutingNoticeBanner : public QWidget {
  Q_OBJECT

 public:
  explicit RoutingNoticeBanner(QWidget* parent = nullptr);

  void setText(const QString& text);
  QString text() const;
  QLabel* label() const { return label_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void restyle();

  QLabel* icon_;
  QLabel* label_;
};

// The brand mark, drawn from "assets/brand/logo.svg" at 36 x 34 in the middle of a 52 x 52
// box, announced as "Vorlix logo".
class ChatBrandLogo : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kBox = 52;
  static constexpr int kLogoWidth = 36;
  static constexpr int kLogoHeight = 34;
  static constexpr const char* kResource = ":/assets/brand/logo.svg";

  explicit ChatBrandLogo(QWidget* parent = nullptr);
  ~ChatBrandLogo() override;

  bool isLogoValid() const;
  QSize sizeHint() const override { return {kBox, kBox}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QSvgRenderer* renderer_;
};

}  // namespace vorlix
