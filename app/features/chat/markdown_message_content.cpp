/*
 * Shows a reply's markdown as read-only, selectable text that grows to its content instead of
 * scrolling. render() parses the text into the QTextDocument, turns each image into an object
 * character and ends in applyStyle(), which sets the block, code, link and table formats. The
 * pictures are MarkdownImage widgets on the viewport: ImageObjects tells the layout how much room
 * they need, and placeImages() moves them onto that room. Size queries go through measure(), which
 * lays out the same document at a trial width and restores the old one, while measuring_ silences
 * the layout signals.
 */
#include "app/features/chat/markdown_message_content.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QTextLayout>
#include <QTextList>
#include <QTextTable>
#include <QTextObjectInterface>
#include <QKeyEvent>
#include <QTextDocumentFragment>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "app/core/text/app_strings.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/chat/markdown_image.h"
#include "app/platform/clipboard.h"

namespace vorlix {
namespace {

constexpr int kImageObjectType = QTextFormat::UserObject + 1;
// Holds the index into images_, by which the layout handler finds the widget of an object
// character.
constexpr int kImageSlotProperty = QTextFormat::UserProperty + 1;

// Marks the end of a line that breaks: a Unicode space, so emphasis that ends the line still
// closes, and one that no reply is likely to hold. The renderer turns the soft break after it
// into a blank, and the pair becomes a line separator.
constexpr char16_t kBreakMark = 0x205F;

QString css(const QColor& c) { return c.name(QColor::HexArgb); }

// Each line of a code block is a text block of its own, so callers look at the neighbours to find
// where a run starts and ends.
bool isCodeBlock(const QTextBlock& block) {
  const QTextBlockFormat f = block.blockFormat();
  return f.hasProperty(QTextFormat::BlockCodeLanguage) || f.hasProperty(QTextFormat::BlockCodeFence);
}

// A fence line: up to three blanks, then three or more backticks or tildes.
bool fenceOf(QStringView line, QChar* mark, int* length, bool* onlyFence) {
  // "  ```cpp" gives a backtick, 3 and onlyFence false; "~~~~ " gives a tilde, 4 and true. After
  // four blanks the character looked at is still a blank, so the line is no fence. The out
  // parameters are written only when the result is true.
  qsizetype i = 0;
  while (i < line.size() && i < 3 && line[i] == QLatin1Char(' ')) ++i;
  if (i >= line.size() || (line[i] != QLatin1Char('`') && line[i] != QLatin1Char('~'))) return false;
  const QChar c = line[i];
  qsizetype n = 0;
  while (i + n < line.size() && line[i + n] == c) ++n;
  if (n < 3) return false;
  *mark = c;
  *length = int(n);
  *onlyFence = line.mid(i + n).trimmed().isEmpty();
  return true;
}

}  // namespace

// Sizes the image objects of the document from their widgets; the widgets draw themselves.
class MarkdownMessageContent::ImageObjects : public QObject, public QTextObjectInterface {
  Q_OBJECT
  Q_INTERFACES(QTextObjectInterface)

 public:
  // The owner is both the QObject parent and the holder of the unique_ptr. The pointer is
  // destroyed first, with the members, which takes this object off the parent's list of children,
  // so it is not deleted twice.
  explicit ImageObjects(MarkdownMessageContent* owner) : QObject(owner), owner_(owner) {}

  // Asked again whenever the layout handles the character, so a changed box takes effect once its
  // position is marked dirty.
  QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat& format) override {
    return QSizeF(owner_->imageSize(format.intProperty(kImageSlotProperty)));
  }

  void drawObject(QPainter*, const QRectF&, QTextDocument*, int, const QTextFormat&) override {}

 private:
  MarkdownMessageContent* owner_;
};

