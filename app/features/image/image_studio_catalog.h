#pragma once

#include <QList>
#include <QString>
#include <QUrl>

namespace vorlix {

// One card of a tool's visual option grid: the key sent to the server and where its preview
// image lives on the platform host.
struct ImageVisualOption {
  QString key;
  QString previewPath;  // an absolute path

  bool operator==(const ImageVisualOption&) const = default;
};

// The constant option catalogs, each in display order.
const QList<ImageVisualOption>& reshootSceneOptions();
const QList<ImageVisualOption>& variationOptions();
const QList<ImageVisualOption>& merchProductOptions();
const QList<ImageVisualOption>& merchStyleOptions();
const QList<ImageVisualOption>& stylingModelOptions();
const QList<ImageVisualOption>& stylingSceneOptions();
const QList<ImageVisualOption>& stylingLightingOptions();
const QList<ImageVisualOption>& iconStyleOptions();

// A preview's address: the path put on the API base, replacing the base's own path.
QUrl imageAssetUri(const QUrl& base, const QString& path);

}  // namespace vorlix
