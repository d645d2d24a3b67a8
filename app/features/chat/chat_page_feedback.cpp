// The chat page's reply feedback (ratings and reports), the preview of a reply's image with its
// saving, and the conversation share image of the Save image action.

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTextCursor>
#include <QVBoxLayout>

#include <stdexcept>

#include "app/core/async/launch.h"
#include "app/core/reports/content_report_dialog.h"
#include "app/core/reports/content_report_scope.h"
#include "app/core/reports/reported_content_controller.h"
#include "app/core/text/app_strings.h"
#include "app/core/text/white_space.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/chat/chat_page.h"
#include "app/features/chat/chat_service.h"
#include "app/features/chat/conversation_share_image.h"
#include "app/features/chat/generated_image_preview.h"
#include "app/features/chat/message_presentation.h"
#include "app/platform/app_dialog.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/navigator.h"
#include "app/platform/photo_library.h"
#include "app/platform/system/clock.h"

namespace vorlix {
namespace {

// Carries feedback on a reply from its bubble to the chat service and shows the outcome, and saves
// images of replies and conversations. addFeedbackActions gives each bubble callbacks that look
// the message up again by id and start the matching coroutine. Rating and reporting share
// feedbackSubmissions_, which admits one submission per message at a time, and
// reportedMessageIds_, which closes a reported message to both. After an await the coroutines
// check that the page still exists before they change its state or show a toast.
const char* const kTag = "[chat]";
// Counted in graphemes, not in QChars, so an emoji made of several code units uses up one.
constexpr int kDetailsLimit = 1000;

// Ties a reason to the suffix of its radio button's object name and to its label in both
// languages.
struct ReasonRow {
  ChatReportReason reason;
  const char* member;
  const char16_t* english;
  const char16_t* chinese;
};

// The order matters: a row's position is the id of its radio button and the number the dialog
// returns, which showReportDialog maps back to a reason. The array size has to match the rows,
// since a surplus entry would be zero-filled and have null texts.
const std::array<ReasonRow, 7>& reasonRows() {
  static const std::array<ReasonRow, 7> rows{{
      {ChatReportReason::sexualContent, "sexualContent", u"Sexual or explicit content", u"色情或露骨内容"},
      {ChatReportReason::hateOrHarassment, "hateOrHarassment", u"Hate, harassment, or bullying", u"仇恨、骚扰或欺凌"},
      {ChatReportReason::violenceOrDangerous, "violenceOrDangerous", u"Violence or dangerous behavior",
       u"暴力或危险行为"},
      {ChatReportReason::selfHarm, "selfHarm", u"Self-harm or suicide content", u"自残或自杀内容"},
      {ChatReportReason::misinformationOrScam, "misinformationOrScam", u"Misinformation, fraud, or deception",
       u"虚假信息、欺诈或误导"},
      {ChatReportReason::privacyOrPersonalData, "privacyOrPersonalData", u"Privacy or personal data",
       u"隐私或个人信息"},
      {ChatReportReason::other, "other", u"Other", u"其他"},
  }};
  return rows;
}

// Returns null when there is no metadata, when it is not an object or when the key is missing. The
// result points into the message's own metadata and must not be used after the message is gone.
const Json* metadataMember(const ChatMessage& message, const char* key) {
  if (!message.metadata || !message.metadata->is_object()) return nullptr;
  auto it = message.metadata->find(key);
  return it == message.metadata->end() ? nullptr : &*it;
}

// The report dialog's content: the reasons, the details field, Cancel and Submit report. It
// closes its route with {"reason": index, "details": text} or with nothing.
class ChatReportDialog : public QWidget {
 public:
  // Builds the widgets without texts and lets relabel fill them in, so a later language change
  // takes the same path. relabel and updateState use widgets created all through the constructor
  // and therefore have to come last.
  explicit ChatReportDialog(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chat-page-report-dialog"));
    const DrevikAppTheme& theme = themeOf(parent);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->setSpacing(16);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("chat-page-report-title"));
    title_->setTextFormat(Qt::PlainText);
    title_->setWordWrap(true);
    title_->setFont(theme.text.headlineSmall.font());
    outer->addWidget(title_);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMaximumHeight(440);
    // The selectors name the scroll area, its direct viewport and the body, so the details field
    // inside keeps its own background.
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget#qt_scrollarea_viewport, QWidget#chat-page-report-body "
        "{ background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget(scroll);
    body->setObjectName(QStringLiteral("chat-page-report-body"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    description_ = new QLabel(body);
    description_->setObjectName(QStringLiteral("chat-page-report-description"));
    description_->setTextFormat(Qt::PlainText);
    description_->setWordWrap(true);
    column->addWidget(description_);
    group_ = new QButtonGroup(this);
    group_->setExclusive(true);
    int index = 0;
    for (const ReasonRow& row : reasonRows()) {
      auto* radio = new QRadioButton(body);
      radio->setObjectName(QStringLiteral("chat-page-report-reason-") + QLatin1String(row.member));
      reasons_.append(radio);
      radio->setMinimumHeight(40);
      // The explicit id is the row's index. Without one, QButtonGroup would assign negative ids,
      // which the submit handler and updateState take for no choice.
      group_->addButton(radio, index++);
      column->addWidget(radio);
    }
    connect(group_, &QButtonGroup::idToggled, this, [this](int, bool) { updateState(); });
    detailsLabel_ = new QLabel(body);
    detailsLabel_->setTextFormat(Qt::PlainText);
    column->addWidget(detailsLabel_);
    details_ = new QPlainTextEdit(body);
    details_->setObjectName(QStringLiteral("chat-page-report-details"));
    // Tab moves on to the buttons instead of typing a tab into the text.
    details_->setTabChangesFocus(true);
    detailsLabel_->setBuddy(details_);
    // The field may grow from two to four lines of text. With a line spacing of 18, a document
    // margin of 4 and a frame width of 1, the extra is 8 + 2 + 8 = 18, which gives heights from 54
    // to 90.
    const int line = details_->fontMetrics().lineSpacing();
    const int frame = static_cast<int>(details_->document()->documentMargin() * 2) + details_->frameWidth() * 2 + 8;
    details_->setMinimumHeight(2 * line + frame);
    details_->setMaximumHeight(4 * line + frame);
    connect(details_, &QPlainTextEdit::textChanged, this, [this] { enforceLimit(); });
    column->addWidget(details_);
    column->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch(1);
    cancel_ = new QPushButton(this);
    cancel_->setObjectName(QStringLiteral("chat-page-cancel-report"));
    setButtonVariant(cancel_, ButtonVariant::text);
    // An invalid value means no report: showReportDialog then gets no map and returns nothing.
    connect(cancel_, &QPushButton::clicked, this, [this] { close(QVariant()); });
    actions->addWidget(cancel_);
    submit_ = new QPushButton(this);
    submit_->setObjectName(QStringLiteral("chat-page-submit-report"));
    setButtonVariant(submit_, ButtonVariant::filled);
    connect(submit_, &QPushButton::clicked, this, [this] {
      const int chosen = group_->checkedId();
      // checkedId() is -1 while no reason is chosen, and that must not reach the result as an
      // index.
      if (chosen < 0) return;
      QVariantMap result;
      result.insert(QStringLiteral("reason"), chosen);
      // Passed on as typed; showReportDialog trims it.
      result.insert(QStringLiteral("details"), details_->toPlainText());
      close(result);
    });
    actions->addWidget(submit_);
    outer->addLayout(actions);
    relabel(strings(parent));
    updateState();
  }

 protected:
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) relabel(strings(this));
  }

