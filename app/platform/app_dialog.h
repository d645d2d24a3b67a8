#pragma once

#include <QColor>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>
#include <type_traits>

#include <qcoro/qcorotask.h>

#include "app/platform/navigator.h"

namespace vorlix {

// Builds a dialog's content; the content is made a child of `parent`.
using AppDialogBuilder = std::function<QWidget*(QWidget* parent)>;

struct AppDialogOptions {
  // Anchor the dialog beside this widget (when it is still shown).
  QPointer<QWidget> anchorContext;
  // Open at the top centre whatever was clicked or focused.
  bool anchorToWindow = false;
  // A click outside the dialog (or Escape) closes it without a value.
  bool barrierDismissible = true;
  // Open on the outermost navigator; otherwise on the nearest one.
  bool useRootNavigator = true;
};

// Box limits of a dialog frame.
struct DialogConstraints {
  int minWidth = 280;
  int maxWidth = 560;
  int minHeight = 0;
  int maxHeight = QWIDGETSIZE_MAX;
};

// The standard dialog box: a raised panel with 28 px corners, 280 to 560 px wide by default,
// holding one content widget edge to edge.
class AppDialogFrame : public QWidget {
  Q_OBJECT

 public:
  explicit AppDialogFrame(QWidget* parent = nullptr,
                          const DialogConstraints& constraints = DialogConstraints{});

  void setContent(QWidget* content);
  QWidget* content() const { return content_; }
  void setConstraints(const DialogConstraints& constraints);

  static constexpr int kRadius = 28;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QPointer<QWidget> content_;
};

// The colours a dialog frame is painted with; the one place they are chosen.
struct DialogColors {
  QColor surface;
  QColor shadow;
};
DialogColors dialogColors(const QWidget* widget);

// Opens a dialog beside what the user just used (or at the top centre) and returns its route.
// The content is wrapped in an AppDialogFrame unless it is one. Throws StateError when
// `context` has no navigator above it.
Route* pushAppDialog(QWidget* context, AppDialogBuilder builder, AppDialogOptions options = {});

// Opens a dialog and awaits the value it is popped with; null when it is dismissed.
QCoro::Task<QVariant> showAppDialogValue(QWidget* context, AppDialogBuilder builder,
                                         AppDialogOptions options = {});

// Typed form: nullopt when the dialog closed without a value (or with one of another type).
template <typename T = QVariant>
QCoro::Task<std::optional<T>> showAppDialog(QWidget* context, AppDialogBuilder builder,
                                            AppDialogOptions options = {}) {
  const QVariant value = co_await showAppDialogValue(context, std::move(builder), options);
  if (!value.isValid()) co_return std::nullopt;
  if constexpr (std::is_same_v<T, QVariant>) {
    co_return value;
  } else {
    if (!value.canConvert<T>()) co_return std::nullopt;
    co_return value.value<T>();
  }
}

}  // namespace vorlix
