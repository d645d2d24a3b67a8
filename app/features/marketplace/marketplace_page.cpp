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
constexpr char32_t kSearchGlyph = 0xE151;   // search
constexpr char32_t kLoginGlyph = 0xE10D;    // log-in
constexpr char32_t kAlertGlyph = 0xE193;    // triangle-alert
constexpr char32_t kRetryGlyph = 0xE145;    // refresh-cw
constexpr char32_t kLockGlyph = 0xE10B;     // lock
constexpr char32_t kCloseGlyph = 0xE1B2;    // x
constexpr char32_t kFeeGlyph = 0xE097;      // coins

QString text(const QWidget* w, QStringView english, QStringView chinese) { return pickText(w, english, chinese); }

QLabel* label(const QString& value, const TextStyle& style, const QColor& colour, const QString& name = {},
              bool wrap = false) {
  return labels::styledLabel(value, style, colour, name, wrap);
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
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  }
};

// A rounded box in a colour.
class Panel : public QWidget {
 public:
  Panel(QColor fill, QColor border, int radius) : fill_(fill), border_(border), radius_(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(border_.isValid() ? QPen(border_, 1) : Qt::NoPen);
    p.setBrush(fill_);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
  }

 private:
  QColor fill_, border_;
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
    glow(QRectF(r.right() + 82 - 250, r.top() - 104, 250, 250), blue, 0.2);
    glow(QRectF(r.left() + 70, r.bottom() + 126 - 250, 250, 250), QColor(0x16, 0xA3, 0x4A), 0.13);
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
  auto* timer = new QTimer(button);
  timer->setInterval(80);
  auto angle = std::make_shared<int>(0);
  auto paint = [button, base, angle] {
    const int side = 18;
    const qreal ratio = button->devicePixelRatioF();
    QPixmap frame(QSize(side, side) * ratio);
    frame.setDevicePixelRatio(ratio);
    frame.fill(Qt::transparent);
    QPainter p(&frame);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.translate(side / 2.0, side / 2.0);
    p.rotate(*angle);
    p.translate(-side / 2.0, -side / 2.0);
    base.paint(&p, QRect(0, 0, side, side), Qt::AlignCenter, QIcon::Disabled);
    p.end();
    button->setIcon(QIcon(frame));
    *angle = (*angle + 30) % 360;
  };
  QObject::connect(timer, &QTimer::timeout, button, paint);
  paint();
  timer->start();
}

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
    connect(options_.lifecycle, &AppLifecycle::resumed, this, [this] { launch(runLoad(this), kTag); });
  }
  rebuildChrome();
  rebuild();
  if (auth_.isSignedIn()) launch(runLoad(this), kTag);
  syncDesktopPanel();
}

MarketplacePage::~MarketplacePage() {
  view_ = DesktopAppsView();
  desktopPanel_.reset();
}

void MarketplacePage::syncDesktopPanel() {
  std::optional<QString> scope;
  if (options_.desktopApps && auth_.isSignedIn() && auth_.userId()) {
    scope = *auth_.userId() + QLatin1Char('.') + auth_.currentOrgId().value_or(QString());
  }
  if (scope == desktopScope_ && (desktopPanel_ != nullptr) == scope.has_value()) return;
  desktopScope_ = scope;
  // The view's widgets belong to the panel that made them: let go of them first.
  view_ = DesktopAppsView();
  desktopPanel_.reset();
  if (!scope) return;
  desktopPanel_ = std::make_unique<DesktopAppsPanel>(
      service_, *options_.desktopApps, *scope, this, [this](const DesktopAppsView& view) { applyDesktopView(view); },
      [this] {
        page_ = 0;
        rebuild();
      },
      DesktopAppsPanelOptions{options_.lifecycle});
  desktopPanel_->start();
}

void MarketplacePage::applyDesktopView(const DesktopAppsView& view) {
  view_ = view;
  rebuild();
}

QString MarketplacePage::languageCode() const { return strings(this).isChinese() ? QStringLiteral("zh") : QStringLiteral("en"); }

QHash<QString, MarketplaceLineupCard*> MarketplacePage::cards() const {
  QHash<QString, MarketplaceLineupCard*> out;
  for (auto it = cards_.begin(); it != cards_.end(); ++it) {
    if (it.value()) out.insert(it.key(), it.value());
  }
  return out;
}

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
    if (self) failure = marketplaceFriendlyError(strings(self), &error);
  }
  if (!self || self->auth_.currentOrgId() != captured) co_return;
  if (loaded) self->apps_ = *loaded;
  if (failure) self->error_ = failure;
  self->loading_ = false;
  self->rebuild();
}

