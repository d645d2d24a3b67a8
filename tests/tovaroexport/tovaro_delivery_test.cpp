// The delivery page: the inventory's CSV and JSON, the editor-draft folder rule, the first load
// and its defaults, and the tasks it starts.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <QVBoxLayout>

#include "app/core/json/json_indented.h"
#include "app/core/theme/theme_controller.h"
#include "app/platform/page_scaffold.h"
#include "app/core/text/app_strings.h"
#include "app/features/studio/shared/tovaro/tovaro_strings.h"
#include "app/features/studio/shared/tovaro/tovaro_versions.h"
#include "app/features/studio/tovaro/tovaro_delivery_page.h"
#include "app/core/widgets/modal_select_field.h"
#include "tests/support/fake_file_dialogs.h"
#include "tests/support/test_driver.h"
#include "tests/support/widget_churn.h"
#include "tests/tovaroworkspace/tovaro_workspace_fixture.h"

namespace vorlix::test {
namespace {

TEST(TovaroManifestCsv, QuotesEveryCellAndGuardsFormulas) {
  // Holds one case of each kind: quotes inside text, a negative number, text that begins like a
  // formula with and without leading spaces, a row that is no object, and missing and null fields.
  const Json manifest = parseJson(QByteArray(R"j({"episodeVersionId":"original","items":[
    {"id":"j1","name":"say \"hi\"","kind":"video","status":"succeeded","episodeNumber":1,"episodeVersionId":"original",
     "model":"m1","bytes":-3,"available":true,"adopted":false,"final":false},
    {"id":"j2","name":" -1","kind":"=SUM(A1)","status":"  +1","bytes":2.5,"available":false},
    "not a row",
    {"id":"j3","name":"@x","model":null}]})j"));
  const QString csv = tovaroManifestCsv(manifest);
  // The number -3 stays as it is, while the text " -1" gets a leading apostrophe even though a
  // space comes first. The row that is no object disappears, and missing or null values become
  // empty quoted cells. Rows are joined by CRLF with none after the last.
  const QString expected =
      QString(QChar(0xFEFF)) +
      QString::fromUtf8(R"j("id","name","kind","status","episodeNumber","episodeVersionId","model","bytes","available","adopted","final")j"
                     "\r\n"
                     R"j("j1","say ""hi""","video","succeeded","1","original","m1","-3","true","false","false")j"
                     "\r\n"
                     R"j("j2","' -1","'=SUM(A1)","'  +1","","","","2.5","false","","")j"
                     "\r\n"
                     R"j("j3","'@x","","","","","","","","","")j");
  EXPECT_EQ(csv, expected);
  EXPECT_TRUE(csv.toUtf8().startsWith("\xEF\xBB\xBF"));
  // Without items the header still comes out, with no line end after it.
  EXPECT_EQ(tovaroManifestCsv(parseJson(QByteArray(R"j({"items":[]})j"))),
            QString(QChar(0xFEFF)) +
                QString::fromUtf8(R"j("id","name","kind","status","episodeNumber","episodeVersionId","model","bytes","available","adopted","final")j"));
}

TEST(TovaroValidDraftRoot, AcceptsAbsoluteFoldersOnly) {
  // Spaces around the path and a separator at its end are accepted. A drive needs a separator and
  // a folder after it: "C:Drafts" is relative to the drive's current folder, and "C:\" names no
  // folder. The root alone, a ".." step and a line break inside the path are refused as well.
  const struct {
    const char* path;
    bool valid;
  } cases[] = {
      {"/home/me/Drafts/", true},
      {"C:\\Users\\me\\Drafts\\", true},
      {"  d:/drafts  ", true},
      {"C:Drafts", false},
      {"Drafts", false},
      {"C:", false},
      {"C:\\", false},
      {"/", false},
      {"/home/../etc", false},
      {"/home/me\nx", false},
      {"/home/me\rx", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tovaroValidDraftRoot(QString::fromUtf8(c.path)), c.valid) << c.path;
}

// Opens the page on a loaded project with fake dialogs and a recorder in place of the media
// opener, and offers helpers that click through it as a person would.
class TovaroDeliveryTest : public TovaroWorkspaceTest {
 protected:
  std::unique_ptr<TovaroDeliveryPage> openDelivery(const TovaroProject& loaded) {
    TovaroDeliveryEnvironment environment;
    environment.lifecycle = &lifecycle;
    environment.dialogs = &dialogs;
    // Records the job's id instead of opening anything, so a test can tell which task was to be
    // saved.
    environment.openMedia = [this](TovaroJob job) -> QCoro::Task<void> {
      opened << job.id;
      co_return;
    };
    auto page = std::make_unique<TovaroDeliveryPage>(loaded, await(service->session(org)), *service, *env.session,
                                                     environment);
    page->resize(900, 1400);
    page->show();
    // The first load is finished when the page is handed back, so tests can read its manifest,
    // selection or error straight away.
    settle(*page);
    return page;
  }
  static void settle(const TovaroDeliveryPage& page) {
    // Loading and starting are separate phases, and the page is at rest only when both are over.
    ASSERT_TRUE(waitUntil([&] { return !page.loading() && !page.starting(); }));
  }
  // A finished video of the shot; made from `inputShot` (a row named after the take unless given).
  StandInJson& video(StandInTovaroProject& project, int shotId, const char* name, StandInJson inputShot = nullptr) {
    if (inputShot.is_null()) inputShot = shotRow(shotId, name);
    // The job is returned by reference so that a test can add fields such as repairedFrom. Tests
    // do that, or read its id, before they add the next job.
    return studioOrg().addJob(project, {{"kind", "video"}, {"status", "succeeded"}, {"episodeNumber", 1},
                                        {"shotId", shotId}, {"name", name}, {"inputShot", inputShot},
                                        {"result", {{"mime", "video/mp4"}}}});
  }
  template <typename W = QWidget>
  static W* find(QWidget& root, const QString& name) {
    return root.findChild<W*>(name);
  }
  // Clicks a control once the rebuilt page shows it, scrolled to as a person does.
  static void click(QWidget* control) {
    ASSERT_NE(control, nullptr);
    // A control can exist before it is shown, and a click needs it visible and then scrolled into
    // view.
    ASSERT_TRUE(waitUntil([&] { return control->isVisible(); }));
    drive::scrollIntoView(control);
    drive::click(control);
  }
  // Opens the named select with a click and clicks its option whose value is `value`.
  static void chooseValue(QWidget& root, const QString& name, const QString& value) {
    // The select may be deleted while events run during the waits. The guarded pointer then turns
    // null instead of dangling, and the first wait looks it up again on each try.
    QPointer<ModalSelectField> field;
    ASSERT_TRUE(waitUntil([&] { return (field = root.findChild<ModalSelectField*>(name)) && field->isVisible(); }));
    click(field->anchor());
    ASSERT_TRUE(waitUntil([&] { return field && field->isMenuOpen() && !field->menuItems().isEmpty(); }));
    const QList<QAbstractButton*> items = field->menuItems();
    // Menu items are matched to options by position, and the loop stops at the shorter of the two
    // lists.
    for (int i = 0; i < field->options().size() && i < items.size(); ++i) {
      if (field->options()[i].value.toString() == value) {
        click(items[i]);
        return;
      }
    }
    ADD_FAILURE() << "no option " << value.toStdString() << " in " << name.toStdString();
  }

  FakeFileDialogs dialogs;
  QStringList opened;
};

TEST_F(TovaroDeliveryTest, PersonalOrganisationMemberLoadsAndRepairDefaultsTakeOneAdoptedTakePerShot) {
  // The demo member works in his personal organisation.
  ASSERT_EQ(env.session->currentOrgId().value_or(QString()), env.personalOrgId);
  StandInJson shots = StandInJson::array();
  for (int id = 1; id <= 10; ++id) shots.push_back(shotRow(id, ("Shot " + std::to_string(id)).c_str()));
  StandInJson doc = document(shots);
  const TovaroProject bare = addProject(doc);
  StandInTovaroProject& remote = serverProject(bare.id);
  // One take for each of the ten shots; four retakes and a still follow, which makes 15 jobs.
  for (int id = 1; id <= 10; ++id) video(remote, id, ("take " + std::to_string(id)).c_str());
  // Four more takes of shots 1-4; those of shots 3 and 4 are the adopted ones.
  QStringList adopted;
  for (int id = 1; id <= 4; ++id) {
    StandInJson& take = video(remote, id, ("retake " + std::to_string(id)).c_str());
    if (id >= 3) {
      // Adoption is stored by episode, then version, then "video:" and the shot's id. Only shots 3
      // and 4 get an entry, here naming their retakes.
      remote.document["webDetails"]["mediaSelections"]["1"]["original"]["video:" + std::to_string(id)] = take["id"];
      adopted << QString::fromStdString(take["id"].get<std::string>());
    }
  }
  studioOrg().addJob(remote, {{"kind", "image"}, {"status", "succeeded"}, {"shotId", 1}, {"name", "still"}});
  // Loaded again because bare was made before the jobs and adoptions were added on the server.
  const TovaroProject loaded = await(service->project(org, bare.id));
  auto page = openDelivery(loaded);
  ASSERT_TRUE(page->valid());
  ASSERT_TRUE(page->manifest().has_value());
  EXPECT_EQ(page->items().size(), 15u);
  EXPECT_EQ(page->selected().size(), 15) << "the inventory's default selects every available item";

  chooseValue(*page, QStringLiteral("tovaro-delivery-action"), QStringLiteral("repair_audio"));
  // Of the 14 videos ten remain: shots 1 and 2 have two takes with neither adopted and give one
  // each, shots 3 and 4 give their adopted retakes, and the other six have one take each.
  ASSERT_EQ(page->selected().size(), 10);
  EXPECT_EQ(page->selected().mid(0, 2), adopted) << "adopted takes come first";
  // The chosen ids are traced back to their shots. Ten distinct shots for ten chosen ids mean that
  // none was taken twice.
  QStringList shotsChosen;
  for (const QString& id : page->selected()) {
    for (const Json& item : page->items()) {
      if (jsonToQString(item["id"]) == id) shotsChosen << encodeJson(item["shotId"]);
    }
  }
  shotsChosen.sort();
  shotsChosen.removeDuplicates();
  EXPECT_EQ(shotsChosen.size(), 10) << "one take per shot";
  // The still cannot be checked for a repair; a checked video can be unchecked.
  const QString still = jsonToQString(page->items()[14]["id"]);
  // The still was added last, so it is item 14. It counts in the full inventory but not for an
  // audio repair.
  auto* stillBox = find<QCheckBox>(*page, QStringLiteral("tovaro-delivery-check-") + still);
  ASSERT_NE(stillBox, nullptr);
  EXPECT_FALSE(stillBox->isEnabled());
  auto* start = find<QPushButton>(*page, QStringLiteral("tovaro-start-delivery"));
  ASSERT_NE(start, nullptr);
  // The label sets the number chosen against the most this action accepts, 12.
  EXPECT_EQ(start->text(), QStringLiteral("Repair audio · 10 / 12"));
}

TEST_F(TovaroDeliveryTest, AnotherVersionsInventoryIsDroppedWithTheVersionError) {
  const TovaroProject bare = addProject(document(StandInJson::array({shotRow(1, "Dock")})));
  video(serverProject(bare.id), 1, "take");
  // The server now answers with the inventory of a version other than the one the page asks for.
  studio().manifestVersionIds[bare.id] = QStringLiteral("v-other");
  auto page = openDelivery(await(service->project(org, bare.id)));
  // Nothing of the answer is kept: no manifest, no items and no selection, so media of another
  // version cannot be delivered by mistake.
  EXPECT_FALSE(page->manifest().has_value());
  EXPECT_TRUE(page->selected().isEmpty());
  EXPECT_TRUE(page->items().empty());
  auto* error = find<QLabel>(*page, QStringLiteral("tovaro-delivery-error"));
  ASSERT_NE(error, nullptr);
  EXPECT_FALSE(error->text().isEmpty());
  // The take exists on the server, so the missing row shows that the inventory was dropped and was
  // not simply empty.
  EXPECT_EQ(find<QWidget>(*page, QStringLiteral("tovaro-delivery-item-") +
                                     QString::fromStdString(serverProject(bare.id).jobs[0]["id"].get<std::string>())),
            nullptr);
}

TEST_F(TovaroDeliveryTest, EditorDraftSendsTheFolderAsTypedWithoutSource) {
  const TovaroProject bare = addProject(document(StandInJson::array({shotRow(1, "Dock")})));
  video(serverProject(bare.id), 1, "take");
  auto page = openDelivery(await(service->project(org, bare.id)));
  // This action works from a folder rather than from checked takes, which is why the request's
  // jobIds is empty further down although a video is available.
  chooseValue(*page, QStringLiteral("tovaro-delivery-action"), QStringLiteral("jianying"));
  auto* root = find<QLineEdit>(*page, QStringLiteral("tovaro-draft-root"));
  ASSERT_NE(root, nullptr);
  // The folder rule is applied while typing, so the button can be checked without leaving the
  // field.
  drive::clickAndType(root, QStringLiteral("C:Drafts"));
  auto* start = find<QPushButton>(*page, QStringLiteral("tovaro-start-delivery"));
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->text(), QStringLiteral("Jianying draft"));
  EXPECT_FALSE(start->isEnabled()) << "a relative folder is refused";
  drive::replaceText(root, QStringLiteral("/home/me/Drafts/"));
  EXPECT_TRUE(start->isEnabled());
  click(start);
  ASSERT_TRUE(waitUntil([&] { return server().countOf("POST", web(bare.id, QStringLiteral("/deliveries"))) == 1; }));
  // The request has been counted, but the page still has to take in the answer before its task can
  // be read.
  settle(*page);
  const StandInJson body = sent("POST", web(bare.id, QStringLiteral("/deliveries")))[0].json;
  // The keys are collected in the order they were sent. The exact list also shows that no source
  // field is sent when none was chosen.
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "episodeNumber", "episodeVersionId", "jobIds", "draftRoot", "key"}));
  EXPECT_EQ(body["kind"], "jianying");
  EXPECT_EQ(body["jobIds"], StandInJson::array());
  // The slash at the end is kept: the path is checked but not rewritten.
  EXPECT_EQ(body["draftRoot"], "/home/me/Drafts/");
  EXPECT_EQ(body["episodeVersionId"], "original");
  // The task is listed and the poll follows it until it succeeds.
  ASSERT_EQ(page->tasks().size(), 1u);
  const QString task = page->tasks()[0].id;
  // An unfinished task keeps the poll armed.
  EXPECT_TRUE(page->pollArmed());
  // Polls are fired by hand to spare the test the timer's wait, and only while no load is running.
  // The condition also asks for the last load to have ended, so the checks below see a settled
  // page.
  ASSERT_TRUE(waitUntil([&] {
    if (!page->loading()) page->firePoll();
    return !page->tasks().empty() && page->tasks()[0].status == u"succeeded" && !page->loading();
  }));
  // With no task left running, the poll stops.
  EXPECT_FALSE(page->pollArmed());
  auto* save = find<QPushButton>(*page, QStringLiteral("tovaro-delivery-save-") + task);
  ASSERT_NE(save, nullptr);
  click(save);
  ASSERT_TRUE(waitUntil([&] { return opened == QStringList{task}; }));
}

TEST_F(TovaroDeliveryTest, AnEditorDraftSourceThatStoppedBeingAvailableIsRefused) {
  const StandInJson shot = shotRow(1, "Dock");
  const TovaroProject bare = addProject(document(StandInJson::array({shot})));
  StandInTovaroProject& remote = serverProject(bare.id);
  // A finished film is what an editor draft can use as its source.
  StandInJson& film = studioOrg().addJob(remote, {{"kind", "export"}, {"status", "succeeded"}, {"episodeNumber", 1},
                                                  {"created", "2026-12-01T10:00:00Z"}, {"result", StandInJson::object()}});
  const QString filmId = QString::fromStdString(film["id"].get<std::string>());
  auto page = openDelivery(await(service->project(org, bare.id)));
  chooseValue(*page, QStringLiteral("tovaro-delivery-action"), QStringLiteral("jianying"));
  drive::clickAndType(find<QLineEdit>(*page, QStringLiteral("tovaro-draft-root")), QStringLiteral("/home/me/Drafts"));
  chooseValue(*page, QStringLiteral("tovaro-draft-source"), filmId);
  ASSERT_EQ(page->sourceExportId(), filmId);
  // The film is withdrawn on the server before the start; the person refreshes, then starts.
  remote.job(filmId)->operator[]("available") = false;
  // Counted before the click, because opening the page has already read the manifest. Only a
  // higher count proves that the refresh reached the server.
  const int reads = server().countOf("GET", web(bare.id, QStringLiteral("/delivery-manifest")));
  click(find<QToolButton>(*page, QStringLiteral("tovaro-delivery-refresh")));
  ASSERT_TRUE(waitUntil([&] { return server().countOf("GET", web(bare.id, QStringLiteral("/delivery-manifest"))) > reads; }));
  settle(*page);
  auto* start = find<QPushButton>(*page, QStringLiteral("tovaro-start-delivery"));
  ASSERT_NE(start, nullptr);
  // The button stays enabled after the refresh; the source is checked when the delivery is
  // started.
  ASSERT_TRUE(start->isEnabled());
  click(start);
  ASSERT_TRUE(waitUntil([&] { return static_cast<bool>(page->error()); }));
  settle(*page);
  // The refusal comes from the page itself, before any delivery is posted.
  EXPECT_EQ(server().countOf("POST", web(bare.id, QStringLiteral("/deliveries"))), 0);
  // Checked again just before the rethrow, since rethrowing an empty exception pointer is
  // undefined.
  ASSERT_TRUE(page->error());
  try {
    std::rethrow_exception(page->error());
  } catch (const FormatException& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Selected media version unavailable"));
  }
}

TEST_F(TovaroDeliveryTest, InventoryExportsWriteThePickedFiles) {
  const TovaroProject bare = addProject(document(StandInJson::array({shotRow(1, "Dock")})));
  video(serverProject(bare.id), 1, "say \"hi\"");
  auto page = openDelivery(await(service->project(org, bare.id)));
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString jsonPath = folder.filePath(QStringLiteral("inventory.json"));
  // The answer has to be queued before the click that opens the dialog.
  dialogs.pickNext(jsonPath);
  click(find<QPushButton>(*page, QStringLiteral("tovaro-export-json")));
  // The file is written some time after the click, so the test waits for it to exist before
  // reading it.
  ASSERT_TRUE(waitUntil([&] { return QFile::exists(jsonPath); }));
  ASSERT_EQ(dialogs.asked.size(), 1);
  EXPECT_EQ(std::get<SaveFileRequest>(dialogs.asked[0].request).suggestedName, QStringLiteral("episode-1-manifest.json"));
  QFile json(jsonPath);
  ASSERT_TRUE(json.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(json.readAll()), encodeJsonIndented(page->exportedManifest()));
  // Held in a variable because the iterator used on the next line needs its object to stay alive.
  const Json written = page->exportedManifest();
  EXPECT_EQ(written.begin().key(), "projectId") << "the manifest keeps its keys in place";

  const QString csvPath = folder.filePath(QStringLiteral("inventory.csv"));
  dialogs.pickNext(csvPath);
  click(find<QPushButton>(*page, QStringLiteral("tovaro-export-csv")));
  ASSERT_TRUE(waitUntil([&] { return QFile::exists(csvPath); }));
  // The dialogs are recorded in order: 0 was the JSON export and 1 is this one.
  EXPECT_EQ(std::get<SaveFileRequest>(dialogs.asked[1].request).suggestedName, QStringLiteral("episode-1-manifest.csv"));
  QFile csv(csvPath);
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  const QByteArray bytes = csv.readAll();
  // The file has to hold exactly the UTF-8 bytes of the CSV text, byte order mark included.
  EXPECT_EQ(bytes, tovaroManifestCsv(page->exportedManifest()).toUtf8());
  EXPECT_TRUE(bytes.contains("\"say \"\"hi\"\"\""));

  // A cancelled dialog writes nothing.
  dialogs.cancelNext();
  click(find<QPushButton>(*page, QStringLiteral("tovaro-export-csv")));
  // The third recorded dialog shows that the click arrived, so the count of two files below means
  // the cancelled export wrote none.
  ASSERT_TRUE(waitUntil([&] { return dialogs.asked.size() == 3; }));
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 2);
}

}  // namespace
}  // namespace vorlix::test

namespace vorlix::test {
namespace {

// Two repaired takes are set up, one made from the shot as it stands and one from an older form of
// its shot. Adopting the first saves the project; adopting the second must fail without a save.
TEST_F(TovaroDeliveryTest, AdoptingARepairedTakeSavesItAsTheShotsVideo) {
  const StandInJson shot = shotRow(1, "Dock");
  const TovaroProject bare = addProject(document(StandInJson::array({shot, shotRow(2, "Pier")})));
  StandInTovaroProject& remote = serverProject(bare.id);
  const QString original = QString::fromStdString(video(remote, 1, "take", shot)["id"].get<std::string>());
  StandInJson& repaired = video(remote, 1, "take (repaired)", shot);
  // This field marks the take as a repair, which gives it an adopt button.
  repaired["repairedFrom"] = original.toStdString();
  const QString repairedId = QString::fromStdString(repaired["id"].get<std::string>());
  // A repaired take of the second shot, made before that shot was rewritten.
  StandInJson& stale = video(remote, 2, "stale (repaired)", shotRow(2, "Pier"));
  stale["repairedFrom"] = "elsewhere";
  // The second shot's prompt on the page differs from this one, so the take no longer belongs to
  // the shot as written.
  stale["inputShot"]["prompt"] = "An older prompt";
  const QString staleId = QString::fromStdString(stale["id"].get<std::string>());
  auto page = openDelivery(await(service->project(org, bare.id)));
  auto* adopt = find<QPushButton>(*page, QStringLiteral("tovaro-adopt-repair-") + repairedId);
  ASSERT_NE(adopt, nullptr);
  EXPECT_EQ(adopt->text(), QStringLiteral("Adopt repaired take"));
  click(adopt);
  // The lambda's text is built only if the wait fails; it then adds the page's error to the
  // message, or nothing if there is none.
  ASSERT_TRUE(waitUntil([&] { return server().countOf("PUT", web(bare.id)) == 1; }))
      << [&]() -> std::string {
           if (!page->error()) return {};
           try {
             std::rethrow_exception(page->error());
           } catch (const std::exception& e) {
             return e.what();
           }
         }();
  settle(*page);
  EXPECT_FALSE(page->error());
  // The choice is stored on the server under the same path that marks adopted takes: episode 1,
  // version original, the video of shot 1.
  EXPECT_EQ(serverProject(bare.id).document["webDetails"]["mediaSelections"]["1"]["original"]["video:1"],
            repairedId.toStdString());
  // Looked up again after the save, in case the page made a new button.
  adopt = find<QPushButton>(*page, QStringLiteral("tovaro-adopt-repair-") + repairedId);
  ASSERT_NE(adopt, nullptr);
  EXPECT_EQ(adopt->text(), QStringLiteral("Repaired take adopted"));
  EXPECT_FALSE(adopt->isEnabled());

  // The stale take no longer fits its shot: nothing is saved.
  click(find<QPushButton>(*page, QStringLiteral("tovaro-adopt-repair-") + staleId));
  ASSERT_TRUE(waitUntil([&] { return static_cast<bool>(page->error()); }));
  settle(*page);
  // Still one save, the one from the first adoption.
  EXPECT_EQ(server().countOf("PUT", web(bare.id)), 1);
  ASSERT_TRUE(page->error());
  try {
    std::rethrow_exception(page->error());
  } catch (const FormatException& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Selected media version outdated"));
  }
}

// The page is made once and updated in place: checking items, a refresh from the app bar and
// typing the draft folder make or delete no widget; the focus stays where the person put it,
// the folder keeps every key and its caret, and what the change tells follows in place.
TEST_F(TovaroDeliveryTest, ChecksRefreshesAndTypingUpdateThePageInPlace) {
  const TovaroProject bare = addProject(document(StandInJson::array({shotRow(1, "Dock"), shotRow(2, "Pier")})));
  StandInTovaroProject& remote = serverProject(bare.id);
  video(remote, 1, "take one");
  video(remote, 2, "take two");
  auto page = openDelivery(await(service->project(org, bare.id)));
  chooseValue(*page, QStringLiteral("tovaro-delivery-action"), QStringLiteral("bundle"));
  settle(*page);
  // Both takes are chosen by default, out of at most 200 for a bundle.
  ASSERT_EQ(page->selected().size(), 2);
  auto* start = find<QPushButton>(*page, QStringLiteral("tovaro-start-delivery"));
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->text(), QStringLiteral("Media bundle · 2 / 200"));
  {
    // The counting is limited to this block, so widgets made when the action changes, before or
    // after it, are not held against the page.
    WidgetChurn churn(page.get());
    // A copy, because each click below removes an id from the page's own selection.
    const QStringList chosen = page->selected();
    for (const QString& id : chosen) {
      auto* check = find<QCheckBox>(*page, QStringLiteral("tovaro-delivery-check-") + id);
      ASSERT_NE(check, nullptr);
      ASSERT_TRUE(check->isEnabled());
      ASSERT_TRUE(check->isChecked());
      drive::scrollIntoView(check);
      drive::click(check, QPoint(8, check->height() / 2));  // on the box, not the empty width
      EXPECT_FALSE(check->isChecked());
      EXPECT_EQ(drive::focused(), check) << "the clicked box keeps the focus";
    }
    EXPECT_TRUE(page->selected().isEmpty());
    EXPECT_EQ(start->text(), QStringLiteral("Media bundle · 0 / 200"));
    // A bundle with nothing chosen cannot be started.
    EXPECT_FALSE(start->isEnabled());
    const int reads = server().countOf("GET", web(bare.id, QStringLiteral("/delivery-manifest")));
    click(find<QToolButton>(*page, QStringLiteral("tovaro-delivery-refresh")));
    ASSERT_TRUE(waitUntil([&] { return server().countOf("GET", web(bare.id, QStringLiteral("/delivery-manifest"))) > reads; }));
    settle(*page);
    // The selection was emptied by hand, so the refresh must not bring back the default of every
    // available item.
    EXPECT_TRUE(page->selected().isEmpty()) << "a refresh keeps what the person chose";
    EXPECT_EQ(churn.made, 0);
    EXPECT_EQ(churn.deleted, 0);
  }

  chooseValue(*page, QStringLiteral("tovaro-delivery-action"), QStringLiteral("jianying"));
  settle(*page);
  auto* root = find<QLineEdit>(*page, QStringLiteral("tovaro-draft-root"));
  ASSERT_NE(root, nullptr);
  ASSERT_TRUE(waitUntil([&] { return root->isVisible(); }));
  const QString folder = QStringLiteral("/home/me/Jianying Drafts/Episode 1/");
  {
    // Counting starts only after the folder field is shown, so it covers the typing alone.
    WidgetChurn churn(page.get());
    drive::scrollIntoView(root);
    drive::clickAndType(root, folder);
    EXPECT_EQ(root->text(), folder);
    EXPECT_EQ(drive::focused(), root);
    // A field rewritten during typing could lose its caret; here it has to stand after the last
    // character.
    EXPECT_EQ(root->cursorPosition(), folder.size());
    // The start button found before the action changed is used again, which works because the page
    // keeps the same button.
    EXPECT_TRUE(start->isEnabled()) << "an absolute folder is accepted";
    EXPECT_EQ(churn.made, 0);
    EXPECT_EQ(churn.deleted, 0);
  }
}


TEST_F(TovaroDeliveryTest, TitleTooltipAndErrorColourFollowALiveThemeAndLanguageSwitch) {
  const TovaroProject bare = addProject(document(StandInJson::array({shotRow(1, "Dock")})));
  video(serverProject(bare.id), 1, "take");
  studio().manifestVersionIds[bare.id] = QStringLiteral("v-other");  // the load ends in an error
  ThemeController theme(Brightness::light, 0);
  theme.install(qApp);
  auto window = std::make_unique<QWidget>();
  window->resize(900, 1200);
  theme.provide(window.get());
  // The scope belongs to the window, and its strings are switched below while the page stays
  // alive.
  auto* scope = new AppStringsScope(window.get(), englishStrings);
  auto* layout = new QVBoxLayout(window.get());
  TovaroDeliveryEnvironment environment;
  environment.lifecycle = &lifecycle;
  environment.dialogs = &dialogs;
  // Made before it has the window's language and theme, as a navigator's page is.
  auto* page = new TovaroDeliveryPage(await(service->project(org, bare.id)), await(service->session(org)), *service,
                                      *env.session, environment);
  // From here on the page is inside the window and takes its theme and strings from there,
  // although it was built without them.
  layout->addWidget(page);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  settle(*page);
  auto* bar = page->findChild<AppBar*>();
  auto* refresh = find<QToolButton>(*page, QStringLiteral("tovaro-delivery-refresh"));
  auto* error = find<QLabel>(*page, QStringLiteral("tovaro-delivery-error"));
  ASSERT_TRUE(bar && refresh && error);
  ASSERT_TRUE(waitUntil([&] { return error->isVisible(); }));

  // All four pairs of language and brightness. The first matches the starting state, the second
  // changes both, the third only the language and the fourth both again, so a switch of language
  // is also seen alone.
  const struct {
    bool chinese;
    bool dark;
    const char* title;
    const char* tip;
  } ways[] = {
      {false, false, "Media delivery", "Refresh Studio"},
      {true, true, "素材交付", "刷新工作室"},
      {false, true, "Media delivery", "Refresh Studio"},
      {true, false, "素材交付", "刷新工作室"},
  };
  for (const auto& way : ways) {
    scope->setStrings(way.chinese ? chineseStrings : englishStrings);
    theme.setBrightness(way.dark ? Brightness::dark : Brightness::light);
    const QString title = QString::fromUtf8(way.title);
    // The texts may follow only after events have run, so the title is awaited first and the
    // tooltip and colour are read once it has changed.
    ASSERT_TRUE(waitUntil([&] { return bar->title() == title; })) << bar->title().toStdString();
    EXPECT_EQ(refresh->toolTip(), QString::fromUtf8(way.tip));
    // Compared with the theme in force at this step, so a colour kept from the previous brightness
    // fails.
    EXPECT_EQ(error->palette().color(QPalette::WindowText), theme.theme().colors.error) << way.title;
    // If both themes had the same error colour, the check above could not notice a missed switch.
    EXPECT_NE(theme.lightTheme().colors.error, theme.darkTheme().colors.error);
  }
  // The window and its page go first, while the theme is still installed on the application; the
  // theme is removed after them.
  window.reset();
  theme.uninstall();
}

}  // namespace
}  // namespace vorlix::test
