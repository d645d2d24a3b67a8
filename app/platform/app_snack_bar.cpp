/*
 * Puts a short-lived message bar over a page and keeps track of it through one shared pointer,
 * currentBar. A call to show finds the host, dismisses the bar before it and builds a new one,
 * which is a plain child of the host outside any layout. The bar therefore positions itself: once
 * when built and again whenever its event filter sees the host resize. It ends through its own
 * timer, through dismiss, or with its host.
 */
#include "app/platform/app_snack_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include <algorithm>

#include "app/core/text/white_space.h"
#include "app/core/theme/theme_controller.h"

namespace vorlix {

namespace {
constexpr int kMargin = 16;
constexpr int kMaxWidth = 560;
constexpr int kRadius = 8;

// A QPointer, because a host that is destroyed takes its bar along; the pointer then reads as null
// instead of dangling.
QPointer<AppSnackBar>& currentBar() {
  static QPointer<AppSnackBar> bar;
  return bar;
}

QWidget* hostFor(QWidget* context) {
  for (QWidget* w = context; w; w = w->parentWidget()) {
    if (w->property(AppSnackBar::kHostProperty).toBool()) return w;
    if (w->isWindow()) return w;
  }
  return nullptr;
}
}  // namespace

bool AppSnackBar::show(QWidget* context, const QString& message, std::chrono::milliseconds duration) {
  const QString text = trimWhiteSpace(message);
  if (text.isEmpty() || !context || !context->isVisible()) return false;
  QWidget* host = hostFor(context);
  if (!host) return false;
  dismiss();
  auto* bar = new AppSnackBar(host, text, duration);
  currentBar() = bar;
  // Qualified because the static show of this class hides the inherited one.
  bar->QWidget::show();
  bar->raise();
  return true;
}

void AppSnackBar::dismiss() {
  if (AppSnackBar* bar = currentBar()) {
    currentBar() = nullptr;
    bar->hide();
    bar->deleteLater();
  }
}

AppSnackBar* AppSnackBar::current() { return currentBar(); }

void AppSnackBar::markHost(QWidget* page) { page->setProperty(kHostProperty, true); }

AppSnackBar::AppSnackBar(QWidget* host, const QString& message, std::chrono::milliseconds duration)
    : QWidget(host), label_(new QLabel(this)), timer_(new QTimer(this)), duration_(duration) {
  setObjectName(QString::fromLatin1(kName));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 12, 16, 12);
  label_->setWordWrap(true);
  label_->setText(message);
  label_->setAccessibleName(message);
  const DrevikAppTheme& theme = themeOf(host);
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, theme.colors.onInverseSurface);
  label_->setPalette(palette);
  label_->setFont(theme.text.bodyMedium.font(font()));
  row->addWidget(label_);
  host->installEventFilter(this);
  timer_->setSingleShot(true);
  connect(timer_, &QTimer::timeout, this, [this] {
    // A dismissed bar lives on until its deferred deletion, so its timer can still fire after a
    // newer bar was registered; the check keeps it from clearing that one.
    if (currentBar() == this) currentBar() = nullptr;
    hide();
    deleteLater();
  });
  timer_->start(duration);
  // Comes last because the height depends on the text, font and margins set above.
  place();
}

QString AppSnackBar::message() const { return label_->text(); }

void AppSnackBar::place() {
  QWidget* host = parentWidget();
  if (!host) return;
  // A host 800 wide leaves 768 between the margins, capped to 560 and placed at x = 120; one 400
  // wide gives 368 at x = 16. The lower bound of 0 covers hosts narrower than both margins.
  const int width = std::min(kMaxWidth, std::max(0, host->width() - 2 * kMargin));
  const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
  setGeometry((host->width() - width) / 2, host->height() - kMargin - height, width, height);
}

bool AppSnackBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) place();
  return QWidget::eventFilter(watched, event);
}

void AppSnackBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(themeOf(this).colors.inverseSurface);
  painter.drawRoundedRect(rect(), kRadius, kRadius);
}

}  // namespace vorlix
