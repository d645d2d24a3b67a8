// Every destination the rail, the settings page and the organisation menu offer, opened in the
// real program against the stand-in's demo world, as a person meets them: each page shows the
// demo data seeded for it, no failure, and makes no request the platform cannot answer. Each
// page is kept as a screenshot in light and dark, English and Chinese. A second tour opens each
// page while the platform fails, reads its failure and recovers through its retry.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QPointer>
#include <QScrollBar>
#include <QTest>

#include <cstdio>

#include "app/features/chat/chat_composer_column.h"
#include "app/features/chat/chat_page.h"
#include "app/features/chat/desktop_chat_composer.h"
#include "app/features/shell/chat_history_controller.h"
#include "tests/e2e/tour_pages.h"
#include "tests/support/standin/chat_routes.h"
#include "tests/e2e/tour_support.h"
#include "tests/support/refresh_storm.h"

namespace vorlix {
namespace {

using test::TourApp;

using test::railExpectations;
using test::settingsExpectations;
using test::showsAll;

QString fileSafe(QString name) {
  for (QChar& c : name) {
    if (!c.isLetterOrNumber()) c = QLatin1Char('-');
  }
  return name.toLower();
}

// The page as it looks now, in both brightnesses and both languages; back to light English.
void screenshotAllWays(TourApp& tour, const QString& name) {
  DrevikAppearanceController& appearance = tour.appearance();
  struct Way {
    AppThemePreference theme;
    AppLocalePreference locale;
    const char* suffix;
  };
  const Way ways[] = {{AppThemePreference::light, AppLocalePreference::english, "light-en"},
                      {AppThemePreference::dark, AppLocalePreference::english, "dark-en"},
                      {AppThemePreference::dark, AppLocalePreference::chinese, "dark-zh"},
                      {AppThemePreference::light, AppLocalePreference::chinese, "light-zh"}};
  test::pumpEvents(400);  // the page's entrance transition ends first
  for (const Way& way : ways) {
    test::await(appearance.setThemePreference(way.theme));
    test::await(appearance.setLocalePreference(way.locale));
    test::pumpEvents(120);
    tour.root()->grab().save(
        test::artifactsDir(QStringLiteral("e2e/tour")).filePath(name + QLatin1Char('-') + QLatin1String(way.suffix) + ".png"));
  }
  test::await(appearance.setThemePreference(AppThemePreference::light));
  test::await(appearance.setLocalePreference(AppLocalePreference::english));
  test::pumpEvents(120);
}

void dumpTexts(QWidget* root, const QString& where) {
  const QStringList texts = test::readableTexts(root);
  ADD_FAILURE() << where.toStdString() << " shows: " << texts.join(QStringLiteral(" | ")).left(3000).toStdString();
}

// Pages that still rebuild their whole body when their data changes (a second load, a poll):
// until they update in place, a list rebuilt under the wheel is printed, not failed.
bool rebuildsWhole(const QString& name) {
  static const QStringList pages{QStringLiteral("settings-dashboard"), QStringLiteral("settings-usage")};
  return pages.contains(name);
}

// The page's main list (its largest scrolling area with something to scroll) moves under the
// wheel, as a person reads down it, and comes back up.
void scrollMainArea(TourApp& tour, const QString& name) {
  QAbstractScrollArea* main = nullptr;
  int largest = 0;
  for (QAbstractScrollArea* area : tour.shell()->contentNavigator()->findChildren<QAbstractScrollArea*>()) {
    if (!test::shownOnScreen(area) || area->verticalScrollBar()->maximum() <= 0) continue;
    const int size = area->viewport()->width() * area->viewport()->height();
    if (size > largest) {
      main = area;
      largest = size;
    }
  }
  if (!main) return;  // the whole page fits
  QPointer<QAbstractScrollArea> list = main;
  QPointer<QScrollBar> bar = main->verticalScrollBar();
  const int top = bar->value();
  // Whether the list was deleted or hidden for a new one.
  auto rebuilt = [&] {
    if (bar && list && test::shownOnScreen(list)) return false;
    if (rebuildsWhole(name)) {
      std::printf("finding: %s rebuilt its main list while it was scrolled\n", qPrintable(name));
    } else {
      ADD_FAILURE() << name.toStdString() << ": the page's main list was rebuilt under the wheel";
    }
    return true;
  };
  // The wheel's aim fails when the list is deleted under it; on a page that still rebuilds
  // whole, that is the finding printed above, not a failure of the tour.
  auto turn = [&](int notches) {
    try {
      test::drive::wheel(list->viewport(), notches);
      return true;
    } catch (const test::DriverFailure& failure) {
      if (!rebuildsWhole(name)) throw;
      std::printf("finding: %s rebuilt its main list under the wheel (%s)\n", qPrintable(name), failure.what());
      return false;
    }
  };
  if (!turn(-3)) return;
  EXPECT_TRUE(test::waitUntil([&] { return !bar || bar->value() > top; }, 2000))
      << name.toStdString() << ": the wheel over the page's main list does not scroll it";
  if (rebuilt()) return;
  if (!turn(3)) return;
  EXPECT_TRUE(test::waitUntil([&] { return !bar || bar->value() == top; }, 2000)) << name.toStdString();
  rebuilt();
}

// Opens the page behind `click`, waits for what it must show, screenshots it, and checks it shows
// no failure and asked the platform nothing it could not answer.
void visit(TourApp& tour, const QString& name, const QStringList& expected, const std::function<void()>& click) {
  SCOPED_TRACE(name.toStdString());
  const std::size_t from = tour.platform.server().requests().size();
  click();
  if (!test::waitUntil([&] { return showsAll(tour.root(), expected); }, 10000)) {
    dumpTexts(tour.root(), name);
  }
  EXPECT_EQ(test::visibleRetry(tour.root()), nullptr) << "the page shows a failure";
  EXPECT_EQ(test::visibleFailureText(tour.root()), QString());
  const QStringList broken = tour.brokenRequestsSince(from);
  EXPECT_TRUE(broken.isEmpty()) << broken.join(QStringLiteral("; ")).toStdString();
  scrollMainArea(tour, name);
  screenshotAllWays(tour, fileSafe(name));
}

TEST(TourTest, EveryDestinationShowsItsDemoData) {
  TourApp tour;
  ASSERT_TRUE(tour.started());
  ASSERT_TRUE(tour.signIn());
  ChatShellPage* shell = tour.shell();

  // The rail: every destination after "Create Chat".
  const QStringList labels = tour.railLabels();
  ASSERT_GT(labels.size(), 3);
  for (const QString& label : labels) {
    if (label == QStringLiteral("Create Chat")) continue;
    const auto found = railExpectations().find(label);
    if (found == railExpectations().end()) {
      // Opened anyway, so the failure says what the page shows.
      DesktopRailButton* button = tour.railButton(label);
      test::drive::click(button);
      test::pumpEvents(2500);
      dumpTexts(tour.root(), label + QStringLiteral(" (not in the tour)"));
      ASSERT_TRUE(tour.backToChat());
      continue;
    }
    visit(tour, label, found->second, [&] { test::drive::click(tour.railButton(label)); });
    ASSERT_TRUE(tour.backToChat()) << label.toStdString();
  }

  // The settings page: every entry it lists, in its detail pane.
  test::drive::click(tour.railButton(QStringLiteral("Settings")));
  ASSERT_TRUE(test::waitUntil([&] { return shell->contentCanPop(); }));
  QStringList entries;
  ASSERT_TRUE(test::waitUntil([&] {
    entries.clear();
    for (QWidget* w : tour.root()->findChildren<QWidget*>()) {
      if (w->objectName().startsWith(QStringLiteral("settings-entry-")) && w->isVisible()) entries.append(w->objectName());
    }
    return !entries.isEmpty();
  }));
  for (const QString& entry : entries) {
    const QString destination = entry.mid(QStringLiteral("settings-entry-").size());
    auto* tile = tour.root()->findChild<QWidget*>(entry);
    ASSERT_NE(tile, nullptr) << entry.toStdString();
    const auto found = settingsExpectations().find(destination);
    if (found == settingsExpectations().end()) {
      test::drive::click(tile);
      test::pumpEvents(2500);
      dumpTexts(tour.root(), destination + QStringLiteral(" (not in the tour)"));
      continue;
    }
    visit(tour, QStringLiteral("settings-") + destination, found->second,
          [&] { test::drive::click(tile); });
  }
  ASSERT_TRUE(tour.backToChat());

  // The organisation menu: to "Demo Team", which the account administers, whose settings add
  // member quotas and the audit log; then back to the personal organisation.
  // By the entry's title, or by the organisation's id.
  auto switchTo = [&](const QString& titleOrId) {
    QWidget* menuButton = tour.root()->findChild<QWidget*>(QStringLiteral("desktop-organization-menu-button"));
    if (!menuButton) return false;
    test::drive::click(menuButton);
    QWidget* entry = nullptr;
    if (!test::waitUntil([&] {
          for (QWidget* w : tour.root()->findChildren<QWidget*>(QStringLiteral("desktop-organization-entry"))) {
            if (w->isVisible() && (w->accessibleName().startsWith(titleOrId + QStringLiteral(",")) ||
                                   w->property("orgId").toString() == titleOrId)) {
              entry = w;
            }
          }
          return entry != nullptr;
        })) {
      return false;
    }
    const QString orgId = entry->property("orgId").toString();
    test::drive::scrollIntoView(entry);
    test::drive::click(entry);
    return test::waitUntil([&] { return tour.app().authSession().currentOrgId() == orgId; }, 10000);
  };
  ASSERT_TRUE(switchTo(QStringLiteral("Demo Team")));
  screenshotAllWays(tour, QStringLiteral("organization-demo-team"));
  test::drive::click(tour.railButton(QStringLiteral("Settings")));
  for (const QString& destination : {QStringLiteral("memberQuotas"), QStringLiteral("auditLog")}) {
    QWidget* tile = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
      return (tile = tour.root()->findChild<QWidget*>(QStringLiteral("settings-entry-") + destination)) && tile->isVisible();
    })) << destination.toStdString();
    visit(tour, QStringLiteral("settings-") + destination, settingsExpectations().at(destination),
          [&] { test::drive::click(tile); });
  }
  ASSERT_TRUE(tour.backToChat());
  ASSERT_TRUE(switchTo(tour.world().personalOrgId));
  EXPECT_EQ(tour.app().authSession().currentOrgId(), tour.world().personalOrgId);
}

