// Generation jobs on the image studio page: polling a job, running the items of a batch,
// retrying one, collecting the results, and the results card that shows them.
#include "app/features/image/image_batch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <cmath>

#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/reports/reported_content_controller.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/history_controls.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/image/image_cards.h"
#include "app/features/image/image_creation_page.h"
#include "app/features/image/image_page_rules.h"
#include "app/features/image/image_service.h"
#include "app/features/image/image_tiles.h"
#include "app/platform/keyed_rows.h"
#include "app/platform/system/clock.h"
#include "app/features/image/image_page_parts.h"
#include "app/features/image/image_studio_view.h"

namespace vorlix {

namespace {

constexpr int kResultGap = 10;
// Width over height of a cell, so the grid divides a cell's width by it and rounds down: 200 px
// wide gives 200 / 0.82 = 243.9, so 243 px high. The lower bound of 1 in the constructor below
// gives a cell of width 0 a height all the same.
constexpr double kResultCellAspect = 0.82;
constexpr char32_t kRetryGlyph = 0xE148;  // rotate-ccw

QString text(const QWidget* w, const char16_t* english, const char16_t* chinese) {
  return pickText(w, QStringView(english), QStringView(chinese));
}

}  // namespace

ImageBatchItem ImageBatchItem::copyWith(const Changes& changes) const {
  ImageBatchItem next = *this;
  if (changes.status) next.status = *changes.status;
  if (changes.jobId) next.jobId = changes.jobId;
  if (changes.results) next.results = *changes.results;
  if (changes.error) next.error = changes.error;
  if (changes.clearJobId) next.jobId.reset();
  if (changes.clearError) next.error.reset();
  if (changes.reconnecting) next.reconnecting = *changes.reconnecting;
  // Comes last, so any status but "running" ends the reconnecting state, even against a
  // reconnecting value in the same changes. The succeeded, failed and creating updates further
  // down rely on this and do not reset it themselves.
  if (changes.status && *changes.status != QLatin1String("running")) next.reconnecting = false;
  return next;
}

int imageResultGridColumns(int width) { return width >= 720 ? 3 : 2; }

ImageResultGrid::ImageResultGrid(QWidget* parent)
    : ImageTileGrid(imageResultGridColumns,
                    [](int cellWidth) { return std::max(1, int(std::floor(cellWidth / kResultCellAspect))); },
                    kResultGap, parent) {
  setObjectName(QStringLiteral("image-creation-result-grid"));
}

// ---- rules ------------------------------------------------------------------------------------

QString ImageCreationPage::generationRequestId(const QString& suffix) const {
  // The time is read anew on each call, so a retried item gets another id once the clock has moved
  // on. The suffix, here the item's id, keeps apart two items of a batch submitted in the same
  // microsecond.
  const Clock& clock = config_.clock ? *config_.clock : SystemClock::instance();
  return QStringLiteral("mobile-image-") + QString::number(clock.microsecondsSinceEpoch()) + QLatin1Char('-') + suffix;
}

Json ImageCreationPage::generationReferences() const {
  const ImageCreationPageState& s = *state_;
  Json out = Json::array();
  // References may still be held in the state from another scenario; a text-only job sends none of
  // them.
  if (s.scenario == ImageScenario::textToImage) return out;
  const bool styling = s.scenario == ImageScenario::virtualStyling;
  for (int i = 0; i < s.references.size(); ++i) {
    Json entry = Json::object();
    entry["storageKey"] = jsonString(s.references[i].storageKey);
    // Only styling jobs carry roles, and they go by position: of three references the first is
    // "product_primary" and the other two "product_detail". Reordering the list therefore changes
    // what the job is told about each picture.
    if (styling) entry["role"] = i == 0 ? "product_primary" : "product_detail";
    out.push_back(entry);
  }
  // The model's picture goes last and only when the source is "reference"; one left over from an
  // earlier choice of source stays out of the request.
  if (styling && s.stylingModelSource == QLatin1String("reference") && s.stylingModelReference) {
    Json entry = Json::object();
    entry["storageKey"] = jsonString(s.stylingModelReference->storageKey);
    entry["role"] = "model_identity";
    out.push_back(entry);
  }
  return out;
}

// Filters without reordering. With no controller everything passes. Otherwise each result is
// looked up by its storage key or, lacking one, by its URL, the same choice the report action of a
// tile makes, so that what was reported there is found here.
QList<ImageGenerationResult> ImageCreationPage::visibleResults(const QList<ImageGenerationResult>& results) const {
  ReportedContentController* hidden = state_->reportedContent;
  if (!hidden) return results;
  QList<ImageGenerationResult> out;
  for (const ImageGenerationResult& result : results) {
    const ContentReportTarget target = result.storageKey ? imageReportTarget(*result.storageKey, true)
                                                         : imageReportTarget(result.url, false);
    if (!hidden->isHidden(target.visibilityKeys())) out.append(result);
  }
  return out;
}

// ---- jobs -------------------------------------------------------------------------------------

static bool isTransientPollFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ApiRequestException& e) {
    // No answer (an outage, a deadline), or one the server means as "try again later".
    const std::optional<int> status = e.statusCode();
    return !status || *status == 408 || *status == 429 || *status >= 500;
  } catch (...) {
    return false;
  }
}

