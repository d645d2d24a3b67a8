/*
 * Answers documentation requests from an ordered set of English and Chinese pages, and lists an
 * organisation's models in the gateway's format. A docs request picks one page, then builds the
 * page list, the sidebar, the page with its headings and its neighbours, with the same language
 * choice applied to each. The position of a page in the vector filled by the StandInDocsData
 * constructor decides the list, the sidebar and the previous and next links. The model list reads
 * the chat data, so models added there appear here too.
 */
#include "tests/support/standin/docs_routes.h"

#include <QRegularExpression>

#include "app/core/json/json.h"
#include "tests/support/standin/chat_routes.h"

namespace vorlix::test {
namespace {

std::string utf8(const QString& text) { return text.toStdString(); }

// The links mix documentation paths, an absolute docs address with query and fragment, outside
// pages, mail, a relative path, an anchor and other schemes. The anchor #setup matches the slug
// that toc() derives from the first heading.
const char kQuickstartEn[] =
    "## Setup\n"
    "\n"
    "Create a key on the [API keys page](/dashboard/docs/api-key/integration-guide), then read "
    "[Authentication](/dashboard/docs/getting-started/authentication) and "
    "[billing](https://docs.vorlix.local/dashboard/docs/billing?from=quickstart#limits).\n"
    "\n"
    "### Links elsewhere\n"
    "\n"
    "- [Docs home](/dashboard/docs)\n"
    "- [Status page](https://status.vorlix.local)\n"
    "- [Write to us](mailto:developers@vorlix.local)\n"
    "- [Relative page](quickstart-advanced)\n"
    "- [Back to setup](#setup)\n"
    "- [Local file](file:///etc/passwd)\n"
    "- [Sign-in callback](drevik://login-callback?code=x)\n"
    "- [Script](javascript:alert(1))\n"
    "\n"
    "## Next steps\n"
    "\n"
    "Send your first request.\n";

// The first heading has no Latin letters or digits, so its slug in the contents is section-1,
// while the second becomes next-steps.
const char kQuickstartZh[] =
    "## 开始\n"
    "\n"
    "先在 [API 密钥页面](/dashboard/docs/api-key/integration-guide) 创建密钥。\n"
    "\n"
    "## Next steps\n"
    "\n"
    "发送第一个请求。\n";

// Labels and titles come as UTF-16 literals because they can hold Chinese, while the slug, section
// and special name are read as Latin-1. An empty Chinese title marks the page as untranslated, and
// localised() relies on that.
StandInDocPage page(const char* slugPath, const char* section, const char16_t* labelEn, const char16_t* labelZh,
                    const char16_t* titleEn, const char16_t* titleZh, const QString& bodyEn, const QString& bodyZh,
                    int order, const char* special = "") {
  return {QString::fromLatin1(slugPath), QString::fromLatin1(section), QString::fromUtf16(labelEn),
          QString::fromUtf16(labelZh),   QString::fromUtf16(titleEn),  QString::fromUtf16(titleZh),
          bodyEn,                        bodyZh,                       order,
          QString::fromLatin1(special)};
}

// Each run of characters outside a-z and 0-9 becomes one hyphen, and hyphens at either end are
// dropped: "API key: setup!" gives "api-key-setup". When nothing is left, as with a heading wholly
// in Chinese, the position counted from 1 stands in: index 2 gives "section-3".
QString tocSlug(const QString& text, int index) {
  QString slug = text.toLower();
  slug.replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("-"));
  while (slug.startsWith(QLatin1Char('-'))) slug.remove(0, 1);
  while (slug.endsWith(QLatin1Char('-'))) slug.chop(1);
  return slug.isEmpty() ? QStringLiteral("section-%1").arg(index + 1) : slug;
}

StandInJson toc(const QString& body) {
  // Whitespace must follow two or three marks, so headings of level 1 and of level 4 or deeper
  // stay out of the contents.
  static const QRegularExpression heading(QStringLiteral("^(#{2,3})\\s+(.+)$"));
  StandInJson entries = StandInJson::array();
  bool fenced = false;
  for (const QString& raw : body.split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    // A fence line flips the state on opening and on closing, which keeps lines starting with ##
    // inside code samples from being listed as headings.
    if (line.startsWith(QLatin1String("```"))) fenced = !fenced;
    if (fenced) continue;
    const auto match = heading.match(line);
    if (!match.hasMatch()) continue;
    const QString text = match.captured(2).trimmed();
    // The number of entries so far serves as the index, so a fallback slug counts the listed
    // headings and not the lines of the body.
    entries.push_back({{"level", match.capturedLength(1)}, {"text", utf8(text)},
                       {"slug", utf8(tocSlug(text, int(entries.size())))}});
  }
  return entries;
}

struct Localised {
  QString title;
  QString sectionLabel;
  QString body;
  bool fallback = false;
};

// The Chinese title alone decides for title and body together, so the two are never in different
// languages. An untranslated page still gets its Chinese section label, which keeps it under the
// same heading as its translated neighbours. The fallback flag repeats zh in the last return, so
// an English request never reports a fallback.
Localised localised(const StandInDocPage& p, bool zh) {
  if (zh && !p.titleZh.isEmpty()) return {p.titleZh, p.sectionLabelZh, p.bodyZh, false};
  return {p.titleEn, zh ? p.sectionLabelZh : p.sectionLabelEn, p.bodyEn, zh};
}

StandInJson listItem(const StandInDocPage& p, bool zh) {
  const Localised l = localised(p, zh);
  StandInJson slug = StandInJson::array();
  // The slug is sent in parts beside the whole path: "models/images" becomes ["models", "images"].
  for (const QString& part : p.slugPath.split(QLatin1Char('/'))) slug.push_back(utf8(part));
  return {{"slug", slug},
          {"slugPath", utf8(p.slugPath)},
          {"href", "/dashboard/docs/" + utf8(p.slugPath)},
          {"title", utf8(l.title)},
          {"section", utf8(p.section)},
          {"sectionLabel", utf8(l.sectionLabel)},
          {"order", p.order},
          {"localeFallback", l.fallback}};
}

StandInReply docs(StandInPlatformState& state, const StandInRequest& request) {
  const StandInDocsData& data = state.feature<StandInDocsData>();
  const bool zh = request.queryValue(QStringLiteral("locale")) == QLatin1String("zh");
  const QString slug = request.queryValue(QStringLiteral("slug"));
  if (data.pages.empty()) return StandInReply::error(404, QStringLiteral("docs_not_found"));
  std::size_t index = 0;
  if (!slug.isEmpty()) {
    // One past the end means not found until the loop sets a real position. An empty slug skips
    // this and keeps 0, the first page.
    index = data.pages.size();
    for (std::size_t i = 0; i < data.pages.size(); ++i) {
      if (data.pages[i].slugPath == slug) index = i;
    }
    if (index == data.pages.size()) return StandInReply::error(404, QStringLiteral("docs_page_not_found"));
  }
  StandInJson pages = StandInJson::array();
  StandInJson sidebar = StandInJson::array();
  for (const StandInDocPage& p : data.pages) {
    pages.push_back(listItem(p, zh));
    // Looked up afresh for every page, because adding a section can move the array's elements and
    // leave an older pointer dangling. A section takes its place when its first page comes, and
    // later pages join it even if others lie between.
    StandInJson* section = nullptr;
    for (StandInJson& s : sidebar) {
      if (s["section"] == utf8(p.section)) section = &s;
    }
    if (!section) {
      sidebar.push_back({{"section", utf8(p.section)},
                         {"label", utf8(zh ? p.sectionLabelZh : p.sectionLabelEn)},
                         {"items", StandInJson::array()}});
      section = &sidebar.back();
    }
    (*section)["items"].push_back(listItem(p, zh));
  }
  const StandInDocPage& chosen = data.pages[index];
  const Localised l = localised(chosen, zh);
  StandInJson page = listItem(chosen, zh);
  page["body"] = utf8(l.body);
  // The contents come from the localised body, so a fallback page has English headings to match
  // its English text.
  StandInJson body = {{"locale", zh ? "zh" : "en"}, {"pages", pages},          {"sidebar", sidebar},
                      {"page", page},               {"toc", toc(l.body)},      {"previous", nullptr},
                      {"next", nullptr},            {"specialSection", nullptr}};
  // The first page keeps a null previous and the last a null next. Neighbours cross section
  // borders: after getting-started/authentication comes api-key/integration-guide.
  if (index > 0) body["previous"] = listItem(data.pages[index - 1], zh);
  if (index + 1 < data.pages.size()) body["next"] = listItem(data.pages[index + 1], zh);
  if (!chosen.specialSection.isEmpty()) body["specialSection"] = utf8(chosen.specialSection);
  return StandInReply::json(body);
}

StandInReply gatewayModels(StandInPlatformState& state, const StandInRequest& request) {
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  const StandInChatOrganization& org = state.feature<StandInChatData>().organization(caller.orgId);
  // Without a list of its own the organisation gets the chat defaults, the same starting point
  // seedDemoDeveloper uses.
  const StandInJson models = org.models ? *org.models : StandInChatData::defaultModels();
  StandInJson rows = StandInJson::array();
  for (const StandInJson& model : models) {
    // The name becomes the row's id, so an entry without one is skipped.
    if (!model.is_object() || !model.contains("name")) continue;
    StandInJson row = {{"id", model["name"]}, {"object", "model"}};
    if (model.contains("provider")) row["owned_by"] = model["provider"];
    rows.push_back(row);
  }
  for (const StandInJson& extra : state.feature<StandInDocsData>().extraGatewayModels) rows.push_back(extra);
  return StandInReply::json({{"object", "list"}, {"data", rows}});
}

}  // namespace

