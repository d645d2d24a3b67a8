/*
 * Gives a test one room with one turn in a seeded organisation and the tools to script what its
 * run delivers. A test puts deliverables into run() and bytes behind them with serve(), adjusts
 * baseDelay, budget or library if needed, and then calls open(), which builds the options from
 * those fields and pushes the widget. The request counters and folder listings then show what the
 * widget asked for and what it left on disk. Changes made through run() after open() reach the
 * widget with a later list request.
 */
#pragma once
// The demo account in its "Agent Lab", a finished run whose deliverables a test scripts, and the
// run media shown on a page of the navigator with short poll delays, a photo library over
// temporary folders, a fake video player and a temporary folder of its own.

#include <QBuffer>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <memory>
#include <vector>

#include "app/core/theme/app_toast.h"
#include "app/features/chat/chat_run_media.h"
#include "app/platform/photo_library.h"
#include "tests/chatpage/chat_page_fixture.h"
#include "tests/messageview/message_view_fixture.h"
#include "tests/support/fake_video_player.h"
#include "tests/support/standin/agentic_routes.h"

namespace vorlix::test {

class RunMediaTest : public ChatPageTest {
 protected:
  void SetUp() override {
    ChatPageTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so without this check
    // the steps below would run on a session that was not set up.
    if (HasFatalFailure()) return;
    labId = seedAgentLab(env.platform.state(), env.demo->id);
    await(env.session->loadProfile());
    await(env.session->switchOrg(labId));
    ASSERT_EQ(env.session->currentOrgId(), labId);
    ASSERT_TRUE(waitUntil([this] { return reported->remoteLoaded(); }));
    ASSERT_TRUE(temp.isValid());
    ASSERT_TRUE(folders.isValid());
    library = std::make_unique<PhotoLibrary>(folders.filePath(QStringLiteral("Pictures")),
                                             folders.filePath(QStringLiteral("Videos")));
    StandInAgenticRoom& room = agentic().addRoom(env.platform.state(), labId, QStringLiteral("Media"));
    roomId = room.roomId;
    runId = agentic().addTurn(env.platform.state(), labId, roomId, QStringLiteral("Make media"), true).runId;
    AppToast::setTimings({std::chrono::milliseconds(60000), std::chrono::milliseconds(0)});
  }

  void TearDown() override {
    // The toast and its timings are static and outlive the fixture, so both are reset here before
    // they can reach the next test.
    AppToast::hide();
    AppToast::setTimings({});
    ChatPageTest::TearDown();
  }

  StandInAgenticData& agentic() { return env.platform.state().feature<StandInAgenticData>(); }
  // Dereferences the lookup, so it is valid only once SetUp has added the turn.
  StandInAgenticRun& run() { return *agentic().run(labId, runId); }
  QString artifactsPath() const { return QStringLiteral("/api/chat/runs/") + runId + QStringLiteral("/artifacts"); }
  QString contentPath(const QString& artifact, const QString& version = QStringLiteral("v1")) const {
    return QStringLiteral("/api/chat/rooms/") + roomId + QStringLiteral("/workspace/artifacts/") + artifact +
           QStringLiteral("/versions/") + version + QStringLiteral("/content");
  }
  int listRequests() { return env.platform.server().countOf("GET", artifactsPath()); }
  // Counts by the path's ending, whichever artifact or room was asked for.
  int contentRequests() {
    int n = 0;
    for (const StandInRequest& r : env.platform.server().requests()) {
      if (r.path.endsWith(QLatin1String("/content"))) ++n;
    }
    return n;
  }

  // Without an artifact the deliverable's id is used, so ready("d1", ...) finds the bytes of
  // serve("d1", ...).
  static StandInJson ready(const QString& id, const QString& name, const QString& type,
                           const QString& artifact = {}) {
    return StandInAgenticData::deliverable(id, name, type, QStringLiteral("ready"), artifact.isEmpty() ? id : artifact,
                                           QStringLiteral("v1"));
  }
  static StandInJson withStatus(const QString& id, const QString& name, const QString& type, const QString& status) {
    return StandInAgenticData::deliverable(id, name, type, status);
  }

  // A PNG of the given size.
  static QByteArray png(int w = 64, int h = 48) {
    QImage image(w, h, QImage::Format_RGB32);
    // A new QImage of this form has uninitialised pixels, so it is filled before it is encoded.
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
  }
  void serve(const QString& artifact, QByteArray bytes, QByteArray type = "image/png") {
    agentic().addArtifactContent(artifact, QStringLiteral("v1"), std::move(bytes), std::move(type));
  }

  // Reads the fields at the moment of the call and hands out library as a raw pointer, so a test
  // that replaces the library or changes a delay does it before open().
  virtual ChatRunMediaOptions mediaOptions() {
    ChatRunMediaOptions o;
    o.baseDelay = baseDelay;
    o.budget = budget;
    o.photoLibrary = library.get();
    o.temporaryFolder = temp.path();
    // The parent owns the player; the list keeps a QPointer, which turns null when the player is
    // deleted.
    o.videoPlayers = [this](QObject* parent) -> VideoPlayer* {
      auto* player = new FakeVideoPlayer(parent);
      players.push_back(player);
      return player;
    };
    return o;
  }

  // A whole chat page gets the same options, so run media found under a reply uses the fakes too.
  ChatPageOptions options() override {
    ChatPageOptions o = ChatPageTest::options();
    o.runMedia = mediaOptions();
    return o;
  }

  // The run media on a page of its own, shown.
  ChatRunMedia* open() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    media = new ChatRunMedia(service.get(), roomId, runId, [this] { ++mediaLoaded; }, mediaOptions(), page);
    layout->addWidget(media);
    layout->addStretch(1);
    navigator->pushRoute(page);
    pumpEvents(10);
    return media;
  }

  QStringList chatMediaFolders() const {
    return QDir(temp.path()).entryList({QStringLiteral("chat-media-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
  }
  QStringList picturesFiles() const {
    return QDir(folders.filePath(QStringLiteral("Pictures"))).entryList(QDir::Files, QDir::Name);
  }
  static QString toastText() {
    QWidget* toast = AppToast::current();
    return toast ? toast->accessibleName() : QString();
  }

  QString labId;
  QString roomId;
  QString runId;
  QTemporaryDir temp;
  QTemporaryDir folders;
  // Declared after folders, so it is destroyed before the folder it saves into.
  std::unique_ptr<PhotoLibrary> library;
  std::vector<QPointer<FakeVideoPlayer>> players;
  std::chrono::milliseconds baseDelay{20};
  std::chrono::milliseconds budget{60000};
  ChatRunMedia* media = nullptr;
  int mediaLoaded = 0;
};

}  // namespace vorlix::test
