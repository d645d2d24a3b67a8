/*
 * Turns the JSON of the chat back ends into plain values, and turns some of those values back into
 * wire text. The fromJson methods look members up through small helpers that yield nothing for a
 * missing key, then fill the gap with a default. A model entry also passes through the key
 * functions further down, where its id, provider and type become a provider key, a category key
 * and a readable label. Present times and fallback ids come from the Clock passed in, so a caller
 * with a fixed clock gets repeatable results. The static tables are built once and only read
 * afterwards.
 */
#include "app/features/chat/chat_models.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <initializer_list>

#include "app/core/crypto.h"
#include "app/core/json/json_read.h"

namespace vorlix {
namespace {

// ChatModelInfo::fromJson compares the id with this text exactly, case included; a match fixes the
// label and turns image input off, whatever the entry says.
const char kAutoFreeModelId[] = "vorlix-auto-free";

// The result points into the object, so it must not outlive the object or a change to it. A key
// that is present with a JSON null gives a pointer to that null, not nullptr, and callers that
// care must test for it.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<QString> stringMember(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (!value) return std::nullopt;
  return json_read::stringOnly(*value);
}

// One test of a provider rule: a substring of the probe, or a regular expression searched in it.
struct ProviderTest {
  // Plain patterns are compared with case, and the probe arrives lower-cased, so a pattern with a
  // capital letter would not match.
  bool regex;
  const char* pattern;
};

// An initializer_list does not own its elements. The rules below are namespace-scope objects, so
// their test arrays live as long as the program; a rule built in a function and returned would
// point at a dead array.
struct ProviderRule {
  std::initializer_list<ProviderTest> tests;
  const char* key;
};

// The rules in the order they are tried; the first rule with a matching test gives the key.
const ProviderRule kProviderRules[] = {
    {{{false, "claude"}, {false, "anthropic"}}, "anthropic"},
    {{{false, "openai"}, {true, "(^|[./_-])gpt"}, {true, "(^|[./_-])o[0-9]"}}, "openai"},
    {{{false, "gemini"}, {false, "imagen"}, {false, "nano-banana"}, {false, "google"}}, "gemini"},
    {{{true, "(^|[./_-])zai([./_-]|$)"}, {false, "zhipu"}, {true, "(^|[./_-])glm"}}, "zai"},
    {{{false, "stable-diffusion"},
      {false, "stable diffusion"},
      {false, "stability"},
      {true, "(^|[./_-])sd(?:xl)?([./_-]|$)"}},
     "stability"},
    {{{false, "deepseek"}}, "deepseek"},
    {{{false, "kimi"}, {false, "moonshot"}}, "kimi"},
    {{{false, "qwen"}, {false, "alibaba"}}, "qwen"},
    {{{false, "minimax"}, {false, "hailuo"}}, "minimax"},
    {{{false, "doubao"}}, "doubao"},
    {{{false, "bytedance"}, {false, "seedance"}, {false, "jimeng"}}, "bytedance"},
    {{{false, "ollama"}}, "ollama"},
    {{{false, "llama"}, {false, "meta"}}, "meta"},
    {{{false, "mistral"}, {false, "mixtral"}}, "mistral"},
    {{{false, "cohere"}, {false, "command-r"}}, "cohere"},
    {{{false, "luma"}, {false, "ray-"}}, "luma"},
    {{{false, "kling"}}, "kling"},
    {{{false, "nova"}}, "nova"},
    {{{false, "grok"}}, "grok"},
    {{{false, "xai"}, {false, "x.ai"}}, "xai"},
    {{{false, "happyhorse"}}, "happyhorse"},
    {{{true, "(^|[./_-])wanx?[0-9]"}}, "alibabacloud"},
    {{{false, "bedrock"}, {false, "aws"}, {false, "amazon"}}, "amazon"},
    {{{false, "openrouter"}}, "openrouter"},
    {{{false, "mulerun"}}, "mulerun"},
    {{{false, "bailian"}, {false, "dashscope"}}, "alibabacloud"},
};

// The regular expressions of the rules, compiled once.
const QHash<const char*, QRegularExpression>& compiledProviderPatterns() {
  // The hash is keyed by the address of the pattern, not by its text. Lookups succeed because they
  // pass the very pointer stored in kProviderRules; equal text from another place could miss.
  static const QHash<const char*, QRegularExpression> compiled = [] {
    QHash<const char*, QRegularExpression> out;
    for (const ProviderRule& rule : kProviderRules) {
      for (const ProviderTest& test : rule.tests) {
        if (test.regex) out.insert(test.pattern, QRegularExpression(QString::fromLatin1(test.pattern)));
      }
    }
    return out;
  }();
  return compiled;
}

bool matches(const ProviderTest& test, const QString& probe) {
  if (!test.regex) return probe.contains(QLatin1String(test.pattern));
  // value() answers a missing key with a default QRegularExpression, whose empty pattern matches
  // every probe. Each regex pattern must therefore come from the table the hash was filled from.
  return compiledProviderPatterns().value(test.pattern).match(probe).hasMatch();
}

// The order of the table decides between rules that overlap. The probe "ollama/phi " gives
// "ollama", although it also contains "llama" from the later "meta" rule; with those two rules
// swapped it would give "meta".
QString providerKeyByRules(const QString& probe) {
  for (const ProviderRule& rule : kProviderRules) {
    for (const ProviderTest& test : rule.tests) {
      if (matches(test, probe)) return QString::fromLatin1(rule.key);
    }
  }
  return QStringLiteral("generic");
}

// The comparison is exact, so callers trim and lower-case first. The chat page keeps the same six
// names in its display order; a name added only here would still get a group there, placed after
// the fixed ones.
bool isKnownCategory(const QString& key) {
  static const QStringList known = {QStringLiteral("general"), QStringLiteral("coding"), QStringLiteral("image"),
                                    QStringLiteral("video"),   QStringLiteral("audio"),  QStringLiteral("embedding")};
  return known.contains(key);
}

// QChar::isDigit() also accepts digits of other scripts. Keeping to 0-9 makes this test agree with
// the [0-9] of the regular expressions in humanizeModelName().
bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// White space as the platform's own readers see it (ECMAScript's \s), written out because
// PCRE's \s differs for non-ASCII text.
const QString& whiteSpaceClass() {
  static const QString cls = QStringLiteral(
      "[\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
      "\\x{3000}\\x{FEFF}]");
  return cls;
}

QString rewriteWord(const QString& word) {
  static const QHash<QString, QString> table = {
      {QStringLiteral("gpt"), QStringLiteral("GPT")},           {QStringLiteral("ai"), QStringLiteral("AI")},
      {QStringLiteral("llm"), QStringLiteral("LLM")},           {QStringLiteral("glm"), QStringLiteral("GLM")},
      {QStringLiteral("sd"), QStringLiteral("SD")},             {QStringLiteral("sdxl"), QStringLiteral("SDXL")},
      {QStringLiteral("xl"), QStringLiteral("XL")},             {QStringLiteral("t2v"), QStringLiteral("T2V")},
      {QStringLiteral("t2i"), QStringLiteral("T2I")},           {QStringLiteral("i2v"), QStringLiteral("I2V")},
      {QStringLiteral("v2v"), QStringLiteral("V2V")},           {QStringLiteral("openai"), QStringLiteral("OpenAI")},
      {QStringLiteral("deepseek"), QStringLiteral("DeepSeek")}, {QStringLiteral("hd"), QStringLiteral("HD")},
  };
  if (word.isEmpty()) return word;
  // The table is asked before the digit test because some of its words hold digits: "t2v" must
  // become "T2V", while the digit branch would only raise its first letter and give "T2v".
  // Lower-casing the key lets "Gpt" and "GPT" find the same entry.
  const auto known = table.constFind(word.toLower());
  if (known != table.constEnd()) return *known;
  const bool holdsDigit = std::any_of(word.begin(), word.end(), isAsciiDigit);
  if (holdsDigit) {
    // Only a leading lower-case ASCII letter is raised; "4o" and "V3" stay as they are.
    const QChar first = word.front();
    if (first >= QLatin1Char('a') && first <= QLatin1Char('z')) return first.toUpper() + word.mid(1);
    return word;
  }
  // Only the first character changes, so capitals inside the word survive: "miniMax" becomes
  // "MiniMax".
  return word.left(1).toUpper() + word.mid(1);
}

}  // namespace

