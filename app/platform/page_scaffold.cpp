#include "app/platform/page_scaffold.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

#include "app/core/theme/app_icon.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/styled_labels.h"
#include "app/platform/navigator.h"

namespace vorlix {
namespace {

constexpr char32_t kArrowLeftGlyph = 0xE048;
constexpr char32_t kMenuGlyph = 0xE115;

// Silences tooltips inside covered pages: one application filter for every scaffold.
class TooltipGate : public QObject {
 public:
  static void ensureInstalled() {
    static TooltipGate* gate = [] {
      auto* g = new TooltipGate;
      g->setParent(qApp);
      qApp->installEventFilter(g);
      return g;
    }();
    (void)gate;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ToolTip || !watched->isWidgetType()) return false;
    for (auto* w = static_cast<QWidget*>(watched); w; w = w->parentWidget()) {
      if (auto* scaffold = qobject_cast<PageScaffold*>(w)) {
        if (!scaffold->tooltipsVisible()) {
          event->accept();
          return true;
        }
      }
    }
    return false;
  }
};

QToolButton* makeIconButton(char32_t glyph, const QString& objectName, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(objectName);
  button->setIcon(AppIcon::icon(glyph));
  button->setIconSize(QSize(22, 22));
  button->setAutoRaise(true);
  button->setMinimumSize(48, 48);
  button->setCursor(Qt::PointingHandCursor);
  setButtonVariant(button, ButtonVariant::icon);
  return button;
}

// Scrim and panel of an open drawer.
class DrawerLayer : public QWidget {
 public:
  explicit DrawerLayer(PageScaffold* scaffold) : QWidget(scaffold), scaffold_(scaffold) {
    setObjectName(QStringLiteral("page-scaffold-drawer-layer"));
    setFocusPolicy(Qt::StrongFocus);
    hide();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QColor scrim = themeOf(this).colors.scrim;
    scrim.setAlphaF(0.32);
    painter.fillRect(rect(), scrim);
  }
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    QWidget* drawer = scaffold_->drawer();
    if (drawer && drawer->geometry().contains(event->position().toPoint())) return;
    scaffold_->closeDrawer();
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) {
      event->accept();
      scaffold_->closeDrawer();
      return;
    }
    QWidget::keyPressEvent(event);
  }

 private:
  PageScaffold* scaffold_;
};

}  // namespace

// ---- AppBar ----

AppBar::AppBar(const QString& title, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("app-bar"));
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(4, 4, 8, 4);
  row_->setSpacing(4);

  leadingSlot_ = new QWidget(this);
  leadingLayout_ = new QHBoxLayout(leadingSlot_);
  leadingLayout_->setContentsMargins(0, 0, 0, 0);
  back_ = makeIconButton(kArrowLeftGlyph, QStringLiteral("app-bar-back"), leadingSlot_);
  drawerButton_ = makeIconButton(kMenuGlyph, QStringLiteral("app-bar-drawer"), leadingSlot_);
  leadingLayout_->addWidget(back_);
  leadingLayout_->addWidget(drawerButton_);
  back_->hide();
  drawerButton_->hide();
  row_->addWidget(leadingSlot_);
  row_->addStretch(1);

  actionsBox_ = new QWidget(this);
  actionsLayout_ = new QHBoxLayout(actionsBox_);
  actionsLayout_->setContentsMargins(0, 0, 0, 0);
  actionsLayout_->setSpacing(8);
  row_->addWidget(actionsBox_);

  titleLabel_ = new labels::ElidedLabel(title, this);
  titleLabel_->setObjectName(QStringLiteral("app-bar-title"));
  titleLabel_->setAlignment(Qt::AlignCenter);
  titleLabel_->setTextFormat(Qt::PlainText);
  const DrevikAppTheme& theme = themeOf(this);
  titleLabel_->setFont(theme.components.appBar.title.font(font()));

  connect(back_, &QToolButton::clicked, this, [this] {
    if (Navigator* navigator = Navigator::maybeOf(this)) navigator->maybePop();
  });
  connect(drawerButton_, &QToolButton::clicked, this, [this] {
    if (PageScaffold* scaffold = PageScaffold::maybeOf(this)) scaffold->openDrawer();
  });
  followTheme(this);
  retranslate();
}

void AppBar::setTitle(const QString& title) {
  englishTitle_.clear();
  chineseTitle_.clear();
  titleLabel_->setFullText(title);
  placeTitle();
}

void AppBar::setTitle(const QString& english, const QString& chinese) {
  englishTitle_ = english;
  chineseTitle_ = chinese;
  titleLabel_->setFullText(pickText(this, englishTitle_, chineseTitle_));
  placeTitle();
}

QString AppBar::title() const { return titleLabel_->fullText(); }

