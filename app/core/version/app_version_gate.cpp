#include "app/core/version/app_version_gate.h"

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>

#include <cstdlib>
#endif

#include "app/core/theme/app_icon.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_toast.h"
#include "app/core/async/launch.h"
#include "app/core/diagnostics.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/errors.h"
#include "app/core/theme/theme_controller.h"
#include "app/platform/app_dialog.h"
#include "app/platform/system/app_lifecycle.h"
#include "app/core/scope.h"
#include "app/platform/system/url_launcher.h"

namespace vorlix {

namespace {

constexpr char32_t kRefreshGlyph = 0xE145;  // Lucide "refresh-cw"
constexpr int kGap = 12;
constexpr int kMinTapSize = 48;
constexpr int kSpinnerSize = 24;

// ---- texts (Chinese when the locale resolved for the widget is Chinese) ----

QString noUpdatesText(const QWidget* w) { return pickText(w, u"No updates available", u"未发现新版本"); }
QString checkFailedText(const QWidget* w) {
  return pickText(w, u"Unable to check for updates. Try again later.", u"无法检查更新，请稍后重试。");
}
QString titleText(const QWidget* w, bool force) {
  return force ? pickText(w, u"Update required", u"需要更新") : pickText(w, u"Update available", u"发现新版本");
}
QString messageText(const QWidget* w, bool force) {
  return force ? pickText(w, u"Update to the latest version to continue.", u"请更新到最新版本后继续使用。")
               : pickText(w, u"A new version is available.", u"新版本已发布。");
}
QString openFailedText(const QWidget* w) {
  return pickText(w, u"Unable to open the update link. Please try again.", u"无法打开更新地址，请稍后重试。");
}
QString notNowText(const QWidget* w) { return pickText(w, u"Not now", u"稍后再说"); }
QString updateNowText(const QWidget* w) { return pickText(w, u"Update now", u"立即更新"); }
QString checkForUpdatesText(const QWidget* w) { return pickText(w, u"Check for updates", u"检查更新"); }
QString checkingText(const QWidget* w) { return pickText(w, u"Checking for updates", u"正在检查更新"); }

// The bare class name of what was thrown, for the diagnostic line.
QString errorTypeName(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    const char* raw = typeid(e).name();
    QString name = QString::fromLatin1(raw);
#if defined(__GNUG__)
    int status = 0;
    char* demangled = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
    if (status == 0 && demangled) name = QString::fromLatin1(demangled);
    std::free(demangled);
#endif
    name.remove(QStringLiteral("class ")).remove(QStringLiteral("struct "));
    const qsizetype colon = name.lastIndexOf(QStringLiteral("::"));
    return colon >= 0 ? name.mid(colon + 2) : name;
  } catch (...) {
    return QStringLiteral("unknown");
  }
}

void reportCheckFailure(std::exception_ptr error, QWidget* feedback) {
  debugLog("[app_version]", QStringLiteral("check failed: ") + errorTypeName(error));
  if (feedback) AppToast::show(feedback, checkFailedText(feedback), AppToastTone::error);
}

void reportNoUpdate(QWidget* feedback) {
  AppToast::show(feedback, noUpdatesText(feedback), AppToastTone::success);
}

[[noreturn]] void throwUnavailableUpdateUrl() { throw FormatException(QStringLiteral("Unavailable update URL")); }

QCoro::Task<bool> openWithLauncher(std::shared_ptr<UrlLauncher> launcher, QUrl url) {
  co_return launcher->openExternal(url);
}

AppDialogOptions updateDialogOptions(const QPointer<QWidget>& feedback, bool force) {
  AppDialogOptions options;
  options.anchorContext = feedback;
  options.barrierDismissible = !force;
  options.useRootNavigator = true;
  return options;
}

AppDialogBuilder updateDialogBuilder(const AppVersionUpdate& update, const AppVersionOpenUrl& openUrl) {
  return [update, openUrl](QWidget* parent) -> QWidget* {
    return new AppVersionUpdateDialog(update, openUrl, parent);
  };
}

QLabel* wrappedLabel(const QString& text, QWidget* parent, const char* name) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// A scroll area as tall as its content, so the dialog grows with it (an error line appearing)
// until the window's height is reached; only then does the content scroll.
class FittingScrollArea : public QScrollArea {
 public:
  explicit FittingScrollArea(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
  }

