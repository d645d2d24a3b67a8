#pragma once
// What the billing list tests share: one piece of the billing centre shown alone in a themed
// window, and the whole page against the stand-in (the billing centre's own fixture).
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

#include "app/core/json/json.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/theme_controller.h"
#include "tests/billingpage/billing_page_fixture.h"

namespace vorlix::test {

// A themed window holding one widget, in the given string table.
class PieceWindow {
 public:
  explicit PieceWindow(const AppStrings& table = englishStrings) : theme_(Brightness::light, 0) {
    theme_.install(qApp);
    window_ = std::make_unique<QWidget>();
    window_->resize(900, 900);
    theme_.provide(window_.get());
    scope_ = new AppStringsScope(window_.get(), table);
    layout_ = new QVBoxLayout(window_.get());
  }
  ~PieceWindow() {
    window_.reset();
    theme_.uninstall();
  }

  const DrevikAppTheme& theme() const { return themeOf(window_.get()); }
  QWidget* window() const { return window_.get(); }

  template <typename T>
  T* show(T* piece) {
    layout_->addWidget(piece);
    window_->show();
    QCoreApplication::processEvents();
    return piece;
  }

 private:
  ThemeController theme_;
  std::unique_ptr<QWidget> window_;
  AppStringsScope* scope_ = nullptr;
  QVBoxLayout* layout_ = nullptr;
};

// The texts of the labels of that object name below `root`, in order.
inline QStringList textsOf(const QWidget* root, const QString& name) {
  QStringList out;
  if (!root) return out;
  for (const QLabel* l : root->findChildren<QLabel*>(name)) out.append(l->text());
  return out;
}

inline QString textOf(const QWidget* root, const QString& name) {
  const QStringList all = textsOf(root, name);
  return all.isEmpty() ? QStringLiteral("<none>") : all.first();
}

}  // namespace vorlix::test
