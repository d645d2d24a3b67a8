#pragma once
// The screen lint: looks at a shown window the way a reader does and answers what is hard or
// impossible to read there. Each rule names the widget (object name, or class and text) and what
// is wrong with it:
//   1 mnemonic      an unescaped "&" in a button, tab, check box or buddied label (an underline
//                   made by accident)
//   2 contrast      text under 4.5:1 (icons under 3:1) against what is drawn behind it, measured
//                   on the window's own grab
//   3 clipped       text wider than its box where the widget neither elides nor wraps; a
//                   multi-line field shorter than one line of its font
//   4 overflow      content wider than its pane: a horizontal scroll bar the screen does not ask
//                   for, or a child past its parent's right edge
//   5 language      in Chinese: English shown where the table has Chinese, and English written
//                   into the app's source (a text not taken from the string table)
//   6 glyph         a character no font of the app can draw (a missing-glyph box)
//   7 autotext      a label whose text format is left to Qt's guess
//   8 switch        after a live theme or language switch, what differs from the same screen
//                   built fresh (`lintSwitch`)
//   9 accessible    a focusable control with no accessible name
// Texts that are allowed to break a rule (brand names, model ids, user data) are in a short
// table with a reason each; the areas whose screens must have no finding are in another.

#include <QColor>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

class QWidget;

namespace vorlix::test {

enum class LintRule { mnemonic = 1, contrast, clipped, overflow, language, glyph, autoText, staleSwitch, accessibleName };

QString lintRuleName(LintRule rule);

struct LintFinding {
  QString screen;  // the screen the tour had open ("settings-account")
  QString way;     // size, theme and language ("1280x720 dark zh")
  QString area;    // the area the widget belongs to
  QString widget;  // object name, else class and text
  LintRule rule = LintRule::mnemonic;
  QString detail;
};

struct LintContext {
  QString screen;
  QString way;
  // The area of the screen's own widgets: those under `content`, or all of the window without one.
  QString area;
  QWidget* content = nullptr;
  // The area of the window's widgets outside `content` (the shell's rail and bars).
  QString outsideArea = QStringLiteral("shell");
  // Parts of the window with an area of their own (the settings list beside an entry's pane),
  // looked up before `content`.
  QList<std::pair<QWidget*, QString>> regions;
  // Only `content` is looked at (a sheet over a screen: what lies under its barrier is dimmed).
  bool contentOnly = false;
  // The active table is the Chinese one.
  bool chinese = false;
  // Object names of scrolling areas whose screen asks for sideways scrolling.
  QStringList sidewaysScrolling;
};

// Every finding of rules 1 to 7 and 9 in the window as shown now.
QList<LintFinding> lintScreen(QWidget* window, const LintContext& context);

// Rule 8: `switched` is the window's grab right after a live switch (`what`: "theme" or
// "language"), `fresh` the grab of the same screen built anew in that theme and language, with
// `window` showing the fresh one. Each differing patch is named by the widget drawn there.
QList<LintFinding> lintSwitch(QWidget* window, const QImage& switched, const QImage& fresh,
                              const LintContext& context, const QString& what);

// The WCAG contrast ratio of two colours (1 to 21).
double contrastRatio(const QColor& a, const QColor& b);

// Why a text may break the language, glyph or clipping rules, or empty when it may not.
QString lintException(const QString& text);

// Areas marked clean: their findings fail the tour; other areas' are printed.
const QStringList& lintCleanAreas();
bool lintAreaClean(const QString& area);

// All findings as one table, one line each, and the counts per area and rule.
QString lintFindingsTable(const QList<LintFinding>& findings);
QString lintCountsTable(const QList<LintFinding>& findings);

// The findings with duplicates (the same widget, rule and detail on one screen in several ways)
// folded into the first, its `way` listing them all.
QList<LintFinding> foldLintFindings(const QList<LintFinding>& findings);

}  // namespace vorlix::test
