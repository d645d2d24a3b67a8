/*
 * Shows the media of one episode version and runs the delivery actions on it: export a manifest,
 * start a bundle, an audio repair or a draft, and adopt a repaired take. load() fetches the
 * manifest and the jobs, items() filters out reported entries, and the other methods work from
 * that filtered list. State changes mostly end in the changed signal, which runs rebuild() and
 * updates the widgets in place. loading_ and starting_ keep requests from overlapping, and a
 * single-shot timer repeats load() while a delivery task is unfinished. After an await, the
 * coroutines check that the page still exists and that the user and organisation still match
 * before they use its state.
 */
#include "app/features/studio/tovaro/tovaro_delivery_page.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QSignalBlocker>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/errors.h"
#include "app/core/json/json_indented.h"
#include "app/core/reports/content_report_scope.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/studio/shared/tovaro/tovaro_service.h"
#include "app/features/studio/shared/tovaro/tovaro_strings.h"
#include "app/features/studio/shared/tovaro/tovaro_values.h"
#include "app/features/studio/shared/tovaro/tovaro_versions.h"
#include "app/features/studio/tovaro/tovaro_content_reporting.h"
#include "app/features/studio/tovaro/tovaro_text_save.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/keyed_rows.h"
#include "app/platform/page_scaffold.h"
#include "app/platform/refresh_shortcut.h"
#include "app/platform/system/app_lifecycle.h"

