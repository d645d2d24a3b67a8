#pragma once

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <utility>
#include <optional>

#include "app/features/api_keys/api_key_labels.h"
#include "app/features/developer/api_key_models.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace vorlix {

class ApiKeyService;
class AuthSessionController;
class Clipboard;
class Clock;
class DesktopSectionLayout;
class DesktopSectionTab;
class KeyedRows;
class RefreshShortcut;

// The fixed object names of the page's elements that are made per key.
struct ApiKeysPageKeys {
  // "api-key-revoke-" followed by the id.
  static QString revoke(const QString& id);
  // "api-key-card-" followed by the id.
  static QString card(const QString& id);
};

// What the page uses of the desktop besides its inputs; tests give their own.
struct ApiKeysPageFacilities {
  Clipboard* clipboard = nullptr;  // null: the system clipboard
  const Clock* clock = nullptr;    // null: the system clock
};

// The API keys of the current organisation under four status tabs: create a key (its full
// value shown once), revoke one after a confirmation, every failure as a message. Signed out
// it offers only the sign-in. It loads when created while signed in, then only on Retry, F5
// and its own controls; it does not listen to the session, reading it at each rebuild.
class ApiKeysPage : public QWidget {
  Q_OBJECT

 public:
  using StatusTab = api_key_labels::StatusTab;
  // Makes the leading tabs afresh for each rebuild of the tab column.
  using TabsBuilder = std::function<QList<QWidget*>()>;

  ApiKeysPage(AuthSessionController& session, ApiKeyService& service, std::function<void()> onLogin,
              TabsBuilder leadingTabs = {}, ApiKeysPageFacilities facilities = {}, QWidget* parent = nullptr);
  ~ApiKeysPage() override;

  // Reloads the list (F5, the refresh button and Retry do this).
  QCoro::Task<void> load();

  // For a host that draws the tab column itself: the status tabs (after a divider) go into
  // `box`, below whatever the host shows above it, and the page shows its content alone.
  void placeTabsIn(QWidget* box);
  // What opening the page anew does, keeping its widgets: reads the session and, signed in,
  // loads the list (the last one stays shown meanwhile).
  void reopen();

  bool isLoading() const { return loading_; }
  bool isCreating() const { return creating_; }
  const QList<ApiKeyRecord>& keys() const { return keys_; }
  std::optional<QString> error() const { return error_; }
  StatusTab selectedTab() const { return selectedTab_; }

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild();
  QWidget* buildContent();
  QWidget* buildList();
  QWidget* buildCard(const ApiKeyRecord& record, QWidget* parent);
  void updateCard(QWidget* card, const ApiKeyRecord& record);
  void updateList();
  bool tabsShown() const;
  QString structureKey() const;
  void selectTab(StatusTab tab);
  int tabCount(StatusTab tab) const;
  QList<ApiKeyRecord> visibleKeysForTab(StatusTab tab) const;
  QCoro::Task<void> createKey();
  QCoro::Task<void> revoke(ApiKeyRecord record);
  bool signedIn() const;
  Clipboard& clipboard() const;

  AuthSessionController& session_;
  ApiKeyService& service_;
  std::function<void()> onLogin_;
  TabsBuilder leadingTabs_;
  ApiKeysPageFacilities facilities_;
  QPointer<QWidget> tabHost_;

  bool loading_ = false;
  bool creating_ = false;
  QList<ApiKeyRecord> keys_;
  std::optional<QString> error_;
  QSet<QString> revokingIds_;
  StatusTab selectedTab_ = StatusTab::active;
  // Only the latest load's result is applied: an older one finishing later is dropped.
  int loadGeneration_ = 0;

  QPointer<DesktopSectionLayout> layout_;
  RefreshShortcut* refresh_ = nullptr;
  // The widgets a change sets, made once per structure.
  struct Parts {
    QList<std::pair<StatusTab, QPointer<DesktopSectionTab>>> tabs;
    QPointer<QPushButton> create;
    QPointer<QToolButton> refresh;
    QPointer<QWidget> progress;
    QPointer<QLabel> error;
    QPointer<QWidget> empty;
    QPointer<QLabel> emptyText;
    QPointer<KeyedRows> cards;
  };
  Parts parts_;
  QString structure_;
};

}  // namespace vorlix
