#pragma once

#include <QByteArray>
#include <QVariant>
#include <QWidget>

#include <typeinfo>

#include "app/core/errors.h"

namespace vorlix {

// Shared state reaching a subtree of widgets: a provider attaches a value to an ancestor
// widget, and any descendant finds the nearest one by walking up the parent chain. Popups and
// overlay routes are children of the widget that opened them, so they find the same scopes.
//
// The value must outlive the host widget's use of it; providers keep both together.
// "Depending" on a scope means connecting to the value's change signal; a plain read does not.
template <typename T>
class Scope {
 public:
  static void provide(QWidget* host, T* value) {
    host->setProperty(key(), QVariant::fromValue(static_cast<void*>(value)));
  }

  static void clear(QWidget* host) { host->setProperty(key(), QVariant()); }

  static T* maybeOf(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
      const QVariant v = w->property(key());
      if (v.isValid()) return static_cast<T*>(v.value<void*>());
    }
    return nullptr;
  }

  static T& of(const QWidget* widget) {
    T* value = maybeOf(widget);
    if (!value) {
      throw StateError(QStringLiteral("No scope of ") + QString::fromLatin1(typeid(T).name()) +
                       QStringLiteral(" above this widget"));
    }
    return *value;
  }

 private:
  static const char* key() {
    static const QByteArray k = QByteArray("vorlix.scope.") + typeid(T).name();
    return k.constData();
  }
};

}  // namespace vorlix
