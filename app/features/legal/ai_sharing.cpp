/*
 * Asks for, records, shows and withdraws the user's permission to share data with AI providers.
 * The controller loads the permission record from the API, asks through a dialog when it is not
 * yet accepted, and posts the answer; its consent callback lets the API client start that flow.
 * The dialog and the page both embed the same disclosure built from the record. The page loads the
 * record on its own, redraws from its state flags after each step, and reloads after a withdrawal.
 * Since the user or the objects may change during any request, the coroutines check again after
 * awaiting.
 */
#include "app/features/legal/ai_sharing.h"

#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <utility>

#include "app/core/text/app_strings.h"
#include "app/core/async/launch.h"
#include "app/core/diagnostics.h"
#include "app/core/errors.h"
#include "app/core/json/json_read.h"
#include "app/core/auth/session_source.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/legal/push_sharing_disclosure.h"
#include "app/features/legal/sharing_recipient_disclosure.h"
#include "app/features/legal/sso_sharing.h"
#include "app/platform/app_dialog.h"
#include "app/platform/navigator.h"
#include "app/platform/page_scaffold.h"
#include "app/core/scope.h"

namespace vorlix {

namespace {

const QString kLoginRequired = QStringLiteral("Login required");
const QString kUnavailable = QStringLiteral("AI sharing permission is unavailable.");
const QString kNotAllowed = QStringLiteral("AI data sharing was not allowed. Nothing was sent.");
const QString kNotRecorded = QStringLiteral("Could not record AI sharing permission.");
const QString kNoRecord = QStringLiteral("ai_sharing_record_invalid");
const QString kLogTag = QStringLiteral("[ai-sharing]");
const QString kRevokeFailed = QStringLiteral("withdrawal failed: ");
const QString kLoadFailed = QStringLiteral("load failed: ");

QString path() { return QString::fromLatin1(kAiSharingPath); }

// The login case has its own exception type with status 401, so a caller can tell it from the
// other three, which differ only in their message.
[[noreturn]] void throwLoginRequired() { throw ApiLoginRequiredException(kLoginRequired, 401); }
[[noreturn]] void throwUnavailable() { throw ApiRequestException(kUnavailable); }
[[noreturn]] void throwNotAllowed() { throw ApiRequestException(kNotAllowed); }
[[noreturn]] void throwNotRecorded() { throw ApiRequestException(kNotRecorded); }

// Echoes the version of the record that was shown, tying the consent to that text: a record with
// version 3 gives accepted true and version 3. A record without a version sends null.
Json allowBody(const Json& record) {
  Json body = Json::object();
  body["accepted"] = true;
  auto version = record.find("version");
  body["version"] = version != record.end() ? *version : Json(nullptr);
  return body;
}

Json withdrawBody() {
  Json body = Json::object();
  body["accepted"] = false;
  return body;
}

// A value that is no object, or lacks the key, counts as not accepted, so a malformed reply is
// never taken for consent.
bool isAccepted(const Json& object) {
  if (!object.is_object()) return false;
  auto it = object.find("accepted");
  return it != object.end() && json_read::isTrue(*it);
}

// A present, non-null value of the key.
const Json* presentValue(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  // The pointer leads into the given object and is valid only while that object lives unchanged.
  return it != object.end() && !it->is_null() ? &*it : nullptr;
}

// An ISO 8601 date-time (a blank may stand for the "T"); without an offset it is local time.
std::optional<QDateTime> parseDateTime(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  QString text = jsonToQString(*value).trimmed();
  // A date such as "2030-01-02" fills positions 0 to 9, so the separator is at 10; "2030-01-02
  // 08:30:00" becomes "2030-01-02T08:30:00". The size test keeps a bare date from being read past
  // its end.
  if (text.size() > 10 && text.at(10) == QLatin1Char(' ')) text[10] = QLatin1Char('T');
  // The format with milliseconds is tried first, then the plain one; text that fits neither gives
  // no value.
  QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!parsed.isValid()) parsed = QDateTime::fromString(text, Qt::ISODate);
  if (!parsed.isValid()) return std::nullopt;
  return parsed;
}

// The locale dates are written in: the app's default locale when it speaks the shown
// language, else that language's standard one.
QLocale dateLocale(bool chinese) {
  const QLocale current;
  // With English shown, a British default locale is kept, while a German one gives way to US
  // English.
  if (current.language() == (chinese ? QLocale::Chinese : QLocale::English)) return current;
  return chinese ? QLocale(QLocale::Chinese, QLocale::China)
                 : QLocale(QLocale::English, QLocale::UnitedStates);
}

QString formatLocalTime(const QDateTime& time, bool chinese) {
  // Converted before splitting, since the shift to local time can change the date as well as the
  // hour. The time is in 24-hour form whatever the locale.
  const QDateTime local = time.toLocalTime();
  return dateLocale(chinese).toString(local.date(), QLocale::LongFormat) + QLatin1Char(' ') +
         local.time().toString(QStringLiteral("HH:mm"));
}

QLabel* styledLabel(QWidget* parent, const QString& objectName, const TextStyle& style) {
  QLabel* label = sharing_ui::paragraph(parent, objectName);
  label->setFont(style.font(label->font()));
  return label;
}

void setTextColor(QLabel* label, const QColor& color) {
  // The name has the form #rrggbb, so any transparency in the colour is dropped.
  label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
}

// A scroll area as tall as its content wants to be, so a dialog box grows to fit it and only
// scrolls once it runs out of room.
class FitScrollArea : public QScrollArea {
 public:
  explicit FitScrollArea(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    // The content takes the width of the viewport, so its paragraphs wrap; with the horizontal bar
    // off, nothing could be reached sideways.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  }

  QSize sizeHint() const override {
    return widget() ? widget()->sizeHint() : QScrollArea::sizeHint();
  }
  // A zero minimum lets the layout squeeze the area below its content's height, which is when it
  // starts to scroll.
  QSize minimumSizeHint() const override { return {0, 0}; }
  bool hasHeightForWidth() const override { return widget() != nullptr; }
  // Passes on the content's own height for the width, or its hinted height when it has none for a
  // width. Without content, -1 says there is no preference.
  int heightForWidth(int width) const override {
    if (!widget()) return -1;
    const int h = widget()->hasHeightForWidth() ? widget()->heightForWidth(width) : -1;
    return h >= 0 ? h : widget()->sizeHint().height();
  }
};

// Made outside the flow's coroutine: a lambda built inside it may not survive the suspension.
AppDialogBuilder consentDialogBuilder(Json record, int windowWidth, UrlLauncher* launcher) {
  // The record is moved into the builder and so lives as long as it does; the launcher is a plain
  // pointer and must outlive the dialog.
  return [record = std::move(record), windowWidth, launcher](QWidget* parent) {
    return AiSharingDialog::build(parent, record, windowWidth, launcher);
  };
}

// Re-lays the box a dialog sits in when its content changes size (an expanded section).
void relayoutAncestors(QWidget* widget) {
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    // A scroll area's viewport has no layout to carry the change upward, so each ancestor is told
    // in turn, up to and including the window.
    w->updateGeometry();
    if (w->isWindow()) break;
  }
}

}  // namespace