// --- ChatModelInfo ---------------------------------------------------------------------------

bool ChatModelInfo::isImageGenerationModel() const {
  // A model type, when present, decides alone: type "video" with category "image" is not an image
  // model. The exact comparison relies on modelTypeKeyFor() having trimmed and lower-cased the
  // type.
  if (modelType) return *modelType == QLatin1String("image");
  return category == QLatin1String("image");
}

ChatModelInfo ChatModelInfo::fromJson(const Json& json) {
  const Json* config = member(json, "provider_config");
  // A static null value gives the reference below something that lives long enough to bind to
  // without a copy. member() returns nullptr for a null, so the later reads of providerConfig need
  // no check of their own.
  static const Json noConfig;
  const Json& providerConfig = config && config->is_object() ? *config : noConfig;
  const bool hasConfig = providerConfig.is_object();

  ChatModelInfo model;
  // The order of the keys matters: an entry with both "name" and "id" is identified by its "name".
  // This id is also what the provider rules and the label fallback work on.
  model.id = json_read::textOfFirstString(json, {"name", "model", "id"}, QString(QLatin1String("")));
  const bool autoFree = model.id == QLatin1String(kAutoFreeModelId);

  if (autoFree) {
    model.label = QStringLiteral("Auto (Free)");
  } else if (auto label = stringMember(json, "label")) {
    model.label = *label;
  } else if (auto displayName = stringMember(json, "display_name")) {
    model.label = *displayName;
  } else {
    const std::optional<QString> name = stringMember(json, "name");
    // The last resort for a label: the raw name, or else the id, made readable. When humanizing
    // leaves no word, as for "---", the id itself is shown. The branches above test only whether a
    // value exists, not whether it holds text.
    model.label = humanizeModelName(name ? *name : model.id).value_or(model.id);
  }

  const Json* isDefault = member(json, "is_default");
  model.isDefault = isDefault && json_read::isTrueOrTrueText(*isDefault);
  // The provider config is asked only when the entry itself does not say true, so true in either
  // place wins. A false in the entry does not overrule a true in the config; the flagship flag
  // below follows the same rule.
  if (!model.isDefault && hasConfig) {
    const Json* configDefault = member(providerConfig, "is_default");
    model.isDefault = configDefault && json_read::isTrueOrTrueText(*configDefault);
  }

  model.provider = providerKeyFor(model.id, stringMember(json, "provider"), providerConfig);
  const std::optional<QString> rawType = stringMember(json, "model_type");
  // One raw type feeds two fields. With no usable category, "Image" gives category "image" and
  // type "image"; "chat" is not a known category, so it gives "general" and type "chat".
  model.category = categoryKeyFor(stringMember(json, "category"), rawType);
  model.modelType = modelTypeKeyFor(rawType);

  const Json* flagship = member(json, "flagship");
  model.flagship = flagship && json_read::isTrueOrTrueText(*flagship);
  if (!model.flagship && hasConfig) {
    const Json* configFlagship = member(providerConfig, "flagship");
    model.flagship = configFlagship && json_read::isTrueOrTrueText(*configFlagship);
  }

  model.supportsImageInput = !autoFree && modelSupportsImageInput(providerConfig);
  const Json* unavailable = member(json, "unavailable");
  // Unlike the default and flagship flags, this one has no fallback to the provider config.
  model.unavailable = unavailable && json_read::isTrue(*unavailable);
  return model;
}