StandInDocsData::StandInDocsData() {
  const QString guideEn = QStringLiteral(
      "## Create a gateway key\n\nOpen the [API keys page](/dashboard/docs/api-key/rotating-keys) and create a key.\n\n"
      "## Send a request\n\nPick a model below and copy a snippet.\n");
  // The order numbers are only sent along with the pages; nothing sorts by them, so a new page
  // must be inserted where it should appear. Three pages have a Chinese title, and the other three
  // show the fallback.
  pages = {
      page("getting-started/quickstart", "getting-started", u"Getting started", u"入门", u"Quickstart", u"快速开始",
           QString::fromUtf8(kQuickstartEn), QString::fromUtf8(kQuickstartZh), 10),
      page("getting-started/authentication", "getting-started", u"Getting started", u"入门", u"Authentication", u"",
           QStringLiteral("## Bearer tokens\n\nSend `Authorization: Bearer <key>` with every request.\n"), QString(), 11),
      page("api-key/integration-guide", "api-key", u"API Key", u"API 密钥", u"API key integration", u"集成指南", guideEn,
           QStringLiteral("## 创建网关密钥\n\n在 API 密钥页面创建密钥。\n\n## 发送请求\n\n在下方选择模型并复制代码。\n"), 20,
           "api-key-integration-guide"),
      page("api-key/rotating-keys", "api-key", u"API Key", u"API 密钥", u"Rotating keys", u"",
           QStringLiteral("## When to rotate\n\nRotate a key when a teammate leaves.\n\n### Revoking\n\nRevoke it on the keys page.\n"),
           QString(), 21),
      page("models/chat-completions", "models", u"Models", u"模型", u"Chat completions", u"对话补全",
           QStringLiteral("## Messages\n\nSend a list of messages.\n"), QStringLiteral("## 消息\n\n发送消息列表。\n"), 30),
      page("models/images", "models", u"Models", u"模型", u"Image generation", u"",
           QStringLiteral("## Prompts\n\nDescribe the picture.\n"), QString(), 31),
  };
  extraGatewayModels.push_back({{"id", "vorlix/router-preview"}, {"object", "model"}});
}

// The docs route answers without resolving a caller, while the model list needs one to know whose
// models to read. Both handlers keep a pointer to the state, which must outlive them.
void registerDocsRoutes(StandInServer& server, StandInPlatformState& state) {
  StandInPlatformState* s = &state;
  server.route("GET", QStringLiteral("/api/docs/mobile"), [s](const StandInRequest& r) { return docs(*s, r); });
  server.route("GET", QStringLiteral("/api/v1/models"), [s](const StandInRequest& r) { return gatewayModels(*s, r); });
}

}  // namespace vorlix::test
