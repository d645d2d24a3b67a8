#include "app/features/shell/app_drawer.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/core/theme/app_icon.h"
#include "app/core/text/app_strings.h"
#include "app/core/widgets/app_viewport.h"
#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/theme/tech_chrome.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/shell/appearance_preference_section.h"
#include "app/platform/desktop/desktop_navigation_rail.h"
#include "app/platform/navigator.h"
#include "app/platform/page_scaffold.h"

namespace vorlix {
namespace {

constexpr char32_t kNewChatGlyph = 0xE13D;
constexpr char32_t kImageGlyph = 0xE0F6;
constexpr char32_t kVideoGlyph = 0xE0D0;
constexpr char32_t kStudioGlyph = 0xE29B;
constexpr char32_t kStorageGlyph = 0xE32D;
constexpr char32_t kMarketplaceGlyph = 0xE3E4;
constexpr char32_t kPlanGlyph = 0xE0AA;
constexpr char32_t kAiDevelopmentGlyph = 0xE093;
constexpr char32_t kLoginGlyph = 0xE10D;
constexpr char32_t kRegisterGlyph = 0xE1A2;
constexpr char32_t kSettingsGlyph = 0xE154;
constexpr char32_t kOrganizationGlyph = 0xE290;
constexpr char32_t kCheckGlyph = 0xE06C;
constexpr char32_t kBrandGlyph = 0xE371;
constexpr char32_t kAppearanceGlyph = 0xE603;

constexpr int kSplitMinWidth = 760;
constexpr int kSettingsMenuWidth = 264;
constexpr int kMenuGap = 8;

// One destination entry of a signed-in user.
struct DrawerNavTile {
  QString key;
  char32_t icon;
  QString label;
  std::function<void()> onTap;
  bool selected;
};

bool isDestination(const AppDrawerValues& v, DesktopRailDestination d) {
  return v.currentDestination == d;
}

QList<DrawerNavTile> navigation(const QWidget* context, const AppDrawerValues& v) {
  const AuthSessionController& session = *v.authSession;
  const AppStrings& s = strings(context);
  QList<DrawerNavTile> tiles;
  tiles.append({QStringLiteral("chat"), kNewChatGlyph, s.createChat, v.onNewChat, v.chatSelected});
  struct Gated {
    const char* menu;
    char32_t icon;
    QString label;
    const std::function<void()>& action;
    DesktopRailDestination destination;
  };
  const Gated gated[] = {
      {"menu.image", kImageGlyph, pickText(s, u"Generate Images", u"生成图片"),
       v.onOpenImageCreation, DesktopRailDestination::image},
      {"menu.video", kVideoGlyph, pickText(s, u"Create Videos", u"制作视频"),
       v.onOpenVideoCreation, DesktopRailDestination::video},
      {"menu.studio", kStudioGlyph, pickText(s, u"Drama Studio", u"短剧制作"), v.onOpenStudio,
       DesktopRailDestination::studio},
      {"menu.artifacts", kStorageGlyph, s.storageTitle, v.onOpenStorage,
       DesktopRailDestination::storage},
      {"menu.marketplace", kMarketplaceGlyph, pickText(s, u"Marketplace", u"应用市场"),
       v.onOpenMarketplace, DesktopRailDestination::marketplace},
  };
  for (const Gated& entry : gated) {
    if (!entry.action || !session.hasMenuAccess(QLatin1String(entry.menu))) continue;
    tiles.append({QLatin1String(entry.menu), entry.icon, entry.label, entry.action,
                  isDestination(v, entry.destination)});
  }
  if (v.onOpenPlan) {
    tiles.append({QStringLiteral("plan"), kPlanGlyph, pickText(s, u"Subscription management", u"订阅管理"), v.onOpenPlan,
                  isDestination(v, DesktopRailDestination::plan)});
  }
  return tiles;
}

void dropLater(QWidget* widget) {
  if (!widget) return;
  widget->hide();
  widget->setParent(nullptr);
  widget->deleteLater();
}

// A label that elides its one line instead of growing.
class ElidedLabel : public QWidget {
 public:
  ElidedLabel(QString text, TextStyle style, QColor color, QWidget* parent = nullptr)
      : QWidget(parent), text_(std::move(text)), style_(style), color_(color) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(text_);
  }
  QString text() const { return text_; }
  QSize sizeHint() const override {
    const QFontMetrics m(style_.font(font()));
    return QSize(m.horizontalAdvance(text_), m.height());
  }
  QSize minimumSizeHint() const override { return QSize(0, sizeHint().height()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QFont f = style_.font(font());
    p.setFont(f);
    p.setPen(color_);
    const QFontMetrics m(f);
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, m.elidedText(text_, Qt::ElideRight, width()));
  }

