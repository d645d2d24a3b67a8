#include "app/features/chat/generation_routing.h"

#include <QRegularExpression>

#include <vector>

#include "app/core/text/white_space.h"

namespace vorlix {

namespace {

struct IntentPattern {
  const char16_t* source;
  bool caseInsensitive;
};

// The intent patterns as their JavaScript peers write them. Building them below turns "\s"
// into the JavaScript white-space class and the closing "$" into an end-of-text anchor, so
// PCRE means what JavaScript means ("$" there does not match before a final line break).
constexpr IntentPattern kTextIntent[] = {
    {u"^(你好|您好|嗨|哈喽|在吗|你是谁|你叫什么(?:名字)?|你能做什么|介绍(?:一下)?你自己|自我介绍)[？?!！。.]*$", true},
    {u"(写|编写|帮我写|给我写|来一段|来个)[^，。！？\\n]{0,10}(代码|函数|算法|脚本|程序|类|方法|接口|文章|邮件|文案|诗|小说|方案|报告|计划|作文|剧本|大纲|正则|sql|json)", true},
    {u"(解释|说明|翻译|总结|概括|分析|对比|评价|讲讲|讲解|介绍一下|如何|怎么(样|办|做|写|实现|解决)|为什么|是什么|什么是|有什么区别)", false},
    {u"递归|算法|debug|报错|异常|堆栈|stack ?trace", true},
    {u"\\b(explain|translate|summari[sz]e|define|describe|debug|refactor)\\b", true},
    {u"\\b(write|implement|analyze|compare|fix)\\b[^.?!\\n]{0,24}\\b(code|function|algorithm|script|program|class|method|article|email|essay|poem|story|plan|report|bug|error|sql|query|regex)\\b", true},
    {u"\\b(what is|what are|how (to|do|can|does)|why (is|do|does|are))\\b", true},
    {u"(吗|呢|吧)\\s*[?？]?\\s*$", false},
    {u"[?？]\\s*$", false},
    {u"(天气|多少钱|几点|什么时候|在哪|哪里|哪儿|是不是|有没有|会不会)", false},
};

constexpr IntentPattern kImageIntent[] = {
    {u"(生成|画|绘制|绘|做|来|整|设计|搞)[^，。！？\\n]{0,10}(图|图片|图像|照片|海报|插画|插图|头像|壁纸|标志|表情|漫画|素描|封面|图标|banner|logo)", true},
    {u"画(图|一|个|张|幅|副|只|条|好|出)", false},
    {u"\\b(draw|paint|sketch)\\b", true},
    {u"\\b(generate|create|make|render|design|produce)\\b[^.?!\\n]{0,24}\\b(image|images|picture|pictures|photo|photos|poster|illustration|logo|avatar|wallpaper|drawing|art|icon|banner)\\b", true},
    {u"\\b(image|picture|photo|drawing) of\\b", true},
};

QRegularExpression compile(const IntentPattern& pattern) {
  QString source = QString::fromUtf16(pattern.source);
  source.replace(QStringLiteral("\\s"), ecmaScriptSpace);
  if (source.endsWith(QLatin1Char('$'))) {
    source.chop(1);
    source += QStringLiteral("\\z");
  }
  // No Unicode properties: "\b" stays the ASCII word boundary, as in JavaScript.
  QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption;
  if (pattern.caseInsensitive) options |= QRegularExpression::CaseInsensitiveOption;
  QRegularExpression re(source, options);
  re.optimize();
  return re;
}

template <std::size_t N>
std::vector<QRegularExpression> compileAll(const IntentPattern (&patterns)[N]) {
  std::vector<QRegularExpression> out;
  out.reserve(N);
  for (const IntentPattern& p : patterns) out.push_back(compile(p));
  return out;
}

// Built once, on first use, for the life of the app.
const std::vector<QRegularExpression>& textIntentPatterns() {
  static const std::vector<QRegularExpression> patterns = compileAll(kTextIntent);
  return patterns;
}
const std::vector<QRegularExpression>& imageIntentPatterns() {
  static const std::vector<QRegularExpression> patterns = compileAll(kImageIntent);
  return patterns;
}

bool anyMatches(const std::vector<QRegularExpression>& patterns, const QString& text) {
  for (const QRegularExpression& re : patterns) {
    if (re.match(text).hasMatch()) return true;
  }
  return false;
}

std::optional<ChatModelInfo> modelWithId(const QList<ChatModelInfo>& models, const std::optional<QString>& id) {
  if (!id || id->isEmpty()) return std::nullopt;
  for (const ChatModelInfo& m : models) {
    if (m.id == *id) return m;
  }
  return std::nullopt;
}

}  // namespace

QString toString(ChatGenerationMode mode) {
  return mode == ChatGenerationMode::image ? QStringLiteral("_ChatGenerationMode.image")
                                           : QStringLiteral("_ChatGenerationMode.text");
}

std::optional<ChatGenerationMode> keywordGenerationMode(const QString& prompt) {
  const QString text = trimWhiteSpace(prompt);
  if (text.isEmpty()) return std::nullopt;
  const bool image = anyMatches(imageIntentPatterns(), text);
  const bool textHit = anyMatches(textIntentPatterns(), text);
  if (image && !textHit) return ChatGenerationMode::image;
  if (textHit && !image) return ChatGenerationMode::text;
  return std::nullopt;
}

std::optional<ChatModelInfo> defaultModelWhere(const QList<ChatModelInfo>& models,
                                               const std::function<bool(const ChatModelInfo&)>& test) {
  std::optional<ChatModelInfo> first;
  for (const ChatModelInfo& m : models) {
    if (m.unavailable || !test(m)) continue;
    if (m.isDefault) return m;
    if (!first) first = m;
  }
  return first;
}

ResolvedGenerationRouting resolveGenerationRouting(const QString& prompt, bool agentic,
                                                   const std::optional<QString>& selectedModelId,
                                                   const QList<ChatModelInfo>& models) {
  if (agentic) return {ChatGenerationMode::text, selectedModelId, std::nullopt};
  const std::optional<ChatModelInfo> selected = modelWithId(models, selectedModelId);
  const bool selectedIsImage = selected && selected->isImageGenerationModel();
  const ChatGenerationMode wanted = keywordGenerationMode(prompt).value_or(
      selectedIsImage ? ChatGenerationMode::image : ChatGenerationMode::text);
  if (selectedIsImage) {
    if (wanted == ChatGenerationMode::text) {
      if (auto text = defaultModelWhere(models, [](const ChatModelInfo& m) { return !m.isImageGenerationModel(); })) {
        return {ChatGenerationMode::text, text->id, RoutingNoticeKind::textOnImage};
      }
    }
    return {ChatGenerationMode::image, selected->id, std::nullopt};
  }
  if (wanted == ChatGenerationMode::image) {
    if (auto image = defaultModelWhere(models, [](const ChatModelInfo& m) { return m.isImageGenerationModel(); })) {
      return {ChatGenerationMode::image, image->id, RoutingNoticeKind::imageOnText};
    }
  }
  return {ChatGenerationMode::text, selected ? std::optional<QString>(selected->id) : selectedModelId, std::nullopt};
}

}  // namespace vorlix