 private:
  // Every text of the dialog in the table's language; what is chosen and typed stays.
  void relabel(const AppStrings& table) {
    title_->setText(pickText(table, u"Report this response", u"举报此回答"));
    description_->setText(pickText(
        table,
        u"Choose a reason. This response and the minimum related information will be sent to the platform "
        u"for safety review.",
        u"请选择举报原因。此回答及必要的关联信息会发送给平台进行安全审核。"));
    // Buttons were added in row order, so index i names the same reason in both lists.
    for (qsizetype i = 0; i < reasons_.size() && i < qsizetype(reasonRows().size()); ++i) {
      labels::setPlainText(reasons_[i], reportReasonLabel(table, reasonRows()[size_t(i)].reason));
    }
    detailsLabel_->setText(pickText(table, u"Additional details (optional)", u"补充说明（选填）"));
    labels::setPlainText(cancel_, pickText(table, u"Cancel", u"取消"));
    labels::setPlainText(submit_, pickText(table, u"Submit report", u"提交举报"));
  }

  void updateState() { submit_->setEnabled(group_->checkedId() >= 0); }

  // Cuts the details back to the limit after each change of the text. setPlainText fires
  // textChanged again from within this method, and enforcing_ turns that nested call away.
  void enforceLimit() {
    if (enforcing_) return;
    const QString text = details_->toPlainText();
    const QString kept = firstGraphemes(text, kDetailsLimit);
    // Equal lengths mean that nothing was cut, so the text and the cursor are left alone.
    if (kept.size() == text.size()) return;
    enforcing_ = true;
    // Replacing the text sends the cursor to the start, so its place is restored, but not past the
    // new end. A cursor at 1200 in a text cut to 1000 lands at 1000, while one at 300 stays there.
    const int position = std::min(details_->textCursor().position(), static_cast<int>(kept.size()));
    details_->setPlainText(kept);
    QTextCursor cursor = details_->textCursor();
    cursor.setPosition(position);
    details_->setTextCursor(cursor);
    enforcing_ = false;
  }

