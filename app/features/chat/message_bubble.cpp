/*
 * Builds and updates the widget for one chat message: a tool line, a run row, the bubble with
 * images and text, optional run media, and a row of action buttons. build() creates the fixed
 * widgets once; after that every change goes through refresh(), which first turns inputs_ and
 * presentation_ into flags_ and then sets texts, visibility and states from them. Theme and
 * language events lead to restyle() for fonts and colours, to refresh(), or to both. Button clicks
 * and image events are passed on to the callbacks in inputs_, each checked for presence first.
 * build() must run before refresh() and restyle(), because both use the child pointers directly.
 */
#include "app/features/chat/message_bubble.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "app/core/async/launch.h"
#include "app/core/text/app_strings.h"
#include "app/core/text/live_elapsed_time.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/flow_layout.h"
#include "app/features/chat/chat_page_keys.h"
#include "app/features/chat/markdown_image.h"
#include "app/features/chat/markdown_message_content.h"
#include "app/features/chat/message_widgets.h"
#include "app/platform/clipboard.h"
#include "app/platform/system/clock.h"

namespace vorlix {
namespace {

// Lucide glyphs of the action row.
constexpr char32_t kRetryGlyph = 0xE148;       // rotate-ccw
constexpr char32_t kRegenerateGlyph = 0xE145;  // refresh-cw
constexpr char32_t kHelpfulGlyph = 0xE18A;     // thumbs-up
constexpr char32_t kNotHelpfulGlyph = 0xE189;  // thumbs-down
constexpr char32_t kReportGlyph = 0xE0D1;      // flag
constexpr char32_t kCopyGlyph = 0xE09E;        // copy
constexpr char32_t kQuoteGlyph = 0xE239;       // quote
constexpr char32_t kSaveImageGlyph = 0xE53C;   // image-down

// The horizontal padding is also taken off twice from the column's maximum width, 2 * 12 = 24, to
// limit the markdown and error widths in build(). Changing it moves both together.
constexpr int kBodyPaddingH = 12;
constexpr int kBodyPaddingV = 10;
constexpr int kImageGap = 8;

// Scales the alpha the colour already has instead of replacing it: an alpha of 0.5 with an opacity
// of 0.62 gives 0.31. The colour is taken by value, so the theme's own colour stays as it was.
QColor withOpacity(QColor color, qreal opacity) {
  color.setAlphaF(color.alphaF() * opacity);
  return color;
}

// Sets both text roles, so the colour applies whichever of the two the widget paints its text
// with. The other palette entries are kept.
void setTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

// The image URLs of the content parts that parse strictly: only those are shown.
QStringList shownImageUrls(const ChatMessage& message) {
  QStringList out;
  for (const QString& url : message.imageUrls()) {
    // The original string is kept, not the parsed form, because refreshImages() compares these
    // strings to decide which image widgets can stay.
    if (QUrl(url, QUrl::StrictMode).isValid()) out.append(url);
  }
  return out;
}

// Reads one string from the message metadata. Absent metadata, metadata that is not an object, a
// missing key and a value of another type all give nullopt; an empty string still counts as a
// value. The type check has to come before get_ref, which throws on a mismatch.
std::optional<QString> metadataText(const ChatMessage& message, const char* key) {
  if (!message.metadata || !message.metadata->is_object()) return std::nullopt;
  const auto it = message.metadata->find(key);
  if (it == message.metadata->end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get_ref<const std::string&>());
}

// The rounded box of a message: its fill and its outline (none when transparent).
class BubbleBox : public QWidget {
 public:
  explicit BubbleBox(QWidget* parent) : QWidget(parent) { followTheme(this); }

