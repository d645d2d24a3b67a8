/*
 * Shows a signed-in user's referral link, credits, poster preview, credit cap and invited
 * accounts, and runs the loading, redeeming and poster export behind them. The state sits in the
 * page's members: handlers and coroutines change it and then call rebuild(). That call makes a new
 * body when structureKey() has changed and otherwise writes the state into the existing widgets
 * through updateLoaded(), which finds them in Parts. The coroutines hold a QPointer to the page
 * and test it after waiting, before they touch a member again. Loads also carry a generation
 * number, so a late reply to an older load is dropped.
 */
#include "app/features/referral/referral_rewards_page.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QDebug>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <utility>

#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/history_controls.h"
#include "app/core/widgets/page_states.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/billing/billing_widgets.h"
#include "app/features/referral/referral_poster_exporter.h"
#include "app/features/referral/referral_poster_service.h"
#include "app/features/referral/referral_service.h"
#include "app/core/theme/app_toast.h"
#include "app/platform/clipboard.h"
#include "app/platform/keyed_rows.h"
#include "app/platform/page_body.h"
#include "app/platform/page_scaffold.h"
#include "app/platform/qr_matrix.h"
#include "app/platform/refresh_shortcut.h"
#include "app/text_scale_boundary.h"

namespace vorlix {

// --- helpers ----------------------------------------------------------------------------------

namespace referral_page {

// The commas go in from the right, so an insertion does not shift the positions still to come:
// 1234567 becomes 1234,567 and then 1,234,567. The sign is taken off first, since -123 would
// otherwise turn into "-,123".
QString formatInteger(qint64 value) {
  QString digits = QString::number(value);
  const bool negative = digits.startsWith(QLatin1Char('-'));
  if (negative) digits.remove(0, 1);
  for (qsizetype i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, QLatin1Char(','));
  return negative ? QLatin1Char('-') + digits : digits;
}

// A missing count means there is no cap and is not the same as zero: nothing gives "No cap", 0
// gives "0 credits".
QString creditsLabel(const AppStrings& s, const std::optional<qint64>& credits) {
  if (!credits) return pickText(s, u"No cap", u"无上限");
  return formatInteger(*credits) + QLatin1Char(' ') + pickText(s, u"credits", u"积分");
}

// The time is converted to the local zone before its day is taken, so a moment near midnight UTC
// can show as the day before or after. Month and day are padded to two digits; a missing or
// invalid date shows as "-".
QString dateLabel(const std::optional<QDateTime>& date) {
  if (!date || !date->isValid()) return QStringLiteral("-");
  const QDate local = date->toLocalTime().date();
  return QStringLiteral("%1-%2-%3")
      .arg(local.year())
      .arg(local.month(), 2, 10, QLatin1Char('0'))
      .arg(local.day(), 2, 10, QLatin1Char('0'));
}

// Shows at most two decimals and no trailing zeros: 20 gives "20%", 12.5 goes through "12.50" to
// "12.5%". Infinity and NaN read "0%".
QString percentText(double value) {
  if (!std::isfinite(value)) return QStringLiteral("0%");
  if (value == std::floor(value)) return QString::number(value, 'f', 0) + QLatin1Char('%');
  QString text = QString::number(value, 'f', 2);
  while (text.endsWith(QLatin1Char('0'))) text.chop(1);
  // A value close to a whole number rounds to one: 19.999 becomes "20.00", then "20.", and the dot
  // goes here. The dot also stops the loop above from eating the zero of "20".
  if (text.endsWith(QLatin1Char('.'))) text.chop(1);
  return text + QLatin1Char('%');
}

// The limits grow with the text size, so large text gets fewer columns. A width of 900 gives four
// columns at scale 1, but only two at scale 1.5, where the limits are 1260 and 480.
int metricColumns(int width, double textScale) {
  if (width >= 840 * textScale) return 4;
  if (width >= 320 * textScale) return 2;
  return 1;
}

bool overviewSideBySide(int width, double textScale) { return width >= 760 * textScale; }
bool linkRowSideBySide(int width, double textScale) { return width >= 520 * textScale; }
bool paginationInRow(int width) { return width >= 420; }

// Each run of characters outside letters, digits, '_' and '-' becomes one hyphen, and hyphens at
// the ends go: "AB 12/x" gives "AB-12-x". A text with no usable character shrinks to nothing and
// is replaced by "code", so the file name keeps its middle part.
QString safeFilenamePart(const QString& text) {
  static const QRegularExpression outside(QStringLiteral("[^a-zA-Z0-9_-]+"));
  static const QRegularExpression ends(QStringLiteral("^-+|-+$"));
  QString part = text;
  part.replace(outside, QStringLiteral("-"));
  part.remove(ends);
  return part.isEmpty() ? QStringLiteral("code") : part;
}

// The used share of the cap, held within 0 to 1 because the percent label and the bar are computed
// from it. 30 of 120 gives 0.25 and 150 of 120 gives 1. No limit or a limit of zero gives 0, which
// also avoids dividing by zero.
double capProgress(const ReferralCapSummary& cap) {
  if (!cap.limitUsd || *cap.limitUsd == 0) return 0;
  return std::clamp(cap.usedUsd / *cap.limitUsd, 0.0, 1.0);
}

}  // namespace referral_page

namespace {

using namespace referral_page;
using billing_ui::Panel;

const QString kTag = QStringLiteral("[referral]");
const QString kExceptionPrefix = QStringLiteral("Exception: ");
// The same packaged file that the poster service returns for the brand icon reference.
const QString kLogoResource = QStringLiteral(":/assets/brand/logo.svg");

// Lucide glyphs.
constexpr char32_t kLoginGlyph = 0xE10D;    // log-in
constexpr char32_t kAlertGlyph = 0xE193;    // triangle-alert
constexpr char32_t kLinkGlyph = 0xE102;     // link
constexpr char32_t kCopyGlyph = 0xE09E;     // copy
constexpr char32_t kCheckGlyph = 0xE06C;    // check
constexpr char32_t kPosterGlyph = 0xE0F6;   // image
constexpr char32_t kGiftGlyph = 0xE0E1;     // gift
constexpr char32_t kWalletGlyph = 0xE204;   // wallet
constexpr char32_t kUsersGlyph = 0xE1A4;    // users
constexpr char32_t kClockGlyph = 0xE087;    // clock
constexpr char32_t kNoticeGlyph = 0xE0F9;   // info
constexpr char32_t kDownloadGlyph = 0xE0B2; // download

QString text(const AppStrings& s, const char16_t* english, const char16_t* chinese) {
  return pickText(s, QStringView(english), QStringView(chinese));
}

// The last argument is the same for all labels made here. The text format is set to plain because
// Qt would otherwise guess it, and a name containing markup could be rendered as rich text.
QLabel* label(const QString& value, const TextStyle& style, const QColor& color, const QString& name = {}) {
  QLabel* label = labels::styledLabel(value, style, color, name, true);
  // Names, e-mail addresses and links are shown as typed.
  label->setTextFormat(Qt::PlainText);
  return label;
}

QColor muted(const DrevikAppTheme& theme) { return labels::mutedTextColor(theme.colors); }

QFrame* card(const char* name, const DrevikAppTheme& theme) {
  QFrame* frame = billing_ui::card(name, theme);
  return frame;
}

// Only a prefix at the very start is cut: "Exception: timed out" becomes "timed out", and other
// texts pass unchanged.
QString withoutExceptionPrefix(const char* what) {
  QString message = QString::fromUtf8(what);
  if (message.startsWith(kExceptionPrefix)) message = message.mid(kExceptionPrefix.size());
  return message;
}

// The code of a refusal: "error" as text, else the error object's "code", else its "error".
std::optional<QString> payloadErrorCode(const Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  const auto error = payload.find("error");
  if (error == payload.end()) return std::nullopt;
  if (error->is_string()) return QString::fromStdString(error->get<std::string>());
  if (error->is_object()) {
    // "code" is tried before "error", and a value that is not text is passed over: an error object
    // with code 7 and error "x" gives "x".
    for (const char* key : {"code", "error"}) {
      const auto inner = error->find(key);
      if (inner != error->end() && inner->is_string()) return QString::fromStdString(inner->get<std::string>());
    }
  }
  return std::nullopt;
}

// The status or the code alone is enough for the "unavailable" text. When the payload holds no
// code the optional is empty and equals no string, so the comparison is simply false.
QString friendlyLoadError(const AppStrings& s, const ApiRequestException& error) {
  if (error.statusCode() == 404 || payloadErrorCode(error.payload()) == QStringLiteral("referral_program_unavailable")) {
    return text(s, u"Referral dashboard unavailable", u"推荐奖励页面暂不可用");
  }
  return error.message();
}

// The order of the tests decides mixed replies. A 403 reads as the admin text whatever its code
// is, and the admin code is tested before 409, so a 409 that carries it also gives the admin text.
// The server's own message comes after the known cases, and the general sentence is used when that
// message is empty.
QString friendlyRedeemError(const AppStrings& s, const ApiRequestException& error) {
  const std::optional<QString> code = payloadErrorCode(error.payload());
  const QString admin = text(s, u"Only organization admins can redeem referral credits.", u"只有组织管理员可以兑换推荐积分。");
  const QString none = text(s, u"No available referral credits to redeem.", u"暂无可兑换的推荐积分。");
  if (error.statusCode() == 403) return admin;
  if (code == QStringLiteral("referral_redeem_admin_required")) return admin;
  if (error.statusCode() == 409) return none;
  if (code == QStringLiteral("referral_redeem_no_available_points") ||
      code == QStringLiteral("referral_redeem_insufficient_points")) {
    return none;
  }
  if (!error.message().isEmpty()) return error.message();
  return text(s, u"Referral credit redemption failed", u"推荐积分兑换失败");
}

// A box whose children stand in a row from `threshold` wide (scaled by the text), else stacked.
class AdaptiveRow : public QWidget {
 public:
  AdaptiveRow(const char* name, std::function<bool(int width, double scale)> wide, int spacing)
      : wide_(std::move(wide)) {
    setObjectName(QString::fromLatin1(name));
    // The row starts stacked; the first resize puts it into a line if the predicate says so. The
    // layout's direction is itself the record of the current state, so there is no separate flag
    // to keep in step.
    layout_ = new QBoxLayout(QBoxLayout::TopToBottom, this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(spacing);
  }
  QBoxLayout* box() const { return layout_; }
  bool isRow() const { return layout_->direction() == QBoxLayout::LeftToRight; }
  // Asks again at the same width: what is in the row changed (a button's text).
  void refit() {
    if (width() > 0) place(width());
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    place(event->size().width());
  }

 private:
  void place(int width) {
    const bool row = wide_(width, DrevikTextScaleBoundary::textScaleOf(this));
    // Goes on only when the direction really changes. updateGeometry() asks the parent to lay out
    // again, and that can resize this widget and lead back here.
    if (row == isRow()) return;
    layout_->setDirection(row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    updateGeometry();
  }

  // Called on each resize and refit, so whatever it captures has to stay valid for as long as the
  // row lives.
  std::function<bool(int, double)> wide_;
  QBoxLayout* layout_;
};

// The link card with the metrics and the redemption below it, beside the 360 px poster card from
// 760 wide (scaled); below that, link card, poster card and the rest in one column.
class Overview : public QWidget {
 public:
  Overview(QWidget* link, QWidget* poster, QWidget* rest) : link_(link), poster_(poster), rest_(rest) {
    setObjectName(QStringLiteral("referral-overview"));
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(16);
    grid_->setVerticalSpacing(12);
    // Starts in the single column, which also makes the three widgets children of this one through
    // the grid. place() sets wide_, so the field's initial value does not matter after this call.
    place(false);
  }
  bool isSideBySide() const { return wide_; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    const bool wide = overviewSideBySide(event->size().width(), DrevikTextScaleBoundary::textScaleOf(this));
    if (wide != wide_) place(wide);
  }

 private:
  void place(bool wide) {
    wide_ = wide;
    // Taking a widget out of the grid does not delete it or change its parent, so the same cards
    // move between the two arrangements and keep their texts and state.
    for (QWidget* w : {link_, poster_, rest_}) grid_->removeWidget(w);
    if (wide) {
      poster_->setFixedWidth(360);
      grid_->addWidget(link_, 0, 0);
      grid_->addWidget(rest_, 1, 0);
      // Spans both rows of the left column. The top alignment lets the card keep its own height
      // instead of being stretched to that of its neighbours.
      grid_->addWidget(poster_, 0, 1, 2, 1, Qt::AlignTop);
      grid_->setColumnStretch(0, 1);
      // Spare height goes to the row below the link card. When the poster card is the taller side,
      // the link card therefore keeps its natural height.
      grid_->setRowStretch(1, 1);
    } else {
      // setFixedWidth(360) set both the minimum and the maximum, so both have to be lifted. With
      // either one left, the poster card could not follow the width of the single column.
      poster_->setMinimumWidth(0);
      poster_->setMaximumWidth(QWIDGETSIZE_MAX);
      grid_->addWidget(link_, 0, 0);
      grid_->addWidget(poster_, 1, 0);
      grid_->addWidget(rest_, 2, 0);
      grid_->setColumnStretch(0, 1);
      // In this arrangement row 1 holds the poster card, so the stretch given to it in the wide
      // form is taken back.
      grid_->setRowStretch(1, 0);
    }
    updateGeometry();
  }

  QWidget* link_;
  QWidget* poster_;
  QWidget* rest_;
  QGridLayout* grid_;
  bool wide_ = true;
};

// Four metric cards in 4, 2 or 1 columns by width, 12 apart both ways.
class MetricsGrid : public QWidget {
 public:
  explicit MetricsGrid(QList<QWidget*> cards) : cards_(std::move(cards)) {
    setObjectName(QStringLiteral("referral-metrics"));
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(12);
    place(2);
  }
  int columns() const { return columns_; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    const int columns = metricColumns(event->size().width(), DrevikTextScaleBoundary::textScaleOf(this));
    // The cards are placed again only when the count changes, not for each pixel of a resize.
    if (columns != columns_) place(columns);
  }

 private:
  void place(int columns) {
    columns_ = columns;
    for (QWidget* c : cards_) grid_->removeWidget(c);
    // Columns no longer in use must lose their stretch: after going from four columns to two, the
    // empty third and fourth would still take half the width. Four is the largest count
    // metricColumns() returns.
    for (int i = 0; i < 4; ++i) grid_->setColumnStretch(i, i < columns ? 1 : 0);
    // Fills row by row. With two columns the card at index 3 goes to row 1, column 1; with four it
    // goes to row 0, column 3.
    for (int i = 0; i < cards_.size(); ++i) grid_->addWidget(cards_[i], i / columns, i % columns);
  }
  QList<QWidget*> cards_;
  QGridLayout* grid_;
  int columns_ = 0;
};

// The link's QR code on a white 192 px square with the brand logo on a white plate at its centre.
class QrPreview : public QWidget {
 public:
  // The high error correction level lets scanners read the code although the logo plate covers its
  // centre. The encoder may give no matrix; paintEvent() then draws the white square and the logo
  // without a code.
  explicit QrPreview(const QString& link)
      : link_(link), matrix_(QrMatrix::encode(link, QrErrorLevel::high)), logo_(kLogoResource) {
    setObjectName(QStringLiteral("referral-qr"));
    setFixedSize(192, 192);
    setAccessibleName(QStringLiteral("Referral link QR code"));
    // This child draws nothing itself. It lies exactly over the logo that paintEvent() draws, from
    // 78 to 114 both ways, so that the logo has an object name and an accessible name of its own.
    // Mouse events pass through it.
    auto* plate = new QWidget(this);
    plate->setObjectName(QStringLiteral("referral-qr-logo"));
    plate->setAccessibleName(QStringLiteral("Vorlix"));
    plate->setGeometry(192 / 2 - 18, 192 / 2 - 18, 36, 36);
    plate->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  bool hasCode() const { return matrix_.has_value(); }
  void setLink(const QString& link) {
    // updateLoaded() calls this on each pass, so an unchanged link must cost no new encoding and
    // no repaint.
    if (link == link_) return;
    link_ = link;
    matrix_ = QrMatrix::encode(link, QrErrorLevel::high);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), Qt::white);
    // Leaves 12 px of white on each side, so the code gets 168 of the 192 px.
    const QRectF inner = QRectF(rect()).adjusted(12, 12, -12, -12);
    if (matrix_) paintQrMatrix(painter, *matrix_, inner, QColor(0x11, 0x18, 0x27), 10);
    // Drawn after the code so that it covers the modules beneath. The logo gets what is left
    // inside the plate, 36 less 5 on each side, or 26 px.
    const QRectF plate(width() / 2.0 - 18, height() / 2.0 - 18, 36, 36);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(plate, 8, 8);
    if (logo_.isValid()) logo_.render(&painter, plate.adjusted(5, 5, -5, -5));
  }

 private:
  QString link_;
  std::optional<QrMatrix> matrix_;
  QSvgRenderer logo_;
};

QWidget* metricCard(const QString& title, const QString& value, const QString& caption, char32_t glyph,
                    const DrevikAppTheme& theme, const char* name) {
  QFrame* box = card(name, theme);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(6);
  auto* head = new QHBoxLayout;
  head->setSpacing(8);
  head->addWidget(labels::glyphLabel(glyph, theme.colors.primary, 18));
  head->addWidget(label(title, theme.text.labelLarge, theme.colors.onSurface, QStringLiteral("label")), 1);
  column->addLayout(head);
  // buildLoaded() finds this label by the name "value" to fill it later, so the name has to match
  // there.
  column->addWidget(label(value, theme.text.headlineSmall, theme.colors.onSurface, QStringLiteral("value")));
  column->addWidget(label(caption, theme.text.bodySmall, muted(theme), QStringLiteral("caption")));
  return box;
}

// One referred account: its texts are set by the list's update.
QWidget* inviteTile(const DrevikAppTheme& theme) {
  const ColorRoles& c = theme.colors;
  auto* tile = new QWidget;
  // The five label names below are the keys by which updateLoaded() fills a tile. A label renamed
  // only here would silently stay blank, because the lookup skips names it does not find.
  tile->setObjectName(QStringLiteral("referral-invite-tile"));
  auto* row = new QHBoxLayout(tile);
  row->setContentsMargins(0, 6, 0, 6);
  auto* lines = new QVBoxLayout;
  lines->setSpacing(2);
  lines->addWidget(label(QString(), theme.text.titleSmall, c.onSurface, QStringLiteral("title")));
  lines->addWidget(label(QString(), theme.text.bodySmall, muted(theme), QStringLiteral("org")));
  lines->addWidget(label(QString(), theme.text.bodySmall, c.onSurface, QStringLiteral("status")));
  lines->addWidget(label(QString(), theme.text.bodySmall, muted(theme), QStringLiteral("dates")));
  row->addLayout(lines, 1);
  row->addWidget(labels::styledLabel(QString(), theme.text.titleSmall, c.onSurface, QStringLiteral("points")));
  return tile;
}

// Disabling the focused button would pass the focus along the chain, and the scroll area would
// scroll to wherever it lands: the button's row holds the focus until the button is back.
void setEnabledKeepingPlace(QAbstractButton* button, bool enabled) {
  if (!button) return;
  QWidget* holder = button->parentWidget();
  const char* parked = "vorlix.referral.parkedFocus";
  if (!enabled && button->hasFocus() && holder) {
    // Notes which button gave up the focus. Previous and Next share one row, and without the name
    // the one that is enabled first could take a focus that belonged to the other.
    holder->setProperty(parked, button->objectName());
    // Has to happen before setEnabled(false), because Qt moves the focus away as soon as the
    // focused widget is disabled.
    holder->setFocus(Qt::OtherFocusReason);
  }
  button->setEnabled(enabled);
  // The focus goes back only if the row still has it. If the user has moved on to another widget
  // in the meantime, it is left there.
  if (enabled && holder && holder->hasFocus() && holder->property(parked).toString() == button->objectName()) {
    holder->setProperty(parked, QVariant());
    button->setFocus(Qt::OtherFocusReason);
  }
}

}  // namespace

// --- the page ---------------------------------------------------------------------------------

// The widgets of the loaded page whose texts, values and visibility follow the state.
struct ReferralRewardsPage::Parts {
  // Becomes true at the end of buildLoaded(). For the signed-out, loading and error bodies it
  // stays false, and updateLoaded() then returns without doing anything.
  bool built = false;
  // The widgets belong to the body and are only watched here: a QPointer turns null when its
  // widget is deleted, hence the checks in updateLoaded().
  QPointer<QWidget> capNotice;
  QPointer<QLabel> offer, reward, url;
  QPointer<QPushButton> copy;
  QPointer<QLabel> available, pending, redeemed, invited;
  QPointer<QLabel> redeemMessage, redeemError;
  QPointer<QPushButton> redeemButton;
  QPointer<QWidget> redeemSpinner;
  QPointer<QPushButton> download;
  QPointer<QWidget> downloadSpinner;
  QPointer<QWidget> posterHead;
  QPointer<QWidget> qr;
  QPointer<QLabel> offerValue;
  QPointer<QLabel> capPercent, capUsage, capRemaining;
  QPointer<QProgressBar> capBar;
  QPointer<QWidget> invitesLoading;
  QPointer<QLabel> invitesError, invitesEmpty, range;
  QPointer<KeyedRows> inviteRows;
  QPointer<QPushButton> previous, next;
};

ReferralRewardsPage::ReferralRewardsPage(AuthSessionController& session, ReferralService& service,
                                         std::unique_ptr<ReferralPosterService> posterService,
                                         std::function<void()> onLogin, ReferralRewardsPageOptions options,
                                         QWidget* parent)
    : QWidget(parent),
      session_(session),
      service_(service),
      posterService_(std::move(posterService)),
      onLogin_(std::move(onLogin)),
      options_(options) {
  setObjectName(QStringLiteral("referral-rewards-page"));
  body_ = std::make_unique<PageBody>(this);
  // The desktop's pull-to-refresh.
  refresh_ = new RefreshShortcut(this, [this] { return load(); });
  connect(&session_, &AuthSessionController::changed, this, &ReferralRewardsPage::handleAuthChanged);
  // Cards and rows take the theme's colours when made: a switch of theme, or the page first
  // placed under a window of another theme, makes them again (never a poll or a load).
  onThemeChange(
      this, [this](const DrevikAppTheme&) {
        // Until the first rebuild() there is no body that could hold the old colours.
        if (body_->content()) rebuild();
      },
      "vorlix.referral.theme");
  rebuild();
}

// Defined here and not in the header because destroying the owned Parts needs the complete type,
// which exists only in this file.
ReferralRewardsPage::~ReferralRewardsPage() = default;

void ReferralRewardsPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The first load starts once, when the page is first shown to someone signed in.
  if (!firstLoadStarted_ && session_.isSignedIn()) {
    // Set only when a load really starts, so a page first shown to someone signed out can still do
    // this on a later showing.
    firstLoadStarted_ = true;
    launch(load(), kTag);
  }
}

void ReferralRewardsPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The language is part of structureKey(), so the fixed texts are made again with a new body and
  // not just the changing ones.
  if (event->type() == QEvent::LanguageChange) rebuild();
}

