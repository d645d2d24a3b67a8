#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

namespace vorlix {

// The one folder of this instance in the system's temporary folder: everything temporary the
// program makes lives below it, so nothing is left behind by one that ends. It is named with
// the process id ("vorlix-<pid>") and marked by a lock beside it ("vorlix-<pid>.lock"), taken
// before the folder is made and given up after it is gone; a folder whose lock nobody holds
// belongs to an instance that no longer runs.
class InstanceFolder {
 public:
  // Removes the folders of instances that no longer run, then makes this one's in `parent`.
  // isValid() tells whether that worked.
  explicit InstanceFolder(const QString& parent, qint64 processId);
  // Removes the folder with everything in it, then lets go of the lock.
  ~InstanceFolder();
  InstanceFolder(const InstanceFolder&) = delete;
  InstanceFolder& operator=(const InstanceFolder&) = delete;

  bool isValid() const { return valid_; }
  const QString& path() const { return path_; }
  // Removes the folder now (the destructor then has nothing left to do).
  void remove();

  // The folder and lock names of an instance.
  static QString folderName(qint64 processId);
  static QString lockName(qint64 processId);
  // Removes every instance folder in `parent` whose lock nobody holds; answers how many.
  static int removeStale(const QString& parent, qint64 ownProcessId);

 private:
  QString path_;
  std::unique_ptr<QLockFile> lock_;
  bool valid_ = false;
};

}  // namespace vorlix
