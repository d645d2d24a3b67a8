// Loaded into the real program by bench/signed_in_start_bench (LD_PRELOAD), so the program
// itself stays as shipped. It watches what the window paints and says on standard output when
// the signed-in chat page first paints ("chat page shown"), presses its history toggle as a
// person would and says when the seeded history paints (a history row whose title holds
// VORLIX_PROBE_HISTORY); with VORLIX_PROBE_OPEN=image it then presses the rail's "Generate
// Images" as a person's click would and says when the image studio first paints its tools.
// It also says when the launch gate is first shown ("launch gate shown", where its minimum
// starts counting), when it lets go of the animation ("launch animation gone") and when it has
// built and shown the app below it ("launch finished").
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtGui/qpa/qwindowsysteminterface.h>

#include <cstdio>

namespace {

class Probe : public QObject {
  Q_OBJECT

 public:
  Probe() : history_(qEnvironmentVariable("VORLIX_PROBE_HISTORY")), openImage_(qEnvironmentVariable("VORLIX_PROBE_OPEN") == QLatin1String("image")) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && !gateSeen_ && watched->isWidgetType() &&
        qstrcmp(watched->metaObject()->className(), "vorlix::LaunchGate") == 0) {
      gateSeen_ = true;
      say("launch gate shown");
      connect(watched, SIGNAL(launchFinished()), this, SLOT(sayLaunchFinished()));
      return false;
    }
    if (event->type() == QEvent::Show && !animationSeen_ &&
        qstrcmp(watched->metaObject()->className(), "vorlix::LaunchAnimationPage") == 0) {
      animationSeen_ = true;
      connect(watched, &QObject::destroyed, this, [] { say("launch animation gone"); });
      return false;
    }
    if (event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (stage_ == Stage::page && widget->objectName() == QLatin1String("chat-shell-history") && widget->isVisible()) {
      // The signed-in chat page keeps its history behind this toggle in a window of this size:
      // it is pressed as soon as the page shows, as a person would.
      say("chat page shown");
      stage_ = Stage::history;
      QPointer<QWidget> toggle(widget);
      QTimer::singleShot(0, this, [this, toggle] {
        if (toggle) press(toggle);
      });
    } else if (stage_ == Stage::history && showsHistory(widget)) {
      say("chat history shown");
      stage_ = openImage_ ? Stage::image : Stage::done;
      if (openImage_) QTimer::singleShot(0, this, [this] { pressRail(); });
    } else if (stage_ == Stage::image && widget->accessibleName() == QLatin1String("Text to Image") &&
               widget->isVisible()) {
      say("image studio shown");
      stage_ = Stage::done;
    }
    return false;
  }

 private slots:
  void sayLaunchFinished() { say("launch finished"); }

 private:
  enum class Stage { page, history, image, done };

  bool showsHistory(QWidget* widget) const {
    auto* list = qobject_cast<QAbstractItemView*>(widget->parentWidget());
    if (list && qEnvironmentVariableIsSet("VORLIX_PROBE_DEBUG")) {
      std::printf("list %s rows %d visible %d:", qPrintable(list->objectName()), list->model() ? list->model()->rowCount() : -1,
                  int(list->isVisible()));
      for (int row = 0; list->model() && row < list->model()->rowCount(); ++row) {
        std::printf(" [%s]", qPrintable(list->model()->index(row, 0).data().toString()));
      }
      std::printf("\n");
    }
    if (!list || list->viewport() != widget || list->objectName() != QLatin1String("session-history-list")) return false;
    if (!list->isVisible() || !list->model()) return false;
    for (int row = 0; row < list->model()->rowCount(); ++row) {
      if (list->model()->index(row, 0).data().toString().contains(history_)) return true;
    }
    return false;
  }

  void pressRail() {
    for (QWidget* widget : QApplication::allWidgets()) {
      auto* button = qobject_cast<QAbstractButton*>(widget);
      if (!button || !button->isVisible() || button->accessibleName() != QLatin1String("Generate Images")) continue;
      if (press(button)) return;
    }
    say("no rail button");
    stage_ = Stage::done;
  }

  // A click in the middle of the widget, through its window as the platform hands over a
  // person's click.
  static bool press(QWidget* button) {
    {
      QWindow* window = button->window()->windowHandle();
      if (!window) return false;
      const QPointF at = button->mapTo(button->window(), button->rect().center());
      const QPointF global = window->mapToGlobal(at);
      QWindowSystemInterface::handleMouseEvent(window, at, global, Qt::NoButton, Qt::NoButton, QEvent::MouseMove);
      QWindowSystemInterface::handleMouseEvent(window, at, global, Qt::LeftButton, Qt::LeftButton,
                                               QEvent::MouseButtonPress);
      QWindowSystemInterface::handleMouseEvent(window, at, global, Qt::NoButton, Qt::LeftButton,
                                               QEvent::MouseButtonRelease);
      QWindowSystemInterface::flushWindowSystemEvents();
      return true;
    }
  }

  static void say(const char* line) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

  QString history_;
  bool openImage_;
  bool gateSeen_ = false;
  bool animationSeen_ = false;
  Stage stage_ = Stage::page;
};

void installProbe() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  if (qEnvironmentVariableIsSet("VORLIX_PROBE_DEBUG")) {
    std::fputs("probe installed\n", stdout);
    // A picture of the window a while in, to see where a start stopped.
    QTimer::singleShot(6000, QCoreApplication::instance(), [] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible()) top->grab().save(QStringLiteral("/tmp/signed-in-probe.png"));
      }
    });
  }
  auto* probe = new Probe;
  probe->setParent(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(probe);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)

#include "signed_in_probe.moc"
