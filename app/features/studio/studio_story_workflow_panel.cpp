/*
 * Shows one production stage of a story project and runs its commands. Control goes in a circle: a
 * button hands an action to the state's run(), the state emits `changed`, and rebuild() brings the
 * widgets in line. The storyboard and asset stages are described afresh as nodes and matched to
 * kept widgets, while the film stage keeps its own widgets in FilmViews and updates them by key.
 * Dialog coroutines edit copies of the JSON and give the result back to the state. The panel can
 * go away during a wait, so they hold a QPointer to it across the wait.
 */
#include "app/features/studio/studio_story_workflow_panel.h"
#include "app/features/studio/studio_json_members.h"
#include "app/core/widgets/live_texts.h"
#include "app/features/studio/studio_view_nodes.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScrollArea>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

#include "app/core/async/launch.h"
#include "app/core/json/json_number_text.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/reports/content_report_button.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/core/widgets/history_controls.h"
#include "app/platform/app_dialog.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/keyed_rows.h"
#include "app/platform/navigator.h"
#include "app/platform/save_file_as.h"
#include "app/platform/url_launcher.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/styled_labels.h"
#include "app/platform/system/temporary_files.h"

namespace vorlix {

namespace {

// A scroll area as tall as its content wants now, up to a bound: the plain one keeps the
// content's first size hint, so a dialog around it would not grow with a row more or another
// language's texts.
class FittingScrollArea : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  // Width and height are bounded separately, in units of the font's line height. With lines of 20
  // pixels and a frame of 1, content of 500×300 asks for 502×302, while content of 500×900 asks
  // for 502×480 and scrolls for the rest.
  QSize sizeHint() const override {
    if (!widget()) return QScrollArea::sizeHint();
    const int frame = 2 * frameWidth();
    const int line = fontMetrics().height();
    return (widget()->sizeHint() + QSize(frame, frame)).boundedTo(QSize(36 * line, 24 * line));
  }
};

namespace sn = studio_nodes;

const QString kTag = QString::fromUtf8("[studio]");

using studio_json::member;

using studio_json::text;

StudioEditField numberField(const char* key, const char* zh, const char* en) {
  StudioEditField field;
  field.key = QString::fromLatin1(key);
  field.zhLabel = QString::fromUtf8(zh);
  field.enLabel = QString::fromUtf8(en);
  field.numeric = true;
  return field;
}

// The format is fixed to plain text because much of what is shown comes from the server: a QLabel
// left to detect the format by itself would render a title such as "<b>x</b>" as markup.
QLabel* line(const QString& value, const QString& name = {}) {
  auto* label = new QLabel(value);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  if (!name.isEmpty()) label->setObjectName(name);
  return label;
}

// A row of widgets at their natural width from the start edge.
QWidget* row(const QList<QWidget*>& widgets) {
  // The stretch is the last item of the layout, and updateRenderJobs() counts on it when it
  // inserts in front of the end. Called with no widgets, this gives an empty holder that is filled
  // later, as the film stage does for its output and job buttons.
  auto* holder = new QWidget;
  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  for (QWidget* w : widgets) layout->addWidget(w);
  layout->addStretch(1);
  return holder;
}

StudioEditField textField(const char* key, const char* zh, const char* en, int lines = 1, bool required = false) {
  StudioEditField field;
  field.key = QString::fromLatin1(key);
  field.zhLabel = QString::fromUtf8(zh);
  field.enLabel = QString::fromUtf8(en);
  field.lines = lines;
  field.required = required;
  return field;
}

// A list row: the title, and the subtitle under it when given.
QWidget* listRow(const QString& title, const std::optional<QString>& subtitle, const QString& name = {},
                 QWidget* trailing = nullptr) {
  // No subtitle and an empty subtitle differ: nullopt makes no second label, while an empty string
  // makes one without text. editBindings() needs the latter, since it looks the label up by name
  // afterwards and fills it in.
  auto* holder = new QWidget;
  if (!name.isEmpty()) holder->setObjectName(name);
  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* textColumn = new QVBoxLayout;
  textColumn->addWidget(line(title, QString::fromUtf8("studio-row-title")));
  if (subtitle) textColumn->addWidget(line(*subtitle, QString::fromUtf8("studio-row-subtitle")));
  layout->addLayout(textColumn, 1);
  if (trailing) layout->addWidget(trailing);
  return holder;
}

// A value shown as received: text as it is, a number in its shortest form, else empty.
QString shown(const Json& value) {
  // Null, booleans, arrays and objects give the empty string, so a caller that wants a dash or a
  // default has to test for null before it comes here.
  if (value.is_string()) return jsonToQString(value);
  if (value.is_number()) return jsonNumberText(value);
  return QString();
}

// Only a missing key, or a row that is not an object, leaves the subtitle out. A key that is
// present gives a subtitle even when its text turns out empty.
std::optional<QString> subtitleOf(const Json& row, const char* key) {
  if (!row.is_object() || !row.contains(key)) return std::nullopt;
  return text(row.at(key));
}

// Holds the panel's rebuilds back while a press that began inside it is down: a rebuild replaces
// every widget, and a poll landing between press and release would take the pressed button
// away, losing the click. The held rebuild runs once the press ends.
class HeldPress : public QObject {
 public:
  // The panel is the parent, so the filter goes away with it. It is installed on the application
  // rather than on the panel because mouse events go to the child under the pointer, and those
  // children are made and replaced at any time.
  HeldPress(QWidget* panel, std::function<void()> rebuild)
      : QObject(panel), panel_(panel), rebuild_(std::move(rebuild)) {
    qApp->installEventFilter(this);
  }
  // The application object may already be gone when the panel is destroyed late in the shutdown.
  ~HeldPress() override {
    if (qApp) qApp->removeEventFilter(this);
  }

  // The way in for the state's `changed` signal. However many changes arrive during one press,
  // they leave a single pending mark and so cause one rebuild, which reads the state as it is by
  // then.
  void request() {
    // A release we never saw (its window went) ends the hold too.
    if (held_ && QGuiApplication::mouseButtons() == Qt::NoButton) held_ = false;
    if (held_) {
      pending_ = true;
      return;
    }
    rebuild_();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    // Qt sends a double-click event in place of the second press, so it has to start a hold as
    // well; otherwise the second click of a fast pair would be unprotected.
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
      // An application filter also sees events sent to windows and other objects that are not
      // widgets. The cast leaves those out, and the ancestor test leaves out widgets of other
      // pages.
      auto* widget = qobject_cast<QWidget*>(watched);
      if (widget && (widget == panel_ || panel_->isAncestorOf(widget))) held_ = true;
    } else if (type == QEvent::MouseButtonRelease && held_ &&
               static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton) {
      // Reached once no mouse button is down any more: with two buttons pressed, letting go of the
      // first keeps the hold. Where the release happens does not matter, so dragging off the panel
      // ends it too.
      held_ = false;
      if (pending_) {
        pending_ = false;
        // After the release has done its click.
        QMetaObject::invokeMethod(this, [this] { rebuild_(); }, Qt::QueuedConnection);
      }
    }
    // The filter just watches. Returning true would swallow the event, and the press or release
    // would not reach its widget.
    return false;
  }

 private:
  QWidget* panel_;
  std::function<void()> rebuild_;
  bool held_ = false;
  bool pending_ = false;
};

// Takes a widget out of the panel now; it is deleted once the event that got us here is done.
void discard(QWidget* widget) {
  // Null is accepted, since rebuild() passes the stage content whether or not it was made. Taking
  // the parent away removes the widget from its layout and from findChild() at once, but a
  // QPointer to it stays set until the deferred deletion runs. Callers therefore set their pointer
  // to null right after this call.
  if (!widget) return;
  widget->hide();
  widget->setParent(nullptr);
  widget->deleteLater();
}

// The title is kept twice: in the label for the eye, and as a property that the report button
// reads when it is pressed. Setting the label alone would make reports name the old section.
void setSectionTitle(QWidget* card, const QString& title) {
  card->setProperty("studioSectionTitle", title);
  if (auto* heading = card->findChild<QLabel*>(QString::fromUtf8("studio-workflow-section-title"))) heading->setText(title);
}

// The film stage's rows, kept across updates.
class TrackCard : public QFrame {
 public:
  // The members point to children of the card and live as long as it does. The class has no
  // Q_OBJECT macro, so updateTrackCard() gets back to it by static_cast and must only be given
  // cards from makeTrackCard().
  QCheckBox* mute = nullptr;
  KeyedRows* clips = nullptr;
};

class ClipRow : public QWidget {
 public:
  QLabel* title = nullptr;
  QLabel* times = nullptr;
  QToolButton* edit = nullptr;
};

class JobBlock : public QWidget {
 public:
  // The column holds the status first and the action row last. The error line, when there is one,
  // goes between them at index 1.
  QVBoxLayout* column = nullptr;
  QLabel* status = nullptr;
  QPointer<QLabel> error;
  QWidget* actions = nullptr;
  // These two come and go with the job's status, so null means "not shown" and is tested before
  // each use.
  QPointer<QPushButton> cancel;
  QPointer<QPushButton> retry;
};

class OutputRow : public QWidget {
 public:
  QLabel* name = nullptr;
  QLabel* size = nullptr;
  QToolButton* download = nullptr;
};

}  // namespace

// The film stage's widgets, made once and updated in place.
struct StudioStoryWorkflowPanel::FilmViews {
  // Owns the widgets of the stage through the parent chain; the other raw pointers are valid as
  // long as it is. When the stage changes, the root is discarded first and this struct is dropped
  // right after.
  QWidget* root = nullptr;
  QFrame* main = nullptr;
  KeyedRows* notes = nullptr;  // the dirty and stale lines
  QWidget* buttonsRow = nullptr;
  QHBoxLayout* buttons = nullptr;
  // Saving and rendering go on a line of their own: the five actions do not fit one line.
  QWidget* outputRow = nullptr;
  QHBoxLayout* outputButtons = nullptr;
  // Made together with the stage and kept, unlike the four buttons below, because a rough cut can
  // be built before there is a timeline.
  QPushButton* roughCut = nullptr;
  // With a timeline only.
  QPointer<QPushButton> syncTakes;
  QPointer<QPushButton> syncSubtitles;
  QPointer<QPushButton> save;
  QPointer<QPushButton> render;
  QPointer<QLabel> noTimeline;
  QWidget* tracks = nullptr;
  KeyedRows* trackRows = nullptr;
  QFrame* jobs = nullptr;
  KeyedRows* jobRows = nullptr;
  QFrame* outputs = nullptr;
  KeyedRows* outputRows = nullptr;
  QPointer<QFrame> exchange;
  QPushButton* importOtio = nullptr;
  QPushButton* exportOtio = nullptr;
  QPushButton* exportEdl = nullptr;
};

StudioStoryWorkflowPanel::StudioStoryWorkflowPanel(StudioProject project, QString stage, StudioWorkflowService& workflow,
                                                   std::function<void(bool)> onBusyChanged, Continue onContinue,
                                                   std::function<void(bool)> onDirtyChanged,
                                                   std::chrono::milliseconds pollInterval, UrlLauncher* launcher,
                                                   FileDialogs* dialogs, QWidget* parent)
    : QWidget(parent), onContinue_(std::move(onContinue)), launcher_(launcher), dialogs_(dialogs) {
  // Read here, before `stage` is moved into the state below. setParameters() does not change the
  // name, so it goes on telling the stage the panel was made for.
  setObjectName(QString::fromUtf8("studio-workflow-") + stage);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  // The state has to exist before the language is set, and the language before the first rebuild,
  // which asks the state for its texts and flags.
  state_ = std::make_unique<StudioStoryWorkflowState>(std::move(project), std::move(stage), workflow, pollInterval);
  state_->setChinese(strings(this).isChinese() || locale().language() == QLocale::Chinese);
  state_->onBusyChanged = std::move(onBusyChanged);
  state_->onDirtyChanged = std::move(onDirtyChanged);
  // Later changes go through this object, so that they can wait for a press to end. The first
  // build below calls rebuild() directly, since nothing can be pressed yet.
  auto* held = new HeldPress(this, [this] { rebuild(); });
  connect(state_.get(), &StudioStoryWorkflowState::changed, this, [held] { held->request(); });
  rebuild();
}