  void setContent(QWidget* content) {
    setWidget(content);
    content->setAutoFillBackground(false);
    content->installEventFilter(this);
  }

  QSize sizeHint() const override {
    const QWidget* content = widget();
    if (!content) return QScrollArea::sizeHint();
    const QSize hint = content->sizeHint();
    const int height = content->hasHeightForWidth() ? content->heightForWidth(hint.width()) : hint.height();
    return {hint.width(), std::max(height, hint.height())};
  }
  QSize minimumSizeHint() const override { return {0, 0}; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::eventFilter(watched, event);
  }
};

// A circular progress indicator: a turning arc of stroke width 2.
class Spinner : public QWidget {
 public:
  explicit Spinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(kSpinnerSize, kSpinnerSize);
    timer_.setInterval(16);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      angle_ = (angle_ + 6) % 360;
      update();
    });
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    timer_.start();
  }
  void hideEvent(QHideEvent* event) override {
    QWidget::hideEvent(event);
    timer_.stop();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::WindowText), 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    painter.drawArc(box, -angle_ * 16, 270 * 16);
  }

 private:
  QTimer timer_;
  int angle_ = 0;
};

}  // namespace

std::optional<QUrl> usableUpdateUrl(const QString& link) {
  QString text = link.trimmed();
  text.replace(QStringLiteral("\\://"), QStringLiteral("://"));
  const QUrl url(text, QUrl::TolerantMode);
  if (!url.isValid()) return std::nullopt;
  static const QStringList schemes = {QStringLiteral("https"), QStringLiteral("http"), QStringLiteral("market"),
                                      QStringLiteral("itms-apps")};
  if (!schemes.contains(url.scheme().toLower()) || url.host().isEmpty()) return std::nullopt;
  return url;
}

QString latestVersionLine(const AppVersionUpdate& update) {
  if (update.latestBuildNumber < 1) return update.latestVersion;
  return update.latestVersion + QStringLiteral(" (") + QString::number(update.latestBuildNumber) + QLatin1Char(')');
}

// ---- scope ----

AppVersionCheckScope::AppVersionCheckScope(AppVersionGate* gate, bool manualCheck)
    : QObject(gate), gate_(gate), manualCheck_(manualCheck) {}

void AppVersionCheckScope::checkForUpdates(QWidget* feedbackContext) {
  if (!manualCheck_ || !feedbackContext) return;
  gate_->check(feedbackContext);
}

AppVersionCheckScope* AppVersionCheckScope::maybeOf(const QWidget* widget) {
  return Scope<AppVersionCheckScope>::maybeOf(widget);
}

void AppVersionCheckScope::setChecking(bool checking) {
  if (checking_ == checking) return;
  checking_ = checking;
  emit changed();
}

// ---- gate ----

AppVersionGate::AppVersionGate(AppVersionCheck check, bool enabled, ChildBuilder child,
                               AppVersionGateOptions options, QWidget* parent)
    : QWidget(parent),
      check_(std::move(check)),
      launcher_(options.urlLauncher ? std::move(options.urlLauncher) : std::make_shared<SystemUrlLauncher>()),
      scope_(new AppVersionCheckScope(this, enabled)) {
  openUrl_ = [launcher = launcher_](QUrl url) { return openWithLauncher(launcher, std::move(url)); };
  Scope<AppVersionCheckScope>::provide(this, scope_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (child) {
    child_ = child(this);
    if (child_) layout->addWidget(child_);
  }
  if (options.lifecycle) {
    connect(options.lifecycle, &AppLifecycle::resumed, this, [this] { this->check(); });
  }
}

AppVersionGate::~AppVersionGate() { Scope<AppVersionCheckScope>::clear(this); }

void AppVersionGate::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (firstCheckScheduled_) return;
  firstCheckScheduled_ = true;
  // After the first frame is on screen.
  QTimer::singleShot(0, this, [this] { check(); });
}

void AppVersionGate::check(QWidget* feedbackContext) {
  if (state_ != State::idle || !check_) return;
  launch(runCheck(QPointer<QWidget>(feedbackContext), feedbackContext != nullptr), QStringLiteral("[app_version]"));
}