  // Both fields are set by refresh(), which must call update() afterwards because they are plain
  // members and do not repaint by themselves.
  bool user = false;
  bool failed = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    const ColorRoles& c = themeOf(this).colors;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half pixel inset centres the 1 px outline inside the widget: at a width of 100 the path
    // runs from 0.5 to 99.5, so the stroke covers 0 to 100 and is not cut off at the edges.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(shape, user ? c.surfaceContainerHigh : c.surface);
    // Failure is tested first, so a failed user message gets the error outline and not the user
    // one. Other messages without an error get a transparent colour, which skips the drawing
    // below.
    const QColor border = failed ? c.error : user ? c.outline : QColor(Qt::transparent);
    if (border.alpha() > 0) {
      painter.setPen(QPen(border, 1));
      painter.drawPath(shape);
    }
  }
};

}  // namespace

// Stands in for the reply text when the viewer has reported a message. computeFlags() and
// refresh() each make this substitution, and they must agree, or the flags would describe a
// different text from the one on screen.
QString MessageBubble::hiddenNotice(const AppStrings& table) {
  return pickText(table, u"This response has been hidden. Thank you for your report; it will be reviewed.",
                  u"此回答已被屏蔽，感谢您的反馈，我们将进行审核。");
}

MessageBubble::MessageBubble(MessageBubbleInputs inputs, MessageBubbleEnvironment environment, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)), env_(std::move(environment)),
      look_(std::make_unique<ScopeLook>()) {
  // Reads the member, not the parameter, whose content has already been moved into inputs_.
  presentation_ = MessagePresentation::from(inputs_.message);
  build();
  refresh();
}

MessageBubble::~MessageBubble() = default;

// Takes a whole new set of inputs. The presentation is derived again only when the message
// differs, but refresh() runs in any case, since callbacks, rating, submission or stream start may
// have changed while the message stayed equal.
void MessageBubble::setInputs(MessageBubbleInputs inputs) {
  // Has to be compared before the move below overwrites the old message.
  const bool changed = !(inputs.message == inputs_.message);
  inputs_ = std::move(inputs);
  if (changed) presentation_ = MessagePresentation::from(inputs_.message);
  refresh();
}

// Covers the images from the message's image URLs, not those laid into the markdown text. Entries
// whose widget is already gone are left out.
QList<MarkdownImage*> MessageBubble::images() const {
  QList<MarkdownImage*> out;
  for (const QPointer<MarkdownImage>& image : images_) {
    if (image) out.append(image);
  }
  return out;
}

QList<MessageActionButton*> MessageBubble::visibleActions() const {
  QList<MessageActionButton*> out;
  // isHidden() reports the button's own state, not that of its parents, so a button is listed even
  // while the action row or the window is not on screen.
  for (MessageActionButton* b : {retry_, regenerate_, like_, dislike_, report_, copy_, quote_, saveImage_}) {
    if (!b->isHidden()) out.append(b);
  }
  return out;
}

