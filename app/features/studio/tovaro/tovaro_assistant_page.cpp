/*
 * Runs a chat with a language model about a drama draft and hands a chosen reply to the page's
 * owner. A load picks a conversation from the preferences and fetches its history; a send streams
 * a reply into a text that becomes a message once it is complete; an apply asks for confirmation
 * and passes the reply on with its target. The members hold the state and rebuild() writes it to
 * the widgets, so a changed member needs a rebuild to show. busy_ is set while a load or send runs
 * and switches off the controls that would start another. The coroutines hold a QPointer and test
 * it after waiting, before they touch members, because the page may be destroyed meanwhile.
 */
#include "app/features/studio/tovaro/tovaro_assistant_page.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QScrollBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTextCursor>
#include <QVBoxLayout>

#include <QCoro/QCoroTimer>

#include <chrono>
#include <utility>

#include "app/core/async/launch.h"
#include "app/core/errors.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/text/app_strings.h"
#include "app/core/text/white_space.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/widgets/flow_layout.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/studio/shared/tovaro/tovaro_book.h"
#include "app/features/studio/shared/tovaro/tovaro_strings.h"
#include "app/features/studio/shared/tovaro/tovaro_values.h"
#include "app/features/studio/tovaro/tovaro_workspace_page.h"
#include "app/platform/app_snack_bar.h"
#include "app/platform/keyed_rows.h"
#include "app/platform/page_scaffold.h"
#include "app/platform/system/preferences.h"

