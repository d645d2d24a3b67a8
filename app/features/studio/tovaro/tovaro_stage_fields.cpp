/*
 * Builds the widgets that several stages reuse and the thumbnails behind the posters. A text field
 * hands each keystroke to the state with notifyEdit(), and asks for the full redraw with notify()
 * only when the focus leaves or Enter is pressed. A poster asks the state's cache for a shared
 * future; the work behind it fetches bytes from the service and decodes them on a pool thread,
 * then a coroutine fills the box if it still exists. The text block asks the state whether its
 * content is hidden before it shows the children it was given.
 */
#include "app/features/studio/tovaro/tovaro_stage_fields.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "app/core/async/launch.h"
#include "app/core/reports/content_report_button.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/studio/shared/tovaro/tovaro_service.h"
#include "app/features/studio/shared/tovaro/tovaro_strings.h"
#include "app/features/studio/tovaro/tovaro_workspace_page.h"

namespace vorlix {

namespace {

constexpr char32_t kImageGlyph = 0xE0F6;  // image
constexpr char32_t kPlayGlyph = 0xE13C;   // play

// Redraws the page when the field loses the focus after a change: the page redraws every
// card on a change, which would take the field away from under the typing.
class CommitOnFocusOut : public QObject {
 public:
  // The field is the parent, so this filter is destroyed along with the field it watches.
  CommitOnFocusOut(QPointer<TovaroWorkspacePageState> state, QWidget* field) : QObject(field), state_(std::move(state)) {
    field->installEventFilter(this);
  }
  void markChanged() { changed_ = true; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The flag is cleared first, so one run of typing gives one redraw, and a focus change without
    // typing gives none.
    if (event->type() == QEvent::FocusOut && changed_) {
      changed_ = false;
      QPointer<TovaroWorkspacePageState> state = state_;
      // The redraw waits for the next turn of the event loop, because it may delete the field
      // whose focus event is still being delivered. With the state as context, the timer is
      // dropped if the state goes first.
      if (state) QTimer::singleShot(0, state.data(), [state] {
        if (state) state->notify();
      });
    }
    // Passing the event on lets the field do its own focus-out work, such as hiding the caret.
    return QObject::eventFilter(watched, event);
  }

 private:
  QPointer<TovaroWorkspacePageState> state_;
  bool changed_ = false;
};

// Looks one level deep only: a plain string, or the string members of an object. {"a": " ", "b":
// "x"} gives true, while {"lines": ["x"]}, a number or null gives false, and tovaroTextOutput then
// shows no report button.
bool hasVisibleText(const Json& value) {
  if (value.is_string()) return !jsonToQString(value).trimmed().isEmpty();
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.value().is_string() && !jsonToQString(it.value()).trimmed().isEmpty()) return true;
    }
  }
  return false;
}

// The poster box: paints the thumbnail fitted inside it, or the placeholder.
class PosterBox : public QWidget {
 public:
  // An empty `onOpen` makes a box that cannot be clicked: it keeps the normal cursor and
  // mouseReleaseEvent ignores it.
  PosterBox(std::function<void()> onOpen, bool playable, QWidget* parent)
      : QWidget(parent), onOpen_(std::move(onOpen)), playable_(playable) {
    setFixedHeight(180);
    setMinimumWidth(120);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (onOpen_) setCursor(Qt::PointingHandCursor);
  }

  void showImage(QImage image) {
    image_ = std::move(image);
    placeholder_.clear();
    pending_ = false;
    update();
  }
  void showPlaceholder(QString text) {
    image_ = QImage();
    placeholder_ = std::move(text);
    pending_ = false;
    update();
  }
  // The image is left in place, and paintEvent tests it before the pending flag, so a box that has
  // a picture keeps showing it.
  void showPending() {
    pending_ = true;
    update();
  }
  QString placeholder() const { return placeholder_; }
  const QImage& image() const { return image_; }
  bool pending() const { return pending_; }

 protected:
  // The release must fall inside the box, so dragging off it before letting go cancels the click.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onOpen_) onOpen_();
  }

  void paintEvent(QPaintEvent*) override {
    const ColorRoles& colors = themeOf(this).colors;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The same rounded path fills the background and clips the image, so a picture that reaches
    // the edges gets round corners too.
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(clip, colors.surfaceContainerLow);
    painter.setClipPath(clip);
    if (!image_.isNull()) {
      // Fits the whole picture and centres it. In a 320 x 180 box a 360 x 640 portrait becomes
      // 101.25 x 180 and starts at x = 109.375, with the background showing on both sides.
      const QSizeF size = QSizeF(image_.size()).scaled(QSizeF(this->size()), Qt::KeepAspectRatio);
      const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
      painter.drawImage(target, image_);
      if (playable_) {
        const QRectF badge(width() / 2.0 - 24, height() / 2.0 - 24, 48, 48);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 140));
        painter.drawEllipse(badge);
        AppIcon::paint(&painter, badge.adjusted(12, 12, -12, -12), kPlayGlyph, Qt::white);
      }
      return;
    }
    painter.setPen(labels::mutedTextColor(colors));
    if (pending_) {
      painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("…"));
      return;
    }
    AppIcon::paint(&painter, QRectF(width() / 2.0 - 14, height() / 2.0 - 34, 28, 28), kImageGlyph,
                   labels::mutedTextColor(colors));
    painter.drawText(QRect(0, height() / 2 + 4, width(), 28), Qt::AlignCenter, placeholder_);
  }

 private:
  std::function<void()> onOpen_;
  bool playable_;
  QImage image_;
  QString placeholder_;
  bool pending_ = false;
};

