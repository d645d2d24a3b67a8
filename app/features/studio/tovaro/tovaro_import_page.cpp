/*
 * Collects the text of five sections, typed or read from files, has a server parse it, and hands
 * the reply to the onApply_ callback. The pending import lives in request_ and in preferences
 * under key(), so it outlives the page; receiveProgress marks it confirmed once a job is known.
 * That method also takes in job replies, then either arms the timer for the next check or launches
 * runApply. The longer operations exclude one another through busy_ and re-check a QPointer after
 * an await, because the page can be destroyed meanwhile. State changes are shown by updateContent,
 * which redraws the widgets from the fields.
 */
#include "app/features/studio/tovaro/tovaro_import_page.h"

#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <set>
#include <utility>

#include "app/core/async/launch.h"
#include "app/core/errors.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/text/app_strings.h"
#include "app/core/text/white_space.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/flow_layout.h"
#include "app/core/widgets/styled_labels.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/studio/shared/tovaro/tovaro_strings.h"
#include "app/features/studio/shared/tovaro/tovaro_values.h"
#include "app/features/studio/tovaro/tovaro_workspace_page.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/keyed_rows.h"
#include "app/platform/page_scaffold.h"
#include "app/platform/system/app_lifecycle.h"
#include "app/platform/system/preferences.h"

