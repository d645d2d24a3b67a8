/*
 * Builds the page where a signed-in user turns a product image into a short video, and keeps it in
 * step with its state. Most state changes end in updatePage, which compares contentMode with the
 * mode on screen and then either remakes the whole content or refreshes its sections, whose key
 * texts tell whether they must be built again. The loading and reset coroutines hold a guarded
 * pointer and test it before touching the page after a wait. The editors, the embedded history and
 * the scroll offsets belong to the page, so they outlive any one content and are moved from the
 * old to the new.
 */
#include "app/features/video/video_creation_page.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

#include <cmath>
#include <exception>

#include "app/core/widgets/styled_labels.h"
#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/reports/content_report_scope.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/flow_layout.h"
#include "app/core/widgets/history_controls.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/video/video_draft_store.h"
#include "app/features/video/video_history_sheet.h"
#include "app/features/video/video_page_rules.h"
#include "app/features/video/video_service.h"
#include "app/features/video/video_glyphs.h"
#include "app/features/video/video_labels.h"
#include "app/features/video/video_scroll_hold.h"
#include "app/features/video/video_section.h"
#include "app/platform/keyed_rows.h"
#include "app/platform/page_scaffold.h"
#include "app/platform/refresh_shortcut.h"
#include "app/platform/system/url_launcher.h"

namespace vorlix {

// The 8 px divider between the settings panel and the current-video pane; horizontal drags
// resize the panel.
class VideoSettingsPanelHandle : public QWidget {
 public:
  // The handle keeps no width of its own. It reports distances to the page through dragPanel, and
  // the page decides how wide the panel becomes.
  explicit VideoSettingsPanelHandle(VideoCreationPage* page) : page_(page) {
    setObjectName(QStringLiteral("video-creation-panel-handle"));
    setFixedWidth(8);
    setCursor(Qt::SplitHCursor);
    // A plain QWidget subclass paints the background of a style sheet only with this attribute
    // set.
    setAttribute(Qt::WA_StyledBackground);
  }

 protected:
  // Only the left button starts a drag. The position is recorded here so that the first move is
  // measured from the press and not from where an earlier drag ended.
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    dragging_ = true;
    lastX_ = event->globalPosition().x();
    event->accept();
  }
  // Sends the distance since the previous move, not since the press: a press at 500 followed by
  // moves to 510 and 504 reports 10 and then -6. The page adds these up in its stored width.
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!dragging_ || !page_) return;
    // Global coordinates are needed because the handle travels with the panel it resizes. In its
    // own coordinates the pointer's position would shift with each resize and the distances would
    // be wrong.
    const double x = event->globalPosition().x();
    const double dx = x - lastX_;
    lastX_ = x;
    if (dx != 0) page_->dragPanel(dx);
    event->accept();
  }
  // The release of any button ends the drag, not just that of the left one.
  void mouseReleaseEvent(QMouseEvent* event) override {
    dragging_ = false;
    event->accept();
  }

 private:
  // Becomes null by itself when the page is destroyed; mouseMoveEvent tests it before each use.
  QPointer<VideoCreationPage> page_;
  bool dragging_ = false;
  // The global x of the last handled press or move; it has a meaning only while dragging_ is true.
  double lastX_ = 0;
};

namespace {

using video::kMutedRole;
QLabel* styledLabel(const QString& value, const TextStyle& style, labels::ColorRole role, const QString& name = {},
                    bool wordWrap = false) {
  return video::textLabel(value, style, role, name, wordWrap);
}
QLabel* iconLabel(char32_t glyph, labels::ColorRole role, int size) { return video::glyphIcon(glyph, role, size); }

// Lucide glyphs.
constexpr char32_t kLockGlyph = video::glyph::lock;
constexpr char32_t kLoginGlyph = video::glyph::logIn;
constexpr char32_t kVideoGlyph = video::glyph::film;
constexpr char32_t kSettingsGlyph = video::glyph::settings;
constexpr char32_t kRetryGlyph = video::glyph::rotateCcw;

constexpr int kCompactMaxWidth = 840;
constexpr int kAccessCardMaxWidth = 440;

// The result is a plain string settled at the time of the call. A label made from it does not
// follow a later language change by itself, which is why changeEvent remakes the content.
QString text(const QWidget* w, const char16_t* english, const char16_t* chinese) {
  return pickText(w, QStringView(english), QStringView(chinese));
}

QFrame* divider(Qt::Orientation orientation) {
  auto* line = new QFrame;
  line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
  line->setFrameShadow(QFrame::Plain);
  return line;
}

// The frame comes back without a parent; the layout it is added to takes it over. The object name
// is how the page finds some cards again with findChildren, so a renamed card must be renamed
// there too.
QFrame* card(const QString& name) {
  auto* frame = new QFrame;
  frame->setObjectName(name);
  frame->setAttribute(Qt::WA_StyledBackground);
  setThemeSurface(frame, ThemeSurface::card);
  return frame;
}

// A part's key: its inputs, each told apart from the next.
class KeyText {
 public:
  // The unit separator after each value keeps neighbours apart: "ab" then "c" and "a" then "bc"
  // would otherwise both read "abc" and a change between them would go unnoticed.
  KeyText& operator<<(const QString& value) {
    text_ += value;
    text_ += QChar(0x1f);
    return *this;
  }
  // A raw string literal passed to << would land here, since a pointer turns into bool more
  // readily than into a QString, and would add "1" whatever its text. Literals therefore have to
  // be wrapped in QStringLiteral.
  KeyText& operator<<(bool value) { return *this << QString(value ? u'1' : u'0'); }
  // Container sizes are cast to int before they are passed: where qsizetype is wider than int, the
  // call would be ambiguous between this overload and the bool one.
  KeyText& operator<<(int value) { return *this << QString::number(value); }
  // An absent value gives "-" and a present one gets a leading "=", so that the three cases stay
  // distinct: nothing is "-", an empty string is "=", and a string holding a dash is "=-".
  KeyText& operator<<(const std::optional<QString>& value) {
    return value ? *this << (QStringLiteral("=") + *value) : *this << QStringLiteral("-");
  }
  // The whole value is serialised, so a change at any depth of the JSON changes the key.
  KeyText& operator<<(const Json& value) { return *this << QString::fromStdString(value.dump()); }
  // Lets a key function simply return the stream expression. In a lambda without a stated return
  // type that expression is returned as a copy of the KeyText, not as a reference to the
  // temporary, and the copy is then converted to the text.
  operator QString() const { return text_; }

 private:
  QString text_;
};

// A vertical scroll area over `content`, named for its kept offset.
QScrollArea* scrollOver(QWidget* content, const QString& name) {
  auto* scroll = new QScrollArea;
  scroll->setObjectName(name);
  // The content follows the width of the viewport. With the horizontal scroll bar switched off
  // below, anything that cannot wrap or shrink to that width would be cut off.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setWidget(content);
  return scroll;
}

}  // namespace

// The order matters. The app bar, the history button and the host must exist before updatePage
// uses them, and the editors before the content that may take them in. Loading starts last, once
// the page is complete, and only for a signed-in user.
VideoCreationPage::VideoCreationPage(VideoCreationPageConfig config, QWidget* parent)
    : QWidget(parent), config_(std::move(config)) {
  setObjectName(QStringLiteral("video-creation-page"));
  // A launcher from the config is borrowed and must outlive the page; otherwise the page makes its
  // own and owns it through ownLauncher_. The rest of the code uses urlLauncher_ in both cases.
  if (config_.urlLauncher) {
    urlLauncher_ = config_.urlLauncher;
  } else {
    ownLauncher_ = std::make_unique<SystemUrlLauncher>();
    urlLauncher_ = ownLauncher_.get();
  }
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scaffold = new PageScaffold(this);
  outer->addWidget(scaffold);
  appBar_ = new AppBar(QString(), scaffold);
  scaffold->setAppBar(appBar_);
  historyButton_ = buildHistoryButton();
  appBar_->addAction(historyButton_);
  host_ = new QWidget(scaffold);
  host_->setObjectName(QStringLiteral("video-creation-body"));
  hostLayout_ = new QVBoxLayout(host_);
  hostLayout_->setContentsMargins(0, 0, 0, 0);
  hostLayout_->setSpacing(0);
  scaffold->setBody(host_);
  // Resizes of the host, not of the page, decide the layout, since the content lies in the host.
  // The filter is in place before the content is made, but it does nothing until built_ is set.
  host_->installEventFilter(this);
  // The compact layout's pull-to-refresh.
  refresh_ = new RefreshShortcut(this, [this] { return refreshCompact(); });
  createEditors();
  updatePage();
  // From here on changeEvent and eventFilter may act. Both can be called while the constructor is
  // still at work, when the members they use might not exist yet.
  built_ = true;
  if (isSignedIn()) launch(loadWorkspace(), QStringLiteral("[video]"));
}

// Runs while the child widgets still exist, since QWidget deletes them only after this body.
// Whatever has its own owner rule, the history and the editors, has to be settled here before that
// happens.
VideoCreationPage::~VideoCreationPage() {
  // Closing keeps the draft as it was last written: a pending debounced save is dropped.
  if (draftSaveTimer_) draftSaveTimer_->stop();
  // Flows still waiting check the page before they touch it.
  ++requestSerial_;
  ++imageToken_;
  // The embedded history is the page's while no content holds it.
  if (embeddedHistory_ && !embeddedHistory_->parent()) delete embeddedHistory_.data();
  // The editors are owned here whether or not the content holds them now.
  for (QWidget* editor : ownEditors()) {
    // The signals are cut first so that nothing an editor emits while being deleted reaches a page
    // already being torn down.
    QObject::disconnect(editor, nullptr, this, nullptr);
    // Deleting a child takes it out of its parent, so an editor that still sits in the content is
    // not deleted a second time along with it.
    delete editor;
  }
}

bool VideoCreationPage::isSignedIn() const { return config_.authSession && config_.authSession->isSignedIn(); }

