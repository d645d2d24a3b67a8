#include "app/features/video/video_section.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <cstring>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/core/cache/cached_network_image.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/video/video_scroll_hold.h"
#include "app/platform/keyed_rows.h"

namespace vorlix::video {

namespace {

constexpr QChar kSeparator(0x1f);

bool keptInPlace(const QWidget* w) {
  return w->dynamicPropertyNames().contains(QByteArrayLiteral("vorlixInPlace"));
}

bool isTextField(const QWidget* w) {
  return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
         qobject_cast<const QTextEdit*>(w);
}

// What a widget shows, in two parts: its structure (kind, name, shown or hidden, a button's
// text and look, a picture's address), which a part must be made again to change, and its state
// (enabled, a label's text, a check, a field's text, a select's value), which is set in place.
void describe(const QWidget* w, Signature& out) {
  out.widgets.append(const_cast<QWidget*>(w));
  QString& shape = out.structure;
  QString& state = out.state;
  shape += QLatin1String(w->metaObject()->className());
  shape += kSeparator;
  shape += w->objectName();
  shape += kSeparator;
  // A widget its page keeps up to date in place says only that it is there.
  if (keptInPlace(w)) {
    shape += u'\n';
    state += u'\n';
    return;
  }
  if (w->testAttribute(Qt::WA_WState_ExplicitShowHide) && w->testAttribute(Qt::WA_WState_Hidden)) shape += u'h';
  state += w->testAttribute(Qt::WA_ForceDisabled) ? u'd' : u'e';
  state += kSeparator + w->toolTip();
  if (const auto* label = qobject_cast<const QLabel*>(w)) {
    state += kSeparator + label->text();
  } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
    // A button's handler may hold what its text says: another text is another button.
    shape += kSeparator + button->text();
    state += button->isChecked() ? u'c' : u'-';
  } else if (const auto* line = qobject_cast<const QLineEdit*>(w)) {
    state += kSeparator + line->text();
    shape += kSeparator + line->placeholderText() + (line->isReadOnly() ? u'r' : u'-');
  } else if (const auto* plain = qobject_cast<const QPlainTextEdit*>(w)) {
    state += kSeparator + plain->toPlainText();
    shape += kSeparator + plain->placeholderText();
  } else if (const auto* select = qobject_cast<const ModalSelectField*>(w)) {
    shape += kSeparator + select->label();
    for (const ModalSelectOption& option : select->options()) shape += kSeparator + option.label;
    state += kSeparator + select->value().toString();
  } else if (const auto* image = qobject_cast<const CachedNetworkImage*>(w)) {
    shape += kSeparator + image->url();
  }
  // Only the dynamic properties a page sets say something; looking names up costs.
  const QList<QByteArray> names = w->dynamicPropertyNames();
  for (const char* name : {"source", "glyph", "isError", "signature", "buttonVariant"}) {
    if (names.contains(QByteArray::fromRawData(name, qsizetype(std::strlen(name))))) {
      shape += kSeparator + w->property(name).toString();
    }
  }
  shape += u'\n';
  state += u'\n';
}

void walk(const QWidget* w, Signature& out) {
  describe(w, out);
  // A text field's own viewport and bars say nothing more; nor do a select's insides.
  if (isTextField(w) || qobject_cast<const ModalSelectField*>(w) || keptInPlace(w)) return;
  for (const QObject* child : w->children()) {
    if (const auto* widget = qobject_cast<const QWidget*>(child); widget && !widget->isWindow()) walk(widget, out);
  }
}

// Sets the state of `made` (a part made just now) on `shown`, a widget of the same structure.
void takeState(QWidget* shown, const QWidget* made) {
  const bool enabled = !made->testAttribute(Qt::WA_ForceDisabled);
  if (shown->testAttribute(Qt::WA_ForceDisabled) == enabled) shown->setEnabled(enabled);
  if (shown->toolTip() != made->toolTip()) shown->setToolTip(made->toolTip());
  if (auto* label = qobject_cast<QLabel*>(shown)) {
    const QString text = static_cast<const QLabel*>(made)->text();
    if (label->text() != text) label->setText(text);
  } else if (auto* button = qobject_cast<QAbstractButton*>(shown)) {
    const bool checked = static_cast<const QAbstractButton*>(made)->isChecked();
    if (button->isChecked() != checked) button->setChecked(checked);
    button->setIcon(static_cast<const QAbstractButton*>(made)->icon());
  } else if (auto* select = qobject_cast<ModalSelectField*>(shown)) {
    const QVariant value = static_cast<const ModalSelectField*>(made)->value();
    if (select->value() != value) select->setValue(value);
  } else if (shown->hasFocus()) {
    // The text a person is typing stays theirs.
  } else if (auto* line = qobject_cast<QLineEdit*>(shown)) {
    const QString text = static_cast<const QLineEdit*>(made)->text();
    if (line->text() != text) line->setText(text);
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(shown)) {
    const QString text = static_cast<const QPlainTextEdit*>(made)->toPlainText();
    if (plain->toPlainText() != text) plain->setPlainText(text);
  }
}

bool hasOpenMenu(const QWidget* part) {
  for (const ModalSelectField* field : part->findChildren<const ModalSelectField*>()) {
    if (field->isMenuOpen()) return true;
  }
  return false;
}

}  // namespace

