/*
 * Keeps one asset's uploaded images and cover in the workspace page's draft and shows them as a
 * section of picture cards. An edit becomes a patch that change() writes into the draft before
 * notifying the page, and refresh() redraws by reading the draft back, so the section holds no
 * image list of its own. Picture addresses are not part of the draft: load() asks for them by key
 * and keeps them in urls_. take() stores the current inputs and queues a load when addresses are
 * lacking, so it runs before anything is drawn in both build() and update(). The page, the state
 * and the section can each go away during a wait, so the coroutines check their guarded pointers
 * again when they resume.
 */
#include "app/features/studio/tovaro/tovaro_library.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <exception>

#include "app/core/async/launch.h"
#include "app/core/cache/cached_network_image.h"
#include "app/core/errors.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/features/studio/shared/tovaro/tovaro_asset_details.h"
#include "app/features/studio/shared/tovaro/tovaro_library_images.h"
#include "app/features/studio/shared/tovaro/tovaro_strings.h"
#include "app/features/studio/shared/tovaro/tovaro_values.h"
#include "app/features/studio/tovaro/tovaro_stage_assets.h"
#include "app/features/studio/tovaro/tovaro_workspace_page.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/keyed_rows.h"
#include "app/platform/url_launcher.h"

namespace vorlix {

namespace {

const QString kTag = QStringLiteral("[tovaro:library]");
constexpr int kPictureHeight = 180;

// The printed form of a failure: a request failure as the client prints it, else its message.
QString printed(std::exception_ptr failure) {
  // An exception_ptr does not show its type, so it is thrown again and sorted by handler. Handlers
  // are tried in order, which is why the request failure stands before the general one.
  try {
    std::rethrow_exception(failure);
  } catch (const ApiRequestException& error) {
    return error.toString();
  } catch (const std::exception& error) {
    return QString::fromUtf8(error.what());
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}

// Runs on a worker thread through QtConcurrent, so it must touch neither widgets nor the state;
// the path comes in as an argument for that reason.
QByteArray readWhole(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  return file.readAll();
}

// A picture that reports a click.
class LibraryPicture : public CachedNetworkImage {
 public:
  LibraryPicture(std::function<void()> onClick, QWidget* parent)
      : CachedNetworkImage(parent), onClick_(std::move(onClick)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // The position is in the widget's own coordinates. A press that is dragged off the picture and
    // released outside it therefore does not count as a click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick_) onClick_();
    CachedNetworkImage::mouseReleaseEvent(event);
  }

 private:
  std::function<void()> onClick_;
};

}  // namespace

TovaroLibraryState::TovaroLibraryState(TovaroWorkspacePageState& page) : page_(&page) {}

// A missing page, a storage entry that is not a list or a position outside it gives an empty
// object, so callers can look up fields without testing first. The position comes from the last
// inputs, and the draft's list may have become shorter since then.
Json TovaroLibraryState::details() const {
  if (!page_) return Json::object();
  const Json& list = tovaro::field(page_->draft, inputs_.storage.toStdString());
  if (!list.is_array() || inputs_.position < 0 || inputs_.position >= static_cast<int>(list.size())) {
    return Json::object();
  }
  return tovaroAssetDetails(page_->draft, list[inputs_.position]);
}

Json TovaroLibraryState::images() const { return tovaroRows(tovaro::field(details(), "images")); }

// False as soon as the page is gone, so a true answer also proves that page_ can be dereferenced.
// upload() relies on this after its waits.
bool TovaroLibraryState::canAuthor() const { return page_ && page_->canAuthor(); }

// A fingerprint of the document and the place in it, compared before and after an upload. Revision
// 4, project version 7, storage "props", position 2 and asset "a1" give "4:7:props:2:a1"; a
// position without an asset leaves the last part empty.
QString TovaroLibraryState::documentToken() const {
  if (!page_) return QString();
  const Json& list = tovaro::field(page_->draft, inputs_.storage.toStdString());
  QString asset;
  if (list.is_array() && inputs_.position >= 0 && inputs_.position < static_cast<int>(list.size()) &&
      list[inputs_.position].is_object()) {
    asset = tovaroAssetId(list[inputs_.position]);
  }
  return QString::number(page_->revision) + u':' + QString::number(page_->project.version) + u':' +
         inputs_.storage + u':' + QString::number(inputs_.position) + u':' + asset;
}

// For changes to the state's own fields, such as addresses, the error or the upload flag, which
// leave the draft as it is. Edits to the draft go through change() instead.
void TovaroLibraryState::repaint() {
  refresh();
  if (page_) page_->notify();
}

// The one place where this class writes to the draft. The right to author and the position are
// tested again here, because a caller may have built its patch from a list that no longer matches;
// the patch is then dropped silently.
void TovaroLibraryState::change(const Json& patch) {
  if (!page_ || !page_->canAuthor()) return;
  Json& list = page_->draft[inputs_.storage.toStdString()];
  if (!list.is_array() || inputs_.position < 0 || inputs_.position >= static_cast<int>(list.size())) return;
  tovaroSetAssetDetails(page_->draft, page_->draft[inputs_.storage.toStdString()][inputs_.position], patch);
  page_->syncSelection();
  page_->notify();
}

QCoro::Task<void> TovaroLibraryState::load() {
  // Counted up even when the list turns out to be empty, so an answer still on its way for images
  // since removed is discarded.
  const int generation = ++loadGeneration_;
  const Json list = images();
  if (list.empty()) co_return;
  QStringList keys;
  for (const Json& image : list) {
    const Json& key = tovaro::field(image, "key");
    keys << (key.is_string() ? jsonToQString(key) : QString());
  }
  // Recorded before the wait, so that take() does not queue a second load for the same keys while
  // this one is running.
  requestedKeys_ = keys;
  QPointer<TovaroLibraryState> self(this);
  TovaroLibraryImages& service = TovaroAssetStageMemory::of(*page_).images();
  // A local copy lives in the coroutine's frame, so the value stays fixed if inputs_ is replaced
  // during the wait.
  const QString org = inputs_.orgId;
  std::exception_ptr failure;
  QMap<QString, QString> answer;
  try {
    answer = co_await service.imageUrls(org, keys);
  } catch (...) {
    failure = std::current_exception();
  }
  // self is tested first because the other two are members. With loads 1 and 2 both running, the
  // counter stands at 2, so the answer to load 1 is dropped whichever comes back first.
  if (!self || !page_ || generation != loadGeneration_) co_return;
  if (failure) {
    // The addresses from the last good load are kept, so pictures already shown stay visible
    // beside the error.
    error_ = printed(failure);
  } else {
    urls_ = answer;
    error_.reset();
  }
  repaint();
}

QCoro::Task<void> TovaroLibraryState::upload(QWidget* context) {
  if (uploading_ || inputs_.readOnly || !canAuthor() || images().size() >= tovaro::kLibraryImageLimit) co_return;
  // Taken before the file dialog opens, so a change made while the person is choosing a file is
  // noticed as well.
  const QString token = documentToken();
  QPointer<TovaroLibraryState> self(this);
  TovaroAssetStageMemory& memory = TovaroAssetStageMemory::of(*page_);
  FileDialogs* dialogs = memory.fileDialogs;
  OpenFilesRequest request;
  request.filters = {FileFilter{QStringLiteral("Image"),
                                {QStringLiteral("*.png"), QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"),
                                 QStringLiteral("*.webp")}}};
  const std::optional<PickedFile> picked = co_await dialogs->openFile(context, request);
  if (!picked || !self || !canAuthor()) co_return;
  uploading_ = true;
  error_.reset();
  repaint();
  std::exception_ptr failure;
  bool replaced = false;
  try {
    // Checked from the file's size before reading, so an oversized file is never brought into
    // memory. A file of exactly the limit passes.
    if (QFileInfo(picked->path).size() > tovaro::kLibraryImageMaxBytes) {
      throw FormatException(QStringLiteral("Maximum 20 MB."));
    }
    const QString path = picked->path;
    const QByteArray bytes = co_await QtConcurrent::run(readWhole, path);
    if (self && canAuthor()) {
      // Looked up again after the waits; canAuthor() has just shown that the page is still there.
      TovaroLibraryImages& service = TovaroAssetStageMemory::of(*page_).images();
      const QString org = inputs_.orgId;
      const QString name = picked->name;
      const Json record = co_await service.uploadImage(org, name, bytes);
      if (self && canAuthor()) {
        // The token also differs when the inputs moved to another position or asset meanwhile,
        // which keeps the image from being added to the wrong one.
        if (documentToken() == token) {
          Json next = images();
          next.push_back(record);
          // Its address is asked for below, not by the change's update.
          const Json& newKey = tovaro::field(record, "key");
          if (newKey.is_string()) requestedKeys_ << jsonToQString(newKey);
          Json patch = Json::object();
          patch["images"] = std::move(next);
          change(patch);
          // Runs after change(), because load() reads the keys from the draft and must find the
          // new one there.
          co_await load();
        } else {
          // The workspace reloaded meanwhile: the image belongs to a document no longer shown.
          replaced = true;
        }
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  // Assigned only on a failure here, so an error that the inner load() stored is not wiped.
  if (failure) error_ = printed(failure);
  if (replaced && page_) {
    const TovaroStrings texts(page_->strings());
    error_ = texts.tovaroText(u"项目已重新加载，请重新上传图片。", u"The project was reloaded; upload the image again.");
  }
  // The catch above lets failures arrive here too, so the flag is cleared on every path that set
  // it, as long as the state still exists.
  uploading_ = false;
  repaint();
}

void TovaroLibraryState::setCover(const QString& key) {
  if (!canAuthor()) return;
  Json patch = Json::object();
  patch["coverKey"] = jsonString(key);
  change(patch);
}

// Drops every image with this key, duplicates included. The list and the cover go into a single
// patch, so the page is not notified of a cover whose image is already gone. With cover "a",
// removing "b" keeps "a" as the cover, while removing "a" clears it.
void TovaroLibraryState::remove(const QString& key) {
  if (!canAuthor()) return;
  Json kept = Json::array();
  for (const Json& image : images()) {
    const Json& imageKey = tovaro::field(image, "key");
    if (!(imageKey.is_string() && jsonToQString(imageKey) == key)) kept.push_back(image);
  }
  // Held by value: details() returns a temporary that ends with this statement, and a reference
  // into it would dangle.
  const Json cover = tovaro::field(details(), "coverKey");
  const QString current = cover.is_string() ? jsonToQString(cover) : QString();
  Json patch = Json::object();
  patch["images"] = std::move(kept);
  patch["coverKey"] = jsonString(current == key ? QString() : current);
  change(patch);
}

// A key without a known address gives an empty string, which is not a valid URL, so nothing
// happens. Schemes other than https are not opened.
void TovaroLibraryState::open(const QString& key) {
  const QString address = urls_.value(key);
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https") || !page_) return;
  openWebLink(*TovaroAssetStageMemory::of(*page_).urlLauncher, address);
}

void TovaroLibraryState::take(const TovaroLibraryInputs& inputs) {
  // Compared before inputs_ is overwritten, while images() below needs the new inputs already in
  // place. A new position or lock alone does not force a reload.
  const bool reload = !built_ || inputs.orgId != inputs_.orgId || inputs.assetId != inputs_.assetId;
  inputs_ = inputs;
  built_ = true;
  bool missing = false;
  QStringList keys;
  for (const Json& image : images()) {
    const Json& key = tovaro::field(image, "key");
    const QString text = key.is_string() ? jsonToQString(key) : QString();
    keys << text;
    // A key counts as missing only if it has no address and was not in the latest request. If "c"
    // was asked for and the answer left it out, it is not asked for again at each update; the
    // reload button still does so.
    if (!urls_.contains(text) && !requestedKeys_.contains(text)) missing = true;
  }
  if (reload || missing) {
    // Asked for from now on: the next change before the load starts asks nothing more.
    requestedKeys_ = keys;
    // After this change: a load answered at once must not announce a change inside it.
    QPointer<TovaroLibraryState> self(this);
    QMetaObject::invokeMethod(
        this, [self] { if (self) launch(self->load(), kTag); }, Qt::QueuedConnection);
  }
}

// box_ and rows_ point to the newest section only, so an earlier one still on screen is no longer
// refreshed.
QWidget* TovaroLibraryState::build(const TovaroLibraryInputs& inputs, QWidget* parent) {
  take(inputs);
  // The page's table: the card may not be in the page yet, and would read English.
  const TovaroStrings texts(page_ ? page_->strings() : strings(parent));
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("tovaro-library"));
  box_ = box;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 12, 0, 0);
  auto* title = new QLabel(texts.tovaroText(u"上传素材库", u"Uploaded image library"), box);
  title->setObjectName(QStringLiteral("tovaro-library-title"));
  column->addWidget(title);
  auto* note = new QLabel(texts.tovaroText(u"上传图片用于素材展示和封面。生成仍使用已验证的参考图任务。",
                                           u"Uploaded images are library images and covers. Generation uses "
                                           u"validated reference jobs."),
                          box);
  note->setWordWrap(true);
  column->addWidget(note);
  auto* upload = new QPushButton(texts.tovaroText(u"上传图片（最多30张）", u"Upload image (up to 30)"), box);
  upload->setObjectName(QStringLiteral("tovaro-library-upload"));
  setButtonVariant(upload, ButtonVariant::outlined);
  // The buttons belong to the section and the state has its own lifetime, so the handlers hold a
  // guarded pointer and do nothing once the state is gone.
  QPointer<TovaroLibraryState> self(this);
  QObject::connect(upload, &QPushButton::clicked, box, [self, upload] {
    if (self) launch(self->upload(upload->window()), kTag);
  });
  column->addWidget(upload, 0, Qt::AlignLeft);
  auto* progress = new QProgressBar(box);
  progress->setObjectName(QStringLiteral("tovaro-library-progress"));
  // An equal minimum and maximum of 0 makes Qt show a busy indicator rather than a percentage.
  progress->setRange(0, 0);
  progress->setTextVisible(false);
  progress->setMaximumHeight(4);
  column->addWidget(progress);
  auto* error = new QLabel(box);
  error->setObjectName(QStringLiteral("tovaro-library-error"));
  error->setTextFormat(Qt::PlainText);
  error->setWordWrap(true);
  column->addWidget(error);
  auto* retry = new QPushButton(texts.tovaroText(u"重新读取图片", u"Reload images"), box);
  retry->setObjectName(QStringLiteral("tovaro-library-reload"));
  setButtonVariant(retry, ButtonVariant::text);
  QObject::connect(retry, &QPushButton::clicked, box, [self] {
    if (self) launch(self->load(), kTag);
  });
  column->addWidget(retry, 0, Qt::AlignLeft);
  // The images, one card each by key, after everything above.
  rows_ = new KeyedRows(column, column->count(), box);
  refresh();
  return box;
}

void TovaroLibraryState::update(const TovaroLibraryInputs& inputs) {
  take(inputs);
  refresh();
}

void TovaroLibraryState::refresh() {
  QWidget* box = box_;
  // Both pointers clear themselves when the section is deleted. Changes made while no section
  // exists stay in the fields and the draft, and the next build() shows them.
  if (!box || !rows_) return;
  const TovaroStrings texts(page_ ? page_->strings() : strings(box));
  const Json list = images();
  // The widgets are found by the object names build() gives them and used without a null test, so
  // the names in both places must stay the same.
  box->findChild<QPushButton*>(QStringLiteral("tovaro-library-upload"))
      ->setEnabled(!inputs_.readOnly && !uploading_ && list.size() < tovaro::kLibraryImageLimit);
  box->findChild<QProgressBar*>(QStringLiteral("tovaro-library-progress"))->setVisible(uploading_);
  auto* error = box->findChild<QLabel*>(QStringLiteral("tovaro-library-error"));
  error->setVisible(error_.has_value());
  if (error_ && error->text() != *error_) error->setText(*error_);
  box->findChild<QPushButton*>(QStringLiteral("tovaro-library-reload"))->setVisible(error_.has_value());
  const Json cover = tovaro::field(details(), "coverKey");
  const QString coverKey = cover.is_string() ? jsonToQString(cover) : QString();
  QStringList keys;
  QMap<QString, QString> names;
  for (const Json& image : list) {
    const Json& keyValue = tovaro::field(image, "key");
    const QString key = keyValue.is_string() ? jsonToQString(keyValue) : QString();
    // Keys "a", "b", "a" give two cards, and the first "a" supplies the name. Images without a
    // text key all share the empty key and so one card.
    if (keys.contains(key)) continue;  // one card per key
    const Json& nameValue = tovaro::field(image, "name");
    keys << key;
    names.insert(key, nameValue.is_string() ? jsonToQString(nameValue) : QString());
  }
  QPointer<TovaroLibraryState> self(this);
  rows_->sync(
      keys,
      [self, box](const QString& key) {
        auto* card = new QFrame(box);
        setThemeSurface(card, ThemeSurface::card);
        auto* cardColumn = new QVBoxLayout(card);
        auto* picture = new LibraryPicture([self, key] { if (self) self->open(key); }, card);
        picture->setObjectName(QStringLiteral("tovaro-library-picture"));
        picture->setFixedHeight(kPictureHeight);
        picture->setFit(ImageFit::contain);
        cardColumn->addWidget(picture);
        auto* label = new QLabel(card);
        label->setObjectName(QStringLiteral("tovaro-library-name"));
        label->setTextFormat(Qt::PlainText);
        cardColumn->addWidget(label);
        auto* row = new QHBoxLayout;
        auto* coverButton = new QPushButton(card);
        coverButton->setObjectName(QStringLiteral("tovaro-library-cover"));
        setButtonVariant(coverButton, ButtonVariant::text);
        QObject::connect(coverButton, &QPushButton::clicked, card, [self, key] { if (self) self->setCover(key); });
        row->addWidget(coverButton);
        auto* removeButton = new QPushButton(card);
        removeButton->setObjectName(QStringLiteral("tovaro-library-remove"));
        setButtonVariant(removeButton, ButtonVariant::text);
        QObject::connect(removeButton, &QPushButton::clicked, card, [self, key] { if (self) self->remove(key); });
        row->addWidget(removeButton);
        row->addStretch(1);
        cardColumn->addLayout(row);
        return card;
      },
      [&](QWidget* card, const QString& key) {
        // Named by place, as the person counts them.
        card->setObjectName(QStringLiteral("tovaro-library-image-") + QString::number(keys.indexOf(key)));
        auto* picture = card->findChild<LibraryPicture*>(QStringLiteral("tovaro-library-picture"));
        picture->setVisible(urls_.contains(key));
        // The address last handed over is remembered on the picture itself, so a refresh with the
        // same address does not set it again.
        if (urls_.contains(key) && picture->property("shownUrl").toString() != urls_.value(key)) {
          picture->setProperty("shownUrl", urls_.value(key));
          picture->setUrl(urls_.value(key));
        }
        picture->setAccessibleName(names.value(key));
        auto* label = card->findChild<QLabel*>(QStringLiteral("tovaro-library-name"));
        if (label->text() != names.value(key)) label->setText(names.value(key));
        auto* coverButton = card->findChild<QPushButton*>(QStringLiteral("tovaro-library-cover"));
        coverButton->setText(key == coverKey ? texts.tovaroText(u"当前封面", u"Current cover")
                                             : texts.tovaroText(u"设为封面", u"Set cover"));
        coverButton->setEnabled(!inputs_.readOnly);
        auto* removeButton = card->findChild<QPushButton*>(QStringLiteral("tovaro-library-remove"));
        removeButton->setText(texts.tovaroText(u"移除", u"Remove"));
        removeButton->setEnabled(!inputs_.readOnly);
      });
}

}  // namespace vorlix