namespace vorlix {

using tovaro::field;

namespace {

constexpr char kTag[] = "[tovaro-assistant]";
// Separates what the person typed from the context runSend adds after it. runLoad cuts at the same
// text, so changing it would make the added context visible in conversations already stored.
constexpr char16_t kContextCut[] = u"\n\n---\n短剧项目：";
// Streamed text is painted at most about 60 times a second, however many pieces arrive.
constexpr int kFrameMs = 16;
constexpr int kReadSliceMs = 6;
// Counted in UTF-16 units as QString does: 4000 still reads in a label, 4001 in a scrolling text.
constexpr int kLongMessage = 4000;

// Null reads as empty, a string as it is, and other values as their JSON text, so an id may be the
// number 7 or the text "7" and both give "7".
QString textOf(const Json& value) {
  if (value.is_null()) return QString();
  return value.is_string() ? jsonToQString(value) : encodeJson(value);
}

// A draft without a usable episode number counts as episode 1.
qint64 episodeOf(const Json& draft) { return tovaro::integerValue(field(draft, "episodeNumber")).value_or(1); }

// The button is made without a text; rebuild() sets it, so that a change of language reaches it as
// well.
QPushButton* textButton(const QString& name, QWidget* parent, ButtonVariant variant = ButtonVariant::text) {
  auto* button = new QPushButton(parent);
  button->setObjectName(name);
  setButtonVariant(button, variant);
  return button;
}

struct Quick {
  const char16_t* zhLabel;
  const char16_t* enLabel;
  const char16_t* zh;
  const char16_t* en;
  const char* key;
};

// The order is fixed: quickInstruction() treats index 2 as continuing and index 3 as reviewing,
// and the loop in the constructor counts four entries.
const Quick kQuick[] = {
    {u"润色", u"Polish", u"请润色所选目标，保留人物、剧情和对白含义，只返回完整修改文本。全书须保留所有分集标记。",
     u"Polish the selected target. Preserve meaning and every episode marker. Return only the complete revised text.",
     "polish"},
    {u"扩写", u"Expand", u"请扩写所选剧本，保留人物、剧情和对白含义，只返回完整正文。",
     u"Expand the selected script, preserving characters and meaning. Return only the complete script.", "expand"},
    {u"续写", u"Continue", u"请承接当前集剧情续写下一集，只返回新一集正文。",
     u"Continue the next episode from the current plot. Return only its script.", "continue"},
    {u"审查", u"Review", u"请检查剧本逻辑、跨集一致性、对白和分镜可执行性，列出具体问题。",
     u"Review plot, continuity, dialogue and shot feasibility. List specific issues.", "review"},
};

}  // namespace

// Makes the widgets once and without texts, then lets rebuild() fill them and starts the first
// load. Only a pointer to the preferences is kept, so they must outlive the page.
TovaroAssistantPage::TovaroAssistantPage(TovaroAuthoringService authoring, Json draft, QString orgId, QString userId,
                                         QString projectId, QList<TovaroModel> models, std::function<bool()> canAuthor,
                                         Apply onApply, Preferences& preferences, QWidget* parent)
    : QWidget(parent),
      authoring_(std::move(authoring)),
      draft_(tovaroMap(draft)),
      orgId_(std::move(orgId)),
      userId_(std::move(userId)),
      projectId_(std::move(projectId)),
      models_(std::move(models)),
      canAuthor_(std::move(canAuthor)),
      onApply_(std::move(onApply)),
      preferences_(&preferences) {
  setObjectName(QStringLiteral("tovaro-assistant-page"));
  confirmer_ = [this](QString title, QString body, QString yes) { return tovaroConfirm(this, title, body, yes); };
  // One shot per start: the first new piece starts the timer, and pieces that arrive before it
  // fires are painted together.
  streamFrame_.setSingleShot(true);
  streamFrame_.setInterval(kFrameMs);
  connect(&streamFrame_, &QTimer::timeout, this, [this] { paintStream(); });

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scaffold = new PageScaffold(this);
  outer->addWidget(scaffold);
  appBar_ = new AppBar(QString(), scaffold);
  scaffold->setAppBar(appBar_);

  auto* scroll = new QScrollArea(scaffold);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(24, 16, 24, 24);
  column->setSpacing(12);

  sessionSelect_ = new ModalSelectField(body);
  sessionSelect_->setObjectName(QStringLiteral("tovaro-assistant-session"));
  column->addWidget(sessionSelect_);
  auto* sessionRow = new QHBoxLayout;
  newConversation_ = textButton(QStringLiteral("tovaro-assistant-new"), body);
  // A fresh id is not in the stored list, so the load adds it there and opens an empty
  // conversation.
  connect(newConversation_, &QPushButton::clicked, this, [this] { launch(load(tovaroNewId()), kTag); });
  checkHistory_ = textButton(QStringLiteral("tovaro-assistant-history"), body);
  // Without an id the load takes the remembered conversation again, which shows whether a reply
  // that was cut off did reach the history.
  connect(checkHistory_, &QPushButton::clicked, this, [this] { launch(load(), kTag); });
  sessionRow->addWidget(newConversation_);
  sessionRow->addWidget(checkHistory_);
  sessionRow->addStretch(1);
  column->addLayout(sessionRow);

  messageColumn_ = new QVBoxLayout;
  messageColumn_->setSpacing(8);
  column->addLayout(messageColumn_);
  messageRows_ = new KeyedRows(messageColumn_, 0, this);

  // The reply as it grows: a read-only text whose new pieces are appended, so a long reply
  // is never laid out again from its start.
  stream_ = new QPlainTextEdit(body);
  stream_->setObjectName(QStringLiteral("tovaro-assistant-stream"));
  stream_->setReadOnly(true);
  stream_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  stream_->setMinimumHeight(stream_->fontMetrics().lineSpacing() * 4 + 16);
  stream_->setMaximumHeight(stream_->fontMetrics().lineSpacing() * 16 + 16);
  column->addWidget(stream_);
  progressLabel_ = new QLabel(body);
  progressLabel_->setObjectName(QStringLiteral("tovaro-assistant-progress"));
  progressLabel_->setWordWrap(true);
  column->addWidget(progressLabel_);
  errorLabel_ = new QLabel(body);
  errorLabel_->setObjectName(QStringLiteral("tovaro-assistant-error"));
  errorLabel_->setTextFormat(Qt::PlainText);
  errorLabel_->setWordWrap(true);
  column->addWidget(errorLabel_);
  busyBar_ = new QProgressBar(body);
  busyBar_->setObjectName(QStringLiteral("tovaro-assistant-busy"));
  // Qt shows an endless busy bar when the minimum and the maximum are both 0.
  busyBar_->setRange(0, 0);
  busyBar_->setTextVisible(false);
  column->addWidget(busyBar_);

  targetSelect_ = new ModalSelectField(body);
  targetSelect_->setObjectName(QStringLiteral("tovaro-assistant-target"));
  column->addWidget(targetSelect_);
  modelSelect_ = new ModalSelectField(body);
  modelSelect_->setObjectName(QStringLiteral("tovaro-assistant-model"));
  column->addWidget(modelSelect_);

  auto* quickRow = new QWidget(body);
  auto* flow = new FlowLayout(quickRow, 0, 8);
  for (int i = 0; i < 4; ++i) {
    QPushButton* button = textButton(QStringLiteral("tovaro-assistant-quick-") + QLatin1String(kQuick[i].key), quickRow,
                                     ButtonVariant::outlined);
    connect(button, &QPushButton::clicked, this, [this, i] { quickInstruction(i); });
    flow->addWidget(button);
    quick_.append(button);
  }
  column->addWidget(quickRow);

  input_ = new QPlainTextEdit(body);
  input_->setObjectName(QStringLiteral("tovaro-assistant-input"));
  const int line = input_->fontMetrics().lineSpacing();
  input_->setMinimumHeight(line * 3 + 16);
  input_->setMaximumHeight(line * 10 + 16);
  // Setting the cut text fires this signal again, but by then the size is at the limit, so the
  // second pass ends the recursion.
  connect(input_, &QPlainTextEdit::textChanged, this, [this] {
    const QString typed = input_->toPlainText();
    if (typed.size() > tovaro::kAssistantInputLimit) input_->setPlainText(typed.left(tovaro::kAssistantInputLimit));
  });
  column->addWidget(input_);

  auto* sendRow = new QHBoxLayout;
  send_ = textButton(QStringLiteral("tovaro-assistant-send"), body, ButtonVariant::filled);
  connect(send_, &QPushButton::clicked, this, [this] { launch(send(), kTag); });
  stop_ = textButton(QStringLiteral("tovaro-assistant-stop"), body);
  connect(stop_, &QPushButton::clicked, this, [this] {
    // Only signals the token. runSend() then reports the stop and resets cancel_, which hides this
    // button.
    if (cancel_) cancel_->cancel();
  });
  sendRow->addWidget(send_);
  sendRow->addWidget(stop_);
  sendRow->addStretch(1);
  column->addLayout(sendRow);
  column->addStretch(1);
  scroll->setWidget(body);
  scaffold->setBody(scroll);

  // Must come after the last widget is made, since rebuild() uses them without testing for null.
  rebuild();
  launch(load(), kTag);
}

// Tells a running request to stop waiting. The coroutine itself learns from its QPointer that the
// page is gone.
TovaroAssistantPage::~TovaroAssistantPage() {
  if (cancel_) cancel_->cancel();
}

QString TovaroAssistantPage::text(QStringView zh, QStringView en) const {
  return TovaroStrings(strings(this)).tovaroText(zh, en);
}

// Starts with a line break because runSend() appends it directly to the text of the failure.
QString TovaroAssistantPage::resendWarning() {
  return QString::fromUtf16(u"\n已提交的请求请先核对会话，勿重复发送 / Check conversation before resending.");
}

// Rethrows the stored exception to sort it by type. The two types with a message() of their own
// stand before std::exception, because handlers are tried in order and a general one would catch
// derived types first.
QString TovaroAssistantPage::printed(std::exception_ptr failure) const {
  try {
    std::rethrow_exception(failure);
  } catch (const ApiRequestException& e) {
    return e.message();
  } catch (const FormatException& e) {
    return e.message();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}

// User, organisation and project are all part of the key, so the conversations of two accounts on
// one device stay apart. The key itself holds the id of the open conversation; with ":sessions"
// appended it holds the list.
QString TovaroAssistantPage::key() const {
  return QStringLiteral("vorlix-comic-chat:") + userId_ + u':' + orgId_ + u':' + projectId_;
}

// Settled on first use and then kept: the draft's "chatModel" if it is a text, otherwise the first
// model offered, otherwise empty. A choice in the model field replaces it.
QString TovaroAssistantPage::model() {
  if (!model_) {
    const Json& chosen = field(field(draft_, "settings"), "chatModel");
    model_ = chosen.is_string() ? jsonToQString(chosen) : models_.isEmpty() ? QString() : models_.first().name;
  }
  return *model_;
}

void TovaroAssistantPage::setTarget(const QString& id) {
  target_ = id;
  rebuild();
}

// Builds the list anew on each call, with labels in the language of now. target_ keeps only an id,
// and runSend() looks the rest up here again, so an id must come out the same each time: the
// character "c1" gives "characters:c1:description" and "characters:c1:prompt".
Json TovaroAssistantPage::targets() const {
  Json list = Json::array();
  const qint64 episode = episodeOf(draft_);
  auto add = [&list](QString id, QString label, Json fields) {
    Json target = {{"id", jsonString(id)}, {"label", jsonString(label)}};
    for (auto it = fields.begin(); it != fields.end(); ++it) target[it.key()] = it.value();
    list.push_back(std::move(target));
  };
  add(QStringLiteral("episode"), text(u"当前集剧本", u"Current episode"), {{"kind", "episode"}, {"number", episode}});
  // For a draft at episode 3 this target carries the number 4. rebuild() leaves it out of the
  // choices when the number passes the highest episode allowed.
  add(QStringLiteral("next"), text(u"续写下一集", u"Continue next episode"), {{"kind", "episode"}, {"number", episode + 1}});
  add(QStringLiteral("book"), text(u"全书剧本", u"Full book"), {{"kind", "book"}});
  add(QStringLiteral("review"), text(u"审查 / 分析（不应用）", u"Review / analyze"), {{"kind", "review"}});
  for (const char* group : {"characters", "scenes"}) {
    for (const Json& row : tovaroRows(field(draft_, group))) {
      const QString assetId = tovaroAssetId(row);
      for (const char* fieldName : {"description", "prompt"}) {
        const QString label = textOf(field(row, "name")) + QStringLiteral(" · ") +
                              (QLatin1String(fieldName) == QLatin1String("description") ? text(u"设定", u"Profile")
                                                                                        : text(u"图像提示词", u"Image prompt"));
        add(QLatin1String(group) + u':' + assetId + u':' + QLatin1String(fieldName), label,
            {{"kind", "asset"}, {"group", group}, {"assetId", jsonString(assetId)}, {"field", fieldName}});
      }
    }
  }
  // Costumes are not part of the character's row; they are found under webDetails, assets, the
  // character's id, costumes.
  const Json assets = tovaroMap(field(tovaroMap(field(draft_, "webDetails")), "assets"));
  for (const Json& row : tovaroRows(field(draft_, "characters"))) {
    const QString assetId = tovaroAssetId(row);
    for (const Json& costume : tovaroRows(field(tovaroMap(field(assets, assetId.toStdString())), "costumes"))) {
      const QString costumeId = textOf(field(costume, "id"));
      add(QStringLiteral("costume:") + assetId + u':' + costumeId,
          textOf(field(row, "name")) + QStringLiteral(" · ") + textOf(field(costume, "name")) + QStringLiteral(" · ") +
              text(u"服饰提示词", u"Costume prompt"),
          {{"kind", "asset"},
           {"group", "characters"},
           {"assetId", jsonString(assetId)},
           {"costumeId", field(costume, "id")},
           {"field", "prompt"}});
    }
  }
  // The id is turned into text for the target's key, while "shotId" keeps the JSON value as it is,
  // because runSend() compares it with the shot's own id.
  for (const Json& shot : tovaroRows(field(draft_, "shots"))) {
    add(QStringLiteral("shot:") + textOf(field(shot, "id")),
        textOf(field(shot, "name")) + QStringLiteral(" · ") + text(u"镜头组提示词", u"Group prompt"),
        {{"kind", "shot-group"}, {"number", episode}, {"shotId", field(shot, "id")}});
  }
  return list;
}

// Replaces the text in the input and sends nothing by itself. Continuing and reviewing also choose
// their target; polishing and expanding keep the one selected.
void TovaroAssistantPage::quickInstruction(int index) {
  if (index < 0 || index >= 4) return;
  input_->setPlainText(text(kQuick[index].zh, kQuick[index].en));
  if (index == 2) target_ = QStringLiteral("next");
  if (index == 3) target_ = QStringLiteral("review");
  rebuild();
}

// Qt sends this event when the translation changes. The texts here are set by hand, so they have
// to be written again.
void TovaroAssistantPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) rebuild();
}

