#include "app/platform/desktop/desktop_modal.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "app/core/text/app_strings.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/platform/navigator.h"

namespace vorlix {
namespace {

QSize preferredSize(const QWidget* w) {
  QSize hint = w->sizeHint();
  if (!hint.isValid()) hint = hint.expandedTo(QSize(0, 0));
  return hint.expandedTo(w->minimumSizeHint()).expandedTo(w->minimumSize());
}

int preferredHeightForWidth(const QWidget* w, int width) {
  const int h = w->hasHeightForWidth() ? w->heightForWidth(width) : -1;
  return std::max(h, preferredSize(w).height());
}

// Holds content that must give way when the panel runs out of room: it asks for the
// content's size but accepts any size, clipping what does not fit.
class ShrinkBox : public QWidget {
 public:
  explicit ShrinkBox(QWidget* content) : content_(content) {
    content->setParent(this);
    content->installEventFilter(this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  }

  QSize sizeHint() const override { return content_ ? preferredSize(content_) : QSize(0, 0); }
  QSize minimumSizeHint() const override { return QSize(0, 0); }
  bool hasHeightForWidth() const override { return content_ && content_->hasHeightForWidth(); }
  int heightForWidth(int width) const override {
    return content_ ? preferredHeightForWidth(content_, width) : 0;
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (content_) content_->setGeometry(rect());
  }

  // Content with a layout announces a new size to itself; content without one (a label
  // reworded by a language switch) to its parent, this box. Either way the panel asks again.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == content_ && event->type() == QEvent::LayoutRequest) updateGeometry();
    return QWidget::eventFilter(watched, event);
  }

  bool event(QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest) updateGeometry();
    return QWidget::event(event);
  }

 private:
  QPointer<QWidget> content_;
};

// Scrolls content that is taller than the room, asking for the content's full size (a plain
// scroll area caps its size hint at a few hundred pixels).
class ContentScrollArea : public QScrollArea {
 public:
  explicit ContentScrollArea(QWidget* content) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    setWidget(content);
    content->installEventFilter(this);
    viewport()->installEventFilter(this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  }

  QSize sizeHint() const override {
    return widget() ? preferredSize(widget()) : QScrollArea::sizeHint();
  }
  QSize minimumSizeHint() const override { return QSize(0, 0); }
  bool hasHeightForWidth() const override { return widget() && widget()->hasHeightForWidth(); }
  int heightForWidth(int width) const override {
    return widget() ? preferredHeightForWidth(widget(), width) : 0;
  }

 protected:
  // As the shrinking box: content without a layout announces a new size to its parent, the
  // viewport.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if ((watched == widget() || watched == viewport()) && event->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::eventFilter(watched, event);
  }
};

}  // namespace

QString desktopModalCloseLabel(const QWidget* widget) { return strings(widget).close; }

DesktopModalPanel::DesktopModalPanel(QWidget* content, bool scrollContent, QWidget* parent)
    : QWidget(parent), content_(content) {
  setObjectName(QStringLiteral("desktop-modal"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addSpacing(16);
  if (scrollContent) {
    column->addWidget(new ContentScrollArea(content));
  } else {
    column->addWidget(new ShrinkBox(content));
  }

  auto* closeRow = new QWidget(this);
  closeRow->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* rowLayout = new QHBoxLayout(closeRow);
  rowLayout->setContentsMargins(24, 4, 24, 12);
  rowLayout->addStretch(1);
  closeButton_ = new QPushButton(desktopModalCloseLabel(this), closeRow);
  closeButton_->setObjectName(QStringLiteral("desktop-modal-close"));
  setButtonVariant(closeButton_, ButtonVariant::text);
  closeButton_->setMinimumSize(48, 48);
  rowLayout->addWidget(closeButton_);
  column->addWidget(closeRow);

  connect(closeButton_, &QPushButton::clicked, this, [this] {
    if (Navigator* navigator = Navigator::maybeOf(this)) navigator->pop();
  });
}

void DesktopModalPanel::showEvent(QShowEvent* event) {
  // Built before it joined the window; the string table is known once it is shown.
  closeButton_->setText(desktopModalCloseLabel(this));
  QWidget::showEvent(event);
}

void DesktopModalPanel::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) {
    closeButton_->setText(desktopModalCloseLabel(this));
  }
  QWidget::changeEvent(event);
}

Route* pushDesktopModal(QWidget* context, AppDialogBuilder builder, DesktopModalOptions options) {
  DialogConstraints constraints = options.desktopConstraints.value_or(DialogConstraints{});
  constraints.maxHeight = std::min(constraints.maxHeight, DesktopModalPanel::kMaxHeight);
  // The cap binds the minimum too: a box may not have to be taller than it may be.
  constraints.minHeight = std::min(constraints.minHeight, constraints.maxHeight);
  constraints.minWidth = std::min(constraints.minWidth, constraints.maxWidth);
  const bool scroll = options.scrollDesktopContent;
  auto modalBuilder = [&builder, constraints, scroll](QWidget* parent) -> QWidget* {
    auto* frame = new AppDialogFrame(parent, constraints);
    QWidget* content = builder(frame);
    if (!content) {
      delete frame;
      return nullptr;
    }
    frame->setContent(new DesktopModalPanel(content, scroll, frame));
    return frame;
  };
  return pushAppDialog(context, modalBuilder, AppDialogOptions{});
}

QCoro::Task<QVariant> showDesktopModal(QWidget* context, AppDialogBuilder builder,
                                       DesktopModalOptions options) {
  RouteResult result = pushDesktopModal(context, std::move(builder), std::move(options))->result();
  co_return co_await result;
}

}  // namespace vorlix
