#include "app/platform/system/temporary_files.h"

#include <QDir>
#include <QFile>

#include <map>
#include <mutex>
#include <utility>

namespace vorlix {
namespace {

struct Registry {
  std::mutex lock;
  QString folder;
  // Path to the number of live registrations (two transfers may name the same file).
  std::map<QString, int> partials;
};

Registry& registry() {
  static Registry shared;
  return shared;
}

}  // namespace

QString instanceTemporaryFolder() {
  Registry& r = registry();
  {
    const std::lock_guard<std::mutex> guard(r.lock);
    if (!r.folder.isEmpty()) return r.folder;
  }
  return QDir::tempPath();
}

void setInstanceTemporaryFolder(const QString& folder) {
  Registry& r = registry();
  const std::lock_guard<std::mutex> guard(r.lock);
  r.folder = folder;
}

PartialFile::PartialFile(QString path) : path_(std::move(path)) {
  Registry& r = registry();
  const std::lock_guard<std::mutex> guard(r.lock);
  ++r.partials[path_];
}

PartialFile::~PartialFile() {
  Registry& r = registry();
  const std::lock_guard<std::mutex> guard(r.lock);
  const auto it = r.partials.find(path_);
  if (it != r.partials.end() && --it->second <= 0) r.partials.erase(it);
}

int removePartialFiles() {
  std::map<QString, int> partials;
  {
    Registry& r = registry();
    const std::lock_guard<std::mutex> guard(r.lock);
    partials.swap(r.partials);
  }
  int removed = 0;
  for (const auto& entry : partials) {
    if (QFile::remove(entry.first)) ++removed;
  }
  return removed;
}

}  // namespace vorlix
