#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "app/features/dashboard/dashboard_models.h"

class QScrollArea;
class QVBoxLayout;

namespace vorlix {

class AppBar;
class AuthSessionController;
class Clock;
class DashboardService;
class DesktopSectionTab;
class PageBody;
class RefreshShortcut;

// The account overview: agents and channels, today's and seven days' tokens with the trend,
// this month's top models and the recent platform events. With sub-account use, tabs switch
// the token figures and the models between all, platform and sub-account use. It reads the
// signed-in user when it builds and loads on creation, Retry and F5 only.
class DashboardPage : public QWidget {
  Q_OBJECT

 public:
  // `clock` (the system clock when null) dates the events' ages.
  DashboardPage(AuthSessionController& authSession, DashboardService& service, std::function<void()> onLogin,
                const Clock* clock = nullptr, QWidget* parent = nullptr);
  ~DashboardPage() override;

  DashboardTokenScope tokenScope() const { return tokenScope_; }
  bool isLoading() const { return loading_; }
  bool isLoadingAnalytics() const { return loadingAnalytics_; }
  RefreshShortcut* refreshShortcut() const { return refresh_; }

  // The overview, then the analytics of the scope it leaves selected.
  QCoro::Task<void> load();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QCoro::Task<void> loadModelAnalytics(DashboardTokenScope scope, bool showLoading = true);
  void selectTokenScope(DashboardTokenScope scope);
  // The scope whose figures are shown: the selected one only while sub-accounts used tokens.
  DashboardTokenScope effectiveScope() const;
  // `whole` makes the scroll area and tabs again too (theme, language); otherwise the shown
  // column is refilled in place of its scroll area.
  void rebuild(bool whole = false);
  // What the body shows: a different shape is made whole.
  QString contentShape() const;
  QWidget* buildBody();
  QWidget* buildSignInPrompt();
  QWidget* buildMessageState(const QString& message);
  QWidget* buildColumn();
  QWidget* buildColumnBody();

  AuthSessionController& authSession_;
  DashboardService& service_;
  std::function<void()> onLogin_;
  const Clock& clock_;

  bool loading_ = false;
  bool loadingAnalytics_ = false;
  DashboardTokenScope tokenScope_ = DashboardTokenScope::combined;
  std::optional<DashboardSummary> summary_;
  std::optional<DashboardModelAnalytics> analytics_;
  std::optional<QString> error_;
  std::optional<QString> analyticsError_;

  std::unique_ptr<PageBody> body_;
  QPointer<QScrollArea> scroll_;
  int scrollValue_ = 0;
  QString shape_;
  QList<std::pair<DashboardTokenScope, QPointer<DesktopSectionTab>>> tabs_;
  RefreshShortcut* refresh_ = nullptr;
};

}  // namespace vorlix
