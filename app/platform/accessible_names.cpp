#include "app/platform/accessible_names.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QToolButton>
#include <QWidget>

namespace vorlix {
namespace {

// Marks a name that was derived here, so a later source may replace it.
constexpr const char* kDerivedName = "vorlixDerivedAccessibleName";

QString plain(const QString& text) {
  return (Qt::mightBeRichText(text) ? QTextDocumentFragment::fromHtml(text).toPlainText() : text).simplified();
}

// Whether the widget shows what it is in text a screen reader reads already.
bool showsOwnText(const QWidget* widget) {
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return !button->text().trimmed().isEmpty();
  return qobject_cast<const QLabel*>(widget) != nullptr;
}

bool isControl(const QWidget* widget) {
  return qobject_cast<const QAbstractButton*>(widget) || widget->focusPolicy() != Qt::NoFocus;
}

// Whether a label beside the field names it already (the toolkit reads a label's buddy).
bool hasBuddyLabel(const QWidget* field) {
  const QWidget* parent = field->parentWidget();
  if (!parent) return false;
  for (const QLabel* label : parent->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (label->buddy() == field && !label->text().trimmed().isEmpty()) return true;
  }
  return false;
}

QString hintOf(const QWidget* field) {
  if (const auto* edit = qobject_cast<const QLineEdit*>(field)) return edit->placeholderText();
  if (const auto* edit = qobject_cast<const QPlainTextEdit*>(field)) return edit->placeholderText();
  if (const auto* edit = qobject_cast<const QTextEdit*>(field)) return edit->placeholderText();
  return {};
}

bool isTextField(const QWidget* widget) {
  return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget) ||
         qobject_cast<const QTextEdit*>(widget);
}

// Sets the derived name unless the widget has a name of its own.
void setDerived(QWidget* widget, const QString& name) {
  const QString derived = widget->property(kDerivedName).toString();
  const QString current = widget->accessibleName();
  if (!current.isEmpty() && current != derived) return;
  if (name == current) return;
  widget->setProperty(kDerivedName, name);
  widget->setAccessibleName(name);
}

void updateField(QWidget* field) {
  QString name;
  if (!hasBuddyLabel(field)) {
    name = plain(hintOf(field));
    if (name.isEmpty()) name = plain(field->toolTip());
  }
  setDerived(field, name);
  // A line edit's icons (a search glyph, a leading field icon) are its own buttons.
  if (qobject_cast<QLineEdit*>(field)) {
    const QString name = field->accessibleName();
    for (QToolButton* icon : field->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (icon->text().trimmed().isEmpty() && icon->toolTip().trimmed().isEmpty()) setDerived(icon, name);
    }
  }
}

void installOnStart() { AccessibleNames::install(); }

}  // namespace

// With the application, before any widget of the app exists.
Q_COREAPP_STARTUP_FUNCTION(installOnStart)

void AccessibleNames::install() {
  auto* app = QCoreApplication::instance();
  if (!app || app->findChild<AccessibleNames*>(QString(), Qt::FindDirectChildrenOnly)) return;
  app->installEventFilter(new AccessibleNames(app));
}

void AccessibleNames::update(QWidget* widget) {
  if (!widget) return;
  if (isTextField(widget)) {
    updateField(widget);
    return;
  }
  if (!isControl(widget)) return;
  setDerived(widget, showsOwnText(widget) ? QString() : plain(widget->toolTip()));
}

bool AccessibleNames::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ToolTipChange:
      if (watched->isWidgetType()) update(static_cast<QWidget*>(watched));
      break;
    case QEvent::Show:
    case QEvent::Paint:
      // A hint has no change event of its own; a field repaints when it changes, and before a
      // screen reader could meet it. A multi-line field paints in its viewport.
      if (watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (isTextField(widget)) {
          updateField(widget);
        } else if (QWidget* parent = widget->parentWidget();
                   parent && (qobject_cast<QPlainTextEdit*>(parent) || qobject_cast<QTextEdit*>(parent)) &&
                   static_cast<QAbstractScrollArea*>(parent)->viewport() == widget) {
          updateField(parent);
        }
      }
      break;
    default:
      break;
  }
  return false;
}

}  // namespace vorlix