// ---- AiSharingController -------------------------------------------------------------------

AiSharingController::AiSharingController(ApiClient& api, SessionSource& session,
                                         NavigatorKey* navigatorKey, QObject* parent)
    : QObject(parent), api_(&api), session_(&session), navigatorKey_(navigatorKey) {}

AiSharingController::~AiSharingController() = default;

QCoro::Task<Json> AiSharingController::load() {
  // After the await only the local response is used, no member, so this step does not need the
  // controller to be alive still.
  const ApiResponse response = co_await api_->get(path());
  // A missing body (or one that is no record) is as much a failure as a failed request.
  if (!response.data.is_object()) throw ApiRequestException(kNoRecord, response.statusCode);
  co_return response.data;
}

QCoro::Task<void> AiSharingController::authorize() {
  return authorizing_.run([this]() { return runAuthorize(); });
}

// Returns normally only when permission stands for the user who was signed in at the start; every
// other outcome is an exception. The order is load, ask, post, and an accepted record ends the
// flow after the load.
QCoro::Task<void> AiSharingController::runAuthorize() {
  QPointer<AiSharingController> self(this);
  // Kept for comparison after each await, because signing out or switching accounts can happen
  // while a request or the dialog is open.
  const std::optional<QString> userId = session_->userId();
  if (!userId) throwLoginRequired();

  const Json record = co_await load();
  // Tested before the session is read, as the session is reached through a member of this object.
  if (!self) throwUnavailable();
  if (session_->userId() != userId) throwLoginRequired();
  if (isAccepted(record)) co_return;

  QWidget* context = dialogContext();
  // Without a visible place for the dialog nobody can be asked, so the flow fails here and posts
  // nothing.
  if (!context) throwUnavailable();
  AppDialogBuilder builder = consentDialogBuilder(record, context->window()->width(), urlLauncher_);
  // The dialog answers with a bool. No answer, or a value of another type, is treated like false.
  const std::optional<QVariant> answer = co_await showAppDialog(context, std::move(builder));
  // A choice made for one user is never taken as another's (nor after the app let go of us).
  if (!self || !answer || answer->typeId() != QMetaType::Bool || !answer->toBool() ||
      session_->userId() != userId) {
    throwNotAllowed();
  }

  // Built from the same record the dialog showed, not from a fresh load, so the version sent is
  // the one the user had before them.
  const ApiResponse reply = co_await api_->post(path(), allowBody(record));
  // A reply is not enough by itself: it must state the acceptance, or the permission counts as not
  // recorded.
  if (!self || !isAccepted(reply.data) || session_->userId() != userId) throwNotRecorded();
}