  // Closes this dialog's own route and no other. If another route lies on top, a pop would close
  // that one, so this route is removed instead and the value is not handed over. A call after the
  // route has ended does nothing.
  void close(const QVariant& value) {
    Route* route = Navigator::routeOf(this);
    if (!route || !route->isActive()) return;
    if (route->isCurrent()) {
      route->navigator()->pop(value);
    } else {
      route->navigator()->removeRoute(route);
    }
  }

  QButtonGroup* group_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* description_ = nullptr;
  // In the order of reasonRows(); relabel relies on it.
  QList<QRadioButton*> reasons_;
  QLabel* detailsLabel_ = nullptr;
  QPlainTextEdit* details_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* submit_ = nullptr;
  // True only while enforceLimit replaces the text.
  bool enforcing_ = false;
};

}  // namespace

QString reportReasonLabel(const AppStrings& table, ChatReportReason reason) {
  for (const ReasonRow& row : reasonRows()) {
    if (row.reason == reason) return pickText(table, row.english, row.chinese);
  }
  // Reached only for a reason that has no row.
  return QString();
}

// The first match decides: a message with a string agentic_run_id counts as an agentic run even if
// it also has a job_id. A job_id counts only if it equals the message id, so job "j1" on message
// "m7" is rated as a plain chat message.
ChatFeedbackTargetType feedbackTargetType(const ChatMessage& message) {
  if (const Json* run = metadataMember(message, "agentic_run_id"); run && run->is_string()) {
    return ChatFeedbackTargetType::agenticRun;
  }
  if (const Json* job = metadataMember(message, "job_id");
      job && job->is_string() && QString::fromStdString(job->get<std::string>()) == message.id) {
    return ChatFeedbackTargetType::imageGeneration;
  }
  return ChatFeedbackTargetType::chatMessage;
}

// ---- wiring into the bubbles ----------------------------------------------------------------------

void ChatPage::addFeedbackActions(MessageBubbleInputs& inputs, int index) {
  // This reference is good only during the call, since messages_ is replaced as replies arrive.
  // The callbacks therefore keep the id and not the reference or the index.
  const ChatMessage& message = messages_[index];
  QPointer<ChatPage> self(this);
  const QString id = message.id;
  // The message as the page holds it when the action runs.
  auto current = [self, id]() -> std::optional<ChatMessage> {
    if (!self) return std::nullopt;
    for (const ChatMessage& m : self->messages_) {
      if (m.id == id) return m;
    }
    return std::nullopt;
  };
  // Set before the role check, so images in the user's own messages can be opened too; the actions
  // below it are for assistant replies only.
  inputs.onOpenImage = [self, current](const QString& uri) {
    const std::optional<ChatMessage> m = current();
    if (self && m) launch(self->showGeneratedImagePreview(uri, *m), QString::fromLatin1(kTag));
  };
  if (message.role != ChatMessageRole::assistant) return;
  inputs.onRate = [self, current](ChatFeedbackRating rating) {
    const std::optional<ChatMessage> m = current();
    // The coroutine takes the message by value, because this local copy is gone as soon as the
    // callback returns.
    if (self && m) launch(self->rateMessage(*m, rating), QString::fromLatin1(kTag));
  };
  inputs.onReport = [self, current] {
    const std::optional<ChatMessage> m = current();
    if (self && m) launch(self->reportMessage(*m), QString::fromLatin1(kTag));
  };
  // Not a coroutine itself: it hands back the task of saveConversationImage, or an empty task if
  // the page or the message is gone. Its captures therefore need not outlive the call.
  inputs.onSaveImage = [self, id]() -> QCoro::Task<void> {
    // Only the page's own state is read before the first suspension.
    if (!self) return []() -> QCoro::Task<void> { co_return; }();
    // The position is needed as well as the message, because the question is looked up from the
    // reply's place in the list.
    int at = -1;
    for (int i = 0; i < self->messages_.size(); ++i) {
      if (self->messages_[i].id == id) at = i;
    }
    if (at < 0) return []() -> QCoro::Task<void> { co_return; }();
    return self->saveConversationImage(self->messages_[at], self->previousUserMessageContent(at));
  };
}