// Without a session or a current organisation the answer is false, so the read-only notice appears
// only for a membership whose role is exactly "readonly".
bool VideoCreationPage::isReadOnly() const {
  if (!config_.authSession) return false;
  const std::optional<AuthOrgMembership> org = config_.authSession->currentOrg();
  return org && org->role == QLatin1String("readonly");
}

// An unfinished generation counts as busy even when nothing is running at the moment, so a run
// that can still be resumed is not wiped by Reset. The same test guards the button and
// resetWorkspace itself.
bool VideoCreationPage::isBusyForReset() const {
  return loading_ || resetting_ || generating_ || uploading_ || analyzing_ ||
         keyframeStatus_ == QLatin1String("generating") || activeGeneration_;
}

int VideoCreationPage::durationSeconds() const { return video::durationSeconds(parameters_); }

QString VideoCreationPage::friendlyError(const std::exception_ptr& error) const {
  return video::friendlyError(error, strings(this));
}

// A result the user has reported is not opened. The test is made at the click, so it also holds
// for a card built before the report.
void VideoCreationPage::openPreview(const VideoGenerationResult& result) {
  if (isContentReported(this, video::videoReportTarget(result))) return;
  video::openExternalUrl(*urlLauncher_, result.url);
}

// ---- loading and reset ------------------------------------------------------------------------

namespace {

// A task's value or its failure, so that several started together are all waited for.
template <typename T>
struct Settled {
  // Exactly one of the two is set after settle: the value on success, the error on failure.
  std::optional<T> value;
  std::exception_ptr error;
};

// Turns a throwing task into one that always completes with a Settled. QCoro tasks begin running
// when they are called, so several can be started first and then awaited one after the other,
// without the first failure leaving the others unobserved.
template <typename T>
QCoro::Task<Settled<T>> settle(QCoro::Task<T> task) {
  Settled<T> out;
  try {
    out.value.emplace(co_await std::move(task));
  } catch (...) {
    out.error = std::current_exception();
  }
  co_return out;
}

// A further page needs both the flag and a cursor to ask with. A page that says "more" but has a
// missing or empty cursor counts as the last one.
bool hasMoreOf(bool hasMore, const std::optional<QString>& cursor) { return hasMore && cursor && !cursor->isEmpty(); }

}  // namespace

// Serves the refresh shortcut in both layouts. On the desktop only the embedded history is
// refreshed, and without one nothing happens; the compact layout loads the whole workspace again.
// Nothing of the page is touched after either wait, so no guard is needed here.
QCoro::Task<void> VideoCreationPage::refreshCompact() {
  if (desktopShown_ && embeddedHistory_ && isSignedIn() && isAccessAllowed()) {
    // On the desktop F5 refreshes the history of the result column.
    co_await embeddedHistory_->refresh();
    co_return;
  }
  if (!isSignedIn() || !isAccessAllowed() || desktopShown_) co_return;
  co_await loadWorkspace();
}

