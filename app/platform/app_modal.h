#pragma once

#include <QVariant>
#include <QWidget>

#include <optional>
#include <type_traits>

#include <qcoro/qcorotask.h>

#include "app/platform/desktop/desktop_modal.h"

namespace vorlix {

// Options of sheets and larger panels on the desktop.
using AppModalOptions = DesktopModalOptions;

// Opens a sheet or larger panel: on the desktop a dialog beside what opened it, holding a
// framed panel with a Close button, at most 720 px tall. Awaits the value it is popped with;
// nullopt when it is closed or dismissed.
template <typename T = QVariant>
QCoro::Task<std::optional<T>> showAppModal(QWidget* context, AppDialogBuilder builder,
                                           AppModalOptions options = {}) {
  const QVariant value = co_await showDesktopModal(context, std::move(builder), options);
  if (!value.isValid()) co_return std::nullopt;
  if constexpr (std::is_same_v<T, QVariant>) {
    co_return value;
  } else {
    if (!value.canConvert<T>()) co_return std::nullopt;
    co_return value.value<T>();
  }
}

}  // namespace vorlix