// Polls one job until it has results, fails, or outlasts its budget, and throws in every case but
// the first. The page may be destroyed during any wait, so what the loop needs is read from it
// before the first one, and afterwards it is reached only through self.
QCoro::Task<ImageGenerationStatus> ImageCreationPage::awaitGeneration(QString jobId, int serial,
                                                                      std::function<void(bool)> onReconnecting) {
  QPointer<ImageCreationPage> self(this);
  ImageService* service = config_.service;
  const Clock* clock = config_.clock ? config_.clock : &SystemClock::instance();
  const std::chrono::milliseconds interval = config_.pollInterval;
  const qint64 budget = config_.generationBudgetMicros;
  const AppStrings& table = strings(this);
  const qint64 start = clock->microsecondsSinceEpoch();
  QString failure = imageGenerationFailedText(table);
  bool reconnecting = false;
  // A changed serial means another request has taken over the page. The loop then ends and the
  // throw at the bottom is reached, but submitBatchItem checks the serial as well and drops that
  // error unseen.
  while (self && self->state_->requestSerial == serial) {
    co_await QCoro::sleepFor(interval);
    // A wait under way ends with this one request even when the page moved on meanwhile.
    std::optional<ImageGenerationStatus> status;
    std::exception_ptr pollFailure;
    try {
      QCoro::Task<ImageGenerationStatus> polling = service->loadGeneration(jobId);
      status = co_await std::move(polling);
    } catch (...) {
      // Kept and judged after the handler, as the success and failure paths below also need to
      // know whether this poll was answered.
      pollFailure = std::current_exception();
    }
    if (pollFailure) {
      // The job was paid for and runs on: a blip or an outage only delays reading it.
      if (!isTransientPollFailure(pollFailure)) std::rethrow_exception(pollFailure);
      // With the page gone nobody is left to wait for, so even a passing failure ends the polling.
      if (!self) std::rethrow_exception(pollFailure);
      // Told on the change only, not on each failed poll: three 503 answers followed by a good one
      // give one call with true and one with false.
      if (!reconnecting && onReconnecting && self->state_->requestSerial == serial) onReconnecting(true);
      reconnecting = true;
    } else {
      if (reconnecting && onReconnecting && self && self->state_->requestSerial == serial) onReconnecting(false);
      reconnecting = false;
      // A success without results is not taken as the end: polling goes on until results arrive or
      // the budget is spent, so a caller that gets a status back can count on at least one result.
      if (status->status == QLatin1String("succeeded") && !status->results.isEmpty()) co_return *status;
      if (status->status == QLatin1String("failed")) {
        Json payload = Json::object();
        payload["error_code"] = status->errorCode ? jsonString(*status->errorCode) : Json(nullptr);
        // Thrown outside the try around the poll, so the loop does not take it for a transient
        // failure although it carries no HTTP status. The error code travels in the payload, null
        // when the server gave none.
        throw ApiRequestException(status->error.value_or(imageGenerationFailedText(table)), std::nullopt, payload);
      }
    }
    // Checked after a poll, so the job is read at least once however small the budget. With polls
    // every 3 s that answer at once and a budget of 10 s, the reads fall at 3, 6, 9 and 12 s, and
    // the one at 12 s is the last. Time spent in failed polls counts too.
    if (clock->microsecondsSinceEpoch() - start > budget) {
      failure = pickText(table, u"The image is still generating in the background. Check the gallery shortly.",
                         u"图片仍在后台生成，请稍后到素材库查看。");
      break;
    }
  }
  throw ApiRequestException(failure);
}

