#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/core/auth/auth_session_controller.h"
#include "app/core/cache/cached_network_image.h"
#include "app/features/shell/drawer_account_settings_page.h"
#include "tests/settings/settings_fixture.h"

namespace vorlix {
namespace {

using test::SettingsWindow;
using test::ShellSession;
using test::StandInFault;
using test::StandInPart;
using test::StandInRequest;

// Takes the file by value so that the coroutine keeps its own copy and does not depend on the
// selector call that started it. An empty optional stands for a cancelled picker.
QCoro::Task<std::optional<DeviceImageFile>> pickedFile(std::optional<DeviceImageFile> file) { co_return file; }

// A window whose navigator holds the account page over a plain home page.
struct AccountWindow {
  // The selector captures the pick by value because it runs after this constructor has returned,
  // when the parameter no longer exists.
  AccountWindow(ShellSession& s, std::optional<DeviceImageFile> pick, QSize size = QSize(600, 700)) : ui(size) {
    DrawerAccountSettingsPageOptions options;
    options.imageSelector = [pick](ImageSource) { return pickedFile(pick); };
    options.imageCache = &caches.image;
    page = createDrawerAccountSettingsPage(*s.session, options);
    ui.page = page;
    ui.route = ui.navigator->pushRoute(page);
    SettingsWindow::settle();
  }
  QWidget* avatarButton() const { return page->findChild<QWidget*>("app-drawer-change-avatar-button"); }
  // An empty result means that no message is on screen: a label that is hidden but still holds old
  // text counts as no error.
  QString errorText() const {
    auto* label = page->findChild<QLabel*>("app-drawer-avatar-error");
    return label && label->isVisible() ? label->text() : QString();
  }
  // Reads the upload state from the disabled button. A button that cannot be found also counts as
  // not uploading.
  bool uploading() const {
    auto* button = page->findChild<QAbstractButton*>("app-drawer-change-avatar-button");
    return button && !button->isEnabled();
  }

  // Declared before ui, so it is destroyed after it: the page options hold the address of
  // caches.image.
  test::TestCaches caches;
  SettingsWindow ui;
  QWidget* page = nullptr;
};

// Writes the wanted number of 0x7f bytes, which carry no image signature, so an accepted type can
// come only from the name or the declared type. The file lives as long as dir, which therefore has
// to outlast the upload.
DeviceImageFile fileOf(const QTemporaryDir& dir, const QString& name, qint64 size,
                       std::optional<QString> mimeType = std::nullopt) {
  const QString path = dir.filePath(name);
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(size, '\x7f'));
  file.close();
  return DeviceImageFile{path, name, std::move(mimeType)};
}

// A usable declared type beats the file name, and a declared type that is not supported is refused
// even if the name ends in .png. Parameters, outer spaces and case do not count: " Image/JPG ;
// q=1" is cut to "image/jpg" and becomes "image/jpeg". A blank type, or one with nothing before
// the semicolon, falls back to the extension.
TEST(AvatarRules, MimeType) {
  struct Case {
    std::optional<QString> declared;
    QString name;
    std::optional<QString> type;
  };
  const Case cases[] = {
      {std::nullopt, "photo.JPG", QString("image/jpeg")},
      {std::nullopt, "photo.jpeg", QString("image/jpeg")},
      {std::nullopt, "a.PNG", QString("image/png")},
      {std::nullopt, "a.webp", QString("image/webp")},
      {std::nullopt, "a.gif", QString("image/gif")},
      {std::nullopt, "a.bmp", std::nullopt},
      {std::nullopt, "jpg", std::nullopt},
      {QString(" Image/JPG ; q=1"), "x.bin", QString("image/jpeg")},
      {QString("image/webp"), "x.png", QString("image/webp")},
      {QString("application/octet-stream"), "a.png", std::nullopt},
      {QString("image/bmp"), "a.png", std::nullopt},
      {QString("   "), "a.png", QString("image/png")},
      {QString(";charset=x"), "a.gif", QString("image/gif")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.declared.value_or("<none>") + " " + c.name).toStdString());
    EXPECT_EQ(avatarMimeType(c.declared, c.name), c.type);
  }
}

