#include "tests/support/screen_lint.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGlyphRun>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QTimer>
#include <QTextLayout>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <vector>

#include "app/platform/desktop/desktop_section_layout.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {

namespace {

// ---- the tables ----------------------------------------------------------------------------

// Texts that may stay as they are in every language and font, and why.
struct LintException {
  QRegularExpression pattern;
  const char* reason;
};

const std::vector<LintException>& exceptions() {
  static const std::vector<LintException> table{
      {QRegularExpression(QStringLiteral(
           "^(Vorlix|Drevik|Tovaro|Vorlix CLI|Codex|GitHub|Google|Apple|Microsoft|WeChat|Slack|Discord|Feishu|"
           "Lark|DingTalk|Alipay|Stripe|PayPal|OpenAI|Claude|Claude Code|Gemini|Node\\.js|npm|English|中文|"
           "cURL|Python|Node|Qoder|Trae|CodeBuddy)$")),
       "a brand's or a language's own name"},
      {QRegularExpression(QStringLiteral("^Auto \\(Free\\)$")), "the free model's name, the same in either language"},
      {QRegularExpression(QStringLiteral("^Top models$")), "the dashboard card's title, English in both languages"},
      {QRegularExpression(QStringLiteral("^Next AI Draw\\.io$")), "a marketplace app's own name, kept in Chinese"},
      {QRegularExpression(QStringLiteral("^(macOS|Windows|Linux)( · (macOS|Windows|Linux))*$")), "the systems' own names"},
      {QRegularExpression(QStringLiteral("^[A-Z0-9]{2,5}s?$")), "an acronym or file format (API, SSO, PNG, MP4)"},
      {QRegularExpression(QStringLiteral("^[A-Za-z0-9]+([-._:/@][A-Za-z0-9]+)+$")), "a model id, version or key"},
      {QRegularExpression(QStringLiteral("[\\w.+-]+@[\\w-]+\\.[\\w.]+")), "an e-mail address (user data)"},
      {QRegularExpression(QStringLiteral("^(https?://|www\\.)")), "a web address"},
      {QRegularExpression(QStringLiteral("^(npm|npx|vorlix|git|curl) ")), "a command the user types"},
      {QRegularExpression(QStringLiteral("^(Idea|Look)$")), "the demo mood board's own node titles (user data)"},
      {QRegularExpression(QStringLiteral("^(ready|pending|processing|failed|uploaded|archived)$")),
       "a stored file version's status, shown as the server sent it"},
  };
  return table;
}

// The areas whose screens must show no finding. An area joins once its findings are zero.
// One area per line: areas whose screens pass the lint, so a finding there fails.
const QStringList kCleanAreas{
    QStringLiteral("launch"),
    QStringLiteral("shell"),
    QStringLiteral("chat"),
    QStringLiteral("account"),
    QStringLiteral("organization"),
    QStringLiteral("auth"),
    QStringLiteral("settings"),
    QStringLiteral("legal"),
    QStringLiteral("sheets"),
    QStringLiteral("scanner"),
    QStringLiteral("image"),
    QStringLiteral("billing"),
    QStringLiteral("referral"),
    QStringLiteral("dashboard"),
    QStringLiteral("developer"),
    QStringLiteral("developer docs"),
    QStringLiteral("support"),
    QStringLiteral("marketplace"),
    QStringLiteral("ai-development"),
    QStringLiteral("studio"),
    QStringLiteral("short drama"),
    QStringLiteral("storage"),
    QStringLiteral("video"),
    QStringLiteral("voice"),
};

// A screen with a language of its own (the help centre's help language, fixed when it is first
// placed and kept over later switches of the app's) declares it as its widgets' locale, below the
// app's strings host that sets the app's. English there is that screen's choice, and after a
// live switch it rightly differs from one placed fresh in the new language.
const QWidget* ownLanguageRoot(const QWidget* w) {
  const QWidget* own = nullptr;
  for (const QWidget* p = w; p; p = p->parentWidget()) {
    if (!p->testAttribute(Qt::WA_SetLocale)) continue;
    if (own) return own;
    own = p;
  }
  return nullptr;
}

bool inOwnEnglish(const QWidget* w) {
  const QWidget* own = ownLanguageRoot(w);
  return own && own->locale().language() != QLocale::Chinese;
}

// ---- what a widget shows -------------------------------------------------------------------

bool shown(const QWidget* w, const QWidget* window) {
  return w->isVisible() && w->window() == window && !w->visibleRegion().isEmpty();
}

// A button's or tab's text as drawn: "&&" is one "&", a lone "&" marks the next character.
QString withoutMnemonic(const QString& text) {
  QString out;
  for (int i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
    out.append(text[i]);
  }
  return out;
}

// Where a text holds an "&" that underlines the next character; the text as a reader sees it.
std::optional<QString> accidentalMnemonic(const QString& text) {
  for (int i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != QLatin1Char('&')) continue;
    if (text[i + 1] == QLatin1Char('&')) {
      ++i;
      continue;
    }
    QString seen = withoutMnemonic(text.left(i));
    seen.append(QLatin1Char('_'));
    if (!text[i + 1].isSpace()) seen.append(text[i + 1]);
    seen.append(withoutMnemonic(text.mid(i + 2)));
    return seen;
  }
  return std::nullopt;
}

