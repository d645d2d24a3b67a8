#include <QLabel>
#include <QAbstractButton>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/text/app_strings.h"
#include "app/features/legal/legal_document_page.h"
#include "app/platform/navigator.h"
#include "app/platform/page_scaffold.h"
#include "tests/legal/legal_test_support.h"
#include "tests/support/test_driver.h"

namespace vorlix {
namespace {

using test::StandInFault;

const QString kDocuments = QStringLiteral("/api/legal/consent/documents");

struct PageFixture {
  PageFixture() {
    started = platform.start();
    account = &platform.state().seedDemoAccount();
    session = std::make_unique<test::TestSession>(test::legalTestConfig(platform.baseUrl()));
    api = std::make_unique<ApiClient>(*session->controller, session->controller->config());
    session->controller->setApiClient(api.get());
    session->signIn();
    session->loadProfile();
    started = started && session->ready && session->controller->currentOrgId().has_value();
    window = std::make_unique<QWidget>();
    window->resize(800, 600);
    layout = new QVBoxLayout(window.get());
    window->show();
  }

  LegalDocumentPage* open(const QString& id) {
    auto* page = new LegalDocumentPage(*session->controller, id, window.get());
    layout->addWidget(page);
    return page;
  }
  QString title(const LegalDocumentPage* page) const {
    return page->appBar()->title();
  }
  void click(QWidget* widget, test::drive::Where where = test::drive::Where::current()) const {
    test::drive::click(widget, std::nullopt, {}, Qt::LeftButton, where);
  }

  test::StandInPlatform platform;
  bool started = false;
  test::StandInAccount* account = nullptr;
  std::unique_ptr<test::TestSession> session;
  std::unique_ptr<ApiClient> api;  // the app's client, for the profile
  std::unique_ptr<QWidget> window;
  QVBoxLayout* layout = nullptr;
};

struct PageCase {
  const char* name;
  const char* documentId;
  bool chinese;
  QString title;
  QString firstLine;
};

class LegalDocumentPageShows : public ::testing::TestWithParam<PageCase> {};

TEST_P(LegalDocumentPageShows, TheDocumentInTheActiveLanguage) {
  const PageCase& c = GetParam();
  PageFixture f;
  ASSERT_TRUE(f.started);
  if (c.chinese) new AppStringsScope(f.window.get(), chineseStrings);
  LegalDocumentPage* page = f.open(QString::fromLatin1(c.documentId));
  EXPECT_EQ(page->view(), LegalDocumentPage::View::loading);
  EXPECT_EQ(f.title(page), c.title);
  ASSERT_TRUE(test::waitUntil([&] { return page->view() == LegalDocumentPage::View::document; }));
  EXPECT_TRUE(page->documentView()->isVisible());
  EXPECT_TRUE(page->documentView()->toPlainText().startsWith(c.firstLine))
      << page->documentView()->toPlainText().toStdString();
  EXPECT_TRUE(page->documentView()->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_FALSE(page->documentView()->openLinks());
  EXPECT_EQ(page->documentView()->document()->documentMargin(), 24);

  // The session's headers, from the page's own client.
  const test::StandInRequest* sent = f.platform.server().lastRequest("GET", kDocuments);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->header("authorization"), "Bearer " + f.session->token()->toUtf8());
  EXPECT_EQ(sent->header("x-org-id"), f.session->controller->currentOrgId()->toUtf8());
  EXPECT_EQ(sent->header("x-drevik-client"), "app");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LegalDocumentPageShows,
    ::testing::Values(PageCase{"terms_en", "terms", false, "Terms of Service", "Terms of Service"},
                      PageCase{"terms_zh", "terms", true, "用户协议", "服务条款"},
                      PageCase{"privacy_en", "privacy", false, "Privacy Policy", "Privacy Policy"},
                      PageCase{"privacy_zh", "privacy", true, "隐私政策", "隐私政策"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LegalDocumentPage, TheFailureTextIsItsRetryButton) {
  PageFixture f;
  ASSERT_TRUE(f.started);
  f.platform.server().injectFault("GET", kDocuments, StandInFault::httpError(500, nullptr, 1));
  LegalDocumentPage* page = f.open(QStringLiteral("privacy"));
  ASSERT_TRUE(test::waitUntil([&] { return page->view() == LegalDocumentPage::View::failure; }));
  QPushButton* retry = page->retryButton();
  EXPECT_TRUE(retry->isVisible());
  EXPECT_EQ(retry->text(), QStringLiteral("Loading failed. Try again"));
  EXPECT_FALSE(page->documentView()->isVisible());

  f.click(retry);
  ASSERT_TRUE(test::waitUntil([&] { return page->view() == LegalDocumentPage::View::document; }));
  EXPECT_TRUE(page->documentView()->toPlainText().startsWith(QStringLiteral("Privacy Policy")));
  EXPECT_EQ(f.platform.server().countOf("GET", kDocuments), 2);
}

TEST(LegalDocumentPage, ADocumentWithoutTheActiveLanguageShowsTheFailureText) {
  PageFixture f;
  ASSERT_TRUE(f.started);
  new AppStringsScope(f.window.get(), chineseStrings);
  test::legalData(f.platform.state()).documents["terms"].erase("zh");
  LegalDocumentPage* page = f.open(QStringLiteral("terms"));
  ASSERT_TRUE(test::waitUntil([&] { return page->view() == LegalDocumentPage::View::failure; }));
  EXPECT_EQ(page->retryButton()->text(), QStringLiteral("加载失败，点击重试"));
}

TEST(LegalDocumentPage, ClosingThePageWhileItLoadsClosesItsClient) {
  PageFixture f;
  ASSERT_TRUE(f.started);
  f.platform.server().injectFault("GET", kDocuments, StandInFault::stall(1));
  const int before = f.platform.server().openConnections();  // the app's own client and hosted auth
  LegalDocumentPage* page = f.open(QStringLiteral("terms"));
  ASSERT_TRUE(f.platform.server().waitForRequests("GET", kDocuments));
  ASSERT_EQ(f.platform.server().openConnections(), before + 1);
  delete page;
  EXPECT_TRUE(test::waitUntil([&] { return f.platform.server().openConnections() == before; }));
  test::pumpEvents(30);
}

TEST(LegalDocumentPage, PushedOnANavigatorItsBackButtonClosesIt) {
  PageFixture f;
  ASSERT_TRUE(f.started);
  auto* navigator = new Navigator(f.window.get());
  f.layout->addWidget(navigator);
  navigator->pushRoute(new QWidget);
  QPointer<LegalDocumentPage> page = new LegalDocumentPage(*f.session->controller, QStringLiteral("privacy"));
  navigator->pushRoute(page);
  ASSERT_TRUE(test::waitUntil([&] { return page->view() == LegalDocumentPage::View::document; }));
  ASSERT_TRUE(page->appBar()->backButton()->isVisible());
  f.click(page->appBar()->backButton());
  EXPECT_TRUE(test::waitUntil([&] { return page.isNull(); }));
  EXPECT_FALSE(navigator->canPop());
}

}  // namespace
}  // namespace vorlix