// --- AssistantSessionSummary -----------------------------------------------------------------

AssistantSessionSummary AssistantSessionSummary::fromJson(const Json& json, const Clock& clock) {
  AssistantSessionSummary summary;
  summary.id = json_read::textOfFirstString(json, {"session_id", "id"}, QString(QLatin1String("")));
  const std::optional<QString> title = stringMember(json, "title");
  // An empty title counts as missing, so a row of the history does not end up without text.
  summary.title = title && !title->isEmpty() ? *title : QStringLiteral("New chat");
  const Json* updatedAt = member(json, "updated_at");
  const std::optional<QDateTime> parsed = updatedAt ? json_read::isoDateTimeOrNone(*updatedAt) : std::nullopt;
  // With the present time as fallback, reading the same undated entry twice can give two summaries
  // that compare unequal.
  summary.updatedAt = parsed ? *parsed : clock.now();
  summary.preview = json_read::textOfFirstString(json, {"preview", "first_message"}, QString(QLatin1String("")));
  return summary;
}

// --- ChatMessage ------------------------------------------------------------------------------

QString fallbackMessageId(const Clock& clock) {
  // A clock at 1.5 seconds after the epoch gives "message-1500000". Two ids differ only if the
  // clock moves on by a microsecond between the calls.
  return QStringLiteral("message-") + QString::number(clock.microsecondsSinceEpoch());
}