QString labelPlainText(const QLabel* label) {
  const bool rich = label->textFormat() == Qt::RichText ||
                    (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
  return rich ? QTextDocumentFragment::fromHtml(label->text()).toPlainText() : label->text();
}

// The texts a reader sees on the widget itself (not its children).
QStringList shownTexts(QWidget* w) {
  QStringList out;
  if (auto* l = qobject_cast<QLabel*>(w)) {
    out << labelPlainText(l);
  } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    out << withoutMnemonic(b->text());
  } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
    out << (e->text().isEmpty() ? e->placeholderText() : QString());
  } else if (auto* t = qobject_cast<QTabBar*>(w)) {
    for (int i = 0; i < t->count(); ++i) out << withoutMnemonic(t->tabText(i));
  } else if (auto* c = qobject_cast<QComboBox*>(w)) {
    out << c->currentText();
  } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
    out << withoutMnemonic(g->title());
  } else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) {
    out << (p->toPlainText().isEmpty() ? p->placeholderText() : QString());
  } else if (auto* te = qobject_cast<QTextEdit*>(w)) {
    out << (te->toPlainText().isEmpty() ? te->placeholderText() : QString());
  }
  out.removeIf([](const QString& s) { return s.trimmed().isEmpty(); });
  return out;
}

QString describe(QWidget* w) {
  if (!w->objectName().isEmpty()) return w->objectName();
  QString text;
  const QStringList texts = shownTexts(w);
  if (!texts.isEmpty()) text = texts.first().simplified();
  if (text.isEmpty()) text = w->accessibleName();
  QString named;
  for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
    if (!p->objectName().isEmpty() && !p->objectName().startsWith(QStringLiteral("qt_"))) {
      named = p->objectName();
      break;
    }
  }
  QString out = QString::fromLatin1(w->metaObject()->className());
  if (!text.isEmpty()) out += QStringLiteral(" \"%1\"").arg(text.size() > 40 ? text.left(39) + QChar(0x2026) : text);
  if (!named.isEmpty()) out += QStringLiteral(" in ") + named;
  return out;
}

QString areaOf(QWidget* w, const LintContext& context) {
  for (const auto& [region, area] : context.regions) {
    if (region && (region == w || region->isAncestorOf(w))) return area;
  }
  if (!context.content) return context.area;
  return (w == context.content || context.content->isAncestorOf(w)) ? context.area : context.outsideArea;
}

bool isIconText(const QString& text) {
  if (text.isEmpty()) return false;
  for (char32_t c : text.toUcs4()) {
    const bool privateUse = (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000;
    const bool symbol = c >= 0x2190 && c <= 0x2BFF;
    const bool emoji = c >= 0x1F000 && c <= 0x1FAFF;
    if (!privateUse && !symbol && !emoji && c != 0xFE0F && !QChar::isSpace(c)) return false;
  }
  return true;
}

// ---- colours -------------------------------------------------------------------------------

double channel(int v) {
  const double c = v / 255.0;
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

const std::array<double, 256>& linear() {
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = channel(i);
    return t;
  }();
  return table;
}

double luminance(QRgb c) {
  const auto& l = linear();
  return 0.2126 * l[qRed(c)] + 0.7152 * l[qGreen(c)] + 0.0722 * l[qBlue(c)];
}

double ratioOf(double la, double lb) { return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05); }

QString hex(QRgb c) { return QColor(c).name(); }

struct Measured {
  QRgb background = 0;
  QRgb foreground = 0;
  double ratio = 21;
};

// The most common colour of `area` (the background), and the pixel of `ink` (within it) that
// stands out most from it: anti-aliased text reaches its own colour in its stems.
std::optional<Measured> measure(const QImage& image, QRect area, QRect ink) {
  area &= image.rect();
  ink &= area;
  if (area.width() < 3 || area.height() < 3 || ink.isEmpty()) return std::nullopt;
  std::vector<int> counts(4096, 0);
  std::vector<QRgb> sample(4096, 0);
  for (int y = area.top(); y <= area.bottom(); ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb p = line[x];
      const int bin = ((qRed(p) >> 4) << 8) | ((qGreen(p) >> 4) << 4) | (qBlue(p) >> 4);
      if (counts[bin]++ == 0) sample[bin] = p;
    }
  }
  const int top = int(std::max_element(counts.begin(), counts.end()) - counts.begin());
  Measured m;
  m.background = sample[top];
  const double lb = luminance(m.background);
  double best = 1;
  m.foreground = m.background;
  for (int y = ink.top(); y <= ink.bottom(); ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = ink.left(); x <= ink.right(); ++x) {
      const double r = ratioOf(lb, luminance(line[x]));
      if (r > best) {
        best = r;
        m.foreground = line[x];
      }
    }
  }
  m.ratio = best;
  return m;
}

