// The composer as a person uses it: keys, attachments, pasting, previews and the selectors.

#include <QBuffer>
#include <QDir>
#include <QMenu>
#include <QFocusEvent>
#include <QImage>
#include <QMimeData>

#include "app/core/widgets/modal_select_field.h"
#include "app/features/ai_development/development_workspace_controls.h"
#include "tests/devturns/devturns_fixture.h"
#include "tests/support/fake_clipboard.h"

namespace vorlix {
namespace {

QByteArray encoded(const QSize& size, const char* format = "PNG") {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray bytes;
  QBuffer out(&bytes);
  out.open(QIODevice::WriteOnly);
  image.save(&out, format);
  return bytes;
}

class DevComposerTest : public test::DevTurnsFixture {
 protected:
  void SetUp() override {
    DevTurnsFixture::SetUp();
    clipboard = &fakeClipboard;
  }
  void clipboardImage(const QByteArray& bytes) {
    auto data = std::make_unique<QMimeData>();
    data->setData(QStringLiteral("image/png"), bytes);
    fakeClipboard.setMimeData(std::move(data));
  }
  void pasteKeys() { test::drive::keys(QStringLiteral("Ctrl+V")); }

  test::FakeClipboard fakeClipboard;
};

TEST_F(DevComposerTest, EnterSendsShiftEnterBreaksTheLineAndBlanksDoNothing) {
  openWithProject(QStringLiteral("keys"));
  const ProjectWorkspacePtr c = chat();
  test::drive::clickAndType(draft(), QStringLiteral("   "));
  test::drive::key(Qt::Key_Return);
  test::pumpEvents(20);
  EXPECT_TRUE(c->turns.empty());
  EXPECT_EQ(draft()->toPlainText(), QStringLiteral("   "));
  EXPECT_FALSE(composer()->sendButton()->isEnabled());

  test::drive::replaceText(draft(), QStringLiteral("line one"));
  test::drive::key(Qt::Key_Return, Qt::ShiftModifier);
  test::drive::type(QStringLiteral("line two"));
  EXPECT_EQ(draft()->toPlainText(), QStringLiteral("line one\nline two"));
  EXPECT_TRUE(composer()->sendButton()->isEnabled());
  test::drive::key(Qt::Key_Enter, Qt::KeypadModifier);
  ASSERT_TRUE(test::waitUntil([&] { return c->turns.size() == 1 && idle(c); }, 10000));
  EXPECT_EQ(c->turns[0]->task, QStringLiteral("line one\nline two"));
  EXPECT_TRUE(draft()->toPlainText().isEmpty());

  send(QStringLiteral("again"));
  ASSERT_TRUE(test::waitUntil([&] { return c->turns.size() == 2 && idle(c); }, 10000));
  EXPECT_EQ(runs.size(), 2u);
}

TEST_F(DevComposerTest, TenItemsAtMostAndTheSameFileOnce) {
  const QString project = openWithProject(QStringLiteral("many"));
  QStringList files;
  for (int i = 0; i < 11; ++i) {
    files << project + QStringLiteral("/f%1.txt").arg(i);
    writeFile(files.last(), "x");
  }
  dialogs.pickNext(files.mid(0, 9));
  attach(DevelopmentAttachmentKind::file);
  EXPECT_EQ(chat()->attachments.size(), 9);
  dialogs.pickNext(QStringList{files[0], files[9]});
  attach(DevelopmentAttachmentKind::file);
  EXPECT_EQ(chat()->attachments.size(), 10);
  dialogs.pickNext(files[10]);
  attach(DevelopmentAttachmentKind::file);
  EXPECT_EQ(chat()->attachments.size(), 10);
  EXPECT_EQ(snackText(), QStringLiteral("Attach up to 10 items."));
  ASSERT_NE(AppSnackBar::current(), nullptr);
  EXPECT_EQ(AppSnackBar::current()->duration(), std::chrono::milliseconds(4000));
  test::pumpEvents(10);
  auto chips = composer()->findChildren<QLabel*>(QStringLiteral("ai-development-attachment-name"));
  EXPECT_EQ(chips.size(), 10);

  // The image picker filters images, and an image picked as a file is an image.
  writeFile(project + QStringLiteral("/shot.PNG"), encoded(QSize(4, 4)));
  chat()->attachments.clear();
  dialogs.pickNext(project + QStringLiteral("/shot.PNG"));
  attach(DevelopmentAttachmentKind::image);
  ASSERT_EQ(chat()->attachments.size(), 1);
  EXPECT_EQ(chat()->attachments[0].kind, DevelopmentAttachmentKind::image);
  EXPECT_EQ(chat()->attachments[0].name, QStringLiteral("shot.PNG"));
  const OpenFilesRequest* request = dialogs.last<OpenFilesRequest>();
  ASSERT_NE(request, nullptr);
  ASSERT_EQ(request->filters.size(), 1);
  EXPECT_TRUE(request->multiple);
  EXPECT_EQ(fileDialogNameFilters(request->filters), QStringLiteral("Images (*.png *.jpg *.jpeg *.webp *.gif)"));
  EXPECT_EQ(request->startFolder, project);

  // A chip's remove button takes it away.
  test::pumpEvents(10);
  auto* remove = composer()->findChild<QToolButton*>(QStringLiteral("ai-development-attachment-remove"));
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(remove->toolTip(), QStringLiteral("Remove attachment"));
  test::drive::click(remove);
  ASSERT_TRUE(test::waitUntil([&] { return chat()->attachments.isEmpty(); }));
}

TEST_F(DevComposerTest, PastesTextImagesAndTheSizeLimit) {
  const QString project = openWithProject(QStringLiteral("paste"));
  fakeClipboard.setText(QStringLiteral("plain words"));
  test::drive::click(draft());
  pasteKeys();
  ASSERT_TRUE(test::waitUntil([&] { return draft()->toPlainText() == QStringLiteral("plain words"); }));
  EXPECT_TRUE(chat()->attachments.isEmpty());

  // Exactly 20 MiB of encoded image passes the first check; one byte more does not.
  QByteArray limit = encoded(QSize(8, 8));
  limit.append(QByteArray(20971520 - limit.size(), '\0'));
  clipboardImage(limit + QByteArray(1, '\0'));
  pasteKeys();
  ASSERT_TRUE(test::waitUntil([&] { return snackText() == QStringLiteral("Attachments may total up to 20 MB."); }));
  ASSERT_TRUE(test::waitUntil([&] { return !page->isPasting(); }));
  EXPECT_TRUE(chat()->attachments.isEmpty());
  AppSnackBar::dismiss();
  clipboardImage(limit);
  pasteKeys();
  ASSERT_TRUE(test::waitUntil([&] { return chat()->attachments.size() == 1; }, 10000));
  EXPECT_EQ(chat()->attachments[0].name, QStringLiteral("Pasted image 1.png"));
  EXPECT_EQ(chat()->attachments[0].path, QStringLiteral("clipboard:1"));
  EXPECT_EQ(chat()->attachments[0].kind, DevelopmentAttachmentKind::image);
  ASSERT_TRUE(chat()->attachments[0].bytes.has_value());
  EXPECT_EQ(QImage::fromData(*chat()->attachments[0].bytes, "PNG").size(), QSize(8, 8));

  // The next paste, in another chat, is number 2.
  (void)project;
  const QString other = makeProject(QStringLiteral("paste-other"));
  dialogs.pickNext(other);
  test::drive::click(test::drive::waitFor(QStringLiteral("ai-development-open-project"), window.get()));
  ASSERT_TRUE(test::waitUntil([&] { return page->selectedProject() == other && !page->isBusy(); }));
  test::pumpEvents(10);
  clipboardImage(encoded(QSize(5, 5)));
  test::drive::click(draft());
  pasteKeys();
  ASSERT_TRUE(test::waitUntil([&] { return chat()->attachments.size() == 1; }, 10000));
  EXPECT_EQ(chat()->attachments[0].name, QStringLiteral("Pasted image 2.png"));
}

TEST(DevComposerPreviewTest, PreviewSizesAndCapture) {
  struct Case {
    QSize image;
    QSize preview;
  } cases[] = {{{1000, 500}, {360, 180}}, {{500, 1000}, {120, 240}}, {{300, 200}, {300, 200}}};
  QList<DevelopmentAttachment> attachments;
  for (const Case& c : cases) {
    EXPECT_EQ(developmentPreviewSize(c.image), c.preview) << c.image.width() << "x" << c.image.height();
    attachments.append(DevelopmentAttachment{QStringLiteral("clipboard:x"), QStringLiteral("x.png"),
                                             DevelopmentAttachmentKind::image, encoded(c.image)});
  }
  attachments.insert(1, DevelopmentAttachment{QStringLiteral("/nowhere/missing.png"), QStringLiteral("missing.png"),
                                              DevelopmentAttachmentKind::image, std::nullopt});
  attachments.append(DevelopmentAttachment{QStringLiteral("clipboard:y"), QStringLiteral("broken.png"),
                                           DevelopmentAttachmentKind::image, QByteArray("not an image")});
  attachments.append(DevelopmentAttachment{QStringLiteral("/tmp"), QStringLiteral("tmp"), DevelopmentAttachmentKind::folder,
                                           std::nullopt});
  const DevelopmentImagePreviews previews = test::await(captureImagePreviews(attachments));
  EXPECT_EQ(previews.keys(), (QList<int>{0, 2, 3}));
  EXPECT_EQ(QImage::fromData(previews.value(0), "PNG").size(), QSize(360, 180));
  EXPECT_EQ(QImage::fromData(previews.value(2), "PNG").size(), QSize(120, 240));
  EXPECT_EQ(QImage::fromData(previews.value(3), "PNG").size(), QSize(300, 200));
}

TEST_F(DevComposerTest, ASentImageShowsItsPreviewInTheBubble) {
  const QString project = openWithProject(QStringLiteral("bubble"));
  writeFile(project + QStringLiteral("/wide.png"), encoded(QSize(1000, 500)));
  writeFile(project + QStringLiteral("/notes.txt"), "n");
  writeFile(project + QStringLiteral("/broken.png"), "not an image");
  dialogs.pickNext(QStringList{project + QStringLiteral("/wide.png"), project + QStringLiteral("/notes.txt"),
                               project + QStringLiteral("/broken.png")});
  attach(DevelopmentAttachmentKind::file);
  const ProjectWorkspacePtr c = chat();
  send(QStringLiteral("look"));
  ASSERT_TRUE(test::waitUntil([&] { return c->turns.size() == 1 && idle(c); }, 10000));
  QLabel* preview = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    return (preview = page->view()->messageList()->findChild<QLabel*>(QStringLiteral("ai-development-preview"))) != nullptr;
  }));
  EXPECT_EQ(preview->size(), QSize(360, 180));
  auto* message = page->view()->messageList()->findChild<QLabel*>(QStringLiteral("ai-development-message"));
  ASSERT_NE(message, nullptr);
  // The undecodable image keeps its name in the text.
  EXPECT_EQ(message->text(), QStringLiteral("look\nnotes.txt\nbroken.png"));
  EXPECT_EQ(page->view()->messageList()->findChildren<QLabel*>(QStringLiteral("ai-development-preview")).size(), 1);
}

