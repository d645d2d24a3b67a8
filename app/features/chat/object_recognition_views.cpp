/*
 * Draws recognition answers in two forms: small chips laid over the camera picture, and a sheet
 * with the photo and all the details. The overlay keeps one chip per slot for its whole life and
 * only refills, shows, hides and moves them, while a click hands the slot's current entry to the
 * owner's callback. The sheet builds its rows once from its own copy of the result. Texts that
 * depend on the language are set again by retranslate(), which pairs the row widgets with a fresh
 * rows() list by position, so both must keep the same order.
 */
#include "app/features/chat/object_recognition_views.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/core/async/launch.h"
#include "app/core/cache/image_decode.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/platform/desktop/desktop_modal.h"
#include "app/platform/desktop/desktop_popover.h"
#include "app/platform/navigator.h"

namespace vorlix {

namespace {

constexpr char32_t kSparklesGlyph = 0xE412;  // sparkles
constexpr char32_t kChevronGlyph = 0xE06F;   // chevron-right
constexpr char32_t kCameraGlyph = 0xE064;    // camera
constexpr char32_t kCloseGlyph = 0xE1B2;     // x

// Both texts must be null-terminated, as the u"" literals used here are, because fromUtf16 gets no
// length.
QString pick(bool chinese, const char16_t* zh, const char16_t* en) {
  return chinese ? QString::fromUtf16(zh) : QString::fromUtf16(en);
}

// The photo fitted inside a 16:9 frame with rounded corners.
class PhotoFrame : public QWidget {
 public:
  // The camera's photo is large: it is decoded off the UI thread and drawn once it is.
  PhotoFrame(QByteArray bytes, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("object-scanner-recognition-photo"));
    setMinimumHeight(120);
    launch(load(this, std::move(bytes)), QStringLiteral("[scanner]"));
  }
  bool hasHeightForWidth() const override { return true; }
  // 320 wide asks for 180 high. The division is in whole pixels, so 100 wide gives 56.
  int heightForWidth(int width) const override { return width * 9 / 16; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The widget can be taller than 16:9 because of its minimum height: at 160 wide the frame is
    // 90 high and sits at the top of the 120. When the widget is shorter than 16:9, the frame
    // shrinks to its height.
    const QRectF frame(0, 0, width(), std::min(height(), heightForWidth(width())));
    QPainterPath path;
    path.addRoundedRect(frame, 20, 20);
    painter.fillPath(path, palette().color(QPalette::Base));
    // Until the decoded picture arrives, and also if decoding yields a null image, only the plain
    // rounded plate shows.
    if (image_.isNull()) return;
    painter.setClipPath(path);
    // The whole photo is kept, never cropped: 4000 by 3000 in a 320 by 180 frame becomes 240 by
    // 180, centred with 40 of the plate showing on either side.
    QSizeF size = image_.size();
    size.scale(frame.size(), Qt::KeepAspectRatio);
    const QRectF target(frame.center() - QPointF(size.width() / 2, size.height() / 2), size);
    painter.drawImage(target, image_);
  }

 private:
  // A static coroutine with its arguments by value: the bytes live in the coroutine's own frame
  // while the decoding runs, and the widget is reached only through a QPointer. If the sheet
  // closes first, the picture is dropped.
  static QCoro::Task<void> load(PhotoFrame* frame, QByteArray bytes) {
    QPointer<PhotoFrame> self(frame);
    QImage image = co_await decodePicture(bytes);
    if (!self) co_return;
    self->image_ = std::move(image);
    self->update();
  }

 private:
  QImage image_;
};

}  // namespace