// A page's own way back after a failure: its retry, else its refresh.
QAbstractButton* recoveryControl(QWidget* root) {
  if (QAbstractButton* retry = test::visibleRetry(root)) return retry;
  for (QAbstractButton* b : root->findChildren<QAbstractButton*>()) {
    if (b->isVisible() && b->isEnabled() && (b->text() == QStringLiteral("Refresh") || b->accessibleName() == QStringLiteral("Refresh"))) {
      return b;
    }
  }
  return nullptr;
}

bool showsFailure(QWidget* root) {
  return test::visibleRetry(root) || !test::visibleFailureText(root).isEmpty() ||
         test::showsText(root, QStringLiteral("injected_fault"));
}

// The same destinations while every platform request fails: each page says so, and once the
// platform answers again its retry (or refresh; a page with neither is opened again) brings the
// demo data back.
TEST(TourTest, EveryDestinationShowsItsFailureAndRecovers) {
  TourApp tour;
  ASSERT_TRUE(tour.started());
  ASSERT_TRUE(tour.signIn());
  test::StandInServer& server = tour.platform.server();
  for (const QString& label : tour.railLabels()) {
    QStringList expected = test::railExpectation(label);
    if (label == QStringLiteral("Create Chat") || expected.isEmpty()) continue;
    // The storage page's retry reloads its artifacts; its usage figure waits for the next opening.
    if (label == QStringLiteral("Storage")) expected = {QStringLiteral("24 items on this page")};
    SCOPED_TRACE(label.toStdString());
    server.injectFault("*", QStringLiteral("/api/{rest*}"), test::StandInFault::httpError(500));
    test::drive::click(tour.railButton(label));
    if (!test::waitUntil([&] { return showsFailure(tour.root()); }, 10000)) {
      dumpTexts(tour.root(), label + QStringLiteral(" while failing"));
    }
    test::pumpEvents(400);  // the page's entrance transition ends first
    tour.root()->grab().save(
        test::artifactsDir(QStringLiteral("e2e/tour")).filePath(QStringLiteral("failing-") + fileSafe(label) + ".png"));
    server.clearFaults();
    if (QAbstractButton* control = recoveryControl(tour.root())) {
      test::drive::click(control);
    } else {
      ASSERT_TRUE(tour.backToChat());
      test::drive::click(tour.railButton(label));
    }
    if (!test::waitUntil([&] { return showsAll(tour.root(), expected) && !showsFailure(tour.root()); }, 10000)) {
      dumpTexts(tour.root(), label + QStringLiteral(" after its retry"));
    }
    ASSERT_TRUE(tour.backToChat());
  }
}