// ---- fonts ---------------------------------------------------------------------------------

// Whether the font, with the fallbacks Qt picks for it, has a glyph for the character.
bool drawable(const QFont& font, char32_t c) {
  static QHash<QString, bool> cache;
  const QString key = font.key() + QLatin1Char('|') + QString::number(c);
  const auto found = cache.constFind(key);
  if (found != cache.constEnd()) return *found;
  const QString text = QString::fromUcs4(&c, 1);
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  bool ok = false;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    ok = !run.glyphIndexes().isEmpty();
    for (quint32 glyph : run.glyphIndexes()) {
      if (glyph == 0) ok = false;
    }
    if (!ok) break;
  }
  cache.insert(key, ok);
  return ok;
}

bool needsGlyph(char32_t c) {
  if (QChar::isSpace(c)) return false;
  switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
    case QChar::Other_NotAssigned:
      return false;
    default:
      break;
  }
  return !(c >= 0xFE00 && c <= 0xFE0F) && c != 0x200D;
}

// ---- the string table and the app's own literals --------------------------------------------

struct Field {
  const char* name;
  QString english;
  QString chinese;
};

struct Literals {
  QHash<QString, QString> fieldByEnglish;  // English text -> field, where the Chinese differs
  QHash<QString, QString> chineseOf;
  QSet<QString> english;                   // English literals of the app's source
  std::multimap<QString, QRegularExpression> patterns;  // by first word: literals with %1
};

QString unescape(QStringView s) {
  QString out;
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (s[i] == QLatin1Char('\\') && i + 1 < s.size()) {
      const QChar n = s[++i];
      out.append(n == QLatin1Char('n') ? QChar(QLatin1Char('\n')) : n == QLatin1Char('t') ? QChar(QLatin1Char('\t')) : n);
    } else {
      out.append(s[i]);
    }
  }
  return out;
}

bool hasHan(const QString& s) {
  for (char32_t c : s.toUcs4()) {
    if ((c >= 0x3400 && c <= 0x9FFF) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFFEF)) return true;
  }
  return false;
}

// A literal a reader would read: words, not an object name, key, style sheet or markup.
bool readableEnglish(const QString& s) {
  static const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}"));
  static const QRegularExpression code(QStringLiteral("[{}<>;=\\\\]|::|^[a-z0-9_.\\-/:]+$|^%\\d$|^[A-Z_0-9]+$"));
  if (s.size() < 2 || hasHan(s) || !word.match(s).hasMatch() || code.match(s).hasMatch()) return false;
  return s.contains(QLatin1Char(' ')) || s[0].isUpper();
}

QString firstWord(const QString& s) { return s.section(QLatin1Char(' '), 0, 0); }

const Literals& literals() {
  static const Literals table = [] {
    Literals t;
    static const Field fields[] = {
#define VX_STRING(name, en, zh) {#name, QString::fromUtf16(en), QString::fromUtf16(zh)},
#include "app/core/text/app_strings_fields.def"
#undef VX_STRING
    };
    for (const Field& f : fields) {
      if (f.english != f.chinese) {
        t.fieldByEnglish.insert(f.english, QString::fromLatin1(f.name));
        t.chineseOf.insert(f.english, f.chinese);
      }
    }
    // The app's source: every English literal a screen could show.
    const QString appDir = QStringLiteral(VORLIX_APP_SOURCE_DIR);
    static const QRegularExpression literal(QStringLiteral("\"((?:[^\"\\\\\\n]|\\\\.)*)\""));
    static const QRegularExpression placeholder(QStringLiteral("%\\d+|%n"));
    QDirIterator it(appDir, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      QFile file(it.next());
      if (!file.open(QIODevice::ReadOnly)) continue;
      const QString source = QString::fromUtf8(file.readAll());
      for (QStringView line : QStringView(source).split(QLatin1Char('\n'))) {
        if (line.trimmed().startsWith(QLatin1String("#include"))) continue;
        auto matches = literal.globalMatch(line.toString());
        while (matches.hasNext()) {
          const QString text = unescape(matches.next().capturedView(1)).trimmed();
          if (!readableEnglish(text)) continue;
          if (!text.contains(placeholder)) {
            t.english.insert(text);
            continue;
          }
          // "Page %1 of %2": a pattern, when enough of it is words.
          QString stripped = text;
          stripped.remove(placeholder);
          if (stripped.count(QRegularExpression(QStringLiteral("[A-Za-z]"))) < 4 || text.startsWith(QLatin1Char('%'))) continue;
          QStringList pieces;
          for (const QString& piece : text.split(placeholder)) pieces.append(QRegularExpression::escape(piece));
          const QString rx = pieces.join(QStringLiteral(".+"));
          t.patterns.emplace(firstWord(text), QRegularExpression(QLatin1Char('^') + rx + QLatin1Char('$')));
        }
      }
    }
    return t;
  }();
  return table;
}

