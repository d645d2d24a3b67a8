/*
 * Feeds the shared gallery picker with images: artifacts become picker tiles, a coroutine fetches
 * later pages, and the sheet hands all of this to its GalleryPickerSheet base. Each tile carries
 * its whole artifact next to the fields for display, so the artifact can be had back from a tile.
 * Pages loaded later are filtered to images before they become tiles, whereas the initial list is
 * turned into tiles as the caller gives it.
 */
#include "app/features/video/video_image_gallery_sheet.h"

#include "app/features/video/video_glyphs.h"
#include "app/features/video/video_page_rules.h"
#include "app/features/video/video_service.h"

namespace vorlix {

namespace {

const QString kTag = QStringLiteral("[video-gallery]");

GalleryPickerLook look() {
  GalleryPickerLook look;
  look.name = QStringLiteral("video-image-gallery");
  look.tag = kTag;
  look.closeGlyph = video::glyph::x;
  look.imageGlyph = video::glyph::image;
  look.gap = VideoImageGallerySheet::kGap;
  look.columns = VideoImageGallerySheet::kColumns;
  return look;
}

GalleryPickerImage tile(const VideoArtifact& artifact) {
  GalleryPickerImage image;
  image.key = artifact.storageKey;
  image.pictureUrl = artifact.url;
  image.label = artifact.name;
  image.reportTarget = video::videoReportTarget(artifact.result());
  // QVariant can hold the artifact because the header declares VideoArtifact as a metatype.
  image.artifact = QVariant::fromValue(artifact);
  return image;
}

QList<GalleryPickerImage> tilesOf(const QList<VideoArtifact>& artifacts) {
  QList<GalleryPickerImage> out;
  for (const VideoArtifact& artifact : artifacts) out.append(tile(artifact));
  return out;
}

QList<VideoArtifact> imagesOf(const QList<VideoArtifact>& artifacts) {
  QList<VideoArtifact> images;
  for (const VideoArtifact& artifact : artifacts) {
    if (artifact.isImage()) images.append(artifact);
  }
  return images;
}

// The cursor comes by value so that the coroutine frame owns it across the co_await.
QCoro::Task<std::optional<GalleryPickerPage>> loadPage(VideoService* service, std::optional<QString> cursor) {
  // Without a cursor there is no further page to ask for.
  if (!cursor) co_return std::nullopt;
  const MediaArtifactPage page = co_await service->loadArtifactPage(cursor, 24);
  // A reply that claims more but has a missing or empty cursor counts as the last page.
  const bool more = page.hasMore && page.nextCursor.has_value() && !page.nextCursor->isEmpty();
  // A page of 24 artifacts with 5 images gives 5 tiles; one without images gives none, yet may
  // still have more behind it.
  co_return GalleryPickerPage{tilesOf(imagesOf(page.artifacts)), page.nextCursor, more};
}

}  // namespace

namespace video {

QList<VideoArtifact> mergeGalleryImages(const QList<VideoArtifact>& known, const QList<VideoArtifact>& page) {
  return mergeByKey(known, imagesOf(page), [](const VideoArtifact& artifact) { return artifact.storageKey; });
}

}  // namespace video

// The loader keeps a bare pointer to the service, so the service must outlive the sheet and its
// running loads.
VideoImageGallerySheet::VideoImageGallerySheet(VideoService& service, QList<VideoArtifact> initialImages,
                                               std::optional<QString> initialCursor, bool initialHasMore,
                                               QWidget* parent)
    : GalleryPickerSheet(look(), new VideoGalleryImageModel(nullptr, {}, kTag), tilesOf(initialImages),
                         std::move(initialCursor), initialHasMore,
                         [service = &service](std::optional<QString> cursor) { return loadPage(service, std::move(cursor)); },
                         parent) {}

namespace video {

QCoro::Task<std::optional<VideoArtifact>> showVideoImageGallery(QWidget* context, VideoService& service,
                                                                QList<VideoArtifact> images,
                                                                std::optional<QString> cursor, bool hasMore) {
  return showGalleryPicker<VideoImageGallerySheet>(context, service, std::move(images), std::move(cursor), hasMore, 0.72,
                                                   520);
}

}  // namespace video
}  // namespace vorlix
