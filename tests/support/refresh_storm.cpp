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

}  // namespace

QStringList runRefreshStorm(const RefreshStorm& storm) {
  QStringList findings;
  QPointer<QWidget> field = storm.field;
  if (!field) return {QStringLiteral("no field to type into")};

  QPointer<QScrollBar> bar;
  int scrolled = 0;
  if (storm.mainArea && storm.mainArea->verticalScrollBar()->maximum() > 0) {
    bar = storm.mainArea->verticalScrollBar();
    drive::wheel(storm.mainArea->viewport(), -2);
    scrolled = bar->value();
  }
  if (storm.openPopup) storm.openPopup();

  drive::click(field);
  QPointer<QWidget> focus = drive::focused();
  if (!focus || (focus != field && !field->isAncestorOf(focus))) {
    return {QStringLiteral("a click into the field leaves the focus on %1")
                .arg(focus ? focus->objectName() : QStringLiteral("nothing"))};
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
  drive::type(storm.text, storm.keyGapMs);
  const bool stormed = waitUntil([&] { return done >= storm.refreshes; }, 10000);
  if (!stormed) findings.append(QStringLiteral("the storm did not finish: %1 refreshes").arg(done));

  if (!field) {
    findings.append(QStringLiteral("the field was deleted by a refresh"));
  } else {
    const QString after = textOf(field);
    if (!after.contains(before + storm.text)) {
      findings.append(QStringLiteral("typed \"%1\", the field holds \"%2\"").arg(storm.text, after));
    }
  }
  if (!focus || drive::focused() != focus.data()) {
    findings.append(QStringLiteral("the focus moved from the field to %1")
                        .arg(drive::focused() ? drive::focused()->objectName() : QStringLiteral("nothing")));
  }
  if (storm.mainArea) {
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
