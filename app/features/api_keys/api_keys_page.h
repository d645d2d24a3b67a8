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

class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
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
// and its own controls; it does not listen to the session, reading it at each change it shows.
// Each of its states (signed out, loading, failed, the list) is made once and shown in turn;
// the list keeps a card per key, and a switch of theme or language sets them all in place.
class ApiKeysPage : public QWidget {
  Q_OBJECT

 public:
  using StatusTab = api_key_labels::StatusTab;
  // Makes the leading tabs, once, for the page's own tab column.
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
  enum class View { signedOut, loading, failed, list };

  void build();
  QWidget* buildList();
  QWidget* buildCard(const ApiKeyRecord& record, QWidget* parent);
  // Texts of the language in force on the widgets there are, then render(); colours follow the
  // theme on each widget by itself.
  void followLook();
  // Shows the view of the state, the tabs when there is a list, and updates the list.
  void render();
  void updateCard(QWidget* card, const ApiKeyRecord& record);
  void updateList();
  View view() const;
  bool tabsShown() const;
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

  RefreshShortcut* refresh_ = nullptr;

  // Made once, for the page's life.
  DesktopSectionLayout* layout_ = nullptr;
  QList<QWidget*> leading_;
  // The divider and the status tabs, in the page's column or a host's.
  QList<QWidget*> ownTabs_;
  QFrame* tabsDivider_ = nullptr;
  QList<std::pair<StatusTab, DesktopSectionTab*>> tabs_;
  QStackedWidget* content_ = nullptr;
  QWidget* signedOutView_ = nullptr;
  QPushButton* login_ = nullptr;
  QWidget* loadingView_ = nullptr;
  QWidget* failedView_ = nullptr;
  QLabel* failedMessage_ = nullptr;
  QPushButton* retry_ = nullptr;
  QWidget* listView_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
  QPushButton* create_ = nullptr;
  QToolButton* refreshButton_ = nullptr;
  QWidget* progress_ = nullptr;
  QLabel* inlineError_ = nullptr;
  QWidget* empty_ = nullptr;
  QLabel* emptyText_ = nullptr;
  KeyedRows* cards_ = nullptr;
};

}  // namespace vorlix