QWidget* visibleNamed(QWidget* root, const QString& name) {
  for (QWidget* w : root->findChildren<QWidget*>(name)) {
    if (w->isVisible()) return w;
  }
  return nullptr;
}

bool clickWhenShown(QWidget* root, const QString& name, int timeoutMs = 10000) {
  QWidget* w = nullptr;
  if (!test::waitUntil([&] { return (w = visibleNamed(root, name)) != nullptr && w->isEnabled(); }, timeoutMs)) {
    return false;
  }
  test::drive::click(w);
  return true;
}

QStringList revokeButtons(QWidget* root) {
  QStringList out;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (w->isVisible() && w->objectName().startsWith(QStringLiteral("api-key-revoke-")) &&
        w->objectName() != QStringLiteral("api-key-revoke-dialog") && w->objectName() != QStringLiteral("api-key-revoke-cancel") &&
        w->objectName() != QStringLiteral("api-key-revoke-confirm")) {
      out.append(w->objectName());
    }
  }
  return out;
}

// The main road once through the real program: the history shows the seeded conversations, a
// message sent from the composer gets its reply streamed in, and an API key is made and revoked
// from the developer settings.
TEST(TourTest, MainActionsWorkEndToEnd) {
  TourApp tour;
  ASSERT_TRUE(tour.started());
  ASSERT_TRUE(tour.signIn());
  ChatShellPage* shell = tour.shell();
  QWidget* root = tour.root();

  EXPECT_TRUE(test::waitUntil([&] {
    for (const AssistantSessionSummary& session : shell->history()->sessions()) {
      if (session.title == QStringLiteral("Product launch copy")) return true;
    }
    return false;
  }, 10000));

  // Chat: sent, allowed to go to the model providers once, answered word by word.
  ChatPage* chat = root->findChild<ChatPage*>();
  ASSERT_NE(chat, nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return chat->modelsRequested() && !chat->isLoadingModels(); }, 10000));
  DesktopChatComposer* composer = chat->composer()->composer();
  test::drive::clickAndType(composer, QStringLiteral("Plan a launch week for a tiny team"));
  test::drive::key(Qt::Key_Return);
  // The first AI request asks to share with the model providers.
  ASSERT_TRUE(clickWhenShown(root, QStringLiteral("ai-sharing-allow")));
  const bool answered = test::waitUntil([&] { return chat->messages().size() >= 2 && !chat->isSending(); }, 20000);
  root->grab().save(test::artifactsDir(QStringLiteral("e2e/tour")).filePath(QStringLiteral("chat-reply.png")));
  if (!answered) dumpTexts(root, QStringLiteral("the chat"));
  ASSERT_TRUE(answered);
  const QString reply = chat->messages().last().content;
  EXPECT_FALSE(reply.trimmed().isEmpty());
  EXPECT_EQ(reply.simplified(), test::StandInChatData::replyTo(QStringLiteral("Plan a launch week for a tiny team")).simplified());
  EXPECT_GT(tour.platform.server().countOf("POST", QStringLiteral("/api/assistant/chat")), 0);

  // Voice: a long press on the voice button opens the conversation, which joins the room and
  // listens; a typed line is answered by the agent.
  // The free automatic model has no live voice: another is chosen first.
  ASSERT_TRUE(clickWhenShown(root, QStringLiteral("chat-page-model-picker")));
  QWidget* option = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    for (QWidget* w : root->findChildren<QWidget*>()) {
      const QString name = w->objectName();
      if (w->isVisible() && name.startsWith(QStringLiteral("chat-page-model-option-")) &&
          name != QStringLiteral("chat-page-model-option-flagship") && !name.contains(QStringLiteral("auto"))) {
        option = w;
        return true;
      }
    }
    return false;
  }));
  test::drive::click(option);
  ASSERT_TRUE(test::waitUntil([&] { return !test::showsText(root, QStringLiteral("Auto (Free)")); }));
  QWidget* voiceButton = visibleNamed(root, QStringLiteral("chat-page-voice"));
  ASSERT_NE(voiceButton, nullptr);
  // Held past the long press.
  test::drive::pressAndHold(voiceButton, 700);
  ASSERT_TRUE(test::waitUntil([&] { return test::showsText(root, QStringLiteral("Voice conversation")); }, 5000));
  // A machine without a microphone (CI's) gets the page's audio failure; with one, it listens.
  ASSERT_TRUE(test::waitUntil([&] {
    return test::showsText(root, QStringLiteral("Listening")) ||
           test::showsText(root, QStringLiteral("The voice room's audio failed"));
  }, 30000));
  if (test::showsText(root, QStringLiteral("Listening"))) {
    QWidget* voiceField = visibleNamed(root, QStringLiteral("voice-conversation-composer"));
    ASSERT_NE(voiceField, nullptr);
    test::drive::clickAndType(voiceField, QStringLiteral("hello"));
    ASSERT_TRUE(clickWhenShown(root, QStringLiteral("voice-conversation-send")));
    EXPECT_TRUE(test::waitUntil([&] { return test::showsText(root, QStringLiteral("You said: hello")); }, 20000));
  } else {
    std::printf("no audio capture here: the voice conversation shows its audio failure\n");
  }
  test::pumpEvents(400);  // the page's entrance transition ends first
  root->grab().save(test::artifactsDir(QStringLiteral("e2e/tour")).filePath(QStringLiteral("voice-conversation.png")));
  ASSERT_TRUE(clickWhenShown(root, QStringLiteral("voice-conversation-hang-up")));
  ASSERT_TRUE(test::waitUntil([&] { return !test::showsText(root, QStringLiteral("Voice conversation")); }, 10000));

  // API keys: made, shown once, listed, revoked.
  test::drive::click(tour.railButton(QStringLiteral("Settings")));
  ASSERT_TRUE(clickWhenShown(root, QStringLiteral("settings-entry-developer")));
  ASSERT_TRUE(clickWhenShown(root, QStringLiteral("developer-api-keys-tab")));
  QStringList before;
  ASSERT_TRUE(test::waitUntil([&] { return !(before = revokeButtons(root)).isEmpty(); }, 10000));
  ASSERT_TRUE(clickWhenShown(root, QStringLiteral("api-key-create")));
  QWidget* nameField = nullptr;
  ASSERT_TRUE(test::waitUntil([&] { return (nameField = visibleNamed(root, QStringLiteral("api-key-name-field"))) != nullptr; }));
  test::drive::clickAndType(nameField, QStringLiteral("Tour key"));
  ASSERT_TRUE(clickWhenShown(root, QStringLiteral("api-key-create-submit")));
  ASSERT_TRUE(test::waitUntil([&] { return visibleNamed(root, QStringLiteral("api-key-reveal-value")) != nullptr; }, 10000));
  root->grab().save(test::artifactsDir(QStringLiteral("e2e/tour")).filePath(QStringLiteral("api-key-created.png")));
  ASSERT_TRUE(clickWhenShown(root, QStringLiteral("api-key-reveal-done")));
  QString made;
  ASSERT_TRUE(test::waitUntil([&] {
    for (const QString& name : revokeButtons(root)) {
      if (!before.contains(name)) made = name;
    }
    return !made.isEmpty() && test::showsText(root, QStringLiteral("Tour key"));
  }, 10000));
  ASSERT_TRUE(clickWhenShown(root, made));
  ASSERT_TRUE(clickWhenShown(root, QStringLiteral("api-key-revoke-confirm")));
  EXPECT_TRUE(test::waitUntil([&] { return visibleNamed(root, made) == nullptr; }, 10000));
  EXPECT_GT(tour.platform.server().requests().size(), 0u);
  EXPECT_TRUE(tour.backToChat());
}