bool ReferralRewardsPage::canCommitLoad(int generation, const QString& userId,
                                        const QPointer<ReferralRewardsPage>& self) const {
  // A load may write its result only while the page exists, no newer load has begun and the same
  // user is signed in. generation_ grows with each load that starts and at sign-out, so of two
  // loads under way only the later one can commit. As this is a member function, callers must find
  // out that the page is gone before calling it.
  return self && generation_ == generation && session_.userId() == userId;
}

// Handles three cases: signing out clears the state, a change that keeps the user only redraws,
// and another user drops the old figures and loads anew.
void ReferralRewardsPage::handleAuthChanged() {
  const std::optional<QString> user = session_.isSignedIn() ? session_.userId() : std::nullopt;
  if (!user) {
    summary_.reset();
    loadError_.reset();
    redeemMessage_.reset();
    redeemError_.reset();
    loadedUserId_.reset();
    loadingUserId_.reset();
    loading_ = false;
    redeeming_ = false;
    savingPoster_ = false;
    posterFailed_ = false;
    // A reply still on its way for the user who left now fails canCommitLoad() and is dropped,
    // even if the same user signs in again before it arrives.
    ++generation_;
    rebuild();
    return;
  }
  // The same user (an organisation switch, a profile refresh): nothing to load.
  if (user == loadedUserId_ || user == loadingUserId_) {
    rebuild();
    return;
  }
  // The old summary goes before the load starts, so the previous user's link and credits are not
  // shown while the new ones are on their way. load() raises the generation itself.
  summary_.reset();
  loadError_.reset();
  redeemMessage_.reset();
  redeemError_.reset();
  launch(load(), kTag);
}