void MessageBubble::build() {
  outer_ = new QHBoxLayout(this);
  outer_->setContentsMargins(0, 0, 0, 0);
  outer_->setSpacing(0);
  column_ = new QWidget(this);
  column_->setObjectName(QStringLiteral("message-column"));
  column_->setMaximumWidth(kMaxWidth);
  // The layout holds stretch, column, stretch at indexes 0, 1 and 2. refresh() changes the
  // stretches by index, so nothing may be inserted before them without adjusting it.
  outer_->addStretch(0);
  outer_->addWidget(column_);
  outer_->addStretch(1);

  columnLayout_ = new QVBoxLayout(column_);
  columnLayout_->setContentsMargins(0, 0, 0, 0);
  columnLayout_->setSpacing(6);

  toolLine_ = new ToolStatusLine(QString(), column_);
  toolLine_->setObjectName(QStringLiteral("message-tool-status"));

  runRow_ = new QWidget(column_);
  runRow_->setObjectName(QStringLiteral("message-run-row"));
  auto* runLayout = new FlowLayout(runRow_, 10, 4);
  runStatus_ = new CyclingDotsText(QString(), runRow_, env_.dotsInterval);
  runStatus_->setObjectName(QStringLiteral("message-run-status"));
  stop_ = makeStopButton(runRow_);
  connect(stop_, &QPushButton::clicked, this, [this] {
    if (inputs_.onStop) inputs_.onStop();
  });
  runLayout->addWidget(runStatus_);
  runLayout->addWidget(stop_);

  body_ = new BubbleBox(column_);
  body_->setObjectName(QStringLiteral("message-body"));
  bodyLayout_ = new QVBoxLayout(body_);
  bodyLayout_->setContentsMargins(kBodyPaddingH, kBodyPaddingV, kBodyPaddingH, kBodyPaddingV);
  bodyLayout_->setSpacing(0);
  imageColumn_ = new QWidget(body_);
  imageColumn_->setObjectName(QStringLiteral("message-images"));
  imageColumn_->setFixedWidth(kImageWidth);
  imageLayout_ = new QVBoxLayout(imageColumn_);
  imageLayout_->setContentsMargins(0, 0, 0, 0);
  imageLayout_->setSpacing(kImageGap);
  thinking_ = new CyclingDotsText(QString(), body_, env_.dotsInterval);
  thinking_->setObjectName(QStringLiteral("message-thinking"));
  MarkdownMessageContent::Options md;
  // The callbacks look into inputs_ when they fire, not now. A later setInputs() therefore takes
  // effect without rebuilding the markdown widget.
  md.onImageLoaded = [this] {
    if (inputs_.onImageLoaded) inputs_.onImageLoaded();
  };
  md.onOpenImage = [this](const QString& uri) {
    if (inputs_.onOpenImage) inputs_.onOpenImage(uri);
  };
  md.cache = env_.imageCache;
  md.clipboard = env_.clipboard;
  markdown_ = new MarkdownMessageContent(std::move(md), body_);
  markdown_->setObjectName(QStringLiteral("message-markdown"));
  markdown_->setMaximumContentWidth(kMaxWidth - 2 * kBodyPaddingH);
  error_ = new WrappingLabel(body_);
  error_->setMaximumWidth(kMaxWidth - 2 * kBodyPaddingH);
  error_->setObjectName(QStringLiteral("message-error"));
  error_->setWordWrap(true);
  error_->setTextFormat(Qt::PlainText);
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  bodyLayout_->addWidget(imageColumn_);
  bodyLayout_->addWidget(thinking_);
  bodyLayout_->addWidget(markdown_);
  bodyLayout_->addWidget(error_);

  actions_ = new QWidget(column_);
  actions_->setObjectName(QStringLiteral("message-actions"));
  auto* actionLayout = new FlowLayout(actions_, 2, 2);
  // Buttons start without a label; refresh() supplies it, so that a language change reaches them
  // too.
  const auto button = [this, actionLayout](char32_t glyph, const char* name) {
    auto* b = new MessageActionButton(QString(), glyph, actions_);
    b->setObjectName(QString::fromLatin1(name));
    actionLayout->addWidget(b);
    return b;
  };
  retry_ = button(kRetryGlyph, "message-action-retry");
  // This object name, like those of the like, dislike and report buttons, lasts only until the
  // first refresh(), which replaces it with a key made from the message id.
  regenerate_ = button(kRegenerateGlyph, "message-action-regenerate");
  like_ = button(kHelpfulGlyph, "message-action-like");
  dislike_ = button(kNotHelpfulGlyph, "message-action-dislike");
  report_ = button(kReportGlyph, "message-action-report");
  copy_ = button(kCopyGlyph, "message-action-copy");
  quote_ = button(kQuoteGlyph, "message-action-quote");
  saveImage_ = button(kSaveImageGlyph, "chat-page-save-image");
  copiedLabel_ = new QLabel(actions_);
  copiedLabel_->setObjectName(QStringLiteral("message-copied"));
  copiedLabel_->setFixedHeight(MessageActionButton::kSize);
  copiedLabel_->setAlignment(Qt::AlignCenter);
  copiedLabel_->setContentsMargins(6, 0, 6, 0);
  actionLayout->addWidget(copiedLabel_);

  connect(retry_, &QAbstractButton::clicked, this, [this] {
    if (inputs_.onRetry) inputs_.onRetry();
  });
  connect(regenerate_, &QAbstractButton::clicked, this, [this] {
    if (inputs_.onRegenerate) inputs_.onRegenerate();
  });
  connect(like_, &QAbstractButton::clicked, this, [this] {
    if (inputs_.onRate) inputs_.onRate(ChatFeedbackRating::up);
  });
  connect(dislike_, &QAbstractButton::clicked, this, [this] {
    if (inputs_.onRate) inputs_.onRate(ChatFeedbackRating::down);
  });
  connect(report_, &QAbstractButton::clicked, this, [this] {
    if (inputs_.onReport) inputs_.onReport();
  });
  connect(copy_, &QAbstractButton::clicked, this, &MessageBubble::copy);
  connect(quote_, &QAbstractButton::clicked, this, &MessageBubble::quote);
  connect(saveImage_, &QAbstractButton::clicked, this,
          [this] { launch(handleSaveImage(), QStringLiteral("[chat]")); });

  columnLayout_->addWidget(toolLine_);
  columnLayout_->addWidget(runRow_);
  columnLayout_->addWidget(body_);
  columnLayout_->addWidget(actions_);
  // Comes last because restyle() uses the labels created above without null checks. Only elapsed_
  // may still be missing at this point.
  restyle();
}