// ---- the rules -----------------------------------------------------------------------------

struct Linter {
  QWidget* window;
  const LintContext& context;
  QImage image;
  QList<LintFinding> findings;

  void add(QWidget* w, LintRule rule, const QString& detail) {
    findings.append({context.screen, context.way, areaOf(w, context), describe(w), rule, detail});
  }

  // The widget's visible rectangle in the window's (and its grab's) coordinates.
  QRect visibleRect(QWidget* w) const {
    QRect r = w->visibleRegion().boundingRect();
    r.translate(w->mapTo(window, QPoint(0, 0)));
    const qreal dpr = image.devicePixelRatio();
    return QRect(QPoint(int(r.left() * dpr), int(r.top() * dpr)), QSize(int(r.width() * dpr), int(r.height() * dpr)));
  }

  // Whether something other than the widget (or what holds it) is drawn over its centre.
  bool covered(QWidget* w) const {
    const QRect r = w->visibleRegion().boundingRect();
    QWidget* top = window->childAt(w->mapTo(window, r.center()));
    if (!top || top == w) return false;
    return !(w->isAncestorOf(top) || top->isAncestorOf(w));
  }

  void mnemonic(QWidget* w) {
    QStringList texts;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) texts << b->text();
    else if (auto* t = qobject_cast<QTabBar*>(w)) {
      for (int i = 0; i < t->count(); ++i) texts << t->tabText(i);
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) texts << g->title();
    else if (auto* l = qobject_cast<QLabel*>(w); l && l->buddy() && l->textFormat() != Qt::RichText) texts << l->text();
    for (const QString& text : texts) {
      if (const auto seen = accidentalMnemonic(text)) {
        add(w, LintRule::mnemonic, QStringLiteral("\"%1\" shows as \"%2\"").arg(text, *seen));
      }
    }
  }

  void contrastOf(QWidget* w, QRect area, QRect ink, double needed, const QString& what) {
    const auto m = measure(image, area, ink);
    if (!m || m->ratio >= needed) return;
    add(w, LintRule::contrast,
        QStringLiteral("%1 %2:1 (%3 on %4; needs %5:1)")
            .arg(what)
            .arg(m->ratio, 0, 'f', 1)
            .arg(hex(m->foreground), hex(m->background))
            .arg(needed, 0, 'f', 1));
  }

  void contrast(QWidget* w) {
    if (!w->isEnabled() || covered(w)) return;
    // A widget mostly scrolled out of view shows a sliver of background or the edge of its
    // letters; it is measured once a person has scrolled it in.
    const QRect seen = w->visibleRegion().boundingRect();
    if (seen.height() * 2 < w->height() || seen.width() * 2 < w->width()) return;
    const QRect area = visibleRect(w);
    if (auto* l = qobject_cast<QLabel*>(w)) {
      const QString text = labelPlainText(l);
      if (!text.trimmed().isEmpty()) {
        contrastOf(w, area, area, isIconText(text.trimmed()) ? 3.0 : 4.5, isIconText(text.trimmed()) ? QStringLiteral("icon") : QStringLiteral("text"));
      } else if (!l->pixmap().isNull() && l->pixmap().width() <= 64) {
        contrastOf(w, area, area, 3.0, QStringLiteral("icon"));
      }
      return;
    }
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      const QString text = withoutMnemonic(b->text()).trimmed();
      if (auto* box = qobject_cast<QCheckBox*>(w); box || qobject_cast<QRadioButton*>(w)) {
        QStyleOptionButton option;
        option.initFrom(b);
        const QRect indicator = b->style()->subElementRect(
            box ? QStyle::SE_CheckBoxIndicator : QStyle::SE_RadioButtonIndicator, &option, b);
        const QRect onWindow = indicator.translated(b->mapTo(window, QPoint(0, 0)));
        contrastOf(w, area, onWindow & area, 3.0, QStringLiteral("indicator"));
        if (!text.isEmpty()) {
          const QRect label = b->style()->subElementRect(
              box ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents, &option, b);
          contrastOf(w, area, label.translated(b->mapTo(window, QPoint(0, 0))) & area, 4.5, QStringLiteral("text"));
        }
        return;
      }
      const QRect inner = area.adjusted(3, 3, -3, -3);
      if (!text.isEmpty()) {
        contrastOf(w, area, inner, isIconText(text) ? 3.0 : 4.5, isIconText(text) ? QStringLiteral("icon") : QStringLiteral("text"));
      } else if (!b->icon().isNull()) {
        contrastOf(w, area, inner, 3.0, QStringLiteral("icon"));
      }
      return;
    }
    if (auto* e = qobject_cast<QLineEdit*>(w); e && !e->text().isEmpty()) {
      contrastOf(w, area, area.adjusted(3, 3, -3, -3), 4.5, QStringLiteral("text"));
      return;
    }
    if (auto* t = qobject_cast<QTabBar*>(w)) {
      for (int i = 0; i < t->count(); ++i) {
        const QRect tab = t->tabRect(i).translated(t->mapTo(window, QPoint(0, 0))) & area;
        if (!t->tabText(i).trimmed().isEmpty()) contrastOf(w, tab, tab.adjusted(3, 3, -3, -3), 4.5, QStringLiteral("tab \"") + t->tabText(i) + QStringLiteral("\""));
      }
    }
  }

  void clipped(QWidget* w) {
    const QString className = QString::fromLatin1(w->metaObject()->className());
    if (className.contains(QStringLiteral("Elid")) || w->property("elides").toBool()) return;
    if (auto* l = qobject_cast<QLabel*>(w)) {
      const QString text = labelPlainText(l);
      if (text.trimmed().isEmpty() || !l->pixmap().isNull() || lintException(text.trimmed()).contains(QStringLiteral("user data"))) return;
      if (!l->wordWrap()) {
        const int needed = l->sizeHint().width();
        if (needed > l->width() + 1) {
          add(w, LintRule::clipped, QStringLiteral("\"%1\" needs %2 px, has %3 (no wrap, no elision)").arg(text.simplified().left(60)).arg(needed).arg(l->width()));
          return;
        }
      } else if (l->heightForWidth(l->width()) > l->height() + 2) {
        add(w, LintRule::clipped, QStringLiteral("\"%1\" needs %2 px of height, has %3").arg(text.simplified().left(60)).arg(l->heightForWidth(l->width())).arg(l->height()));
        return;
      }
      if (l->height() + 2 < l->fontMetrics().height()) {
        add(w, LintRule::clipped, QStringLiteral("\"%1\" is %2 px high, its font %3").arg(text.simplified().left(60)).arg(l->height()).arg(l->fontMetrics().height()));
      }
      return;
    }
    // A section tab draws its label itself, bold when chosen, after its icon, and cuts it to fit.
    if (auto* tab = qobject_cast<DesktopSectionTab*>(w)) {
      if (!tab->label().trimmed().isEmpty() && tab->wholeWidth() > tab->width()) {
        add(w, LintRule::clipped, QStringLiteral("tab \"%1\" needs %2 px, has %3 (drawn cut short)").arg(tab->label()).arg(tab->wholeWidth()).arg(tab->width()));
      }
      return;
    }
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      const QString text = withoutMnemonic(b->text());
      if (text.trimmed().isEmpty()) return;
      if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
        if (b->sizeHint().width() > b->width() + 1) {
          add(w, LintRule::clipped, QStringLiteral("\"%1\" needs %2 px, has %3").arg(text.simplified()).arg(b->sizeHint().width()).arg(b->width()));
        }
        return;
      }
      if (auto* tool = qobject_cast<QToolButton*>(w); tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly) return;
      int needed = 0;
      for (const QString& line : text.split(QLatin1Char('\n'))) needed = std::max(needed, b->fontMetrics().horizontalAdvance(line));
      if (!b->icon().isNull()) needed += b->iconSize().width() + 4;
      if (needed > b->width() - 4) {
        add(w, LintRule::clipped, QStringLiteral("\"%1\" needs %2 px, the button is %3").arg(text.simplified()).arg(needed).arg(b->width()));
      }
      return;
    }
    if (auto* t = qobject_cast<QTabBar*>(w); t && t->elideMode() == Qt::ElideNone) {
      for (int i = 0; i < t->count(); ++i) {
        const QString text = withoutMnemonic(t->tabText(i));
        const int needed = t->fontMetrics().horizontalAdvance(text) + 8;
        if (!text.isEmpty() && needed > t->tabRect(i).width()) {
          add(w, LintRule::clipped, QStringLiteral("tab \"%1\" needs %2 px, has %3").arg(text).arg(needed).arg(t->tabRect(i).width()));
        }
      }
      return;
    }
    QAbstractScrollArea* field = qobject_cast<QPlainTextEdit*>(w);
    if (!field) field = qobject_cast<QTextEdit*>(w);
    if (field && field->viewport()->height() < field->fontMetrics().lineSpacing()) {
      add(w, LintRule::clipped, QStringLiteral("multi-line field %1 px high, one line is %2").arg(field->viewport()->height()).arg(field->fontMetrics().lineSpacing()));
    }
  }

  void overflow(QWidget* w) {
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
      QScrollBar* bar = area->horizontalScrollBar();
      const bool editor = qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QTextEdit*>(w);
      if (bar && bar->isVisible() && bar->maximum() > 0 && !editor && !context.sidewaysScrolling.contains(w->objectName())) {
        add(w, LintRule::overflow, QStringLiteral("sideways scroll bar: content %1 px wider than the pane").arg(bar->maximum()));
      }
    }
    QWidget* parent = w->parentWidget();
    if (!parent || w->isWindow() || w->objectName().startsWith(QStringLiteral("qt_")) ||
        parent->objectName().startsWith(QStringLiteral("qt_scrollarea_"))) {
      return;
    }
    // The content of a scrolling area: wider than the viewport only counts without a sideways bar
    // (with one, the bar is the finding).
    if (auto* area = qobject_cast<QAbstractScrollArea*>(parent->parentWidget()); area && area->viewport() == parent) {
      if (area->horizontalScrollBar()->isVisible() || qobject_cast<QAbstractItemView*>(area)) return;
      if (area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff && qobject_cast<QAbstractScrollArea*>(area) &&
          !qobject_cast<QScrollArea*>(area)) {
        return;
      }
    }
    if (qobject_cast<QScrollBar*>(w) || qobject_cast<QComboBox*>(parent) || qobject_cast<QAbstractSpinBox*>(parent) ||
        qobject_cast<QTabBar*>(parent) || qobject_cast<QLineEdit*>(parent)) {
      return;
    }
    const QRect g = w->geometry();
    if (g.width() <= 0 || g.left() >= parent->width()) return;
    const int past = g.right() + 1 - parent->width();
    if (past > 1) add(w, LintRule::overflow, QStringLiteral("%1 px past the right edge of %2").arg(past).arg(describe(parent)));
  }

  void language(QWidget* w) {
    if (context.chinese && inOwnEnglish(w)) return;
    const Literals& table = literals();
    for (const QString& shownText : shownTexts(w)) {
      QStringList lines{shownText.trimmed()};
      if (shownText.contains(QLatin1Char('\n'))) lines.append(shownText.split(QLatin1Char('\n')));
      for (QString text : lines) {
        text = text.trimmed();
        if (text.isEmpty() || hasHan(text)) continue;
        if (const auto f = table.fieldByEnglish.constFind(text); f != table.fieldByEnglish.constEnd()) {
          add(w, LintRule::language, QStringLiteral("table field %1 in English: \"%2\" (Chinese \"%3\")").arg(*f, text, table.chineseOf.value(text)));
          break;
        }
        if (!lintException(text).isEmpty()) continue;
        bool found = table.english.contains(text);
        if (!found) {
          const auto [from, to] = table.patterns.equal_range(firstWord(text));
          for (auto it = from; it != to && !found; ++it) found = it->second.match(text).hasMatch();
        }
        if (found) {
          add(w, LintRule::language, QStringLiteral("English written into the app, not from the string table: \"%1\"").arg(text.left(80)));
          break;
        }
      }
    }
  }

  void glyphs(QWidget* w) {
    for (const QString& text : shownTexts(w)) {
      QStringList missing;
      for (char32_t c : text.toUcs4()) {
        if (!needsGlyph(c) || drawable(w->font(), c)) continue;
        const QString code = QStringLiteral("U+") + QString::number(uint(c), 16).rightJustified(4, QLatin1Char('0')).toUpper();
        if (!missing.contains(code)) missing.append(code);
      }
      if (!missing.isEmpty()) {
        add(w, LintRule::glyph, QStringLiteral("no font draws %1 in \"%2\"").arg(missing.join(QStringLiteral(", ")), text.simplified().left(40)));
      }
    }
  }

  void autoText(QWidget* w) {
    auto* l = qobject_cast<QLabel*>(w);
    if (!l || l->textFormat() != Qt::AutoText || l->text().isEmpty()) return;
    add(w, LintRule::autoText, Qt::mightBeRichText(l->text()) ? QStringLiteral("text format left to Qt's guess, shown as rich text")
                                                             : QStringLiteral("text format left to Qt's guess"));
  }

  void accessibleName(QWidget* w) {
    const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
                         qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QTabBar*>(w) ||
                         (qobject_cast<QAbstractSlider*>(w) && !qobject_cast<QScrollBar*>(w)) ||
                         (qobject_cast<QLineEdit*>(w) && !qobject_cast<QComboBox*>(w->parentWidget()) &&
                          !qobject_cast<QAbstractSpinBox*>(w->parentWidget())) ||
                         (qobject_cast<QPlainTextEdit*>(w) && !static_cast<QPlainTextEdit*>(w)->isReadOnly()) ||
                         (qobject_cast<QTextEdit*>(w) && !static_cast<QTextEdit*>(w)->isReadOnly()) ||
                         ((w->focusPolicy() & Qt::TabFocus) && w->metaObject()->className()[0] != 'Q');
    if (!control || w->focusPolicy() == Qt::NoFocus || !w->isEnabled()) return;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    if (!iface || iface->text(QAccessible::Name).trimmed().isEmpty()) {
      add(w, LintRule::accessibleName, QStringLiteral("focusable %1 with no accessible name").arg(QString::fromLatin1(w->metaObject()->className())));
    }
  }

  void run() {
    image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QList<QWidget*> all = window->findChildren<QWidget*>();
    for (QWidget* w : all) {
      if (!shown(w, window)) continue;
      if (context.contentOnly && context.content && w != context.content && !context.content->isAncestorOf(w)) continue;
      mnemonic(w);
      contrast(w);
      clipped(w);
      overflow(w);
      if (context.chinese) language(w);
      glyphs(w);
      autoText(w);
      accessibleName(w);
    }
  }
};