StudioStoryWorkflowPanel::~StudioStoryWorkflowPanel() {
  // Loads still running drop their results; actions complete without telling the page.
  state_->onBusyChanged = nullptr;
  state_->onDirtyChanged = nullptr;
  // Cut before the state is destroyed, so that a signal on its way out cannot start a rebuild of a
  // panel that is half gone. Resetting the state then clears the QPointers to it that the button
  // actions hold.
  disconnect(state_.get(), nullptr, this, nullptr);
  state_.reset();
}

void StudioStoryWorkflowPanel::setParameters(StudioProject project, QString stage, StudioWorkflowService& workflow) {
  // An image-model policy belongs to its project.
  if (project.id != state_->project().id) generationPolicyId_ = nullptr;
  // Has to come after the comparison of the ids above, because `project` is moved from here.
  state_->setParameters(std::move(project), std::move(stage), workflow);
}

void StudioStoryWorkflowPanel::showEvent(QShowEvent* event) {
  // Placed under a page that was itself still being made, the panel read no language: the
  // window it is shown in decides.
  const bool chinese = strings(this).isChinese() || locale().language() == QLocale::Chinese;
  // Show events come again whenever the panel is hidden and shown, so the rebuild is kept for a
  // real change of language.
  if (chinese != state_->chinese()) {
    state_->setChinese(chinese);
    rebuild();
  }
  QWidget::showEvent(event);
}

void StudioStoryWorkflowPanel::changeEvent(QEvent* event) {
  // The language is read again when the panel is placed (it may be made before it has a
  // parent) and on a switch of the string table or the locale.
  const QEvent::Type type = event->type();
  if (type == QEvent::LocaleChange || type == QEvent::LanguageChange || type == QEvent::ParentChange) {
    const bool chinese = strings(this).isChinese() || locale().language() == QLocale::Chinese;
    // Moving the panel to another parent rebuilds only if the language differs there. A locale or
    // string-table event rebuilds in either case, because the texts may have changed while the
    // answer to "Chinese or not" stayed the same.
    if (chinese != state_->chinese() || type != QEvent::ParentChange) {
      state_->setChinese(chinese);
      rebuild();
    }
  }
  QWidget::changeEvent(event);
}

// ---- building ----

void StudioStoryWorkflowPanel::rebuild() {
  // Brings the whole panel in line with the state and may be called at any time. The fixed frame
  // is made on the first call; after that come the error card, the loading switch, the stage
  // itself, the progress bar and the continue button. Parts that still apply keep their widgets,
  // so a poll does not disturb what a person is using.
  const StudioStoryWorkflowState& s = *state_;
  // A missing stage holder marks the first call. The order of the layout is set here: spinner,
  // stage, progress bar, and a stretch that takes up spare height. The error card is later put in
  // front at index 0, the continue row right behind the progress bar.
  if (!stage_) {
    layout_->setSpacing(16);
    spinner_ = new ProgressSpinner(32);
    spinner_->setObjectName(QString::fromUtf8("studio-workflow-spinner"));
    layout_->addWidget(spinner_, 0, Qt::AlignHCenter);
    stage_ = new QWidget;
    auto* stageColumn = new QVBoxLayout(stage_);
    stageColumn->setContentsMargins(0, 0, 0, 0);
    stageColumn->setSpacing(16);
    layout_->addWidget(stage_);
    auto* bar = new QProgressBar;
    bar->setObjectName(QString::fromUtf8("studio-workflow-progress"));
    // An empty range makes the Qt progress bar run without a percentage; the state offers no
    // fraction to show.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumHeight(4);
    progress_ = bar;
    layout_->addWidget(progress_);
    layout_->addStretch(1);
  }

  // The card exists just while there is an error. It is made without text, so that the comparison
  // further down sees a difference and both fills it and scrolls to it.
  if (s.error() && !errorCard_) {
    auto* card = new QFrame;
    card->setObjectName(QString::fromUtf8("studio-workflow-error"));
    card->setFrameShape(QFrame::StyledPanel);
    // The error container and its text, in the theme in force and after each switch.
    labels::setBackgroundColor(card, &ColorRoles::errorContainer);
    auto* layout = new QHBoxLayout(card);
    QLabel* text = line(QString(), QString::fromUtf8("studio-workflow-error-text"));
    labels::setTextColor(text, &ColorRoles::onErrorContainer);
    layout->addWidget(text, 1);
    auto* reload = new QPushButton;
    reload->setObjectName(QString::fromUtf8("studio-workflow-reload"));
    setButtonVariant(reload, ButtonVariant::text);
    connect(reload, &QPushButton::clicked, this, [this] { launch(state_->load(false), kTag); });
    layout->addWidget(reload);
    layout_->insertWidget(0, card);
    errorCard_ = card;
  } else if (!s.error() && errorCard_) {
    discard(errorCard_);
    errorCard_ = nullptr;
  }
  if (errorCard_) {
    auto* errorText = errorCard_->findChild<QLabel*>(QString::fromUtf8("studio-workflow-error-text"));
    // Rebuilds also come from polls and language changes. Scrolling only when the text differs
    // keeps an old, unchanged error from pulling the page back up again and again.
    if (errorText->text() != *s.error()) {
      errorText->setText(*s.error());
      // A new error is brought into view: the press that caused it may lie far below the card.
      QPointer<QWidget> card(errorCard_.data());
      // Put off to the next turn of the event loop: a card inserted just now has not been laid out
      // yet, so its position would be wrong. Both the panel, as the timer's context, and the card
      // may be gone by then, in which case nothing happens.
      QTimer::singleShot(0, this, [this, card] {
        if (!card) return;
        // The scroll area belongs to the page around the panel, so the search goes upward and
        // stops at the nearest one. 12 pixels of room are kept above or below the card.
        for (QWidget* p = parentWidget(); p; p = p->parentWidget()) {
          if (auto* area = qobject_cast<QScrollArea*>(p)) {
            area->ensureWidgetVisible(card, 0, 12);
            break;
          }
        }
      });
    }
    auto* reload = errorCard_->findChild<QPushButton*>(QString::fromUtf8("studio-workflow-reload"));
    reload->setText(t(QString::fromUtf8("重新加载"), QString::fromUtf8("Reload")));
    reload->setEnabled(!s.busy());
  }

  spinner_->setVisible(s.loading());
  stage_->setVisible(!s.loading());
  // During a load neither branch runs: the stage is hidden, and its widgets are kept for when the
  // load ends.
  if (!s.loading()) {
    if (s.stage() == QLatin1String("storyboard") || s.stage() == QLatin1String("assets")) {
      // Only one of the two kinds of stage content exists at a time. The root has to be discarded
      // before the struct is reset, because the struct holds the only pointer to it.
      if (film_) discard(film_->root);
      film_.reset();
      updateStage();
    } else {
      discard(content_);
      content_ = nullptr;
      updateFilm();
    }
  }
  progress_->setVisible(s.busy());

  // Without a callback the row is not made at all. While loading, this block is skipped, so a row
  // that already exists keeps its last text and enabled state.
  if (onContinue_ && !s.loading()) {
    if (!continueRow_) {
      auto* next = new QPushButton;
      next->setObjectName(QString::fromUtf8("studio-workflow-continue"));
      setButtonVariant(next, ButtonVariant::filled);
      next->setIcon(AppIcon::icon(0xE049));  // arrow-right
      next->setDefault(true);
      connect(next, &QPushButton::clicked, this, [this] {
        if (onContinue_) launch(onContinue_(), kTag);
      });
      continueRow_ = row({next});
      // The position is looked up from the progress bar, not written as a number, because an error
      // card at the top moves everything down by one.
      layout_->insertWidget(layout_->indexOf(progress_) + 1, continueRow_);
    }
    auto* next = continueRow_->findChild<QPushButton*>(QString::fromUtf8("studio-workflow-continue"));
    next->setText(s.stage() == QLatin1String("assets")
                      ? t(QString::fromUtf8("继续分镜制作"), QString::fromUtf8("Continue to storyboard"))
                      : t(QString::fromUtf8("继续成片"), QString::fromUtf8("Continue to film")));
    // Timeline changes that were not saved hold the person back here, as does a running action.
    next->setEnabled(!s.busy() && !s.timelineDirty());
  }
}

void StudioStoryWorkflowPanel::updateStage() {
  // These stages describe what they show; the box brings it onto widgets kept by key.
  if (!content_) {
    // The first callback makes an empty section card, the second sets its title. The titles are
    // kept apart so that a card can be reused when its text changes, for instance on a switch of
    // language.
    content_ = new StudioNodeBox([this] { return sectionCard(QString()); },
                                 [](QFrame* card, const QString& title) { setSectionTitle(card, title); });
    stage_->layout()->addWidget(content_);
  }
  // The node list is a fresh description each time and holds no widgets. The names in it are what
  // tests and lookups go by, so they should stay stable for the same group, take or candidate.
  content_->sync(state_->stage() == QLatin1String("storyboard") ? storyboard() : assets());
}

// Dresses a given frame, or a new one when `card` is null; makeTrackCard() uses this to get the
// same look on its own subclass. The header becomes item 0 of the layout, which is why rows
// managed inside such a card are set up with a start of 1.
QFrame* StudioStoryWorkflowPanel::sectionCard(const QString& title, QFrame* card) {
  if (!card) card = new QFrame;
  card->setFrameShape(QFrame::StyledPanel);
  auto* layout = new QVBoxLayout(card);
  auto* header = new QHBoxLayout;
  auto* heading = line(QString(), QString::fromUtf8("studio-workflow-section-title"));
  // A pixel-sized theme font has no point size to scale: the theme's title style.
  heading->setFont(themeOf(this).text.titleMedium.font(heading->font()));
  header->addWidget(heading, 1);
  // The report button asks for its target when it is pressed, possibly much later. Both pointers
  // are therefore weak, and an empty target is given if the panel or the card is gone.
  QPointer<StudioStoryWorkflowPanel> self(this);
  QPointer<QFrame> titled(card);
  // The section as titled when the report is made.
  auto* report = new ContentReportButton([self, titled]() {
    return self && titled ? self->state_->reportTarget(titled->property("studioSectionTitle").toString())
                          : ContentReportTarget(QString(), QString(), QString());
  });
  report->setObjectName(QString::fromUtf8("studio-workflow-report"));
  header->addWidget(report);
  layout->addLayout(header);
  // Comes last, because it looks the heading up among the children of the card, and the heading is
  // a child only once the layouts are in place.
  setSectionTitle(card, title);
  return card;
}

QWidget* StudioStoryWorkflowPanel::section(const QString& title, const QList<QWidget*>& views) {
  QFrame* card = sectionCard(title);
  for (QWidget* view : views) card->layout()->addWidget(view);
  return card;
}

// Makes the button once; the enabled state given here is that of this moment. Buttons that live
// across rebuilds have to be brought up to date with setAction(), which applies the same rule.
QWidget* StudioStoryWorkflowPanel::button(const QString& label, StudioStoryWorkflowState::Action action, bool enabled,
                                          const QString& key) {
  // A tonal button with the play arrow: what a section can run.
  auto* b = new QPushButton(label);
  setButtonVariant(b, ButtonVariant::tonal);
  b->setIcon(AppIcon::icon(0xE13C));  // play
  if (!key.isEmpty()) b->setObjectName(key);
  b->setEnabled(!state_->busy() && !state_->writePending() && enabled);
  // A click starts the action through the state's run() rather than by itself, so that the state
  // knows about it. The action is kept by copy in the connection and can run more than once.
  connect(b, &QPushButton::clicked, this, [this, action = std::move(action)] { launch(state_->run(action), kTag); });
  return b;
}

// The counterpart of button() for stages described as nodes, with the same rule for being enabled.
// No update call is needed, since the node is made anew on the next rebuild.
StudioViewNode StudioStoryWorkflowPanel::actionNode(const QString& label, StudioStoryWorkflowState::Action action, bool enabled,
                                                   const QString& key) {
  StudioViewNode node;
  node.kind = StudioViewNode::Kind::button;
  node.text = label;
  node.name = key;
  node.enabled = !state_->busy() && !state_->writePending() && enabled;
  node.onClick = [this, action = std::move(action)] { launch(state_->run(action), kTag); };
  return node;
}

void StudioStoryWorkflowPanel::setAction(QPushButton* b, const QString& label, bool enabled) {
  b->setText(label);
  b->setEnabled(!state_->busy() && !state_->writePending() && enabled);
}

// ---- dialogs and links ----

