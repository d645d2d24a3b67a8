#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

#include "app/core/widgets/gallery_picker_sheet.h"
#include "app/features/video/video_models.h"

Q_DECLARE_METATYPE(vorlix::VideoArtifact)

namespace vorlix {

class VideoService;

namespace video {

// The gallery after a further page: the known images, then the page's images, one per storage
// key; a repeated key keeps the first place and takes the later data.
QList<VideoArtifact> mergeGalleryImages(const QList<VideoArtifact>& known, const QList<VideoArtifact>& page);

}  // namespace video

// The gallery's images; each row's picture is its URL, through the image cache.
using VideoGalleryImageModel = GalleryPickerModelOf<VideoArtifact>;

// "Media gallery": the account's images that are not reported in three square columns (a tap
// returns the image) and "Load more" while the server has more. It works on its own copy of
// the page's images.
class VideoImageGallerySheet : public GalleryPickerSheet {
  Q_OBJECT

 public:
  static constexpr int kColumns = 3;
  static constexpr int kGap = 10;

  VideoImageGallerySheet(VideoService& service, QList<VideoArtifact> initialImages, std::optional<QString> initialCursor,
                         bool initialHasMore, QWidget* parent = nullptr);

  // Every image the sheet knows, shown or hidden as reported.
  QList<VideoArtifact> images() const { return galleryArtifacts<VideoArtifact>(tiles()); }
  VideoGalleryImageModel* model() const { return static_cast<VideoGalleryImageModel*>(pickerModel()); }
};

namespace video {

// Opens the gallery in the app modal at 72 % of the window's height; the tapped image, or
// nothing when it is closed without a choice.
QCoro::Task<std::optional<VideoArtifact>> showVideoImageGallery(QWidget* context, VideoService& service,
                                                                QList<VideoArtifact> images,
                                                                std::optional<QString> cursor, bool hasMore);

}  // namespace video
}  // namespace vorlix
