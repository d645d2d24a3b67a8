#pragma once
// A file below a folder that no process can delete by name, root included: its path is longer
// than the system lets a path be. A recursive delete of the folder then fails part-way, as it
// does on a read-only or locked cache folder. Made and removed through directory handles.

#include <QByteArray>
#include <QDir>
#include <QString>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace vorlix::test {

class UndeletableFile {
 public:
  explicit UndeletableFile(const QString& folder) : folder_(folder) {
    QDir().mkpath(folder);
    int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (dir < 0) return;
    const std::string name(200, 'd');
    qsizetype length = QFile::encodeName(folder).size();
    bool ok = true;
    while (ok && length <= PATH_MAX + 256) {
      ok = ::mkdirat(dir, name.c_str(), 0755) == 0 || errno == EEXIST;
      const int next = ok ? ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY) : -1;
      ::close(dir);
      dir = next;
      ok = ok && dir >= 0;
      length += static_cast<qsizetype>(name.size()) + 1;
    }
    if (ok) {
      const int file = ::openat(dir, "image.png", O_CREAT | O_WRONLY | O_TRUNC, 0644);
      planted_ = file >= 0 && ::write(file, "png", 3) == 3;
      if (file >= 0) ::close(file);
    }
    if (dir >= 0) ::close(dir);
  }

  ~UndeletableFile() {
    const int dir = ::open(QFile::encodeName(folder_).constData(), O_RDONLY | O_DIRECTORY);
    if (dir < 0) return;
    removeTree(dir, std::string(200, 'd').c_str());
    ::close(dir);
  }

  UndeletableFile(const UndeletableFile&) = delete;
  UndeletableFile& operator=(const UndeletableFile&) = delete;

  bool planted() const { return planted_; }

 private:
  static void removeTree(int parent, const char* name) {
    const int dir = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (dir < 0) {
      ::unlinkat(parent, name, 0);
      return;
    }
    if (DIR* listing = ::fdopendir(::dup(dir))) {
      while (dirent* entry = ::readdir(listing)) {
        const std::string child = entry->d_name;
        if (child == "." || child == "..") continue;
        if (entry->d_type == DT_DIR) {
          removeTree(dir, child.c_str());
        } else {
          ::unlinkat(dir, child.c_str(), 0);
        }
      }
      ::closedir(listing);
    }
    ::close(dir);
    ::unlinkat(parent, name, AT_REMOVEDIR);
  }

  QString folder_;
  bool planted_ = false;
};

}  // namespace vorlix::test
