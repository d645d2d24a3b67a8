/*
 * Shows image artifacts in the shared gallery picker and returns the one chosen. Artifacts become
 * generic tiles both for the images passed in and for each page fetched later, so the base sheet
 * works with tiles alone. The constructor gives that sheet a loader callback, which takes a cursor
 * and yields the next page from the image service.
 */
#include "app/features/image/image_gallery_picker_sheet.h"

#include "app/features/image/image_service.h"
#include "app/features/image/image_surface.h"

namespace vorlix {

namespace {

const QString kTag = QStringLiteral("[image-picker]");

GalleryPickerLook look() {
  GalleryPickerLook look;
  look.name = QStringLiteral("image-gallery-picker");
  look.tag = kTag;
  look.closeGlyph = 0xE1B2;
  look.imageGlyph = 0xE0F6;
  look.loadMoreGlyph = 0xE06D;
  look.gap = ImageGalleryPickerSheet::kGap;
  look.maxTile = ImageGalleryPickerSheet::kMaxTile;
  return look;
}

GalleryPickerImage tile(const ImageArtifact& artifact) {
  GalleryPickerImage image;
  image.key = artifact.storageKey;
  image.pictureUrl = artifact.thumbnailUrl && !artifact.thumbnailUrl->isEmpty() ? *artifact.thumbnailUrl : artifact.url;
  // An empty label or thumbnail counts as absent, so the fallback also replaces empty strings.
  image.label = artifact.modelLabel && !artifact.modelLabel->isEmpty() ? *artifact.modelLabel : artifact.name;
  // The tile carries the whole artifact, so images() can rebuild the list from the tiles alone.
  image.artifact = QVariant::fromValue(artifact);
  return image;
}

QList<GalleryPickerImage> tilesOf(const QList<ImageArtifact>& artifacts) {
  QList<GalleryPickerImage> out;
  for (const ImageArtifact& artifact : artifacts) out.append(tile(artifact));
  return out;
}

QCoro::Task<std::optional<GalleryPickerPage>> loadPage(ImageService* service, std::optional<QString> cursor) {
  const ImageArtifactPage page = co_await service->loadArtifacts(cursor);
  // A page that claims more but brings no cursor ends the paging, as there would be no position to
  // continue from.
  co_return GalleryPickerPage{tilesOf(page.items), page.nextCursor, page.hasMore && page.nextCursor.has_value()};
}

}  // namespace

// The loader holds a plain pointer to the service, which must outlive the sheet and its pending
// loads.
ImageGalleryPickerSheet::ImageGalleryPickerSheet(ImageService& service, QList<ImageArtifact> initialImages,
                                                 std::optional<QString> initialCursor, bool initialHasMore,
                                                 QWidget* parent)
    : GalleryPickerSheet(look(), new ImageGalleryPickerModel(&service.imageCache(), &ImageSurface::inlinePayload, kTag),
                         tilesOf(initialImages), std::move(initialCursor), initialHasMore,
                         [service = &service](std::optional<QString> cursor) { return loadPage(service, std::move(cursor)); },
                         parent) {}

QCoro::Task<std::optional<ImageArtifact>> showImageGalleryPicker(QWidget* context, ImageService& service,
                                                                 QList<ImageArtifact> images,
                                                                 std::optional<QString> cursor, bool hasMore) {
  return showGalleryPicker<ImageGalleryPickerSheet>(context, service, std::move(images), std::move(cursor), hasMore, 0.82,
                                                    560);
}

}  // namespace vorlix