QCoro::Task<void> MarketplacePage::runAppAction(MarketplaceApp app, std::function<QCoro::Task<void>()> action) {
  if (busyAppId_) co_return;
  QPointer<MarketplacePage> self(this);
  busyAppId_ = app.id;
  rebuild();
  std::optional<QString> failure;
  try {
    co_await action();
  } catch (const std::exception& error) {
    if (self) failure = marketplaceFriendlyError(strings(self), &error);
  }
  if (!self) co_return;
  if (failure) AppToast::show(self, *failure, AppToastTone::error);
  self->busyAppId_.reset();
  self->rebuild();
}

void MarketplacePage::showError(const std::exception& error) {
  AppToast::show(this, marketplaceFriendlyError(strings(this), &error), AppToastTone::error);
}

QCoro::Task<void> MarketplacePage::refreshAll() {
  QPointer<MarketplacePage> self(this);
  std::function<QCoro::Task<void>()> viewRefresh = view_.refresh;
  co_await load();
  if (self && viewRefresh) co_await viewRefresh();
}

void MarketplacePage::handleAuthChanged() {
  syncDesktopPanel();
  if (!auth_.isSignedIn()) {
    scopeOrgId_.reset();
    filter_ = MarketplaceFilter::all;
    apps_.clear();
    page_ = 0;
    error_.reset();
    rebuild();
    return;
  }
  const std::optional<QString> org = auth_.currentOrgId();
  if (org == scopeOrgId_ && stack_->currentWidget() != loginRequired_) return;
  if (org != scopeOrgId_) {
    scopeOrgId_ = org;
    apps_.clear();
    page_ = 0;
    error_.reset();
    loading_ = false;
  }
  rebuild();
  launch(runLoad(this), kTag);
}

void MarketplacePage::selectFilter(MarketplaceFilter filter) {
  filter_ = filter;
  page_ = 0;
  rebuild();
}

void MarketplacePage::changePage(int page) {
  if (page == page_) return;
  page_ = page;
  rebuild();
  // After the next frame: bring the grid near the top of the view.
  QPointer<MarketplacePage> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self || !self->isVisible() || !self->grid_ || !self->catalog_) return;
    QScrollBar* bar = self->catalog_->verticalScrollBar();
    const int gridTop = self->grid_->mapTo(self->catalog_->widget(), QPoint(0, 0)).y();
    const int target = std::clamp(gridTop - int(self->catalog_->viewport()->height() * 0.04), bar->minimum(),
                                  bar->maximum());
    auto* animation = new QPropertyAnimation(bar, "value", self);
    animation->setDuration(250);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setEndValue(target);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
  });
}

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
  followLanguage();
}

void MarketplacePage::followLanguage() {
  if (!appBar_ || languageCode() == chromeLanguage_) return;
  rebuildChrome();
  relanguage();
}

void MarketplacePage::relanguage() {
  // The panel's controls take the new language as it hands over its view, which rebuilds.
  if (desktopPanel_) {
    desktopPanel_->languageChanged();
  } else {
    rebuild();
  }
}

bool MarketplacePage::filtersOneRowFor(int pageWidth) const {
  // The bar sits inside the catalog's 24 px side margins.
  return pageWidth - 48 >= 760 * DrevikTextScaleBoundary::textScaleOf(this);
}

void MarketplacePage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (auth_.isSignedIn() && filtersOneRowFor(width()) != filtersOneRow_) rebuild();
}

void MarketplacePage::rebuildChrome() {
  chromeLanguage_ = languageCode();
  appBar_->setTitle(text(this, u"Marketplace", u"市场"));
  if (loginRequired_) {
    stack_->removeWidget(loginRequired_);
    loginRequired_->deleteLater();
  }
  loginRequired_ = buildLoginRequired();
  stack_->addWidget(loginRequired_);
  if (!catalog_) {
    catalog_ = new QScrollArea;
    catalog_->setObjectName(QStringLiteral("marketplace-catalog"));
    catalog_->setWidgetResizable(true);
    catalog_->setFrameShape(QFrame::NoFrame);
    catalog_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    catalog_->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 16, 24, 24);
    column->setSpacing(16);
    catalog_->setWidget(content);
    stack_->addWidget(catalog_);
  }
}