void AppVersionGate::setState(State state) {
  if (state_ == state) return;
  state_ = state;
  scope_->setChecking(state == State::checking);
  emit stateChanged(state);
}

QCoro::Task<void> AppVersionGate::runCheck(QPointer<QWidget> feedback, bool manual) {
  if (state_ != State::idle) co_return;
  QPointer<AppVersionGate> self(this);
  setState(State::checking);
  std::exception_ptr failure;
  try {
    const std::optional<AppVersionUpdate> update = co_await check_();
    if (!self) co_return;
    if (!update) {
      if (manual && feedback) reportNoUpdate(feedback);
    } else if (manual || update->force || update->key() != lastShownUpdate_) {
      setState(State::showingUpdate);
      co_await showUpdate(*update, feedback);
      if (!self) co_return;
      if (!update->force) lastShownUpdate_ = update->key();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) reportCheckFailure(failure, manual ? feedback.data() : nullptr);
  setState(State::idle);
}

QCoro::Task<void> AppVersionGate::showUpdate(AppVersionUpdate update, QPointer<QWidget> feedback) {
  QWidget* context = feedback ? feedback.data() : static_cast<QWidget*>(this);
  co_await showAppDialogValue(context, updateDialogBuilder(update, openUrl_),
                              updateDialogOptions(feedback, update.force));
}

// ---- update dialog ----

AppVersionUpdateDialog::AppVersionUpdateDialog(AppVersionUpdate update, AppVersionOpenUrl openUrl, QWidget* parent)
    : QWidget(parent), update_(std::move(update)), openUrl_(std::move(openUrl)) {
  setObjectName(QStringLiteral("app-version-update-dialog"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 16);
  layout->setSpacing(16);

  title_ = wrappedLabel(QString(), this, "app-version-title");
  QFont titleFont = title_->font();
  titleFont.setPixelSize(22);
  title_->setFont(titleFont);
  layout->addWidget(title_);

  auto* scroll = new FittingScrollArea(this);
  auto* body = new QWidget(scroll);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kGap);
  message_ = wrappedLabel(QString(), body, "app-version-message");
  column->addWidget(message_);
  if (!update_.latestVersion.isEmpty()) {
    column->addWidget(wrappedLabel(latestVersionLine(update_), body, "app-version-latest"));
  }
  if (update_.releaseNotes && !update_.releaseNotes->trimmed().isEmpty()) {
    column->addWidget(wrappedLabel(*update_.releaseNotes, body, "app-version-notes"));
  }
  errorLabel_ = wrappedLabel(QString(), body, kOpenErrorName);
  errorLabel_->setVisible(false);
  column->addWidget(errorLabel_);
  column->addStretch(1);
  scroll->setContent(body);
  layout->addWidget(scroll, 1);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(8);
  actions->addStretch(1);
  if (!update_.force) {
    notNowButton_ = new QPushButton(this);
    notNowButton_->setObjectName(QString::fromLatin1(kNotNowName));
    setButtonVariant(notNowButton_, ButtonVariant::text);
    notNowButton_->setMinimumSize(kMinTapSize, kMinTapSize);
    connect(notNowButton_, &QPushButton::clicked, this, [this] { close(); });
    actions->addWidget(notNowButton_);
  }
  updateButton_ = new QPushButton(this);
  updateButton_->setObjectName(QString::fromLatin1(kUpdateNowName));
  setButtonVariant(updateButton_, ButtonVariant::text);
  updateButton_->setMinimumSize(kMinTapSize, kMinTapSize);
  connect(updateButton_, &QPushButton::clicked, this, [this] { openLink(); });
  actions->addWidget(updateButton_);
  layout->addLayout(actions);
  applyTexts();
}

bool AppVersionUpdateDialog::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::Show:
    case QEvent::LanguageChange:
      applyTexts();
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

void AppVersionUpdateDialog::applyTexts() {
  if (!updateButton_) return;  // still being built
  title_->setText(titleText(this, update_.force));
  title_->setAccessibleName(title_->text());
  message_->setText(messageText(this, update_.force));
  errorLabel_->setText(openFailedText(this));
  QPalette errorPalette = errorLabel_->palette();
  errorPalette.setColor(QPalette::WindowText, themeOf(this).colors.error);
  errorLabel_->setPalette(errorPalette);
  if (notNowButton_) notNowButton_->setText(notNowText(this));
  updateButton_->setText(updateNowText(this));
}

void AppVersionUpdateDialog::openLink() {
  if (opening_) return;
  launch(runOpen(), QStringLiteral("[app_version]"));
}

void AppVersionUpdateDialog::close() {
  Route* route = Navigator::routeOf(this);
  if (route && route->isActive()) route->navigator()->removeRoute(route);
}

void AppVersionUpdateDialog::setOpening(bool opening) {
  opening_ = opening;
  updateButton_->setEnabled(!opening);
  emit openingChanged(opening);
}

void AppVersionUpdateDialog::setOpenFailed(bool failed) {
  openFailed_ = failed;
  errorLabel_->setVisible(failed);
}

QCoro::Task<void> AppVersionUpdateDialog::runOpen() {
  QPointer<AppVersionUpdateDialog> self(this);
  setOpening(true);
  setOpenFailed(false);
  bool opened = false;
  bool failed = false;
  try {
    const std::optional<QUrl> url = usableUpdateUrl(update_.downloadUrl.value_or(QString()));
    if (!url) throwUnavailableUpdateUrl();
    opened = co_await openUrl_(*url);
    if (!opened) throwUnavailableUpdateUrl();
  } catch (...) {
    failed = true;
  }
  if (!self) co_return;
  if (failed) setOpenFailed(true);
  setOpening(false);
  if (opened && !update_.force) close();
}

// ---- check tile ----

AppVersionCheckTile::AppVersionCheckTile(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("app-version-check-tile"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  row_ = new QWidget(this);
  row_->setMinimumHeight(56);
  auto* layout = new QHBoxLayout(row_);
  layout->setContentsMargins(16, 8, 16, 8);
  layout->setSpacing(16);
  auto* icon = new QLabel(row_);
  icon->setFont(AppIcon::font(20));
  icon->setTextFormat(Qt::PlainText);
  icon->setText(AppIcon::glyph(kRefreshGlyph));
  icon->setFixedSize(24, 24);
  icon->setAlignment(Qt::AlignCenter);
  layout->addWidget(icon);
  title_ = new QLabel(row_);
  title_->setTextFormat(Qt::PlainText);
  layout->addWidget(title_, 1);
  spinner_ = new Spinner(row_);
  spinner_->setVisible(false);
  layout->addWidget(spinner_);
  outer->addWidget(row_);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  attach();
}

QWidget* AppVersionCheckTile::progressIndicator() const {
  return scope_ && scope_->isChecking() && !spinner_->isHidden() ? spinner_ : nullptr;
}

QSize AppVersionCheckTile::sizeHint() const { return isOffered() ? QWidget::sizeHint() : QSize(0, 0); }
QSize AppVersionCheckTile::minimumSizeHint() const {
  return isOffered() ? QWidget::minimumSizeHint() : QSize(0, 0);
}

bool AppVersionCheckTile::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::Show:
      attach();
      break;
    case QEvent::LanguageChange:
      refresh();
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

void AppVersionCheckTile::attach() {
  AppVersionCheckScope* scope = AppVersionCheckScope::maybeOf(this);
  if (scope != scope_) {
    disconnect(scopeConnection_);
    scope_ = scope;
    if (scope_) scopeConnection_ = connect(scope_, &AppVersionCheckScope::changed, this, [this] { refresh(); });
  }
  refresh();
}

void AppVersionCheckTile::refresh() {
  const bool offered = isOffered();
  row_->setVisible(offered);
  setFocusPolicy(offered ? Qt::StrongFocus : Qt::NoFocus);
  title_->setText(checkForUpdatesText(this));
  const bool checking = offered && scope_->isChecking();
  spinner_->setVisible(checking);
  spinner_->setAccessibleName(checkingText(this));
  setAccessibleName(title_->text());
  updateGeometry();
}

void AppVersionCheckTile::activate() {
  if (!isOffered() || scope_->isChecking()) return;
  scope_->checkForUpdates(this);
}

void AppVersionCheckTile::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    event->accept();
    activate();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void AppVersionCheckTile::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
    event->accept();
    activate();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace vorlix