// Loads access first and, only when it is granted, the catalogue, the history and the artifacts
// together. The page's lists are replaced after all four have succeeded, so one failure leaves the
// earlier lists as they were and shows its message.
QCoro::Task<void> VideoCreationPage::loadWorkspace() {
  QPointer<VideoCreationPage> self(this);
  // The spinner replaces the content only while access_ is still unknown (see contentMode). A
  // later reload keeps the current content on screen while this flag is set.
  loading_ = true;
  error_.reset();
  updatePage();
  // The effect templates load beside this, with flags of their own.
  launch(loadEffectTemplates(), QStringLiteral("[video]"));
  VideoService& service = *config_.service;
  std::exception_ptr failure;
  try {
    VideoWorkspaceAccess access = co_await service.loadAccess();
    if (!self) co_return;
    access_ = access;
    // Shown before the lists arrive, so the workspace or the access card appears as soon as the
    // answer is known.
    updatePage();
    if (access.allowed()) {
      std::optional<QString> noCursor;
      // All four requests are started before the first is awaited, so the wait is about as long as
      // the slowest one and not their sum.
      QCoro::Task<Settled<VideoModelCatalog>> catalogTask = settle(service.loadCatalog());
      QCoro::Task<Settled<VideoHistoryPage>> historyTask = settle(service.loadHistoryPage(noCursor));
      QCoro::Task<Settled<MediaArtifactPage>> recentTask = settle(service.loadArtifactPage(noCursor, 6));
      // The same artifact listing as the line above with a larger page: 6 for the recent ones and
      // 24 for the gallery, each with its own cursor from here on.
      QCoro::Task<Settled<MediaArtifactPage>> galleryTask = settle(service.loadArtifactPage(noCursor, 24));
      Settled<VideoModelCatalog> catalog = co_await std::move(catalogTask);
      Settled<VideoHistoryPage> history = co_await std::move(historyTask);
      Settled<MediaArtifactPage> recent = co_await std::move(recentTask);
      Settled<MediaArtifactPage> gallery = co_await std::move(galleryTask);
      // One test after the four waits is enough, because only locals of this coroutine are written
      // in between.
      if (!self) co_return;
      // With several failures the first in this order is the one reported, the catalogue before
      // the rest. Past this loop every value is set and can be read without a test.
      for (const std::exception_ptr& error : {catalog.error, history.error, recent.error, gallery.error}) {
        if (error) std::rethrow_exception(error);
      }
      // The model is chosen in three steps: the one selected before if the catalogue still has it,
      // else the one marked as default, else the first. With an empty catalogue the selection ends
      // up empty.
      const std::optional<QString> rememberedId =
          selectedVideoModel_ ? std::optional<QString>(selectedVideoModel_->id) : std::nullopt;
      const QList<VideoModelInfo>& models = catalog.value->videoModels;
      std::optional<VideoModelInfo> chosen;
      for (const VideoModelInfo& model : models) {
        if (rememberedId && model.id == *rememberedId) {
          chosen = model;
          break;
        }
      }
      if (!chosen) {
        for (const VideoModelInfo& model : models) {
          if (model.isDefault) {
            chosen = model;
            break;
          }
        }
      }
      if (!chosen && !models.isEmpty()) chosen = models.first();

      videoModels_ = models;
      // Stands for the model lists in settingsKey and modelKey, so their fields are rebuilt after
      // a load without the keys having to spell out each model.
      ++catalogRevision_;
      QList<video::ImageModelInfo> frames;
      for (const video::ImageModelInfo& frame : catalog.value->frameModels) {
        if (frame.supportsProductReshoot) frames.append(frame);
      }
      frameModels_ = frames;
      historyJobs_ = history.value->jobs;
      historyNextCursor_ = history.value->nextCursor;
      historyHasMore_ = hasMoreOf(history.value->hasMore, historyNextCursor_);
      recentArtifacts_ = recent.value->artifacts;
      artifactsNextCursor_ = recent.value->nextCursor;
      artifactsHasMore_ = hasMoreOf(recent.value->hasMore, artifactsNextCursor_);
      ++historyGeneration_;
      // The filter is applied after paging: a page of 24 artifacts with 9 images gives 9 gallery
      // entries, while the cursor and the "more" flag still refer to the unfiltered listing.
      QList<VideoArtifact> images;
      for (const VideoArtifact& artifact : gallery.value->artifacts) {
        if (artifact.isImage()) images.append(artifact);
      }
      galleryImages_ = images;
      galleryNextCursor_ = gallery.value->nextCursor;
      galleryHasMore_ = hasMoreOf(gallery.value->hasMore, galleryNextCursor_);
      selectedVideoModel_ = chosen;
      // An earlier frame model is looked up again by id, so that its fresh data replaces the old
      // copy. If it is gone or no longer supports the product reshoot, the catalogue's preferred
      // one takes its place.
      std::optional<video::ImageModelInfo> frame;
      if (selectedFrameModel_) {
        for (const video::ImageModelInfo& candidate : catalog.value->frameModels) {
          if (candidate.id == selectedFrameModel_->id && candidate.supportsProductReshoot) {
            frame = candidate;
            break;
          }
        }
      }
      if (!frame) frame = catalog.value->preferredFrameModel();
      selectedFrameModel_ = frame;
      // The user's parameters survive a reload that keeps the model. Defaults are taken only when
      // the choice changed or is the first one, because values set for one model need not fit
      // another.
      if (chosen && (!rememberedId || chosen->id != *rememberedId)) parameters_ = chosen->defaultParameterValues();
      updatePage();
      // Comes last, when the models and the default parameters are in place for the restored draft
      // to build on.
      QCoro::Task<void> restoring = restoreDraft();
      co_await std::move(restoring);
      if (!self) co_return;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  // If access itself failed to load on the first try, access_ is still empty, and this text makes
  // contentMode show the access card with its Retry.
  if (failure) error_ = friendlyError(failure);
  loading_ = false;
  updatePage();
}

// Clears the stored draft and then everything the user entered or produced. The two selected
// models and the loaded lists stay. If clearing the store throws, the code below it is skipped, so
// the page keeps its contents and only shows the error.
QCoro::Task<void> VideoCreationPage::resetWorkspace() {
  if (isBusyForReset()) co_return;
  QPointer<VideoCreationPage> self(this);
  // A save that is only scheduled would otherwise fire after the reset and write a draft again.
  if (draftSaveTimer_) draftSaveTimer_->stop();
  resetting_ = true;
  updatePage();
  std::exception_ptr failure;
  try {
    // A save still writing could otherwise bring the cleared draft back.
    while (draftSavesInFlight_ > 0) {
      // The count is read again after each signal, so another save that began in the meantime is
      // waited for as well. The page may have been closed during the wait, hence the test that
      // follows.
      co_await qCoro(this, &VideoCreationPage::draftSavesSettled);
      if (!self) co_return;
    }
    if (config_.draftStore && inDraftScope()) {
      VideoDraftStore* store = config_.draftStore;
      QCoro::Task<void> clearing = store->clear(*draftScope_);
      co_await std::move(clearing);
      if (!self) co_return;
    }
    pickedImage_.reset();
    pickedPreview_ = QImage();
    preparingImage_ = false;
    // Image work that noted the earlier number can tell from this that it belongs to a picture no
    // longer chosen.
    ++imageToken_;
    previewUrl_.reset();
    productImage_.reset();
    briefResult_.reset();
    firstKeyframe_.reset();
    lastKeyframe_.reset();
    keyframeSignature_.reset();
    keyframeError_.reset();
    result_.reset();
    videoPrompt_.reset();
    advertisingPlan_.reset();
    overlaySafetyReport_.reset();
    audioReport_.reset();
    error_.reset();
    selectedEffectTemplate_.reset();
    effectPrompt_.reset();
    effectPromptPending_ = false;
    effectPromptRequested_ = false;
    loadedEffectPrompt_.reset();
    ++effectPromptToken_;
    effectTextLines_.clear();
    results_.clear();
    keyframeStatus_ = QStringLiteral("idle");
    // The selected model stays, so its parameters go back to its own defaults. Without a model the
    // parameters become an empty object rather than null.
    parameters_ = selectedVideoModel_ ? selectedVideoModel_->defaultParameterValues() : Json::object();
    audioProfileId_ = QStringLiteral("auto");
    generateAudio_ = false;
    colorPaletteIndex_ = 0;
    targetAudienceIndex_ = 0;
    environmentIndex_ = 0;
    adConceptIndex_ = 0;
    replaceSubtitleLines({}, false);
    textOverlayDrafts_.clear();
    textOverlaysEdited_ = false;
    // The editors are emptied, not replaced, because the content on screen may hold them. Each one
    // is a line edit or a plain text edit, and at most one of the two casts applies; an editor of
    // another class is left alone.
    for (QWidget* editor : ownEditors()) {
      if (auto* line = qobject_cast<QLineEdit*>(editor)) line->clear();
      if (auto* plain = qobject_cast<QPlainTextEdit*>(editor)) plain->clear();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) error_ = friendlyError(failure);
  resetting_ = false;
  updatePage();
}

// ---- settings changes -------------------------------------------------------------------------

void VideoCreationPage::selectModel(const QString& id) {
  std::optional<VideoModelInfo> model;
  for (const VideoModelInfo& candidate : videoModels_) {
    if (candidate.id == id) {
      model = candidate;
      break;
    }
  }
  // An id that is not in the list clears the selection along with the parameters. A known model
  // starts from its defaults, even if it was already the selected one.
  selectedVideoModel_ = model;
  parameters_ = model ? model->defaultParameterValues() : Json::object();
  error_.reset();
  updatePage();
  scheduleDraftSave();
}

void VideoCreationPage::selectFrameModel(const QString& id) {
  std::optional<video::ImageModelInfo> model;
  for (const video::ImageModelInfo& candidate : frameModels_) {
    if (candidate.id == id) {
      model = candidate;
      break;
    }
  }
  selectedFrameModel_ = model;
  // The keyframes were made with the previous frame model, so they and their signature are dropped
  // and the status returns to "idle".
  firstKeyframe_.reset();
  lastKeyframe_.reset();
  keyframeSignature_.reset();
  keyframeStatus_ = QStringLiteral("idle");
  updatePage();
  scheduleDraftSave();
}

// The duration lives among the model's parameters and has no field of its own; durationSeconds
// reads it back from there.
void VideoCreationPage::setDuration(int seconds) {
  parameters_["duration"] = seconds;
  updatePage();
  scheduleDraftSave();
}

// An empty optional removes the parameter, which is different from storing an empty text. The page
// is not updated here, so that typing does not rebuild the field being typed in; a caller whose
// change should show at once calls updatePage itself.
void VideoCreationPage::setParameter(const QString& name, std::optional<Json> value) {
  const std::string key = name.toStdString();
  if (value) {
    parameters_[key] = *value;
  } else {
    parameters_.erase(key);
  }
  scheduleDraftSave();
}

// ---- building ---------------------------------------------------------------------------------

void VideoCreationPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A page built before it is placed in its window may have used other strings than the ones its
  // new parent provides. The address noted by remakeContent tells the two apart, so a move under
  // the same strings costs nothing.
  const bool placedUnderOtherStrings = event->type() == QEvent::ParentChange && contentStrings_ != &strings(this);
  if (built_ && (event->type() == QEvent::LanguageChange || placedUnderOtherStrings)) {
    appBar_->setTitle(text(this, u"Video creation", u"视频制作"));
    // The texts are fixed in the widgets when they are made and are not part of the section keys,
    // so a new language needs new content rather than a refresh.
    remakeContent();
  }
}

// The event is only observed here and always passed on, so the host still handles its own resize.
bool VideoCreationPage::eventFilter(QObject* watched, QEvent* event) {
  if (built_ && watched == host_ && event->type() == QEvent::Resize) {
    // The layout follows the body's width: the desktop one from 860 px, the compact one below.
    if (contentMode() != contentMode_) {
      // Not inside the resize itself: the old content may still be laid out.
      QTimer::singleShot(0, this, [self = QPointer<VideoCreationPage>(this)] {
        // Tested again because the width may have come back by the time the timer runs. In a drag
        // from 870 to 850 and back to 870 before then, nothing is remade.
        if (self && self->contentMode() != self->contentMode_) self->updatePage();
      });
    } else if (desktopShown_) {
      applyPanelWidth();
    }
  }
  return QWidget::eventFilter(watched, event);
}

int VideoCreationPage::bodyWidth() const { return host_->width(); }

// Names the kind of content the present state calls for. updatePage remakes the content whenever
// this text differs from the one it was built for, so anything that needs wholly different widgets
// has to show up here, and buildSignedInBody must branch on the same conditions in the same order.
QString VideoCreationPage::contentMode() const {
  if (!isSignedIn()) return QStringLiteral("login");
  // Only the very first load counts as "loading". During a later one access_ is known, and the
  // workspace stays where it is.
  if (loading_ && !access_) return QStringLiteral("loading");
  if (isAccessAllowed()) {
    if (bodyWidth() < video::kDesktopBreakpoint) return QStringLiteral("compact");
    return settingsCollapsed_ ? QStringLiteral("desktop-collapsed") : QStringLiteral("desktop");
  }
  // The access card says what went wrong beside its Retry.
  return QStringLiteral("access:") + (error_ ? *error_ : QString());
}

// The single way from changed state to the screen. It can be called as often as needed: as long as
// the mode stays the same, the existing widgets are kept and only their sections and in-place
// values follow.
void VideoCreationPage::updatePage() {
  appBar_->setTitle(text(this, u"Video creation", u"视频制作"));
  historyButton_->setVisible(isSignedIn() && isAccessAllowed());
  // A scope may be missing while the page has no parent yet, so the search is repeated on each
  // update until one is found. The flag then prevents a second connection, which would run every
  // update twice.
  if (!reportsConnected_) {
    // Reported content leaves the page (the brief card) as soon as it is hidden.
    if (ContentReportScope* scope = ContentReportScope::nearest(this)) {
      reportsConnected_ = true;
      connect(scope, &ContentReportScope::changed, this, [this] { updatePage(); });
    }
  }
  followImagePreview();
  if (!content_ || contentMode() != contentMode_) {
    remakeContent();
    return;
  }
  updateParts();
}

// Makes a section and enters it in the list that updateParts refreshes. A section created with an
// `inputs` function may hold editors owned by the page; they are taken out before its old widget
// is replaced, since they would otherwise be deleted with it.
video::Section* VideoCreationPage::section(const QString& name, std::function<QWidget*()> build,
                                           std::function<QString()> inputs) {
  // Has to be read before the function is moved from two lines below, after which its state can no
  // longer be relied on.
  const bool fingerprinted = bool(inputs);
  auto* part = new video::Section(name, std::move(build), std::move(inputs));
  if (fingerprinted) part->setBeforeReplace([this](QWidget* shown) { detachEditorsFrom(shown); });
  // Made once the content is in the page (updateParts), so it never shows as a window.
  sections_.append(part);
  return part;
}

// Brings every section up to date and then the values that are set without a rebuild. That order
// matters because followInPlace looks for cards the sections may just have made.
void VideoCreationPage::updateParts() {
  // Sections that were deleted with an outer widget leave null pointers behind; they are removed
  // first so that the list does not grow with each rebuild.
  sections_.removeAll(QPointer<video::Section>());
  // By index: a part made now may bring parts of its own, refreshed after it.
  for (int i = 0; i < sections_.size(); ++i) {
    // Held as a guarded pointer because a refresh earlier in the loop may have deleted a part
    // further along. A range loop would not do here, as section() can append to the list during
    // the walk.
    const QPointer<video::Section> part = sections_.at(i);
    if (part) part->refresh();
  }
  followInPlace();
}

// Sets what can change without new widgets: step chips, footer, Reset, results, history and card
// states. Several of these exist only in the desktop layout with the panel open, so each pointer
// is tested first.
void VideoCreationPage::followInPlace() {
  if (!content_) return;
  const AppStrings& s = strings(this);
  // The step follows from the data: 0 without an image, 1 with an image but no analysis, 2 with
  // both. buildDesktopWorkspace uses the same expression for new chips, and the two must agree.
  const int currentStep = !imageChosen() ? 0 : (!briefResult_ ? 1 : 2);
  for (int i = 0; i < stepChips_.size(); ++i) {
    QPushButton* chip = stepChips_.at(i);
    if (!chip) continue;
    const bool current = i == currentStep;
    // The variant is set only on a real change, which spares the chips a restyling on each update.
    if (chip->isChecked() != current) {
      chip->setChecked(current);
      setButtonVariant(chip, current ? ButtonVariant::filled : ButtonVariant::outlined);
    }
    chip->setAccessibleDescription(current ? text(this, u"Selected", u"已选择") : QString());
  }
  if (footerSeconds_) footerSeconds_->setText(s.secondsLabel(durationSeconds()));
  if (currentModel_) {
    const QString modelText = selectedVideoModel_ ? selectedVideoModel_->label
                                                  : text(this, u"The current plan has no compatible product-video model.",
                                                         u"当前套餐没有可用于商品短视频的模型。");
    currentModel_->setText(modelText + QStringLiteral(" · ") + s.secondsLabel(durationSeconds()));
  }
  if (resetButton_) resetButton_->setEnabled(!isBusyForReset());
  syncResults();
  if (desktopShown_ && embeddedHistory_) {
    embeddedHistory_->updateInputs(firstJobPage(), firstArtifactPage(), historyGeneration_, jobId_);
  }
  syncSubtitleLines();
  refreshSubtitleRows();
  for (QWidget* card : content_->findChildren<QWidget*>(QStringLiteral("video-creation-creative-card"))) {
    enableCreativeFields(card);
  }
  for (QWidget* card : content_->findChildren<QWidget*>(QStringLiteral("video-creation-image-card"))) {
    updateImageCard(card);
  }
  followPickedPreview();
  showKeyframesStale();
}

// Replaces the whole content and carries over focus, editors, scroll offsets and the embedded
// history. All of these must be saved or taken out before the old content is detached, and the
// member pointers into it cleared before the new one is built, because the builders fill them
// again.
void VideoCreationPage::remakeContent() {
  contentStrings_ = &strings(this);
  // The editor being typed in keeps its focus (and cursor) across the new content.
  QPointer<QWidget> focused;
  for (QWidget* editor : ownEditors()) {
    // The focus may sit on a child of an editor, so descendants count too. It is read before the
    // editors are detached, since moving or hiding a widget takes the focus from it.
    QWidget* focus = QApplication::focusWidget();
    if (focus && (focus == editor || editor->isAncestorOf(focus))) focused = focus;
  }
  detachEditors();
  for (QScrollArea* scroll : host_->findChildren<QScrollArea*>()) {
    // Offsets are stored by object name, which is how the new scroll area finds the value of its
    // predecessor. An area without a name is not remembered.
    if (!scroll->objectName().isEmpty()) scrollOffsets_.insert(scroll->objectName(), video::wantedScrollOffset(scroll));
  }
  if (embeddedHistory_) {
    // Kept with its loaded pages; the new content takes it back. Parked on the page, not
    // parentless, so its colours keep following the page's theme.
    embeddedHistory_->hide();
    embeddedHistory_->setParent(this);
  }
  if (content_) {
    // Detached at once so only the new content shows (and is found); deleted later in case the
    // old one is handling the press that caused the change.
    QWidget* old = content_;
    old->hide();
    // Without a parent the old content is no longer found by findChildren from the host, and
    // deleteLater then removes it once control is back in the event loop.
    old->setParent(nullptr);
    old->deleteLater();
  }
  // The old sections live until that deferred deletion, so their guarded pointers are not null
  // yet. Left in the list, they would be refreshed by updateParts below.
  sections_.clear();
  stepChips_.clear();
  resultsBox_ = nullptr;
  resultRows_ = nullptr;
  subtitleBox_ = nullptr;
  subtitleRows_ = nullptr;
  footerSeconds_ = nullptr;
  currentModel_ = nullptr;
  resetButton_ = nullptr;
  settingsToggle_ = nullptr;
  settingsPanel_ = nullptr;
  // Only buildSignedInBody sets it back to true, so it is false for the login, loading, access and
  // compact contents.
  desktopShown_ = false;
  // Recorded before building, so that an update during or after the build compares with the mode
  // this content was made for.
  contentMode_ = contentMode();
  content_ = isSignedIn() ? buildSignedInBody() : buildLoginRequired();
  hostLayout_->addWidget(content_);
  content_->show();
  if (desktopShown_) applyPanelWidth();
  updateParts();
  // An editor that has no place in the new content is hidden and does not get the focus back, for
  // instance when the settings panel was collapsed.
  if (focused && focused->isVisible()) focused->setFocus(Qt::OtherFocusReason);
  // The compact layout's content is its scroll area itself.
  QList<QScrollArea*> scrolls = content_->findChildren<QScrollArea*>();
  if (auto* own = qobject_cast<QScrollArea*>(content_.data())) scrolls.prepend(own);
  for (QScrollArea* scroll : scrolls) {
    const auto kept = scrollOffsets_.constFind(scroll->objectName());
    if (kept == scrollOffsets_.constEnd()) continue;
    // Done after updateParts, when the sections have their widgets and the content has something
    // to scroll over.
    video::holdScrollOffset(scroll, *kept);
  }
}

// Sets desktopShown_ as a side effect, and remakeContent relies on it afterwards for the panel
// width.
QWidget* VideoCreationPage::buildSignedInBody() {
  if (loading_ && !access_) {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("video-creation-loading"));
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(new ProgressSpinner(36, box), 0, Qt::AlignCenter);
    return box;
  }
  if (isAccessAllowed()) {
    const int width = bodyWidth();
    if (width >= video::kDesktopBreakpoint) {
      desktopShown_ = true;
      return buildDesktopWorkspace(width);
    }
    return buildCompactWorkspace();
  }
  // Retry is offered only when there is an error to retry. A plain refusal of access shows the
  // card without it.
  return buildAccessRequired(error_.has_value());
}

QWidget* VideoCreationPage::buildLoginRequired() {
  const DrevikAppTheme& theme = themeOf(this);
  const AppStrings& s = strings(this);
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("video-creation-login-required"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(0);
  column->addStretch(1);
  column->addWidget(iconLabel(kLockGlyph, &ColorRoles::onSurface, 48), 0, Qt::AlignHCenter);
  column->addSpacing(16);
  auto* title = styledLabel(s.loginRequired, theme.text.titleLarge, &ColorRoles::onSurface,
                            QStringLiteral("video-creation-login-title"));
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title, 0, Qt::AlignHCenter);
  column->addSpacing(8);
  auto* message = styledLabel(s.loginRequiredMessage, theme.text.bodyMedium, kMutedRole,
                              QStringLiteral("video-creation-login-message"));
  message->setAlignment(Qt::AlignCenter);
  message->setWordWrap(true);
  // The full width: an aligned item gets one line's height for its wrapped text.
  column->addWidget(message);
  column->addSpacing(20);
  auto* login = new QPushButton(AppIcon::icon(kLoginGlyph), s.loginLabel);
  login->setObjectName(QStringLiteral("video-creation-login"));
  setButtonVariant(login, ButtonVariant::filled);
  connect(login, &QPushButton::clicked, this, [this] {
    // The callback is optional, and without one the button does nothing.
    if (config_.onLogin) config_.onLogin();
  });
  column->addWidget(login, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return box;
}

// Covers two cases with one card: the plan does not include video, or access could not be
// determined. In the second case the error text and Retry are added.
QWidget* VideoCreationPage::buildAccessRequired(bool showRetry) {
  const DrevikAppTheme& theme = themeOf(this);
  const AppStrings& s = strings(this);
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("video-creation-access-required"));
  auto* outer = new QVBoxLayout(box);
  outer->setContentsMargins(24, 24, 24, 24);
  outer->addStretch(1);
  auto* inner = new QWidget;
  inner->setMaximumWidth(kAccessCardMaxWidth);
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(iconLabel(kVideoGlyph, &ColorRoles::onSurface, 48), 0, Qt::AlignHCenter);
  column->addSpacing(16);
  auto* title = styledLabel(text(this, u"Video creation is not enabled for this organization", u"当前组织未开通视频制作"),
                            theme.text.titleLarge, &ColorRoles::onSurface, QStringLiteral("video-creation-access-title"));
  title->setAlignment(Qt::AlignCenter);
  title->setWordWrap(true);
  column->addWidget(title);
  column->addSpacing(8);
  auto* message = styledLabel(text(this, u"Switch to an entitled paid organization or review the current plan.",
                                   u"请切换到已开通该功能的付费组织，或前往套餐页面查看权限。"),
                              theme.text.bodyMedium, kMutedRole,
                              QStringLiteral("video-creation-access-message"));
  message->setAlignment(Qt::AlignCenter);
  message->setWordWrap(true);
  column->addWidget(message);
  if (showRetry && error_) {
    // An outage is not a plan without video: say what went wrong beside Retry.
    column->addSpacing(12);
    auto* failure = styledLabel(*error_, theme.text.bodyMedium, &ColorRoles::error,
                                QStringLiteral("video-creation-access-error"));
    failure->setAlignment(Qt::AlignCenter);
    failure->setWordWrap(true);
    column->addWidget(failure);
  }
  column->addSpacing(20);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  buttons->addStretch(1);
  if (showRetry) {
    auto* retry = new QPushButton(AppIcon::icon(kRetryGlyph), s.retry);
    retry->setObjectName(QStringLiteral("video-creation-access-retry"));
    setButtonVariant(retry, ButtonVariant::outlined);
    connect(retry, &QPushButton::clicked, this, [this] { launch(loadWorkspace(), QStringLiteral("[video]")); });
    buttons->addWidget(retry);
  }
  // Without a plan page in this build the card offers no Manage plan.
  if (config_.onOpenPlans) {
    auto* plans = new QPushButton(s.managePlan);
    plans->setObjectName(QStringLiteral("video-creation-manage-plan"));
    setButtonVariant(plans, ButtonVariant::filled);
    connect(plans, &QPushButton::clicked, this, [this] {
      if (config_.onOpenPlans) config_.onOpenPlans();
    });
    buttons->addWidget(plans);
  }
  buttons->addStretch(1);
  column->addLayout(buttons);
  // Centred by stretches, not by alignment: an aligned box gets its height for the whole row's
  // width and cuts its wrapped title when it is narrower.
  inner->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* centred = new QHBoxLayout;
  centred->addStretch(1);
  // The large stretch gives the card nearly all the width up to its maximum of 440, and the two
  // outer stretches share what remains. In a body 800 wide, 752 are left inside the margins, so
  // each side gets about 156.
  centred->addWidget(inner, 1000);
  centred->addStretch(1);
  outer->addLayout(centred);
  outer->addStretch(1);
  return box;
}

QWidget* VideoCreationPage::buildMessageCard(const QString& message, bool isError, const QString& name) {
  const DrevikAppTheme& theme = themeOf(this);
  auto* frame = new QFrame;
  // The name also serves as the style sheet selector below and as the stem of the label's name, so
  // it must be usable as an id and never empty; an empty argument gets the general one.
  frame->setObjectName(name.isEmpty() ? QStringLiteral("video-creation-message") : name);
  frame->setProperty("isError", isError);
  frame->setAttribute(Qt::WA_StyledBackground);
  const QString frameName = frame->objectName();
  // The name and the flag are captured by value because the function is kept and can run again
  // when the theme changes, long after this call has returned.
  setThemedStyleSheet(frame, [frameName, isError](const DrevikAppTheme& t) {
    const QColor background = isError ? t.colors.errorContainer : t.colors.secondaryContainer;
    return QStringLiteral("QFrame#%1 { background: %2; border-radius: 12px; }")
        .arg(frameName, background.name(QColor::HexArgb));
  });
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(14, 12, 14, 12);
  auto* label = styledLabel(message, theme.text.bodyMedium,
                            isError ? &ColorRoles::onErrorContainer : &ColorRoles::onSecondaryContainer,
                            frame->objectName() + QStringLiteral("-text"));
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(label);
  return frame;
}

QWidget* VideoCreationPage::buildReadOnlyNotice() {
  return buildMessageCard(text(this, u"Read-only members can view videos but cannot start generation.",
                               u"只读成员可以查看视频，但不能发起生成。"),
                          false, QStringLiteral("video-creation-read-only"));
}

QString VideoCreationPage::desktopStatusText() const {
  // The checks go from the most specific to the most general, because the flags may overlap:
  // finishing and keyframes each have a text of their own, ahead of the general "generating". The
  // resume text comes last, when none of the running states applies. An empty result means there
  // is nothing to report.
  if (finishing_) return text(this, u"Adding subtitles and finishing the video...", u"正在添加字幕并制作成片...");
  if (keyframeStatus_ == QLatin1String("generating")) {
    return text(this, u"Creating and validating keyframes...", u"正在制作并校验关键帧...");
  }
  if (generating_) return text(this, u"Generating video...", u"正在生成视频...");
  if (activeGeneration_) return text(this, u"Resume video production", u"继续完成视频");
  return {};
}

// One scrolling column with every part under the other. Parts whose builder returns null take
// their place in the order all the same, so they can appear later without the column being remade.
QWidget* VideoCreationPage::buildCompactWorkspace() {
  const DrevikAppTheme& theme = themeOf(this);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("video-creation-compact"));
  auto* centre = new QHBoxLayout(content);
  centre->setContentsMargins(16, 16, 16, 24);
  auto* columnBox = new QWidget;
  columnBox->setObjectName(QStringLiteral("video-creation-compact-column"));
  columnBox->setMaximumWidth(kCompactMaxWidth);
  auto* column = new QVBoxLayout(columnBox);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  auto* intro = styledLabel(text(this, u"Upload a product image and let AI plan a commercial short video",
                                 u"上传商品图，由 AI 规划并生成商业短视频"),
                            theme.text.bodyMedium, kMutedRole, QStringLiteral("video-creation-intro"));
  intro->setWordWrap(true);
  column->addWidget(intro);
  column->addWidget(keyedSection(
      QStringLiteral("video-creation-part-error"),
      [this]() -> QWidget* {
        return error_ ? buildMessageCard(*error_, true, QStringLiteral("video-creation-error")) : nullptr;
      },
      [this] { return KeyText() << error_; }));
  column->addWidget(keyedSection(
      QStringLiteral("video-creation-part-read-only"),
      [this]() -> QWidget* { return isReadOnly() ? buildReadOnlyNotice() : nullptr; },
      [this] { return KeyText() << isReadOnly(); }));
  for (video::Section* part : creationParts(false)) column->addWidget(part);
  column->addWidget(keyedSection(
      QStringLiteral("video-creation-part-settings"),
      [this]() -> QWidget* { return imageChosen() || selectedEffectTemplate_ ? buildSettingsCard(true) : nullptr; },
      [this] { return settingsKey(true); }));
  video::Section* generateRow = section(QStringLiteral("video-creation-part-generate"),
                                       [this]() -> QWidget* { return imageChosen() ? buildGenerateRow() : nullptr; });
  // In this layout the row exists only with an image, so that condition is added to the key.
  // Without it, choosing an image would leave the key unchanged and the row would not appear.
  generateRow->setInPlace([this] { return generateKey() + (imageChosen() ? u'1' : u'0'); },
                          [this](QWidget* row) { updateGenerateRow(row); });
  column->addWidget(generateRow);
  column->addWidget(buildResults(false));
  column->addStretch(1);
  centre->addStretch(1);
  // The column takes 100 of 102 parts of the width until its maximum is reached; past that the two
  // outer stretches grow and keep it centred.
  centre->addWidget(columnBox, 100);
  centre->addStretch(1);
  return scrollOver(content, QStringLiteral("video-creation-compact-scroll"));
}