namespace vorlix {

namespace {

const QString kTag = QStringLiteral("[tovaro:delivery]");
constexpr char32_t kRefreshGlyph = 0xE145;  // refresh-cw
// These three texts are thrown or stored as FormatException, and updateContent passes the stored
// error through tovaroError before showing it.
constexpr char kVersionChanged[] = "Episode version changed; reload before starting a task";
constexpr char kUnavailable[] = "Selected media version unavailable";
constexpr char kOutdated[] = "Selected media version outdated";
constexpr int kDraftRootLimit = 400;

// Each name serves both as a header cell and as the field looked up in an item, so renaming a
// column also changes what is read.
const char* const kCsvColumns[] = {"id",    "name",  "kind",      "status",  "episodeNumber", "episodeVersionId",
                                   "model", "bytes", "available", "adopted", "final"};

// A value of another type gives an empty string, so callers can compare the result with a kind or
// a status without checking the type first.
QString textOf(const Json& value) { return value.is_string() ? jsonToQString(value) : QString(); }

// An id as text: the string itself, else its JSON text (nothing for null).
QString idOf(const Json& item) {
  const Json& id = tovaro::field(item, "id");
  if (id.is_string()) return jsonToQString(id);
  return id.is_null() ? QString() : encodeJson(id);
}

// The comparison is with the JSON value true itself, so a number 1 or the text "true" does not
// count.
bool isTrue(const Json& item, const char* key) { return tovaro::field(item, key) == Json(true); }

// White space as a script's "\s" reads it, for the formula guard.
bool isScriptSpace(QChar c) { return c.isSpace() || c == QChar(0xFEFF); }

// The first character that is not white space decides: "  =A1" counts as a formula, "a=1" does
// not, and an empty or blank text does not either.
bool startsLikeFormula(const QString& text) {
  for (QChar c : text) {
    if (isScriptSpace(c)) continue;
    return c == u'=' || c == u'+' || c == u'@' || c == u'-';
  }
  return false;
}

QString plainText(const Json& value) {
  if (value.is_string()) return jsonToQString(value);
  if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  if (value.is_number_float()) {
    QString text = encodeJson(value);
    if (text.endsWith(QStringLiteral(".0"))) text.chop(2);
    return text;
  }
  return encodeJson(value);
}

// The apostrophe makes a spreadsheet read the cell as text. It is added to strings alone, so the
// text "-5" gets one while the number -5 stays a number. Null gives an empty quoted cell, and
// inner quotes are doubled, so a"b becomes "a""b".
QString csvCell(const Json& value) {
  QString text;
  if (!value.is_null()) {
    text = plainText(value);
    if (value.is_string() && startsLikeFormula(text)) text.prepend(u'\'');
  }
  text.replace(QStringLiteral("\""), QStringLiteral("\"\""));
  return u'"' + text + u'"';
}

// Plain text format matters because names and error messages come from outside the page; with Qt's
// automatic detection, one that holds tags could be drawn as rich text.
QLabel* textLabel(const QString& value, const QString& key, QWidget* parent) {
  auto* label = new QLabel(value, parent);
  label->setObjectName(key);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

}  // namespace

// Rows are joined with CR LF and the last one has no line break after it. The leading U+FEFF is
// the byte order mark by which spreadsheet programs recognise a Unicode file. A manifest without
// items gives the header row alone.
QString tovaroManifestCsv(const Json& manifest) {
  QStringList rows;
  QStringList header;
  for (const char* column : kCsvColumns) header << csvCell(Json(column));
  rows << header.join(u',');
  for (const Json* item : tovaro::rowsOf(tovaro::field(manifest, "items"))) {
    QStringList cells;
    for (const char* column : kCsvColumns) cells << csvCell(tovaro::field(*item, column));
    rows << cells.join(u',');
  }
  return QChar(0xFEFF) + rows.join(QStringLiteral("\r\n"));
}

// Judges the form of the path alone and does not look at the disk, since the folder is on the
// user's own computer. Both "/home/a/drafts" and "C:\Drafts\" pass; "drafts" and "C:drafts" do
// not.
bool tovaroValidDraftRoot(const QString& path) {
  // Checked on the untrimmed text, because trimmed() would drop a line break at either end and let
  // such a path through.
  if (path.contains(QChar(0)) || path.contains(u'\r') || path.contains(u'\n')) return false;
  QString text = path.trimmed();
  // Backslashes are unified first, so one set of tests covers both styles. Trailing slashes then
  // go, which turns "C:\" into "C:" and "/" into nothing: a bare root fails the tests below.
  text.replace(u'\\', u'/');
  while (text.endsWith(u'/')) text.chop(1);
  const bool drive = text.size() >= 3 && text[0].isLetter() && text[0].unicode() < 128 && text[1] == u':' &&
                     text[2] == u'/';
  if (!text.startsWith(u'/') && !drive) return false;
  // Whole segments are compared, so "/a/../b" is refused while "/a..b" passes.
  return !text.split(u'/').contains(QStringLiteral(".."));
}

// Builds the two pages of the stack, connects the signals, then draws once and starts the first
// load. The page keeps pointers to the service and the auth controller, so both must outlive it;
// without given dialogs it uses the system ones.
TovaroDeliveryPage::TovaroDeliveryPage(TovaroProject project, TovaroSession session, TovaroService& service,
                                       AuthSessionController& auth, TovaroDeliveryEnvironment environment,
                                       QWidget* parent)
    : QWidget(parent),
      project_(std::move(project)),
      session_(std::move(session)),
      service_(&service),
      auth_(&auth),
      lifecycle_(environment.lifecycle),
      dialogs_(environment.dialogs ? environment.dialogs : &FileDialogs::system()),
      openMedia_(std::move(environment.openMedia)) {
  setObjectName(QStringLiteral("tovaro-delivery"));
  // A document without a whole episode number counts as episode 1. Episode and version are read
  // once here, and later loads are checked against them.
  episode_ = tovaro::integerValue(tovaro::field(project_.document, "episodeNumber")).value_or(1);
  version_ = tovaroVersionId(project_.document);
  // Single shot, because load() starts it again at its end if there is still something to wait
  // for. The interval thus counts from the end of one load, and a slow request does not pile up
  // polls.
  pollTimer_.setSingleShot(true);
  pollTimer_.setInterval(environment.pollIntervalMs);
  connect(&pollTimer_, &QTimer::timeout, this, [this] { launch(load(), kTag); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  modes_ = new QStackedWidget(this);
  layout->addWidget(modes_);
  auto* scaffold = new PageScaffold;
  appBar_ = new AppBar(QString(), scaffold);
  refresh_ = new QToolButton(appBar_);
  refresh_->setObjectName(QStringLiteral("tovaro-delivery-refresh"));
  refresh_->setIcon(AppIcon::icon(kRefreshGlyph));
  setButtonVariant(refresh_, ButtonVariant::icon);
  appBar_->addAction(refresh_);
  scaffold->setAppBar(appBar_);
  auto* scroll = new QScrollArea(scaffold);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* body = new QWidget;
  bodyLayout_ = new QVBoxLayout(body);
  bodyLayout_->setContentsMargins(24, 8, 24, 24);
  // The stretch takes the spare height. makeContent later inserts the content at index 0, above
  // it, so the content stays at the top.
  bodyLayout_->addStretch(1);
  scroll->setWidget(body);
  scaffold->setBody(scroll);
  modes_->addWidget(scaffold);
  auto* changedPage = new PageScaffold;
  changedBar_ = new AppBar(QString(), changedPage);
  changedPage->setAppBar(changedBar_);
  changedText_ = new QLabel(changedPage);
  changedText_->setObjectName(QStringLiteral("tovaro-delivery-changed"));
  changedText_->setAlignment(Qt::AlignCenter);
  changedText_->setWordWrap(true);
  changedPage->setBody(changedText_);
  modes_->addWidget(changedPage);

  // Pulling to refresh is F5 here; the app-bar button runs the same refresh.
  refreshShortcut_ = new RefreshShortcut(this, [this] { return refreshNow(); });
  connect(refresh_, &QToolButton::clicked, this, [this] { refreshShortcut_->trigger(); });

  // The user at the time of opening is what valid() compares with later.
  userId_ = auth.userId();
  connect(auth_, &AuthSessionController::changed, this, &TovaroDeliveryPage::authChanged);
  if (lifecycle_) {
    connect(lifecycle_, &AppLifecycle::stateChanged, this, &TovaroDeliveryPage::lifecycleChanged);
  }
  // Methods that change state emit changed instead of touching the widgets; rebuild() is the one
  // place that redraws from the state.
  connect(this, &TovaroDeliveryPage::changed, this, &TovaroDeliveryPage::rebuild);
  rebuild();
  launch(load(), kTag);
}

TovaroDeliveryPage::~TovaroDeliveryPage() { pollTimer_.stop(); }

// ---- derived ----

bool TovaroDeliveryPage::valid() const {
  // scopeChanged_ is never reset, so a page that has once lost its user or organisation stays
  // closed even when the user switches back.
  if (scopeChanged_ || auth_->userId() != userId_) return false;
  // The effective organisation, as every other studio page compares it: a member working in
  // his personal organisation has no current one.
  std::optional<QString> org = auth_->currentOrgId();
  if (!org) org = auth_->personalOrgId();
  return org && *org == session_.orgId;
}

// Without a report controller nothing is being waited for, and the page shows its items at once.
bool TovaroDeliveryPage::reportsLoading() const {
  const ReportedContentController* controller = ContentReportScope::controllerOf(this);
  return controller && !controller->remoteLoaded();
}

// Builds the same target a report of this job would send, so hiding and reporting agree on the
// job's identity.
bool TovaroDeliveryPage::hidden(const TovaroJob& job) const {
  return isContentReported(this, tovaroReportTarget(session_.orgId, project_.id, job));
}

// Finds the loaded job behind a manifest row, since that one has the full data. A row without a
// loaded job is turned into one from its own fields, with its mime moved into the result. If
// fromJson refuses those fields, id, kind, status and result are still set, which is enough for
// the hidden check and the job's identity.
TovaroJob TovaroDeliveryPage::jobOf(const Json& item) const {
  const QString id = idOf(item);
  for (const TovaroJob& job : jobs_) {
    if (job.id == id) return job;
  }
  Json fields = item.is_object() ? item : Json::object();
  Json result = Json::object();
  result["mime"] = tovaro::field(item, "mime");
  fields["result"] = std::move(result);
  try {
    return TovaroJob::fromJson(fields);
  } catch (const std::exception&) {
    TovaroJob job;
    job.id = id;
    job.kind = textOf(tovaro::field(item, "kind"));
    job.status = textOf(tovaro::field(item, "status"));
    job.result = fields["result"];
    return job;
  }
}

// The rows the user may see, in manifest order. The list is empty until the reports are loaded, so
// a reported item does not appear for a moment first. Each call filters again and returns copies,
// so a row from an earlier call may be out of date.
Json TovaroDeliveryPage::items() const {
  Json out = Json::array();
  if (reportsLoading() || !manifest_) return out;
  for (const Json* item : tovaro::rowsOf(tovaro::field(*manifest_, "items"))) {
    if (!hidden(jobOf(*item))) out.push_back(*item);
  }
  return out;
}

// Availability is needed for each action, and an audio repair takes videos only.
bool TovaroDeliveryPage::eligible(const Json& item) const {
  if (!isTrue(item, "available")) return false;
  return kind_ != u"repair_audio" || textOf(tovaro::field(item, "kind")) == u"video";
}

// The 12 is also written out in the repair note of updateContent, so the two must change together.
int TovaroDeliveryPage::limit() const { return kind_ == u"repair_audio" ? 12 : 200; }

// Delivery jobs of other episodes or of another version of this episode are left out, so they
// neither show in the task list nor keep the polling alive.
std::vector<TovaroJob> TovaroDeliveryPage::tasks() const {
  std::vector<TovaroJob> out;
  for (const TovaroJob& job : jobs_) {
    if ((job.kind == u"bundle" || job.kind == u"repair_audio" || job.kind == u"jianying") &&
        job.episodeNumber == episode_ && job.episodeVersionId == version_) {
      out.push_back(job);
    }
  }
  return out;
}

// The other manifest fields are kept as they came, while the item list is replaced by the filtered
// one: a reported item does not reach an exported file.
Json TovaroDeliveryPage::exportedManifest() const {
  Json out = manifest_ && manifest_->is_object() ? *manifest_ : Json::object();
  out["items"] = items();
  return out;
}

// ---- loading ----

QCoro::Task<void> TovaroDeliveryPage::load(bool clearError) {
  // One load at a time, and none while an action runs. start() and adoptRepair() must therefore
  // clear starting_ before they call load(), or it would return here.
  if (loading_ || starting_ || !valid()) co_return;
  pollTimer_.stop();
  loading_ = true;
  emit changed();
  QPointer<TovaroDeliveryPage> self(this);
  // Copies for use across the awaits: the second request is sent before the page's existence is
  // checked, so it must not read members.
  TovaroService* service = service_;
  const QString org = session_.orgId;
  const QString projectId = project_.id;
  const qint64 episode = episode_;
  Json manifest;
  std::vector<TovaroJob> loaded;
  std::exception_ptr failure;
  try {
    manifest = co_await service->deliveryManifest(org, projectId, episode);
    loaded = co_await service->jobs(org, projectId);
  } catch (...) {
    failure = std::current_exception();
  }
  // A result that arrives after the page is gone, or for a user or organisation no longer in
  // force, is dropped without touching the state.
  if (!self || !valid()) co_return;
  if (!failure && textOf(tovaro::field(manifest, "episodeVersionId")) != version_) {
    // Nothing is delivered from a version the user is not looking at.
    manifest_.reset();
    selected_.clear();
    failure = std::make_exception_ptr(FormatException(QString::fromLatin1(kVersionChanged)));
  }
  // After a failed request the previous manifest and jobs stay on screen beside the error.
  if (failure) {
    error_ = failure;
  } else {
    // Defaults are set on the first manifest alone; doing it on each poll would undo the user's
    // ticks. jobs_ must be in place before defaults(), because the hidden check looks jobs up
    // there.
    const bool first = !manifest_.has_value();
    manifest_ = std::move(manifest);
    jobs_ = std::move(loaded);
    // start() and adoptRepair() pass false, so the error they have just stored survives the reload
    // that follows.
    if (clearError) error_ = nullptr;
    if (first) defaults();
  }
  loading_ = false;
  // Polling goes on while the application is active and a task is queued, submitting or running.
  // After a failed load the old jobs decide, so one network error does not end the polling.
  const std::vector<TovaroJob> running = tasks();
  if (resumed_ && std::any_of(running.begin(), running.end(), [](const TovaroJob& job) {
        return job.status == u"queued" || job.status == u"submitting" || job.status == u"running";
      })) {
    pollTimer_.start();
  }
  emit changed();
}

QCoro::Task<void> TovaroDeliveryPage::refreshNow() { co_await load(); }

// Runs a waiting poll at once, and returns false if none was armed.
bool TovaroDeliveryPage::firePoll() {
  if (!pollTimer_.isActive()) return false;
  pollTimer_.stop();
  launch(load(), kTag);
  return true;
}

// Picks the starting selection for the current action: the first eligible rows up to the limit. A
// repair takes one video per shot, and prefers an adopted one.
void TovaroDeliveryPage::defaults() {
  std::vector<Json> list;
  for (const Json& item : items()) {
    if (eligible(item)) list.push_back(item);
  }
  const bool repair = kind_ == u"repair_audio";
  if (repair) {
    // A stable sort moves adopted takes to the front and otherwise keeps the manifest order. If
    // shot 3 has takes A and B and B is adopted, B is met first and A is skipped below.
    std::stable_sort(list.begin(), list.end(),
                     [](const Json& a, const Json& b) { return isTrue(a, "adopted") && !isTrue(b, "adopted"); });
  }
  selected_.clear();
  std::set<QString> shots;
  for (const Json& item : list) {
    if (selected_.size() >= limit()) break;
    // The JSON text of the shot id serves as the set key, so it need not be a number. Rows with a
    // null id share the key "null", and one of them at most is picked.
    if (repair && !shots.insert(encodeJson(tovaro::field(item, "shotId"))).second) continue;
    const QString id = idOf(item);
    if (!selected_.contains(id)) selected_ << id;
  }
}

// The data of the old scope is cleared before the signal, and rebuild() then shows the notice
// page. A change that leaves user and organisation the same does nothing.
void TovaroDeliveryPage::authChanged() {
  if (valid()) return;
  pollTimer_.stop();
  scopeChanged_ = true;
  manifest_.reset();
  jobs_.clear();
  selected_.clear();
  emit changed();
}

// Polling stops in any state but active. On return a load runs at once, and it arms the timer
// again if a task is still unfinished.
void TovaroDeliveryPage::lifecycleChanged(Qt::ApplicationState state) {
  resumed_ = state == Qt::ApplicationActive;
  pollTimer_.stop();
  if (resumed_ && valid()) launch(load(), kTag);
}

// ---- actions ----

void TovaroDeliveryPage::setKind(const QString& kind) {
  // The limit and the eligible rows depend on the action, so the selection is made anew and the
  // user's earlier ticks are dropped.
  kind_ = kind;
  defaults();
  emit changed();
}

// Runs on each keystroke. Only the start button depends on the folder, so a full rebuild is not
// needed.
void TovaroDeliveryPage::setDraftRoot(const QString& root) {
  draftRoot_ = root;
  updateStartButton();
}

void TovaroDeliveryPage::setSourceExportId(const QString& id) {
  sourceExportId_ = id;
  emit changed();
}

// Keeps the ids unique, because start() compares the size of the selection with the number of
// matching rows.
void TovaroDeliveryPage::toggle(const QString& itemId, bool checked) {
  if (checked) {
    if (!selected_.contains(itemId)) selected_ << itemId;
  } else {
    selected_.removeAll(itemId);
  }
  emit changed();
}

// Starts the chosen delivery. It repeats the checks behind the button, since the state may have
// changed after the last redraw, then compares the selection with what is visible now, sends the
// request and reloads. Failed preconditions end it silently, while a selection that no longer
// holds stores an error.
QCoro::Task<void> TovaroDeliveryPage::start() {
  if (starting_ || loading_ || !valid() || session_.readonly || reportsLoading() || !manifest_) co_return;
  const bool draft = kind_ == u"jianying";
  if (draft) {
    if (!tovaroValidDraftRoot(draftRoot_)) co_return;
  } else if (selected_.isEmpty() || selected_.size() > limit()) {
    co_return;
  }
  const Json visible = items();
  // Follows the manifest order, not the order in which the rows were ticked.
  Json chosen = Json::array();
  for (const Json& item : visible) {
    if (selected_.contains(idOf(item)) && eligible(item)) chosen.push_back(jsonString(idOf(item)));
  }
  // A selected row that has since been reported, removed or made unavailable is missing from
  // `chosen`. With three ids selected and two found, the whole request is refused; the third is
  // not dropped unnoticed.
  bool refused = !draft && static_cast<qsizetype>(chosen.size()) != selected_.size();
  if (draft && !sourceExportId_.isEmpty()) {
    // The chosen source must still be a visible, available export: one reported since it was
    // chosen is never sent.
    refused = std::none_of(visible.begin(), visible.end(), [&](const Json& item) {
      return idOf(item) == sourceExportId_ && textOf(tovaro::field(item, "kind")) == u"export" &&
             isTrue(item, "available");
    });
  }
  if (refused) {
    error_ = std::make_exception_ptr(FormatException(QString::fromLatin1(kUnavailable)));
    emit changed();
    co_return;
  }
  // Set before the first await, so a second click finds it and returns at the top.
  starting_ = true;
  error_ = nullptr;
  emit changed();
  Json body = Json::object();
  body["kind"] = jsonString(kind_);
  body["episodeNumber"] = episode_;
  body["episodeVersionId"] = jsonString(version_);
  // A draft sends no job ids. Without a source export it is made from the shots adopted at
  // present, as the first entry of the source list says.
  body["jobIds"] = draft ? Json::array() : chosen;
  if (draft) {
    body["draftRoot"] = jsonString(draftRoot_);
    if (!sourceExportId_.isEmpty()) body["sourceExportId"] = jsonString(sourceExportId_);
  }
  QPointer<TovaroDeliveryPage> self(this);
  TovaroService* service = service_;
  const QString org = session_.orgId;
  const QString projectId = project_.id;
  std::exception_ptr failure;
  std::optional<TovaroJob> made;
  try {
    made = co_await service->deliver(org, projectId, body);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || !valid()) co_return;
  if (made) {
    // The new job shows at the top before the reload. Removing an entry with the same id first
    // keeps it from appearing twice if the server answers with a known job.
    std::erase_if(jobs_, [&](const TovaroJob& job) { return job.id == made->id; });
    jobs_.insert(jobs_.begin(), *made);
  }
  if (failure) error_ = failure;
  // Must come before load(), which returns at once while starting_ is set.
  starting_ = false;
  emit changed();
  co_await load(false);
}

// Makes a repaired take the chosen one of its shot. It works on a freshly fetched project, not on
// the page's copy, checks there that the take still fits the version, the shot and its references,
// and then saves. `item` is taken by value because the click handler's row is gone before the
// first request returns.
QCoro::Task<void> TovaroDeliveryPage::adoptRepair(Json item) {
  if (starting_ || !valid() || session_.readonly || reportsLoading()) co_return;
  starting_ = true;
  emit changed();
  QPointer<TovaroDeliveryPage> self(this);
  TovaroService* service = service_;
  const QString org = session_.orgId;
  const QString projectId = project_.id;
  std::exception_ptr failure;
  try {
    const TovaroProject loaded = co_await service->project(org, projectId);
    // The lines below read members, so the page must be known to exist first. The scope is checked
    // later, just before saving.
    if (!self) co_return;
    const Json document = tovaroChangeEpisode(loaded.document, episode_);
    if (tovaroVersionId(document) != version_) throw FormatException(QString::fromLatin1(kVersionChanged));
    const TovaroJob job = jobOf(item);
    const Json* shot = nullptr;
    for (const Json* row : tovaro::rowsOf(tovaro::field(document, "shots"))) {
      // The test of job.shotId is needed: two empty optionals compare equal, so a job without a
      // shot would otherwise match the first row without a whole-number id.
      if (job.shotId && tovaro::integerValue(tovaro::field(*row, "id")) == job.shotId) {
        shot = row;
        break;
      }
    }
    if (!shot || !job.matchesShot(*shot) || !job.matchesContext(document) || !job.matchesReferences(jobs_, document)) {
      throw FormatException(QString::fromLatin1(kOutdated));
    }
    // Asked again after the await, since the user may have switched organisation or reported the
    // take in the meantime. In that case nothing is saved and no error is stored.
    if (valid() && !hidden(job)) {
      Json chosen = tovaroChooseMedia(document, job);
      co_await service->save(org, loaded, std::move(chosen));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || !valid()) co_return;
  if (failure) error_ = failure;
  starting_ = false;
  emit changed();
  co_await load(false);
}

QCoro::Task<void> TovaroDeliveryPage::preview(TovaroJob job) {
  // Does nothing if the page was given no way to open media; the preview and save buttons are
  // disabled in the same case.
  if (!valid() || hidden(job) || reportsLoading() || !openMedia_) co_return;
  QPointer<TovaroDeliveryPage> self(this);
  // A copy: the page may close while the media page is open.
  const std::function<QCoro::Task<void>(TovaroJob)> opener = openMedia_;
  co_await opener(std::move(job));
  // The reload picks up what changed while the media page was open.
  if (self && valid()) co_await self->load();
}

QCoro::Task<void> TovaroDeliveryPage::exportJson() {
  // The text is made from the state at the moment of the click, so a poll that finishes while the
  // file dialog is open does not alter it. Episode 2 gives the name "episode-2-manifest.json".
  if (!manifest_ || reportsLoading()) co_return;
  const QString text = encodeJsonIndented(exportedManifest());
  co_await saveTovaroText(this, *dialogs_, text,
                          QStringLiteral("episode-%1-manifest.json").arg(episode_));
}

QCoro::Task<void> TovaroDeliveryPage::exportCsv() {
  if (!manifest_ || reportsLoading()) co_return;
  const QString text = tovaroManifestCsv(exportedManifest());
  co_await saveTovaroText(this, *dialogs_, text, QStringLiteral("episode-%1-manifest.csv").arg(episode_));
}

// ---- the screen ----

QString TovaroDeliveryPage::actionLabel(const QString& kind) const {
  // The manifest is made on the page and is not among the job kinds in tasks(), so its label is
  // given here; the other actions use the name of their job kind.
  const TovaroStrings texts(strings(this));
  return kind == u"manifest" ? texts.tovaroText(u"素材清单", u"Media inventory") : texts.tovaroKind(kind);
}

// Covers what can be told without going through the items. start() also checks that the selected
// rows are still there.
bool TovaroDeliveryPage::startEnabled() const {
  if (starting_ || loading_ || reportsLoading() || session_.readonly) return false;
  if (kind_ == u"jianying") return tovaroValidDraftRoot(draftRoot_);
  return !selected_.isEmpty() && selected_.size() <= limit();
}

void TovaroDeliveryPage::updateStartButton() {
  // A draft folder may be set before makeContent has made the button.
  if (startButton_) startButton_->setEnabled(startEnabled());
}

void TovaroDeliveryPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The texts are the language's in force: a live switch (or the page reaching the window that
  // holds the language) sets them again in place.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) rebuild();
}

// Brings the whole page in line with the state and may be called at any time after construction.
// Which of the two stack pages shows is decided first; the content is made on the first valid pass
// and updated after that.
void TovaroDeliveryPage::rebuild() {
  const TovaroStrings texts(strings(this));
  const QString title = texts.tovaroText(u"素材交付", u"Media delivery");
  appBar_->setTitle(title);
  changedBar_->setTitle(title);
  if (changedText_->text() != texts.tovaroWorkspaceChanged()) changedText_->setText(texts.tovaroWorkspaceChanged());
  const QString refreshTip = texts.tovaroText(u"刷新工作室", u"Refresh Studio");
  refresh_->setToolTip(refreshTip);
  refresh_->setAccessibleName(refreshTip);
  // Index 1 is the notice page. Returning here leaves the content as it was, hidden behind the
  // notice.
  if (!valid()) {
    modes_->setCurrentIndex(1);
    return;
  }
  modes_->setCurrentIndex(0);
  // The flag keeps later passes from connecting again, which would emit changed several times per
  // report.
  if (!reportScopeConnected_) {
    // The scope is found once the page sits in the window; its loads and reports redraw it.
    if (ContentReportScope* scope = ContentReportScope::nearest(this)) {
      reportScopeConnected_ = true;
      connect(scope, &ContentReportScope::changed, this, [this] { emit changed(); });
    }
  }
  refresh_->setEnabled(!loading_ && !starting_);
  // The page is made once; a change (a poll, a check, the action) updates it in place and the
  // lists keep their rows by key, so what has the focus, a press or an open menu stays.
  if (!content_) makeContent();
  updateContent();
}

namespace {

// Accepts a null label because callers pass findChild results, and a row of another make-up lacks
// some labels. Skipping an equal text spares a needless layout and redraw on each poll.
void setTextIfChanged(QLabel* label, const QString& text) {
  if (label && label->text() != text) label->setText(text);
}

QString flag(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }

}  // namespace

// Creates the widgets and their connections once, with empty texts. Texts, visibility and enabled
// state are left to updateContent, which must run after it. The handlers read the state when they
// fire, so they stay right without being connected again.
void TovaroDeliveryPage::makeContent() {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  // 1-3: progress, error, note.
  progress_ = new QProgressBar(content);
  progress_->setObjectName(QStringLiteral("tovaro-delivery-progress"));
  // A range from 0 to 0 turns the bar into a busy indicator, as there is no measure of progress.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setMaximumHeight(4);
  column->addWidget(progress_);
  errorLabel_ = textLabel(QString(), QStringLiteral("tovaro-delivery-error"), content);
  labels::setTextColor(errorLabel_, &ColorRoles::error);
  column->addWidget(errorLabel_);
  note_ = textLabel(QString(), QStringLiteral("tovaro-delivery-note"), content);
  column->addWidget(note_);

  // 4: the action.
  action_ = new ModalSelectField(content);
  action_->setObjectName(QStringLiteral("tovaro-delivery-action"));
  action_->setOnChanged([this](const QVariant& value) {
    // An action in progress was started with the current kind and selection, so a change is
    // ignored until it ends.
    if (!starting_) setKind(value.toString());
  });
  column->addWidget(action_);

  // 5: the two exports.
  manifestRow_ = new QWidget(content);
  auto* row = new QHBoxLayout(manifestRow_);
  row->setContentsMargins(0, 0, 0, 0);
  csv_ = new QPushButton(manifestRow_);
  csv_->setObjectName(QStringLiteral("tovaro-export-csv"));
  setButtonVariant(csv_, ButtonVariant::outlined);
  connect(csv_, &QPushButton::clicked, this, [this] { launch(exportCsv(), kTag); });
  row->addWidget(csv_);
  json_ = new QPushButton(manifestRow_);
  json_->setObjectName(QStringLiteral("tovaro-export-json"));
  setButtonVariant(json_, ButtonVariant::outlined);
  connect(json_, &QPushButton::clicked, this, [this] { launch(exportJson(), kTag); });
  row->addWidget(json_);
  row->addStretch(1);
  column->addWidget(manifestRow_);

  // 6
  repairNote_ = textLabel(QString(), QStringLiteral("tovaro-repair-note"), content);
  column->addWidget(repairNote_);

  // 7: the folder, the source and the note.
  jianying_ = new QWidget(content);
  auto* draft = new QVBoxLayout(jianying_);
  draft->setContentsMargins(0, 0, 0, 0);
  draft->setSpacing(8);
  rootLabel_ = textLabel(QString(), QStringLiteral("tovaro-draft-root-label"), jianying_);
  draft->addWidget(rootLabel_);
  root_ = new QLineEdit(draftRoot_, jianying_);
  root_->setObjectName(QStringLiteral("tovaro-draft-root"));
  root_->setPlaceholderText(QStringLiteral("C:/Users/Name/AppData/Local/JianyingPro/User Data/Projects/com.lveditor.draft"));
  root_->setMaxLength(kDraftRootLimit);
  rootLabel_->setBuddy(root_);
  // textEdited fires for typing and not for setText, so when updateContent writes the field it
  // does not come back here.
  connect(root_, &QLineEdit::textEdited, this, [this](const QString& text) { setDraftRoot(text); });
  draft->addWidget(root_);
  source_ = new ModalSelectField(jianying_);
  source_->setObjectName(QStringLiteral("tovaro-draft-source"));
  source_->setOnChanged([this](const QVariant& value) {
    if (!starting_ && !session_.readonly) setSourceExportId(value.toString());
  });
  draft->addWidget(source_);
  draftNote_ = textLabel(QString(), QStringLiteral("tovaro-draft-note"), jianying_);
  draft->addWidget(draftNote_);
  column->addWidget(jianying_);

  // 8: the items, kept by key.
  auto* items = new QVBoxLayout;
  items->setContentsMargins(0, 0, 0, 0);
  items->setSpacing(8);
  column->addLayout(items);
  itemRows_ = new KeyedRows(items, 0, content);

  // 9: the start button.
  auto* startButton = new QPushButton(content);
  startButton->setObjectName(QStringLiteral("tovaro-start-delivery"));
  setButtonVariant(startButton, ButtonVariant::filled);
  connect(startButton, &QPushButton::clicked, this, [this] {
    // Asked once more at the click, in case the state changed after the button was last updated.
    if (startEnabled()) launch(start(), kTag);
  });
  startButton_ = startButton;
  column->addWidget(startButton, 0, Qt::AlignLeft);

  // 10: read-only.
  readOnly_ = textLabel(QString(), QStringLiteral("tovaro-delivery-read-only"), content);
  column->addWidget(readOnly_);

  // 11: the tasks, kept by key.
  auto* tasks = new QVBoxLayout;
  tasks->setContentsMargins(0, 0, 0, 0);
  tasks->setSpacing(8);
  column->addLayout(tasks);
  taskRows_ = new KeyedRows(tasks, 0, content);

  content_ = content;
  bodyLayout_->insertWidget(0, content);
}

// Writes the current state into the widgets made by makeContent. The two lists are synced by key:
// a row is built for a new key, and its changing parts are set by the second callback.
void TovaroDeliveryPage::updateContent() {
  const TovaroStrings texts(strings(this));
  const bool readonly = session_.readonly;
  const bool reportsPending = reportsLoading();

  progress_->setVisible(loading_ || starting_ || reportsPending);
  errorLabel_->setVisible(static_cast<bool>(error_));
  if (error_) setTextIfChanged(errorLabel_, texts.tovaroError(error_));
  setTextIfChanged(note_, texts.tovaroText(u"仅处理本集当前制作版本，保留原始文件与历史，不调用生成模型。",
                                           u"Uses this episode’s current production version. Original files and "
                                           u"history are kept. No generation models are called."));

  action_->setLabel(texts.tovaroText(u"交付操作", u"Delivery action"));
  QList<ModalSelectOption> actions;
  for (const char* kind : {"manifest", "bundle", "repair_audio", "jianying"}) {
    actions << ModalSelectOption(QString::fromLatin1(kind), actionLabel(QString::fromLatin1(kind)));
  }
  action_->setOptionsIfChanged(actions);
  action_->setValue(kind_);
  action_->setEnabled(!starting_);

  const Json visible = items();
  manifestRow_->setVisible(kind_ == u"manifest");
  // Both export methods return early under the opposite condition, so the buttons match what a
  // click would do.
  const bool exportable = manifest_.has_value() && !reportsPending;
  labels::setPlainText(csv_, texts.tovaroText(u"导出 CSV", u"Export CSV"));
  labels::setPlainText(json_, texts.tovaroText(u"导出 JSON", u"Export JSON"));
  csv_->setEnabled(exportable);
  json_->setEnabled(exportable);

  repairNote_->setVisible(kind_ == u"repair_audio");
  setTextIfChanged(repairNote_,
                   texts.tovaroText(u"最多选择 12 个视频。修复编码、时间戳和声道；无音轨时仅补静音，不恢复对白。修复后采用新版本并重新合成。",
                                    u"Select up to 12 videos. Repair encoding, timing and channels. Missing audio receives "
                                    u"silence; dialogue is not restored. Adopt repaired takes and re-export."));

  jianying_->setVisible(kind_ == u"jianying");
  setTextIfChanged(rootLabel_, texts.tovaroText(u"电脑剪映草稿根目录", u"Desktop Jianying draft root"));
  root_->setAccessibleName(rootLabel_->text());
  // The field shows what is typed; only a value set from elsewhere is written back.
  if (root_->text() != draftRoot_) root_->setText(draftRoot_);
  root_->setEnabled(!starting_ && !readonly);
  source_->setLabel(texts.tovaroText(u"草稿来源", u"Draft source"));
  // The first entry has an empty id, which stands for no source export; start() then leaves
  // sourceExportId out of the request.
  QList<ModalSelectOption> sources{
      ModalSelectOption(QString(), texts.tovaroText(u"当前采用的镜头", u"Current selected shot videos"))};
  for (const Json& item : visible) {
    if (textOf(tovaro::field(item, "kind")) != u"export" || !isTrue(item, "available")) continue;
    const QString created = textOf(tovaro::field(item, "created"));
    // An export is listed by its creation text, or by its id when it has none, so no entry has an
    // empty label.
    sources << ModalSelectOption(idOf(item), created.isEmpty() ? idOf(item) : created);
  }
  source_->setOptionsIfChanged(sources);
  source_->setValue(sourceExportId_);
  source_->setEnabled(!starting_ && !readonly);
  setTextIfChanged(draftNote_, texts.tovaroText(u"生成 ZIP 后在电脑解压到填写的根目录，再导入剪映。",
                                                u"Extract the ZIP into this directory on your computer, then open "
                                                u"it in Jianying."));

  // 8: the items. A row's key tells its make-up; what changes within it is updated.
  QHash<QString, Json> byKey;
  QStringList itemKeys;
  if (kind_ != u"jianying") {
    for (const Json& item : visible) {
      // The key holds the row type, the id and two flags, as in "check|j7|10" for an item that is
      // available and not a repair. When availability changes, the key changes and the row is
      // built anew with or without its buttons; a new name or status leaves the key alone.
      const QString key = (kind_ == u"manifest" ? QStringLiteral("line|") : QStringLiteral("check|")) + idOf(item) +
                          u'|' + flag(isTrue(item, "available")) + flag(!tovaro::field(item, "repairedFrom").is_null());
      // Two rows with one key would clash in the list, so the first one wins.
      if (byKey.contains(key)) continue;
      byKey.insert(key, item);
      itemKeys << key;
    }
  }
  // Refers to a local map, and the update callbacks refer to local texts, so they are valid during
  // sync() alone. The click handlers outlive this call and for that reason capture just the id.
  const auto itemOf = [&byKey](const QString& key) { return byKey.value(key); };
  itemRows_->sync(
      itemKeys,
      [this, itemOf](const QString& key) -> QWidget* {
        const Json item = itemOf(key);
        const QString id = idOf(item);
        auto* card = new QFrame;
        card->setObjectName(QStringLiteral("tovaro-delivery-item-") + id);
        card->setFrameShape(QFrame::StyledPanel);
        auto* cardColumn = new QVBoxLayout(card);
        if (key.startsWith(u"line|")) {
          cardColumn->addWidget(textLabel(QString(), QStringLiteral("tovaro-delivery-line-") + id, card));
        } else {
          auto* check = new QCheckBox(card);
          check->setObjectName(QStringLiteral("tovaro-delivery-check-") + id);
          connect(check, &QCheckBox::toggled, this, [this, id](bool on) { toggle(id, on); });
          cardColumn->addWidget(check);
          cardColumn->addWidget(textLabel(QString(), QStringLiteral("tovaro-delivery-subtitle-") + id, card));
        }
        if (isTrue(item, "available")) {
          auto* row = new QHBoxLayout;
          auto* preview = new QPushButton(card);
          preview->setObjectName(QStringLiteral("tovaro-delivery-preview-") + id);
          setButtonVariant(preview, ButtonVariant::text);
          connect(preview, &QPushButton::clicked, this, [this, id] {
            // The row is looked up at the click, so an item reported or removed since the button
            // was made is not found and nothing opens.
            for (const Json& current : items()) {
              if (idOf(current) == id) launch(this->preview(jobOf(current)), kTag);
            }
          });
          row->addWidget(preview);
          if (!tovaro::field(item, "repairedFrom").is_null()) {
            auto* adopt = new QPushButton(card);
            adopt->setObjectName(QStringLiteral("tovaro-adopt-repair-") + id);
            setButtonVariant(adopt, ButtonVariant::text);
            connect(adopt, &QPushButton::clicked, this, [this, id] {
              for (const Json& current : items()) {
                // The current row tells whether the take has been adopted in the meantime; if so,
                // the click does nothing.
                if (idOf(current) == id && !isTrue(current, "adopted")) launch(adoptRepair(current), kTag);
              }
            });
            row->addWidget(adopt);
          }
          row->addStretch(1);
          cardColumn->addLayout(row);
        }
        return card;
      },
      [this, itemOf, &texts, readonly, reportsPending](QWidget* card, const QString& key) {
        const Json item = itemOf(key);
        const QString id = idOf(item);
        // A kind that is not a string is passed on as missing, not as an empty text. The status is
        // treated the same way.
        const std::optional<QString> itemKind = tovaro::field(item, "kind").is_string()
                                                    ? std::optional<QString>(textOf(tovaro::field(item, "kind")))
                                                    : std::nullopt;
        const std::optional<QString> status = tovaro::field(item, "status").is_string()
                                                  ? std::optional<QString>(textOf(tovaro::field(item, "status")))
                                                  : std::nullopt;
        const QString name = textOf(tovaro::field(item, "name"));
        const bool available = isTrue(item, "available");
        // Which child is found tells how the row was built, so one callback serves both the plain
        // lines and the check rows.
        if (auto* line = card->findChild<QLabel*>(QStringLiteral("tovaro-delivery-line-") + id)) {
          setTextIfChanged(line, name + QStringLiteral(" · ") + texts.tovaroKind(itemKind) + QStringLiteral(" · ") +
                                     texts.tovaroStatus(status));
        }
        if (auto* check = card->findChild<QCheckBox*>(QStringLiteral("tovaro-delivery-check-") + id)) {
          const bool checked = selected_.contains(id);
          labels::setPlainText(check, name);
          check->setAccessibleName(name);
          {
            // setChecked would emit toggled, and toggle() would emit changed and start another
            // rebuild in the middle of this one.
            const QSignalBlocker block(check);
            check->setChecked(checked);
          }
          // At the limit the unticked rows are disabled and the ticked ones stay usable, so with
          // 12 of 12 chosen the user can still take one off.
          check->setEnabled(!starting_ && !readonly && !reportsPending && available &&
                            (kind_ != u"repair_audio" || itemKind == QStringLiteral("video")) &&
                            (checked || selected_.size() < limit()));
        }
        setTextIfChanged(card->findChild<QLabel*>(QStringLiteral("tovaro-delivery-subtitle-") + id),
                         texts.tovaroKind(itemKind) + QStringLiteral(" · ") + texts.tovaroStatus(status));
        if (auto* preview = card->findChild<QPushButton*>(QStringLiteral("tovaro-delivery-preview-") + id)) {
          labels::setPlainText(preview, texts.tovaroPreview());
          preview->setEnabled(!reportsPending && openMedia_);
        }
        if (auto* adopt = card->findChild<QPushButton*>(QStringLiteral("tovaro-adopt-repair-") + id)) {
          const bool adopted = isTrue(item, "adopted");
          labels::setPlainText(adopt, adopted ? texts.tovaroText(u"已采用修复版", u"Repaired take adopted")
                                              : texts.tovaroText(u"采用修复版", u"Adopt repaired take"));
          adopt->setEnabled(!adopted && !starting_ && !readonly);
        }
      });

  // 9: the start button.
  startButton_->setVisible(kind_ != u"manifest");
  QString label = actionLabel(kind_);
  // Shows the selection against the limit, for example " · 3 / 12" for three videos in a repair. A
  // draft has no such selection, so it shows the name alone.
  if (kind_ != u"jianying") label += QStringLiteral(" · %1 / %2").arg(selected_.size()).arg(limit());
  labels::setPlainText(startButton_, label);
  updateStartButton();

  // 10: read-only.
  readOnly_->setVisible(readonly);
  setTextIfChanged(readOnly_, texts.tovaroReadOnly());

  // 11: the tasks. A row's key tells its make-up; its texts are updated.
  QHash<QString, TovaroJob> jobs;
  QStringList taskKeys;
  for (const TovaroJob& job : tasks()) {
    // The counts appear once a repair has a result that is not empty; before that they would read
    // as zero done and zero failed.
    const bool counts = job.kind == u"repair_audio" && job.result.is_object() && !job.result.empty();
    // A finished task that was reported loses its save button but stays in the list.
    const bool save = job.status == u"succeeded" && !hidden(job);
    // For example "j9|101" is a repair with counts and a save button but no error. A finished or
    // failed task gets a new key, and so a row with the right parts.
    const QString key = job.id + u'|' + flag(counts) + flag(job.error.has_value()) + flag(save);
    if (jobs.contains(key)) continue;
    jobs.insert(key, job);
    taskKeys << key;
  }
  taskRows_->sync(
      taskKeys,
      [this, &jobs](const QString& key) -> QWidget* {
        const TovaroJob job = jobs.value(key);
        auto* row = new QFrame;
        row->setObjectName(QStringLiteral("tovaro-delivery-task-") + job.id);
        auto* rowColumn = new QVBoxLayout(row);
        rowColumn->setContentsMargins(0, 4, 0, 4);
        rowColumn->addWidget(textLabel(QString(), QStringLiteral("tovaro-delivery-task-kind"), row));
        rowColumn->addWidget(textLabel(QString(), QStringLiteral("tovaro-delivery-task-status"), row));
        // Taken from the end of the key and not split at the bar, so the characters of the job id
        // do not matter.
        const QString flags = key.right(3);  // counts, error, save
        if (flags.at(0) == u'1') rowColumn->addWidget(textLabel(QString(), QStringLiteral("tovaro-delivery-task-counts"), row));
        if (flags.at(1) == u'1') {
          QLabel* error = textLabel(QString(), QStringLiteral("tovaro-delivery-task-error"), row);
          labels::setTextColor(error, &ColorRoles::error);
          rowColumn->addWidget(error);
        }
        if (flags.at(2) == u'1') {
          auto* save = new QPushButton(row);
          save->setObjectName(QStringLiteral("tovaro-delivery-save-") + job.id);
          setButtonVariant(save, ButtonVariant::text);
          const QString id = job.id;
          connect(save, &QPushButton::clicked, this, [this, id] {
            // Looks the job up at the click, so the preview opens with its latest loaded state and
            // not with the one from when the row was built.
            for (const TovaroJob& current : tasks()) {
              if (current.id == id) launch(preview(current), kTag);
            }
          });
          rowColumn->addWidget(save, 0, Qt::AlignLeft);
        }
        return row;
      },
      [this, &jobs, &texts, reportsPending](QWidget* row, const QString& key) {
        const TovaroJob job = jobs.value(key);
        setTextIfChanged(row->findChild<QLabel*>(QStringLiteral("tovaro-delivery-task-kind")), texts.tovaroKind(job.kind));
        setTextIfChanged(row->findChild<QLabel*>(QStringLiteral("tovaro-delivery-task-status")), texts.tovaroStatus(job.status));
        if (auto* counts = row->findChild<QLabel*>(QStringLiteral("tovaro-delivery-task-counts"))) {
          const auto count = [&](const char* name) {
            const Json& list = tovaro::field(job.result, name);
            // A list that is missing or of another type counts as 0.
            return list.is_array() ? static_cast<int>(list.size()) : 0;
          };
          const int done = count("done");
          const int failed = count("failed");
          setTextIfChanged(counts, texts.tovaroText(QStringLiteral("完成 %1，失败 %2").arg(done).arg(failed),
                                                    QStringLiteral("Completed %1; failed %2").arg(done).arg(failed)));
        }
        // The label exists if the key had the error flag; testing job.error as well guards the
        // dereference below.
        if (auto* error = row->findChild<QLabel*>(QStringLiteral("tovaro-delivery-task-error")); error && job.error) {
          setTextIfChanged(error, texts.tovaroError(FormatException(*job.error)));
        }
        if (auto* save = row->findChild<QPushButton*>(QStringLiteral("tovaro-delivery-save-") + job.id)) {
          labels::setPlainText(save, texts.tovaroShare());
          save->setEnabled(!reportsPending && openMedia_);
        }
      });
}

}  // namespace vorlix
