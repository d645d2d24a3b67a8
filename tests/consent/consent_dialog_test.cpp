// The consent dialog as the flow shows it on the root navigator.

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/core/text/app_strings.h"
#include "app/features/legal/sharing_recipient_disclosure.h"
#include "app/platform/app_dialog.h"
#include "tests/consent/consent_test_support.h"

namespace vorlix::test {
namespace {

using ConsentDialog = ConsentFixture;

QString labelText(const QWidget* root, const char* name) {
  const auto* label = root->findChild<QLabel*>(QString::fromLatin1(name));
  return label ? label->text() : QStringLiteral("<missing>");
}

TEST_F(ConsentDialog, ShowsTheRecipientsSummaryAndNoteWithTheDetailsCollapsed) {
  auto pending = start(controller->authorize());
  AiSharingDialog* dialog = window.waitForDialog();
  ASSERT_NE(dialog, nullptr);

  EXPECT_EQ(labelText(dialog, "ai-sharing-dialog-title"), QStringLiteral("AI data sharing"));
  EXPECT_EQ(labelText(dialog, "ai-sharing-dialog-recipients"),
            QStringLiteral("Recipients: Northwind Models, Lumen Imaging"));
  EXPECT_TRUE(labelText(dialog, "ai-sharing-dialog-summary")
                  .startsWith(QStringLiteral("Data shared: your prompts, relevant chat history")));
  EXPECT_EQ(labelText(dialog, "ai-sharing-dialog-note"),
            QStringLiteral("Not now sends no request. Withdraw permission in Settings → "
                           "Third-party data sharing list."));
  EXPECT_EQ(dialog->notNowButton()->text(), QStringLiteral("Not now"));
  EXPECT_EQ(dialog->allowButton()->text(), QStringLiteral("Allow sharing"));
  for (const QPushButton* button : {dialog->notNowButton(), dialog->allowButton()}) {
    EXPECT_GE(button->width(), 48);
    EXPECT_GE(button->height(), 48);
  }

  EXPECT_EQ(dialog->detailsToggle()->text(), QStringLiteral("Sharing details and privacy policies"));
  EXPECT_FALSE(dialog->disclosure()->isVisible());
  window.clickCentre(dialog->detailsToggle());
  ASSERT_TRUE(waitUntil([&] { return dialog->disclosure()->isVisible(); }));
  const auto entries = dialog->disclosure()->findChildren<SharingRecipientEntry*>();
  ASSERT_EQ(entries.size(), 2);
  EXPECT_EQ(labelText(entries[0], "sharing-recipient-title"),
            QStringLiteral("Northwind Models · Language models"));
  EXPECT_TRUE(labelText(dialog->disclosure(), "ai-sharing-disclosure-intro")
                  .startsWith(QStringLiteral("To provide AI chat, agents, image, video and voice features")));
  EXPECT_TRUE(labelText(dialog->disclosure(), "ai-sharing-disclosure-closing")
                  .startsWith(QStringLiteral("Allow sharing authorizes the processing described above.")));

  window.clickCentre(dialog->notNowButton());
  ASSERT_TRUE(waitUntil([&] { return pending->done; }));
}

TEST_F(ConsentDialog, SpeaksChineseUnderAChineseStringTable) {
  new AppStringsScope(window.window.get(), chineseStrings);
  auto pending = start(controller->authorize());
  AiSharingDialog* dialog = window.waitForDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(labelText(dialog, "ai-sharing-dialog-title"), QStringLiteral("AI 数据共享授权"));
  EXPECT_EQ(labelText(dialog, "ai-sharing-dialog-recipients"),
            QStringLiteral("接收方: Northwind Models, Lumen Imaging"));
  EXPECT_EQ(dialog->detailsToggle()->text(), QStringLiteral("查看共享清单与隐私政策"));
  EXPECT_EQ(dialog->notNowButton()->text(), QStringLiteral("暂不同意"));
  EXPECT_EQ(dialog->allowButton()->text(), QStringLiteral("同意共享"));
  window.clickCentre(dialog->allowButton());
  ASSERT_TRUE(waitUntil([&] { return pending->done; }));
  EXPECT_FALSE(pending->error.has_value());
}

struct WidthCase {
  int windowWidth;
  int minWidth;
  int maxWidth;
};

class ConsentDialogWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(ConsentDialogWidth, FollowsTheWindowWidth) {
  const WidthCase& c = GetParam();
  QWidget parent;
  std::unique_ptr<QWidget> frame(
      AiSharingDialog::build(&parent, parseJson(R"({"recipients":[]})"), c.windowWidth, nullptr));
  EXPECT_EQ(frame->minimumWidth(), c.minWidth);
  EXPECT_EQ(frame->maximumWidth(), c.maxWidth);
}

INSTANTIATE_TEST_SUITE_P(Windows, ConsentDialogWidth,
                         ::testing::Values(WidthCase{1000, 280, 560}, WidthCase{608, 280, 560},
                                           WidthCase{400, 280, 352}, WidthCase{300, 252, 252},
                                           WidthCase{30, 0, 0}));

TEST(ConsentDialogLayout, ScrollsWhenTheWindowIsShort) {
  ConsentWindow window(QSize(700, 360));
  Json full = Json::object();
  full["recipients"] = StandInAiSharing::defaultRecipients();
  Route* route = pushAppDialog(window.home, [&](QWidget* parent) {
    return AiSharingDialog::build(parent, full, window.window->width(), nullptr);
  });
  ASSERT_NE(route, nullptr);
  auto* dialog = window.waitForDialog();
  ASSERT_NE(dialog, nullptr);
  window.clickCentre(dialog->detailsToggle());
  auto* scroll = dialog->findChild<QScrollArea*>(QStringLiteral("ai-sharing-dialog-scroll"));
  ASSERT_NE(scroll, nullptr);
  ASSERT_TRUE(waitUntil([&] { return scroll->verticalScrollBar()->maximum() > 0; }));
  const QWidget* frame = dialog->parentWidget();
  EXPECT_LE(frame->height(), 360 - 48);
  // The buttons stay in view below the scrolling content.
  EXPECT_TRUE(dialog->allowButton()->isVisible());
  EXPECT_LE(dialog->allowButton()->mapTo(frame, QPoint(0, dialog->allowButton()->height())).y(),
            frame->height());
}

}  // namespace
}  // namespace vorlix::test
