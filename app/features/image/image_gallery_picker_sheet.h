#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

#include "app/core/widgets/gallery_picker_sheet.h"
#include "app/features/image/image_models.h"

Q_DECLARE_METATYPE(vorlix::ImageArtifact)

namespace vorlix {

class ImageService;

// The picker's images; a row's picture is its thumbnail, else its URL, through the image cache
// or from an inline "data:" URL.
using ImageGalleryPickerModel = GalleryPickerModelOf<ImageArtifact>;

// The image studio's gallery picker: every loaded image as a square tile at most 210 px wide
// (it applies none of the history's filters; a tap returns the image) and "Load more" while the
// server has more. It starts from the page's gallery and changes only its own copy of it.
class ImageGalleryPickerSheet : public GalleryPickerSheet {
  Q_OBJECT

 public:
  static constexpr int kMaxTile = 210;
  static constexpr int kGap = 8;

  ImageGalleryPickerSheet(ImageService& service, QList<ImageArtifact> initialImages,
                          std::optional<QString> initialCursor, bool initialHasMore, QWidget* parent = nullptr);

  // Every image the sheet knows.
  QList<ImageArtifact> images() const { return galleryArtifacts<ImageArtifact>(tiles()); }
  ImageGalleryPickerModel* model() const { return static_cast<ImageGalleryPickerModel*>(pickerModel()); }
  // The tile edge for a grid `width` wide.
  static int tileSizeFor(int width) { return GalleryPickerSheet::tileSizeFor(width, kMaxTile, kGap); }
};

// Opens the picker in the app modal at 82 % of the window's height; the chosen image, or
// nothing when it is closed without a choice.
QCoro::Task<std::optional<ImageArtifact>> showImageGalleryPicker(QWidget* context, ImageService& service,
                                                                 QList<ImageArtifact> images,
                                                                 std::optional<QString> cursor, bool hasMore);

}  // namespace vorlix