// The row layout gives the chip its height: the 32 px disc plus 8 above and below makes 48, unless
// the title's font is taller than the disc. The overlay reads that through sizeHint() when it
// places the chips.
ObjectRecognitionTag::ObjectRecognitionTag(const ObjectRecognitionResult& result, const QString& hint, QWidget* parent)
    : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 8, 12, 8);
  row->setSpacing(10);
  auto* disc = new QLabel(this);
  disc->setFixedSize(32, 32);
  disc->setAlignment(Qt::AlignCenter);
  disc->setPixmap(AppIcon::icon(kSparklesGlyph, QColor(Qt::white)).pixmap(18, 18));
  disc->setStyleSheet(QStringLiteral("background: #1f2328; border-radius: 16px;"));
  row->addWidget(disc);
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("object-scanner-recognition-title"));
  title_->setTextFormat(Qt::PlainText);
  QFont bold = title_->font();
  bold.setBold(true);
  title_->setFont(bold);
  // The chip is white in both themes.
  title_->setStyleSheet(QStringLiteral("color: #111;"));
  // With the Ignored policy the length of the title does not count towards the chip's width; the
  // label just takes what the disc and chevron leave. Otherwise a long title would ask for more
  // room than the overlay grants.
  title_->setMinimumWidth(0);
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(title_, 1);
  auto* chevron = new QLabel(this);
  chevron->setPixmap(AppIcon::icon(kChevronGlyph, QColor(0x5f, 0x63, 0x68)).pixmap(16, 16));
  row->addWidget(chevron);
  // The children would otherwise be the targets of the mouse; passing events through lets the
  // button itself see hover, press and click over its whole area.
  for (QWidget* child : {static_cast<QWidget*>(disc), static_cast<QWidget*>(title_), static_cast<QWidget*>(chevron)}) {
    child->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  setMinimumHeight(48);
  setResult(result, hint);
}

// The tooltip doubles as the store of the full title: paintEvent() cuts from it, not from the
// label, whose text may already be shortened. The label starts with the full text and is cut at
// the next paint.
void ObjectRecognitionTag::setResult(const ObjectRecognitionResult& result, const QString& hint) {
  setToolTip(result.title);
  setAccessibleName(result.title + QStringLiteral("，") + hint);
  title_->setText(result.title);
  update();
}

void ObjectRecognitionTag::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 16, 16);
  painter.fillPath(path, Qt::white);
  // One line, cut with an ellipsis to the room the chip has.
  const QString full = toolTip();
  // Measured from the full title on each paint, so a chip that grows wider gets back the letters
  // it had lost.
  const QString cut = title_->fontMetrics().elidedText(full, Qt::ElideRight, std::max(0, title_->width()));
  // Setting a label's text schedules another paint, so it is done only when the cut differs;
  // without that test the chip would keep repainting. At zero width, before the first layout, the
  // text is left alone.
  if (title_->text() != cut && title_->width() > 0) title_->setText(cut);
}

// Both chips are made up front, hidden and with an empty result, and live as long as the overlay.
// tags_ has to be filled before setEntries() runs at the end, since that call goes through every
// chip.
ObjectRecognitionLabelsOverlay::ObjectRecognitionLabelsOverlay(
    Entries entries, const QString& hint, std::function<void(const ObjectRecognitionLabelEntry&)> onOpenDetails,
    QWidget* parent)
    : QWidget(parent), onOpenDetails_(std::move(onOpenDetails)) {
  setObjectName(QStringLiteral("object-scanner-recognition-labels"));
  for (int slot = 0; slot < ObjectRecognitionLabelSlots::capacity; ++slot) {
    auto* tag = new ObjectRecognitionTag(ObjectRecognitionResult{}, hint, this);
    tag->setObjectName(slot == 0 ? QStringLiteral("object-scanner-recognition-tag")
                                 : QStringLiteral("object-scanner-recognition-tag-secondary"));
    tag->hide();
    // The entry is read when the click lands, so a chip updated in the meantime opens what it shows.
    connect(tag, &QAbstractButton::clicked, this, [this, slot] {
      const auto& entry = entries_[static_cast<std::size_t>(slot)];
      // The slot can have been emptied by the time the click is handled, hence the test. The
      // callback gets a reference into entries_, which the next setEntries() overwrites; a
      // receiver that works on after returning needs its own copy.
      if (entry && onOpenDetails_) onOpenDetails_(*entry);
    });
    tags_[static_cast<std::size_t>(slot)] = tag;
  }
  setEntries(std::move(entries), hint);
}