// Builds the settings panel with its handle on the left and the current video above the history on
// the right. With the panel collapsed, the left half is not built at all, and the members pointing
// into it stay null.
QWidget* VideoCreationPage::buildDesktopWorkspace(int width) {
  const DrevikAppTheme& theme = themeOf(this);
  const AppStrings& s = strings(this);
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("video-creation-desktop"));
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  rowLayout->setSpacing(0);

  if (!settingsCollapsed_) {
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("desktop-video-settings"));
    // The stored width is the user's wish and `width` is the room there is. The shown value is
    // computed from both here and in applyPanelWidth, while the wish itself is left alone.
    panel->setFixedWidth(int(std::lround(video::settingsPanelShown(settingsPanelWidth_, width))));
    auto* panelColumn = new QVBoxLayout(panel);
    panelColumn->setContentsMargins(0, 0, 0, 0);
    panelColumn->setSpacing(0);

    // Header: the line and the three step chips.
    auto* header = new QWidget;
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(16, 12, 16, 12);
    headerColumn->setSpacing(8);
    auto* intro = styledLabel(text(this, u"Upload a product image and let AI plan a commercial short video",
                                   u"上传商品图，由 AI 规划并生成商业短视频"),
                              theme.text.bodySmall, kMutedRole, QStringLiteral("video-creation-intro"));
    intro->setWordWrap(true);
    headerColumn->addWidget(intro);
    const int currentStep = !imageChosen() ? 0 : (!briefResult_ ? 1 : 2);
    const QString steps[] = {text(this, u"Product image", u"商品图片"), text(this, u"AI product analysis", u"AI 商品分析"),
                             text(this, u"Generate video", u"生成视频")};
    // The chips take the width of their labels and wrap, so every label reads whole.
    auto* chipBox = new QWidget;
    chipBox->setObjectName(QStringLiteral("video-creation-steps"));
    auto* chips = new FlowLayout(chipBox, 6, 6);
    chips->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < 3; ++i) {
      auto* chip = new QPushButton(QStringLiteral("%1. %2").arg(i + 1).arg(steps[i]));
      chip->setObjectName(QStringLiteral("video-creation-step-%1").arg(i + 1));
      chip->setCheckable(true);
      chip->setChecked(i == currentStep);
      chip->setFocusPolicy(Qt::NoFocus);
      // The chips only show progress. They are checkable for the look of the current one, while
      // this and the missing focus policy keep mouse and keyboard from changing them.
      chip->setAttribute(Qt::WA_TransparentForMouseEvents);
      setButtonVariant(chip, i == currentStep ? ButtonVariant::filled : ButtonVariant::outlined);
      chip->setAccessibleDescription(i == currentStep ? text(this, u"Selected", u"已选择") : QString());
      chips->addWidget(chip);
      stepChips_.append(chip);
    }
    headerColumn->addWidget(chipBox);
    panelColumn->addWidget(header);
    panelColumn->addWidget(divider(Qt::Horizontal));

    // The scrolling list of cards.
    auto* list = new QWidget;
    auto* listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(16, 12, 16, 12);
    listColumn->setSpacing(12);
    for (video::Section* part : creationParts(true)) listColumn->addWidget(part);
    listColumn->addWidget(keyedSection(QStringLiteral("video-creation-part-settings"),
                                       [this] { return buildSettingsCard(false); }, [this] { return settingsKey(false); }));
    listColumn->addStretch(1);
    panelColumn->addWidget(scrollOver(list, QStringLiteral("video-creation-settings-scroll")), 1);
    panelColumn->addWidget(divider(Qt::Horizontal));

    // Footer: the model and the duration, Reset.
    auto* footer = new QWidget;
    footer->setObjectName(QStringLiteral("video-creation-footer"));
    auto* footerColumn = new QVBoxLayout(footer);
    footerColumn->setContentsMargins(16, 10, 16, 12);
    footerColumn->setSpacing(8);
    auto* modelRow = new QHBoxLayout;
    modelRow->setSpacing(10);
    // The model field has a section and key of its own in the footer, which is why the settings
    // card above is built without it.
    modelRow->addWidget(keyedSection(QStringLiteral("video-creation-part-model"), [this] { return buildVideoModelField(); },
                                     [this] { return modelKey(); }),
                        1);
    footerSeconds_ = styledLabel(s.secondsLabel(durationSeconds()), theme.text.labelLarge, kMutedRole,
                                 QStringLiteral("video-creation-footer-seconds"));
    modelRow->addWidget(footerSeconds_);
    footerColumn->addLayout(modelRow);
    auto* reset = new QPushButton(text(this, u"Reset", u"重置"));
    reset->setObjectName(QStringLiteral("video-creation-reset"));
    setButtonVariant(reset, ButtonVariant::outlined);
    reset->setEnabled(!isBusyForReset());
    connect(reset, &QPushButton::clicked, this, [this] { launch(resetWorkspace(), QStringLiteral("[video]")); });
    resetButton_ = reset;
    footerColumn->addWidget(reset);
    // The row stays here with or without an image, so its key needs no image flag, unlike in the
    // compact layout.
    video::Section* generateRow = section(QStringLiteral("video-creation-part-generate"), [this] { return buildGenerateRow(); });
    generateRow->setInPlace([this] { return generateKey(); }, [this](QWidget* row) { updateGenerateRow(row); });
    footerColumn->addWidget(generateRow);
    panelColumn->addWidget(footer);

    rowLayout->addWidget(panel);
    settingsPanel_ = panel;
    rowLayout->addWidget(new VideoSettingsPanelHandle(this));
  }

  // The current-video pane.
  auto* pane = new QWidget;
  pane->setObjectName(QStringLiteral("video-creation-current-pane"));
  auto* paneColumn = new QVBoxLayout(pane);
  paneColumn->setContentsMargins(0, 0, 0, 0);
  paneColumn->setSpacing(0);
  auto* paneHeader = new QWidget;
  auto* headerRow = new QHBoxLayout(paneHeader);
  headerRow->setContentsMargins(12, 10, 16, 10);
  headerRow->setSpacing(10);
  auto* toggle = new QToolButton;
  toggle->setObjectName(QStringLiteral("video-creation-settings-toggle"));
  toggle->setIcon(AppIcon::icon(kSettingsGlyph));
  toggle->setToolTip(settingsCollapsed_ ? text(this, u"Show video settings", u"展开视频设置")
                                        : text(this, u"Hide video settings", u"收起视频设置"));
  setButtonVariant(toggle, ButtonVariant::icon);
  connect(toggle, &QToolButton::clicked, this, [this] {
    // Collapsed and open are two different content modes, so the update remakes the content. The
    // editors go through this with their text because the page owns them.
    settingsCollapsed_ = !settingsCollapsed_;
    updatePage();
  });
  settingsToggle_ = toggle;
  headerRow->addWidget(toggle);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  titles->addWidget(styledLabel(text(this, u"Current video", u"当前视频"), theme.text.titleMedium, &ColorRoles::onSurface,
                                QStringLiteral("video-creation-current-title")));
  const QString modelText = selectedVideoModel_ ? selectedVideoModel_->label
                                                : text(this, u"The current plan has no compatible product-video model.",
                                                       u"当前套餐没有可用于商品短视频的模型。");
  auto* subtitle = styledLabel(modelText + QStringLiteral(" · ") + s.secondsLabel(durationSeconds()), theme.text.bodySmall,
                               kMutedRole, QStringLiteral("video-creation-current-model"));
  subtitle->setWordWrap(true);
  currentModel_ = subtitle;
  titles->addWidget(subtitle);
  headerRow->addLayout(titles, 1);
  paneColumn->addWidget(paneHeader);
  paneColumn->addWidget(divider(Qt::Horizontal));

  // The history list's first item; the list itself follows it once it exists.
  auto* list = new QWidget;
  auto* listColumn = new QVBoxLayout(list);
  listColumn->setContentsMargins(16, 16, 16, 16);
  listColumn->setSpacing(12);
  // The history takes the block as its first item, so the current video and the older ones scroll
  // together in one list.
  embeddedHistory(buildCurrentVideoBlock(), listColumn);
  listColumn->addStretch(1);
  paneColumn->addWidget(scrollOver(list, QStringLiteral("video-creation-current-scroll")), 1);
  rowLayout->addWidget(pane, 1);
  return row;
}

