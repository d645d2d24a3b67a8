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
    if (reason) item.reason = reason;
  }
  sync();
}

QCoro::Task<void> StoragePage::reloadListAndUsage() {
  QCoro::Task<void> artifacts = loadArtifacts();
  QCoro::Task<void> usage = loadUsage();
  co_await artifacts;
  co_await usage;
}

QCoro::Task<void> StoragePage::pickAndUpload() {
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
  StorageService& service = service_;
  for (const StorageUploadQueueItem& item : items) {
    // After a switch the rest of the pick would land in another organisation: stop.
    if (self && !disposed_ && !sameScope(userId, orgId)) break;
    const bool live = self && !disposed_;
    if (live && !hasQueued(state_.uploadQueue, item.id)) continue;
    if (live) updateUploadQueueItem(item.id, statusText("uploading"), 0.0);
    const QString id = item.id;
    StorageService::ProgressCallback onProgress = [self, id, userId, orgId](double value) {
      if (!self || self->disposed_ || !self->sameScope(userId, orgId)) return;
      self->updateUploadQueueItem(id, value >= 1.0 ? statusText("processing") : statusText("uploading"), value);
    };
    std::optional<StorageUploadResult> result;
    std::optional<QString> failure;
    try {
      result = co_await service.uploadFile(item.path, onProgress);
    } catch (const ApiRequestException& error) {
      failure = self ? friendlyError(strings(self), error.message()) : error.message();
    } catch (const std::logic_error&) {
      throw;
    } catch (const std::exception&) {
      failure = self ? uploadFailedText(self) : QString();
    }
    const bool mounted = self && !disposed_ && sameScope(userId, orgId);
    if (!result) {
      ++failed;
      if (mounted) updateUploadQueueItem(id, statusText("failed"), 1.0, failure);
      continue;
    }
    ++completed;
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
        launch(pollPendingUpload(*result->artifactId, userId, orgId), QString::fromLatin1(kUploadTag));
      }
    } else if (mounted) {
      state_.uploadQueue.removeIf([&](const StorageUploadQueueItem& queued) { return queued.id == id; });
      sync();
    }
  }

  if (!self || disposed_) co_return;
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
  state_.uploading = false;
  sync();
}

QCoro::Task<void> StoragePage::pollPendingUpload(QString artifactId, std::optional<QString> userId,
                                                 std::optional<QString> orgId) {
  if (state_.pollingIds.contains(artifactId)) co_return;
  state_.pollingIds.insert(artifactId);
  QPointer<StoragePage> self(this);
  StorageService& service = service_;
  const std::chrono::milliseconds interval = options_.scanPollInterval;
  const int attempts = options_.scanPollAttempts;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    co_await QCoro::sleepFor(interval);
    if (!self || !sameScope(userId, orgId)) break;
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
    if (!artifact) break;
    const QString status = artifact->version ? artifact->version->status : QString();
    if (status == QLatin1String("ready")) {
      state_.uploadQueue.removeIf([&](const StorageUploadQueueItem& item) { return item.artifactId == artifactId; });
      state_.uploadStatuses.removeIf([&](const StorageUploadStatus& s) { return s.artifactId == artifactId; });
      sync();
      co_await reloadListAndUsage();
      if (self && !disposed_) showMessage(uploadedText(this));
      break;
    }
    if (status == QLatin1String("failed") || status == QLatin1String("quarantined")) {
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
  if (!self) co_return;
  state_.pollingIds.remove(artifactId);
  emit scanPollFinished(artifactId);
}

QCoro::Task<void> StoragePage::loadUploadStatuses() {
  if (!authSession_.isSignedIn()) co_return;
  QPointer<StoragePage> self(this);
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
    uploadStatusTimer_->stop();
    bool pending = false;
    for (const StorageUploadStatus& s : *loaded) pending = pending || s.status == QLatin1String("pending");
    if (state_.view == StorageView::uploads && pending) uploadStatusTimer_->start();
    sync();
  }
  emit uploadStatusesLoadFinished();
}