TEST_F(DevComposerTest, TheSelectorsShowTheCatalogueAndTheAccessTexts) {
  holdPreparations = true;
  const QString project = makeProject(QStringLiteral("select"));
  open();
  window->resize(1100, 800);
  test::await(page->openProject(project));
  ASSERT_TRUE(test::waitUntil([&] { return held_.size() == 1 && page->isLoadingModels(); }));
  test::pumpEvents(10);
  ModalSelectField* model = composer()->modelField();
  EXPECT_EQ(model->options().value(0).label, QStringLiteral("Loading models…"));
  EXPECT_FALSE(composer()->sendButton()->isEnabled());
  held_[0]->answer.complete(catalogue);
  ASSERT_TRUE(test::waitUntil([&] { return !page->isLoadingModels(); }));
  test::pumpEvents(10);
  ASSERT_EQ(model->options().size(), 3);
  EXPECT_EQ(model->options()[0].label, QStringLiteral("Default · GPT-5"));
  EXPECT_EQ(model->options()[0].description.value_or(QString()), QStringLiteral("Recommended model"));
  EXPECT_EQ(model->options()[2].description.value_or(QString()), QStringLiteral("Claude Code"));
  EXPECT_FALSE(model->options()[1].description.has_value());
  EXPECT_EQ(model->label(), QStringLiteral("Vorlix plan models"));

  ModalSelectField* access = composer()->accessField();
  ASSERT_EQ(access->options().size(), 3);
  EXPECT_EQ(access->options()[0].label, QStringLiteral("Workspace write"));
  EXPECT_EQ(access->options()[0].description.value_or(QString()), QStringLiteral("Edit a copy. Ask for extra access."));
  EXPECT_EQ(access->options()[1].description.value_or(QString()), QStringLiteral("View project files."));
  EXPECT_EQ(access->options()[2].description.value_or(QString()),
            QStringLiteral("Edit the original with system account permissions."));
  chooseModel(QStringLiteral("claude-sonnet"));
  test::pumpEvents(10);
  EXPECT_EQ(access->options()[0].description.value_or(QString()), QStringLiteral("Edit a copy and review the changes."));

  // A catalogue without a name for its default model.
  page->selectModel(QStringLiteral("retired-model"));
  test::pumpEvents(10);
  EXPECT_EQ(model->options().last().label, QStringLiteral("retired-model"));
  EXPECT_TRUE(composer()->findChild<QToolButton*>(QStringLiteral("ai-development-retry-models"))->isHidden());
}

