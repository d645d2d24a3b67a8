/*
 * Reads model entries from JSON and works out a readable name for each. The display name is
 * examined first: if it is empty or just repeats an identifier, the name is built from the id; if
 * it is a provider label, the provider part may be cut off. Building a readable name is a chain of
 * text steps whose order matters, as later steps work on separators that earlier ones have left.
 */
#include "app/features/developer/developer_models.h"

#include <QRegularExpression>
#include <QStringList>

#include "app/core/json/json_read.h"
#include "app/core/text/white_space.h"

namespace vorlix {
namespace {

// Display-label prefixes that are always stripped.
const char* const kGatewayProviders[] = {"aws bedrock", "bailian", "google", "mulerun", "openrouter"};
// Leading dot-separated parts of an id that are dropped.
const char* const kIdPrefixes[] = {"anthropic", "amazon", "us", "eu", "au", "apac", "global",
                                   "meta", "mistral", "cohere"};
struct WordForm {
  const char* lower;
  const char* written;
};
const WordForm kWordForms[] = {
    {"gpt", "GPT"},   {"ai", "AI"},     {"llm", "LLM"}, {"glm", "GLM"}, {"sd", "SD"},
    {"sdxl", "SDXL"}, {"xl", "XL"},     {"hd", "HD"},   {"t2v", "T2V"}, {"t2i", "T2I"},
    {"i2v", "I2V"},   {"v2v", "V2V"},   {"openai", "OpenAI"}, {"deepseek", "DeepSeek"},
};

// Compares whole strings with case, so callers lower their text first.
template <std::size_t N>
bool isOneOf(const QString& text, const char* const (&table)[N]) {
  for (const char* entry : table) {
    if (text == QLatin1String(entry)) return true;
  }
  return false;
}

// The trimmed text form of a value (a number as its digits); null or blank gives `fallback`.
QString stringValue(const Json& value, const QString& fallback = QString()) {
  const QString text = trimWhiteSpace(json_read::textForm(value).value_or(QString()));
  return text.isEmpty() ? fallback : text;
}

// An identifier has no white space and at least one of the four separators: "gpt-4.1" is one, "GPT
// 4.1" and "sora" are not.
bool looksLikeModelIdentifier(const QString& text) {
  for (QChar c : text) {
    if (isEcmaScriptSpace(c.unicode())) return false;
  }
  return text.contains(QLatin1Char('.')) || text.contains(QLatin1Char('/')) ||
         text.contains(QLatin1Char('_')) || text.contains(QLatin1Char('-'));
}

bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Traced for "us.anthropic.claude-3-5-sonnet-20241022-v2:0": the two leading parts go, the date
// and version go, "3-5" becomes "3.5", the remaining dashes become blanks, and the words are
// written "Claude 3.5 Sonnet".
QString humanizeModelName(const QString& input) {
  QString text = trimWhiteSpace(input);
  if (text.isEmpty()) return {};
  const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
  if (slash >= 0) text = text.mid(slash + 1);
  for (qsizetype dot = text.indexOf(QLatin1Char('.')); dot >= 0; dot = text.indexOf(QLatin1Char('.'))) {
    // Stops at the first part not in the table, so "gpt-4.1" keeps its point: "gpt-4" is no known
    // prefix. Each round shortens the text, so the loop ends.
    if (!isOneOf(text.left(dot).toLower(), kIdPrefixes)) break;
    text = text.mid(dot + 1);
  }
  static const QRegularExpression claude(QStringLiteral("(^|[./_-])claude([./_-]|$)"),
                                         QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression dateVersion(QStringLiteral("[-_.]20[0-9]{6}[-_.]v[0-9]+(?::[0-9]+)?$"),
                                              QRegularExpression::CaseInsensitiveOption);
  // The removal applies just to names with "claude" as a separate part; other models keep such an
  // ending.
  if (claude.match(text).hasMatch()) text.remove(dateVersion);
  // Digits joined by "-" or "_" become a decimal point, left to right without overlap.
  static const QRegularExpression joinedDigits(QStringLiteral("([0-9])[-_]([0-9])"));
  // Must run before the dashes become blanks, or "3-5" would end as "3 5". In "1-2-3" the first
  // pair is taken and the result is "1.2-3".
  text.replace(joinedDigits, QStringLiteral("\\1.\\2"));
  // Only points between two digits survive.
  QString spaced;
  spaced.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == QLatin1Char('.')) {
      // The index tests come first, so a point at either end of the text is not read past and
      // becomes a blank.
      const bool decimal = i > 0 && i + 1 < text.size() && isAsciiDigit(text[i - 1]) && isAsciiDigit(text[i + 1]);
      spaced.append(decimal ? c : QLatin1Char(' '));
    } else {
      spaced.append(c);
    }
  }
  static const QRegularExpression dashes(QStringLiteral("[-_]+"));
  spaced.replace(dashes, QStringLiteral(" "));
  QStringList words;
  QString word;
  for (QChar c : spaced) {
    if (isEcmaScriptSpace(c.unicode())) {
      if (!word.isEmpty()) words.append(word);
      word.clear();
    } else {
      word.append(c);
    }
  }
  if (!word.isEmpty()) words.append(word);
  for (QString& w : words) {
    const QString lower = w.toLower();
    bool known = false;
    for (const WordForm& form : kWordForms) {
      if (lower == QLatin1String(form.lower)) {
        w = QString::fromLatin1(form.written);
        known = true;
        break;
      }
    }
    // Just the first letter is raised and the rest kept: "mini" gives "Mini", while "4o" stays
    // "4o".
    if (!known) w = w.left(1).toUpper() + w.mid(1);
  }
  return words.join(QLatin1Char(' '));
}

}  // namespace

