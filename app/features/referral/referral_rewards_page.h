#pragma once
// The referral rewards page: the signed-in user's referral link to copy, his points as credits
// with their redemption, the user-level credit cap and the accounts he referred, page by page.
// Loads are guarded by a generation and the user they were started for; F5 reloads.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "app/features/referral/referral_models.h"

class QVBoxLayout;

namespace vorlix {

class AppBar;
class AppStrings;
class AuthSessionController;
class Clipboard;
class FileDialogs;
class PageBody;
class RefreshShortcut;
class ReferralPosterService;
class ReferralService;

namespace referral_page {
// "," between groups of three digits; a minus stays in front.
QString formatInteger(qint64 value);
// "No cap" for none, else "<n> credits".
QString creditsLabel(const AppStrings& s, const std::optional<qint64>& credits);
// Local "yyyy-MM-dd" (the year unpadded), or "-".
QString dateLabel(const std::optional<QDateTime>& date);
// A whole number without decimals, else at most two decimals without trailing zeros, and "%".
QString percentText(double value);
// Width rules; `textScale` multiplies the thresholds that follow the text size.
int metricColumns(int width, double textScale);
bool overviewSideBySide(int width, double textScale);
bool linkRowSideBySide(int width, double textScale);
bool paginationInRow(int width);
// Letters, digits, "_" and "-" kept, every other run as one "-", no "-" at the ends; "code"
// when nothing is left.
QString safeFilenamePart(const QString& text);
// The cap's progress, 0..1.
double capProgress(const ReferralCapSummary& cap);
}  // namespace referral_page

struct ReferralRewardsPageOptions {
  Clipboard* clipboard = nullptr;  // none: the system clipboard
  FileDialogs* fileDialogs = nullptr;  // none: the system's dialogs
};

class ReferralRewardsPage : public QWidget {
  Q_OBJECT

 public:
  // The page owns its poster service (the shell makes a new one for every page it builds).
  ReferralRewardsPage(AuthSessionController& session, ReferralService& service,
                      std::unique_ptr<ReferralPosterService> posterService, std::function<void()> onLogin,
                      ReferralRewardsPageOptions options = {}, QWidget* parent = nullptr);
  ~ReferralRewardsPage() override;

  // One page of the summary: the given page, else the shown one, else 1.
  QCoro::Task<void> load(std::optional<qint64> page = std::nullopt);

  // The download button's handler: renders the poster of the published design and saves it
  // where the person chooses; nothing while one is being saved or without a link.
  QCoro::Task<void> savePromotionPoster();

  bool isLoading() const { return loading_; }
  bool isRedeeming() const { return redeeming_; }
  bool linkCopied() const { return linkCopied_; }
  bool isSavingPoster() const { return savingPoster_; }
  bool posterFailed() const { return posterFailed_; }
  int posterExportsEnded() const { return posterExportsEnded_; }
  const std::optional<ReferralSummary>& summary() const { return summary_; }
  const std::optional<QString>& loadError() const { return loadError_; }
  int loadsEnded() const { return loadsEnded_; }
  RefreshShortcut* refreshShortcut() const { return refresh_; }

 signals:
  void loadEnded();

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  bool canCommitLoad(int generation, const QString& userId, const QPointer<ReferralRewardsPage>& self) const;
  void handleAuthChanged();
  QCoro::Task<void> redeem();
  void copyLink();
  void rebuild();
  QWidget* buildBody();
  QWidget* buildLoaded();
  QString structureKey() const;
  void updateLoaded();
  qint64 shownInvitePage() const;

  AuthSessionController& session_;
  ReferralService& service_;
  std::shared_ptr<ReferralPosterService> posterService_;  // shared with an export in flight
  std::function<void()> onLogin_;
  ReferralRewardsPageOptions options_;

  bool loading_ = false;
  bool redeeming_ = false;
  bool linkCopied_ = false;
  bool savingPoster_ = false;
  bool posterFailed_ = false;
  int posterExportsEnded_ = 0;
  bool firstLoadStarted_ = false;
  int generation_ = 0;
  int loadsEnded_ = 0;
  std::optional<ReferralSummary> summary_;
  std::optional<QString> loadError_;
  std::optional<QString> redeemMessage_;
  std::optional<QString> redeemError_;
  std::optional<QString> loadedUserId_;
  std::optional<QString> loadingUserId_;

  std::unique_ptr<PageBody> body_;
  struct Parts;
  std::unique_ptr<Parts> parts_;
  QString structure_;
  RefreshShortcut* refresh_ = nullptr;
};

}  // namespace vorlix
