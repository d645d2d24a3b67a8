/*
 * Shows one conversation and keeps its widgets in step with the page's state. Methods change the
 * members first and then call refresh(), which redraws everything from them and emits
 * stateChanged(). History and models arrive through coroutines that can outlive the page, so after
 * a wait they check a QPointer to it and the disposed flag before touching members; the history
 * load also checks that its conversation is still the one shown. Models pass through a shared
 * fetch and applyModelConfiguration(), which picks the selection. Scrolling to the bottom is
 * deferred, repeated after late layout changes, and called off when the person scrolls.
 */
#include "app/features/chat/chat_page.h"

#include <QEasingCurve>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <QCoro/QCoroTimer>

#include <algorithm>

#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/reports/content_report_scope.h"
#include "app/core/speech/chat_speech_input.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/history_controls.h"
#include "app/features/chat/chat_composer_column.h"
#include "app/features/chat/chat_page_widgets.h"
#include "app/features/chat/chat_service.h"
#include "app/features/chat/message_widgets.h"
#include "app/platform/system/clock.h"
#include "app/core/speech/speech_recognizer.h"
#include "app/platform/virtual_column.h"

namespace vorlix {

namespace {

const char* const kTag = "[chat]";

// Tests the prefix only, so it accepts more than agenticSession() does: "agentic:x" passes here
// although it names no room and thread pair.
bool isAgenticId(const std::optional<QString>& id) {
  return id && id->startsWith(QLatin1String("agentic:"));
}

// The fixed order of the first model groups.
const QStringList& fixedCategoryOrder() {
  static const QStringList order{QStringLiteral("general"), QStringLiteral("coding"), QStringLiteral("image"),
                                 QStringLiteral("video"),   QStringLiteral("audio"),  QStringLiteral("embedding")};
  return order;
}

const Json* metadataValue(const ChatMessage& message, const char* key) {
  // The pointer returned leads into the message's own metadata and is good only while that message
  // stays unchanged. A key holding a JSON null counts as present.
  if (!message.metadata || !message.metadata->is_object()) return nullptr;
  auto it = message.metadata->find(key);
  return it == message.metadata->end() ? nullptr : &*it;
}

}  // namespace

// Groups follow the fixed order first, then any other categories in the order they first appear,
// and models keep their list order inside a group. Categories video, x, general, x give the groups
// general, video, x, the last with two models. A group is never empty, which
// applyModelConfiguration() relies on.
QList<ChatModelGroup> groupChatModels(const QList<ChatModelInfo>& models) {
  QList<ChatModelGroup> groups;
  QSet<QString> seen;
  auto addGroup = [&](const QString& category) {
    ChatModelGroup group{category, {}};
    for (const ChatModelInfo& m : models) {
      if (m.category == category) group.models.append(m);
    }
    if (!group.models.isEmpty()) groups.append(group);
    seen.insert(category);
  };
  for (const QString& category : fixedCategoryOrder()) {
    bool any = std::any_of(models.begin(), models.end(), [&](const ChatModelInfo& m) { return m.category == category; });
    if (any) addGroup(category);
  }
  for (const ChatModelInfo& m : models) {
    // The set holds the categories already grouped, so a second model of the same category does
    // not open the group again.
    if (!seen.contains(m.category)) addGroup(m.category);
  }
  return groups;
}

AppliedModelConfiguration applyModelConfiguration(const ChatConfiguration& configuration,
                                                  const QSet<QString>& deniedModelIds,
                                                  const std::optional<QString>& currentSelection,
                                                  bool agenticSession) {
  AppliedModelConfiguration applied;
  for (ChatModelInfo model : configuration.models) {
    // A refusal is remembered by the page, not by the server's list, so it has to be laid over
    // each newly fetched configuration. The loop works on copies and leaves the configuration as
    // it was received.
    if (deniedModelIds.contains(model.id)) model.unavailable = true;
    applied.models.append(model);
  }
  // Both must hold: the configuration is agentic and the conversation shown is an agentic one. The
  // room's own model is then taken as it stands, even when it is absent or unavailable, and the
  // fallbacks below are not tried.
  if (configuration.isAgentic && agenticSession) {
    applied.selectedModelId = configuration.selectedModelId;
    return applied;
  }
  QList<ChatModelInfo> usable;
  for (const ChatModelInfo& m : applied.models) {
    if (!m.unavailable) usable.append(m);
  }
  auto usableWithId = [&usable](const std::optional<QString>& id) {
    return id && std::any_of(usable.begin(), usable.end(), [&](const ChatModelInfo& m) { return m.id == *id; });
  };
  // The order of preference is the present selection, the configured one, the first usable
  // default, then the first model of the first group. The present selection comes first so that a
  // reload does not undo a choice that is still usable.
  if (usableWithId(currentSelection)) {
    applied.selectedModelId = currentSelection;
  } else if (usableWithId(configuration.selectedModelId)) {
    applied.selectedModelId = configuration.selectedModelId;
  } else {
    for (const ChatModelInfo& m : usable) {
      if (m.isDefault) {
        applied.selectedModelId = m.id;
        break;
      }
    }
    if (!applied.selectedModelId) {
      // The first group follows the category order, not the list order: with an image model listed
      // before a general one, the general one is chosen. With no usable model at all, the
      // selection stays empty.
      const QList<ChatModelGroup> groups = groupChatModels(usable);
      if (!groups.isEmpty()) applied.selectedModelId = groups.first().models.first().id;
    }
  }
  return applied;
}

// ---- creation, new values, disposal -------------------------------------------------------

ChatPage::ChatPage(ChatPageValues values, ChatPageOptions options, QWidget* parent)
    : QWidget(parent),
      values_(std::move(values)),
      options_(std::move(options)),
      clock_(options_.clock ? options_.clock : &SystemClock::instance()) {
  setObjectName(QStringLiteral("chat-page"));
  // Bubbles without a clock of their own get the page's, so both measure time alike. The page
  // holds the clock as a plain pointer, so a clock given in the options must outlive it.
  if (!options_.bubbles.clock) options_.bubbles.clock = clock_;
  if (!options_.bubbles.runMedia) options_.bubbles.runMedia = chatRunMediaBuilder(options_.runMedia);
  streamUpdateTimer_ = new QTimer(this);
  // Single shot: after it fires, the timer stays quiet until it is started again, so one start
  // leads to at most one flush.
  streamUpdateTimer_->setSingleShot(true);
  streamUpdateTimer_->setInterval(options_.timing.streamUpdateWindow);
  connect(streamUpdateTimer_, &QTimer::timeout, this, [this] { flushStreamUpdate(); });

  // 1. The dictation of the composer.
  speechInput_ = std::make_shared<SystemChatSpeechInput>(options_.speech ? *options_.speech : SpeechRecognizer::system());
  // The widgets must exist before the first refresh(), which uses them without null checks.
  buildWidgets();
  // 2. The conversation.
  sessionId_ = values_.sessionId;
  // The shell makes a new page per key and passes no new values under the same key, so a plan
  // state that arrives late is noticed here: the models load once the picker may show.
  if (values_.authSession) {
    connect(values_.authSession, &AuthSessionController::changed, this, [this] { maybeInitializeModels(); });
  }
  // Draws the starting state before any load begins. A QCoro task runs at once up to its first
  // suspension, so the loads below already change state and refresh the page while the constructor
  // is still running.
  refresh();
  // 3. Its history.
  if (sessionId_) launch(loadMessages(*sessionId_), QString::fromLatin1(kTag));
  // 4. The models, when the picker may show.
  if (shouldShowModelPicker()) launch(initializeModels(), QString::fromLatin1(kTag));
}

ChatPage::~ChatPage() { dispose(); }

void ChatPage::dispose() {
  // The destructor calls this as well, so a second call has to do nothing.
  if (disposed_) return;
  cancelStreamUpdate();
  // The flag is set before the token is cancelled, so that anything the cancellation runs already
  // finds the page disposed and leaves it alone.
  disposed_ = true;
  cancelToken_.cancel();
  if (isListening_) {
    // The recognizer is handed over as a coroutine parameter, not as a lambda capture. Parameters
    // are kept in the coroutine's frame, while captures die with the temporary lambda; this way
    // stop() can finish after the page is gone.
    std::shared_ptr<SystemChatSpeechInput> speech = speechInput_;
    launch([](std::shared_ptr<SystemChatSpeechInput> input) -> QCoro::Task<void> {
      co_await input->stop();
    }(std::move(speech)), QString::fromLatin1(kTag));
  }
  cancelImageAutoScrollTimers();
  if (scrollAnimation_) scrollAnimation_->stop();
}

void ChatPage::setValues(ChatPageValues values) {
  // Copied before the values are replaced, because only a change of the session id may reset the
  // conversation. New values under the same id leave messages and scroll position alone.
  const std::optional<QString> previous = values_.sessionId;
  values_ = std::move(values);
  if (values_.sessionId != previous) {
    // A waiting stream update belongs to the conversation being left and must not be applied to
    // the next one.
    cancelStreamUpdate();
    sessionId_ = values_.sessionId;
    draftSessionId_.reset();
    // Without an id there is nothing to load, so the state is cleared here. With an id,
    // loadMessages() replaces the messages, ratings and reports itself once they have arrived.
    if (!sessionId_) {
      messages_.clear();
      ratings_.clear();
      reportedMessageIds_.clear();
      feedbackSubmissions_.clear();
      refresh();
    } else {
      launch(loadMessages(*sessionId_), QString::fromLatin1(kTag));
    }
  }
  maybeInitializeModels();
}

void ChatPage::maybeInitializeModels() {
  // fetchModels() sets modelsRequested_ as soon as it starts, before the outcome is known, so
  // repeated account changes do not each start another fetch.
  if (disposed_ || modelsRequested_ || !shouldShowModelPicker()) return;
  launch(initializeModels(), QString::fromLatin1(kTag));
}

// ---- derived values ----------------------------------------------------------------------

const AppStrings& ChatPage::activeStrings() const { return strings(this); }

bool ChatPage::isChineseStrings(const AppStrings& table) const { return table.isChinese(); }

bool ChatPage::isAgentic() const {
  // The id alone is enough while no configuration has arrived yet; the configuration covers an
  // agentic room whose conversation does not have such an id.
  return (configuration_ && configuration_->isAgentic) || isAgenticId(sessionId_);
}

bool ChatPage::shouldShowModelPicker() const {
  AuthSessionController* auth = values_.authSession;
  if (!auth || !auth->isSignedIn() || !auth->canUseChatService()) return false;
  // An unknown configuration does not hide the picker. It must not, since the models and the
  // configuration are loaded only when this method returns true.
  return !(configuration_ && configuration_->isTeamRoom);
}

bool ChatPage::isModelPickerEnabled() const {
  return !isSending_ && !isSwitchingModel_ && !(configuration_ && configuration_->isModelSealed);
}

std::optional<ChatModelInfo> ChatPage::modelForId(const std::optional<QString>& id) const {
  // An empty id is treated like a missing one. The result is a copy, so it stays valid when
  // chatModels_ is replaced.
  if (!id || id->isEmpty()) return std::nullopt;
  for (const ChatModelInfo& m : chatModels_) {
    if (m.id == *id) return m;
  }
  return std::nullopt;
}

QString ChatPage::newLocalSessionId() const {
  // A clock at 1.5 seconds after the epoch gives "native-1500000". The prefix keeps isAgenticId()
  // false for such an id.
  return QStringLiteral("native-") + QString::number(clock_->microsecondsSinceEpoch());
}

QString ChatPage::newLocalMessageId(const QString& prefix) const {
  return prefix + QLatin1Char('-') + QString::number(clock_->microsecondsSinceEpoch());
}

bool ChatPage::isFreshConversation() const {
  return !values_.sessionId && !sessionId_ && messages_.isEmpty() && !isLoadingMessages_;
}

void ChatPage::setInlineError(const QString& message, bool canRetry) {
  if (disposed_) return;
  inlineError_ = message;
  canRetry_ = canRetry;
  // Marks the error as not coming from the history, so that retry() sends again instead of
  // reloading. loadMessages() sets its own error directly and does not go through here for that
  // reason.
  errorIsHistoryFailure_ = false;
  refresh();
}

void ChatPage::retry() {
  if (disposed_) return;
  // Both conditions are needed: the error on display is the history's, and the history is still
  // missing. The dereference of sessionId_ relies on historyFailed() being true only when there is
  // an id.
  if (errorIsHistoryFailure_ && historyFailed()) {
    launch(loadMessages(*sessionId_), QString::fromLatin1(kTag));
    return;
  }
  launch(send(), QString::fromLatin1(kTag));
}

// ---- drawing -----------------------------------------------------------------------------

void ChatPage::buildWidgets() {
  root_ = new QVBoxLayout(this);
  root_->setContentsMargins(0, 0, 0, 0);
  root_->setSpacing(0);
  column_ = new QWidget(this);
  column_->setObjectName(QStringLiteral("chat-page-column"));
  root_->addWidget(column_);
  auto* columnLayout = new QVBoxLayout(column_);
  columnLayout->setContentsMargins(0, 0, 0, 0);
  columnLayout->setSpacing(0);

  // The routing notice of the last send.
  routingSlot_ = new QWidget(column_);
  auto* routingLayout = new QVBoxLayout(routingSlot_);
  routingLayout->setContentsMargins(16, 10, 16, 0);
  routingBanner_ = new RoutingNoticeBanner(routingSlot_);
  routingBanner_->setObjectName(QStringLiteral("chat-page-routing-notice"));
  routingLayout->addWidget(routingBanner_);
  columnLayout->addWidget(routingSlot_);

  // The content: the spinner, the empty state or the message list.
  content_ = new QStackedWidget(column_);
  auto* spinnerBox = new QWidget(content_);
  auto* spinnerLayout = new QVBoxLayout(spinnerBox);
  spinner_ = new ProgressSpinner(28, spinnerBox);
  spinner_->setObjectName(QStringLiteral("chat-page-loading"));
  spinnerLayout->addWidget(spinner_, 0, Qt::AlignCenter);
  // The order of insertion matters: refresh() picks the spinner as widget 0 and the empty state as
  // widget 1. A page added before either of them would shift those numbers.
  content_->addWidget(spinnerBox);

  auto* emptyScroll = new QScrollArea(content_);
  emptyScroll->setFrameShape(QFrame::NoFrame);
  emptyScroll->setWidgetResizable(true);
  emptyScroll->viewport()->setAutoFillBackground(false);
  // Created without a parent because setWidget() below hands it to the scroll area, which then
  // owns it.
  emptyState_ = new QWidget;
  emptyState_->setObjectName(QStringLiteral("chat-page-empty"));
  emptyState_->setAutoFillBackground(false);
  auto* emptyOuter = new QVBoxLayout(emptyState_);
  emptyOuter->addStretch(1);
  auto* emptyBox = new QWidget(emptyState_);
  emptyBox->setMaximumWidth(360);
  auto* emptyLayout = new QVBoxLayout(emptyBox);
  emptyLayout->setContentsMargins(0, 0, 0, 0);
  emptyLayout->setSpacing(14);
  emptyLayout->addWidget(new ChatBrandLogo(emptyBox), 0, Qt::AlignHCenter);
  greeting_ = new QLabel(emptyBox);
  greeting_->setObjectName(QStringLiteral("chat-page-greeting"));
  greeting_->setTextFormat(Qt::PlainText);
  greeting_->setAlignment(Qt::AlignCenter);
  greeting_->setWordWrap(true);
  // The application's style sheet, made again on a theme switch, resets fonts set on widgets:
  // the greeting's title font is set again after it.
  onThemeChange(greeting_, [this](const DrevikAppTheme& theme) {
    TextStyle title = theme.text.titleLarge;
    title.weight = 700;
    greeting_->setFont(title.font(font()));
  }, "chat-page-greeting");
  emptyLayout->addWidget(greeting_);
  emptyOuter->addWidget(emptyBox, 0, Qt::AlignHCenter);
  emptyOuter->addStretch(1);
  emptyScroll->setWidget(emptyState_);
  content_->addWidget(emptyScroll);
  unloaded_ = new QWidget(content_);
  unloaded_->setObjectName(QStringLiteral("chat-page-history-unloaded"));
  content_->addWidget(unloaded_);

  list_ = new VirtualColumn(content_);
  list_->setObjectName(QStringLiteral("chat-page-messages"));
  list_->setPadding(QMargins(16, 16, 16, 8));
  list_->setSpacing(16);
  // These callbacks index messages_ directly, so any change to the number of messages has to be
  // followed by the reload() in refresh() before the list asks for rows again. The id names a
  // row's widget, so ids should not repeat within a conversation.
  list_->setRowSource([this](int i) { return messages_[i].id; },
                      [this](int i, QWidget* existing) { return buildConversationMessage(i, existing); },
                      [this](int i) {
                        // A finished agentic run's media keeps its widget while out of view.
                        const ChatMessage& m = messages_[i];
                        return !m.isStreaming && metadataValue(m, "agentic_run_id") != nullptr;
                      });
  content_->addWidget(list_);
  columnLayout->addWidget(content_, 1);
  // A person's own scroll (wheel, keys, the bar) ends any following of the bottom in progress.
  connect(list_->verticalScrollBar(), &QScrollBar::actionTriggered, this, [this](int) { stopFollowing(); });

  // The inline error line.
  errorRow_ = new QWidget(column_);
  errorRow_->setObjectName(QStringLiteral("chat-page-inline-error"));
  auto* errorLayout = new QHBoxLayout(errorRow_);
  errorLayout->setContentsMargins(16, 0, 16, 8);
  errorLayout->setSpacing(8);
  errorText_ = new WrappingLabel(errorRow_);
  errorText_->setWordWrap(true);
  errorText_->setObjectName(QStringLiteral("chat-page-inline-error-text"));
  errorLayout->addWidget(errorText_, 1);
  errorRetry_ = new QPushButton(errorRow_);
  errorRetry_->setObjectName(QStringLiteral("chat-page-inline-error-retry"));
  setButtonVariant(errorRetry_, ButtonVariant::text);
  connect(errorRetry_, &QPushButton::clicked, this, [this] { retry(); });
  errorLayout->addWidget(errorRetry_, 0, Qt::AlignTop);
  columnLayout->addWidget(errorRow_);

  buildComposer(columnLayout);

  scrollAnimation_ = new QVariantAnimation(this);
  scrollAnimation_->setEasingCurve(QEasingCurve::OutCubic);
  connect(scrollAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    // The jump comes first, because showing new rows can change the measured height and the extent
    // read next has to include it.
    list_->jumpTo(value.toInt());
    // Far up, the rows below were only estimated; the bottom moves as they are measured on
    // the way, and the animation keeps aiming at where it is now.
    const int end = list_->maximumScrollExtent();
    // Aiming at 4000 when measuring moves the bottom to 4600 makes the remaining steps head for
    // 4600. An unchanged end is not set again, and a stopped animation is left alone.
    if (scrollAnimation_->state() == QAbstractAnimation::Running && scrollAnimation_->endValue().toInt() != end) {
      scrollAnimation_->setEndValue(end);
    }
  });
  // Lands exactly on the bottom after the last step. Qt does not emit finished() when stop()
  // interrupts the animation midway, so a person who scrolls away is not pulled down by this jump.
  connect(scrollAnimation_, &QVariantAnimation::finished, this, [this] {
    if (!disposed_) list_->jumpToEnd();
  });
}