void MarketplacePage::rebuild() {
  if (!auth_.isSignedIn()) {
    stack_->setCurrentWidget(loginRequired_);
    for (const auto& card : cards_) {
      if (card) card->deleteLater();
    }
    cards_.clear();
    grid_ = nullptr;
    emit rebuilt();
    return;
  }
  auto* column = static_cast<QVBoxLayout*>(catalog_->widget()->layout());
  const int scroll = catalog_->verticalScrollBar()->value();
  // Cards are kept per slug across rebuilds so their accents stay; the rest is made anew.
  for (const auto& card : cards_) {
    if (card) card->setParent(nullptr);
  }
  const bool searchHadFocus = search_ && search_->hasFocus();
  if (search_) search_->setParent(nullptr);
  // The desktop panel's widgets outlive this body: the panel disposes of them.
  for (QWidget* widget : QList<QWidget*>{view_.downloadManager, view_.downloadProgress} + view_.toolbarActions +
                             view_.loadingPlaceholder) {
    if (widget) widget->setParent(nullptr);
  }
  while (QLayoutItem* item = column->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  grid_ = nullptr;
  QWidget* body = buildCatalog();
  column->addWidget(body);
  column->addStretch(1);
  body->show();  // now, not on the next turn of the event loop
  stack_->setCurrentWidget(catalog_);
  if (search_ && searchHadFocus) search_->setFocus();
  catalog_->verticalScrollBar()->setValue(scroll);
  emit rebuilt();
}

QWidget* MarketplacePage::buildCatalog() {
  const DrevikAppTheme& theme = themeOf(this);
  const QString lang = languageCode();
  const QString query = searchText_.trimmed().toLower();
  const bool isDesktop = filter_ == MarketplaceFilter::desktop;
  const bool showsDesktop = filter_ == MarketplaceFilter::all || isDesktop;
  QList<const DesktopAppsView::Entry*> desktopEntries;
  if (showsDesktop) {
    for (const DesktopAppsView::Entry& entry : view_.entries) {
      if (isDesktop && view_.installedOnly && !entry.installed) continue;
      desktopEntries.append(&entry);
    }
  }
  const bool hostedError = !isDesktop && error_.has_value();
  const QList<MarketplaceApp> visible = visibleMarketplaceApps(apps_, filter_, searchText_, lang);
  QList<std::function<QWidget*(int)>> builders;
  for (const MarketplaceApp& app : visible) {
    builders.append([this, app](int position) -> QWidget* { return buildCard(app, position); });
  }
  for (const DesktopAppsView::Entry* entry : desktopEntries) {
    if (entry->app && !desktopProgramMatches(*entry->app, query)) continue;
    if (entry->buildCard) builders.append(entry->buildCard);
  }
  const bool nothingToShow = (isDesktop || apps_.isEmpty()) && desktopEntries.isEmpty();
  const bool loading = !isDesktop && loading_ ? true : (showsDesktop ? view_.loading : false);
  const bool desktopError = showsDesktop && view_.loadError && !view_.loading;

  auto* root = new QWidget;
  auto* column = new QVBoxLayout(root);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);

  QWidget* replacement = nullptr;
  QWidget* desktopPlaceholder =
      isDesktop && !view_.loadingPlaceholder.isEmpty() ? view_.loadingPlaceholder.first() : nullptr;
  if (loading && nothingToShow && desktopPlaceholder) {
    replacement = desktopPlaceholder;
  } else if (loading && nothingToShow) {
    auto* busy = new QProgressBar;
    busy->setObjectName(QStringLiteral("marketplace-loading"));
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setMaximumWidth(160);
    replacement = busy;
  } else if (hostedError && nothingToShow && !showsDesktop) {
    replacement = buildErrorState(*error_);
  }

  if (!replacement) column->addWidget(buildHero());
  column->addWidget(buildFilters());
  if (hostedError && !replacement) {
    column->addWidget(buildInlineError(*error_, [this] { launch(runLoad(this), kTag); }));
  }
  if (desktopError) {
    // The failure's own text (such as an unsupported device) is for the log, not for a person.
    column->addWidget(buildInlineError(text(this, u"Could not load desktop apps. Try again.", u"无法加载桌面应用，请重试。"),
                                       [this] {
                                         if (view_.refresh) launch(view_.refresh(), kTag);
                                       }));
  }
  if (isDesktop && !view_.toolbarActions.isEmpty()) {
    auto* toolbar = new QWidget;
    toolbar->setObjectName(QStringLiteral("marketplace-desktop-toolbar"));
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    for (QWidget* action : view_.toolbarActions) row->addWidget(action);
    row->addStretch(1);
    column->addWidget(toolbar);
  }
  if (view_.downloadProgress) column->addWidget(view_.downloadProgress, 0, Qt::AlignLeft);
  if (isDesktop && view_.downloadManager) column->addWidget(view_.downloadManager, 0, Qt::AlignLeft);

  // Hosted cards reuse the widget of the same slug so a redraw keeps its accent.
  reusable_ = cards_;
  cards_.clear();
  if (replacement) {
    // Only the small loading bar is centred; the placeholder and the error state take the width.
    column->addWidget(replacement, 0, qobject_cast<QProgressBar*>(replacement) ? Qt::AlignHCenter : Qt::Alignment());
  } else if (!nothingToShow || hostedError || desktopError) {
    if (builders.isEmpty()) {
      if (!nothingToShow) column->addWidget(buildEmptyState(true));
    } else {
      const int pageCount = marketplacePageCount(int(builders.size()));
      const int shown = marketplaceShownPage(page_, pageCount);
      auto* grid = new MarketplaceLineupGrid;
      grid->setObjectName(QStringLiteral("marketplace-grid"));
      grid->setLayoutDirection(layoutDirection());
      QList<QWidget*> cards;
      const int first = shown * kMarketplacePageSize;
      const int last = std::min(int(builders.size()), first + kMarketplacePageSize);
      for (int i = first; i < last; ++i) cards.append(builders[i](i));
      grid->setCards(cards);
      grid_ = grid;
      column->addWidget(grid);
      if (pageCount > 1) {
        column->addWidget(new MarketplaceLineupPagination(shown, pageCount, [this](int p) { changePage(p); }));
      }
    }
  } else if (isDesktop && view_.installedOnly) {
    column->addWidget(label(text(this, u"No catalog apps are installed on this device.", u"本机暂无已安装的目录应用。"),
                            theme.text.bodyMedium, labels::mutedTextColor(theme.colors),
                            QStringLiteral("marketplace-none-installed"), true));
  } else {
    column->addWidget(buildEmptyState(false));
  }
  for (const QPointer<MarketplaceLineupCard>& unused : std::as_const(reusable_)) {
    if (unused) unused->deleteLater();
  }
  reusable_.clear();
  return root;
}

