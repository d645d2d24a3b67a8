/*
 * Shows the marketplace: hosted apps from the service and desktop apps from a panel, in one
 * searchable, filtered and paged grid. Changes to auth, language, theme, search, filter or page
 * end in refreshCatalog, which picks the login page or the catalog and lets updateCatalog set
 * every part's text and visibility. Widgets are built once and then updated; hosted cards are
 * reused until cardsGeneration_ moves on, which rebuild and relanguage do. Desktop widgets belong
 * to the panel, so they must be taken out of the layouts before the panel is destroyed. Loads and
 * app actions are coroutines that check the page still exists after each wait.
 */
#include "app/features/marketplace/marketplace_page.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>
#include <memory>

#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/tech_chrome.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/flow_layout.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/marketplace/marketplace_lineup.h"
#include "app/features/marketplace/desktop_apps_panel.h"
#include "app/features/marketplace/marketplace_service.h"
#include "app/platform/app_dialog.h"
#include "app/platform/navigator.h"
#include "app/platform/page_scaffold.h"
#include "app/platform/refresh_shortcut.h"
#include "app/platform/system/app_lifecycle.h"
#include "app/platform/system/url_launcher.h"
#include "app/platform/clipboard.h"
#include "app/text_scale_boundary.h"

namespace vorlix {
namespace {

constexpr auto kTag = "[marketplace]";
// Hosted cards kept, hidden, after they left the shown page (a search narrowing and widening).
constexpr int kParkedCards = 96;
constexpr char32_t kSearchGlyph = 0xE151;   // search
constexpr char32_t kLoginGlyph = 0xE10D;    // log-in
constexpr char32_t kAlertGlyph = 0xE193;    // triangle-alert
constexpr char32_t kRetryGlyph = 0xE145;    // refresh-cw
constexpr char32_t kLockGlyph = 0xE10B;     // lock
constexpr char32_t kCloseGlyph = 0xE1B2;    // x
constexpr char32_t kFeeGlyph = 0xE097;      // coins

// Takes the language from the widget, so a text fetched again after a language change comes out in
// the new one.
QString text(const QWidget* w, QStringView english, QStringView chinese) { return pickText(w, english, chinese); }

QLabel* label(const QString& value, const TextStyle& style, const QColor& colour, const QString& name = {},
              bool wrap = false) {
  QLabel* made = labels::styledLabel(value, style, colour, name, wrap);
  // A QLabel guesses the format by default, so a catalog text with angle brackets could be drawn
  // as markup. Plain text shows it as sent.
  made->setTextFormat(Qt::PlainText);
  return made;
}

// The same in a role of the theme, so the label follows a theme switch.
QLabel* label(const QString& value, const TextStyle& style, labels::ColorRole role, const QString& name = {},
              bool wrap = false) {
  QLabel* made = labels::styledLabel(value, style, role, name, wrap);
  made->setTextFormat(Qt::PlainText);
  return made;
}

// A fully rounded pill behind its children.
class FeeChip : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    const ColorRoles& colors = themeOf(this).colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor border = colors.primary;
    border.setAlphaF(0.25);
    QColor fill = colors.surface;
    fill.setAlphaF(0.92);
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    // The half-pixel inset puts the centre of the one-pixel pen in the middle of a pixel row, so
    // the border stays sharp and inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  }
};

// A rounded box in colours of the theme in force (taken on every paint, so a switch shows).
class Panel : public QWidget {
 public:
  using Colour = std::function<QColor(const ColorRoles&)>;
  // The colours are functions, not values, so paintEvent can ask for them again under the theme in
  // force.
  Panel(Colour fill, Colour border, int radius) : fill_(std::move(fill)), border_(std::move(border)), radius_(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    const ColorRoles& colors = themeOf(this).colors;
    const QColor border = border_(colors);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // An invalid colour from the border function means no outline; the inline error box uses this.
    p.setPen(border.isValid() ? QPen(border, 1) : Qt::NoPen);
    p.setBrush(fill_(colors));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
  }