void ChatPage::refresh() {
  // Redraws the whole page from the members, so a caller changes state first and calls this once
  // afterwards. It does nothing after disposal, which lets late callbacks call it freely.
  if (disposed_) return;
  const AppStrings& table = activeStrings();
  routingSlot_->setVisible(routingNotice_.has_value());
  if (routingNotice_) routingBanner_->setText(*routingNotice_);

  greeting_->setText(table.chatGreeting);
  list_->setAccessibleName(pickText(table, u"Messages", u"消息"));
  const DrevikAppTheme& theme = themeOf(this);

  if (!inlineError_) errorIsHistoryFailure_ = false;
  // A conversation whose history did not load is not an empty chat: no greeting.
  QWidget* shown = isLoadingMessages_      ? content_->widget(0)
                   : !messages_.isEmpty() ? static_cast<QWidget*>(list_)
                   : historyFailed()       ? unloaded_
                                           : content_->widget(1);
  // Loading wins over messages still held, so switching conversations shows the spinner, not the
  // old messages. A failed history comes before the empty state, and the greeting appears only
  // when nothing else applies.
  content_->setCurrentWidget(shown);
  list_->reload(static_cast<int>(messages_.size()));

  errorRow_->setVisible(inlineError_.has_value());
  if (inlineError_) {
    errorText_->setText(*inlineError_);
    // The colour is set on each refresh because the theme can have changed since the last one.
    // Working on a copy of the palette keeps its other roles.
    QPalette palette = errorText_->palette();
    palette.setColor(QPalette::WindowText, theme.colors.error);
    errorText_->setPalette(palette);
  }
  errorRetry_->setText(table.retry);
  errorRetry_->setVisible(canRetry_ && composer_);
  refreshComposer();
  emit stateChanged();
}

