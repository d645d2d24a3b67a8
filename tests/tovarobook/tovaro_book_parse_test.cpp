/*
 * Checks how a book text splits into numbered episode records, and how a document is written back
 * out as such a text. Tables of inputs go through tovaroParseBook and are compared either with
 * expected records or with the exact message of the FormatException it throws. A round trip then
 * feeds the output of tovaroBookText to the parser. Last, random texts compare the hand-written
 * marker scanner with an equivalent regular expression, which serves as the definition of a
 * marker.
 */
#include "app/features/studio/shared/tovaro/tovaro_book.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <random>

#include "app/core/errors.h"
#include "app/core/text/white_space.h"

namespace vorlix {
namespace {

// The refusal cases compare the whole message, so a text refused for the wrong one of these two
// reasons fails as well.
const QString kMarkers = QString::fromUtf16(tovaro::kInvalidMarkers);
const QString kText = QString::fromUtf16(tovaro::kInvalidScriptText);

// Returns the message of a FormatException, or a null QString when the call returns normally, so
// comparing with QString() means "accepted". Any other exception type passes through and fails the
// test.
QString refusalOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const FormatException& e) {
    return e.message();
  }
  return QString();
}

QString parseRefusal(const QString& text, bool allowEmpty = false) {
  return refusalOf([&] { tovaroParseBook(text, 1, allowEmpty); });
}

struct Record {
  qint64 number;
  const char16_t* title;  // nullptr: no "title"
  const char16_t* script;
};

// The size is asserted first because the loop indexes records by the positions of expected. A
// failed ASSERT leaves only this helper, so a caller looping over cases goes on to the next one;
// name tells which case failed.
void expectRecords(const Json& records, const std::vector<Record>& expected, const char* name) {
  ASSERT_EQ(records.size(), expected.size()) << name << ": " << records.dump();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The null default turns a missing key into an ordinary mismatch.
    EXPECT_EQ(records[i].value("number", Json()), Json(expected[i].number)) << name;
    if (expected[i].title) {
      EXPECT_EQ(jsonToQString(records[i].value("title", Json())), QString::fromUtf16(expected[i].title)) << name;
    } else {
      // The key itself must be absent; an empty title would not do.
      EXPECT_FALSE(records[i].contains("title")) << name;
    }
    EXPECT_EQ(jsonToQString(records[i].value("script", Json())), QString::fromUtf16(expected[i].script)) << name;
  }
}

TEST(TovaroBookParseTest, MarkersGiveNumbersTitlesAndTrimmedScripts) {
  struct Case {
    const char* name;
    const char16_t* text;
    qint64 current;
    std::vector<Record> records;
  };
  // Blanks between the parts of a marker may span lines, but the title may not. So "One\n====="
  // closes its marker, while in "Two\nmore =====" the word after the line break prevents a match
  // and the whole stretch stays in episode 1's script. With six signs, a match at the first sign
  // fails because a sixth "=" stands where 第 is expected; the match from the second succeeds, and
  // the leftover sign is dropped as text before the first marker.
  const Case cases[] = {
      {"the written form", u"===== 第1集：Opening =====\n  Night falls.\n\n===== 第2集：Dawn =====\nLight.", 1,
       {{1, u"Opening", u"Night falls."}, {2, u"Dawn", u"Light."}}},
      {"话 without a title gets the default title", u"=====第3话=====\nbody", 1, {{3, u"第3集", u"body"}}},
      {"no blanks and an ASCII colon", u"=====第2集:Title=====\nS", 1, {{2, u"Title", u"S"}}},
      {"leading zeros are read as the number", u"===== 第 007 集 =====\nS", 1, {{7, u"第7集", u"S"}}},
      {"a mid-line marker counts and the text before it is dropped", u"intro ===== 第2集 ===== body", 1,
       {{2, u"第2集", u"body"}}},
      {"closing signs alone at the next line's start close the marker", u"===== 第1集：One\n=====\nS", 1,
       {{1, u"One", u"S"}}},
      {"the title may stand on the line after the number", u"===== 第4集\n  Four  =====\nS", 1,
       {{4, u"Four", u"S"}}},
      {"text between the title and the signs on the next line is no marker",
       u"===== 第1集：One =====\nfirst\n===== 第2集：Two\nmore =====\nsecond", 1,
       {{1, u"One", u"first\n===== 第2集：Two\nmore =====\nsecond"}}},
      {"full-width blanks around the parts", u"=====\u3000第\u30005\u3000集\u3000：\u3000Five\u3000=====\nS", 1,
       {{5, u"Five", u"S"}}},
      {"six signs: the marker starts at the second", u"======第1集=====\nS", 1, {{1, u"第1集", u"S"}}},
      {"no marker: one record of the current episode", u"  Just a script.\n", 9, {{9, nullptr, u"Just a script."}}},
      {"records stay in text order", u"===== 第2集 =====\nB\n===== 第1集 =====\nA", 1,
       {{2, u"第2集", u"B"}, {1, u"第1集", u"A"}}},
  };
  for (const Case& c : cases) {
    // The current episode shows in the result only when the text has no marker, as in the case
    // that passes 9.
    const Json records = tovaroParseBook(QString::fromUtf16(c.text), c.current);
    expectRecords(records, c.records, c.name);
  }
}

