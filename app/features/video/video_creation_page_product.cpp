// The product-video page's product photo and analysis, and its creative fields with the
// subtitle lines and their advertising-text overlays.
#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QFuture>
#include <QGridLayout>
#include <QImageReader>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <cmath>
#include <exception>

#include "app/core/widgets/styled_labels.h"
#include "app/core/async/launch.h"
#include "app/core/cache/cached_network_image.h"
#include "app/core/cache/image_work_pool.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/reports/content_report_button.h"
#include "app/core/reports/content_report_scope.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/flow_layout.h"
#include "app/core/widgets/history_controls.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/video/video_glyphs.h"
#include "app/features/video/video_labels.h"
#include "app/features/video/video_creation_page.h"
#include "app/features/video/video_image_gallery_sheet.h"
#include "app/features/video/video_lines_edit.h"
#include "app/features/video/video_page_rules.h"
#include "app/features/video/video_section.h"
#include "app/features/video/video_service.h"
#include "app/features/video/video_text_overlay_editor.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/navigator.h"
#include "app/platform/keyed_rows.h"
#include "app/platform/page_scaffold.h"

namespace vorlix {

namespace video {

// Builds the photo, analysis, creative and keyframe cards of the video page and runs the flow
// behind them. A photo from a file is uploaded, a gallery picture is used as it is; analyzeImage()
// then fetches a brief, and applyBrief() writes it into the editors and subtitle lines, from which
// the overlay drafts are worked out. imageToken_ marks the current photo, so late results for an
// earlier one are dropped. The editors belong to the page and are only lent to the cards, so they
// must be taken out before a card is deleted. States that change often are set in place rather
// than by building a card anew.
ContentReportTarget briefReportTarget(const ProductVideoBriefResult& result) {
  return ContentReportTarget(QStringLiteral("video_brief"), QStringLiteral("product-analysis"), result.toJson());
}

// -1 stands for the custom entry and is kept; whatever else lies outside the list falls back to
// the first option. With 3 options, -1 stays -1 and 2 stays 2, while 3 and -2 become 0. For an
// empty list 0 is no valid position, so callers must check for that first.
int effectiveOptionIndex(int selectedIndex, int count) {
  return selectedIndex >= -1 && selectedIndex < count ? selectedIndex : 0;
}

// Makes one line of whatever was typed: "New\n\n  mug " becomes "New mug". A text of nothing but
// spaces comes out empty, which is how activeSubtitleLines() tells that a line is unused.
QString activeSubtitleText(const QString& line) {
  // Spaces, tabs and line breaks of any kind; the full-width space too.
  static const QRegularExpression runs(QStringLiteral("[ \\t\\n\\r\\f\\v\\x{00A0}\\x{3000}\\x{2028}\\x{2029}]+"));
  QString text = line;
  text.replace(runs, QStringLiteral(" "));
  return text.trimmed();
}

}  // namespace video

namespace {

using video::kMutedRole;

// A page pushed over the video page that sets its texts again on a language change.
class LanguageFollowingPage : public QWidget {
 public:
  using QWidget::QWidget;
  // Set by whoever builds the page, which also has to call it once for the first texts. While it
  // is empty a language change does nothing here.
  std::function<void()> retranslate;

 protected:
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange && retranslate) retranslate();
  }
};

QLabel* styledLabel(const QString& value, const TextStyle& style, labels::ColorRole role, const QString& name = {},
                    bool wordWrap = false) {
  return video::textLabel(value, style, role, name, wordWrap);
}
QLabel* iconLabel(char32_t glyph, labels::ColorRole role, int size) { return video::glyphIcon(glyph, role, size); }

constexpr char32_t kUploadGlyph = video::glyph::upload;
constexpr char32_t kImageGlyph = video::glyph::image;
constexpr char32_t kSparklesGlyph = video::glyph::sparkles;
constexpr char32_t kRemoveGlyph = video::glyph::x;
constexpr char32_t kDownloadGlyph = video::glyph::download;
constexpr char32_t kPlusGlyph = video::glyph::plus;
constexpr char32_t kCheckMarkGlyph = video::glyph::check;
// Held in replaceSubtitleLines() and addSubtitleLine(), again in activeSubtitleLines(), and shown
// by the state of the add button.
constexpr int kMaxSubtitleLines = 4;
const QString kTag = QStringLiteral("[video]");

QString text(const QWidget* w, const char16_t* english, const char16_t* chinese) {
  return pickText(w, QStringView(english), QStringView(chinese));
}

QFrame* card(const QString& name) {
  auto* frame = new QFrame;
  frame->setObjectName(name);
  frame->setAttribute(Qt::WA_StyledBackground);
  setThemeSurface(frame, ThemeSurface::card);
  return frame;
}

// A null editor, or one of another type, gives an empty text, since the casts fail on both. The
// page's text getters rely on this before the editors exist.
QString editorText(const QWidget* editor) {
  if (const auto* line = qobject_cast<const QLineEdit*>(editor)) return line->text();
  if (const auto* plain = qobject_cast<const QPlainTextEdit*>(editor)) return plain->toPlainText();
  return {};
}

// Replaces the whole text and puts the cursor at its end; the change reaches the listeners.
void setEditorText(QWidget* editor, const QString& value) {
  // A null editor fails both casts and is left out without an error.
  if (auto* line = qobject_cast<QLineEdit*>(editor)) {
    line->setText(value);
    line->setCursorPosition(int(value.size()));
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(editor)) {
    plain->setPlainText(value);
    QTextCursor cursor = plain->textCursor();
    cursor.movePosition(QTextCursor::End);
    plain->setTextCursor(cursor);
  }
}

void setEditorEnabled(QWidget* editor, bool enabled) {
  if (editor) editor->setEnabled(enabled);
}

// A multi-line editor showing `lines` whole lines of text, whatever font and padding the theme
// gives it.
QPlainTextEdit* multiLineEditor(int lines, const QString& name) {
  auto* edit = new video::LinesEdit(lines);
  edit->setObjectName(name);
  return edit;
}

// Two controls side by side from 360 px, the second under the first (right-aligned) below.
class SideBySideRow : public QWidget {
 public:
  SideBySideRow(QWidget* first, QWidget* second, const QString& name) : first_(first), second_(second) {
    setObjectName(name);
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(8);
    grid_->setVerticalSpacing(4);
    // Starts stacked, the narrower form, until the first resize event brings the real width.
    place(true);
  }
  bool isStacked() const { return stacked_; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    const bool stacked = event->size().width() < video::kSideBySideMinWidth;
    // The grid is only touched when the width crosses the limit; placing anew on each resize event
    // would set off another layout pass each time.
    if (stacked != stacked_) place(stacked);
  }

 private:
  void place(bool stacked) {
    stacked_ = stacked;
    // Also kept as a property, since the class itself cannot be named outside this source.
    setProperty("stacked", stacked);
    // Both leave the grid before they are added again, so neither is still held at its old cell.
    // removeWidget() keeps parent and visibility, so nothing flickers while they change places.
    grid_->removeWidget(first_);
    grid_->removeWidget(second_);
    grid_->addWidget(first_, 0, 0);
    if (stacked) {
      grid_->addWidget(second_, 1, 0, Qt::AlignRight);
      // The second control now shares column 0, so column 1 must not claim width of its own.
      grid_->setColumnStretch(1, 0);
      grid_->setColumnStretch(0, 1);
    } else {
      grid_->addWidget(second_, 0, 1, Qt::AlignRight | Qt::AlignVCenter);
      grid_->setColumnStretch(0, 1);
    }
  }

  QWidget* first_;
  QWidget* second_;
  QGridLayout* grid_;
  bool stacked_ = true;
};

// A subtitle line's box, its rounded outline painted in the theme's colour: a style sheet of
// its own would have every control in it styled anew, a few milliseconds a line.
class OutlinedBox : public QFrame {
 public:
  explicit OutlinedBox(const QString& name) {
    setObjectName(name);
    followTheme(this);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(themeOf(this).colors.outlineVariant, 1));
    painter.setBrush(Qt::NoBrush);
    // Half a pixel inwards the 1 px pen covers whole pixels: in a box 100 wide the outline runs
    // from 0.5 to 99.5 and fills pixel columns 0 and 99. Drawn on the edge itself, half of it
    // would be cut off and the rest blurred.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  }
};

// A frame that keeps a width:height ratio, its one child covering it. No layout inside: a
// layout's own height-for-width (none, for a picture) would stand in for the ratio, and the
// frame would get no height.
class AspectFrame : public QFrame {
 public:
  AspectFrame(double ratio, const QString& name) : ratio_(ratio) {
    setObjectName(name);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  // setParent() hides a widget, hence the show() at the end. The child is sized at once because no
  // layout will do it; later sizes come from resizeEvent(). An earlier content is not removed, so
  // this is meant to be called once for a frame.
  void setContent(QWidget* content) {
    content_ = content;
    content->setParent(this);
    content->setGeometry(rect());
    content->show();
  }
  bool hasHeightForWidth() const override { return true; }
  // For 16:9, a width of 320 gives 180 and 64 gives 36. The ratio must not be zero.
  int heightForWidth(int width) const override { return int(std::lround(width / ratio_)); }
  QSize sizeHint() const override { return {320, heightForWidth(320)}; }
  QSize minimumSizeHint() const override { return {64, heightForWidth(64)}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QFrame::resizeEvent(event);
    if (content_) content_->setGeometry(rect());
  }

 private:
  double ratio_;
  QPointer<QWidget> content_;
};

// The picked photo, scaled to fit and centred. It reads the page's decoded copy each time it
// paints, so the decode finishing (or a new choice) only repaints it; until there is a copy it
// shows a spinner in the frame the picture will fill. The scaled copy is made once per size.
class PickedImageView : public QWidget {
 public:
  // The spinner has to exist before follow(), which shows or hides it. The source is called again
  // for each paint, so it must stay callable as long as the view lives.
  explicit PickedImageView(std::function<QImage()> source) : source_(std::move(source)) {
    setObjectName(QStringLiteral("video-creation-image-picked"));
    spinner_ = new ProgressSpinner(28, this);
    spinner_->setObjectName(QStringLiteral("video-creation-image-decoding"));
    follow();
  }
  // Takes the page's copy again; a repaint when it changed.
  void follow() {
    const QImage image = source_();
    spinner_->setVisible(image.isNull());
    // cacheKey() changes with the image's content and is 0 for a null image. shownKey_ starts at
    // -1, so the first call goes through even when there is no picture yet.
    if (image.cacheKey() == shownKey_) return;
    shownKey_ = image.cacheKey();
    // Lets go of the copy scaled from the previous picture now, not at the next paint.
    scaled_ = QImage();
    update();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
  }
  void paintEvent(QPaintEvent*) override {
    const QImage image = source_();
    if (image.isNull()) return;
    const qreal ratio = devicePixelRatioF();
    // The size in logical pixels, then the same in device pixels. A 1600 x 1200 picture in a 320 x
    // 180 view is fitted to 240 x 180; at a device pixel ratio of 2 the copy has 480 x 360 pixels
    // and is drawn 40 px from the left. Small pictures are enlarged in the same way.
    const QSize fitted = image.size().scaled(size(), Qt::KeepAspectRatio);
    const QSize pixels = (QSizeF(fitted) * ratio).toSize();
    // Scaled anew for another picture, another view size or a move to a screen with another pixel
    // ratio. The isEmpty() test keeps a view squeezed to nothing from scaling again at each paint.
    if (scaledFrom_ != image.cacheKey() || (scaled_.size() != pixels && !pixels.isEmpty())) {
      scaled_ = image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      // Tells the painter that the copy is in device pixels; without it the picture would be drawn
      // ratio times too large.
      scaled_.setDevicePixelRatio(ratio);
      scaledFrom_ = image.cacheKey();
    }
    QPainter painter(this);
    const QPoint at((width() - fitted.width()) / 2, (height() - fitted.height()) / 2);
    painter.drawImage(at, scaled_);
  }