void ChatPage::updateInset() {
  // Centres the column: a page 200 pixels wider than kMaxColumnWidth gets 100 on each side. A
  // narrower page would give a negative number, which max() turns into 0.
  const int inset = std::max(0, (width() - kMaxColumnWidth) / 2);
  root_->setContentsMargins(inset, 0, inset, 0);
}

void ChatPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateInset();
  if (composer_) composer_->setAvailableHeight(height());
}

void ChatPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A language switch reaches the page as this event; refresh() then reads its texts again from
  // the active table.
  if (event->type() == QEvent::LanguageChange) refresh();
}

bool ChatPage::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) {
    // The list follows the hidden content of the nearest report scope.
    ContentReportScope* scope = ContentReportScope::nearest(this);
    // The page is shown many times under the same scope. Connecting only on a change keeps a
    // single connection, so one change of the scope does not cause several refreshes.
    if (scope != reportScope_.data()) {
      if (reportScope_) disconnect(reportScope_, nullptr, this, nullptr);
      reportScope_ = scope;
      if (scope) connect(scope, &ContentReportScope::changed, this, [this] { refresh(); });
    }
    // The strings and the theme above may differ from those the page was made under.
    if (!disposed_) refresh();
  }
  return handled;
}

QWidget* ChatPage::messageWidget(int index) const { return list_->rowWidget(index); }

