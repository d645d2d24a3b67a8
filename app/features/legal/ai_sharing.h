#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

#include "app/core/net/api_client.h"
#include "app/core/async/single_flight.h"
#include "app/core/json/json.h"

class QAbstractButton;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace vorlix {

class AppBar;
class NavigatorKey;
class PrivacyPolicyLink;
class PushSharingSection;
class SessionSource;
class SharingDisclosureSource;
class SsoSharingSection;
class UrlLauncher;

inline constexpr char kAiSharingPath[] = "/api/legal/ai-sharing";

// The user's AI data-sharing consent, which lives on the server. The client keeps none of it:
// every write that needs consent asks the server again, shows the consent dialog on the root
// navigator when the server says consent is missing, and records the user's choice.
class AiSharingController : public QObject {
  Q_OBJECT

 public:
  // `api` and `session` must outlive the controller. Without a navigator key the controller
  // can only load and withdraw: authorize fails once a dialog would be needed.
  AiSharingController(ApiClient& api, SessionSource& session,
                      NavigatorKey* navigatorKey = nullptr, QObject* parent = nullptr);
  ~AiSharingController() override;

  ApiClient& api() const { return *api_; }
  SessionSource& session() const { return *session_; }
  NavigatorKey* navigatorKey() const { return navigatorKey_; }

  // Links in the consent dialog open through this launcher (null: the desktop's own).
  void setUrlLauncher(UrlLauncher* launcher) { urlLauncher_ = launcher; }
  UrlLauncher* urlLauncher() const { return urlLauncher_; }

  // GET of the record: an object with "accepted", "version", "recipients", "accepted_at" and
  // "revoked_at". An answer without a body (or not an object) fails, as does the request.
  QCoro::Task<Json> load();

  // Completes once consent is in force, or fails with why not (ApiLoginRequiredException when
  // nobody is signed in or the user changed, ApiRequestException otherwise). Calls made while a
  // flow runs share it: one GET, at most one dialog, at most one consent POST.
  QCoro::Task<void> authorize();
  bool isAuthorizing() const { return authorizing_.isRunning(); }

  // POST {"accepted": false}; the answer is not inspected.
  QCoro::Task<void> revoke();

  // What the API client awaits before a write that needs consent. It holds the controller
  // weakly: once the controller is gone it fails with "AI sharing permission is unavailable.".
  ApiClient::ConsentCallback consentCallback();

 private:
  QCoro::Task<void> runAuthorize();
  // The widget the consent dialog opens from: the root navigator's overlay host, while shown.
  QWidget* dialogContext() const;

  ApiClient* api_;
  SessionSource* session_;
  NavigatorKey* navigatorKey_;
  UrlLauncher* urlLauncher_ = nullptr;
  SingleFlightSlot<void> authorizing_;
};

// Makes one controller available to every widget below its host. `of` registers nothing: a
// widget that must follow a replaced controller connects to `controllerChanged`, which is sent
// only when the scope comes to hold a different controller.
class AiSharingScope : public QObject {
  Q_OBJECT

 public:
  // Attaches itself to `host` and is owned by it.
  AiSharingScope(QWidget* host, AiSharingController* controller);
  ~AiSharingScope() override;

  AiSharingController* controller() const { return controller_; }
  void setController(AiSharingController* controller);

  // The controller of the nearest scope at or above `widget`, or null.
  static AiSharingController* of(const QWidget* widget);
  static AiSharingScope* nearest(const QWidget* widget);

 signals:
  void controllerChanged();

 private:
  QPointer<QWidget> host_;
  QPointer<AiSharingController> controller_;
};

// The full disclosure: what is sent to whom and why, one entry per recipient of the record,
// and how to decide and withdraw.
class AiSharingDisclosure : public QWidget {
  Q_OBJECT

 public:
  explicit AiSharingDisclosure(Json record, UrlLauncher* launcher = nullptr,
                               QWidget* parent = nullptr);

 protected:
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void retranslate();

  QLabel* intro_;
  QLabel* closing_;
};

// The consent question. It closes its dialog route with true (Allow sharing) or false (Not
// now).
class AiSharingDialog : public QWidget {
  Q_OBJECT

 public:
  explicit AiSharingDialog(Json record, UrlLauncher* launcher = nullptr, QWidget* parent = nullptr);

  QPushButton* allowButton() const { return allow_; }
  QPushButton* notNowButton() const { return notNow_; }
  QToolButton* detailsToggle() const { return detailsToggle_; }
  AiSharingDisclosure* disclosure() const { return disclosure_; }

  // The dialog's frame for a window `windowWidth` wide, holding a new dialog.
  static QWidget* build(QWidget* parent, const Json& record, int windowWidth,
                        UrlLauncher* launcher);

  QSize sizeHint() const override;

 protected:
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void retranslate();
  void close(bool allow);

  Json record_;
  int preferredWidth_ = 0;
  QLabel* title_;
  QLabel* recipients_;
  QLabel* summary_;
  QToolButton* detailsToggle_;
  AiSharingDisclosure* disclosure_;
  QLabel* note_;
  QPushButton* notNow_;
  QPushButton* allow_;
};

struct AiSharingPageOptions {
  UrlLauncher* urlLauncher = nullptr;                  // null: the desktop's own
  SharingDisclosureSource* disclosureSource = nullptr;  // null: the packaged documents
};

// "Third-party data sharing list": the consent status with its time, the withdraw button, the
// AI disclosure, the push and sign-in disclosures and the privacy policy link.
class AiSharingPage : public QWidget {
  Q_OBJECT

 public:
  explicit AiSharingPage(AiSharingController& controller, AiSharingPageOptions options = {},
                         QWidget* parent = nullptr);
  ~AiSharingPage() override;

  AiSharingController& controller() const { return *controller_; }
  AppBar* appBar() const { return appBar_; }
  bool isLoading() const { return loading_; }
  bool isSaving() const { return saving_; }

 signals:
  // The shown state changed (a load ended, a withdrawal started or ended).
  void updated();

 protected:
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void startLoad();
  QCoro::Task<void> loadRecord(int generation);
  QCoro::Task<void> runRevoke();
  void render();
  void buildStatus(QVBoxLayout* layout);
  void renderStatus();
  void rebuildDisclosure();

  QPointer<AiSharingController> controller_;
  AiSharingPageOptions options_;

  std::optional<Json> record_;
  bool loadFailed_ = false;
  bool loading_ = false;
  int loadGeneration_ = 0;
  bool saving_ = false;
  bool revokeFailed_ = false;

  AppBar* appBar_;
  QStackedWidget* body_;
  QProgressBar* progress_;
  QScrollArea* scroll_;
  QWidget* statusBox_;
  QWidget* disclosureBox_;
  AiSharingDisclosure* disclosure_ = nullptr;
  // The record the disclosure shows: a reload that brings the same keeps it.
  std::optional<Json> disclosed_;
  // The status block, made once.
  QLabel* loadFailedLine_ = nullptr;
  QPushButton* retry_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* statusTime_ = nullptr;
  QLabel* revokeFailedLine_ = nullptr;
  QPushButton* withdraw_ = nullptr;
  PushSharingSection* pushSection_ = nullptr;
  SsoSharingSection* ssoSection_ = nullptr;
  PrivacyPolicyLink* privacyLink_ = nullptr;
};

}  // namespace vorlix