// Derives every show or hide decision from the current inputs without touching a widget. refresh()
// stores the result in flags_, where refreshRunMedia() also reads it.
MessageBubbleFlags MessageBubble::computeFlags() const {
  const ChatMessage& m = inputs_.message;
  const AppStrings& table = strings(this);
  MessageBubbleFlags f;
  f.user = m.role == ChatMessageRole::user;
  // Only messages that are not the viewer's side of the chat can be hidden. Hiding swaps the text
  // for the notice and drops copy text, images, error, run row and actions.
  f.hidden = !f.user && inputs_.reportedByViewer;
  const bool assistant = m.role == ChatMessageRole::assistant;
  const QString visible = f.hidden ? hiddenNotice(table) : presentation_.visibleText;
  const QString copyText = f.hidden ? QString() : presentation_.copyText;
  const bool hasError = !f.hidden && m.error.has_value();
  const QStringList images = f.hidden ? QStringList() : shownImageUrls(m);
  // Thinking means streaming with nothing to show yet: no tool status, and a text that is blank or
  // just the thinking placeholder. A hidden message shows the notice as its text, so it does not
  // count as thinking.
  f.thinking = m.isStreaming && !presentation_.toolStatus &&
               (visible.trimmed().isEmpty() || visible == chatThinkingText(table));
  f.runId = metadataText(m, "agentic_run_id");
  f.roomId = metadataText(m, "agentic_room_id");
  // Streaming alone is not enough: the row needs a run id, a start time or a stop callback, so
  // that it has something to tell or offer.
  f.showRunRow = !f.hidden && !f.user && m.isStreaming &&
                 (f.runId || inputs_.streamStartedAt || bool(inputs_.onStop));
  QString activity;
  // With a run id the activity comes from the metadata, falling back to "streaming". Without one
  // it is "streaming" once there is something to show, and stays empty while thinking.
  if (f.runId) {
    activity = metadataText(m, "activity").value_or(QStringLiteral("streaming"));
  } else if (!f.thinking) {
    activity = QStringLiteral("streaming");
  }
  // Stays a null value unless the metadata holds an object under "progress"; other types are
  // ignored.
  Json progress;
  if (m.metadata && m.metadata->is_object()) {
    const auto it = m.metadata->find("progress");
    if (it != m.metadata->end() && it->is_object()) progress = *it;
  }
  f.runStatus = table.chatRunStatus(activity, progress, metadataText(m, "status").value_or(QString()));
  f.showToolLine = m.isStreaming && presentation_.toolStatus.has_value();
  // While thinking, the run row takes over the indicator, so the body is shown only if there is no
  // such row. Images or an error bring the body up regardless. For example, a streaming reply with
  // a run id and no text yet has a run row and no bubble.
  f.showBody = (!f.thinking && !visible.isEmpty()) || (f.thinking && !f.showRunRow) || !images.isEmpty() || hasError;
  // Retry needs an error and regenerate needs none, so the two are not offered together.
  f.canRetry = !f.hidden && assistant && hasError && bool(inputs_.onRetry);
  f.canRegenerate = !f.hidden && assistant && !m.error && bool(inputs_.onRegenerate);
  f.hasCopy = !copyText.isEmpty();
  // The three feedback buttons appear as a group, which is why both the rate and the report
  // callback must be present. A run id is enough even when there is no text to copy.
  f.showFeedback = assistant && !f.hidden && (f.hasCopy || f.runId) && bool(inputs_.onRate) && bool(inputs_.onReport);
  f.showActions = !m.isStreaming && (f.canRetry || f.canRegenerate || f.hasCopy || f.showFeedback);
  // Requires both ids, which refreshRunMedia() relies on when it dereferences them. An absent
  // status compares unequal to "completed" and so gives false.
  f.showRunMedia = !f.hidden && f.runId && f.roomId && !m.isStreaming &&
                   metadataText(m, "status") == QStringLiteral("completed");
  return f;
}

