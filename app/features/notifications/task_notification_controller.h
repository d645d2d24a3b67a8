#pragma once

#include <QVBoxLayout>
#include <QWidget>

namespace vorlix {

class TaskNotificationController;

// Holds only its child. Pages that would post task notifications look it up and find no
// controller, so they post nothing on this desktop.
class TaskNotificationsScope : public QWidget {
 public:
  explicit TaskNotificationsScope(QWidget* child, QWidget* parent = nullptr) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child) layout->addWidget(child);
  }

  // Always null, also directly below the scope.
  static TaskNotificationController* of(const QWidget*) { return nullptr; }
};

}  // namespace vorlix
