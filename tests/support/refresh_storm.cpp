#include "tests/support/refresh_storm.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>

#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {
namespace {

QString textOf(const QWidget* field) {
  if (const auto* e = qobject_cast<const QLineEdit*>(field)) return e->text();
  if (const auto* e = qobject_cast<const QPlainTextEdit*>(field)) return e->toPlainText();
  if (const auto* e = qobject_cast<const QTextEdit*>(field)) return e->toPlainText();
  // A composite field: its first editor.
  if (field) {
    if (const auto* e = field->findChild<QLineEdit*>()) return e->text();
    if (const auto* e = field->findChild<QPlainTextEdit*>()) return e->toPlainText();
    if (const auto* e = field->findChild<QTextEdit*>()) return e->toPlainText();
  }
  return {};
}

bool takesText(const QWidget* field) {
  const auto editable = [](const QWidget* w) {
    if (const auto* e = qobject_cast<const QLineEdit*>(w)) return !e->isReadOnly();
    if (const auto* e = qobject_cast<const QPlainTextEdit*>(w)) return !e->isReadOnly();
    if (const auto* e = qobject_cast<const QTextEdit*>(w)) return !e->isReadOnly();
    return false;
  };
  if (editable(field)) return true;
  if (!field) return false;
  for (const QWidget* child : field->findChildren<QWidget*>()) {
    if (editable(child)) return true;
  }
  return false;
}

}  // namespace

QStringList runRefreshStorm(const RefreshStorm& storm) {
  QStringList findings;
  QPointer<QWidget> field = storm.field;
  if (!field) return {QStringLiteral("no field to type into")};
  const QString fieldName = field->objectName();

  QPointer<QScrollBar> bar;
  bool watched = false;
  int scrolled = 0;
  if (storm.mainArea && storm.mainArea->verticalScrollBar()->maximum() > 0) {
    bar = storm.mainArea->verticalScrollBar();
    watched = true;
    drive::wheel(storm.mainArea->viewport(), -2);
    waitUntil([&] { return bar && bar->value() > 0; }, 1000);
  }
  if (storm.openPopup) storm.openPopup();

  try {
    // The wheel may have taken the field out of view: back to it, as a person scrolls.
    if (field->visibleRegion().isEmpty()) drive::scrollIntoView(field);
    if (storm.focusByTab) drive::tabTo(field);
    else drive::click(field);
  } catch (const DriverFailure& failure) {
    return {QStringLiteral("the field cannot be reached: %1").arg(QString::fromUtf8(failure.what()))};
  }
  if (bar) scrolled = bar->value();
  QPointer<QWidget> focus = drive::focused();
  if (!focus || !field || (focus != field && !field->isAncestorOf(focus))) {
    return {QStringLiteral("a click into the field %1 leaves the focus on %2")
                .arg(field ? fieldName : fieldName + QStringLiteral(" (deleted by the click)"),
                     focus ? focus->objectName() : QStringLiteral("nothing"))};
  }
  const QString before = textOf(field);

  int done = 0;
  QTimer storming;
  storming.setInterval(std::max(1, int(storm.text.size()) * storm.keyGapMs / std::max(1, storm.refreshes)));
  QObject::connect(&storming, &QTimer::timeout, [&] {
    if (done >= storm.refreshes) {
      storming.stop();
      return;
    }
    ++done;
    storm.refresh();
  });
  storming.start();
  const bool typing = takesText(field);
  if (typing) drive::type(storm.text, storm.keyGapMs);
  const bool stormed = waitUntil([&] { return done >= storm.refreshes; }, 10000);
  if (!stormed) findings.append(QStringLiteral("the storm did not finish: %1 refreshes").arg(done));

  if (!field) {
    findings.append(QStringLiteral("the field was deleted by a refresh"));
  } else if (typing) {
    const QString after = textOf(field);
    if (!after.contains(before + storm.text)) {
      findings.append(QStringLiteral("typed \"%1\", the field holds \"%2\"").arg(storm.text, after));
    }
  }
  if (!focus || drive::focused() != focus.data()) {
    findings.append(QStringLiteral("the focus moved from the field to %1")
                        .arg(drive::focused() ? drive::focused()->objectName() : QStringLiteral("nothing")));
  }
  if (watched) {
    if (!bar) findings.append(QStringLiteral("the main area was rebuilt"));
    else if (bar->value() != scrolled) {
      findings.append(QStringLiteral("the main area scrolled from %1 to %2").arg(scrolled).arg(bar->value()));
    }
  }
  if (storm.popupOpen && !storm.popupOpen()) findings.append(QStringLiteral("the open popup closed"));

  if (storm.button) {
    // A click while refreshes still come.
    done = 0;
    storming.start();
    QWidget* button = storm.button();
    try {
      if (!button) throw DriverFailure("no button");
      drive::click(button);
      if (!waitUntil(storm.buttonLanded, 2000)) findings.append(QStringLiteral("a click during the storm did not land"));
    } catch (const DriverFailure& failure) {
      findings.append(QStringLiteral("a click during the storm failed: %1").arg(QString::fromUtf8(failure.what())));
    }
    waitUntil([&] { return done >= storm.refreshes; }, 10000);
    storming.stop();
  }
  return findings;
}

}  // namespace vorlix::test
