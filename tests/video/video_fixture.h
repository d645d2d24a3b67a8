#pragma once
// What the product video tests share: the stand-in platform with the demo account signed in
// and its media seeded, the real session controller and API client over it, and the video
// service (effect-template time-out shortened); and how the tests act on a page, through the
// test driver as a person does: a control is scrolled to and pressed once it stands still, a
// field is clicked into and typed in, a check box is clicked on its box, a select field is
// opened and its option clicked, a tool button's menu is opened and its action clicked. A failed
// action throws, ending the test there.

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QList>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRect>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "app/core/auth/auth_session_controller.h"
#include "app/core/config.h"
#include "app/core/net/api_client.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/video/video_service.h"
#include "app/platform/system/preferences.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/media_routes.h"
#include "tests/support/standin/video_routes.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {

class VideoFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform.start());
    StandInAccount& demo = platform.state().seedDemoAccount();
    orgId = platform.state().personalOrganizationOf(demo.id)->id;
    seedDemoImageGallery(platform.state(), orgId, QDateTime::currentDateTimeUtc());
    seedDemoVideoMedia(platform.state(), orgId, QDateTime::currentDateTimeUtc());

    SupabaseAuthService::Platform facilities;
    facilities.preferences = &authPreferences;
    auth = std::make_unique<AuthSessionController>(config(), facilities);
    api = std::make_unique<ApiClient>(*auth, config());
    auth->setApiClient(api.get());
    VideoService::Timings timings;
    timings.effectTemplateReceiveTimeoutMs = kTemplateTimeoutMs;
    service = std::make_unique<VideoService>(*api, timings);
    test::await(auth->initialize());
    test::await(auth->signInWithPassword(std::nullopt, QString::fromLatin1(kDemoEmail),
                                         QString::fromLatin1(kDemoPassword)));
    test::await(auth->loadProfile());
    ASSERT_TRUE(auth->userId().has_value());
    platform.server().clearRequests();
  }

  void TearDown() override {
    service.reset();
    if (auth) auth->dispose();
  }

  AppConfig config() const {
    const QUrl base = platform.baseUrl();
    return AppConfig(AppEnvironment::dev, QStringLiteral("Vorlix Test"), base, base.toString(), platform.anonKey(),
                     QStringLiteral("drevik-dev"), QStringLiteral("com.vorlix.test"), QString(),
                     AndroidDistributionChannel::generic, false);
  }

  static constexpr int kTemplateTimeoutMs = 400;

  StandInMediaData& media() { return platform.state().feature<StandInMediaData>(); }
  StandInVideoData& video() { return platform.state().feature<StandInVideoData>(); }
  StandInServer& server() { return platform.server(); }
  int countOf(const char* method, const char* path) { return server().countOf(method, QString::fromLatin1(path)); }
  const StandInRequest* last(const char* method, const char* path) {
    return server().lastRequest(method, QString::fromLatin1(path));
  }
  // Replaces a route's answer for the rest of the test.
  void answer(const char* method, const char* path, const StandInReply& reply) {
    server().reply(method, QString::fromLatin1(path), reply);
  }

  // The message of the ApiRequestException the task fails with ("no failure" when it does not).
  template <typename T>
  QString failureOf(QCoro::Task<T> task) {
    try {
      test::await(std::move(task));
    } catch (const ApiRequestException& error) {
      lastFailureStatus = error.statusCode();
      lastFailurePayload = error.payload();
      return error.message();
    }
    return QStringLiteral("no failure");
  }

  StandInPlatform platform;
  QString orgId;
  MemoryPreferences authPreferences;
  std::unique_ptr<AuthSessionController> auth;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<VideoService> service;
  std::optional<int> lastFailureStatus;
  Json lastFailurePayload;
};

}  // namespace vorlix::test