MarkdownStyleSheet MarkdownStyleSheet::fromTheme(const DrevikAppTheme& theme) {
  MarkdownStyleSheet s;
  s.paragraph = theme.text.bodyMedium.font();
  s.text = theme.colors.onSurface;
  // Guards against a theme size that is not positive, which would make the code size below
  // meaningless.
  const qreal bodySize = theme.text.bodyMedium.size > 0 ? theme.text.bodyMedium.size : 14;
  QFont code = s.paragraph;
  code.setFamilies({QStringLiteral("monospace"), QStringLiteral("Menlo"), QStringLiteral("Consolas"),
                    QStringLiteral("Courier New")});
  code.setStyleHint(QFont::Monospace);
  code.setFixedPitch(true);
  // A body size of 14 gives 13.3 and so 13 pixels. QFont takes no pixel size below 1.
  code.setPixelSize(std::max(1, int(std::lround(bodySize * 0.95))));
  s.code = code;
  s.codeBlockFill = theme.colors.surfaceContainerLow;
  s.codeBlockBorder = theme.colors.outlineVariant;
  s.link = theme.colors.primary;
  s.selection = theme.colors.primary;
  s.selectionText = theme.colors.onPrimary;
  return s;
}

MarkdownMessageContent::MarkdownMessageContent(Options options, QWidget* parent)
    : QTextEdit(parent), options_(std::move(options)), objects_(std::make_unique<ImageObjects>(this)) {
  setReadOnly(true);
  setUndoRedoEnabled(false);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLineWrapMode(QTextEdit::WidgetWidth);
  // Selectable only: links are drawn, and a click on one opens nothing.
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setContextMenuPolicy(Qt::NoContextMenu);
  viewport()->setAutoFillBackground(false);
  viewport()->setCursor(Qt::IBeamCursor);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Makes layouts ask heightForWidth(), since the height depends on where the text wraps.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  document()->setDocumentMargin(0);
  // Has to come before render(), or the layout would find no handler for the image objects and
  // give them no room.
  document()->documentLayout()->registerHandler(kImageObjectType, objects_.get());
  connect(document()->documentLayout(), &QAbstractTextDocumentLayout::update, this,
          &MarkdownMessageContent::layoutChanged);
  connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
          &MarkdownMessageContent::layoutChanged);
  // render() and applyStyle() read style_, so it is set first.
  style_ = MarkdownStyleSheet::fromTheme(themeOf(this));
  render();
}

MarkdownMessageContent::~MarkdownMessageContent() {
  // The handler goes before the document that refers to it.
  document()->documentLayout()->unregisterHandler(kImageObjectType, objects_.get());
}

void MarkdownMessageContent::setMarkdownText(const QString& text) {
  // Setting the same markdown again would rebuild the document and lose the reader's selection.
  if (text == options_.text) return;
  options_.text = text;
  render();
}

QList<MarkdownImage*> MarkdownMessageContent::images() const {
  QList<MarkdownImage*> out;
  for (const ImageSlot& slot : images_) {
    if (slot.widget) out.append(slot.widget);
  }
  return out;
}

void MarkdownMessageContent::setMaximumContentWidth(int width) {
  if (width == maxContentWidth_) return;
  maxContentWidth_ = width;
  // Only the natural width depends on the maximum; the cached height belongs to the width stored
  // with it and stays valid.
  cachedNaturalWidth_ = -1;
  updateGeometry();
}

// Makes single line ends in the source show as line breaks, which markdown would join with a
// blank. "a\nb" gets the break mark after "a", and render() turns the mark and the blank after it
// into a line separator.
QString MarkdownMessageContent::withHardLineBreaks(const QString& text) {
  QString normalised = text;
  // The pair goes first; otherwise "\r\n" would become two line ends and split the paragraph.
  normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  normalised.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  QStringList lines = normalised.split(QLatin1Char('\n'));
  bool inFence = false;
  QChar fenceMark;
  int fenceLength = 0;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    QString& line = lines[i];
    QChar mark;
    int length = 0;
    bool onlyFence = false;
    if (fenceOf(line, &mark, &length, &onlyFence)) {
      if (!inFence) {
        inFence = true;
        fenceMark = mark;
        fenceLength = length;
        continue;
      }
      // A fence closes only with its own character, at least as many of them and nothing behind
      // them. Inside a fence of four backticks a line of three is content and falls through to the
      // test below.
      if (mark == fenceMark && length >= fenceLength && onlyFence) {
        inFence = false;
        continue;
      }
    }
    // Code is left as it is, and the last line has nothing to break to.
    if (inFence || i + 1 >= lines.size()) continue;
    // Only a line that the next one continues breaks; table rows keep their own form.
    if (line.trimmed().isEmpty() || lines[i + 1].trimmed().isEmpty()) continue;
    if (line.contains(QLatin1Char('|'))) continue;
    while (line.endsWith(QLatin1Char(' ')) || line.endsWith(QLatin1Char('\t'))) line.chop(1);
    // A backslash at the line's end is already a markdown hard break; a mark behind it would undo
    // that.
    if (line.endsWith(QLatin1Char('\\'))) continue;
    line += QChar(kBreakMark);
  }
  return lines.join(QLatin1Char('\n'));
}

