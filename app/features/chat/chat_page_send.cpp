// The chat page's send pipeline: readiness gates and prompts, the checks before a send, the
// text and image paths, the batching of a growing reply, failures, stop, regenerate and retry,
// and the composer around them.

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>

#include "app/core/async/launch.h"
#include "app/core/async/until_cancelled.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/text/app_strings.h"
#include "app/core/text/white_space.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/chat/chat_composer_column.h"
#include "app/features/chat/chat_page.h"
#include "app/features/chat/chat_service.h"
#include "app/features/chat/desktop_chat_composer.h"
#include "app/features/chat/markdown_image.h"
#include "app/platform/app_dialog.h"
#include "app/platform/app_snack_bar.h"
#include "app/platform/navigator.h"
#include "app/platform/system/clock.h"

namespace vorlix {

namespace {

// Carries one chat turn from the composer to the finished reply. Send, retry and regenerate all
// meet in sendContent, which passes the gates, puts a placeholder reply into messages_ and hands a
// shared SendRun to the text or the image path. A successful path ends in finalizeAssistant, and
// changes to the reply go through queueStreamUpdate, which spaces them out in time.
// isPreparingSend_ and isSending_ keep sends from overlapping, and finishSending resets the run
// state only while the run's token is still the page's current one. Code that resumes after a wait
// has to check that the page still exists before touching it.
const char* const kTag = "[chat]";

QString thinkingText(bool chinese) {
  return chinese ? QStringLiteral("正在思考中...") : QStringLiteral("Thinking...");
}

// A missing entry and a JSON null both give nullopt, so upsertAssistant sees no change between the
// two.
std::optional<Json> metadataActivity(const ChatMessage& message) {
  if (!message.metadata || !message.metadata->is_object()) return std::nullopt;
  auto it = message.metadata->find("activity");
  if (it == message.metadata->end() || it->is_null()) return std::nullopt;
  return *it;
}

// A dialog of a title, a text and text buttons that close it with their value.
AppDialogBuilder promptDialog(const QString& name, const QString& title, const QString& text,
                              QList<std::pair<QString, QString>> actions) {
  // The strings are captured by value because the builder runs after promptDialog has returned.
  return [name, title, text, actions](QWidget* parent) -> QWidget* {
    auto* box = new QWidget(parent);
    box->setObjectName(name);
    const auto& dialog = themeOf(parent).components.dialog;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(dialog.insetPadding);
    column->setSpacing(16);
    auto* heading = new QLabel(title);
    heading->setFont(dialog.title.font(heading->font()));
    heading->setWordWrap(true);
    column->addWidget(heading);
    auto* body = new QLabel(text);
    body->setFont(dialog.content.font(body->font()));
    body->setWordWrap(true);
    column->addWidget(body);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (const auto& [value, label] : actions) {
      auto* button = new QPushButton(label);
      // The billing prompt's first button, for example, is named chat-page-billing-required-later;
      // the last part is also the value the dialog returns.
      button->setObjectName(name + QLatin1Char('-') + value);
      setButtonVariant(button, ButtonVariant::text);
      const QString result = value;
      QObject::connect(button, &QPushButton::clicked, button, [button, result] {
        if (Navigator* n = Navigator::maybeOf(button)) n->pop(QVariant(result));
      });
      row->addWidget(button);
    }
    column->addLayout(row);
    return box;
  };
}

// Set in the catch blocks of sendContent and acted on after them, because the prompts have to be
// awaited.
enum class SendFailureKind { none, billing, login, request };

}  // namespace

// What one send keeps while it runs.
struct ChatPage::SendRun {
  // The text as it was passed in, untrimmed, so that a failed send can put exactly this back into
  // the composer.
  QString content;
  QList<ChatAttachment> attachments;
  bool restoreComposer = false;
  // The trimmed content. Routing and image generation use this, without the attachment lines.
  QString prompt;
  // The prompt plus one line per attachment: what the user message shows and the text path sends.
  QString outgoing;
  ResolvedGenerationRouting routing;
  std::optional<QString> modelId;
  bool newConversation = false;
  // Set only when regenerating: the old reply, whose id and creation time the placeholder takes
  // over and which comes back if the run fails.
  std::optional<ChatMessage> replaced;
  // The placeholder's id, fixed for the whole run. currentAssistantId starts equal to it and
  // follows the id the service gives the reply, so a later event finds the bubble under its latest
  // id.
  QString assistantId;
  QDateTime requestStart;
  QString currentAssistantId;
  QString accumulated;
  // Set by finalizeAssistant. A path that returns without it, and without a cancel, counts as an
  // interrupted stream.
  bool final = false;
  CancelToken token;
  QString sessionId;
  QList<ChatRequestAttachment> requestAttachments;

