/*
 * Keeps an editable detail record per asset inside the document and flattens it into the plain
 * text of the row's description. An edit starts from the merged view that `tovaroAssetDetails`
 * returns, lays the changes over it, composes the text lines, and then writes first the row and
 * then the record. A separate check decides whether a finished costume image still fits the
 * present data by comparing what the job recorded with the current values.
 */
#include "app/features/studio/shared/tovaro/tovaro_asset_details.h"

#include <QStringList>

#include "app/core/text/white_space.h"
#include "app/features/studio/shared/tovaro/tovaro_models.h"
#include "app/features/studio/shared/tovaro/tovaro_values.h"
#include "app/features/studio/shared/tovaro/tovaro_versions.h"

namespace vorlix {

using tovaro::field;
using tovaro::mapAt;
using tovaro::plainEquals;

namespace {

// Reading takes these keys from a row of either kind; writing copies them back just for
// characters.
constexpr const char* kProfileKeys[] = {"role", "age", "aliases", "personality", "appearance", "background"};

struct Label {
  const char* key;
  const char16_t* label;
};

// The labelled lines of assets that are not characters, in this order.
constexpr Label kLabels[] = {
    {"type", u"类型"},     {"time", u"时间"},  {"weather", u"天气"}, {"atmosphere", u"氛围"},
    {"category", u"分类"}, {"material", u"材质"}, {"color", u"颜色"},   {"size", u"尺寸"},
    {"breed", u"品种"},    {"personality", u"性格"},
};

// Strings come out bare and other values as encoded JSON, so the number 12 reads "12". Null gives
// an empty string, which the caller drops from its lines.
QString text(const Json& value) {
  if (value.is_null()) return QString();
  return value.is_string() ? jsonToQString(value) : encodeJson(value);
}

// "A、 B ，A, C" -> ["A", "B", "C"].
Json splitAliases(const QString& aliases) {
  Json list = Json::array();
  QStringList seen;
  QString part;
  const auto flush = [&] {
    const QString trimmed = trimWhiteSpace(part);
    // Cleared before the early return, so a blank or repeated name does not run into the next one.
    part.clear();
    if (trimmed.isEmpty() || seen.contains(trimmed)) return;
    seen.append(trimmed);
    list.push_back(jsonString(trimmed));
  };
  for (const QChar c : aliases) {
    if (c == u'、' || c == u'，' || c == u',') flush();
    else part.append(c);
  }
  // No separator follows the last name, so it is still waiting in `part`.
  flush();
  return list;
}

// Being listed is not enough: a row whose id is among the characters but whose "assetType" is,
// say, "prop" counts as a non-character and gets the labelled lines.
bool isCharacter(const Json& document, const Json& row) {
  const QString id = tovaroAssetId(row);
  bool listed = false;
  for (const Json* candidate : tovaro::rowsOf(field(document, "characters"))) {
    if (tovaroAssetId(*candidate) == id) {
      listed = true;
      break;
    }
  }
  if (!listed) return false;
  const Json& type = field(row, "assetType");
  return type.is_null() || (type.is_string() && type.get_ref<const std::string&>() == "character");
}

}  // namespace

Json tovaroAssetDetails(const Json& document, const Json& row) {
  Json record = Json::object();
  const Json& description = field(row, "description");
  record["description"] = description.is_null() ? Json("") : description;
  record["prompt"] = "";
  for (const char* key : kProfileKeys) {
    const Json& value = field(row, key);
    if (!value.is_null()) record[key] = value;
  }
  const Json& stored =
      field(field(field(document, "webDetails"), "assets"), tovaroAssetId(row).toStdString());
  // Stored values win, even a stored null. This matters most for "description": after an edit the
  // row holds the composed text and the record the author's own words. With "Old lamp" and color
  // "red" the row reads "Old lamp" plus a line "颜色：red", while the record keeps "Old lamp", so the
  // next edit does not add the colour line twice.
  if (stored.is_object()) {
    for (const auto& item : stored.items()) record[item.key()] = item.value();
  }
  return record;
}

void tovaroSetAssetDetails(Json& document, Json& row, const Json& changes) {
  Json merged = tovaroAssetDetails(document, row);
  if (changes.is_object()) {
    for (const auto& item : changes.items()) {
      // Aliases typed as one string are split into a list; a list passed in is stored as it is.
      merged[item.key()] = item.key() == "aliases" && item.value().is_string()
                               ? splitAliases(jsonToQString(item.value()))
                               : item.value();
    }
  }
  const bool character = isCharacter(document, row);
  const std::string assetId = tovaroAssetId(row).toStdString();

  // `costume` and `active` point into `merged`, so `merged` must stay unchanged until the lines
  // are built; the move at the end comes after their last use.
  const Json* costume = nullptr;
  const Json& active = field(merged, "activeCostume");
  for (const Json* candidate : tovaro::rowsOf(field(merged, "costumes"))) {
    if (plainEquals(field(*candidate, "id"), active)) {
      costume = candidate;
      break;
    }
  }

  QStringList lines{text(field(merged, "description"))};
  if (!character) {
    for (const Label& label : kLabels) {
      const Json& value = field(merged, label.key);
      // Null and empty strings are skipped to avoid a bare label; a 0 or false still gets its
      // line.
      if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) continue;
      lines.append(QString::fromUtf16(label.label) + u'：' + text(value));
    }
  }
  const Json& prompt = field(merged, "prompt");
  if (prompt.is_string() && !prompt.get_ref<const std::string&>().empty()) {
    lines.append(QStringLiteral("图像提示词：") + jsonToQString(prompt));
  }
  if (costume) lines.append(QStringLiteral("服饰：") + text(field(*costume, "description")));
  // Removes blank entries, such as an empty description, which would otherwise leave an empty line
  // in the joined text.
  lines.removeAll(QString());

