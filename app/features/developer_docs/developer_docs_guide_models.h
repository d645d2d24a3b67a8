#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace vorlix {

// A model the integration guide can fill its snippets with.
struct DeveloperDocsGuideModel {
  QString id;
  QString name;  // the model id used in requests
  QString displayName;
  QString provider;
  QString type;  // "chat", "image", "video", ...
  qint64 maxTokens = 0;

  // The model the snippets use when none is chosen: "your-model-id", a chat model.
  static DeveloperDocsGuideModel fallback();
  bool operator==(const DeveloperDocsGuideModel&) const = default;
};

struct DeveloperDocsGuideData {
  QString maskedKey;  // shown and put into every snippet; never a usable key
  QList<DeveloperDocsGuideModel> models;
};

// The six snippet texts, one per tab.
struct DeveloperDocsSnippetSet {
  QString curl;
  QString python;
  QString node;
  QString qoder;
  QString trae;
  QString codeBuddy;
};

// The snippets for a key, an API base (its trailing slashes are dropped) and a model (the
// fallback model when none). A model name is escaped where it lands in JSON or a shell
// argument, and the Python and Node string literals escape quotes and backslashes, so a copied
// snippet never becomes another command; ordinary names and keys come out unchanged.
DeveloperDocsSnippetSet buildDeveloperDocsSnippets(const QString& key, const QString& base,
                                                   const std::optional<DeveloperDocsGuideModel>& model);

namespace developer_docs_detail {
// Trims white space from both ends, then drops every slash at the end.
QString trimTrailingSlash(const QString& text);
}  // namespace developer_docs_detail

}  // namespace vorlix