// Brings all widgets in line with the current inputs. It may be called repeatedly: existing
// widgets are updated in place, and only the elapsed time, the images and the run media are
// created or deleted as needed.
void MessageBubble::refresh() {
  flags_ = computeFlags();
  const ChatMessage& m = inputs_.message;
  const AppStrings& table = strings(this);
  const MessageBubbleFlags& f = flags_;

  // The side the message sits on.
  outer_->setStretch(0, f.user ? 1 : 0);
  // The stretch on the far side takes the free space: 1 and 0 push a user message to the right, 0
  // and 1 keep the others on the left.
  outer_->setStretch(2, f.user ? 0 : 1);
  const Qt::Alignment side = f.user ? Qt::AlignRight : Qt::AlignLeft;
  for (QWidget* part : {static_cast<QWidget*>(toolLine_), runRow_, body_, actions_}) {
    columnLayout_->setAlignment(part, side);
  }
  actions_->layout()->setAlignment(side);
  runRow_->layout()->setAlignment(side);

  toolLine_->setLabel(pickText(table, u"Calling tools", u"调用工具中"));
  toolLine_->setVisible(f.showToolLine);

  // The run row.
  runRow_->setVisible(f.showRunRow);
  runStatus_->setBaseText(withoutTrailingDots(f.runStatus));
  runStatus_->setAccessibleName(f.runStatus);
  // Without a run id the tool line above already says what is going on, so the status gives way to
  // it. With a run id both are shown.
  runStatus_->setVisible(!(f.showToolLine && !f.runId));
  // The elapsed time exists only while a start time is set. It is created on the first refresh
  // that has one and deleted on the first that has none.
  if (inputs_.streamStartedAt && !elapsed_) {
    elapsed_ = new LiveElapsedTime(
        [this] {
          // The start time is read on each call, so a new one counts without rebuilding the
          // widget, and a cleared one gives 0. The division drops fractions: 2900 ms counts as 2
          // seconds.
          if (!inputs_.streamStartedAt) return qint64(0);
          const Clock& clock = env_.clock ? *env_.clock : SystemClock::instance();
          return inputs_.streamStartedAt->msecsTo(clock.now()) / 1000;
        },
        [this](const QString& elapsed) { return strings(this).chatRunElapsed(elapsed); }, runRow_,
        env_.elapsedInterval);
    elapsed_->setObjectName(QStringLiteral("message-elapsed"));
    auto* flow = static_cast<FlowLayout*>(runRow_->layout());
    // Between the status and Stop.
    QLayoutItem* stopItem = flow->takeAt(flow->indexOf(stop_));
    // takeAt() hands over the Stop item without deleting it. Adding the new widget first and then
    // the item again gives the order status, elapsed time, Stop; without the last step the button
    // would have no place in the layout.
    flow->addWidget(elapsed_);
    flow->addItem(stopItem);
    // The new widget did not exist when restyle() last ran, so it would otherwise keep the default
    // font and colour.
    restyle();
  } else if (!inputs_.streamStartedAt && elapsed_) {
    delete elapsed_;
    elapsed_ = nullptr;
  }
  if (elapsed_) elapsed_->refresh();
  stop_->setVisible(bool(inputs_.onStop));
  updateStopButton(stop_, inputs_.stopping);

  // The bubble box.
  body_->setVisible(f.showBody);
  // The cast holds because build() creates body_ as a BubbleBox.
  auto* box = static_cast<BubbleBox*>(body_);
  const bool failed = !f.hidden && m.error.has_value();
  if (box->user != f.user || box->failed != failed) {
    box->user = f.user;
    box->failed = failed;
    box->update();
  }
  // Must make the same choice as computeFlags(), whose flags were worked out from this text.
  const QString visible = f.hidden ? hiddenNotice(table) : presentation_.visibleText;
  refreshImages(f.hidden ? QStringList() : shownImageUrls(m));
  // The gap separates the images from the text below them, so it drops to 0 when there is no text.
  imageLayout_->setContentsMargins(0, 0, 0, visible.isEmpty() ? 0 : kImageGap);
  thinking_->setBaseText(withoutTrailingDots(chatThinkingText(table)));
  thinking_->setVisible(f.thinking && !f.showRunRow);
  const bool showText = !f.thinking && !visible.isEmpty();
  // The markdown is set only when it will be shown; while thinking, the hidden widget keeps its
  // former text and nothing is laid out for the placeholder.
  if (showText) markdown_->setMarkdownText(visible);
  markdown_->setVisible(showText);
  error_->setText(failed ? *m.error : QString());
  error_->setVisible(failed);

  refreshRunMedia();

  // The action row.
  actions_->setVisible(f.showActions);
  const bool assistant = m.role == ChatMessageRole::assistant;
  retry_->setLabel(table.retry);
  retry_->setVisible(f.canRetry);
  regenerate_->setLabel(pickText(table, u"Regenerate", u"重新生成"));
  regenerate_->setObjectName(ChatPageKeys::regenerateMessage(m.id));
  regenerate_->setVisible(f.canRegenerate);
  // One pending submission disables all three feedback buttons, while only the one it belongs to
  // is marked busy. Comparing an empty submission with a value is false, so none is busy then.
  const bool submitting = inputs_.submission.has_value();
  like_->setObjectName(ChatPageKeys::likeMessage(m.id));
  like_->setLabel(pickText(table, u"Helpful", u"点赞"));
  like_->setEnabled(!submitting);
  like_->setBusy(inputs_.submission == FeedbackSubmission::ratingUp);
  like_->setSelected(inputs_.rating == ChatFeedbackRating::up);
  dislike_->setObjectName(ChatPageKeys::dislikeMessage(m.id));
  dislike_->setLabel(pickText(table, u"Not helpful", u"点踩"));
  dislike_->setEnabled(!submitting);
  dislike_->setBusy(inputs_.submission == FeedbackSubmission::ratingDown);
  dislike_->setSelected(inputs_.rating == ChatFeedbackRating::down);
  report_->setObjectName(ChatPageKeys::reportMessage(m.id));
  report_->setLabel(inputs_.reportedByViewer ? pickText(table, u"Reported", u"已举报")
                                             : pickText(table, u"Report", u"举报"));
  // A report cannot be repeated: once reported, the button stays disabled and selected even with
  // no submission pending.
  report_->setEnabled(!inputs_.reportedByViewer && !submitting);
  report_->setBusy(inputs_.submission == FeedbackSubmission::report);
  report_->setSelected(inputs_.reportedByViewer);
  for (MessageActionButton* b : {like_, dislike_, report_}) b->setVisible(f.showFeedback);
  copy_->setLabel(pickText(table, u"Copy", u"复制"));
  copy_->setVisible(f.hasCopy);
  quote_->setLabel(pickText(table, u"Quote", u"引用"));
  quote_->setVisible(f.hasCopy && bool(inputs_.onQuote));
  saveImage_->setLabel(pickText(table, u"Save image", u"保存图片"));
  saveImage_->setVisible(f.hasCopy && !f.user && assistant && bool(inputs_.onSaveImage));
  saveImage_->setEnabled(!savingImage_);
  saveImage_->setBusy(savingImage_);
  copiedLabel_->setText(pickText(table, u"Copied", u"已复制"));
  copiedLabel_->setVisible(copied_);
}

