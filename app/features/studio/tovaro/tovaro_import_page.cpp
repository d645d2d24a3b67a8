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
#include "app/platform/page_scaffold.h"
#include "app/platform/system/app_lifecycle.h"
#include "app/platform/system/preferences.h"

namespace vorlix {

using tovaro::field;

namespace {

constexpr char kTag[] = "[tovaro-import]";

QString textOf(const Json& value) {
  if (value.is_null()) return QString();
  return value.is_string() ? jsonToQString(value) : encodeJson(value);
}

bool isRunningStatus(const Json& status) {
  return status == "queued" || status == "running" || status == "cancelling";
}

// Reads a chosen file off the UI thread; an empty optional when it cannot be read.
std::optional<QByteArray> readWhole(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QByteArray bytes = file.readAll();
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
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

const QStringList& TovaroImportPage::sectionKeys() {
  static const QStringList keys = {QStringLiteral("script"), QStringLiteral("role"), QStringLiteral("scene"),
                                   QStringLiteral("prop"), QStringLiteral("creature")};
  return keys;
}

int TovaroImportPage::limitOf(const QString& key) {
  return key == QLatin1String("script") ? tovaro::kImportScriptLimit : tovaro::kImportSectionLimit;
}

QString TovaroImportPage::labelOf(const QString& key) const {
  if (key == QLatin1String("role")) return text(u"角色", u"Characters");
  if (key == QLatin1String("scene")) return text(u"场景", u"Scenes");
  if (key == QLatin1String("prop")) return text(u"道具", u"Props");
  if (key == QLatin1String("creature")) return text(u"生物", u"Creatures");
  return TovaroStrings(strings(this)).tovaroScript();
}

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

  rebuild();
  launch(restore(), kTag);
}

TovaroImportPage::~TovaroImportPage() {
  timer_.stop();
  if (uploadToken_) uploadToken_->cancel();
}

QString TovaroImportPage::text(QStringView zh, QStringView en) const {
  return TovaroStrings(strings(this)).tovaroText(zh, en);
}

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

void TovaroImportPage::toast(const QString& message) {
  if (isVisible()) AppToast::show(this, message, AppToastTone::info);
  emit toastShown(message);
}

QString TovaroImportPage::key() const {
  return QStringLiteral("tovaro-import:") + userId_ + u':' + session_.orgId + u':' + project_.id;
}

bool TovaroImportPage::running() const { return job_ && isRunningStatus(field(*job_, "status")); }
bool TovaroImportPage::confirmed() const { return request_ && field(*request_, "confirmed") == true; }

bool TovaroImportPage::foreground() const { return !lifecycle_ || lifecycle_->state() == Qt::ApplicationActive; }

void TovaroImportPage::armTimer(int ms) {
  timer_.stop();
  if (!foreground()) {
    checkOnReturn_ = true;  // checked at once when the app is back
    return;
  }
  timer_.start(ms);
}

bool TovaroImportPage::fireTimer() {
  if (!timer_.isActive()) return false;
  timer_.stop();
  launch(checkProgress(), kTag);
  return true;
}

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
    if (confirmed() && (!job_ || running())) launch(checkProgress(), kTag);
  }
}

bool TovaroImportPage::store(const Json& record) { return preferences_->setString(key(), encodeJson(record)); }

void TovaroImportPage::setSectionText(const QString& key, const QString& value) {
  texts_[key] = value;
  rebuild();
}

QString TovaroImportPage::sectionText(const QString& key) const { return texts_.value(key); }

Json TovaroImportPage::sections() const {
  Json out = Json::object();
  bool any = false;
  bool refused = false;
  for (const QString& k : sectionKeys()) {
    const QString raw = texts_.value(k);
    const QString taken = k == QLatin1String("script") ? raw : trimWhiteSpace(raw);
    if (!trimWhiteSpace(taken).isEmpty()) any = true;
    if (taken.size() > limitOf(k) || taken.contains(QChar(u'\0')) ||
        taken.contains(QLatin1String(tovaro::kImportBlockDelimiter))) {
      refused = true;
    }
    out[k.toStdString()] = jsonString(taken);
  }
  if (!any || refused) {
    throw FormatException(QString::fromUtf16(
        u"整季剧本最多 100 万字符，其他资料每类最多 4 万字符，且不能含系统分隔符。 / Invalid import sections."));
  }
  return out;
}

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
  const bool zh = text(u"1", u"0") == QLatin1String("1");
  toast(zh ? QString::fromUtf16(u"文件已归入「") + labels.join(QString::fromUtf16(u"、")) + QString::fromUtf16(u"」。")
           : QStringLiteral("File assigned to ") + labels.join(QStringLiteral(", ")) + QStringLiteral("."));
}

void TovaroImportPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) rebuild();
}

// ---- restore and progress ----------------------------------------------------------------

QCoro::Task<void> TovaroImportPage::restore() {
  QPointer<TovaroImportPage> self(this);
  busy_ = true;
  std::exception_ptr failure;
  const std::optional<QString> stored = preferences_->getString(key());
  try {
    if (stored) {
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
      Json body = Json::object();
      body["action"] = "status";
      body["projectId"] = jsonString(project_.id);
      TovaroAuthoringService authoring = authoring_;
      reply = co_await authoring.parseImport(session_.orgId, std::move(body));
    } catch (...) {
    }
    if (!self) co_return;
    if (reply && canAuthor_() && field(*reply, "job").is_object()) {
      const QString requestId = textOf(field(*reply, "requestId"));
      const Json last = tovaroMap(field(tovaroMap(field(project_.document, "webDetails")), "lastImport"));
      const bool dismissed = preferences_->getString(key() + QString::fromLatin1(":dismissed")) == requestId;
      const bool applied = field(field(*reply, "job"), "status") == "completed" &&
                           tovaro::plainEquals(field(last, "requestId"), field(*reply, "requestId")) &&
                           tovaro::plainEquals(field(last, "importRevision"), field(*reply, "importRevision"));
      if (!dismissed && !applied) {
        try {
          receiveProgress(*reply, true);
        } catch (...) {
        }
      }
    }
  }
  if (!self) co_return;
  if (failure) error_ = errorText(failure);
  busy_ = false;
  rebuild();
}

void TovaroImportPage::receiveProgress(const Json& reply, bool fromOpen) {
  if (!canAuthor_()) return;
  const Json& job = field(reply, "job");
  if (!job.is_object() || job.empty() || !field(reply, "requestId").is_string()) {
    throw FormatException(text(u"找不到对应的剧本导入任务。", u"This script import task could not be found."));
  }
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
  if (!running() && field(reply, "result").is_object()) {
    response_ = reply;
  } else {
    response_.reset();
  }
  store(formC);
  rebuild();
  if (!canAuthor_()) return;
  if (running()) {
    armTimer(timer_.interval());
  } else if (field(job, "status") == "completed" && response_) {
    launch(runApply(fromOpen), kTag);
  }
}

QCoro::Task<void> TovaroImportPage::checkProgress(std::optional<QString> action, std::optional<qint64> batch) {
  return runCheck(std::move(action), batch);
}

QCoro::Task<void> TovaroImportPage::runCheck(std::optional<QString> action, std::optional<qint64> batch) {
  QPointer<TovaroImportPage> self(this);
  if (!canAuthor_() || busy_ || !request_) co_return;
  const bool cancel = action == QString::fromLatin1("cancel");
  if (!confirmed() && !cancel) co_return;
  timer_.stop();
  busy_ = true;
  error_.reset();
  rebuild();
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
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) error_ = errorText(failure);
  busy_ = false;
  rebuild();
}

// ---- start and cancel --------------------------------------------------------------------

void TovaroImportPage::next() {
  try {
    sections();
    review_ = true;
    error_.reset();
  } catch (const FormatException& e) {
    error_ = QStringLiteral("FormatException: ") + e.message();
  }
  rebuild();
}

QCoro::Task<void> TovaroImportPage::parse() { return runParse(); }

