/*
 * Opens a builder's widget in a rounded, shadowed frame as a popover route on a navigator. Control
 * runs from showAppDialogValue through pushAppDialog, which picks the navigator and hands a
 * wrapping builder to desktopPopoverRoute; the value then comes back through the awaited
 * RouteResult. The frame takes both colours from dialogColors, but at different times: the shadow
 * when it is built or restyled, the surface at every paint.
 */
#include "app/platform/app_dialog.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <utility>

#include "app/core/errors.h"
#include "app/core/theme/theme_controller.h"
#include "app/platform/desktop/desktop_popover.h"

namespace vorlix {

DialogColors dialogColors(const QWidget* widget) {
  const DrevikAppTheme& theme = themeOf(widget);
  // A theme without a valid shadow colour falls back to black; either way the alpha is then
  // replaced by 90 of 255, about 35 percent.
  QColor shadow = theme.colors.shadow.isValid() ? theme.colors.shadow : QColor(Qt::black);
  // The shadow colour is the scheme's; its strength is that of a raised (elevation 6) box.
  shadow.setAlpha(90);
  return {theme.components.dialog.background, shadow};
}

AppDialogFrame::AppDialogFrame(QWidget* parent, const DialogConstraints& constraints)
    : QWidget(parent) {
  setObjectName(QStringLiteral("app-dialog-frame"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(24);
  shadow->setOffset(0, 4);
  shadow->setColor(dialogColors(this).shadow);
  setGraphicsEffect(shadow);
  setConstraints(constraints);
  followTheme(this);
}

void AppDialogFrame::setContent(QWidget* content) {
  // Setting the current content again must stop here: the code below would schedule that widget
  // for deletion and then put it back in the layout.
  if (content_ == content) return;
  if (content_) {
    layout()->removeWidget(content_);
    content_->deleteLater();
  }
  content_ = content;
  if (content) {
    content->setParent(this);
    layout()->addWidget(content);
    content->show();
  }
}

void AppDialogFrame::setConstraints(const DialogConstraints& constraints) {
  setMinimumSize(constraints.minWidth, constraints.minHeight);
  setMaximumSize(constraints.maxWidth, constraints.maxHeight);
  updateGeometry();
}

void AppDialogFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), kRadius, kRadius);
  painter.fillPath(path, dialogColors(this).surface);
}

void AppDialogFrame::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
    // The effect keeps its own copy of the colour and has to be given the new one; the surface is
    // looked up while painting, so a repaint is enough for it.
    if (auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(graphicsEffect())) {
      shadow->setColor(dialogColors(this).shadow);
    }
    update();
  }
  QWidget::changeEvent(event);
}

Route* pushAppDialog(QWidget* context, AppDialogBuilder builder, AppDialogOptions options) {
  Navigator* navigator =
      options.useRootNavigator ? Navigator::rootOf(context) : Navigator::maybeOf(context);
  if (!navigator) throw StateError(QStringLiteral("A dialog needs a navigator above its caller"));
  // The builder is captured by reference, so this lambda may run only while pushAppDialog is still
  // on the stack. Null content is passed on as null rather than wrapped in an empty frame.
  auto frameBuilder = [&builder](QWidget* parent) -> QWidget* {
    QWidget* content = builder(parent);
    if (!content) return nullptr;
    if (auto* frame = qobject_cast<AppDialogFrame*>(content)) return frame;
    auto* frame = new AppDialogFrame(parent);
    frame->setContent(content);
    return frame;
  };
  return desktopPopoverRoute(navigator, context, frameBuilder, options.barrierDismissible,
                             options.anchorToWindow, options.anchorContext.data());
}

QCoro::Task<QVariant> showAppDialogValue(QWidget* context, AppDialogBuilder builder,
                                         AppDialogOptions options) {
  // The route is pushed before the first suspension, so the anchor is the one of this moment.
  RouteResult result = pushAppDialog(context, std::move(builder), std::move(options))->result();
  co_return co_await result;
}

}  // namespace vorlix
