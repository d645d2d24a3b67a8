#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "app/features/usage/usage_models.h"
#include "app/features/usage/usage_page_rules.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace vorlix {

class PageBody;
class AuthSessionController;
class Clock;
class FileDialogs;
class RefreshShortcut;
class UsageService;

struct UsagePageOptions {
  const Clock* clock = nullptr;       // the system clock when null; today's UTC date
  FileDialogs* fileDialogs = nullptr;  // the desktop's dialogs when null
};

// The signed-in user's usage over a range of UTC days: five presets, three totals, the
// per-model chart, the CSV export and the recent transactions page by page. It reads the
// signed-in user when it builds and loads on creation, Retry, F5 and its own controls only;
// late results apply only while their range (and page) are still on screen.
class UsagePage : public QWidget {
  Q_OBJECT

 public:
  UsagePage(AuthSessionController& authSession, UsageService& service, std::function<void()> onLogin,
            UsagePageOptions options = {}, QWidget* parent = nullptr);
  ~UsagePage() override;

  const UsageRange& range() const { return range_; }
  int recentPage() const { return recentPage_; }
  bool isExporting() const { return exporting_; }
  bool isLoadingSummary() const { return loadingSummary_; }
  bool isLoadingTransactions() const { return loadingTransactions_; }
  usage::UsageChartMode chartMode() const { return chartMode_; }
  const std::optional<QString>& summaryError() const { return summaryError_; }
  RefreshShortcut* refreshShortcut() const { return refresh_; }

  // Both loads of the range on screen; `clear` drops what is shown first.
  QCoro::Task<void> reloadRange(bool clear = false);
  void selectPreset(UsageRangePreset preset);
  void changeRecentPage(int page);
  QCoro::Task<void> exportCsv();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QCoro::Task<void> loadSummary(bool clear);
  QCoro::Task<void> loadRecentTransactions(bool clear);
  void setChartMode(usage::UsageChartMode mode);
  bool chinese() const;
  // `whole` makes the scroll area again too (theme, language); otherwise a shown column is
  // refilled in place of its scroll area.
  void rebuild(bool whole = false);
  QWidget* buildBody();
  QWidget* buildSignInPrompt();
  QWidget* buildMessageState(const QString& message);
  QWidget* buildColumn();
  QWidget* buildColumnBody();
  QWidget* buildRangeControls();
  QWidget* buildSummaryGrid();
  QWidget* buildChart();
  QWidget* buildChartContent();
  QWidget* buildExportButton();
  QWidget* buildTransactionsCard();
  QWidget* buildTransactionList();
  void updateColumn();
  QString summaryShapeText() const;
  QWidget* buildTransactionTile(const UsageTransaction& row);
  QWidget* buildPager();

  AuthSessionController& authSession_;
  UsageService& service_;
  std::function<void()> onLogin_;
  const Clock& clock_;
  FileDialogs& fileDialogs_;

  UsageRange range_;
  std::optional<UsageSummary> summary_;
  QList<UsageTransaction> transactions_;
  bool loadingSummary_ = false;
  bool loadingTransactions_ = false;
  bool exporting_ = false;
  int recentPage_ = 1;
  bool hasNextPage_ = false;
  std::optional<QString> summaryError_;
  std::optional<QString> transactionsError_;
  usage::UsageChartMode chartMode_ = usage::UsageChartMode::daily;

  std::unique_ptr<PageBody> body_;
  QPointer<QScrollArea> scroll_;  // the column's, set while it is built
  RefreshShortcut* refresh_ = nullptr;
  // The column's widgets, made once with it; what only shows sits in slots made again when it changes.
  struct ColumnParts {
    QPointer<QLabel> range;
    QList<std::pair<UsageRangePreset, QPointer<QPushButton>>> chips;
    QPointer<QWidget> summary;
    QString summaryShape;
    QPointer<QLabel> chartSubtitle;
    QList<std::pair<usage::UsageChartMode, QPointer<QPushButton>>> modes;
    QPointer<QWidget> chart;
    QString chartShape;
    QPointer<QPushButton> exportButton;
    QPointer<QWidget> transactions;
    QString listShape;
    QPointer<QPushButton> previous;
    QPointer<QLabel> pageNumber;
    QPointer<QPushButton> next;
  };
  ColumnParts parts_;
};

}  // namespace vorlix