// Entries are stored before place() is called, because placing skips the slots that are empty in
// entries_. A chip whose slot is empty is hidden with its old text still in it and refilled before
// it is shown again.
void ObjectRecognitionLabelsOverlay::setEntries(Entries entries, const QString& hint) {
  entries_ = std::move(entries);
  int shown = 0;
  for (std::size_t slot = 0; slot < tags_.size(); ++slot) {
    ObjectRecognitionTag* tag = tags_[slot];
    const auto& entry = entries_[slot];
    if (entry) {
      tag->setResult(entry->result, hint);
      ++shown;
    }
    tag->setVisible(entry.has_value());
  }
  // Each chip counts for 60, its 48 plus the 12 gap: one entry asks for 132, two for 192. The
  // chips are not in a layout, so nothing else would reserve this height.
  setMinimumHeight(72 + shown * 60);
  place();
}

bool ObjectRecognitionLabelsOverlay::empty() const {
  return std::none_of(entries_.begin(), entries_.end(), [](const auto& entry) { return entry.has_value(); });
}

// No layout manages the chips, so every change of size has to place them again.
void ObjectRecognitionLabelsOverlay::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

// At 400 wide the room is 368 and 72 % of it 264, so slot 0 sits at x 16 and slot 1 at x 120, with
// the second chip 60 lower. An empty slot takes no height, but slot 1 stays on the right even when
// it is alone. A width under 32 gives chips of width 0, not a negative one.
void ObjectRecognitionLabelsOverlay::place() {
  const int room = std::max(0, width() - 32);
  const int tagWidth = std::min(static_cast<int>(room * 0.72), 300);
  int y = 72;
  for (std::size_t slot = 0; slot < tags_.size(); ++slot) {
    if (!entries_[slot]) continue;
    ObjectRecognitionTag* tag = tags_[slot];
    const int height = tag->sizeHint().height();
    const int x = slot == 0 ? 16 : width() - 16 - tagWidth;
    tag->setGeometry(x, y, tagWidth, height);
    y += height + 12;
  }
}

RecognitionDetailRow::RecognitionDetailRow(const QString& label, const QStringList& values, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 8, 0, 8);
  row->setSpacing(12);
  name_ = new QLabel(this);
  name_->setObjectName(QStringLiteral("object-scanner-detail-label"));
  name_->setTextFormat(Qt::PlainText);
  // A label longer than its 92 px column wraps rather than being cut.
  name_->setFixedWidth(92);
  name_->setWordWrap(true);
  row->addWidget(name_, 0, Qt::AlignTop);
  auto* value = new QLabel(values.join(QStringLiteral(" · ")), this);
  value->setObjectName(QStringLiteral("object-scanner-detail-value"));
  value->setWordWrap(true);
  value->setTextFormat(Qt::PlainText);
  row->addWidget(value, 1);
  setLabel(label);
  onThemeChange(this, [this](const DrevikAppTheme&) { restyle(); }, "detail-row");
}

void RecognitionDetailRow::setLabel(const QString& label) { name_->setText(label); }

// The label's font is derived from this row's font, so a change from above has to be worked
// through again.
void RecognitionDetailRow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange) restyle();
}

void RecognitionDetailRow::restyle() {
  // Small, bold, in the secondary colour; the theme's sizes are in pixels.
  const DrevikAppTheme& theme = themeOf(this);
  QFont small = theme.text.labelSmall.font(font());
  small.setBold(true);
  // Assigning only a font that differs spares the label a needless font change and relayout when
  // nothing but the colours moved.
  if (name_->font() != small) name_->setFont(small);
  // The colour goes into both the palette and a sheet of the label's own, since a style sheet
  // takes precedence over the palette when a widget is drawn.
  QPalette palette = name_->palette();
  palette.setColor(QPalette::WindowText, theme.colors.secondary);
  name_->setPalette(palette);
  name_->setStyleSheet(QStringLiteral("color: %1;").arg(theme.colors.secondary.name()));
}

