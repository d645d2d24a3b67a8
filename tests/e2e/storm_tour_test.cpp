// The refresh storm on every screen of the tour that has a text field, a poll or a progress: while
// the driver types into the screen's first field, the screen is refreshed again and again (F5,
// the session controller's change signal, the history reload). Screens of the areas marked clean
// must come through whole; for the others the tour prints what the storm found.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QSlider>
#include <QTextEdit>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "app/features/chat/chat_composer_column.h"
#include "app/features/chat/desktop_chat_composer.h"
#include "app/features/legal/legal_document_page.h"
#include "app/features/shell/chat_history_controller.h"
#include "app/features/shell/settings_list_tile.h"
#include "app/core/async/launch.h"
#include "app/features/studio/studio_story_workflow_panel.h"
#include "app/features/studio/tovaro/tovaro_workspace_page.h"
#include "tests/e2e/tour_pages.h"
#include "tests/e2e/tour_support.h"
#include "tests/support/refresh_storm.h"

namespace vorlix {
namespace {

using test::TourApp;
namespace drive = test::drive;

// Areas whose screens update in place: a finding there fails the tour.
// What the last storm typed into, for the report.
QString lastField;

bool isClean(const QString& area) {
  // One area per line.
  static const QStringList clean{
      QStringLiteral("shell"),
      QStringLiteral("chat"),
      QStringLiteral("auth"),
      QStringLiteral("settings"),
      QStringLiteral("account settings"),
      QStringLiteral("legal"),
      QStringLiteral("launch"),
      QStringLiteral("dialogs"),
      QStringLiteral("scanner"),
      QStringLiteral("voice"),
      QStringLiteral("image"),
      QStringLiteral("billing"),
      QStringLiteral("usage"),
      QStringLiteral("referral"),
      QStringLiteral("dashboard"),
      QStringLiteral("developer"),
      QStringLiteral("help"),
      QStringLiteral("marketplace"),
      QStringLiteral("ai development"),
      QStringLiteral("studio"),
      QStringLiteral("storage"),
      QStringLiteral("short drama"),
  };
  return clean.contains(area);
}

void report(const QString& area, const QString& screen, const QStringList& findings) {
  const QString where = area + QLatin1Char('/') + screen +
                        (lastField.isEmpty() ? QString() : QStringLiteral(" (") + lastField + QLatin1Char(')'));
  lastField.clear();
  if (findings.isEmpty()) {
    std::printf("storm: %s comes through\n", qPrintable(where));
  } else if (isClean(area)) {
    ADD_FAILURE() << where.toStdString() << ": " << findings.join(QStringLiteral("; ")).toStdString();
  } else {
    std::printf("finding: %s: %s\n", qPrintable(where), qPrintable(findings.join(QStringLiteral("; "))));
  }
}

bool editable(const QWidget* w) {
  if (const auto* e = qobject_cast<const QLineEdit*>(w)) return !e->isReadOnly();
  if (const auto* e = qobject_cast<const QPlainTextEdit*>(w)) return !e->isReadOnly();
  if (const auto* e = qobject_cast<const QTextEdit*>(w)) return !e->isReadOnly();
  return false;
}

// The screen's first text field a person can type into: the top-most, then left-most.
QWidget* firstField(QWidget* root) {
  QList<QWidget*> fields;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (editable(w) && w->isEnabled() && test::shownOnScreen(w)) fields.append(w);
  }
  if (fields.isEmpty()) return nullptr;
  std::sort(fields.begin(), fields.end(), [](QWidget* a, QWidget* b) {
    const QPoint pa = a->mapTo(a->window(), QPoint()), pb = b->mapTo(b->window(), QPoint());
    return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
  });
  return fields.first();
}

// The screen's main scrolling area: its largest one with something to scroll, not a text box.
QAbstractScrollArea* mainArea(QWidget* root) {
  QAbstractScrollArea* main = nullptr;
  int largest = 0;
  for (QAbstractScrollArea* area : root->findChildren<QAbstractScrollArea*>()) {
    if (qobject_cast<QPlainTextEdit*>(area) || qobject_cast<QTextEdit*>(area)) continue;
    if (!test::shownOnScreen(area) || area->verticalScrollBar()->maximum() <= 0) continue;
    const int size = area->viewport()->width() * area->viewport()->height();
    if (size > largest) {
      main = area;
      largest = size;
    }
  }
  return main;
}

QWidget* shownNamed(QWidget* root, const QString& name) {
  for (QWidget* w : root->findChildren<QWidget*>(name)) {
    if (test::shownOnScreen(w) && w->isEnabled()) return w;
  }
  return nullptr;
}

QWidget* waitShown(QWidget* root, const QString& name, int ms = 10000) {
  QWidget* found = nullptr;
  test::waitUntil([&] { return (found = shownNamed(root, name)) != nullptr; }, ms);
  return found;
}

bool fieldErrorShown(QWidget* root) {
  for (const char* name : {"auth.field.error", "login.error", "register.error"}) {
    if (shownNamed(root, QLatin1String(name))) return true;
  }
  return false;
}

// F5 on the focused screen and the session announcing a change, one of each per refresh.
std::function<void()> f5AndSession(TourApp& tour) {
  return [&tour] {
    drive::key(Qt::Key_F5);
    emit tour.app().authSession().changed();
  };
}

// What a screen with a field but no scripted storm gets: its first field, F5 and the session,
// and `more` (a controller's change signal) when given. A screen whose F5 asks before it drops
// unsaved edits (as typing makes them) is stormed by its poll's signal alone.
QStringList stormFirstField(TourApp& tour, QWidget* screen, std::function<void()> more = {}, bool withF5 = true) {
  test::RefreshStorm storm;
  QWidget* field = nullptr;
  test::waitUntil([&] { return (field = firstField(screen)) != nullptr; }, 8000);
  if (!field) return {};
  storm.field = field;
  lastField = QString::fromLatin1(field->metaObject()->className()) + QLatin1Char(' ') + field->objectName();
  storm.mainArea = mainArea(screen);
  storm.refresh = [base = f5AndSession(tour), more, withF5, &tour] {
    if (withF5) base();
    else emit tour.app().authSession().changed();
    if (more) more();
  };
  return test::runRefreshStorm(storm);
}

// Back to the chat from a page the storm typed into: a page that asks whether to leave what was
// typed (the short-drama workspace's confirmation) is answered yes, other dialogs are closed.
bool leaveToChat(TourApp& tour) {
  QWidget* root = tour.root();
  for (int i = 0; i < 6; ++i) {
    if (QWidget* yes = shownNamed(root, QStringLiteral("tovaro-confirm-yes"))) {
      drive::click(yes);
    } else if (shownNamed(root, QStringLiteral("dialog-barrier"))) {
      drive::key(Qt::Key_Escape);
    } else if (!tour.shell()->contentCanPop()) {
      return true;
    } else {
      QWidget* back = nullptr;
      for (QWidget* w : root->findChildren<QWidget*>(QStringLiteral("app-bar-back"))) {
        if (w->isEnabled() && test::shownOnScreen(w)) back = w;
      }
      drive::click(back ? back : tour.railButton(QStringLiteral("Create Chat")));
    }
    test::waitUntil([&] {
      return !tour.shell()->contentCanPop() || shownNamed(root, QStringLiteral("dialog-barrier"));
    }, 1500);
  }
  return !tour.shell()->contentCanPop();
}

TEST(StormTourTest, SignInAndRegistrationKeepWhatIsTyped) {
  TourApp tour;
  ASSERT_TRUE(tour.started());
  ASSERT_TRUE(test::waitUntil([&] { return tour.railButton(QStringLiteral("Login")) != nullptr; }, 10000));
  QWidget* root = tour.root();

  drive::click(tour.railButton(QStringLiteral("Login")));
  {
    QWidget* email = waitShown(root, QStringLiteral("login.email"));
    ASSERT_NE(email, nullptr);
    test::RefreshStorm storm;
    storm.field = email->findChild<QLineEdit*>() ? email->findChild<QLineEdit*>() : email;
    storm.refresh = f5AndSession(tour);
    // Not an address: the submit button's press lands as the field's complaint.
    storm.button = [root] { return shownNamed(root, QStringLiteral("login.submit")); };
    storm.buttonLanded = [root] { return fieldErrorShown(root); };
    report(QStringLiteral("auth"), QStringLiteral("sign-in"), test::runRefreshStorm(storm));
  }

  drive::click(tour.railButton(QStringLiteral("Register")));
  {
    QWidget* email = waitShown(root, QStringLiteral("register.email"));
    ASSERT_NE(email, nullptr);
    test::RefreshStorm storm;
    storm.field = email->findChild<QLineEdit*>() ? email->findChild<QLineEdit*>() : email;
    storm.refresh = f5AndSession(tour);
    storm.button = [root] { return shownNamed(root, QStringLiteral("register.submit")); };
    storm.buttonLanded = [root] { return fieldErrorShown(root); };
    report(QStringLiteral("auth"), QStringLiteral("registration"), test::runRefreshStorm(storm));
  }

  // The signed-out settings: the sign-in entry holds the focus while the session keeps changing.
  drive::click(tour.railButton(QStringLiteral("Settings")));
  {
    QWidget* login = waitShown(root, QStringLiteral("signed-out-settings-login"));
    ASSERT_NE(login, nullptr);
    test::RefreshStorm storm;
    storm.field = login;
    storm.focusByTab = true;
    storm.refresh = f5AndSession(tour);
    report(QStringLiteral("settings"), QStringLiteral("signed-out settings"), test::runRefreshStorm(storm));
  }
}

TEST(StormTourTest, ShellSettingsLegalAndDialogsKeepWhatIsTyped) {
  TourApp tour;
  ASSERT_TRUE(tour.started());
  ASSERT_TRUE(tour.signIn());
  QWidget* root = tour.root();
  ChatShellPage* shell = tour.shell();

  // The history panel's search while the history reloads from the platform; the panel's toggle
  // is pressed during the storm.
  ASSERT_TRUE(test::waitUntil([&] { return shell->history() && !shell->history()->sessions().isEmpty(); }, 10000));
  if (!shell->isHistoryOpen()) drive::click(drive::find(QStringLiteral("chat-shell-history"), root));
  {
    QWidget* search = waitShown(root, QStringLiteral("app-drawer-search"));
    ASSERT_NE(search, nullptr);
    test::RefreshStorm storm;
    storm.field = search;
    // The search filters the list it would scroll: the chat beside it is the main area.
    if (QWidget* chat = shownNamed(root, QStringLiteral("chat-shell-chat"))) storm.mainArea = mainArea(chat);
    storm.refresh = [&] {
      emit tour.app().authSession().changed();
      shell->history()->scheduleConversationHistory();
    };
    storm.button = [root] { return shownNamed(root, QStringLiteral("chat-shell-history")); };
    storm.buttonLanded = [shell] { return !shell->isHistoryOpen(); };
    report(QStringLiteral("shell"), QStringLiteral("history search"), test::runRefreshStorm(storm));
  }

  // The settings list: an entry holds the focus; another is pressed during the storm.
  drive::click(tour.railButton(QStringLiteral("Settings")));
  {
    QWidget* help = waitShown(root, QStringLiteral("settings-entry-help"));
    ASSERT_NE(help, nullptr);
    test::RefreshStorm storm;
    storm.field = help;
    storm.focusByTab = true;
    storm.mainArea = qobject_cast<QAbstractScrollArea*>(shownNamed(root, QStringLiteral("settings-menu")));
    storm.refresh = f5AndSession(tour);
    storm.button = [root] { return shownNamed(root, QStringLiteral("settings-entry-account")); };
    storm.buttonLanded = [root] {
      auto* tile = qobject_cast<SettingsListTile*>(shownNamed(root, QStringLiteral("settings-entry-account")));
      return tile && tile->isSelected();
    };
    report(QStringLiteral("settings"), QStringLiteral("settings list"), test::runRefreshStorm(storm));
  }

  // The account settings beside it: the terms entry holds the focus; the privacy entry's press
  // opens the policy.
  {
    QWidget* terms = waitShown(root, QStringLiteral("app-drawer-terms-tile"));
    ASSERT_NE(terms, nullptr);
    test::RefreshStorm storm;
    storm.field = terms;
    storm.focusByTab = true;
    storm.refresh = f5AndSession(tour);
    storm.button = [root] { return shownNamed(root, QStringLiteral("app-drawer-privacy-tile")); };
    storm.buttonLanded = [root] {
      for (LegalDocumentPage* page : root->findChildren<LegalDocumentPage*>()) {
        if (test::shownOnScreen(page)) return true;
      }
      return false;
    };
    report(QStringLiteral("account settings"), QStringLiteral("account"), test::runRefreshStorm(storm));
  }

  // The legal document it opened: its back control holds the focus while it is refreshed.
  {
    LegalDocumentPage* page = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
      for (LegalDocumentPage* p : root->findChildren<LegalDocumentPage*>()) {
        if (test::shownOnScreen(p)) page = p;
      }
      return page != nullptr;
    }, 10000));
    QWidget* back = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (back = shownNamed(page, QStringLiteral("app-bar-back"))) != nullptr; }));
    test::RefreshStorm storm;
    storm.field = back;
    storm.focusByTab = true;
    storm.mainArea = mainArea(page);
    storm.refresh = f5AndSession(tour);
    report(QStringLiteral("legal"), QStringLiteral("privacy policy"), test::runRefreshStorm(storm));
    drive::click(back);
  }

  // The data-sharing list: its withdraw button holds the focus.
  if (QWidget* sharing = waitShown(root, QStringLiteral("settings-entry-sharing"), 3000)) {
    drive::scrollIntoView(sharing);
    drive::click(sharing);
    QWidget* withdraw = waitShown(root, QStringLiteral("ai-sharing-withdraw"));
    ASSERT_NE(withdraw, nullptr);
    test::RefreshStorm storm;
    storm.field = withdraw;
    storm.focusByTab = true;
    storm.refresh = f5AndSession(tour);
    report(QStringLiteral("legal"), QStringLiteral("data sharing"), test::runRefreshStorm(storm));
  }

  // A shared dialog: the clear-cache confirmation stays open with its focus while the page
  // behind it is refreshed, and its Cancel closes it.
  {
    QWidget* entry = waitShown(root, QStringLiteral("settings-entry-cache"));
    ASSERT_NE(entry, nullptr);
    drive::scrollIntoView(entry);
    drive::click(entry);
    QWidget* tile = waitShown(root, QStringLiteral("app-drawer-cache-tile"));
    ASSERT_NE(tile, nullptr);
    drive::click(tile);
    QWidget* cancel = waitShown(root, QStringLiteral("app-drawer-cancel-clear-cache-button"));
    ASSERT_NE(cancel, nullptr);
    test::RefreshStorm storm;
    storm.field = cancel;
    storm.focusByTab = true;
    storm.refresh = f5AndSession(tour);
    storm.popupOpen = [root] { return shownNamed(root, QStringLiteral("app-drawer-clear-cache-dialog")) != nullptr; };
    storm.button = [root] { return shownNamed(root, QStringLiteral("app-drawer-cancel-clear-cache-button")); };
    storm.buttonLanded = [root] { return shownNamed(root, QStringLiteral("app-drawer-clear-cache-dialog")) == nullptr; };
    report(QStringLiteral("dialogs"), QStringLiteral("clear cache"), test::runRefreshStorm(storm));
  }
  ASSERT_TRUE(tour.backToChat());
}