// Any image the document asks for is one shared transparent pixel, so the document does not fetch
// by the image's name. MarkdownImage does the loading.
QVariant MarkdownMessageContent::loadResource(int type, const QUrl& name) {
  if (type == QTextDocument::ImageResource) {
    static const QImage blank = [] {
      QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
      return image;
    }();
    return blank;
  }
  return QTextEdit::loadResource(type, name);
}

void MarkdownMessageContent::render() {
  QList<QPointer<MarkdownImage>> previous;
  for (const ImageSlot& slot : images_) previous.append(slot.widget);
  // Emptied before the document changes: layout signals during the change reach placeImages(),
  // which would look up positions of the old text.
  images_.clear();

  QTextDocument* doc = document();
  doc->setDefaultFont(style_.paragraph);
  doc->setMarkdown(withHardLineBreaks(options_.text), QTextDocument::MarkdownDialectGitHub);

  // Break marks: with the blank of the soft break after them a line separator, else nothing.
  for (QTextCursor found = doc->find(QString(QChar(kBreakMark))); !found.isNull();
       found = doc->find(QString(QChar(kBreakMark)), found)) {
    // The cursor's position is the end of the match, so this is the character after the mark. A
    // mark at the end of a heading has no blank behind it and is only removed.
    if (doc->characterAt(found.position()) == QLatin1Char(' ')) {
      found.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
      found.insertText(QString(QChar::LineSeparator));
    } else {
      found.removeSelectedText();
    }
  }

  // Images become objects sized by their widgets.
  struct Found {
    int position;
    QTextImageFormat format;
  };
  // Collected before anything changes, because setting formats would disturb the fragments being
  // walked. The positions stay right, since each image keeps its single character.
  QList<Found> found;
  for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.charFormat().isImageFormat()) continue;
      // Neighbouring images with equal formats share one fragment, and each of its characters is
      // an image.
      for (int k = 0; k < fragment.length(); ++k) {
        found.append({fragment.position() + k, fragment.charFormat().toImageFormat()});
      }
    }
  }
  // Remembered so that restyleIfNeeded() notices when other strings come into force.
  table_ = &strings(this);
  const QString fallbackLabel = pickText(*table_, u"Image", u"图片");
  for (qsizetype i = 0; i < found.size(); ++i) {
    const QTextImageFormat& image = found[i].format;
    MarkdownImage::Options o;
    o.uri = image.name();
    o.label = image.property(QTextFormat::ImageAltText).toString();
    if (o.label.isEmpty()) o.label = fallbackLabel;
    // Zero means that no width was given; the option then stays empty and the picture's own shape
    // decides.
    if (image.width() > 0) o.width = int(std::lround(image.width()));
    if (image.height() > 0) o.height = int(std::lround(image.height()));
    o.onLoaded = options_.onImageLoaded;
    o.onOpen = options_.onOpenImage;
    o.cache = options_.cache;
    MarkdownImage* widget = nullptr;
    // A widget is kept when the same URI stands at the same index, so a reply that grows at its
    // end does not load or report its earlier pictures again.
    if (i < previous.size() && previous[i] && previous[i]->uri() == o.uri) {
      widget = previous[i];
      // Taken off the list, so the cleanup below does not delete a widget still in use.
      previous[i] = nullptr;
      widget->setOptions(std::move(o));
    } else {
      widget = new MarkdownImage(std::move(o), viewport());
      // The position is looked up when the signal arrives, because every render() may move it.
      // Marking the character dirty makes the layout ask for its size again.
      connect(widget, &MarkdownImage::boxSizeChanged, this, [this, widget] {
        for (const ImageSlot& slot : images_) {
          if (slot.widget == widget) document()->markContentsDirty(slot.position, 1);
        }
        cachedNaturalWidth_ = -1;
        cachedHeightWidth_ = -1;
        updateGeometry();
      });
    }
    // The slot must exist before the format is set, since the layout may then ask imageSize() for
    // this index.
    images_.append({widget, found[i].position});
    QTextCharFormat object;
    object.setObjectType(kImageObjectType);
    object.setProperty(kImageSlotProperty, int(i));
    QTextCursor cursor(doc);
    cursor.setPosition(found[i].position);
    cursor.setPosition(found[i].position + 1, QTextCursor::KeepAnchor);
    // Replaces the whole format instead of merging, so the image format with its name gives way to
    // the custom object type.
    cursor.setCharFormat(object);
  }
  for (const QPointer<MarkdownImage>& left : previous) {
    if (left) left->deleteLater();
  }
  applyStyle();
}