// Writes the whole state to the widgets and may be called at any time after construction, also in
// the middle of a stream. It starts no request.
void TovaroAssistantPage::rebuild() {
  appBar_->setTitle(text(u"短剧创作助手", u"Short drama assistant"));
  QList<ModalSelectOption> sessionOptions;
  for (const Json& entry : sessions_) {
    // A conversation still under the title it was opened with reads it in the language of now.
    QString title = textOf(field(entry, "title"));
    if (title == QStringLiteral("New conversation") || title == QString::fromUtf16(u"新对话")) {
      title = text(u"新对话", u"New conversation");
    }
    sessionOptions.append({textOf(field(entry, "id")), title});
  }
  sessionSelect_->setLabel(text(u"会话", u"Conversation"));
  sessionSelect_->setOptions(sessionOptions);
  // An invalid value selects nothing, as before the first load has settled on an id.
  sessionSelect_->setValue(sessionId_.isEmpty() ? QVariant() : QVariant(sessionId_));
  // While busy the field gets no handler, so a choice cannot start a second load over the one
  // running. The target and model fields follow the same rule.
  sessionSelect_->setOnChanged(busy_ ? ModalSelectField::OnChanged() : [this](const QVariant& value) {
    launch(load(value.toString()), kTag);
  });
  newConversation_->setText(text(u"新对话", u"New conversation"));
  newConversation_->setEnabled(!busy_);
  checkHistory_->setText(text(u"核对历史", u"Check history"));
  checkHistory_->setEnabled(!busy_);

  rebuildMessages();
  paintStream();
  progressLabel_->setText(progress_);
  progressLabel_->setVisible(!progress_.isEmpty());
  errorLabel_->setText(error_.value_or(QString()));
  errorLabel_->setVisible(error_.has_value());
  busyBar_->setVisible(busy_);

  QList<ModalSelectOption> targetOptions;
  for (const Json& target : targets()) {
    const std::optional<qint64> number = tovaro::integerValue(field(target, "number"));
    // Targets without a number, such as assets and the full book, pass this test.
    if (number && *number > tovaro::kMaxEpisodeNumber) continue;
    targetOptions.append({textOf(field(target, "id")), textOf(field(target, "label"))});
  }
  targetSelect_->setLabel(text(u"应用目标", u"Apply target"));
  targetSelect_->setOptions(targetOptions);
  targetSelect_->setValue(target_);
  targetSelect_->setOnChanged(busy_ ? ModalSelectField::OnChanged() : [this](const QVariant& value) {
    setTarget(value.toString());
  });
  QList<ModalSelectOption> modelOptions;
  for (const TovaroModel& m : models_) modelOptions.append({m.name, m.displayName});
  modelSelect_->setLabel(text(u"模型", u"Model"));
  modelSelect_->setOptions(modelOptions);
  modelSelect_->setValue(model());
  modelSelect_->setOnChanged(busy_ ? ModalSelectField::OnChanged() : [this](const QVariant& value) {
    model_ = value.toString();
    rebuild();
  });
  for (int i = 0; i < quick_.size(); ++i) {
    quick_[i]->setText(text(kQuick[i].zhLabel, kQuick[i].enLabel));
    quick_[i]->setEnabled(!busy_);
  }
  input_->setPlaceholderText(text(u"输入要求（发送后按用量计费）", u"Instructions (billed when sent)"));
  send_->setText(text(u"发送", u"Send"));
  send_->setEnabled(!busy_);
  stop_->setText(text(u"停止等待", u"Stop waiting"));
  // cancel_ is set only during a send, so a load shows the busy bar but no stop button.
  stop_->setVisible(cancel_.has_value());
}

