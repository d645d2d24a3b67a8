// The packaged sharing disclosures, their sections, recipient entries and links.

#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QTextDocument>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <map>

#include "app/core/text/app_strings.h"
#include "app/core/async/shared_future.h"
#include "app/core/errors.h"
#include "app/features/legal/push_sharing_disclosure.h"
#include "app/features/legal/sharing_recipient_disclosure.h"
#include "app/features/legal/sso_sharing.h"
#include "tests/support/recording_url_launcher.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {
namespace {

// Serves documents from memory: some at once, some when the test releases them, the rest not
// at all.
class ScriptedSource : public SharingDisclosureSource {
 public:
  std::map<QString, QByteArray> files;
  std::map<QString, SharedPromise<QByteArray>> held;
  QStringList reads;

  QCoro::Task<QByteArray> readAsset(QString path) override {
    reads.append(path);
    auto hold = held.find(path);
    if (hold != held.end()) co_return co_await hold->second.future().get();
    auto file = files.find(path);
    if (file == files.end()) throw FormatException(QStringLiteral("missing"));
    co_return file->second;
  }
};

const QString kSso = QString::fromLatin1(kSsoSharingAsset);
const QString kPush = QString::fromLatin1(kPushSharingAsset);

QByteArray oneRecipientDocument() {
  return R"({"recipients":[{"name":"Acme","service":"Sign-in","dataEn":"E-mail","dataZh":"邮箱",
    "purposeEn":"Identify you","purposeZh":"识别身份","protectionEn":"Encrypted","protectionZh":"加密",
    "websiteUrl":"https://acme.example/","privacyUrl":"https://acme.example/privacy"}],
    "choicesEn":"You choose.","choicesZh":"由您选择。"})";
}

// A host widget shown in a window, optionally in Chinese.
struct Host {
  explicit Host(bool chinese = false) {
    window = std::make_unique<QWidget>();
    window->resize(700, 900);
    layout = new QVBoxLayout(window.get());
    if (chinese) new AppStringsScope(window.get(), chineseStrings);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
  }
  template <typename W>
  W* add(W* widget) {
    layout->addWidget(widget);
    widget->show();
    return widget;
  }
  std::unique_ptr<QWidget> window;
  QVBoxLayout* layout;
};

TEST(PackagedSharingDisclosures, AreCompleteInBothLanguages) {
  const char* const keys[] = {"name",      "service",    "dataEn",       "dataZh",
                              "purposeEn", "purposeZh",  "protectionEn", "protectionZh",
                              "websiteUrl", "privacyUrl"};
  for (const Json& document :
       {test::await(loadSsoSharingDisclosure()), test::await(loadPushSharingDisclosure())}) {
    ASSERT_TRUE(document.is_object());
    ASSERT_TRUE(document["recipients"].is_array());
    EXPECT_GE(document["recipients"].size(), 2u);
    for (const Json& recipient : document["recipients"]) {
      for (const char* key : keys) {
        ASSERT_TRUE(recipient.contains(key) && recipient[key].is_string()) << key;
        EXPECT_FALSE(jsonToQString(recipient[key]).trimmed().isEmpty()) << key;
      }
      for (const char* key : {"websiteUrl", "privacyUrl"}) {
        const QUrl url(jsonToQString(recipient[key]));
        EXPECT_TRUE(url.isValid() && url.scheme() == QLatin1String("https")) << key;
      }
    }
    for (const char* key : {"choicesEn", "choicesZh"}) {
      ASSERT_TRUE(document[key].is_string()) << key;
      EXPECT_FALSE(jsonToQString(document[key]).isEmpty()) << key;
    }
  }
}

TEST(PackagedSharingDisclosures, NameTheSignInProvidersOfTheApp) {
  const Json document = test::await(loadSsoSharingDisclosure());
  QStringList names;
  for (const Json& r : document["recipients"]) names << jsonToQString(r["name"]);
  for (const char* provider : {"Supabase", "Google", "Apple", "GitHub", "Cloudflare"}) {
    EXPECT_TRUE(names.contains(QString::fromLatin1(provider))) << provider;
  }
}