void MarkdownMessageContent::applyStyle() {
  const QString sheet =
      QStringLiteral("QTextEdit { background: transparent; border: none; padding: 0; "
                     "color: %1; selection-background-color: %2; selection-color: %3; }")
          .arg(css(style_.text), css(style_.selection), css(style_.selectionText));
  // Setting a style sheet sends a StyleChange event, which comes back through changeEvent() to
  // restyleIfNeeded(). style_ and table_ are current by then, so it stops there.
  if (sheet != appliedSheet_) {
    appliedSheet_ = sheet;
    setStyleSheet(sheet);
  }
  QTextDocument* doc = document();
  doc->setDefaultFont(style_.paragraph);
  const int box = style_.codeBlockPadding + 1;  // inner spacing and the border
  QTextCursor cursor(doc);
  // Groups the format changes below, so the layout runs for the group and not for every block.
  cursor.beginEditBlock();
  for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
    QTextBlockFormat f = block.blockFormat();
    const bool last = !block.next().isValid();
    QTextCursor at(block);
    // Inside a table the cell padding makes the space, so its paragraphs get no margins.
    if (at.currentTable()) {
      f.setTopMargin(0);
      f.setBottomMargin(0);
      at.setBlockFormat(f);
      continue;
    }
    if (isCodeBlock(block)) {
      // A run of three code lines gets its top room on the first line and its bottom room on the
      // third, with nothing between, so paintEvent() can draw one box around them.
      const bool first = !block.previous().isValid() || !isCodeBlock(block.previous());
      const bool end = last || !isCodeBlock(block.next());
      f.setLeftMargin(box);
      f.setRightMargin(box);
      f.setTopMargin(first ? box : 0);
      f.setBottomMargin(end ? box + (last ? 0 : style_.blockSpacing) : 0);
      f.setLineHeight(style_.codeLineHeight * 100, QTextBlockFormat::ProportionalHeight);
      // The importer keeps fenced lines whole; in a bubble of fixed width their end would be cut
      // off, so they wrap like the text around them.
      f.setNonBreakableLines(false);
      at.setBlockFormat(f);
      QTextCharFormat code;
      code.setFont(style_.code, QTextCharFormat::FontPropertiesAll);
      code.setForeground(style_.text);
      QTextCursor whole(block);
      whole.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
      whole.mergeCharFormat(code);
      continue;
    }
    f.setTopMargin(0);
    // The last block gets no space below, which would show as an empty strip at the end of the
    // bubble.
    f.setBottomMargin(last ? 0 : style_.blockSpacing);
    at.setBlockFormat(f);
    // Inline code and links.
    QList<QPair<int, int>> codeRuns;
    QList<QPair<int, int>> linkRuns;
    // The runs are collected first and formatted afterwards, since merging a format can split or
    // join the fragments this loop walks.
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const QTextCharFormat cf = fragment.charFormat();
      if (cf.objectType() == kImageObjectType) continue;
      // The importer marks inline code by its fixed pitch.
      if (cf.fontFixedPitch()) codeRuns.append({fragment.position(), fragment.length()});
      if (cf.isAnchor() && !cf.anchorHref().isEmpty()) linkRuns.append({fragment.position(), fragment.length()});
    }
    for (const auto& [position, length] : codeRuns) {
      QTextCursor run(doc);
      run.setPosition(position);
      run.setPosition(position + length, QTextCursor::KeepAnchor);
      QTextCharFormat code;
      // Only family, pitch, size and colour are set, not a whole font, so code inside bold or
      // italic text keeps that emphasis.
      code.setFontFamilies(style_.code.families());
      code.setFontFixedPitch(true);
      code.setFontStyleHint(QFont::Monospace);
      code.setProperty(QTextFormat::FontPixelSize, style_.code.pixelSize());
      code.setForeground(style_.text);
      run.mergeCharFormat(code);
    }
    // Comes after the code runs, so code inside a link ends up in the link colour.
    for (const auto& [position, length] : linkRuns) {
      QTextCursor run(doc);
      run.setPosition(position);
      run.setPosition(position + length, QTextCursor::KeepAnchor);
      QTextCharFormat link;
      link.setForeground(style_.link);
      link.setFontUnderline(true);
      run.mergeCharFormat(link);
    }
  }
  // Tables: one thin outline between the cells.
  for (QTextFrame* frame : doc->rootFrame()->childFrames()) {
    auto* table = qobject_cast<QTextTable*>(frame);
    if (!table) continue;
    for (int row = 0; row < table->rows(); ++row) {
      for (int column = 0; column < table->columns(); ++column) {
        const QTextTableCell cell = table->cellAt(row, column);
        // The importer can open a cell with an empty paragraph before its text: one line each.
        for (;;) {
          QTextCursor first = cell.firstCursorPosition();
          const QTextBlock block = first.block();
          // Stops at the first paragraph with text, or at the cell's only paragraph, so an empty
          // cell keeps the one it needs.
          if (!block.text().isEmpty() || first.position() >= cell.lastCursorPosition().position()) break;
          first.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
          first.removeSelectedText();
        }
        if (row == 0) {
          QTextCursor whole = cell.firstCursorPosition();
          whole.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
          QTextCharFormat bold;
          bold.setFontWeight(QFont::Bold);
          whole.mergeCharFormat(bold);
        }
      }
    }
    // The empty paragraph a document keeps after a table takes no room: the table's margin
    // spaces it from what follows.
    QTextBlock after = table->lastCursorPosition().block().next();
    // Only an empty paragraph outside any table is flattened; real text after the table keeps its
    // height.
    if (after.isValid() && after.text().isEmpty() && !QTextCursor(after).currentTable()) {
      QTextBlockFormat f = after.blockFormat();
      f.setTopMargin(0);
      f.setBottomMargin(0);
      f.setLineHeight(0, QTextBlockFormat::FixedHeight);
      QTextCursor(after).setBlockFormat(f);
    }
    QTextTableFormat tf = table->format();
    tf.setBorder(1);
    tf.setBorderBrush(style_.codeBlockBorder);
    tf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    // Together with the zero cell spacing this lets neighbouring cells share one line instead of
    // drawing two.
    tf.setBorderCollapse(true);
    tf.setCellSpacing(0);
    tf.setCellPadding(6);
    tf.setTopMargin(0);
    tf.setBottomMargin(style_.blockSpacing);
    table->setFormat(tf);
  }
  // The layout drops the top margin of the document's first block and the bottom margin of its
  // last, so a reply that starts or ends with a code block lost that edge of the block's box; the
  // document's own margin on that side makes the room instead.
  QTextFrameFormat root = doc->rootFrame()->frameFormat();
  root.setTopMargin(isCodeBlock(doc->firstBlock()) ? box : 0);
  root.setBottomMargin(isCodeBlock(doc->lastBlock()) ? box : 0);
  doc->rootFrame()->setFrameFormat(root);
  cursor.endEditBlock();
  cachedNaturalWidth_ = -1;
  cachedHeightWidth_ = -1;
  updateGeometry();
  // Needs the finished layout, so it follows the end of the edit block.
  placeImages();
  viewport()->update();
}