// Matches the image widgets to the URLs by position, so a kept URL keeps its widget and whatever
// it has loaded. From [a, b] to [a, c], a stays, b is deleted and c is created. From [a, b] to
// [b], position 0 no longer matches, so both are deleted and b is made anew.
void MessageBubble::refreshImages(const QStringList& urls) {
  // The usual case on refresh: the same list leaves the widgets alone. The first call with no URLs
  // ends here too and hides the empty column.
  if (urls == imageUris_ && images_.size() == urls.size()) {
    imageColumn_->setVisible(!urls.isEmpty());
    return;
  }
  QList<QPointer<MarkdownImage>> previous = images_;
  images_.clear();
  for (qsizetype i = 0; i < urls.size(); ++i) {
    MarkdownImage::Options o;
    o.uri = urls[i];
    o.label = pickText(this, u"Image", u"图片");
    o.onLoaded = [this] {
      if (inputs_.onImageLoaded) inputs_.onImageLoaded();
    };
    o.onOpen = [this](const QString& uri) {
      if (inputs_.onOpenImage) inputs_.onOpenImage(uri);
    };
    o.cache = env_.imageCache;
    MarkdownImage* image = nullptr;
    if (i < previous.size() && previous[i] && previous[i]->uri() == urls[i]) {
      image = previous[i];
      // Cleared so that the loop below deletes only the widgets that were not taken over.
      previous[i] = nullptr;
    } else {
      image = new MarkdownImage(std::move(o), imageColumn_);
      image->setAvailableWidth(kImageWidth);
    }
    // Taking the widget out and appending it again puts the layout in URL order, with leftovers
    // moved to the front until they are deleted. For a new image the removal has no effect.
    imageLayout_->removeWidget(image);
    imageLayout_->addWidget(image, 0, Qt::AlignLeft);
    images_.append(image);
  }
  for (const QPointer<MarkdownImage>& left : previous) {
    // Deleting a widget also takes it out of the layout.
    if (left) delete left.data();
  }
  imageUris_ = urls;
  imageColumn_->setVisible(!urls.isEmpty());
}