void TovaroAssistantPage::rebuildMessages() {
  // One card per message of the conversation, by its place in it: a message that stays keeps
  // its card (an Apply held by the keyboard keeps the focus), a new one gets a card at the end.
  // A long answer reads in a scrolling text, a short one in a label, so the kind is in the key.
  // So is whether it can be applied (an answer that is no review).
  QStringList keys;
  for (std::size_t i = 0; i < messages_.size(); ++i) {
    const Json& message = messages_[i];
    const bool isLong = textOf(field(message, "content")).size() > kLongMessage;
    const bool applies = field(message, "role") == "assistant" && field(field(message, "target"), "kind") != "review";
    // The third message of session "s1", short and applicable, gets the key "s1#2SA". A message
    // whose length crosses the limit changes its key and with it gets a card of the other kind.
    keys << sessionId_ + u'#' + QString::number(i) + (isLong ? u'L' : u'S') + (applies ? u'A' : u'N');
  }
  // Reads the place back from the key: "s1#2SA" gives "2SA" after the last '#', and without its
  // two letters 2. Searching from the end keeps a '#' within the session id from mattering.
  const auto indexOf = [](const QString& key) {
    return key.mid(key.lastIndexOf(u'#') + 1).chopped(2).toInt();
  };
  // Makes the card's widgets only; the texts come from update below, which needs the object names
  // given here.
  const auto make = [this, indexOf](const QString& key) -> QWidget* {
    const int index = indexOf(key);
    QFrame* card = themedCard(QStringLiteral("tovaro-assistant-message"));
    auto* column = new QVBoxLayout(card);
    if (key.at(key.size() - 2) == u'L') {
      // A long answer in a scrolling read-only text: a wrapped label would lay it all out at once.
      auto* content = new QPlainTextEdit(card);
      content->setObjectName(QStringLiteral("tovaro-assistant-message-text"));
      content->setReadOnly(true);
      content->setMinimumHeight(content->fontMetrics().lineSpacing() * 8 + 16);
      column->addWidget(content);
    } else {
      auto* content = new QLabel(card);
      content->setObjectName(QStringLiteral("tovaro-assistant-message-text"));
      content->setTextFormat(Qt::PlainText);
      content->setWordWrap(true);
      // A wrapped label is as wide as its longest word: a long unbroken run (a link, a token)
      // would widen the card past the list and take its Apply button out of reach. The card
      // keeps the list's width and the run is cut at its edge instead.
      QSizePolicy policy = content->sizePolicy();
      policy.setHorizontalPolicy(QSizePolicy::Ignored);
      content->setSizePolicy(policy);
      content->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
      column->addWidget(content);
    }
    if (key.endsWith(u'A')) {
      QPushButton* apply = textButton(QStringLiteral("tovaro-assistant-apply"), card);
      // The message the card shows when pressed, not the one it was made for.
      connect(apply, &QPushButton::clicked, this, [this, index] {
        // Another conversation with fewer messages may have been loaded by then, so the place is
        // tested first. apply() takes its own copy of the message.
        if (index < static_cast<int>(messages_.size())) launch(this->apply(messages_[index]), kTag);
      });
      column->addWidget(apply, 0, Qt::AlignRight);
    }
    return card;
  };
  const auto update = [this, indexOf](QWidget* card, const QString& key) {
    const Json& message = messages_[indexOf(key)];
    const QString contentText = textOf(field(message, "content"));
    // A card holds either the scrolling text or the label under this name, so just one of the two
    // searches finds it.
    if (auto* plain = card->findChild<QPlainTextEdit*>(QStringLiteral("tovaro-assistant-message-text"))) {
      // Setting the text again would lose the reader's selection and scroll position, so an
      // unchanged text is left alone.
      if (plain->toPlainText() != contentText) plain->setPlainText(contentText);
    } else if (auto* label = card->findChild<QLabel*>(QStringLiteral("tovaro-assistant-message-text"))) {
      if (label->text() != contentText) label->setText(contentText);
    }
    if (auto* apply = card->findChild<QPushButton*>(QStringLiteral("tovaro-assistant-apply"))) {
      apply->setText(text(u"应用回复", u"Apply response"));
      apply->setEnabled(!busy_);
    }
  };
  messageRows_->sync(keys, make, update);
}