namespace vorlix::test::hands {

using Where = drive::Where;

[[noreturn]] inline void fail(const Where& where, const QString& message) {
  QString file = QString::fromUtf8(where.file_name());
  const int tests = file.lastIndexOf(QStringLiteral("/tests/"));
  if (tests >= 0) file = file.mid(tests + 1);
  throw DriverFailure(QStringLiteral("%1:%2: %3").arg(file).arg(where.line()).arg(message).toStdString());
}

// Waits until the widget and the frames around it stop moving: a rebuilt page lays itself out
// over several turns of the event loop, and a person aims once it stands still. When a rebuild
// replaces the widget, the one of the same name shown in its window is aimed at instead, as a
// person aims at the button they see. Answers the widget to act on.
template <typename T>
T* settle(T* widget, const Where& where) {
  if (!widget) fail(where, QStringLiteral("no widget to act on"));
  const QString name = widget->objectName();
  QPointer<QWidget> top(widget->window());
  QPointer<QWidget> guard(widget);
  QList<QRect> last;
  int still = 0;
  const bool stopped = waitUntil([&] {
    if (!guard && top && !name.isEmpty()) {
      // Only a name the window shows once says which widget took its place.
      QList<T*> shown;
      for (T* w : top->template findChildren<T*>(name)) {
        if (w->isVisible()) shown << w;
      }
      if (shown.size() == 1) guard = shown.first();
    }
    if (!guard) return false;
    QList<QRect> now;
    for (const QWidget* w = guard; w; w = w->parentWidget()) now << w->geometry();
    still = now == last ? still + 1 : 0;
    last = now;
    return still >= 3;
  });
  if (!guard) fail(where, QStringLiteral("%1 went in a rebuild and none came back").arg(name));
  if (!stopped) fail(where, QStringLiteral("%1 never stands still").arg(name));
  return static_cast<T*>(guard.data());
}

// Scrolls to the control and presses it.
inline void press(QWidget* control, Where where = Where::current()) {
  control = settle(control, where);
  drive::scrollIntoView(control, where);
  drive::click(control, std::nullopt, {}, Qt::LeftButton, where);
}

// Clicks into the field and types at the end of what it holds.
inline void typeInto(QWidget* field, const QString& text, Where where = Where::current()) {
  field = settle(field, where);
  drive::scrollIntoView(field, where);
  drive::click(field, std::nullopt, {}, Qt::LeftButton, where);
  QWidget* focus = drive::focused();
  if (!focus || (focus != field && !field->isAncestorOf(focus))) {
    fail(where, QStringLiteral("after a click into %1 the focus is on %2")
                    .arg(field->objectName(), focus ? focus->objectName() : QStringLiteral("nothing")));
  }
  const bool multiLine = qobject_cast<QPlainTextEdit*>(field) || qobject_cast<QTextEdit*>(field);
  drive::key(Qt::Key_End, multiLine ? Qt::ControlModifier : Qt::NoModifier, where);
  if (!text.isEmpty()) drive::type(text, 0, where);
}

// Clicks into the field, selects what it holds and types the text over it (nothing: deletes it).
inline void retype(QWidget* field, const QString& text, Where where = Where::current()) {
  field = settle(field, where);
  drive::scrollIntoView(field, where);
  drive::replaceText(field, text, where);
}

// Clicks the check box (or switch) on its box, where a person aims: a box stretched across its
// row takes no click on the empty space beyond its label.
inline void tick(QAbstractButton* box, Where where = Where::current()) {
  box = settle(box, where);
  drive::scrollIntoView(box, where);
  std::optional<QPoint> at;
  if (qobject_cast<QCheckBox*>(box)) {
    QStyleOptionButton option;
    option.initFrom(box);
    at = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).center();
  }
  drive::click(box, at, {}, Qt::LeftButton, where);
}

// Opens the select field and clicks its option whose label is (or, unless `exact`, contains)
// `label`.
inline void choose(ModalSelectField* select, const QString& label, bool exact = true, Where where = Where::current()) {
  select = settle(select, where);
  press(select, where);
  drive::waitUntil([&] { return select->isMenuOpen(); }, QStringLiteral("the menu of ") + select->objectName(), 5000,
                   where);
  QStringList offered;
  for (QAbstractButton* item : select->menuItems()) {
    if (exact ? item->text() == label : item->text().contains(label)) {
      press(item, where);
      return;
    }
    offered << item->text();
  }
  fail(where, QStringLiteral("no option \"%1\" in %2 (it offers %3)").arg(label, select->objectName(), offered.join(", ")));
}

// Presses the tool button and, in the menu it pops up, clicks the action of that name. The menu
// runs its own event loop until it closes, so the action is clicked from inside that loop.
inline void pickFromMenu(QToolButton* button, const QString& actionName, Where where = Where::current()) {
  button = settle(button, where);
  if (!button->menu()) fail(where, QStringLiteral("no menu on %1").arg(button->objectName()));
  QMenu* menu = button->menu();
  QAction* action = nullptr;
  for (QAction* a : menu->actions()) {
    if (a->objectName() == actionName) action = a;
  }
  if (!action) fail(where, QStringLiteral("no action %1 in the menu").arg(actionName));
  struct Outcome {
    bool picked = false;
    QString failure;
  };
  auto outcome = std::make_shared<Outcome>();
  QPointer<QMenu> guard(menu);
  const QMetaObject::Connection shown = QObject::connect(menu, &QMenu::aboutToShow, menu, [=] {
    QTimer::singleShot(0, menu, [=] {
      if (!guard) return;
      try {
        drive::click(guard, guard->actionGeometry(action).center(), {}, Qt::LeftButton, where);
        outcome->picked = true;
      } catch (const DriverFailure& error) {
        outcome->failure = QString::fromStdString(error.what());
        if (guard) guard->close();
      }
    });
  });
  const QString name = button->objectName();
  press(button, where);
  if (guard) QObject::disconnect(shown);
  if (!outcome->failure.isEmpty()) throw DriverFailure(outcome->failure.toStdString());
  if (!outcome->picked) fail(where, QStringLiteral("the menu of %1 never opened").arg(name));
}

}  // namespace vorlix::test::hands