TEST(AvatarRules, AccountLabelAndBreaks) {
  auto user = [](std::optional<QString> name, std::optional<QString> email) {
    AuthUser u;
    u.id = "u1";
    u.displayName = std::move(name);
    u.email = std::move(email);
    return std::optional<AuthUser>(u);
  };
  EXPECT_EQ(drawerAccountLabel(englishStrings, user(QString(" Ada "), QString("a@b.c"))), "Ada");
  EXPECT_EQ(drawerAccountLabel(englishStrings, user(QString("  "), QString(" ab@vorlix.local "))), "ab");
  EXPECT_EQ(drawerAccountLabel(englishStrings, user(std::nullopt, QString("@vorlix.local"))), "@vorlix.local");
  EXPECT_EQ(drawerAccountLabel(englishStrings, user(std::nullopt, QString("plain"))), "plain");
  EXPECT_EQ(drawerAccountLabel(englishStrings, user(std::nullopt, std::nullopt)), "Account");
  EXPECT_EQ(drawerAccountLabel(chineseStrings, std::nullopt), QString::fromUtf8("账户"));
  // Breaks go between characters only, not at either end: four characters get three zero-width
  // spaces.
  EXPECT_EQ(withCharacterBreakOpportunities("ab@c"), QString::fromUtf8("a\u200Bb\u200B@\u200Bc"));
  // A grapheme cluster stays whole (e with a combining accent, a flag).
  EXPECT_EQ(withCharacterBreakOpportunities(QString::fromUtf8("e\u0301x")), QString::fromUtf8("e\u0301\u200Bx"));
  EXPECT_EQ(withCharacterBreakOpportunities(""), "");
}

TEST(AccountPage, ProfileLegalLinksAndNoDeletionWithoutItsPage) {
  ShellSession s;
  s.signIn();
  AccountWindow w(s, std::nullopt);
  auto* name = w.page->findChild<SettingsListTile*>("app-drawer-account-name-tile");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->title(), "Ada");
  // The shown address contains zero-width spaces so that it can wrap; they are removed before the
  // comparison. The accessible name below must contain the address without them.
  EXPECT_EQ(name->subtitle().remove(QChar(0x200B)), "ada@vorlix.local");
  EXPECT_TRUE(name->accessibleName().contains("ada@vorlix.local"));
  EXPECT_NE(w.page->findChild<QWidget*>("app-drawer-account-avatar-section"), nullptr);
  EXPECT_EQ(w.page->findChild<QWidget*>("app-drawer-delete-account-tile"), nullptr);
  // The back button shows: the page was pushed.
  w.ui.click(w.page->findChild<QWidget*>("app-drawer-privacy-tile"));
  // The std::string operand makes this a comparison of text; two plain char pointers would be
  // compared by address.
  EXPECT_EQ(w.ui.navigator->currentRoute()->entry()->metaObject()->className(), std::string("vorlix::LegalDocumentPage"));
}