void TovaroAssistantPage::scheduleStream() {
  // A running timer is not started again; otherwise a steady flow of pieces would keep putting the
  // paint off.
  if (!streamFrame_.isActive()) streamFrame_.start();
}

// Brings the widget up to streamText_. streamShown_ counts the units already on display: with 5
// shown and 8 received, only the last 3 are inserted.
void TovaroAssistantPage::paintStream() {
  // rebuild() paints directly as well, and a frame still pending would then have nothing left to
  // do.
  streamFrame_.stop();
  // The reply follows its new text while the reader stays at its end; scrolled up, it stays put.
  QScrollBar* bar = stream_->verticalScrollBar();
  // Measured before the text changes, because new lines raise the maximum and the reader would
  // then seem to have scrolled up. Two steps of tolerance still count as the end.
  const bool following = bar->value() >= bar->maximum() - 2;
  const auto follow = qScopeGuard([bar, following] {
    if (following) bar->setValue(bar->maximum());
  });
  // The length alone cannot reveal a restart: if 10 units were shown and a new reply has grown to
  // 12 before this frame, the last 2 would be added to the old text. The flag forces a full
  // replacement.
  if (streamReset_ || streamShown_ > streamText_.size()) {
    stream_->setPlainText(streamText_);
    streamShown_ = streamText_.size();
    streamReset_ = false;
    ++streamRepaints_;
  } else if (streamShown_ < streamText_.size()) {
    // A cursor of its own writes at the end of the document without first moving the widget's
    // cursor there.
    QTextCursor end(stream_->document());
    end.movePosition(QTextCursor::End);
    end.insertText(streamText_.mid(streamShown_));
    streamShown_ = streamText_.size();
    ++streamRepaints_;
  }
  stream_->setVisible(!streamText_.isEmpty());
}

