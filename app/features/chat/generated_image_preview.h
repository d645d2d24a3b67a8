#pragma once
// The full-page preview of an image in a chat reply (zoom, Report, Save image) and the saving of
// such an image into the photo library.

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QStackedWidget;
class QToolButton;

namespace vorlix {

class ImageFileCache;
class PageScaffold;
class PendingMessageVisibility;
class PhotoLibrary;
class ProgressSpinner;
class ReportedContentController;
class ZoomableImageView;

// A plain GET of an http(s) address on its own network access manager, without the app's API
// headers; any status other than 200 fails. The body.
QCoro::Task<QByteArray> fetchPlainBytes(QUrl url);

// The image's bytes: a data URI's decoded content, else the body of an http(s) address. Fails
// with "Unsupported generated image URI." for anything else.
QCoro::Task<QByteArray> generatedImageBytes(QString uri);

// The photo-library name: `name` without a final ".png" in any letter case.
QString galleryImageName(const QString& name);
// Puts the bytes into the photo library under galleryImageName(name); "gallery:" + name. Fails
// with "Photo library access was denied." when the library grants no access.
QCoro::Task<QString> writeConversationSharePngToGallery(PhotoLibrary& library, QString name, QByteArray bytes);
// "Vorlix-generated-" + the epoch milliseconds + ".png".
QString generatedImageFileName(qint64 epochMilliseconds);
// Fetches the image and writes it to the library as is, under the generated name.
QCoro::Task<std::optional<QString>> saveGeneratedImageToGallery(PhotoLibrary& library, QString uri,
                                                                qint64 epochMilliseconds);

// A round icon button: a white icon on black at 0.44 opacity; busy shows an 18 x 18 white ring.
class PreviewIconButton : public QWidget {
  Q_OBJECT

 public:
  PreviewIconButton(char32_t glyph, QString tooltip, std::function<void()> action, QWidget* parent = nullptr);

  void setBusy(bool busy);
  bool isBusy() const { return busy_; }
  void click();
  static constexpr int kSize = 40;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  char32_t glyph_;
  std::function<void()> action_;
  bool busy_ = false;
  int angle_ = 0;
  int timer_ = 0;
};

// The image itself: a data URI's bytes, else the file of the cached network image, fitted into
// a zoom-and-pan view.
class PreviewImage : public QWidget {
  Q_OBJECT

 public:
  PreviewImage(QString uri, ImageFileCache* cache, QWidget* parent = nullptr);
  ZoomableImageView* view() const { return view_; }
  bool isLoaded() const { return loaded_; }

 signals:
  void loaded();

 private:
  QCoro::Task<void> load(QString uri, ImageFileCache* cache);

  ZoomableImageView* view_;
  ProgressSpinner* spinner_;
  bool loaded_ = false;
};

struct GeneratedImagePreviewInputs {
  QString uri;
  // "message:" + conversation id + ":" + message id of the message holding the image.
  QString visibilityKey;
  std::function<QCoro::Task<void>()> onSave;
  std::function<void()> onReport;
  ImageFileCache* imageCache = nullptr;  // none: the shared cache
};

// The full-page preview. While the message counts as hidden (also before the hidden list has
// loaded) it shows an empty page frame with the hidden notice, or the not-synced placeholder
// with Retry; otherwise the image on black with Close, Report and Save image over it. It
// follows the hidden set while open.
class GeneratedImagePreviewDialog : public QWidget {
  Q_OBJECT

 public:
  explicit GeneratedImagePreviewDialog(GeneratedImagePreviewInputs inputs, QWidget* parent = nullptr);

  bool isSaving() const { return saving_; }
  // The Save action: ignored while saving; a failure also clears the flag and is passed on.
  QCoro::Task<void> save();

  // Parts, for tests.
  PreviewImage* image() const { return image_; }
  PreviewIconButton* closeButton() const { return close_; }
  PreviewIconButton* reportButton() const { return report_; }
  PreviewIconButton* saveButton() const { return save_; }
  QLabel* hiddenNotice() const { return hiddenNotice_; }
  PendingMessageVisibility* pendingVisibility() const { return pending_; }
  bool showsImage() const;

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  // The buttons' names and the hidden notice in the language of the window it is shown in.
  void relabel();
  void closePage();
  void placeButtons();

  GeneratedImagePreviewInputs inputs_;
  bool saving_ = false;
  QPointer<ReportedContentController> controller_;
  QStackedWidget* stack_ = nullptr;
  QWidget* imagePage_ = nullptr;
  PreviewImage* image_ = nullptr;
  QWidget* buttons_ = nullptr;
  PreviewIconButton* close_ = nullptr;
  PreviewIconButton* report_ = nullptr;
  PreviewIconButton* save_ = nullptr;
  PageScaffold* hiddenPage_ = nullptr;
  QLabel* hiddenNotice_ = nullptr;
  PendingMessageVisibility* pending_ = nullptr;
};

}  // namespace vorlix