// Builds a new list with the one item replaced and the order kept; an id that is not in the list
// changes nothing. For callers with more state to change first, who then notify once themselves,
// as retryBatchItem does.
void ImageCreationPage::updateBatchItemWithoutNotify(
    const QString& id, const std::function<ImageBatchItem(const ImageBatchItem&)>& transform) {
  QList<ImageBatchItem> next;
  next.reserve(state_->batchItems.size());
  for (const ImageBatchItem& item : state_->batchItems) next.append(item.id == id ? transform(item) : item);
  state_->batchItems = next;
}

void ImageCreationPage::updateBatchItem(const QString& id,
                                        const std::function<ImageBatchItem(const ImageBatchItem&)>& transform) {
  updateBatchItemWithoutNotify(id, transform);
  state_->notify();
}

// Runs one item from request to outcome and writes each stage into the batch list. The parameters
// are taken by value because the coroutine outlives the call that started it. A failure ends up in
// the item rather than with the caller, which can go on to finishBatch either way.
QCoro::Task<void> ImageCreationPage::submitBatchItem(ImageBatchItem item, int count, int serial, ImageModelInfo model,
                                                     QString prompt, Json references, ImageScenario scenario) {
  QPointer<ImageCreationPage> self(this);
  // Must be asked after every co_await before the page is touched: it is false once the page is
  // destroyed or another request has changed the serial. Up to the first co_await the members are
  // used directly, since nothing can have intervened.
  auto current = [&self, serial] { return self && self->state_->requestSerial == serial; };
  const QString id = item.id;
  ImageBatchItem::Changes running;
  running.status = QString::fromLatin1("running");
  updateBatchItem(id, [running](const ImageBatchItem& i) { return i.copyWith(running); });
  std::exception_ptr failure;
  try {
    Json params = state_->parameters.is_object() ? state_->parameters : Json::object();
    // Written after the parameters are copied, so a chosen preset replaces an "output_size"
    // already among them. Parameters that are not a JSON object count as empty.
    if (state_->outputPreset) params["output_size"] = jsonString(state_->outputPreset->name);
    const QString requestId = generationRequestId(id);
    std::optional<Json> config = item.config;
    QCoro::Task<QString> creating =
        config_.service->createGeneration(model, scenario, prompt, params, references, count, requestId, config);
    const QString jobId = co_await std::move(creating);
    if (!current()) co_return;
    ImageBatchItem::Changes created;
    created.status = QString::fromLatin1("running");
    // The job id is stored before the wait begins, so the item already names its job while it is
    // being polled.
    created.jobId = jobId;
    self->updateBatchItem(id, [created](const ImageBatchItem& i) { return i.copyWith(created); });
    // Called from inside awaitGeneration, which checks the page and the serial before each call.
    // It changes the one flag only, leaving status and job id as they are.
    QCoro::Task<ImageGenerationStatus> waiting = self->awaitGeneration(jobId, serial, [self, id](bool on) {
      if (!self) return;
      ImageBatchItem::Changes change;
      change.reconnecting = on;
      self->updateBatchItem(id, [change](const ImageBatchItem& i) { return i.copyWith(change); });
    });
    const ImageGenerationStatus status = co_await std::move(waiting);
    if (!current()) co_return;
    ImageBatchItem::Changes done;
    done.status = QString::fromLatin1("succeeded");
    done.results = status.results;
    // Takes away an error the item may still carry, which would otherwise show on the card beside
    // the finished pictures.
    done.clearError = true;
    self->updateBatchItem(id, [done](const ImageBatchItem& i) { return i.copyWith(done); });
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  // A failure that belongs to a page or a request no longer current is dropped without a trace, so
  // it cannot mark an item of the next batch as failed.
  if (failure && current()) {
    ImageBatchItem::Changes failed;
    failed.status = QString::fromLatin1("failed");
    failed.error = self->friendlyError(failure);
    self->updateBatchItem(id, [failed](const ImageBatchItem& i) { return i.copyWith(failed); });
  }
}

// Runs a single failed item again within the batch it belongs to. The serial is read but not
// changed, so the other items and their results stay valid. It does nothing without a model,
// during another run or in read-only mode.
QCoro::Task<void> ImageCreationPage::retryBatchItem(ImageBatchItem item) {
  ImageCreationPageState& s = *state_;
  if (!s.selectedModel || s.generating || readOnly()) co_return;
  const int serial = s.requestSerial;
  // Set before the first wait, so a second click finds the flag and returns. finishBatch lifts it
  // again.
  s.generating = true;
  ImageBatchItem::Changes fresh;
  fresh.status = QString::fromLatin1("creating");
  fresh.results = QList<ImageGenerationResult>();
  fresh.clearJobId = true;
  fresh.clearError = true;
  // Without a notification of its own: listeners hear once, from the notify below, with the flag
  // and the emptied item both in place. The old results go now, so a retry that fails leaves none
  // behind for finishBatch to join.
  updateBatchItemWithoutNotify(item.id, [fresh](const ImageBatchItem& i) { return i.copyWith(fresh); });
  s.notify();
  const QString prompt = s.prompt.trimmed();
  const ImageScenario scenario = s.scenario;
  // Only merchandise jobs ask for several pictures per item: with imageCount at 4 a retried
  // product asks for 4, a retried styling look for 1.
  const int count = scenario == ImageScenario::brandMerch ? s.imageCount : 1;
  Json references = Json::array();
  // Styling needs the roles and perhaps the model's picture, which generationReferences adds; the
  // other scenarios send the bare storage keys.
  if (scenario == ImageScenario::virtualStyling) {
    references = generationReferences();
  } else {
    for (const UploadedReferenceImage& r : s.references) {
      Json entry = Json::object();
      entry["storageKey"] = jsonString(r.storageKey);
      references.push_back(entry);
    }
  }
  const ImageModelInfo model = *s.selectedModel;
  QPointer<ImageCreationPage> self(this);
  ImageBatchItem current;
  // Looked up again after the update, so the item handed on is the one now in the list and not the
  // failed copy the caller passed in.
  for (const ImageBatchItem& i : s.batchItems) {
    if (i.id == item.id) current = i;
  }
  QCoro::Task<void> running = submitBatchItem(current, count, serial, model, prompt, references, scenario);
  co_await std::move(running);
  // The page may have gone during the job, and finishBatch is a member that reads state_ on its
  // first line.
  if (!self) co_return;
  QCoro::Task<void> finishing = finishBatch(serial);
  co_await std::move(finishing);
}

// Closes a run: frees the page for the next one and gathers the items' pictures in batch order, so
// items with 2, 0 and 1 results give a list of 3. For an outdated serial it leaves everything
// alone, as the generating flag then belongs to the newer request. The caller makes sure the page
// still exists.
QCoro::Task<void> ImageCreationPage::finishBatch(int serial) {
  if (state_->requestSerial != serial) co_return;
  state_->generating = false;
  QList<ImageGenerationResult> joined;
  for (const ImageBatchItem& item : state_->batchItems) joined.append(item.results);
  state_->results = joined;
  // Ahead of the gallery refresh, so the results show and the buttons wake without waiting for the
  // network.
  state_->notify();
  QCoro::Task<void> refreshing = refreshGallery();
  co_await std::move(refreshing);
}

// ---- results view -----------------------------------------------------------------------------

namespace {

QString resultKey(const ImageGenerationResult& result) {
  // A data URL may be megabytes long: its hash names it.
  return result.storageKey ? *result.storageKey : QString::number(qHash(result.url), 16);
}

}  // namespace

// The grid has no parent yet; whoever asks for it has to place it in a layout or own it.
ImageResultGrid* ImageCreationPage::buildResultGrid(const QList<ImageGenerationResult>& results) {
  auto* grid = new ImageResultGrid;
  syncResultTiles(grid, results);
  return grid;
}

// Brings a grid's tiles in line with the results that may be shown, each known by a key. The
// scenario is part of that key because it decides whether a tile offers the icon export; leaving
// it out could keep a tile with the wrong actions after a switch.
void ImageCreationPage::syncResultTiles(ImageTileGrid* grid, const QList<ImageGenerationResult>& results) {
  QPointer<ImageCreationPage> self(this);
  const QList<ImageGenerationResult> shown = visibleResults(results);
  // The language and theme are part of a tile's key: a switch makes the tiles in its look.
  const QString look = lookKey() + QLatin1Char('|') + imageScenarioWireKey(state_->scenario) + QLatin1Char('|');
  QStringList keys;
  QHash<QString, ImageGenerationResult> byKey;
  for (const ImageGenerationResult& result : shown) {
    const QString key = look + resultKey(result);
    // A picture listed twice gets one tile, at its first place: storage keys a, b, a give the
    // tiles a and b. The keys handed to sync are thus unique.
    if (byKey.contains(key)) continue;
    keys << key;
    byKey.insert(key, result);
  }
  // byKey is a local captured by reference, so this callback may run only during the sync call.
  // The actions inside live as long as their tile and therefore hold copies of the result and a
  // guarded pointer to the page.
  grid->sync(keys, [this, self, &byKey](const QString& key) -> QWidget* {
    const ImageGenerationResult result = byKey.value(key);
    const QString fileName = studioImageFilename(result.url, result.storageKey);
    auto open = [self, result, fileName] {
      if (self) {
        launch(self->openPreview(result.url, result.storageKey, fileName, result.thumbnailUrl, true),
               QStringLiteral("[image]"));
      }
    };
    auto report = [self, result] {
      if (!self) return;
      // Captures nothing and takes the page and the result as parameters: parameters are copied
      // into the coroutine's frame, whereas captures would die with this temporary lambda at the
      // first suspension.
      launch([](QPointer<ImageCreationPage> page, ImageGenerationResult r) -> QCoro::Task<void> {
        if (!page) co_return;
        const bool byStorageKey = r.storageKey.has_value();
        QCoro::Task<bool> reporting = page->reportImage(byStorageKey ? *r.storageKey : r.url, byStorageKey);
        co_await std::move(reporting);
      }(self, result), QStringLiteral("[image]"));
    };
    // Stays empty when the URL is not one that can be saved; exportIcon likewise unless this is
    // the icon maker and the picture has a storage key, which the export needs.
    std::function<void()> save;
    if (canSaveStudioImage(result.url)) {
      save = [self, result, fileName] {
        if (self) launch(self->saveImageToGallery(result.url, fileName), QStringLiteral("[image]"));
      };
    }
    std::function<void()> exportIcon;
    if (state_->scenario == ImageScenario::iconMaker && result.storageKey) {
      exportIcon = [self, storageKey = *result.storageKey] {
        if (self) launch(self->openIconExport(storageKey), QStringLiteral("[image]"));
      };
    }
    auto* tile = new ImageResultTile(result, open, report, save, exportIcon, nullptr, &config_.service->imageCache());
    tile->setObjectName(QStringLiteral("image-creation-result-tile-") + result.storageKey.value_or(result.url));
    return tile;
  });
}

// A batch card's body, made once per item; updateBatchCard shows the item's progress in it.
QWidget* ImageCreationPage::buildBatchCard(const ImageBatchItem& item) {
  const DrevikAppTheme& theme = themeOf(this);
  QPointer<ImageCreationPage> self(this);
  auto* body = new QWidget;
  auto* inner = new QVBoxLayout(body);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->setSpacing(10);
  auto* header = new QHBoxLayout;
  header->addWidget(labels::styledLabel(item.label, theme.text.titleMedium, &ColorRoles::onSurface,
                                        QStringLiteral("image-creation-batch-label-") + item.id, true),
                    1);
  QLabel* reconnecting = labels::styledLabel(QString(), theme.text.labelLarge, &ColorRoles::onSurfaceVariant,
                                             QStringLiteral("image-creation-batch-reconnecting-") + item.id);
  reconnecting->hide();
  header->addWidget(reconnecting, 0, Qt::AlignVCenter);
  auto* spinner = new ProgressSpinner(18);
  spinner->setObjectName(QStringLiteral("image-creation-batch-progress-") + item.id);
  spinner->hide();
  header->addWidget(spinner, 0, Qt::AlignVCenter);
  QLabel* status = labels::styledLabel(QString(), theme.text.labelLarge, &ColorRoles::onSurfaceVariant,
                                       QStringLiteral("image-creation-batch-status-") + item.id);
  status->hide();
  header->addWidget(status);
  inner->addLayout(header);
  QLabel* error = labels::styledLabel(QString(), theme.text.bodySmall, &ColorRoles::error,
                                      QStringLiteral("image-creation-batch-error-") + item.id, true);
  error->hide();
  inner->addWidget(error);
  auto* grid = new ImageResultGrid;
  // This mark and the two like it, on the retry row and the actions holder, are how
  // updateBatchCard finds these parts. It searches direct children only, so they must stay
  // directly under the body.
  grid->setProperty("batchGrid", true);
  grid->hide();
  inner->addWidget(grid);
  auto* retryRow = new QWidget;
  retryRow->setProperty("batchRetryRow", true);
  auto* row = new QHBoxLayout(retryRow);
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch(1);
  auto* retry = new QPushButton;
  retry->setObjectName(QStringLiteral("image-creation-retry-") + item.id);
  setButtonVariant(retry, ButtonVariant::outlined);
  const QString id = item.id;
  // Holds the id and not the item, since the card outlives many versions of it. The item is
  // fetched at the click, and nothing happens if it has gone or is no longer "failed".
  connect(retry, &QPushButton::clicked, this, [self, id] {
    if (!self) return;
    // A copy, found first: the retry starts at once and changes the list being searched.
    std::optional<ImageBatchItem> failed;
    for (const ImageBatchItem& i : self->state().batchItems) {
      if (i.id == id) {
        failed = i;
        break;
      }
    }
    if (failed && failed->status == QLatin1String("failed")) {
      launch(self->retryBatchItem(std::move(*failed)), QStringLiteral("[image]"));
    }
  });
  row->addWidget(retry);
  retryRow->hide();
  inner->addWidget(retryRow);
  QWidget* actions = makePartHolder(QStringLiteral("image-creation-look-actions-part-") + item.id);
  actions->setProperty("batchActions", true);
  inner->addWidget(actions);
  return body;
}

// Writes an item's present state into the card made for it and can be repeated at will. The order
// matters in one place: the tiles are synced before the grid's visibility is decided.
void ImageCreationPage::updateBatchCard(QWidget* body, const ImageBatchItem& item) {
  const ImageCreationPageState& s = *state_;
  auto* label = body->findChild<QLabel*>(QStringLiteral("image-creation-batch-label-") + item.id);
  auto* reconnecting = body->findChild<QLabel*>(QStringLiteral("image-creation-batch-reconnecting-") + item.id);
  auto* spinner = body->findChild<QWidget*>(QStringLiteral("image-creation-batch-progress-") + item.id);
  auto* status = body->findChild<QLabel*>(QStringLiteral("image-creation-batch-status-") + item.id);
  auto* error = body->findChild<QLabel*>(QStringLiteral("image-creation-batch-error-") + item.id);
  auto* retry = body->findChild<QPushButton*>(QStringLiteral("image-creation-retry-") + item.id);
  ImageResultGrid* grid = nullptr;
  QWidget* retryRow = nullptr;
  QWidget* actions = nullptr;
  for (QWidget* w : body->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    // The cast is unchecked, so the batchGrid mark may be set on nothing but an ImageResultGrid.
    if (w->property("batchGrid").toBool()) grid = static_cast<ImageResultGrid*>(w);
    if (w->property("batchRetryRow").toBool()) retryRow = w;
    if (w->property("batchActions").toBool()) actions = w;
  }
  if (!label || !reconnecting || !spinner || !status || !error || !retry || !grid || !retryRow || !actions) return;
  label->setText(item.label);
  // An item waiting to be sent counts as running too: it shows the spinner, and the status text
  // stays hidden until there is an outcome.
  const bool running = item.status == QLatin1String("creating") || item.status == QLatin1String("running");
  reconnecting->setText(text(this, u"Reconnecting...", u"正在重新连接..."));
  reconnecting->setVisible(running && item.reconnecting);
  spinner->setVisible(running);
  status->setText(item.status == QLatin1String("succeeded") ? text(this, u"Completed", u"已完成")
                  : item.status == QLatin1String("failed")  ? text(this, u"Failed", u"失败")
                                                            : text(this, u"Running", u"生成中"));
  status->setVisible(!running);
  error->setText(item.error.value_or(QString()));
  error->setVisible(item.error.has_value());
  syncResultTiles(grid, item.results);
  // Goes by the tiles, not the results: an item whose pictures are all hidden shows no empty grid.
  grid->setVisible(!grid->tiles().isEmpty());
  retry->setIcon(AppIcon::icon(kRetryGlyph, palette().color(QPalette::ButtonText)));
  labels::setPlainText(retry, text(this, u"Retry failed item", u"重试失败项"));
  retry->setAccessibleName(retry->text());
  retry->setEnabled(!s.generating && !readOnly());
  retryRow->setVisible(item.status == QLatin1String("failed"));
  // The look's follow-ups read the item they were made for: made anew when it finishes again.
  const QList<ImageGenerationResult> shown = visibleResults(item.results);
  // Only the first visible picture enters the key. If it is hidden, the next one takes its place,
  // the key changes and the actions are rebuilt for that one. A running retry changes the key
  // through the status.
  const QString actionsKey = QStringList{lookKey(), item.status, shown.isEmpty() ? QString() : resultKey(shown.first()),
                                         imageScenarioWireKey(s.scenario)}
                                 .join(QLatin1Char('|'));
  syncPart(actions, actionsKey, [this, item] { return buildLookActions(item); });
  // Inert while a run goes, without being made anew.
  for (QPushButton* button : actions->findChildren<QPushButton*>()) {
    const bool refine = button->objectName().startsWith(QStringLiteral("image-creation-refine-"));
    // In read-only mode with no run under way the refine buttons are off and the others stay
    // usable; during a run all of them are off.
    button->setEnabled(!s.generating && (!refine || !readOnly()));
  }
}

QWidget* ImageCreationPage::buildBatchResults() { return nullptr; }

QWidget* ImageCreationPage::buildResultsCard() { return nullptr; }

// Makes the card once, hidden and without a parent, and leaves pointers to its parts in studio_
// for updateResultsCard, which must not run before this. Texts are left empty here because that
// method sets them on every update, in the language then in force.
QWidget* ImageCreationPage::makeResultsCard() {
  const DrevikAppTheme& theme = themeOf(this);
  ImageStudioView& v = *studio_;
  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("image-creation-result"));
  card->setAttribute(Qt::WA_StyledBackground);
  setThemeSurface(card, ThemeSurface::card);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(18, 18, 18, 18);
  column->setSpacing(12);
  v.resultsTitle = labels::styledLabel(QString(), theme.text.titleMedium, &ColorRoles::onSurface,
                                       QStringLiteral("image-creation-result-title"));
  column->addWidget(v.resultsTitle);
  // Results the hidden list holds back while it cannot be read say so, with a way to try again.
  v.hiddenNote = new QWidget;
  v.hiddenNote->setObjectName(QStringLiteral("image-creation-hidden-pending"));
  auto* noteRow = new QHBoxLayout(v.hiddenNote);
  noteRow->setContentsMargins(0, 0, 0, 0);
  v.hiddenNoteText = labels::styledLabel(QString(), theme.text.bodyMedium, &ColorRoles::onSurfaceVariant,
                                         QStringLiteral("image-creation-hidden-pending-text"), true);
  noteRow->addWidget(v.hiddenNoteText, 1);
  v.hiddenRetry = new QPushButton;
  v.hiddenRetry->setObjectName(QStringLiteral("image-creation-hidden-retry"));
  setButtonVariant(v.hiddenRetry, ButtonVariant::outlined);
  QPointer<ImageCreationPage> self(this);
  connect(v.hiddenRetry, &QPushButton::clicked, this, [self] {
    if (self && self->state().reportedContent) self->state().reportedContent->refresh();
  });
  noteRow->addWidget(v.hiddenRetry, 0, Qt::AlignVCenter);
  v.hiddenNote->hide();
  column->addWidget(v.hiddenNote);
  v.batch = new QWidget;
  v.batch->setObjectName(QStringLiteral("image-creation-batch"));
  auto* batchColumn = new QVBoxLayout(v.batch);
  batchColumn->setContentsMargins(0, 0, 0, 0);
  batchColumn->setSpacing(12);
  v.batchRows = new KeyedRows(batchColumn, 0, v.batch);
  column->addWidget(v.batch);
  auto* grid = new ImageResultGrid;
  grid->hide();
  // Two pointers to the same grid: grid is used to place and show it, resultTiles to sync its
  // tiles.
  v.grid = grid;
  v.resultTiles = grid;
  column->addWidget(v.grid);
  v.iconPreview = makePartHolder(QStringLiteral("image-creation-icon-preview-part"));
  column->addWidget(v.iconPreview);
  v.results = card;
  card->hide();
  return card;
}

