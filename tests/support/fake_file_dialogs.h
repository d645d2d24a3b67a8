#pragma once

#include <QList>
#include <QString>

#include <deque>
#include <optional>
#include <variant>

#include "app/platform/file_dialogs.h"

namespace vorlix::test {

// File dialogs that show nothing: each call is recorded (what was asked, and of which window)
// and answered at once with the next scripted reply. With no reply scripted, a call cancels.
class FakeFileDialogs final : public FileDialogs {
 public:
  using Request = std::variant<OpenFilesRequest, ChooseFolderRequest, SaveFileRequest>;
  struct Asked {
    QWidget* parent = nullptr;
    Request request;
  };

  // The next dialog picks these paths (one for a folder or save dialog).
  void pickNext(const QStringList& paths) { replies_.push_back(paths); }
  void pickNext(const QString& path) { replies_.push_back(QStringList{path}); }
  // The next dialog is cancelled.
  void cancelNext() { replies_.push_back(QStringList{}); }

  QList<Asked> asked;

  QCoro::Task<QList<PickedFile>> openFiles(QWidget* parent, OpenFilesRequest request) override {
    const bool multiple = request.multiple;
    const QStringList paths = answer(parent, std::move(request));
    QList<PickedFile> picked;
    for (const QString& path : paths) {
      picked.append(PickedFile::fromPath(path));
      if (!multiple) break;
    }
    co_return picked;
  }
  QCoro::Task<std::optional<PickedFile>> chooseFolder(QWidget* parent,
                                                      ChooseFolderRequest request) override {
    co_return first(answer(parent, std::move(request)));
  }
  QCoro::Task<std::optional<PickedFile>> saveFile(QWidget* parent,
                                                  SaveFileRequest request) override {
    co_return first(answer(parent, std::move(request)));
  }

  // The last request of a kind, for assertions; null when none was made.
  template <typename R>
  const R* last() const {
    for (auto it = asked.crbegin(); it != asked.crend(); ++it) {
      if (const R* request = std::get_if<R>(&it->request)) return request;
    }
    return nullptr;
  }

 private:
  QStringList answer(QWidget* parent, Request request) {
    asked.append(Asked{parent, std::move(request)});
    if (replies_.empty()) return {};
    QStringList reply = replies_.front();
    replies_.pop_front();
    return reply;
  }
  static std::optional<PickedFile> first(const QStringList& paths) {
    if (paths.isEmpty()) return std::nullopt;
    return PickedFile::fromPath(paths.first());
  }

  std::deque<QStringList> replies_;
};

}  // namespace vorlix::test