QSize MarkdownMessageContent::imageSize(int slot) const {
  // A slot without a widget takes no room in the text.
  if (slot < 0 || slot >= images_.size() || !images_[slot].widget) return {};
  const QTextDocument* doc = document();
  const QTextBlock block = doc->findBlock(images_[slot].position);
  const QTextBlockFormat f = block.blockFormat();
  // The width left for the picture on its line: a text width of 300 and an indent width of 40
  // leave 260 in a list of indent 1. During measure() this is the trial width, so the measured
  // height holds pictures scaled for that width.
  qreal available = doc->textWidth() - f.leftMargin() - f.rightMargin() - f.indent() * doc->indentWidth();
  if (block.textList()) available -= block.textList()->format().indent() * doc->indentWidth();
  // Rounded down so the picture is not wider than its line. A document without a set width reports
  // a negative one, which becomes 1.
  return images_[slot].widget->boxSize(int(std::floor(std::max<qreal>(1, available))));
}

QSizeF MarkdownMessageContent::measure(qreal textWidth) const {
  QTextDocument* doc = document();
  const qreal before = doc->textWidth();
  // Both width changes make the layout emit its signals; without the flag the image widgets would
  // jump to the trial layout's places.
  measuring_ = true;
  doc->setTextWidth(textWidth);
  // Both values are read before the old width returns, since they describe only the trial layout.
  const QSizeF size(doc->idealWidth(), doc->size().height());
  doc->setTextWidth(before);
  measuring_ = false;
  return size;
}