// For session "s1" and message "m7" this gives "message:s1:m7". reportMessage builds its key for
// hiding in the same form, so the two have to change together.
QString ChatPage::visibilityKeyOf(const QString& messageId) const {
  return QStringLiteral("message:") + sessionId_.value_or(QString()) + QLatin1Char(':') + messageId;
}

// A library given in the options wins; otherwise the page creates its own at first use and keeps
// it for later saves.
PhotoLibrary& ChatPage::photoLibrary() {
  if (options_.saving.photoLibrary) return *options_.saving.photoLibrary;
  if (!ownPhotoLibrary_) ownPhotoLibrary_ = std::make_shared<PhotoLibrary>();
  return *ownPhotoLibrary_;
}

// ---- rating ---------------------------------------------------------------------------------------

QCoro::Task<void> ChatPage::rateMessage(ChatMessage message, ChatFeedbackRating pressed) {
  const QString id = message.id;
  // A reply with a submission under way is refused, so a quick second press cannot start a
  // competing request.
  if (!sessionId_ || reportedMessageIds_.contains(id) || feedbackSubmissions_.contains(id)) co_return;
  QPointer<ChatPage> self(this);
  // Copied because the page may move to another conversation during the request.
  const QString sessionId = *sessionId_;
  // contains() is asked first because value() returns a default for a missing id, which would pass
  // for a rating the user never gave.
  const std::optional<ChatFeedbackRating> previous =
      ratings_.contains(id) ? std::optional<ChatFeedbackRating>(ratings_.value(id)) : std::nullopt;
  // Pressing the rating already given takes it back.
  const std::optional<ChatFeedbackRating> value =
      previous == pressed ? std::nullopt : std::optional<ChatFeedbackRating>(pressed);
  // The new state shows before the server answers. With "up" already given, pressing up removes
  // the rating, while pressing down replaces it with down.
  if (value) {
    ratings_.insert(id, *value);
  } else {
    ratings_.remove(id);
  }
  // Marks the button that was pressed, not the resulting rating, so taking back an "up" still
  // counts as ratingUp.
  feedbackSubmissions_.insert(id, pressed == ChatFeedbackRating::up ? FeedbackSubmission::ratingUp
                                                                    : FeedbackSubmission::ratingDown);
  refresh();

  ChatService* service = values_.chatService;
  const ChatFeedbackTargetType target = feedbackTargetType(message);
  std::optional<ChatFeedbackResult> result;
  try {
    result = co_await service->rateMessage(value, sessionId, id, target);
  } catch (...) {
    // An empty result stands for failure from here on.
    result.reset();
  }
  if (!self || disposed_) co_return;
  const AppStrings& table = activeStrings();
  // The server's answer replaces the rating shown in advance, even where it differs from the
  // press. After a failure the rating from before the press comes back, or none if there was none.
  if (result) {
    if (result->rating) {
      ratings_.insert(id, *result->rating);
    } else {
      ratings_.remove(id);
    }
  } else if (previous) {
    ratings_.insert(id, *previous);
  } else {
    ratings_.remove(id);
  }
  feedbackSubmissions_.remove(id);
  refresh();
  if (result) {
    AppToast::show(this, pickText(table, u"Thanks for your feedback.", u"感谢您的反馈。"), AppToastTone::success);
  } else {
    AppToast::show(this, pickText(table, u"Could not submit feedback. Please try again.", u"反馈提交失败，请稍后重试。"),
                   AppToastTone::error);
  }
}

// ---- reporting ------------------------------------------------------------------------------------