 private:
  Colour fill_, border_;
  int radius_;
};

// The hero's panel: a diagonal blue wash with two soft glows.
class HeroPanel : public QWidget {
 public:
  HeroPanel() { setObjectName(QStringLiteral("marketplace-hero-artwork")); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ColorRoles& colors = themeOf(this).colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(r, 24, 24);
    // The wash and the glows are filled as plain rectangles, so this clip is what gives them the
    // rounded corners.
    p.setClipPath(shape);
    const QColor blue(0x25, 0x63, 0xEB);
    QColor wash = blue;
    wash.setAlphaF(0.16);
    QLinearGradient gradient(r.topLeft(), r.bottomRight());
    gradient.setColorAt(0, wash);
    gradient.setColorAt(0.55, colors.surface);
    gradient.setColorAt(1, colors.surface);
    p.fillRect(r, gradient);
    auto glow = [&](const QRectF& box, QColor colour, double opacity) {
      QRadialGradient radial(box.center(), box.width() / 2);
      colour.setAlphaF(opacity);
      radial.setColorAt(0, colour);
      colour.setAlphaF(0);
      radial.setColorAt(1, colour);
      p.fillRect(box, radial);
    };
    // Each glow is a 250 px box that hangs over the panel's edge. This one reaches 82 px past the
    // right and 104 px above the top, so its centre lies 43 px inside the right edge and 21 px
    // below the top.
    glow(QRectF(r.right() + 82 - 250, r.top() - 104, 250, 250), blue, 0.2);
    glow(QRectF(r.left() + 70, r.bottom() + 126 - 250, 250, 250), QColor(0x16, 0xA3, 0x4A), 0.13);
    // The clip runs along the middle of the border, so leaving it on would cut away the outer half
    // of the stroke.
    p.setClipping(false);
    QColor border = blue;
    border.setAlphaF(0.2);
    p.setPen(QPen(border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
  }
};

// Turns the button's icon: the loader glyph a step further each 80 ms while the button lives.
void startBusySpinner(QPushButton* button) {
  button->setProperty("busySpinner", true);
  const QIcon base = AppIcon::icon(marketplaceIconGlyph(MarketplaceIcon::starting));
  // The timer is a child of the button and stops with it, so a card that is made again needs no
  // separate step to end its spinner.
  auto* timer = new QTimer(button);
  timer->setInterval(80);
  // Shared because the lambda is copied: the connection holds one copy and the direct call below
  // uses another, and both must advance the same angle.
  auto angle = std::make_shared<int>(0);
  auto paint = [button, base, angle] {
    const int side = 18;
    const qreal ratio = button->devicePixelRatioF();
    // The frame is sized in device pixels: at a ratio of 2 it is 36 by 36, while the drawing below
    // still works in 18 by 18 units.
    QPixmap frame(QSize(side, side) * ratio);
    frame.setDevicePixelRatio(ratio);
    frame.fill(Qt::transparent);
    QPainter p(&frame);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Moving the origin to the centre and back makes the icon turn about its middle, not about its
    // top left corner.
    p.translate(side / 2.0, side / 2.0);
    p.rotate(*angle);
    p.translate(-side / 2.0, -side / 2.0);
    base.paint(&p, QRect(0, 0, side, side), Qt::AlignCenter, QIcon::Disabled);
    // The painter has to finish before the pixmap is handed to the icon.
    p.end();
    button->setIcon(QIcon(frame));
    *angle = (*angle + 30) % 360;
  };
  QObject::connect(timer, &QTimer::timeout, button, paint);
  // Draws the first frame at once; otherwise the button would keep its still icon for the first 80
  // ms. Twelve steps of 30 degrees make one turn in 960 ms.
  paint();
  timer->start();
}

// Takes a guarded pointer by value, so the coroutine holds its own copy and does nothing when the
// page is gone before it starts.
QCoro::Task<void> runLoad(QPointer<MarketplacePage> page) {
  if (page) co_await page->load();
}

}  // namespace

MarketplacePage::MarketplacePage(AuthSessionController& auth, MarketplaceService& service,
                                 std::function<void()> onLogin, QUrl apiBaseUri, MarketplacePageOptions options,
                                 QWidget* parent)
    : QWidget(parent),
      auth_(auth),
      service_(service),
      onLogin_(std::move(onLogin)),
      apiBaseUri_(std::move(apiBaseUri)),
      options_(options) {
  setObjectName(QStringLiteral("marketplace-page"));
  // Recorded before the auth signal is connected, so a later change that keeps the same
  // organisation is not taken for a switch.
  scopeOrgId_ = auth_.currentOrgId();
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scaffold = new PageScaffold(this);
  outer->addWidget(scaffold);
  appBar_ = new AppBar(QString(), scaffold);
  scaffold->setAppBar(appBar_);
  stack_ = new QStackedWidget;
  scaffold->setBody(new TechBackground(stack_));
  refresh_ = new RefreshShortcut(this, [this] { return refreshAll(); });
  connect(&auth_, &AuthSessionController::changed, this, &MarketplacePage::handleAuthChanged);
  if (options_.lifecycle) {
    // Coming back to the app reloads the list. A load that is still running makes this one return
    // at once.
    connect(options_.lifecycle, &AppLifecycle::resumed, this, [this] { launch(runLoad(this), kTag); });
  }
  // Must come before rebuild, since it creates the login page and the catalog widgets that rebuild
  // goes on to use.
  rebuildChrome();
  rebuild();
  // The cards take their colours as they are made: a theme switch makes them again.
  themeShown_ = themeOf(this).brightness;
  onThemeChange(this, [this](const DrevikAppTheme&) { redrawCards(); }, "marketplace-cards");
  if (auth_.isSignedIn()) launch(runLoad(this), kTag);
  // Comes last because the panel may hand over a view, and placing that view needs the finished
  // catalog.
  syncDesktopPanel();
}

// The view, which holds the panel's widgets and functions, is dropped first. Then those widgets
// leave the page's layouts, and the panel goes while the page's members still exist. Left to the
// page, the widgets would also be deleted as its children.
MarketplacePage::~MarketplacePage() {
  view_ = DesktopAppsView();
  if (catalog_) releaseDesktopWidgets();
  desktopPanel_.reset();
}

// Keeps one desktop panel per user and organisation. User "u1" in organisation "o2" gives the
// scope "u1.o2", and with no organisation "u1."; signed out or without desktop support there is no
// scope and no panel. A changed scope replaces the panel, so nothing in it carries over to another
// account.
void MarketplacePage::syncDesktopPanel() {
  std::optional<QString> scope;
  if (options_.desktopApps && auth_.isSignedIn() && auth_.userId()) {
    scope = *auth_.userId() + QLatin1Char('.') + auth_.currentOrgId().value_or(QString());
  }
  // Called on every auth change, so it returns when the scope is the same and a panel exists
  // exactly when it should.
  if (scope == desktopScope_ && (desktopPanel_ != nullptr) == scope.has_value()) return;
  desktopScope_ = scope;
  // The view's widgets belong to the panel that made them: let go of them first.
  view_ = DesktopAppsView();
  if (catalog_) releaseDesktopWidgets();
  desktopPanel_.reset();
  if (!scope) return;
  desktopPanel_ = std::make_unique<DesktopAppsPanel>(
      service_, *options_.desktopApps, *scope, this, [this](const DesktopAppsView& view) { applyDesktopView(view); },
      [this] {
        // The panel can ask to go back to the first page, for when its list changes so that the
        // old page no longer fits.
        page_ = 0;
        rebuild();
      },
      DesktopAppsPanelOptions{options_.lifecycle});
  desktopPanel_->start();
}

// Refreshes without moving cardsGeneration_ on, so frequent updates from the panel leave the
// hosted cards as they are.
void MarketplacePage::applyDesktopView(const DesktopAppsView& view) {
  view_ = view;
  refreshCatalog();
}

QString MarketplacePage::languageCode() const { return strings(this).isChinese() ? QStringLiteral("zh") : QStringLiteral("en"); }

QHash<QString, MarketplaceLineupCard*> MarketplacePage::cards() const {
  QHash<QString, MarketplaceLineupCard*> out;
  for (auto it = cards_.begin(); it != cards_.end(); ++it) {
    // An entry can outlive its card because the map holds guarded pointers; the empty ones are
    // left out.
    if (it.value()) out.insert(it.key(), it.value());
  }
  return out;
}

// Without a current organisation the personal one is sent. Empty values are treated as missing, so
// no blank header goes out. buildCard passes the result through marketplaceAssetHeaders for each
// address and does not attach it directly.
ImageRequestHeaders MarketplacePage::assetRequestHeaders() const {
  ImageRequestHeaders headers{{QStringLiteral("x-drevik-client"), QStringLiteral("app")}};
  if (const auto token = auth_.accessToken(); token && !token->isEmpty()) {
    headers.insert(QStringLiteral("authorization"), QStringLiteral("Bearer ") + *token);
  }
  std::optional<QString> org = auth_.currentOrgId();
  if (!org || org->isEmpty()) org = auth_.personalOrgId();
  if (org && !org->isEmpty()) headers.insert(QStringLiteral("x-org-id"), *org);
  return headers;
}

// Loads the hosted apps, one load at a time. The organisation is noted before the wait and
// compared after it, so a reply for the one just left cannot fill the new list. A failure leaves
// apps_ as it was, and the error is then shown above the old cards.
QCoro::Task<void> MarketplacePage::load() {
  if (!auth_.isSignedIn() || loading_) co_return;
  QPointer<MarketplacePage> self(this);
  const std::optional<QString> captured = auth_.currentOrgId();
  loading_ = true;
  error_.reset();
  rebuild();
  std::optional<QList<MarketplaceApp>> loaded;
  std::optional<QString> failure;
  try {
    loaded = co_await service_.loadApps();
  } catch (const std::exception& error) {
    // The text is made here while the exception is alive, and only if the page still exists, since
    // it needs the page's language.
    if (self) failure = marketplaceFriendlyError(strings(self), &error);
  }
  // Returns without touching loading_: after a switch, handleAuthChanged has cleared the flag, and
  // it may already belong to the load for the new organisation.
  if (!self || self->auth_.currentOrgId() != captured) co_return;
  if (loaded) self->apps_ = *loaded;
  if (failure) self->error_ = failure;
  self->loading_ = false;
  self->rebuild();
}

// Runs one app action at a time for the whole page; a second one is dropped while busyAppId_ is
// set. The app and the action are taken by value because the coroutine outlives the call that
// started it.
QCoro::Task<void> MarketplacePage::runAppAction(MarketplaceApp app, std::function<QCoro::Task<void>()> action) {
  if (busyAppId_) co_return;
  QPointer<MarketplacePage> self(this);
  busyAppId_ = app.id;
  // Makes the cards again, so this app's card shows its spinner and disabled controls during the
  // wait.
  rebuild();
  std::optional<QString> failure;
  try {
    co_await action();
  } catch (const std::exception& error) {
    if (self) failure = marketplaceFriendlyError(strings(self), &error);
  }
  if (!self) co_return;
  if (failure) AppToast::show(self, *failure, AppToastTone::error);
  // Cleared on success and failure alike; otherwise the test at the top would refuse every later
  // action.
  self->busyAppId_.reset();
  self->rebuild();
}

void MarketplacePage::showError(const std::exception& error) {
  AppToast::show(this, marketplaceFriendlyError(strings(this), &error), AppToastTone::error);
}

QCoro::Task<void> MarketplacePage::refreshAll() {
  QPointer<MarketplacePage> self(this);
  // Copied before the first wait, since view_ may be replaced while the hosted list loads.
  std::function<QCoro::Task<void>()> viewRefresh = view_.refresh;
  co_await load();
  if (self && viewRefresh) co_await viewRefresh();
}

void MarketplacePage::handleAuthChanged() {
  // Runs before the early returns below, because the user may change while the organisation stays
  // the same, and the panel depends on both.
  syncDesktopPanel();
  if (!auth_.isSignedIn()) {
    // Forgetting the organisation makes the next sign-in to one count as a switch, so its list is
    // loaded afresh.
    scopeOrgId_.reset();
    filter_ = MarketplaceFilter::all;
    apps_.clear();
    page_ = 0;
    error_.reset();
    rebuild();
    return;
  }
  const std::optional<QString> org = auth_.currentOrgId();
  // Other auth changes end here. The login page is tested as well, since leaving it needs a
  // rebuild and a load even when the organisation has not changed.
  if (org == scopeOrgId_ && stack_->currentWidget() != loginRequired_) return;
  if (org != scopeOrgId_) {
    scopeOrgId_ = org;
    apps_.clear();
    page_ = 0;
    error_.reset();
    // The old organisation's load may still be waiting. Without this, load() below would see the
    // flag and return, and the new list would never be requested.
    loading_ = false;
  }
  rebuild();
  launch(runLoad(this), kTag);
}

// The old page number means nothing in another list, so it goes back to 0. Cards already made are
// reused.
void MarketplacePage::selectFilter(MarketplaceFilter filter) {
  filter_ = filter;
  page_ = 0;
  refreshCatalog();
}

void MarketplacePage::changePage(int page) {
  if (page == page_) return;
  page_ = page;
  refreshCatalog();
  // After the next frame: bring the grid near the top of the view.
  QPointer<MarketplacePage> self(this);
  QTimer::singleShot(0, this, [self] {
    // The page, the grid or its visibility may be gone by the time the timer fires; grid_ is null
    // while no cards are shown.
    if (!self || !self->isVisible() || !self->grid_ || !self->catalog_) return;
    QScrollBar* bar = self->catalog_->verticalScrollBar();
    const int gridTop = self->grid_->mapTo(self->catalog_->widget(), QPoint(0, 0)).y();
    // Leaves 4 percent of the view above the grid: with the grid at 500 and a view 800 px high,
    // the target is 500 - 32 = 468, kept within the bar's range.
    const int target = std::clamp(gridTop - int(self->catalog_->viewport()->height() * 0.04), bar->minimum(),
                                  bar->maximum());
    auto* animation = new QPropertyAnimation(bar, "value", self);
    animation->setDuration(250);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    // No start value is given, so the animation begins wherever the bar stands.
    animation->setEndValue(target);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
  });
}

// The language is read through the widget, so a new parent may bring another one with no
// LanguageChange event. followLanguage compares the two and redraws if they differ.
void MarketplacePage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) {
    rebuildChrome();
    relanguage();
  } else if (event->type() == QEvent::ParentChange) {
    followLanguage();
  }
}

