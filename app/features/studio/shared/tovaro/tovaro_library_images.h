#pragma once

#include <QByteArray>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "app/core/json/json.h"
#include "app/core/net/api_client.h"

namespace vorlix {

namespace tovaro {

inline constexpr qint64 kLibraryImageMaxBytes = 20971520;
inline constexpr int kLibraryImageLimit = 30;

}  // namespace tovaro

// The uploaded images of the asset libraries: the upload and the addresses the server issues
// for stored keys. Calls carry "x-org-id" (the given organisation) and "origin".
class TovaroLibraryImages {
 public:
  explicit TovaroLibraryImages(ApiClient& api) : api_(&api) {}

  // {"key", "name"}. Refuses, before sending, a name without ".png", ".jpg", ".jpeg" or ".webp"
  // (any case) or a size outside 1 byte to 20 MB with "Use PNG, JPEG or WebP up to 20 MB."; a
  // reply without a key is "Invalid upload response.". "name" is the reply's, else `name`.
  virtual QCoro::Task<Json> uploadImage(QString org, QString name, QByteArray bytes);
  // The address of each key the server knows (the reply's "urls"; empty when absent).
  virtual QCoro::Task<QMap<QString, QString>> imageUrls(QString org, QStringList keys);

  virtual ~TovaroLibraryImages() = default;

 private:
  QPointer<ApiClient> api_;
};

}  // namespace vorlix