// The feature areas, converted by their own work: what the storm finds on each is printed.
TEST(StormTourTest, FeatureAreasUnderTheStorm) {
  TourApp tour;
  ASSERT_TRUE(tour.started());
  ASSERT_TRUE(tour.signIn());
  QWidget* root = tour.root();
  ChatShellPage* shell = tour.shell();
  auto screen = [&] { return static_cast<QWidget*>(shell->contentNavigator()); };

  struct Destination {
    QString area;
    QString rail;
  };
  const Destination destinations[] = {
      {QStringLiteral("image"), QStringLiteral("Generate Images")},
      {QStringLiteral("video"), QStringLiteral("Create Videos")},
      {QStringLiteral("studio"), QStringLiteral("Drama Studio")},
      {QStringLiteral("storage"), QStringLiteral("Storage")},
      {QStringLiteral("marketplace"), QStringLiteral("Marketplace")},
      {QStringLiteral("billing"), QStringLiteral("Subscription management")},
      {QStringLiteral("ai development"), QStringLiteral("AI Development")},
  };
  for (const Destination& d : destinations) {
    SCOPED_TRACE(d.rail.toStdString());
    DesktopRailButton* button = tour.railButton(d.rail);
    if (!button) continue;
    drive::click(button);
    if (!test::waitUntil([&] { return shell->contentCanPop(); }, 5000)) continue;
    const QStringList findings = stormFirstField(tour, screen());
    if (firstField(screen()) || !findings.isEmpty()) {
      report(d.area, d.rail, findings);
    } else {
      std::printf("storm: %s/%s has no text field\n", qPrintable(d.area), qPrintable(d.rail));
    }

    // The short-drama workspace, from the studio's entry and its first project.
    if (d.area == QStringLiteral("studio")) {
      if (QWidget* open = waitShown(root, QStringLiteral("studio-open-tovaro"), 5000)) {
        drive::scrollIntoView(open);
        drive::click(open);
        QWidget* card = nullptr;
        test::waitUntil([&] {
          for (QWidget* w : root->findChildren<QWidget*>()) {
            const QString name = w->objectName();
            if (name.startsWith(QStringLiteral("tovaro-project-")) && name != QStringLiteral("tovaro-project-title") &&
                name != QStringLiteral("tovaro-project-stage") && test::shownOnScreen(w)) {
              card = w;
              return true;
            }
          }
          return false;
        }, 10000);
        if (card) {
          drive::click(card);
          test::waitUntil([&] { return shownNamed(root, QStringLiteral("tovaro-projects")) == nullptr; }, 10000);
          // Its fields are in the stages: the first stage opens them.
          test::waitUntil([&] { return firstField(screen()) || shownNamed(root, QStringLiteral("tovaro-nav-stage-0")); }, 10000);
          if (!firstField(screen())) {
            if (QWidget* stage = shownNamed(root, QStringLiteral("tovaro-nav-stage-0"))) drive::click(stage);
          }
          // Its page state announcing a change, as its poll's answer does.
          QPointer<TovaroWorkspacePage> workspace;
          for (TovaroWorkspacePage* page : root->findChildren<TovaroWorkspacePage*>()) {
            if (test::shownOnScreen(page)) workspace = page;
          }
          const QStringList findings = stormFirstField(tour, screen(), [workspace] {
            if (workspace) emit workspace->state().changed();
          }, false);
          if (firstField(screen()) || !findings.isEmpty()) report(QStringLiteral("short drama"), QStringLiteral("workspace"), findings);
          else {
            QStringList names;
            for (QWidget* w : screen()->findChildren<QWidget*>()) {
              if (test::shownOnScreen(w) && !w->objectName().isEmpty()) names.append(w->objectName());
            }
            std::printf("storm: short drama/workspace has no text field; it shows %s\n", qPrintable(names.join(QLatin1Char(' '))));
          }
        } else {
          std::printf("storm: short drama has no project to open\n");
        }
      }
    }
    ASSERT_TRUE(leaveToChat(tour)) << d.rail.toStdString();
  }

  // The chat composer, for comparison with the pages above.
  {
    QWidget* chat = shownNamed(root, QStringLiteral("chat-shell-chat"));
    ASSERT_NE(chat, nullptr);
    report(QStringLiteral("chat"), QStringLiteral("composer"), stormFirstField(tour, chat));
  }

  // The settings pages of the feature areas, in the settings' detail pane.
  drive::click(tour.railButton(QStringLiteral("Settings")));
  for (const char* entry : {"billing", "usage", "developer", "referral", "dashboard", "help"}) {
    const QString name = QStringLiteral("settings-entry-") + QLatin1String(entry);
    QWidget* tile = waitShown(root, name, 5000);
    if (!tile) continue;
    drive::scrollIntoView(tile);
    drive::click(tile);
    QWidget* pane = nullptr;
    test::waitUntil([&] { return (pane = shownNamed(root, QStringLiteral("settings-detail-pane"))) != nullptr; }, 5000);
    if (!pane) continue;
    const QStringList findings = stormFirstField(tour, pane);
    if (firstField(pane) || !findings.isEmpty()) report(QLatin1String(entry), QStringLiteral("settings"), findings);
    else std::printf("storm: %s has no text field\n", entry);
  }
  ASSERT_TRUE(tour.backToChat());
}