void MarketplacePage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Catches a language that changed in a way no event reported to this page, before the user sees
  // it.
  followLanguage();
}

void MarketplacePage::followLanguage() {
  // The app bar is null early in the constructor. After that, chromeLanguage_ records the language
  // the texts were last made in.
  if (!appBar_ || languageCode() == chromeLanguage_) return;
  rebuildChrome();
  relanguage();
}

void MarketplacePage::redrawCards() {
  // Compares brightness alone, so a theme notice that keeps it light or dark leaves the cards as
  // they are.
  if (!catalog_ || themeShown_ == themeOf(this).brightness) return;
  themeShown_ = themeOf(this).brightness;
  relanguage();
}

void MarketplacePage::relanguage() {
  // The cards are about to be made in the current theme, so this is noted here and redrawCards
  // does not make them a second time.
  themeShown_ = themeOf(this).brightness;
  ++cardsGeneration_;
  // The panel's controls take the new language as it hands over its view, which places it.
  if (desktopPanel_) {
    desktopPanel_->languageChanged();
  } else {
    refreshCatalog();
  }
}

// At scale 1 a page of 808 px leaves exactly 760 and keeps one row, while 807 px stacks the bar.
// At scale 1.5 the limit rises to 1140 + 48 = 1188 px.
bool MarketplacePage::filtersOneRowFor(int pageWidth) const {
  // The bar sits inside the catalog's 24 px side margins.
  return pageWidth - 48 >= 760 * DrevikTextScaleBoundary::textScaleOf(this);
}

void MarketplacePage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Acts only when the width crosses the limit, so dragging the window edge does not restyle the
  // bar at each step. The layout pointer is null until buildFilters has run.
  if (filtersLayout_ && filtersOneRowFor(width()) != filtersOneRow_) updateFilters();
}

// Renews what has its language fixed when it is made: the title and the login page. The catalog is
// built once and gets its texts from updateCatalog, so the search field keeps its content and
// focus. Callers follow with rebuild or relanguage, since removing the login page can change which
// page the stack shows.
void MarketplacePage::rebuildChrome() {
  chromeLanguage_ = languageCode();
  appBar_->setTitle(text(this, u"Marketplace", u"市场"));
  if (loginRequired_) {
    stack_->removeWidget(loginRequired_);
    loginRequired_->hide();
    // Deleted later, not at once, because this can run while an event for that page is still being
    // handled.
    loginRequired_->deleteLater();
  }
  loginRequired_ = buildLoginRequired();
  stack_->addWidget(loginRequired_);
  if (!catalog_) buildCatalog();
}

// Builds the catalog's whole column once, with empty texts and every optional part hidden.
// updateCatalog decides afterwards what is shown. The order of the addWidget calls is the order on
// screen.
void MarketplacePage::buildCatalog() {
  // The running download's strip stays over the list, not inside what scrolls.
  catalogPane_ = new QWidget;
  auto* pane = new QVBoxLayout(catalogPane_);
  pane->setContentsMargins(0, 0, 0, 0);
  pane->setSpacing(0);
  stripSlot_ = new QVBoxLayout;
  stripSlot_->setContentsMargins(24, 0, 24, 0);
  pane->addLayout(stripSlot_);
  catalog_ = new QScrollArea;
  catalog_->setObjectName(QStringLiteral("marketplace-catalog"));
  catalog_->setWidgetResizable(true);
  catalog_->setFrameShape(QFrame::NoFrame);
  catalog_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Lets the TechBackground behind the stack show through the scroll area.
  catalog_->viewport()->setAutoFillBackground(false);
  // A press on the catalog's text or background must not take the keyboard from the search.
  catalog_->setFocusPolicy(Qt::NoFocus);
  pane->addWidget(catalog_, 1);
  auto* content = new QWidget;
  content->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(24, 16, 24, 24);
  column->setSpacing(16);
  catalog_->setWidget(content);
  stack_->addWidget(catalogPane_);

  const DrevikAppTheme& theme = themeOf(this);
  column->addWidget(buildHero());
  column->addWidget(buildFilters());
  hostedError_ = buildInlineError([this] { launch(runLoad(this), kTag); });
  column->addWidget(hostedError_);
  desktopError_ = buildInlineError([this] {
    // Reads view_.refresh at the click, not now, because the panel replaces the view and the
    // function with it.
    if (view_.refresh) launch(view_.refresh(), kTag);
  });
  column->addWidget(desktopError_);
  toolbar_ = new QWidget;
  toolbar_->setObjectName(QStringLiteral("marketplace-desktop-toolbar"));
  toolbarRow_ = new QHBoxLayout(toolbar_);
  toolbarRow_->setContentsMargins(0, 0, 0, 0);
  toolbarRow_->setSpacing(8);
  // The stretch stays last: updateCatalog inserts the buttons at positions 0, 1 and so on, in
  // front of it, which keeps them to the left.
  toolbarRow_->addStretch(1);
  column->addWidget(toolbar_);
  managerSlot_ = new QVBoxLayout;
  managerSlot_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(managerSlot_);

  auto* busy = new QProgressBar;
  busy->setObjectName(QStringLiteral("marketplace-loading"));
  // An empty range makes the bar run without end, as no progress is known.
  busy->setRange(0, 0);
  busy->setTextVisible(false);
  busy->setMaximumWidth(160);
  busy_ = busy;
  column->addWidget(busy_, 0, Qt::AlignHCenter);
  placeholderSlot_ = new QVBoxLayout;
  placeholderSlot_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(placeholderSlot_);
  errorState_ = buildErrorState();
  column->addWidget(errorState_);
  emptyFiltered_ = buildEmptyState(true);
  column->addWidget(emptyFiltered_);
  empty_ = buildEmptyState(false);
  column->addWidget(empty_);
  noneInstalled_ = label(QString(), theme.text.bodyMedium, &ColorRoles::onSurfaceVariant,
                         QStringLiteral("marketplace-none-installed"), true);
  column->addWidget(noneInstalled_);
  lineupGrid_ = new MarketplaceLineupGrid;
  lineupGrid_->setObjectName(QStringLiteral("marketplace-grid"));
  column->addWidget(lineupGrid_);
  pager_ = new MarketplaceLineupPagination(0, 1, [this](int p) { changePage(p); });
  column->addWidget(pager_);
  column->addStretch(1);
  for (QWidget* w : std::initializer_list<QWidget*>{hostedError_, desktopError_, toolbar_, busy_, errorState_, emptyFiltered_,
                                                    empty_, noneInstalled_, lineupGrid_, pager_}) {
    // A child that was never hidden itself appears together with its parent, so without this the
    // empty and error boxes would all show at once.
    w->hide();
  }
}