// The reply is not read; a withdrawal counts as done when the request does not throw. The page
// then reloads to show the recorded state.
QCoro::Task<void> AiSharingController::revoke() {
  (void)co_await api_->post(path(), withdrawBody());
}

ApiClient::ConsentCallback AiSharingController::consentCallback() {
  // The callback may be kept longer than the controller, so it holds a weak pointer and fails with
  // an exception once the controller is gone.
  QPointer<AiSharingController> weak(this);
  return [weak]() -> QCoro::Task<void> {
    if (!weak) return []() -> QCoro::Task<void> {
      throwUnavailable();
      // Never reached, but it makes the lambda a coroutine: the exception then arrives through the
      // awaited task instead of leaving the call directly.
      co_return;
    }();
    return weak->authorize();
  };
}

// Walks from the key to the navigator, its overlay and the overlay's host, and gives null at the
// first missing link. The caller must use the result before its next await, since the pointer is
// not guarded.
QWidget* AiSharingController::dialogContext() const {
  if (!navigatorKey_) return nullptr;
  Navigator* navigator = navigatorKey_->currentNavigator();
  if (!navigator) return nullptr;
  NavigatorOverlay* overlay = navigator->overlay();
  if (!overlay) return nullptr;
  QWidget* host = overlay->host();
  // A host that has left the window (or was never shown) cannot show a dialog.
  if (!host || !host->window()->isVisible()) return nullptr;
  return host;
}

// ---- AiSharingScope ------------------------------------------------------------------------

AiSharingScope::AiSharingScope(QWidget* host, AiSharingController* controller)
    : QObject(host), host_(host), controller_(controller) {
  Scope<AiSharingScope>::provide(host, this);
}

AiSharingScope::~AiSharingScope() {
  // Another scope may have been provided on the same host since; the entry is cleared only while
  // the lookup still finds this one.
  if (host_ && Scope<AiSharingScope>::maybeOf(host_) == this) Scope<AiSharingScope>::clear(host_);
}

void AiSharingScope::setController(AiSharingController* controller) {
  // Setting the same controller again emits nothing, so listeners are not made to refresh for no
  // change.
  if (controller_ == controller) return;
  controller_ = controller;
  emit controllerChanged();
}

AiSharingScope* AiSharingScope::nearest(const QWidget* widget) {
  return Scope<AiSharingScope>::maybeOf(widget);
}

// Null has two causes here: no scope was found, or the scope found holds no controller at the
// moment.
AiSharingController* AiSharingScope::of(const QWidget* widget) {
  AiSharingScope* scope = nearest(widget);
  return scope ? scope->controller() : nullptr;
}

// ---- AiSharingDisclosure -------------------------------------------------------------------

