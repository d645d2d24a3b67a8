#pragma once
// The real program as its root state builds it, against the stand-in with the demo world that
// `vorlix-standin` serves, signed in as the demo account through the sign-in page: what the
// tours stand on.

#include <QAbstractButton>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <map>
#include <memory>
#include <vector>

#include "app/app.h"
#include "app/platform/system/method_channel.h"
#include "host/desktop_apps_channel.h"
#include "host/desktop_apps_platform.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/theme/appearance_controller.h"
#include "app/features/auth/auth_text_field.h"
#include "app/features/auth/login_page.h"
#include "app/features/shell/app_drawer.h"
#include "app/features/shell/chat_shell_page.h"
#include "app/platform/desktop/desktop_navigation_rail.h"
#include "app/platform/navigator.h"
#include "app/platform/system/preferences.h"
#include "app/platform/system/system_appearance.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/demo_world.h"
#include "tests/support/standin/voice_room.h"
#include "tests/support/standin/voice_routes.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"
#include "tests/support/whole_app.h"

namespace vorlix::test {

// Whether a widget and every parent up to the window is shown (isVisible() with the window).
inline bool shownOnScreen(const QWidget* w) { return w && w->isVisible() && !w->visibleRegion().isEmpty(); }

// The texts a person can read in `root` now: labels, buttons, fields and text views.
inline QStringList readableTexts(QWidget* root) {
  QStringList out;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (!w->isVisible()) continue;
    QString text;
    if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
    else if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
    else if (auto* e = qobject_cast<QLineEdit*>(w)) text = e->text();
    else if (auto* t = qobject_cast<QPlainTextEdit*>(w)) text = t->toPlainText();
    else if (auto* t = qobject_cast<QTextEdit*>(w)) text = t->toPlainText();
    if (text.isEmpty() && !w->accessibleName().isEmpty()) text = w->accessibleName();
    if (!text.trimmed().isEmpty()) out.append(text);
  }
  return out;
}

inline bool showsText(QWidget* root, const QString& needle) {
  for (const QString& t : readableTexts(root)) {
    if (t.contains(needle, Qt::CaseInsensitive)) return true;
  }
  return false;
}

// What a page says because this machine lacks a Windows facility (desktop programs are found,
// installed and opened only there, so the marketplace's desktop panel always fails to load here
// and says so in its inline error): the platform's truth, not a failure of the page.
inline bool isPlatformNotice(const QString& text) {
  const QString trimmed = text.trimmed();
  return trimmed == QStringLiteral("Could not load desktop apps. Try again.") ||
         trimmed == QStringLiteral("无法加载桌面应用，请重试。");
}

// A failure a page states in words ("Could not install Vorlix CLI. ...", "Failed to load ...").
inline QString visibleFailureText(QWidget* root) {
  for (const QString& t : readableTexts(root)) {
    const QString text = t.trimmed();
    if (isPlatformNotice(text)) continue;
    if (text.startsWith(QStringLiteral("Could not")) || text.startsWith(QStringLiteral("Failed to")) ||
        text.startsWith(QStringLiteral("Unable to")) || text.contains(QStringLiteral("Something went wrong"))) {
      return text;
    }
  }
  return {};
}

// Whether `w` sits in a block that states a platform notice.
inline bool besidePlatformNotice(QWidget* w) {
  QWidget* block = w->parentWidget();
  if (!block) return false;
  for (QLabel* label : block->findChildren<QLabel*>()) {
    if (isPlatformNotice(label->text())) return true;
  }
  return false;
}

// A visible retry control: a page showing one is showing a failure.
inline QAbstractButton* visibleRetry(QWidget* root) {
  static const QStringList words{QStringLiteral("Retry"), QStringLiteral("Try again"), QStringLiteral("重试")};
  for (QAbstractButton* b : root->findChildren<QAbstractButton*>()) {
    if (!b->isVisible() || !b->isEnabled()) continue;
    const QString text = b->text().isEmpty() ? b->accessibleName() : b->text();
    // The page's own retry, not a record's action such as "Retry install".
    if (words.contains(text.trimmed(), Qt::CaseInsensitive) && !besidePlatformNotice(b)) return b;
  }
  return nullptr;
}