namespace vorlix {

using tovaro::field;

namespace {

constexpr char kTag[] = "[tovaro-import]";

// Turns a JSON value into comparable text: null gives a null string, a string loses its quotes,
// and anything else keeps its JSON form, so the number 12 becomes "12". Ids can therefore be
// compared whether they arrive as strings or numbers.
QString textOf(const Json& value) {
  if (value.is_null()) return QString();
  return value.is_string() ? jsonToQString(value) : encodeJson(value);
}

// "cancelling" counts as running, because the job still has to reach a final status and must go on
// being polled until then. A null status, as when no job is known, gives false.
bool isRunningStatus(const Json& status) {
  return status == "queued" || status == "running" || status == "cancelling";
}

// Reads a chosen file off the UI thread; an empty optional when it cannot be read.
std::optional<QByteArray> readWhole(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QByteArray bytes = file.readAll();
  // readAll returns whatever it got before an error, so the error state has to be asked
  // separately. Without this a half-read file would pass as a whole one. An empty but readable
  // file yields an empty array, not an empty optional.
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  return bytes;
}

QPushButton* makeButton(const QString& name, const QString& label, ButtonVariant variant, QWidget* parent) {
  auto* button = new QPushButton(label, parent);
  button->setObjectName(name);
  setButtonVariant(button, variant);
  return button;
}

QLabel* makeLabel(const QString& name, const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setWordWrap(true);
  // These labels also show file names, imported text and server messages. Plain text keeps Qt from
  // detecting markup in them and rendering it as rich text.
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

// The order of this list matters: it sets the order of the section choices and review counts, and
// the order in which the parts of one file are assigned or queued. A key added here also needs a
// name in labelOf and a limit in limitOf, since both fall back to a default for keys they do not
// know.
const QStringList& TovaroImportPage::sectionKeys() {
  static const QStringList keys = {QStringLiteral("script"), QStringLiteral("role"), QStringLiteral("scene"),
                                   QStringLiteral("prop"), QStringLiteral("creature")};
  return keys;
}

// The limit is compared with QString::size(), so it counts UTF-16 units: a character outside the
// basic plane takes two. A text exactly at the limit is accepted by the callers.
int TovaroImportPage::limitOf(const QString& key) {
  return key == QLatin1String("script") ? tovaro::kImportScriptLimit : tovaro::kImportSectionLimit;
}

// A key that matches none of the four comparisons gets the script label. This also applies to the
// kind of a batch, which comes from the server and goes through here when the batch has no
// episode.
QString TovaroImportPage::labelOf(const QString& key) const {
  if (key == QLatin1String("role")) return text(u"角色", u"Characters");
  if (key == QLatin1String("scene")) return text(u"场景", u"Scenes");
  if (key == QLatin1String("prop")) return text(u"道具", u"Props");
  if (key == QLatin1String("creature")) return text(u"生物", u"Creatures");
  return TovaroStrings(strings(this)).tovaroScript();
}

// The body builds the fixed frame, draws the initial state and then launches restore(). The order
// counts: a QCoro task runs at once up to its first suspension, so restore() may call
// updateContent before this constructor returns and needs the app bar and the body layout in
// place. Without dialogs in the environment the system ones are used.
TovaroImportPage::TovaroImportPage(TovaroAuthoringService authoring, TovaroProject project, TovaroSession session,
                                   QString userId, std::function<bool()> canAuthor, Apply onApply,
                                   Preferences& preferences, TovaroImportEnvironment environment, QWidget* parent)
    : QWidget(parent),
      authoring_(std::move(authoring)),
      project_(std::move(project)),
      session_(std::move(session)),
      userId_(std::move(userId)),
      canAuthor_(std::move(canAuthor)),
      onApply_(std::move(onApply)),
      preferences_(&preferences),
      dialogs_(environment.dialogs ? environment.dialogs : &FileDialogs::system()),
      lifecycle_(environment.lifecycle) {
  setObjectName(QStringLiteral("tovaro-import-page"));
  confirmer_ = [this](QString title, QString body, QString yes) { return tovaroConfirm(this, title, body, yes); };
  // The timer does not repeat. receiveProgress arms it again after a reply that still shows a
  // running job, so a slow reply cannot be overtaken by the next tick. After a failed check
  // nothing arms it, and the refresh button takes over.
  timer_.setSingleShot(true);
  timer_.setInterval(environment.pollIntervalMs);
  connect(&timer_, &QTimer::timeout, this, [this] { launch(checkProgress(), kTag); });
  if (lifecycle_) connect(lifecycle_, &AppLifecycle::stateChanged, this, [this] { lifecycleChanged(); });

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scaffold = new PageScaffold(this);
  outer->addWidget(scaffold);
  appBar_ = new AppBar(QString(), scaffold);
  cancelUploadAction_ = new QToolButton(appBar_);
  cancelUploadAction_->setObjectName(QStringLiteral("tovaro-import-cancel-upload"));
  connect(cancelUploadAction_, &QToolButton::clicked, this, [this] { cancelUpload(); });
  appBar_->addAction(cancelUploadAction_);
  cancelParseAction_ = new QToolButton(appBar_);
  cancelParseAction_->setObjectName(QStringLiteral("tovaro-import-cancel-parse"));
  connect(cancelParseAction_, &QToolButton::clicked, this, [this] { launch(cancelJob(), kTag); });
  appBar_->addAction(cancelParseAction_);
  scaffold->setAppBar(appBar_);
  auto* scroll = new QScrollArea(scaffold);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* holder = new QWidget;
  body_ = new QVBoxLayout(holder);
  body_->setContentsMargins(24, 16, 24, 24);
  scroll->setWidget(holder);
  scaffold->setBody(scroll);

  updateContent();
  launch(restore(), kTag);
}

TovaroImportPage::~TovaroImportPage() {
  // Cancelling the token tells an extraction still under way to stop. The suspended coroutine
  // itself finds its QPointer cleared and returns without touching the page.
  timer_.stop();
  if (uploadToken_) uploadToken_->cancel();
}

QString TovaroImportPage::text(QStringView zh, QStringView en) const {
  return TovaroStrings(strings(this)).tovaroText(zh, en);
}

// Rethrows the stored exception to choose the text by its type. Handlers are tried in order, so
// the two application types, which carry a ready QString message, come before the general one. The
// pointer must not be null, as rethrowing a null exception_ptr is undefined; callers test it first
// or pass one just caught.
QString TovaroImportPage::errorText(std::exception_ptr failure) const {
  try {
    std::rethrow_exception(failure);
  } catch (const ApiRequestException& e) {
    return e.message();
  } catch (const FormatException& e) {
    return e.message();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}

// The visible toast is skipped while the page is hidden, but the signal is emitted either way, so
// a listener still learns of the message.
void TovaroImportPage::toast(const QString& message) {
  if (isVisible()) AppToast::show(this, message, AppToastTone::info);
  emit toastShown(message);
}

// Keeps pending imports apart by user, organisation and project: "u1", "o2" and "p3" give
// "tovaro-import:u1:o2:p3". The same key with ":dismissed" appended holds the request id of a
// discarded import. Changing the format orphans records already stored.
QString TovaroImportPage::key() const {
  return QStringLiteral("tovaro-import:") + userId_ + u':' + session_.orgId + u':' + project_.id;
}

bool TovaroImportPage::running() const { return job_ && isRunningStatus(field(*job_, "status")); }
// The record that runParse creates has no "confirmed" entry; receiveProgress adds it once a reply
// has named a job. An unconfirmed request may thus never have reached the server, which is why it
// can be resubmitted but not polled. The value has to be the JSON boolean true.
bool TovaroImportPage::confirmed() const { return request_ && field(*request_, "confirmed") == true; }

bool TovaroImportPage::foreground() const { return !lifecycle_ || lifecycle_->state() == Qt::ApplicationActive; }

// Replaces a wait already under way. In the background no timer is started; the flag makes
// lifecycleChanged do the check on return instead.
void TovaroImportPage::armTimer(int ms) {
  timer_.stop();
  if (!foreground()) {
    checkOnReturn_ = true;  // checked at once when the app is back
    return;
  }
  timer_.start(ms);
}

// Does by hand what the timeout does. The timer is stopped first so that the same wait does not
// lead to a second check.
bool TovaroImportPage::fireTimer() {
  if (!timer_.isActive()) return false;
  timer_.stop();
  launch(checkProgress(), kTag);
  return true;
}

// Leaving the foreground turns an active wait into the checkOnReturn_ flag, and coming back spends
// the flag on one immediate check. Returning without the flag does nothing, so switching windows
// does not cause extra requests.
void TovaroImportPage::lifecycleChanged() {
  if (!foreground()) {
    if (timer_.isActive()) {
      timer_.stop();
      checkOnReturn_ = true;
    }
    return;
  }
  if (checkOnReturn_) {
    checkOnReturn_ = false;
    // The state may have changed while the app was away, so the need is tested again. A missing
    // job_ still qualifies: a request restored from preferences is confirmed before its job has
    // been fetched.
    if (confirmed() && (!job_ || running())) launch(checkProgress(), kTag);
  }
}

bool TovaroImportPage::store(const Json& record) { return preferences_->setString(key(), encodeJson(record)); }

// Takes the text without checking it; limits and forbidden characters are left to sections().
// updateContent then copies the text into the editor if its section is the one shown.
void TovaroImportPage::setSectionText(const QString& key, const QString& value) {
  texts_[key] = value;
  updateContent();
}

QString TovaroImportPage::sectionText(const QString& key) const { return texts_.value(key); }

// Builds the sections object for a request and validates it on the way, throwing FormatException
// if nothing but white space was entered or if a section is refused. A role text of two spaces is
// sent as "" and does not count as content, while script text keeps its outer white space.
Json TovaroImportPage::sections() const {
  Json out = Json::object();
  bool any = false;
  bool refused = false;
  for (const QString& k : sectionKeys()) {
    const QString raw = texts_.value(k);
    const QString taken = k == QLatin1String("script") ? raw : trimWhiteSpace(raw);
    if (!trimWhiteSpace(taken).isEmpty()) any = true;
    // The length is measured after trimming, so padding around a non-script section does not count
    // against its limit. One refused section rejects the whole import, and nothing is shortened
    // silently.
    if (taken.size() > limitOf(k) || taken.contains(QChar(u'\0')) ||
        taken.contains(QLatin1String(tovaro::kImportBlockDelimiter))) {
      refused = true;
    }
    // Blank sections are written too, as empty strings, so the object has the same five keys
    // whichever of them were filled in.
    out[k.toStdString()] = jsonString(taken);
  }
  if (!any || refused) {
    throw FormatException(QString::fromUtf16(
        u"整季剧本最多 100 万字符，其他资料每类最多 4 万字符，且不能含系统分隔符。 / Invalid import sections."));
  }
  return out;
}

// Prepares the reply for onApply_. If the reply brings no sections, those of the request are put
// in, which is possible for a record made by runParse. A record rebuilt by receiveProgress holds
// none; then the key is removed, so the receiver sees it missing rather than null.
Json TovaroImportPage::importResult() const {
  Json result = response_ ? *response_ : Json::object();
  const Json& replied = field(result, "sections");
  if (replied.is_null()) {
    const Json& asked = request_ ? field(*request_, "sections") : Json();
    if (!asked.is_null()) {
      result["sections"] = asked;
    } else {
      result.erase("sections");
    }
  }
  return result;
}

void TovaroImportPage::notifyAssigned(const QStringList& keys) {
  QStringList labels;
  for (const QString& k : keys) labels << labelOf(k);
  // Asks text() which of two markers it picks, and so learns the language in force. The sentence
  // is joined from a list whose separator differs by language, so a single pair of fixed strings
  // would not do.
  const bool zh = text(u"1", u"0") == QLatin1String("1");
  toast(zh ? QString::fromUtf16(u"文件已归入「") + labels.join(QString::fromUtf16(u"、")) + QString::fromUtf16(u"」。")
           : QStringLiteral("File assigned to ") + labels.join(QStringLiteral(", ")) + QStringLiteral("."));
}

void TovaroImportPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The texts are the language's in force: a switch, or the page reaching the window that holds
  // the language, sets them again in place.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) updateContent();
}

// ---- restore and progress ----------------------------------------------------------------

QCoro::Task<void> TovaroImportPage::restore() {
  // Reopens a pending import. A stored record wins and is read without waiting; otherwise the
  // server is asked whether the project has a job. A stored record that turns out invalid leads to
  // an error message and not to that question.
  QPointer<TovaroImportPage> self(this);
  // Holding busy_ disables the editor and makes parse, save and discard return at once, so the
  // user cannot start a second import before it is known whether one is pending.
  busy_ = true;
  std::exception_ptr failure;
  const std::optional<QString> stored = preferences_->getString(key());
  try {
    if (stored) {
      // Text that does not parse becomes a null value and then fails the id checks below, so a
      // damaged record and one for another project end in the same error.
      const Json record = tovaroMap(tryParseJson(stored->toUtf8()).value_or(Json()));
      if (textOf(field(record, "projectId")) != project_.id || !field(record, "requestId").is_string()) {
        throw FormatException(QString::fromLatin1("Invalid pending import."));
      }
      request_ = record;
      if (!field(record, "model").is_string()) throw FormatException(QString::fromLatin1("Invalid pending import."));
      model_ = jsonToQString(field(record, "model"));
      review_ = true;
      const Json& kept = field(record, "sections");
      for (const QString& k : sectionKeys()) texts_[k] = textOf(field(kept, k.toStdString()));
      if (field(record, "response").is_object()) response_ = field(record, "response");
      if (confirmed()) armTimer(0);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!stored) {
    // Adopts an import started earlier or elsewhere; a failure just leaves the editor.
    std::optional<Json> reply;
    try {
      // No request id is sent, since none is known here: the question is about the project. The id
      // comes back in the reply.
      Json body = Json::object();
      body["action"] = "status";
      body["projectId"] = jsonString(project_.id);
      // The service is copied into the coroutine frame so that the object being called does not
      // vanish with the page during the await. The other coroutines here do the same.
      TovaroAuthoringService authoring = authoring_;
      reply = co_await authoring.parseImport(session_.orgId, std::move(body));
    } catch (...) {
    }
    if (!self) co_return;
    if (reply && canAuthor_() && field(*reply, "job").is_object()) {
      const QString requestId = textOf(field(*reply, "requestId"));
      const Json last = tovaroMap(field(tovaroMap(field(project_.document, "webDetails")), "lastImport"));
      // An absent entry is an empty optional and compares unequal to any id, so nothing counts as
      // dismissed until runDiscard has written one. Just the latest dismissed id is kept.
      const bool dismissed = preferences_->getString(key() + QString::fromLatin1(":dismissed")) == requestId;
      // A finished job counts as applied if the project's details name the same request and the
      // same revision. With "r7" at revision 2 recorded, a reply for "r7" at revision 3 is not
      // applied yet and is taken up again.
      const bool applied = field(field(*reply, "job"), "status") == "completed" &&
                           tovaro::plainEquals(field(last, "requestId"), field(*reply, "requestId")) &&
                           tovaro::plainEquals(field(last, "importRevision"), field(*reply, "importRevision"));
      if (!dismissed && !applied) {
        try {
          // Passing true marks this as an import found on opening. If it is complete it is applied
          // without a click, and a failure of that step shows no error, because the user had not
          // asked for it.
          receiveProgress(*reply, true);
        } catch (...) {
        }
      }
    }
  }
  if (!self) co_return;
  if (failure) error_ = errorText(failure);
  busy_ = false;
  updateContent();
}

// Makes a job reply the current state of the page. It throws if the reply has no job or no request
// id, before any field is changed, so the previous state survives. Without authoring rights the
// reply is dropped quietly.
void TovaroImportPage::receiveProgress(const Json& reply, bool fromOpen) {
  if (!canAuthor_()) return;
  const Json& job = field(reply, "job");
  if (!job.is_object() || job.empty() || !field(reply, "requestId").is_string()) {
    throw FormatException(text(u"找不到对应的剧本导入任务。", u"This script import task could not be found."));
  }
  // The record is rebuilt from the reply and not merged with the old one. It leaves out the
  // section texts and the result: once a job exists, its request id is enough to fetch the
  // progress again.
  Json formC = Json::object();
  formC["projectId"] = jsonString(project_.id);
  formC["version"] = field(reply, "projectVersion");
  formC["model"] = field(reply, "model");
  formC["requestId"] = field(reply, "requestId");
  formC["background"] = true;
  formC["confirmed"] = true;
  request_ = formC;
  review_ = true;
  if (field(reply, "model").is_string()) model_ = jsonToQString(field(reply, "model"));
  job_ = job;
  // A result that arrives while the job still runs is ignored, and an earlier response is dropped,
  // so a retried or resumed job cannot be saved from outdated data.
  if (!running() && field(reply, "result").is_object()) {
    response_ = reply;
  } else {
    response_.reset();
  }
  // The outcome of the write is not checked, unlike in runParse. If it fails and nothing is
  // stored, restore() can still find the job by asking the server.
  store(formC);
  updateContent();
  if (!canAuthor_()) return;
  if (running()) {
    armTimer(timer_.interval());
  } else if (field(job, "status") == "completed" && response_) {
    // Just a completed job is applied by itself. With "needs_attention" or "cancelled" the
    // response stays, and the user decides through the save button whether to keep the partial
    // result.
    launch(runApply(fromOpen), kTag);
  }
}

QCoro::Task<void> TovaroImportPage::checkProgress(std::optional<QString> action, std::optional<qint64> batch) {
  return runCheck(std::move(action), batch);
}

// One request covers progress, cancel, resume and retry. An explicit action wins, then a batch
// number means "retry", and with neither it is "status": a call with no action and batch 3 sends
// action "retry" and batch 3. The reply goes through receiveProgress in each case.
QCoro::Task<void> TovaroImportPage::runCheck(std::optional<QString> action, std::optional<qint64> batch) {
  QPointer<TovaroImportPage> self(this);
  if (!canAuthor_() || busy_ || !request_) co_return;
  const bool cancel = action == QString::fromLatin1("cancel");
  // An unconfirmed request has no known job to ask about. Cancelling is the exception: the server
  // may have accepted a submission whose reply was lost, and the cancel names it by request id.
  if (!confirmed() && !cancel) co_return;
  // A tick during the call would be swallowed by the busy_ check, so the wait ends here.
  // receiveProgress starts a new one if the job is still running.
  timer_.stop();
  busy_ = true;
  error_.reset();
  updateContent();
  Json body = Json::object();
  body["action"] = jsonString(action ? *action : batch ? QString::fromLatin1("retry") : QString::fromLatin1("status"));
  body["projectId"] = jsonString(project_.id);
  body["requestId"] = field(*request_, "requestId");
  if (batch) body["batch"] = *batch;
  std::exception_ptr failure;
  try {
    TovaroAuthoringService authoring = authoring_;
    const Json reply = co_await authoring.parseImport(session_.orgId, std::move(body));
    if (!self) co_return;
    receiveProgress(reply);
  } catch (...) {
    // The exception is kept and dealt with after the handler, because the page may be gone by now.
    // The check of self has to come before error_ is written.
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) error_ = errorText(failure);
  busy_ = false;
  updateContent();
}

// ---- start and cancel --------------------------------------------------------------------

void TovaroImportPage::next() {
  try {
    // Called just for its checks; the returned object is thrown away and runParse builds it anew.
    // If it throws, the page stays on the editor and shows the reason.
    sections();
    review_ = true;
    error_.reset();
  } catch (const FormatException& e) {
    error_ = QStringLiteral("FormatException: ") + e.message();
  }
  updateContent();
}

QCoro::Task<void> TovaroImportPage::parse() { return runParse(); }

// Submits the import, or submits the same one again. A job in the reply leads to polling through
// receiveProgress; a direct result is stored and applied here. cancelling_ may turn true during
// the await, since runCancel just sets it while submitting_ is set.
QCoro::Task<void> TovaroImportPage::runParse() {
  QPointer<TovaroImportPage> self(this);
  if (busy_ || cancelling_ || !canAuthor_()) co_return;
  // A job already exists for a confirmed request, so pressing start again asks for its progress
  // and does not submit a second parse.
  if (confirmed()) {
    co_await checkProgress();
    co_return;
  }
  busy_ = true;
  submitting_ = true;
  error_.reset();
  updateContent();
  std::exception_ptr failure;
  try {
    Json record;
    // After a failed submission the old record is reused with its request id, model and sections,
    // so this is the same request and not a new one. A new id is made just when no request exists.
    if (request_) {
      record = *request_;
    } else {
      record = Json::object();
      record["projectId"] = jsonString(project_.id);
      record["version"] = project_.version;
      record["requestId"] = jsonString(tovaroNewId());
      record["model"] = jsonString(model_.value_or(QString()));
      // Throws on invalid texts. Nothing has been stored or sent at this point, so the user can go
      // back and correct them.
      record["sections"] = sections();
      record["background"] = true;
    }
    // Stored before anything is sent: a paid request is never lost.
    const bool background = field(record, "background") == true;
    // A record that cannot be written stops a request without the background flag, whose result
    // would come back just once. A background request may go on, because restore() can find its
    // job through the server.
    if (!store(record) && !background) throw FormatException(QString::fromLatin1("Cannot persist import request."));
    if (canAuthor_()) {
      request_ = record;
      Json body = Json::object();
      for (auto it = record.begin(); it != record.end(); ++it) {
        // These two entries are for the page's own use and are not sent. The background flag
        // travels as the action "start" instead.
        if (it.key() != "response" && it.key() != "background") body[it.key()] = it.value();
      }
      if (background) body["action"] = "start";
      TovaroAuthoringService authoring = authoring_;
      Json reply = co_await authoring.parseImport(session_.orgId, std::move(body));
      if (!self) co_return;
      if (field(reply, "job").is_object()) {
        const Json& status = field(field(reply, "job"), "status");
        // Cancel was pressed while the submission was under way, and just now is there a request
        // id from the server to cancel. A job already cancelling or finished needs no such call.
        if (cancelling_ && (status == "queued" || status == "running")) {
          Json cancel = Json::object();
          cancel["action"] = "cancel";
          cancel["projectId"] = field(record, "projectId");
          cancel["requestId"] = field(reply, "requestId");
          std::exception_ptr cancelFailure;
          try {
            Json cancelled = co_await authoring.parseImport(session_.orgId, std::move(cancel));
            reply = std::move(cancelled);
          } catch (...) {
            cancelFailure = std::current_exception();
          }
          if (!self) co_return;
          // A failed cancel does not discard the first reply. It is still passed to
          // receiveProgress below, so the job that goes on running stays visible and polled, with
          // the error beside it.
          if (cancelFailure) error_ = errorText(cancelFailure);
        }
        cancelling_ = false;
        receiveProgress(reply);
      } else {
        // A reply without a job has to carry the result itself, and it must match the request id
        // and project version that were sent. Otherwise it could be saved over a project state it
        // was not made for.
        if (!field(reply, "result").is_object() ||
            !tovaro::plainEquals(field(reply, "projectVersion"), field(record, "version")) ||
            !tovaro::plainEquals(field(reply, "requestId"), field(record, "requestId"))) {
          throw FormatException(QString::fromLatin1("Invalid import response."));
        }
        Json formB = record;
        formB["response"] = reply;
        // The reply is stored before it is applied. If saving to the project then fails or the
        // page closes, restore() brings the response back and it can be saved without parsing
        // again.
        if (!store(formB)) throw FormatException(QString::fromLatin1("Cannot persist import request."));
        request_ = formB;
        if (canAuthor_()) {
          response_ = reply;
          co_await runApply(false);
        }
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) error_ = errorText(failure);
  busy_ = false;
  submitting_ = false;
  updateContent();
  // cancelling_ is still set if no job reply cleared it, for example when the submission failed
  // after Cancel was pressed. busy_ and submitting_ have to be cleared first, or runCancel would
  // return or just set the flag again.
  if (cancelling_ && request_) co_await runCancel();
}

QCoro::Task<void> TovaroImportPage::cancelJob() { return runCancel(); }

QCoro::Task<void> TovaroImportPage::runCancel() {
  QPointer<TovaroImportPage> self(this);
  // During a submission there is no job to cancel yet. The flag alone is left behind, and runParse
  // acts on it once the reply is in.
  if (submitting_) {
    cancelling_ = true;
    updateContent();
    co_return;
  }
  if (busy_) co_return;
  cancelling_ = true;
  co_await checkProgress(QString::fromLatin1("cancel"));
  if (!self) co_return;
  // For a confirmed request the job status tells from here on whether it is cancelling. For an
  // unconfirmed one the flag stays set, so that after an error the cancel action remains visible
  // and can be tried again.
  if (confirmed()) cancelling_ = false;
  updateContent();
}

// ---- apply, save, discard ----------------------------------------------------------------

QCoro::Task<void> TovaroImportPage::applyResult() { return runApply(false); }

// Has no busy_ check of its own, because its callers already hold it: runSave and runParse await
// it, and receiveProgress launches it while a check may still be finishing. A second check here
// would block them.
QCoro::Task<void> TovaroImportPage::runApply(bool fromOpen) {
  QPointer<TovaroImportPage> self(this);
  if (!canAuthor_() || !response_ || !request_) co_return;
  // The result and the callback are copied into the frame before the await, so both outlast the
  // page if it is closed while the project is being saved.
  const Json result = importResult();
  Apply onApply = onApply_;
  std::exception_ptr failure;
  try {
    co_await onApply(result);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    // The record stays: the same reply can be saved again later.
    if (!fromOpen) error_ = errorText(failure);
    updateContent();
    co_return;
  }
  // The record is removed after onApply_ has succeeded and not sooner, as until then it is what
  // allows another attempt. The page does not close itself; it asks its owner to through the
  // signal.
  preferences_->remove(key());
  emit closeRequested();
}

QCoro::Task<void> TovaroImportPage::save() { return runSave(); }

QCoro::Task<void> TovaroImportPage::runSave() {
  QPointer<TovaroImportPage> self(this);
  if (busy_ || !canAuthor_()) co_return;
  busy_ = true;
  error_.reset();
  updateContent();
  co_await runApply(false);
  if (!self) co_return;
  busy_ = false;
  updateContent();
}

QCoro::Task<void> TovaroImportPage::discard() { return runDiscard(); }

QCoro::Task<void> TovaroImportPage::runDiscard() {
  QPointer<TovaroImportPage> self(this);
  // A running job has to be cancelled first. Discarding it here would drop the local record while
  // the server kept working.
  if (busy_ || running() || cancelling_) co_return;
  const QString title = text(u"放弃待恢复导入？", u"Discard pending import?");
  const QString body = text(u"原解析可能已计费。放弃后重新解析会创建新的计费请求；当前已解析结果也会丢弃。输入原文保留。",
                            u"The original parse may already be billed. Parsing again creates a new paid request and "
                            u"discards cached results. Source text is kept.");
  const QString yes = text(u"放弃", u"Discard");
  Confirmer confirmer = confirmer_;
  const bool answer = co_await confirmer(title, body, yes);
  // The answer can take a while, so the page's existence and the authoring rights are checked
  // again. Until the answer is yes, nothing has changed.
  if (!self || !answer || !canAuthor_()) co_return;
  timer_.stop();
  // The server still knows a confirmed job, and restore() would adopt it at the next opening.
  // Remembering its id prevents that. This has to happen before request_ is reset, since the id is
  // read from it. An unconfirmed request needs no such mark.
  if (confirmed()) preferences_->setString(key() + QString::fromLatin1(":dismissed"), textOf(field(*request_, "requestId")));
  preferences_->remove(key());
  request_.reset();
  response_.reset();
  job_.reset();
  // texts_ is left alone, so the page returns to the editor with the texts it holds, ready for a
  // new request.
  review_ = false;
  error_.reset();
  cancelling_ = false;
  updateContent();
}

// ---- files -------------------------------------------------------------------------------

QCoro::Task<void> TovaroImportPage::importFiles() { return runFiles(); }

// Reads the chosen files one after another, has their text extracted and spreads it over the
// sections. What fits an empty section is placed at once; the rest waits in pending_ for the user.
// New files are refused until that queue is empty.
QCoro::Task<void> TovaroImportPage::runFiles() {
  QPointer<TovaroImportPage> self(this);
  if (busy_ || !pending_.isEmpty() || !canAuthor_()) co_return;
  OpenFilesRequest ask;
  ask.title = text(u"导入文件", u"Import files");
  FileFilter scripts;
  scripts.name = QString::fromLatin1("Script");
  scripts.patterns = QStringList{QString::fromLatin1("*.txt"), QString::fromLatin1("*.md"),
                                 QString::fromLatin1("*.markdown"), QString::fromLatin1("*.doc"),
                                 QString::fromLatin1("*.docx"), QString::fromLatin1("*.pdf")};
  ask.filters = QList<FileFilter>{scripts};
  ask.multiple = true;
  QList<PickedFile> chosen;
  std::exception_ptr dialogFailure;
  try {
    FileDialogs* dialogs = dialogs_;
    chosen = co_await dialogs->openFiles(this, ask);
  } catch (...) {
    dialogFailure = std::current_exception();
  }
  if (!self) co_return;
  if (dialogFailure) {
    error_ = errorText(dialogFailure);
    updateContent();
    co_return;
  }
  // busy_ is not held while the file dialog is open, so another operation may have begun
  // meanwhile, and the conditions are tested again before it is taken.
  if (chosen.isEmpty() || !canAuthor_() || busy_) co_return;

  // The loop keeps its own copy of the token, because cancelUpload empties uploadToken_ and the
  // coroutine must still be able to see the cancellation afterwards.
  const CancelToken token;
  uploadToken_ = token;
  busy_ = true;
  uploading_ = true;
  error_.reset();
  fileErrors_.clear();
  updateContent();
  QStringList assigned;
  TovaroAuthoringService authoring = authoring_;
  const QString org = session_.orgId;
  for (const PickedFile& file : chosen) {
    const QString name = QFileInfo(file.path).fileName();
    std::exception_ptr failure;
    std::optional<TovaroExtraction> extraction;
    bool leave = false;
    try {
      // The size is tested before reading, so an oversized file is not loaded into memory. A file
      // of exactly the maximum passes.
      if (QFileInfo(file.path).size() > tovaro::kExtractMaxBytes) throw FormatException(QString::fromLatin1("Maximum 10 MB."));
      const std::optional<QByteArray> bytes = co_await QtConcurrent::run(readWhole, file.path);
      if (!self || token.isCancelled()) co_return;
      if (!canAuthor_()) {
        // Lost rights end the loop through break and not co_return, so the code after it still
        // clears busy_ and uploading_. Files already handled keep their result.
        leave = true;
      } else {
        if (!bytes) throw FormatException(QString::fromLatin1("Cannot read the file."));
        TovaroExtraction read = co_await authoring.extractText(org, name, *bytes, token);
        extraction = std::move(read);
        if (!self || token.isCancelled()) co_return;
        if (!canAuthor_()) leave = true;
      }
    } catch (...) {
      failure = std::current_exception();
    }
    // Tested before the failure, so an extraction that throws because it was cancelled is not
    // listed as a file error. Returning without cleanup is right here: cancelUpload has already
    // reset the flags, and busy_ may by now belong to another operation.
    if (!self || token.isCancelled()) co_return;
    if (leave) break;
    if (failure) {
      fileErrors_.append(name + QString::fromUtf8(" · ") + errorText(failure));
      updateContent();
      continue;
    }
    // A kind that is not one of the section keys is treated as unknown, so the file waits for the
    // user's choice and its text cannot land under a key the page does not show.
    const std::optional<QString> kind =
        extraction->kind && sectionKeys().contains(*extraction->kind) ? extraction->kind : std::nullopt;
    QList<Part> parts;
    // Picks at most one part for each section, the first that is not blank, in the order of
    // sectionKeys(). Sections with other names are skipped. If nothing is left, the whole
    // extracted text becomes a single part.
    for (const QString& k : sectionKeys()) {
      for (const auto& [section, content] : extraction->sections) {
        if (section == k && !trimWhiteSpace(content).isEmpty()) {
          parts.append({k, name, content});
          break;
        }
      }
    }
    if (parts.isEmpty()) parts.append({kind, name, extraction->text});
    for (const Part& part : parts) {
      // Existing text is not overwritten without asking. When two files are both recognised as
      // "role", the first fills the empty section; for the second the section is no longer blank,
      // so it is queued. Text over the limit or of unknown kind is queued as well.
      if (part.kind && trimWhiteSpace(texts_.value(*part.kind)).isEmpty() && part.text.size() <= limitOf(*part.kind)) {
        texts_[*part.kind] = part.text;
        if (!assigned.contains(*part.kind)) assigned.append(*part.kind);
      } else {
        pending_.append(part);
      }
    }
    updateContent();
  }
  if (!self || token.isCancelled()) co_return;
  uploadToken_.reset();
  uploading_ = false;
  busy_ = false;
  pendingCategory_ = pending_.isEmpty() ? std::nullopt : pending_.first().kind;
  if (!assigned.isEmpty()) section_ = assigned.first();
  updateContent();
  if (!assigned.isEmpty()) notifyAssigned(assigned);
}

// Does the cleanup that runFiles would otherwise do at its end, since that coroutine returns as
// soon as it sees the cancelled token. Texts already assigned and parts already queued are kept.
void TovaroImportPage::cancelUpload() {
  if (uploadToken_) uploadToken_->cancel();
  uploadToken_.reset();
  uploading_ = false;
  busy_ = false;
  pendingCategory_ = pending_.isEmpty() ? std::nullopt : pending_.first().kind;
  updateContent();
  toast(text(u"已取消剩余文件的上传。", u"Upload cancelled for remaining files."));
}

void TovaroImportPage::setPendingCategory(const std::optional<QString>& category) {
  pendingCategory_ = category;
  error_.reset();
  updateContent();
}

void TovaroImportPage::assignFile() {
  if (!pendingCategory_ || pending_.isEmpty() || !canAuthor_()) return;
  // Category and part are copied, because clearFile below removes the part from the queue and
  // replaces the chosen category while both are still needed.
  const QString category = *pendingCategory_;
  const Part part = pending_.first();
  const int limit = limitOf(category);
  // A part can be queued precisely because it was too long, so the limit is tested again for the
  // chosen category. The part stays first in the queue, and the user may pick another category or
  // skip it.
  if (part.text.size() > limit) {
    error_ = text(u"此类别最多支持 ", u"This category supports up to ") + QString::number(limit) +
             text(u" 字符。", u" characters.");
    updateContent();
    return;
  }
  // The new text replaces what the section held; it is not appended. The button label and prompt
  // announce the replacement beforehand.
  texts_[category] = part.text;
  section_ = category;
  clearFile();
  notifyAssigned({category});
}

// Drops the first waiting part and preselects the recognised kind of the next one, if it has any.
// It serves both skipping and the end of an assignment, and does nothing to the queue if that is
// empty.
void TovaroImportPage::clearFile() {
  if (!pending_.isEmpty()) pending_.removeFirst();
  pendingCategory_ = pending_.isEmpty() ? std::nullopt : pending_.first().kind;
  error_.reset();
  updateContent();
}

// ---- the screen --------------------------------------------------------------------------

void TovaroImportPage::makeContent() {
  // Builds the widgets once, with empty texts. updateContent calls this when content_ is unset and
  // then fills in texts, visibility and enabled states, so a language change needs no rebuilding.
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  body_->addWidget(content);

  busyBar_ = new QProgressBar(content);
  busyBar_->setObjectName(QStringLiteral("tovaro-import-busy"));
  busyBar_->setRange(0, 0);
  busyBar_->setTextVisible(false);
  column->addWidget(busyBar_);

  // The review before the paid parse.
  billing_ = makeLabel(QStringLiteral("tovaro-import-billing"), QString(), content);
  column->addWidget(billing_);
  for (const QString& k : sectionKeys()) {
    QLabel* count = makeLabel(QStringLiteral("tovaro-import-count-") + k, QString(), content);
    counts_.insert(k, count);
    column->addWidget(count);
  }
  modelField_ = new ModalSelectField(content);
  modelField_->setObjectName(QStringLiteral("tovaro-import-model"));
  modelField_->setOnChanged([this](const QVariant& value) {
    // Once a request exists its model is part of the record that would be sent again, so a later
    // choice is ignored.
    if (busy_ || request_) return;
    model_ = value.toString();
    updateContent();
  });
  column->addWidget(modelField_);

  // The editor.
  files_ = makeButton(QStringLiteral("tovaro-import-files"), QString(), ButtonVariant::outlined, content);
  connect(files_, &QPushButton::clicked, this, [this] { launch(importFiles(), kTag); });
  column->addWidget(files_, 0, Qt::AlignLeft);
  filesNote_ = makeLabel(QStringLiteral("tovaro-import-files-note"), QString(), content);
  column->addWidget(filesNote_);
  auto* fileErrors = new QVBoxLayout;
  fileErrors->setContentsMargins(0, 0, 0, 0);
  fileErrors->setSpacing(12);
  column->addLayout(fileErrors);
  fileErrorRows_ = new KeyedRows(fileErrors, 0, content);

  pendingCard_ = themedCard(QStringLiteral("tovaro-import-pending"));
  pendingCard_->setParent(content);
  auto* cardColumn = new QVBoxLayout(pendingCard_);
  pendingName_ = makeLabel(QStringLiteral("tovaro-import-pending-name"), QString(), pendingCard_);
  cardColumn->addWidget(pendingName_);
  pendingCount_ = makeLabel(QStringLiteral("tovaro-import-pending-count"), QString(), pendingCard_);
  cardColumn->addWidget(pendingCount_);
  pendingPrompt_ = makeLabel(QStringLiteral("tovaro-import-pending-prompt"), QString(), pendingCard_);
  cardColumn->addWidget(pendingPrompt_);
  previewToggle_ = new QToolButton(pendingCard_);
  previewToggle_->setObjectName(QStringLiteral("tovaro-import-preview-toggle"));
  previewToggle_->setCheckable(true);
  cardColumn->addWidget(previewToggle_, 0, Qt::AlignLeft);
  preview_ = makeLabel(QStringLiteral("tovaro-import-preview"), QString(), pendingCard_);
  preview_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  preview_->setVisible(false);
  connect(previewToggle_, &QToolButton::toggled, preview_, &QWidget::setVisible);
  cardColumn->addWidget(preview_);
  category_ = new ModalSelectField(pendingCard_);
  category_->setObjectName(QStringLiteral("tovaro-import-category"));
  category_->setOnChanged([this](const QVariant& value) { setPendingCategory(value.toString()); });
  cardColumn->addWidget(category_);
  auto* row = new QHBoxLayout;
  skip_ = makeButton(QStringLiteral("tovaro-import-skip"), QString(), ButtonVariant::text, pendingCard_);
  connect(skip_, &QPushButton::clicked, this, [this] { clearFile(); });
  assign_ = makeButton(QStringLiteral("tovaro-import-assign"), QString(), ButtonVariant::filled, pendingCard_);
  connect(assign_, &QPushButton::clicked, this, [this] { assignFile(); });
  row->addWidget(skip_);
  row->addStretch(1);
  row->addWidget(assign_);
  cardColumn->addLayout(row);
  column->addWidget(pendingCard_);

  sectionSelect_ = new ModalSelectField(content);
  sectionSelect_->setObjectName(QStringLiteral("tovaro-import-section"));
  sectionSelect_->setOnChanged([this](const QVariant& value) {
    if (busy_) return;
    section_ = value.toString();
    updateContent();
  });
  column->addWidget(sectionSelect_);
  textField_ = new QPlainTextEdit(content);
  textField_->setObjectName(QStringLiteral("tovaro-import-text"));
  // The height is derived from the font: between 10 and 20 lines plus 16 pixels. A line spacing of
  // 17 gives 186 to 356 pixels.
  const int line = textField_->fontMetrics().lineSpacing();
  textField_->setMinimumHeight(line * 10 + 16);
  textField_->setMaximumHeight(line * 20 + 16);
  connect(textField_, &QPlainTextEdit::textChanged, this, [this] {
    // updateContent raises this flag while it writes the field itself. Such a change comes from
    // texts_ and must not be treated as typing.
    if (fillingField_) return;
    const QString shown = fieldSection_;
    QString value = textField_->toPlainText();
    if (value.size() > limitOf(shown)) {
      value.truncate(limitOf(shown));
      // Writing the shortened text would emit textChanged again from within this handler, so
      // signals are blocked for the moment. Setting the text also moves the caret to the start,
      // hence the move to the end.
      const QSignalBlocker block(textField_);
      textField_->setPlainText(value);
      textField_->moveCursor(QTextCursor::End);
    }
    // Typing updates the stored text and its counter directly and skips updateContent, which would
    // redraw the whole page on each keystroke.
    texts_[shown] = value;
    textCount_->setText(QString::number(value.size()) + u'/' + QString::number(limitOf(shown)));
  });
  column->addWidget(textField_);
  textCount_ = makeLabel(QStringLiteral("tovaro-import-text-count"), QString(), content);
  column->addWidget(textCount_);

  // The job.
  episodes_ = makeLabel(QStringLiteral("tovaro-import-episodes"), QString(), content);
  column->addWidget(episodes_);
  episodesKept_ = makeLabel(QStringLiteral("tovaro-import-episodes-kept"), QString(), content);
  column->addWidget(episodesKept_);
  batches_ = makeLabel(QStringLiteral("tovaro-import-batches"), QString(), content);
  column->addWidget(batches_);
  batchBar_ = new QProgressBar(content);
  batchBar_->setObjectName(QStringLiteral("tovaro-import-batch-bar"));
  batchBar_->setTextVisible(false);
  column->addWidget(batchBar_);
  status_ = makeLabel(QStringLiteral("tovaro-import-status"), QString(), content);
  column->addWidget(status_);
  attention_ = makeLabel(QStringLiteral("tovaro-import-attention"), QString(), content);
  column->addWidget(attention_);
  attentionNote_ = makeLabel(QStringLiteral("tovaro-import-attention-note"), QString(), content);
  column->addWidget(attentionNote_);
  auto* attention = new QVBoxLayout;
  attention->setContentsMargins(0, 0, 0, 0);
  attention->setSpacing(12);
  column->addLayout(attention);
  attentionRows_ = new KeyedRows(attention, 0, content);

  errorLabel_ = makeLabel(QStringLiteral("tovaro-import-error"), QString(), content);
  labels::setTextColor(errorLabel_, &ColorRoles::error);
  column->addWidget(errorLabel_);

  // The button row: every button made once, shown when the state offers it.
  auto* buttons = new QWidget(content);
  auto* flow = new FlowLayout(buttons, 0, 8);
  auto add = [&](const QString& name, ButtonVariant variant, std::function<void()> press) {
    QPushButton* button = makeButton(name, QString(), variant, buttons);
    if (press) connect(button, &QPushButton::clicked, this, std::move(press));
    flow->addWidget(button);
    return button;
  };
  next_ = add(QStringLiteral("tovaro-import-next"), ButtonVariant::filled, [this] { next(); });
  // Shows the current state in the form of a button. It has no action, and updateContent keeps it
  // disabled.
  state_ = add(QStringLiteral("tovaro-import-state"), ButtonVariant::filled, nullptr);
  start_ = add(QStringLiteral("tovaro-import-start"), ButtonVariant::filled, [this] { launch(parse(), kTag); });
  refresh_ = add(QStringLiteral("tovaro-import-refresh"), ButtonVariant::text, [this] { launch(checkProgress(), kTag); });
  resume_ = add(QStringLiteral("tovaro-import-resume"), ButtonVariant::outlined,
                [this] { launch(checkProgress(QStringLiteral("resume")), kTag); });
  save_ = add(QStringLiteral("tovaro-import-save"), ButtonVariant::filled, [this] { launch(save(), kTag); });
  discard_ = add(QStringLiteral("tovaro-import-discard"), ButtonVariant::text, [this] { launch(discard(), kTag); });
  back_ = add(QStringLiteral("tovaro-import-back"), ButtonVariant::text, [this] {
    review_ = false;
    updateContent();
  });
  column->addWidget(buttons);
  column->addStretch(1);
  content_ = content;
}

namespace {

void setLabelText(QLabel* label, const QString& value) {
  if (label->text() != value) label->setText(value);
}

void setButton(QAbstractButton* button, const QString& label, bool shown, bool enabled) {
  if (button->text() != labels::plainLabel(label)) labels::setPlainText(button, label);
  button->setVisible(shown);
  button->setEnabled(enabled);
}

}  // namespace

// Brings the widgets in line with the fields and can be called at any time after the app bar and
// body exist, including repeatedly with nothing changed. A new state field that affects the screen
// has to be read here, and whoever changes it has to call this.
void TovaroImportPage::updateContent() {
  appBar_->setTitle(text(u"文本导入", u"Text import"));
  labels::setPlainText(cancelUploadAction_, text(u"取消上传", u"Cancel upload"));
  cancelUploadAction_->setVisible(uploading_);
  const Json status = job_ ? field(*job_, "status") : Json();
  labels::setPlainText(cancelParseAction_, text(u"取消解析", u"Cancel parsing"));
  // Cancelling is offered while a submission is under way, while the job is queued or running, and
  // again after a cancel that ended in an error. It disappears in between so that it is not
  // pressed twice.
  cancelParseAction_->setVisible((submitting_ && !cancelling_) || status == "queued" || status == "running" ||
                                 (cancelling_ && !submitting_ && error_));
  // busy_ normally disables the action, but a submission is an exception: runCancel can note the
  // wish at that time and runParse carries it out.
  cancelParseAction_->setEnabled(canAuthor_() && !(busy_ && !submitting_));
  if (!content_) makeContent();

  busyBar_->setVisible(busy_);
  busyBar_->setAccessibleName(text(u"正在处理", u"Working"));

  QList<ModalSelectOption> sectionOptions;
  for (const QString& k : sectionKeys()) sectionOptions.append({k, labelOf(k)});

  // The review.
  const bool isConfirmed = confirmed();
  // The review asks for consent to a billed parse, so it ends as soon as the request is confirmed.
  // From then on the same review_ flag shows the progress of the job.
  const bool reviewing = review_ && !isConfirmed;
  billing_->setVisible(reviewing);
  setLabelText(billing_, text(u"确认后会在后台解析，并按模型实际用量计费。",
                              u"Confirm to parse in the background. Actual model usage is billed."));
  for (const QString& k : sectionKeys()) {
    const QString value = texts_.value(k);
    QLabel* count = counts_.value(k);
    count->setVisible(reviewing && !trimWhiteSpace(value).isEmpty());
    setLabelText(count, labelOf(k) + QStringLiteral(" · ") + QString::number(value.size()) + text(u" 字符", u" characters"));
  }
  modelField_->setVisible(reviewing);
  modelField_->setLabel(text(u"模型", u"Model"));
  QList<ModalSelectOption> models;
  for (const TovaroModel& m : session_.models.value(QStringLiteral("chat"))) models.append({m.name, m.displayName});
  modelField_->setOptionsIfChanged(models);
  if (reviewing) {
    // The first chat model is preselected if none was chosen or restored. With no models the name
    // becomes empty, which keeps the start button disabled.
    if (!model_) model_ = models.isEmpty() ? QString() : models.first().value.toString();
    if (modelField_->value() != QVariant(*model_)) modelField_->setValue(*model_);
  }
  modelField_->setEnabled(!busy_ && !request_);

  // The editor.
  const bool editing = !review_;
  setButton(files_, text(u"导入文件", u"Import files"), editing, !busy_ && pending_.isEmpty());
  filesNote_->setVisible(editing);
  setLabelText(filesNote_, uploading_ ? text(u"正在上传并识别文件…", u"Uploading and categorizing files…")
                                      : text(u"可一次选择多个文件，系统会逐个读取并归类。",
                                             u"Select multiple files to read and categorize them in order."));
  // Rows are keyed by position in fileErrors_. Outside the editor the list of keys stays empty, so
  // no error rows are wanted there.
  QStringList errorKeys;
  if (editing) {
    for (int i = 0; i < fileErrors_.size(); ++i) errorKeys << QString::number(i);
  }
  fileErrorRows_->sync(
      errorKeys,
      [this](const QString&) -> QWidget* {
        QLabel* error = makeLabel(QStringLiteral("tovaro-import-file-error"), QString(), content_);
        labels::setTextColor(error, &ColorRoles::error);
        return error;
      },
      [this](QWidget* row, const QString& key) {
        setLabelText(static_cast<QLabel*>(row), fileErrors_.value(key.toInt()));
      });

  const bool pendingShown = editing && !uploading_ && !pending_.isEmpty();
  pendingCard_->setVisible(pendingShown);
  if (pendingShown) {
    const Part& part = pending_.first();
    // Name and text are joined with a control character so that the boundary counts: "a" with "bc"
    // and "ab" with "c" would otherwise look like the same part.
    const QString shownPart = part.name + u'\x1F' + part.text;
    if (shownPart != shownPart_) {
      // Another file's section: its preview starts folded.
      shownPart_ = shownPart;
      previewToggle_->setChecked(false);
    }
    setLabelText(pendingName_, part.name);
    pendingCount_->setVisible(pending_.size() >= 2);
    setLabelText(pendingCount_, text(QString::fromUtf16(u"待确认 ") + QString::number(pending_.size()) + QString::fromUtf16(u" 段"),
                                     QString::number(pending_.size()) + QStringLiteral(" sections to review")));
    const bool occupied = pendingCategory_ && !trimWhiteSpace(texts_.value(*pendingCategory_)).isEmpty();
    setLabelText(pendingPrompt_, occupied ? text(u"此类别已有内容。你可以更改类别，或确认替换。",
                                                 u"This category already has text. Choose another category or "
                                                 u"confirm replacement.")
                                          : text(u"请选择此文件要导入的类别。", u"Choose a category for this file."));
    labels::setPlainText(previewToggle_, text(u"预览此段", u"Preview this section"));
    setLabelText(preview_, part.text.size() <= tovaro::kImportPreviewLength
                               ? part.text
                               : part.text.left(tovaro::kImportPreviewLength) + QChar(0x2026));
    category_->setLabel(text(u"文件类别", u"File category"));
    category_->setOptionsIfChanged(sectionOptions);
    const QVariant chosen = pendingCategory_ ? QVariant(*pendingCategory_) : QVariant();
    if (category_->value() != chosen) category_->setValue(chosen);
    setButton(skip_, text(u"跳过此段", u"Skip this section"), true, true);
    setButton(assign_, occupied ? text(u"替换并导入", u"Replace and import") : text(u"确认归类", u"Confirm category"), true,
              pendingCategory_.has_value());
  } else {
    shownPart_.clear();
  }

  sectionSelect_->setVisible(editing);
  sectionSelect_->setLabel(text(u"资料分类", u"Section"));
  sectionSelect_->setOptionsIfChanged(sectionOptions);
  if (sectionSelect_->value() != QVariant(section_)) sectionSelect_->setValue(section_);
  sectionSelect_->setEnabled(!busy_);
  textField_->setVisible(editing);
  textField_->setPlaceholderText(labelOf(section_));
  textField_->setAccessibleName(labelOf(section_));
  // The field shows the chosen section; what is typed stays as it is (caret and all), and only a
  // text set from elsewhere (a file, a restore) is written back.
  if (fieldSection_ != section_ || textField_->toPlainText() != texts_.value(section_)) {
    fieldSection_ = section_;
    // The section is set before the text and the flag is raised around the write, so the change
    // handler neither stores this text nor measures it against the previous section's limit.
    fillingField_ = true;
    textField_->setPlainText(texts_.value(section_));
    fillingField_ = false;
  }
  textField_->setEnabled(!busy_ && pending_.isEmpty());
  textCount_->setVisible(editing);
  setLabelText(textCount_, QString::number(texts_.value(section_).size()) + u'/' + QString::number(limitOf(section_)));

  // The job.
  const Json batches = job_ ? tovaroRows(field(*job_, "batches")) : Json::array();
  const bool hasBatches = !batches.empty();
  qint64 total = static_cast<qint64>(batches.size());
  qint64 done = 0;
  std::set<qint64> episodes;
  for (const Json& batch : batches) {
    if (field(batch, "state") == "completed") ++done;
    // The set drops duplicates, because several batches can belong to one episode. Batches without
    // a whole episode number are left out and then count just towards the progress.
    if (const auto episode = tovaro::integerValue(field(batch, "episode"))) episodes.insert(*episode);
  }
  const qint64 count = hasBatches ? tovaro::integerValue(field(*job_, "episodeCount")).value_or(0) : 0;
  episodes_->setVisible(count > 0);
  episodesKept_->setVisible(count > 0);
  if (count > 0) {
    QString range;
    // A range is shown only if the numbers are complete and without gaps. Episodes 3, 4, 5 with a
    // count of 3 pass, as 5 - 3 + 1 = 3; episodes 1, 2, 4 give 4 and get the text without a range.
    // As count is above zero, the size comparison also ensures that the set is not empty before
    // its ends are read.
    if (static_cast<qint64>(episodes.size()) == count && *episodes.rbegin() - *episodes.begin() + 1 == count) {
      range = count == 1 ? QString::number(*episodes.begin())
                         : QString::number(*episodes.begin()) + QChar(0x2013) + QString::number(*episodes.rbegin());
    }
    const QString n = QString::number(count);
    setLabelText(episodes_,
                 range.isEmpty() ? text(QString::fromUtf16(u"已识别 ") + n + QString::fromUtf16(u" 集剧本，按原集号保留。"),
                                        QStringLiteral("Identified ") + n +
                                            QStringLiteral(" scripts and kept their original episode numbers."))
                                 : text(QString::fromUtf16(u"已识别 ") + n + QString::fromUtf16(u" 集剧本（第 ") + range +
                                            QString::fromUtf16(u" 集）"),
                                        QStringLiteral("Identified ") + n + QStringLiteral(" scripts (episode ") + range +
                                            QStringLiteral(")")));
    setLabelText(episodesKept_, text(u"已保留各集原文，保存时会按识别出的集号导入。",
                                     u"Original scripts are kept and will be saved under their identified episode numbers."));
  }
  batches_->setVisible(hasBatches);
  batchBar_->setVisible(hasBatches);
  setLabelText(batches_, text(QString::fromUtf16(u"素材提取 · 已完成 ") + QString::number(done) + QStringLiteral(" / ") +
                                  QString::number(total) + QString::fromUtf16(u" 批"),
                              QStringLiteral("Asset extraction · ") + QString::number(done) + QStringLiteral(" of ") +
                                  QString::number(total) + QStringLiteral(" batches complete")));
  // The upper end is at least 1, because Qt shows a bar with the range 0 to 0 as a busy indicator.
  batchBar_->setRange(0, static_cast<int>(std::max<qint64>(total, 1)));
  batchBar_->setValue(static_cast<int>(done));
  batchBar_->setAccessibleName(text(u"素材提取进度", u"Asset extraction progress"));
  QString statusLine;
  if (hasBatches) {
    if (running()) {
      statusLine = status == "cancelling" ? text(u"正在取消。已提交的批次结束后停止，已完成结果会保留。",
                                                 u"Cancelling after the submitted batch finishes. Completed results are kept.")
                   : field(*job_, "reconciling") == true
                       ? text(u"正在后台核对素材批次，可稍后回来查看。",
                              u"Checking asset batches in the background. You can return later.")
                       : text(u"正在后台提取素材，可稍后回来查看。", u"Extracting assets in the background. You can return later.");
    } else if (status == "completed") {
      statusLine = text(u"解析已完成，可保存到项目。", u"Parsing is complete. You can save it to the project.");
    } else if (status == "cancelled") {
      statusLine = text(u"后台解析已取消。可保存原文和已完成结果。",
                        u"Background parsing was cancelled. You can save the original and completed results.");
    }
  }
  status_->setVisible(!statusLine.isEmpty());
  if (!statusLine.isEmpty()) setLabelText(status_, statusLine);
  Json attention = Json::array();
  if (hasBatches && status == "needs_attention") {
    for (const Json& batch : batches) {
      if (field(batch, "state") == "failed" || field(batch, "state") == "uncertain") attention.push_back(batch);
    }
  }
  attention_->setVisible(!attention.empty());
  attentionNote_->setVisible(!attention.empty() && count > 0);
  if (!attention.empty()) {
    const QString n = QString::number(attention.size());
    setLabelText(attention_, text(QString::fromUtf16(u"待处理的素材批次（") + n + QString::fromUtf16(u"）"),
                                  QStringLiteral("Asset batches needing attention (") + n + QStringLiteral(")")));
    setLabelText(attentionNote_, text(u"可先保存已识别的全部剧集原文和已提取的素材。",
                                      u"You can save all identified episode scripts and the assets extracted so far."));
  }
  // A batch's row is kept by its index, so a poll leaves its retry button (and its focus) alone.
  QStringList attentionKeys;
  QHash<QString, Json> byIndex;
  // A missing index counts as 0, and of several batches with the same index the first one is kept,
  // so the keys passed to the rows are unique.
  for (const Json& batch : attention) {
    const QString key = QString::number(tovaro::integerValue(field(batch, "index")).value_or(0));
    if (byIndex.contains(key)) continue;
    byIndex.insert(key, batch);
    attentionKeys << key;
  }
  attentionRows_->sync(
      attentionKeys,
      [this](const QString& key) -> QWidget* {
        auto* row = new QWidget(content_);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(makeLabel(QStringLiteral("tovaro-import-attention-batch"), QString(), row), 1);
        const qint64 index = key.toLongLong();
        QPushButton* retry =
            makeButton(QStringLiteral("tovaro-import-retry-") + key, QString(), ButtonVariant::outlined, row);
        // The button remembers the batch index and not the batch, so it stays correct when a later
        // poll brings new data for the same row.
        connect(retry, &QPushButton::clicked, this, [this, index] { launch(checkProgress(std::nullopt, index), kTag); });
        layout->addWidget(retry);
        return row;
      },
      [this, &byIndex](QWidget* row, const QString& key) {
        // byIndex is a local variable captured by reference, so this function may run just while
        // updateContent is still active. Keeping it for later use would need a copy.
        const Json batch = byIndex.value(key);
        const std::optional<qint64> episode = tovaro::integerValue(field(batch, "episode"));
        const QString name = episode ? text(QString::fromUtf16(u"第 ") + QString::number(*episode) + QString::fromUtf16(u" 集的素材"),
                                            QStringLiteral("Assets for episode ") + QString::number(*episode))
                                     : labelOf(textOf(field(batch, "kind")));
        const bool failed = field(batch, "state") == "failed";
        setLabelText(row->findChild<QLabel*>(QStringLiteral("tovaro-import-attention-batch")),
                     name + QStringLiteral(" · ") +
                         (failed ? text(u"提取失败", u"Extraction failed") : text(u"结果待核对", u"Result needs verification")));
        setButton(row->findChild<QPushButton*>(QStringLiteral("tovaro-import-retry-") + key),
                  failed ? text(u"重试此批（可能计费）", u"Retry batch (may incur a charge)") : text(u"核对原批次", u"Recover batch"),
                  true, !busy_ && canAuthor_());
      });

  errorLabel_->setVisible(error_.has_value());
  if (error_) setLabelText(errorLabel_, *error_);

  // The buttons.
  const bool inProgress = review_ && (running() || cancelling_ || (isConfirmed && !response_));
  setButton(next_, text(u"下一步", u"Next"), !review_, !busy_ && pending_.isEmpty());
  setButton(state_,
            cancelling_ || status == "cancelling" ? text(u"正在取消…", u"Cancelling…")
            : running()                          ? text(u"正在后台处理", u"Processing in the background")
            : !error_                            ? text(u"正在查询进度", u"Checking progress")
                                                 : text(u"暂时无法获取进度", u"Progress unavailable"),
            inProgress, false);
  // Offered as long as there is neither progress nor a response. If a request exists already,
  // pressing it sends that request again, and the label says so. Without a model name it stays
  // disabled.
  setButton(start_,
            submitting_ ? text(u"正在提交…", u"Submitting…")
            : !request_ ? text(u"确认解析并保存", u"Parse and save")
                        : text(u"恢复原请求", u"Recover original request"),
            review_ && !inProgress && !response_, !busy_ && !model_.value_or(QString()).isEmpty());
  // Shown after an error on a confirmed request. A failed check does not arm the timer again, so
  // this button is the way to get polling going.
  setButton(refresh_, text(u"刷新进度", u"Refresh progress"), review_ && isConfirmed && !response_ && error_.has_value(),
            !busy_);
  bool unfinished = false;
  bool cancelledBatch = false;
  for (const Json& batch : batches) {
    // Resuming is offered for a cancelled job with at least one batch that is not completed. The
    // second flag just chooses the label, depending on whether a batch was itself cancelled.
    if (field(batch, "state") != "completed") unfinished = true;
    if (field(batch, "state") == "cancelled") cancelledBatch = true;
  }
  setButton(resume_,
            cancelledBatch ? text(u"继续未处理批次", u"Resume unprocessed batches")
                           : text(u"查看待处理批次", u"Review unfinished batches"),
            status == "cancelled" && unfinished, !busy_ && canAuthor_());
  setButton(save_,
            status == "needs_attention" || status == "cancelled" ? text(u"保存原文和已完成结果", u"Save original and completed results")
                                                                 : text(u"免费继续保存", u"Continue saving without parsing"),
            response_.has_value(), !busy_ && canAuthor_());
  // A confirmed request can be discarded once its job has been seen and is no longer running.
  // While the job is unknown the button stays hidden, because the work might still be going on.
  setButton(discard_, text(u"放弃待恢复导入", u"Discard pending import"),
            request_ && !running() && !cancelling_ && (!isConfirmed || job_), !busy_);
  // Going back to the editor is possible until a request exists. After that the texts belong to
  // that request, and the way back leads through discarding it.
  setButton(back_, text(u"返回编辑", u"Back to edit"), review_ && !request_, !busy_);
}

}  // namespace vorlix
