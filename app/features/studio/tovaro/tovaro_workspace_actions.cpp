// The workspace actions sheet, opened from the action bar's "More actions" button.
#include "app/features/studio/tovaro/tovaro_workspace_actions.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <vector>

#include "app/core/async/launch.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/content_sized_scroll_area.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/studio/shared/tovaro/tovaro_strings.h"
#include "app/features/studio/shared/tovaro/tovaro_values.h"
#include "app/features/studio/tovaro/tovaro_stage_script.h"
#include "app/features/studio/tovaro/tovaro_workspace_page.h"
#include "app/platform/app_modal.h"
#include "app/platform/navigator.h"

namespace vorlix {

namespace {

const QString kTag = QStringLiteral("[tovaro:actions]");
constexpr char32_t kMoreGlyph = 0xE0B7;      // ellipsis-vertical
constexpr char32_t kCloseGlyph = 0xE1B2;     // x
constexpr char32_t kWorkflowGlyph = 0xE412;  // sparkles
// Share of the window's height that the sheet may take; SheetBox::cap turns it into pixels.
constexpr double kMaxHeightShare = 0.75;

// Closes the sheet that holds `widget`, then runs `then` on a later turn, once the sheet is gone.
void closeSheet(QWidget* widget, TovaroWorkspacePageState* state, std::function<void()> then = {}) {
  // Pops only while the sheet's route is the current one, so a second press during closing, or a
  // press with another route on top, does not pop a different page.
  if (Route* route = Navigator::routeOf(widget); route && route->isCurrent()) route->navigator()->pop();
  // The state is the timer's context object: if it is destroyed before the next turn, Qt drops the
  // call. That is why the actions passed here can capture the raw state pointer.
  if (then) QTimer::singleShot(0, state, std::move(then));
}

// The sheet's box: it sets its texts again when the language changes while it is open, and its
// entries' enabled states on each change of the page's state (a poll, a refresh) meanwhile.
class SheetBox : public QWidget {
 public:
  SheetBox(TovaroWorkspacePageState* state, QWidget* parent) : QWidget(parent) {
    // The box is the receiver, so the connection ends with it and no update runs on widgets that
    // went away with the sheet.
    QObject::connect(state, &TovaroWorkspacePageState::changed, this, [this] {
      for (const std::function<void()>& update : updates_) update();
    });
  }
  using Retext = std::function<void(const TovaroStrings&)>;

  // Runs the setter at once and keeps it for later language changes, so the first text and the
  // translated one come from the same code. The setter may capture only widgets that live as long
  // as the box.
  void retext(Retext apply) {
    apply(TovaroStrings(strings(this)));
    retexts_.push_back(std::move(apply));
  }

  // Works like retext, but for enabled states: the update runs now and again on each changed
  // signal. It has to read the state afresh each time, since values captured by copy stay as they
  // were when the sheet was built.
  void follow(std::function<void()> update) {
    update();
    updates_.push_back(std::move(update));
  }

  // At most that share of the window's height, also after the window is resized.
  void capTo(QWidget* window, double share) {
    window_ = window;
    share_ = share;
    // The box watches the window through an event filter because a resize of the window is
    // delivered to the window, not to the box.
    window->installEventFilter(this);
    cap();
  }

 protected:
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange) return;
    const TovaroStrings texts(strings(this));
    // Setters run in the order they were added, all with the strings looked up after the change.
    for (const Retext& apply : retexts_) apply(texts);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::Resize) cap();
    // The resize is only observed; passing on the base result lets the window handle the event as
    // usual.
    return QWidget::eventFilter(watched, event);
  }

 private:
  void cap() {
    // The floor of 200 pixels keeps the sheet usable in a low window: at a share of 0.75, a height
    // of 800 gives 600, while 240 would give 180 and is raised to 200.
    if (window_) setMaximumHeight(std::max(200, static_cast<int>(window_->height() * share_)));
  }

  QPointer<QWidget> window_;
  double share_ = 1.0;
  std::vector<Retext> retexts_;
  std::vector<std::function<void()>> updates_;
};