QCoro::Task<void> TovaroImportPage::runParse() {
  QPointer<TovaroImportPage> self(this);
  if (busy_ || cancelling_ || !canAuthor_()) co_return;
  if (confirmed()) {
    co_await checkProgress();
    co_return;
  }
  busy_ = true;
  submitting_ = true;
  error_.reset();
  rebuild();
  std::exception_ptr failure;
  try {
    Json record;
    if (request_) {
      record = *request_;
    } else {
      record = Json::object();
      record["projectId"] = jsonString(project_.id);
      record["version"] = project_.version;
      record["requestId"] = jsonString(tovaroNewId());
      record["model"] = jsonString(model_.value_or(QString()));
      record["sections"] = sections();
      record["background"] = true;
    }
    // Stored before anything is sent: a paid request is never lost.
    const bool background = field(record, "background") == true;
    if (!store(record) && !background) throw FormatException(QString::fromLatin1("Cannot persist import request."));
    if (canAuthor_()) {
      request_ = record;
      Json body = Json::object();
      for (auto it = record.begin(); it != record.end(); ++it) {
        if (it.key() != "response" && it.key() != "background") body[it.key()] = it.value();
      }
      if (background) body["action"] = "start";
      TovaroAuthoringService authoring = authoring_;
      Json reply = co_await authoring.parseImport(session_.orgId, std::move(body));
      if (!self) co_return;
      if (field(reply, "job").is_object()) {
        const Json& status = field(field(reply, "job"), "status");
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
          if (cancelFailure) error_ = errorText(cancelFailure);
        }
        cancelling_ = false;
        receiveProgress(reply);
      } else {
        if (!field(reply, "result").is_object() ||
            !tovaro::plainEquals(field(reply, "projectVersion"), field(record, "version")) ||
            !tovaro::plainEquals(field(reply, "requestId"), field(record, "requestId"))) {
          throw FormatException(QString::fromLatin1("Invalid import response."));
        }
        Json formB = record;
        formB["response"] = reply;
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
  rebuild();
  if (cancelling_ && request_) co_await runCancel();
}

QCoro::Task<void> TovaroImportPage::cancelJob() { return runCancel(); }

QCoro::Task<void> TovaroImportPage::runCancel() {
  QPointer<TovaroImportPage> self(this);
  if (submitting_) {
    cancelling_ = true;
    rebuild();
    co_return;
  }
  if (busy_) co_return;
  cancelling_ = true;
  co_await checkProgress(QString::fromLatin1("cancel"));
  if (!self) co_return;
  if (confirmed()) cancelling_ = false;
  rebuild();
}

// ---- apply, save, discard ----------------------------------------------------------------

QCoro::Task<void> TovaroImportPage::applyResult() { return runApply(false); }

QCoro::Task<void> TovaroImportPage::runApply(bool fromOpen) {
  QPointer<TovaroImportPage> self(this);
  if (!canAuthor_() || !response_ || !request_) co_return;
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
    rebuild();
    co_return;
  }
  preferences_->remove(key());
  emit closeRequested();
}

QCoro::Task<void> TovaroImportPage::save() { return runSave(); }

QCoro::Task<void> TovaroImportPage::runSave() {
  QPointer<TovaroImportPage> self(this);
  if (busy_ || !canAuthor_()) co_return;
  busy_ = true;
  error_.reset();
  rebuild();
  co_await runApply(false);
  if (!self) co_return;
  busy_ = false;
  rebuild();
}

QCoro::Task<void> TovaroImportPage::discard() { return runDiscard(); }

QCoro::Task<void> TovaroImportPage::runDiscard() {
  QPointer<TovaroImportPage> self(this);
  if (busy_ || running() || cancelling_) co_return;
  const QString title = text(u"放弃待恢复导入？", u"Discard pending import?");
  const QString body = text(u"原解析可能已计费。放弃后重新解析会创建新的计费请求；当前已解析结果也会丢弃。输入原文保留。",
                            u"The original parse may already be billed. Parsing again creates a new paid request and "
                            u"discards cached results. Source text is kept.");
  const QString yes = text(u"放弃", u"Discard");
  Confirmer confirmer = confirmer_;
  const bool answer = co_await confirmer(title, body, yes);
  if (!self || !answer || !canAuthor_()) co_return;
  timer_.stop();
  if (confirmed()) preferences_->setString(key() + QString::fromLatin1(":dismissed"), textOf(field(*request_, "requestId")));
  preferences_->remove(key());
  request_.reset();
  response_.reset();
  job_.reset();
  review_ = false;
  error_.reset();
  cancelling_ = false;
  rebuild();
}

// ---- files -------------------------------------------------------------------------------

QCoro::Task<void> TovaroImportPage::importFiles() { return runFiles(); }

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
    rebuild();
    co_return;
  }
  if (chosen.isEmpty() || !canAuthor_() || busy_) co_return;

  const CancelToken token;
  uploadToken_ = token;
  busy_ = true;
  uploading_ = true;
  error_.reset();
  fileErrors_.clear();
  rebuild();
  QStringList assigned;
  TovaroAuthoringService authoring = authoring_;
  const QString org = session_.orgId;
  for (const PickedFile& file : chosen) {
    const QString name = QFileInfo(file.path).fileName();
    std::exception_ptr failure;
    std::optional<TovaroExtraction> extraction;
    bool leave = false;
    try {
      if (QFileInfo(file.path).size() > tovaro::kExtractMaxBytes) throw FormatException(QString::fromLatin1("Maximum 10 MB."));
      const std::optional<QByteArray> bytes = co_await QtConcurrent::run(readWhole, file.path);
      if (!self || token.isCancelled()) co_return;
      if (!canAuthor_()) {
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
    if (!self || token.isCancelled()) co_return;
    if (leave) break;
    if (failure) {
      fileErrors_.append(name + QString::fromUtf8(" · ") + errorText(failure));
      rebuild();
      continue;
    }
    const std::optional<QString> kind =
        extraction->kind && sectionKeys().contains(*extraction->kind) ? extraction->kind : std::nullopt;
    QList<Part> parts;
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
      if (part.kind && trimWhiteSpace(texts_.value(*part.kind)).isEmpty() && part.text.size() <= limitOf(*part.kind)) {
        texts_[*part.kind] = part.text;
        if (!assigned.contains(*part.kind)) assigned.append(*part.kind);
      } else {
        pending_.append(part);
      }
    }
    rebuild();
  }
  if (!self || token.isCancelled()) co_return;
  uploadToken_.reset();
  uploading_ = false;
  busy_ = false;
  pendingCategory_ = pending_.isEmpty() ? std::nullopt : pending_.first().kind;
  if (!assigned.isEmpty()) section_ = assigned.first();
  rebuild();
  if (!assigned.isEmpty()) notifyAssigned(assigned);
}