// Copies a folder tree, keeping permissions (the fake agents are executable scripts).
inline void copyTree(const QString& from, const QString& to) {
  QDir().mkpath(to);
  QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(path);
    if (it.fileInfo().isDir()) {
      QDir().mkpath(target);
    } else {
      QFile::copy(path, target);
      QFile::setPermissions(target, it.fileInfo().permissions());
    }
  }
}

// Sets an environment variable for as long as it lives.
class ScopedEnvironment {
 public:
  void set(const char* name, const QByteArray& value) {
    saved_.push_back({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
    qputenv(name, value);
  }
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->wasSet) qputenv(it->name, it->value);
      else qunsetenv(it->name);
    }
  }

 private:
  struct Saved {
    const char* name;
    QByteArray value;
    bool wasSet;
  };
  std::vector<Saved> saved_;
};

class TourApp {
 public:
  // `timing`: the launch animation's minimum and time limit (short, unless a tour looks at it).
  explicit TourApp(DrevikApp::Timing timing = DrevikApp::Timing{100, 20, 4000}) {
    // A home of its own, and AI development's tools as `scripts/run` gives them: Node.js 22 with
    // the fake Vorlix CLI beside it and the fake Codex, first on the path.
    const QString home = home_.path();
    environment_.set("HOME", QFile::encodeName(home));
    environment_.set("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/config")));
    environment_.set("XDG_CACHE_HOME", QFile::encodeName(home + QStringLiteral("/cache")));
    environment_.set("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/data")));
    const QString tools = home + QStringLiteral("/devtools/bin");
    const QString fakes = QStringLiteral(VORLIX_FAKE_AGENTS_DIR);
    copyTree(fakes + QStringLiteral("/vorlix-cli"), tools + QStringLiteral("/node_modules/@vorlix-dev/cli"));
    for (const char* name : {"codex", "fake-agent-play.cjs", "fake-app-server.cjs"}) {
      const QString file = QString::fromLatin1(name);
      QFile::copy(fakes + QLatin1Char('/') + file, tools + QLatin1Char('/') + file);
      QFile::setPermissions(tools + QLatin1Char('/') + file, QFileInfo(fakes + QLatin1Char('/') + file).permissions());
    }
    QFile::link(qEnvironmentVariable("VORLIX_NODE22"), tools + QStringLiteral("/node"));
    environment_.set("PATH", QFile::encodeName(tools) + ':' + qgetenv("PATH"));

    world_ = seedDemoWorld(platform.state());
    started_ = platform.start(0);
    if (!started_) return;
    // The LiveKit room the voice sessions point at.
    StandInVoiceData& voice = platform.state().feature<StandInVoiceData>();
    voiceRoom_ = std::make_unique<StandInVoiceRoom>(voiceRoomTokensOf(voice));
    if (voiceRoom_->start()) voice.serverUrl = voiceRoom_->url().toString();

    const QString base = platform.baseUrl().toString();
    config_ = std::make_unique<AppConfig>(standInAppConfig(platform));
    appearance_ = std::make_unique<DrevikAppearanceController>(preferences, system_);
    // The host's desktop-apps channel, as the program registers it.
    desktopApps_ = std::make_unique<DesktopAppsChannel>(createDesktopAppsPlatform());
    desktopApps_->registerWith(channels_);
    app_ = std::make_unique<DrevikApp>(*config_, preferences, *appearance_,
                                       DrevikApp::Host{&channels_, nullptr, &keyring_, QString(),
                                                       base + QStringLiteral("/icons/")},
                                       timing);
    root_ = app_->rootWidget();
    root_->resize(1360, 820);
    root_->show();
  }

  ~TourApp() {
    if (app_) waitUntil([this] { return app_->startup().isFinished(); }, 10000);
  }

  bool started() const { return started_; }
  const StandInDemoWorld& world() const { return world_; }
  DrevikApp& app() { return *app_; }
  DrevikAppearanceController& appearance() { return *appearance_; }
  QWidget* root() const { return root_; }
  ChatShellPage* shell() const { return root_->findChild<ChatShellPage*>(); }

  // By the entry's English label. A button found once is kept: the rail relabels its buttons in
  // place when the language changes, so a tour in Chinese still finds them.
  DesktopRailButton* railButton(const QString& label) const {
    if (const auto kept = railButtons_.find(label); kept != railButtons_.end() && kept->second && kept->second->isVisible()) {
      return kept->second;
    }
    ChatShellPage* s = shell();
    if (!s) return nullptr;
    DesktopNavigationRail* rail = s->drawer()->rail();
    QList<QWidget*> all = rail->destinations();
    all.append(rail->settingsButton());
    for (QWidget* w : all) {
      if (auto* b = qobject_cast<DesktopRailButton*>(w); b && b->label() == label) {
        railButtons_[label] = b;
        return b;
      }
    }
    return nullptr;
  }

  QStringList railLabels() const {
    QStringList out;
    for (QWidget* w : shell()->drawer()->rail()->destinations()) {
      if (auto* b = qobject_cast<DesktopRailButton*>(w)) out.append(b->label());
    }
    return out;
  }

  // Signs in through the sign-in page, as a person does: the rail's "Login", a click into each
  // field and typing, the sign-in button; true once the signed-in rail shows.
  bool signIn() {
    if (!waitUntil([this] { return shell() != nullptr; }, 10000)) return false;
    if (!waitUntil([this] { return railButton(QStringLiteral("Login")) != nullptr; }, 10000)) return false;
    drive::click(railButton(QStringLiteral("Login")));
    LoginPage* login = nullptr;
    if (!waitUntil([&] { return (login = root_->findChild<LoginPage*>()) != nullptr && login->isVisible(); })) return false;
    // The page slides in; a person types once it stands still.
    drive::waitUntil([&] { return login->emailField()->lineEdit()->isVisible(); }, QStringLiteral("the e-mail field"));
    drive::clickAndType(login->emailField()->lineEdit(), QString::fromLatin1(kDemoEmail));
    drive::clickAndType(login->passwordField()->lineEdit(), QString::fromLatin1(kDemoPassword));
    drive::click(login->loginButton());
    if (!waitUntil([this] { return app_->authSession().user().has_value(); }, 10000)) return false;
    if (!waitUntil([this] { return root_->findChild<LoginPage*>() == nullptr; }, 10000)) return false;
    return waitUntil([this] { return railButton(QStringLiteral("Create Chat")) != nullptr; }, 10000);
  }

  // Back to the chat with nothing pushed on the content navigator, as a person goes back: the
  // page's own back control while it shows one, else the rail's "Create Chat".
  bool backToChat() {
    ChatShellPage* s = shell();
    for (int i = 0; i < 8 && s->contentCanPop(); ++i) {
      QWidget* back = nullptr;
      for (QWidget* w : root_->findChildren<QWidget*>(QStringLiteral("app-bar-back"))) {
        if (w->isVisible() && w->isEnabled() && !w->visibleRegion().isEmpty()) back = w;
      }
      drive::click(back ? back : railButton(QStringLiteral("Create Chat")));
      waitUntil([&] { return !s->contentCanPop(); }, 1500);
    }
    return waitUntil([s] { return !s->contentCanPop(); }, 5000);
  }

  // Requests since `from` the stand-in answered with a server error or could not route: each is a
  // page calling what the platform does not have, or a handler failing.
  QStringList brokenRequestsSince(std::size_t from) {
    QStringList out;
    const auto& all = platform.server().requests();
    for (std::size_t i = from; i < all.size(); ++i) {
      const StandInRequest& r = all[i];
      if (r.answeredStatus >= 500 || !r.routed) {
        out.append(QStringLiteral("%1 %2 -> %3").arg(QString::fromLatin1(r.method), r.path).arg(r.answeredStatus));
      }
    }
    return out;
  }

  // Declared first: the environment outlives everything the app made with it.
 private:
  QTemporaryDir home_;
  ScopedEnvironment environment_;

 public:
  StandInPlatform platform;
  MemoryPreferences preferences;

 private:
  StandInDemoWorld world_;
  bool started_ = false;
  std::unique_ptr<StandInVoiceRoom> voiceRoom_;
  MethodChannelRegistry channels_;
  std::unique_ptr<DesktopAppsChannel> desktopApps_;
  FixedSystemAppearance system_{false, QLocale(QLocale::English)};
  MemorySecureStore keyring_;
  std::unique_ptr<AppConfig> config_;
  std::unique_ptr<DrevikAppearanceController> appearance_;
  std::unique_ptr<DrevikApp> app_;
  QWidget* root_ = nullptr;
  mutable std::map<QString, QPointer<DesktopRailButton>> railButtons_;
};

}  // namespace vorlix::test