// Keeps at most one media widget, identified by the run id. An unchanged key returns early, so
// frequent refreshes do not restart what it shows; a changed key replaces the widget, and an empty
// one just removes it.
void MessageBubble::refreshRunMedia() {
  const QString key = flags_.showRunMedia ? QStringLiteral("media-") + *flags_.runId : QString();
  if (key == mediaKey_) return;
  if (media_) {
    delete media_;
    media_ = nullptr;
  }
  mediaKey_ = key;
  if (key.isEmpty()) return;
  media_ = new QWidget(column_);
  media_->setObjectName(key);
  auto* layout = new QVBoxLayout(media_);
  layout->setContentsMargins(0, 0, 0, 0);
  if (env_.runMedia) {
    // Both ids are present here, because a non-empty key means showRunMedia was set. The callback
    // reads inputs_ when called, like the ones in build().
    RunMediaInputs in{inputs_.chatService, *flags_.roomId, *flags_.runId, [this] {
                        if (inputs_.onImageLoaded) inputs_.onImageLoaded();
                      }};
    // The factory may return nothing; the empty holder then stays, so that the same run is not
    // asked for again on each refresh.
    if (QWidget* made = env_.runMedia(media_, in)) layout->addWidget(made);
  }
  // Under the bubble, above the actions.
  columnLayout_->insertWidget(columnLayout_->indexOf(actions_), media_);
}