// The studio's story page: its script stage while the page's workflow announces changes, each
// workflow section with one of its buttons held while it polls, and the shot group's record
// editor typed into while the section under it polls.
TEST(StormTourTest, StudioStoryPageUnderTheStorm) {
  TourApp tour;
  ASSERT_TRUE(tour.started());
  ASSERT_TRUE(tour.signIn());
  QWidget* root = tour.root();
  ChatShellPage* shell = tour.shell();
  auto screen = [&] { return static_cast<QWidget*>(shell->contentNavigator()); };
  drive::click(tour.railButton(QStringLiteral("Drama Studio")));
  QWidget* card = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    for (QLabel* l : root->findChildren<QLabel*>(QStringLiteral("studio-creation-title"))) {
      if (l->text() != QStringLiteral("Harbor Lights") || !test::shownOnScreen(l)) continue;
      for (QWidget* p = l->parentWidget(); p; p = p->parentWidget()) {
        if (p->objectName().startsWith(QLatin1String("studio-project-"))) card = p;
      }
    }
    return card != nullptr;
  }, 10000));
  drive::scrollIntoView(card);
  drive::click(card);
  ASSERT_NE(waitShown(root, QStringLiteral("studio-story-stage-script")), nullptr);

  // The shown workflow panel's state announcing a change and reading again, as its poll does.
  auto panelPoll = [root] {
    for (StudioStoryWorkflowPanel* panel : root->findChildren<StudioStoryWorkflowPanel*>()) {
      if (!test::shownOnScreen(panel)) continue;
      emit panel->state().changed();
      launch(panel->state().load(true), QStringLiteral("[storm]"));
    }
  };
  // The first AI request asks for the sharing consent: allowed, as a person does once.
  auto allowSharing = [root] {
    if (QWidget* allow = shownNamed(root, QStringLiteral("ai-sharing-allow"))) {
      drive::click(allow);
      test::waitUntil([root] { return !shownNamed(root, QStringLiteral("ai-sharing-allow")); }, 5000);
    }
  };
  // The control of that name in the page, shown or further down its scroll area.
  // The consent may be asked while the section loads: it is answered on the way.
  auto control = [root, allowSharing](const QString& name) {
    QWidget* found = nullptr;
    for (int i = 0; i < 50 && !found; ++i) {
      allowSharing();
      test::waitUntil([&] {
        for (QWidget* w : root->findChildren<QWidget*>(name)) {
          if (w->isVisible() && w->isEnabled()) found = w;
        }
        return found != nullptr || shownNamed(root, QStringLiteral("ai-sharing-allow")) != nullptr;
      }, 200);
    }
    return found;
  };
  report(QStringLiteral("studio"), QStringLiteral("story script"), stormFirstField(tour, screen(), panelPoll, false));
  allowSharing();

  const std::pair<const char*, const char*> sections[] = {{"assets", "studio-assets-edit-style"},
                                                          {"storyboard", "studio-workflow-edit-group"},
                                                          {"film", "studio-workflow-rough-cut"}};
  for (const auto& [stage, held] : sections) {
    allowSharing();
    drive::click(waitShown(root, QStringLiteral("studio-story-stage-") + QLatin1String(stage)));
    allowSharing();
    QWidget* heldControl = control(QLatin1String(held));
    if (!heldControl) {
      ADD_FAILURE() << stage << ": no " << held;
      continue;
    }
    test::RefreshStorm storm;
    storm.field = heldControl;
    storm.focusByTab = true;  // a click would run it
    storm.mainArea = mainArea(screen());
    storm.refresh = [&tour, panelPoll] {
      emit tour.app().authSession().changed();
      panelPoll();
    };
    lastField = QLatin1String(held);
    report(QStringLiteral("studio"), QStringLiteral("story ") + QLatin1String(stage), test::runRefreshStorm(storm));
  }

  // The record editor over the storyboard section.
  allowSharing();
  drive::click(waitShown(root, QStringLiteral("studio-story-stage-storyboard")));
  if (QWidget* edit = control(QStringLiteral("studio-workflow-edit-group"))) {
    drive::scrollIntoView(edit);
    drive::click(edit);
    QWidget* editor = waitShown(root, QStringLiteral("studio-record-editor"));
    ASSERT_NE(editor, nullptr);
    report(QStringLiteral("studio"), QStringLiteral("record editor"), stormFirstField(tour, editor, panelPoll, false));
    drive::key(Qt::Key_Escape);
  }
  ASSERT_TRUE(leaveToChat(tour));
}