QCoro::Task<void> ReferralRewardsPage::load(std::optional<qint64> page) {
  if (!session_.isSignedIn() || !session_.userId()) co_return;
  QPointer<ReferralRewardsPage> self(this);
  // Without an argument the page now shown is loaded again, or page 1 when there is none. The next
  // line raises anything lower to 1, so asking for page 0 reads the first page.
  qint64 requested = page ? *page : (summary_ && summary_->invitesPagination ? summary_->invitesPagination->page : 1);
  requested = std::max<qint64>(1, requested);
  const QString userId = *session_.userId();
  const AppStrings* table = &strings(this);
  // Taken after the counter is raised: this number marks the load as the newest until another one
  // starts.
  const int generation = ++generation_;
  loading_ = true;
  loadingUserId_ = userId;
  loadError_.reset();
  // Shows the wait. Without a summary this makes the loading body; with one, the page stays and
  // only the thin bar over the invites appears and the paging buttons are disabled.
  rebuild();
  // Held in the frame: nothing of the page is read when the reply resumes this.
  ReferralService* service = &service_;
  // Capped at the largest int before the cast, since a bigger qint64 would come out as a different
  // number.
  const int pageNumber = int(std::min<qint64>(requested, 2147483647));
  std::optional<ReferralSummary> reply;
  std::optional<QString> failure;
  try {
    QCoro::Task<ReferralSummary> request = service->loadSummary(pageNumber);
    reply = co_await std::move(request);
  } catch (const ApiRequestException& error) {
    failure = friendlyLoadError(*table, error);
  } catch (const std::exception& error) {
    failure = withoutExceptionPrefix(error.what());
  }
  // A page that is gone is not touched again.
  if (!self) co_return;
  if (reply && canCommitLoad(generation, userId, self)) {
    if (reply->invitesPagination && reply->invitesPagination->totalPages < requested) {
      // The list shrank: the last page that still exists instead.
      co_await load(reply->invitesPagination->totalPages);
    } else {
      summary_ = std::move(reply);
      loadedUserId_ = userId;
      loadingUserId_.reset();
    }
  } else if (failure && canCommitLoad(generation, userId, self)) {
    // The summary is left alone. With an earlier one on screen the page stays and the error
    // appears in the invites card; without one structureKey() changes and the error body is shown.
    loadError_ = failure;
  }
  if (!self) co_return;
  // When the list shrank, the nested load has raised the generation, so this outer call fails the
  // check and leaves the flags as the inner one set them. The same holds for a load overtaken by a
  // newer one, which must not end that one's loading state.
  if (canCommitLoad(generation, userId, self)) {
    loading_ = false;
    loadingUserId_.reset();
    rebuild();
  }
  // Loads that were overtaken, failed or handed over to a nested load are counted and signalled
  // too. A listener learns that a load has ended, not that new figures are in.
  ++loadsEnded_;
  emit loadEnded();
}