void MessageBubble::copy() {
  Clipboard& clipboard = env_.clipboard ? *env_.clipboard : Clipboard::system();
  clipboard.setText(presentation_.copyText);
  // Held in a field because refresh() sets the label's visibility from it; showing the label alone
  // would last only until the next refresh.
  copied_ = true;
  copiedLabel_->setVisible(true);
}

// Passes on a copy of the message whose content is the text the copy button would give. The
// bubble's own message stays unchanged.
void MessageBubble::quote() {
  if (!inputs_.onQuote) return;
  ChatMessageChanges changes;
  changes.content = presentation_.copyText;
  inputs_.onQuote(inputs_.message.copyWith(changes));
}

// Runs the save callback as a coroutine, with the button busy meanwhile. A second call during a
// save returns at once. The bubble may be destroyed during the wait, so after it members are
// touched only through the guarded pointer.
QCoro::Task<void> MessageBubble::handleSaveImage() {
  if (savingImage_ || !inputs_.onSaveImage) co_return;
  savingImage_ = true;
  refresh();
  QPointer<MessageBubble> self(this);
  // A copy in the coroutine's own frame: setInputs() may replace inputs_.onSaveImage, or the
  // bubble may go away, while the save is still running, and the callable has to outlive that.
  std::function<QCoro::Task<void>()> save = inputs_.onSaveImage;
  std::exception_ptr failure;
  try {
    co_await save();
  } catch (...) {
    // The failure is kept instead of leaving at once, so that the button is freed on both paths;
    // it is thrown again at the end for whoever awaits the task.
    failure = std::current_exception();
  }
  if (self) {
    savingImage_ = false;
    refresh();
  }
  if (failure) std::rethrow_exception(failure);
}

// Sets fonts and colours from the theme in force. It changes only child widgets, so it can be
// called again at any time after build().
void MessageBubble::restyle() {
  const DrevikAppTheme& theme = themeOf(this);
  const QColor muted = withOpacity(theme.colors.onSurface, 0.62);
  runStatus_->setFont(theme.text.labelMedium.font(font()));
  setTextColor(runStatus_, muted);
  if (elapsed_) {
    elapsed_->setFont(theme.text.labelMedium.font(font()));
    setTextColor(elapsed_, muted);
  }
  thinking_->setFont(theme.text.bodyMedium.font(font()));
  setTextColor(thinking_, withOpacity(theme.colors.onSurface, 0.72));
  error_->setFont(theme.text.bodySmall.font(font()));
  setTextColor(error_, theme.colors.error);
  // Works on a copy of the style, since the bold weight is meant for this label alone and not for
  // the theme.
  TextStyle copied = theme.text.labelSmall;
  copied.weight = 700;
  copiedLabel_->setFont(copied.font(font()));
  setTextColor(copiedLabel_, muted);
}

bool MessageBubble::event(QEvent* event) {
  // The look is compared only for events that may change the scope. Both steps are needed:
  // restyle() renews fonts and colours, refresh() the texts. The event still goes on to the base
  // class.
  if (mayChangeScope(event) && look_->changed(this)) {
    restyle();
    refresh();
  }
  return QWidget::event(event);
}

void MessageBubble::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // restyle() sets the palettes of the children, not of this widget, so it does not trigger this
  // branch again.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
    restyle();
  } else if (event->type() == QEvent::LanguageChange) {
    // Derived again before refresh(), which takes the visible text and the flags from it.
    presentation_ = MessagePresentation::from(inputs_.message);
    refresh();
  }
}

}  // namespace vorlix