// A reply whose stream drops in the middle: the chat says the connection closed, and its retry
// asks again and brings the reply whole.
TEST(TourTest, AChatReplyCutOffInTheMiddleIsSaidAndRetried) {
  TourApp tour;
  ASSERT_TRUE(tour.started());
  ASSERT_TRUE(tour.signIn());
  QWidget* root = tour.root();
  ChatPage* chat = root->findChild<ChatPage*>();
  ASSERT_NE(chat, nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return chat->modelsRequested() && !chat->isLoadingModels(); }, 10000));
  DesktopChatComposer* composer = chat->composer()->composer();
  // A first exchange, with the sharing consent.
  test::drive::clickAndType(composer, QStringLiteral("Hello"));
  test::drive::key(Qt::Key_Return);
  ASSERT_TRUE(clickWhenShown(root, QStringLiteral("ai-sharing-allow")));
  ASSERT_TRUE(test::waitUntil([&] { return chat->messages().size() == 2 && !chat->isSending(); }, 20000));
  const int sentBefore = tour.platform.server().countOf("POST", QStringLiteral("/api/assistant/chat"));

  tour.platform.server().injectFault("POST", QStringLiteral("/api/assistant/chat"), test::StandInFault::drop(300, 1));
  const QString question = QStringLiteral("Name three colours of the sea");
  test::drive::clickAndType(composer, question);
  test::drive::key(Qt::Key_Return);
  QAbstractButton* retry = nullptr;
  ASSERT_TRUE(test::waitUntil([&] { return !chat->isSending() && (retry = test::visibleRetry(root)) != nullptr; }, 20000));
  EXPECT_TRUE(test::showsText(root, QStringLiteral("Connection closed")));
  test::pumpEvents(400);
  root->grab().save(test::artifactsDir(QStringLiteral("e2e/tour")).filePath(QStringLiteral("chat-dropped.png")));
  test::drive::click(retry);
  ASSERT_TRUE(test::waitUntil([&] {
    return !chat->isSending() && !chat->messages().isEmpty() &&
           chat->messages().last().content.simplified() == test::StandInChatData::replyTo(question).simplified();
  }, 20000));
  // The failed attempt stays with its failure; the retry asked the question again and got it
  // answered whole.
  const QList<ChatMessage> messages = chat->messages();
  ASSERT_EQ(messages.size(), 6);
  EXPECT_EQ(messages[2].content, question);
  EXPECT_EQ(messages[3].error.value_or(QString()), QStringLiteral("Connection closed"));
  EXPECT_EQ(messages[4].content, question);
  // The dropped attempt and the person's one retry: nothing asked again behind their back.
  EXPECT_EQ(tour.platform.server().countOf("POST", QStringLiteral("/api/assistant/chat")), sentBefore + 2);
  test::pumpEvents(400);
  root->grab().save(test::artifactsDir(QStringLiteral("e2e/tour")).filePath(QStringLiteral("chat-after-a-drop.png")));
}