TEST_F(DevComposerTest, TheMenuHooksSeeUserEditsKeysAndFocusLoss) {
  openWithProject(QStringLiteral("hooks"));
  int edits = 0;
  int focusLost = 0;
  bool menuOpen = true;
  draft()->onDraftChanged = [&](const ProjectWorkspacePtr&) { ++edits; };
  draft()->onFocusLost = [&](const ProjectWorkspacePtr&) { ++focusLost; };
  draft()->menuKeys = [&](QKeyEvent* event) { return menuOpen && event->key() == Qt::Key_Return; };
  test::drive::clickAndType(draft(), QStringLiteral("ab"));
  EXPECT_EQ(edits, 2);
  test::drive::key(Qt::Key_Return);  // the open menu takes Enter
  test::pumpEvents(20);
  EXPECT_TRUE(chat()->turns.empty());
  EXPECT_EQ(draft()->toPlainText(), QStringLiteral("ab"));
  // A change made by the program is not an edit.
  chat()->input.text = QStringLiteral("set by the page");
  page->view()->refresh();
  EXPECT_EQ(draft()->toPlainText(), QStringLiteral("set by the page"));
  EXPECT_EQ(edits, 2);
  test::drive::key(Qt::Key_Tab);  // Tab moves the focus on
  EXPECT_NE(test::drive::focused(), draft());
  EXPECT_EQ(focusLost, 1);
  menuOpen = false;
  draft()->onFocusLost = nullptr;
}