namespace {
// Places `widget` (or nothing) alone in `slot`: what it held before is let go, not deleted (the
// desktop panel owns it).
void placeAlone(QVBoxLayout* slot, QWidget* widget) {
  // Goes backwards, so taking an item out does not shift the positions still to be visited.
  for (int i = slot->count() - 1; i >= 0; --i) {
    QWidget* held = slot->itemAt(i)->widget();
    if (held == widget) continue;
    // This frees the layout's item, not the widget; the widget is then hidden and left without a
    // parent.
    delete slot->takeAt(i);
    if (held) {
      held->hide();
      held->setParent(nullptr);
    }
  }
  // A widget already in the slot is not added again, so repeated refreshes with the same view
  // leave the layout alone.
  if (widget && slot->indexOf(widget) < 0) slot->addWidget(widget);
  if (widget) widget->show();
}
}  // namespace

// For changes to what the cards say, such as a loaded list or a busy app. A change of filter, page
// or search calls refreshCatalog instead, which keeps the cards.
void MarketplacePage::rebuild() {
  // What the hosted cards show may have changed: they are made again as they are placed.
  ++cardsGeneration_;
  refreshCatalog();
}

// Takes the panel's widgets out of all the places updateCatalog puts them: the toolbar, the three
// slots and the grid. This has to happen before the panel is reset, or the page would keep
// pointers to widgets it does not own.
void MarketplacePage::releaseDesktopWidgets() {
  for (int i = toolbarRow_->count() - 1; i >= 0; --i) {
    if (QWidget* held = toolbarRow_->itemAt(i)->widget()) {
      delete toolbarRow_->takeAt(i);
      held->hide();
      held->setParent(nullptr);
    }
  }
  placeAlone(stripSlot_, nullptr);
  placeAlone(managerSlot_, nullptr);
  placeAlone(placeholderSlot_, nullptr);
  QList<QWidget*> hosted;
  for (const QPointer<QWidget>& card : lineupGrid_->cards()) {
    if (!card) continue;
    // The object name is what tells the panel's cards from the hosted ones, so the panel must keep
    // this prefix.
    if (card->objectName().startsWith(QLatin1String("desktop-card-"))) {
      card->hide();
      card->setParent(nullptr);
    } else {
      hosted.append(card);
    }
  }
  lineupGrid_->setCards(hosted, parkedCards());
}

QList<QWidget*> MarketplacePage::parkedCards() const {
  QList<QWidget*> out;
  for (const QPointer<MarketplaceLineupCard>& card : parked_) {
    if (card) out.append(card.data());
  }
  return out;
}

// The one way from state to screen. Signed out, it shows the login page and forgets all cards;
// signed in, it updates the catalog around the saved scroll position. Both ways end with the
// rebuilt signal.
void MarketplacePage::refreshCatalog() {
  if (!auth_.isSignedIn()) {
    stack_->setCurrentWidget(loginRequired_);
    releaseDesktopWidgets();
    lineupGrid_->setCards({});
    cards_.clear();
    for (const QPointer<MarketplaceLineupCard>& card : std::as_const(parked_)) {
      if (card) card->deleteLater();
    }
    parked_.clear();
    // Without these records a card for the same slug cannot pass as current after the next
    // sign-in.
    builtAt_.clear();
    grid_ = nullptr;
    emit rebuilt();
    return;
  }
  // Hiding and showing parts changes the content's height, which may move the bar, so its value is
  // put back afterwards.
  const int scroll = catalog_->verticalScrollBar()->value();
  updateCatalog();
  stack_->setCurrentWidget(catalogPane_);
  catalog_->verticalScrollBar()->setValue(scroll);
  emit rebuilt();
}

