// The upload side of the storage page: the local queue, the security-scan poll, the server's
// upload sessions and their removal.

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimeZone>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/storage/storage_page.h"
#include "app/features/storage/storage_service.h"
#include "app/platform/keyed_rows.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/system/clock.h"
#include "app/core/widgets/history_controls.h"

namespace vorlix {

using namespace storage_page;

namespace {

constexpr auto kUploadTag = "[storage-upload]";

QString pickedText(const QWidget* w, const char16_t* english, const char16_t* chinese) {
  return pickText(w, QStringView(english), QStringView(chinese));
}

QString uploadFailedText(const QWidget* w) { return pickedText(w, u"File upload failed.", u"文件上传失败。"); }
QString uploadedText(const QWidget* w) { return pickedText(w, u"File uploaded.", u"文件上传成功。"); }
QString scanningText(const QWidget* w) {
  return pickedText(w, u"File uploaded and is being security scanned.", u"文件已上传，正在进行安全扫描。");
}

// Lets the upload loop notice an item the user removed while it waited: the loop walks its own
// copy of the pick, which such a removal does not reach.
bool hasQueued(const QList<StorageUploadQueueItem>& queue, const QString& id) {
  for (const StorageUploadQueueItem& item : queue) {
    if (item.id == id && item.status == QLatin1String("queued")) return true;
  }
  return false;
}

QString statusText(const char* value) { return QString::fromLatin1(value); }

}  // namespace

void StoragePage::updateUploadQueueItem(const QString& id, const QString& status, double progress,
                                        std::optional<QString> reason) {
  if (disposed_) return;
  for (StorageUploadQueueItem& item : state_.uploadQueue) {
    if (item.id != id) continue;
    item.status = status;
    item.progress = progress;
    // Without a new reason the old one stays, so a progress update does not wipe it.
    if (reason) item.reason = reason;
  }
  sync();
}

QCoro::Task<void> StoragePage::reloadListAndUsage() {
  // QCoro tasks start when they are called, so both loads are under way before the first wait and
  // run side by side.
  QCoro::Task<void> artifacts = loadArtifacts();
  QCoro::Task<void> usage = loadUsage();
  co_await artifacts;
  co_await usage;
}

// Queues the picked files and uploads them one after another. Each result either leaves the queue,
// stays as "pending" with a poll of its own, or stays as "failed"; the list, usage and server
// sessions are reloaded once at the end.
QCoro::Task<void> StoragePage::pickAndUpload() {
  // The page can be destroyed during any wait. The guard turns null then, so it is tested before
  // members are touched after each co_await.
  QPointer<StoragePage> self(this);
  OpenFilesRequest request;
  request.multiple = true;
  FileDialogs& dialogs = fileDialogs();
  const QList<PickedFile> picked = co_await dialogs.openFiles(window(), request);
  if (!self || disposed_ || picked.isEmpty()) co_return;
  // Items belong to the user and organisation of the pick: after a switch nothing of it shows.
  const std::optional<QString> userId = authSession_.userId();
  const std::optional<QString> orgId = authSession_.currentOrgId();
  const Clock& clock = options_.clock ? *options_.clock : static_cast<const Clock&>(SystemClock::instance());
  const qint64 stamp = clock.microsecondsSinceEpoch();
  // The clock counts microseconds and QDateTime takes milliseconds. A stamp of 5000250 gives a
  // time of 5000 ms and the ids "5000250-0", "5000250-1" and so on.
  const QDateTime createdAt = QDateTime::fromMSecsSinceEpoch(stamp / 1000, Qt::UTC);
  QList<StorageUploadQueueItem> items;
  for (int i = 0; i < picked.size(); ++i) {
    StorageUploadQueueItem item;
    item.id = QString::number(stamp) + QLatin1Char('-') + QString::number(i);
    item.path = picked[i].path;
    item.name = QFileInfo(picked[i].path).fileName();
    item.bytes = QFileInfo(picked[i].path).size();
    item.createdAt = createdAt;
    items.append(item);
  }
  state_.uploading = true;
  state_.uploadQueue.append(items);
  sync();

  int completed = 0;
  int failed = 0;
  bool anyPending = false;
  // A local reference, so the loop can go on calling the service without reading a member of a
  // page that is gone.
  StorageService& service = service_;
  // Walks the local list, not state_.uploadQueue, which may gain and lose items during the waits.
  for (const StorageUploadQueueItem& item : items) {
    // After a switch the rest of the pick would land in another organisation: stop.
    if (self && !disposed_ && !sameScope(userId, orgId)) break;
    // Once the page is gone the loop still uploads the rest of the pick, but leaves out the queue
    // and the messages.
    const bool live = self && !disposed_;
    if (live && !hasQueued(state_.uploadQueue, item.id)) continue;
    if (live) updateUploadQueueItem(item.id, statusText("uploading"), 0.0);
    const QString id = item.id;
    // Captures the guard and copies of the scope instead of this, since progress can arrive after
    // the page is gone or the user has switched.
    StorageService::ProgressCallback onProgress = [self, id, userId, orgId](double value) {
      if (!self || self->disposed_ || !self->sameScope(userId, orgId)) return;
      // At 1.0 the bytes are through but the call has not returned, so the row reads "processing"
      // until the result is in.
      self->updateUploadQueueItem(id, value >= 1.0 ? statusText("processing") : statusText("uploading"), value);
    };
    std::optional<StorageUploadResult> result;
    std::optional<QString> failure;
    try {
      result = co_await service.uploadFile(item.path, onProgress);
    } catch (const ApiRequestException& error) {
      failure = self ? friendlyError(strings(self), error.message()) : error.message();
    } catch (const std::logic_error&) {
      // Logic errors are programming mistakes and go on to the caller instead of becoming a failed
      // row. The clause must precede std::exception, their base class, which would otherwise catch
      // them.
      throw;
    } catch (const std::exception&) {
      failure = self ? uploadFailedText(self) : QString();
    }
    // Worked out again after the wait, because page and scope may both have changed while the file
    // was sent.
    const bool mounted = self && !disposed_ && sameScope(userId, orgId);
    if (!result) {
      ++failed;
      if (mounted) updateUploadQueueItem(id, statusText("failed"), 1.0, failure);
      // One failed file does not end the pick; its row stays with the reason and the next file
      // follows.
      continue;
    }
    ++completed;
    // The poll needs an artifact id, so a pending result without one takes the other branch and
    // its row goes.
    if (result->pending && result->artifactId) {
      anyPending = true;
      if (mounted) {
        for (StorageUploadQueueItem& queued : state_.uploadQueue) {
          if (queued.id != id) continue;
          queued.status = statusText("pending");
          queued.progress = 1.0;
          queued.artifactId = result->artifactId;
          if (result->sessionId) queued.sessionId = result->sessionId;
        }
        sync();
        // Launched, not awaited: the next file starts while this one is still being scanned.
        launch(pollPendingUpload(*result->artifactId, userId, orgId), QString::fromLatin1(kUploadTag));
      }
    } else if (mounted) {
      state_.uploadQueue.removeIf([&](const StorageUploadQueueItem& queued) { return queued.id == id; });
      sync();
    }
  }

  if (!self || disposed_) co_return;
  // After a switch neither message nor reload follows, as both would concern the former
  // organisation. Otherwise any failure brings the counts: three files with one failed give
  // storageBulkResult(2, 1).
  if (sameScope(userId, orgId)) {
    if (failed == 0) {
      showMessage(anyPending ? scanningText(this) : uploadedText(this));
    } else {
      showMessage(strings(this).storageBulkResult(completed, failed));
    }
    co_await reloadListAndUsage();
    if (!self || disposed_) co_return;
    co_await loadUploadStatuses();
    if (!self || disposed_) co_return;
  }
  // Cleared only after the reloads, so canReplace() stays false until the page shows the new
  // state.
  state_.uploading = false;
  sync();
}

// Asks for the artifact at a fixed interval until its version is ready or refused, the attempts
// run out, a request fails for good, or page or scope is gone. A version in another state, or none
// yet, uses up one attempt and the loop goes on.
QCoro::Task<void> StoragePage::pollPendingUpload(QString artifactId, std::optional<QString> userId,
                                                 std::optional<QString> orgId) {
  // One poll per artifact. The id is entered before the first wait, so a second call made
  // meanwhile returns at once.
  if (state_.pollingIds.contains(artifactId)) co_return;
  state_.pollingIds.insert(artifactId);
  QPointer<StoragePage> self(this);
  StorageService& service = service_;
  // Interval and count are copied up front, so the loop does not read options_ after a wait.
  const std::chrono::milliseconds interval = options_.scanPollInterval;
  const int attempts = options_.scanPollAttempts;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    // The wait comes before the request: with 3 attempts at 2 seconds, the requests start after
    // about 2, 4 and 6 seconds plus the time the answers take.
    co_await QCoro::sleepFor(interval);
    if (!self || !sameScope(userId, orgId)) break;
    // Declared inside the loop, so an attempt cannot see the artifact of the one before.
    std::optional<StorageArtifact> artifact;
    bool retry = false;
    try {
      artifact = co_await service.loadArtifact(artifactId);
    } catch (const ApiRequestException& error) {
      // Not readable yet: the scan is still running.
      retry = error.statusCode() == 404;
    } catch (const std::logic_error&) {
      throw;
    } catch (const std::exception&) {
      retry = false;
    }
    if (!self || !sameScope(userId, orgId)) break;
    if (retry) continue;
    // Any failure other than a 404 leaves no artifact and no retry, which ends the poll; the row
    // then stays as it is.
    if (!artifact) break;
    const QString status = artifact->version ? artifact->version->status : QString();
    if (status == QLatin1String("ready")) {
      // Queue items carry an optional artifact id, and an unset one equals no id, so files not yet
      // uploaded are kept.
      state_.uploadQueue.removeIf([&](const StorageUploadQueueItem& item) { return item.artifactId == artifactId; });
      state_.uploadStatuses.removeIf([&](const StorageUploadStatus& s) { return s.artifactId == artifactId; });
      sync();
      co_await reloadListAndUsage();
      if (self && !disposed_) showMessage(uploadedText(this));
      break;
    }
    if (status == QLatin1String("failed") || status == QLatin1String("quarantined")) {
      // The row shows a quarantined file as "rejected", while the reason keeps the server's own
      // word.
      const QString itemStatus = status == QLatin1String("quarantined") ? statusText("rejected") : statusText("failed");
      for (StorageUploadQueueItem& item : state_.uploadQueue) {
        if (item.artifactId != artifactId) continue;
        item.status = itemStatus;
        item.reason = status;
      }
      sync();
      showMessage(uploadFailedText(this));
      break;
    }
  }
  // The breaks and the spent attempts all end here, so the id is freed and a later upload of the
  // same artifact can be polled again.
  if (!self) co_return;
  state_.pollingIds.remove(artifactId);
  emit scanPollFinished(artifactId);
}