struct BadDocumentCase {
  const char* name;
  std::optional<QByteArray> bytes;  // none: the file is missing
};

class BadSharingDocument : public ::testing::TestWithParam<BadDocumentCase> {};

TEST_P(BadSharingDocument, FailsTheLoadAndShowsEachSectionsFailureText) {
  ScriptedSource source;
  if (GetParam().bytes) {
    source.files[kSso] = *GetParam().bytes;
    source.files[kPush] = *GetParam().bytes;
  }
  EXPECT_THROW(test::await(loadSsoSharingDisclosure(&source)), std::exception);
  EXPECT_THROW(test::await(loadPushSharingDisclosure(&source)), std::exception);

  for (const bool chinese : {false, true}) {
    Host host(chinese);
    auto* sso = host.add(new SsoSharingSection(&source));
    auto* push = host.add(new PushSharingSection(&source));
    ASSERT_TRUE(waitUntil([&] {
      return sso->status() == SharingDisclosureSection::Status::failed &&
             push->status() == SharingDisclosureSection::Status::failed;
    }));
    EXPECT_EQ(sso->failureLabel()->text(), chinese ? QStringLiteral("无法加载登录共享说明。")
                                                   : QStringLiteral("Could not load sign-in information."));
    EXPECT_EQ(push->failureLabel()->text(), chinese ? QStringLiteral("无法加载推送说明。")
                                                    : QStringLiteral("Could not load push information."));
    EXPECT_EQ(sso->titleLabel()->text(), chinese ? QStringLiteral("第三方登录与身份认证")
                                                 : QStringLiteral("Third-party sign-in and authentication"));
    EXPECT_EQ(push->titleLabel()->text(), chinese ? QStringLiteral("推送通知信息共享")
                                                  : QStringLiteral("Push notification data sharing"));
    EXPECT_EQ(sso->disclosure(), nullptr);
    EXPECT_EQ(sso->progressBar(), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, BadSharingDocument,
    ::testing::Values(BadDocumentCase{"missing", std::nullopt},
                      BadDocumentCase{"not_json", QByteArray("{\"recipients\": [")},
                      BadDocumentCase{"top_level_list", QByteArray("[]")},
                      BadDocumentCase{"top_level_text", QByteArray("\"recipients\"")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SharingDisclosureSections, LoadIndependentlyAndReadOnce) {
  ScriptedSource source;
  source.held[kSso] = SharedPromise<QByteArray>();
  source.files[kPush] = oneRecipientDocument();
  Host host;
  auto* push = host.add(new PushSharingSection(&source));
  auto* sso = host.add(new SsoSharingSection(&source));
  ASSERT_TRUE(waitUntil([&] { return push->status() == SharingDisclosureSection::Status::loaded; }));
  EXPECT_EQ(sso->status(), SharingDisclosureSection::Status::loading);
  ASSERT_NE(sso->progressBar(), nullptr);
  EXPECT_TRUE(sso->progressBar()->isVisible());
  ASSERT_NE(push->disclosure(), nullptr);
  EXPECT_EQ(push->disclosure()->entries().size(), 1);

  source.held[kSso].complete(oneRecipientDocument());
  ASSERT_TRUE(waitUntil([&] { return sso->status() == SharingDisclosureSection::Status::loaded; }));
  EXPECT_EQ(sso->progressBar(), nullptr);

  // A change of language re-reads nothing.
  auto* scope = new AppStringsScope(host.window.get(), englishStrings);
  scope->setStrings(chineseStrings);
  EXPECT_TRUE(waitUntil(
      [&] { return push->disclosure()->choicesLabel()->text() == QStringLiteral("由您选择。"); }));
  EXPECT_EQ(source.reads, (QStringList{kPush, kSso}));
}

TEST(SharingRecipientDisclosure, WithoutRecipientsShowsOnlyTheChoices) {
  Host host;
  auto* disclosure = host.add(new SharingRecipientDisclosure(
      parseJson(R"({"recipients":[],"choicesEn":"Choose freely.","choicesZh":"自由选择。"})")));
  EXPECT_TRUE(disclosure->entries().isEmpty());
  EXPECT_TRUE(disclosure->findChildren<SharingRecipientEntry*>().isEmpty());
  EXPECT_EQ(disclosure->choicesLabel()->text(), QStringLiteral("Choose freely."));
}

QStringList labelTexts(const QWidget* widget) {
  QStringList texts;
  for (const QLabel* label : widget->findChildren<QLabel*>()) {
    if (label->parentWidget() == widget) {
      QTextDocument doc;
      doc.setHtml(label->text());
      texts << (label->textFormat() == Qt::RichText ? doc.toPlainText() : label->text());
    }
  }
  return texts;
}

TEST(SharingRecipientEntry, ShowsItsTextsAndLinksInEitherLanguage) {
  const Json recipient = decodeSharingDisclosure(oneRecipientDocument())["recipients"][0];
  {
    Host host;
    auto* entry = host.add(new SharingRecipientEntry(recipient));
    EXPECT_EQ(labelTexts(entry),
              (QStringList{"Acme · Sign-in", "Data shared: E-mail", "Purpose: Identify you",
                           "Data protection: Encrypted"}));
    EXPECT_EQ(entry->websiteLink()->displayText(), QStringLiteral("Official website: https://acme.example/"));
    EXPECT_EQ(entry->privacyLink()->displayText(), QStringLiteral("Privacy Policy: https://acme.example/privacy"));
  }
  {
    Host host(true);
    auto* entry = host.add(new SharingRecipientEntry(recipient));
    EXPECT_EQ(labelTexts(entry), (QStringList{"Acme · Sign-in", "共享数据: 邮箱", "用途: 识别身份",
                                              "数据保护: 加密"}));
    EXPECT_EQ(entry->websiteLink()->displayText(), QStringLiteral("官网：https://acme.example/"));
    EXPECT_EQ(entry->privacyLink()->displayText(), QStringLiteral("隐私政策：https://acme.example/privacy"));
  }
}

TEST(SharingRecipientEntry, FollowsALanguageChange) {
  const Json recipient = decodeSharingDisclosure(oneRecipientDocument())["recipients"][0];
  Host host;
  auto* entry = host.add(new SharingRecipientEntry(recipient));
  auto* scope = new AppStringsScope(host.window.get(), englishStrings);
  scope->setStrings(chineseStrings);
  ASSERT_TRUE(waitUntil([&] { return entry->websiteLink()->displayText().startsWith(QStringLiteral("官网")); }));
  EXPECT_TRUE(labelTexts(entry).contains(QStringLiteral("用途: 识别身份")));
}

TEST(PrivacyPolicyLink, OpensItsAddressWhenClickedWhateverTheOutcome) {
  RecordingUrlLauncher launcher;
  launcher.answer = false;  // the system could not open it: nothing else happens
  Host host;
  auto* link = host.add(new PrivacyPolicyLink(QStringLiteral("https://acme.example/privacy"),
                                              std::nullopt, &launcher));
  host.window->layout()->activate();
  EXPECT_GE(link->height(), PrivacyPolicyLink::kMinHeight);
  test::drive::click(link);
  test::drive::click(link);
  EXPECT_EQ(launcher.opened, (QList<QUrl>{QUrl("https://acme.example/privacy"),
                                          QUrl("https://acme.example/privacy")}));
}

TEST(PrivacyPolicyLink, ALongAddressWrapsInsteadOfWidening) {
  const QString url = QStringLiteral("https://example.com/") + QString(200, QLatin1Char('a')) +
                      QStringLiteral("/privacy-policy-of-the-service");
  PrivacyPolicyLink link(url, QStringLiteral("Policy"));
  const int narrow = link.heightForWidth(240);
  EXPECT_GT(narrow, PrivacyPolicyLink::kMinHeight);
  EXPECT_GE(narrow, link.heightForWidth(2000));
  EXPECT_EQ(link.heightForWidth(4000), PrivacyPolicyLink::kMinHeight);
}

}  // namespace
}  // namespace vorlix::test
