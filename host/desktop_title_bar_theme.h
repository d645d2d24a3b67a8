#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

#include "host/title_bar_theme.h"

class QDBusVariant;

namespace vorlix {

// The title bar on a freedesktop desktop: follows the desktop's colour scheme, read from the
// settings portal ("org.freedesktop.appearance" "color-scheme") and followed when it changes.
// On X11 the window manager is told the window's variant ("_GTK_THEME_VARIANT"), which is how
// it picks a dark or light frame; elsewhere the frame is the window manager's own.
// When the portal cannot be asked, nothing is changed.
class DesktopTitleBarTheme : public QObject, public TitleBarTheme {
  Q_OBJECT
 public:
  explicit DesktopTitleBarTheme(
      QDBusConnection bus = QDBusConnection::sessionBus(),
      QString portalService = QStringLiteral("org.freedesktop.portal.Desktop"),
      QObject* parent = nullptr);

  void apply(QWidget* window) override;

  // The desktop's choice, once known: true for dark.
  std::optional<bool> prefersDark() const { return prefersDark_; }

  // Reads a "color-scheme" value: 1 prefers dark, 0 (no preference) and 2 light.
  static std::optional<bool> darkFromColorScheme(const QVariant& value);

 signals:
  void schemeKnown(bool dark);

 private slots:
  void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

 private:
  void requestScheme();
  void setPrefersDark(bool dark);
  static void applyVariant(QWidget* window, bool dark);

  QDBusConnection bus_;
  QString portalService_;
  bool requested_ = false;
  std::optional<bool> prefersDark_;
  QList<QPointer<QWidget>> windows_;
};

}  // namespace vorlix