MessageBubble* ChatPage::bubble(const QString& messageId) const {
  // Gives null when the row currently shows the waiting placeholder, since that is not a
  // MessageBubble.
  return qobject_cast<MessageBubble*>(list_->rowWidget(messageId));
}

bool ChatPage::messageWasReportedByViewer(const ChatMessage& message) const {
  // Only replies can count as reported, so the person's own messages are never hidden by this
  // test.
  if (message.role != ChatMessageRole::assistant) return false;
  // The type is tested before get<bool>(), which throws on anything but a boolean. Only a real
  // true counts; otherwise the report controller is asked next.
  if (const Json* reported = metadataValue(message, "viewer_reported"); reported && reported->is_boolean() &&
                                                                          reported->get<bool>()) {
    return true;
  }
  ReportedContentController* controller = ContentReportScope::readController(this);
  if (!controller) return false;
  // The key joins the conversation and the message: session "agentic:r1:t2" and message "m5" give
  // "message:agentic:r1:t2:m5". It has to match the form under which reports are recorded, or
  // hidden messages would show again.
  const QString key = QStringLiteral("message:") + sessionId_.value_or(QString()) + QLatin1Char(':') + message.id;
  return controller->isKnownHidden({key});
}

QWidget* ChatPage::buildConversationMessage(int index, QWidget* existing) {
  const ChatMessage& message = messages_[index];
  const bool assistant = message.role == ChatMessageRole::assistant;
  // Two sources are joined: reports known to this page and those known from the message's metadata
  // or the report controller. Either one is enough.
  const bool reported = reportedMessageIds_.contains(message.id) || messageWasReportedByViewer(message);
  const bool stoppable = isSending_ && canStopSending_ && assistant && message.isStreaming;
  // The callbacks below are kept by row widgets, so they hold a guarded pointer and do nothing
  // once the page is gone.
  QPointer<ChatPage> self(this);
  auto stop = [self] {
    if (self) launch(self->stopSending(), QString::fromLatin1(kTag));
  };

  ReportedContentController* controller = ContentReportScope::controllerOf(this);
  // Until the controller knows what the viewer has reported, a reply could turn out to be hidden
  // content. A placeholder stands in for it, still with a stop action for a running reply, and a
  // refresh after the controller changes builds the real bubble.
  if (assistant && !reported && controller && !controller->remoteLoaded()) {
    PendingMessageVisibility::Options pending;
    QPointer<ReportedContentController> guarded(controller);
    pending.onRetry = [guarded] {
      if (guarded) guarded->refresh();
    };
    if (stoppable) pending.onStop = stop;
    pending.stopping = isStopping_;
    if (auto* placeholder = qobject_cast<PendingMessageVisibility*>(existing)) {
      placeholder->setOptions(std::move(pending));
      return placeholder;
    }
    return new PendingMessageVisibility(std::move(pending));
  }

  MessageBubbleInputs inputs;
  inputs.message = message;
  inputs.chatService = values_.chatService;
  // The start time goes to the streaming reply being produced and, when an active response is
  // known, only to the one with its id. Without a known active response, the creation time of the
  // message serves as the start.
  if (isSending_ && assistant && message.isStreaming && !reported &&
      (!activeResponse_ || activeResponse_->first == message.id)) {
    inputs.streamStartedAt = activeResponse_ ? activeResponse_->second : message.createdAt;
  }
  if (stoppable && !reported) inputs.onStop = stop;
  inputs.stopping = isStopping_;
  inputs.onImageLoaded = [self] {
    if (self) self->handleMessageImageLoaded();
  };
  addMessageActions(inputs, index, reported);
  // The contains() test is needed: value() returns the first enumerator for a missing key, so an
  // unrated message would appear as rated up.
  inputs.rating = ratings_.contains(message.id) ? std::optional<ChatFeedbackRating>(ratings_.value(message.id))
                                                : std::nullopt;
  inputs.submission = feedbackSubmissions_.contains(message.id)
                          ? std::optional<FeedbackSubmission>(feedbackSubmissions_.value(message.id))
                          : std::nullopt;
  inputs.reportedByViewer = reported;
  // An existing bubble is updated in place, so it stays the same widget across refreshes. The
  // bubble options are passed only at construction; a later change to them would not reach this
  // one. A placeholder fails the cast and a new bubble is made.
  if (auto* bubble = qobject_cast<MessageBubble*>(existing)) {
    bubble->setInputs(std::move(inputs));
    return bubble;
  }
  return new MessageBubble(std::move(inputs), options_.bubbles);
}

