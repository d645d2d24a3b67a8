#include "app/core/theme/theme_controller.h"

#include <QApplication>
#include <QEvent>
#include <QStyle>
#include <QStyleFactory>
#include <QVariantAnimation>

#include <utility>
#include <vector>

#include "app/core/scope.h"

namespace vorlix {
namespace {

// The one controller whose theme the application shows; set by install().
ThemeController* gInstalled = nullptr;

// The controller a widget follows: the nearest provided one, else the installed one.
ThemeController* controllerFor(const QWidget* widget) {
  if (ThemeController* controller = ThemeController::maybeOf(widget)) return controller;
  return gInstalled;
}

}  // namespace

ThemeController::ThemeController(Brightness brightness, int animationMs, QObject* parent)
    : ThemeController(DrevikAppTheme::standard(Brightness::light),
                      DrevikAppTheme::standard(Brightness::dark), brightness, animationMs, parent) {
}

ThemeController::ThemeController(DrevikAppTheme light, DrevikAppTheme dark, Brightness brightness,
                                 int animationMs, QObject* parent)
    : QObject(parent),
      light_(std::move(light)),
      dark_(std::move(dark)),
      brightness_(brightness),
      animation_(new QVariantAnimation(this)) {
  tokens_ = theme().techTokens;
  animation_->setDuration(std::max(0, animationMs));
  animation_->setStartValue(0.0);
  animation_->setEndValue(1.0);
  animation_->setEasingCurve(QEasingCurve::Linear);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    const std::optional<DrevikTechTokens>& to = theme().techTokens;
    if (!animFrom_ || !to) return;
    tokens_ = animFrom_->lerp(*to, value.toDouble());
    emit techTokensChanged();
  });
  connect(animation_, &QVariantAnimation::finished, this, [this] {
    tokens_ = theme().techTokens;
    animFrom_.reset();
    emit techTokensChanged();
  });
}

ThemeController::~ThemeController() { uninstall(); }

const DrevikAppTheme& ThemeController::theme() const {
  return brightness_ == Brightness::light ? light_ : dark_;
}

void ThemeController::setBrightness(Brightness brightness) {
  if (brightness == brightness_) return;
  const std::optional<DrevikTechTokens> from = tokens_;
  brightness_ = brightness;
  apply();
  emit changed();
  startTokenAnimation(from);
}

void ThemeController::setThemes(DrevikAppTheme light, DrevikAppTheme dark) {
  light_ = std::move(light);
  dark_ = std::move(dark);
  animation_->stop();
  animFrom_.reset();
  tokens_ = theme().techTokens;
  apply();
  emit changed();
  emit techTokensChanged();
}

void ThemeController::startTokenAnimation(std::optional<DrevikTechTokens> from) {
  animation_->stop();
  const std::optional<DrevikTechTokens>& to = theme().techTokens;
  // Without tokens on both sides there is nothing to interpolate: switch at once.
  if (!from || !to || animation_->duration() == 0) {
    animFrom_.reset();
    tokens_ = to;
    emit techTokensChanged();
    return;
  }
  // A switch during a switch starts from the colours on screen, not from the old theme.
  animFrom_ = from;
  animation_->start();
}

QAbstractAnimation* ThemeController::tokenAnimation() const { return animation_; }

void ThemeController::install(QApplication* app) {
  if (app_ == app) return;
  uninstall();
  app_ = app;
  savedPalette_ = QApplication::palette();
  savedStyleSheet_ = app->styleSheet();
  savedFont_ = QApplication::font();
  gInstalled = this;
  // Fusion draws every control from the palette, so the palette and sheet govern the look on
  // every platform.
  if (QApplication::style()->name().compare(QStringLiteral("fusion"), Qt::CaseInsensitive) != 0) {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  }
  apply();
}

void ThemeController::uninstall() {
  if (!app_) return;
  QApplication* app = app_;
  app_.clear();
  if (gInstalled == this) gInstalled = nullptr;
  app->setStyleSheet(savedStyleSheet_);
  QApplication::setPalette(savedPalette_);
  QApplication::setFont(savedFont_);
}

void ThemeController::apply() {
  if (!app_) return;
  const DrevikAppTheme& t = theme();
  QApplication::setPalette(t.palette());
  // The body style is the default text of every widget.
  QApplication::setFont(t.text.bodyMedium.font(savedFont_));
  app_->setStyleSheet(t.styleSheet());
}

void ThemeController::provide(QWidget* host) {
  Scope<ThemeController>::provide(host, this);
  // A controller that goes first must not leave the subtree pointing at it.
  connect(this, &QObject::destroyed, host, [host] { Scope<ThemeController>::clear(host); });
}

ThemeController* ThemeController::maybeOf(const QWidget* widget) {
  return Scope<ThemeController>::maybeOf(widget);
}

ThemeController* ThemeController::installed() { return gInstalled; }

const DrevikAppTheme& themeOf(const QWidget* widget) {
  if (const ThemeController* controller = controllerFor(widget)) {
    return controller->theme();
  }
  static const DrevikAppTheme unthemed = DrevikAppTheme::standard(Brightness::light);
  return unthemed;
}

