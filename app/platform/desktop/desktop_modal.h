#pragma once

#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <optional>

#include "app/platform/app_dialog.h"

namespace vorlix {

struct DesktopModalOptions {
  // Replace the frame's 280-560 px width (and cap the height when they carry a maximum).
  std::optional<DialogConstraints> desktopConstraints;
  // Scroll the content when it is taller than the room; otherwise it shrinks.
  bool scrollDesktopContent = false;
};

// A modal's panel: the caller's content over a Close row. The content gets 16 px above it
// and gives way first when the height runs out, so the Close row always stays visible.
class DesktopModalPanel : public QWidget {
  Q_OBJECT

 public:
  DesktopModalPanel(QWidget* content, bool scrollContent, QWidget* parent = nullptr);

  QWidget* content() const { return content_; }
  QPushButton* closeButton() const { return closeButton_; }

  static constexpr int kMaxHeight = 720;

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QPointer<QWidget> content_;
  QPushButton* closeButton_;
};

// The label of a modal's Close button, in the language of the nearest string table.
QString desktopModalCloseLabel(const QWidget* widget);

// Opens a modal as a dialog with the default anchoring and returns its route.
Route* pushDesktopModal(QWidget* context, AppDialogBuilder builder,
                        DesktopModalOptions options = {});

QCoro::Task<QVariant> showDesktopModal(QWidget* context, AppDialogBuilder builder,
                                       DesktopModalOptions options = {});

}  // namespace vorlix