QCoro::Task<std::optional<Json>> StudioStoryWorkflowPanel::edit(std::pair<QString, QString> title, Json record,
                                                                QList<StudioEditField> fields, QList<StudioEditRows> rows) {
  // Brackets the editor dialog with beginEditing() and endEditing(), so the state knows for how
  // long a record is open. The result is nullopt when the person leaves the dialog without saving.
  QPointer<StudioStoryWorkflowPanel> self(this);
  StudioStoryWorkflowState* state = state_.get();
  state->beginEditing();
  std::optional<Json> result;
  try {
    result = co_await showStudioRecordEditor(this, std::move(fields), std::move(record), t(title.first, title.second),
                                             std::move(rows), title);
  } catch (...) {
    // Needed on this path too: without it an editor that fails would leave the state in editing
    // mode for good. If the panel is gone, so is its state, and there is nothing left to end.
    if (self) self->state_->endEditing();
    throw;
  }
  if (self) self->state_->endEditing();
  co_return result;
}

// Uses the launcher given to the constructor, or the system's when there is none. A failure is
// thrown, not returned, so that it ends the action that asked for the link.
void StudioStoryWorkflowPanel::openUrl(const QString& url) {
  SystemUrlLauncher system;
  UrlLauncher& launcher = launcher_ ? *launcher_ : static_cast<UrlLauncher&>(system);
  if (!openWebLink(launcher, url)) {
    throw ApiRequestException(t(QString::fromUtf8("无法打开预览"), QString::fromUtf8("Unable to open preview")));
  }
}

// Three answers are told apart: nullopt when the dialog is closed, an empty string for the
// automatic choice, and otherwise the model's `name`. A caller that treats empty like closed would
// make it impossible to go back to automatic.
QCoro::Task<std::optional<QString>> StudioStoryWorkflowPanel::pickModel(Json models) {
  const Json rows = studioRows(models);
  // The builder may run after this line's scope has moved on, so it takes its own copy of the rows
  // instead of a reference.
  AppDialogBuilder builder = [rows](QWidget* parent) -> QWidget* {
    auto* box = new QWidget(parent);
    auto* live = new LiveTexts(box, LiveTexts::Cue::languageOrPlace);
    box->setObjectName(QString::fromUtf8("studio-model-picker"));
    auto* layout = new QVBoxLayout(box);
    QLabel* heading = line(QString());
    layout->addWidget(heading);
    auto addOption = [box, layout](const QString& label, const QString& value, const QString& name) {
      auto* option = new QPushButton;
      labels::setPlainText(option, label);
      option->setAccessibleName(label);
      option->setObjectName(name);
      option->setFlat(true);
      option->setMinimumHeight(48);
      // The value is bound to the button, not read from its label, since the label shows
      // `displayName` while the answer has to be `name`.
      QObject::connect(option, &QPushButton::clicked, box, [box, value] {
        if (Navigator* navigator = Navigator::maybeOf(box)) navigator->pop(value);
      });
      layout->addWidget(option);
      return option;
    };
    QPushButton* automatic = addOption(QString(), QString(), QString::fromUtf8("studio-model-automatic"));
    for (const Json& model : rows) {
      addOption(text(member(model, "displayName")), text(member(model, "name")),
                QString::fromUtf8("studio-model-") + text(member(model, "name")));
    }
    auto* closeButton = new QPushButton;
    closeButton->setObjectName(QString::fromUtf8("studio-model-close"));
    closeButton->setFlat(true);
    QObject::connect(closeButton, &QPushButton::clicked, box, [box] {
      if (Navigator* navigator = Navigator::maybeOf(box)) navigator->pop();
    });
    layout->addWidget(closeButton, 0, Qt::AlignRight);
    // The fixed texts are set in one callback, which can run again while the dialog is open; that
    // is why the widgets above are made empty. The model names come from the server and are the
    // same in both languages.
    live->add([box, heading, automatic, closeButton] {
      const bool zh = strings(box).isChinese();
      auto pick = [zh](const char* chinese, const char* english) { return QString::fromUtf8(zh ? chinese : english); };
      heading->setText(pick("选择模型", "Choose model"));
      labels::setPlainText(automatic, pick("智能推荐", "Automatic"));
      automatic->setAccessibleName(pick("智能推荐", "Automatic"));
      closeButton->setText(pick("关闭", "Close"));
      closeButton->setAccessibleName(closeButton->text());
    });
    return box;
  };
  co_return co_await showAppDialog<QString>(this, std::move(builder));
}

// ---- film ----

QList<StudioEditField> StudioStoryWorkflowPanel::clipFields() {
  // The keys are the clip's own member names, so the clip goes into the editor as it is and comes
  // back in the same form. Times are in milliseconds; `gain` is the one field that is not a time.
  return {numberField("timelineStartMs", "时间线开始（毫秒）", "Timeline start (ms)"),
          numberField("durationMs", "持续时长（毫秒）", "Duration (ms)"),
          numberField("sourceInMs", "源素材入点（毫秒）", "Source in (ms)"),
          numberField("sourceOutMs", "源素材出点（毫秒）", "Source out (ms)"),
          numberField("gain", "音量增益", "Gain"),
          numberField("fadeInMs", "淡入（毫秒）", "Fade in (ms)"),
          numberField("fadeOutMs", "淡出（毫秒）", "Fade out (ms)")};
}

QList<StudioEditField> StudioStoryWorkflowPanel::captionFields() {
  // These fields belong to the clip's `content` object, not to the clip: editCaption() passes only
  // that object to the editor.
  StudioEditField field;
  field.key = QString::fromUtf8("text");
  field.zhLabel = QString::fromUtf8("字幕");
  field.enLabel = QString::fromUtf8("Caption");
  field.lines = 3;
  return {field};
}

// Gives a copy, so the result stays usable after the document is replaced by a poll or an edit.
// Null means there is no document or no track with that key.
Json StudioStoryWorkflowPanel::currentTrack(const QString& trackKey) const {
  if (!state_->document()) return nullptr;
  for (const Json& track : studioRows(member(*state_->document(), "tracks"))) {
    if (text(member(track, "trackKey")) == trackKey) return track;
  }
  return nullptr;
}

// Looks the clip up by key in the document as it is now. Null tells the caller that the clip has
// gone since its row was made.
Json StudioStoryWorkflowPanel::currentClip(const QString& trackKey, const QString& clipKey) const {
  for (const Json& clip : studioRows(member(currentTrack(trackKey), "clips"))) {
    if (text(member(clip, "clipKey")) == clipKey) return clip;
  }
  return nullptr;
}