void AppBar::setTitleWidget(QWidget* widget) {
  if (titleWidget_) titleWidget_->deleteLater();
  titleWidget_ = widget;
  if (widget) {
    widget->setParent(this);
    widget->show();
  }
  titleLabel_->setVisible(!widget);
  placeTitle();
}

void AppBar::addAction(QWidget* action) {
  if (!action) return;
  actions_.append(action);
  actionsLayout_->addWidget(action);
}

void AppBar::setLeading(QWidget* leading) {
  if (leading_ && leading_ != leading) leading_->deleteLater();
  leading_ = leading;
  if (leading) leadingLayout_->addWidget(leading);
  updateLeading();
}

void AppBar::setAutomaticallyImplyLeading(bool imply) {
  implyLeading_ = imply;
  updateLeading();
}

void AppBar::updateLeading() {
  bool showBack = false;
  bool showDrawer = false;
  if (!leading_ && implyLeading_) {
    const PageScaffold* scaffold = PageScaffold::maybeOf(this);
    if (scaffold && scaffold->drawer()) {
      showDrawer = true;
    } else {
      const Route* route = Navigator::routeOf(this);
      showBack = route && route->isActive() && !route->isFirst();
    }
  }
  back_->setVisible(showBack);
  drawerButton_->setVisible(showDrawer);
  leadingSlot_->setVisible(leading_ || showBack || showDrawer);
  placeTitle();
}

void AppBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), themeOf(this).components.appBar.background);
}

bool AppBar::event(QEvent* event) {
  // The layout has placed the leading control and the actions by now.
  const bool handled = QWidget::event(event);
  if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest ||
      event->type() == QEvent::Show) {
    placeTitle();
  }
  return handled;
}

void AppBar::placeTitle() {
  // The title is centred on the bar, but never under the leading control or the actions.
  const int left = leadingSlot_->isVisibleTo(this) ? leadingSlot_->geometry().right() + 8 : 16;
  const int right = actionsBox_->geometry().left() - 8;
  QWidget* title = titleWidget_ ? titleWidget_.data() : titleLabel_;
  const int wanted = std::min(title->sizeHint().width(), std::max(0, right - left));
  int x = (width() - wanted) / 2;
  x = std::clamp(x, left, std::max(left, right - wanted));
  const QRect geometry(x, 0, wanted, height());
  if (title->geometry() != geometry) title->setGeometry(geometry);
}

void AppBar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A bar made before it had a parent read the language of no scope: read it again.
  retranslate();
  updateLeading();
}

void AppBar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

void AppBar::retranslate() {
  if (!englishTitle_.isEmpty() || !chineseTitle_.isEmpty()) {
    titleLabel_->setFullText(pickText(this, englishTitle_, chineseTitle_));
    placeTitle();
  }
  back_->setToolTip(pickText(this, u"Back", u"返回"));
  back_->setAccessibleName(back_->toolTip());
  drawerButton_->setToolTip(pickText(this, u"Open navigation menu", u"打开导航菜单"));
  drawerButton_->setAccessibleName(drawerButton_->toolTip());
}

// ---- PageScaffold ----

PageScaffold::PageScaffold(QWidget* parent) : QWidget(parent) {
  TooltipGate::ensureInstalled();
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  drawerLayer_ = new DrawerLayer(this);
  followTheme(this);
}

PageScaffold::~PageScaffold() {
  for (const QMetaObject::Connection& c : navigatorConnections_) disconnect(c);
}

PageScaffold* PageScaffold::maybeOf(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* scaffold = qobject_cast<const PageScaffold*>(w)) {
      return const_cast<PageScaffold*>(scaffold);
    }
  }
  return nullptr;
}

void PageScaffold::replaceIn(QVBoxLayout* layout, QPointer<QWidget>& slot, QWidget* widget,
                             int index, int stretch) {
  if (slot == widget) return;
  if (slot) {
    layout->removeWidget(slot);
    slot->deleteLater();
  }
  slot = widget;
  if (!widget) return;
  // Keep the order app bar, body, bottom bar whatever order they are set in.
  int at = 0;
  const QWidget* order[] = {appBar_, body_, bottomBar_};
  for (int i = 0; i < index; ++i) {
    if (order[i] && order[i] != widget) ++at;
  }
  layout->insertWidget(at, widget, stretch);
  widget->show();
}

void PageScaffold::setAppBar(QWidget* appBar) {
  replaceIn(column_, appBar_, appBar, 0, 0);
  if (auto* bar = qobject_cast<AppBar*>(appBar)) bar->updateLeading();
}

void PageScaffold::setBody(QWidget* body) { replaceIn(column_, body_, body, 1, 1); }

void PageScaffold::setBackgroundColor(std::optional<QColor> color) {
  background_ = color;
  update();
}

