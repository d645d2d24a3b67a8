#pragma once

#include <QString>

namespace vorlix {

// Where the program keeps what it needs only for a while, so that nothing of it outlives the
// program: temporary folders go below the instance's folder (the host makes it, removes it at
// the end and removes those of instances that died at the next start), and the files a
// transfer writes before they are whole are removed at the end.

// The folder temporary folders and files are made in: the instance's folder once the host has
// set it, the system's temporary folder otherwise (before, and in processes without a host).
QString instanceTemporaryFolder();
// The host, once its folder is made; empty: the system's again.
void setInstanceTemporaryFolder(const QString& folder);

// A file that is not whole yet, kept where its whole form will stand (a download's copy beside
// its target, moved over it once complete): while this lives, the program's end removes it.
// What a later transfer resumes (the media cache's parts) is not registered: it stays.
class PartialFile {
 public:
  explicit PartialFile(QString path);
  // The file is whole, moved into place or removed by its owner: the end leaves it alone.
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  const QString& path() const { return path_; }

 private:
  QString path_;
};

// Removes every registered partial file; answers how many were there. The program's end runs
// it once nothing writes any more.
int removePartialFiles();

}  // namespace vorlix