 private:
  QString text_;
  TextStyle style_;
  QColor color_;
};

// --- organisation menu ---------------------------------------------------------------------------

// One membership in the menu: glyph, name over the subtitle, and a check on the current one.
class OrganizationEntry : public QAbstractButton {
 public:
  OrganizationEntry(QString title, QString subtitle, bool current, std::function<void()> onTap,
                    QWidget* parent)
      : QAbstractButton(parent),
        title_(std::move(title)),
        subtitle_(std::move(subtitle)),
        current_(current) {
    setText(title_);
    setAccessibleName(title_ + QStringLiteral(", ") + subtitle_);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumHeight(48);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [onTap] { onTap(); });
  }
  bool isCurrent() const { return current_; }
  QString subtitle() const { return subtitle_; }
  QSize sizeHint() const override { return QSize(240, 56); }

 protected:
  void enterEvent(QEnterEvent* e) override { hovered_ = true; update(); QAbstractButton::enterEvent(e); }
  void leaveEvent(QEvent* e) override { hovered_ = false; update(); QAbstractButton::leaveEvent(e); }
  void paintEvent(QPaintEvent*) override {
    const DrevikAppTheme& theme = themeOf(this);
    const auto& tile = theme.components.listTile;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if ((hovered_ || hasFocus()) && isEnabled()) {
      QColor overlay = theme.colors.onSurface;
      overlay.setAlphaF(hasFocus() ? 0.10 : 0.06);
      QPainterPath path;
      path.addRoundedRect(QRectF(rect()).adjusted(4, 2, -4, -2), tile.radius, tile.radius);
      p.fillPath(path, overlay);
    }
    AppIcon::paint(&p, QRectF(16, (height() - 20) / 2.0, 20, 20), kOrganizationGlyph, tile.iconColor);
    const int left = 16 + 20 + 12;
    const int right = width() - 16 - (current_ ? 20 + 12 : 0);
    const QFont titleFont = theme.text.bodyMedium.font(font());
    const QFont subFont = theme.text.bodySmall.font(font());
    const QFontMetrics tm(titleFont), sm(subFont);
    int y = (height() - (tm.height() + sm.height())) / 2;
    p.setFont(titleFont);
    p.setPen(theme.colors.onSurface);
    p.drawText(QRect(left, y, right - left, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               tm.elidedText(title_, Qt::ElideRight, right - left));
    y += tm.height();
    p.setFont(subFont);
    p.setPen(tile.subtitleColor);
    p.drawText(QRect(left, y, right - left, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               sm.elidedText(subtitle_, Qt::ElideRight, right - left));
    if (current_) {
      AppIcon::paint(&p, QRectF(width() - 16 - 20, (height() - 20) / 2.0, 20, 20), kCheckGlyph,
                     theme.colors.primary);
    }
  }

 private:
  QString title_;
  QString subtitle_;
  bool current_;
  bool hovered_ = false;
};

// The open menu's card.
class OrganizationMenuPanel : public QWidget {
 public:
  explicit OrganizationMenuPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("desktop-organization-menu-panel"));
    followTheme(this);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const DrevikAppTheme& theme = themeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const qreal r = theme.components.cornerRadius;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
    p.fillPath(path, theme.colors.surfaceContainer);
    p.setPen(QPen(theme.colors.outlineVariant, 1));
    p.drawPath(path);
  }
};