// The strings are taken by value because the coroutine outlives the call that starts it. Decoding
// runs on the thread pool, since a large picture would hold up the UI thread.
QCoro::Task<QImage> fetchPoster(TovaroService* service, QString org, QString projectId, QString jobId) {
  const QByteArray bytes = co_await service->thumbnail(org, projectId, jobId);
  const QImage image = co_await QtConcurrent::run(tovaroDecodeScaled, bytes, TovaroPosterCache::kDecodeWidth);
  // A null image becomes an exception, so undecodable bytes reach showPoster the same way as a
  // failed fetch.
  if (image.isNull()) throw std::runtime_error("poster_decode_failed");
  co_return image;
}

// Any failure leaves `image` empty and ends as the `unavailable` text. The box is a QPointer
// because a redraw can delete it while the fetch is still running, hence the test after the await.
QCoro::Task<void> showPoster(QPointer<PosterBox> box, SharedFuture<QImage> poster, QString unavailable) {
  std::optional<QImage> image;
  try {
    image = co_await poster.get();
  } catch (...) {
  }
  if (!box) co_return;
  if (image) box->showImage(*image);
  else box->showPlaceholder(unavailable);
}

}  // namespace

QWidget* tovaroField(TovaroWorkspacePageState& state, const QString& label, const QString& value,
                     std::function<void(const QString&)> onChanged, const QString& fieldKey, int lines,
                     int maxLength, bool shared, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 16);
  column->setSpacing(4);
  column->addWidget(new QLabel(label, box));
  // Read once, while building: a lock that changes later shows when the field is built again.
  const bool enabled = !state.editBlocked(shared);
  QPointer<TovaroWorkspacePageState> owner(&state);
  if (lines <= 1) {
    auto* edit = new QLineEdit(value.left(maxLength), box);
    edit->setObjectName(fieldKey);
    edit->setMaxLength(maxLength);
    edit->setEnabled(enabled);
    edit->setAccessibleName(label);
    auto* commit = new CommitOnFocusOut(owner, edit);
    // textEdited comes only from the person's own input. `onChanged` runs before syncSelection(),
    // so the sync sees the new value; it is called without a test, so it must not be empty.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [owner, onChanged, commit](const QString& text) {
      if (!owner) return;
      onChanged(text);
      owner->syncSelection();
      commit->markChanged();
      owner->notifyEdit();
    });
    // Enter also shows what the change did.
    QObject::connect(edit, &QLineEdit::returnPressed, edit, [owner] {
      if (owner) owner->notify();
    });
    column->addWidget(edit);
  } else {
    auto* edit = new QPlainTextEdit(value.left(maxLength), box);
    edit->setObjectName(fieldKey);
    edit->setEnabled(enabled);
    edit->setAccessibleName(label);
    const int lineHeight = edit->fontMetrics().lineSpacing();
    edit->setMinimumHeight(lineHeight * 3 + 12);
    // The box grows from 3 lines up to `lines`: 6 gives 3 to 6, while 2 gives a fixed 3.
    edit->setMaximumHeight(lineHeight * std::max(lines, 3) + 12);
    auto* commit = new CommitOnFocusOut(owner, edit);
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit, owner, onChanged, commit, maxLength] {
      if (!owner) return;
      QString text = edit->toPlainText();
      if (text.size() > maxLength) {
        // Typing or pasting past the limit keeps the first characters only.
        const QSignalBlocker block(edit);
        // The blocker keeps setPlainText from entering this handler again, and the caret is moved
        // because setPlainText puts it at the start.
        text.truncate(maxLength);
        edit->setPlainText(text);
        QTextCursor cursor = edit->textCursor();
        cursor.movePosition(QTextCursor::End);
        edit->setTextCursor(cursor);
      }
      onChanged(text);
      owner->syncSelection();
      commit->markChanged();
      owner->notifyEdit();
    });
    column->addWidget(edit);
  }
  return box;
}