TEST_F(DevComposerTest, TheAttachMenuOffersFilesImagesAndAFolder) {
  const QString project = openWithProject(QStringLiteral("menu"));
  QToolButton* attach = composer()->attachButton();
  EXPECT_EQ(attach->toolTip(), QStringLiteral("Add attachments"));
  test::drive::click(attach);
  auto* menu = composer()->findChild<QMenu*>(QStringLiteral("ai-development-attach-menu"));
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return menu->isVisible(); }));
  EXPECT_EQ(menu->width(), 184);
  QStringList labels;
  for (QAction* action : menu->actions()) labels << action->text();
  EXPECT_EQ(labels, (QStringList{QStringLiteral("Files"), QStringLiteral("Images"), QStringLiteral("Folder")}));
  const QString folder = project + QStringLiteral("/src");
  QDir().mkpath(folder);
  dialogs.pickNext(folder);
  test::drive::click(menu, menu->actionGeometry(menu->actions().at(2)).center());
  ASSERT_TRUE(test::waitUntil([&] { return !menu->isVisible(); }));
  ASSERT_TRUE(test::waitUntil([&] { return chat()->attachments.size() == 1; }));
  EXPECT_EQ(chat()->attachments[0].kind, DevelopmentAttachmentKind::folder);
  EXPECT_EQ(chat()->attachments[0].name, QStringLiteral("src"));
  const ChooseFolderRequest* request = dialogs.last<ChooseFolderRequest>();
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->startFolder, project);
  EXPECT_FALSE(page->isPicking());
}

TEST_F(DevComposerTest, DictationWithoutAServiceSetsThePageError) {
  openWithProject(QStringLiteral("voice"));
  DevelopmentVoiceButton* voice = composer()->voiceButton();
  ASSERT_TRUE(voice->isEnabled());
  EXPECT_EQ(voice->toolTip(), QStringLiteral("Voice input"));
  test::drive::click(voice);
  ASSERT_TRUE(test::waitUntil([&] { return page->error().has_value(); }));
  EXPECT_EQ(*page->error(), QStringLiteral("Could not start voice input"));
  EXPECT_FALSE(voice->isActive());
}

TEST_F(DevComposerTest, ADefaultWithoutANameReadsDefaultModel) {
  catalogue.defaultModel = QStringLiteral("unlisted");
  openWithProject(QStringLiteral("unnamed"));
  test::pumpEvents(10);
  EXPECT_EQ(composer()->modelField()->options().value(0).label, QStringLiteral("Default model"));
  EXPECT_EQ(composer()->modelField()->selectedLabel(), QStringLiteral("Default model"));
}

}  // namespace
}  // namespace vorlix
