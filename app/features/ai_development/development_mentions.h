#pragma once
// The "@" path mentions of the composer: the pattern that opens one, the walk of the selected
// project's folder and the ranking of its entries against what was typed after the "@".

#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

#include "app/features/ai_development/ai_development_records.h"
#include "app/features/ai_development/local_development.h"
#include "app/features/ai_development/vorlix_development_runtime.h"

namespace vorlix {

// One entry of a project index. The lower-cased name and path are kept so that a keystroke
// only compares.
struct DevelopmentMentionRecord {
  DevelopmentAttachment attachment;
  QString relativePath;
  QString lowerName;
  QString lowerPath;
};

// One open "@" mention.
struct DevelopmentAttachmentMention {
  ProjectWorkspacePtr workspace;
  int start = 0;                 // the offset of the "@" in the draft
  DevelopmentDraftInput value;   // the draft the mention was last computed for
  QString query;                 // trimmed and lower-cased
  bool indexing = false;
  std::optional<QList<DevelopmentMentionRecord>> paths;
  QList<DevelopmentMentionRecord> matches;  // at most 6, best first
  int highlighted = 0;
  // Set when the mention closes or the page goes: the walk stops at its next entry.
  std::shared_ptr<std::atomic_bool> stop = std::make_shared<std::atomic_bool>(false);

  void updateMatches();
};

// One open "/" skill menu.
struct DevelopmentClaudeSkillMenu {
  ProjectWorkspacePtr workspace;
  DevelopmentDraftInput value;  // the draft the menu was opened for
  QString query;                // lower-cased
  QString orgId;
  std::optional<QList<DevelopmentSkill>> suggestions;  // none while loading
  bool failed = false;
  int highlighted = 0;
};

// The "@" an attachment picker removes once it attached something: its offset and the draft it
// belongs to.
struct DevelopmentMentionAnchor {
  int start = 0;
  DevelopmentDraftInput value;
};

// The text before the caret that the menus examine: only with a collapsed selection, no
// composing text, the caret at 1 or more, and the caret at the end or before white space.
std::optional<QString> developmentExaminedText(const DevelopmentDraftInput& value, bool composing);

struct DevelopmentMentionMatch {
  int start = 0;  // the offset of the "@"
  QString run;    // what follows it
};
// An "@" at the start of `text` or after white space, followed to the end by no "@" or line break.
std::optional<DevelopmentMentionMatch> developmentMentionMatch(const QString& text);
// Optional white space, "/" and ASCII letters, digits, "_", ":" or "-" to the end: the run.
std::optional<QString> developmentSkillCommandMatch(const QString& text);

// The best 6 of `paths` for a non-empty lower-cased `query`: the relative path equal to it, the
// name equal, either starting with it, the path containing it; ties by relative path.
QList<DevelopmentMentionRecord> rankDevelopmentMentions(const QList<DevelopmentMentionRecord>& paths,
                                                        const QString& query);

// Walks `root` (not following or listing links, skipping ".git" in any case and folders that
// cannot be listed); none when `stop` was set before the walk ended. Blocking.
std::optional<QList<DevelopmentMentionRecord>> walkDevelopmentProject(const QString& root,
                                                                      const std::atomic_bool& stop);

}  // namespace vorlix