QWidget* MarketplacePage::buildHero() {
  const DrevikAppTheme& theme = themeOf(this);
  const MarketplaceHeroCounts counts = marketplaceHeroCounts(apps_, int(view_.entries.size()));
  auto* hero = new HeroPanel;
  auto* column = new QVBoxLayout(hero);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);
  column->addWidget(label(text(this, u"Discover, subscribe to, and manage AI apps and workflows for this organization.",
                               u"发现、订阅并管理可在当前组织中使用的 AI 应用与工作流。"),
                          theme.text.bodyMedium, labels::mutedTextColor(theme.colors), {}, true));
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  const struct {
    int value;
    QString label;
    const char* name;
  } metrics[] = {{counts.catalog, text(this, u"Catalog", u"全部"), "marketplace-metric-catalog"},
                 {counts.running, text(this, u"Running", u"运行中"), "marketplace-metric-running"},
                 {counts.managed, text(this, u"Managed", u"可管理"), "marketplace-metric-managed"}};
  for (const auto& m : metrics) {
    QColor fill = theme.colors.surface;
    fill.setAlphaF(0.78);
    auto* tile = new Panel(fill, theme.colors.outlineVariant, 16);
    tile->setObjectName(QString::fromLatin1(m.name));
    auto* inner = new QVBoxLayout(tile);
    inner->setContentsMargins(16, 12, 16, 12);
    TextStyle value = theme.text.titleLarge;
    value.weight = 800;
    inner->addWidget(label(QString::number(m.value), value, theme.colors.onSurface, QStringLiteral("value")));
    inner->addWidget(label(m.label, theme.text.labelSmall, labels::mutedTextColor(theme.colors)));
    row->addWidget(tile, 1);
  }
  column->addLayout(row);
  return hero;
}