QStringList ChatMessage::imageUrls() const {
  QStringList urls;
  if (!contentParts || !contentParts->is_array()) return urls;
  for (const Json& part : *contentParts) {
    if (!part.is_object()) continue;
    const Json* type = member(part, "type");
    // get_ref() throws when the value is not a string, so the is_string() test has to come before
    // it. The reference avoids copying the text just to compare it.
    if (!type || !type->is_string() || type->get_ref<const std::string&>() != "image") continue;
    const std::optional<QString> url = stringMember(part, "url");
    if (!url) continue;
    const QString trimmed = url->trimmed();
    if (!trimmed.isEmpty()) urls.append(trimmed);
  }
  return urls;
}

ChatMessage ChatMessage::copyWith(const ChatMessageChanges& changes) const {
  ChatMessage copy = *this;
  // Each test asks whether a value was given, not what it is: an empty content or a false
  // isStreaming is still copied over. An absent value means "keep", which leaves no way to ask for
  // an error or metadata to be removed.
  if (changes.content) copy.content = *changes.content;
  if (changes.createdAt) copy.createdAt = *changes.createdAt;
  if (changes.error) copy.error = *changes.error;
  if (changes.isStreaming) copy.isStreaming = *changes.isStreaming;
  if (changes.metadata) copy.metadata = *changes.metadata;
  return copy;
}

ChatMessage ChatMessage::fromJson(const Json& json, const Clock& clock) {
  ChatMessage message;
  const std::optional<QString> id = stringMember(json, "id");
  message.id = id ? *id : fallbackMessageId(clock);
  const std::optional<QString> role = stringMember(json, "role");
  // An empty optional compares unequal to any text, so a missing role passes both tests and ends
  // as assistant, like an unknown one. The streaming flag and the error keep their defaults, since
  // neither is read here.
  if (role == QLatin1String("user")) {
    message.role = ChatMessageRole::user;
  } else if (role == QLatin1String("system")) {
    message.role = ChatMessageRole::system;
  } else {
    message.role = ChatMessageRole::assistant;
  }
  message.content = stringMember(json, "content").value_or(QString(QLatin1String("")));
  const Json* createdAt = member(json, "created_at");
  const std::optional<QDateTime> parsed = createdAt ? json_read::isoDateTimeOrNone(*createdAt) : std::nullopt;
  message.createdAt = parsed ? *parsed : clock.now();
  if (const Json* metadata = member(json, "metadata"); metadata && metadata->is_object()) message.metadata = *metadata;
  const Json* parts = member(json, "content_parts");
  // Only an absent or null value lets the second spelling be tried. A "content_parts" of an odd
  // type, such as text, is kept as received, and imageUrls() then finds nothing in it.
  if (!parts || parts->is_null()) parts = member(json, "contentParts");
  if (parts && !parts->is_null()) message.contentParts = *parts;
  return message;
}

// --- send responses, attachments, feedback --------------------------------------------------

ChatSendResponse ChatSendResponse::fromJson(const Json& json, const Clock& clock) {
  // Anything but an object under "message" leads to the placeholder, so whoever receives the
  // response has a message with an id to work with.
  if (const Json* message = member(json, "message"); message && message->is_object()) {
    return ChatSendResponse{ChatMessage::fromJson(*message, clock)};
  }
  ChatMessage placeholder;
  placeholder.id = fallbackMessageId(clock);
  placeholder.role = ChatMessageRole::assistant;
  placeholder.content = QString(QLatin1String(""));
  placeholder.createdAt = clock.now();
  return ChatSendResponse{std::move(placeholder)};
}

QString wireName(ChatRequestAttachmentKind kind) {
  // Two-way choice: a further enumerator would go out as "file" without any compiler warning, so
  // it needs its own case here.
  return kind == ChatRequestAttachmentKind::image ? QStringLiteral("image") : QStringLiteral("file");
}

ChatRequestAttachment ChatRequestAttachment::fromBytes(const QByteArray& bytes, const QString& id,
                                                       ChatRequestAttachmentKind kind, const QString& mimeType,
                                                       const QString& name) {
  ChatRequestAttachment attachment;
  attachment.id = id;
  attachment.name = name;
  attachment.mimeType = mimeType;
  // The size counts the raw bytes, not the longer Base64 text. The three bytes "abc" with type
  // "image/png" give size 3 and "data:image/png;base64,YWJj".
  attachment.sizeBytes = bytes.size();
  attachment.kind = kind;
  attachment.dataUrl = QStringLiteral("data:") + mimeType + QStringLiteral(";base64,") +
                       QString::fromLatin1(bytes.toBase64(QByteArray::Base64Encoding));
  return attachment;
}