QSize MarkdownMessageContent::sizeHint() const {
  if (cachedNaturalWidth_ < 0) {
    // Measured at the largest width allowed, then cut to the widest line in use: 120.3 becomes
    // 121, rounded up so that line does not wrap. A word that cannot break may be wider than the
    // maximum, so the result is capped.
    cachedNaturalWidth_ = std::min(maxContentWidth_, int(std::ceil(measure(maxContentWidth_).width())));
  }
  const int w = std::max(1, cachedNaturalWidth_);
  return {w, heightForWidth(w)};
}

// A reply narrower than 48 keeps its own width as the minimum.
QSize MarkdownMessageContent::minimumSizeHint() const { return {std::min(sizeHint().width(), 48), 0}; }

int MarkdownMessageContent::heightForWidth(int width) const {
  // Layouts tend to ask for the same width repeatedly, and every miss costs two layout runs in
  // measure(). Whatever changes the content or a picture's box must reset cachedHeightWidth_ to
  // -1.
  if (width == cachedHeightWidth_) return cachedHeight_;
  const int h = int(std::ceil(measure(std::max(1, width)).height()));
  cachedHeightWidth_ = width;
  cachedHeight_ = h;
  return h;
}

void MarkdownMessageContent::layoutChanged() {
  if (measuring_) return;
  placeImages();
}

void MarkdownMessageContent::placeImages() {
  if (measuring_) return;
  QTextDocument* doc = document();
  // The layout counts from the document's top left corner, the widgets from the viewport's.
  const QPoint scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
  for (qsizetype i = 0; i < images_.size(); ++i) {
    const ImageSlot& slot = images_.at(i);
    if (!slot.widget) continue;
    const QTextBlock block = doc->findBlock(slot.position);
    QTextLayout* layout = block.layout();
    const QTextLine line = layout ? layout->lineForTextPosition(slot.position - block.position()) : QTextLine();
    // The block has no line for this position yet; the widget stays hidden until a later call
    // finds one.
    if (!line.isValid()) {
      slot.widget->hide();
      continue;
    }
    // The same size the layout was given, so the widget fills exactly the room reserved for it.
    const QSize size = imageSize(int(i));
    const qreal x = layout->position().x() + line.cursorToX(slot.position - block.position());
    // The picture stands on the baseline. With the block at 100, the line at 20 and an ascent of
    // 180, a picture 180 high starts at 120, and one 50 high on the same line at 250.
    const qreal y = layout->position().y() + line.y() + line.ascent() - size.height();
    slot.widget->setGeometry(QRect(QPoint(int(std::lround(x)), int(std::lround(y))) - scroll, size));
    slot.widget->show();
  }
}

