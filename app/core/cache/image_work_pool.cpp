#include "app/core/cache/image_work_pool.h"

namespace vorlix {
namespace {

struct ImageWorkPool : QThreadPool {
  ImageWorkPool() {
    setObjectName(QStringLiteral("image-work"));
    setMaxThreadCount(kImageWorkThreads);
  }
};

Q_GLOBAL_STATIC(ImageWorkPool, sharedImageWorkPool)

}  // namespace

QThreadPool& imageWorkPool() { return *sharedImageWorkPool(); }

}  // namespace vorlix