// A button as tall as its title and its wrapped subtitle need at the width it is given.
class EntryButton : public QPushButton {
 public:
  using QPushButton::QPushButton;
  // QPushButton computes its hint from its own text and icon and ignores a layout placed inside
  // it, so the layout is asked instead. Until a layout is set, the button's own answer stands.
  QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QPushButton::sizeHint(); }
  QSize minimumSizeHint() const override {
    // A minimum width of 0 lets the list squeeze the button below its labels' preferred width, so
    // they wrap instead of widening the sheet.
    return layout() ? QSize(0, layout()->minimumSize().height()) : QPushButton::minimumSizeHint();
  }
  bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
  int heightForWidth(int width) const override {
    // Narrower widths wrap the labels onto more lines and so return a larger height; the total
    // includes the layout's margins.
    return layout() ? layout()->totalHeightForWidth(width) : QPushButton::heightForWidth(width);
  }
};

// A list entry: a title over a muted subtitle, both in the language in force.
QPushButton* entry(SheetBox* box, std::function<QString(const TovaroStrings&)> title,
                   std::function<QString(const TovaroStrings&)> subtitle, const QString& key, QWidget* parent) {
  auto* button = new EntryButton(parent);
  button->setObjectName(key);
  // Outlined: an entry reads as something to press, not as a line of text.
  setButtonVariant(button, ButtonVariant::outlined);
  auto* column = new QVBoxLayout(button);
  column->setContentsMargins(12, 8, 12, 8);
  column->setSpacing(2);
  auto* heading = new QLabel(button);
  heading->setObjectName(key + QStringLiteral("-title"));
  heading->setTextFormat(Qt::PlainText);
  heading->setWordWrap(true);
  // The label lets mouse events through, so a press on the text reaches the button underneath.
  heading->setAttribute(Qt::WA_TransparentForMouseEvents);
  column->addWidget(heading);
  QLabel* note = nullptr;
  // The subtitle is optional: an empty function, as the "Next" entry passes, leaves the note null
  // and the entry with a title alone.
  if (subtitle) {
    note = new QLabel(button);
    note->setObjectName(key + QStringLiteral("-subtitle"));
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    note->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Taken again on a theme switch while the sheet is open.
    onThemeChange(note, [note](const DrevikAppTheme& theme) { labels::setTextColor(note, labels::mutedTextColor(theme.colors)); });
    column->addWidget(note);
  }
  // The button itself has no text, only child labels, so the title is also set as its accessible
  // name for screen readers. Title and subtitle are functions rather than strings so that they can
  // be evaluated again in another language.
  box->retext([button, heading, note, title, subtitle](const TovaroStrings& texts) {
    heading->setText(title(texts));
    button->setAccessibleName(heading->text());
    if (note) note->setText(subtitle(texts));
  });
  return button;
}