// ---- loading a conversation ----------------------------------------------------------------

QCoro::Task<void> ChatPage::loadMessages(QString id) {
  // The id is a parameter by value, so the coroutine keeps its own copy; the page may move to
  // another conversation while this one waits.
  QPointer<ChatPage> self(this);
  isLoadingMessages_ = true;
  inlineError_.reset();
  canRetry_ = true;
  refresh();
  // Even a zero sleep returns to the event loop, so the caller, which may be the constructor,
  // finishes before the loading goes on. The spinner is already set by then.
  co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  // The guarded pointer must be tested first: disposed_ is a member, and reading it after the page
  // is destroyed would be an access to freed memory. The same order is kept after every wait
  // below.
  if (!self || disposed_) co_return;

  std::optional<QString> failure;
  std::exception_ptr other;
  try {
    // The reports are refreshed before the messages are fetched, so that the first drawing of the
    // history can already leave out what the viewer has reported.
    if (ReportedContentController* controller = ContentReportScope::readController(this)) {
      const SharedFuture<void> refreshed = controller->refresh();
      co_await refreshed.wait();
    }
    if (self && !disposed_) {
      ChatService* service = values_.chatService;
      const QList<ChatMessage> loaded = co_await service->loadMessages(id);
      // An answer is used only if its conversation is still shown. If A is loading while the
      // person switches to B, the messages of A arrive here and are dropped.
      if (self && !disposed_ && sessionId_ == id) {
        historyFailedFor_.reset();
        messages_ = loaded;
        // Ratings and reports are rebuilt from the loaded metadata, so marks from the previous
        // conversation do not stay. A rating other than "up" or "down" leaves the message unrated.
        ratings_.clear();
        reportedMessageIds_.clear();
        for (const ChatMessage& m : loaded) {
          if (const Json* rating = metadataValue(m, "viewer_rating"); rating && rating->is_string()) {
            const std::string value = rating->get<std::string>();
            if (value == "up") ratings_.insert(m.id, ChatFeedbackRating::up);
            if (value == "down") ratings_.insert(m.id, ChatFeedbackRating::down);
          }
          if (const Json* reported = metadataValue(m, "viewer_reported");
              reported && reported->is_boolean() && reported->get<bool>()) {
            reportedMessageIds_.insert(m.id);
          }
        }
        // The list must know the new rows before the scroll, which then jumps without animation so
        // that the conversation opens at its end.
        refresh();
        acknowledgeLoadedRuns();
        scrollToBottom(false);
        // An agentic conversation's unfinished runs are followed by the resume.
        if (id.startsWith(QLatin1String("agentic:"))) launch(resumeMessages(id), QString::fromLatin1(kTag));
      }
    }
  } catch (const ApiRequestException& e) {
    failure = e.message();
  } catch (...) {
    // An unexpected exception is held back until the spinner has been taken down, and is then
    // rethrown at the end of the coroutine. Unlike an API error it sets no inline message.
    other = std::current_exception();
  }
  if (self && !disposed_) {
    isLoadingMessages_ = false;
    // A failure that belongs to a conversation no longer shown is dropped without a message.
    if (failure && sessionId_ == id) {
      inlineError_ = *failure;
      canRetry_ = true;
      // Both values are needed for the retry: the id tells which history is missing, and the flag
      // tells that the error on display is about it.
      historyFailedFor_ = id;
      errorIsHistoryFailure_ = true;
    }
    refresh();
  }
  if (other) std::rethrow_exception(other);
}