  // The row first: it may lie inside the document, whose maps grow below.
  if (character) {
    for (const char* key : kProfileKeys) {
      const Json& value = field(merged, key);
      if (!value.is_null()) row[key] = value;
    }
  }
  row["description"] = jsonString(lines.join(u'\n'));
  // Replaces the whole record; keys stored earlier survive because `merged` began with them.
  mapAt(mapAt(document, "webDetails"), "assets")[assetId] = std::move(merged);
}

bool tovaroCurrentCostume(const TovaroJob& job, const Json& document, const Json& character, const Json& costume,
                          const TovaroJob* reference) {
  if (!job.succeeded() || job.adoptedFrom) return false;
  Json expected = Json::object();
  for (const char* key : {"id", "name", "scene", "description", "prompt"}) {
    const Json& value = field(costume, key);
    // Absent fields become "" before the comparison, so a costume without a prompt matches a
    // snapshot holding an empty one. Costume keys outside these five do not affect the result.
    expected[key] = value.is_null() ? Json("") : value;
  }
  if (!tovaroSame(field(job.webCostume, "snapshot"), expected)) return false;
  if (!tovaroSame(job.inputCharacter, character)) return false;
  for (const char* key : {"style", "ratio"}) {
    if (!tovaroSame(field(job.inputContext, key), field(document, key))) return false;
  }
  const Json& stage = field(job.webCostume, "stage");
  // Images of other stages need no reference and are accepted here.
  if (!(stage.is_string() && stage.get_ref<const std::string&>() == "look")) return true;
  if (!reference) return false;
  // Just the first reference counts: for a job made from A and then B, a current reference A
  // passes here and B does not. The line below also accepts a reference that was itself adopted
  // from this job's image.
  if (!job.referenceJobIds.isEmpty() && job.referenceJobIds.first() == reference->id) return true;
  return reference->adoptedFrom && *reference->adoptedFrom == job.id;
}

}  // namespace vorlix