void MarkdownMessageContent::restyleIfNeeded() {
  MarkdownStyleSheet next = MarkdownStyleSheet::fromTheme(themeOf(this));
  // The image labels are in the language of the strings in force.
  if (next == style_ && table_ == &strings(this)) return;
  style_ = std::move(next);
  // Colours, fonts and labels are written into the document and the widgets, so a change of theme
  // or language needs a full render. The pictures survive it, since their URIs are the same.
  render();
}

void MarkdownMessageContent::changeEvent(QEvent* event) {
  QTextEdit::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange ||
      event->type() == QEvent::LanguageChange) {
    restyleIfNeeded();
  }
}

bool MarkdownMessageContent::event(QEvent* event) {
  // The theme and strings are looked up through this widget, so they are checked again when it
  // gets a new parent and before it is shown.
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) restyleIfNeeded();
  return QTextEdit::event(event);
}

void MarkdownMessageContent::resizeEvent(QResizeEvent* event) {
  QTextEdit::resizeEvent(event);
  // The base class has laid the text out for the new width by now, so the pictures can follow.
  placeImages();
}

void MarkdownMessageContent::paintEvent(QPaintEvent* event) {
  // Code blocks: one rounded box behind each run of code lines.
  QTextDocument* doc = document();
  QPainter painter(viewport());
  painter.setRenderHint(QPainter::Antialiasing);
  // The layout positions used below are document coordinates.
  painter.translate(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
  const qreal pad = style_.codeBlockPadding + 1;
  for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
    // Only the first line of a run draws; the others are covered by its box.
    if (!isCodeBlock(block) || (block.previous().isValid() && isCodeBlock(block.previous()))) continue;
    QTextBlock last = block;
    while (last.next().isValid() && isCodeBlock(last.next())) last = last.next();
    QTextLayout* top = block.layout();
    QTextLayout* bottom = last.layout();
    if (!top || !bottom || top->lineCount() == 0 || bottom->lineCount() == 0) continue;
    const QTextLine firstLine = top->lineAt(0);
    const QTextLine lastLine = bottom->lineAt(bottom->lineCount() - 1);
    // Reaches out by the room applyStyle() left around the run: with a padding of 10, pad is 11,
    // and a first line at 100 gives a box that starts at 89.
    const qreal y0 = top->position().y() + firstLine.y() - pad;
    const qreal y1 = bottom->position().y() + lastLine.y() + lastLine.height() + pad;
    // Half pixels keep the 1 px border sharp, and the box spans the whole text width whatever the
    // length of its lines.
    const QRectF box(0.5, y0 + 0.5, std::max<qreal>(0, doc->textWidth()) - 1, y1 - y0 - 1);
    QPainterPath path;
    path.addRoundedRect(box, style_.codeBlockRadius, style_.codeBlockRadius);
    painter.fillPath(path, style_.codeBlockFill);
    painter.setPen(QPen(style_.codeBlockBorder, 1));
    painter.drawPath(path);
  }
  // The base class opens its own painter on the viewport, so this one has to end first. The text
  // then lands on top of the boxes.
  painter.end();
  QTextEdit::paintEvent(event);
}

void MarkdownMessageContent::copySelection() {
  const QTextCursor cursor = textCursor();
  if (!cursor.hasSelection()) return;
  QString text = cursor.selection().toPlainText();
  // Each picture is one such character in the document and would paste as a stray symbol.
  text.remove(QChar(QChar::ObjectReplacementCharacter));
  text.replace(QChar(QChar::LineSeparator), QLatin1Char('\n'));
  Clipboard& clipboard = options_.clipboard ? *options_.clipboard : Clipboard::system();
  clipboard.setText(text);
}

void MarkdownMessageContent::keyPressEvent(QKeyEvent* event) {
  // Caught before the base class, whose own copy would skip the clean-up and the clipboard given
  // in the options.
  if (event == QKeySequence::Copy) {
    copySelection();
    event->accept();
    return;
  }
  QTextEdit::keyPressEvent(event);
}

void MarkdownMessageContent::wheelEvent(QWheelEvent* event) {
  // The text never scrolls: the list it stands in does.
  event->ignore();
}

}  // namespace vorlix

#include "markdown_message_content.moc"