// Builds the sheet from top to bottom: handle, header, then a scrolling list of entries. The stage
// decides which entries exist and is read once here; their enabled states keep following the page
// through SheetBox::follow.
QWidget* sheet(TovaroWorkspacePage& page, QWidget* parent) {
  TovaroWorkspacePageState* state = &page.state();
  const TovaroWorkspacePageState& s = *state;
  const TovaroStrings texts(strings(&page));
  auto* box = new SheetBox(state, parent);
  box->setObjectName(QStringLiteral("tovaro-more-actions-sheet"));
  box->capTo(page.window(), kMaxHeightShare);
  auto* outer = new QVBoxLayout(box);
  outer->setContentsMargins(0, 0, 0, 0);

  auto* handle = new QWidget(box);
  handle->setObjectName(QStringLiteral("tovaro-more-actions-handle"));
  handle->setFixedSize(32, 4);
  handle->setAutoFillBackground(true);
  onThemeChange(handle, [handle](const DrevikAppTheme& theme) {
    QPalette palette = handle->palette();
    palette.setColor(QPalette::Window, labels::mutedTextColor(theme.colors));
    handle->setPalette(palette);
  });
  outer->addWidget(handle, 0, Qt::AlignHCenter);

  auto* header = new QHBoxLayout;
  auto* title = new QLabel(box);
  title->setObjectName(QStringLiteral("tovaro-more-actions-title"));
  title->setTextFormat(Qt::PlainText);
  title->setFont(themeOf(&page).text.titleLarge.font(title->font()));
  header->addWidget(title, 1);
  auto* close = new QToolButton(box);
  close->setObjectName(QStringLiteral("tovaro-more-actions-close"));
  close->setIcon(AppIcon::icon(kCloseGlyph));
  box->retext([title, close](const TovaroStrings& now) {
    title->setText(now.tovaroText(u"更多操作", u"More actions"));
    close->setToolTip(now.tovaroText(u"关闭", u"Close"));
    close->setAccessibleName(close->toolTip());
  });
  setButtonVariant(close, ButtonVariant::icon);
  QObject::connect(close, &QToolButton::clicked, box, [box, state] { closeSheet(box, state); });
  header->addWidget(close);
  outer->addLayout(header);

  // Asks for what the entries need now, so the box follows a switch to longer or shorter texts.
  auto* scroll = new ContentSizedScrollArea(box);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Created without a parent; the scroll area takes ownership at setWidget below, after the list
  // has been filled.
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  // The picker gets a callback that closes the sheet and has no follow-up action of its own.
  column->addWidget(tovaroVersionPicker(page, [box, state] { closeSheet(box, state); }, content));

  if (s.stage == 0) {
    std::function<void()> press;
    // The workflow needs a chat, an image and a video model and a script with more than white
    // space. This is judged once, when the sheet is built, while blocked() and loading are read
    // again on each change.
    const bool ready = s.chatModel && s.imageModel && s.videoModel &&
                       !tovaro::field(s.draft, "script").is_null() &&
                       !jsonToQString(tovaro::field(s.draft, "script")).trimmed().isEmpty();
    // When something is missing, press stays an empty function and the button is kept disabled
    // below.
    if (ready) {
      press = [box, state] {
        closeSheet(box, state, [state] {
          // The request is put together after the sheet has closed, so it carries the settings in
          // force at that moment rather than those from when the sheet was opened.
          Json workflow = Json::object();
          workflow["autoSubtitles"] = state->autoSubtitles;
          workflow["imageModel"] = jsonString(state->imageModel.value_or(QString()));
          workflow["videoModel"] = jsonString(state->videoModel.value_or(QString()));
          // Junctions are sent only when the draft already has shots; otherwise the key is left
          // out altogether.
          if (!state->shots().empty()) workflow["junctions"] = state->workflowJunctions();
          Json extra = Json::object();
          extra["workflow"] = std::move(workflow);
          launch(state->submit(QStringLiteral("story"), std::move(extra)), kTag);
        });
      };
    }
    QPushButton* workflow = page.button(texts.tovaroText(u"分步制作", u"Step-by-step production"), kWorkflowGlyph,
                                        std::move(press), 12, QStringLiteral("tovaro-workflow"), content);
    box->retext([workflow](const TovaroStrings& now) {
      labels::setPlainText(workflow, now.tovaroText(u"分步制作", u"Step-by-step production"));
    });
    // The page stops minding its buttons when it remakes its section; the sheet minds its own.
    box->follow([workflow, state, ready] { workflow->setEnabled(ready && !state->blocked() && !state->loading); });
    column->addWidget(workflow);
  }

  QPushButton* settings = entry(
      box, [](const TovaroStrings& t) { return t.tovaroText(u"创作设置", u"Creation settings"); },
      [](const TovaroStrings& t) { return t.tovaroText(u"作品名称、风格、画幅与模型", u"Project name, style, ratio and models"); },
      QStringLiteral("tovaro-creation-settings"), content);
  // Goes back to the script stage and selects card 1 of its "script" group. The fields are all set
  // before notify, so the page repaints once with the complete new position.
  QObject::connect(settings, &QPushButton::clicked, box, [box, state] {
    closeSheet(box, state, [state] {
      state->stage = 0;
      state->cardIndices.insert(QStringLiteral("script"), 1);
      // On the desktop the cards live in the editor section.
      state->desktopSection = TovaroDesktopSection::editor;
      // Closes the task list along with the jump to the cards.
      state->tasksOpen = false;
      state->notify();
    });
  });
  column->addWidget(settings);

  QPushButton* delivery = entry(
      box, [](const TovaroStrings& t) { return t.tovaroText(u"素材交付", u"Media delivery"); },
      [](const TovaroStrings& t) {
        return t.tovaroText(u"清单、打包、音轨修复与剪映草稿", u"Inventory, bundles, audio repair and Jianying drafts");
      },
      QStringLiteral("tovaro-open-delivery"), content);
  // Reads the state on each change, so the entry becomes available while the sheet is open as soon
  // as a running task or load ends.
  box->follow([delivery, state] { delivery->setEnabled(!state->busy && !state->loading); });
  QObject::connect(delivery, &QPushButton::clicked, box,
                   [box, state] { closeSheet(box, state, [state] { launch(state->openDelivery(), kTag); }); });
  column->addWidget(delivery);

  // Stages count from 0 and 4 is the last, so the entry is missing there. On stage 1 it carries
  // the name of stage 2, and pressing it calls crossStep(1), a step of one forward.
  if (s.stage < 4) {
    const int nextStage = s.stage + 1;
    QPushButton* onward = entry(
        box,
        [nextStage](const TovaroStrings& t) { return t.tovaroText(u"下一步：", u"Next: ") + t.tovaroStages().value(nextStage); },
        {}, QStringLiteral("tovaro-continue"), content);
    box->follow([onward, state] { onward->setEnabled(!state->busy); });
    QObject::connect(onward, &QPushButton::clicked, box,
                     [box, state] { closeSheet(box, state, [state] { state->crossStep(1); }); });
    column->addWidget(onward);
  }
  // The stretch takes up spare height, so the entries stay together at the top.
  column->addStretch(1);
  scroll->setWidget(content);
  outer->addWidget(scroll, 1);
  return box;
}

