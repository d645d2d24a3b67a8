/*
 * Shows a room's agent members with their models and its active runs, and lets the user pick
 * another model or cancel a run. load() fetches the controls as JSON into controls_, and rebuild()
 * turns that state into plain entries per row and sets them on keyed cards, so cards survive the
 * periodic refresh. A change runs between beginChange() and endChange(), which hold busy_ so that
 * polling pauses and the inputs are disabled, and it asks for a reload before it ends. The page is
 * tied to the request scope it was opened in and gives up its data for good once that scope
 * changes.
 */
#include "app/features/chat/room_controls_page.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/async/launch.h"
#include "app/core/json/json_read.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/core/widgets/styled_labels.h"
#include "app/platform/keyed_rows.h"
#include "app/platform/navigator.h"
#include "app/platform/page_scaffold.h"

namespace vorlix {
namespace {

constexpr char kTag[] = "[room-controls]";
// Put into the error line as it stands when the request scope no longer matches.
constexpr char kScopeChanged[] = "request_scope_changed";
// Met in two places: as the status of a run in the loaded controls, and as the answer of
// cancelRun().
constexpr char kCancelRequested[] = "cancel_requested";
constexpr char32_t kRefreshGlyph = 0xE145;  // refresh-cw
constexpr char32_t kStopGlyph = 0xE167;     // square
constexpr int kMaxColumnWidth = 980;

// Returns a reference, either into the object or to a shared null value, so a missing key and a
// non-object read alike. The object passed in must outlive the result; a reference taken from a
// temporary would dangle after the statement.
const Json& fieldOf(const Json& object, const char* key) {
  static const Json none;
  if (!object.is_object()) return none;
  const auto it = object.find(key);
  return it == object.end() ? none : *it;
}

// Missing or malformed nested values read as empty: a non-object as {}, a non-list as [],
// and of a list only its objects.
Json mapOf(const Json& object, const char* key) { return json_read::mapValue(fieldOf(object, key)); }
Json rowsOf(const Json& object, const char* key) { return json_read::listValue(fieldOf(object, key)); }

// Gives nothing for a missing key or a value that is not a string. Comparing that empty result
// with a literal is simply unequal, which the callers rely on instead of checking for presence
// first.
std::optional<QString> textOf(const Json& object, const char* key) {
  const Json& value = fieldOf(object, key);
  if (!value.is_string()) return std::nullopt;
  return jsonToQString(value);
}

// A non-empty text, else nothing.
std::optional<QString> filledTextOf(const Json& object, const char* key) {
  // An empty id or name counts as absent here, so the fallbacks in currentModel()'s callers apply:
  // {"displayName": ""} leads to the id being shown, not to a blank line.
  std::optional<QString> text = textOf(object, key);
  if (text && text->isEmpty()) return std::nullopt;
  return text;
}

// A missing status is not active, and neither is any status outside these three, so such runs
// vanish from the list and no longer block a model change.
bool isActiveStatus(const std::optional<QString>& status) {
  return status && (*status == QLatin1String("queued") || *status == QLatin1String("running") ||
                    *status == QLatin1String(kCancelRequested));
}

// All runs of all turns, in order, that are queued, running or being cancelled.
std::vector<Json> activeRuns(const Json& controls) {
  std::vector<Json> runs;
  for (const Json& turn : rowsOf(controls, "turns")) {
    for (const Json& run : rowsOf(turn, "runs")) {
      if (isActiveStatus(textOf(run, "status"))) runs.push_back(run);
    }
  }
  return runs;
}

// The member's own model, else its binding's fixed model, else the room's session model.
Json currentModel(const Json& member, const Json& controls) {
  // An absent or malformed memberModel reads as an empty object, which is what lets the next
  // source take over. A member with no model of its own and a binding of kind "fixed_binding"
  // shows the policy's model, even when that one is empty; any other kind falls through to the
  // session model.
  Json own = mapOf(member, "memberModel");
  if (!own.empty()) return own;
  const Json policy = mapOf(mapOf(mapOf(member, "agent"), "binding"), "modelPolicy");
  if (textOf(policy, "kind") == QStringLiteral("fixed_binding")) return mapOf(policy, "model");
  return mapOf(controls, "sessionModel");
}

QLabel* makeLabel(const QString& text, const QString& name, QWidget* parent, bool bold = false) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  // Names, run ids and error messages come from outside the page, so markup in them must appear as
  // typed and not be rendered.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  if (bold) {
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
  }
  return label;
}