// Shows waiting text at once instead of at the next frame.
void TovaroAssistantPage::flushStream() { paintStream(); }

// ---- load --------------------------------------------------------------------------------

QCoro::Task<void> TovaroAssistantPage::load(std::optional<QString> sessionId) { return runLoad(std::move(sessionId)); }

// Opens the given conversation, or without an id the remembered one, or a new one if none is
// remembered. It does not test busy_ itself; the controls that start it are switched off while
// busy_ is set.
QCoro::Task<void> TovaroAssistantPage::runLoad(std::optional<QString> sessionId) {
  QPointer<TovaroAssistantPage> self(this);
  busy_ = true;
  error_.reset();
  rebuild();
  std::exception_ptr failure;
  try {
    // Without the right to author nothing is read or requested, and the page just leaves the busy
    // state again.
    if (canAuthor_ && canAuthor_()) {
      const QString k = key();
      const QString id = sessionId ? *sessionId : preferences_->getString(k).value_or(tovaroNewId());
      sessionId_ = id;
      // Stored text that does not parse counts as an empty list, so damaged preferences cannot
      // stop the page from opening.
      const std::optional<Json> stored =
          tryParseJson(preferences_->getString(k + QString::fromLatin1(":sessions")).value_or(QString::fromLatin1("[]")).toUtf8());
      Json list = tovaroRows(stored.value_or(Json::array()));
      bool known = false;
      for (const Json& entry : list) known = known || jsonToQString(field(entry, "id")) == id;
      // A new conversation goes to the front, so the limit below drops entries from the end, those
      // added longest ago.
      if (!known) {
        Json fresh = {{"id", jsonString(id)}, {"title", jsonString(text(u"新对话", u"New conversation"))}};
        list.insert(list.begin(), std::move(fresh));
      }
      while (list.size() > static_cast<std::size_t>(tovaro::kAssistantSessions)) list.erase(list.end() - 1);
      sessions_ = list;
      // Saved before the history is requested, so the choice is remembered even if that request
      // fails.
      preferences_->setString(k, id);
      preferences_->setString(k + QString::fromLatin1(":sessions"), encodeJson(list));
      rebuild();
      // The request uses this copy, which lives in the coroutine's frame; the member would vanish
      // with the page during the wait.
      TovaroAuthoringService authoring = authoring_;
      const Json history = co_await authoring.chatHistory(orgId_, id);
      if (self) {
        Json shown = Json::array();
        const QString cut = QString::fromUtf16(kContextCut);
        for (const Json& row : history) {
          Json copied = row;
          if (field(row, "role") == "user") {
            const QString content = textOf(field(row, "content"));
            // A stored message "Polish it" followed by the marker and the context is shown as
            // "Polish it". Messages without the marker stay whole, and replies are not cut at all.
            const qsizetype at = content.indexOf(cut);
            if (at >= 0) copied["content"] = jsonString(content.left(at));
          }
          shown.push_back(std::move(copied));
        }
        messages_ = std::move(shown);
        // The history now holds the finished replies, so the text of an earlier stream must not
        // stand below them.
        streamText_.clear();
        streamReset_ = true;
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The failure is kept until here because it may only be written to the page once the page is
  // known to exist.
  if (!self) co_return;
  if (failure) error_ = printed(failure);
  busy_ = false;
  rebuild();
}

// ---- send --------------------------------------------------------------------------------

QCoro::Task<void> TovaroAssistantPage::send() { return runSend(); }

// Works in a fixed order: test and gather, show the question as sent, read the stream, then settle
// the state. Until the checks are passed the typed text stays in the input, so a refusal loses
// nothing.
QCoro::Task<void> TovaroAssistantPage::runSend() {
  QPointer<TovaroAssistantPage> self(this);
  // Returns before any state is touched, so a second press during a running send changes nothing.
  if (busy_ || !canAuthor_ || !canAuthor_()) co_return;
  const QString content = trimWhiteSpace(input_->toPlainText());
  if (content.isEmpty()) co_return;
  // Stays an empty object when target_ names something that is no longer in the list.
  Json target = Json::object();
  for (const Json& candidate : targets()) {
    if (jsonToQString(field(candidate, "id")) == target_) target = candidate;
  }
  const bool book = target_ == QLatin1String("book");
  const QString script = book ? tovaroBookText(draft_) : textOf(field(draft_, "script"));
  // A full book and a single script have limits of their own, both counted in UTF-16 units. Too
  // long a text is refused rather than shortened, before anything is sent.
  if (script.size() > (book ? tovaro::kAssistantBookLimit : tovaro::kAssistantScriptLimit)) {
    error_ = QString::fromUtf16(u"内容过长，请按集处理 / Script too long. Work episode by episode.");
    rebuild();
    co_return;
  }
  Json material = Json::object();
  const Json& kind = field(target, "kind");
  // A costume target has this kind too, so it sends the whole character with all its details, and
  // the target's "costumeId" tells which costume is meant.
  if (kind == "asset") {
    const std::string group = textOf(field(target, "group")).toStdString();
    const QString assetId = textOf(field(target, "assetId"));
    for (const Json& row : tovaroRows(field(draft_, group))) {
      if (tovaroAssetId(row) != assetId) continue;
      material = Json::object();
      material["asset"] = row;
      material["details"] = field(field(field(draft_, "webDetails"), "assets"), assetId.toStdString());
      break;
    }
  } else if (kind == "shot-group") {
    // If the shot is not found, the material is sent as the text "null".
    material = nullptr;
    for (const Json& shot : tovaroRows(field(draft_, "shots"))) {
      if (tovaro::plainEquals(field(shot, "id"), field(target, "shotId"))) {
        material = shot;
        break;
      }
    }
  }
  // Cut as text and not as JSON, so long material may end in the middle of a value. It goes into
  // the message only as reading matter.
  const QString materialText = encodeJson(material).left(tovaro::kAssistantExcerpt);
  // Everything from the marker on is context for the model. A single script is shortened to the
  // excerpt length, while a book goes whole, since its length was tested above.
  const QString sent = content + QString::fromUtf16(kContextCut) + textOf(field(draft_, "title")) +
                       QString::fromUtf16(u"\n当前集：") + QString::number(episodeOf(draft_)) +
                       QString::fromUtf16(u"\n风格：") + textOf(field(draft_, "style")) + QString::fromUtf16(u"\n目标：") +
                       encodeJson(target) + QString::fromUtf16(u"\n素材资料：") + materialText +
                       QString::fromUtf16(u"\n剧本：\n") + (book ? script : script.left(tovaro::kAssistantExcerpt)) +
                       QString::fromUtf16(u"\n请只提供创作建议或剧本文本，不执行项目外部操作。");

  busy_ = true;
  error_.reset();
  streamText_.clear();
  streamReset_ = true;
  Json asked = Json::object();
  asked["role"] = "user";
  // The list keeps only the typed words, not the context sent with them, which matches what
  // runLoad() shows later.
  asked["content"] = jsonString(content);
  messages_.push_back(std::move(asked));
  input_->clear();
  // Each send gets a token of its own. It must be set before rebuild(), which shows the stop
  // button only when cancel_ holds one.
  cancel_ = CancelToken();
  const CancelToken token = *cancel_;
  rebuild();

  std::exception_ptr failure;
  try {
    // The question just added is the only message, so the conversation takes its title from it.
    // Later questions leave the title alone.
    if (messages_.size() == 1) {
      for (Json& entry : sessions_) {
        if (jsonToQString(field(entry, "id")) == sessionId_) entry["title"] = jsonString(content.left(tovaro::kAssistantTitleLength));
      }
      preferences_->setString(key() + QString::fromLatin1(":sessions"), encodeJson(sessions_));
      rebuild();
    }
    if (canAuthor_ && canAuthor_()) {
      Json body = Json::object();
      body["session_id"] = jsonString(sessionId_);
      body["content"] = jsonString(sent);
      body["model"] = jsonString(model());
      // A copy in the frame, as in runLoad(): the stream is read across many waits, and the page
      // may go during one of them.
      TovaroAuthoringService authoring = authoring_;
      QCoro::AsyncGenerator<Json> events = authoring.chat(orgId_, std::move(body), token);
      bool replied = false;
      // Events that arrive together are read in one go; the window gets its turn every few
      // milliseconds so a long burst never holds a frame.
      QElapsedTimer slice;
      slice.start();
      auto event = co_await events.begin();
      while (event != events.end()) {
        if (slice.elapsed() >= kReadSliceMs) {
          // A sleep of zero hands control to the event loop once, so waiting input and paints are
          // handled before reading goes on.
          co_await QCoro::sleepFor(std::chrono::milliseconds(0));
          slice.restart();
        }
        // Stands after both waits, the one for the event and the one for the event loop, and
        // before the first use of a member.
        if (!self) co_return;
        // Refers to the generator's current event and is valid only until the step to the next
        // one.
        const Json& e = *event;
        const Json& name = field(e, "event");
        if (name == "delta") {
          streamText_ += textOf(field(e, "content"));
          scheduleStream();
        } else if (name == "reset") {
          streamText_.clear();
          streamReset_ = true;
          scheduleStream();
        } else if (name == "progress") {
          progress_ = textOf(field(e, "content"));
          progressLabel_->setText(progress_);
          progressLabel_->setVisible(!progress_.isEmpty());
        } else if (name == "error") {
          // Thrown rather than shown here, so that it takes the common path below and gets the
          // warning about sending again.
          const Json& message = field(e, "error");
          throw FormatException(message.is_string() && !jsonToQString(message).isEmpty() ? jsonToQString(message)
                                                                                       : QString::fromLatin1("Chat interrupted"));
        } else if (name == "done") {
          const Json message = tovaroMap(field(e, "message"));
          // An end without text, or one whose status is "failed", is an error and adds no message,
          // so no empty answer can be applied.
          if (textOf(field(message, "content")).isEmpty() ||
              field(field(message, "metadata"), "response_status") == "failed") {
            throw FormatException(QString::fromLatin1("AI response failed."));
          }
          Json reply = message;
          reply["role"] = "assistant";
          // The target as it was when the question was sent. Choosing another one while the reply
          // runs does not change where this reply will go.
          reply["target"] = target;
          messages_.push_back(std::move(reply));
          // The reply now stands among the messages; left in the stream it would show twice.
          streamText_.clear();
          streamReset_ = true;
          progress_.clear();
          replied = true;
          // busy_ is still set here, so the new card's apply button stays off until the stream has
          // ended.
          rebuild();
        }
        co_await ++event;
      }
      if (!self) co_return;
      // A stream that ends without "done" is a failure even if text arrived. That text is not
      // cleared and stays readable under the messages.
      if (!replied) {
        throw FormatException(
            QString::fromUtf16(u"连接中断，请核对历史后再发送 / Stream interrupted. Check history before resending."));
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  // A stop can also take effect after the reply is complete, when nothing was thrown; the
  // cancelled token still brings up a message and the warning.
  if (failure || token.isCancelled()) {
    const QString shown = failure ? printed(failure) : QString::fromLatin1("Request cancelled");
    error_ = shown + resendWarning();
  }
  busy_ = false;
  // Reset before the rebuild, which hides the stop button on this account.
  cancel_.reset();
  rebuild();
}

// ---- apply -------------------------------------------------------------------------------

QCoro::Task<void> TovaroAssistantPage::apply(Json message) { return runApply(std::move(message)); }

// Owns its message, because messages_ may be replaced while the question is open. Declining leaves
// everything as it was.
QCoro::Task<void> TovaroAssistantPage::runApply(Json message) {
  QPointer<TovaroAssistantPage> self(this);
  if (busy_ || !canAuthor_ || !canAuthor_()) co_return;
  const QString title = text(u"确认应用", u"Confirm application");
  const QString body =
      text(u"将此回复应用到对应目标？剧本原文会保留到历史版本。", u"Apply this response to its target? Previous script text is kept in history.");
  const QString yes = text(u"应用", u"Apply");
  // A local copy keeps the function alive during the wait, even if the page and its member are
  // destroyed while the dialog is open.
  Confirmer confirmer = confirmer_;
  const bool confirmed = co_await confirmer(title, body, yes);
  // The right to author is asked for again, since it may have been withdrawn while the dialog was
  // open.
  if (!self || !confirmed || !canAuthor_ || !canAuthor_()) co_return;
  std::exception_ptr failure;
  try {
    // Copied for the same reason as the confirmer. The owner decides what the target means; an
    // exception it throws is shown as the page's error.
    Apply onApply = onApply_;
    const Json target = tovaroMap(field(message, "target"));
    co_await onApply(target, textOf(field(message, "content")));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    error_ = printed(failure);
    rebuild();
    co_return;
  }
  // Reached only when the owner's function ended without an exception, so a failed application is
  // not announced as done.
  AppSnackBar::show(this, text(u"已应用到草稿，请检查并保存。", u"Applied to draft. Review and save."),
                    std::chrono::seconds(4));
}

}  // namespace vorlix