// The placeholder and the results exclude each other: the builder below returns null under the
// same condition that makes syncResults show the rows. Whoever changes one condition has to change
// the other.
QWidget* VideoCreationPage::buildCurrentVideoBlock() {
  auto* block = new QWidget;
  block->setObjectName(QStringLiteral("desktop-video-current"));
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(keyedSection(
      QStringLiteral("video-creation-part-error"),
      [this]() -> QWidget* {
        return error_ ? buildMessageCard(*error_, true, QStringLiteral("video-creation-error")) : nullptr;
      },
      [this] { return KeyText() << error_; }));
  column->addWidget(keyedSection(
      QStringLiteral("video-creation-part-read-only"),
      [this]() -> QWidget* { return isReadOnly() ? buildReadOnlyNotice() : nullptr; },
      [this] { return KeyText() << isReadOnly(); }));
  column->addWidget(buildResults(true));
  column->addWidget(keyedSection(
      QStringLiteral("video-creation-part-placeholder"),
      [this]() -> QWidget* { return !generating_ && anyResultVisible() ? nullptr : buildVideoPlaceholder(); },
      [this] { return placeholderKey(); }));
  return block;
}

QWidget* VideoCreationPage::buildVideoPlaceholder() {
  const DrevikAppTheme& theme = themeOf(this);
  auto* placeholder = card(QStringLiteral("video-creation-placeholder"));
  placeholder->setMinimumHeight(240);
  auto* inner = new QVBoxLayout(placeholder);
  inner->setContentsMargins(24, 32, 24, 32);
  inner->setSpacing(12);
  inner->addStretch(1);
  // During a run the placeholder shows a spinner even if an earlier result exists, because the
  // desktop pane hides results until the run has ended.
  if (generating_) {
    inner->addWidget(new ProgressSpinner(32, placeholder), 0, Qt::AlignHCenter);
  } else {
    inner->addWidget(iconLabel(kVideoGlyph, kMutedRole, 40), 0, Qt::AlignHCenter);
  }
  const QString status = desktopStatusText();
  auto* label = styledLabel(status.isEmpty() ? text(this, u"Your video will appear here after generation",
                                                    u"生成的视频将在这里显示")
                                             : status,
                            theme.text.bodyMedium, kMutedRole, QStringLiteral("video-creation-status"));
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  inner->addWidget(label);
  inner->addStretch(1);
  return placeholder;
}