Json ChatRequestAttachment::toJson() const {
  Json json = Json::object();
  json["id"] = jsonString(id);
  json["name"] = jsonString(name);
  json["mime_type"] = jsonString(mimeType);
  // The size is written as a JSON number; the other members are strings.
  json["size_bytes"] = sizeBytes;
  json["kind"] = jsonString(wireName(kind));
  json["data_url"] = jsonString(dataUrl);
  return json;
}

QString wireName(ChatFeedbackRating rating) {
  return rating == ChatFeedbackRating::up ? QStringLiteral("up") : QStringLiteral("down");
}

QString wireName(ChatFeedbackTargetType type) {
  // There is no default label, so a compiler that checks enum switches can point out a forgotten
  // enumerator. The return after the switch is reached only by a value outside the enum, for
  // instance from a cast.
  switch (type) {
    case ChatFeedbackTargetType::chatMessage: return QStringLiteral("chat_message");
    case ChatFeedbackTargetType::imageGeneration: return QStringLiteral("image_generation");
    case ChatFeedbackTargetType::agenticRun: return QStringLiteral("agentic_run");
  }
  return QStringLiteral("chat_message");
}

QString wireName(ChatReportReason reason) {
  // The texts are part of the server protocol: renaming an enumerator is harmless, changing its
  // text is not. A value outside the enum is sent as "other".
  switch (reason) {
    case ChatReportReason::sexualContent: return QStringLiteral("sexual_content");
    case ChatReportReason::hateOrHarassment: return QStringLiteral("hate_or_harassment");
    case ChatReportReason::violenceOrDangerous: return QStringLiteral("violence_or_dangerous");
    case ChatReportReason::selfHarm: return QStringLiteral("self_harm");
    case ChatReportReason::misinformationOrScam: return QStringLiteral("misinformation_or_scam");
    case ChatReportReason::privacyOrPersonalData: return QStringLiteral("privacy_or_personal_data");
    case ChatReportReason::other: return QStringLiteral("other");
  }
  return QStringLiteral("other");
}

ChatFeedbackResult ChatFeedbackResult::fromJson(const Json& json) {
  ChatFeedbackResult result;
  const std::optional<QString> rating = stringMember(json, "rating");
  // Any text but these two, and a missing rating, leaves the optional empty, which stands for no
  // rating.
  if (rating == QLatin1String("up")) {
    result.rating = ChatFeedbackRating::up;
  } else if (rating == QLatin1String("down")) {
    result.rating = ChatFeedbackRating::down;
  }
  const Json* reported = member(json, "reported");
  result.reported = reported && json_read::isTrueOrTrueText(*reported);
  return result;
}

QString newChatOperationId() { return uuidV4(); }

// --- conversation ids ----------------------------------------------------------------------------

QString agenticSessionId(const QString& roomId, const QString& threadId) {
  // Room "r1" and thread "t2" give "agentic:r1:t2". Neither id may contain a colon, because
  // agenticSession() would then count more than three parts and reject the result.
  return QStringLiteral("agentic:") + roomId + QLatin1Char(':') + threadId;
}

std::optional<std::pair<QString, QString>> agenticSession(const QString& sessionId) {
  const QStringList parts = sessionId.split(QLatin1Char(':'));
  // The count is tested first because the indexes after it need three parts. "agentic:r1" has two
  // and "agentic:r1:t2:x" has four, so both give nothing; "agentic::t2" fails on its empty room.
  if (parts.size() != 3 || parts[0] != QLatin1String("agentic") || parts[1].isEmpty() || parts[2].isEmpty()) {
    return std::nullopt;
  }
  return std::make_pair(parts[1], parts[2]);
}

// --- keys --------------------------------------------------------------------------------------

QString providerKeyFor(const QString& id, const std::optional<QString>& provider, const Json& providerConfig) {
  // The configured key wins over every rule and is only lower-cased, not checked, so the result
  // can be a key that the rule table does not contain. A config that is null or no object simply
  // has no such key.
  if (const std::optional<QString> logo = stringMember(providerConfig, "logo_key"); logo && !logo->isEmpty()) {
    return logo->toLower();
  }
  // The space keeps the two texts from forming a false match where they meet: "model-x" and "AI"
  // joined directly would read "model-xai" and match the "xai" rule, while "model-x ai" falls
  // through to "generic".
  const QString probe = id.toLower() + QLatin1Char(' ') + (provider ? provider->toLower() : QString());
  return providerKeyByRules(probe);
}