AiSharingDisclosure::AiSharingDisclosure(Json record, UrlLauncher* launcher, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("ai-sharing-disclosure"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  intro_ = sharing_ui::paragraph(this, QStringLiteral("ai-sharing-disclosure-intro"));
  layout->addWidget(intro_);
  // Recipients that are missing, null or not an array leave just the two paragraphs; entries that
  // are not objects are passed over one by one.
  if (const Json* recipients = presentValue(record, "recipients"); recipients && recipients->is_array()) {
    for (const Json& recipient : *recipients) {
      if (recipient.is_object()) layout->addWidget(new SharingRecipientEntry(recipient, launcher, this));
    }
  }
  closing_ = sharing_ui::paragraph(this, QStringLiteral("ai-sharing-disclosure-closing"));
  layout->addWidget(closing_);
  // Comes last because it writes to both paragraphs, which must exist by then.
  retranslate();
}

void AiSharingDisclosure::retranslate() {
  intro_->setText(pickText(
      this,
      u"To provide AI chat, agents, image, video and voice features, Vorlix sends your prompts, "
      u"relevant conversation context, selected images, files, audio/video and information "
      u"needed for the task to the recipients below, depending on the feature and route. This "
      u"content may contain personal information.",
      u"为提供聊天、智能体、图片、视频和语音等 AI 功能，Vorlix "
      u"会将您提交的提示词、相关对话上下文、选中的图片、文件、音视频及任务所需信息发送给以下接收方（按功能和路由使用）。内容可能包含个人信息。"));
  closing_->setText(pickText(
      this,
      u"Allow sharing authorizes the processing described above. Choosing Not now sends no "
      u"request. Review this list or withdraw permission in Settings → Third-party data sharing "
      u"list. Withdrawal blocks future AI requests; previously submitted tasks and data remain "
      u"subject to the Privacy Policy.",
      u"点击“同意共享”即授权上述处理。暂不同意时，不会发送本次请求。您可在“设置 → "
      u"《第三方信息共享清单》”查看清单或撤回授权。撤回会阻止后续 AI "
      u"请求；已经提交的任务和数据仍按隐私政策处理。"));
}

// The texts are picked for this widget, so they are looked at again when it gets a new parent. The
// base class still receives the event.
bool AiSharingDisclosure::event(QEvent* event) {
  sharing_ui::retranslateOnReparent(this, event);
  return QWidget::event(event);
}

void AiSharingDisclosure::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QWidget::changeEvent(event);
}

// ---- AiSharingDialog -----------------------------------------------------------------------