void TovaroImportPage::cancelUpload() {
  if (uploadToken_) uploadToken_->cancel();
  uploadToken_.reset();
  uploading_ = false;
  busy_ = false;
  pendingCategory_ = pending_.isEmpty() ? std::nullopt : pending_.first().kind;
  rebuild();
  toast(text(u"已取消剩余文件的上传。", u"Upload cancelled for remaining files."));
}

void TovaroImportPage::setPendingCategory(const std::optional<QString>& category) {
  pendingCategory_ = category;
  error_.reset();
  rebuild();
}

void TovaroImportPage::assignFile() {
  if (!pendingCategory_ || pending_.isEmpty() || !canAuthor_()) return;
  const QString category = *pendingCategory_;
  const Part part = pending_.first();
  const int limit = limitOf(category);
  if (part.text.size() > limit) {
    error_ = text(u"此类别最多支持 ", u"This category supports up to ") + QString::number(limit) +
             text(u" 字符。", u" characters.");
    rebuild();
    return;
  }
  texts_[category] = part.text;
  section_ = category;
  clearFile();
  notifyAssigned({category});
}

void TovaroImportPage::clearFile() {
  if (!pending_.isEmpty()) pending_.removeFirst();
  pendingCategory_ = pending_.isEmpty() ? std::nullopt : pending_.first().kind;
  error_.reset();
  rebuild();
}

// ---- the screen --------------------------------------------------------------------------

