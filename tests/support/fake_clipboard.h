#pragma once

#include <QMimeData>
#include <QString>

#include <memory>

#include "app/platform/clipboard.h"

namespace vorlix::test {

// A clipboard of its own: holds what was put on it and counts the writes.
class FakeClipboard final : public Clipboard {
 public:
  void setText(const QString& text) override {
    auto data = std::make_unique<QMimeData>();
    data->setText(text);
    setMimeData(std::move(data));
  }
  QString text() const override { return data_ ? data_->text() : QString(); }
  void setMimeData(std::unique_ptr<QMimeData> data) override {
    data_ = std::move(data);
    ++writes;
  }
  const QMimeData* mimeData() const override { return data_.get(); }

  int writes = 0;

 private:
  std::unique_ptr<QMimeData> data_;
};

}  // namespace vorlix::test