// The chat while a reply streams and while an agent run is followed, a run's media, and the
// object scanner and the voice conversation opened from its "Add content" sheet.
TEST(StormTourTest, ChatScannerAndVoiceUnderTheStorm) {
  TourApp tour;
  ASSERT_TRUE(tour.started());
  ASSERT_TRUE(tour.signIn());
  QWidget* root = tour.root();
  auto historyAndSession = [&tour] {
    const auto base = f5AndSession(tour);
    return [&tour, base] {
      base();
      if (tour.shell()->history()) tour.shell()->history()->scheduleConversationHistory();
    };
  };
  // Sends `text` from the composer; the first AI request asks to share with the model providers.
  auto send = [&](ChatPage* chat, const QString& text) {
    drive::clickAndType(chat->composer()->composer(), text);
    drive::key(Qt::Key_Return);
    if (QWidget* allow = waitShown(root, QStringLiteral("ai-sharing-allow"), 1500)) drive::click(allow);
  };
  auto stormComposer = [&](ChatPage* chat, const QString& area, const QString& screen) {
    test::RefreshStorm storm;
    storm.field = chat->composer()->composer();
    lastField = QStringLiteral("composer");
    storm.mainArea = mainArea(chat);
    storm.refresh = historyAndSession();
    report(area, screen, test::runRefreshStorm(storm));
  };

  // A reply streaming in.
  {
    ChatPage* chat = test::openNewChat(tour);
    ASSERT_NE(chat, nullptr);
    send(chat, QStringLiteral("Hello"));
    ASSERT_TRUE(test::waitUntil([&] { return chat->messages().size() >= 2 && !chat->isSending(); }, 20000));
    send(chat, QStringLiteral("Plan a launch week for a tiny team"));
    ASSERT_TRUE(test::waitUntil([&] { return chat->isSending(); }, 5000));
    stormComposer(chat, QStringLiteral("chat"), QStringLiteral("composer while a reply streams"));
    test::waitUntil([&] { return !chat->isSending(); }, 20000);
  }

  // The object scanner: without a camera here, its Retry holds the focus.
  {
    ASSERT_NE(test::openNewChat(tour), nullptr);
    ASSERT_TRUE(test::pressAddContentRow(tour, QStringLiteral("chat-page-scan-object")));
    QWidget* scanner = waitShown(root, QStringLiteral("object-scanner"));
    ASSERT_NE(scanner, nullptr);
    QWidget* control = nullptr;
    test::waitUntil([&] {
      control = shownNamed(scanner, QStringLiteral("object-scanner-retry"));
      if (!control) control = shownNamed(scanner, QStringLiteral("object-scanner-manual-capture"));
      return control != nullptr;
    }, 10000);
    ASSERT_NE(control, nullptr);
    test::RefreshStorm storm;
    storm.field = control;
    storm.focusByTab = true;
    lastField = control->objectName();
    storm.refresh = f5AndSession(tour);
    report(QStringLiteral("scanner"), QStringLiteral("object scanner"), test::runRefreshStorm(storm));
    if (QWidget* close = waitShown(root, QStringLiteral("object-scanner-close"))) drive::click(close);
    test::waitUntil([&] { return !shownNamed(root, QStringLiteral("object-scanner")); });
  }

  // The voice conversation: its composer, typed into while the room's state comes in.
  {
    ASSERT_NE(test::openNewChat(tour), nullptr);
    ASSERT_TRUE(test::chooseVoiceModel(tour));
    ASSERT_TRUE(test::pressAddContentRow(tour, QStringLiteral("chat-page-voice-conversation")));
    QWidget* page = waitShown(root, QStringLiteral("voice-conversation-page"));
    ASSERT_NE(page, nullptr);
    if (QWidget* keyboard = waitShown(page, QStringLiteral("voice-conversation-keyboard"))) drive::click(keyboard);
    QWidget* field = waitShown(page, QStringLiteral("voice-conversation-composer"));
    if (field) {
      test::RefreshStorm storm;
      storm.field = field;
      lastField = field->objectName();
      storm.mainArea = mainArea(page);
      storm.refresh = f5AndSession(tour);
      report(QStringLiteral("voice"), QStringLiteral("voice conversation"), test::runRefreshStorm(storm));
    } else {
      report(QStringLiteral("voice"), QStringLiteral("voice conversation"), {QStringLiteral("its composer did not open")});
    }
    if (QWidget* hangUp = waitShown(root, QStringLiteral("voice-conversation-hang-up"))) drive::click(hangUp);
    test::waitUntil([&] { return !shownNamed(root, QStringLiteral("voice-conversation-page")); });
  }

  // An agent run followed, and a finished run's media, in the team organisation.
  ASSERT_TRUE(test::switchOrganization(tour, QStringLiteral("Agent Lab")));
  {
    ChatPage* chat = test::openConversation(tour, QStringLiteral("Launch research"));
    ASSERT_NE(chat, nullptr);
    // An opened agentic conversation first asks whether a run is still going; until that answer
    // is in, the page follows the room and an Enter sends nothing.
    ASSERT_TRUE(test::waitUntil([&] { return !chat->isSending(); }, 10000));
    const qsizetype before = chat->messages().size();
    send(chat, QStringLiteral("And one more fact, please"));
    ASSERT_TRUE(test::waitUntil([&] { return chat->messages().size() > before; }, 10000));
    stormComposer(chat, QStringLiteral("chat"), QStringLiteral("composer while an agent run is followed"));
  }
  {
    ChatPage* chat = test::openConversation(tour, QStringLiteral("Moon poster"));
    ASSERT_NE(chat, nullptr);
    // Its poster drawn and the page at rest: the media's own loading is not what is looked at.
    waitShown(root, QStringLiteral("chat-media-image"));
    // The clip's player loads after its tile (slowly on a loaded machine): its controls show once
    // it has, or its failure once it could not; either way the tile has its final height.
    // A tile still downloading its file shows "Loading media…" and makes its player only then.
    ASSERT_TRUE(test::waitUntil([&] {
      for (QLabel* label : chat->findChildren<QLabel*>()) {
        if (label->isVisible() && label->text() == QStringLiteral("Loading media…")) return false;
      }
      QWidget* video = shownNamed(root, QStringLiteral("chat-media-video"));
      if (!video) return true;
      for (QSlider* slider : video->findChildren<QSlider*>()) {
        if (slider->isVisible()) return true;
      }
      for (QLabel* status : video->findChildren<QLabel*>()) {
        if (status->isVisible() && status->text() == QStringLiteral("Could not load media. Try again.")) return true;
      }
      return false;
    }, 60000));
    drive::comeToRest(root);
    stormComposer(chat, QStringLiteral("chat"), QStringLiteral("composer over a run's media"));
  }
  ASSERT_TRUE(test::switchOrganization(tour, tour.world().personalOrgId));
}

}  // namespace
}  // namespace vorlix