TEST(TovaroBookParseTest, RefusesEmptyTextsAndInvalidMarkers) {
  // One character over each limit; the accepted text further down uses exactly 120 and 40000.
  const QString title121 = QString(121, QLatin1Char('t'));
  const QString script40001 = QString(40001, QChar(u'字'));
  struct Case {
    const char* name;
    QString text;
    QString refusal;
  };
  // Adjacent markers leave episode 1 with an empty script, which is refused here because
  // allowEmpty is false. The huge number has twenty digits, more than 64 bits hold, so it must be
  // refused rather than wrap into the range 1 to 100.
  const Case cases[] = {
      {"blank", QStringLiteral(" \u3000\n\uFEFF\t"), kText},
      {"a NUL", QStringLiteral("script") + QChar(u'\0') + QStringLiteral("more"), kText},
      {"number 0", QStringLiteral("===== 第0集 =====\nS"), kMarkers},
      {"number 101", QStringLiteral("===== 第101集 =====\nS"), kMarkers},
      {"a repeated number", QStringLiteral("===== 第1集 =====\nA\n===== 第1集 =====\nB"), kMarkers},
      {"a 121-character title", QStringLiteral("===== 第1集：") + title121 + QStringLiteral(" =====\nS"), kMarkers},
      {"a 40,001-character script", QStringLiteral("===== 第1集 =====\n") + script40001, kMarkers},
      {"adjacent markers", QStringLiteral("===== 第1集 =====\n===== 第2集 =====\nS"), kMarkers},
      {"a huge number", QStringLiteral("===== 第99999999999999999999集 =====\nS"), kMarkers},
  };
  for (const Case& c : cases) EXPECT_EQ(parseRefusal(c.text), c.refusal) << c.name;

  // The limits themselves pass.
  EXPECT_EQ(parseRefusal(QStringLiteral("===== 第100集：") + QString(120, QLatin1Char('t')) + QStringLiteral(" =====\n") +
                         QString(40000, QChar(u'字'))),
            QString());
  // Adjacent markers are accepted with allowEmpty, giving an empty script.
  const Json records = tovaroParseBook(QStringLiteral("===== 第1集 =====\n===== 第2集 =====\nS"), 1, true);
  expectRecords(records, {{1, u"第1集", u""}, {2, u"第2集", u"S"}}, "allowEmpty");
}

TEST(TovaroBookParseTest, BookTextRoundTripsThroughTheParse) {
  // The top-level script belongs to the episode named by episodeNumber: episode 2 is written with
  // "Two\n  body", not with the "old" of its list entry.
  const Json document = Json::parse(R"({"title":"Inn","episodeNumber":2,"script":"Two\n  body","style":"cel-anime",
    "episodes":[{"number":1,"title":"Arrival","script":"One"},{"number":2,"title":"","script":"old"},
                {"number":3,"title":"End","script":"  Three  "}]})");
  const QString book = tovaroBookText(document);
  EXPECT_EQ(book, QStringLiteral("===== 第1集：Arrival =====\nOne\n\n===== 第2集： =====\nTwo\n  body\n\n"
                                 "===== 第3集：End =====\n  Three  "));
  // The trip is not exact: the outer blanks of "  Three  " are trimmed while the inner indentation
  // of "  body" stays, and the empty title comes back as the default 第2集.
  expectRecords(tovaroParseBook(book, 1), {{1, u"Arrival", u"One"}, {2, u"第2集", u"Two\n  body"}, {3, u"End", u"Three"}},
                "round trip");
  // A single-episode document is its episode 1.
  EXPECT_EQ(tovaroBookText(Json::parse(R"({"script":"Only"})")), QStringLiteral("===== 第1集： =====\nOnly"));
}