Signature widgetSignature(const QWidget* root) {
  Signature out;
  if (root) walk(root, out);
  return out;
}

bool Section::isHeld(const QWidget* part) {
  if (!part) return false;
  if (hasOpenMenu(part)) return true;
  if (QApplication::mouseButtons() != Qt::NoButton && part->underMouse()) return true;
  for (QWidget* popup = QApplication::activePopupWidget(); popup; popup = popup->parentWidget()) {
    if (popup == part || part->isAncestorOf(popup)) return true;
  }
  // A caret is held; a focused button can hand its focus on.
  QWidget* focus = QApplication::focusWidget();
  return focus && part->isAncestorOf(focus) && isTextField(focus);
}

Section::Section(const QString& name, Build build, Inputs inputs, QWidget* parent)
    : QWidget(parent), build_(std::move(build)), inputs_(std::move(inputs)) {
  setObjectName(name);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  retry_.setSingleShot(true);
  retry_.setInterval(150);
  connect(&retry_, &QTimer::timeout, this, [this] { refresh(); });
  setVisible(false);
}

bool Section::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange && showWhenPlaced_ && parentWidget()) {
    showWhenPlaced_ = false;
    if (content_) show();
  }
  return QWidget::event(event);
}

bool Section::refresh() {
  if (structure_) {
    const QString wanted = structure_();
    if (made_ && wanted == signature_) {
      if (content_ && apply_) apply_(content_);
      return false;
    }
    if (content_ && isHeld(content_)) {
      retry_.start();
      return false;
    }
    if (content_ && beforeReplace_) beforeReplace_(content_);
    replace(build_(), wanted);
    if (content_ && apply_) apply_(content_);
    return true;
  }
  if (inputs_) {
    const QString wanted = inputs_();
    if (made_ && wanted == signature_) return false;
    if (content_ && isHeld(content_)) {
      retry_.start();
      return false;
    }
    if (content_ && beforeReplace_) beforeReplace_(content_);
    replace(build_(), wanted);
    return true;
  }
  std::optional<QString> key;
  if (key_) {
    key = key_();
    if (made_ && shownKey_ == key) return false;
  }
  QWidget* next = build_();
  Signature wanted = widgetSignature(next);
  if (made_ && wanted.structure == signature_) {
    if (wanted.state != state_ && content_) {
      // The same widgets: the shown ones take the new state in place.
      const Signature shown = widgetSignature(content_);
      if (shown.widgets.size() == wanted.widgets.size()) {
        for (int i = 0; i < shown.widgets.size(); ++i) takeState(shown.widgets[i], wanted.widgets[i]);
        state_ = wanted.state;
      }
    }
    if (wanted.state == state_) shownKey_ = key;
    delete next;
    return false;
  }
  if (content_ && isHeld(content_)) {
    delete next;
    shownKey_.reset();
    retry_.start();
    return false;
  }
  if (content_ && beforeReplace_) beforeReplace_(content_);
  state_ = wanted.state;
  shownKey_ = key;
  replace(next, wanted.structure);
  return true;
}

void Section::replace(QWidget* next, const QString& signature) {
  retry_.stop();
  // The scroll area around keeps its place while the new part takes its height.
  QScrollArea* scroll = enclosingScrollArea(this);
  const int offset = scroll ? wantedScrollOffset(scroll) : 0;
  // The width the new part will be laid out at: what the old one had, else what its column offers.
  int width = content_ ? content_->width() : 0;
  if (width <= 0 && parentWidget()) width = parentWidget()->contentsRect().width();
  QString focusName;
  if (QWidget* focus = QApplication::focusWidget(); focus && content_ && content_->isAncestorOf(focus)) {
    focusName = focus->objectName();
  }
  if (content_) {
    // Deleted later: the press that caused the change may still be running inside it.
    QWidget* old = content_;
    layout_->removeWidget(old);
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
  }
  content_ = next;
  signature_ = signature;
  made_ = true;
  if (next) {
    layout_->addWidget(next);
    // Shown at that width: a part shown at Qt's default size lays out and wraps its texts
    // there first, only to do it all again once its column places it.
    if (width > 0) next->resize(width, next->height());
    next->show();
  }
  // Shown only inside its page: a part shown without a parent would be a window of its own.
  if (!next) {
    hide();
  } else if (parentWidget()) {
    show();
  } else {
    showWhenPlaced_ = true;
  }
  ++replacements_;
  if (!focusName.isEmpty() && next) {
    for (QWidget* namesake : next->findChildren<QWidget*>(focusName)) {
      if (namesake->isEnabled() && namesake->focusPolicy() != Qt::NoFocus) {
        namesake->setFocus(Qt::OtherFocusReason);
        break;
      }
    }
  }
  if (scroll && offset > 0) holdScrollOffset(scroll, offset);
}

}  // namespace vorlix::video