QWidget* MarketplacePage::buildFilters() {
  const DrevikAppTheme& theme = themeOf(this);
  QColor fill = theme.colors.surface;
  auto* bar = new Panel(fill, theme.colors.outlineVariant, 16);
  bar->setObjectName(QStringLiteral("marketplace-filters"));
  const bool oneRow = filtersOneRowFor(width());
  filtersOneRow_ = oneRow;
  QBoxLayout* layout = oneRow ? static_cast<QBoxLayout*>(new QHBoxLayout(bar)) : new QVBoxLayout(bar);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(12);
  if (!search_) {
    // One field for the page's life: rebuilding around it keeps the caret, focus and typing.
    search_ = new QLineEdit;
    search_->setObjectName(QStringLiteral("marketplace-search"));
    search_->setClearButtonEnabled(true);
    search_->addAction(AppIcon::icon(kSearchGlyph), QLineEdit::LeadingPosition);
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& value) {
      if (value == searchText_) return;
      searchText_ = value;
      page_ = 0;
      if (rebuildQueued_) return;
      rebuildQueued_ = true;
      QTimer::singleShot(0, this, [this] {
        rebuildQueued_ = false;
        rebuild();
      });
    });
  }
  search_->setPlaceholderText(text(this, u"Search apps", u"搜索应用"));
  layout->addWidget(search_, 1);
  auto* chips = new QWidget;
  auto* flow = new FlowLayout(chips, 8, 8);
  const struct {
    MarketplaceFilter filter;
    QString label;
    char32_t glyph;
    const char* name;
  } entries[] = {{MarketplaceFilter::all, text(this, u"All", u"全部"), 0xE0FF, "marketplace-filter-all"},
                 {MarketplaceFilter::desktop, text(this, u"Desktop apps", u"桌面应用"), 0xE11D,
                  "marketplace-filter-desktop"},
                 {MarketplaceFilter::apps, text(this, u"Marketplace apps", u"市场应用"), 0xE061,
                  "marketplace-filter-apps"},
                 {MarketplaceFilter::workflows, text(this, u"Workflows", u"工作流"), 0xE425,
                  "marketplace-filter-workflows"}};
  for (const auto& e : entries) {
    auto* chip = new QPushButton(AppIcon::icon(e.glyph), e.label);
    chip->setObjectName(QString::fromLatin1(e.name));
    chip->setCheckable(true);
    chip->setChecked(filter_ == e.filter);
    setButtonVariant(chip, filter_ == e.filter ? ButtonVariant::filled : ButtonVariant::outlined);
    const MarketplaceFilter f = e.filter;
    connect(chip, &QPushButton::clicked, this, [this, f] { selectFilter(f); });
    flow->addWidget(chip);
  }
  layout->addWidget(chips, oneRow ? 0 : 0);
  return bar;
}