// ---- the scanner against the expression ---------------------------------------------------

struct Found {
  qsizetype start;
  qsizetype end;
  QString number;
  QString title;
  // Compares the offsets too, so a scanner that finds the right title but ends a marker one
  // character off still fails.
  bool operator==(const Found&) const = default;
};

std::vector<Found> byExpression(const QString& text) {
  const QString s = QString(ecmaScriptSpace) + QLatin1Char('*');
  // The title group is lazy, so it stops at the first closing signs.
  static const QRegularExpression marker(QStringLiteral("=====") + s + QStringLiteral("第") + s + QStringLiteral("([0-9]+)") +
                                         s + QStringLiteral("[话集]") + s + QStringLiteral("[:：]?") + s +
                                         QStringLiteral("([^\\n\\r\\x{2028}\\x{2029}]*?)") + s + QStringLiteral("====="));
  std::vector<Found> found;
  // Matches never overlap: in "=====第1集=====第2集=====" the middle signs close the first marker and
  // cannot also open a second, so one marker is found. The scanner has to resume the same way.
  auto it = marker.globalMatch(text);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    found.push_back({m.capturedStart(0), m.capturedEnd(0), m.captured(1), trimWhiteSpace(m.captured(2))});
  }
  return found;
}

std::vector<Found> byScanner(const QString& text) {
  std::vector<Found> found;
  for (const tovaro::BookMarker& m : tovaro::findBookMarkers(text)) found.push_back({m.start, m.end, m.number, m.title});
  return found;
}

TEST(TovaroBookParseTest, TheScannerFindsWhatTheExpressionFinds) {
  // The pieces are fragments of markers and near misses. A single "=" makes runs longer than five,
  // the ready-made opening raises the share of real matches, and U+0085 is a character that
  // Unicode counts as white space but ECMAScript does not.
  const QStringList pieces = {QStringLiteral("====="), QStringLiteral("="),     QStringLiteral("第"),
                              QStringLiteral("1"),     QStringLiteral("23"),    QStringLiteral("话"),
                              QStringLiteral("集"),    QStringLiteral(":"),     QStringLiteral("："),
                              QStringLiteral(" "),     QStringLiteral("\n"),    QStringLiteral("\r\n"),
                              QStringLiteral("\u3000"), QStringLiteral("\u00A0"), QStringLiteral("\uFEFF"),
                              QStringLiteral("\u2028"), QStringLiteral("\t"),   QStringLiteral("a"),
                              QStringLiteral("Ti"),    QStringLiteral("===== 第1集："), QStringLiteral("\u0085")};
  // The fixed seed makes a failure repeatable with the same standard library; the distributions
  // may map the engine's output differently in another one.
  std::mt19937 random(20261227);
  std::uniform_int_distribution<int> length(1, 14);
  std::uniform_int_distribution<int> pick(0, static_cast<int>(pieces.size()) - 1);
  int withMarkers = 0;
  for (int round = 0; round < 30000; ++round) {
    QString text;
    const int count = length(random);
    for (int i = 0; i < count; ++i) text += pieces[pick(random)];
    const std::vector<Found> expected = byExpression(text);
    if (!expected.empty()) ++withMarkers;
    const std::vector<Found> actual = byScanner(text);
    // Stops at the first difference and prints the text that caused it.
    ASSERT_EQ(actual, expected) << text.toStdString();
  }
  // The corpus must actually exercise matches.
  EXPECT_GT(withMarkers, 1000);
}

}  // namespace
}  // namespace vorlix