// For sections that hold none of the page's editors: section() is called without an `inputs`
// function, so nothing is detached before a replacement, and the key alone decides about a
// rebuild.
video::Section* VideoCreationPage::keyedSection(const QString& name, std::function<QWidget*()> build,
                                                std::function<QString()> key) {
  video::Section* part = section(name, std::move(build));
  part->setKey(std::move(key));
  return part;
}

// Lists whatever the template card shows. A new element on the card that depends on other state
// needs its state added here, or the card will go on showing the old value. The same goes for the
// other key functions.
QString VideoCreationPage::templateKey() const {
  KeyText key;
  key << effectTemplatesLoading_ << effectTemplatesFailed_ << int(effectTemplates_.size());
  for (const VideoEffectTemplate& effect : effectTemplates_) key << effect.id << effect.name << effect.titleEn << effect.titleZh;
  key << (uploading_ || generating_ || resetting_ || keyframeStatus_ == QLatin1String("generating"));
  // The details of the chosen template are added only when there is one, so prompt or text state
  // left without a selection cannot trigger a rebuild.
  if (selectedEffectTemplate_) {
    const VideoEffectTemplate& effect = *selectedEffectTemplate_;
    key << effect.id << effect.name << effect.titleEn << effect.titleZh << effect.previewUrl << effect.textLineLimit
        << effectPromptPending_ << loadedEffectPrompt_ << effectPrompt_ << effectTextLines_.join(QChar(0x1e));
  }
  return key;
}

QString VideoCreationPage::keyframeKey() const {
  KeyText key;
  // The same condition as in creationParts, where it decides whether the card exists. While it
  // does not, the key is constant and changes to the keyframes cause no work.
  if (!imageChosen() || selectedEffectTemplate_ || !(selectedFrameModel_ || firstKeyframe_)) return key << QStringLiteral("none");
  QList<ProductKeyframe> frames;
  if (firstKeyframe_) frames.append(*firstKeyframe_);
  if (lastKeyframe_) frames.append(*lastKeyframe_);
  for (const ProductKeyframe& frame : frames) key << frame.role << frame.url;
  // The action's enabled state is set in place (updateKeyframeCard).
  key << (!frames.isEmpty() && isContentReported(this, video::keyframesReportTarget(frames))) << keyframeStatus_
      << keyframeError_;
  return key;
}

// The parameters are part of the key, so a duration or option chosen elsewhere on the page reaches
// the card. Model and frame lists are represented by catalogRevision_ and the selected ids.
QString VideoCreationPage::settingsKey(bool showVideoModel) const {
  KeyText key;
  key << showVideoModel << catalogRevision_ << (selectedVideoModel_ ? selectedVideoModel_->id : QString())
      << (selectedFrameModel_ ? selectedFrameModel_->id : QString()) << selectedEffectTemplate_.has_value()
      << parameters_ << generating_ << resetting_ << generateAudio_ << advancedExpanded_;
  // In the compact layout the card is present only with an image or a template. The template is
  // already in the key, so only the image has to be added.
  if (showVideoModel) key << imageChosen();
  return key;
}

QString VideoCreationPage::modelKey() const {
  return KeyText() << catalogRevision_ << (selectedVideoModel_ ? selectedVideoModel_->id : QString()) << generating_
                   << resetting_;
}

QString VideoCreationPage::generateKey() const {
  // The button's label and enabled state are set in place (updateGenerateRow).
  const bool resumeMode = activeGeneration_.has_value() && !generating_ && !isReadOnly();
  return KeyText() << activeGeneration_.has_value() << generating_ << resumeMode;
}

QString VideoCreationPage::placeholderKey() const {
  return KeyText() << generating_ << anyResultVisible() << desktopStatusText();
}

// The pointer may be null, which means there are no suggestions to list; the two flags are then
// the whole key.
QString VideoCreationPage::suggestionsKey(const QList<ProductVideoSuggestion>* suggestions) const {
  KeyText key;
  key << briefResult_.has_value() << (!analyzing_ && !generating_);
  if (suggestions) {
    for (const ProductVideoSuggestion& suggestion : *suggestions) key << suggestion.title << suggestion.text;
  }
  return key;
}