void PageScaffold::setDrawer(QWidget* drawer) {
  if (drawer_ == drawer) return;
  const bool wasOpen = isDrawerOpen();
  if (drawer_) drawer_->deleteLater();
  drawer_ = drawer;
  if (drawer) {
    drawer->setParent(drawerLayer_);
    drawer->setObjectName(drawer->objectName().isEmpty() ? QStringLiteral("page-scaffold-drawer")
                                                         : drawer->objectName());
    drawer->setAttribute(Qt::WA_StyledBackground);
    setThemeSurface(drawer, ThemeSurface::drawer);
    drawer->show();
    placeDrawer();
  } else if (wasOpen) {
    closeDrawer();
  }
  if (auto* bar = qobject_cast<AppBar*>(appBar_.data())) bar->updateLeading();
}

void PageScaffold::setOnDrawerChanged(std::function<void(bool)> onDrawerChanged) {
  onDrawerChanged_ = std::move(onDrawerChanged);
}

void PageScaffold::setBottomNavigationBar(QWidget* bar) { replaceIn(column_, bottomBar_, bar, 2, 0); }

void PageScaffold::setFloatingActionButton(QWidget* button) {
  if (fab_ == button) return;
  if (fab_) fab_->deleteLater();
  fab_ = button;
  if (button) {
    button->setParent(this);
    button->show();
    placeFloating();
  }
}

void PageScaffold::openDrawer() {
  if (!drawer_ || isDrawerOpen()) return;
  drawerLayer_->setGeometry(rect());
  placeDrawer();
  drawerLayer_->show();
  drawerLayer_->raise();
  drawerLayer_->setFocus(Qt::OtherFocusReason);
  if (onDrawerChanged_) onDrawerChanged_(true);
}

void PageScaffold::closeDrawer() {
  if (!isDrawerOpen()) return;
  drawerLayer_->hide();
  if (onDrawerChanged_) onDrawerChanged_(false);
}

bool PageScaffold::isDrawerOpen() const { return drawerLayer_->isVisibleTo(this); }

bool PageScaffold::tooltipsVisible() const {
  if (!isVisible()) return false;
  const QWidget* w = this;
  while (w) {
    const Route* route = Navigator::routeOf(w);
    if (!route) return true;
    if (!route->isCurrent()) return false;
    // The navigator is itself a page (or part of one) of any navigator holding it.
    w = route->navigator();
  }
  return true;
}

void PageScaffold::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), background_.value_or(themeOf(this).colors.surface));
}

void PageScaffold::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  drawerLayer_->setGeometry(rect());
  placeDrawer();
  placeFloating();
}

void PageScaffold::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  watchNavigators();
  placeFloating();
  if (auto* bar = qobject_cast<AppBar*>(appBar_.data())) bar->updateLeading();
}

bool PageScaffold::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange) watchNavigators();
  if (event->type() == QEvent::LayoutRequest) placeFloating();
  return QWidget::event(event);
}

void PageScaffold::placeFloating() {
  if (!fab_) return;
  const QSize size =
      fab_->sizeHint().expandedTo(fab_->minimumSize()).boundedTo(fab_->maximumSize());
  int bottom = height() - kFloatingMargin;
  if (bottomBar_ && bottomBar_->isVisible()) bottom = bottomBar_->geometry().top() - kFloatingMargin;
  fab_->setGeometry(width() - kFloatingMargin - size.width(), bottom - size.height(), size.width(),
                    size.height());
  fab_->raise();
  if (drawerLayer_->isVisible()) drawerLayer_->raise();
}

void PageScaffold::placeDrawer() {
  if (!drawer_) return;
  const int width = std::max(0, std::min(kDrawerMaxWidth, this->width() - 56));
  drawer_->setGeometry(0, 0, width, height());
}

void PageScaffold::watchNavigators() {
  for (const QMetaObject::Connection& c : navigatorConnections_) disconnect(c);
  navigatorConnections_.clear();
  for (Navigator* navigator = Navigator::maybeOf(this); navigator;
       navigator = navigator->parentNavigator()) {
    auto changed = [this] { coverageMayHaveChanged(); };
    navigatorConnections_.append(connect(navigator, &Navigator::routePushed, this, changed));
    navigatorConnections_.append(connect(navigator, &Navigator::routePopped, this, changed));
    navigatorConnections_.append(connect(navigator, &Navigator::routeRemoved, this, changed));
    navigatorConnections_.append(connect(navigator, &Navigator::routeReplaced, this, changed));
  }
}

void PageScaffold::coverageMayHaveChanged() {
  if (auto* bar = qobject_cast<AppBar*>(appBar_.data())) bar->updateLeading();
  if (!tooltipsVisible() && QToolTip::isVisible()) QToolTip::hideText();
}

}  // namespace vorlix