// Whether what the window draws in `patch` changes by itself (a pulse, a status that cycles):
// such a patch differs between any two grabs, switch or not. Watched for a short while only
// when a patch already differs, so a still screen pays nothing.
bool changesByItself(QWidget* window, const QRect& patch) {
  const QImage first = window->grab(patch).toImage();
  QElapsedTimer watched;
  watched.start();
  while (watched.elapsed() < 600) {
    QEventLoop turn;
    QTimer::singleShot(30, &turn, &QEventLoop::quit);
    turn.exec();
    if (window->grab(patch).toImage() != first) return true;
  }
  return false;
}

}  // namespace

QString lintRuleName(LintRule rule) {
  switch (rule) {
    case LintRule::mnemonic: return QStringLiteral("1 mnemonic");
    case LintRule::contrast: return QStringLiteral("2 contrast");
    case LintRule::clipped: return QStringLiteral("3 clipped");
    case LintRule::overflow: return QStringLiteral("4 overflow");
    case LintRule::language: return QStringLiteral("5 language");
    case LintRule::glyph: return QStringLiteral("6 glyph");
    case LintRule::autoText: return QStringLiteral("7 autotext");
    case LintRule::staleSwitch: return QStringLiteral("8 switch");
    case LintRule::accessibleName: return QStringLiteral("9 accessible");
  }
  return {};
}