// False while the list is still loading, so the note does not appear during an ordinary load, and
// false without a controller, as nothing is then filtered.
bool ImageCreationPage::hiddenListUnavailable() const {
  ReportedContentController* hidden = state_->reportedContent;
  return hidden && !hidden->remoteLoaded() && !hidden->isLoading();
}

void ImageCreationPage::updateResultsCard() {
  const ImageCreationPageState& s = *state_;
  ImageStudioView& v = *studio_;
  const QString look = lookKey();
  const bool shown = !s.results.isEmpty() || !s.batchItems.isEmpty();
  v.results->setVisible(shown);
  v.resultsTitle->setText(text(this, u"Generated images", u"生成结果"));
  // Counts the results before filtering, since held-back ones would be missing from the filtered
  // list and the note would never explain them. The items are asked as well, because finishBatch
  // joins their results only at the end of a run.
  bool anyResult = !s.results.isEmpty();
  for (const ImageBatchItem& item : s.batchItems) anyResult = anyResult || !item.results.isEmpty();
  const bool heldBack = anyResult && hiddenListUnavailable();
  v.hiddenNoteText->setText(text(this, u"Results are held back until the hidden-content list can be loaded.",
                                 u"屏蔽内容列表加载完成前，生成结果暂不显示。"));
  labels::setPlainText(v.hiddenRetry, text(this, u"Retry", u"重试"));
  v.hiddenRetry->setAccessibleName(v.hiddenRetry->text());
  v.hiddenNote->setVisible(heldBack);

  QStringList keys;
  QHash<QString, ImageBatchItem> items;
  for (const ImageBatchItem& item : s.batchItems) {
    keys << item.id;
    items.insert(item.id, item);
  }
  // The first callback makes a card for a new id, the second refreshes one. The second reaches the
  // body as the first entry of the card's layout, so nothing may be put in front of it there.
  v.batchRows->sync(
      keys,
      [this, &items](const QString& key) -> QWidget* {
        auto* card = new ImageOutlinedCard;
        card->setObjectName(QStringLiteral("image-creation-batch-") + key);
        auto* inner = new QVBoxLayout(card);
        inner->setContentsMargins(14, 14, 14, 14);
        inner->addWidget(buildBatchCard(items.value(key)));
        return card;
      },
      [this, &items](QWidget* card, const QString& key) {
        QWidget* body = card->layout()->itemAt(0)->widget();
        updateBatchCard(body, items.value(key));
      });
  v.batch->setVisible(!s.batchItems.isEmpty());

  const QList<ImageGenerationResult> visible = visibleResults(s.results);
  // While there are batch items their pictures show in the items' own cards. finishBatch also puts
  // them in s.results, so the shared grid gets an empty list to keep each from appearing twice.
  syncResultTiles(v.resultTiles, s.batchItems.isEmpty() ? s.results : QList<ImageGenerationResult>());
  v.grid->setVisible(!v.resultTiles->tiles().isEmpty());
  const bool icon = s.scenario == ImageScenario::iconMaker && !visible.isEmpty();
  // Lists what the preview is made from: look, first visible picture, background and palette. A
  // change in any of them makes a new key, and so a new preview; without an icon the key is empty
  // and the callback gives no widget.
  const QString iconKey = icon ? QStringList{look, resultKey(visible.first()), s.iconPreviewBackground,
                                             s.iconPaletteColors.join(QLatin1Char(','))}
                                     .join(QLatin1Char('|'))
                               : QString();
  syncPart(v.iconPreview, iconKey, [this, icon]() -> QWidget* { return icon ? buildIconPreview() : nullptr; });
}

}  // namespace vorlix