// Works in three steps. It first gathers what the filter and the search leave from both sources,
// then derives flags that decide between the list, a loading or error view and an empty message,
// and last places the cards of one page. Hosted apps come first and desktop entries follow, under
// one shared numbering.
void MarketplacePage::updateCatalog() {
  const QString lang = languageCode();
  const QString query = searchText_.trimmed().toLower();
  const bool isDesktop = filter_ == MarketplaceFilter::desktop;
  const bool showsDesktop = filter_ == MarketplaceFilter::all || isDesktop;
  QList<const DesktopAppsView::Entry*> desktopEntries;
  if (showsDesktop) {
    for (const DesktopAppsView::Entry& entry : view_.entries) {
      // The installed-only switch counts on the desktop tab alone; the "all" tab shows every
      // entry.
      if (isDesktop && view_.installedOnly && !entry.installed) continue;
      desktopEntries.append(&entry);
    }
  }
  const bool hostedError = !isDesktop && error_.has_value();
  const QList<MarketplaceApp> visible = visibleMarketplaceApps(apps_, filter_, searchText_, lang);
  QList<const DesktopAppsView::Entry*> shownDesktop;
  for (const DesktopAppsView::Entry* entry : desktopEntries) {
    // An entry without an app has nothing to match against, so the search never hides it. One
    // without a card builder counts as present but takes no place in the grid.
    if (entry->app && !desktopProgramMatches(*entry->app, query)) continue;
    if (entry->buildCard) shownDesktop.append(entry);
  }
  const int total = int(visible.size() + shownDesktop.size());
  // Looks at the lists before the search, so "nothing matches" and "nothing there" stay apart. The
  // desktop tab ignores the hosted apps.
  const bool nothingToShow = (isDesktop || apps_.isEmpty()) && desktopEntries.isEmpty();
  // On the "all" tab either source can still be loading. The desktop tab asks the view alone, and
  // the hosted tabs ask loading_ alone.
  const bool loading = !isDesktop && loading_ ? true : (showsDesktop ? view_.loading : false);
  const bool desktopError = showsDesktop && view_.loadError && !view_.loading;

  QWidget* desktopPlaceholder =
      isDesktop && !view_.loadingPlaceholder.isEmpty() ? view_.loadingPlaceholder.first() : nullptr;
  const bool showsPlaceholder = loading && nothingToShow && desktopPlaceholder;
  const bool showsBusy = loading && nothingToShow && !desktopPlaceholder;
  // The full-size error belongs to the tabs without desktop apps. On "all" a hosted failure
  // appears as the inline box, so the desktop part stays usable.
  const bool showsErrorState = !loading && hostedError && nothingToShow && !showsDesktop;
  const bool replaced = showsPlaceholder || showsBusy || showsErrorState;
  // An inline error counts as listed even with no cards. On "all" with a failed hosted load and no
  // desktop entries, the box therefore stands alone, and the "no apps" message, which would be
  // untrue, stays hidden.
  const bool listed = !replaced && (!nothingToShow || hostedError || desktopError);

  updateHero();
  // While the list loads the hero keeps its room: the filter bar must not jump from under a press.
  const bool keepsRoom = showsBusy || showsPlaceholder;
  // Set only when it differs, as a new size policy makes the layout run again.
  if (hero_->sizePolicy().retainSizeWhenHidden() != keepsRoom) {
    QSizePolicy policy = hero_->sizePolicy();
    policy.setRetainSizeWhenHidden(keepsRoom);
    hero_->setSizePolicy(policy);
  }
  hero_->setVisible(!replaced);
  updateFilters();
  if (hostedError && !replaced) setInlineError(hostedError_, *error_);
  hostedError_->setVisible(hostedError && !replaced);
  // The failure's own text (such as an unsupported device) is for the log, not for a person.
  if (desktopError) {
    setInlineError(desktopError_, text(this, u"Could not load desktop apps. Try again.", u"无法加载桌面应用，请重试。"));
  }
  desktopError_->setVisible(desktopError);

  // The panel's toolbar buttons are its own, made once: they are only placed here.
  const bool showsToolbar = isDesktop && !view_.toolbarActions.isEmpty();
  if (showsToolbar) {
    for (int i = 0; i < view_.toolbarActions.size(); ++i) {
      QWidget* action = view_.toolbarActions[i];
      // Moves a button only when it is not already at its place, so an unchanged toolbar is left
      // alone.
      if (toolbarRow_->indexOf(action) != i) toolbarRow_->insertWidget(i, action);
      action->show();
    }
  }
  // Drops buttons the view no longer lists. The stretch has no widget and is passed over.
  for (int i = toolbarRow_->count() - 1; i >= 0; --i) {
    QWidget* held = toolbarRow_->itemAt(i)->widget();
    if (held && !view_.toolbarActions.contains(held)) {
      delete toolbarRow_->takeAt(i);
      held->hide();
      held->setParent(nullptr);
    }
  }
  toolbar_->setVisible(showsToolbar);
  // The download strip shows under every filter, while the manager needs the desktop tab.
  placeAlone(stripSlot_, view_.downloadProgress);
  placeAlone(managerSlot_, isDesktop ? view_.downloadManager : nullptr);
  placeAlone(placeholderSlot_, showsPlaceholder ? desktopPlaceholder : nullptr);
  busy_->setVisible(showsBusy);
  if (showsErrorState) setMessage(errorState_, *error_);
  errorState_->setVisible(showsErrorState);

  const bool gridShown = listed && total > 0;
  setMessage(emptyFiltered_, text(this, u"No matching apps. Try a different search.", u"没有找到匹配的应用，请调整搜索条件。"));
  setMessage(empty_, text(this, u"No apps are available for the current plan.", u"当前套餐下暂无可用应用。"));
  labels::setPlainText(errorState_->findChild<QPushButton*>(QStringLiteral("marketplace-retry")), strings(this).retry);
  // There are apps, but the search or filter leaves none of them.
  emptyFiltered_->setVisible(listed && total == 0 && !nothingToShow);
  // The installed-only switch has emptied the desktop tab, which calls for its own message and not
  // the one about the plan.
  const bool noneInstalled = !replaced && !listed && isDesktop && view_.installedOnly;
  if (noneInstalled) {
    noneInstalled_->setText(
        text(this, u"No catalog apps are installed on this device.", u"本机暂无已安装的目录应用。"));
  }
  noneInstalled_->setVisible(noneInstalled);
  empty_->setVisible(!replaced && !listed && !noneInstalled);

  // The shown page's cards, each the same widget for as long as its key is listed.
  QList<QWidget*> cards;
  QHash<QString, QPointer<MarketplaceLineupCard>> kept;
  int pageCount = 0;
  if (gridShown) {
    pageCount = marketplacePageCount(total);
    // The page shown is worked out from page_ and the count, and the slice below uses that result;
    // page_ itself keeps the number last asked for.
    const int shown = marketplaceShownPage(page_, pageCount);
    const int first = shown * kMarketplacePageSize;
    const int last = std::min(total, first + kMarketplacePageSize);
    for (int i = first; i < last; ++i) {
      // With 10 hosted apps, position 12 is desktop entry 12 - 10 = 2.
      if (i < visible.size()) {
        MarketplaceLineupCard* card = placeCard(visible[i], i);
        kept.insert(visible[i].slug, card);
        cards.append(card);
      } else {
        // The panel builds or returns its own card; the position passed on counts through both
        // sources.
        cards.append(shownDesktop[i - visible.size()]->buildCard(i));
      }
    }
    pager_->setPage(shown, pageCount);
  }
  // Desktop cards the panel no longer hands over are its to dispose of; the grid lets them go.
  for (const QPointer<QWidget>& old : lineupGrid_->cards()) {
    if (old && !cards.contains(old.data()) && !kept.contains(old->objectName()) &&
        old->objectName().startsWith(QLatin1String("desktop-card-"))) {
      old->hide();
      old->setParent(nullptr);
    }
  }
  // Hosted cards that left the page wait, hidden, for the next keystroke that brings them back.
  for (auto it = cards_.begin(); it != cards_.end(); ++it) {
    MarketplaceLineupCard* card = it.value().data();
    // buildCard adds new cards to cards_ while the page is placed, so those being shown must be
    // skipped here.
    if (!card || kept.contains(it.key())) continue;
    card->hide();
    parked_.insert(it.key(), card);
  }
  // Cards over the limit go in the container's own order, not by age. The build record goes too,
  // so the slug starts afresh when it returns.
  while (parked_.size() > kParkedCards) {
    const QString slug = parked_.begin().key();
    if (MarketplaceLineupCard* card = parked_.take(slug).data()) card->deleteLater();
    builtAt_.remove(slug);
  }
  lineupGrid_->setLayoutDirection(layoutDirection());
  // Parked cards are passed along with the shown ones, so the grid knows they are still in use
  // although hidden.
  lineupGrid_->setCards(cards, parkedCards());
  // From here cards_ holds the shown page alone; the rest are in parked_, where placeCard looks
  // next.
  cards_ = kept;
  lineupGrid_->setVisible(gridShown);
  grid_ = gridShown ? lineupGrid_ : nullptr;
  pager_->setVisible(gridShown && pageCount > 1);
}

void MarketplacePage::updateHero() {
  // Counts the whole lists, not the filtered ones, so the numbers stay put while the user types.
  const MarketplaceHeroCounts counts = marketplaceHeroCounts(apps_, int(view_.entries.size()));
  heroText_->setText(text(this, u"Discover, subscribe to, and manage AI apps and workflows for this organization.",
                          u"发现、订阅并管理可在当前组织中使用的 AI 应用与工作流。"));
  const int values[] = {counts.catalog, counts.running, counts.managed};
  const QString names[] = {text(this, u"Catalog", u"全部"), text(this, u"Running", u"运行中"),
                           text(this, u"Managed", u"可管理")};
  // The values, the names and the tiles made in buildHero are matched by position: catalog,
  // running, managed.
  for (int i = 0; i < 3; ++i) {
    metricValues_[i]->setText(QString::number(values[i]));
    metricLabels_[i]->setText(names[i]);
  }
}

