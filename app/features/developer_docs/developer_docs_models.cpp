/*
 * Turns the docs endpoint's JSON reply into the module's structs.
 * DeveloperDocsResponse::fromJson() is the entry: it hands the nested objects to the other
 * fromJson() methods, and list items and pages share readCommon(). Reading is lenient throughout:
 * a missing key or a value of the wrong kind gives an empty text, 0, false or an empty list, and
 * list elements of the wrong kind are skipped, so a partial reply still fills a whole struct.
 */
#include "app/features/developer_docs/developer_docs_models.h"

#include "app/core/json/json_read.h"

namespace vorlix {
namespace developer_docs_detail {

qint64 intValue(const Json& value) { return json_read::roundedIntValue(value); }

}  // namespace developer_docs_detail

namespace {

const Json kNull = nullptr;

// The reference leads into `object` or to kNull, so it must not be used after the object is gone.
const Json& member(const Json& object, const char* key) {
  if (!object.is_object()) return kNull;
  const auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

// A non-empty string as it is (no trimming); numbers and booleans are no text.
QString stringValue(const Json& value, const QString& fallback = QString()) {
  if (!value.is_string()) return fallback;
  const QString text = jsonToQString(value);
  return text.isEmpty() ? fallback : text;
}

QStringList stringList(const Json& value) {
  QStringList out;
  if (!value.is_array()) return out;
  for (const Json& element : value) {
    if (element.is_string()) out.append(jsonToQString(element));
  }
  return out;
}

// The object elements of a list.
QList<const Json*> listValue(const Json& value) {
  QList<const Json*> out;
  if (!value.is_array()) return out;
  for (const Json& element : value) {
    if (element.is_object()) out.append(&element);
  }
  return out;
}

// Null, a missing key and anything else that is no object mean there is no neighbouring page.
std::optional<DeveloperDocListItem> nullableListItem(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  return DeveloperDocListItem::fromJson(value);
}

// A template because DeveloperDocListItem and DeveloperDocPage have these fields under the same
// names but no common base.
template <typename T>
void readCommon(T& out, const Json& json) {
  out.slug = stringList(member(json, "slug"));
  // Needs `slug` read first: without a "slugPath", ["billing", "invoices"] gives
  // "billing/invoices".
  out.slugPath = stringValue(member(json, "slugPath"), out.slug.join(QLatin1Char('/')));
  out.href = stringValue(member(json, "href"));
  out.title = stringValue(member(json, "title"));
  out.section = stringValue(member(json, "section"));
  out.sectionLabel = stringValue(member(json, "sectionLabel"));
  out.order = developer_docs_detail::intValue(member(json, "order"));
  // The kind is checked before get<bool>(), so 1 or "true" reads as false.
  out.localeFallback = member(json, "localeFallback").is_boolean() && member(json, "localeFallback").get<bool>();
}

}  // namespace

DeveloperDocListItem DeveloperDocListItem::fromJson(const Json& json) {
  DeveloperDocListItem item;
  readCommon(item, json);
  return item;
}

DeveloperDocPage DeveloperDocPage::fromJson(const Json& json) {
  DeveloperDocPage page;
  readCommon(page, json);
  page.body = stringValue(member(json, "body"));
  return page;
}

DeveloperDocTocItem DeveloperDocTocItem::fromJson(const Json& json) {
  DeveloperDocTocItem item;
  item.level = developer_docs_detail::intValue(member(json, "level"));
  item.text = stringValue(member(json, "text"));
  item.slug = stringValue(member(json, "slug"));
  return item;
}

DeveloperDocsSection DeveloperDocsSection::fromJson(const Json& json) {
  DeveloperDocsSection section;
  section.section = stringValue(member(json, "section"));
  section.label = stringValue(member(json, "label"));
  // A section without items is kept here; DeveloperDocsPage::buildList() leaves it out.
  for (const Json* item : listValue(member(json, "items"))) section.items.append(DeveloperDocListItem::fromJson(*item));
  return section;
}

DeveloperDocsResponse DeveloperDocsResponse::fromJson(const Json& json) {
  DeveloperDocsResponse response;
  response.locale = stringValue(member(json, "locale"));
  for (const Json* item : listValue(member(json, "pages"))) response.pages.append(DeveloperDocListItem::fromJson(*item));
  for (const Json* item : listValue(member(json, "sidebar"))) response.sidebar.append(DeveloperDocsSection::fromJson(*item));
  const Json& page = member(json, "page");
  // A reply without a page object still gives a page, with empty texts and order 0.
  response.page = DeveloperDocPage::fromJson(page.is_object() ? page : Json::object());
  for (const Json* item : listValue(member(json, "toc"))) response.toc.append(DeveloperDocTocItem::fromJson(*item));
  response.previous = nullableListItem(member(json, "previous"));
  response.next = nullableListItem(member(json, "next"));
  response.specialSection = stringValue(member(json, "specialSection"));
  return response;
}

}  // namespace vorlix