// The page is held through a QPointer because both this coroutine and the builder can run after
// the page has been destroyed.
QCoro::Task<void> openSheet(QPointer<TovaroWorkspacePage> page) {
  if (!page) co_return;
  AppDialogBuilder builder = [page](QWidget* parent) -> QWidget* {
    // The builder has to return a widget, so an empty one stands in when the page is gone.
    if (!page) return new QWidget(parent);
    return sheet(*page, parent);
  };
  AppModalOptions options;
  options.scrollDesktopContent = true;
  QWidget* context = page.data();
  co_await showAppModal(context, std::move(builder), options);
}

}  // namespace

QToolButton* tovaroMoreActionsButton(TovaroWorkspacePage& page, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QStringLiteral("tovaro-more-actions"));
  button->setIcon(AppIcon::icon(kMoreGlyph));
  button->setToolTip(TovaroStrings(strings(&page)).tovaroText(u"更多操作", u"More actions"));
  button->setAccessibleName(button->toolTip());
  setButtonVariant(button, ButtonVariant::icon);
  button->setEnabled(!page.state().busy);
  // The button's parent is chosen by the caller, so a click need not imply that the page still
  // exists; the pointer is checked before use.
  QPointer<TovaroWorkspacePage> pointer(&page);
  QObject::connect(button, &QToolButton::clicked, button, [pointer] {
    if (pointer) tovaroOpenMoreActions(*pointer);
  });
  return button;
}

void tovaroOpenMoreActions(TovaroWorkspacePage& page) {
  // Takes the focus from whatever field has it before the sheet opens. The call then returns
  // without waiting for the sheet to close.
  if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
  launch(openSheet(QPointer<TovaroWorkspacePage>(&page)), kTag);
}

}  // namespace vorlix