// Absent values and empty lists give no row, so the number of rows depends on the result alone and
// not on the language. A category "Mug" with the colours red and white gives ("Category", "Mug")
// and ("Colors", "red · white"). Keep the presence tests free of the language: retranslate()
// matches old rows to new labels by index.
QList<std::pair<QString, QString>> ObjectRecognitionDetailsSheet::rows(const ObjectRecognitionResult& r, bool chinese) {
  QList<std::pair<QString, QString>> out;
  const auto one = [&](const char16_t* zh, const char16_t* en, const std::optional<QString>& value) {
    if (value) out.append({pick(chinese, zh, en), *value});
  };
  const auto many = [&](const char16_t* zh, const char16_t* en, const QStringList& values) {
    if (!values.isEmpty()) out.append({pick(chinese, zh, en), values.join(QStringLiteral(" · "))});
  };
  one(u"类别", u"Category", r.category);
  one(u"品牌", u"Brand", r.brand);
  one(u"型号", u"Model", r.model);
  many(u"颜色", u"Colors", r.colors);
  many(u"材质", u"Materials", r.materials);
  many(u"可见文字", u"Visible text", r.visibleText);
  one(u"条码", u"Barcode", r.barcode);
  one(u"外观状态", u"Condition", r.condition);
  many(u"可能用途", u"Possible uses", r.possibleUses);
  many(u"无法确认", u"Uncertain", r.uncertainties);
  return out;
}

// The widgets whose text depends on the language start out empty or with a provisional label;
// retranslate() at the end fills them, and must come after heading_, close_, again_ and rows_ are
// set.
ObjectRecognitionDetailsSheet::ObjectRecognitionDetailsSheet(const ObjectRecognitionResult& result,
                                                             const QByteArray& imageBytes,
                                                             std::function<void()> onScanAnother, QWidget* parent)
    : QWidget(parent), result_(result) {
  setObjectName(QStringLiteral("object-scanner-recognition-sheet"));
  // The language is read from the parent because this sheet may not be in its final window yet;
  // showEvent() corrects the labels if it turns out otherwise.
  const bool chinese = strings(parent).isChinese();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 16);
  auto* header = new QHBoxLayout;
  heading_ = new QLabel(this);
  heading_->setObjectName(QStringLiteral("object-scanner-recognition-heading"));
  heading_->setTextFormat(Qt::PlainText);
  QFont bold = heading_->font();
  bold.setBold(true);
  heading_->setFont(bold);
  header->addWidget(heading_, 1);
  close_ = new QToolButton(this);
  close_->setObjectName(QStringLiteral("object-scanner-recognition-close"));
  setButtonVariant(close_, ButtonVariant::icon);
  onThemeChange(close_, [this](const DrevikAppTheme& theme) {
    close_->setIcon(AppIcon::icon(kCloseGlyph, theme.colors.onSurface));
  });
  connect(close_, &QToolButton::clicked, this, [this] {
    // pop() acts on the navigator and not on this sheet, so it is called only while the sheet's
    // own route is the current one. A click that arrives when another route is on top closes
    // nothing.
    if (Route* route = Navigator::routeOf(this); route && route->isCurrent()) route->navigator()->pop();
  });
  header->addWidget(close_);
  column->addLayout(header);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("object-scanner-recognition-details"));
  scroll->setFrameShape(QFrame::NoFrame);
  // The body follows the width of the viewport, which lets the wrapping labels wrap and makes a
  // horizontal bar needless.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMinimumHeight(0);
  // Ignored vertically, the scroll area takes whatever height is left over, so a long answer
  // scrolls and does not push the button out of the sheet.
  scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
  auto* body = new QWidget;
  auto* bodyColumn = new QVBoxLayout(body);
  bodyColumn->setContentsMargins(0, 0, 0, 0);
  bodyColumn->setSpacing(10);
  bodyColumn->addWidget(new PhotoFrame(imageBytes, body));
  auto* title = new QLabel(result.title, body);
  title->setObjectName(QStringLiteral("object-scanner-recognition-result-title"));
  title->setWordWrap(true);
  title->setTextFormat(Qt::PlainText);
  // Large and bold; the theme's type sizes are in pixels, so the size comes from its scale.
  onThemeChange(title, [title](const DrevikAppTheme& theme) {
    QFont large = theme.text.titleLarge.font(title->font());
    large.setBold(true);
    title->setFont(large);
  });
  bodyColumn->addWidget(title);
  auto* summary = new QLabel(result.summary, body);
  summary->setObjectName(QStringLiteral("object-scanner-recognition-summary"));
  summary->setWordWrap(true);
  summary->setTextFormat(Qt::PlainText);
  bodyColumn->addWidget(summary);
  const auto details = rows(result, chinese);
  for (qsizetype i = 0; i < details.size(); ++i) {
    // Dividers go between rows only: three rows get two, a single row none.
    if (i > 0) {
      auto* divider = new QFrame(body);
      divider->setObjectName(QStringLiteral("object-scanner-detail-divider"));
      divider->setFrameShape(QFrame::HLine);
      bodyColumn->addWidget(divider);
    }
    // rows() has already joined the values, so the row gets a list of one text and its own joining
    // leaves that as it is. The order in rows_ is the order of rows(), which retranslate() relies
    // on.
    auto* row = new RecognitionDetailRow(details[i].first, {details[i].second}, body);
    rows_.append(row);
    bodyColumn->addWidget(row);
  }
  // Takes up spare height below the last row, so a short answer stays at the top.
  bodyColumn->addStretch(1);
  scroll->setWidget(body);
  column->addWidget(scroll, 1);

  again_ = new QPushButton(AppIcon::icon(kCameraGlyph), QString(), this);
  again_->setObjectName(QStringLiteral("object-scanner-scan-another"));
  again_->setMinimumHeight(52);
  again_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // White with black text in a dark theme, black with white text in a light one.
  onThemeChange(again_, [this](const DrevikAppTheme& theme) {
    const bool dark = theme.brightness == Brightness::dark;
    const QColor ink = dark ? QColor(Qt::black) : QColor(Qt::white);
    again_->setIcon(AppIcon::icon(kCameraGlyph, ink));
    again_->setStyleSheet(dark ? QStringLiteral("QPushButton { background: white; color: black; border: none; "
                                                "border-radius: 12px; min-height: 52px; }")
                               : QStringLiteral("QPushButton { background: black; color: white; border: none; "
                                                "border-radius: 12px; min-height: 52px; }"));
  });
  // The callback comes first, then the signal, so an owner can use either. The scanner page passes
  // no callback and closes the sheet on the signal.
  connect(again_, &QPushButton::clicked, this, [this, onScanAnother] {
    if (onScanAnother) onScanAnother();
    emit scanAnother();
  });
  column->addWidget(again_);
  retranslate();
}