QCoro::Task<void> ChatPage::reportMessage(ChatMessage message) {
  const QString id = message.id;
  if (!sessionId_ || reportedMessageIds_.contains(id) || feedbackSubmissions_.contains(id)) co_return;
  QPointer<ChatPage> self(this);
  const QString sessionId = *sessionId_;
  // The hidden set and the account it belongs to now, before the dialog.
  QPointer<ReportedContentController> controller(ContentReportScope::readController(this));
  // Kept for a comparison after the request, to notice a change of account in the meantime.
  const QString scope = controller ? controller->scopeKey() : QString();

  const std::optional<ReportDraft> draft = co_await showReportDialog();
  if (!draft || !self || disposed_) co_return;
  // Set only once the dialog has returned a draft, so cancelling leaves nothing to undo.
  feedbackSubmissions_.insert(id, FeedbackSubmission::report);
  refresh();

  ChatService* service = values_.chatService;
  const ChatFeedbackTargetType target = feedbackTargetType(message);
  // Built from the copied session id and not with visibilityKeyOf, which reads sessionId_ and
  // could by now name another conversation.
  const QString key = QStringLiteral("message:") + sessionId + QLatin1Char(':') + id;
  bool failed = false;
  bool announced = false;
  try {
    const ChatFeedbackResult result = co_await service->reportMessage(draft->details, draft->reason, sessionId, id, target);
    // Thrown inside the try so that a refused report takes the same path as a failed request.
    if (!result.reported) throw std::runtime_error("Report was not accepted");
    // If the controller is gone or its scope has changed, hiding is skipped and the other
    // account's set stays untouched.
    if (controller && controller->scopeKey() == scope) {
      ReportedContentController* hiding = controller.data();
      const QStringList keys{key};
      co_await hiding->hide(keys);
    }
    // If the page has moved to another conversation, the message is not marked here and neither
    // toast appears. reportFromPreview later reads this set to learn whether the report went
    // through.
    if (self && !disposed_ && sessionId_ == sessionId) {
      reportedMessageIds_.insert(id);
      announced = true;
    }
  } catch (...) {
    failed = true;
  }
  if (!self || disposed_) co_return;
  // Cleared after success and failure alike; a marker left behind would block rating and reporting
  // of this reply.
  feedbackSubmissions_.remove(id);
  refresh();
  const AppStrings& table = activeStrings();
  if (failed) {
    AppToast::show(this, pickText(table, u"Could not submit the report. Please try again.", u"举报提交失败，请稍后重试。"),
                   AppToastTone::error);
  } else if (announced) {
    AppToast::show(this, pickText(table, u"Report submitted for safety review.", u"举报已提交，我们会进行安全审核。"),
                   AppToastTone::success);
  }
}

QCoro::Task<std::optional<ReportDraft>> ChatPage::showReportDialog() {
  AppDialogOptions options;
  options.barrierDismissible = true;
  AppDialogBuilder builder = [](QWidget* parent) -> QWidget* { return new ChatReportDialog(parent); };
  const std::optional<QVariantMap> value = co_await showAppDialog<QVariantMap>(this, builder, options);
  if (!value) co_return std::nullopt;
  const int index = value->value(QStringLiteral("reason")).toInt();
  // The index is used to address the array below, so anything outside the rows ends as no draft.
  if (index < 0 || index >= static_cast<int>(reasonRows().size())) co_return std::nullopt;
  ReportDraft draft;
  draft.reason = reasonRows()[static_cast<size_t>(index)].reason;
  // Details made only of white space count as none and leave the draft's field unset.
  const QString details = trimWhiteSpace(value->value(QStringLiteral("details")).toString());
  if (!details.isEmpty()) draft.details = details;
  co_return draft;
}

// ---- the image preview ------------------------------------------------------------------------------

QCoro::Task<void> ChatPage::showGeneratedImagePreview(QString uri, ChatMessage message) {
  Navigator* navigator = Navigator::maybeOf(this);
  if (!navigator) co_return;
  QPointer<ChatPage> self(this);
  GeneratedImagePreviewInputs inputs;
  inputs.uri = uri;
  inputs.visibilityKey = visibilityKeyOf(message.id);
  inputs.imageCache = options_.bubbles.imageCache;
  inputs.onSave = [self, uri]() -> QCoro::Task<void> {
    if (!self) return []() -> QCoro::Task<void> { co_return; }();
    return self->saveGeneratedImage(uri);
  };
  // The preview's Report reports this message and closes the preview once it is confirmed.
  auto open = std::make_shared<QPointer<QWidget>>();
  // The inputs must be complete before the preview exists, yet this callback needs the preview. It
  // captures a shared holder that is filled after construction, and the QPointer inside does not
  // keep the widget alive.
  inputs.onReport = [self, open, message] {
    if (self) launch(self->reportFromPreview(message, *open), QString::fromLatin1(kTag));
  };
  auto* preview = new GeneratedImagePreviewDialog(std::move(inputs));
  *open = preview;
  (void)co_await navigator->push(preview);
}