double contrastRatio(const QColor& a, const QColor& b) { return ratioOf(luminance(a.rgb()), luminance(b.rgb())); }

QString lintException(const QString& text) {
  for (const LintException& e : exceptions()) {
    if (e.pattern.match(text).hasMatch()) return QString::fromLatin1(e.reason);
  }
  return {};
}

const QStringList& lintCleanAreas() { return kCleanAreas; }
bool lintAreaClean(const QString& area) { return kCleanAreas.contains(area); }

QList<LintFinding> lintScreen(QWidget* window, const LintContext& context) {
  Linter linter{window, context, {}, {}};
  linter.run();
  return linter.findings;
}

QList<LintFinding> lintSwitch(QWidget* window, const QImage& switchedGrab, const QImage& freshGrab,
                              const LintContext& context, const QString& what) {
  QList<LintFinding> out;
  const QImage a = switchedGrab.convertToFormat(QImage::Format_RGB32);
  const QImage b = freshGrab.convertToFormat(QImage::Format_RGB32);
  if (a.size() != b.size()) {
    out.append({context.screen, context.way, context.area, QStringLiteral("window"), LintRule::staleSwitch,
                QStringLiteral("after the %1 switch the window is %2x%3, fresh %4x%5").arg(what).arg(a.width()).arg(a.height()).arg(b.width()).arg(b.height())});
    return out;
  }
  constexpr int cell = 16;
  const int cols = (a.width() + cell - 1) / cell, rows = (a.height() + cell - 1) / cell;
  std::vector<char> differs(size_t(cols) * rows, 0);
  for (int cy = 0; cy < rows; ++cy) {
    for (int cx = 0; cx < cols; ++cx) {
      int count = 0;
      for (int y = cy * cell; y < std::min(a.height(), (cy + 1) * cell); ++y) {
        const QRgb* la = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const QRgb* lb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = cx * cell; x < std::min(a.width(), (cx + 1) * cell); ++x) {
          const int d = std::max({std::abs(qRed(la[x]) - qRed(lb[x])), std::abs(qGreen(la[x]) - qGreen(lb[x])),
                                  std::abs(qBlue(la[x]) - qBlue(lb[x]))});
          if (d > 40) ++count;
        }
      }
      differs[size_t(cy) * cols + cx] = count > 12;
    }
  }
  // Neighbouring cells make one patch.
  std::vector<char> seen(differs.size(), 0);
  QList<QRect> patches;
  for (int i = 0; i < int(differs.size()); ++i) {
    if (!differs[i] || seen[i]) continue;
    QRect patch;
    std::vector<int> stack{i};
    seen[i] = 1;
    while (!stack.empty()) {
      const int at = stack.back();
      stack.pop_back();
      const int x = at % cols, y = at / cols;
      patch |= QRect(x * cell, y * cell, cell, cell);
      static constexpr int steps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
      for (const auto& step : steps) {
        const int dx = step[0], dy = step[1];
        const int nx = x + dx, ny = y + dy;
        if (nx < 0 || ny < 0 || nx >= cols || ny >= rows) continue;
        const int n = ny * cols + nx;
        if (differs[n] && !seen[n]) {
          seen[n] = 1;
          stack.push_back(n);
        }
      }
    }
    patches.append(patch & a.rect());
  }
  std::sort(patches.begin(), patches.end(), [](const QRect& l, const QRect& r) { return l.width() * l.height() > r.width() * r.height(); });
  for (const QRect& patch : patches) {
    QWidget* at = window->childAt(patch.center());
    if (!at) at = window;
    // A spinner turns and a caret blinks between any two grabs.
    bool moving = false;
    for (QWidget* p = at; p && !moving; p = p->parentWidget()) {
      const QString name = QString::fromLatin1(p->metaObject()->className());
      moving = name.contains(QStringLiteral("Spinner")) || name.contains(QStringLiteral("Progress"));
    }
    // A screen in its own language keeps it over the app's switch, unlike a fresh one.
    if (what == QLatin1String("language") && ownLanguageRoot(at)) continue;
    if (!moving) moving = changesByItself(window, patch);
    if (moving || ((qobject_cast<QLineEdit*>(at) || qobject_cast<QPlainTextEdit*>(at->parentWidget()) ||
                    qobject_cast<QTextEdit*>(at->parentWidget())) && patch.width() <= 2 * cell)) {
      continue;
    }
    const auto live = measure(a, patch, patch);
    const auto fresh = measure(b, patch, patch);
    out.append({context.screen, context.way, areaOf(at, context), describe(at), LintRule::staleSwitch,
                QStringLiteral("after the %1 switch %2x%3 at %4,%5 differs from a fresh build (live %6, fresh %7)")
                    .arg(what)
                    .arg(patch.width())
                    .arg(patch.height())
                    .arg(patch.x())
                    .arg(patch.y())
                    .arg(live ? hex(live->background) : QString(), fresh ? hex(fresh->background) : QString())});
    if (out.size() >= 12) break;
  }
  // The two grabs of a switch that did not reach everything, for a person to compare.
  if (!out.isEmpty()) {
    const QDir shots = artifactsDir(QStringLiteral("e2e/lint"));
    QString name = context.screen + QLatin1Char('-') + what;
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]+")), QStringLiteral("-"));
    a.save(shots.filePath(name + QStringLiteral("-switch-live.png")));
    b.save(shots.filePath(name + QStringLiteral("-switch-fresh.png")));
  }
  return out;
}