void TovaroImportPage::rebuild() {
  appBar_->setTitle(text(u"文本导入", u"Text import"));
  cancelUploadAction_->setText(text(u"取消上传", u"Cancel upload"));
  cancelUploadAction_->setVisible(uploading_);
  const Json status = job_ ? field(*job_, "status") : Json();
  cancelParseAction_->setText(text(u"取消解析", u"Cancel parsing"));
  cancelParseAction_->setVisible((submitting_ && !cancelling_) || status == "queued" || status == "running" ||
                                 (cancelling_ && !submitting_ && error_));
  cancelParseAction_->setEnabled(canAuthor_() && !(busy_ && !submitting_));

  if (content_) {
    content_->setParent(nullptr);
    content_->deleteLater();
  }
  auto* content = new QWidget;
  content_ = content;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  body_->addWidget(content);

  if (busy_) {
    auto* bar = new QProgressBar(content);
    bar->setObjectName(QStringLiteral("tovaro-import-busy"));
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    column->addWidget(bar);
  }
  const bool isConfirmed = confirmed();
  if (review_ && !isConfirmed) {
    column->addWidget(makeLabel(QStringLiteral("tovaro-import-billing"),
                                text(u"确认后会在后台解析，并按模型实际用量计费。",
                                     u"Confirm to parse in the background. Actual model usage is billed."),
                                content));
    for (const QString& k : sectionKeys()) {
      const QString value = texts_.value(k);
      if (trimWhiteSpace(value).isEmpty()) continue;
      column->addWidget(makeLabel(QStringLiteral("tovaro-import-count-") + k,
                                  labelOf(k) + QStringLiteral(" · ") + QString::number(value.size()) +
                                      text(u" 字符", u" characters"),
                                  content));
    }
    auto* model = new ModalSelectField(content);
    model->setObjectName(QStringLiteral("tovaro-import-model"));
    model->setLabel(text(u"模型", u"Model"));
    QList<ModalSelectOption> options;
    for (const TovaroModel& m : session_.models.value(QStringLiteral("chat"))) options.append({m.name, m.displayName});
    model->setOptions(options);
    if (!model_) model_ = options.isEmpty() ? QString() : options.first().value.toString();
    model->setValue(*model_);
    if (!busy_ && !request_) {
      model->setOnChanged([this](const QVariant& value) {
        model_ = value.toString();
        rebuild();
      });
    }
    column->addWidget(model);
  }
  if (!review_) {
    QPushButton* files = makeButton(QStringLiteral("tovaro-import-files"), text(u"导入文件", u"Import files"),
                                    ButtonVariant::outlined, content);
    files->setEnabled(!busy_ && pending_.isEmpty());
    connect(files, &QPushButton::clicked, this, [this] { launch(importFiles(), kTag); });
    column->addWidget(files, 0, Qt::AlignLeft);
    column->addWidget(makeLabel(QStringLiteral("tovaro-import-files-note"),
                                uploading_ ? text(u"正在上传并识别文件…", u"Uploading and categorizing files…")
                                           : text(u"可一次选择多个文件，系统会逐个读取并归类。",
                                                  u"Select multiple files to read and categorize them in order."),
                                content));
    for (const QString& line : fileErrors_) {
      QLabel* error = makeLabel(QStringLiteral("tovaro-import-file-error"), line, content);
      labels::setTextColor(error, themeOf(this).colors.error);
      column->addWidget(error);
    }
    if (!uploading_ && !pending_.isEmpty()) {
      const Part& part = pending_.first();
      QFrame* card = themedCard(QStringLiteral("tovaro-import-pending"));
      auto* cardColumn = new QVBoxLayout(card);
      cardColumn->addWidget(makeLabel(QStringLiteral("tovaro-import-pending-name"), part.name, card));
      if (pending_.size() >= 2) {
        cardColumn->addWidget(makeLabel(QStringLiteral("tovaro-import-pending-count"),
                                        text(QString::fromUtf16(u"待确认 ") + QString::number(pending_.size()) +
                                                 QString::fromUtf16(u" 段"),
                                             QString::number(pending_.size()) + QStringLiteral(" sections to review")),
                                        card));
      }
      const bool occupied = pendingCategory_ && !trimWhiteSpace(texts_.value(*pendingCategory_)).isEmpty();
      cardColumn->addWidget(makeLabel(QStringLiteral("tovaro-import-pending-prompt"),
                                      occupied ? text(u"此类别已有内容。你可以更改类别，或确认替换。",
                                                      u"This category already has text. Choose another category or "
                                                      u"confirm replacement.")
                                               : text(u"请选择此文件要导入的类别。", u"Choose a category for this file."),
                                      card));
      auto* previewToggle = new QToolButton(card);
      previewToggle->setObjectName(QStringLiteral("tovaro-import-preview-toggle"));
      previewToggle->setText(text(u"预览此段", u"Preview this section"));
      previewToggle->setCheckable(true);
      const QString previewText = part.text.size() <= tovaro::kImportPreviewLength
                                      ? part.text
                                      : part.text.left(tovaro::kImportPreviewLength) + QChar(0x2026);
      QLabel* preview = makeLabel(QStringLiteral("tovaro-import-preview"), previewText, card);
      preview->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
      preview->setVisible(false);
      connect(previewToggle, &QToolButton::toggled, preview, &QWidget::setVisible);
      cardColumn->addWidget(previewToggle, 0, Qt::AlignLeft);
      cardColumn->addWidget(preview);
      auto* category = new ModalSelectField(card);
      category->setObjectName(QStringLiteral("tovaro-import-category"));
      category->setLabel(text(u"文件类别", u"File category"));
      QList<ModalSelectOption> options;
      for (const QString& k : sectionKeys()) options.append({k, labelOf(k)});
      category->setOptions(options);
      category->setValue(pendingCategory_ ? QVariant(*pendingCategory_) : QVariant());
      category->setOnChanged([this](const QVariant& value) { setPendingCategory(value.toString()); });
      cardColumn->addWidget(category);
      auto* row = new QHBoxLayout;
      QPushButton* skip = makeButton(QStringLiteral("tovaro-import-skip"), text(u"跳过此段", u"Skip this section"),
                                     ButtonVariant::text, card);
      connect(skip, &QPushButton::clicked, this, [this] { clearFile(); });
      QPushButton* assign =
          makeButton(QStringLiteral("tovaro-import-assign"),
                     occupied ? text(u"替换并导入", u"Replace and import") : text(u"确认归类", u"Confirm category"),
                     ButtonVariant::filled, card);
      assign->setEnabled(pendingCategory_.has_value());
      connect(assign, &QPushButton::clicked, this, [this] { assignFile(); });
      row->addWidget(skip);
      row->addStretch(1);
      row->addWidget(assign);
      cardColumn->addLayout(row);
      column->addWidget(card);
    }
    auto* sectionSelect = new ModalSelectField(content);
    sectionSelect->setObjectName(QStringLiteral("tovaro-import-section"));
    sectionSelect->setLabel(text(u"资料分类", u"Section"));
    QList<ModalSelectOption> options;
    for (const QString& k : sectionKeys()) options.append({k, labelOf(k)});
    sectionSelect->setOptions(options);
    sectionSelect->setValue(section_);
    if (!busy_) {
      sectionSelect->setOnChanged([this](const QVariant& value) {
        section_ = value.toString();
        rebuild();
      });
    }
    column->addWidget(sectionSelect);
    auto* field = new QPlainTextEdit(content);
    field->setObjectName(QStringLiteral("tovaro-import-text"));
    field->setPlaceholderText(labelOf(section_));
    field->setPlainText(texts_.value(section_));
    const int line = field->fontMetrics().lineSpacing();
    field->setMinimumHeight(line * 10 + 16);
    field->setMaximumHeight(line * 20 + 16);
    field->setEnabled(!busy_ && pending_.isEmpty());
    const QString shown = section_;
    connect(field, &QPlainTextEdit::textChanged, this, [this, field, shown] {
      QString value = field->toPlainText();
      if (value.size() > limitOf(shown)) {
        value.truncate(limitOf(shown));
        field->setPlainText(value);
      }
      texts_[shown] = value;
    });
    column->addWidget(field);
    column->addWidget(makeLabel(QStringLiteral("tovaro-import-text-count"),
                                QString::number(texts_.value(section_).size()) + u'/' + QString::number(limitOf(section_)),
                                content));
  }

  // The job.
  const Json batches = job_ ? tovaroRows(field(*job_, "batches")) : Json::array();
  if (!batches.empty()) {
    const qint64 total = static_cast<qint64>(batches.size());
    qint64 done = 0;
    std::set<qint64> episodes;
    for (const Json& batch : batches) {
      if (field(batch, "state") == "completed") ++done;
      if (const auto episode = tovaro::integerValue(field(batch, "episode"))) episodes.insert(*episode);
    }
    const qint64 count = tovaro::integerValue(field(*job_, "episodeCount")).value_or(0);
    if (count > 0) {
      QString range;
      if (static_cast<qint64>(episodes.size()) == count && *episodes.rbegin() - *episodes.begin() + 1 == count) {
        range = count == 1 ? QString::number(*episodes.begin())
                           : QString::number(*episodes.begin()) + QChar(0x2013) + QString::number(*episodes.rbegin());
      }
      const QString n = QString::number(count);
      column->addWidget(makeLabel(
          QStringLiteral("tovaro-import-episodes"),
          range.isEmpty() ? text(QString::fromUtf16(u"已识别 ") + n + QString::fromUtf16(u" 集剧本，按原集号保留。"),
                                 QStringLiteral("Identified ") + n +
                                     QStringLiteral(" scripts and kept their original episode numbers."))
                          : text(QString::fromUtf16(u"已识别 ") + n + QString::fromUtf16(u" 集剧本（第 ") + range +
                                     QString::fromUtf16(u" 集）"),
                                 QStringLiteral("Identified ") + n + QStringLiteral(" scripts (episode ") + range +
                                     QStringLiteral(")")),
          content));
      column->addWidget(makeLabel(QStringLiteral("tovaro-import-episodes-kept"),
                                  text(u"已保留各集原文，保存时会按识别出的集号导入。",
                                       u"Original scripts are kept and will be saved under their identified episode numbers."),
                                  content));
    }
    column->addWidget(makeLabel(
        QStringLiteral("tovaro-import-batches"),
        text(QString::fromUtf16(u"素材提取 · 已完成 ") + QString::number(done) + QStringLiteral(" / ") +
                 QString::number(total) + QString::fromUtf16(u" 批"),
             QStringLiteral("Asset extraction · ") + QString::number(done) + QStringLiteral(" of ") +
                 QString::number(total) + QStringLiteral(" batches complete")),
        content));
    auto* progress = new QProgressBar(content);
    progress->setObjectName(QStringLiteral("tovaro-import-batch-bar"));
    progress->setRange(0, static_cast<int>(total));
    progress->setValue(static_cast<int>(done));
    progress->setTextVisible(false);
    progress->setAccessibleName(text(u"素材提取进度", u"Asset extraction progress"));
    column->addWidget(progress);
    QString statusLine;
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
    if (!statusLine.isEmpty()) column->addWidget(makeLabel(QStringLiteral("tovaro-import-status"), statusLine, content));
    if (status == "needs_attention") {
      Json attention = Json::array();
      for (const Json& batch : batches) {
        if (field(batch, "state") == "failed" || field(batch, "state") == "uncertain") attention.push_back(batch);
      }
      if (!attention.empty()) {
        const QString n = QString::number(attention.size());
        column->addWidget(makeLabel(QStringLiteral("tovaro-import-attention"),
                                    text(QString::fromUtf16(u"待处理的素材批次（") + n + QString::fromUtf16(u"）"),
                                         QStringLiteral("Asset batches needing attention (") + n + QStringLiteral(")")),
                                    content));
        if (count > 0) {
          column->addWidget(makeLabel(QStringLiteral("tovaro-import-attention-note"),
                                      text(u"可先保存已识别的全部剧集原文和已提取的素材。",
                                           u"You can save all identified episode scripts and the assets extracted so far."),
                                      content));
        }
        for (const Json& batch : attention) {
          const std::optional<qint64> episode = tovaro::integerValue(field(batch, "episode"));
          const QString name = episode ? text(QString::fromUtf16(u"第 ") + QString::number(*episode) + QString::fromUtf16(u" 集的素材"),
                                              QStringLiteral("Assets for episode ") + QString::number(*episode))
                                       : labelOf(textOf(field(batch, "kind")));
          const bool failed = field(batch, "state") == "failed";
          auto* row = new QHBoxLayout;
          row->addWidget(makeLabel(QStringLiteral("tovaro-import-attention-batch"),
                                   name + QStringLiteral(" · ") +
                                       (failed ? text(u"提取失败", u"Extraction failed") : text(u"结果待核对", u"Result needs verification")),
                                   content),
                         1);
          const qint64 index = tovaro::integerValue(field(batch, "index")).value_or(0);
          QPushButton* retry = makeButton(QStringLiteral("tovaro-import-retry-") + QString::number(index),
                                          failed ? text(u"重试此批（可能计费）", u"Retry batch (may incur a charge)")
                                                 : text(u"核对原批次", u"Recover batch"),
                                          ButtonVariant::outlined, content);
          retry->setEnabled(!busy_ && canAuthor_());
          connect(retry, &QPushButton::clicked, this, [this, index] { launch(checkProgress(std::nullopt, index), kTag); });
          row->addWidget(retry);
          column->addLayout(row);
        }
      }
    }
  }

  if (error_) {
    QLabel* error = makeLabel(QStringLiteral("tovaro-import-error"), *error_, content);
    labels::setTextColor(error, themeOf(this).colors.error);
    column->addWidget(error);
  }

  // The button row.
  auto* buttons = new QWidget(content);
  auto* flow = new FlowLayout(buttons, 0, 8);
  auto add = [&](const QString& name, const QString& label, ButtonVariant variant, bool enabled,
                 std::function<void()> press) {
    QPushButton* button = makeButton(name, label, variant, buttons);
    button->setEnabled(enabled);
    if (press) connect(button, &QPushButton::clicked, this, std::move(press));
    flow->addWidget(button);
  };
  if (!review_) {
    add(QStringLiteral("tovaro-import-next"), text(u"下一步", u"Next"), ButtonVariant::filled,
        !busy_ && pending_.isEmpty(), [this] { next(); });
  } else if (running() || cancelling_ || (isConfirmed && !response_)) {
    const QString label = cancelling_ || status == "cancelling" ? text(u"正在取消…", u"Cancelling…")
                          : running()                          ? text(u"正在后台处理", u"Processing in the background")
                          : !error_                            ? text(u"正在查询进度", u"Checking progress")
                                                               : text(u"暂时无法获取进度", u"Progress unavailable");
    add(QStringLiteral("tovaro-import-state"), label, ButtonVariant::filled, false, nullptr);
  } else if (!response_) {
    const QString label = submitting_ ? text(u"正在提交…", u"Submitting…")
                          : !request_ ? text(u"确认解析并保存", u"Parse and save")
                                      : text(u"恢复原请求", u"Recover original request");
    add(QStringLiteral("tovaro-import-start"), label, ButtonVariant::filled, !busy_ && !model_.value_or(QString()).isEmpty(),
        [this] { launch(parse(), kTag); });
  }
  if (review_ && isConfirmed && !response_ && error_) {
    add(QStringLiteral("tovaro-import-refresh"), text(u"刷新进度", u"Refresh progress"), ButtonVariant::text, !busy_,
        [this] { launch(checkProgress(), kTag); });
  }
  if (status == "cancelled") {
    bool unfinished = false;
    bool cancelledBatch = false;
    for (const Json& batch : batches) {
      if (field(batch, "state") != "completed") unfinished = true;
      if (field(batch, "state") == "cancelled") cancelledBatch = true;
    }
    if (unfinished) {
      add(QStringLiteral("tovaro-import-resume"),
          cancelledBatch ? text(u"继续未处理批次", u"Resume unprocessed batches")
                         : text(u"查看待处理批次", u"Review unfinished batches"),
          ButtonVariant::outlined, !busy_ && canAuthor_(),
          [this] { launch(checkProgress(QStringLiteral("resume")), kTag); });
    }
  }
  if (response_) {
    add(QStringLiteral("tovaro-import-save"),
        status == "needs_attention" || status == "cancelled"
            ? text(u"保存原文和已完成结果", u"Save original and completed results")
            : text(u"免费继续保存", u"Continue saving without parsing"),
        ButtonVariant::filled, !busy_ && canAuthor_(), [this] { launch(save(), kTag); });
  }
  if (request_ && !running() && !cancelling_ && (!isConfirmed || job_)) {
    add(QStringLiteral("tovaro-import-discard"), text(u"放弃待恢复导入", u"Discard pending import"), ButtonVariant::text,
        !busy_, [this] { launch(discard(), kTag); });
  }
  if (review_ && !request_) {
    add(QStringLiteral("tovaro-import-back"), text(u"返回编辑", u"Back to edit"), ButtonVariant::text, !busy_, [this] {
      review_ = false;
      rebuild();
    });
  }
  column->addWidget(buttons);
  column->addStretch(1);
}

}  // namespace vorlix