QCoro::Task<void> StoragePage::removeUploadItem(QString id, std::optional<QString> sessionId, QString status) {
  if (disposed_ || state_.removingUploadId || status == QLatin1String("uploading")) co_return;
  const bool hasSession = sessionId && !sessionId->isEmpty();
  if (!hasSession || status == QLatin1String("queued")) {
    state_.uploadQueue.removeIf([&](const StorageUploadQueueItem& item) { return item.id == id; });
    state_.uploadStatuses.removeIf([&](const StorageUploadStatus& s) { return s.id == id; });
    sync();
    co_return;
  }
  QPointer<StoragePage> self(this);
  const std::optional<QString> userId = authSession_.userId();
  const std::optional<QString> orgId = authSession_.currentOrgId();
  state_.removingUploadId = id;
  sync();
  const QString session = *sessionId;
  bool cancelled = false;
  try {
    StorageService& service = service_;
    co_await service.cancelUploadSession(session);
    cancelled = true;
  } catch (const std::logic_error&) {
    throw;
  } catch (const std::exception&) {
    cancelled = false;
  }
  if (!self || disposed_) co_return;
  if (cancelled && sameScope(userId, orgId)) {
    state_.uploadQueue.removeIf([&](const StorageUploadQueueItem& item) { return item.id == id; });
    state_.uploadStatuses.removeIf([&](const StorageUploadStatus& s) { return s.id == session; });
    sync();
    co_await loadUsage();
    if (!self || disposed_) co_return;
  } else if (!cancelled) {
    showMessage(actionFailedText(strings(this)));
  }
  state_.removingUploadId.reset();
  sync();
}