QCoro::Task<void> StoragePage::loadUploadStatuses() {
  if (!authSession_.isSignedIn()) co_return;
  QPointer<StoragePage> self(this);
  // The scope is noted before the request and compared after it, so an answer for the former user
  // or organisation is dropped.
  const std::optional<QString> userId = authSession_.userId();
  const std::optional<QString> orgId = authSession_.currentOrgId();
  std::optional<QList<StorageUploadStatus>> loaded;
  try {
    StorageService& service = service_;
    loaded = co_await service.loadUploadStatuses();
  } catch (const std::logic_error&) {
    throw;
  } catch (const std::exception&) {
    loaded.reset();  // silent: the state stays and the refresh stops
  }
  if (!self) co_return;
  if (loaded && sameScope(userId, orgId)) {
    state_.uploadStatuses = *loaded;
    // The timer runs on only while the uploads view is open and some session is pending; once the
    // last scan is decided, a good answer leaves it stopped.
    uploadStatusTimer_->stop();
    bool pending = false;
    for (const StorageUploadStatus& s : *loaded) pending = pending || s.status == QLatin1String("pending");
    if (state_.view == StorageView::uploads && pending) uploadStatusTimer_->start();
    sync();
  }
  // Sent after a failed or outdated answer as well, so a listener learns that the load ended, not
  // that it brought data.
  emit uploadStatusesLoadFinished();
}