AiSharingDialog::AiSharingDialog(Json record, UrlLauncher* launcher, QWidget* parent)
    : QWidget(parent), record_(std::move(record)) {
  setObjectName(QStringLiteral("ai-sharing-dialog"));
  const DrevikAppTheme& theme = themeOf(parent ? parent : this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(24, 24, 24, 16);
  outer->setSpacing(16);

  auto* scroll = new FitScrollArea(this);
  scroll->setObjectName(QStringLiteral("ai-sharing-dialog-scroll"));
  // Created without a parent; the scroll area takes ownership when it is set as its widget below.
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  title_ = styledLabel(content, QStringLiteral("ai-sharing-dialog-title"),
                       theme.components.dialog.title);
  recipients_ = sharing_ui::paragraph(content, QStringLiteral("ai-sharing-dialog-recipients"));
  summary_ = sharing_ui::paragraph(content, QStringLiteral("ai-sharing-dialog-summary"));
  detailsToggle_ = new QToolButton(content);
  detailsToggle_->setObjectName(QStringLiteral("ai-sharing-details-toggle"));
  detailsToggle_->setCheckable(true);
  detailsToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  detailsToggle_->setArrowType(Qt::RightArrow);
  detailsToggle_->setMinimumHeight(48);
  detailsToggle_->setMinimumWidth(1);  // a narrow dialog clips the label rather than widening
  setButtonVariant(detailsToggle_, ButtonVariant::text);
  disclosure_ = new AiSharingDisclosure(record_, launcher, content);
  // A hidden widget takes no room in the layout, so the dialog opens at its short height until the
  // details are unfolded.
  disclosure_->setVisible(false);
  note_ = sharing_ui::paragraph(content, QStringLiteral("ai-sharing-dialog-note"));
  layout->addWidget(title_);
  layout->addWidget(recipients_);
  layout->addWidget(summary_);
  layout->addWidget(detailsToggle_, 0, Qt::AlignLeft);
  layout->addWidget(disclosure_);
  layout->addWidget(note_);
  layout->addStretch(1);
  scroll->setWidget(content);
  // The buttons stay outside the scroll area, so both choices remain visible however long the text
  // gets; the stretch gives spare height to the text.
  outer->addWidget(scroll, 1);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  notNow_ = new QPushButton(this);
  notNow_->setObjectName(QStringLiteral("ai-sharing-not-now"));
  allow_ = new QPushButton(this);
  allow_->setObjectName(QStringLiteral("ai-sharing-allow"));
  for (QPushButton* button : {notNow_, allow_}) {
    setButtonVariant(button, ButtonVariant::text);
    button->setMinimumSize(48, 48);
    buttons->addWidget(button);
  }
  outer->addLayout(buttons);

  connect(detailsToggle_, &QToolButton::toggled, this, [this](bool open) {
    detailsToggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    disclosure_->setVisible(open);
    // Must follow the visibility change, so that the sizes asked for anew already include or leave
    // out the disclosure.
    relayoutAncestors(disclosure_);
  });
  connect(notNow_, &QPushButton::clicked, this, [this] { close(false); });
  connect(allow_, &QPushButton::clicked, this, [this] { close(true); });
  retranslate();
}

QWidget* AiSharingDialog::build(QWidget* parent, const Json& record, int windowWidth,
                                UrlLauncher* launcher) {
  DialogConstraints constraints;
  // Leaves 48 pixels of the window free, up to a width of 560: a window of 1000 gives 560, one of
  // 400 gives 352, and one of 40 gives 0 rather than -8.
  constraints.maxWidth = std::clamp(windowWidth - 48, 0, 560);
  // The minimum must not exceed the maximum: a maximum of 352 keeps 280, while one of 252 lowers
  // the minimum to 252.
  constraints.minWidth = std::min(constraints.maxWidth, 280);
  auto* frame = new AppDialogFrame(parent, constraints);
  auto* dialog = new AiSharingDialog(record, launcher, frame);
  // Paragraphs ask for all the width they may have, as wide text does in any dialog.
  dialog->preferredWidth_ = constraints.maxWidth;
  frame->setContent(dialog);
  return frame;
}

// Only the width is replaced: with a preferred width of 560 the hint is 560 by the layout's own
// height. A width of 0 or less leaves the hint as it is.
QSize AiSharingDialog::sizeHint() const {
  const QSize hint = QWidget::sizeHint();
  return preferredWidth_ > 0 ? QSize(preferredWidth_, hint.height()) : hint;
}

void AiSharingDialog::retranslate() {
  title_->setText(pickText(this, u"AI data sharing", u"AI 数据共享授权"));
  QStringList names;
  if (const Json* recipients = presentValue(record_, "recipients"); recipients && recipients->is_array()) {
    for (const Json& recipient : *recipients) names.append(sharing_ui::text(recipient, "name"));
  }
  // Two recipients named A and B read "Recipients: A, B" in English.
  recipients_->setText(pickText(this, u"Recipients", u"接收方") + QStringLiteral(": ") +
                       names.join(QStringLiteral(", ")));
  summary_->setText(pickText(
      this,
      u"Data shared: your prompts, relevant chat history, selected images, files, audio/video "
      u"and task information. Content may contain personal information. Purpose: perform the AI "
      u"feature you request.",
      u"共享数据：您提交的提示词、相关聊天记录、选中的图片、文件、音视频和任务信息。内容可能包含个人信息。用途：处理您请求的 "
      u"AI 功能。"));
  detailsToggle_->setText(
      pickText(this, u"Sharing details and privacy policies", u"查看共享清单与隐私政策"));
  note_->setText(pickText(
      this,
      u"Not now sends no request. Withdraw permission in Settings → Third-party data sharing list.",
      u"暂不同意则不发送本次请求。您可在设置 → 《第三方信息共享清单》中撤回授权。"));
  notNow_->setText(pickText(this, u"Not now", u"暂不同意"));
  allow_->setText(pickText(this, u"Allow sharing", u"同意共享"));
}

void AiSharingDialog::close(bool allow) {
  // Pops only while this dialog's route is on top; a second click, or one made with another route
  // above, would otherwise close the wrong one. The value is a bool because the waiting flow
  // checks for that type.
  Route* route = Navigator::routeOf(this);
  if (route && route->isCurrent()) route->navigator()->pop(QVariant(allow));
}

bool AiSharingDialog::event(QEvent* event) {
  sharing_ui::retranslateOnReparent(this, event);
  return QWidget::event(event);
}

void AiSharingDialog::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QWidget::changeEvent(event);
}

