#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/version/app_version_service.h"
#include "app/platform/navigator.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vorlix {

class AppLifecycle;
class AppVersionGate;
class UrlLauncher;

// Performs one check: an update, or nothing when the installed version is current.
using AppVersionCheck = std::function<QCoro::Task<std::optional<AppVersionUpdate>>()>;
// Opens a URL outside the app and answers whether it did.
using AppVersionOpenUrl = std::function<QCoro::Task<bool>(QUrl)>;

// The update link as it can be opened: trimmed, "\://" repaired to "://", with a scheme of
// "https", "http", "market" or "itms-apps" and a host; nothing otherwise.
std::optional<QUrl> usableUpdateUrl(const QString& link);

// The latest version as the dialog shows it: "1.4.0 (31)", or "1.4.0" when the build number is
// below 1.
QString latestVersionLine(const AppVersionUpdate& update);

// What everything below the gate sees of it: whether a manual check is offered and whether a
// check is running.
class AppVersionCheckScope : public QObject {
  Q_OBJECT

 public:
  // Null when the version check is turned off by the configuration.
  bool offersManualCheck() const { return manualCheck_; }
  bool isChecking() const { return checking_; }
  // Runs a check the user asked for; its outcome is told beside `feedbackContext`.
  void checkForUpdates(QWidget* feedbackContext);

  static AppVersionCheckScope* maybeOf(const QWidget* widget);

 signals:
  void changed();

 private:
  friend class AppVersionGate;
  explicit AppVersionCheckScope(AppVersionGate* gate, bool manualCheck);
  void setChecking(bool checking);

  AppVersionGate* gate_;
  bool manualCheck_;
  bool checking_ = false;
};

struct AppVersionGateOptions {
  // The app's foreground state; every resume runs an automatic check. Null: no resume checks.
  AppLifecycle* lifecycle = nullptr;
  // How the update link is opened; null uses the desktop's launcher.
  std::shared_ptr<UrlLauncher> urlLauncher;
};

// Sits between the launch and the chat shell: checks for an update right after it is first
// shown and whenever the app returns to the foreground, offers an optional update once per run
// (and again whenever the user asks) and blocks the app behind a forced one.
class AppVersionGate : public QWidget {
  Q_OBJECT

 public:
  enum class State { idle, checking, showingUpdate };
  // Makes the app below the gate under the given parent (the gate).
  using ChildBuilder = std::function<QWidget*(QWidget* parent)>;

  // `enabled` offers the manual check below the gate (the configuration's version-check flag);
  // with it off, the service's check answers nothing without a request.
  AppVersionGate(AppVersionCheck check, bool enabled, ChildBuilder child, AppVersionGateOptions options = {},
                 QWidget* parent = nullptr);
  ~AppVersionGate() override;

  State state() const { return state_; }
  QWidget* child() const { return child_; }
  AppVersionCheckScope* checkScope() const { return scope_; }
  // The key of the last optional update an automatic check showed; empty when none.
  const QString& lastShownUpdate() const { return lastShownUpdate_; }

  // Starts a check; automatic when `feedbackContext` is null. Nothing happens while another
  // check runs or an update dialog shows.
  void check(QWidget* feedbackContext = nullptr);

 signals:
  void stateChanged(vorlix::AppVersionGate::State state);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QCoro::Task<void> runCheck(QPointer<QWidget> feedback, bool manual);
  QCoro::Task<void> showUpdate(AppVersionUpdate update, QPointer<QWidget> feedback);
  void setState(State state);

  AppVersionCheck check_;
  AppVersionOpenUrl openUrl_;
  std::shared_ptr<UrlLauncher> launcher_;
  AppVersionCheckScope* scope_;
  QPointer<QWidget> child_;
  State state_ = State::idle;
  QString lastShownUpdate_;
  bool firstCheckScheduled_ = false;
};

// The dialog offering an update. A forced one has no way out: no "Not now", and back, escape
// and outside clicks leave it in place, also after the link was opened.
class AppVersionUpdateDialog : public QWidget, public PopPolicy {
  Q_OBJECT

 public:
  AppVersionUpdateDialog(AppVersionUpdate update, AppVersionOpenUrl openUrl, QWidget* parent = nullptr);

  const AppVersionUpdate& update() const { return update_; }
  bool isOpening() const { return opening_; }
  bool openFailed() const { return openFailed_; }

  // Opens the update link ("Update now").
  void openLink();

  bool mayPop() const override { return !update_.force; }

  static constexpr const char* kNotNowName = "app-version-not-now";
  static constexpr const char* kUpdateNowName = "app-version-update-now";
  static constexpr const char* kOpenErrorName = "app-version-open-error";

 signals:
  void openingChanged(bool opening);

 protected:
  bool event(QEvent* event) override;

 private:
  QCoro::Task<void> runOpen();
  void setOpening(bool opening);
  void setOpenFailed(bool failed);
  void close();
  // Texts and colours come from where the dialog sits, so they are read again when it moves
  // into the window and when the language changes.
  void applyTexts();

  AppVersionUpdate update_;
  AppVersionOpenUrl openUrl_;
  QLabel* title_ = nullptr;
  QLabel* message_ = nullptr;
  QPushButton* notNowButton_ = nullptr;
  QPushButton* updateButton_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  bool opening_ = false;
  bool openFailed_ = false;
};

// The settings entry "Check for updates": absent (a zero-size box) when there is no gate above
// it or the check is turned off; shows a spinner while a check runs and ignores taps then.
class AppVersionCheckTile : public QWidget {
  Q_OBJECT

 public:
  explicit AppVersionCheckTile(QWidget* parent = nullptr);

  bool isOffered() const { return scope_ && scope_->offersManualCheck(); }
  // The spinner while a check runs, else null.
  QWidget* progressIndicator() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void attach();
  void refresh();
  void activate();

  QPointer<AppVersionCheckScope> scope_;
  QMetaObject::Connection scopeConnection_;
  QWidget* row_ = nullptr;
  QLabel* title_ = nullptr;
  QWidget* spinner_ = nullptr;
};

}  // namespace vorlix