QCoro::Task<void> ReferralRewardsPage::redeem() {
  if (!summary_ || summary_->points.available < 1 || redeeming_) co_return;
  QPointer<ReferralRewardsPage> self(this);
  // Points and code are copied before waiting, because a load that ends in the meantime may
  // replace summary_.
  const qint64 points = summary_->points.available;
  const QString codeId = summary_->referralCode.id;
  // Set before the first suspension, so a second press returns at the guard above and does not
  // send the redemption twice.
  redeeming_ = true;
  redeemMessage_.reset();
  redeemError_.reset();
  rebuild();
  ReferralService* service = &service_;
  const AppStrings* table = &strings(this);
  std::optional<ReferralRedemption> redeemed;
  std::optional<QString> failure;
  try {
    QCoro::Task<ReferralRedemption> request = service->redeemAvailablePoints(points, codeId);
    redeemed = co_await std::move(request);
  } catch (const ApiRequestException& error) {
    failure = friendlyRedeemError(*table, error);
  } catch (const std::exception& error) {
    failure = withoutExceptionPrefix(error.what());
  }
  if (!self) co_return;
  if (redeemed) {
    // Set before the reload. load() clears only its own error, so this message stays visible above
    // the refreshed credits.
    redeemMessage_ = strings(this).redeemedReferralCredits(redeemed->points);
    // Busy until the reload of the shown page has ended.
    co_await load();
    if (!self) co_return;
  } else {
    redeemError_ = failure;
  }
  // Reached after success and failure alike, so the button comes back in both cases.
  redeeming_ = false;
  rebuild();
}

void ReferralRewardsPage::copyLink() {
  // A clipboard given in the options takes the place of the system one.
  Clipboard& clipboard = options_.clipboard ? *options_.clipboard : Clipboard::system();
  clipboard.setText(summary_ ? summary_->referralUrl : QString());
  // updateLoaded() turns this into the check mark and "Copied". It is not part of structureKey(),
  // so the press keeps the body and its scroll position.
  linkCopied_ = true;
  rebuild();
}

// The poster's texts in the page's language; the offer value is the referred offer's percent.
static ReferralPosterCopy posterCopy(const AppStrings& s, const ReferralSummary& summary) {
  ReferralPosterCopy copy;
  copy.eyebrow = text(s, u"Vorlix \u00b7 AI workspace", u"Vorlix \u00b7 AI 工作空间");
  copy.headline = text(s, u"IDEAS INTO IMPACT, FASTER", u"让好创意，更快变成成果");
  copy.offerLabel = text(s, u"FIRST MONTH \u00b7 SAVE", u"首月立减");
  // Formatted with the same function as the tile on the page, so both show the same text: 20
  // becomes "20%".
  copy.offerValue = percentText(summary.program.referredOffer.value);
  copy.description = text(s, u"Scan to sign up. Your eligible monthly-plan discount is applied automatically",
                          u"扫码注册，符合条件的月付套餐优惠自动生效");
  copy.callToAction = text(s, u"Scan to start with Vorlix", u"扫码开启 Vorlix");
  copy.scanHint = text(s, u"Open your camera and scan the code", u"打开手机相机，扫描二维码立即体验");
  return copy;
}

// The published design (fetched anew every time), then the export with the service's loader.
static QCoro::Task<std::optional<QString>> savePosterWithPublishedDesign(std::shared_ptr<ReferralPosterService> service,
                                                                  ReferralPosterExportData data, FileDialogs* dialogs,
                                                                  QPointer<QWidget> parent) {
  // A failure here gives the built-in design instead of an exception, so an unreachable design
  // does not stop the export. The page may be deleted during this wait; its QPointer is read only
  // afterwards and then passes a null parent.
  ReferralPosterDesign design = co_await service->loadPublishedDesign();
  PosterAssetLoader loader = [service](QString reference) { return service->loadAssetBytes(std::move(reference)); };
  // The loader holds the service for the export, also when the page goes first.
  std::optional<QString> path = co_await saveReferralPosterPng(std::move(data), std::move(loader), std::move(design),
                                                               dialogs, parent.data());
  co_return path;
}

