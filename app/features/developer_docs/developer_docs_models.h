#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "app/core/json/json.h"

namespace vorlix {

// A documentation page as listed: in the page list, in a sidebar section, or as the page
// before or after another.
struct DeveloperDocListItem {
  QStringList slug;
  QString slugPath;  // "api-key/integration-guide"; the joined `slug` when the reply has none
  QString href;      // the page on the web dashboard, "/dashboard/docs/billing"
  QString title;
  QString section;
  QString sectionLabel;
  qint64 order = 0;
  bool localeFallback = false;  // shown in English because no translation exists

  static DeveloperDocListItem fromJson(const Json& json);
};

// One page with its markdown body.
struct DeveloperDocPage {
  QStringList slug;
  QString slugPath;
  QString href;
  QString title;
  QString section;
  QString sectionLabel;
  qint64 order = 0;
  QString body;
  bool localeFallback = false;

  static DeveloperDocPage fromJson(const Json& json);
};

// One heading of a page.
struct DeveloperDocTocItem {
  qint64 level = 0;
  QString text;
  QString slug;

  static DeveloperDocTocItem fromJson(const Json& json);
};

// One sidebar group.
struct DeveloperDocsSection {
  QString section;
  QString label;
  QList<DeveloperDocListItem> items;

  static DeveloperDocsSection fromJson(const Json& json);
};

// One reply of the docs endpoint.
struct DeveloperDocsResponse {
  QString locale;
  QList<DeveloperDocListItem> pages;
  QList<DeveloperDocsSection> sidebar;
  DeveloperDocPage page;
  QList<DeveloperDocTocItem> toc;
  std::optional<DeveloperDocListItem> previous;
  std::optional<DeveloperDocListItem> next;
  // "api-key-integration-guide": the browser inserts the integration guide below the body.
  QString specialSection;

  static DeveloperDocsResponse fromJson(const Json& json);
};

inline const QString kIntegrationGuideSection = QStringLiteral("api-key-integration-guide");

namespace developer_docs_detail {
// An integer as is; a real or a numeric text rounded, halves away from zero; anything else
// (and "NaN", "Infinity") 0.
qint64 intValue(const Json& value);
}  // namespace developer_docs_detail

}  // namespace vorlix
