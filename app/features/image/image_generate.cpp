// What Generate sends for each tool: one job for the single-image tools, a batch run with
// bounded concurrency for merchandise (one job per product) and styling (one job per look).
#include <QPointer>

#include <algorithm>
#include <memory>
#include <vector>

#include "app/core/crypto.h"
#include "app/core/text/app_strings.h"
#include "app/features/image/image_creation_page.h"
#include "app/features/image/image_service.h"

namespace vorlix {

namespace {

// State shared by the workers of one run. `next` is the index of the first item nobody has
// claimed. There is no lock, so the workers must all resume on the same thread.
struct ConcurrentRun {
  QList<ImageBatchItem> items;
  int next = 0;
  std::function<QCoro::Task<void>(ImageBatchItem)> task;
};

// Takes items until none are left, one at a time. The shared pointer is held in the coroutine
// frame, so the item list and the task stay alive as long as a worker still needs them.
QCoro::Task<void> concurrentWorker(std::shared_ptr<ConcurrentRun> run) {
  while (run->next < run->items.size()) {
    const ImageBatchItem item = run->items[run->next];
    // The item is claimed before the await. If the index moved on only afterwards, another worker
    // running in the meantime would take the same item.
    ++run->next;
    QCoro::Task<void> working = run->task(item);
    co_await std::move(working);
  }
}

// An already finished task for the batch lambdas, which are plain functions and must return some
// task even for an item they skip. The worker then goes straight on to the next item.
QCoro::Task<void> nothingToDo() { co_return; }

// Sends nothing but the storage key of each reference, in the order of the list. An empty list
// gives an empty array, not null.
Json storageKeyReferences(const QList<UploadedReferenceImage>& references) {
  Json out = Json::array();
  for (const UploadedReferenceImage& reference : references) {
    Json entry = Json::object();
    entry["storageKey"] = jsonString(reference.storageKey);
    out.push_back(entry);
  }
  return out;
}

Json jsonList(const QStringList& values) {
  Json out = Json::array();
  for (const QString& value : values) out.push_back(jsonString(value));
  return out;
}

}  // namespace

// Runs `task` over the items with at most `concurrency` of them in progress. Five items at a
// concurrency of 3 start three workers, and whichever finishes first takes the fourth item. Two
// items start only two workers. A concurrency of zero or less starts none, so the items are left
// unprocessed.
QCoro::Task<void> runConcurrent(QList<ImageBatchItem> items, int concurrency,
                                std::function<QCoro::Task<void>(ImageBatchItem)> task) {
  auto run = std::make_shared<ConcurrentRun>();
  run->items = std::move(items);
  run->task = std::move(task);
  const int workers = std::min<int>(std::max(concurrency, 0), run->items.size());
  std::vector<QCoro::Task<void>> running;
  running.reserve(workers);
  for (int i = 0; i < workers; ++i) running.push_back(concurrentWorker(run));
  // The workers began when they were created, so awaiting them in order does not serialize the
  // work. It only holds this coroutine back until the last one is done.
  for (QCoro::Task<void>& worker : running) co_await std::move(worker);
}

// Settings for the icon maker; the other tools get nullopt here. Merchandise and styling build
// their configuration per batch item instead.
std::optional<Json> ImageCreationPage::scenarioConfig() const {
  const ImageCreationPageState& s = *state_;
  if (s.scenario != ImageScenario::iconMaker) return std::nullopt;
  Json config = Json::object();
  config["version"] = 1;
  config["assetType"] = jsonString(s.iconAssetType);
  const QString brand = s.iconBrandName.trimmed();
  // A blank brand name is left out altogether, unlike in brandMerchConfig(), which sends the
  // trimmed text even when it is empty.
  if (!brand.isEmpty()) config["brandName"] = jsonString(brand);
  config["stylePresetKey"] = jsonString(s.iconStylePresetKey);
  Json palette = Json::object();
  palette["mode"] = jsonString(s.iconPaletteMode);
  // Colours picked earlier stay in the form when the mode changes, so they are sent only while the
  // custom palette is active.
  if (s.iconPaletteMode == QLatin1String("custom")) palette["colors"] = jsonList(s.iconPaletteColors);
  config["palette"] = palette;
  config["background"] = jsonString(s.iconBackground);
  config["detail"] = jsonString(s.iconDetail);
  config["safeArea"] = jsonString(s.iconSafeArea);
  return config;
}

Json ImageCreationPage::brandMerchConfig(const QString& productKey) const {
  const ImageCreationPageState& s = *state_;
  Json config = Json::object();
  config["version"] = 1;
  config["productKey"] = jsonString(productKey);
  // value() yields an empty string for a product without a colour of its own.
  config["productColor"] = jsonString(s.merchProductColors.value(productKey));
  config["brandName"] = jsonString(s.merchBrandName.trimmed());
  config["slogan"] = jsonString(s.merchSlogan.trimmed());
  config["brandColors"] = jsonList(s.merchBrandColors);
  config["styleKey"] = jsonString(s.merchStyleKey);
  config["applicationKey"] = jsonString(s.merchApplicationKey);
  config["placementKey"] = jsonString(s.merchPlacementKey);
  config["sceneKey"] = jsonString(s.merchSceneKey);
  config["baseColorKey"] = jsonString(s.merchBaseColorKey);
  return config;
}

// Describes one look of a batch. The looks share the batch id and count and differ in their index,
// which also selects the scene and the lighting.
Json ImageCreationPage::virtualStylingConfig(const QString& batchId, int lookCount, int lookIndex) const {
  const ImageCreationPageState& s = *state_;
  Json config = Json::object();
  config["version"] = 1;
  config["mode"] = "create";
  config["batchId"] = jsonString(batchId);
  config["lookIndex"] = lookIndex;
  config["lookCount"] = lookCount;
  config["productCategory"] = jsonString(s.stylingProductCategory);
  // The apparel kind and, below, the model preset go out only when the category or source they
  // belong to is selected; the form may still hold old values for them.
  if (s.stylingProductCategory == QLatin1String("apparel")) config["apparelKind"] = jsonString(s.stylingApparelKind);
  config["modelSource"] = jsonString(s.stylingModelSource);
  if (s.stylingModelSource == QLatin1String("catalog")) config["modelPresetId"] = jsonString(s.stylingModelPresetId);
  config["makeupKey"] = jsonString(s.stylingMakeupKey);
  // The lists are never empty; a guard keeps a stray empty one from dividing by zero.
  const QStringList& scenes = s.stylingSceneKeys;
  const QStringList& lights = s.stylingLightingKeys;
  // Scene and lighting cycle independently by look index. With two scenes and three lights, looks
  // 0 to 3 get scenes 0, 1, 0, 1 and lights 0, 1, 2, 0.
  config["sceneKey"] = scenes.isEmpty() ? Json("") : jsonString(scenes[lookIndex % scenes.size()]);
  config["lightingKey"] = lights.isEmpty() ? Json("") : jsonString(lights[lookIndex % lights.size()]);
  return config;
}

QStringList ImageCreationPage::presetKeys() const {
  const ImageCreationPageState& s = *state_;
  switch (s.scenario) {
    case ImageScenario::productReshoot:
      return s.reshootPresetKey.isEmpty() ? QStringList() : QStringList{s.reshootPresetKey};
    case ImageScenario::varyImage:
      return s.variationKeys;
    default:
      return {};
  }
}

// Starts a run and clears the previous output, then either hands over to a batch or creates one
// job and waits for it. After each await of the single job, both the page and the serial are
// checked before any state is touched.
QCoro::Task<void> ImageCreationPage::generate() {
  ImageCreationPageState& s = *state_;
  if (!canGenerate() || !config_.service) co_return;
  // The serial identifies this run. A later run or a restored template raises it, and a run that
  // finds a different value stops without writing.
  const int serial = s.requestSerial + 1;
  s.requestSerial = serial;
  s.generating = true;
  s.results.clear();
  s.batchItems.clear();
  s.error.reset();
  s.notify();
  // Copied, so picking another model during the awaits does not affect this run. The dereference
  // relies on canGenerate() having ruled out a missing model.
  const ImageModelInfo model = *s.selectedModel;
  if (s.scenario == ImageScenario::brandMerch) {
    QCoro::Task<void> batch = generateBrandMerchBatch(model, serial);
    co_await std::move(batch);
    co_return;
  }
  if (s.scenario == ImageScenario::virtualStyling) {
    QCoro::Task<void> batch = generateVirtualStylingBatch(model, serial);
    co_await std::move(batch);
    co_return;
  }

  QPointer<ImageCreationPage> self(this);
  const ImageScenario scenario = s.scenario;
  const QString prompt = s.prompt.trimmed();
  // Anything but an object is replaced by an empty one, so the named entry below can be set. A
  // chosen output preset overrides an output_size already among the parameters.
  Json params = s.parameters.is_object() ? s.parameters : Json::object();
  if (s.outputPreset) params["output_size"] = jsonString(s.outputPreset->name);
  const Json references = generationReferences();
  const QString requestId = generationRequestId(imageScenarioWireKey(scenario));
  const std::optional<Json> config = scenarioConfig();
  ImageGenerationExtras extras;
  extras.locale = strings(this).isChinese() ? QStringLiteral("zh") : QStringLiteral("en");
  extras.presetKeys = presetKeys();
  if (scenario == ImageScenario::textToImage) extras.promptReferences = s.references;
  ImageService* service = config_.service;

  std::exception_ptr failure;
  ImageGenerationStatus status;
  try {
    QCoro::Task<QString> creating =
        service->createGeneration(model, scenario, prompt, params, references, s.imageCount, requestId, config, extras);
    const QString jobId = co_await std::move(creating);
    // The app shell keeps no task tracker, so the job is registered nowhere else.
    if (!self || self->state_->requestSerial != serial) co_return;
    QCoro::Task<ImageGenerationStatus> waiting = self->awaitGeneration(jobId, serial);
    status = co_await std::move(waiting);
  } catch (const std::exception&) {
    // Only stored here, so that success and failure both pass the same check for a closed page or
    // a newer run before the form is updated.
    failure = std::current_exception();
  }
  // A superseded run leaves `generating` alone, because the flag now belongs to whatever raised
  // the serial.
  if (!self || self->state_->requestSerial != serial) co_return;
  ImageCreationPageState& now = *self->state_;
  now.generating = false;
  if (failure) {
    now.error = self->friendlyError(failure);
  } else {
    now.results = status.results;
  }
  now.notify();
  // The gallery is reloaded after a failure as well as after a success.
  QCoro::Task<void> refreshing = self->refreshGallery();
  co_await std::move(refreshing);
}

QCoro::Task<void> ImageCreationPage::generateBrandMerchBatch(ImageModelInfo model, int serial) {
  ImageCreationPageState& s = *state_;
  const AppStrings& table = strings(this);
  QList<ImageBatchItem> items;
  // The product key doubles as the item's id, and each item carries its own configuration. Prompt
  // and references are shared by the whole batch.
  for (const QString& key : s.merchProductKeys) {
    ImageBatchItem item;
    item.id = key;
    item.label = table.imageOptionLabel(key);
    item.config = brandMerchConfig(key);
    items.append(item);
  }
  s.batchItems = items;
  s.notify();
  QPointer<ImageCreationPage> self(this);
  const int count = s.imageCount;
  const QString prompt = s.prompt.trimmed();
  const Json references = storageKeyReferences(s.references);
  // At most three products are in progress at once, each asking for the full image count: four
  // products with a count of 2 request eight images.
  QCoro::Task<void> running = runConcurrent(items, 3, [self, count, serial, model, prompt, references](ImageBatchItem item) {
    // A batch that was reset or left sends nothing more.
    if (!self || self->state().requestSerial != serial) return nothingToDo();
    return self->submitBatchItem(std::move(item), count, serial, model, prompt, references, ImageScenario::brandMerch);
  });
  co_await std::move(running);
  // Only the page's existence is checked here; the serial goes along to finishBatch().
  if (!self) co_return;
  QCoro::Task<void> finishing = self->finishBatch(serial);
  co_await std::move(finishing);
}

QCoro::Task<void> ImageCreationPage::generateVirtualStylingBatch(ImageModelInfo model, int serial) {
  ImageCreationPageState& s = *state_;
  const QString batchId = uuidV4();
  const int n = s.stylingLookCount;
  QList<ImageBatchItem> items;
  for (int i = 0; i < n; ++i) {
    ImageBatchItem item;
    // The id counts from 0 and the label from 1, so the first look has an id ending in ":0" and is
    // shown as "Look 1".
    item.id = batchId + QLatin1Char(':') + QString::number(i);
    item.label = pickText(this, u"Look ", u"造型 ") + QString::number(i + 1);
    item.config = virtualStylingConfig(batchId, n, i);
    items.append(item);
  }
  s.batchItems = items;
  s.notify();
  QPointer<ImageCreationPage> self(this);
  const QString prompt = s.prompt.trimmed();
  const Json references = generationReferences();
  // At most two looks are in progress at once, and each asks for a single image, so the look count
  // alone sets the size of the batch.
  QCoro::Task<void> running = runConcurrent(items, 2, [self, serial, model, prompt, references](ImageBatchItem item) {
    if (!self || self->state().requestSerial != serial) return nothingToDo();
    return self->submitBatchItem(std::move(item), 1, serial, model, prompt, references,
                                 ImageScenario::virtualStyling);
  });
  co_await std::move(running);
  if (!self) co_return;
  QCoro::Task<void> finishing = self->finishBatch(serial);
  co_await std::move(finishing);
}

}  // namespace vorlix
