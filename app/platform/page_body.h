#pragma once

#include <QPointer>
#include <QString>

class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace vorlix {

class AppBar;

// The frame of a page that redraws by replacing its content: a PageScaffold with an app bar
// filling the page, and a host for the content below it.
class PageBody {
 public:
  explicit PageBody(QWidget* page);

  AppBar* appBar() const { return appBar_; }
  QWidget* content() const { return content_; }

  // Shows `next` in place of the content at once: the old content is detached so the page shows
  // (and finds) only the new one, and deleted later in case it is handling the press that caused
  // the change. When both the old and the new content scroll (`scroll`), the new one opens at
  // the old one's position. The focus stays: a control of the old content that had it hands it
  // to the new content's control of the same object name, else to the page. A popup the old
  // content had open closes with it.
  void replace(QWidget* next, QScrollArea* scroll = nullptr);

 private:
  QPointer<QWidget> page_;
  AppBar* appBar_ = nullptr;
  QVBoxLayout* host_ = nullptr;
  QPointer<QWidget> content_;
  QPointer<QScrollArea> scroll_;
};

}  // namespace vorlix