QWidget* MarketplacePage::buildHero() {
  const DrevikAppTheme& theme = themeOf(this);
  auto* hero = new HeroPanel;
  hero_ = hero;
  auto* column = new QVBoxLayout(hero);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);
  heroText_ = label(QString(), theme.text.bodyMedium, &ColorRoles::onSurfaceVariant, {}, true);
  column->addWidget(heroText_);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  const char* names[] = {"marketplace-metric-catalog", "marketplace-metric-running", "marketplace-metric-managed"};
  for (const char* name : names) {
    // The tiles must be made in the order updateHero fills them. Their fill is partly transparent,
    // so the hero's wash shows through.
    auto* tile = new Panel([](const ColorRoles& c) {
      QColor fill = c.surface;
      fill.setAlphaF(0.78);
      return fill;
    }, [](const ColorRoles& c) { return c.outlineVariant; }, 16);
    tile->setObjectName(QString::fromLatin1(name));
    auto* inner = new QVBoxLayout(tile);
    inner->setContentsMargins(16, 12, 16, 12);
    TextStyle value = theme.text.titleLarge;
    value.weight = 800;
    metricValues_.append(label(QString(), value, &ColorRoles::onSurface, QStringLiteral("value")));
    metricLabels_.append(label(QString(), theme.text.labelSmall, &ColorRoles::onSurfaceVariant));
    inner->addWidget(metricValues_.last());
    inner->addWidget(metricLabels_.last());
    row->addWidget(tile, 1);
  }
  column->addLayout(row);
  return hero;
}

QWidget* MarketplacePage::buildFilters() {
  auto* bar = new Panel([](const ColorRoles& c) { return c.surface; }, [](const ColorRoles& c) { return c.outlineVariant; }, 16);
  bar->setObjectName(QStringLiteral("marketplace-filters"));
  filtersLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, bar);
  filtersLayout_->setContentsMargins(12, 12, 12, 12);
  filtersLayout_->setSpacing(12);
  // One field for the page's life: every change keeps the caret, focus and typing.
  search_ = new QLineEdit;
  search_->setObjectName(QStringLiteral("marketplace-search"));
  search_->setClearButtonEnabled(true);
  search_->addAction(AppIcon::icon(kSearchGlyph), QLineEdit::LeadingPosition);
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& value) {
    if (value == searchText_) return;
    searchText_ = value;
    page_ = 0;
    // Several changes before the event loop runs lead to one refresh. The timer reads the newest
    // searchText_, so no letter is lost by returning here.
    if (rebuildQueued_) return;
    rebuildQueued_ = true;
    QTimer::singleShot(0, this, [this] {
      rebuildQueued_ = false;
      refreshCatalog();
    });
  });
  filtersLayout_->addWidget(search_, 1);
  auto* chips = new QWidget;
  auto* flow = new FlowLayout(chips, 8, 8);
  // The order must match the names in updateFilters, which labels the chips by position. The
  // selection does not rely on it, since it compares the filter stored on the chip.
  const struct {
    MarketplaceFilter filter;
    char32_t glyph;
    const char* name;
  } entries[] = {{MarketplaceFilter::all, 0xE0FF, "marketplace-filter-all"},
                 {MarketplaceFilter::desktop, 0xE11D, "marketplace-filter-desktop"},
                 {MarketplaceFilter::apps, 0xE061, "marketplace-filter-apps"},
                 {MarketplaceFilter::workflows, 0xE425, "marketplace-filter-workflows"}};
  for (const auto& e : entries) {
    auto* chip = new QPushButton(AppIcon::icon(e.glyph), QString());
    chip->setObjectName(QString::fromLatin1(e.name));
    chip->setCheckable(true);
    chip->setProperty("filter", int(e.filter));
    const MarketplaceFilter f = e.filter;
    connect(chip, &QPushButton::clicked, this, [this, f] { selectFilter(f); });
    flow->addWidget(chip);
    chips_.append(chip);
  }
  filtersLayout_->addWidget(chips);
  return bar;
}

