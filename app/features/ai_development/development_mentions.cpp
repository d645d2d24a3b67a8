/*
 * Turns the text before the caret into an "@" or "/" query and picks the project entries that fit
 * an "@" query. developmentExaminedText cuts the draft at the caret, so both patterns can anchor
 * at the end of the string they get. walkDevelopmentProject lists the project into records with
 * lower-cased names and paths, and rankDevelopmentMentions compares those directly with a query
 * that must already be lower-cased. No state is shared except the stop flag that a walk polls.
 */
#include "app/features/ai_development/development_mentions.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <array>

#include "app/core/text/white_space.h"
#include "app/features/ai_development/development_composer.h"

namespace vorlix {

namespace {

// Also the size of the fixed array in rankDevelopmentMentions, which reads its last slot, so it
// must stay at least 1.
constexpr int kKept = 6;

// The run may hold spaces but no second "@": "@a @b" matches at the second "@" and captures "b",
// while "a@b" does not match.
const QRegularExpression& mentionPattern() {
  static const QRegularExpression pattern(QStringLiteral("(?:^|") + ecmaScriptSpace +
                                          QStringLiteral(")@([^@\\r\\n]*)$"));
  return pattern;
}

const QRegularExpression& skillPattern() {
  // The star applies to the white space before the slash, and the leading anchor means "fix /rev"
  // opens nothing.
  static const QRegularExpression pattern(QStringLiteral("^") + ecmaScriptSpace +
                                          QStringLiteral("*/([A-Za-z0-9_:-]*)$"));
  return pattern;
}

// For "main.cpp": the path "main.cpp" gives 0, "src/main.cpp" 1, "main.cpp.bak" 2 and
// "src/old_main.cpp" 3; -1 means no hit.
int rankOf(const DevelopmentMentionRecord& record, const QString& query) {
  // The name ends the path, so every rank needs the path to contain the query: that one scan
  // rules out nearly every record.
  if (!record.lowerPath.contains(query)) return -1;
  if (record.lowerPath == query) return 0;
  if (record.lowerName == query) return 1;
  if (record.lowerName.startsWith(query) || record.lowerPath.startsWith(query)) return 2;
  return 3;
}

}  // namespace

void DevelopmentAttachmentMention::updateMatches() {
  // Reset together with the list, so the index cannot point past a shorter one.
  highlighted = 0;
  matches.clear();
  // An empty query would be contained in all paths, so a bare "@" lists nothing.
  if (query.isEmpty() || !paths) return;
  matches = rankDevelopmentMentions(*paths, query);
}

std::optional<QString> developmentExaminedText(const DevelopmentDraftInput& value, bool composing) {
  const int caret = value.cursorPosition;
  if (composing || value.anchorPosition != caret) return std::nullopt;
  if (caret < 1 || caret > value.text.size()) return std::nullopt;
  // In "fix @src now" a caret at 8 passes and yields "fix @src"; a caret at 6, inside the word,
  // does not.
  if (caret < value.text.size() && !isEcmaScriptSpace(value.text.at(caret).unicode())) return std::nullopt;
  return value.text.left(caret);
}

std::optional<DevelopmentMentionMatch> developmentMentionMatch(const QString& text) {
  const QRegularExpressionMatch match = mentionPattern().match(text);
  if (!match.hasMatch()) return std::nullopt;
  DevelopmentMentionMatch result;
  result.run = match.captured(1);
  // Counted back from the end because the match may begin with a white space: for "see @ab" that
  // is 7 - 2 - 1 = 4.
  result.start = int(match.capturedEnd(0) - result.run.size() - 1);
  return result;
}

std::optional<QString> developmentSkillCommandMatch(const QString& text) {
  const QRegularExpressionMatch match = skillPattern().match(text);
  if (!match.hasMatch()) return std::nullopt;
  // A lone "/" gives an empty string, which is a match and differs from none.
  return match.captured(1);
}

QList<DevelopmentMentionRecord> rankDevelopmentMentions(const QList<DevelopmentMentionRecord>& paths,
                                                        const QString& query) {
  // The best six by (rank, path), kept in order while scanning: no sort of all hits.
  struct Hit {
    int rank;
    // Points into `paths`; only the kept records are copied, at the end.
    const DevelopmentMentionRecord* record;
  };
  auto before = [](const Hit& a, const Hit& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    return QString::compare(a.record->relativePath, b.record->relativePath, Qt::CaseSensitive) < 0;
  };
  std::array<Hit, kKept> best{};
  int count = 0;
  for (const DevelopmentMentionRecord& record : paths) {
    const int rank = rankOf(record, query);
    if (rank < 0) continue;
    const Hit hit{rank, &record};
    // Once full, a hit that does not beat the last one is dropped; otherwise it takes the last
    // slot and moves up.
    if (count == kKept && !before(hit, best[kKept - 1])) continue;
    int at = count < kKept ? count++ : kKept - 1;
    while (at > 0 && before(hit, best[at - 1])) {
      best[at] = best[at - 1];
      --at;
    }
    best[at] = hit;
  }
  QList<DevelopmentMentionRecord> kept;
  kept.reserve(count);
  for (int i = 0; i < count; ++i) kept.append(*best[i].record);
  return kept;
}

std::optional<QList<DevelopmentMentionRecord>> walkDevelopmentProject(const QString& root,
                                                                      const std::atomic_bool& stop) {
  // On Linux "\" is an ordinary file-name character: the relative path is what follows the
  // root and its "/", unchanged.
  QString base = root;
  while (base.size() > 1 && base.endsWith(QLatin1Char('/'))) base.chop(1);
  // "/home/u/app" has 11 characters, so the prefix is 12 and "/home/u/app/src" becomes "src"; the
  // root "/" keeps its slash and gives 1.
  const qsizetype prefix = base.endsWith(QLatin1Char('/')) ? base.size() : base.size() + 1;
  QList<DevelopmentMentionRecord> results;
  QStringList stack{base};
  while (!stack.isEmpty()) {
    const QString folder = stack.takeLast();
    QDirIterator entries(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    while (entries.hasNext()) {
      const QString path = entries.next();
      if (stop.load()) return std::nullopt;
      const QFileInfo info = entries.fileInfo();
      const QString name = info.fileName();
      if (name.toLower() == QLatin1String(".git")) continue;
      // Tested before isDir(), which follows links: a link to a parent folder would otherwise make
      // the walk circle.
      if (info.isSymLink()) continue;
      DevelopmentAttachment attachment;
      attachment.path = path;
      attachment.name = name;
      if (info.isDir()) {
        attachment.kind = DevelopmentAttachmentKind::folder;
        stack.append(path);
      } else if (info.isFile()) {
        attachment.kind = isDevelopmentImageName(name) ? DevelopmentAttachmentKind::image : DevelopmentAttachmentKind::file;
      } else {
        continue;
      }
      DevelopmentMentionRecord record;
      record.relativePath = path.mid(prefix);
      record.lowerName = name.toLower();
      record.lowerPath = record.relativePath.toLower();
      record.attachment = std::move(attachment);
      results.append(std::move(record));
    }
  }
  // Catches a stop set after the last entry, so a cancelled walk does not pass for a complete one.
  if (stop.load()) return std::nullopt;
  return results;
}

}  // namespace vorlix