 private:
  std::function<QImage()> source_;
  ProgressSpinner* spinner_ = nullptr;
  qint64 shownKey_ = -1;
  qint64 scaledFrom_ = -1;
  QImage scaled_;
};

// Stands in for a picture that is absent or could not be loaded. With a null parent the caller has
// to give the box one, as AspectFrame::setContent() does.
QWidget* imageIconBox(QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->addWidget(iconLabel(kImageGlyph, kMutedRole, 32), 0, Qt::AlignCenter);
  return box;
}

// The largest edge kept of a picked photo for its preview.
constexpr int kPreviewEdge = 1600;

// Runs on a worker thread: a large photo takes longer to decode than a frame lasts. The decoder
// scales while it reads where it can (JPEG), so a 24-megapixel photo is never held whole.
QImage decodePreview(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // Turns the picture as its orientation tag says. The reader's size and scaled size both apply
  // before the turn, which does no harm here: the limit is the same for both edges, so a portrait
  // photo stored sideways still fits.
  reader.setAutoTransform(true);
  const QSize full = reader.size();
  if (full.isValid() && (full.width() > kPreviewEdge || full.height() > kPreviewEdge)) {
    // A 6400 x 4800 photo is read as 1600 x 1200. A smaller one keeps its size, as it is not
    // enlarged here.
    reader.setScaledSize(full.scaled(kPreviewEdge, kPreviewEdge, Qt::KeepAspectRatio));
  }
  QImage image = reader.read();
  // A second attempt from the bytes alone, when the reader could not deliver. It may fail as well,
  // so callers must expect a null image.
  if (image.isNull()) return QImage::fromData(bytes);
  // Catches the formats for which the reader could not tell the size beforehand, so that nothing
  // was scaled while reading.
  if (image.width() > kPreviewEdge || image.height() > kPreviewEdge) {
    image = image.scaled(kPreviewEdge, kPreviewEdge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  return image;
}

}  // namespace

// ---- editors ------------------------------------------------------------------------------------

void VideoCreationPage::createEditors() {
  // The editors are made once, without parents, and outlive the cards they are shown in, so text,
  // cursor and connections survive a rebuild. This has to run before the cards are built:
  // buildTextField() uses its editor without testing it. The object names set here matter too, as
  // the names of labels, chips and sections are made from them.
  productNameEdit_ = new QLineEdit;
  productNameEdit_->setObjectName(QStringLiteral("video-creation-product-name"));
  sellingPointsEdit_ = multiLineEditor(3, QStringLiteral("video-creation-selling-points"));
  brandStyleEdit_ = new QLineEdit;
  brandStyleEdit_->setObjectName(QStringLiteral("video-creation-brand-style"));
  directionEdit_ = multiLineEditor(3, QStringLiteral("video-creation-direction"));
  motionEdit_ = multiLineEditor(2, QStringLiteral("video-creation-motion"));
  colorPaletteCustomEdit_ = multiLineEditor(2, QStringLiteral("video-creation-custom-color-palette"));
  targetAudienceCustomEdit_ = multiLineEditor(2, QStringLiteral("video-creation-custom-target-audience"));
  environmentCustomEdit_ = multiLineEditor(2, QStringLiteral("video-creation-custom-environment"));
  adConceptCustomEdit_ = multiLineEditor(2, QStringLiteral("video-creation-custom-ad-concept"));
  // Only text changes count, never cursor moves.
  for (QLineEdit* edit : {productNameEdit_.data(), brandStyleEdit_.data()}) {
    connect(edit, &QLineEdit::textChanged, this, [this] { handleDraftFieldChanged(); });
  }
  for (QPlainTextEdit* edit : {sellingPointsEdit_.data(), directionEdit_.data(), motionEdit_.data(),
                               colorPaletteCustomEdit_.data(), targetAudienceCustomEdit_.data(),
                               environmentCustomEdit_.data(), adConceptCustomEdit_.data()}) {
    connect(edit, &QPlainTextEdit::textChanged, this, [this] { handleDraftFieldChanged(); });
  }
}

// The fixed editors and the subtitle lines in one list, leaving out those not made yet or already
// deleted. An editor added to the page belongs in here, or it is deleted together with the card
// that holds it.
QList<QWidget*> VideoCreationPage::ownEditors() const {
  QList<QWidget*> editors;
  for (QWidget* editor : std::initializer_list<QWidget*>{
           productNameEdit_.data(), sellingPointsEdit_.data(), brandStyleEdit_.data(), directionEdit_.data(),
           motionEdit_.data(), colorPaletteCustomEdit_.data(), targetAudienceCustomEdit_.data(),
           environmentCustomEdit_.data(), adConceptCustomEdit_.data()}) {
    if (editor) editors.append(editor);
  }
  for (const QPointer<QPlainTextEdit>& line : subtitleLines_) {
    if (line) editors.append(line.data());
  }
  return editors;
}

// To be called before a part is thrown away, since a widget deletes its children. The explicit
// hide() stays in force when the editor is put into a new card, because a layout does not show
// such a widget by itself; the builders therefore call show().
void VideoCreationPage::detachEditorsFrom(QWidget* part) {
  for (QWidget* editor : ownEditors()) {
    if (part->isAncestorOf(editor)) {
      editor->hide();
      editor->setParent(nullptr);
    }
  }
}

// A text that differs whenever something the analysis card is built from differs: the analysing
// state, the four chosen options, the brief's content and whether it is reported. With the third
// palette chosen, the second field is 2. Something new that buildBriefCard() reads should be added
// here as well. "none" covers the cases in which there is no photo or an effect template is
// selected.
QString VideoCreationPage::briefInputs() const {
  if (!imageChosen() || selectedEffectTemplate_) return QStringLiteral("none");
  QString out = QStringLiteral("%1|%2|%3|%4|%5").arg(analyzing_).arg(colorPaletteIndex_).arg(targetAudienceIndex_)
                    .arg(environmentIndex_).arg(adConceptIndex_);
  if (briefResult_) {
    out += QLatin1Char('|') + QString::fromStdString(briefResult_->toJson().dump());
    out += isContentReported(this, video::briefReportTarget(*briefResult_)) ? QStringLiteral("|reported") : QString();
  }
  return out;
}

QString VideoCreationPage::creativeInputs() const {
  // Made once while shown: its chips, lines, enabled states and voice follow in place.
  return imageChosen() && !selectedEffectTemplate_ ? QStringLiteral("shown") : QStringLiteral("none");
}

// Frees the editors from whatever holds them. The switch and text lists are emptied too, because
// those widgets, unlike the editors, belong to the line boxes and go with them;
// syncSubtitleLines() fills both again.
void VideoCreationPage::detachEditors() {
  for (QWidget* editor : ownEditors()) {
    if (editor->parentWidget()) editor->setParent(nullptr);
  }
  overlaySwitches_.clear();
  overlayTexts_.clear();
}

QString VideoCreationPage::productNameText() const { return editorText(productNameEdit_); }
QString VideoCreationPage::sellingPointsText() const { return editorText(sellingPointsEdit_); }
QString VideoCreationPage::brandStyleText() const { return editorText(brandStyleEdit_); }
QString VideoCreationPage::directionText() const { return editorText(directionEdit_); }
QString VideoCreationPage::motionText() const { return editorText(motionEdit_); }

// The groups are numbered in the order of the pickers on the analysis card: palette, audience,
// environment, ad concept. Other numbers give an empty text.
QString VideoCreationPage::customOptionText(int group) const {
  switch (group) {
    case 0: return editorText(colorPaletteCustomEdit_);
    case 1: return editorText(targetAudienceCustomEdit_);
    case 2: return editorText(environmentCustomEdit_);
    case 3: return editorText(adConceptCustomEdit_);
    default: return {};
  }
}

// Goes out with the analysis request and picks the language of the recommended overlays. Any
// language other than Chinese counts as English.
QString VideoCreationPage::languageCode() const {
  return strings(this).isChinese() ? QStringLiteral("zh") : QStringLiteral("en");
}

// The configured dialogs go before the system's, so a page can be given its own.
FileDialogs& VideoCreationPage::fileDialogs() const {
  return config_.fileDialogs ? *config_.fileDialogs : FileDialogs::system();
}

// ---- the product photo ----------------------------------------------------------------------------

void VideoCreationPage::takeNewImage() {
  // From here on a decode or analysis begun for the earlier photo finds another token and is
  // dropped. Everything derived from that photo goes as well: brief, results, keyframes, error.
  // The photo's own members and uploading_ are left to the caller, and since preparingImage_ is
  // cleared, a caller that decodes must set it afterwards.
  ++imageToken_;
  briefResult_.reset();
  result_.reset();
  firstKeyframe_.reset();
  lastKeyframe_.reset();
  keyframeSignature_.reset();
  keyframeError_.reset();
  results_.clear();
  keyframeStatus_ = QStringLiteral("idle");
  analyzing_ = false;
  preparingImage_ = false;
  error_.reset();
}

// Picks, checks, reads and uploads a photo, then has it analysed. Until the checks are passed the
// page's present photo stays untouched, so a cancelled choice costs nothing and a refused one only
// shows a text. Read-only members, and anyone while an upload, a generation or a reset runs,
// cannot start.
QCoro::Task<void> VideoCreationPage::chooseImage() {
  if (isReadOnly() || uploading_ || generating_ || resetting_) co_return;
  QPointer<VideoCreationPage> self(this);
  // The texts of the table in force when the choice started.
  const bool chinese = strings(this).isChinese();
  auto say = [chinese](const char16_t* english, const char16_t* chineseText) {
    return QString::fromUtf16(chinese ? chineseText : english);
  };
  std::optional<PickedProductImage> picked;
  std::exception_ptr failure;
  try {
    QCoro::Task<std::optional<PickedProductImage>> picking = pickProductImage(this, fileDialogs(), config_.imageSelector);
    picked = co_await std::move(picking);
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    error_ = friendlyError(failure);
    updatePage();
    co_return;
  }
  if (!picked) co_return;
  if (!picked->mimeType.startsWith(QLatin1String("image/"))) {
    error_ = say(u"Choose an image file.", u"请选择图片文件。");
    updatePage();
    co_return;
  }
  // The size comes from the file system: a huge file is refused before anything is read.
  if (picked->size > video::kMaxProductImageBytes) {
    error_ = say(u"Images cannot exceed 15 MiB.", u"图片不能超过 15 MiB。");
    updatePage();
    co_return;
  }
  // Without a file the bytes are used as the picker delivered them, and only the size it reported
  // has been checked.
  if (picked->file) {
    try {
      QCoro::Task<QByteArray> reading = picked->file->readAsBytes();
      picked->bytes = co_await std::move(reading);
    } catch (const std::exception&) {
      failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
      error_ = friendlyError(failure);
      updatePage();
      co_return;
    }
    // A file that grew since its size was taken is held to the same limit.
    if (picked->bytes.size() > video::kMaxProductImageBytes) {
      error_ = say(u"Images cannot exceed 15 MiB.", u"图片不能超过 15 MiB。");
      updatePage();
      co_return;
    }
    picked->size = picked->bytes.size();
  }

  // The photo's card shows at once, a placeholder in its 16:9 frame, while the photo is decoded
  // and scaled on the image threads and uploaded beside that; a later choice wins.
  pickedImage_ = picked;
  pickedPreview_ = QImage();
  // buildImagePreview() prefers an address over the decoded copy, so one left from a gallery
  // picture would hide the new photo. productImage_ goes too: the new photo has no uploaded
  // counterpart yet, and keyframes cannot be made without one.
  previewUrl_.reset();
  productImage_.reset();
  takeNewImage();
  // After takeNewImage(), which clears this flag. It makes the preview show its spinner instead of
  // the plain icon.
  preparingImage_ = true;
  uploading_ = true;
  {
    // Read after takeNewImage() has counted up, so it stands for this photo.
    const quint64 token = imageToken_;
    QFuture<QImage> decoding = QtConcurrent::run(&imageWorkPool(), decodePreview, picked->bytes);
    // With the page as context the continuation runs in the page's thread, where its members and
    // widgets may be touched; only the decoding itself is done in the pool.
    decoding.then(this, [self, token](QImage decoded) {
      if (!self || token != self->imageToken_) return;
      self->preparingImage_ = false;
      self->pickedPreview_ = std::move(decoded);
      self->followPickedPreview();
    });
  }
  updatePage();

  VideoService* service = config_.service;
  std::optional<UploadedProductImage> uploaded;
  QString uploadError;
  try {
    QCoro::Task<UploadedProductImage> uploading = service->uploadProductImage(picked->bytes, picked->mimeType, picked->name);
    uploaded = co_await std::move(uploading);
  } catch (const ApiRequestException& error) {
    // The request's own message is shown as it is; other failures get the general text below.
    uploadError = error.message();
  } catch (const std::exception&) {
    uploadError = say(u"Product image upload failed.", u"商品图片上传失败。");
  }
  if (!self) co_return;
  // No token is compared here: chooseImage() and useGalleryImage() refuse to start while
  // uploading_ is set, so no other choice from them can have come between.
  uploading_ = false;
  if (!uploaded) {
    // The card previews the new photo; nothing is uploaded, so a generation is refused.
    analyzing_ = false;
    error_ = uploadError;
    updatePage();
    co_return;
  }
  productImage_ = uploaded;
  updatePage();
  // With an effect template the analysis is skipped, as neither the analysis card nor the creative
  // card is shown then.
  if (!selectedEffectTemplate_) co_await analyzeImage(*uploaded);
}

QCoro::Task<void> VideoCreationPage::chooseGalleryImage() {
  if (galleryImages_.isEmpty() || uploading_ || generating_ || resetting_) co_return;
  QPointer<VideoCreationPage> self(this);
  QCoro::Task<std::optional<VideoArtifact>> showing =
      video::showVideoImageGallery(this, *config_.service, galleryImages_, galleryNextCursor_, galleryHasMore_);
  const std::optional<VideoArtifact> artifact = co_await std::move(showing);
  if (!self || !artifact) co_return;
  // The same conditions are tested again in there, as an upload or a generation may have begun
  // while the gallery was open.
  co_await useGalleryImage(*artifact);
}

// The picture is on the server already, so there is nothing to read or upload: the artifact
// supplies the uploaded image, and the preview loads from its address. pickedImage_ gets only a
// name and a type, enough for the card to count as filled. Called from the gallery and from the
// image preview's button.
QCoro::Task<void> VideoCreationPage::useGalleryImage(VideoArtifact artifact) {
  if (isReadOnly() || uploading_ || generating_ || resetting_) co_return;
  const UploadedProductImage image = artifact.productImage();
  PickedProductImage picked;
  picked.name = artifact.name;
  picked.mimeType = artifact.mimeType;
  pickedImage_ = picked;
  pickedPreview_ = QImage();
  previewUrl_ = artifact.url;
  productImage_ = image;
  takeNewImage();
  updatePage();
  if (!selectedEffectTemplate_) co_await analyzeImage(image);
}

// Asks for a brief in the page's language and applies it. The token is taken before the request;
// if another photo was chosen meanwhile, the answer is dropped without touching analyzing_,
// because takeNewImage() has cleared it already and a newer analysis may have set it again.
QCoro::Task<void> VideoCreationPage::analyzeImage(UploadedProductImage image) {
  QPointer<VideoCreationPage> self(this);
  const quint64 token = imageToken_;
  analyzing_ = true;
  updatePage();
  const QString locale = languageCode();
  VideoService* service = config_.service;
  std::optional<ProductVideoBriefResult> result;
  std::exception_ptr failure;
  try {
    QCoro::Task<ProductVideoBriefResult> analysing = service->analyzeProduct(image, locale);
    result = co_await std::move(analysing);
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  // Only the analysis of the current choice counts.
  if (!self || token != imageToken_) co_return;
  if (result) {
    applyBrief(*result);
    co_return;
  }
  analyzing_ = false;
  // Someone who switched to an effect template in the meantime no longer sees the analysis, so its
  // failure is not reported.
  if (!selectedEffectTemplate_) error_ = friendlyError(failure);
  updatePage();
}

// Overwrites the form with the brief, including what was typed before. For a product "Mug" whose
// first selling point is "Keeps heat", the name field and the first subtitle become "Mug", the
// selling points and the second subtitle "Keeps heat".
void VideoCreationPage::applyBrief(const ProductVideoBriefResult& result) {
  const ProductVideoBrief& brief = result.brief;
  // An empty list gives an empty text, so the field is cleared rather than left with the words for
  // the previous product.
  auto firstText = [](const QList<ProductVideoSuggestion>& list) { return list.isEmpty() ? QString() : list.first().text; };
  setEditorText(productNameEdit_, brief.productName);
  setEditorText(sellingPointsEdit_, firstText(brief.sellingPointSuggestions));
  setEditorText(brandStyleEdit_, firstText(brief.brandStyleSuggestions));
  setEditorText(directionEdit_, firstText(brief.videoDirectionSuggestions));
  briefResult_ = result;
  analyzing_ = false;
  // Option numbers refer to the lists of one brief; with a new brief they would point at other
  // entries, so each group returns to its first one.
  colorPaletteIndex_ = 0;
  targetAudienceIndex_ = 0;
  environmentIndex_ = 0;
  adConceptIndex_ = 0;
  for (QPlainTextEdit* custom : {colorPaletteCustomEdit_.data(), targetAudienceCustomEdit_.data(),
                                 environmentCustomEdit_.data(), adConceptCustomEdit_.data()}) {
    setEditorText(custom, QString());
  }
  // After the editors are filled, because the recommended overlays are worked out from their
  // texts. A blank selling point simply yields one line fewer. Neither lines nor overlays count as
  // edited afterwards, so both go on following the form.
  replaceSubtitleLines({brief.productName, firstText(brief.sellingPointSuggestions)}, false, true);
  updatePage();
  scheduleDraftSave();
}

// Shows the picture on a page of its own, with buttons to use it as the product photo and to
// download it. The handlers hold this page weakly, as the preview is a separate widget. For a
// reported picture nothing opens.
void VideoCreationPage::openImageArtifact(const VideoArtifact& artifact) {
  if (isContentReported(this, video::videoReportTarget(artifact.result()))) return;
  Navigator* navigator = Navigator::maybeOf(this);
  // Tested before any widget is made, so nothing is left without an owner.
  if (!navigator) return;
  auto* preview = new LanguageFollowingPage;
  preview->setObjectName(QStringLiteral("video-image-preview"));
  auto* outer = new QVBoxLayout(preview);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scaffold = new PageScaffold(preview);
  outer->addWidget(scaffold);
  auto* bar = new AppBar(QString(), scaffold);
  // The artifact's own name is shown as it is; without one the bar follows the language.
  if (artifact.name.isEmpty()) bar->setTitle(QStringLiteral("Preview"), QStringLiteral("预览"));
  else bar->setTitle(artifact.name);
  auto* use = new QPushButton;
  use->setObjectName(QStringLiteral("video-image-preview-use"));
  setButtonVariant(use, ButtonVariant::text);
  imagePreviewUse_ = use;
  // Sets the button's first state; later ones follow while the preview is open.
  followImagePreview();
  QPointer<VideoCreationPage> self(this);
  QPointer<QWidget> page(preview);
  connect(use, &QPushButton::clicked, preview, [self, page, artifact] {
    if (page) {
      // Closes only the preview itself: if it is already leaving or covered, the route is not
      // current and another page would be popped instead.
      if (Route* route = Navigator::routeOf(page); route && route->isCurrent()) route->navigator()->pop();
    }
    if (self) launch(self->useGalleryImage(artifact), kTag);
  });
  bar->addAction(use);
  auto* download = new QToolButton;
  download->setObjectName(QStringLiteral("video-image-preview-download"));
  download->setIcon(AppIcon::icon(kDownloadGlyph));
  setButtonVariant(download, ButtonVariant::icon);
  // The download address where there is one, else the address the picture is shown from.
  const QString address = artifact.downloadUrl && !artifact.downloadUrl->isEmpty() ? *artifact.downloadUrl : artifact.url;
  connect(download, &QToolButton::clicked, preview, [self, address] {
    if (self) video::openExternalUrl(*self->urlLauncher_, address);
  });
  bar->addAction(download);
  preview->retranslate = [preview, use, download] {
    use->setText(pickText(preview, u"Use as product image", u"用作商品图"));
    download->setToolTip(pickText(preview, u"Download", u"下载"));
    download->setAccessibleName(download->toolTip());
  };
  scaffold->setAppBar(bar);
  auto* image = new CachedNetworkImage;
  image->setObjectName(QStringLiteral("video-image-preview-image"));
  image->setFit(ImageFit::contain);
  image->setErrorBuilder([](QWidget* parent) { return imageIconBox(parent); });
  image->setUrl(artifact.url);
  scaffold->setBody(image);
  navigator->pushRoute(preview);
  // Only once the preview has its place in the navigator, since pickText() takes the language from
  // the widget. Later changes arrive through changeEvent().
  preview->retranslate();
}

// The preview's "Use as product image" while the page's state changes under it (an upload
// ending, a reset).
void VideoCreationPage::followImagePreview() {
  // The same conditions that useGalleryImage() checks, so the button is not offered when a press
  // would do nothing. Without an open preview there is nothing to set.
  if (imagePreviewUse_) imagePreviewUse_->setEnabled(!isReadOnly() && !generating_ && !uploading_ && !resetting_);
}

// ---- the image and brief cards ----------------------------------------------------------------------

QWidget* VideoCreationPage::buildImagePreview() {
  // Three sources in a fixed order: the address of a gallery picture, the decoded copy of a picked
  // file (or the wait for it), else the icon. imageInputs() goes through the same order; if the
  // two part ways, the card is not rebuilt when its source changes.
  auto* frame = new AspectFrame(16.0 / 9.0, QStringLiteral("video-creation-image-preview"));
  frame->setAttribute(Qt::WA_StyledBackground);
  setThemedStyleSheet(frame, [](const DrevikAppTheme& t) {
    return QStringLiteral("QFrame#video-creation-image-preview { border-radius: 12px; background: %1; }")
        .arg(t.colors.surfaceContainerHighest.name(QColor::HexArgb));
  });
  if (previewUrl_ && !previewUrl_->isEmpty()) {
    frame->setProperty("source", QStringLiteral("url"));
    auto* image = new CachedNetworkImage(frame);
    image->setObjectName(QStringLiteral("video-creation-image-network"));
    image->setFit(ImageFit::contain);
    image->setErrorBuilder([](QWidget* parent) { return imageIconBox(parent); });
    image->setUrl(*previewUrl_);
    frame->setContent(image);
  } else if (!pickedPreview_.isNull() || preparingImage_) {
    frame->setProperty("source", QStringLiteral("bytes"));
    QPointer<const VideoCreationPage> self(this);
    // The view is given a way to read the copy, not the copy itself, so the finished decode
    // appears without building the card again. Once the page is gone the view gets a null image
    // and paints nothing.
    frame->setContent(new PickedImageView([self] { return self ? self->pickedPreview_ : QImage(); }));
  } else {
    frame->setProperty("source", QStringLiteral("none"));
    frame->setContent(imageIconBox(nullptr));
  }
  return frame;
}

// Finds the views by name in the content shown now, so a card that was replaced meanwhile is no
// concern. dynamic_cast is needed as PickedImageView has no Q_OBJECT macro, without which
// qobject_cast does not work.
void VideoCreationPage::followPickedPreview() {
  if (!content_) return;
  for (QWidget* widget : content_->findChildren<QWidget*>(QStringLiteral("video-creation-image-picked"))) {
    if (auto* view = dynamic_cast<PickedImageView*>(widget)) view->follow();
  }
}

// Holds only what stays the same until imageInputs() changes. Enabled states, spinner and button
// icon are set by updateImageCard(), called at the end so that a new card starts out right.
QWidget* VideoCreationPage::buildImageCard() {
  const DrevikAppTheme& theme = themeOf(this);
  auto* frame = card(QStringLiteral("video-creation-image-card"));
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(16, 14, 16, 16);
  column->setSpacing(10);
  column->addWidget(styledLabel(text(this, u"Product image", u"商品图片"), theme.text.titleSmall, &ColorRoles::onSurface,
                                QStringLiteral("video-creation-image-title")));
  if (!pickedImage_) {
    auto* empty = new QFrame;
    empty->setObjectName(QStringLiteral("video-creation-image-empty"));
    empty->setFixedHeight(180);
    empty->setAttribute(Qt::WA_StyledBackground);
    setThemedStyleSheet(empty, [](const DrevikAppTheme& t) {
      return QStringLiteral("QFrame#video-creation-image-empty { border-radius: 12px; border: 1px solid %1; }")
          .arg(t.colors.outlineVariant.name(QColor::HexArgb));
    });
    auto* inner = new QVBoxLayout(empty);
    inner->addWidget(iconLabel(kUploadGlyph, kMutedRole, 32), 0, Qt::AlignCenter);
    column->addWidget(empty);
  } else {
    column->addWidget(buildImagePreview());
  }
  auto* choose = new QPushButton(pickedImage_ ? text(this, u"Change image", u"更换图片")
                                              : text(this, u"Choose product image", u"选择商品图片"));
  choose->setObjectName(QStringLiteral("video-creation-choose-image"));
  setButtonVariant(choose, ButtonVariant::outlined);
  // Made once, shown while the photo uploads (updateImageCard).
  auto* spinner = new ProgressSpinner(16, choose);
  spinner->setObjectName(QStringLiteral("video-creation-upload-spinner"));
  spinner->move(12, 10);
  spinner->hide();
  connect(choose, &QPushButton::clicked, this, [this] { launch(chooseImage(), kTag); });
  column->addWidget(choose);
  // The button exists only while the gallery has pictures, which is why imageInputs() ends with
  // the gallery's state.
  if (!galleryImages_.isEmpty()) {
    auto* gallery = new QPushButton(text(this, u"Choose from gallery", u"从素材库选择"));
    gallery->setObjectName(QStringLiteral("video-creation-choose-gallery-image"));
    setButtonVariant(gallery, ButtonVariant::text);
    connect(gallery, &QPushButton::clicked, this, [this] { launch(chooseGalleryImage(), kTag); });
    column->addWidget(gallery);
  }
  updateImageCard(frame);
  return frame;
}

// The text stands for the card's make-up. A gallery picture at address u gives
// "picked|url:u|gallery", a page with neither photo nor gallery "empty||no gallery". Waiting for
// the decode and having its result are both "bytes", so the end of decoding does not change it;
// followPickedPreview() repaints instead.
QString VideoCreationPage::imageInputs() const {
  // The uploading and busy states are set in place (updateImageCard).
  QString out = pickedImage_ ? QStringLiteral("picked|") : QStringLiteral("empty|");
  if (pickedImage_) {
    if (previewUrl_ && !previewUrl_->isEmpty()) out += QStringLiteral("url:") + *previewUrl_;
    else if (!pickedPreview_.isNull() || preparingImage_) out += QStringLiteral("bytes");
    else out += QStringLiteral("none");
  }
  return out + (galleryImages_.isEmpty() ? QStringLiteral("|no gallery") : QStringLiteral("|gallery"));
}

void VideoCreationPage::updateImageCard(QWidget* card) {
  const bool enabled = !isReadOnly() && !uploading_ && !generating_ && !resetting_;
  if (auto* choose = card->findChild<QPushButton*>(QStringLiteral("video-creation-choose-image"))) {
    choose->setEnabled(enabled);
    if (auto* spinner = choose->findChild<QWidget*>(QStringLiteral("video-creation-upload-spinner"))) {
      // isHidden() tells what was asked for, even while the card itself is off screen, where
      // isVisible() would be false in any case. Equal values mean that the spinner is in the wrong
      // state.
      if (spinner->isHidden() == uploading_) spinner->setVisible(uploading_);
    }
    // The spinner stands where the icon would be.
    const bool iconShown = !choose->icon().isNull();
    // Acts when an icon is there during an upload or lacking outside one, so the icon is not set
    // again on each update.
    if (iconShown == uploading_) choose->setIcon(uploading_ ? QIcon() : AppIcon::icon(kUploadGlyph));
  }
  if (auto* gallery = card->findChild<QPushButton*>(QStringLiteral("video-creation-choose-gallery-image"))) {
    gallery->setEnabled(enabled);
  }
}

// Shows the header, then either the progress row or the brief with its option pickers; the
// progress row wins while analyzing_ is set. Returns nullptr for a reported analysis, so the
// caller must be ready to get no card.
QWidget* VideoCreationPage::buildBriefCard() {
  const DrevikAppTheme& theme = themeOf(this);
  // A reported analysis leaves no trace on the page (it still fills the form).
  if (briefResult_ && isContentReported(this, video::briefReportTarget(*briefResult_))) return nullptr;
  auto* frame = card(QStringLiteral("video-creation-brief-card"));
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(16, 14, 16, 16);
  column->setSpacing(10);
  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  header->addWidget(iconLabel(kSparklesGlyph, &ColorRoles::primary, 18));
  auto* title = styledLabel(text(this, u"AI product analysis", u"AI 商品分析"), theme.text.titleSmall,
                            &ColorRoles::onSurface, QStringLiteral("video-creation-brief-title"));
  header->addWidget(title, 1);
  if (briefResult_) {
    // Copied into the button, so a report concerns the analysis shown here even if briefResult_ is
    // replaced later.
    const ContentReportTarget target = video::briefReportTarget(*briefResult_);
    auto* report = new ContentReportButton([target] { return target; });
    report->setObjectName(QStringLiteral("video-creation-brief-report"));
    header->addWidget(report);
  }
  column->addLayout(header);
  if (briefResult_ && briefResult_->fallback) {
    auto* fallback = styledLabel(text(this, u"General commercial recommendations were used", u"已使用通用商业视频建议"),
                                 theme.text.bodySmall, kMutedRole,
                                 QStringLiteral("video-creation-brief-fallback"));
    fallback->setWordWrap(true);
    column->addWidget(fallback);
  }
  if (analyzing_) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(new ProgressSpinner(16));
    row->addWidget(styledLabel(text(this, u"Analyzing product...", u"正在分析商品..."), theme.text.bodyMedium,
                               kMutedRole, QStringLiteral("video-creation-brief-analyzing")),
                   1);
    column->addLayout(row);
  } else if (briefResult_) {
    const ProductVideoBrief& brief = briefResult_->brief;
    auto* name = styledLabel(brief.productName, theme.text.titleMedium, &ColorRoles::onSurface,
                             QStringLiteral("video-creation-brief-name"));
    name->setWordWrap(true);
    column->addWidget(name);
    auto* summary = styledLabel(brief.summary, theme.text.bodyMedium, kMutedRole,
                                QStringLiteral("video-creation-brief-summary"));
    summary->setWordWrap(true);
    column->addWidget(summary);
    // Not disabled while generating or for read-only members.
    if (QWidget* picker = buildBriefOptionPicker(text(this, u"Color palette", u"色彩方案"), brief.colorPalettes,
                                                 colorPaletteIndex_, colorPaletteCustomEdit_,
                                                 [this](int index) { colorPaletteIndex_ = index; })) {
      column->addWidget(picker);
    }
    if (QWidget* picker = buildBriefOptionPicker(text(this, u"Target audience", u"目标受众"), brief.targetAudiences,
                                                 targetAudienceIndex_, targetAudienceCustomEdit_,
                                                 [this](int index) { targetAudienceIndex_ = index; })) {
      column->addWidget(picker);
    }
    if (QWidget* picker = buildBriefOptionPicker(text(this, u"Environment", u"场景环境"), brief.environments,
                                                 environmentIndex_, environmentCustomEdit_,
                                                 [this](int index) { environmentIndex_ = index; })) {
      column->addWidget(picker);
    }
    if (QWidget* picker = buildBriefOptionPicker(text(this, u"Ad concept", u"广告概念"), brief.adConcepts,
                                                 adConceptIndex_, adConceptCustomEdit_,
                                                 [this](int index) { adConceptIndex_ = index; })) {
      column->addWidget(picker);
    }
  }
  return frame;
}

// One of the analysis card's selection fields. Its values are positions in options, with -1 for
// the custom entry added at the end. onSelected only stores the choice; redrawing and saving the
// draft are done here for all four groups. Returns nullptr when the brief offers no options.
QWidget* VideoCreationPage::buildBriefOptionPicker(const QString& label, const QList<ProductVideoOption>& options,
                                                   int selectedIndex, QPlainTextEdit* customEditor,
                                                   std::function<void(int)> onSelected) {
  if (options.isEmpty()) return nullptr;
  const int count = int(options.size());
  const int effective = video::effectiveOptionIndex(selectedIndex, count);
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* field = new SelectField<int>;
  // The name carries the choice and the number of options, so it changes with them: the third of
  // four environments is "Environment:2:4".
  field->setObjectName(QStringLiteral("%1:%2:%3").arg(label).arg(effective).arg(count));
  field->setLabel(label);
  field->setModalKey(QStringLiteral("video-creation-selection-modal"));
  QList<ModalSelectOption> items;
  for (int i = 0; i < count; ++i) {
    const ProductVideoOption& option = options.at(i);
    // A title "Kitchen" with the description "Warm light" reads "Kitchen — Warm light"; a blank
    // description leaves the title without a dash.
    const QString shown = option.description.trimmed().isEmpty() ? option.title
                                                                 : option.title + QStringLiteral(" — ") + option.description;
    items.append(ModalSelectOption(QVariant(i), shown));
  }
  items.append(ModalSelectOption(QVariant(-1), text(this, u"Custom", u"自定义")));
  field->setOptions(items);
  field->setValue(QVariant(effective));
  field->setOnChanged([this, onSelected](const QVariant& value) {
    // Stored before updatePage(), because the new position changes briefInputs() and the custom
    // editor appears or goes with it.
    onSelected(value.toInt());
    updatePage();
    scheduleDraftSave();
  });
  column->addWidget(field);
  // The group's own editor is lent to this box only while the custom entry is chosen. What was
  // typed stays in it when another option is picked, until applyBrief() clears it.
  if (effective == -1 && customEditor) {
    column->addWidget(styledLabel(text(this, u"Custom", u"自定义"), themeOf(this).text.labelMedium,
                                  kMutedRole));
    customEditor->setPlaceholderText(text(this, u"Enter a custom direction", u"输入自定义要求"));
    customEditor->setEnabled(true);
    column->addWidget(customEditor);
    customEditor->show();
  }
  return box;
}

// ---- the creative fields ------------------------------------------------------------------------------

QWidget* VideoCreationPage::buildTextField(QWidget* editor, const QString& label, const QString& suffix,
                                           std::function<const QList<ProductVideoSuggestion>*()> suggestions,
                                           bool enabled) {
  const DrevikAppTheme& theme = themeOf(this);
  auto* box = new QWidget;
  box->setObjectName(editor->objectName() + QStringLiteral("-field"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* labels = new QHBoxLayout;
  labels->setSpacing(6);
  labels->addWidget(styledLabel(label, theme.text.labelMedium, &ColorRoles::onSurface,
                                editor->objectName() + QStringLiteral("-label")));
  if (!suffix.isEmpty()) {
    labels->addWidget(styledLabel(suffix, theme.text.labelSmall, kMutedRole,
                                  editor->objectName() + QStringLiteral("-suffix")));
  }
  labels->addStretch(1);
  column->addLayout(labels);
  setEditorEnabled(editor, enabled);
  // Takes the editor over from wherever it was. The show() is needed because detachEditorsFrom()
  // may have hidden it explicitly.
  column->addWidget(editor);
  editor->show();
  if (suggestions) {
    // The chips follow each new brief in a part of their own; the field around them stays.
    QPointer<QWidget> target(editor);
    column->addWidget(keyedSection(
        editor->objectName() + QStringLiteral("-part-suggestions"),
        [this, target, suggestions]() -> QWidget* {
          // The list is read when the chips are made, not when the field was, so it comes from the
          // brief in force. No list, or an editor that is gone, means no chips.
          const QList<ProductVideoSuggestion>* list = suggestions();
          if (!target || !list) return nullptr;
          return buildSuggestionChips(*list, target, !analyzing_ && !generating_);
        },
        [this, suggestions] { return suggestionsKey(suggestions()); }));
  }
  return box;
}

// One button for each suggestion, labelled with its title and writing its full text. Without a
// brief or suggestions there is no widget. The "-suggestion-" in the chips' names is what
// enableCreativeFields() recognises them by.
QWidget* VideoCreationPage::buildSuggestionChips(const QList<ProductVideoSuggestion>& suggestions, QWidget* editor,
                                                 bool enabled) {
  if (!briefResult_ || suggestions.isEmpty()) return nullptr;
  auto* chips = new QWidget;
  chips->setObjectName(editor->objectName() + QStringLiteral("-suggestions"));
  auto* flow = new FlowLayout(chips, 8, 6);
  flow->setContentsMargins(0, 0, 0, 0);
  for (int i = 0; i < suggestions.size(); ++i) {
    const ProductVideoSuggestion& suggestion = suggestions.at(i);
    auto* chip = new QPushButton(suggestion.title);
    chip->setObjectName(editor->objectName() + QStringLiteral("-suggestion-%1").arg(i));
    setButtonVariant(chip, ButtonVariant::outlined);
    chip->setEnabled(enabled);
    const QString value = suggestion.text;
    // What a press writes is part of what the chip is.
    chip->setProperty("signature", value);
    QPointer<QWidget> target(editor);
    connect(chip, &QPushButton::clicked, this, [target, value] {
      // Replaces the whole text. The editor's change signal then brings overlays and draft up to
      // date, as typing would.
      if (target) setEditorText(target, value);
    });
    flow->addWidget(chip);
  }
  return chips;
}

// Builds the form once for as long as it is shown. The editors are borrowed from the page, the
// suggestion chips sit in keyed sections of their own, and the subtitle lines are put in later by
// syncSubtitleLines(). enableCreativeFields() at the end gives the finished card its states.
QWidget* VideoCreationPage::buildCreativeFields() {
  const DrevikAppTheme& theme = themeOf(this);
  const AppStrings& s = strings(this);
  const bool enabled = !analyzing_ && !generating_;
  auto* frame = card(QStringLiteral("video-creation-creative-card"));
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(16, 14, 16, 16);
  column->setSpacing(12);
  const QString optional = text(this, u"Optional", u"可选");
  // The brief's suggestions of one kind, read when its chips are made.
  using Suggestions = QList<ProductVideoSuggestion> ProductVideoBrief::*;
  auto of = [this](Suggestions kind) {
    // Returns a pointer into briefResult_, which is good only until the brief is replaced, so it
    // must be used at once and not kept. Null stands for no brief.
    return [this, kind]() -> const QList<ProductVideoSuggestion>* {
      return briefResult_ ? &(briefResult_->brief.*kind) : nullptr;
    };
  };
  column->addWidget(buildTextField(productNameEdit_, text(this, u"Product name", u"商品名称"), optional,
                                   of(&ProductVideoBrief::productNameSuggestions), enabled));
  column->addWidget(buildTextField(sellingPointsEdit_, text(this, u"Selling points", u"核心卖点"), QString(),
                                   of(&ProductVideoBrief::sellingPointSuggestions), enabled));
  column->addWidget(buildTextField(brandStyleEdit_, text(this, u"Brand style", u"品牌风格"), QString(),
                                   of(&ProductVideoBrief::brandStyleSuggestions), enabled));
  column->addWidget(buildTextField(directionEdit_, text(this, u"Creative direction", u"创意方向"), QString(),
                                   of(&ProductVideoBrief::videoDirectionSuggestions), enabled));
  column->addWidget(buildTextField(motionEdit_, text(this, u"Motion direction", u"动作补充"), optional, nullptr, enabled));

  auto* title = styledLabel(text(this, u"Video subtitle copy", u"短视频字幕文案"), theme.text.titleSmall,
                            &ColorRoles::onSurface, QStringLiteral("video-creation-subtitle-title"));
  auto* restore = new QPushButton(text(this, u"Restore suggestions", u"恢复推荐"));
  restore->setObjectName(QStringLiteral("video-creation-subtitle-restore"));
  setButtonVariant(restore, ButtonVariant::text);
  restore->setEnabled(enabled);
  connect(restore, &QPushButton::clicked, this, [this] { restoreSubtitleRecommendations(); });
  column->addWidget(new SideBySideRow(title, restore, QStringLiteral("video-creation-subtitle-header")));
  auto* hint = styledLabel(text(this, u"One subtitle per line; subtitles are added to the final video",
                                u"每行一条字幕，生成后自动加入成片"),
                           theme.text.bodySmall, kMutedRole, QStringLiteral("video-creation-subtitle-hint"));
  hint->setWordWrap(true);
  column->addWidget(hint);
  // The lines' boxes, kept by their line (syncSubtitleLines).
  auto* lines = new QWidget;
  lines->setObjectName(QStringLiteral("video-creation-subtitle-lines"));
  auto* rows = new QVBoxLayout(lines);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(12);
  // Remembered for syncSubtitleLines(), which fills the box once the card is part of the page's
  // content. Until then it has no rows.
  subtitleBox_ = lines;
  subtitleRows_ = new KeyedRows(rows, 0, lines);
  column->addWidget(lines);
  auto* add = new QPushButton(AppIcon::icon(kPlusGlyph), text(this, u"Add subtitle", u"添加字幕"));
  add->setObjectName(QStringLiteral("video-creation-subtitle-add"));
  setButtonVariant(add, ButtonVariant::outlined);
  add->setEnabled(enabled && subtitleLines_.size() < kMaxSubtitleLines);
  connect(add, &QPushButton::clicked, this, [this] { addSubtitleLine(); });
  column->addWidget(add, 0, Qt::AlignLeft);

  auto* voice = new SelectField<QString>;
  voice->setObjectName(QStringLiteral("video-creation-voice"));
  voice->setLabel(text(this, u"Voice profile", u"配音音色"));
  voice->setModalKey(QStringLiteral("video-creation-selection-modal"));
  const bool chinese = languageCode() == QLatin1String("zh");
  // "auto" comes first and leaves the voice open; the profiles follow under their own ids, which
  // are what audioProfileId_ holds. The labels are in the language in force when the card is
  // built.
  QList<ModalSelectOption> voices{
      ModalSelectOption(QVariant(QStringLiteral("auto")), chinese ? QStringLiteral("AI 自动匹配") : QStringLiteral("AI recommended"))};
  for (const ProductAudioProfile& profile : productAudioProfiles()) {
    voices.append(ModalSelectOption(QVariant(profile.id), chinese ? profile.labelZh : profile.labelEn));
  }
  voice->setOptions(voices);
  voice->setValue(QVariant(audioProfileId_));
  voice->setOnChanged([this](const QVariant& value) {
    audioProfileId_ = value.toString();
    // The field shows the choice in place (enableCreativeFields).
    updatePage();
    scheduleDraftSave();
  });
  voice->setEnabled(enabled);
  column->addWidget(voice);
  Q_UNUSED(s);
  enableCreativeFields(frame);
  return frame;
}

// Works by object name: only buttons and selection fields whose names are matched below are
// touched, the others keep their state. A new control that should wait during an analysis or a
// generation therefore needs one of these name patterns or a case of its own.
void VideoCreationPage::enableCreativeFields(QWidget* card) {
  // While the photo is analysed or a video made the fields wait; set in place, so the card and
  // its editors stay as they are.
  const bool enabled = !analyzing_ && !generating_;
  const qsizetype lines = subtitleLines_.size();
  for (QWidget* editor : {static_cast<QWidget*>(productNameEdit_.data()), static_cast<QWidget*>(sellingPointsEdit_.data()),
                          static_cast<QWidget*>(brandStyleEdit_.data()), static_cast<QWidget*>(directionEdit_.data()),
                          static_cast<QWidget*>(motionEdit_.data())}) {
    // An editor may be detached or in another part at this moment, and then it is not this card's
    // to change.
    if (editor && card->isAncestorOf(editor)) setEditorEnabled(editor, enabled);
  }
  for (const QPointer<QPlainTextEdit>& line : subtitleLines_) {
    if (line && card->isAncestorOf(line)) line->setEnabled(enabled);
  }
  for (QWidget* w : card->findChildren<QWidget*>()) {
    const QString name = w->objectName();
    if (name.isEmpty() || (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<ModalSelectField*>(w))) continue;
    bool on = enabled;
    if (name == QLatin1String("video-creation-subtitle-add")) {
      // Add and remove also depend on the number of lines: with four lines nothing can be added,
      // with one line nothing removed, with two or three both are possible.
      on = enabled && lines < kMaxSubtitleLines;
    } else if (name.startsWith(QLatin1String("video-creation-subtitle-remove-"))) {
      on = enabled && lines > 1;
    } else if (!name.contains(QLatin1String("-suggestion-")) && name != QLatin1String("video-creation-subtitle-restore") &&
               !name.startsWith(QLatin1String("video-creation-overlay-")) && name != QLatin1String("video-creation-voice")) {
      continue;
    }
    // Only real changes are set, so an update that alters nothing causes no repainting.
    if (w->isEnabled() != on) w->setEnabled(on);
  }
  if (auto* voice = card->findChild<ModalSelectField*>(QStringLiteral("video-creation-voice"))) {
    // Brings the field in line when the profile was changed elsewhere; an equal value is not set
    // again.
    if (voice->value().toString() != audioProfileId_) voice->setValue(QVariant(audioProfileId_));
  }
}

// The draft in force for a line: its own if the list reaches that far, else the recommended one,
// else a default. A negative index gets the default too, so the caller need not check the range.
VideoTextOverlayDraft VideoCreationPage::lineOverlayDraft(int index) const {
  if (index >= 0 && index < textOverlayDrafts_.size()) return textOverlayDrafts_.at(index);
  const QList<VideoTextOverlayDraft> recommended = recommendedOverlayDrafts();
  if (index >= 0 && index < recommended.size()) return recommended.at(index);
  return VideoTextOverlayDraft{};
}

namespace {

// The editor's address serves as the key because it stays with the line while its number changes.
// When the first of three lines is removed, the other two keep their boxes, focus and cursor and
// are only renumbered.
QString lineKey(const QPlainTextEdit* editor) { return QString::number(quintptr(editor), 16); }

// The widgets of a line's box, by what they are there for.
QWidget* linePart(QWidget* box, const char* role) {
  // Looked up by property rather than by object name, because updateSubtitleLine() changes the
  // names with the line's number. Gives nullptr when no widget has that role.
  for (QWidget* w : box->findChildren<QWidget*>()) {
    if (w->property("linePart").toByteArray() == role) return w;
  }
  return nullptr;
}

}  // namespace

// Makes the boxes on screen match subtitleLines_: new lines get a box, the rest are only updated.
// The two lists are emptied first, even if nothing follows, since their widgets may belong to
// boxes about to go. updateSubtitleLine() fills them again.
void VideoCreationPage::syncSubtitleLines() {
  overlaySwitches_.clear();
  overlayTexts_.clear();
  // Only the box of the content shown: a card given up may not be deleted yet.
  if (!subtitleRows_ || !subtitleBox_ || !content_ || !content_->isAncestorOf(subtitleBox_)) return;
  QStringList keys;
  QHash<QString, QPlainTextEdit*> byKey;
  for (const QPointer<QPlainTextEdit>& line : subtitleLines_) {
    if (!line) continue;
    keys.append(lineKey(line));
    byKey.insert(keys.last(), line);
  }
  subtitleRows_->sync(
      keys, [this, &byKey](const QString& key) { return buildSubtitleLine(byKey.value(key)); },
      [this, &byKey](QWidget* box, const QString& key) {
        // The line's number is its place in subtitleLines_, not in keys, which leaves out editors
        // that are gone.
        updateSubtitleLine(box, int(subtitleLines_.indexOf(QPointer<QPlainTextEdit>(byKey.value(key)))));
      });
  // Shown with the card's turn, not a turn later as a layout shows what it is given.
  for (const QString& key : keys) {
    if (QWidget* box = subtitleRows_->row(key); box && box->isHidden()) box->show();
  }
}

// Makes only what does not depend on the line's number. Names, the numbered label and the enabled
// states come from updateSubtitleLine(), the switch and overlay text from refreshSubtitleRows(),
// so a box can move up or down without being built again.
QWidget* VideoCreationPage::buildSubtitleLine(QPlainTextEdit* editor) {
  const DrevikAppTheme& theme = themeOf(this);
  auto* box = new OutlinedBox(QString());
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(10, 8, 10, 8);
  column->setSpacing(6);
  // The handlers look their line's place up when used: the boxes above may come and go.
  const QPointer<QPlainTextEdit> line(editor);
  // Gives -1 once the line is out of the list. removeSubtitleLine() refuses that itself; the
  // overlay handlers test for it.
  auto at = [this, line] { return int(subtitleLines_.indexOf(line)); };

  auto* lineRow = new QHBoxLayout;
  lineRow->setSpacing(6);
  auto* lineColumn = new QVBoxLayout;
  lineColumn->setSpacing(2);
  auto* label = styledLabel(QString(), theme.text.labelMedium, kMutedRole);
  label->setProperty("linePart", QByteArrayLiteral("label"));
  lineColumn->addWidget(label);
  // Into the box before it shows: a line left parentless by a card given up, shown, would be
  // a window of its own, which takes the activation (and the keyboard) from the page's.
  editor->setParent(box);
  lineColumn->addWidget(editor);
  editor->show();
  lineRow->addLayout(lineColumn, 1);
  auto* remove = new QToolButton;
  remove->setProperty("linePart", QByteArrayLiteral("remove"));
  remove->setIcon(AppIcon::icon(kRemoveGlyph));
  remove->setToolTip(text(this, u"Remove subtitle", u"删除字幕"));
  setButtonVariant(remove, ButtonVariant::icon);
  connect(remove, &QToolButton::clicked, this, [this, at] { removeSubtitleLine(at()); });
  lineRow->addWidget(remove, 0, Qt::AlignTop);
  column->addLayout(lineRow);

  auto* toggle = new QCheckBox(text(this, u"Show advertising text", u"显示广告文字"));
  toggle->setProperty("linePart", QByteArrayLiteral("toggle"));
  // Only the person's clicks count: refreshing the row sets the box without a change.
  connect(toggle, &QCheckBox::clicked, this, [this, at](bool on) {
    if (at() >= 0) updateOverlay(at(), lineOverlayDraft(at()).copyWith(on));
  });
  auto* edit = new QPushButton(text(this, u"Edit style", u"编辑样式"));
  edit->setProperty("linePart", QByteArrayLiteral("edit"));
  setButtonVariant(edit, ButtonVariant::text);
  connect(edit, &QPushButton::clicked, this, [this, at] {
    if (at() >= 0) launch(openOverlayEditor(at(), lineOverlayDraft(at())), kTag);
  });
  auto* side = new SideBySideRow(toggle, edit, QString());
  side->setProperty("linePart", QByteArrayLiteral("row"));
  column->addWidget(side);

  auto* shown = styledLabel(QString(), theme.text.bodySmall, kMutedRole);
  shown->setProperty("linePart", QByteArrayLiteral("shown"));
  shown->setWordWrap(true);
  // Room for two lines of text and 2 px to spare: a line spacing of 18 gives 38.
  // refreshSubtitleRows() cuts after the second line break, and this limit covers long lines that
  // wrap.
  shown->setMaximumHeight(QFontMetrics(shown->font()).lineSpacing() * 2 + 2);
  column->addWidget(shown);
  return box;
}

// Gives a box the names, number and states of its present place. It runs for existing boxes too,
// since removing a line above shifts the numbers. A negative index, for an editor no longer in the
// list, changes nothing.
void VideoCreationPage::updateSubtitleLine(QWidget* box, int index) {
  if (index < 0) return;
  const bool enabled = !analyzing_ && !generating_;
  box->setObjectName(QStringLiteral("video-creation-subtitle-box-%1").arg(index));
  QPlainTextEdit* editor = subtitleLines_.at(index);
  editor->setObjectName(VideoCreationPageKeys::subtitleLine(index));
  editor->setEnabled(enabled);
  if (auto* label = qobject_cast<QLabel*>(linePart(box, "label"))) {
    label->setObjectName(QStringLiteral("video-creation-subtitle-label-%1").arg(index));
    // Lines are counted from 0 in the code and from 1 on screen.
    const QString number = strings(this).subtitleLine(index + 1);
    if (label->text() != number) label->setText(number);
  }
  if (QWidget* remove = linePart(box, "remove")) {
    remove->setObjectName(QStringLiteral("video-creation-subtitle-remove-%1").arg(index));
    remove->setEnabled(enabled && subtitleLines_.size() > 1);
  }
  auto* toggle = qobject_cast<QCheckBox*>(linePart(box, "toggle"));
  if (toggle) {
    toggle->setObjectName(VideoCreationPageKeys::overlayEnabled(index));
    toggle->setEnabled(enabled);
  }
  if (QWidget* edit = linePart(box, "edit")) {
    edit->setObjectName(VideoCreationPageKeys::overlayEdit(index));
    edit->setEnabled(enabled);
  }
  if (QWidget* side = linePart(box, "row")) side->setObjectName(QStringLiteral("video-creation-overlay-row-%1").arg(index));
  auto* shown = qobject_cast<QLabel*>(linePart(box, "shown"));
  if (shown) shown->setObjectName(QStringLiteral("video-creation-overlay-text-%1").arg(index));
  while (overlaySwitches_.size() <= index) overlaySwitches_.append(nullptr);
  while (overlayTexts_.size() <= index) overlayTexts_.append(nullptr);
  // Stored at the line's own number, with nulls filling the places before it, so boxes can be
  // updated in any order. refreshSubtitleRows() skips the nulls.
  overlaySwitches_[index] = toggle;
  overlayTexts_[index] = shown;
}

// Writes the overlay drafts into the boxes' switches and texts without building anything, so it
// can run at each keystroke. setChecked() does not send clicked(), which is why the switch handler
// does not take this for a choice and mark the overlays as edited.
void VideoCreationPage::refreshSubtitleRows() {
  for (int i = 0; i < overlaySwitches_.size() && i < overlayTexts_.size(); ++i) {
    const VideoTextOverlayDraft draft = lineOverlayDraft(i);
    if (QCheckBox* toggle = overlaySwitches_.at(i)) toggle->setChecked(draft.enabled);
    if (QLabel* shown = overlayTexts_.at(i)) {
      const QStringList parts = draft.text.split(QLatin1Char('\n'));
      // More than two lines are cut after the second: "A\nB\nC" is shown as "A\nB…", while "A\nB"
      // stays whole. Only the display is shortened, not the draft.
      shown->setText(parts.size() > 2 ? parts.mid(0, 2).join(QLatin1Char('\n')) + QStringLiteral("…") : draft.text);
      shown->setVisible(draft.enabled);
    }
  }
}

// ---- subtitle lines ---------------------------------------------------------------------------------

QPlainTextEdit* VideoCreationPage::newSubtitleLine(const QString& initial) {
  // Without a name or a parent at first: updateSubtitleLine() names it by its place, and
  // buildSubtitleLine() puts it into a box.
  QPlainTextEdit* editor = multiLineEditor(2, QString());
  editor->setPlainText(initial);
  // Connected after the initial text: setting it is no edit.
  connect(editor, &QPlainTextEdit::textChanged, this, [this] {
    subtitlesEdited_ = true;
    // Before refreshSubtitleRows() below, which shows the drafts this brings up to date.
    syncOverlayDrafts();
    scheduleDraftSave();
    // The rows follow in place, so the line keeps its focus and cursor.
    refreshSubtitleRows();
  });
  return editor;
}

// Puts a whole new set of lines in place of the old one, trimmed and without blanks. edited says
// whether the new lines count as typed by hand. restoreOverlays drops changes made to the overlays
// and returns to the recommended ones; otherwise edited overlays are kept as far as they fit. The
// caller has to call updatePage() for the boxes to follow.
void VideoCreationPage::replaceSubtitleLines(const QStringList& lines, bool edited, bool restoreOverlays) {
  for (const QPointer<QPlainTextEdit>& line : subtitleLines_) {
    if (!line) continue;
    // Deletion is only scheduled below, so the old editor lives a little longer; once disconnected
    // it can no longer mark the new lines as edited.
    QObject::disconnect(line, nullptr, this, nullptr);
    line->setParent(nullptr);
    line->deleteLater();
  }
  subtitleLines_.clear();
  for (const QString& line : lines) {
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty()) continue;
    // Blank entries were passed over before this, so they do not use up the limit: of five entries
    // with one blank, all four others are taken.
    if (subtitleLines_.size() >= kMaxSubtitleLines) break;
    subtitleLines_.append(newSubtitleLine(trimmed));
  }
  subtitlesEdited_ = edited;
  if (restoreOverlays) {
    textOverlaysEdited_ = false;
    // Worked out after the new lines are in subtitleLines_, since the recommendations are made
    // from them.
    textOverlayDrafts_ = recommendedOverlayDrafts();
  } else {
    syncOverlayDrafts();
  }
}

// Checks the limit itself, as the button's state is set only when the page updates. The new line
// is empty and so does not count among the active lines until something is typed.
void VideoCreationPage::addSubtitleLine() {
  if (subtitleLines_.size() >= kMaxSubtitleLines) return;
  subtitleLines_.append(newSubtitleLine(QString()));
  subtitlesEdited_ = true;
  syncOverlayDrafts();
  updatePage();
  scheduleDraftSave();
}

// Accepts any index, including the -1 a box gives for a line already gone. The line leaves the
// list before syncOverlayDrafts(), so the recommendations are made from the remaining ones. That
// one line should stay is kept by the enabled state of the remove buttons, not here.
void VideoCreationPage::removeSubtitleLine(int index) {
  if (index < 0 || index >= subtitleLines_.size()) return;
  QPointer<QPlainTextEdit> line = subtitleLines_.takeAt(index);
  if (line) {
    QObject::disconnect(line, nullptr, this, nullptr);
    line->setParent(nullptr);
    line->deleteLater();
  }
  subtitlesEdited_ = true;
  syncOverlayDrafts();
  updatePage();
  scheduleDraftSave();
}

// The form goes before the brief, field by field. With "Mug" typed as the name, the selling points
// empty and "Keeps heat" as the brief's first suggestion, the lines are "Mug" and "Keeps heat". If
// neither source has a text, the list is shorter or empty.
QStringList VideoCreationPage::recommendedSubtitleLines() const {
  const ProductVideoBrief* brief = briefResult_ ? &briefResult_->brief : nullptr;
  QString first = productNameText().trimmed();
  if (first.isEmpty() && brief) first = brief->productName.trimmed();
  QString second = sellingPointsText().trimmed();
  if (second.isEmpty() && brief && !brief->sellingPointSuggestions.isEmpty()) {
    second = brief->sellingPointSuggestions.first().text.trimmed();
  }
  QStringList lines;
  if (!first.isEmpty()) lines.append(first);
  if (!second.isEmpty()) lines.append(second);
  return lines;
}

// Returns lines and overlays together to their recommended state; from then on both count as
// unedited.
void VideoCreationPage::restoreSubtitleRecommendations() {
  replaceSubtitleLines(recommendedSubtitleLines(), false, true);
  updatePage();
  scheduleDraftSave();
}

// One entry for each line, blank ones included, so positions match subtitleLines_. An editor that
// is gone gives an empty text.
QStringList VideoCreationPage::subtitleLineTexts() const {
  QStringList texts;
  for (const QPointer<QPlainTextEdit>& line : subtitleLines_) texts.append(line ? line->toPlainText() : QString());
  return texts;
}

// The lines that will really be used: put on one line each, blanks left out, four at most. Since
// blanks are dropped, a position here can differ from that of the editor: an empty line followed
// by "Mug" gives "Mug" at 0.
QStringList VideoCreationPage::activeSubtitleLines() const {
  QStringList active;
  for (const QString& line : subtitleLineTexts()) {
    const QString shown = video::activeSubtitleText(line);
    if (shown.isEmpty()) continue;
    active.append(shown);
    if (active.size() == kMaxSubtitleLines) break;
  }
  return active;
}

// Joining with line breaks keeps one subtitle to a line, because activeSubtitleText() has already
// turned breaks within a subtitle into spaces.
QString VideoCreationPage::subtitleScript() const { return activeSubtitleLines().join(QLatin1Char('\n')); }

// ---- overlays ---------------------------------------------------------------------------------------

QList<VideoTextOverlayDraft> VideoCreationPage::recommendedOverlayDrafts() const {
  // Worked out anew from the form as it stands, nothing is stored. Code that changes the name, the
  // selling points or the lines has to do so before asking for this.
  return recommendedVideoTextOverlayDrafts(languageCode(), productNameText(), sellingPointsText(), activeSubtitleLines());
}

QList<QList<VideoTextOverlaySuggestion>> VideoCreationPage::recommendedOverlaySuggestions() const {
  return recommendedVideoTextOverlaySuggestions(languageCode(), productNameText(), sellingPointsText(),
                                                activeSubtitleLines());
}

// Until an overlay is edited the drafts simply are the recommended ones. After that, edited drafts
// are kept by position and the list takes the recommended length: three drafts against two
// recommended keep the first two; one draft against three keeps that one and gains recommendations
// for the rest.
void VideoCreationPage::syncOverlayDrafts() {
  const QList<VideoTextOverlayDraft> recommended = recommendedOverlayDrafts();
  if (!textOverlaysEdited_) {
    textOverlayDrafts_ = recommended;
    return;
  }
  QList<VideoTextOverlayDraft> kept;
  for (int i = 0; i < recommended.size(); ++i) {
    kept.append(i < textOverlayDrafts_.size() ? textOverlayDrafts_.at(i) : recommended.at(i));
  }
  textOverlayDrafts_ = kept;
}

QCoro::Task<void> VideoCreationPage::openOverlayEditor(int index, VideoTextOverlayDraft draft) {
  QPointer<VideoCreationPage> self(this);
  // Taken before the editor opens, so it offers what the form recommended at that moment. A line
  // beyond the list gets no suggestions.
  const QList<QList<VideoTextOverlaySuggestion>> suggestions = recommendedOverlaySuggestions();
  QList<VideoTextOverlaySuggestion> forLine;
  if (index >= 0 && index < suggestions.size()) forLine = suggestions.at(index);
  QCoro::Task<std::optional<VideoTextOverlayDraft>> editing =
      video::openVideoTextOverlayEditor(this, draft, forLine, languageCode());
  const std::optional<VideoTextOverlayDraft> edited = co_await std::move(editing);
  // Closing the editor without a result leaves the draft as it was and does not mark the overlays
  // as edited.
  if (!self || !edited) co_return;
  self->updateOverlay(index, *edited);
}

// Stores one line's overlay and marks the overlays as edited, after which syncOverlayDrafts()
// stops replacing them.
void VideoCreationPage::updateOverlay(int index, const VideoTextOverlayDraft& draft) {
  if (index < 0) return;
  QList<VideoTextOverlayDraft> drafts = textOverlayDrafts_;
  const QList<VideoTextOverlayDraft> recommended = recommendedOverlayDrafts();
  // Fills the list up to the line: with one draft and index 2, positions 1 and 2 are taken from
  // the recommendations, or a default where there is none, and 2 is then overwritten.
  while (drafts.size() < index + 1) {
    const qsizetype at = drafts.size();
    drafts.append(at < recommended.size() ? recommended.at(at) : VideoTextOverlayDraft{});
  }
  drafts[index] = draft;
  textOverlayDrafts_ = drafts;
  // Set before updatePage() and the saving of the draft, so both already see the overlays as
  // edited.
  textOverlaysEdited_ = true;
  updatePage();
  scheduleDraftSave();
}

// Runs for each text change in the fixed editors, also when code writes to them. The name and
// selling points feed the recommended overlays, so the drafts come first and the rows that show
// them afterwards.
void VideoCreationPage::handleDraftFieldChanged() {
  syncOverlayDrafts();
  scheduleDraftSave();
  // In place: the field being typed in keeps its focus and caret, and a key costs no rebuild.
  refreshSubtitleRows();
  showKeyframesStale();
}

// Only shows or hides the note that buildKeyframeCard() has already made. isHidden() equal to
// stale means that the note is in the wrong state; a note that is right is not touched, so most
// keystrokes change nothing.
void VideoCreationPage::showKeyframesStale() {
  if (!content_) return;
  const bool stale = keyframesStale();
  for (QLabel* line : content_->findChildren<QLabel*>(QStringLiteral("video-creation-keyframe-stale"))) {
    if (line->isHidden() == stale) line->setVisible(stale);
  }
}

// ---- the keyframe card -----------------------------------------------------------------------------

QWidget* VideoCreationPage::buildKeyframeCard() {
  const DrevikAppTheme& theme = themeOf(this);
  // First frame, then end frame. Either may be missing, as not each generation makes an end frame.
  QList<ProductKeyframe> frames;
  if (firstKeyframe_) frames.append(*firstKeyframe_);
  if (lastKeyframe_) frames.append(*lastKeyframe_);
  // An empty widget here, not a null pointer, so the caller has something to place in any case.
  if (!frames.isEmpty() && isContentReported(this, video::keyframesReportTarget(frames))) return new QWidget;
  const bool working = keyframeStatus_ == QLatin1String("generating");
  auto* frame = card(QStringLiteral("video-creation-keyframe-card"));
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(16, 14, 16, 16);
  column->setSpacing(10);

  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  header->addWidget(iconLabel(kImageGlyph, &ColorRoles::primary, 18));
  header->addWidget(styledLabel(text(this, u"Product keyframes", u"商品首尾关键帧"), theme.text.titleSmall,
                                &ColorRoles::onSurface, QStringLiteral("video-creation-keyframe-title")),
                    1);
  if (!frames.isEmpty()) {
    const ContentReportTarget target = video::keyframesReportTarget(frames);
    auto* report = new ContentReportButton([target] { return target; });
    report->setObjectName(QStringLiteral("video-creation-keyframe-report"));
    header->addWidget(report);
  }
  if (working) {
    auto* spinner = new ProgressSpinner(16);
    spinner->setObjectName(QStringLiteral("video-creation-keyframe-spinner"));
    header->addWidget(spinner);
  } else if (keyframeStatus_ == QLatin1String("ready")) {
    auto* done = iconLabel(kCheckMarkGlyph, &ColorRoles::primary, 18);
    done->setObjectName(QStringLiteral("video-creation-keyframe-ready"));
    header->addWidget(done);
  }
  column->addLayout(header);

  auto* description =
      styledLabel(working ? text(this, u"Creating and validating keyframes...", u"正在制作并校验关键帧...")
                          : text(this, u"Generation first creates a commercial opening frame and, when supported, validates an end frame.",
                                 u"生成时先制作商业首帧；模型支持时同时制作并校验尾帧。"),
                  theme.text.bodySmall, kMutedRole, QStringLiteral("video-creation-keyframe-description"));
  description->setWordWrap(true);
  column->addWidget(description);

  {
    // Always made, shown while stale: a keystroke only shows or hides it.
    auto* stale = styledLabel(text(this, u"The creative direction or parameters changed. Update the keyframes.",
                                   u"创意或参数已变化，请更新关键帧。"),
                              theme.text.bodySmall, &ColorRoles::primary, QStringLiteral("video-creation-keyframe-stale"));
    QFont font = stale->font();
    font.setWeight(QFont::DemiBold);
    stale->setFont(font);
    stale->setWordWrap(true);
    column->addWidget(stale);
    stale->setVisible(keyframesStale());
    // Shown or hidden in place by each keystroke, not a reason to make the card again.
    stale->setProperty("vorlixInPlace", true);
  }
  if (keyframeError_) {
    auto* error = styledLabel(*keyframeError_, theme.text.bodySmall, &ColorRoles::error,
                              QStringLiteral("video-creation-keyframe-error"));
    error->setWordWrap(true);
    column->addWidget(error);
  }

  if (!frames.isEmpty()) {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    for (const ProductKeyframe& keyframe : frames) {
      // Whatever is not "first" is treated as the end frame, for the names as well as the caption.
      const QString role = keyframe.role == QLatin1String("first") ? QStringLiteral("first") : QStringLiteral("last");
      auto* cell = new QVBoxLayout;
      cell->setSpacing(4);
      auto* picture = new AspectFrame(16.0 / 9.0, QStringLiteral("video-creation-keyframe-%1").arg(role));
      auto* image = new CachedNetworkImage(picture);
      image->setObjectName(QStringLiteral("video-creation-keyframe-%1-image").arg(role));
      image->setFit(ImageFit::cover);
      image->setErrorBuilder([](QWidget* parent) { return imageIconBox(parent); });
      image->setUrl(keyframe.url);
      picture->setContent(image);
      cell->addWidget(picture);
      cell->addWidget(styledLabel(role == QLatin1String("first") ? text(this, u"First frame", u"首帧")
                                                                 : text(this, u"End frame", u"尾帧"),
                                  theme.text.bodySmall, kMutedRole,
                                  QStringLiteral("video-creation-keyframe-%1-caption").arg(role)),
                      0, Qt::AlignHCenter);
      // Equal stretch gives two frames the same width; a single one takes the whole row.
      row->addLayout(cell, 1);
    }
    column->addLayout(row);
  }

  auto* action = new QPushButton(frames.isEmpty() ? text(this, u"Generate keyframes", u"生成关键帧")
                                                  : text(this, u"Update keyframes", u"更新关键帧"));
  action->setObjectName(QStringLiteral("video-creation-keyframe-action"));
  setButtonVariant(action, ButtonVariant::outlined);
  if (working) {
    // The spinner takes the place of the icon, so it is put into the button by a small layout of
    // the button's own.
    auto* actionRow = new QHBoxLayout(action);
    actionRow->setContentsMargins(12, 0, 12, 0);
    actionRow->addWidget(new ProgressSpinner(14, action), 0, Qt::AlignVCenter);
    actionRow->addStretch(1);
  } else {
    action->setIcon(AppIcon::icon(kSparklesGlyph));
  }
  // The same test that updateKeyframeCard() applies later, so a new card and an updated one agree.
  action->setEnabled(keyframeActionEnabled());
  connect(action, &QPushButton::clicked, this, [this] {
    launch(generateProductKeyframesManually(), kTag);
  });
  column->addWidget(action);
  return frame;
}

// Needs an uploaded photo and both models, with nothing else under way. productImage_ is empty
// from the choice of a file until its upload has succeeded, so the button waits for that without
// testing uploading_.
bool VideoCreationPage::keyframeActionEnabled() const {
  return !isReadOnly() && !resetting_ && !generating_ && !analyzing_ && keyframeStatus_ != QLatin1String("generating") &&
         productImage_ && selectedVideoModel_ && selectedFrameModel_;
}

void VideoCreationPage::updateKeyframeCard(QWidget* card) {
  // For reported keyframes the card is an empty widget without this button, and nothing is done.
  if (auto* action = card->findChild<QPushButton*>(QStringLiteral("video-creation-keyframe-action"))) {
    action->setEnabled(keyframeActionEnabled());
  }
}

}  // namespace vorlix