QWidget* MarketplacePage::buildLoginRequired() {
  const DrevikAppTheme& theme = themeOf(this);
  const AppStrings& s = strings(this);
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("marketplace-login-required"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(12);
  column->addStretch(1);
  column->addWidget(labels::glyphLabel(kLockGlyph, theme.colors.onSurface, 44), 0, Qt::AlignHCenter);
  auto* title = label(s.loginRequired, theme.text.titleLarge, theme.colors.onSurface);
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title);
  auto* message = label(text(this, u"Log in to browse apps for your organization and manage subscriptions.",
                             u"登录后可查看当前组织可用的应用并管理订阅。"),
                        theme.text.bodyMedium, labels::mutedTextColor(theme.colors), {}, true);
  message->setAlignment(Qt::AlignCenter);
  column->addWidget(message);
  auto* login = new QPushButton(AppIcon::icon(kLoginGlyph), s.loginLabel);
  login->setObjectName(QStringLiteral("marketplace-login"));
  setButtonVariant(login, ButtonVariant::filled);
  connect(login, &QPushButton::clicked, this, [this] {
    if (onLogin_) onLogin_();
  });
  column->addWidget(login, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return box;
}

QWidget* MarketplacePage::buildEmptyState(bool filtered) {
  const DrevikAppTheme& theme = themeOf(this);
  auto* box = new QWidget;
  box->setObjectName(filtered ? QStringLiteral("marketplace-empty-filtered") : QStringLiteral("marketplace-empty"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 56, 0, 56);
  column->setSpacing(12);
  column->addWidget(labels::glyphLabel(filtered ? kSearchGlyph : kLockGlyph, theme.colors.outline, 42), 0,
                    Qt::AlignHCenter);
  auto* message = label(filtered ? text(this, u"No matching apps. Try a different search.", u"没有找到匹配的应用，请调整搜索条件。")
                                 : text(this, u"No apps are available for the current plan.", u"当前套餐下暂无可用应用。"),
                        theme.text.bodyMedium, labels::mutedTextColor(theme.colors), QStringLiteral("message"), true);
  message->setAlignment(Qt::AlignCenter);
  column->addWidget(message);
  return box;
}

QWidget* MarketplacePage::buildErrorState(const QString& messageText) {
  const DrevikAppTheme& theme = themeOf(this);
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("marketplace-error"));
  auto* column = new QVBoxLayout(box);
  column->setSpacing(12);
  column->addWidget(labels::glyphLabel(kAlertGlyph, theme.colors.error, 42), 0, Qt::AlignHCenter);
  auto* message = label(messageText, theme.text.bodyMedium, theme.colors.onSurface, QStringLiteral("message"), true);
  message->setAlignment(Qt::AlignCenter);
  column->addWidget(message);
  auto* retry = new QPushButton(AppIcon::icon(kRetryGlyph), strings(this).retry);
  retry->setObjectName(QStringLiteral("marketplace-retry"));
  setButtonVariant(retry, ButtonVariant::filled);
  connect(retry, &QPushButton::clicked, this, [this] { launch(runLoad(this), kTag); });
  column->addWidget(retry, 0, Qt::AlignHCenter);
  return box;
}

QWidget* MarketplacePage::buildInlineError(const QString& messageText, std::function<void()> retry) {
  const DrevikAppTheme& theme = themeOf(this);
  auto* box = new Panel(theme.colors.errorContainer.isValid() ? theme.colors.errorContainer : theme.colors.error,
                        QColor(), 12);
  box->setObjectName(QStringLiteral("marketplace-inline-error"));
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(16, 8, 8, 8);
  row->addWidget(label(messageText, theme.text.bodyMedium, theme.colors.onErrorContainer, QStringLiteral("message"), true), 1);
  auto* button = new QPushButton(strings(this).retry);
  button->setObjectName(QStringLiteral("marketplace-inline-retry"));
  setButtonVariant(button, ButtonVariant::text);
  connect(button, &QPushButton::clicked, this, [retry] { retry(); });
  row->addWidget(button);
  return box;
}

MarketplaceLineupCard* MarketplacePage::buildCard(const MarketplaceApp& app, int position) {
  const DrevikAppTheme& theme = themeOf(this);
  const AppStrings& s = strings(this);
  const QString lang = languageCode();
  const bool busy = busyAppId_ == app.id;
  const bool starting = startingAppId_ == app.id;
  const ImageRequestHeaders headers = assetRequestHeaders();
  auto provider = [&](const std::optional<QString>& reference) -> std::optional<CachedNetworkImageProvider> {
    const std::optional<QUrl> url = resolveMarketplaceAsset(reference, apiBaseUri_);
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
  auto* artwork = new MarketplaceLineupArtwork(preset.color, picture,
                                               picture ? std::nullopt : std::optional<QString>(app.slug));
  artwork->setObjectName(picture ? QStringLiteral("marketplace-card-picture-") + app.slug
                                 : MarketplacePageKeys::generatedArtwork(app.slug));
  MarketplaceLineupRating* rating = nullptr;
  if (const auto promotion = app.promotionRating()) rating = new MarketplaceLineupRating(promotion->stars, promotion->label);
  auto* cover = new MarketplaceLineupCover(artwork, marketplacePresetGlyph(preset.icon), rating);
  cover->setObjectName(MarketplacePageKeys::artwork(app.slug));
  column->addWidget(cover);

  const MarketplaceStatusPresentation status = marketplaceStatusPresentation(s, app, starting);
  auto* chips = new QWidget;
  chips->setObjectName(QStringLiteral("marketplace-chips-") + app.slug);
  auto* flow = new FlowLayout(chips, 8, 8);
  flow->setContentsMargins(16, 0, 16, 0);
  auto* chip = new MarketplaceLineupStatus(status.label, marketplaceIconGlyph(status.icon),
                                           marketplaceToneColor(status.tone, theme.colors));
  chip->setObjectName(QStringLiteral("marketplace-status-") + app.slug);
  flow->addWidget(chip);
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

  QWidget* trailing = nullptr;
  const bool subscribed = app.isSubscribed();
  switch (marketplaceHeadingControl(app, subscribed)) {
    case MarketplaceHeadingControl::manage: {
      auto* manage = new QToolButton;
      manage->setObjectName(QStringLiteral("marketplace-manage-") + app.slug);
      manage->setIcon(AppIcon::icon(marketplaceIconGlyph(MarketplaceIcon::manage)));
      manage->setToolTip(text(this, u"Manage app", u"管理应用"));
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
  if (summary.isEmpty()) summary = app.localizedCategory(lang);
  column->addWidget(new MarketplaceLineupHeading(app.localizedDisplayName(lang), summary, trailing));

  // Actions: the primary button and the details button.
  const MarketplacePrimaryPresentation primary = marketplacePrimaryPresentation(s, app, busy, starting);
  auto* primaryButton = new QPushButton(AppIcon::icon(marketplaceIconGlyph(primary.icon)), primary.label);
  primaryButton->setObjectName(MarketplacePageKeys::primaryAction(app.slug));
  setButtonVariant(primaryButton, ButtonVariant::filled);
  primaryButton->setEnabled(primary.enabled);
  connect(primaryButton, &QPushButton::clicked, this, [this, app, primaryButton] {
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
  MarketplaceLineupCard* card = reusable_.take(app.slug).data();
  if (card) {
    card->setLogo(logo);
    card->setBody(body);
    card->setActions(actions);
  } else {
    card = new MarketplaceLineupCard(logo, body, actions);
    card->setIdentityKey(app.slug);
  }
  card->setObjectName(MarketplacePageKeys::card(app.slug));
  cards_.insert(app.slug, card);
  return card;
}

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
        scroll->setMaximumHeight(420);
        auto* inner = new QWidget;
        auto* column = new QVBoxLayout(inner);
        column->setContentsMargins(24, 24, 24, 12);
        column->setSpacing(12);
        TextStyle title = theme.text.titleLarge;
        title.weight = 800;
        column->addWidget(label(app.localizedDisplayName(lang), title, theme.colors.onSurface, QStringLiteral("title"), true));
        auto* chipRow = new QWidget;
        auto* chips = new FlowLayout(chipRow, 8, 8);
        QStringList chipTexts = {app.localizedCategory(lang), marketplacePricingLabel(s, app.pricingMode)};
        if (app.publisherOrgName) chipTexts << *app.publisherOrgName;
        int i = 0;
        for (const QString& t : chipTexts) {
          if (t.trimmed().isEmpty()) continue;
          auto* chip = label(t, theme.text.labelSmall, theme.colors.onSurface, QStringLiteral("detail-chip-%1").arg(i++));
          chip->setProperty("detailChip", true);
          chips->addWidget(chip);
        }
        column->addWidget(chipRow);
        QLabel* hero = label(QString(), theme.text.bodyMedium, labels::mutedTextColor(theme.colors), QStringLiteral("hero"), true);
        hero->setTextFormat(Qt::RichText);
        hero->setText(QStringLiteral("<div style=\"line-height:150%\">%1</div>").arg(app.localizedHero(lang).toHtmlEscaped()));
        column->addWidget(hero);
        const QStringList capabilities = app.capabilities();
        if (!capabilities.isEmpty()) {
          column->addWidget(label(pickText(s, u"Capabilities", u"能力"), theme.text.titleSmall, theme.colors.onSurface,
                                  QStringLiteral("capabilities-title")));
          for (const QString& c : capabilities) {
            column->addWidget(label(QStringLiteral("• ") + c, theme.text.bodyMedium, theme.colors.onSurface, {}, true));
          }
        }
        scroll->setWidget(inner);
        outer->addWidget(scroll);
        auto* close = new QPushButton(AppIcon::icon(kCloseGlyph), pickText(s, u"Close", u"关闭"));
        close->setObjectName(QStringLiteral("marketplace-details-close"));
        close->setMinimumHeight(48);
        setButtonVariant(close, ButtonVariant::text);
        QObject::connect(close, &QPushButton::clicked, content, [content] {
          if (Navigator* navigator = Navigator::maybeOf(content)) navigator->pop();
        });
        outer->addWidget(close, 0, Qt::AlignRight);
        return content;
      },
      options);
}

}  // namespace vorlix