// The parts both layouts share, in the order of the work: template, image, brief, keyframes,
// creative fields. They are returned without being placed, and the caller adds them to its own
// column. The hint about choosing an image is for the desktop only.
QList<video::Section*> VideoCreationPage::creationParts(bool withHint) {
  QList<video::Section*> parts;
  parts.append(keyedSection(QStringLiteral("video-creation-part-template"), [this] { return buildEffectTemplateCard(); },
                            [this] { return templateKey(); }));
  parts.append(section(
      QStringLiteral("video-creation-part-image"), [this] { return buildImageCard(); }, [this] { return imageInputs(); }));
  if (withHint) {
    parts.append(keyedSection(
        QStringLiteral("video-creation-part-hint"),
        [this]() -> QWidget* {
          if (imageChosen()) return nullptr;
          return buildMessageCard(text(this, u"Choose a product image to get started.", u"请先选择一张商品图片。"),
                                  false, QStringLiteral("video-creation-choose-image-hint"));
        },
        [this] { return KeyText() << imageChosen(); }));
  }
  parts.append(section(
      QStringLiteral("video-creation-part-brief"),
      [this]() -> QWidget* { return imageChosen() && !selectedEffectTemplate_ ? buildBriefCard() : nullptr; },
      [this] { return briefInputs(); }));
  video::Section* keyframes = section(QStringLiteral("video-creation-part-keyframes"), [this]() -> QWidget* {
    // The card needs either a model to make keyframes with or a keyframe that exists already, so a
    // finished one stays visible even without a frame model.
    if (!imageChosen() || selectedEffectTemplate_ || !(selectedFrameModel_ || firstKeyframe_)) return nullptr;
    return buildKeyframeCard();
  });
  keyframes->setInPlace([this] { return keyframeKey(); }, [this](QWidget* card) { updateKeyframeCard(card); });
  parts.append(keyframes);
  parts.append(section(
      QStringLiteral("video-creation-part-creative"),
      [this]() -> QWidget* { return imageChosen() && !selectedEffectTemplate_ ? buildCreativeFields() : nullptr; },
      [this] { return creativeInputs(); }));
  return parts;
}

// Makes only the empty box. The rows come from syncResults, which updateParts reaches through
// followInPlace once the content is in the page. `desktop` is remembered because rows are made and
// shown differently in the two layouts.
QWidget* VideoCreationPage::buildResults(bool desktop) {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("video-creation-results"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  resultsBox_ = box;
  resultsDesktop_ = desktop;
  resultRows_ = new KeyedRows(column, 0, box);
  return box;
}

namespace {

// A result's key among the shown ones: its address, made unique by its place.
QStringList resultKeys(const QList<VideoGenerationResult>& results) {
  QStringList keys;
  for (int i = 0; i < results.size(); ++i) {
    QString key = results.at(i).url;
    // Three results with the addresses "a", "a" and "" give the keys "a", "a#1" and "#2". Results
    // with distinct addresses keep their key when their place changes, so their rows can be kept.
    if (key.isEmpty() || keys.contains(key)) key += QStringLiteral("#%1").arg(i);
    keys.append(key);
  }
  return keys;
}

}  // namespace

QString VideoCreationPage::resultKey(const QString& key) const {
  const QList<VideoGenerationResult> results = shownResults();
  const int at = int(resultKeys(results).indexOf(key));
  KeyText out;
  out << at;
  // The result has gone from the list since the row was made. The key then holds only -1, and the
  // matching builder in syncResults returns null.
  if (at < 0) return out;
  const VideoGenerationResult& result = results.at(at);
  out << result.url << result.downloadUrl << isContentReported(this, video::videoReportTarget(result)) << resultsDesktop_
      << settingsCollapsed_ << (canGenerate() && !activeGeneration_) << videoPrompt_;
  // Absent and present reports are told apart by the flag, so a report that appears changes the
  // key whatever its contents.
  for (const std::optional<Json>* report : {&overlaySafetyReport_, &audioReport_}) {
    out << report->has_value();
    if (*report) out << **report;
  }
  out << advertisingPlan_.has_value();
  if (advertisingPlan_) out << advertisingPlan_->subtitles;
  return out;
}

// Matches the rows to the results by key. The row sections are created directly and not through
// section(), so they are not in sections_, and the last callback given to sync is what refreshes
// them.
void VideoCreationPage::syncResults() {
  if (!resultRows_) return;
  const QList<VideoGenerationResult> shown = shownResults();
  // The desktop pane shows the results once the run ends; the compact column always.
  const bool visible = !resultsDesktop_ || (!generating_ && anyResultVisible());
  const QStringList keys = visible ? resultKeys(shown) : QStringList();
  resultRows_->sync(
      keys,
      [this](const QString& key) -> QWidget* {
        // The section captures the key and looks the result up each time. An index or a reference
        // would point to the wrong result, or to none, once the list has changed.
        auto* part = new video::Section(
            QStringLiteral("video-creation-part-result"),
            [this, key]() -> QWidget* {
              const QList<VideoGenerationResult> results = shownResults();
              const int at = int(resultKeys(results).indexOf(key));
              return at < 0 ? nullptr : buildResultCard(results.at(at), at, resultsDesktop_);
            },
            {}, resultsBox_);
        part->setKey([this, key] { return resultKey(key); });
        return part;
      },
      [](QWidget* row, const QString&) { static_cast<video::Section*>(row)->refresh(); });
  // Hidden when empty so that the box does not leave a second gap of spacing in the column.
  if (resultsBox_) resultsBox_->setVisible(!keys.isEmpty());
}

void VideoCreationPage::applyPanelWidth() {
  if (!settingsPanel_) return;
  const int shown = int(std::lround(video::settingsPanelShown(settingsPanelWidth_, bodyWidth())));
  // Both are compared because a panel not yet laid out can report a width other than the one fixed
  // for it. Skipping an unchanged value avoids a new layout pass on each resize.
  if (settingsPanel_->width() != shown || settingsPanel_->minimumWidth() != shown) settingsPanel_->setFixedWidth(shown);
}

// Called by the handle with the distance of each move; positive values are movements to the right.
// Only the stored width and the panel change, without an update of the whole page.
void VideoCreationPage::dragPanel(double dx) {
  settingsPanelWidth_ = video::settingsPanelDragged(settingsPanelWidth_, bodyWidth(), dx);
  applyPanelWidth();
}

// ---- the settings card ------------------------------------------------------------------------

QWidget* VideoCreationPage::buildVideoModelField() {
  const QString selectedId = selectedVideoModel_ ? selectedVideoModel_->id : QString();
  auto* field = new SelectField<QString>;
  field->setObjectName(QStringLiteral("video-model-") + selectedId);
  field->setLabel(strings(this).modelLabel);
  field->setModalKey(QStringLiteral("video-creation-selection-modal"));
  QList<ModalSelectOption> options;
  for (const VideoModelInfo& model : videoModels_) options.append(ModalSelectOption(QVariant(model.id), model.label));
  field->setOptions(options);
  // Without a selected model no value is set. An empty id would be a value that matches none of
  // the options.
  if (selectedVideoModel_) field->setValue(QVariant(selectedId));
  field->setOnChanged([this](const QVariant& value) { selectModel(value.toString()); });
  field->setEnabled(!generating_ && !resetting_);
  return field;
}

// `showVideoModel` in effect selects the layout: true for the compact one, with the model field
// and a segmented duration control, false for the desktop, where the footer has the model and the
// durations are wrapping chips.
QWidget* VideoCreationPage::buildSettingsCard(bool showVideoModel) {
  const DrevikAppTheme& theme = themeOf(this);
  const AppStrings& s = strings(this);
  auto* frame = card(QStringLiteral("video-creation-settings-card"));
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(16, 14, 16, 16);
  column->setSpacing(12);

  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(8);
  titleRow->addWidget(iconLabel(kSettingsGlyph, &ColorRoles::primary, 18));
  auto* title = styledLabel(text(this, u"Video settings", u"视频设置"), theme.text.titleSmall, &ColorRoles::onSurface,
                            QStringLiteral("video-creation-settings-title"));
  // With an ignored width hint, a long title cannot force the card, and with it the panel, to be
  // wider than it should be.
  title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  titleRow->addWidget(title, 1);
  column->addLayout(titleRow);

  if (showVideoModel) column->addWidget(buildVideoModelField());

  // Keyframes are not used with a template, so their model is offered only without one, and only
  // if the catalogue has a suitable model.
  if (!selectedEffectTemplate_ && !frameModels_.isEmpty()) {
    const QString selectedId = selectedFrameModel_ ? selectedFrameModel_->id : QString();
    auto* frameField = new SelectField<QString>;
    frameField->setObjectName(QStringLiteral("frame-model-") + selectedId);
    frameField->setLabel(text(this, u"Keyframe model", u"首尾帧模型"));
    frameField->setModalKey(QStringLiteral("video-creation-selection-modal"));
    QList<ModalSelectOption> options;
    for (const video::ImageModelInfo& model : frameModels_) options.append(ModalSelectOption(QVariant(model.id), model.label));
    frameField->setOptions(options);
    if (selectedFrameModel_) frameField->setValue(QVariant(selectedId));
    frameField->setOnChanged([this](const QVariant& value) { selectFrameModel(value.toString()); });
    frameField->setEnabled(!generating_);
    column->addWidget(frameField);
  }

  QList<VideoParameter> visible = selectedVideoModel_ ? selectedVideoModel_->visibleParameters() : QList<VideoParameter>();
  QList<int> durations;
  for (const VideoParameter& parameter : visible) {
    if (parameter.name != QLatin1String("duration") || parameter.enumValues.isEmpty()) continue;
    for (const Json& value : parameter.enumValues) {
      bool ok = false;
      // Values pass through their text, and those that are not whole numbers are left out: the
      // texts "5", "10" and "auto" give 5 and 10. If none remain, the card has no duration
      // control.
      const int seconds = video::valueText(value).toInt(&ok);
      if (ok) durations.append(seconds);
    }
    break;
  }
  if (!durations.isEmpty()) {
    column->addWidget(styledLabel(text(this, u"Duration", u"时长"), theme.text.labelLarge, &ColorRoles::onSurface,
                                  QStringLiteral("video-creation-duration-label")));
    const int current = durationSeconds();
    if (showVideoModel) {
      // A segmented control: exactly one segment selected.
      auto* segments = new QWidget;
      segments->setObjectName(QStringLiteral("video-creation-duration-segments"));
      auto* segmentRow = new QHBoxLayout(segments);
      segmentRow->setContentsMargins(0, 0, 0, 0);
      segmentRow->setSpacing(0);
      auto* group = new QButtonGroup(segments);
      group->setExclusive(true);
      for (int seconds : durations) {
        auto* segment = new QPushButton(s.secondsLabel(seconds));
        segment->setObjectName(QStringLiteral("video-creation-duration-%1").arg(seconds));
        segment->setCheckable(true);
        segment->setChecked(seconds == current);
        setButtonVariant(segment, seconds == current ? ButtonVariant::filled : ButtonVariant::outlined);
        segment->setEnabled(!generating_);
        group->addButton(segment);
        connect(segment, &QPushButton::clicked, this, [this, seconds] {
          // A click on the segment already selected changes nothing, so it causes neither an
          // update nor a draft save.
          if (seconds != durationSeconds()) setDuration(seconds);
        });
        segmentRow->addWidget(segment, 1);
      }
      column->addWidget(segments);
    } else {
      auto* chips = new QWidget;
      chips->setObjectName(QStringLiteral("video-creation-duration-chips"));
      auto* flow = new FlowLayout(chips, 8, 8);
      flow->setContentsMargins(0, 0, 0, 0);
      for (int seconds : durations) {
        auto* chip = new QPushButton(s.secondsLabel(seconds));
        chip->setObjectName(QStringLiteral("video-creation-duration-%1").arg(seconds));
        chip->setCheckable(true);
        chip->setChecked(seconds == current);
        setButtonVariant(chip, seconds == current ? ButtonVariant::filled : ButtonVariant::outlined);
        chip->setEnabled(!generating_ && !resetting_);
        connect(chip, &QPushButton::clicked, this, [this, seconds] { setDuration(seconds); });
        flow->addWidget(chip);
      }
      column->addWidget(chips);
    }
  }

  // The audio choice belongs to the template route and needs a model that can generate sound. When
  // it is shown, the model's own generate_audio parameter is left out further down, so that there
  // are not two controls for one thing.
  const bool audioSelect = selectedEffectTemplate_ && selectedVideoModel_ && selectedVideoModel_->supportsAudioGeneration;
  if (audioSelect) {
    auto* audio = new SelectField<bool>;
    audio->setObjectName(QStringLiteral("video-creation-audio"));
    audio->setLabel(text(this, u"Audio generation", u"音频生成"));
    audio->setModalKey(QStringLiteral("video-creation-selection-modal"));
    audio->setOptions({ModalSelectOption(QVariant(false), text(this, u"No audio", u"无音轨")),
                       ModalSelectOption(QVariant(true), text(this, u"Generate audio with the model", u"由模型生成音频"))});
    audio->setValue(QVariant(generateAudio_));
    audio->setOnChanged([this](const QVariant& value) {
      generateAudio_ = value.toBool();
      updatePage();
    });
    audio->setEnabled(!generating_ && !resetting_);
    column->addWidget(audio);
    auto* note = styledLabel(text(this, u"The model generates audio along with the video.", u"音频会和视频一起生成。"),
                             theme.text.bodySmall, kMutedRole, QStringLiteral("video-creation-audio-note"));
    note->setWordWrap(true);
    column->addWidget(note);
  }

  QList<VideoParameter> advanced;
  for (const VideoParameter& parameter : visible) {
    // The duration has its control above and is never listed among the advanced fields.
    if (parameter.name == QLatin1String("duration")) continue;
    if (audioSelect && parameter.name == QLatin1String("generate_audio")) continue;
    advanced.append(parameter);
  }
  if (!advanced.isEmpty()) {
    auto* toggle = new QToolButton;
    toggle->setObjectName(QStringLiteral("video-creation-advanced"));
    toggle->setText(text(this, u"Advanced settings", u"高级参数"));
    toggle->setCheckable(true);
    toggle->setChecked(advancedExpanded_);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setArrowType(advancedExpanded_ ? Qt::DownArrow : Qt::RightArrow);
    toggle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(toggle);
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("video-creation-advanced-fields"));
    auto* sectionColumn = new QVBoxLayout(section);
    sectionColumn->setContentsMargins(0, 0, 0, 0);
    sectionColumn->setSpacing(10);
    for (const VideoParameter& parameter : advanced) {
      // The selected model is certain to be set here: `advanced` is filled only from its
      // parameters and is not empty at this point.
      sectionColumn->addWidget(buildParameterField(parameter, selectedVideoModel_->id));
    }
    section->setVisible(advancedExpanded_);
    connect(toggle, &QToolButton::toggled, section, [this, toggle, section](bool open) {
      // Kept on the page, not in the widget, so that a card built later opens in the same state.
      advancedExpanded_ = open;
      toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
      section->setVisible(open);
    });
    column->addWidget(section);
  }
  return frame;
}