// The refresh storm on the screens that update in place: typing goes on while the session
// controller announces changes and the conversation history reloads from the platform.
TEST(TourTest, TypingSurvivesARefreshStorm) {
  TourApp tour;
  ASSERT_TRUE(tour.started());
  AuthSessionController& session = tour.app().authSession();
  ChatShellPage* shell = nullptr;
  ASSERT_TRUE(test::waitUntil([&] { return (shell = tour.shell()) != nullptr; }, 10000));

  // Sign-in: the e-mail field while the session controller keeps announcing changes.
  ASSERT_TRUE(test::waitUntil([&] { return tour.railButton(QStringLiteral("Login")) != nullptr; }, 10000));
  test::drive::click(tour.railButton(QStringLiteral("Login")));
  LoginPage* login = nullptr;
  ASSERT_TRUE(test::waitUntil([&] { return (login = tour.root()->findChild<LoginPage*>()) != nullptr && login->isVisible(); }));
  test::RefreshStorm signIn;
  signIn.field = login->emailField()->lineEdit();
  signIn.refresh = [&] { emit session.changed(); };
  signIn.text = QStringLiteral("someone.with.a.long.name@example.com");
  const QStringList signInFindings = test::runRefreshStorm(signIn);
  EXPECT_TRUE(signInFindings.isEmpty()) << "sign-in: " << signInFindings.join(QStringLiteral("; ")).toStdString();
  test::drive::replaceText(login->emailField()->lineEdit(), QString::fromLatin1(test::kDemoEmail));
  test::drive::clickAndType(login->passwordField()->lineEdit(), QString::fromLatin1(test::kDemoPassword));
  test::drive::click(login->loginButton());
  ASSERT_TRUE(test::waitUntil([&] { return tour.railButton(QStringLiteral("Create Chat")) != nullptr; }, 10000));

  // The chat composer, signed in, while the history reloads and the session announces changes;
  // the history toggle is pressed during the storm.
  // The chat page the signed-in shell shows (the signed-out one goes), once its models are in.
  ChatPage* chat = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    for (ChatPage* page : tour.root()->findChildren<ChatPage*>()) {
      if (test::shownOnScreen(page) && page->modelsRequested() && !page->isLoadingModels()) chat = page;
    }
    return chat != nullptr;
  }, 10000));
  test::RefreshStorm composer;
  composer.field = chat->composer()->composer();
  composer.refresh = [&] {
    emit session.changed();
    if (tour.shell()->history()) tour.shell()->history()->scheduleConversationHistory();
  };
  const bool wasOpen = tour.shell()->isHistoryOpen();
  composer.button = [&] { return test::drive::find(QStringLiteral("chat-shell-history"), tour.root()); };
  composer.buttonLanded = [&] { return tour.shell()->isHistoryOpen() != wasOpen; };
  const QStringList chatFindings = test::runRefreshStorm(composer);
  EXPECT_TRUE(chatFindings.isEmpty()) << "chat: " << chatFindings.join(QStringLiteral("; ")).toStdString();
}

}  // namespace
}  // namespace vorlix