void StudioStoryWorkflowPanel::updateFilm() {
  // Makes the fixed cards once, in the order they are shown: main, tracks, jobs, outputs. The
  // interchange card joins at the end when there is a timeline. The five update calls below then
  // fill them, on the first call as on later ones.
  if (!film_) {
    film_ = std::make_unique<FilmViews>();
    FilmViews& f = *film_;
    f.root = new QWidget;
    auto* column = new QVBoxLayout(f.root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    f.main = sectionCard(QString());
    f.notes = new KeyedRows(static_cast<QVBoxLayout*>(f.main->layout()), 1, f.main);
    // button() returns a plain QWidget pointer, but what it makes is a QPushButton, so the cast
    // holds. The action keeps a QPointer to the state instead of the panel, as it needs nothing
    // else.
    f.roughCut = static_cast<QPushButton*>(
        button(QString(), [state = QPointer<StudioStoryWorkflowState>(state_.get())]() { return state->buildRoughCut(); }, true,
               QString::fromUtf8("studio-workflow-rough-cut")));
    f.buttonsRow = row({f.roughCut});
    f.buttons = static_cast<QHBoxLayout*>(f.buttonsRow->layout());
    f.main->layout()->addWidget(f.buttonsRow);
    f.outputRow = row({});
    f.outputButtons = static_cast<QHBoxLayout*>(f.outputRow->layout());
    f.main->layout()->addWidget(f.outputRow);
    column->addWidget(f.main);

    f.tracks = new QWidget;
    auto* trackColumn = new QVBoxLayout(f.tracks);
    trackColumn->setContentsMargins(0, 0, 0, 0);
    trackColumn->setSpacing(16);
    f.trackRows = new KeyedRows(trackColumn, 0, f.tracks);
    column->addWidget(f.tracks);

    f.jobs = sectionCard(QString());
    f.jobRows = new KeyedRows(static_cast<QVBoxLayout*>(f.jobs->layout()), 1, f.jobs);
    column->addWidget(f.jobs);

    f.outputs = sectionCard(QString());
    f.outputRows = new KeyedRows(static_cast<QVBoxLayout*>(f.outputs->layout()), 1, f.outputs);
    column->addWidget(f.outputs);

    stage_->layout()->addWidget(f.root);
  }
  FilmViews& f = *film_;
  updateFilmMain(f);
  updateTracks(f);
  updateRenderJobs(f);
  updateOutputs(f);
  updateExchange(f);
}

void StudioStoryWorkflowPanel::updateFilmMain(FilmViews& f) {
  const StudioStoryWorkflowState& s = *state_;
  const bool hasTimeline = s.timeline().has_value();
  const bool dirty = s.timelineDirty();
  const bool stale = s.staleTakes();
  setSectionTitle(f.main, t(QString::fromUtf8("成片与时间线"), QString::fromUtf8("Film and timeline")));

  // The notes are rows with fixed keys. When the timeline is saved, the "dirty" key drops out of
  // the list and its line goes with it, while a "stale" line stays the same widget.
  QStringList notes;
  if (dirty) notes.append(QString::fromUtf8("dirty"));
  if (stale) notes.append(QString::fromUtf8("stale"));
  f.notes->sync(
      notes, [](const QString& key) -> QWidget* { return line(QString(), QString::fromUtf8("studio-workflow-") + key + QString::fromUtf8("-line")); },
      [this](QWidget* note, const QString& key) {
        static_cast<QLabel*>(note)->setText(
            key == QLatin1String("dirty")
                ? t(QString::fromUtf8("时间线有未保存的修改，请先保存后渲染。"), QString::fromUtf8("Save timeline changes before rendering."))
                : t(QString::fromUtf8("采用的镜头已变更，请先同步时间线。"),
                    QString::fromUtf8("Selected takes have changed. Sync the timeline first.")));
      });

  // Building a rough cut is held back while there are unsaved changes in the timeline.
  setAction(f.roughCut, t(QString::fromUtf8("创建粗剪时间线"), QString::fromUtf8("Build rough cut")), !dirty);
  // The render button stands for its group of four: they are made together when a timeline appears
  // and discarded together when it goes, so testing one is enough.
  if (hasTimeline && !f.render) {
    QPointer<StudioStoryWorkflowState> state(state_.get());
    f.syncTakes = static_cast<QPushButton*>(
        button(QString(), [state]() { return state->syncTakes(); }, true, QString::fromUtf8("studio-workflow-sync-takes")));
    f.syncSubtitles = static_cast<QPushButton*>(button(
        QString(), [state]() { return state->syncSubtitles(); }, true, QString::fromUtf8("studio-workflow-sync-subtitles")));
    f.save = static_cast<QPushButton*>(
        button(QString(), [state]() { return state->saveTimeline(); }, true, QString::fromUtf8("studio-workflow-save-timeline")));
    f.render = static_cast<QPushButton*>(
        button(QString(), [state]() { return state->renderFilm(); }, true, QString::fromUtf8("studio-workflow-render")));
    // Placed right behind the rough-cut button and in front of the stretch. With that button at
    // index 0, syncing takes goes to 1 and syncing subtitles to 2, because `at` grows with each
    // insert.
    int at = f.buttons->indexOf(f.roughCut) + 1;
    for (QPushButton* b : {f.syncTakes.data(), f.syncSubtitles.data()}) f.buttons->insertWidget(at++, b);
    f.outputButtons->insertWidget(0, f.save);
    f.outputButtons->insertWidget(1, f.render);
  } else if (!hasTimeline && f.render) {
    // Goes over pointers to the QPointers, so that the members themselves can be set to null and
    // not just copies of them.
    for (QPointer<QPushButton>* b : {&f.syncTakes, &f.syncSubtitles, &f.save, &f.render}) {
      discard(*b);
      *b = nullptr;
    }
  }
  f.outputRow->setVisible(f.render != nullptr);
  if (f.render) {
    // The flags decide which step is open. Unsaved changes alone leave saving as the next step;
    // changed takes alone leave syncing the takes and building a rough cut. With neither, both
    // kinds of syncing and rendering are open, and rendering waits for a current render that is
    // still active.
    setAction(f.syncTakes, t(QString::fromUtf8("同步已采用镜头"), QString::fromUtf8("Sync selected takes")), !dirty);
    setAction(f.syncSubtitles, t(QString::fromUtf8("同步原声字幕"), QString::fromUtf8("Sync native subtitles")), !dirty && !stale);
    setAction(f.save, t(QString::fromUtf8("保存时间线"), QString::fromUtf8("Save timeline")), dirty && !stale);
    setAction(f.render, t(QString::fromUtf8("渲染成片"), QString::fromUtf8("Render film")),
              !dirty && !stale && !s.currentRenderActive());
  }

  // Shown in place of the timeline buttons; it is added after both button rows, at the end of the
  // card.
  if (!hasTimeline && !f.noTimeline) {
    f.noTimeline = line(QString(), QString::fromUtf8("studio-workflow-no-timeline"));
    f.main->layout()->addWidget(f.noTimeline);
  } else if (hasTimeline && f.noTimeline) {
    discard(f.noTimeline);
    f.noTimeline = nullptr;
  }
  if (f.noTimeline) {
    f.noTimeline->setText(t(QString::fromUtf8("先采用制作完成的镜头，再创建粗剪时间线。"),
                            QString::fromUtf8("Select completed takes, then build a rough-cut timeline.")));
  }
}

void StudioStoryWorkflowPanel::updateTracks(FilmViews& f) {
  const StudioStoryWorkflowState& s = *state_;
  const bool stale = s.staleTakes();
  QStringList keys;
  QHash<QString, Json> tracks;
  // The key identifies a card across updates, so it has to be unique and not empty: a track
  // without a key is skipped, and of two with the same key the first is shown. The list keeps the
  // document's order, which the hash does not.
  if (s.document()) {
    for (const Json& track : studioRows(member(*s.document(), "tracks"))) {
      const QString key = text(member(track, "trackKey"));
      if (key.isEmpty() || tracks.contains(key)) continue;
      keys.append(key);
      tracks.insert(key, track);
    }
  }
  // The update callback refers to the local `tracks`, so it can only be used inside this call. The
  // callback that makes cards gets just the key, and all other contents come from the update that
  // follows.
  f.trackRows->sync(
      keys, [this](const QString& key) { return makeTrackCard(key); },
      [this, &tracks, stale](QWidget* card, const QString& key) { updateTrackCard(card, tracks.value(key), stale); });
}

// Makes the parts of a card that do not depend on the track's data, apart from its key. The name,
// the mute state and the clips are filled in by updateTrackCard().
QWidget* StudioStoryWorkflowPanel::makeTrackCard(const QString& key) {
  auto* card = new TrackCard;
  sectionCard(QString(), card);
  card->setObjectName(QString::fromUtf8("studio-workflow-track-") + key);
  QPointer<StudioStoryWorkflowPanel> self(this);
  card->mute = new QCheckBox;
  card->mute->setObjectName(QString::fromUtf8("studio-workflow-mute"));
  // A person's click only: updating the box from the document changes nothing.
  connect(card->mute, &QCheckBox::clicked, this, [self, key](bool on) {
    if (!self) return;
    self->state_->updateTrack(key, [on](const Json& old) {
      // The document is not changed in place. The state is given a function that copies the track
      // and replaces `muted`, so the other members, also those this panel does not know, are kept.
      Json copy = old;
      copy["muted"] = on;
      return copy;
    });
  });
  card->layout()->addWidget(card->mute);
  auto* clips = new QWidget;
  auto* clipColumn = new QVBoxLayout(clips);
  clipColumn->setContentsMargins(0, 0, 0, 0);
  card->clips = new KeyedRows(clipColumn, 0, clips);
  card->layout()->addWidget(clips);
  return card;
}

// The clips inside the card are matched by key in the same way as the tracks, one level down. The
// list is managed by the card's own KeyedRows, so a change in one track leaves the rows of the
// others alone.
void StudioStoryWorkflowPanel::updateTrackCard(QWidget* widget, const Json& track, bool stale) {
  auto* card = static_cast<TrackCard*>(widget);
  const QString trackKey = text(member(track, "trackKey"));
  const bool caption = member(track, "trackType") == "caption";
  // Editing is closed while an action runs, while the takes are out of date, and for a locked
  // track. Only a real `true` locks: a missing member or a value of another type leaves the track
  // open.
  const bool editable = !state_->busy() && !stale && member(track, "locked") != Json(true);
  setSectionTitle(card, text(member(track, "name")));
  card->mute->setText(t(QString::fromUtf8("静音"), QString::fromUtf8("Mute")));
  card->mute->setChecked(member(track, "muted") == Json(true));
  card->mute->setEnabled(editable);

  QStringList keys;
  QHash<QString, Json> clips;
  // As for the tracks, clips without a key are skipped and the first of two equal keys is shown.
  for (const Json& clip : studioRows(member(track, "clips"))) {
    const QString key = text(member(clip, "clipKey"));
    if (key.isEmpty() || clips.contains(key)) continue;
    keys.append(key);
    clips.insert(key, clip);
  }
  QPointer<StudioStoryWorkflowPanel> self(this);
  // The callback that makes a row can keep `trackKey` for good, because the card itself belongs to
  // one track key and is not reused for another.
  card->clips->sync(
      keys,
      [self, trackKey](const QString& clipKey) -> QWidget* {
        auto* row = new ClipRow;
        row->setObjectName(QString::fromUtf8("studio-workflow-clip-") + clipKey);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* textColumn = new QVBoxLayout;
        row->title = line(QString(), QString::fromUtf8("studio-workflow-clip-title"));
        row->times = line(QString(), QString::fromUtf8("studio-workflow-clip-times"));
        textColumn->addWidget(row->title);
        textColumn->addWidget(row->times);
        layout->addLayout(textColumn, 1);
        row->edit = new QToolButton;
        row->edit->setObjectName(QString::fromUtf8("studio-workflow-edit-clip"));
        row->edit->setIcon(AppIcon::icon(0xE1F9));  // pencil
        // The clip as it is when pressed, not as it was when the row was made.
        QObject::connect(row->edit, &QToolButton::clicked, row, [self, trackKey, clipKey] {
          if (!self) return;
          const Json track = self->currentTrack(trackKey);
          const Json clip = self->currentClip(trackKey, clipKey);
          if (clip.is_null()) return;
          // The type of the track decides the editor: caption clips open the text editor, all
          // others the timing fields. Both get copies, so an update of the document while the
          // dialog is open does not change what is being edited.
          launch(member(track, "trackType") == "caption" ? self->editCaption(track, clip) : self->editClip(track, clip), kTag);
        });
        layout->addWidget(row->edit);
        return row;
      },
      [this, &clips, caption, editable](QWidget* widget, const QString& clipKey) {
        auto* row = static_cast<ClipRow*>(widget);
        // The key is known to be in the hash, since the list of keys was built in the same loop.
        const Json& clip = clips[clipKey];
        const QString captionText = text(member(member(clip, "content"), "text"));
        // A clip with text in its content, such as a caption, shows that text; one without shows
        // its key. The line below gives start and length, for instance "1500 ms · 800 ms", not
        // start and end.
        row->title->setText(captionText.isEmpty() ? clipKey : captionText);
        row->times->setText(jsonNumberText(member(clip, "timelineStartMs")) + QString::fromUtf8(" ms · ") +
                            jsonNumberText(member(clip, "durationMs")) + QString::fromUtf8(" ms"));
        const QString tip = caption ? t(QString::fromUtf8("校对字幕"), QString::fromUtf8("Edit caption"))
                                    : t(QString::fromUtf8("编辑片段"), QString::fromUtf8("Edit clip"));
        row->edit->setToolTip(tip);
        row->edit->setAccessibleName(tip);
        row->edit->setEnabled(editable);
      });
}

void StudioStoryWorkflowPanel::updateRenderJobs(FilmViews& f) {
  const StudioStoryWorkflowState& s = *state_;
  setSectionTitle(f.jobs, t(QString::fromUtf8("渲染任务"), QString::fromUtf8("Render jobs")));
  QStringList keys;
  QHash<QString, Json> jobs;
  // Shows the jobs the state counts as current, keyed by id; jobs without an id and repeats are
  // skipped.
  for (const Json& job : s.currentRenderJobs()) {
    const QString id = text(member(job, "id"));
    if (id.isEmpty() || jobs.contains(id)) continue;
    keys.append(id);
    jobs.insert(id, job);
  }
  QPointer<StudioStoryWorkflowState> state(state_.get());
  f.jobRows->sync(
      keys,
      [](const QString& id) -> QWidget* {
        auto* block = new JobBlock;
        block->setObjectName(QString::fromUtf8("studio-workflow-render-job-") + id);
        block->column = new QVBoxLayout(block);
        block->column->setContentsMargins(0, 0, 0, 0);
        block->status = line(QString(), QString::fromUtf8("studio-workflow-render-status"));
        block->column->addWidget(block->status);
        block->actions = row({});
        block->column->addWidget(block->actions);
        return block;
      },
      [this, &jobs, state](QWidget* widget, const QString& id) {
        auto* block = static_cast<JobBlock*>(widget);
        const Json& job = jobs[id];
        const Json& status = member(job, "status");
        block->status->setText(state_->status(status));
        const Json& message = member(job, "errorMessage");
        if (!message.is_null() && !block->error) {
          block->error = line(QString(), QString::fromUtf8("studio-workflow-render-error"));
          block->column->insertWidget(1, block->error);
        } else if (message.is_null() && block->error) {
          discard(block->error);
          block->error = nullptr;
        }
        // A message that is not text is shown in its JSON form, so that the person still sees
        // something of it.
        if (block->error) block->error->setText(message.is_string() ? jsonToQString(message) : encodeJson(message));
        auto* actions = static_cast<QHBoxLayout*>(block->actions->layout());
        // An active job can be cancelled; a failed or cancelled one can be tried again. A job in
        // another state has neither button, and its action row is hidden.
        const bool active = studioJobActive(status);
        if (active && !block->cancel) {
          block->cancel = static_cast<QPushButton*>(button(QString(), [state, id]() { return state->cancelRender(id); }, true,
                                                           QString::fromUtf8("studio-workflow-cancel-render")));
          actions->insertWidget(0, block->cancel);
        } else if (!active && block->cancel) {
          discard(block->cancel);
          block->cancel = nullptr;
        }
        const bool retryable = status == "failed" || status == "cancelled";
        if (retryable && !block->retry) {
          block->retry = static_cast<QPushButton*>(button(QString(), [state, id]() { return state->retryRender(id); }, true,
                                                          QString::fromUtf8("studio-workflow-retry-render")));
          // The last item is the stretch, so count() - 1 is the place in front of it. With the
          // stretch alone that is index 0; with a cancel button still there it is 1.
          actions->insertWidget(actions->count() - 1, block->retry);
        } else if (!retryable && block->retry) {
          discard(block->retry);
          block->retry = nullptr;
        }
        // The job's status has already decided whether the button exists, so the only things left
        // to hold it back are a running action and a pending write.
        if (block->cancel) setAction(block->cancel, t(QString::fromUtf8("取消渲染"), QString::fromUtf8("Cancel render")), true);
        if (block->retry) setAction(block->retry, t(QString::fromUtf8("重试渲染"), QString::fromUtf8("Retry render")), true);
        block->actions->setVisible(block->cancel || block->retry);
      });
  f.jobs->setVisible(!keys.isEmpty());
}

void StudioStoryWorkflowPanel::updateOutputs(FilmViews& f) {
  const StudioStoryWorkflowState& s = *state_;
  setSectionTitle(f.outputs, t(QString::fromUtf8("成片文件"), QString::fromUtf8("Rendered files")));
  QStringList keys;
  QHash<QString, Json> outputs;
  // Keyed by id like the jobs. The rows hold only the id, and the file behind it is looked up
  // again when the download is pressed.
  for (const Json& output : studioRows(member(s.workspace(), "outputs"))) {
    const QString id = text(member(output, "id"));
    if (id.isEmpty() || outputs.contains(id)) continue;
    keys.append(id);
    outputs.insert(id, output);
  }
  QPointer<StudioStoryWorkflowPanel> self(this);
  f.outputRows->sync(
      keys,
      [self](const QString& id) -> QWidget* {
        auto* holder = new OutputRow;
        holder->setObjectName(QString::fromUtf8("studio-workflow-output-") + id);
        auto* layout = new QHBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* textColumn = new QVBoxLayout;
        holder->name = line(QString(), QString::fromUtf8("studio-workflow-output-name"));
        holder->size = line(QString(), QString::fromUtf8("studio-workflow-output-size"));
        textColumn->addWidget(holder->name);
        textColumn->addWidget(holder->size);
        layout->addLayout(textColumn, 1);
        holder->download = new QToolButton;
        holder->download->setObjectName(QString::fromUtf8("studio-workflow-download"));
        holder->download->setIcon(AppIcon::icon(0xE0B2));  // download
        // The output as listed when pressed.
        QObject::connect(holder->download, &QToolButton::clicked, holder, [self, id] {
          if (!self) return;
          Json output = nullptr;
          for (const Json& o : studioRows(member(self->state_->workspace(), "outputs"))) {
            if (text(member(o, "id")) == id) output = o;
          }
          // The file can have left the list between the last update and the click; then there is
          // nothing to download and nothing is started.
          if (output.is_null()) return;
          launch(self->state_->run([self, output]() -> QCoro::Task<void> {
                   // A task is owed even when there is nothing to do, so one that finishes at once
                   // is returned. Its lambda captures nothing, because a coroutine frame does not
                   // keep the lambda object alive and captures would dangle after this statement.
                   if (!self) return []() -> QCoro::Task<void> { co_return; }();
                   return self->downloadFilm(output);
                 }),
                 kTag);
        });
        layout->addWidget(holder->download);
        return holder;
      },
      [this, &outputs](QWidget* widget, const QString& id) {
        auto* holder = static_cast<OutputRow*>(widget);
        const Json& output = outputs[id];
        holder->name->setText(text(member(output, "filename")));
        holder->size->setText(jsonNumberText(member(output, "width")) + QString::fromUtf8("×") + jsonNumberText(member(output, "height")));
        const QString tip = t(QString::fromUtf8("下载成片"), QString::fromUtf8("Download film"));
        holder->download->setToolTip(tip);
        holder->download->setAccessibleName(tip);
        // Only a running action disables the download. Unlike the buttons that go through
        // setAction(), it is not held back by a pending write.
        holder->download->setEnabled(!state_->busy());
      });
  // The card depends on the member being there, not on its rows: an empty list still shows the
  // card with its title.
  f.outputs->setVisible(s.workspace().contains("outputs"));
}

void StudioStoryWorkflowPanel::updateExchange(FilmViews& f) {
  const StudioStoryWorkflowState& s = *state_;
  const bool hasTimeline = s.timeline().has_value();
  // The card and its three buttons are made when a timeline appears and discarded when it goes. It
  // is added to the root last, so it stands below the rendered files.
  if (hasTimeline && !f.exchange) {
    QPointer<StudioStoryWorkflowPanel> self(this);
    f.importOtio = static_cast<QPushButton*>(button(QString(),
                                                    [self]() -> QCoro::Task<void> {
                                                      if (!self) return []() -> QCoro::Task<void> { co_return; }();
                                                      return self->importOtio();
                                                    },
                                                    true, QString::fromUtf8("studio-workflow-import-otio")));
    // One maker for both export formats: the format goes into the request and into the object
    // name, such as "studio-workflow-export-edl".
    auto exportButton = [this, self](const QString& format) {
      return static_cast<QPushButton*>(button(QString(),
                                              [self, format]() -> QCoro::Task<void> {
                                                if (!self) return []() -> QCoro::Task<void> { co_return; }();
                                                return self->exportInterchange(format);
                                              },
                                              true, QString::fromUtf8("studio-workflow-export-") + format));
    };
    f.exportOtio = exportButton(QString::fromUtf8("otio"));
    f.exportEdl = exportButton(QString::fromUtf8("edl"));
    f.exchange = sectionCard(QString());
    f.exchange->layout()->addWidget(row({f.importOtio, f.exportOtio, f.exportEdl}));
    f.root->layout()->addWidget(f.exchange);
  } else if (!hasTimeline && f.exchange) {
    discard(f.exchange);
    f.exchange = nullptr;
  }
  if (!f.exchange) return;
  // Import and export need a timeline without unsaved changes and with takes that are up to date,
  // the same condition for all three.
  const bool exchange = !s.timelineDirty() && !s.staleTakes();
  setSectionTitle(f.exchange, t(QString::fromUtf8("专业剪辑交换文件"), QString::fromUtf8("Editing interchange")));
  setAction(f.importOtio, t(QString::fromUtf8("导入 OTIO 剪辑"), QString::fromUtf8("Import OTIO edit")), exchange);
  const QString exportText = t(QString::fromUtf8("导出"), QString::fromUtf8("Export")) + QLatin1Char(' ');
  setAction(f.exportOtio, exportText + QString::fromUtf8("OTIO"), exchange);
  setAction(f.exportEdl, exportText + QString::fromUtf8("EDL"), exchange);
}

QCoro::Task<void> StudioStoryWorkflowPanel::editClip(Json track, Json clip) {
  QPointer<StudioStoryWorkflowPanel> self(this);
  const std::pair<QString, QString> title{QString::fromUtf8("编辑时间线片段"), QString::fromUtf8("Edit timeline clip")};
  // The whole clip goes into the editor, though only the fields of clipFields() are shown. The
  // clip as it was before is given to the state along with the edited one, so the state has both.
  const std::optional<Json> edited = co_await edit(title, clip, clipFields());
  if (!self || !edited) co_return;
  self->state_->applyClipEdit(text(member(track, "trackKey")), *edited, clip);
}

QCoro::Task<void> StudioStoryWorkflowPanel::editCaption(Json track, Json clip) {
  QPointer<StudioStoryWorkflowPanel> self(this);
  const std::pair<QString, QString> title{QString::fromUtf8("校对字幕"), QString::fromUtf8("Edit caption")};
  // Only the content is edited and handed back; the track and clip keys tell the state where it
  // belongs. That keeps the clip's timing out of the caption editor.
  const Json content = studioMap(member(clip, "content"));
  const std::optional<Json> edited = co_await edit(title, content, captionFields());
  if (!self || !edited) co_return;
  self->state_->applyCaptionEdit(text(member(track, "trackKey")), text(member(clip, "clipKey")), *edited);
}

// ---- files ----

QCoro::Task<void> StudioStoryWorkflowPanel::exportBytes(QByteArray bytes, QString name) {
  QPointer<StudioStoryWorkflowPanel> self(this);
  // The dialogs given to the constructor come first, the system's are the fallback. The bytes are
  // already in memory here, so they are taken by value and moved on to the writer.
  FileDialogs& dialogs = dialogs_ ? *dialogs_ : FileDialogs::system();
  SaveFileRequest request;
  request.suggestedName = studioSuggestedFileName(name);
  const std::optional<PickedFile> picked = co_await dialogs.saveFile(this, std::move(request));
  if (!picked) co_return;  // cancelled: nothing written, nothing shown
  co_await saveFileAs(picked->path, std::move(bytes));
}

QCoro::Task<void> StudioStoryWorkflowPanel::exportInterchange(QString format) {
  QPointer<StudioStoryWorkflowPanel> self(this);
  Json query = Json::object();
  query["format"] = format.toStdString();
  query["download"] = "1";
  // The state and the path are used up to the first wait only. After it, the panel is tested
  // before anything of it is touched, since closing the page destroys both.
  StudioStoryWorkflowState* state = state_.get();
  const QStringList segments = state->path({QString::fromUtf8("timeline"), QString::fromUtf8("interchange")});
  const QByteArray bytes = co_await state->workflow().downloadStudioFile(segments, std::move(query));
  if (!self) co_return;
  co_await self->exportBytes(bytes, QString::fromUtf8("timeline.") + format);
}

QCoro::Task<void> StudioStoryWorkflowPanel::downloadFilm(Json output) {
  // Fetches first and asks for a place second: the person sees the save dialog once the file is
  // complete, so a failed download shows no dialog at all. The price is a temporary copy on disk
  // until this coroutine ends.
  QPointer<StudioStoryWorkflowPanel> self(this);
  const QString filename = text(member(output, "filename"));
  // Used as the suggestion in the save dialog only. The temporary file has a fixed name of its
  // own, so whatever the server calls the film does not decide where it is stored.
  const QString name = filename.isEmpty() ? QString::fromUtf8("film.mp4") : filename;
  // A film can be large: it goes to a temporary file, never into memory.
  QTemporaryDir folder(instanceTemporaryFolder() + QString::fromUtf8("/film-XXXXXX"));
  // Checked before the request, so that no download starts without a place for it.
  if (!folder.isValid()) throw SaveFileException("no temporary folder");
  const QString temporary = folder.filePath(QString::fromUtf8("film.part"));
  StudioStoryWorkflowState* state = state_.get();
  const QStringList segments =
      state->path({QString::fromUtf8("render-outputs"), text(member(output, "id")), QString::fromUtf8("download")});
  co_await state->workflow().downloadStudioFileTo(segments, temporary);
  if (!self) co_return;
  // Read through `self` after the wait, not from the start of the method, because the panel may
  // have gone in the meantime.
  FileDialogs& dialogs = self->dialogs_ ? *self->dialogs_ : FileDialogs::system();
  SaveFileRequest request;
  request.suggestedName = studioSuggestedFileName(name);
  const std::optional<PickedFile> picked = co_await dialogs.saveFile(self.data(), std::move(request));
  if (!picked) co_return;  // the temporary folder goes with this frame
  const SourceFile source{temporary};
  // Has to be awaited here: the temporary folder lives in this frame and is deleted when the
  // coroutine returns, so the copy must be finished before that.
  co_await saveFileAs(picked->path, source);
}

QCoro::Task<void> StudioStoryWorkflowPanel::importOtio() {
  QPointer<StudioStoryWorkflowPanel> self(this);
  FileDialogs& dialogs = dialogs_ ? *dialogs_ : FileDialogs::system();
  OpenFilesRequest request;
  request.filters = {FileFilter{QString::fromUtf8("OpenTimelineIO"), {QString::fromUtf8("*.otio"), QString::fromUtf8("*.json")}}};
  const QList<PickedFile> picked = co_await dialogs.openFiles(this, std::move(request));
  // An empty list means the dialog was closed without a choice. Of several files only the first is
  // read, and a file that cannot be read throws and ends the action.
  if (!self || picked.isEmpty()) co_return;
  Json document = readStudioInterchangeFile(picked.first().path);
  co_await self->state_->importOtio(std::move(document));
}


// ---- storyboard ----

struct StudioStoryWorkflowPanel::BindingDraft {
  // What the bindings dialog works on. The coroutine of editBindings() owns it, and a running
  // addBinding() keeps it alive as well, while the widgets hold weak pointers. The assets are a
  // copy from when the dialog opened and do not follow later polls.
  Json assets = Json::array();
  Json bindings = Json::array();
  QString selected;
  QString role = QString::fromUtf8("identity");
  // Set while the candidates of an asset are being read; the add and save buttons are disabled for
  // that time.
  bool adding = false;
  std::optional<QString> error;
  // Turned off when the dialog has closed, so that a read still under way knows its result is no
  // longer wanted.
  bool open = true;
  // Brings the open dialog in line with the draft. It is empty before the dialog is built and
  // after it has closed, so callers test it first.
  std::function<void()> refresh;
};

QList<StudioEditField> StudioStoryWorkflowPanel::groupFields() {
  // Edited as text with one entry per line and kept as a list, in contrast to the two-line fields
  // below, which are one text each.
  StudioEditField locks = textField("continuityLocks", "连续性约束（每行一项）", "Continuity constraints (one per line)", 2);
  locks.list = true;
  return {textField("title", "标题", "Title", 1, true),
          textField("narrativeJob", "叙事任务", "Narrative purpose", 2),
          textField("feltIntent", "观众感受", "Audience feeling", 2),
          numberField("targetDurationMs", "时长（毫秒）", "Duration (ms)"),
          textField("lightingAndEnvironment", "环境与光线", "Lighting and environment", 2),
          textField("performanceIntent", "表演意图", "Performance intent", 2),
          locks};
}

QList<StudioEditRows> StudioStoryWorkflowPanel::microshotRows() {
  StudioEditRows rows;
  rows.key = QString::fromUtf8("microshots");
  rows.zhLabel = QString::fromUtf8("微镜头");
  rows.enLabel = QString::fromUtf8("Microshots");
  // The key is required because later steps name a shot by it, for instance in the title of its
  // dialogue editor. The times are checked after the dialog closes, not by these fields.
  rows.fields = {textField("microshotKey", "镜头标识", "Shot key", 1, true),
                 numberField("startMs", "开始（毫秒）", "Start (ms)"),
                 numberField("endMs", "结束（毫秒）", "End (ms)"),
                 textField("shotSize", "景别", "Shot size"),
                 textField("camera", "运镜", "Camera"),
                 textField("action", "动作", "Action", 2),
                 textField("sound", "声音", "Sound", 2)};
  return {rows};
}

QList<StudioEditField> StudioStoryWorkflowPanel::dialogueFields() {
  return {textField("dialogue", "对白概要", "Dialogue summary", 2)};
}

QList<StudioEditRows> StudioStoryWorkflowPanel::dialogueRows() {
  StudioEditField speech = textField("speechType", "对白类型", "Speech type");
  // The values stored in the record are offered as they are, without a label in either language.
  speech.choices = {QString::fromUtf8("dialogue"), QString::fromUtf8("offscreen"), QString::fromUtf8("narration"),
                    QString::fromUtf8("inner_monologue")};
  StudioEditRows rows;
  rows.key = QString::fromUtf8("dialogueLines");
  rows.zhLabel = QString::fromUtf8("结构化对白");
  rows.enLabel = QString::fromUtf8("Dialogue lines");
  // A line needs a speaker key, a speaker name and a text. Its times are optional here and are
  // checked against the shot in editGroup().
  rows.fields = {textField("speakerStableKey", "角色标识", "Speaker key", 1, true),
                 textField("speakerName", "角色名称", "Speaker name", 1, true),
                 textField("text", "台词", "Line", 2, true),
                 speech,
                 textField("emotion", "情绪", "Emotion"),
                 numberField("startMs", "开始（毫秒）", "Start (ms)"),
                 numberField("endMs", "结束（毫秒）", "End (ms)")};
  return {rows};
}

QList<StudioViewNode> StudioStoryWorkflowPanel::storyboard() {
  // Describes the stage from top to bottom: generating and adopting, one card for each shot group,
  // then preparing the production. It makes no widgets and waits for nothing, so it can run on
  // every change; the actions in it run later and test their pointers themselves.
  StudioStoryWorkflowState& s = *state_;
  QPointer<StudioStoryWorkflowPanel> self(this);
  QPointer<StudioStoryWorkflowState> state(state_.get());
  const Json& workspace = s.workspace();
  QList<StudioViewNode> cards;

  QList<StudioViewNode> main;
  main.append(sn::label(t(QString::fromUtf8("生成候选分镜并采用后，编辑镜头组和资产绑定，再检查制作条件。"),
                     QString::fromUtf8("Generate and adopt a storyboard, edit shot groups and asset bindings, then check production readiness."))));
  const Json generationJobs = studioRows(member(workspace, "storyboardGenerationJobs"));
  // One active job is enough to change the label and close the button, wherever it stands in the
  // list.
  bool generating = false;
  for (const Json& job : generationJobs) generating = generating || studioJobActive(member(job, "status"));
  main.append(sn::row({actionNode(generating ? t(QString::fromUtf8("分镜生成中"), QString::fromUtf8("Generating storyboard"))
                                     : t(QString::fromUtf8("生成文字分镜"), QString::fromUtf8("Generate storyboard")),
                          [state]() { return state->generateStoryboard(); }, !generating,
                          QString::fromUtf8("studio-workflow-generate-storyboard"))}));
  // The first three jobs in the order received; older or further ones are not shown, though they
  // do count for `generating` above.
  for (std::size_t i = 0; i < generationJobs.size() && i < 3; ++i) {
    const Json& job = generationJobs[i];
    main.append(sn::listRow(s.status(member(job, "status")), subtitleOf(job, "errorMessage"),
                        QString::fromUtf8("studio-workflow-generation-job")));
  }
  for (const Json& candidate : studioRows(member(workspace, "candidates"))) {
    // Candidates in another status, such as one adopted before, do not appear.
    if (member(candidate, "status") != "suggested") continue;
    const QString id = studioId(member(candidate, "id"));
    QList<StudioViewNode> block;
    const Json& content = member(candidate, "content");
    block.append(sn::label(text(member(content, "title")), QString::fromUtf8("studio-workflow-candidate-title")));
    for (const Json& entry : studioRows(member(content, "groups"))) {
      block.append(sn::listRow(text(member(entry, "title")), text(member(entry, "narrativeJob"))));
    }
    block.append(sn::row({actionNode(t(QString::fromUtf8("采用分镜"), QString::fromUtf8("Adopt storyboard")),
                                  [state, id]() { return state->adoptStoryboard(id); }, true,
                                  QString::fromUtf8("studio-workflow-adopt-") + id)}));
    main.append(sn::column(std::move(block), QString::fromUtf8("studio-workflow-candidate-") + id));
  }
  cards.append(sn::section(t(QString::fromUtf8("文字分镜"), QString::fromUtf8("Storyboard")), main));

  const Json groups = studioRows(member(workspace, "groups"));
  for (const Json& group : groups) cards.append(groupCard(group));
  // Without groups there is nothing to bind, check or produce, so the preparation card is left
  // out.
  if (groups.empty()) return cards;

  QList<StudioViewNode> prep;
  prep.append(sn::row({actionNode(t(QString::fromUtf8("解析资产绑定"), QString::fromUtf8("Resolve asset bindings")),
                          [state]() { return state->materializeBindings(); }, true, QString::fromUtf8("studio-workflow-materialize")),
                   actionNode(t(QString::fromUtf8("选择视频模型"), QString::fromUtf8("Choose video model")),
                          [self]() -> QCoro::Task<void> {
                            if (!self) return []() -> QCoro::Task<void> { co_return; }();
                            return self->chooseModel();
                          },
                          true, QString::fromUtf8("studio-workflow-choose-model")),
                   actionNode(t(QString::fromUtf8("检查制作条件与费用"), QString::fromUtf8("Check readiness and cost")),
                          [state]() -> QCoro::Task<void> {
                            // The check gives a result that an action cannot return, so this
                            // coroutine awaits it and drops it; the lines below read it from the
                            // state instead. The pointer is passed as a parameter because
                            // parameters are copied into the coroutine's frame, while captures of
                            // a temporary lambda are not.
                            return [](QPointer<StudioStoryWorkflowState> st) -> QCoro::Task<void> {
                              co_await st->preflightProduction();
                            }(state);
                          },
                          true, QString::fromUtf8("studio-workflow-preflight"))}));
  // An empty name stands for the automatic choice, as pickModel() returns it.
  prep.append(sn::label(s.requestedModelName().isEmpty()
                       ? t(QString::fromUtf8("模型：智能推荐"), QString::fromUtf8("Model: automatic"))
                       : t(QString::fromUtf8("模型"), QString::fromUtf8("Model")) + QString::fromUtf8(": ") + s.requestedModelName(),
                   QString::fromUtf8("studio-workflow-model-line")));
  const Json& preflight = s.preflight();
  // Before a check there is no status, no cost and no issue to show.
  if (!preflight.empty()) {
    prep.append(sn::label(member(preflight, "status") == "ready"
                         ? t(QString::fromUtf8("制作条件已就绪"), QString::fromUtf8("Ready for production"))
                         : t(QString::fromUtf8("制作条件未满足"), QString::fromUtf8("Production is blocked")),
                     QString::fromUtf8("studio-workflow-preflight-status")));
    const Json& pricing = member(preflight, "pricing");
    const Json& currency = member(pricing, "currency");
    const Json& total = member(pricing, "totalEstimatedCostUsd");
    // Defaults are used for null only: a total of 1.5 without a currency reads "USD 1.5", and a
    // missing total reads "USD —", which is not the same as a cost of 0.
    prep.append(sn::label(t(QString::fromUtf8("预计费用"), QString::fromUtf8("Estimated cost")) + QString::fromUtf8(": ") +
                         (currency.is_null() ? QString::fromUtf8("USD") : shown(currency)) + QLatin1Char(' ') +
                         (total.is_null() ? QString::fromUtf8("—") : shown(total)),
                     QString::fromUtf8("studio-workflow-cost")));
    // Blocking issues come before warnings. Both use the same kind of line, so their order is the
    // only thing that tells them apart.
    for (const char* key : {"blockingIssues", "warnings"}) {
      for (const Json& issue : studioRows(member(preflight, key))) {
        prep.append(sn::label(text(member(issue, "message")), QString::fromUtf8("studio-workflow-issue")));
      }
    }
  }
  // Three conditions open the batch: the last check says "ready", it was not a check of scope
  // "single", and no production is active. The second keeps a check that did not cover the whole
  // batch from releasing it.
  const bool canStart = member(preflight, "status") == "ready" && member(preflight, "scope") != "single" && !s.productionActive();
  prep.append(sn::row({actionNode(t(QString::fromUtf8("开始批量制作"), QString::fromUtf8("Start batch production")),
                          [state]() { return state->startProduction(); }, canStart, QString::fromUtf8("studio-workflow-produce"))}));
  cards.append(sn::section(t(QString::fromUtf8("制作准备"), QString::fromUtf8("Production preparation")), prep));
  return cards;
}

// Describes one shot group: its shots, its actions, its latest jobs and its takes. The group is a
// snapshot; the edit actions get a copy of it, and the newest list of groups is read again when an
// edit is saved.
StudioViewNode StudioStoryWorkflowPanel::groupCard(const Json& group) {
  StudioStoryWorkflowState& s = *state_;
  QPointer<StudioStoryWorkflowPanel> self(this);
  QPointer<StudioStoryWorkflowState> state(state_.get());
  const QString groupId = studioId(member(group, "id"));
  QList<StudioViewNode> views;
  views.append(sn::label(text(member(group, "narrativeJob")), QString::fromUtf8("studio-workflow-group-job")));
  for (const Json& shot : studioRows(member(group, "microshots"))) {
    // Reads for instance "0–2500 ms · close-up", start and end this time, not a length as in the
    // film stage.
    views.append(sn::listRow(shown(member(shot, "startMs")) + QString::fromUtf8("–") + shown(member(shot, "endMs")) +
                             QString::fromUtf8(" ms · ") + text(member(shot, "shotSize")),
                         text(member(shot, "action")) + QLatin1Char('\n') + text(member(shot, "dialogue")),
                         QString::fromUtf8("studio-workflow-microshot")));
  }
  // Turns a method taking a group into an action. The copy of the group and the weak pointer are
  // held by the action, which can outlive this call and the panel.
  auto through = [self](QCoro::Task<void> (StudioStoryWorkflowPanel::*method)(Json), Json value) {
    return [self, method, value]() -> QCoro::Task<void> {
      if (!self) return []() -> QCoro::Task<void> { co_return; }();
      return (self.data()->*method)(value);
    };
  };
  views.append(sn::row({actionNode(t(QString::fromUtf8("编辑镜头组"), QString::fromUtf8("Edit shot group")),
                           through(&StudioStoryWorkflowPanel::editGroup, group), true, QString::fromUtf8("studio-workflow-edit-group")),
                    actionNode(t(QString::fromUtf8("编辑资产绑定"), QString::fromUtf8("Edit asset bindings")),
                           through(&StudioStoryWorkflowPanel::editBindings, group), true,
                           QString::fromUtf8("studio-workflow-edit-bindings")),
                    actionNode(t(QString::fromUtf8("声音策略"), QString::fromUtf8("Audio policy")),
                           through(&StudioStoryWorkflowPanel::editAudioPolicy, group), true,
                           QString::fromUtf8("studio-workflow-audio-policy")),
                    actionNode(t(QString::fromUtf8("制作此镜头组"), QString::fromUtf8("Produce this group")),
                           through(&StudioStoryWorkflowPanel::produceGroup, group), !s.groupJobActive(groupId),
                           QString::fromUtf8("studio-workflow-produce-group"))}));
  const Json jobs = s.groupJobs(groupId);
  // At most three jobs of the group are listed, in the order the state gives them.
  for (std::size_t i = 0; i < jobs.size() && i < 3; ++i) {
    const Json& job = jobs[i];
    std::optional<StudioViewNode> retry;
    if (member(job, "status") == "failed") {
      const QString jobId = studioId(member(job, "id"));
      // A pending write does not hold a retry back; a running action does.
      retry = sn::flatButton(t(QString::fromUtf8("重试"), QString::fromUtf8("Retry")), QString::fromUtf8("studio-workflow-retry-job"),
                             !s.busy(), [state, jobId] {
                               // The check before the launch covers a click on a button whose
                               // state has gone. The inner action is only called by run(), while
                               // the state exists.
                               if (state) launch(state->run([state, jobId]() { return state->retryProductionJob(jobId); }), kTag);
                             });
    }
    views.append(sn::listRow(s.status(member(job, "status")), subtitleOf(job, "errorMessage"),
                         QString::fromUtf8("studio-workflow-production-job"), retry));
  }
  // The take that was adopted for this group, or empty when there is none.
  const QString selected = studioId(member(member(s.production(), "selectedTakeByGroup"), groupId.toStdString().c_str()));
  for (const Json& take : s.groupTakes(groupId)) {
    const QString takeId = studioId(member(take, "id"));
    // The test for empty matters: without it a take that has no id would count as adopted in a
    // group without a selection.
    const bool isSelected = !selected.isEmpty() && takeId == selected;
    QList<StudioViewNode> block;
    block.append(sn::label(QString::fromUtf8("Take ") + shown(member(take, "takeNumber")) + QString::fromUtf8(" · ") +
                               (isSelected ? t(QString::fromUtf8("已采用"), QString::fromUtf8("Selected")) : s.status(member(take, "status"))),
                           QString::fromUtf8("studio-workflow-take-line")));
    QList<StudioViewNode> actions;
    const QString previewUrl = text(member(take, "previewUrl"));
    const QString rawUrl = text(member(take, "rawPreviewUrl"));
    if (!previewUrl.isEmpty() || !rawUrl.isEmpty()) {
      // The finished preview is preferred, and the raw one is used when that is missing. With
      // neither there is no preview button.
      const QString url = previewUrl.isEmpty() ? rawUrl : previewUrl;
      actions.append(actionNode(t(QString::fromUtf8("预览"), QString::fromUtf8("Preview")),
                            [self, url]() -> QCoro::Task<void> {
                              // The pointer and the address are parameters of the coroutine, not
                              // captures, for the same reason as in the readiness check. openUrl()
                              // throws when the link cannot be opened, and the exception then
                              // travels through this task.
                              return [](QPointer<StudioStoryWorkflowPanel> p, QString u) -> QCoro::Task<void> {
                                if (p) p->openUrl(u);
                                co_return;
                              }(self, url);
                            },
                            true, QString::fromUtf8("studio-workflow-take-preview")));
    }
    actions.append(actionNode(t(QString::fromUtf8("生成配音预览"), QString::fromUtf8("Generate dubbing preview")),
                          [self, takeId]() -> QCoro::Task<void> {
                            return [](QPointer<StudioStoryWorkflowPanel> p, QString id) -> QCoro::Task<void> {
                              if (!p) co_return;
                              // The preview may take a while to make, so the panel is tested again
                              // before the link is opened. An empty address opens nothing.
                              const QString url = co_await p->state_->dubbingPreview(id);
                              if (p && !url.isEmpty()) p->openUrl(url);
                            }(self, takeId);
                          },
                          true, QString::fromUtf8("studio-workflow-generate-dubbing")));
    const QString dubbingUrl = text(member(member(take, "dubbingPreview"), "previewUrl"));
    // Offered only if the take already has a dubbing preview; the button before it makes a new
    // one.
    if (!dubbingUrl.isEmpty()) {
      actions.append(actionNode(t(QString::fromUtf8("播放配音预览"), QString::fromUtf8("Play dubbing preview")),
                            [self, dubbingUrl]() -> QCoro::Task<void> {
                              return [](QPointer<StudioStoryWorkflowPanel> p, QString u) -> QCoro::Task<void> {
                                if (p) p->openUrl(u);
                                co_return;
                              }(self, dubbingUrl);
                            },
                            true, QString::fromUtf8("studio-workflow-play-dubbing")));
    }
    // Disabled for the take in use, so the same choice is not sent twice.
    actions.append(actionNode(t(QString::fromUtf8("采用此镜头"), QString::fromUtf8("Select take")),
                          [state, groupId, takeId]() { return state->selectTake(groupId, takeId); }, !isSelected,
                          QString::fromUtf8("studio-workflow-take-") + takeId));
    block.append(sn::row(actions));
    views.append(sn::column(std::move(block), QString::fromUtf8("studio-workflow-take-block-") + takeId));
  }
  return sn::section(text(member(group, "title")), views, QString::fromUtf8("studio-workflow-group-") + groupId);
}

namespace {

// The groups of the workspace with the row of `edited`'s id replaced by it.
Json replaceGroup(const Json& groups, const Json& edited) {
  // Saving takes the full list of groups, so the edited one is put back in its old place and the
  // others are passed on as they are. If the id is not in the list any more, the list comes back
  // unchanged.
  Json out = Json::array();
  const QString id = studioId(member(edited, "id"));
  for (const Json& group : studioRows(groups)) out.push_back(studioId(member(group, "id")) == id ? edited : group);
  return out;
}

}  // namespace

QCoro::Task<void> StudioStoryWorkflowPanel::editGroup(Json group) {
  // A chain of dialogs: first the group with its shots, then one for the dialogue of each shot.
  // Everything is collected in copies and sent with a single save at the end.
  QPointer<StudioStoryWorkflowPanel> self(this);
  const std::pair<QString, QString> title{QString::fromUtf8("编辑镜头组"), QString::fromUtf8("Edit shot group")};
  std::optional<Json> edited = co_await edit(title, group, groupFields(), microshotRows());
  if (!self || !edited) co_return;
  const bool chinese = self->state_->chinese();
  // Checked before the dialogue editors open, because the lines are measured against these times.
  // With wrong times the person would fill in dialogue that could not be accepted.
  if (const std::optional<QString> error = studioShotTimingError(*edited, chinese)) {
    throw ApiRequestException(*error);
  }
  Json shots = studioRows(member(*edited, "microshots"));
  // The loop holds a reference across the waits. That works because `shots` is a local in this
  // coroutine's frame and its size does not change meanwhile.
  for (Json& shot : shots) {
    const QString key = text(member(shot, "microshotKey"));
    const std::pair<QString, QString> dialogueTitle{QString::fromUtf8("镜头对白：") + key, QString::fromUtf8("Shot dialogue: ") + key};
    const std::optional<Json> dialogue = co_await self->edit(dialogueTitle, shot, dialogueFields(), dialogueRows());
    if (!self || !dialogue) co_return;  // nothing is sent, not even the dialogue edited before
    // The rule is the one the message states. With a shot from 1000 to 3000 ms, a line from 2500
    // to 3200 ms runs past its end. The exception leaves the method before anything is saved.
    if (!studioDialogueLinesValid(shot, member(*dialogue, "dialogueLines"))) {
      throw ApiRequestException(self->t(QString::fromUtf8("对白时间必须位于所属微镜头内，结束时间必须大于开始时间。"),
                                        QString::fromUtf8("Dialogue timing must be within its shot, with end after start.")));
    }
    // Members that came back from the editor replace those of the shot; members the editor did not
    // return stay as they were.
    for (auto it = dialogue->begin(); it != dialogue->end(); ++it) shot[it.key()] = it.value();
  }
  (*edited)["microshots"] = std::move(shots);
  // The list is read now, not when the first dialog opened, so changes to other groups that
  // arrived in between are kept.
  const Json groups = replaceGroup(member(self->state_->workspace(), "groups"), *edited);
  co_await self->state_->saveGroups(groups);
}

QCoro::Task<void> StudioStoryWorkflowPanel::addBinding(std::shared_ptr<BindingDraft> draft) {
  // Reads the candidates of the chosen asset and adds one binding to the draft. Nothing is sent to
  // the server here; that happens when the dialog is saved.
  QPointer<StudioStoryWorkflowPanel> self(this);
  draft->adding = true;
  draft->error.reset();
  // Shows the disabled buttons and clears an old error before the wait begins.
  if (draft->refresh) draft->refresh();
  // Stays an empty object if the chosen id is not among the assets.
  Json asset = Json::object();
  for (const Json& row : draft->assets) {
    if (studioId(member(row, "id")) == draft->selected) asset = row;
  }
  // Copied before the wait, like the asset above: the two fields stay usable during the read, and
  // a new choice must not change the binding already asked for.
  const QString role = draft->role;
  // The failure is kept for later so that one test below covers both outcomes: a read that failed
  // after the dialog closed is dropped just like one that worked.
  std::exception_ptr failure;
  Json reply;
  try {
    const QStringList segments{QString::fromUtf8("assets"), studioId(member(asset, "id")), QString::fromUtf8("candidates")};
    reply = co_await state_->read(segments);
  } catch (...) {
    failure = std::current_exception();
  }
  // A read that completes after the dialog closed is dropped.
  if (!self || !draft->open) co_return;
  if (failure) {
    draft->error = self->state_->message(failure);
  } else {
    draft->bindings = studioAddBinding(draft->bindings, studioAssetBinding(asset, role, member(reply, "candidates")));
  }
  // Reached on success and on failure, so the buttons open again either way. The refresh then
  // shows the new row or the error.
  draft->adding = false;
  if (draft->refresh) draft->refresh();
}

QCoro::Task<void> StudioStoryWorkflowPanel::editBindings(Json group) {
  // The dialog changes a draft, not the group. Only when the person saves does the draft become
  // part of a new copy of the group; any other way out leaves everything as it was.
  QPointer<StudioStoryWorkflowPanel> self(this);
  auto draft = std::make_shared<BindingDraft>();
  draft->assets = studioRows(member(state_->visual(), "assets"));
  const Json& original = member(group, "assetBindings");
  // Missing bindings become an empty list, so that adding and removing have an array to work on.
  draft->bindings = studioRows(original.is_null() ? Json::array() : parseJson(encodeJsonUtf8(original)));
  // The dialog is made once: a change of the draft updates its rows (kept by asset and role)
  // and controls in place, so the field a person is in keeps its text, caret and focus.
  AppDialogBuilder builder = [self, draft](QWidget* parent) -> QWidget* {
    auto* box = new QWidget(parent);
    auto* live = new LiveTexts(box, LiveTexts::Cue::languageOrPlace);
    box->setObjectName(QString::fromUtf8("studio-bindings-dialog"));
    auto tr = [box](const char* zh, const char* en) {
      return strings(box).isChinese() ? QString::fromUtf8(zh) : QString::fromUtf8(en);
    };
    auto* outer = new QVBoxLayout(box);
    QLabel* heading = line(QString());
    outer->addWidget(heading);
    auto* scroll = new FittingScrollArea;
    scroll->setWidgetResizable(true);
    // The width is fixed and only the height follows the content, so long names wrap instead of
    // widening the dialog.
    scroll->setFixedWidth(480);
    outer->addWidget(scroll, 1);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* cancel = new QPushButton;
    cancel->setObjectName(QString::fromUtf8("studio-binding-cancel"));
    auto* save = new QPushButton;
    save->setObjectName(QString::fromUtf8("studio-binding-save"));
    actions->addWidget(cancel);
    actions->addWidget(save);
    outer->addLayout(actions);
    QObject::connect(cancel, &QPushButton::clicked, box, [box] {
      // Cancelling answers false and closing in another way gives no answer; both count as not
      // saving further down.
      if (Navigator* navigator = Navigator::maybeOf(box)) navigator->pop(QVariant(false));
    });
    QObject::connect(save, &QPushButton::clicked, box, [box] {
      if (Navigator* navigator = Navigator::maybeOf(box)) navigator->pop(QVariant(true));
    });
    // The widgets and the refresh function must not own the draft. The function is stored in the
    // draft itself, so a strong pointer in it would form a cycle, and the draft would not be freed
    // unless the function were cleared.
    std::weak_ptr<BindingDraft> weak = draft;
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    auto* list = new QVBoxLayout;
    list->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(list);
    auto* rows = new KeyedRows(list, 0, content);
    auto* asset = new ModalSelectField;
    asset->setObjectName(QString::fromUtf8("studio-binding-asset"));
    layout->addWidget(asset);
    auto* role = new ModalSelectField;
    role->setObjectName(QString::fromUtf8("studio-binding-role"));
    layout->addWidget(role);
    QLabel* error = line(QString(), QString::fromUtf8("studio-binding-error"));
    error->hide();
    layout->addWidget(error);
    auto* add = new QPushButton;
    add->setObjectName(QString::fromUtf8("studio-binding-add"));
    add->setFlat(true);
    layout->addWidget(add);
    layout->addStretch(1);
    scroll->setWidget(content);
    QObject::connect(add, &QPushButton::clicked, content, [self, weak] {
      std::shared_ptr<BindingDraft> dd = weak.lock();
      if (!self || !dd) return;
      // The call takes the strong pointer, which keeps the draft alive until the read ends, even
      // if the dialog closes first.
      launch(self->addBinding(dd), kTag);
    });
    asset->setOnChanged([weak](const QVariant& value) {
      std::shared_ptr<BindingDraft> dd = weak.lock();
      if (!dd) return;
      // The refresh that follows opens the add button, which needs a chosen asset.
      dd->selected = value.toString();
      if (dd->refresh) dd->refresh();
    });
    role->setOnChanged([weak](const QVariant& value) {
      std::shared_ptr<BindingDraft> dd = weak.lock();
      if (!dd) return;
      dd->role = value.toString();
      if (dd->refresh) dd->refresh();
    });
    // A binding's key: its asset and role (the draft holds each pair once; a repeat from the
    // server gets its own row).
    auto keysOf = [](const BindingDraft& d) {
      QStringList keys;
      for (const Json& binding : d.bindings) {
        // The newline separates the parts. Two bindings of asset "7" as "prop" get the keys
        // "7\nprop" and "7\nprop\n2". The keys are made in the order of the list, so position i in
        // one belongs to position i in the other.
        const QString base = text(member(binding, "assetId")) + QChar(u'\n') + text(member(binding, "role"));
        QString key = base;
        for (int n = 2; keys.contains(key); ++n) key = base + QChar(u'\n') + QString::number(n);
        keys.append(key);
      }
      return keys;
    };
    // Stands for the dialog's widgets: the function below holds raw pointers to them and may run
    // after they are gone, so it tests this first.
    QPointer<QWidget> guard(content);
    draft->refresh = [weak, guard, rows, keysOf, tr, asset, role, error, add, save, scroll]() {
      std::shared_ptr<BindingDraft> d = weak.lock();
      if (!d || !guard) return;
      const QStringList keys = keysOf(*d);
      rows->sync(
          keys,
          [weak, keysOf, tr](const QString& key) -> QWidget* {
            auto* remove = new QToolButton;
            remove->setObjectName(QString::fromUtf8("studio-binding-remove"));
            remove->setIcon(AppIcon::icon(0xE1B2));  // x
            // Removes the binding of this row's key, wherever it is in the list by then.
            QObject::connect(remove, &QToolButton::clicked, remove, [weak, keysOf, key] {
              std::shared_ptr<BindingDraft> dd = weak.lock();
              if (!dd) return;
              // The position is worked out at the click, because rows removed earlier have moved
              // the later ones up.
              const qsizetype at = keysOf(*dd).indexOf(key);
              if (at < 0 || std::size_t(at) >= dd->bindings.size()) return;
              dd->bindings.erase(dd->bindings.begin() + static_cast<std::ptrdiff_t>(at));
              // Put off until the click has been dealt with: the refresh takes this very row away,
              // and with it the button whose signal is still running.
              QTimer::singleShot(0, [weak] {
                if (auto x = weak.lock(); x && x->refresh) x->refresh();
              });
            });
            // The empty subtitle is on purpose. It makes the second label, which the update below
            // finds by name and fills with the role.
            return listRow(QString(), QString(), QString::fromUtf8("studio-binding-row"), remove);
          },
          [weak, keys, tr](QWidget* row, const QString& key) {
            std::shared_ptr<BindingDraft> dd = weak.lock();
            const qsizetype at = keys.indexOf(key);
            // Guards the access by index, since `keys` is a copy and the list behind it could be
            // shorter.
            if (!dd || at < 0 || std::size_t(at) >= dd->bindings.size()) return;
            const Json& binding = dd->bindings[std::size_t(at)];
            if (auto* title = row->findChild<QLabel*>(QString::fromUtf8("studio-row-title"))) {
              title->setText(text(member(binding, "assetName")));
            }
            if (auto* subtitle = row->findChild<QLabel*>(QString::fromUtf8("studio-row-subtitle"))) {
              subtitle->setText(text(member(binding, "role")));
            }
            if (auto* remove = row->findChild<QToolButton*>(QString::fromUtf8("studio-binding-remove"))) {
              remove->setToolTip(tr("移除绑定", "Remove binding"));
              remove->setAccessibleName(remove->toolTip());
            }
          });
      asset->setLabel(tr("资产", "Asset"));
      QList<ModalSelectOption> assetOptions;
      for (const Json& a : d->assets) assetOptions.append(ModalSelectOption(studioId(member(a, "id")), text(member(a, "name"))));
      asset->setOptions(assetOptions);
      // Set only when it differs, so that a refresh does not write a value that is already there.
      // With nothing chosen the field is left alone.
      if (!d->selected.isEmpty() && asset->value().toString() != d->selected) asset->setValue(d->selected);
      role->setLabel(tr("参考用途", "Reference role"));
      role->setOptions({ModalSelectOption(QString::fromUtf8("identity"), tr("身份", "Identity")),
                        ModalSelectOption(QString::fromUtf8("wardrobe"), tr("服装", "Wardrobe")),
                        ModalSelectOption(QString::fromUtf8("environment"), tr("环境", "Environment")),
                        ModalSelectOption(QString::fromUtf8("prop"), tr("道具", "Prop")),
                        ModalSelectOption(QString::fromUtf8("style"), tr("风格", "Style"))});
      if (role->value().toString() != d->role) role->setValue(d->role);
      error->setText(d->error.value_or(QString()));
      error->setVisible(d->error.has_value());
      labels::setPlainText(add, tr("添加绑定", "Add binding"));
      // Adding needs a chosen asset and no read under way. Saving waits for the read too, or the
      // binding just asked for would be missing from what is saved.
      add->setEnabled(!d->selected.isEmpty() && !d->adding);
      save->setEnabled(!d->adding);
      // The dialog is sized again from its content's new height.
      scroll->updateGeometry();
    };
    // Comes after the refresh function is in place, because this callback fills the rows and
    // fields through it. On a change of language it runs again and so renews the texts of the rows
    // as well.
    live->add([weak, heading, cancel, save, tr] {
      heading->setText(tr("资产绑定", "Asset bindings"));
      labels::setPlainText(cancel, tr("取消", "Cancel"));
      labels::setPlainText(save, tr("保存", "Save"));
      if (auto d = weak.lock(); d && d->refresh) d->refresh();
    });
    return box;
  };
  const std::optional<bool> saved = co_await showAppDialog<bool>(this, std::move(builder));
  // Tells a read still under way that its result is not wanted. The refresh is dropped with it,
  // since the widgets it points to belong to the closed dialog.
  draft->open = false;
  draft->refresh = nullptr;
  // Goes on only for a clear yes: neither a cancelled nor a closed dialog saves anything.
  if (!self || !saved || !*saved) co_return;
  Json edited = group;
  edited["assetBindings"] = draft->bindings;
  // The group is the one the dialog opened with, except for its bindings; the other groups are
  // taken from the workspace as it is now.
  const Json groups = replaceGroup(member(self->state_->workspace(), "groups"), edited);
  co_await self->state_->saveGroups(groups);
}

QCoro::Task<void> StudioStoryWorkflowPanel::editAudioPolicy(Json group) {
  QPointer<StudioStoryWorkflowPanel> self(this);
  // These references point into `group`, a parameter that lives in the coroutine's frame, so they
  // are still good after the wait below.
  const Json& metadata = member(group, "metadata");
  const Json& current = member(metadata, "audioPolicy");
  Json record = Json::object();
  // A group that has no policy yet opens with "keep_native_all" chosen, so saving without a change
  // stores that value.
  record["policy"] = current.is_null() ? Json("keep_native_all") : current;
  StudioEditField policy = textField("policy", "原声与配音", "Native audio and dubbing");
  policy.choices = {QString::fromUtf8("keep_native_all"), QString::fromUtf8("keep_native_ambience_replace_dialogue"),
                    QString::fromUtf8("mute_native_use_post_audio"), QString::fromUtf8("native_video_no_dialogue"),
                    QString::fromUtf8("audio_reference_driven")};
  const std::pair<QString, QString> title{QString::fromUtf8("声音策略"), QString::fromUtf8("Audio policy")};
  QList<StudioEditField> fields;
  fields.append(policy);
  const std::optional<Json> edited = co_await edit(title, record, fields);
  if (!self || !edited) co_return;
  // The settings are not part of the dialog. They are sent along as they were, so that changing
  // the policy does not lose them.
  const Json settings = studioMap(member(metadata, "audioSettings"));
  co_await self->state_->setAudioPolicy(studioId(member(group, "id")), text(member(*edited, "policy")), settings);
}

QCoro::Task<void> StudioStoryWorkflowPanel::chooseModel() {
  QPointer<StudioStoryWorkflowPanel> self(this);
  const Json models = co_await state_->videoModels();
  if (!self) co_return;
  const std::optional<QString> choice = co_await self->pickModel(models);
  // Only a closed dialog ends here. An empty choice goes on and is stored, since it stands for the
  // automatic model.
  if (!self || !choice) co_return;
  self->state_->setRequestedModelName(*choice);
}

QCoro::Task<void> StudioStoryWorkflowPanel::produceGroup(Json group) {
  // Three steps, each of which can end it: a check for this group alone, the person's consent to
  // the cost, and the start. The check is made anew on every press, so an older result does not
  // count.
  QPointer<StudioStoryWorkflowPanel> self(this);
  const QString groupId = studioId(member(group, "id"));
  const Json preflight = co_await state_->preflightProduction(groupId);
  // A check that is not ready ends quietly here, without a dialog and without an error thrown.
  if (!self || member(preflight, "status") != "ready") co_return;
  const bool confirmed = co_await self->confirmProduction(preflight);
  if (!self || !confirmed) co_return;
  // The start names the very check whose cost was confirmed, so consent and production refer to
  // the same estimate.
  co_await self->state_->produceGroup(groupId, studioId(member(preflight, "preflightId")));
}

QCoro::Task<bool> StudioStoryWorkflowPanel::confirmProduction(Json preflight) {
  const Json& pricing = member(preflight, "pricing");
  const Json& currency = member(pricing, "currency");
  const Json& total = member(pricing, "totalEstimatedCostUsd");
  // The same line as in the preparation card, with the same defaults: "USD" for a missing currency
  // and a dash for a missing total.
  const QString cost = t(QString::fromUtf8("预计费用"), QString::fromUtf8("Estimated cost")) + QString::fromUtf8(": ") +
                       (currency.is_null() ? QString::fromUtf8("USD") : shown(currency)) + QLatin1Char(' ') +
                       (total.is_null() ? QString::fromUtf8("—") : shown(total));
  const QString title = t(QString::fromUtf8("开始镜头制作"), QString::fromUtf8("Start shot production"));
  const QString cancelText = t(QString::fromUtf8("取消"), QString::fromUtf8("Cancel"));
  const QString startText = t(QString::fromUtf8("开始制作"), QString::fromUtf8("Start production"));
  // The texts are copied into the builder and stay in the language the dialog opened in, unlike
  // the other dialogs here, which follow a switch.
  AppDialogBuilder builder = [title, cost, cancelText, startText](QWidget* parent) -> QWidget* {
    auto* box = new QWidget(parent);
    box->setObjectName(QString::fromUtf8("studio-production-confirm"));
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(line(title));
    layout->addWidget(line(cost, QString::fromUtf8("studio-production-cost")));
    auto* cancel = new QPushButton(cancelText);
    cancel->setObjectName(QString::fromUtf8("studio-production-cancel"));
    auto* start = new QPushButton(startText);
    start->setObjectName(QString::fromUtf8("studio-production-start"));
    QObject::connect(cancel, &QPushButton::clicked, box, [box] {
      if (Navigator* navigator = Navigator::maybeOf(box)) navigator->pop(QVariant(false));
    });
    QObject::connect(start, &QPushButton::clicked, box, [box] {
      if (Navigator* navigator = Navigator::maybeOf(box)) navigator->pop(QVariant(true));
    });
    layout->addWidget(row({cancel, start}));
    return box;
  };
  const std::optional<bool> answer = co_await showAppDialog<bool>(this, std::move(builder));
  // Closing the dialog without pressing a button counts as no, so production needs a press on the
  // start button.
  co_return answer.value_or(false);
}

}  // namespace vorlix