void ChatPage::acknowledgeLoadedRuns() {
  // Finished runs would be acknowledged to a task-notification controller; the app provides
  // none, so there is nothing to tell.
}

// ---- models ------------------------------------------------------------------------------

QCoro::Task<void> ChatPage::initializeModels() {
  // Failures end as the inline error line. The page can be gone by the time the load fails, so the
  // message is kept in a local and shown only if the page still exists.
  QPointer<ChatPage> self(this);
  std::optional<QString> failure;
  try {
    (void)co_await loadModels();
  } catch (const ApiRequestException& e) {
    failure = e.message();
  } catch (const std::exception& e) {
    failure = QString::fromUtf8(e.what());
  }
  if (failure && self && !disposed_) setInlineError(*failure);
}

// Joins callers into one fetch: while a fetch is running, further calls wait for the same result
// instead of asking the server again. Once it has ended, the next call starts a new one.
QCoro::Task<QList<ChatModelInfo>> ChatPage::loadModels() {
  // A load that has completed is over, even before its clearing step has run.
  if (modelsFuture_ && modelsFuture_->isFinished()) modelsFuture_.reset();
  if (!modelsFuture_) {
    // The fetch runs immediately and can already be finished here. Only a running one is stored
    // for sharing; a finished one is answered directly in the branch below.
    SharedFuture<QList<ChatModelInfo>> future = SharedFuture<QList<ChatModelInfo>>::start(fetchModels());
    if (!future.isFinished()) {
      modelsFuture_ = future;
      QPointer<ChatPage> self(this);
      launch([](QPointer<ChatPage> page, SharedFuture<QList<ChatModelInfo>> flight) -> QCoro::Task<void> {
        co_await flight.wait();
        // Clears the member only if it still holds this very fetch, because a later call may have
        // replaced it with a newer one that others are waiting for.
        if (page && page->modelsFuture_ && *page->modelsFuture_ == flight) page->modelsFuture_.reset();
      }(self, future), QString::fromLatin1(kTag));
    } else {
      const SharedFuture<QList<ChatModelInfo>> done = future;
      co_return co_await done.get();
    }
  }
  // Waits on a local copy, since the member can be reset, or destroyed with the page, before the
  // result arrives.
  const SharedFuture<QList<ChatModelInfo>> flight = *modelsFuture_;
  co_return co_await flight.get();
}