QCoro::Task<void> ReferralRewardsPage::savePromotionPoster() {
  // Nothing to export without a link, and one export at a time: the flag is set below before the
  // first suspension, so a second press ends here.
  if (savingPoster_ || !summary_ || summary_->referralUrl.isEmpty()) co_return;
  QPointer<ReferralRewardsPage> self(this);
  const AppStrings& s = strings(this);
  // Everything taken from the summary and the language is copied before waiting. A reload or a
  // switch of language during the export therefore does not mix two states in one poster.
  ReferralPosterExportData data;
  data.referralUrl = summary_->referralUrl;
  // For the code "AB 12" this gives "referral-AB-12-poster.png".
  data.fileName = QStringLiteral("referral-") + safeFilenamePart(summary_->referralCode.code) + QStringLiteral("-poster.png");
  data.localeCode = locale().language() == QLocale::Chinese ? QStringLiteral("zh") : QStringLiteral("en");
  data.copy = posterCopy(s, *summary_);
  const QString saved = text(s, u"Promotion poster saved.", u"推广海报已保存。");
  const QString failedText = text(s, u"Could not generate the promotion poster. Please try again.", u"推广海报生成失败，请重试。");
  savingPoster_ = true;
  posterFailed_ = false;
  rebuild();
  // The export keeps the service alive only while the page is: a page gone drops the result.
  std::shared_ptr<ReferralPosterService> service = posterService_;
  std::optional<QString> path;
  bool failed = false;
  try {
    QCoro::Task<std::optional<QString>> exporting =
        savePosterWithPublishedDesign(service, data, options_.fileDialogs, QPointer<QWidget>(this));
    path = co_await std::move(exporting);
  } catch (const std::exception& error) {
    failed = true;
    qWarning().noquote() << kTag << "poster export failed:" << error.what();
  }
  if (!self) co_return;
  // There are three outcomes. An exception marks the poster as failed and shows the error, a path
  // shows the success message, and no path without an exception shows neither and does not count
  // as a failure.
  if (failed) {
    posterFailed_ = true;
    AppToast::show(this, failedText, AppToastTone::error);
  } else if (path) {
    AppToast::show(this, saved, AppToastTone::success);
  }
  // Cleared whatever the outcome was, so that the button can be pressed again.
  savingPoster_ = false;
  ++posterExportsEnded_;
  rebuild();
}

// --- screen -----------------------------------------------------------------------------------

// What the page shows, apart from the figures: another mode, language or theme makes the body
// again; anything else is set on the widgets it has.
QString ReferralRewardsPage::structureKey() const {
  const DrevikAppTheme& theme = themeOf(this);
  QString key = text(strings(this), u"en", u"zh") + QLatin1Char('|') + locale().name() + QLatin1Char('|') +
                theme.colors.surface.name() + theme.colors.onSurface.name() + theme.colors.primary.name() + QLatin1Char('|');
  if (!session_.isSignedIn()) return key + QStringLiteral("signed-out");
  // Loading changes the structure only while there is nothing to show. A reload with a summary
  // keeps the key "loaded", and with it the widgets, the focus and the scroll position.
  if (loading_ && !summary_) return key + QStringLiteral("loading");
  // The error text is part of the key because the error body is filled once when made: a different
  // message needs a new body.
  if (!summary_) return key + QStringLiteral("failed:") + loadError_.value_or(QString());
  return key + QStringLiteral("loaded");
}

void ReferralRewardsPage::rebuild() {
  body_->appBar()->setTitle(text(strings(this), u"Referral rewards", u"推荐奖励"));
  const QString key = structureKey();
  // With the same key the existing widgets are enough, so polls of state such as a busy flag cost
  // a text update and not a new page.
  if (body_->content() && key == structure_) {
    updateLoaded();
    return;
  }
  structure_ = key;
  // Replaced before building, because buildLoaded() writes its pointers into parts_. The old body
  // is still on screen at this point and stays there until replace() below.
  parts_ = std::make_unique<Parts>();
  QWidget* next = buildBody();
  // Runs before the new body is put in place, so it does not appear with empty labels or with
  // notices that should be hidden.
  updateLoaded();
  // The loaded page is its scroll area: made again, it opens where the one it replaces was.
  body_->replace(next, qobject_cast<QScrollArea*>(next));
}

QWidget* ReferralRewardsPage::buildBody() {
  const DrevikAppTheme& theme = themeOf(this);
  const AppStrings& s = strings(this);
  page_states::PageState state;
  // The cases are tested in the same order as in structureKey(). The two have to agree: a state
  // told apart only here would not cause a new body.
  if (!session_.isSignedIn()) {
    state.name = QStringLiteral("referral-login-required");
    state.glyph = kLoginGlyph;
    state.glyphColor = theme.colors.primary;
    state.title = text(s, u"Login required", u"需要登录");
    state.message = text(s, u"Share your workspace link, track invited accounts, and redeem earned credits.",
                         u"分享工作区邀请链接，跟踪受邀账号，并兑换已获得积分。");
    state.mutedMessage = true;
    state.action = {QStringLiteral("referral-login"), kLoginGlyph, text(s, u"Login", u"登录"), [this] {
                      // The callback may be empty; pressing the button then does nothing.
                      if (onLogin_) onLogin_();
                    }};
    return page_states::pageState(state, theme);
  }
  if (loading_ && !summary_) return page_states::loadingState(QStringLiteral("referral-loading"));
  if (!summary_) {
    state.name = QStringLiteral("referral-error-state");
    state.glyph = kAlertGlyph;
    state.glyphColor = theme.colors.error;
    // The fallback sentence serves when there is neither a summary nor an error text, as for a
    // signed-in user between the page's construction and its first load.
    state.message = loadError_.value_or(
        text(s, u"We could not load the active referral program for this workspace.", u"当前工作区的推荐计划加载失败。"));
    state.action = {QStringLiteral("referral-retry"), 0, text(s, u"Retry", u"重试"), [this] { launch(load(), kTag); }};
    return page_states::pageState(state, theme);
  }
  return buildLoaded();
}

