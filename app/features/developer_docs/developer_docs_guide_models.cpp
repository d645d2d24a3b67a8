/*
 * Turns a model, a key and a base address into the texts shown on the guide's tabs.
 * buildDeveloperDocsSnippets picks the endpoint by model type, and helpers assemble the request
 * body and the code around it. Values are escaped for the place they are put in: JSON first, then
 * the shell quotes, or a string literal for Python and Node.
 */
#include "app/features/developer_docs/developer_docs_guide_models.h"

#include "app/core/json/json.h"

namespace vorlix {
namespace developer_docs_detail {

// Outer blanks go first, so that slashes before them are found too: " host/v1// " becomes
// "host/v1". A text of slashes alone ends up empty.
QString trimTrailingSlash(const QString& text) {
  QString out = text.trimmed();
  while (out.endsWith(QLatin1Char('/'))) out.chop(1);
  return out;
}

}  // namespace developer_docs_detail

namespace {

// Begins with a line break because the curl command it is appended to ends right at its closing
// quote.
const QString kVisionNote = QStringLiteral(
    "\n# Vision input: use image_url with HTTPS image URLs or data URLs.\n# Example prompt: Describe this image");

// Type and provider have to match exactly, while the name may contain either word in upper or
// lower case.
bool supportsVision(const DeveloperDocsGuideModel& model) {
  if (model.type != QLatin1String("chat") || model.provider != QLatin1String("AWS Bedrock")) return false;
  return model.name.contains(QLatin1String("claude"), Qt::CaseInsensitive) ||
         model.name.contains(QLatin1String("nova"), Qt::CaseInsensitive);
}

// The text as the inside of a JSON string (the app's one encoder, quotes dropped).
QString jsonInside(const QString& text) {
  const QString encoded = encodeJson(jsonString(text));
  // The encoded text has at least its two quotes, so the length cannot go below zero. The name a"b
  // is encoded as "a\"b" and comes back as a\"b.
  return encoded.mid(1, encoded.size() - 2);
}

// The text inside a double-quoted Python or JavaScript literal.
QString literalInside(QString text) {
  // Backslashes go first. In the other order the backslash added before a quote would be doubled,
  // and a"b would become a\\"b, which ends the literal early.
  text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
  text.replace(QLatin1Char('"'), QLatin1String("\\\""));
  return text;
}

// The type checks have to agree with those that choose the endpoint in buildDeveloperDocsSnippets,
// or a body would be sent to a path that expects another shape. Types other than image and video
// get a chat message.
QString requestBody(const DeveloperDocsGuideModel& model) {
  const QString name = jsonInside(model.name);
  if (model.type == QLatin1String("image")) {
    return QStringLiteral("{\"model\":\"") + name + QStringLiteral("\",\"prompt\":\"A cinematic city at dawn\"}");
  }
  if (model.type == QLatin1String("video")) {
    return QStringLiteral("{\"model\":\"") + name + QStringLiteral("\",\"prompt\":\"A product reveal shot\"}");
  }
  return QStringLiteral("{\"model\":\"") + name +
         QStringLiteral("\",\"messages\":[{\"role\":\"user\",\"content\":\"Hello\"}]}");
}

QString curlSnippet(const QString& endpoint, const QString& key, const QString& body, const QString& note) {
  // Inside single quotes only a quote needs care: close, an escaped quote, reopen.
  QString argument = body;
  // The body is finished JSON by now, so the shell quoting comes last: it's turns into it'\''s,
  // which the shell joins back to it's.
  argument.replace(QLatin1Char('\''), QLatin1String("'\\''"));
  return QStringLiteral("curl ") + endpoint + QStringLiteral(" \\\n  -H \"Authorization: Bearer ") + key +
         QStringLiteral("\" \\\n  -H \"Content-Type: application/json\" \\\n  -d '") + argument + QStringLiteral("'") +
         note;
}

QString pythonSnippet(const QString& gateway, const QString& key, const QString& name, const QString& note) {
  // The base URL stops at the gateway because the OpenAI client adds the path of the request
  // itself.
  return QStringLiteral("from openai import OpenAI\nclient = OpenAI(base_url=\"") + literalInside(gateway) +
         QStringLiteral("\", api_key=\"") + literalInside(key) + QStringLiteral("\")\n# model: ") + name +
         QStringLiteral("\n") + note;
}

QString nodeSnippet(const QString& gateway, const QString& key, const QString& name, const QString& note) {
  return QStringLiteral("import OpenAI from \"openai\";\nconst client = new OpenAI({ baseURL: \"") +
         literalInside(gateway) + QStringLiteral("\", apiKey: \"") + literalInside(key) +
         QStringLiteral("\" });\n// model: ") + name + QStringLiteral("\n") + note;
}

}  // namespace

DeveloperDocsGuideModel DeveloperDocsGuideModel::fallback() {
  return {QStringLiteral("fallback-example"), QStringLiteral("your-model-id"), QStringLiteral("your-model-id"),
          QStringLiteral("Vorlix"), QStringLiteral("chat"), 0};
}

DeveloperDocsSnippetSet buildDeveloperDocsSnippets(const QString& key, const QString& base,
                                                   const std::optional<DeveloperDocsGuideModel>& model) {
  const DeveloperDocsGuideModel m = model.value_or(DeveloperDocsGuideModel::fallback());
  // Trimmed here too, so a caller may pass a base with trailing slashes without getting a double
  // slash in the paths.
  const QString root = developer_docs_detail::trimTrailingSlash(base);
  // Refers into the local copy m, which lives until the set is returned.
  const QString& name = m.name;
  QString endpoint = root + QStringLiteral("/api/v1/chat/completions");
  if (m.type == QLatin1String("image")) endpoint = root + QStringLiteral("/api/v1/images/generations");
  if (m.type == QLatin1String("video")) endpoint = root + QStringLiteral("/api/v1/videos/generations");
  const QString gateway = root + QStringLiteral("/api/v1");
  const QString note = supportsVision(m) ? kVisionNote : QString();

  DeveloperDocsSnippetSet set;
  set.curl = curlSnippet(endpoint, key, requestBody(m), note);
  set.python = pythonSnippet(gateway, key, name, note);
  set.node = nodeSnippet(gateway, key, name, note);
  set.qoder = QStringLiteral("Provider: OpenAI Compatible\nBase URL: ") + gateway + QStringLiteral("\nModel: ") + name;
  set.trae = QStringLiteral("trae_config.yaml\nbase_url: ") + gateway + QStringLiteral("\nmodel: ") + name;
  // This text carries the full chat completions address, while the two above take the gateway
  // alone.
  set.codeBuddy = QStringLiteral("~/.codebuddy/models.json\nurl: ") + root +
                  QStringLiteral("/api/v1/chat/completions\nenv: CODEBUDDY_API_KEY\nmodel: ") + name;
  return set;
}

}  // namespace vorlix