// Chooses the control by the kind of parameter: a select field if the values are listed, a check
// box for a boolean, and a text field for everything else. Listed values take precedence over the
// type. The control starts from the stored value, if there is one.
QWidget* VideoCreationPage::buildParameterField(const VideoParameter& parameter, const QString& modelId) {
  // The model's id is part of the name, so the same parameter of two models gives two differently
  // named fields.
  const QString key = modelId + QStringLiteral(":") + parameter.name;
  const QString label = video::parameterLabel(parameter.name, parameter.label);
  const std::string name = parameter.name.toStdString();
  const bool enabled = !generating_;
  const std::optional<Json> value =
      parameters_.contains(name) ? std::optional<Json>(parameters_[name]) : std::optional<Json>();

  if (!parameter.enumValues.isEmpty()) {
    auto* field = new SelectField<QString>;
    field->setObjectName(key);
    field->setLabel(label);
    field->setModalKey(QStringLiteral("video-creation-selection-modal"));
    QList<ModalSelectOption> options;
    // Falls back to the first allowed value when none is stored or the stored one is not allowed.
    // This affects only the display; parameters_ is not changed until the user picks something.
    QString shown = video::valueText(parameter.enumValues.first());
    for (const Json& allowed : parameter.enumValues) {
      const QString optionText = video::valueText(allowed);
      options.append(ModalSelectOption(QVariant(optionText), optionText));
      if (value && video::valueText(*value) == optionText) shown = optionText;
    }
    field->setOptions(options);
    field->setValue(QVariant(shown));
    // Copies for the callback, which outlives this call: `parameter` refers to an entry of a list
    // local to the caller.
    const QList<Json> allowedValues = parameter.enumValues;
    const QString parameterName = parameter.name;
    field->setOnChanged([this, allowedValues, parameterName](const QVariant& chosen) {
      const QString chosenText = chosen.toString();
      // The field reports text, but the parameter must keep its JSON type, so the text is traced
      // back to the allowed value it came from. Choosing "10" from the numbers 5 and 10 stores the
      // number 10, not the string. The string is only the fallback when nothing matches.
      Json reported = Json(chosenText.toStdString());
      for (const Json& allowed : allowedValues) {
        if (video::valueText(allowed) == chosenText) {
          reported = allowed;
          break;
        }
      }
      setParameter(parameterName, reported);
      updatePage();
    });
    field->setEnabled(enabled);
    return field;
  }

  if (parameter.type == QLatin1String("boolean")) {
    auto* box = new QCheckBox(label);
    box->setObjectName(key);
    // A stored value that is not a boolean shows as unchecked. The state is set before the signal
    // is connected, so filling in the box does not count as an edit.
    box->setChecked(value && value->is_boolean() && value->get<bool>());
    box->setEnabled(enabled);
    const QString parameterName = parameter.name;
    connect(box, &QCheckBox::toggled, this, [this, parameterName](bool on) { setParameter(parameterName, Json(on)); });
    return box;
  }

  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  const DrevikAppTheme& theme = themeOf(this);
  column->addWidget(styledLabel(label, theme.text.labelMedium, kMutedRole));
  auto* edit = new QLineEdit(value ? video::valueText(*value) : QString());
  edit->setObjectName(key);
  edit->setPlaceholderText(label);
  // Read-only and not disabled, so the value can still be selected and copied during a run.
  edit->setReadOnly(!enabled);
  const QString type = parameter.type;
  const QString parameterName = parameter.name;
  // Edits change the parameters without a rebuild, so the field keeps its focus and cursor.
  connect(edit, &QLineEdit::textEdited, this, [this, type, parameterName](const QString& typed) {
    if (type == QLatin1String("integer")) {
      bool ok = false;
      const qlonglong parsed = typed.trimmed().toLongLong(&ok);
      // Text that is no whole number removes the parameter: " 12 " stores 12, while "", "12a" or a
      // number beyond 64 bits leave it unset.
      setParameter(parameterName, ok ? std::optional<Json>(Json(qint64(parsed))) : std::nullopt);
    } else if (type == QLatin1String("number")) {
      bool ok = false;
      const double parsed = typed.trimmed().toDouble(&ok);
      // Qt reads "inf" and "nan" as numbers, but JSON cannot express them, so they are treated
      // like unreadable text and remove the parameter.
      setParameter(parameterName, ok && std::isfinite(parsed) ? std::optional<Json>(Json(parsed)) : std::nullopt);
    } else {
      // Free text is stored exactly as typed, without trimming. An emptied field stores an empty
      // string and does not remove the parameter, unlike the two numeric cases.
      setParameter(parameterName, Json(typed.toStdString()));
    }
  });
  column->addWidget(edit);
  return box;
}

}  // namespace vorlix