DrevikTechTokens techTokens(const QWidget* widget) {
  if (const ThemeController* controller = controllerFor(widget)) {
    if (const std::optional<DrevikTechTokens> tokens = controller->techTokens()) return *tokens;
  }
  return DrevikTechTokens::fallback();
}

namespace {

constexpr const char* kStyleSheetHook = "vorlix.styleSheet";

class ThemeFollower : public QObject {
 public:
  explicit ThemeFollower(QWidget* widget) : QObject(widget), widget_(widget) {
    widget->installEventFilter(this);
    attach();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget_ &&
        (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)) {
      attach();
    }
    return false;
  }

 private:
  void attach() {
    ThemeController* controller = controllerFor(widget_);
    if (controller == controller_) return;
    disconnect(changed_);
    disconnect(tokens_);
    controller_ = controller;
    if (controller) {
      changed_ =
          connect(controller, &ThemeController::changed, widget_, qOverload<>(&QWidget::update));
      tokens_ = connect(controller, &ThemeController::techTokensChanged, widget_,
                        qOverload<>(&QWidget::update));
    }
    widget_->update();
  }

  QWidget* widget_;
  QPointer<ThemeController> controller_;
  QMetaObject::Connection changed_;
  QMetaObject::Connection tokens_;
};

// The theme hooks of one widget, run in the order they were set.
class ThemeHooks : public QObject {
 public:
  static constexpr const char* kName = "vorlix.themeHooks";

  explicit ThemeHooks(QWidget* widget) : QObject(widget), widget_(widget) {
    setObjectName(QString::fromLatin1(kName));
    widget->installEventFilter(this);
    controller_ = controllerFor(widget);
    connectController();
  }

  static ThemeHooks* of(QWidget* widget, bool create) {
    for (QObject* child : widget->children()) {
      if (child->objectName() == QLatin1String(kName)) return static_cast<ThemeHooks*>(child);
    }
    return create ? new ThemeHooks(widget) : nullptr;
  }

  void set(QByteArray key, std::function<void(const DrevikAppTheme&)> apply) {
    if (!key.isEmpty()) {
      for (auto& hook : hooks_) {
        if (hook.first == key) {
          hook.second = std::move(apply);
          hook.second(themeOf(widget_));
          return;
        }
      }
    }
    hooks_.emplace_back(std::move(key), std::move(apply));
    hooks_.back().second(themeOf(widget_));
  }

  void clear(const QByteArray& key) {
    std::erase_if(hooks_, [&](const auto& hook) { return hook.first == key; });
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // A style sheet's style, polishing a widget again (a move to another parent does), puts back
    // the palette the widget had when it was first polished: the hooks paint over it again.
    if (watched == widget_ && event->type() == QEvent::StyleChange) {
      // Not the style sheets a hook sets: setting one is itself a change of style.
      if (!running_) runAll(kStyleSheetHook);
      return false;
    }
    if (watched == widget_ &&
        (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)) {
      ThemeController* controller = controllerFor(widget_);
      if (controller != controller_) {
        controller_ = controller;
        connectController();
        runAll();
      }
    }
    return false;
  }

 private:
  void connectController() {
    disconnect(changed_);
    if (controller_) changed_ = connect(controller_, &ThemeController::changed, this, [this] { runAll(); });
  }

  void runAll(const char* except = nullptr) {
    const DrevikAppTheme& theme = themeOf(widget_);
    const bool wasRunning = std::exchange(running_, true);
    // A hook may set another; iterate by index over a list that may grow.
    for (std::size_t i = 0; i < hooks_.size(); ++i) {
      if (except && hooks_[i].first == except) continue;
      auto apply = hooks_[i].second;
      apply(theme);
    }
    running_ = wasRunning;
  }

  QWidget* widget_;
  QPointer<ThemeController> controller_;
  QMetaObject::Connection changed_;
  std::vector<std::pair<QByteArray, std::function<void(const DrevikAppTheme&)>>> hooks_;
  bool running_ = false;
};

}  // namespace

void onThemeChange(QWidget* widget, std::function<void(const DrevikAppTheme&)> apply,
                   const char* key) {
  ThemeHooks::of(widget, true)->set(key ? QByteArray(key) : QByteArray(), std::move(apply));
}

void clearThemeHook(QWidget* widget, const char* key) {
  if (ThemeHooks* hooks = ThemeHooks::of(widget, false)) hooks->clear(QByteArray(key));
}

void setThemedStyleSheet(QWidget* widget, std::function<QString(const DrevikAppTheme&)> sheet) {
  onThemeChange(
      widget, [widget, sheet = std::move(sheet)](const DrevikAppTheme& theme) {
        widget->setStyleSheet(sheet(theme));
      },
      kStyleSheetHook);
}

void followTheme(QWidget* widget) {
  static const char* const kFollowing = "vorlix.followsTheme";
  if (widget->property(kFollowing).toBool()) return;
  widget->setProperty(kFollowing, true);
  new ThemeFollower(widget);
}

}  // namespace vorlix