// Makes all widgets of the loaded page once, including notices, messages and spinners that may be
// hidden. Changing texts are left empty for updateLoaded(), so later changes of state need no new
// widgets.
QWidget* ReferralRewardsPage::buildLoaded() {
  const DrevikAppTheme& theme = themeOf(this);
  const ColorRoles& c = theme.colors;
  const AppStrings& s = strings(this);
  QPointer<ReferralRewardsPage> self(this);
  Parts& p = *parts_;

  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("referral-scroll"));
  // The column follows the width of the viewport. The rows and grids inside depend on this, as
  // they choose their arrangement from their own resize events.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* column = new QWidget;
  column->setObjectName(QStringLiteral("referral-column"));
  auto* items = new QVBoxLayout(column);
  items->setContentsMargins(16, 16, 16, 16);
  items->setSpacing(12);
  items->addWidget(label(text(s, u"Share your workspace link, track invited accounts, and redeem earned credits.",
                              u"分享工作区邀请链接，跟踪受邀账号，并兑换已获得积分。"),
                         theme.text.bodyMedium, muted(theme), QStringLiteral("referral-intro")));
  {
    // The surface colour falls back to the primary one when the theme has no valid container
    // colour.
    auto* notice = new Panel(c.primaryContainer.isValid() ? c.primaryContainer : c.primary, {}, 12);
    notice->setObjectName(QStringLiteral("referral-cap-notice"));
    auto* row = new QHBoxLayout(notice);
    row->setContentsMargins(16, 12, 16, 12);
    row->addWidget(labels::glyphLabel(kNoticeGlyph, c.onPrimaryContainer, 20));
    row->addWidget(label(text(s, u"Rewards have reached the user-level credit cap for this referral program.",
                              u"该推荐计划下的用户级奖励上限已达到。"),
                         theme.text.bodyMedium, c.onPrimaryContainer, QStringLiteral("message")),
                   1);
    items->addWidget(notice);
    p.capNotice = notice;
  }

  // The overview: the link card and the metrics with the redemption, beside the poster card.
  QWidget* linkCard = nullptr;
  QWidget* posterCard = nullptr;
  auto* rest = new QWidget;
  auto* leftColumn = new QVBoxLayout(rest);
  leftColumn->setContentsMargins(0, 0, 0, 0);
  leftColumn->setSpacing(12);
  {
    QFrame* link = card("referral-link-card", theme);
    auto* col = new QVBoxLayout(link);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(12);
    auto* head = new QHBoxLayout;
    head->addWidget(labels::glyphLabel(kLinkGlyph, c.primary, 20));
    head->addWidget(label(text(s, u"Your referral link", u"你的推荐链接"), theme.text.titleMedium, c.onSurface, QStringLiteral("title")), 1);
    col->addLayout(head);
    p.offer = label(QString(), theme.text.bodyMedium, c.onSurface, QStringLiteral("referral-offer"));
    col->addWidget(p.offer);
    p.reward = label(QString(), theme.text.bodyMedium, c.onSurface, QStringLiteral("referral-reward"));
    col->addWidget(p.reward);
    auto* linkRow = new AdaptiveRow("referral-link-row", linkRowSideBySide, 12);
    auto* box = new Panel(c.surfaceContainerHighest.isValid() ? c.surfaceContainerHighest : c.surfaceContainer, {}, 10);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(12, 10, 12, 10);
    p.url = label(QString(), theme.text.bodyMedium, c.onSurface, QStringLiteral("referral-url"));
    p.url->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // A link with nowhere to break must not widen the page past the window (and the poster card
    // out of reach): the label takes the row's width and clips the rest; Copy link copies it whole.
    p.url->setSizePolicy(QSizePolicy::Ignored, p.url->sizePolicy().verticalPolicy());
    boxLayout->addWidget(p.url);
    // The link box takes the spare width and the button keeps its own size.
    linkRow->box()->addWidget(box, 1);
    p.copy = new QPushButton;
    p.copy->setObjectName(QStringLiteral("referral-copy-link"));
    setButtonVariant(p.copy, ButtonVariant::filled);
    connect(p.copy, &QPushButton::clicked, this, [self] {
      if (self) self->copyLink();
    });
    linkRow->box()->addWidget(p.copy, 0, Qt::AlignCenter);
    col->addWidget(linkRow);
    linkCard = link;
  }
  {
    // Makes one card and hands its value label back through the reference, so that updateLoaded()
    // can write the figure later.
    const auto metric = [&](const QString& title, const QString& caption, char32_t glyph, const char* name,
                            QPointer<QLabel>& value) {
      QWidget* box = metricCard(title, QString(), caption, glyph, theme, name);
      value = box->findChild<QLabel*>(QStringLiteral("value"));
      return box;
    };
    QList<QWidget*> cards = {
        metric(text(s, u"Available credits", u"可用积分"), text(s, u"Ready for consumption credit redemption", u"可兑换为平台消费积分"),
               kWalletGlyph, "referral-metric-available", p.available),
        metric(text(s, u"Pending credits", u"待确认积分"), text(s, u"Unlock after the reward hold period", u"奖励锁定期结束后可用"),
               kClockGlyph, "referral-metric-pending", p.pending),
        metric(text(s, u"Redeemed credits", u"已兑换积分"), text(s, u"Already converted into platform credit", u"已转换为平台消费积分"),
               kGiftGlyph, "referral-metric-redeemed", p.redeemed),
        metric(text(s, u"Invited accounts", u"受邀账号"), text(s, u"Tracked for this workspace", u"当前工作区下跟踪的邀请"),
               kUsersGlyph, "referral-metric-invited", p.invited),
    };
    // The order of the list is the order on screen, filled row by row whatever the number of
    // columns.
    leftColumn->addWidget(new MetricsGrid(cards));
    auto* redeemBox = new QWidget;
    redeemBox->setObjectName(QStringLiteral("referral-redeem"));
    auto* redeemColumn = new QVBoxLayout(redeemBox);
    redeemColumn->setContentsMargins(0, 0, 0, 0);
    redeemColumn->setSpacing(8);
    p.redeemMessage = label(QString(), theme.text.labelLarge, c.onSurface, QStringLiteral("referral-redeem-message"));
    redeemColumn->addWidget(p.redeemMessage);
    p.redeemError = label(QString(), theme.text.bodyMedium, c.error, QStringLiteral("referral-redeem-error"));
    redeemColumn->addWidget(p.redeemError);
    p.redeemButton = new QPushButton;
    p.redeemButton->setObjectName(QStringLiteral("referral-redeem-button"));
    setButtonVariant(p.redeemButton, ButtonVariant::outlined);
    connect(p.redeemButton, &QPushButton::clicked, this, [self] {
      if (self) launch(self->redeem(), kTag);
    });
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    p.redeemSpinner = new ProgressSpinner(16, redeemBox);
    buttonRow->addWidget(p.redeemSpinner);
    buttonRow->addWidget(p.redeemButton);
    redeemColumn->addLayout(buttonRow);
    leftColumn->addWidget(redeemBox);
  }
  {
    // The poster preview; the poster itself is exported elsewhere.
    QFrame* poster = card("referral-promotion-poster", theme);
    auto* col = new QVBoxLayout(poster);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(12);
    // The title beside the download button, the button below it when the card is narrow.
    // Side by side only while the whole title and the whole button fit on one line.
    auto parts = std::make_shared<std::pair<QPointer<QLabel>, QPointer<QPushButton>>>();
    // The predicate is created before the title and the button exist, so it shares a pair of
    // pointers with this function that is filled in further down. Until both are set it goes by a
    // plain limit of 300 times the text scale.
    auto* head = new AdaptiveRow("referral-poster-head", [parts](int width, double scale) {
      if (!parts->first || !parts->second) return width >= 300 * scale;
      const int title = parts->first->fontMetrics().horizontalAdvance(parts->first->text());
      // Adds the 20 px glyph, a gap of 8, the title on one line, a gap of 16 and the button. A
      // title of 120 and a button of 150 need 314. The button's text changes with the export,
      // which is why updateLoaded() calls refit().
      return width >= 20 + 8 + title + 16 + parts->second->sizeHint().width();
    }, 8);
    p.posterHead = head;
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(labels::glyphLabel(kPosterGlyph, c.primary, 20));
    QLabel* posterTitle = label(text(s, u"Promotion poster", u"推广海报"), theme.text.titleMedium, c.onSurface, QStringLiteral("title"));
    parts->first = posterTitle;
    titleRow->addWidget(posterTitle, 1);
    head->box()->addLayout(titleRow, 1);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(8);
    p.downloadSpinner = new ProgressSpinner(16, poster);
    buttonRow->addWidget(p.downloadSpinner);
    p.download = new QPushButton;
    p.download->setObjectName(QStringLiteral("referral-download-poster"));
    parts->second = p.download;
    setButtonVariant(p.download, ButtonVariant::outlined);
    connect(p.download, &QPushButton::clicked, this, [self] {
      if (self) launch(self->savePromotionPoster(), kTag);
    });
    buttonRow->addWidget(p.download);
    head->box()->addLayout(buttonRow);
    col->addWidget(head);
    auto* gradient = new QFrame;
    gradient->setObjectName(QStringLiteral("referral-poster-panel"));
    gradient->setStyleSheet(QStringLiteral("QFrame#referral-poster-panel { border-radius: 16px; background: "
                                           "qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #ede9fe, stop:1 #fce7f3); }"));
    auto* panel = new QVBoxLayout(gradient);
    panel->setContentsMargins(16, 20, 16, 20);
    auto* qr = new QrPreview(summary_ ? summary_->referralUrl : QString());
    // Replaces the English name set in the constructor with one in the page's language.
    qr->setAccessibleName(text(s, u"Referral link QR code", u"推荐链接二维码"));
    p.qr = qr;
    panel->addWidget(qr, 0, Qt::AlignCenter);
    col->addWidget(gradient);
    auto* offerRow = new QHBoxLayout;
    offerRow->setSpacing(12);
    // The tile keeps its light colours in each theme, so its text colours are fixed too; text in a
    // dark theme's light colour would be hard to read on it.
    auto* tile = new Panel(QColor(0xff, 0xfb, 0xeb), QColor(0xf5, 0x9e, 0x0b), 12);
    tile->setObjectName(QStringLiteral("referral-offer-tile"));
    tile->setFixedWidth(116);
    auto* tileColumn = new QVBoxLayout(tile);
    tileColumn->setContentsMargins(12, 10, 12, 10);
    QLabel* offerLabel = label(text(s, u"FIRST MONTH · SAVE", u"首月立减"), theme.text.labelSmall, QColor(0x92, 0x40, 0x0e),
                               QStringLiteral("offer-label"));
    QFont semi = offerLabel->font();
    semi.setWeight(QFont::DemiBold);
    offerLabel->setFont(semi);
    tileColumn->addWidget(offerLabel);
    p.offerValue = label(QString(), theme.text.headlineSmall, QColor(0x92, 0x40, 0x0e), QStringLiteral("offer-value"));
    QFont heavy = p.offerValue->font();
    heavy.setWeight(QFont::Black);
    p.offerValue->setFont(heavy);
    tileColumn->addWidget(p.offerValue);
    offerRow->addWidget(tile);
    auto* texts = new QVBoxLayout;
    QLabel* headline = label(text(s, u"IDEAS INTO IMPACT, FASTER", u"让好创意，更快变成成果"), theme.text.titleSmall, c.onSurface,
                             QStringLiteral("headline"));
    QFont bold = headline->font();
    bold.setBold(true);
    headline->setFont(bold);
    texts->addWidget(headline);
    texts->addWidget(label(text(s, u"Scan to sign up. Your eligible monthly-plan discount is applied automatically",
                                u"扫码注册，符合条件的月付套餐优惠自动生效"),
                           theme.text.bodySmall, muted(theme), QStringLiteral("description")));
    offerRow->addLayout(texts, 1);
    col->addLayout(offerRow);
    // Takes up spare height, so the contents stay together at the top if the card is made taller.
    col->addStretch(1);
    posterCard = poster;
  }
  items->addWidget(new Overview(linkCard, posterCard, rest));

  // The cap.
  {
    QFrame* box = card("referral-cap-card", theme);
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(8);
    auto* head = new QHBoxLayout;
    head->addWidget(label(text(s, u"User-level credit cap", u"用户级积分奖励上限"), theme.text.titleMedium, c.onSurface, QStringLiteral("title")), 1);
    p.capPercent = labels::styledLabel(QString(), theme.text.titleMedium, c.onSurface, QStringLiteral("referral-cap-percent"));
    head->addWidget(p.capPercent);
    col->addLayout(head);
    p.capUsage = label(QString(), theme.text.bodyMedium, c.onSurface, QStringLiteral("referral-cap-usage"));
    col->addWidget(p.capUsage);
    p.capRemaining = label(QString(), theme.text.bodySmall, muted(theme), QStringLiteral("referral-cap-remaining"));
    col->addWidget(p.capRemaining);
    p.capBar = new QProgressBar;
    p.capBar->setObjectName(QStringLiteral("referral-cap-bar"));
    // A thousand steps let the bar move in tenths of a percent: a progress of 0.256 stands at 256
    // while the label beside it reads 26%.
    p.capBar->setRange(0, 1000);
    p.capBar->setTextVisible(false);
    p.capBar->setFixedHeight(8);
    col->addWidget(p.capBar);
    items->addWidget(box);
  }

  // The referred accounts.
  {
    QFrame* section = card("referral-invites", theme);
    auto* col = new QVBoxLayout(section);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(10);
    col->addWidget(label(text(s, u"Invite status", u"邀请状态"), theme.text.titleMedium, c.onSurface, QStringLiteral("title")));
    auto* bar = new QProgressBar;
    bar->setObjectName(QStringLiteral("referral-invites-loading"));
    // Equal limits put a Qt progress bar into its busy state, since the length of a load is not
    // known.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(2);
    col->addWidget(bar);
    p.invitesLoading = bar;
    p.invitesError = label(QString(), theme.text.bodyMedium, c.error, QStringLiteral("referral-invite-pagination-error"));
    col->addWidget(p.invitesError);
    p.invitesEmpty = label(text(s, u"No referred accounts yet.", u"暂无被推荐账号。"), theme.text.bodyMedium, muted(theme),
                           QStringLiteral("referral-invites-empty"));
    col->addWidget(p.invitesEmpty);
    auto* rows = new QWidget;
    rows->setObjectName(QStringLiteral("referral-invite-rows"));
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(10);
    // Rows are kept by invite id, so updateLoaded() can refill the tiles it has instead of making
    // the list again.
    p.inviteRows = new KeyedRows(rowsLayout, 0, rows);
    col->addWidget(rows);
    col->addWidget(billing_ui::divider(theme));
    // The text scale is ignored here: the limit of 420 is in plain pixels, unlike that of the link
    // row.
    auto* controls = new AdaptiveRow("referral-invite-pagination", [](int width, double) { return paginationInRow(width); }, 8);
    p.range = labels::styledLabel(QString(), theme.text.bodySmall, muted(theme), QStringLiteral("referral-invite-page-range"));
    controls->box()->addWidget(p.range, 1);
    auto* buttons = new QHBoxLayout;
    p.previous = new QPushButton(text(s, u"Previous", u"上一页"));
    p.previous->setObjectName(QStringLiteral("referral-invites-previous-page"));
    setButtonVariant(p.previous, ButtonVariant::outlined);
    p.next = new QPushButton(text(s, u"Next", u"下一页"));
    p.next->setObjectName(QStringLiteral("referral-invites-next-page"));
    setButtonVariant(p.next, ButtonVariant::outlined);
    // The page is read when pressed: the buttons outlive the summary they were first shown with.
    connect(p.previous, &QPushButton::clicked, this, [self] {
      // On the first page this would ask for 0, but the button is disabled there and load() raises
      // the number to 1 in any case.
      if (self) launch(self->load(self->shownInvitePage() - 1), kTag);
    });
    connect(p.next, &QPushButton::clicked, this, [self] {
      if (self) launch(self->load(self->shownInvitePage() + 1), kTag);
    });
    buttons->addWidget(p.previous);
    buttons->addWidget(p.next);
    controls->box()->addLayout(buttons);
    col->addWidget(controls);
    items->addWidget(section);
  }
  items->addStretch(1);
  scroll->setWidget(column);
  // Set last, when the pointers in Parts are filled, so updateLoaded() does not work on a
  // half-built page.
  p.built = true;
  return scroll;
}