void MarketplacePage::updateFilters() {
  const bool oneRow = filtersOneRowFor(width());
  // Remembered for resizeEvent, which compares it with the new width.
  filtersOneRow_ = oneRow;
  filtersLayout_->setDirection(oneRow ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  search_->setPlaceholderText(text(this, u"Search apps, categories, or capabilities", u"搜索应用、分类或能力"));
  const QString names[] = {text(this, u"All", u"全部"), text(this, u"Desktop apps", u"桌面应用"),
                           text(this, u"Marketplace apps", u"市场应用"), text(this, u"Workflows", u"工作流")};
  for (int i = 0; i < chips_.size(); ++i) {
    QPushButton* chip = chips_[i];
    const bool selected = int(filter_) == chip->property("filter").toInt();
    labels::setPlainText(chip, names[i]);
    // A click toggles a checkable button by itself, so pressing the chosen chip again would
    // uncheck it. Setting the state here puts that right.
    chip->setChecked(selected);
    // A restyle is dear: only a chip whose selection changed is restyled.
    if (chip->property("variantSelected") != QVariant(selected)) {
      // The property is not set on a new chip, which differs from both true and false, so the
      // first pass styles every chip.
      chip->setProperty("variantSelected", selected);
      setButtonVariant(chip, selected ? ButtonVariant::filled : ButtonVariant::outlined);
    }
  }
}

// The texts are fixed when the page is made, so rebuildChrome replaces the whole page when the
// language changes.
QWidget* MarketplacePage::buildLoginRequired() {
  const DrevikAppTheme& theme = themeOf(this);
  const AppStrings& s = strings(this);
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("marketplace-login-required"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(12);
  column->addStretch(1);
  column->addWidget(labels::glyphLabel(kLockGlyph, &ColorRoles::onSurface, 44), 0, Qt::AlignHCenter);
  auto* title = label(s.loginRequired, theme.text.titleLarge, &ColorRoles::onSurface);
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title);
  auto* message = label(text(this, u"Log in to browse apps for your organization and manage subscriptions.",
                             u"登录后可查看当前组织可用的应用并管理订阅。"),
                        theme.text.bodyMedium, &ColorRoles::onSurfaceVariant, {}, true);
  message->setAlignment(Qt::AlignCenter);
  column->addWidget(message);
  auto* login = new QPushButton(AppIcon::icon(kLoginGlyph), labels::plainLabel(s.loginLabel));
  login->setObjectName(QStringLiteral("marketplace-login"));
  setButtonVariant(login, ButtonVariant::filled);
  connect(login, &QPushButton::clicked, this, [this] {
    // The callback is optional; calling an empty std::function would throw.
    if (onLogin_) onLogin_();
  });
  column->addWidget(login, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return box;
}

// The message starts empty, and updateCatalog fills it through setMessage, which finds the label
// by the name "message".
QWidget* MarketplacePage::buildEmptyState(bool filtered) {
  const DrevikAppTheme& theme = themeOf(this);
  auto* box = new QWidget;
  box->setObjectName(filtered ? QStringLiteral("marketplace-empty-filtered") : QStringLiteral("marketplace-empty"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 56, 0, 56);
  column->setSpacing(12);
  column->addWidget(labels::glyphLabel(filtered ? kSearchGlyph : kLockGlyph, &ColorRoles::onSurfaceVariant, 42), 0,
                    Qt::AlignHCenter);
  auto* message = label(QString(), theme.text.bodyMedium, &ColorRoles::onSurfaceVariant, QStringLiteral("message"), true);
  message->setAlignment(Qt::AlignCenter);
  column->addWidget(message);
  return box;
}

QWidget* MarketplacePage::buildErrorState() {
  const DrevikAppTheme& theme = themeOf(this);
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("marketplace-error"));
  auto* column = new QVBoxLayout(box);
  column->setSpacing(12);
  column->addWidget(labels::glyphLabel(kAlertGlyph, &ColorRoles::error, 42), 0, Qt::AlignHCenter);
  auto* message = label(QString(), theme.text.bodyMedium, &ColorRoles::onSurface, QStringLiteral("message"), true);
  message->setAlignment(Qt::AlignCenter);
  column->addWidget(message);
  // The button has no text yet: updateCatalog finds it by its object name and labels it in the
  // current language.
  auto* retry = new QPushButton(AppIcon::icon(kRetryGlyph), QString());
  retry->setObjectName(QStringLiteral("marketplace-retry"));
  setButtonVariant(retry, ButtonVariant::filled);
  connect(retry, &QPushButton::clicked, this, [this] { launch(runLoad(this), kTag); });
  column->addWidget(retry, 0, Qt::AlignHCenter);
  return box;
}

QWidget* MarketplacePage::buildInlineError(std::function<void()> retry) {
  const DrevikAppTheme& theme = themeOf(this);
  // A theme without a container colour for errors falls back to the plain error colour. The
  // invalid border colour tells the panel to draw no outline.
  auto* box = new Panel([](const ColorRoles& c) { return c.errorContainer.isValid() ? c.errorContainer : c.error; },
                        [](const ColorRoles&) { return QColor(); }, 12);
  // The hosted and the desktop box share this name and the names inside, so setInlineError has to
  // search within the box it is given.
  box->setObjectName(QStringLiteral("marketplace-inline-error"));
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(16, 8, 8, 8);
  row->addWidget(label(QString(), theme.text.bodyMedium, &ColorRoles::onErrorContainer, QStringLiteral("message"), true), 1);
  auto* button = new QPushButton;
  button->setObjectName(QStringLiteral("marketplace-inline-retry"));
  setButtonVariant(button, ButtonVariant::text);
  connect(button, &QPushButton::clicked, this, [retry] { retry(); });
  row->addWidget(button);
  return box;
}

void MarketplacePage::setMessage(QWidget* box, const QString& message) {
  // The box must contain a label named "message", because the result is used without a test. The
  // builders of the empty, error and inline boxes all add one.
  box->findChild<QLabel*>(QStringLiteral("message"))->setText(message);
}

void MarketplacePage::setInlineError(QWidget* box, const QString& message) {
  setMessage(box, message);
  // The retry label is set along with the message, so it follows the language each time an error
  // is shown.
  labels::setPlainText(box->findChild<QPushButton*>(QStringLiteral("marketplace-inline-retry")), strings(this).retry);
}

// Returns the card for an app at a position, looking first among the shown cards and then among
// the parked ones. A card built at generation 7 is reused while cardsGeneration_ is 7; after a
// rebuild makes it 8, its content is made again.
MarketplaceLineupCard* MarketplacePage::placeCard(const MarketplaceApp& app, int position) {
  // A card is made again only when what it shows may have changed (a load, a busy app, the
  // language); a keystroke, a chip or a page only moves it and renumbers its badge.
  MarketplaceLineupCard* card = cards_.value(app.slug).data();
  // Taking the card out of parked_ matters: a card left there could be deleted by the limit while
  // it is on screen.
  if (!card) card = parked_.take(app.slug).data();
  if (card && builtAt_.value(app.slug, -1) == cardsGeneration_) {
    if (auto* header = card->findChild<MarketplaceLineupHeader*>()) header->setIndex(position);
    return card;
  }
  reusable_.clear();
  // Hands the old card to buildCard, which puts new content into the same widget. The list is
  // cleared on both sides of the call, so it holds nothing between calls.
  if (card) reusable_.insert(app.slug, card);
  card = buildCard(app, position);
  reusable_.clear();
  builtAt_.insert(app.slug, cardsGeneration_);
  return card;
}

// Builds a card's content from the app and the page's state: header, cover, chips and heading as
// the body, then the two action buttons. The content is always new, while the card around it is
// reused if placeCard has offered one. The handlers hold a copy of the app, so a later load that
// replaces apps_ does not affect them.
MarketplaceLineupCard* MarketplacePage::buildCard(const MarketplaceApp& app, int position) {
  const DrevikAppTheme& theme = themeOf(this);
  const AppStrings& s = strings(this);
  const QString lang = languageCode();
  const bool busy = busyAppId_ == app.id;
  const bool starting = startingAppId_ == app.id;
  const ImageRequestHeaders headers = assetRequestHeaders();
  auto provider = [&](const std::optional<QString>& reference) -> std::optional<CachedNetworkImageProvider> {
    const std::optional<QUrl> url = resolveMarketplaceAsset(reference, apiBaseUri_);
    // An address that does not resolve, or is not accepted as a picture, gives no provider, and
    // the card falls back to generated artwork.
    if (!url || !isMarketplacePictureUrl(*url)) return std::nullopt;
    return CachedNetworkImageProvider(url->toString(),
                                      marketplaceAssetHeaders(*url, apiBaseUri_, headers).value_or(ImageRequestHeaders{}));
  };

  // Body: header, artwork with its chips, heading.
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new MarketplaceLineupHeader(position, app.localizedCategory(lang)));

  const MarketplaceArtworkPreset preset = marketplaceArtworkPreset(app);
  const std::optional<CachedNetworkImageProvider> picture = provider(app.cardImageUrl());
  // The slug is passed only when there is no picture.
  auto* artwork = new MarketplaceLineupArtwork(preset.color, picture,
                                               picture ? std::nullopt : std::optional<QString>(app.slug));
  artwork->setObjectName(picture ? QStringLiteral("marketplace-card-picture-") + app.slug
                                 : MarketplacePageKeys::generatedArtwork(app.slug));
  MarketplaceLineupRating* rating = nullptr;
  if (const auto promotion = app.promotionRating()) rating = new MarketplaceLineupRating(promotion->stars, promotion->label);
  auto* cover = new MarketplaceLineupCover(artwork, marketplacePresetGlyph(preset.icon), rating);
  cover->setObjectName(MarketplacePageKeys::artwork(app.slug));
  column->addWidget(cover);

  // The tone's colour is worked out from the theme here and stays fixed in the chip, which is why
  // redrawCards makes the cards again on a theme switch.
  const MarketplaceStatusPresentation status = marketplaceStatusPresentation(s, app, starting);
  auto* chips = new QWidget;
  chips->setObjectName(QStringLiteral("marketplace-chips-") + app.slug);
  auto* flow = new FlowLayout(chips, 8, 8);
  flow->setContentsMargins(16, 0, 16, 0);
  auto* chip = new MarketplaceLineupStatus(status.label, marketplaceIconGlyph(status.icon),
                                           marketplaceToneColor(status.tone, theme.colors));
  chip->setObjectName(QStringLiteral("marketplace-status-") + app.slug);
  flow->addWidget(chip);
  // The chip appears only when the app has a setup fee to show.
  if (const std::optional<double> fee = marketplaceSetupFeeCredits(app)) {
    auto* feeChip = new FeeChip;
    feeChip->setObjectName(MarketplacePageKeys::setupFee(app.slug));
    auto* row = new QHBoxLayout(feeChip);
    row->setContentsMargins(10, 4, 12, 4);
    row->setSpacing(5);
    row->addWidget(labels::glyphLabel(kFeeGlyph, theme.colors.primary, 14));
    TextStyle style = theme.text.labelSmall;
    style.weight = 700;
    row->addWidget(label(s.marketplaceDeploymentPrice(*fee), style, theme.colors.onSurface, QStringLiteral("text")));
    flow->addWidget(feeChip);
  }
  column->addWidget(chips);

  // Stays null unless one of the cases below makes a button; the heading is then given no control.
  QWidget* trailing = nullptr;
  const bool subscribed = app.isSubscribed();
  switch (marketplaceHeadingControl(app, subscribed)) {
    case MarketplaceHeadingControl::manage: {
      auto* manage = new QToolButton;
      manage->setObjectName(QStringLiteral("marketplace-manage-") + app.slug);
      manage->setIcon(AppIcon::icon(marketplaceIconGlyph(MarketplaceIcon::manage)));
      manage->setToolTip(text(this, u"Manage app", u"管理应用"));
      // Off while this app's action runs, since runAppAction would drop a second one anyway.
      manage->setEnabled(!busy);
      connect(manage, &QToolButton::clicked, this, [this, app] { launch(manageSharedApp(app), kTag); });
      trailing = manage;
      break;
    }
    case MarketplaceHeadingControl::privateMenu: {
      auto* menu = new QToolButton;
      menu->setObjectName(QStringLiteral("marketplace-menu-") + app.slug);
      menu->setIcon(AppIcon::icon(marketplaceIconGlyph(MarketplaceIcon::menu)));
      menu->setToolTip(text(this, u"Manage app", u"管理应用"));
      menu->setEnabled(!busy);
      // The button is passed along so that the menu can open beside it.
      connect(menu, &QToolButton::clicked, this, [this, app, menu] { showPrivateMenu(app, menu); });
      trailing = menu;
      break;
    }
    case MarketplaceHeadingControl::details: {
      auto* details = new QToolButton;
      details->setObjectName(QStringLiteral("marketplace-heading-details-") + app.slug);
      details->setIcon(AppIcon::icon(marketplaceIconGlyph(MarketplaceIcon::menu)));
      details->setToolTip(text(this, u"App details", u"应用详情"));
      connect(details, &QToolButton::clicked, this, [this, app, details] { showDetails(app, details); });
      trailing = details;
      break;
    }
  }
  QString summary = app.localizedSummary(lang).trimmed();
  // A blank summary is replaced by the category, so the heading keeps its second line.
  if (summary.isEmpty()) summary = app.localizedCategory(lang);
  column->addWidget(new MarketplaceLineupHeading(app.localizedDisplayName(lang), summary, trailing));

  // Actions: the primary button and the details button.
  const MarketplacePrimaryPresentation primary = marketplacePrimaryPresentation(s, app, busy, starting);
  auto* primaryButton = new QPushButton(AppIcon::icon(marketplaceIconGlyph(primary.icon)), primary.label);
  primaryButton->setObjectName(MarketplacePageKeys::primaryAction(app.slug));
  setButtonVariant(primaryButton, ButtonVariant::filled);
  primaryButton->setEnabled(primary.enabled);
  connect(primaryButton, &QPushButton::clicked, this, [this, app, primaryButton] {
    // The button is held by a guarded pointer, because a rebuild during the action can replace it
    // while the coroutine waits.
    launch(runPrimaryAction(app, QPointer<QWidget>(primaryButton)), kTag);
  });
  if (busy || starting) startBusySpinner(primaryButton);
  auto* detailsButton = new QToolButton;
  detailsButton->setObjectName(QStringLiteral("marketplace-details-") + app.slug);
  detailsButton->setIcon(AppIcon::icon(marketplaceIconGlyph(MarketplaceIcon::details)));
  detailsButton->setToolTip(text(this, u"App details", u"应用详情"));
  connect(detailsButton, &QToolButton::clicked, this, [this, app, detailsButton] { showDetails(app, detailsButton); });
  auto* actions = new MarketplaceLineupActions(primaryButton, detailsButton);

  const std::optional<CachedNetworkImageProvider> logo = provider(app.iconUrl);
  // Taken out by slug; null when placeCard found no earlier card.
  MarketplaceLineupCard* card = reusable_.take(app.slug).data();
  if (card) {
    // Changing the content of the same widget keeps its place in the grid and pointers to it
    // valid. The logo is set again too, as the address or the headers may have changed.
    card->setLogo(logo);
    card->setBody(body);
    card->setActions(actions);
  } else {
    card = new MarketplaceLineupCard(logo, body, actions);
    card->setIdentityKey(app.slug);
  }
  card->setObjectName(MarketplacePageKeys::card(app.slug));
  // Makes a new card known under its slug at once; updateCatalog later swaps cards_ for the set it
  // kept.
  cards_.insert(app.slug, card);
  return card;
}

// Opens the details in a dialog anchored at the button pressed. The builder gets its own copies of
// the app, the language code and the theme, so a later load does not alter what it shows.
void MarketplacePage::showDetails(const MarketplaceApp& app, QWidget* anchor) {
  const QString lang = languageCode();
  AppDialogOptions options;
  options.anchorContext = anchor;
  const AppStrings& s = strings(this);
  const DrevikAppTheme& theme = themeOf(this);
  pushAppDialog(
      this,
      [app, lang, &s, theme](QWidget* parent) -> QWidget* {
        auto* content = new QWidget(parent);
        content->setObjectName(QStringLiteral("marketplace-details"));
        content->setMinimumWidth(280);
        content->setMaximumWidth(384);
        auto* outer = new QVBoxLayout(content);
        outer->setContentsMargins(0, 0, 0, 0);
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        // Long texts scroll within 420 px, while the close button sits outside the scroll area and
        // stays in reach.
        scroll->setMaximumHeight(420);
        auto* inner = new QWidget;
        auto* column = new QVBoxLayout(inner);
        column->setContentsMargins(24, 24, 24, 12);
        column->setSpacing(12);
        TextStyle title = theme.text.titleLarge;
        title.weight = 800;
        column->addWidget(label(app.localizedDisplayName(lang), title, &ColorRoles::onSurface, QStringLiteral("title"), true));
        auto* chipRow = new QWidget;
        auto* chips = new FlowLayout(chipRow, 8, 8);
        QStringList chipTexts = {app.localizedCategory(lang), marketplacePricingLabel(s, app.pricingMode)};
        if (app.publisherOrgName) chipTexts << *app.publisherOrgName;
        int i = 0;
        for (const QString& t : chipTexts) {
          // Blank entries are skipped and the counter moves only for chips that are made, so the
          // names run 0, 1, 2 without gaps.
          if (t.trimmed().isEmpty()) continue;
          auto* chip = label(t, theme.text.labelSmall, &ColorRoles::onSurface, QStringLiteral("detail-chip-%1").arg(i++));
          chip->setProperty("detailChip", true);
          chips->addWidget(chip);
        }
        column->addWidget(chipRow);
        QLabel* hero = label(QString(), theme.text.bodyMedium, &ColorRoles::onSurfaceVariant, QStringLiteral("hero"), true);
        // label() set plain text, which has no line height, so this label is switched to rich
        // text. The hero text is therefore escaped below, and a less-than sign in it shows as
        // typed.
        hero->setTextFormat(Qt::RichText);
        hero->setText(QStringLiteral("<div style=\"line-height:150%\">%1</div>").arg(app.localizedHero(lang).toHtmlEscaped()));
        column->addWidget(hero);
        const QStringList capabilities = app.capabilities();
        // With no capabilities the heading is left out too, so it never stands over an empty list.
        if (!capabilities.isEmpty()) {
          TextStyle heading = theme.text.titleMedium;
          heading.weight = 800;
          column->addWidget(label(pickText(s, u"Capabilities", u"主要能力"), heading, &ColorRoles::onSurface,
                                  QStringLiteral("capabilities-title")));
          for (const QString& c : capabilities) {
            column->addWidget(label(QStringLiteral("• ") + c, theme.text.bodyMedium, &ColorRoles::onSurface, {}, true));
          }
        }
        scroll->setWidget(inner);
        outer->addWidget(scroll);
        auto* close = new QPushButton(AppIcon::icon(kCloseGlyph), pickText(s, u"Close", u"关闭"));
        close->setObjectName(QStringLiteral("marketplace-details-close"));
        close->setMinimumHeight(48);
        setButtonVariant(close, ButtonVariant::text);
        QObject::connect(close, &QPushButton::clicked, content, [content] {
          // The navigator is looked up at the click, from the dialog's content, and nothing
          // happens if there is none.
          if (Navigator* navigator = Navigator::maybeOf(content)) navigator->pop();
        });
        outer->addWidget(close, 0, Qt::AlignRight);
        return content;
      },
      options);
}

}  // namespace vorlix