// Drops an upload from the lists, first cancelling its session on the server where there is one.
// Local rows pass their queue id and the session they know; server rows pass the entry's id for
// both.
QCoro::Task<void> StoragePage::removeUploadItem(QString id, std::optional<QString> sessionId, QString status) {
  // One removal at a time: while removingUploadId is set, further calls do nothing. A file being
  // sent cannot be removed.
  if (disposed_ || state_.removingUploadId || status == QLatin1String("uploading")) co_return;
  const bool hasSession = sessionId && !sessionId->isEmpty();
  // Without a session, or before the upload has started, there is nothing to cancel, so the row
  // goes without a request.
  if (!hasSession || status == QLatin1String("queued")) {
    state_.uploadQueue.removeIf([&](const StorageUploadQueueItem& item) { return item.id == id; });
    state_.uploadStatuses.removeIf([&](const StorageUploadStatus& s) { return s.id == id; });
    sync();
    co_return;
  }
  QPointer<StoragePage> self(this);
  const std::optional<QString> userId = authSession_.userId();
  const std::optional<QString> orgId = authSession_.currentOrgId();
  // syncUploads() compares this id with each row and shows a spinner there in place of the remove
  // button.
  state_.removingUploadId = id;
  sync();
  const QString session = *sessionId;
  bool cancelled = false;
  try {
    StorageService& service = service_;
    co_await service.cancelUploadSession(session);
    // Reached only if the cancel did not throw. The outcome is kept in a flag because a catch
    // block cannot co_await the reload that follows.
    cancelled = true;
  } catch (const std::logic_error&) {
    throw;
  } catch (const std::exception&) {
    cancelled = false;
  }
  if (!self || disposed_) co_return;
  if (cancelled && sameScope(userId, orgId)) {
    // The same upload can stand in both lists under different ids: the queue item under its local
    // id, the server's entry under the session id.
    state_.uploadQueue.removeIf([&](const StorageUploadQueueItem& item) { return item.id == id; });
    state_.uploadStatuses.removeIf([&](const StorageUploadStatus& s) { return s.id == session; });
    sync();
    co_await loadUsage();
    if (!self || disposed_) co_return;
  } else if (!cancelled) {
    showMessage(actionFailedText(strings(this)));
  }
  // Reset after the usage reload, so the next removal has to wait for that too.
  state_.removingUploadId.reset();
  sync();
}