// Covers the overlay while the menu is open: a press outside the card closes it.
class OrganizationMenuLayer : public QWidget {
 public:
  OrganizationMenuLayer(std::function<void()> onDismiss, std::function<void()> onResize)
      : onDismiss_(std::move(onDismiss)), onResize_(std::move(onResize)) {
    setObjectName(QStringLiteral("desktop-organization-menu-layer"));
    setFocusPolicy(Qt::StrongFocus);
  }
  QWidget* panel = nullptr;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (panel && panel->geometry().contains(event->position().toPoint())) return;
    event->accept();
    if (onDismiss_) onDismiss_();
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) {
      if (onDismiss_) onDismiss_();
      return;
    }
    QWidget::keyPressEvent(event);
  }
  void resizeEvent(QResizeEvent*) override {
    if (onResize_) onResize_();
  }

 private:
  std::function<void()> onDismiss_;
  std::function<void()> onResize_;
};

// The rail button that switches the current organisation through a menu beside it.
class DesktopOrganizationMenu : public QWidget {
 public:
  DesktopOrganizationMenu(AuthSessionController* session, std::function<bool()> onReturnToChat,
                          QWidget* parent = nullptr)
      : QWidget(parent), session_(session), onReturnToChat_(std::move(onReturnToChat)) {
    setObjectName(QStringLiteral("desktop-organization-menu"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    button_ = new DesktopRailButton(kOrganizationGlyph, label(), [this] { toggle(); }, false, this);
    button_->setObjectName(QStringLiteral("desktop-organization-menu-button"));
    layout->addWidget(button_);
  }
  ~DesktopOrganizationMenu() override {
    // The navigator may be part-way through its own teardown: leave it alone and let the
    // layer go with the next turn (or with its parent, whichever comes first).
    if (layer_) layer_->deleteLater();
  }

  void setOnReturnToChat(std::function<bool()> onReturnToChat) {
    onReturnToChat_ = std::move(onReturnToChat);
  }
  DesktopRailButton* button() const { return button_; }
  bool isOpen() const { return !layer_.isNull(); }

  void toggle() {
    if (isOpen()) {
      close();
    } else {
      open();
    }
  }

  void close() {
    if (!layer_) return;
    QWidget* layer = layer_;
    layer_ = nullptr;
    if (Navigator* navigator = navigator_) navigator->overlay()->remove(layer);
    layer->hide();
    // Later: the press that closes the menu may still be on its way through an entry.
    layer->deleteLater();
    button_->setSelected(false);
    button_->setExpanded(false);
  }

  void retranslate() {
    button_->setToolTip(label());
    button_->setAccessibleName(label());
  }

 private:
  QString label() const { return pickText(this, u"Switch organization", u"切换组织"); }

  void open() {
    navigator_ = Navigator::maybeOf(this);
    if (!navigator_ || !session_) return;
    QPointer<DesktopOrganizationMenu> self(this);
    auto* layer = new OrganizationMenuLayer(
        [self] {
          if (self) self->close();
        },
        [self] {
          if (self) self->place();
        });
    layer_ = layer;
    navigator_->overlay()->insert(layer);
    auto* panel = new OrganizationMenuPanel(layer);
    layer->panel = panel;
    panel_ = panel;
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(0);
    const DrevikAppTheme& theme = themeOf(this);
    auto* heading = new ElidedLabel(label(), theme.text.titleSmall, theme.colors.onSurfaceVariant);
    heading->setObjectName(QStringLiteral("desktop-organization-menu-heading"));
    heading->setContentsMargins(16, 0, 16, 0);
    auto* headingRow = new QVBoxLayout;
    headingRow->setContentsMargins(16, 4, 16, 8);
    headingRow->addWidget(heading);
    column->addLayout(headingRow);

    auto* scroll = new QScrollArea(panel);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The card paints the background.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    auto* entries = new QVBoxLayout(list);
    entries->setContentsMargins(0, 0, 0, 0);
    entries->setSpacing(0);
    const std::optional<QString> current = session_->currentOrgId();
    const AppStrings& s = strings(this);
    for (const AuthOrgMembership& membership : session_->organizations()) {
      const QString orgId = membership.orgId;
      auto* entry = new OrganizationEntry(
          AppDrawer::organizationTitle(membership), AppDrawer::organizationSubtitle(s, membership),
          current && *current == orgId, [self, orgId] {
            if (self) self->choose(orgId);
          },
          list);
      entry->setObjectName(QStringLiteral("desktop-organization-entry"));
      entry->setProperty("orgId", orgId);
      entry->setProperty("current", entry->isCurrent());
      entries->addWidget(entry);
    }
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
    naturalHeight_ = 8 + headingRow->sizeHint().height() + list->sizeHint().height() + 8;
    panel->show();
    place();
    layer->setFocus(Qt::PopupFocusReason);
    button_->setSelected(true);
    button_->setExpanded(true);
  }

  void place() {
    if (!layer_ || !panel_) return;
    const int width = AppDrawer::organizationMenuWidth(window()->width());
    int height = std::min(AppDrawer::kOrganizationMenuMaxHeight, naturalHeight_);
    const QPoint topRight = layer_->mapFromGlobal(button_->mapToGlobal(QPoint(button_->width(), 0)));
    int x = topRight.x() + kMenuGap;
    int y = topRight.y();
    height = std::min(height, layer_->height());
    // Kept inside the window: moved up when it would run off the bottom, left off the right.
    if (y + height > layer_->height()) y = std::max(0, layer_->height() - height);
    if (x + width > layer_->width()) x = std::max(0, layer_->width() - width);
    panel_->setGeometry(x, y, width, height);
  }

  void choose(const QString& orgId) {
    close();
    AuthSessionController* session = session_;
    if (!session) return;
    if (session->currentOrgId() != orgId) {
      if (onReturnToChat_ && !onReturnToChat_()) return;
    }
    launch(session->switchOrg(orgId), QStringLiteral("[drawer]"));
  }

  QPointer<AuthSessionController> session_;
  std::function<bool()> onReturnToChat_;
  DesktopRailButton* button_;
  QPointer<Navigator> navigator_;
  QPointer<QWidget> layer_;
  QPointer<QWidget> panel_;
  int naturalHeight_ = 0;
};

// --- settings route --------------------------------------------------------------------------------

// Brand header: the glyph tile, "Vorlix" and a subtitle.
QWidget* brandHeader(const QWidget* context, const QString& subtitle) {
  const DrevikAppTheme& theme = themeOf(context);
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  auto* tile = new QLabel(AppIcon::glyph(kBrandGlyph));
  tile->setFont(AppIcon::font(22));
  tile->setAlignment(Qt::AlignCenter);
  tile->setFixedSize(40, 40);
  tile->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 8px;")
                          .arg(theme.colors.primary.name(QColor::HexArgb),
                               theme.colors.primaryContainer.name(QColor::HexArgb)));
  layout->addWidget(tile);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(new ElidedLabel(QStringLiteral("Vorlix"), theme.text.titleMedium, theme.colors.onSurface));
  texts->addWidget(new ElidedLabel(subtitle, theme.text.bodySmall, theme.components.listTile.subtitleColor));
  layout->addLayout(texts, 1);
  auto* panel = new TechPanel(row, QMargins(14, 14, 14, 14));
  panel->setObjectName(QStringLiteral("drawer-brand-header"));
  return panel;
}

// A list entry that only shows which detail is open.
class MarkedEntry : public QWidget {
 public:
  MarkedEntry(char32_t icon, QString label, QWidget* parent = nullptr)
      : QWidget(parent), icon_(icon), label_(std::move(label)) {
    setMinimumHeight(48);
    setAccessibleName(label_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    followTheme(this);
  }
  QString label() const { return label_; }
  QSize sizeHint() const override { return QSize(200, 48); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const DrevikAppTheme& theme = themeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), theme.components.listTile.radius, theme.components.listTile.radius);
    p.fillPath(path, theme.colors.secondaryContainer);
    AppIcon::paint(&p, QRectF(16, (height() - 20) / 2.0, 20, 20), icon_, theme.colors.onSecondaryContainer);
    p.setFont(theme.components.listTile.title.font(font()));
    p.setPen(theme.colors.onSecondaryContainer);
    p.drawText(QRect(48, 0, width() - 56, height()), Qt::AlignLeft | Qt::AlignVCenter, label_);
  }