// Scales the font by 1.15 in whichever unit it is set: 10 pt becomes 11.5 pt, while 14 px becomes
// 16.1 and is rounded to 16 px. Qt reports -1 for the unit that is not in use, hence the checks
// for a positive size.
QLabel* makeHeading(const QString& text, const QString& name, QWidget* parent) {
  QLabel* heading = makeLabel(text, name, parent, true);
  QFont font = heading->font();
  // The theme's fonts may be sized in pixels, with no point size to scale.
  if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * 1.15);
  else if (font.pixelSize() > 0) font.setPixelSize(qRound(font.pixelSize() * 1.15));
  heading->setFont(font);
  return heading;
}

QFrame* makeCard(const QString& name, QWidget* parent) {
  auto* card = new QFrame(parent);
  card->setObjectName(name);
  card->setAttribute(Qt::WA_StyledBackground);
  // The style sheet set in buildContent() selects cards by this property. QLabel derives from
  // QFrame, so a rule for QFrame alone would also draw a border around the labels inside a card.
  card->setProperty("roomControlsCard", true);
  return card;
}

// Changes only the text colour in the label's own palette; followMuted() calls it again with the
// new theme, since a colour set this way does not follow a switch by itself.
void setMuted(QLabel* label, const DrevikAppTheme& theme) {
  QPalette palette = label->palette();
  // The theme's muted text colour, readable on the card (a faded on-surface fell under 4.5:1).
  palette.setColor(QPalette::WindowText, labels::mutedTextColor(theme.colors));
  label->setPalette(palette);
}

// The muted text colour, taken again on every theme switch.
void followMuted(QLabel* label) {
  onThemeChange(label, [label](const DrevikAppTheme& theme) { setMuted(label, theme); }, "vorlix.roomControlsMuted");
}

// Accepts null, because the callers pass the result of findChild() straight in, and leaves a label
// alone when its text is already right, as it is on most polls.
void setLabelText(QLabel* label, const QString& text) {
  if (label && label->text() != text) label->setText(text);
}

}  // namespace