// With 610 of room, and kMaxHeight no smaller, the sheet asks for 536. While it is not yet inside
// another window there is no height to measure against, and the layout's own hint stands.
QSize ObjectRecognitionDetailsSheet::sizeHint() const {
  QSize hint = QWidget::sizeHint();
  const QWidget* top = window();
  if (!top || top == this) return hint;
  const int room = std::max(0, top->height() - 2 * static_cast<int>(kPopoverInset));
  hint.setHeight(static_cast<int>(std::min(room, DesktopModalPanel::kMaxHeight) * 0.88));
  return hint;
}

QSize ObjectRecognitionDetailsSheet::minimumSizeHint() const {
  // Header and button whole; the body gives way.
  const QMargins m = contentsMargins() + layout()->contentsMargins();
  // The two spacings are the gaps above and below the scroll area, which itself counts for no
  // height here.
  return {QWidget::minimumSizeHint().width(),
          m.top() + m.bottom() + heading_->sizeHint().height() + again_->sizeHint().height() + 2 * layout()->spacing()};
}

void ObjectRecognitionDetailsSheet::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

void ObjectRecognitionDetailsSheet::showEvent(QShowEvent* event) {
  // Built before it joined the window; its string table is known once it is shown.
  retranslate();
  QWidget::showEvent(event);
}

// Runs at the end of construction, on a language change and on each show. Only labels are
// replaced: the answer's own texts are in whatever language they arrived and need no second pass.
void ObjectRecognitionDetailsSheet::retranslate() {
  const bool chinese = strings(this).isChinese();
  heading_->setText(pick(chinese, u"识别详情", u"Recognition details"));
  close_->setToolTip(strings(this).close);
  close_->setAccessibleName(close_->toolTip());
  again_->setText(pick(chinese, u"识别另一个物品", u"Scan another object"));
  // result_ never changes after construction, so the new list has the same rows in the same order
  // as the widgets.
  const auto details = rows(result_, chinese);
  for (qsizetype i = 0; i < rows_.size() && i < details.size(); ++i) rows_[i]->setLabel(details[i].first);
}

}  // namespace vorlix