// Uploads one picked file as new content of an existing artifact. Unlike pickAndUpload() it adds
// no queue item: replaceProgress alone makes syncUploads() show a row for it.
QCoro::Task<void> StoragePage::replaceContent(StorageArtifact artifact) {
  QPointer<StoragePage> self(this);
  OpenFilesRequest request;
  request.multiple = false;
  FileDialogs& dialogs = fileDialogs();
  const QList<PickedFile> picked = co_await dialogs.openFiles(window(), request);
  if (!self || disposed_ || picked.isEmpty()) co_return;
  const std::optional<QString> userId = authSession_.userId();
  const std::optional<QString> orgId = authSession_.currentOrgId();
  // Makes canReplace() false, so a second replacement is not offered while this one runs.
  state_.uploading = true;
  state_.replaceProgress = 0.0;
  sync();
  StorageService& service = service_;
  StorageService::ProgressCallback onProgress = [self, userId, orgId](double value) {
    if (!self || self->disposed_ || !self->sameScope(userId, orgId)) return;
    self->state_.replaceProgress = value;
    self->sync();
  };
  // Held back so that the state is reset first on failure as well. Thrown straight on, it would
  // leave uploading set and the progress row on show.
  std::exception_ptr failure;
  try {
    const QString path = picked.first().path;
    // The target id is what sets this call apart from the upload of a new file.
    const std::optional<QString> target = artifact.id;
    const StorageUploadResult result = co_await service.uploadFile(path, onProgress, target);
    if (self && !disposed_ && sameScope(userId, orgId)) {
      if (result.pending) {
        launch(pollPendingUpload(artifact.id, userId, orgId), QString::fromLatin1(kUploadTag));
      } else {
        // The answer may already hold the updated artifact; only if it does not is it loaded,
        // which is another wait and needs the checks again.
        std::optional<StorageArtifact> replaced = result.artifact;
        if (!replaced) replaced = co_await service.loadArtifact(artifact.id);
        if (self && !disposed_ && sameScope(userId, orgId) && replaced) replaceArtifact(*replaced);
      }
      if (self && !disposed_) {
        showMessage(pickedText(this, u"Replacement uploaded. The new version is processing.",
                               u"替换内容已上传，正在处理新版本。"));
        co_await loadUsage();
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // No scope check here: the flags belong to the page and must be cleared after a switch too.
  if (self && !disposed_) {
    state_.uploading = false;
    state_.replaceProgress.reset();
    sync();
  }
  // The action's own handler shows what went wrong.
  if (failure) std::rethrow_exception(failure);
}

// ---- the upload card ---------------------------------------------------------------------------

QWidget* StoragePage::buildUploadCard() {
  const DrevikAppTheme& theme = themeOf(this);
  auto* frame = new QFrame;
  frame->setObjectName(QStringLiteral("storage-upload-queue"));
  frame->setAttribute(Qt::WA_StyledBackground);
  setThemeSurface(frame, ThemeSurface::card);
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(16, 12, 16, 12);
  column->setSpacing(8);
  auto* title = labels::styledLabel(pickedText(this, u"Upload queue", u"上传队列"), theme.text.titleSmall,
                                    theme.colors.onSurface);
  title->setObjectName(QStringLiteral("storage-upload-queue-title"));
  column->addWidget(title);
  auto* rows = new QVBoxLayout;
  rows->setSpacing(6);
  column->addLayout(rows);
  // The layout starts empty and is kept for syncUploads(), which fills it and does nothing before
  // it exists.
  uploadRows_ = rows;
  return frame;
}

namespace {

// What one row of the upload card shows, local or the server's.
struct UploadRowData {
  QString name;
  qint64 bytes = 0;
  QString status;
  // From 0 to 1; present() clamps what lies outside.
  double progress = 0.0;
  std::optional<QString> reason;
  bool removable = false;
  bool removing = false;
  // Empty for the replacement row, which therefore gets no remove button.
  std::function<void()> onRemove;
};

// A row of the upload card, made once per upload and updated in place: a press on its remove
// button is not lost to a progress tick of another row.
class UploadRow : public QWidget {
 public:
  explicit UploadRow(QWidget* page) : page_(page) {
    setObjectName(QStringLiteral("storage-upload-row"));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("storage-upload-icon"));
    icon_->setFixedSize(20, 20);
    line->addWidget(icon_, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    name_ = new labels::ElidedLabel(QString(), this);
    name_->setObjectName(QStringLiteral("storage-upload-name"));
    texts->addWidget(name_);
    auto* second = new QHBoxLayout;
    second->setSpacing(0);
    size_ = new QLabel(this);
    size_->setObjectName(QStringLiteral("storage-upload-size"));
    size_->setTextFormat(Qt::PlainText);
    second->addWidget(size_);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("storage-upload-status"));
    status_->setTextFormat(Qt::PlainText);
    second->addWidget(status_);
    second->addStretch(1);
    texts->addLayout(second);
    reason_ = new QLabel(this);
    reason_->setObjectName(QStringLiteral("storage-upload-reason"));
    // QLabel guesses the format by default; as plain text, a reason that contains tags is shown as
    // written.
    reason_->setTextFormat(Qt::PlainText);
    reason_->setWordWrap(true);
    texts->addWidget(reason_);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("storage-upload-progress"));
    // A thousand steps, because QProgressBar counts in whole numbers while progress is a fraction.
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setMaximumHeight(4);
    texts->addWidget(bar_);
    line->addLayout(texts, 1);
    spinner_ = new ProgressSpinner(20, this);
    line->addWidget(spinner_);
    remove_ = new QToolButton(this);
    remove_->setObjectName(QStringLiteral("storage-upload-remove"));
    remove_->setIcon(AppIcon::icon(57778));
    remove_->setIconSize(QSize(20, 20));
    remove_->setAutoRaise(true);
    // Connected once. The slot looks up onRemove_ at the press, so present() can swap the action
    // without reconnecting.
    QObject::connect(remove_, &QToolButton::clicked, this, [this] {
      if (onRemove_) onRemove_();
    });
    line->addWidget(remove_);
    onThemeChange(this, [this](const DrevikAppTheme&) { restyle(); }, "upload-row");
  }

  void present(const UploadRowData& data) {
    // Kept because restyle() picks icon and tone from the status, also on a theme change when no
    // new data comes.
    data_ = data;
    onRemove_ = data.onRemove;
    setProperty("uploadName", data.name);
    setProperty("uploadStatus", data.status);
    name_->setFullText(data.name);
    size_->setText(readableBytes(data.bytes) + QStringLiteral(" · "));
    status_->setText(uploadStatusLabel(strings(page_), data.status));
    reason_->setText(data.reason.value_or(QString()));
    reason_->setVisible(data.reason && !data.reason->isEmpty());
    // The bar only while bytes move or the server works on them.
    const bool moving = data.status == QLatin1String("uploading") || data.status == QLatin1String("processing");
    bar_->setVisible(moving);
    // Clamped before scaling: 0.25 gives 250, and 1.7 gives 1000 instead of a value outside the
    // range.
    bar_->setValue(static_cast<int>(std::clamp(data.progress, 0.0, 1.0) * 1000));
    spinner_->setVisible(data.removing);
    remove_->setVisible(!data.removing && data.removable && data.onRemove);
    const QString tip = pickedText(page_, u"Remove upload", u"移除上传记录");
    remove_->setToolTip(tip);
    remove_->setAccessibleName(tip);
    restyle();
  }

 private:
  void restyle() {
    const DrevikAppTheme& theme = themeOf(page_);
    const ColorRoles& c = theme.colors;
    // Failed and rejected: the alert; pending and processing: the clock of a scan; else done.
    char32_t glyph = 57758;
    QColor tone = c.primary;
    if (data_.status == QLatin1String("failed") || data_.status == QLatin1String("rejected")) {
      glyph = 57747;
      tone = c.error;
    } else if (data_.status == QLatin1String("pending") || data_.status == QLatin1String("processing")) {
      glyph = 57610;
      tone = c.onSurfaceVariant;
    }
    icon_->setPixmap(AppIcon::icon(glyph, tone).pixmap(20, 20));
    name_->setFont(theme.text.bodyMedium.font(font()));
    labels::setTextColor(name_, c.onSurface);
    for (QLabel* small : {size_, status_}) {
      small->setFont(theme.text.bodySmall.font(font()));
      labels::setTextColor(small, c.onSurfaceVariant);
    }
    reason_->setFont(theme.text.bodySmall.font(font()));
    labels::setTextColor(reason_, c.error);
  }

  // Source of the theme and the language for the row's texts.
  QWidget* page_;
  UploadRowData data_;
  std::function<void()> onRemove_;
  QLabel* icon_;
  labels::ElidedLabel* name_;
  QLabel* size_;
  QLabel* status_;
  QLabel* reason_;
  QProgressBar* bar_;
  ProgressSpinner* spinner_;
  QToolButton* remove_;
};

}  // namespace

// Turns the state into an ordered list of keys with the data of each row: queue items first, then
// the replacement, then the server's sessions. KeyedRows then matches the widgets to the keys.
void StoragePage::syncUploads() {
  if (!uploadCard_ || !uploadRows_) return;
  // Rows by key (queue item, the replacement, the server's entries), updated in place.
  QStringList keys;
  QHash<QString, UploadRowData> shown;
  // Artifacts that already have a local row; the server's entry for the same one is skipped below,
  // so an upload is not listed twice.
  QSet<QString> queuedArtifacts;
  for (const StorageUploadQueueItem& item : state_.uploadQueue) {
    if (item.artifactId) queuedArtifacts.insert(*item.artifactId);
    const QString id = item.id;
    const std::optional<QString> session = item.sessionId;
    const QString status = item.status;
    UploadRowData data;
    data.name = item.name;
    data.bytes = item.bytes;
    data.status = item.status;
    data.progress = item.progress;
    data.reason = item.reason;
    data.removable = item.status != QLatin1String("uploading") && item.status != QLatin1String("processing");
    data.removing = state_.removingUploadId == item.id;
    // Captures copies, since item refers into a list that may have changed by the time of the
    // press. Each sync hands over a fresh callback with the current status.
    data.onRemove = [this, id, session, status] {
      launch(removeUploadItem(id, session, status), QString::fromLatin1(kUploadTag));
    };
    // The prefix keeps local ids, server ids and the fixed key "replace" apart, even if two ids
    // were equal.
    const QString key = QStringLiteral("queue:") + id;
    // A repeated key is shown once, with the data of its first item.
    if (shown.contains(key)) continue;
    keys.append(key);
    shown.insert(key, data);
  }
  if (state_.replaceProgress) {
    UploadRowData data;
    data.name = pickedText(this, u"Replacing content", u"正在替换内容");
    data.status = QStringLiteral("uploading");
    data.progress = *state_.replaceProgress;
    keys.append(QStringLiteral("replace"));
    shown.insert(QStringLiteral("replace"), data);
  }
  if (state_.view == StorageView::uploads) {
    for (const StorageUploadStatus& entry : state_.uploadStatuses) {
      if (queuedArtifacts.contains(entry.artifactId)) continue;
      const QString id = entry.id;
      const QString status = entry.status;
      UploadRowData data;
      data.name = entry.filename;
      data.bytes = entry.bytes;
      data.status = entry.status;
      data.progress = 1.0;
      data.reason = entry.reason;
      data.removable = true;
      data.removing = state_.removingUploadId == entry.id;
      data.onRemove = [this, id, status] {
        // A server entry's id is its session id, so it goes in twice and removeUploadItem()
        // cancels that session.
        launch(removeUploadItem(id, id, status), QString::fromLatin1(kUploadTag));
      };
      const QString key = QStringLiteral("server:") + id;
      if (shown.contains(key)) continue;
      keys.append(key);
      shown.insert(key, data);
    }
  }
  // Made on the first sync and then kept, since it has to remember which row belongs to which key.
  if (!uploadRowKeys_) uploadRowKeys_ = new KeyedRows(uploadRows_, 0, this);
  // The first callback makes the row for a key, the second fills it. The cast there holds because
  // the first makes nothing but UploadRow, and shown is captured by reference, so it is valid only
  // during this call.
  uploadRowKeys_->sync(
      keys, [this](const QString& key) -> QWidget* {
        auto* row = new UploadRow(this);
        if (key == QLatin1String("replace")) row->setObjectName(QStringLiteral("storage-replace-row"));
        return row;
      },
      [&shown](QWidget* row, const QString& key) { static_cast<UploadRow*>(row)->present(shown.value(key)); });
  // Without rows the whole card goes, its title included.
  uploadCard_->setVisible(!keys.isEmpty());
}

}  // namespace vorlix