RoomControlsPage::RoomControlsPage(ChatService& service, QString conversationId, std::function<void()> onChanged,
                                   std::chrono::milliseconds refreshInterval, QWidget* parent)
    : QWidget(parent),
      service_(service),
      conversationId_(std::move(conversationId)),
      onChanged_(std::move(onChanged)),
      scope_(service.requestScope()) {
  // The widgets are created first, then rebuild() fills in their texts, and only then does the
  // first load start. rebuild() needs the app bar, progress bar, error label and column layout,
  // and load() may stop pollTimer_, so those must exist before the last three calls.
  setObjectName(QStringLiteral("room-controls-page"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scaffold = new PageScaffold(this);
  outer->addWidget(scaffold);

  appBar_ = new AppBar(QString(), scaffold);
  auto* refreshButton = new QToolButton(appBar_);
  refreshButton->setObjectName(QStringLiteral("room-controls-refresh"));
  refreshButton->setIcon(AppIcon::icon(kRefreshGlyph));
  refreshButton->setIconSize(QSize(20, 20));
  setButtonVariant(refreshButton, ButtonVariant::icon);
  connect(refreshButton, &QToolButton::clicked, this, [this] { refresh(); });
  refreshButton_ = refreshButton;
  appBar_->addAction(refreshButton);
  scaffold->setAppBar(appBar_);

  auto* scroll = new QScrollArea(scaffold);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget(scroll);
  auto* row = new QHBoxLayout(body);
  row->setContentsMargins(16, 12, 16, 24);
  // The two stretches of 1 against 1000 give the column nearly the whole width until it reaches
  // its maximum, after which they share the rest and centre it. In a body 1200 wide, 1168 remain
  // inside the margins; the column takes 980 and about 94 are left on each side.
  row->addStretch(1);
  column_ = new QWidget(body);
  column_->setObjectName(QStringLiteral("room-controls-column"));
  column_->setMaximumWidth(kMaxColumnWidth);
  column_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  row->addWidget(column_, 1000);
  row->addStretch(1);
  columnLayout_ = new QVBoxLayout(column_);
  columnLayout_->setContentsMargins(0, 0, 0, 0);
  columnLayout_->setSpacing(12);

  progress_ = new QProgressBar(column_);
  progress_->setObjectName(QStringLiteral("room-controls-progress"));
  // An equal minimum and maximum of 0 makes Qt show a busy bar without a percentage, as the length
  // of a request is not known.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setMaximumHeight(4);
  columnLayout_->addWidget(progress_);
  error_ = makeLabel(QString(), QStringLiteral("room-controls-error"), column_);
  labels::setTextColor(error_, &ColorRoles::error);
  columnLayout_->addWidget(error_);
  // This stretch must stay the last item of the column: it keeps the content at the top, and
  // buildContent() inserts the content at count() - 1, directly before it.
  columnLayout_->addStretch(1);
  scroll->setWidget(body);
  scaffold->setBody(scroll);

  pollTimer_ = new QTimer(this);
  pollTimer_->setInterval(refreshInterval);
  connect(pollTimer_, &QTimer::timeout, this, &RoomControlsPage::tick);

  // With neither controls nor an error yet, this first pass shows the progress bar and keeps the
  // content hidden.
  rebuild();
  refresh();
  pollTimer_->start();
}

RoomControlsPage::~RoomControlsPage() = default;

bool RoomControlsPage::isPolling() const { return pollTimer_->isActive(); }

void RoomControlsPage::refresh() { launch(load(), QString::fromLatin1(kTag)); }

// Polling skips its turn while a change is under way, since the change calls load() itself once
// the service has answered.
void RoomControlsPage::tick() {
  if (!busy_) refresh();
}

bool RoomControlsPage::scopeHolds() const { return service_.requestScope() == scope_; }

QString RoomControlsPage::text(const char16_t* english, const char16_t* chinese) const {
  // QLocale maps the old codes of a language onto it, so "zh" covers every Chinese locale.
  return QString::fromUtf16(locale().language() == QLocale::Chinese ? chinese : english);
}

// Every text is set again in place from the new locale, so the cards and their handlers stay as
// they are.
void RoomControlsPage::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LocaleChange) rebuild();
  QWidget::changeEvent(event);
}

// Fetches the controls once and shows the result or the failure. The scope is checked before
// loading_, so a call made while another is still waiting can mark the scope as lost, and the
// waiting one then drops its answer. scopeLost_ is not cleared again here, so returning to the
// first scope does not bring the page back.
QCoro::Task<void> RoomControlsPage::load() {
  QPointer<RoomControlsPage> self(this);
  if (scopeLost_ || !scopeHolds()) {
    // Bound to the account it was opened in: nothing of another one is shown or asked for.
    scopeLost_ = true;
    controls_.reset();
    errorText_ = QString::fromLatin1(kScopeChanged);
    pollTimer_->stop();
    rebuild();
    co_return;
  }
  // At most one request is open at a time; a poll that comes due during a slow one is dropped, not
  // queued.
  if (loading_) co_return;
  loading_ = true;
  std::optional<Json> result;
  std::optional<QString> failure;
  std::exception_ptr other;
  try {
    result = co_await service_.loadRoomControls(conversationId_);
  } catch (const ApiRequestException& e) {
    failure = e.message();
  } catch (...) {
    other = std::current_exception();
  }
  // The page may have been closed during the wait, so no member may be touched before this check.
  if (!self) co_return;
  loading_ = false;
  if (!scopeLost_ && (result || failure)) {
    if (result) {
      controls_ = std::move(result);
      errorText_.reset();
    } else {
      // controls_ keeps its last value on a failure, so the cards stay visible beneath the error
      // text, and the next successful load clears the message.
      errorText_ = failure;
    }
    rebuild();
  }
  // Anything but an API error is passed on only after loading_ is reset; thrown earlier, it would
  // leave the flag set and block every later load.
  if (other) std::rethrow_exception(other);
}