QWidget* tovaroTextOutput(TovaroWorkspacePageState& state, const QString& kind, const Json& value,
                          QList<QWidget*> children, const QString& key, QList<QWidget*> actions, bool report,
                          const std::optional<QString>& sourceJobId, QWidget* parent) {
  const TovaroStrings texts(state.strings());
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  const bool hidden = state.textHidden(kind, value, sourceJobId);
  // Hidden text cannot be reported again, and blank text offers nothing to report.
  const bool reportable = report && !hidden && hasVisibleText(value);
  if (hidden) {
    // The caller has already built the children; they join no layout in this branch, so they are
    // deleted here.
    for (QWidget* child : children) delete child;
    auto* notice = new QLabel(texts.tovaroText(u"此内容已举报并隐藏，等待平台审核。",
                                               u"This content has been reported and hidden pending review."),
                              box);
    notice->setObjectName(QStringLiteral("tovaro-text-hidden-") + kind);
    notice->setWordWrap(true);
    column->addWidget(notice);
  } else {
    for (QWidget* child : children) {
      child->setParent(box);
      column->addWidget(child);
    }
  }
  // The actions stay available when the text itself is hidden.
  if (reportable || !actions.isEmpty()) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    if (reportable) {
      QPointer<TovaroWorkspacePageState> owner(&state);
      // The target is worked out now and copied into the button, so a report names the text that
      // was on show when the block was built.
      const ContentReportTarget target = state.textTarget(kind, value, sourceJobId);
      auto* button = new ContentReportButton([target] { return target; }, nullptr, box);
      button->setObjectName(key);
      row->addWidget(button);
    }
    for (QWidget* action : actions) {
      action->setParent(box);
      row->addWidget(action);
    }
    column->addLayout(row);
  }
  return box;
}

TovaroPosterCache& TovaroPosterCache::of(TovaroWorkspacePageState& state) {
  // The cache is a direct child of the state: it is found again on each redraw and destroyed with
  // the state.
  if (auto* cache = state.findChild<TovaroPosterCache*>(QString(), Qt::FindDirectChildrenOnly)) return *cache;
  return *new TovaroPosterCache(&state);
}

SharedFuture<QImage> TovaroPosterCache::poster(TovaroWorkspacePageState& state, const QString& jobId) {
  // A hit does not move the entry, so eviction goes by age and not by use. With a to f kept,
  // asking for g drops a, even if a was asked for a moment ago.
  for (const auto& entry : entries_) {
    if (entry.first == jobId) return entry.second;
  }
  while (entries_.size() >= kLimit) entries_.removeFirst();
  SharedFuture<QImage> future = SharedFuture<QImage>::start(
      fetchPoster(&state.service(), state.session.orgId, state.project.id, jobId));
  entries_.append({jobId, future});
  return future;
}

QStringList TovaroPosterCache::keys() const {
  QStringList out;
  for (const auto& entry : entries_) out << entry.first;
  return out;
}

QImage tovaroDecodeScaled(const QByteArray& bytes, int width) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // The size is read ahead of the pixels, so the reader can be told the target size before it
  // decodes.
  const QSize size = reader.size();
  if (size.isValid() && size.width() > 0) {
    // 1920 x 1080 at width 640 gives 640 x 360, and a narrower picture is scaled up. The product
    // is taken in 64 bits to avoid overflow, and a very flat picture keeps a height of at least 1.
    // Without a readable size the picture is decoded unscaled.
    reader.setScaledSize(QSize(width, std::max(1, static_cast<int>(qint64(size.height()) * width / size.width()))));
  }
  return reader.read();
}

QWidget* tovaroMediaPoster(TovaroWorkspacePageState& state, const QString& label, const std::optional<TovaroJob>& job,
                           std::function<void()> onOpen, QWidget* parent) {
  const TovaroStrings texts(state.strings());
  // Without a job the callback is dropped, so the placeholder cannot be clicked. Every kind other
  // than "image" counts as playable.
  auto* box = new PosterBox(job ? std::move(onOpen) : std::function<void()>(), job && job->kind != u"image", parent);
  box->setObjectName(QStringLiteral("tovaro-shot-poster-") + label);
  if (!job) {
    box->showPlaceholder(texts.tovaroText(u"尚未生成镜头画面", u"Not generated"));
    box->setAccessibleName(box->placeholder());
    return box;
  }
  const QString unavailable = texts.tovaroText(u"封面暂不可用", u"Cover unavailable");
  SharedFuture<QImage> poster = TovaroPosterCache::of(state).poster(state, job->id);
  // Pending is set before the coroutine starts, because a finished poster may fill the box at
  // once; in the other order the dots would cover a placeholder just set.
  box->showPending();
  launch(showPoster(QPointer<PosterBox>(box), poster, unavailable), QStringLiteral("[tovaro]"));
  return box;
}

}  // namespace vorlix