qint64 ReferralRewardsPage::shownInvitePage() const {
  // The page number of the last summary that was accepted, not of a request still under way; a
  // summary without pagination counts as page 1.
  return summary_ && summary_->invitesPagination ? summary_->invitesPagination->page : 1;
}

void ReferralRewardsPage::updateLoaded() {
  // The other bodies have none of these widgets, so rebuild() can call this after any change of
  // state.
  if (!parts_ || !parts_->built || !summary_) return;
  Parts& p = *parts_;
  const DrevikAppTheme& theme = themeOf(this);
  const AppStrings& s = strings(this);
  const ReferralSummary& summary = *summary_;

  if (p.capNotice) p.capNotice->setVisible(summary.cap.isReached);
  if (p.offer) p.offer->setText(s.referredOfferLabel(summary.program.referredOffer.value));
  if (p.reward) p.reward->setText(s.referralRewardLabel(summary.program.referrerReward.value));
  if (p.url) p.url->setText(summary.referralUrl);
  if (p.copy) {
    p.copy->setIcon(AppIcon::icon(linkCopied_ ? kCheckGlyph : kCopyGlyph));
    p.copy->setText(linkCopied_ ? text(s, u"Copied", u"已复制") : text(s, u"Copy link", u"复制链接"));
  }
  // With pagination the list holds just one page, so the figure comes from its total; otherwise
  // the length of the list is the total.
  const qint64 invited = summary.invitesPagination ? summary.invitesPagination->total : summary.invites.size();
  if (p.available) p.available->setText(formatInteger(summary.points.available));
  if (p.pending) p.pending->setText(formatInteger(summary.points.pending));
  if (p.redeemed) p.redeemed->setText(formatInteger(summary.points.lifetimeRedeemed));
  if (p.invited) p.invited->setText(formatInteger(invited));

  if (p.redeemMessage) {
    p.redeemMessage->setText(redeemMessage_.value_or(QString()));
    p.redeemMessage->setVisible(redeemMessage_.has_value());
  }
  if (p.redeemError) {
    p.redeemError->setText(redeemError_.value_or(QString()));
    p.redeemError->setVisible(redeemError_.has_value());
  }
  if (p.redeemButton) {
    // The icon gives way to the spinner while the request runs.
    p.redeemButton->setIcon(redeeming_ ? QIcon() : AppIcon::icon(kGiftGlyph));
    p.redeemButton->setText(redeeming_ ? text(s, u"Redeeming", u"兑换中") : text(s, u"Redeem available credits", u"兑换可用积分"));
    // The same condition that redeem() checks, so an enabled button leads to a request and a
    // disabled one would have been refused.
    setEnabledKeepingPlace(p.redeemButton, summary.points.available >= 1 && !redeeming_);
  }
  if (p.redeemSpinner) p.redeemSpinner->setVisible(redeeming_);

  if (p.download) {
    p.download->setIcon(savingPoster_ ? QIcon() : AppIcon::icon(kDownloadGlyph));
    // A running export comes before an earlier failure. "Try again" stays until the next attempt
    // clears posterFailed_.
    p.download->setText(savingPoster_   ? text(s, u"Generating\u2026", u"正在生成\u2026")
                        : posterFailed_ ? text(s, u"Try again", u"重试下载")
                                        : text(s, u"Download poster", u"下载海报"));
    setEnabledKeepingPlace(p.download, !savingPoster_ && !summary.referralUrl.isEmpty());
    // Comes after the new text and icon are set, because the predicate measures the button's
    // current size hint. The cast is right because buildLoaded() stores an AdaptiveRow in this
    // field, and the width alone would not trigger a new decision.
    if (p.posterHead) static_cast<AdaptiveRow*>(p.posterHead.data())->refit();
  }
  if (p.downloadSpinner) p.downloadSpinner->setVisible(savingPoster_);
  // buildLoaded() stores a QrPreview in this field, which is what the cast relies on.
  if (p.qr) static_cast<QrPreview*>(p.qr.data())->setLink(summary.referralUrl);
  if (p.offerValue) p.offerValue->setText(percentText(summary.program.referredOffer.value));

  const ReferralCapSummary& cap = summary.cap;
  const double progress = capProgress(cap);
  // Rounded to whole percent, so 0.996 already shows as 100% although the bar stops at 996 of
  // 1000.
  if (p.capPercent) p.capPercent->setText(QString::number(std::lround(progress * 100)) + QLatin1Char('%'));
  if (p.capUsage) p.capUsage->setText(s.referralCapUsage(creditsLabel(s, cap.limitCredits()), creditsLabel(s, cap.usedCredits())));
  if (p.capRemaining) {
    // Without a known remainder the line is emptied and hidden rather than shown as "No cap".
    p.capRemaining->setText(cap.remainingUsd ? s.referralCapRemaining(creditsLabel(s, cap.remainingCredits())) : QString());
    p.capRemaining->setVisible(cap.remainingUsd.has_value());
  }
  if (p.capBar) p.capBar->setValue(int(std::lround(progress * 1000)));

  // A summary without pagination is treated as a single page that holds all its invites, so both
  // paging buttons end up disabled.
  const ReferralInvitePagination pagination =
      summary.invitesPagination.value_or(ReferralInvitePagination{1, 20, qint64(summary.invites.size()), 1});
  if (p.invitesLoading) p.invitesLoading->setVisible(loading_);
  if (p.invitesError) {
    // Seen here only when a reload or a change of page has failed and the earlier summary is still
    // shown.
    p.invitesError->setText(loadError_.value_or(QString()));
    p.invitesError->setVisible(loadError_.has_value());
  }
  if (p.invitesEmpty) p.invitesEmpty->setVisible(summary.invites.isEmpty());
  if (p.inviteRows) {
    QStringList keys;
    // Holds pointers into summary.invites. They are good only while summary_ stays as it is, so
    // the map must not be kept beyond this call.
    QHash<QString, const ReferralInviteSummary*> byId;
    for (const ReferralInviteSummary& invite : summary.invites) {
      // If an id appears twice the first invite wins, so each key names one row. The figures above
      // still count the list as it came.
      if (byId.contains(invite.id)) continue;
      keys.append(invite.id);
      byId.insert(invite.id, &invite);
    }
    const bool chinese = locale().language() == QLocale::Chinese;
    // The first function makes a tile for a key, the second fills it. Tiles are made without
    // texts, so everything variable has to be set in the second one, or a reused tile would keep
    // old data.
    p.inviteRows->sync(
        keys, [&](const QString&) { return inviteTile(theme); },
        [&](QWidget* tile, const QString& key) {
          // Each key was added to the map together with the list of keys, so the lookup finds its
          // invite.
          const ReferralInviteSummary& invite = *byId.value(key);
          const auto set = [tile](const char* name, const QString& value) {
            if (auto* l = tile->findChild<QLabel*>(QString::fromLatin1(name))) l->setText(value);
          };
          set("title", invite.referredUser.maskedEmail.value_or(invite.referredUser.maskedId));
          set("org", invite.referredOrg.maskedId);
          set("status", chinese ? invite.statusLabelChinese() : invite.statusLabelEnglish());
          set("dates", text(s, u"Signup date", u"注册日期") + QStringLiteral(": ") + dateLabel(invite.signupAt) +
                           QStringLiteral(" - ") + text(s, u"Paid date", u"付费日期") + QStringLiteral(": ") +
                           dateLabel(invite.paidAt) + QStringLiteral(" - ") + text(s, u"Available date", u"可用日期") +
                           QStringLiteral(": ") + dateLabel(invite.rewardAvailableAt));
          set("points", formatInteger(invite.points.available + invite.points.pending));
        });
    // New tiles are shown with the page that brought them, not a turn later.
    for (const QString& key : keys) {
      if (QWidget* tile = p.inviteRows->row(key)) tile->show();
    }
  }
  // The number of the first invite on the page, counted from 1: page 3 with 20 per page starts at
  // 41. An empty list shows 0, as there is no first invite.
  const qint64 start = pagination.total == 0 ? 0 : (pagination.page - 1) * pagination.pageSize + 1;
  if (p.range) p.range->setText(s.referralInvitePaginationRange(start, pagination.rangeEnd(), pagination.total));
  // Both buttons rest while a load runs, because the page they count from changes only when its
  // reply is accepted. The focus is parked on their row meanwhile, so paging by keyboard can go on
  // afterwards.
  setEnabledKeepingPlace(p.previous, !loading_ && pagination.page > 1);
  setEnabledKeepingPlace(p.next, !loading_ && pagination.page < pagination.totalPages);
}

}  // namespace vorlix