QString developerModelDisplayName(const QString& displayName, const QString& id, const QString& provider) {
  const QString trimmed = trimWhiteSpace(displayName);
  if (trimmed.isEmpty()) return humanizeModelName(id);
  if (trimmed == id && looksLikeModelIdentifier(trimmed)) return humanizeModelName(id);
  // A prefix without a slash, a slash with optional blanks around it, the rest.
  const qsizetype slash = trimmed.indexOf(QLatin1Char('/'));
  // Covers a label without a slash as well as one that starts or ends with it; there is no prefix
  // or no rest to separate.
  if (slash <= 0 || slash + 1 >= trimmed.size()) return trimmed;
  const QString prefix = trimWhiteSpace(trimmed.left(slash)).toLower();
  const QString rest = trimWhiteSpace(trimmed.mid(slash + 1));
  // The pattern's "." takes no line terminator, so a label broken over lines is no match.
  static const QRegularExpression lineBreak(QStringLiteral("[\\n\\r\\x{2028}\\x{2029}]"));
  if (rest.isEmpty() || trimmed.mid(slash + 1).contains(lineBreak)) return trimmed;
  const QString owner = trimWhiteSpace(provider).toLower();
  // With provider "openai", "OpenAI / GPT-4.1" passes here and becomes "GPT 4.1". A prefix that is
  // neither the provider nor a gateway is taken as part of the name and stays.
  if (prefix != owner && !isOneOf(prefix, kGatewayProviders)) return trimmed;
  if (!looksLikeModelIdentifier(rest)) return rest;
  return humanizeModelName(rest);
}

DeveloperModelInfo DeveloperModelInfo::fromJson(const Json& json) {
  DeveloperModelInfo model;
  // The id is read first because the display name below may be built from it.
  model.id = stringValue(json_read::firstPresentOrNull(json, {"name", "model", "id"}));
  model.displayName = developerModelDisplayName(stringValue(json_read::firstPresentOrNull(json, {"display_name", "displayName", "label"})),
                                                model.id, stringValue(json_read::firstPresentOrNull(json, {"provider"})));
  model.modelType = stringValue(json_read::firstPresentOrNull(json, {"model_type", "modelType", "type"}), QStringLiteral("chat"));
  model.maxTokens = json_read::roundedInt(json_read::firstPresentOrNull(json, {"max_tokens", "maxTokens"}));
  return model;
}

}  // namespace vorlix