// Claims the page for one change, and refuses while another runs, before controls are loaded or
// when the scope has changed. A caller that gets true must reach endChange() on every path, or
// busy_ stays set, polling stays paused and the inputs stay disabled.
bool RoomControlsPage::beginChange() {
  if (busy_ || !controls_ || !scopeHolds()) return false;
  busy_ = true;
  errorText_.reset();
  rebuild();
  return true;
}

void RoomControlsPage::endChange(const QPointer<RoomControlsPage>& self, const std::optional<QString>& failure) {
  if (!self) return;
  // Without a failure the error text is left as it is, because the reload inside the change may
  // have just set one.
  if (failure) errorText_ = failure;
  busy_ = false;
  rebuild();
}

// Sends the new choice together with the room, thread and version from the loaded controls, tells
// the owner, then reloads. The parameters are taken by value, as the coroutine still needs them
// after it has suspended.
QCoro::Task<void> RoomControlsPage::changeMemberModel(QString participantId, QString logicalModelId) {
  if (!beginChange()) co_return;
  QPointer<RoomControlsPage> self(this);
  // Copied into the coroutine so that the owner is told of a completed change even if the page was
  // closed while the request was running.
  const std::function<void()> onChanged = onChanged_;
  const Json room = *controls_;
  const QString roomId = textOf(room, "roomId").value_or(QString());
  const QString threadId = textOf(room, "activeThreadId").value_or(QString());
  // Refers into the local copy of the controls, so that copy has to live as long as this
  // reference. A version that is missing or not an integer is sent as 0.
  const Json& version = fieldOf(room, "version");
  const qint64 expectedVersion = version.is_number_integer() ? version.get<qint64>() : 0;
  std::optional<QString> failure;
  std::exception_ptr other;
  try {
    co_await service_.selectMemberModel(logicalModelId, participantId, roomId, expectedVersion, threadId);
    if (onChanged) onChanged();
    // Checked again after the callback, which may itself have closed the page.
    if (self) co_await load();
  } catch (const ApiRequestException& e) {
    failure = e.message();
  } catch (...) {
    other = std::current_exception();
  }
  endChange(self, failure);
  if (other) std::rethrow_exception(other);
}

QCoro::Task<void> RoomControlsPage::cancelTask(QString runId) {
  if (!beginChange()) co_return;
  QPointer<RoomControlsPage> self(this);
  const std::function<void()> onChanged = onChanged_;
  std::optional<QString> failure;
  std::exception_ptr other;
  try {
    const QString status = co_await service_.cancelRun(runId);
    if (self) {
      // The id is remembered because a later load may still report the run as "running";
      // rebuildContent() then keeps showing it as waiting, without a cancel button. Any other
      // answer leaves the display to the status that the next load brings.
      if (status == QLatin1String(kCancelRequested)) cancelRequested_.insert(runId);
      rebuild();
    }
    if (onChanged) onChanged();
    if (self) co_await load();
  } catch (const ApiRequestException& e) {
    failure = e.message();
  } catch (...) {
    other = std::current_exception();
  }
  endChange(self, failure);
  if (other) std::rethrow_exception(other);
}