 private:
  char32_t icon_;
  QString label_;
};

QPushButton* actionButton(char32_t glyph, const QString& label, ButtonVariant variant,
                          std::function<void()> action) {
  auto* button = new QPushButton(AppIcon::icon(glyph), label);
  setButtonVariant(button, variant);
  button->setCursor(Qt::PointingHandCursor);
  QObject::connect(button, &QPushButton::clicked, button, [action] {
    if (action) action();
  });
  return button;
}

// The settings of the signed-out state: brand, sign-in and registration, the hint, the
// appearance choices and the version. Two panes (the menu and the Appearance detail) when it
// may split and is at least 760 px wide.
class SignedOutDrawer : public QWidget {
 public:
  SignedOutDrawer(bool split, bool offerSignIn, AppDrawerValues values, QWidget* parent = nullptr)
      : QWidget(parent), split_(split), offerSignIn_(offerSignIn), values_(std::move(values)) {
    setObjectName(QStringLiteral("signed-out-settings"));
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
  }

  bool isTwoPane() const { return twoPane_.value_or(false); }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    const bool two = split_ && width() >= kSplitMinWidth;
    if (twoPane_ != two) build(two);
  }
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    if (!twoPane_) build(split_ && width() >= kSplitMinWidth);
  }
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    switch (event->type()) {
      case QEvent::LanguageChange:
      case QEvent::PaletteChange:
      case QEvent::StyleChange:
        scheduleBuild();
        break;
      default:
        break;
    }
  }

 private:
  // Later, and once for a burst: a theme tap inside the section may be what changed the theme.
  void scheduleBuild() {
    if (!twoPane_ || buildPending_) return;
    buildPending_ = true;
    QTimer::singleShot(0, this, [this] {
      buildPending_ = false;
      build(split_ && width() >= kSplitMinWidth);
    });
  }

  void build(bool twoPane) {
    twoPane_ = twoPane;
    while (QLayoutItem* item = layout_->takeAt(0)) {
      dropLater(item->widget());
      delete item;
    }
    QWidget* menu = buildMenu(twoPane);
    if (!twoPane) {
      layout_->addWidget(menu, 1);
      return;
    }
    auto* menuPane = new QWidget;
    menuPane->setObjectName(QStringLiteral("signed-out-settings-menu"));
    menuPane->setFixedWidth(kSettingsMenuWidth);
    auto* menuLayout = new QVBoxLayout(menuPane);
    menuLayout->setContentsMargins(0, 0, 0, 0);
    menuLayout->addWidget(menu);
    layout_->addWidget(menuPane);
    auto* divider = new QWidget;
    divider->setFixedWidth(1);
    divider->setAttribute(Qt::WA_StyledBackground);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(
        themeOf(this).components.divider.color.name(QColor::HexArgb)));
    layout_->addWidget(divider);
    // The detail pane is a navigator of its own, so what it opens opens inside it.
    auto* detailNavigator = new Navigator;
    detailNavigator->pushRoute(buildAppearanceDetail(), RouteSettings{QStringLiteral("appearance"), {}});
    auto* detail = new AppViewport(detailNavigator);
    detail->setObjectName(QStringLiteral("signed-out-settings-detail"));
    layout_->addWidget(detail, 1);
  }

  QWidget* buildAppearanceSection() const {
    return new AppearancePreferenceSection(
        values_.themePreference ? values_.themePreference() : AppThemePreference::system,
        values_.localePreference ? values_.localePreference() : AppLocalePreference::system,
        values_.onThemePreferenceChanged, values_.onLocalePreferenceChanged);
  }

  QWidget* buildAppearanceDetail() const {
    auto* page = new PageScaffold;
    page->setAppBar(new AppBar(pickText(this, u"Appearance", u"外观语言")));
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 8, 16, 16);
    column->addWidget(buildAppearanceSection());
    column->addStretch(1);
    scroll->setWidget(content);
    page->setBody(scroll);
    return page;
  }

  QWidget* buildMenu(bool split) const {
    const AppStrings& s = strings(this);
    const DrevikAppTheme& theme = themeOf(this);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    column->addWidget(brandHeader(this, s.nativeNeuralWorkspace));
    if (offerSignIn_) {
      if (values_.onOpenLogin) {
        auto* login = actionButton(kLoginGlyph, s.loginLabel, ButtonVariant::filled, values_.onOpenLogin);
        login->setObjectName(QStringLiteral("signed-out-settings-login"));
        column->addWidget(login);
      }
      if (values_.onOpenRegister) {
        auto* reg = actionButton(kRegisterGlyph, s.registerLabel, ButtonVariant::outlined,
                                 values_.onOpenRegister);
        reg->setObjectName(QStringLiteral("signed-out-settings-register"));
        column->addWidget(reg);
      }
      auto* hint = new QLabel(s.activationAfterLogin);
      hint->setWordWrap(true);
      hint->setObjectName(QStringLiteral("signed-out-settings-hint"));
      hint->setStyleSheet(QStringLiteral("color: %1;").arg(
          theme.components.listTile.subtitleColor.name(QColor::HexArgb)));
      column->addWidget(hint);
    }
    if (split) {
      auto* marked = new MarkedEntry(kAppearanceGlyph, pickText(s, u"Appearance", u"外观语言"));
      marked->setObjectName(QStringLiteral("signed-out-settings-appearance-entry"));
      column->addWidget(marked);
    } else {
      column->addWidget(buildAppearanceSection());
    }
    if (values_.buildVersionLabel) {
      if (QWidget* version = values_.buildVersionLabel()) column->addWidget(version, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
    scroll->setWidget(content);
    return scroll;
  }

  bool split_;
  bool offerSignIn_;
  AppDrawerValues values_;
  QHBoxLayout* layout_;
  std::optional<bool> twoPane_;
  bool buildPending_ = false;
};

// The page of the settings route: it follows the session while open, showing the settings
// page signed in and the signed-out settings otherwise.
class SettingsRoutePage : public QWidget {
 public:
  explicit SettingsRoutePage(AppDrawerValues values) : values_(std::move(values)) {
    setObjectName(QStringLiteral("desktop-settings-route"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    if (values_.authSession) {
      QObject::connect(values_.authSession, &AuthSessionController::changed, this,
                       [this] { rebuildIfNeeded(); });
    }
    rebuildIfNeeded();
  }

 private:
  void rebuildIfNeeded() {
    const bool signedIn = values_.authSession && values_.authSession->isSignedIn();
    if (signedIn_ == signedIn) return;
    signedIn_ = signedIn;
    if (content_) {
      layout_->removeWidget(content_);
      dropLater(content_);
    }
    QWidget* page = nullptr;
    if (signedIn && values_.buildSettingsPage) page = values_.buildSettingsPage(values_);
    if (!page) {
      auto* scaffold = new PageScaffold;
      scaffold->setAppBar(new AppBar(strings(this).settingsTitle));
      scaffold->setBody(new SignedOutDrawer(true, !signedIn, values_));
      page = scaffold;
    }
    content_ = page;
    layout_->addWidget(page);
  }

  AppDrawerValues values_;
  QVBoxLayout* layout_;
  QPointer<QWidget> content_;
  std::optional<bool> signedIn_;
};

}  // namespace

AppDrawer::AppDrawer(AppDrawerValues values, QWidget* parent)
    : QWidget(parent), values_(std::move(values)) {
  setObjectName(QStringLiteral("app-drawer"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  rail_ = new DesktopNavigationRail({}, nullptr, nullptr, this);
  layout->addWidget(rail_);
  setFixedWidth(DesktopNavigationRail::kWidth);
  rebuild();
}

void AppDrawer::setValues(AppDrawerValues values) {
  values_ = std::move(values);
  rebuild();
}

void AppDrawer::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) {
    rebuild();
    if (auto* menu = dynamic_cast<DesktopOrganizationMenu*>(rail_->organizationMenu())) {
      menu->retranslate();
    }
  }
}

void AppDrawer::rebuild() {
  const AppStrings& s = strings(this);
  const bool signedIn = values_.authSession && values_.authSession->isSignedIn();
  // Kept buttons are updated in place; only a destination that came or went adds or drops one.
  QList<QWidget*> buttons;
  QHash<QString, QPointer<DesktopRailButton>> kept;
  auto addButton = [&](const QString& key, char32_t icon, const QString& label, std::function<void()> action,
                       bool selected) {
    DesktopRailButton* button = buttons_.value(key);
    if (button) {
      button->setIcon(icon);
      button->setLabel(label);
      button->setOnPressed(std::move(action));
      button->setSelected(selected);
    } else {
      button = new DesktopRailButton(icon, label, std::move(action), selected);
      button->setObjectName(QStringLiteral("rail-destination"));
    }
    kept.insert(key, button);
    buttons.append(button);
  };
  if (signedIn) {
    for (const DrawerNavTile& tile : navigation(this, values_)) {
      addButton(tile.key, tile.icon, tile.label, tile.onTap, tile.selected);
    }
    if (values_.onOpenAiDevelopment) {
      addButton(QStringLiteral("aiDevelopment"), kAiDevelopmentGlyph, pickText(s, u"AI Development", u"AI 开发"),
                values_.onOpenAiDevelopment, isDestination(values_, DesktopRailDestination::aiDevelopment));
    }
  } else {
    if (values_.onOpenLogin) {
      addButton(QStringLiteral("login"), kLoginGlyph, s.loginLabel, values_.onOpenLogin,
                isDestination(values_, DesktopRailDestination::login));
    }
    if (values_.onOpenRegister) {
      addButton(QStringLiteral("register"), kRegisterGlyph, s.registerLabel, values_.onOpenRegister,
                isDestination(values_, DesktopRailDestination::registration));
    }
  }
  buttons_ = kept;
  rail_->setDestinations(buttons);

  QWidget* menu = nullptr;
  if (signedIn && values_.authSession->organizations().size() > 1) {
    auto* existing = dynamic_cast<DesktopOrganizationMenu*>(rail_->organizationMenu());
    if (existing) {
      existing->setOnReturnToChat(values_.onReturnToChat);
      menu = existing;
    } else {
      menu = new DesktopOrganizationMenu(values_.authSession, values_.onReturnToChat);
    }
  }
  rail_->setOrganizationMenu(menu);

  const bool settingsSelected = isDestination(values_, DesktopRailDestination::settings);
  if (settingsButton_) {
    settingsButton_->setLabel(s.settingsTitle);
    settingsButton_->setSelected(settingsSelected);
  } else {
    settingsButton_ = new DesktopRailButton(kSettingsGlyph, s.settingsTitle, [this] { openSettings(); }, settingsSelected);
    settingsButton_->setObjectName(QStringLiteral("rail-settings"));
    rail_->setSettingsButton(settingsButton_);
  }
}

Route* AppDrawer::makeSettingsRoute() const {
  return new Route(new SettingsRoutePage(values_), routeSettings(DesktopRailDestination::settings));
}

void AppDrawer::openSettings() {
  if (!values_.onOpenDesktopSettings) return;
  Route* route = makeSettingsRoute();
  // Pushed unless a settings route is still open; an unused route goes away.
  QPointer<Route> guard(route);
  values_.onOpenDesktopSettings(route);
  if (guard && !guard->isActive() && !guard->navigator()) {
    if (QWidget* entry = guard->entry()) entry->deleteLater();
    guard->deleteLater();
  }
}

QString AppDrawer::organizationSubtitle(const AppStrings& strings,
                                        const AuthOrgMembership& membership) {
  const QString word = membership.organization.accountType.trimmed() == QLatin1String("personal")
                           ? strings.accountLabel
                           : strings.organizationLabel;
  const QString role = membership.role.trimmed();
  return role.isEmpty() ? word : word + QStringLiteral(" - ") + role;
}

QString AppDrawer::organizationTitle(const AuthOrgMembership& membership) {
  const QString name = membership.organization.name.trimmed();
  if (!name.isEmpty()) return name;
  const QString slug = membership.organization.slug.value_or(QString()).trimmed();
  if (!slug.isEmpty()) return slug;
  return membership.orgId;
}

int AppDrawer::organizationMenuWidth(int windowWidth) {
  return std::clamp(windowWidth - 88, 0, 320);
}

}  // namespace vorlix