QCoro::Task<void> StoragePage::replaceContent(StorageArtifact artifact) {
  QPointer<StoragePage> self(this);
  OpenFilesRequest request;
  request.multiple = false;
  FileDialogs& dialogs = fileDialogs();
  const QList<PickedFile> picked = co_await dialogs.openFiles(window(), request);
  if (!self || disposed_ || picked.isEmpty()) co_return;
  const std::optional<QString> userId = authSession_.userId();
  const std::optional<QString> orgId = authSession_.currentOrgId();
  state_.uploading = true;
  state_.replaceProgress = 0.0;
  sync();
  StorageService& service = service_;
  StorageService::ProgressCallback onProgress = [self, userId, orgId](double value) {
    if (!self || self->disposed_ || !self->sameScope(userId, orgId)) return;
    self->state_.replaceProgress = value;
    self->sync();
  };
  std::exception_ptr failure;
  try {
    const QString path = picked.first().path;
    const std::optional<QString> target = artifact.id;
    const StorageUploadResult result = co_await service.uploadFile(path, onProgress, target);
    if (self && !disposed_ && sameScope(userId, orgId)) {
      if (result.pending) {
        launch(pollPendingUpload(artifact.id, userId, orgId), QString::fromLatin1(kUploadTag));
      } else {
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
  uploadRows_ = rows;
  return frame;
}

namespace {

// One row of the upload card, local or the server's.
QWidget* uploadRow(QWidget* page, const QString& name, const QString& status, double progress,
                   const std::optional<QString>& reason, bool removable, bool removing,
                   std::function<void()> onRemove) {
  const DrevikAppTheme& theme = themeOf(page);
  const ColorRoles& c = theme.colors;
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("storage-upload-row"));
  row->setProperty("uploadName", name);
  row->setProperty("uploadStatus", status);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(10);
  char32_t glyphCode = 57758;
  QColor tone = c.primary;
  if (status == QLatin1String("failed") || status == QLatin1String("rejected")) {
    glyphCode = 57610;
    tone = c.error;
  } else if (status == QLatin1String("pending")) {
    glyphCode = 57747;
  }
  line->addWidget(labels::glyphLabel(glyphCode, tone, 20));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* nameLabel = labels::styledLabel(name, theme.text.bodyMedium, c.onSurface);
  nameLabel->setObjectName(QStringLiteral("storage-upload-name"));
  texts->addWidget(nameLabel);
  auto* statusLabel = labels::styledLabel(uploadStatusLabel(strings(page), status), theme.text.bodySmall,
                                          c.onSurfaceVariant);
  statusLabel->setObjectName(QStringLiteral("storage-upload-status"));
  texts->addWidget(statusLabel);
  if (reason && !reason->isEmpty()) {
    auto* reasonLabel = labels::styledLabel(*reason, theme.text.bodySmall, c.error);
    reasonLabel->setObjectName(QStringLiteral("storage-upload-reason"));
    reasonLabel->setWordWrap(true);
    texts->addWidget(reasonLabel);
  }
  auto* bar = new QProgressBar;
  bar->setObjectName(QStringLiteral("storage-upload-progress"));
  bar->setRange(0, 1000);
  bar->setValue(static_cast<int>(std::clamp(progress, 0.0, 1.0) * 1000));
  bar->setTextVisible(false);
  bar->setMaximumHeight(4);
  texts->addWidget(bar);
  line->addLayout(texts, 1);
  if (removing) {
    line->addWidget(new ProgressSpinner(20, row));
  } else if (removable) {
    auto* remove = new QToolButton;
    remove->setObjectName(QStringLiteral("storage-upload-remove"));
    remove->setIcon(AppIcon::icon(57778));
    remove->setIconSize(QSize(20, 20));
    const QString tip = pickedText(page, u"Remove upload", u"移除上传");
    remove->setToolTip(tip);
    remove->setAccessibleName(tip);
    remove->setAutoRaise(true);
    QObject::connect(remove, &QToolButton::clicked, row, [onRemove = std::move(onRemove)] { onRemove(); });
    line->addWidget(remove);
  }
  return row;
}

}  // namespace

void StoragePage::syncUploads() {
  if (upload_) {
    upload_->setVisible(state_.capabilities.upload);
    upload_->setEnabled(!state_.uploading);
  }
  if (!uploadCard_ || !uploadRows_) return;
  while (QLayoutItem* item = uploadRows_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  int rows = 0;
  QSet<QString> queuedArtifacts;
  for (const StorageUploadQueueItem& item : state_.uploadQueue) {
    if (item.artifactId) queuedArtifacts.insert(*item.artifactId);
    const bool removable = item.status != QLatin1String("uploading") && item.status != QLatin1String("processing");
    const QString id = item.id;
    const std::optional<QString> session = item.sessionId;
    const QString status = item.status;
    uploadRows_->addWidget(uploadRow(this, item.name, item.status, item.progress, item.reason, removable,
                                     state_.removingUploadId == item.id, [this, id, session, status] {
                                       launch(removeUploadItem(id, session, status), QString::fromLatin1(kUploadTag));
                                     }));
    ++rows;
  }
  if (state_.replaceProgress) {
    QWidget* replacing = uploadRow(this, pickedText(this, u"Replacing content", u"正在替换内容"),
                                   statusText("uploading"), *state_.replaceProgress, std::nullopt, false, false, {});
    replacing->setObjectName(QStringLiteral("storage-replace-row"));
    uploadRows_->addWidget(replacing);
    ++rows;
  }
  if (state_.view == StorageView::uploads) {
    for (const StorageUploadStatus& entry : state_.uploadStatuses) {
      if (queuedArtifacts.contains(entry.artifactId)) continue;
      const QString id = entry.id;
      const QString status = entry.status;
      uploadRows_->addWidget(uploadRow(this, entry.filename, entry.status, 1.0, entry.reason, true,
                                       state_.removingUploadId == entry.id, [this, id, status] {
                                         launch(removeUploadItem(id, id, status), QString::fromLatin1(kUploadTag));
                                       }));
      ++rows;
    }
  }
  // Shown at once, not on the layout's next pass, so what the state says is what is on screen.
  for (int i = 0; i < uploadRows_->count(); ++i) {
    if (QWidget* w = uploadRows_->itemAt(i)->widget()) w->show();
  }
  uploadCard_->setVisible(rows > 0);
}

}  // namespace vorlix