void RoomControlsPage::rebuild() {
  appBar_->setTitle(text(u"Models and tasks", u"模型与任务"));
  refreshButton_->setToolTip(text(u"Refresh", u"刷新"));
  refreshButton_->setEnabled(!busy_);
  // The bar stands for a change or the very first load. A poll with controls or an error already
  // on screen does not show it, so the layout does not jump at each interval.
  progress_->setVisible(busy_ || (!controls_ && !errorText_));
  error_->setVisible(errorText_.has_value());
  error_->setText(errorText_.value_or(QString()));
  rebuildContent();
}

// Creates the fixed frame of the content once: two headings, the line for no runs and two boxes
// whose rows are managed by key. Texts stay empty here, since rebuildContent() sets them after
// every change of data or language.
void RoomControlsPage::buildContent() {
  content_ = new QWidget(column_);
  setThemedStyleSheet(content_, [](const DrevikAppTheme& theme) {
    return QStringLiteral("QFrame[roomControlsCard=\"true\"] { background: %1; border: 1px solid %2; "
                          "border-radius: 12px; }")
        .arg(theme.components.cardBackground.name(QColor::HexArgb), theme.colors.outlineVariant.name(QColor::HexArgb));
  });
  auto* layout = new QVBoxLayout(content_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  membersHeading_ = makeHeading(QString(), QStringLiteral("room-controls-members-heading"), content_);
  layout->addWidget(membersHeading_);
  auto* members = new QWidget(content_);
  auto* membersLayout = new QVBoxLayout(members);
  membersLayout->setContentsMargins(0, 0, 0, 0);
  membersLayout->setSpacing(12);
  memberRows_ = new KeyedRows(membersLayout, 0, this);
  membersBox_ = members;
  layout->addWidget(members);
  layout->addSpacing(8);
  runsHeading_ = makeHeading(QString(), QStringLiteral("room-controls-runs-heading"), content_);
  layout->addWidget(runsHeading_);
  noRuns_ = makeLabel(QString(), QStringLiteral("room-controls-no-runs"), content_);
  followMuted(noRuns_);
  layout->addWidget(noRuns_);
  auto* runs = new QWidget(content_);
  auto* runsLayout = new QVBoxLayout(runs);
  runsLayout->setContentsMargins(0, 0, 0, 0);
  runsLayout->setSpacing(12);
  runRows_ = new KeyedRows(runsLayout, 0, this);
  runsBox_ = runs;
  layout->addWidget(runs);
  // Before the closing stretch of the column.
  columnLayout_->insertWidget(columnLayout_->count() - 1, content_);
  // Stays hidden until rebuildContent() finds loaded controls, so no headings appear above empty
  // lists during the first load.
  content_->hide();
}

QWidget* RoomControlsPage::makeMemberCard(const QString& key) {
  const bool team = key.startsWith(QLatin1String("team:"));
  // Takes everything after the first colon, so an id that contains colons survives: "team:a:b"
  // gives "a:b".
  const QString participantId = key.section(QLatin1Char(':'), 1);
  QFrame* card = makeCard(QStringLiteral("room-controls-member-") + participantId, nullptr);
  auto* cardLayout = new QVBoxLayout(card);
  cardLayout->setContentsMargins(16, 12, 16, 12);
  cardLayout->setSpacing(8);
  cardLayout->addWidget(makeLabel(QString(), QStringLiteral("room-controls-member-title"), card, true));
  // A team member gets a selection field, any other a plain line of text. updateMemberCard() tells
  // the two apart by whether it finds this field, so its object name must match there.
  if (team) {
    auto* field = new ModalSelectField(card);
    field->setObjectName(QStringLiteral("room-controls-model"));
    field->setModalKey(QStringLiteral("room-controls-model-menu"));
    cardLayout->addWidget(field);
  } else {
    auto* line = new QWidget(card);
    line->setObjectName(QStringLiteral("room-controls-model-line"));
    auto* lineLayout = new QVBoxLayout(line);
    lineLayout->setContentsMargins(0, 0, 0, 0);
    lineLayout->setSpacing(2);
    lineLayout->addWidget(makeLabel(QString(), QStringLiteral("room-controls-model-member"), line));
    QLabel* model = makeLabel(QString(), QStringLiteral("room-controls-model-text"), line);
    followMuted(model);
    lineLayout->addWidget(model);
    cardLayout->addWidget(line);
  }
  return card;
}

// Brings a card in line with its entry. The keys read here must be the ones rebuildContent()
// writes for that kind of room: options, value and choosable for a team, model otherwise.
void RoomControlsPage::updateMemberCard(QWidget* card, const Json& entry) {
  const QString participantId = jsonToQString(entry["participantId"]);
  const QString name = jsonToQString(entry["name"]);
  setLabelText(card->findChild<QLabel*>(QStringLiteral("room-controls-member-title")), name);
  if (auto* field = card->findChild<ModalSelectField*>(QStringLiteral("room-controls-model"))) {
    field->setLabel(text(u"Model", u"模型"));
    QList<ModalSelectOption> choices;
    for (const Json& choice : entry["options"]) {
      choices.append(ModalSelectOption(jsonToQString(choice["value"]), jsonToQString(choice["label"]), std::nullopt,
                                       choice["enabled"].get<bool>()));
    }
    // Options and value are set only when they changed, so an open menu is left alone.
    const QString signature = encodeJson(entry["options"]);
    // The encoded options are kept as a property on the field itself, so the comparison lasts as
    // long as the card and starts empty with a new one.
    if (field->property("roomControlsOptions").toString() != signature) {
      field->setProperty("roomControlsOptions", signature);
      field->setOptions(std::move(choices));
    }
    // No current model is stored as null and becomes an invalid QVariant, which is distinct from a
    // model whose id is an empty string.
    const QVariant value = entry["value"].is_string() ? QVariant(jsonToQString(entry["value"])) : QVariant();
    if (field->value() != value) field->setValue(value);
    const bool choosable = entry["choosable"].get<bool>();
    // The handler is touched only when the field has to switch between enabled and disabled. It
    // can stay otherwise, because a card belongs to one participant id for its whole life.
    if (field->isFieldEnabled() != choosable) {
      if (choosable) {
        QPointer<RoomControlsPage> self(this);
        field->setOnChanged([self, participantId](const QVariant& chosen) {
          if (self) launch(self->changeMemberModel(participantId, chosen.toString()), QString::fromLatin1(kTag));
        });
      } else {
        field->setOnChanged({});
      }
    }
  } else {
    setLabelText(card->findChild<QLabel*>(QStringLiteral("room-controls-model-member")), name);
    setLabelText(card->findChild<QLabel*>(QStringLiteral("room-controls-model-text")), jsonToQString(entry["model"]));
  }
}

// The run id is the row's key, so its label and the cancel handler are fixed at creation, and
// updateRunCard() has only the state text and the button to change.
QWidget* RoomControlsPage::makeRunCard(const QString& runId) {
  QFrame* card = makeCard(QStringLiteral("room-controls-run-") + runId, nullptr);
  auto* cardLayout = new QHBoxLayout(card);
  cardLayout->setContentsMargins(16, 12, 16, 12);
  cardLayout->setSpacing(12);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(makeLabel(runId, QStringLiteral("room-controls-run-id"), card, true));
  QLabel* state = makeLabel(QString(), QStringLiteral("room-controls-run-state"), card);
  followMuted(state);
  texts->addWidget(state);
  cardLayout->addLayout(texts, 1);
  auto* cancel = new QPushButton(AppIcon::icon(kStopGlyph), QString(), card);
  cancel->setObjectName(QStringLiteral("room-controls-cancel"));
  setButtonVariant(cancel, ButtonVariant::outlined);
  QPointer<RoomControlsPage> self(this);
  connect(cancel, &QPushButton::clicked, this, [self, runId] {
    if (self) launch(self->cancelTask(runId), QString::fromLatin1(kTag));
  });
  cardLayout->addWidget(cancel, 0, Qt::AlignVCenter);
  return card;
}

void RoomControlsPage::updateRunCard(QWidget* card, const Json& entry) {
  setLabelText(card->findChild<QLabel*>(QStringLiteral("room-controls-run-state")), jsonToQString(entry["state"]));
  auto* cancel = card->findChild<QPushButton*>(QStringLiteral("room-controls-cancel"));
  labels::setPlainText(cancel, text(u"Cancel task", u"取消任务"));
  cancel->setAccessibleName(cancel->text());
  cancel->setVisible(entry["cancel"].get<bool>());
  // During any change all cancel buttons are disabled, not just that of the affected run, since
  // beginChange() accepts one change at a time.
  cancel->setEnabled(!busy_);
}

void RoomControlsPage::rebuildContent() {
  if (!content_) buildContent();
  membersHeading_->setText(text(u"Member models", u"成员模型"));
  runsHeading_->setText(text(u"Active tasks", u"进行中的任务"));
  noRuns_->setText(text(u"No active tasks", u"暂无进行中的任务"));

  // What the content shows, first as data, then set on the rows that show it.
  QHash<QString, Json> memberEntries;
  QStringList memberKeys;
  QHash<QString, Json> runEntries;
  QStringList runKeys;
  if (controls_) {
    const Json& controls = *controls_;
    const bool team = textOf(controls, "shape") == QStringLiteral("team");
    const std::vector<Json> runs = activeRuns(controls);
    // Participants with an active run, collected first because their model may not be changed
    // until the run is over.
    QSet<QString> working;
    for (const Json& run : runs) {
      if (const std::optional<QString> participant = textOf(run, "participantId")) working.insert(*participant);
    }
    const Json options = mapOf(controls, "modelOptions");
    for (const Json& member : rowsOf(controls, "roster")) {
      if (textOf(member, "kind") != QStringLiteral("agent")) continue;
      const QString participantId = textOf(member, "participantId").value_or(QString());
      const QString name = textOf(member, "displayName").value_or(QString());
      const Json model = currentModel(member, controls);
      const std::optional<QString> currentId = filledTextOf(model, "logicalModelId");
      const std::optional<QString> modelName = filledTextOf(model, "displayName");
      Json entry = {{"participantId", jsonString(participantId)}, {"name", jsonString(name)}};
      if (team) {
        const std::string key = participantId.toStdString();
        const Json offered = rowsOf(options, key.c_str());
        Json choices = Json::array();
        bool offersCurrent = false;
        for (const Json& option : offered) {
          offersCurrent = offersCurrent || (currentId && textOf(option, "id") == *currentId);
        }
        // A current model that is no longer offered is put first as a disabled choice, so the
        // field can still name it. With current "m1" called "Alpha" and "m2" and "m3" offered, the
        // list reads "Alpha · Unavailable", then the names of m2 and m3.
        if (currentId && !offersCurrent) {
          const QString label = modelName.value_or(*currentId) + QStringLiteral(" · ") +
                                text(u"Unavailable", u"已不可用");
          choices.push_back({{"value", jsonString(*currentId)}, {"label", jsonString(label)}, {"enabled", false}});
        }
        for (const Json& option : offered) {
          choices.push_back({{"value", jsonString(textOf(option, "id").value_or(QString()))},
                             {"label", jsonString(textOf(option, "displayName").value_or(QString()))},
                             {"enabled", true}});
        }
        // Only an explicit "unavailable" blocks the choice; a member without readiness data counts
        // as ready.
        const bool ready = textOf(mapOf(mapOf(member, "agent"), "readiness"), "status") != QStringLiteral("unavailable");
        entry["options"] = std::move(choices);
        entry["value"] = currentId ? jsonString(*currentId) : Json(nullptr);
        // The model can be chosen only if no change is running, the member has no active run,
        // something is offered and the member is ready. The disabled entry for a vanished model
        // does not count as an offer.
        entry["choosable"] = !busy_ && !working.contains(participantId) && !offered.empty() && ready;
      } else {
        // Prefers the model's name, then its id, then a dash when neither is known.
        entry["model"] = jsonString(modelName ? *modelName : currentId ? *currentId : QStringLiteral("—"));
      }
      // A member shown another way (a room that became a team) gets a card of that kind.
      const QString key = (team ? QStringLiteral("team:") : QStringLiteral("solo:")) + participantId;
      // Each key may stand for one row only, so for a repeated participant the first entry wins;
      // repeated run ids are treated the same way below.
      if (memberEntries.contains(key)) continue;
      memberKeys.append(key);
      memberEntries.insert(key, std::move(entry));
    }
    for (const Json& run : runs) {
      const QString runId = textOf(run, "runId").value_or(QString());
      if (runEntries.contains(runId)) continue;
      const QString status = textOf(run, "status").value_or(QString());
      // A cancellation counts as pending if the service says so or if this page has had one
      // accepted. Since activeRuns() lets through three statuses, what is neither waiting nor
      // queued is shown as running.
      const bool waiting = status == QLatin1String(kCancelRequested) || cancelRequested_.contains(runId);
      const QString state = waiting ? text(u"Cancellation requested; waiting for confirmation", u"正在取消，等待服务端确认")
                            : status == QLatin1String("queued") ? text(u"Queued", u"排队中")
                                                                : text(u"Running", u"执行中");
      const Json& cancellable = fieldOf(run, "cancellable");
      runKeys.append(runId);
      runEntries.insert(runId, {{"runId", jsonString(runId)},
                                {"state", jsonString(state)},
                                {"cancel", !waiting && json_read::isTrue(cancellable)}});
    }
  }
  // The update callbacks refer to the local entry maps, so they are valid only during these calls.
  memberRows_->sync(memberKeys, [this](const QString& key) { return makeMemberCard(key); },
                    [this, &memberEntries](QWidget* row, const QString& key) { updateMemberCard(row, memberEntries[key]); });
  runRows_->sync(runKeys, [this](const QString& key) { return makeRunCard(key); },
                 [this, &runEntries](QWidget* row, const QString& key) { updateRunCard(row, runEntries[key]); });
  // A card whose key went is hidden and deleted later; until then it leaves the page's tree, so
  // nothing looking for the page's cards finds it.
  for (auto [box, rows] : {std::pair{membersBox_, memberRows_}, std::pair{runsBox_, runRows_}}) {
    QSet<QWidget*> current;
    for (const QString& key : rows->keys()) current.insert(rows->row(key));
    // Only direct children are looked at, because the labels within a card are QFrames too and
    // would otherwise be torn out of it.
    for (QFrame* card : box->findChildren<QFrame*>(Qt::FindDirectChildrenOnly)) {
      if (!current.contains(card)) card->setParent(nullptr);
    }
  }
  noRuns_->setVisible(runKeys.isEmpty());
  // Without controls the content is not shown, and is not what the page holds.
  content_->setObjectName(controls_ ? QStringLiteral("room-controls-content") : QString());
  content_->setVisible(controls_.has_value());
}

// Opens the page on the navigator found from the context and returns it, or returns null without
// creating anything when there is none. The page is created without a parent and handed to the
// navigator.
RoomControlsPage* openRoomControlsPage(const QWidget* context, ChatService& service, QString conversationId,
                                       std::function<void()> onChanged, std::chrono::milliseconds refreshInterval) {
  Navigator* navigator = Navigator::maybeOf(context);
  if (!navigator) return nullptr;
  auto* page = new RoomControlsPage(service, std::move(conversationId), std::move(onChanged), refreshInterval);
  navigator->pushRoute(page, RouteSettings{QStringLiteral("/chat/room-controls"), {}});
  return page;
}

}  // namespace vorlix