TEST(AccountPage, AvatarSizeLimitAndTypes) {
  QTemporaryDir dir;
  struct Case {
    const char* name;
    qint64 size;
    std::optional<QString> declared;
    std::optional<QString> uploadedAs;  // none: refused with `error`
    QString error;
  };
  // The limit is inclusive: exactly kAvatarMaxBytes is uploaded and one byte more is refused. An
  // empty file gets the general failure message, not the one about size or type.
  const Case cases[] = {
      {"exact.png", kAvatarMaxBytes, std::nullopt, QString("image/png"), {}},
      {"over.png", kAvatarMaxBytes + 1, std::nullopt, std::nullopt, "The image must be 2 MB or smaller."},
      {"PHOTO.JPG", 2048, std::nullopt, QString("image/jpeg"), {}},
      {"declared.bin", 2048, QString("image/jpg; charset=binary"), QString("image/jpeg"), {}},
      {"generic.png", 2048, QString("application/octet-stream"), std::nullopt,
       "Choose a JPG, PNG, WebP, or GIF image."},
      {"empty.gif", 0, std::nullopt, std::nullopt, "Could not update your profile photo."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new session per case starts with its own server, so the request count of a refused file is
    // not raised by an earlier upload.
    ShellSession s;
    s.signIn();
    AccountWindow w(s, fileOf(dir, c.name, c.size, c.declared));
    w.ui.click(w.avatarButton());
    const QString path = "/api/account/avatar";
    if (c.uploadedAs) {
      ASSERT_TRUE(s.platform.server().waitForRequests("POST", path, 1, 10000));
      const StandInRequest* request = s.platform.server().lastRequest("POST", path);
      const StandInPart* part = request->part("file");
      ASSERT_NE(part, nullptr);
      EXPECT_EQ(QString::fromUtf8(part->contentType), *c.uploadedAs);
      EXPECT_EQ(part->filename, QString(c.name));
      EXPECT_EQ(part->data.size(), c.size);
      // The server records the request before the page has dealt with the reply, so the new avatar
      // URL is read only once the button is enabled again.
      ASSERT_TRUE(test::waitUntil([&] { return !w.uploading(); }, 10000));
      EXPECT_TRUE(s.session->user()->avatarUrl.value_or("").contains("/media/avatars/"));
      EXPECT_EQ(w.errorText(), "");
    } else {
      ASSERT_TRUE(test::waitUntil([&] { return !w.errorText().isEmpty(); }));
      EXPECT_EQ(w.errorText(), c.error);
      EXPECT_FALSE(w.uploading());
      // Read after the error is shown, so zero means that the page refused the file without
      // sending it.
      EXPECT_EQ(s.platform.server().countOf("POST", path), 0);
    }
  }
}

TEST(AccountPage, SuccessToastNewPhotoAndCancel) {
  QTemporaryDir dir;
  ShellSession s;
  s.signIn();
  {
    // Cancelling the picker gives the tap back without a message.
    AccountWindow cancel(s, std::nullopt);
    cancel.ui.click(cancel.avatarButton());
    ASSERT_TRUE(test::waitUntil([&] { return !cancel.uploading(); }));
    EXPECT_EQ(cancel.errorText(), "");
  }
  // Uses the same session as the cancelled attempt, whose window is already gone at the end of its
  // block.
  AccountWindow w(s, fileOf(dir, "me.png", 512));
  w.ui.click(w.avatarButton());
  ASSERT_TRUE(test::waitUntil([&] {
    QWidget* toast = AppToast::current();
    return toast && toast->accessibleName() == "Profile photo updated.";
  }));
  // The page follows the session: the photo is the uploaded one.
  ASSERT_TRUE(test::waitUntil([&] {
    // Looked up again on each poll, so a widget that the page replaces in the meantime is not held
    // on to.
    auto* image = w.page->findChild<CachedNetworkImage*>("app-drawer-account-avatar-image");
    return image && image->url() == s.session->user()->avatarUrl.value_or("");
  }));
}

TEST(AccountPage, FailedUploadShowsTheFailureUnderThePhoto) {
  QTemporaryDir dir;
  ShellSession s;
  s.signIn();
  // Set before the click so that the upload meets the error.
  s.platform.server().injectFault("POST", "/api/account/avatar", StandInFault::httpError(500));
  AccountWindow w(s, fileOf(dir, "me.webp", 512));
  w.ui.click(w.avatarButton());
  ASSERT_TRUE(test::waitUntil([&] { return !w.errorText().isEmpty(); }, 10000));
  EXPECT_EQ(w.errorText(), "Could not update your profile photo.");
  EXPECT_FALSE(w.uploading());
  // No photo may be stored either as an unset URL or as an empty one; both are accepted.
  EXPECT_FALSE(s.session->user()->avatarUrl.has_value() && !s.session->user()->avatarUrl->isEmpty());
}

}  // namespace
}  // namespace vorlix