QList<LintFinding> foldLintFindings(const QList<LintFinding>& findings) {
  QList<LintFinding> out;
  QHash<QString, int> index;
  for (const LintFinding& f : findings) {
    const QString key = f.screen + QChar(1) + f.widget + QChar(1) + lintRuleName(f.rule) + QChar(1) + f.detail;
    const auto it = index.constFind(key);
    if (it == index.constEnd()) {
      index.insert(key, int(out.size()));
      out.append(f);
    } else if (!out[*it].way.contains(f.way)) {
      out[*it].way += QStringLiteral(", ") + f.way;
    }
  }
  return out;
}

QString lintFindingsTable(const QList<LintFinding>& findings) {
  QString out = QStringLiteral("| area | screen | way | widget | rule | detail |\n|---|---|---|---|---|---|\n");
  for (const LintFinding& f : findings) {
    out += QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 |\n").arg(f.area, f.screen, f.way, f.widget, lintRuleName(f.rule), f.detail);
  }
  return out;
}

QString lintCountsTable(const QList<LintFinding>& findings) {
  std::map<QString, std::array<int, 10>> counts;
  for (const LintFinding& f : findings) {
    auto& row = counts[f.area];
    ++row[int(f.rule)];
    ++row[0];
  }
  QString out = QStringLiteral("| area | clean | total |");
  for (int r = 1; r <= 9; ++r) out += QStringLiteral(" %1 |").arg(lintRuleName(LintRule(r)));
  out += QStringLiteral("\n|---|---|---|");
  for (int r = 1; r <= 9; ++r) out += QStringLiteral("---|");
  out += QLatin1Char('\n');
  for (const auto& [area, row] : counts) {
    out += QStringLiteral("| %1 | %2 | %3 |").arg(area, lintAreaClean(area) ? QStringLiteral("yes") : QStringLiteral("no")).arg(row[0]);
    for (int r = 1; r <= 9; ++r) out += QStringLiteral(" %1 |").arg(row[r]);
    out += QLatin1Char('\n');
  }
  return out;
}

}  // namespace vorlix::test
