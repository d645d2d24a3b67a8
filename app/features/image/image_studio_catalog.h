#pragma once

#include <QStringList>
#include <initializer_list>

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

// The keys of a list of options, in order.
inline QStringList optionKeys(const QList<ImageVisualOption>& options) {
  QStringList keys;
  for (const ImageVisualOption& option : options) keys << option.key;
  return keys;
}

// A list of fixed keys written as Latin-1 literals.
inline QStringList keyList(std::initializer_list<const char*> keys) {
  QStringList out;
  for (const char* key : keys) out << QString::fromLatin1(key);
  return out;
}

}  // namespace vorlix