// ---- AiSharingPage -------------------------------------------------------------------------

AiSharingPage::AiSharingPage(AiSharingController& controller, AiSharingPageOptions options,
                             QWidget* parent)
    : QWidget(parent), controller_(&controller), options_(options) {
  setObjectName(QStringLiteral("ai-sharing-page"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* scaffold = new PageScaffold(this);
  outer->addWidget(scaffold);
  appBar_ = new AppBar(QString(), scaffold);
  scaffold->setAppBar(appBar_);
  body_ = new QStackedWidget(scaffold);
  scaffold->setBody(body_);
  // The wrapper lets the small bar sit centred in the stack page; render() reaches it as the bar's
  // parent.
  auto* waiting = new QWidget(body_);
  auto* waitingLayout = new QVBoxLayout(waiting);
  progress_ = new QProgressBar(waiting);
  progress_->setObjectName(QStringLiteral("ai-sharing-progress"));
  // An equal minimum and maximum make the bar show activity without a percentage.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedSize(160, 4);
  waitingLayout->addWidget(progress_, 0, Qt::AlignCenter);
  body_->addWidget(waiting);

  scroll_ = new QScrollArea(body_);
  scroll_->setObjectName(QStringLiteral("ai-sharing-list"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  auto* list = new QVBoxLayout(content);
  list->setContentsMargins(24, 16, 24, 24);
  list->setSpacing(12);

  statusBox_ = new QWidget(content);
  auto* statusLayout = new QVBoxLayout(statusBox_);
  statusLayout->setContentsMargins(0, 0, 0, 0);
  statusLayout->setSpacing(8);
  list->addWidget(statusBox_);

  // Empty until a record arrives. The box holds the disclosure's place in the list, so a rebuilt
  // one returns between the status and the push section.
  disclosureBox_ = new QWidget(content);
  auto* disclosureLayout = new QVBoxLayout(disclosureBox_);
  disclosureLayout->setContentsMargins(0, 0, 0, 0);
  list->addWidget(disclosureBox_);

  // Each section reads its document once, for the page's life.
  pushSection_ = new PushSharingSection(options_.disclosureSource, options_.urlLauncher, content);
  list->addWidget(pushSection_);
  list->addWidget(sharing_ui::divider(content));
  ssoSection_ = new SsoSharingSection(options_.disclosureSource, options_.urlLauncher, content);
  list->addWidget(ssoSection_);

  // The leading slash replaces the whole path of the base URL: a base path of /v1/ leads to
  // /privacy, not /v1/privacy.
  const QUrl privacy = controller.api().baseUrl().resolved(QUrl(QStringLiteral("/privacy")));
  privacyLink_ = new PrivacyPolicyLink(privacy.toString(), std::nullopt, options_.urlLauncher, content);
  privacyLink_->setObjectName(QStringLiteral("ai-sharing-privacy-policy"));
  list->addWidget(privacyLink_, 0, Qt::AlignLeft);
  list->addStretch(1);
  scroll_->setWidget(content);
  body_->addWidget(scroll_);

  render();
  // Must stay at the end: it renders before the request goes out, and rendering touches nearly all
  // the widgets made above.
  startLoad();
}

AiSharingPage::~AiSharingPage() = default;

void AiSharingPage::startLoad() {
  loading_ = true;
  // Numbers the loads so that a late answer can be recognised: if load 2 starts while load 1 is
  // still out, load 1 returns with 1 against 2 and is dropped.
  const int generation = ++loadGeneration_;
  // Rendered before the request, so a retry hides the error and shows the progress bar at once.
  render();
  launch(loadRecord(generation), kLogTag);
}

QCoro::Task<void> AiSharingPage::loadRecord(int generation) {
  QPointer<AiSharingPage> self(this);
  std::optional<Json> record;
  QString failure;
  try {
    // Thrown inside the try, so a missing controller ends up as an ordinary failed load with its
    // message and retry button.
    if (!controller_) throwUnavailable();
    record = co_await controller_->load();
  } catch (const std::exception& error) {
    failure = describeException(error);
  } catch (...) {
    failure = describeCurrentException();
  }
  // Only the newest load is shown.
  if (!self || generation != loadGeneration_) co_return;
  loading_ = false;
  loadFailed_ = !record.has_value();
  if (record) {
    record_ = std::move(record);
  } else {
    // A failed reload also drops the earlier record, so the page does not go on showing a
    // permission state it could not confirm.
    record_.reset();
    debugLog(kLogTag + QLatin1Char(' ') + kLoadFailed + failure);
  }
  // Needs the new record in place and must precede the render, which makes the list visible.
  rebuildDisclosure();
  render();
}

QCoro::Task<void> AiSharingPage::runRevoke() {
  QPointer<AiSharingPage> self(this);
  // While this is set, render() disables the withdraw button, which keeps a second click from
  // starting another request.
  saving_ = true;
  revokeFailed_ = false;
  render();
  bool ok = false;
  QString failure;
  try {
    if (!controller_) throwUnavailable();
    co_await controller_->revoke();
    ok = true;
  } catch (const std::exception& error) {
    failure = describeException(error);
  } catch (...) {
    failure = describeCurrentException();
  }
  if (!self) co_return;
  saving_ = false;
  if (ok) {
    // The new state is read back from the server, not assumed; until it arrives the old record
    // stays on show.
    startLoad();
  } else {
    debugLog(kLogTag + QLatin1Char(' ') + kRevokeFailed + failure);
    // Stays set through later renders and reloads; only the next withdrawal attempt clears it.
    revokeFailed_ = true;
    render();
  }
}

void AiSharingPage::rebuildDisclosure() {
  // The same record again (a reload): the disclosure stays as it is.
  if (record_ == disclosed_ && (disclosure_ || !record_)) return;
  // Remembers which record the disclosure was built from, for the comparison at the next load.
  disclosed_ = record_;
  // Deleting the widget also takes it out of the box's layout, and deleting null does nothing on
  // the first build.
  delete disclosure_;
  disclosure_ = nullptr;
  if (!record_) return;
  disclosure_ = new AiSharingDisclosure(*record_, options_.urlLauncher, disclosureBox_);
  disclosureBox_->layout()->addWidget(disclosure_);
  // Needed because the page may already be visible, and a child added then does not appear by
  // itself.
  disclosure_->setVisible(true);
}

// Sets every text and visibility anew from the current state, so the same method serves state
// changes and language changes and can be called at any time.
void AiSharingPage::render() {
  appBar_->setTitle(pickText(this, u"Third-party data sharing list", u"《第三方信息共享清单》"));
  privacyLink_->setLabel(pickText(this, u"Full Privacy Policy", u"完整隐私政策"));
  // A reload of a list already shown keeps it, with its scroll position and focus.
  body_->setCurrentWidget(loading_ && !record_ ? progress_->parentWidget() : scroll_);
  renderStatus();
  // Sent last, when the widgets already match the state.
  emit updated();
}

// The order of adding is the order on screen. Failure, status and withdrawal lines all exist from
// the start, and renderStatus() hides those that do not apply.
void AiSharingPage::buildStatus(QVBoxLayout* layout) {
  const DrevikAppTheme& theme = themeOf(this);
  loadFailedLine_ = styledLabel(statusBox_, QStringLiteral("ai-sharing-load-failed"), theme.text.bodyMedium);
  layout->addWidget(loadFailedLine_);
  retry_ = new QPushButton(statusBox_);
  retry_->setObjectName(QStringLiteral("ai-sharing-retry"));
  setButtonVariant(retry_, ButtonVariant::outlined);
  connect(retry_, &QPushButton::clicked, this, &AiSharingPage::startLoad);
  layout->addWidget(retry_, 0, Qt::AlignLeft);
  status_ = styledLabel(statusBox_, QStringLiteral("ai-sharing-status"), theme.text.titleMedium);
  layout->addWidget(status_);
  statusTime_ = styledLabel(statusBox_, QStringLiteral("ai-sharing-status-time"), theme.text.bodySmall);
  layout->addWidget(statusTime_);
  revokeFailedLine_ = styledLabel(statusBox_, QStringLiteral("ai-sharing-revoke-failed"), theme.text.bodyMedium);
  layout->addWidget(revokeFailedLine_);
  withdraw_ = new QPushButton(statusBox_);
  withdraw_->setObjectName(QStringLiteral("ai-sharing-withdraw"));
  setButtonVariant(withdraw_, ButtonVariant::outlined);
  connect(withdraw_, &QPushButton::clicked, this, [this] { launch(runRevoke(), kLogTag); });
  layout->addWidget(withdraw_, 0, Qt::AlignLeft);
}

void AiSharingPage::renderStatus() {
  // Made once; every render sets what they say and which of them show.
  if (!status_) buildStatus(static_cast<QVBoxLayout*>(statusBox_->layout()));
  const DrevikAppTheme& theme = themeOf(this);
  const bool signedIn = controller_ && controller_->session().userId().has_value();
  const bool reloading = loading_ && record_;
  const bool failed = !loading_ && loadFailed_;
  // On a first load all three are false and nothing but the progress bar shows. A reload after a
  // success has reloading and known true, and a failed load has only failed true.
  const bool known = (!loading_ || reloading) && !loadFailed_ && record_;

  loadFailedLine_->setText(pickText(this, u"The AI sharing list could not be loaded. Try again.",
                                    u"暂时无法加载 AI 共享清单，请重试。"));
  loadFailedLine_->setVisible(failed);
  retry_->setText(pickText(this, u"Retry", u"重试"));
  retry_->setVisible(failed);

  QString time;
  if (known) {
    const Json& record = *record_;
    // Acceptance is judged before the withdrawal time, so a record allowed again reads as allowed
    // even if it still carries revoked_at.
    const bool allowed = isAccepted(record);
    const Json* revokedAt = presentValue(record, "revoked_at");
    if (!signedIn) {
      status_->setText(pickText(this, u"Sign in to manage AI sharing permission", u"登录后可管理 AI 数据共享授权"));
    } else if (allowed) {
      status_->setText(pickText(this, u"AI data sharing: allowed", u"AI 数据共享：已允许"));
    } else if (revokedAt) {
      status_->setText(pickText(this, u"AI data sharing: revoked", u"AI 数据共享：已撤销"));
    } else {
      status_->setText(pickText(this, u"AI data sharing: not allowed", u"AI 数据共享：未允许"));
    }
    if (signedIn && (allowed || revokedAt)) {
      // A missing or unreadable time leaves the text empty, and the line is then hidden while the
      // status itself still shows.
      if (const std::optional<QDateTime> at = parseDateTime(allowed ? presentValue(record, "accepted_at") : revokedAt)) {
        time = (allowed ? pickText(this, u"Allowed at", u"允许时间") : pickText(this, u"Revoked at", u"撤销时间")) +
               pickText(this, u": ", u"：") + formatLocalTime(*at, strings(this).isChinese());
      }
    }
  }
  status_->setVisible(known);
  statusTime_->setText(time);
  statusTime_->setVisible(known && !time.isEmpty());

  revokeFailedLine_->setText(pickText(this, u"Could not withdraw permission. Try again.", u"撤回失败，请重试。"));
  // Taken from the theme at each render, so the line does not keep the colour it was first built
  // with.
  setTextColor(revokeFailedLine_, theme.colors.error);
  revokeFailedLine_->setVisible((!loading_ || reloading) && revokeFailed_);

  withdraw_->setText(saving_ ? pickText(this, u"Saving…", u"处理中…")
                             : pickText(this, u"Withdraw AI sharing permission", u"撤回 AI 数据共享授权"));
  withdraw_->setEnabled(!saving_);
  // Depends on being signed in, not on the record: after a failed load the user can still withdraw
  // without seeing the current state.
  withdraw_->setVisible((!loading_ || reloading) && signedIn);
}

bool AiSharingPage::event(QEvent* event) {
  sharing_ui::retranslateOnReparent(this, event);
  return QWidget::event(event);
}

void AiSharingPage::changeEvent(QEvent* event) {
  // Covers the page's own texts; the disclosure handles its own language change.
  if (event->type() == QEvent::LanguageChange) render();
  QWidget::changeEvent(event);
}

}  // namespace vorlix