  // Image routing without a model id goes down the text path; runImagePath dereferences modelId on
  // the strength of this check.
  bool imageMode() const { return routing.mode == ChatGenerationMode::image && modelId.has_value(); }
};

// ---- the composer ------------------------------------------------------------------------

void ChatPage::buildComposer(QVBoxLayout* column) {
  AppSnackBar::markHost(this);
  composer_ = new ChatComposerColumn(this);
  column->addWidget(composer_);
}

void ChatPage::refreshComposer() {
  if (composer_) composer_->refresh();
}

// Refreshes only when the text turns from blank to non-blank or back, so the second character
// typed into the composer costs no refresh. White space alone counts as blank.
void ChatPage::handleComposerChanged(const QString& text) {
  const bool hasText = !trimWhiteSpace(text).isEmpty();
  if (hasText == hasComposerText_) return;
  hasComposerText_ = hasText;
  refresh();
}

// Replaces the draft and leaves the cursor behind the last character, so that typing continues
// after a quote. buildComposer must have run before.
void ChatPage::seedComposer(const QString& text) {
  DesktopChatComposer* field = composer_->composer();
  field->setPlainText(text);
  QTextCursor cursor = field->textCursor();
  cursor.movePosition(QTextCursor::End);
  field->setTextCursor(cursor);
  hasComposerText_ = !trimWhiteSpace(text).isEmpty();
  refresh();
}

void ChatPage::quoteMessage(const ChatMessage& message) { seedComposer(activeStrings().quoteDraft(message.content)); }

// Works out the notice as sendContent would for the same draft: both trim it and leave attachments
// out. During a send there is no preview, as routingNotice_ then holds the notice of the running
// turn.
std::optional<QString> ChatPage::composerRoutingPreview(const AppStrings& table) const {
  if (isSending_ || !composer_) return std::nullopt;
  const QString text = trimWhiteSpace(composer_->composer()->toPlainText());
  if (text.isEmpty()) return std::nullopt;
  return routingNoticeText(resolveGenerationRouting(text), table);
}

std::optional<QString> ChatPage::routingNoticeText(const ResolvedGenerationRouting& routing,
                                                   const AppStrings& table) const {
  if (!routing.notice || !routing.modelId || routing.modelId->isEmpty()) return std::nullopt;
  const std::optional<ChatModelInfo> model = modelForId(routing.modelId);
  // A model that is not in the list is shown by its raw id.
  const QString label = model ? model->label : *routing.modelId;
  return *routing.notice == RoutingNoticeKind::imageOnText ? table.selectedTextModelWillGenerateImage(label)
                                                          : table.selectedImageModelWillAnswerText(label);
}

ResolvedGenerationRouting ChatPage::resolveGenerationRouting(const QString& prompt) const {
  return vorlix::resolveGenerationRouting(prompt, isAgentic(), selectedModelId_, chatModels_);
}

std::optional<ChatModelInfo> ChatPage::defaultModelWhere(const std::function<bool(const ChatModelInfo&)>& test) const {
  return vorlix::defaultModelWhere(chatModels_, test);
}

// ---- the message view's actions -------------------------------------------------------

void ChatPage::addMessageActions(MessageBubbleInputs& inputs, int index, bool reported) {
  const ChatMessage& message = messages_[index];
  const bool assistant = message.role == ChatMessageRole::assistant;
  QPointer<ChatPage> self(this);
  const QString id = message.id;
  // Finds the message by id at the moment of the click, because messages_ may have grown or shrunk
  // since index was taken. -1 means that the page or the message is gone.
  auto indexOf = [self, id]() -> int {
    if (!self) return -1;
    for (int i = 0; i < self->messages_.size(); ++i) {
      if (self->messages_[i].id == id) return i;
    }
    return -1;
  };
  if (!isAgentic() && assistant && message.error) {
    inputs.onRetry = [self, indexOf] {
      const int i = indexOf();
      if (self && i >= 0) launch(self->retryFailedMessage(i), QString::fromLatin1(kTag));
    };
  }
  // A reply with an error gets onRetry instead. The question above must not be blank, since
  // regenerateMessage would have nothing to send.
  if (!isAgentic() && assistant && !message.error && !reported && previousUserMessageContent(index) && !isSending_) {
    inputs.onRegenerate = [self, indexOf] {
      const int i = indexOf();
      if (self && i >= 0) launch(self->regenerateMessage(i), QString::fromLatin1(kTag));
    };
  }
  inputs.onQuote = [self](const ChatMessage& quoted) {
    if (self) self->quoteMessage(quoted);
  };
  addFeedbackActions(inputs, index);
}

// The nearest user message above index decides, even when it is blank. With user "Hi", a reply,
// user " " and a reply at index 3, the search stops at index 2 and gives nullopt, not "Hi".
std::optional<QString> ChatPage::previousUserMessageContent(int index) const {
  for (int i = index - 1; i >= 0; --i) {
    if (messages_[i].role == ChatMessageRole::user) {
      const QString text = trimWhiteSpace(messages_[i].content);
      if (text.isEmpty()) return std::nullopt;
      return text;
    }
  }
  return std::nullopt;
}

// Reads back what sendContent stores on a failed reply, for example {"retry": {"content":
// "Hello"}} gives "Hello". Each level is checked for its type, and blank text counts as absent, so
// that the caller can fall back to the user message.
std::optional<QString> ChatPage::retryContentFromMetadata(const ChatMessage& message) const {
  if (!message.metadata || !message.metadata->is_object()) return std::nullopt;
  auto retry = message.metadata->find("retry");
  if (retry == message.metadata->end() || !retry->is_object()) return std::nullopt;
  auto content = retry->find("content");
  if (content == retry->end() || !content->is_string()) return std::nullopt;
  const QString text = trimWhiteSpace(QString::fromStdString(content->get<std::string>()));
  if (text.isEmpty()) return std::nullopt;
  return text;
}

QCoro::Task<void> ChatPage::regenerateMessage(int index) {
  if (isSending_ || index < 0 || index >= messages_.size()) co_return;
  // A copy, because messages_ is replaced while the send runs; sendContent needs the old reply for
  // its id and creation time, and to restore it on failure.
  const ChatMessage reply = messages_[index];
  const std::optional<QString> question = previousUserMessageContent(index);
  if (!question) co_return;
  QList<ChatAttachment> noAttachments;
  // Both flags are false because the text does not come from the composer: a draft the user has
  // begun is neither cleared nor overwritten.
  co_await sendContent(*question, std::move(noAttachments), false, false, reply);
}

// Prefers the outgoing text stored on the failed reply to the user message above it. As long as
// that text equals pendingOperationContent_, an agentic conversation can keep its operation id,
// and sendContent swaps the failed pair for the new one instead of adding a second pair.
QCoro::Task<void> ChatPage::retryFailedMessage(int index) {
  if (isSending_ || index < 0 || index >= messages_.size()) co_return;
  const ChatMessage failed = messages_[index];
  std::optional<QString> content = retryContentFromMetadata(failed);
  if (!content) content = previousUserMessageContent(index);
  if (!content) co_return;
  QList<ChatAttachment> noAttachments;
  co_await sendContent(*content, std::move(noAttachments), false, false, std::nullopt);
}

// ---- readiness gates and prompts -------------------------------------------------------

bool ChatPage::hasOrganizationContext() const {
  AuthSessionController* auth = values_.authSession;
  if (!auth) return false;
  // The personal organization stands in only when there is no current one. An empty current id
  // does not fall through to it and makes the result false.
  const std::optional<QString> org = auth->currentOrgId() ? auth->currentOrgId() : auth->personalOrgId();
  return org && !org->isEmpty();
}

// Loads the profile only when no organization is known, and looks again afterwards, since a
// profile can load without bringing one. It reports its failures itself, so callers just stop on
// false. The session must exist: the callers here check for a signed-in one first.
QCoro::Task<bool> ChatPage::ensureOrganizationReady() {
  if (hasOrganizationContext()) co_return true;
  QPointer<ChatPage> self(this);
  const AppStrings& table = activeStrings();
  // The handlers only note the outcome, because co_await is not allowed inside a catch block and
  // the login prompt has to be awaited.
  bool loginRefused = false;
  std::optional<QString> requestFailure;
  bool otherFailure = false;
  try {
    co_await values_.authSession->loadProfile();
  } catch (const ApiLoginRequiredException&) {
    loginRefused = true;
  } catch (const ApiRequestException& e) {
    requestFailure = e.message();
  } catch (...) {
    otherFailure = true;
  }
  if (!self || disposed_) co_return false;
  if (loginRefused) {
    co_await showLoginRequired();
    co_return false;
  }
  if (requestFailure) {
    setInlineError(table.accountDetailsLoadFailedWith(*requestFailure));
    co_return false;
  }
  if (otherFailure || !hasOrganizationContext()) {
    setInlineError(table.accountDetailsLoadFailed);
    co_return false;
  }
  co_return true;
}

// Answers from the session when it knows the service state. Otherwise loading the models serves as
// the test: a billing exception or status 402 means no active service, another request error is
// shown without recording a state, and success records the service as active.
QCoro::Task<bool> ChatPage::ensureActiveService() {
  AuthSessionController* auth = values_.authSession;
  if (auth->canUseChatService()) co_return true;
  if (auth->isServiceStateKnown()) {
    if (values_.onServiceActivationRequested) values_.onServiceActivationRequested();
    co_return false;
  }
  QPointer<ChatPage> self(this);
  bool billing = false;
  std::optional<QString> failure;
  try {
    (void)co_await loadModels();
    if (self && !disposed_ && isAgentic()) (void)co_await values_.chatService->loadModels();
  } catch (const ApiBillingRequiredException&) {
    billing = true;
  } catch (const ApiRequestException& e) {
    if (e.statusCode() == 402) {
      billing = true;
    } else {
      failure = e.message();
    }
  }
  // Needed before auth is used again, since the page may have gone while the models were loading.
  if (!self || disposed_) co_return false;
  if (billing) {
    auth->setHasActiveService(false);
    if (values_.onServiceActivationRequested) values_.onServiceActivationRequested();
    co_return false;
  }
  if (failure) {
    setInlineError(*failure);
    co_return false;
  }
  auth->setHasActiveService(true);
  co_return true;
}

QCoro::Task<void> ChatPage::showLoginRequired() {
  QPointer<ChatPage> self(this);
  const AppStrings& table = activeStrings();
  AppDialogBuilder builder =
      promptDialog(QStringLiteral("chat-page-login-required"), table.loginRequired, table.loginRequiredMessage,
                   {{QStringLiteral("register"), table.registerLabel}, {QStringLiteral("login"), table.loginLabel}});
  const std::optional<QString> choice = co_await showAppDialog<QString>(this, std::move(builder));
  // Without a choice neither callback runs.
  if (!self || !choice) co_return;
  if (*choice == QLatin1String("register") && values_.onRegisterRequested) values_.onRegisterRequested();
  if (*choice == QLatin1String("login") && values_.onLoginRequested) values_.onLoginRequested();
}

QCoro::Task<void> ChatPage::showBillingRequired() {
  QPointer<ChatPage> self(this);
  const AppStrings& table = activeStrings();
  AppDialogBuilder builder =
      promptDialog(QStringLiteral("chat-page-billing-required"), table.billingRequired, table.billingRequiredMessage,
                   {{QStringLiteral("later"), table.later}, {QStringLiteral("open-billing"), table.openBilling}});
  const std::optional<QString> choice = co_await showAppDialog<QString>(this, std::move(builder));
  if (!self || !choice) co_return;
  // "later" has no effect beyond closing the prompt.
  if (*choice == QLatin1String("open-billing") && values_.onBillingRequested) values_.onBillingRequested();
}

// ---- the pipeline --------------------------------------------------------------------------

QCoro::Task<void> ChatPage::send() {
  const QString text = composer_ ? composer_->composer()->toPlainText() : QString();
  const QList<ChatAttachment> attachments = attachments_;
  co_await sendContent(text, attachments, true, true, std::nullopt);
}

// A model that is not listed, or is listed with an empty label, uses its id as the display name:
// id "m1" with no label gives "m1" twice. A missing or blank id gives no metadata at all.
std::optional<Json> ChatPage::modelMetadataFor(const std::optional<QString>& modelId) const {
  if (!modelId) return std::nullopt;
  const QString id = modelId->trimmed();
  if (id.isEmpty()) return std::nullopt;
  QString label = id;
  for (const ChatModelInfo& m : chatModels_) {
    if (m.id == id) {
      if (!m.label.isEmpty()) label = m.label;
      break;
    }
  }
  Json metadata = Json::object();
  metadata["model"] = id.toStdString();
  metadata["model_display_name"] = label.toStdString();
  return metadata;
}

namespace {

// With the prompt "Hi" and one attachment summed up as "a.png", the result is "Hi", a blank line,
// "Attachments:" and "- a.png". An empty prompt leaves out the blank line, and without attachments
// the prompt is returned unchanged.
QString composeOutgoingContent(const QString& prompt, const QList<ChatAttachment>& attachments) {
  if (attachments.isEmpty()) return prompt;
  QStringList lines;
  for (const ChatAttachment& a : attachments) lines << QStringLiteral("- ") + a.summary();
  const QString list = lines.join(QLatin1Char('\n'));
  if (prompt.isEmpty()) return QStringLiteral("Attachments:\n") + list;
  return prompt + QStringLiteral("\n\nAttachments:\n") + list;
}

}  // namespace

// Takes its arguments by value because it goes on after the caller's variables may have changed.
// The checks up to step 12 return before this method alters messages_ or the composer; from step
// 16 on the turn is live, and finishSending has to run to end it.
QCoro::Task<void> ChatPage::sendContent(QString content, QList<ChatAttachment> attachments, bool clearComposer,
                                        bool restoreComposerOnFailure,
                                        std::optional<ChatMessage> replaceAssistantMessage) {
  QPointer<ChatPage> self(this);
  // 1. The strings and the prompt.
  const AppStrings& table = activeStrings();
  const bool chinese = isChineseStrings(table);
  auto run = std::make_shared<SendRun>();
  run->content = content;
  run->attachments = attachments;
  run->restoreComposer = restoreComposerOnFailure;
  run->replaced = replaceAssistantMessage;
  run->prompt = trimWhiteSpace(content);
  // Attachments alone are enough for a send; the outgoing text is then just their list.
  if (run->prompt.isEmpty() && attachments.isEmpty()) co_return;
  // 2. One send at a time.
  if (isSending_ || isPreparingSend_ || isLoadingMessages_) co_return;
  // 3. A user.
  if (!values_.authSession || !values_.authSession->isSignedIn()) {
    co_await showLoginRequired();
    co_return;
  }
  // 4. The gates.
  isPreparingSend_ = true;
  // isPreparingSend_ covers the time in which the gates wait and isSending_ is not yet set, so a
  // second send started meanwhile ends at step 2.
  SendFailureKind gateFailure = SendFailureKind::none;
  QString gateMessage;
  bool proceed = false;
  std::exception_ptr unexpected;
  try {
    bool ok = co_await ensureOrganizationReady();
    if (ok && self && !disposed_) ok = co_await ensureActiveService();
    if (ok && self && !disposed_ && !configuration_) (void)co_await loadModels();
    proceed = ok && self && !disposed_;
  } catch (const ApiBillingRequiredException&) {
    gateFailure = SendFailureKind::billing;
  } catch (const ApiLoginRequiredException&) {
    gateFailure = SendFailureKind::login;
  } catch (const ApiRequestException& e) {
    gateFailure = SendFailureKind::request;
    gateMessage = e.message();
  } catch (...) {
    unexpected = std::current_exception();
  }
  // Comes before the rethrow and the prompts; a flag left set would stop every later send at step
  // 2.
  if (self) isPreparingSend_ = false;
  if (unexpected) std::rethrow_exception(unexpected);
  if (!self || disposed_) co_return;
  if (gateFailure == SendFailureKind::billing) {
    co_await showBillingRequired();
    co_return;
  }
  if (gateFailure == SendFailureKind::login) {
    co_await showLoginRequired();
    co_return;
  }
  if (gateFailure == SendFailureKind::request) {
    setInlineError(gateMessage);
    co_return;
  }
  if (!proceed) co_return;

  // 5. The model.
  const std::optional<ChatModelInfo> selected = modelForId(selectedModelId_);
  // all_of is true for an empty range, so without the isEmpty test a list with no models at all
  // would count as having none usable and block the send.
  const bool noneUsable = !chatModels_.isEmpty() &&
                          std::all_of(chatModels_.begin(), chatModels_.end(), [](const ChatModelInfo& m) { return m.unavailable; });
  if ((selected && selected->unavailable) || noneUsable) {
    setInlineError(chinese ? QStringLiteral("当前模型已不在可用范围内，请选择其他模型或新建对话。")
                           : QStringLiteral("This model is no longer available. Choose another model or start a new chat."),
                   false);
    co_return;
  }
  // 6. Attachments in an agentic conversation.
  if (isAgentic() && !attachments.isEmpty()) {
    setInlineError(chinese ? QStringLiteral("此对话暂不支持图片和文件附件")
                           : QStringLiteral("Images and file attachments are not supported in this conversation yet"),
                   false);
    co_return;
  }
  // 7. A model change in flight.
  if (isSwitchingModel_) co_return;
  // 8. The conversation id; kept also when the send fails.
  run->newConversation = !sessionId_.has_value();
  if (!sessionId_) sessionId_ = newLocalSessionId();
  run->sessionId = *sessionId_;
  // 9, 10. The outgoing text and the routing.
  run->outgoing = composeOutgoingContent(run->prompt, attachments);
  // Routing sees the bare prompt, so words in an attachment's summary do not sway it. When it
  // names no model, the selected one is used.
  run->routing = resolveGenerationRouting(run->prompt);
  run->modelId = run->routing.modelId ? run->routing.modelId : selectedModelId_;
  // 11. Vision.
  const bool anyImage = std::any_of(attachments.begin(), attachments.end(),
                                    [](const ChatAttachment& a) { return a.kind == ChatAttachmentKind::image; });
  if (anyImage) {
    // Asks about the model that will really answer, which routing may have changed from the
    // selected one. An unknown model counts as one without vision.
    const std::optional<ChatModelInfo> model = modelForId(run->modelId);
    if (!model || !model->supportsImageInput) {
      setInlineError(chinese ? QStringLiteral("当前模型不支持识别图片，请先选择支持视觉的模型。")
                             : QStringLiteral("The current model cannot read images. Choose a vision-capable model first."),
                     false);
      co_return;
    }
  }
  // 12. The request attachments.
  std::optional<QString> attachmentError;
  try {
    // Converted before the turn is shown, so that an attachment refused here leaves no half-made
    // turn in the list.
    run->requestAttachments = chatRequestAttachments(attachments, clock_->microsecondsSinceEpoch());
  } catch (const ChatAttachmentTooLargeException&) {
    attachmentError = chinese ? QStringLiteral("图片或附件不能超过 6 MB。")
                              : QStringLiteral("Images and attachments must be 6 MB or smaller.");
  } catch (const ChatAttachmentLimitException&) {
    attachmentError = chinese ? QStringLiteral("每条消息最多添加 5 个附件。")
                              : QStringLiteral("You can add up to 5 attachments per message.");
  } catch (const ChatAttachmentEncodingException&) {
    attachmentError = chinese ? QStringLiteral("无法选择附件，请稍后重试。")
                              : QStringLiteral("Could not choose an attachment. Please try again.");
  }
  if (attachmentError) {
    setInlineError(*attachmentError, false);
    co_return;
  }
  // 13. The notice.
  const std::optional<QString> notice = routingNoticeText(run->routing, table);
  // 14. A resend of a failed agentic turn takes its place.
  const bool replacesFailedTurn = isAgentic() && pendingClientOperationId_ &&
                                  pendingOperationContent_ == run->outgoing && messages_.size() >= 2 &&
                                  messages_.last().error.has_value();
  // 15. The user message and the placeholder.
  run->requestStart = clock_->now();
  // A regenerated reply keeps its id, and that is how the placeholder finds the old bubble in step
  // 17.
  run->assistantId = run->replaced ? run->replaced->id : newLocalMessageId(QStringLiteral("assistant"));
  run->currentAssistantId = run->assistantId;
  ChatMessage user;
  user.id = newLocalMessageId(QStringLiteral("user"));
  user.role = ChatMessageRole::user;
  user.content = run->outgoing;
  user.createdAt = run->requestStart;
  // Records the model the user selected, which can differ from run->modelId when routing chose
  // another.
  user.metadata = modelMetadataFor(selectedModelId_);
  Json parts = Json::array();
  for (const ChatRequestAttachment& a : run->requestAttachments) {
    if (a.kind == ChatRequestAttachmentKind::image) {
      Json part = Json::object();
      part["type"] = "image";
      part["url"] = a.dataUrl.toStdString();
      parts.push_back(part);
    }
  }
  // Only images become content parts, and without one the field stays unset; other attachments
  // appear in the message as text lines.
  if (!parts.empty()) user.contentParts = parts;
  ChatMessage placeholder;
  placeholder.id = run->assistantId;
  placeholder.role = ChatMessageRole::assistant;
  placeholder.content = thinkingText(chinese);
  placeholder.isStreaming = true;
  placeholder.createdAt = run->replaced ? run->replaced->createdAt : run->requestStart;
  // 16. A new token.
  cancelToken_ = CancelToken();
  // With cancelToken_ replaced, an earlier run that is still winding down no longer matches it,
  // and its finishSending returns without touching this run's state.
  run->token = cancelToken_;
  activeRunIds_.clear();
  // 17. Shown at once.
  cancelStreamUpdate();
  isSending_ = true;
  // runImagePath gives the service no token, so stopping is not offered for an image.
  canStopSending_ = run->routing.mode != ChatGenerationMode::image;
  activeResponse_ = std::make_pair(run->assistantId, run->requestStart);
  inlineError_.reset();
  canRetry_ = true;
  routingNotice_ = notice;
  if (run->replaced) {
    QList<ChatMessage> next = messages_;
    for (ChatMessage& m : next) {
      if (m.id == run->assistantId) m = placeholder;
    }
    messages_ = next;
  } else {
    QList<ChatMessage> next = messages_;
    // Drops the earlier user message and its failed reply: of 6 messages 4 stay, and the new pair
    // makes 6 again.
    if (replacesFailedTurn) next.resize(next.size() - 2);
    next.append(user);
    next.append(placeholder);
    messages_ = next;
  }
  if (clearComposer) {
    attachments_.clear();
    hasComposerText_ = false;
    if (composer_) {
      // clear() sends no change signal here; hasComposerText_ is set by hand above, and the one
      // refresh below shows everything together.
      const QSignalBlocker block(composer_->composer());
      composer_->composer()->clear();
    }
  }
  refresh();
  // 18.
  if (!run->replaced) scrollToBottom(true);

  // 19, 20. The path.
  SendFailureKind failure = SendFailureKind::none;
  QString failureMessage;
  Json failurePayload;
  try {
    if (run->imageMode()) {
      co_await runImagePath(run);
    } else {
      co_await runTextPath(run);
    }
    // A stream can end quietly without a done event. That is treated as a request failure, unless
    // the run was cancelled or the page is gone.
    if (!run->final && self && !disposed_ && !run->token.isCancelled()) {
      throw ApiRequestException(QStringLiteral("Assistant stream interrupted"));
    }
  } catch (const ApiBillingRequiredException&) {
    failure = SendFailureKind::billing;
  } catch (const ApiLoginRequiredException&) {
    failure = SendFailureKind::login;
  } catch (const ApiRequestException& e) {
    failure = SendFailureKind::request;
    failureMessage = e.message();
    failurePayload = e.payload();
  } catch (...) {
    unexpected = std::current_exception();
  }
  // 21. Failures, then the finishing step in every case.
  if (failure != SendFailureKind::none && self && !disposed_) {
    // Brings a waiting piece of the reply into messages_ now; left in the queue, it could later
    // overwrite the failed message built below.
    flushStreamUpdate();
    // An error after a cancel is not reported; finishSending then settles the reply.
    if (!run->token.isCancelled()) {
      if (failure == SendFailureKind::request) {
        QString text;
        // Here the message is a code to act on, not text to show. It is tested first, so a refused
        // model is named as the cause for images and regenerated replies too.
        if (failureMessage == QLatin1String("model_not_entitled")) {
          markModelDenied(run->modelId);
          text = chinese ? QStringLiteral("当前账号无法使用此模型，请选择其他模型。")
                         : QStringLiteral("This model is not available for your account. Choose another model.");
        } else if (run->imageMode()) {
          text = chinese ? QStringLiteral("图片生成失败，请重试。") : QStringLiteral("Image generation failed. Please try again.");
        } else if (run->replaced) {
          text = chinese ? QStringLiteral("重新生成失败，已保留原回答，请重试。")
                         : QStringLiteral("Could not regenerate. The previous response was kept. Please try again.");
        } else {
          text = failureMessage;
        }
        // When the payload says accepted, the operation id is dropped: the next try gets a new
        // one, and step 14 leaves the failed pair standing. Otherwise the id stays for a resend of
        // the same content.
        if (failurePayload.is_object()) {
          auto accepted = failurePayload.find("accepted");
          if (accepted != failurePayload.end() && accepted->is_boolean() && accepted->get<bool>()) {
            pendingClientOperationId_.reset();
          }
        }
        isSending_ = false;
        if (run->restoreComposer) {
          seedComposerQuietly(run->content);
          attachments_ = run->attachments;
          hasComposerText_ = !run->content.isEmpty();
        }
        inlineError_.reset();
        canRetry_ = true;
        if (run->replaced) {
          messages_ = restoreRegenerationOrRemoveThinking(*run);
        } else {
          QList<ChatMessage> next = messages_;
          const bool agentic = isAgentic();
          for (int i = 0; i < next.size(); ++i) {
            const bool last = i == next.size() - 1;
            // A progress event may have given the reply another id than the placeholder's, so in
            // an agentic conversation the last message is marked as failed whatever its id.
            if (next[i].id != run->assistantId && !(agentic && last)) continue;
            ChatMessage failed = next[i];
            failed.content.clear();
            failed.isStreaming = false;
            failed.error = text;
            Json metadata = Json::object();
            metadata["response_status"] = "failed";
            Json retry = Json::object();
            // The full outgoing text and not the prompt, because runTextPath compares it with
            // pendingOperationContent_ to decide whether the operation id is kept.
            retry["content"] = run->outgoing.toStdString();
            metadata["retry"] = retry;
            if (run->imageMode()) metadata["image_generation_error"] = failureMessage.toStdString();
            failed.metadata = metadata;
            next[i] = failed;
          }
          messages_ = next;
        }
        refresh();
        // The restored reply shows no trace of this failure, so the toast reports it.
        if (run->replaced) AppToast::show(this, text, AppToastTone::error);
      } else {
        isSending_ = false;
        if (run->restoreComposer) {
          seedComposerQuietly(run->content);
          attachments_ = run->attachments;
          hasComposerText_ = !run->content.isEmpty();
        }
        // No failed bubble in this case: the placeholder disappears or the old reply returns, and
        // the prompt below explains why.
        messages_ = restoreRegenerationOrRemoveThinking(*run);
        refresh();
        if (failure == SendFailureKind::billing) {
          co_await showBillingRequired();
        } else {
          co_await showLoginRequired();
        }
      }
    }
  }
  // Reached after success, failure and cancel alike. isSending_ is already false while a prompt
  // above is open, so a new send may have started by now; the token comparison in finishSending
  // then protects it.
  if (self && !disposed_) finishSending(run->token);
  // Rethrown only now, so that an unexpected error does not leave the page stuck in the sending
  // state.
  if (unexpected) std::rethrow_exception(unexpected);
}

// Unlike seedComposer it sends no change signal and does not refresh; the caller sets
// hasComposerText_ and refreshes once after all its changes.
void ChatPage::seedComposerQuietly(const QString& text) {
  if (!composer_) return;
  DesktopChatComposer* field = composer_->composer();
  const QSignalBlocker block(field);
  field->setPlainText(text);
  QTextCursor cursor = field->textCursor();
  cursor.movePosition(QTextCursor::End);
  field->setTextCursor(cursor);
}

// Sends the turn and applies the events one by one. It also returns normally when the stream ends
// early; sendContent recognises that by run->final. The shared pointer is taken by value so that
// the run stays alive across the waits.
QCoro::Task<void> ChatPage::runTextPath(std::shared_ptr<SendRun> run) {
  QPointer<ChatPage> self(this);
  // The operation id is reused for the same content, so the agentic back end can recognise a
  // repeated turn.
  if (pendingOperationContent_ != run->outgoing) pendingClientOperationId_.reset();
  pendingOperationContent_ = run->outgoing;
  // A plain failure leaves the id in place for its retry. A done event, a stop, a failure marked
  // as accepted and different content each drop it.
  if (!pendingClientOperationId_) {
    pendingClientOperationId_ = QStringLiteral("app-turn:") + newLocalMessageId(QStringLiteral("request"));
  }
  ChatSendRequest request;
  request.agentic = isAgentic();
  request.attachments = run->requestAttachments;
  request.cancelToken = run->token;
  request.clientOperationId = pendingClientOperationId_;
  request.content = run->outgoing;
  request.model = run->modelId;
  request.isNewSession = run->newConversation;
  if (run->replaced) request.regenerateMessageId = run->replaced->id;
  request.sessionId = run->sessionId;
  ChatService* service = values_.chatService;
  QCoro::AsyncGenerator<ChatStreamEvent> stream = untilCancelled(service->sendMessageStream(std::move(request)), run->token);
  auto it = co_await stream.begin();
  while (it != stream.end()) {
    if (!self || disposed_) co_return;
    const ChatStreamEvent event = *it;
    switch (event.type) {
      case ChatStreamEventType::pending: {
        if (event.payload && event.payload->is_object()) {
          auto id = event.payload->find("session_id");
          if (id != event.payload->end() && id->is_string()) {
            const QString sessionId = QString::fromStdString(id->get<std::string>());
            // Only an id with this prefix replaces the local one from step 8; others are ignored
            // here.
            if (sessionId.startsWith(QLatin1String("agentic:"))) {
              sessionId_ = sessionId;
              if (values_.onConversationChanged) values_.onConversationChanged();
            }
          }
        }
        break;
      }
      case ChatStreamEventType::run: {
        if (event.payload && event.payload->is_object()) {
          auto runId = event.payload->find("runId");
          if (runId != event.payload->end() && runId->is_string() && !runId->get<std::string>().empty()) {
            activeRunIds_.insert(QString::fromStdString(runId->get<std::string>()));
            // stopRequested_ stays set until finishSending, so each further run id of this turn is
            // cancelled on arrival as well.
            if (stopRequested_) {
              co_await cancelActiveRuns();
              if (!self || disposed_) co_return;
            }
          }
          auto sealed = event.payload->find("model_sealed");
          if (sealed != event.payload->end() && sealed->is_boolean() && sealed->get<bool>()) {
            // Keeps the other settings of a loaded configuration, or starts from a default one
            // when there is none.
            ChatConfiguration config = configuration_.value_or(ChatConfiguration{});
            config.isAgentic = true;
            config.selectedModelId = selectedModelId_;
            config.isModelSealed = true;
            configuration_ = config;
            refresh();
            if (values_.onConversationChanged) values_.onConversationChanged();
          }
        }
        break;
      }
      case ChatStreamEventType::delta:
        appendAssistantDelta(run, event.content.value_or(QString()));
        break;
      case ChatStreamEventType::progress:
        if (event.response) {
          const ChatMessage& message = event.response->message;
          // The event carries the whole message so far, so the text is replaced and not appended.
          // The old id is passed on before currentAssistantId moves: if the bubble is "a" and the
          // message "b", commitAssistant looks for "a" and puts "b" in its place.
          run->accumulated = message.content;
          upsertAssistant(run, message, false, run->currentAssistantId);
          run->currentAssistantId = message.id;
        }
        break;
      case ChatStreamEventType::reset: {
        run->accumulated.clear();
        ChatMessage empty;
        empty.id = run->currentAssistantId;
        empty.role = ChatMessageRole::assistant;
        empty.isStreaming = true;
        empty.createdAt = run->replaced ? run->replaced->createdAt : clock_->now();
        QPointer<ChatPage> page(this);
        // Queued as immediate, so the bubble empties at once and a waiting update with the
        // discarded text is dropped.
        queueStreamUpdate([page, run, empty] {
          if (page) page->commitAssistant(run, empty, std::nullopt);
        }, true);
        break;
      }
      case ChatStreamEventType::done:
        // Without a message in the event, finalizeAssistant builds the reply from the collected
        // deltas.
        finalizeAssistant(run, event.response ? std::optional<ChatMessage>(event.response->message) : std::nullopt);
        acknowledgeLoadedRuns();
        pendingClientOperationId_.reset();
        if (values_.onConversationChanged) values_.onConversationChanged();
        break;
      case ChatStreamEventType::error:
        // Thrown so that an error inside the stream takes the same way through sendContent as a
        // failed request; the payload goes along because the accepted flag is read from it.
        throw ApiRequestException(event.error.value_or(QStringLiteral("Assistant stream failed")), std::nullopt,
                                  event.payload.value_or(Json(nullptr)));
      case ChatStreamEventType::heartbeat:
      case ChatStreamEventType::artifactReady:
      case ChatStreamEventType::unknown:
        break;
    }
    co_await ++it;
  }
}

// Waits for the whole result, as there is nothing to stream, and turns the image addresses into a
// markdown reply. The result's id becomes the message id; finalizeAssistant still knows the
// placeholder's id and so replaces that bubble.
QCoro::Task<void> ChatPage::runImagePath(std::shared_ptr<SendRun> run) {
  QPointer<ChatPage> self(this);
  ChatService* service = values_.chatService;
  const QString model = *run->modelId;
  const QString prompt = run->prompt;
  const ChatImageGenerationResult result = co_await service->generateImage(model, prompt);
  if (!self || disposed_) co_return;
  ChatMessage reply;
  reply.id = result.id;
  reply.role = ChatMessageRole::assistant;
  reply.content = imageMarkdown(result.urls);
  reply.createdAt = clock_->now();
  Json metadata = Json::object();
  metadata["job_id"] = result.id.toStdString();
  metadata["image_prompt"] = prompt.toStdString();
  metadata["image_model"] = model.toStdString();
  reply.metadata = metadata;
  finalizeAssistant(run, reply);
}

// ---- the growing reply ---------------------------------------------------------------------

void ChatPage::upsertAssistant(const std::shared_ptr<SendRun>& run, const ChatMessage& message, bool immediate,
                               std::optional<QString> previousId) {
  const std::optional<Json> lastActivity =
      messages_.isEmpty() ? std::nullopt : metadataActivity(messages_.last());
  // Plain growth of the text may wait for the time window. A changed id, the end of streaming,
  // emptied content or a new activity is shown at once: "He" growing to "Hello" under one id can
  // wait, while a rename from "a" to "b" cannot.
  const bool now = immediate || (previousId && *previousId != message.id) || !message.isStreaming ||
                   message.content.isEmpty() || metadataActivity(message) != lastActivity;
  QPointer<ChatPage> page(this);
  // The update may run later than the code that queued it, so it shares ownership of the run but
  // holds the page only weakly.
  queueStreamUpdate([page, run, message, previousId] {
    if (page) page->commitAssistant(run, message, previousId);
  }, now);
}

void ChatPage::commitAssistant(const std::shared_ptr<SendRun>& run, const ChatMessage& message,
                               std::optional<QString> previousId) {
  if (disposed_) return;
  // Measured before the list changes, because new content moves the bottom away. A reader who has
  // scrolled up is left where they are.
  const bool near = isScrolledNearBottom();
  const bool image = containsMarkdownImage(message.content);
  if (near && image) followImageLoads_ = true;
  const QString target = previousId.value_or(message.id);
  int position = -1;
  for (int i = 0; i < messages_.size(); ++i) {
    if (messages_[i].id == target) {
      position = i;
      break;
    }
  }
  activeResponse_ = std::make_pair(message.id, run->requestStart);
  // The rating belonged to the old answer. It is removed only with the finished reply, because a
  // failed run brings the old one back.
  if (!message.isStreaming && run->replaced) ratings_.remove(run->replaced->id);
  QList<ChatMessage> next = messages_;
  // No bubble with that id exists, so the reply is added at the end instead of being lost.
  if (position < 0) {
    next.append(message);
  } else {
    next[position] = message;
  }
  messages_ = next;
  refresh();
  emit replyUpdateApplied();
  if (near) {
    if (image) {
      followBottomAfterLayout(true);
    } else {
      scrollToBottom(!message.isStreaming);
    }
  }
}

// Hands on the whole text so far and not just the new piece. queueStreamUpdate keeps only the
// latest waiting update, so after "Hel" and "lo" the second one must carry "Hello".
void ChatPage::appendAssistantDelta(const std::shared_ptr<SendRun>& run, const QString& text) {
  if (text.isEmpty()) return;
  run->accumulated += text;
  ChatMessage message;
  message.id = run->currentAssistantId;
  message.role = ChatMessageRole::assistant;
  message.content = run->accumulated;
  message.isStreaming = true;
  message.createdAt = run->replaced ? run->replaced->createdAt : clock_->now();
  upsertAssistant(run, message);
}

// Prefers the service's message and fills empty content from the collected deltas, so that text
// already streamed does not vanish. A regenerated reply keeps the creation time of the one it
// replaces.
void ChatPage::finalizeAssistant(const std::shared_ptr<SendRun>& run, std::optional<ChatMessage> message) {
  run->final = true;
  const QString previous = run->currentAssistantId;
  ChatMessage reply;
  if (message) {
    reply = *message;
  } else {
    reply.id = previous;
    reply.role = ChatMessageRole::assistant;
    reply.content = run->accumulated;
    reply.createdAt = clock_->now();
  }
  if (reply.content.isEmpty()) reply.content = run->accumulated;
  if (run->replaced) reply.createdAt = run->replaced->createdAt;
  reply.isStreaming = false;
  run->currentAssistantId = reply.id;
  // previous was saved before currentAssistantId changed, so the bubble is still found under its
  // old id. With isStreaming false, the update is applied at once.
  upsertAssistant(run, reply, false, previous);
}

// With messages u1 and a1, where a1 is the placeholder, a regeneration gives back u1 and the old
// reply, while a new turn leaves u1 alone. The user message stays in both cases.
QList<ChatMessage> ChatPage::restoreRegenerationOrRemoveThinking(const SendRun& run) const {
  QList<ChatMessage> next;
  for (const ChatMessage& m : messages_) {
    if (m.id == run.assistantId) {
      if (run.replaced) next.append(*run.replaced);
      continue;
    }
    next.append(m);
  }
  return next;
}

// The first update is applied at once and opens a time window; those that arrive within it
// overwrite one another. Of A, B and C in one window, A is shown, C waits and B is skipped, so an
// update must hold the full state and not a difference.
void ChatPage::queueStreamUpdate(std::function<void()> update, bool immediate) {
  if (disposed_) return;
  if (immediate || !streamUpdateTimer_->isActive()) {
    // Drops an older waiting update, which would otherwise be applied after this newer one.
    cancelStreamUpdate();
    update();
    // disposed_ is read again because update() runs page code and emits a signal, and either may
    // have led to the page being closed.
    if (!disposed_) streamUpdateTimer_->start(options_.timing.streamUpdateWindow);
    return;
  }
  pendingStreamUpdate_ = std::move(update);
}

void ChatPage::flushStreamUpdate() {
  std::function<void()> update = std::move(pendingStreamUpdate_);
  // A moved-from std::function has no specified content, so it is emptied explicitly.
  pendingStreamUpdate_ = nullptr;
  if (streamUpdateTimer_) streamUpdateTimer_->stop();
  // With the timer stopped above, queueStreamUpdate takes its immediate branch and opens a new
  // window. If nothing was waiting, no window is opened.
  if (!disposed_ && update) queueStreamUpdate(std::move(update));
}

// Discards the waiting update without applying it. sendContent calls this before showing a new
// turn, so that text left from an earlier run does not land in the new list.
void ChatPage::cancelStreamUpdate() {
  if (streamUpdateTimer_) streamUpdateTimer_->stop();
  pendingStreamUpdate_ = nullptr;
}

void ChatPage::finishSending(const CancelToken& token) {
  // Returns for a run whose token has been replaced, since the flags below then belong to a newer
  // send.
  if (disposed_ || !(token == cancelToken_)) return;
  // Comes before the messages are marked as stopped: the last text received is kept, and it cannot
  // come back later as a streaming message.
  flushStreamUpdate();
  if (stopRequested_ && token.isCancelled()) {
    pendingClientOperationId_.reset();
    const bool chinese = isChineseStrings(activeStrings());
    const QString placeholder = thinkingText(chinese);
    QList<ChatMessage> next = messages_;
    for (ChatMessage& m : next) {
      if (!m.isStreaming) continue;
      // Text that had already arrived is kept; only an empty reply or the untouched thinking text
      // becomes the stopped notice.
      if (m.content.isEmpty() || m.content == placeholder) {
        m.content = chinese ? QStringLiteral("已停止") : QStringLiteral("Stopped");
      }
      // Keeps metadata the reply already has and adds the status to it; anything that is not an
      // object is replaced.
      Json metadata = m.metadata && m.metadata->is_object() ? *m.metadata : Json::object();
      metadata["response_status"] = "canceled";
      m.metadata = metadata;
      m.isStreaming = false;
    }
    messages_ = next;
  }
  isSending_ = false;
  isStopping_ = false;
  stopRequested_ = false;
  canStopSending_ = false;
  activeResponse_.reset();
  activeRunIds_.clear();
  refresh();
}

// ---- stopping --------------------------------------------------------------------------------

QCoro::Task<void> ChatPage::stopSending() {
  // isStopping_ makes a second press return at once. This method only asks for the stop:
  // isSending_ stays set until sendContent winds down and finishSending resets all the flags.
  if (!isSending_ || isStopping_) co_return;
  isStopping_ = true;
  stopRequested_ = true;
  inlineError_.reset();
  refresh();
  if (isAgentic()) {
    // Runs not announced yet are cancelled as soon as their `run` event arrives.
    if (!activeRunIds_.isEmpty()) co_await cancelActiveRuns();
  } else {
    // Outside an agentic conversation the run's token is the way to stop, and it is also what
    // sendContent and finishSending look at to tell a stop from a failure.
    cancelToken_.cancel(QStringLiteral("Stopped by user"));
  }
}

}  // namespace vorlix