QCoro::Task<QList<ChatModelInfo>> ChatPage::fetchModels() {
  QPointer<ChatPage> self(this);
  modelsRequested_ = true;
  isLoadingModels_ = true;
  refresh();
  std::optional<QString> id;
  // In an agentic room only a real agentic id is sent along. With a local id such as
  // "native-1500000" the configuration is requested without an id; outside such rooms the session
  // id is passed as it is.
  if (isAgentic()) {
    if (isAgenticId(sessionId_)) id = sessionId_;
  } else {
    id = sessionId_;
  }
  QList<ChatModelInfo> list;
  std::exception_ptr failure;
  try {
    ChatService* service = values_.chatService;
    const ChatConfiguration config = co_await service->loadConfiguration(id);
    // Callers who share this fetch still get an answer when the page is gone. It is the list as
    // received, because the members holding refusals and the selection may no longer be read.
    if (!self || disposed_) co_return config.models;
    const AppliedModelConfiguration applied =
        applyModelConfiguration(config, deniedModelIds_, selectedModelId_, isAgenticId(sessionId_));
    list = applied.models;
    // The configuration is kept as received, while chatModels_ holds the adjusted copies in which
    // refused models are unavailable.
    configuration_ = config;
    chatModels_ = applied.models;
    selectedModelId_ = applied.selectedModelId;
    refresh();
  } catch (...) {
    // Kept so that the loading flag is cleared and redrawn on failure too; the exception is
    // rethrown afterwards and reaches everyone waiting on the shared fetch.
    failure = std::current_exception();
  }
  if (self && !disposed_) {
    isLoadingModels_ = false;
    refresh();
  }
  if (failure) std::rethrow_exception(failure);
  co_return list;
}

QCoro::Task<void> ChatPage::selectModel(std::optional<QString> modelId) {
  // A choice made while a reply is being sent or another switch is running is ignored without a
  // message, as is one for an unknown, unavailable or already selected model.
  if (!modelId || isSwitchingModel_ || isSending_) co_return;
  const std::optional<ChatModelInfo> model = modelForId(modelId);
  if (!model || model->unavailable || selectedModelId_ == modelId) co_return;
  // Outside agentic conversations the choice is local, so nothing has to be awaited and it takes
  // effect at once.
  if (!isAgentic()) {
    selectedModelId_ = modelId;
    refresh();
    co_return;
  }
  // An agentic conversation changes its room's session model on the server.
  co_await selectAgenticModel(*modelId);
}