QCoro::Task<void> ChatPage::reportFromPreview(ChatMessage message, QPointer<QWidget> preview) {
  QPointer<ChatPage> self(this);
  const QString id = message.id;
  co_await reportMessage(message);
  // reportMessage returns no result, so the set of reported ids tells the outcome. After a
  // cancelled or failed report the preview stays open.
  if (!self || disposed_ || !preview || !reportedMessageIds_.contains(id)) co_return;
  Route* route = Navigator::routeOf(preview);
  if (!route || !route->isActive()) co_return;
  // Something may have opened above the preview, and a pop would then close that instead.
  if (route->isCurrent()) {
    route->navigator()->pop();
  } else {
    route->navigator()->removeRoute(route);
  }
}

QCoro::Task<void> ChatPage::saveGeneratedImage(QString uri) {
  QPointer<ChatPage> self(this);
  std::optional<QString> location;
  bool failed = false;
  try {
    location = co_await saveGeneratedImageToGallery(photoLibrary(), uri, clock_->now().toMSecsSinceEpoch());
  } catch (...) {
    failed = true;
  }
  if (!self || disposed_) co_return;
  const AppStrings& table = activeStrings();
  if (failed) {
    AppToast::show(this, pickText(table, u"Could not save the image. Please try again.", u"无法保存图片，请稍后重试。"),
                   AppToastTone::error);
    co_return;
  }
  // No location and no exception means that nothing was saved, so no success is announced.
  if (!location) co_return;
  AppToast::show(this, pickText(table, u"Image saved", u"图片已保存"), AppToastTone::success);
}

// ---- the conversation share image -------------------------------------------------------------------

QCoro::Task<QUrl> ChatPage::loadConversationShareUrl() {
  QString text;
  if (values_.shareUrlLoader) {
    // The local copy keeps the loader alive until its task is done, even if values_ changes or the
    // page goes away.
    ShareUrlLoader loader = values_.shareUrlLoader;
    text = co_await loader();
  }
  text = trimWhiteSpace(text);
  const QUrl url(text, QUrl::TolerantMode);
  // A missing loader leaves the text empty and ends here too. A bare path such as "chat/42" is
  // refused for having no scheme. The exception is caught in saveConversationImage, which shows
  // its own message.
  if (text.isEmpty() || !url.isValid() || url.scheme().isEmpty() || url.authority().isEmpty()) {
    throw std::runtime_error(("Invalid conversation share URL: " + text).toStdString());
  }
  co_return url;
}

QCoro::Task<void> ChatPage::saveConversationImage(ChatMessage message, std::optional<QString> question) {
  const QString answer = trimWhiteSpace(MessagePresentation::from(message).copyText);
  // A reply without text to copy gives no image, and the action ends silently.
  if (answer.isEmpty()) co_return;
  QPointer<ChatPage> self(this);
  // Read once before the first await, so the title and the rest of the image agree even if the
  // language is switched meanwhile.
  const bool chinese = activeStrings().isChinese();
  FileDialogs* dialogs = &fileDialogs();
  std::optional<QString> saved;
  bool failed = false;
  try {
    const QUrl shareUrl = co_await loadConversationShareUrl();
    ConversationShareData data;
    data.appName = QStringLiteral("Vorlix");
    data.title = chinese ? QStringLiteral("与Vorlix的对话") : QStringLiteral("Chat with Vorlix");
    // A blank question is left out of the image data.
    if (question && !trimWhiteSpace(*question).isEmpty()) data.question = trimWhiteSpace(*question);
    data.answer = answer;
    data.shareUrl = shareUrl;
    data.createdAt = message.createdAt;
    data.chinese = chinese;
    // The page serves only as the source of the parent window here, so the location can still be
    // asked for without a parent once the page is gone.
    ConversationSaveLocationPicker picker = [self, dialogs](QString name) -> QCoro::Task<std::optional<QString>> {
      return pickConversationSaveLocation(*dialogs, self ? self->window() : nullptr, std::move(name));
    };
    saved = co_await saveConversationSharePng(data, picker);
  } catch (...) {
    failed = true;
  }
  if (!self || disposed_) co_return;
  if (failed) {
    setInlineError(pickText(activeStrings(), u"Could not save the image. Please try again.", u"无法保存图片，请稍后重试。"),
                   false);
    co_return;
  }
  // An empty result without an exception means that no file was written, so no toast follows.
  if (!saved) co_return;
  AppToast::show(this, pickText(activeStrings(), u"Image saved", u"图片已保存"), AppToastTone::success);
}

}  // namespace vorlix