QString categoryKeyFor(const std::optional<QString>& category, const std::optional<QString>& modelType) {
  // An unknown category is skipped, not kept: category "Chat" with type " Video " gives "video".
  if (category) {
    const QString key = category->trimmed().toLower();
    if (isKnownCategory(key)) return key;
  }
  if (modelType) {
    const QString key = modelType->trimmed().toLower();
    if (isKnownCategory(key)) return key;
  }
  return QStringLiteral("general");
}

std::optional<QString> modelTypeKeyFor(const std::optional<QString>& modelType) {
  if (!modelType) return std::nullopt;
  const QString key = modelType->trimmed().toLower();
  // A blank type becomes nothing, so that isImageGenerationModel() falls back to the category
  // instead of comparing with an empty type.
  if (key.isEmpty()) return std::nullopt;
  return key;
}

bool modelSupportsImageInput(const Json& providerConfig) {
  const Json* modalities = member(providerConfig, "modalities");
  if (!modalities || !modalities->is_object()) return false;
  const Json* input = member(*modalities, "input");
  if (!input || !input->is_array()) return false;
  for (const Json& entry : *input) {
    // Entries that are not strings are skipped without ending the search, and the comparison
    // ignores case and outer blanks: [1, " Image "] counts as image input.
    if (entry.is_string() && jsonToQString(entry).trimmed().toLower() == QLatin1String("image")) return true;
  }
  return false;
}

// Works in stages whose order matters: cut the path and vendor, join version digits, turn other
// separators into single spaces, then rewrite each word. "anthropic/claude-sonnet-4-5" becomes
// "claude-sonnet-4-5", "claude-sonnet-4.5", "claude sonnet 4.5" and at last "Claude Sonnet 4.5".
std::optional<QString> humanizeModelName(const QString& raw) {
  static const QStringList vendorPrefixes = {QStringLiteral("anthropic"), QStringLiteral("amazon"),
                                             QStringLiteral("us"),        QStringLiteral("eu"),
                                             QStringLiteral("meta"),      QStringLiteral("mistral"),
                                             QStringLiteral("cohere")};
  static const QRegularExpression digitJoin(QStringLiteral("([0-9])[-_]([0-9])"));
  static const QRegularExpression dashRuns(QStringLiteral("[-_]+"));
  static const QRegularExpression spaceRuns(whiteSpaceClass() + QLatin1Char('+'));

  QString text = raw.trimmed();
  if (text.isEmpty()) return std::nullopt;
  if (const qsizetype slash = text.lastIndexOf(QLatin1Char('/')); slash >= 0) text = text.mid(slash + 1);
  // Prefixes are removed one by one until the first unknown one: "us.anthropic.claude-3" becomes
  // "anthropic.claude-3", then "claude-3". The condition also ends the loop without a dot (-1) and
  // at a leading dot (0). Each pass shortens the text, so the loop ends.
  for (qsizetype dot = text.indexOf(QLatin1Char('.')); dot > 0; dot = text.indexOf(QLatin1Char('.'))) {
    if (!vendorPrefixes.contains(text.left(dot).toLower())) break;
    text = text.mid(dot + 1);
  }
  // This must run before the dashes become spaces, or "4-5" would read "4 5". Matches do not
  // overlap, so a single digit in the middle is used up by the first one: "1-2-3" becomes "1.2-3"
  // and finally "1.2 3".
  text.replace(digitJoin, QStringLiteral("\\1.\\2"));

  QString walked;
  walked.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c != QLatin1Char('.')) {
      walked.append(c);
      continue;
    }
    // A dot stays only between two digits. In "gpt-4.1.preview" the first dot is kept and the
    // second becomes a space, which gives "GPT 4.1 Preview". The index tests come first so that
    // neither neighbour is read outside the text.
    const bool between = i > 0 && i + 1 < text.size() && isAsciiDigit(text[i - 1]) && isAsciiDigit(text[i + 1]);
    walked.append(between ? QLatin1Char('.') : QLatin1Char(' '));
  }
  walked.replace(dashRuns, QStringLiteral(" "));
  // Runs left by neighbouring dots, dashes and blanks shrink to one plain space here. Together
  // with the trim below, this ensures that the split yields no empty words.
  walked.replace(spaceRuns, QStringLiteral(" "));
  walked = walked.trimmed();
  if (walked.isEmpty()) return std::nullopt;

  QStringList words = walked.split(QLatin1Char(' '));
  for (QString& word : words) word = rewriteWord(word);
  return words.join(QLatin1Char(' '));
}

}  // namespace vorlix