void ChatPage::markModelDenied(const std::optional<QString>& modelId) {
  if (!modelId) return;
  // The refusal is recorded twice: in the set, for configurations fetched later, and in the
  // current list, for the picker now. Neither the selection nor the drawing is touched, so the
  // caller has to refresh.
  deniedModelIds_.insert(*modelId);
  QList<ChatModelInfo> models;
  for (ChatModelInfo m : chatModels_) {
    if (m.id == *modelId) m.unavailable = true;
    models.append(m);
  }
  chatModels_ = models;
}

// ---- scroll following --------------------------------------------------------------------

bool ChatPage::isScrolledNearBottom(int threshold) const {
  // A list that is not shown has no scroll position: it counts as near.
  if (!list_ || content_->currentWidget() != list_ || !list_->isVisible()) return true;
  // With an extent of 1000 and an offset of 940 the distance is 60, which is near for a threshold
  // of 80 and not for 50.
  const int distance = list_->maximumScrollExtent() - list_->scrollOffset();
  return distance <= threshold;
}

void ChatPage::scrollToBottom(bool animated) {
  QPointer<ChatPage> self(this);
  // Remembers which following this request belongs to. If the person scrolls before the timer
  // fires, stopFollowing() raises the number and the request is dropped. The delay also lets
  // pending layout work go first.
  const int asked = followGeneration_;
  QTimer::singleShot(0, this, [self, animated, asked] {
    if (self && self->followGeneration_ == asked) self->runScrollToBottom(animated);
  });
}

void ChatPage::stopFollowing() {
  // Calls off all that could still move the list: requests already posted through the number,
  // follow-up timers, the wish to follow the next image, and a running animation. The scroll bar's
  // actionTriggered leads here; Qt emits it for a person's actions but not for setValue().
  ++followGeneration_;
  cancelImageAutoScrollTimers();
  followImageLoads_ = false;
  if (scrollAnimation_) scrollAnimation_->stop();
}

void ChatPage::runScrollToBottom(bool animated) {
  if (disposed_ || content_->currentWidget() != list_ || !list_->isVisible()) return;
  // The rows are laid out now, because the extent and the offset read below would otherwise
  // describe the list as it was before the last change.
  list_->layoutNow();
  if (animated) {
    scrollAnimation_->stop();
    scrollAnimation_->setDuration(static_cast<int>(options_.timing.scrollAnimation.count()));
    scrollAnimation_->setStartValue(list_->scrollOffset());
    scrollAnimation_->setEndValue(list_->maximumScrollExtent());
    scrollAnimation_->start();
  } else {
    scrollAnimation_->stop();
    list_->jumpToEnd();
  }
  // For an animated scroll the signal comes when the movement starts, not when the bottom is
  // reached.
  emit scrolledToBottom(animated);
}

void ChatPage::followBottomAfterLayout(bool force) {
  cancelImageAutoScrollTimers();
  // A forced follow jumps, an unforced one glides and only runs when the list is near the bottom.
  // Earlier follow-ups were cancelled just above, so repeated calls do not pile up timers.
  if (!disposed_) followStep(force, !force);
  QPointer<ChatPage> self(this);
  for (std::chrono::milliseconds delay : options_.timing.followUps) {
    // Content can grow after the first step, so the scroll is repeated at the configured delays.
    // An unforced repetition tests the distance again each time and leaves a person alone who has
    // moved away.
    scheduleImageAutoScroll(delay, [self, force] {
      if (self) self->followStep(force, false);
    });
  }
}

void ChatPage::followStep(bool force, bool animated) {
  if (disposed_) return;
  if (!force && !isScrolledNearBottom(kFollowReach)) return;
  scrollToBottom(animated);
}

void ChatPage::scheduleImageAutoScroll(std::chrono::milliseconds delay, std::function<void()> action) {
  auto* timer = new QTimer(this);
  timer->setSingleShot(true);
  timer->setInterval(delay);
  connect(timer, &QTimer::timeout, this, [this, timer, action = std::move(action)] {
    // The timer leaves the list before the action runs, so an action that cancels all timers does
    // not meet this one. deleteLater() is needed because the timer is still inside its own signal,
    // and it keeps the stored action alive until it has returned.
    imageAutoScrollTimers_.erase(std::remove(imageAutoScrollTimers_.begin(), imageAutoScrollTimers_.end(), timer),
                                 imageAutoScrollTimers_.end());
    timer->deleteLater();
    action();
  });
  imageAutoScrollTimers_.push_back(timer);
  timer->start();
}

void ChatPage::cancelImageAutoScrollTimers() {
  for (QTimer* timer : imageAutoScrollTimers_) {
    // Stopped at once, since deleteLater() takes effect only later and the timer could otherwise
    // still fire.
    timer->stop();
    timer->deleteLater();
  }
  imageAutoScrollTimers_.clear();
}

void ChatPage::handleMessageImageLoaded() {
  if (disposed_) return;
  const bool force = followImageLoads_;
  if (!force && !isScrolledNearBottom(kFollowReach)) return;
  // The wish to follow is used up by the first image that loads. Later ones scroll the list only
  // if it is still near the bottom, apart from the follow-ups scheduled here.
  followImageLoads_ = false;
  followBottomAfterLayout(force);
}

}  // namespace vorlix
