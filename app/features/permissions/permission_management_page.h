#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

#include "app/features/permissions/system_settings.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace vorlix {

class AppBar;
class AppLifecycle;

// The operating-system permissions the app's features use: their state, a request for one
// never asked for, and the app's own page in the system settings for everything else.
class PermissionManagementPage : public QWidget {
  Q_OBJECT

 public:
  // `lifecycle` (optional) refreshes the rows when the app comes back to the foreground.
  PermissionManagementPage(const SystemSettingsLauncher& systemSettingsLauncher,
                           const PermissionStatusReader& statusReader,
                           AppLifecycle* lifecycle = nullptr, QWidget* parent = nullptr);
  ~PermissionManagementPage() override;

  // The rows shown now, in order: permission keys.
  QStringList rowKeys() const;
  // The subtitle of a row, and whether it takes taps now.
  QString rowStatusText(const QString& key) const;
  bool isRowActionable(const QString& key) const;
  // Taps a row, as a click on it does.
  void tapRow(const QString& key);

  QPushButton* openSettingsButton() const { return openButton_; }
  QPushButton* retryButton() const { return retryButton_; }
  bool isLoading() const { return loading_; }
  bool hasFailed() const { return failed_; }

  void refresh();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QString status(const QString& key) const;
  bool actionable(const QString& key) const;
  QCoro::Task<void> runRefresh();
  QCoro::Task<void> managePermission(QString key);
  QCoro::Task<void> openSystemSettings();
  void rebuild();

  const SystemSettingsLauncher& launcher_;
  const PermissionStatusReader& reader_;

  bool working_ = false;
  bool loading_ = true;
  bool failed_ = false;
  std::optional<PermissionSnapshot> snapshot_;
  int generation_ = 0;

  AppBar* appBar_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  QPushButton* retryButton_ = nullptr;
  QWidget* card_ = nullptr;
  QVBoxLayout* cardLayout_ = nullptr;
  QPushButton* openButton_ = nullptr;
  QLabel* footnote_ = nullptr;
};

}  // namespace vorlix
