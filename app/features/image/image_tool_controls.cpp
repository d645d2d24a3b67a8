/*
 * Provides the controls of the image tool: visual option cards, ratio buttons, select fields, a
 * panel of model parameters and colour pickers, along with the rules they share. Most data goes
 * one way: the owner passes in the selection, a click reports the wanted change through a
 * callback, and the owner sets the new selection through the setter. The parameter panel differs,
 * as it keeps its own JSON object, updates it on each edit and reports the whole object. Asking
 * for a custom colour runs as a coroutine around a text dialog, so those paths check that their
 * widget still exists before going on.
 */
#include "app/features/image/image_tool_controls.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

#include "app/core/async/launch.h"
#include "app/core/cache/cached_network_image.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/flow_layout.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/image/image_text_input_dialog.h"

namespace vorlix {

namespace {

constexpr char32_t kImageOffGlyph = 0xE1C0;
constexpr char32_t kCheckGlyph = 0xE06C;
constexpr char32_t kPlusGlyph = 0xE13D;
constexpr char32_t kChevronDownGlyph = 0xE06D;
constexpr char32_t kChevronUpGlyph = 0xE070;
constexpr int kGap = 8;
// Width divided by height of a card: a cell 194 wide becomes 164 high.
constexpr double kCellAspect = 1.18;
constexpr int kCardRadius = 10;
const QString kSelectionModalKey = QStringLiteral("image-creation-selection-modal");

// The layers of a card above its preview: gradient and label, check badge, border.
class CardOverlay : public QWidget {
 public:
  CardOverlay(QString label, bool selected, bool showLabels, bool multiple, QWidget* parent)
      : QWidget(parent), label_(std::move(label)), selected_(selected), showLabels_(showLabels), multiple_(multiple) {
    // The overlay covers the whole card, so without this it would take the clicks meant for the
    // button below it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

  // Repaints only on a real change, so setting a whole section again costs nothing for cards that
  // keep their state.
  void setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorRoles& colors = themeOf(this).colors;
    const QRectF box = QRectF(rect());
    QPainterPath clip;
    clip.addRoundedRect(box, kCardRadius, kCardRadius);
    // The clip keeps the square gradient fill inside the rounded corners.
    painter.setClipPath(clip);
    if (showLabels_) {
      QLinearGradient shade(box.topLeft(), box.bottomLeft());
      // The upper 42 percent of the preview stays clear; from there the shade darkens to 85
      // percent black, so white text reads on a bright picture.
      shade.setColorAt(0.0, Qt::transparent);
      shade.setColorAt(0.42, Qt::transparent);
      shade.setColorAt(1.0, QColor(0, 0, 0, int(std::lround(0.85 * 255))));
      painter.fillRect(box, shade);
      QFont font = this->font();
      font.setBold(true);
      font.setPixelSize(12);
      painter.setFont(font);
      painter.setPen(Qt::white);
      const QFontMetrics metrics(font);
      const int width = std::max(0, this->width() - 14);
      // At most two lines: the first as much as fits, the second cut with an ellipsis.
      QString text = label_;
      QStringList lines;
      if (metrics.horizontalAdvance(text) <= width) {
        lines << text;
      } else {
        // Finds the longest start of the label that fits, then steps back to its last space. If
        // "Warm studio li" is what fits of "Warm studio light", the lines become "Warm studio" and
        // "light". A start without a space is cut inside the word.
        int cut = static_cast<int>(text.size());
        while (cut > 0 && metrics.horizontalAdvance(text.left(cut)) > width) --cut;
        const int space = static_cast<int>(text.left(cut).lastIndexOf(QLatin1Char(' ')));
        if (space > 0) cut = space;
        lines << text.left(cut).trimmed() << metrics.elidedText(text.mid(cut).trimmed(), Qt::ElideRight, width);
      }
      // Draws from the bottom line upwards, so a label of one line sits at the lower edge and a
      // second line pushes the first one up.
      int y = height() - 6 - metrics.descent();
      for (int i = int(lines.size()) - 1; i >= 0; --i) {
        painter.drawText(7, y, lines.at(i));
        y -= metrics.lineSpacing();
      }
    }
    if (selected_) {
      const QRectF badge(width() - 8 - 22, 8, 22, 22);
      painter.setPen(Qt::NoPen);
      painter.setBrush(colors.primary);
      // The badge's shape tells the kind of choice: a rounded square where several may be chosen,
      // a circle where one is.
      if (multiple_) {
        painter.drawRoundedRect(badge, 6, 6);
      } else {
        painter.drawEllipse(badge);
      }
      AppIcon::paint(&painter, badge.adjusted(4, 4, -4, -4), kCheckGlyph, colors.onPrimary);
    }
    // The border comes last and without the clip, so it covers the edge of the shade. Insetting it
    // by half its width keeps the whole stroke inside the widget, at 1 px as well as at 3 px.
    painter.setClipping(false);
    const qreal line = selected_ ? 3.0 : 1.0;
    painter.setPen(QPen(selected_ ? colors.primary : colors.outlineVariant, line));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box.adjusted(line / 2, line / 2, -line / 2, -line / 2), kCardRadius, kCardRadius);
  }

 private:
  QString label_;
  bool selected_;
  bool showLabels_;
  bool multiple_;
};

// The visual grid: cards placed by the width it gets, as tall as its rows.
class VisualGrid : public QWidget {
 public:
  explicit VisualGrid(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }

  // Only records the card; its parent is set by whoever makes it. Cards get their geometry in
  // resizeEvent, so one added later stays unplaced until the next resize.
  void addCard(ImageVisualOptionCard* card) { cards_.append(card); }
  const QList<ImageVisualOptionCard*>& cards() const { return cards_; }

  bool hasHeightForWidth() const override { return true; }
  // At width 600 there are 3 columns and cells of 194 by 164, so four cards take two rows: 2 * 164
  // + 8 = 336. resizeEvent uses the same helpers, which keeps the reported height and the placed
  // cards in step.
  int heightForWidth(int width) const override {
    if (cards_.isEmpty()) return 0;
    const int columns = imageVisualGridColumns(width);
    const int rows = (int(cards_.size()) + columns - 1) / columns;
    return rows * cellHeight(width) + (rows - 1) * kGap;
  }
  QSize sizeHint() const override { return {600, heightForWidth(600)}; }
  QSize minimumSizeHint() const override { return {0, 0}; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    const int columns = imageVisualGridColumns(width());
    const int cellW = cellWidth(width());
    const int cellH = cellHeight(width());
    for (int i = 0; i < cards_.size(); ++i) {
      const int row = i / columns;
      const int column = i % columns;
      cards_[i]->setGeometry(column * (cellW + kGap), row * (cellH + kGap), cellW, cellH);
    }
  }

 private:
  // The gaps are taken off before dividing: (600 - 16) / 3 gives 194. The lower limit of 1 covers
  // widths too small for the gaps alone.
  static int cellWidth(int width) {
    const int columns = imageVisualGridColumns(width);
    return std::max(1, (width - kGap * (columns - 1)) / columns);
  }
  static int cellHeight(int width) { return std::max(1, int(std::floor(cellWidth(width) / kCellAspect))); }

  QList<ImageVisualOptionCard*> cards_;
};

// Whole numbers lose their decimals, so 4.0 reads "4", while 0.1 stays "0.1". The limit of 1e15
// keeps the cast to a 64-bit integer well within range; larger values and infinities take the
// general format.
QString numberText(double value) {
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15) {
    return QString::number(static_cast<qint64>(value));
  }
  return QString::number(value, 'g', 15);
}

double luminanceChannel(double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

// Weighs the linear channels by how bright each looks; the weights add up to 1, so black gives 0
// and white 1.
double relativeLuminance(const QColor& color) {
  return 0.2126 * luminanceChannel(color.redF()) + 0.7152 * luminanceChannel(color.greenF()) +
         0.0722 * luminanceChannel(color.blueF());
}

// Below 3:1 against the surface a colour circle would lose its edge.
bool faint(const QColor& fill, const QColor& surface) {
  const double a = relativeLuminance(fill) + 0.05;
  const double b = relativeLuminance(surface) + 0.05;
  // Dividing the larger by the smaller makes the order of the two colours irrelevant. Equal
  // colours give 1, black against white gives 1.05 / 0.05 = 21.
  return std::max(a, b) / std::min(a, b) < 3.0;
}

}  // namespace

// ---- rules ----

QStringList toggleImageOptionValue(const QStringList& values, const QString& value) {
  // Removes every copy of a value already there, otherwise appends it, so the list keeps the order
  // in which values were chosen. The list passed in is left as it was.
  if (values.contains(value)) {
    QStringList without = values;
    without.removeAll(value);
    return without;
  }
  QStringList with = values;
  with.append(value);
  return with;
}

// At least 3 for any width, so the grid can divide by it without a check.
int imageVisualGridColumns(int width) { return width >= 700 ? 4 : 3; }

// Turns "16:9" into 1.78 and a plain "1.5" into 1.5. A part that is not a positive finite number
// counts as 1, so "auto" gives a square and the division never meets a zero.
double imageAspectRatioFrame(const QString& ratio) {
  const qsizetype colon = ratio.indexOf(QLatin1Char(':'));
  const auto read = [](const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(value) && value > 0 ? value : 1.0;
  };
  if (colon < 0) return read(ratio);
  return read(ratio.left(colon)) / read(ratio.mid(colon + 1));
}

// Each kind of asset has its own four styles; a type not named here gets the last set.
QStringList imageIconStylesFor(const QString& assetType) {
  if (assetType == QLatin1String("brand_mark")) {
    return {"minimal_geometric", "abstract_symbol", "negative_space", "friendly_mascot"};
  }
  if (assetType == QLatin1String("ui_icon")) return {"rounded_outline", "sharp_outline", "solid_glyph", "ui_duotone"};
  if (assetType == QLatin1String("feature_illustration")) {
    return {"editorial_vector", "isometric_3d", "abstract_gradient", "clay_3d"};
  }
  return {"gradient_glyph", "soft_3d", "glass", "flat_duotone"};
}

bool isDarkImageColor(const QColor& color) {
  const double luminance = 0.2126 * luminanceChannel(color.redF()) + 0.7152 * luminanceChannel(color.greenF()) +
                           0.0722 * luminanceChannel(color.blueF());
  // The limit works out to a luminance of about 0.337. Colours up to it count as dark and get a
  // white check mark from checkColor.
  return (luminance + 0.05) * (luminance + 0.05) <= 0.15;
}

QString imageVisualOptionKey(const QString& sectionId, const QString& optionKey) {
  return QStringLiteral("image-creation-") + sectionId + QLatin1Char('-') + optionKey;
}

// ---- section and cards ----

ImageOptionSection::ImageOptionSection(const QString& title, QWidget* child, QWidget* parent)
    : QWidget(parent), child_(child) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kGap);
  title_ = new QLabel(title, this);
  title_->setObjectName(QStringLiteral("image-option-section-title"));
  title_->setTextFormat(Qt::PlainText);
  QFont font = title_->font();
  font.setBold(true);
  title_->setFont(font);
  column->addWidget(title_);
  // A section may be made without content; otherwise the child is taken over and sits below the
  // title.
  if (child_) {
    child_->setParent(this);
    column->addWidget(child_);
  }
}

// Stacks three layers: the card paints a plain ground, the preview image lies on it, and the
// overlay draws shade, label, badge and border on top. Both children let mouse events through, so
// the button itself gets the click.
ImageVisualOptionCard::ImageVisualOptionCard(QString label, QUrl imageUri, bool selected, bool enabled,
                                             std::function<void()> onTap, bool showLabels, bool multiple,
                                             QWidget* parent, ImageFileCache* cache)
    : QAbstractButton(parent), label_(std::move(label)), selected_(selected), showLabels_(showLabels),
      multiple_(multiple) {
  setCheckable(true);
  setChecked(selected);
  setEnabled(enabled);
  setText(label_);
  setAccessibleName(label_);
  setCursor(Qt::PointingHandCursor);
  preview_ = new CachedNetworkImage(this, cache);
  preview_->setAttribute(Qt::WA_TransparentForMouseEvents);
  preview_->setFit(ImageFit::cover);
  preview_->setFilterQuality(ImageFilterQuality::medium);
  // The card already carries the label as its accessible name, so the picture is not announced as
  // well.
  preview_->setExcludeFromSemantics(true);
  // Stands in for a preview that could not be loaded. The glyph is a third of the shorter side,
  // kept between 14 and 28: a side of 60 gives 20, one of 120 gives 28.
  preview_->setErrorPainter([this](QPainter& painter, const QRect& rect) {
    const qreal edge = std::clamp(std::min(rect.width(), rect.height()) / 3.0, 14.0, 28.0);
    AppIcon::paint(&painter, QRectF(rect.center().x() - edge / 2, rect.center().y() - edge / 2, edge, edge),
                   kImageOffGlyph, themeOf(this).colors.onSurfaceVariant);
  });
  preview_->setUrl(imageUri.toString());
  overlay_ = new CardOverlay(label_, selected, showLabels, multiple, this);
  // Listens to clicked and not to toggled, so the setChecked call in setSelected does not report a
  // choice back to the owner.
  connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
    if (onTap) onTap();
  });
}

// A click flips Qt's checked flag by itself while selected_ stays as it was. Setting the flag
// before the early return brings the two together again even when the selection did not change.
void ImageVisualOptionCard::setSelected(bool selected) {
  setChecked(selected);
  if (selected_ == selected) return;
  selected_ = selected;
  // The constructor makes overlay_ as a CardOverlay, which is what this cast depends on.
  static_cast<CardOverlay*>(overlay_)->setSelected(selected);
}

bool ImageVisualOptionCard::showsPlaceholderGlyph() const {
  return preview_->status() == CachedNetworkImage::Status::failed;
}

void ImageVisualOptionCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const ColorRoles& colors = themeOf(this).colors;
  painter.setPen(Qt::NoPen);
  // Themes without a valid container colour fall back to the plain surface colour.
  painter.setBrush(colors.surfaceContainerHighest.isValid() ? colors.surfaceContainerHighest : colors.surface);
  painter.drawRoundedRect(QRectF(rect()), kCardRadius, kCardRadius);
}

void ImageVisualOptionCard::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  preview_->setGeometry(rect().adjusted(1, 1, -1, -1));
  overlay_->setGeometry(rect());
  // The overlay has to stay above the preview, or the image would hide label, badge and border.
  overlay_->raise();
}

// Passes a new grid to the base class, which takes it over as its child; the casts of child() in
// this class rely on that. Option labels are looked up once, here.
ImageVisualSection::ImageVisualSection(const QString& sectionId, std::function<void(const QString&)> onSelect,
                                       const QList<ImageVisualOption>& options, const QSet<QString>& selectedKeys,
                                       const QString& title, const QUrl& apiBase, Options flags, QWidget* parent,
                                       ImageFileCache* cache)
    : ImageOptionSection(title, new VisualGrid(nullptr), parent) {
  setObjectName(QStringLiteral("image-creation-section-") + sectionId);
  auto* grid = static_cast<VisualGrid*>(child());
  const AppStrings& table = strings(parent);
  // One shared copy of the callback serves all the cards' handlers.
  auto select = std::make_shared<std::function<void(const QString&)>>(std::move(onSelect));
  for (const ImageVisualOption& option : options) {
    const QString key = option.key;
    auto* card = new ImageVisualOptionCard(table.imageOptionLabel(key), imageAssetUri(apiBase, option.previewPath),
                                           selectedKeys.contains(key), flags.enabled,
                                           [select, key] {
                                             if (*select) (*select)(key);
                                           },
                                           flags.showLabels, flags.multiple, grid, cache);
    card->setObjectName(imageVisualOptionKey(sectionId, key));
    // setSelectedKeys reads the option's key back from this property to match cards with the
    // selection.
    card->setProperty("optionKey", key);
    grid->addCard(card);
  }
}

QList<ImageVisualOptionCard*> ImageVisualSection::cards() const { return static_cast<VisualGrid*>(child())->cards(); }

// Depends on the width the grid has at the moment, so the answer can change with a resize.
int ImageVisualSection::columns() const { return imageVisualGridColumns(child()->width()); }

void ImageVisualSection::setSelectedKeys(const QSet<QString>& keys) {
  for (ImageVisualOptionCard* card : cards()) card->setSelected(keys.contains(card->property("optionKey").toString()));
}

// ---- output ratio ----

ImageAspectRatioOption::ImageAspectRatioOption(QString label, QString ratio, bool selected, bool enabled,
                                               std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), label_(std::move(label)), ratio_(std::move(ratio)), selected_(selected) {
  // frameRect and paintEvent divide up this fixed size: the ratio frame above, the caption in a
  // strip at the bottom.
  setFixedSize(106, 84);
  setCheckable(true);
  setChecked(selected);
  setEnabled(enabled);
  setText(caption());
  setAccessibleName(caption());
  setCursor(Qt::PointingHandCursor);
  connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
    if (onTap) onTap();
  });
}

void ImageAspectRatioOption::setSelected(bool selected) {
  // As with the visual cards, the checked flag is set even without a change, since a click has
  // flipped it on its own.
  setChecked(selected);
  if (selected_ == selected) return;
  selected_ = selected;
  update();
}

QString ImageAspectRatioOption::caption() const { return label_ + QStringLiteral(" · ") + ratio_; }

// Fits a frame of the given ratio into the area above the caption, 86 by 48 at the fixed size. It
// tries the full width first: 21:9 gives 86 by about 37 and fits, while 1:1 would be 86 high and
// is cut back to 48 by 48.
QRectF ImageAspectRatioOption::frameRect() const {
  const QRectF area(10, 8, width() - 20, height() - 36);
  const double ratio = imageAspectRatioFrame(ratio_);
  double w = area.width();
  double h = w / ratio;
  if (h > area.height()) {
    h = area.height();
    w = h * ratio;
  }
  return QRectF(area.center().x() - w / 2, area.center().y() - h / 2, w, h);
}

void ImageAspectRatioOption::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const ColorRoles& colors = themeOf(this).colors;
  painter.setPen(QPen(selected_ ? colors.primary : colors.outlineVariant, selected_ ? 2 : 1));
  painter.setBrush(selected_ ? colors.primaryContainer : colors.surfaceContainerLow);
  painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
  painter.setPen(QPen(selected_ ? colors.primary : colors.onSurfaceVariant, 1.5));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(frameRect(), 3, 3);
  QColor text = colors.onSurface;
  // Being disabled shows in the paler caption; frame and border keep their colours.
  if (!isEnabled()) text.setAlphaF(0.38);
  painter.setPen(text);
  QFont font = this->font();
  font.setPixelSize(11);
  painter.setFont(font);
  const QRect line(6, height() - 24, width() - 12, 18);
  painter.drawText(line, Qt::AlignCenter, QFontMetrics(font).elidedText(caption(), Qt::ElideRight, line.width()));
}

// Presets are matched with the selected one by name. An empty list gives null instead of an empty
// section, so the caller must check the result before using it.
ImageOptionSection* makeImageAspectRatioPicker(const QList<ImageOutputPreset>& presets,
                                               const std::optional<ImageOutputPreset>& selected, bool enabled,
                                               std::function<void(const ImageOutputPreset&)> onSelect,
                                               QWidget* parent) {
  if (presets.isEmpty()) return nullptr;
  const AppStrings& table = strings(parent);
  // Has no parent yet; the section made at the end takes it over together with the options in it.
  auto* row = new QWidget;
  auto* flow = new FlowLayout(row, kGap, kGap);
  flow->setContentsMargins(0, 0, 0, 0);
  auto select = std::make_shared<std::function<void(const ImageOutputPreset&)>>(std::move(onSelect));
  for (const ImageOutputPreset& preset : presets) {
    auto* option = new ImageAspectRatioOption(table.imageOptionLabel(preset.name), preset.aspectRatio,
                                              selected && selected->name == preset.name, enabled,
                                              [select, preset] {
                                                if (*select) (*select)(preset);
                                              },
                                              row);
    option->setObjectName(QStringLiteral("image-creation-ratio-") + preset.name);
    flow->addWidget(option);
  }
  auto* section = new ImageOptionSection(pickText(table, u"Output ratio", u"输出画幅"), row, parent);
  section->setObjectName(QStringLiteral("image-creation-ratio-picker"));
  return section;
}

// ---- selects and parameters ----

ModalSelectField* makeImageEnumDropdown(const QString& label, std::function<void(const QString&)> onChanged,
                                        const QString& current, const QStringList& values, bool enabled,
                                        QWidget* parent) {
  auto* field = new ModalSelectField(parent);
  const AppStrings& table = strings(parent);
  // A current value that is not among the choices is shown as the first choice. This affects the
  // display alone: the owner is not told about the replacement.
  const QString shown = values.contains(current) || values.isEmpty() ? current : values.first();
  QList<ModalSelectOption> options;
  for (const QString& value : values) options.append(ModalSelectOption(value, table.imageOptionLabel(value)));
  field->setLabel(label);
  field->setOptions(std::move(options));
  field->setValue(shown);
  field->setModalKey(kSelectionModalKey);
  // The object name contains the shown value, so it has to be renewed whenever the value changes,
  // as showImageEnumValue does.
  field->setObjectName(label + QLatin1Char('-') + shown);
  // The handler is attached after the first value is set, and not at all for a disabled field or
  // an empty callback.
  if (enabled && onChanged) {
    field->setOnChanged([onChanged = std::move(onChanged)](const QVariant& value) { onChanged(value.toString()); });
  }
  return field;
}

// Brings an existing field to a new value without building it again. Options are compared and
// replaced only with resetOptions, and a null field is ignored.
void showImageEnumValue(ModalSelectField* field, const QStringList& values, const QString& current,
                        bool resetOptions) {
  if (!field) return;
  if (resetOptions) {
    // An open menu is drawn again by a new list: only a different one is given.
    const AppStrings& table = strings(field);
    // Compares labels as well as values, so a changed language counts as a different list. The
    // size is checked first, which keeps the index valid in both lists.
    bool same = field->options().size() == values.size();
    for (int i = 0; same && i < values.size(); ++i) {
      same = field->options()[i].value.toString() == values[i] &&
             field->options()[i].label == table.imageOptionLabel(values[i]);
    }
    if (!same) {
      QList<ModalSelectOption> options;
      for (const QString& value : values) options.append(ModalSelectOption(value, table.imageOptionLabel(value)));
      field->setOptions(std::move(options));
    }
  }
  // The same fallback as in makeImageEnumDropdown, so a field reads alike whether it was just made
  // or updated.
  const QString shown = values.contains(current) || values.isEmpty() ? current : values.first();
  if (field->value().toString() != shown) field->setValue(shown);
  field->setObjectName(field->label() + QLatin1Char('-') + shown);
}

// Strings come out without quotes and null as empty text; numbers and other values use their JSON
// form. The parameter rows compare and show values through this text.
QString imageParameterValueText(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  return encodeJson(value);
}

// Limits of 1 and 4 read "1 – 4"; a missing side becomes an infinity sign, and with neither limit
// the text is empty.
QString imageParameterBoundsText(const ImageParameter& parameter) {
  if (!parameter.minimum && !parameter.maximum) return {};
  const QString low = parameter.minimum ? numberText(*parameter.minimum) : QStringLiteral("\u2212\u221E");
  const QString high = parameter.maximum ? numberText(*parameter.maximum) : QStringLiteral("\u221E");
  return low + QStringLiteral(" \u2013 ") + high;
}

// Returns nothing for text that is not yet a number, such as "" or "-", and otherwise the value
// moved into the parameter's limits. A missing limit becomes infinity, which no finite value
// passes. Types other than "integer" are read as decimals.
std::optional<Json> parseImageParameterInput(const ImageParameter& parameter, const QString& text) {
  const double low = parameter.minimum.value_or(-std::numeric_limits<double>::infinity());
  const double high = parameter.maximum.value_or(std::numeric_limits<double>::infinity());
  if (parameter.type == QLatin1String("integer")) {
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    if (!integer.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    qint64 value = text.toLongLong(&ok);
    // The pattern accepts any count of digits, so a number too large for 64 bits is turned away
    // here.
    if (!ok) return std::nullopt;
    // A fractional limit is rounded inwards: a minimum of 0.5 gives 1 and a maximum of 4.7 gives
    // 4. An infinite limit fails the comparison, so it is never cast to an integer.
    if (double(value) < low) value = static_cast<qint64>(std::ceil(low));
    if (double(value) > high) value = static_cast<qint64>(std::floor(high));
    return Json(value);
  }
  static const QRegularExpression decimal(
      QStringLiteral("^[+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
  if (!decimal.match(text).hasMatch()) return std::nullopt;
  bool ok = false;
  double value = text.toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  // std::clamp requires that the minimum is not above the maximum.
  value = std::clamp(value, low, high);
  return Json(value);
}

ImageAdvancedParameters::ImageAdvancedParameters(ImageModelInfo model, Json parameters, bool enabled,
                                                 std::function<void(const Json&)> onChanged, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      parameters_(parameters.is_object() ? std::move(parameters) : Json::object()),
      enabled_(enabled),
      onChanged_(std::move(onChanged)) {
  setObjectName(QStringLiteral("image-creation-advanced-parameters"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  header_ = new QToolButton(this);
  header_->setObjectName(QStringLiteral("image-creation-advanced-toggle"));
  header_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  header_->setAutoRaise(true);
  connect(header_, &QToolButton::clicked, this, [this] { setExpanded(!expanded_); });
  column->addWidget(header_);
  body_ = new QWidget(this);
  body_->setObjectName(QStringLiteral("image-creation-advanced-body"));
  auto* rows = new QVBoxLayout(body_);
  rows->setContentsMargins(0, 12, 0, 0);
  rows->setSpacing(10);
  column->addWidget(body_);
  // The rows go into the body's layout, so this comes after the body is set up. setExpanded
  // follows last because it needs both header and body.
  buildRows();
  setExpanded(false);
}

// Also serves as the refresh of the header: calling it with the current state reads the text and
// icon again and leaves the panel open or closed as it was.
void ImageAdvancedParameters::setExpanded(bool expanded) {
  expanded_ = expanded;
  body_->setVisible(expanded);
  header_->setText(pickText(this, u"Advanced settings", u"高级参数"));
  header_->setIcon(AppIcon::icon(expanded ? kChevronUpGlyph : kChevronDownGlyph));
}

void ImageAdvancedParameters::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) setExpanded(expanded_);
}

bool ImageAdvancedParameters::event(QEvent* event) {
  // Made before it had a parent, the header read the default language: read it again once
  // placed and shown.
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) setExpanded(expanded_);
  return QWidget::event(event);
}

QString ImageAdvancedParameters::fieldKey(const ImageParameter& parameter) const {
  return QStringLiteral("image-param-") + model_.id + QLatin1Char('-') + parameter.name;
}

// Searches all descendants, because text fields sit one level deeper than selects and check boxes.
// The match is on the property buildRows sets, not on the object name, which can change with the
// value.
QWidget* ImageAdvancedParameters::fieldFor(const QString& name) const {
  for (QWidget* child : body_->findChildren<QWidget*>()) {
    if (child->property("parameterName").toString() == name) return child;
  }
  return nullptr;
}

// The new object is in place before the callback runs, and the owner receives all parameters, not
// just the changed one. Names are added or overwritten here, never removed.
void ImageAdvancedParameters::store(const QString& name, Json value) {
  Json next = parameters_;  // a new map each change
  next[name.toStdString()] = std::move(value);
  parameters_ = std::move(next);
  if (onChanged_) onChanged_(parameters_);
}

// Makes one row per editable parameter. A list of allowed values leads to a select whatever the
// type says; after that come a check box for "boolean", a checked text field for numbers and a
// plain one for the rest.
void ImageAdvancedParameters::buildRows() {
  auto* rows = static_cast<QVBoxLayout*>(body_->layout());
  const AppStrings& table = strings(this);
  for (const ImageParameter& parameter : model_.editableParameters()) {
    const QString name = parameter.name;
    const QString label = table.imageOptionLabel(parameter.label.value_or(parameter.name));
    const std::string wire = name.toStdString();
    // Null stands for a parameter with nothing stored, which the fields show as their first
    // choice, unchecked or empty.
    const Json stored = parameters_.contains(wire) ? parameters_.at(wire) : Json(nullptr);
    if (!parameter.enumValues.isEmpty()) {
      QStringList texts;
      for (const Json& value : parameter.enumValues) texts << imageParameterValueText(value);
      const QString current = stored.is_null() ? texts.first() : imageParameterValueText(stored);
      const QList<Json> values = parameter.enumValues;
      const QString key = fieldKey(parameter);
      // The handler needs the field, but has to exist before the field is made. It shares this
      // holder, which is filled right after the call, and the QPointer inside turns null once the
      // field is deleted.
      auto shownIn = std::make_shared<QPointer<ModalSelectField>>();
      ModalSelectField* field = makeImageEnumDropdown(
          label,
          [this, name, values, key, shownIn](const QString& text) {
            // The select reports text, so the original JSON value is looked up by its text. A
            // number among the choices is thus stored as a number and not as a string.
            for (const Json& value : values) {
              if (imageParameterValueText(value) != text) continue;
              store(name, value);
              // The field shows the stored value and carries it in its key.
              if (ModalSelectField* shown = shownIn->data()) {
                shown->setValue(text);
                shown->setObjectName(key + QLatin1Char('-') + text);
              }
              return;
            }
          },
          current, texts, enabled_, body_);
      *shownIn = field;
      // Replaces the name the dropdown helper gave, which is built from the label, by one built
      // from model and parameter.
      field->setObjectName(key + QLatin1Char('-') + field->value().toString());
      field->setProperty("parameterName", name);
      rows->addWidget(field);
      continue;
    }
    if (parameter.type == QLatin1String("boolean")) {
      auto* toggle = new QCheckBox(label, body_);
      toggle->setObjectName(fieldKey(parameter));
      toggle->setProperty("parameterName", name);
      // Set before the signal is connected, so showing the stored state does not count as an edit.
      // A stored value that is not a boolean shows as unchecked.
      toggle->setChecked(stored.is_boolean() && stored.get<bool>());
      toggle->setEnabled(enabled_);
      connect(toggle, &QCheckBox::toggled, this, [this, name](bool on) { store(name, on); });
      rows->addWidget(toggle);
      continue;
    }
    auto* box = new QWidget(body_);
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(0, 0, 0, 0);
    boxColumn->setSpacing(4);
    auto* caption = new QLabel(label, box);
    boxColumn->addWidget(caption);
    auto* edit = new QLineEdit(box);
    edit->setProperty("parameterName", name);
    edit->setEnabled(enabled_);
    edit->setText(imageParameterValueText(stored));
    boxColumn->addWidget(edit);
    const bool numeric = parameter.type == QLatin1String("number") || parameter.type == QLatin1String("integer");
    if (numeric) {
      const bool isInteger = parameter.type == QLatin1String("integer");
      // A missing minimum allows negative numbers too.
      const bool signedField = !parameter.minimum || *parameter.minimum < 0;
      // The keys the field takes: digits, a minus sign only when negatives are allowed, a
      // decimal point only for decimals.
      const QString pattern = QStringLiteral("^%1[0-9]*%2$")
                                  .arg(signedField ? QStringLiteral("-?") : QString(),
                                       isInteger ? QString() : QStringLiteral("(\\.[0-9]*)?"));
      // An integer with minimum 0 takes just digits. The pattern also lets through an empty field
      // or a lone minus sign, which the parser then rejects, so the stored value stays while
      // someone is typing.
      edit->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), edit));
      edit->setObjectName(fieldKey(parameter) + QLatin1Char('-') + imageParameterValueText(stored));
      const QString bounds = imageParameterBoundsText(parameter);
      if (!bounds.isEmpty()) {
        auto* line = new QLabel(bounds, box);
        line->setObjectName(fieldKey(parameter) + QStringLiteral("-bounds"));
        boxColumn->addWidget(line);
      }
      const ImageParameter copy = parameter;
      // textEdited comes from typing and not from setText, so writing the stored text back does
      // not store it again. With a minimum of 10, typing "15" stores 10 after the "1" and 15 after
      // the "5", while the field shows what was typed.
      connect(edit, &QLineEdit::textEdited, this, [this, copy, edit](const QString& text) {
        const std::optional<Json> value = parseImageParameterInput(copy, text);
        if (!value) return;
        store(copy.name, *value);
        // The key carries the stored value; the typed text stays until editing ends, so "7." can
        // still become 7.5.
        edit->setObjectName(fieldKey(copy) + QLatin1Char('-') + imageParameterValueText(*value));
        edit->setProperty("storedText", imageParameterValueText(*value));
      });
      // Only the field is read here: it may end editing while the panel is being deleted.
      edit->setProperty("storedText", imageParameterValueText(stored));
      connect(edit, &QLineEdit::editingFinished, edit, [edit] {
        const QString shown = edit->property("storedText").toString();
        // Shows the value that was really stored: 25 typed with a maximum of 10 turns into 10, and
        // a cleared field gets its last value back. With nothing stored the text is left alone.
        if (!shown.isEmpty() && edit->text() != shown) edit->setText(shown);
      });
    } else {
      edit->setObjectName(fieldKey(parameter));
      // Free text is stored on each keystroke without a check, the empty string included.
      connect(edit, &QLineEdit::textEdited, this, [this, name](const QString& text) {
        store(name, Json(text.toStdString()));
      });
    }
    rows->addWidget(box);
  }
}

// ---- colours ----

ImageColorChoice::ImageColorChoice(QString hex, bool selected, bool enabled, std::function<void()> onTap,
                                   QWidget* parent)
    : QAbstractButton(parent), hex_(std::move(hex)), selected_(selected) {
  setFixedSize(34, 34);
  setCheckable(true);
  setChecked(selected);
  setEnabled(enabled);
  setAccessibleName(hex_);
  setToolTip(hex_);
  setObjectName(QStringLiteral("image-color-") + hex_);
  setCursor(Qt::PointingHandCursor);
  connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
    if (onTap) onTap();
  });
}

// The flag is set before the comparison for the same reason as in the other choices: a click has
// already flipped it.
void ImageColorChoice::setSelected(bool selected) {
  setChecked(selected);
  if (selected_ == selected) return;
  selected_ = selected;
  update();
}

QColor ImageColorChoice::checkColor() const {
  // Takes the six digits after the "#"; anything behind them is ignored.
  const QColor fill(QLatin1Char('#') + hex_.mid(1, 6));
  return isDarkImageColor(fill) ? QColor(Qt::white) : QColor(Qt::black);
}

void ImageColorChoice::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const ColorRoles& colors = themeOf(this).colors;
  QColor fill(QLatin1Char('#') + hex_.mid(1, 6));
  // The circle is filled solid, whatever transparency the parsed colour has.
  fill.setAlpha(255);
  // A colour close to the surface (#111827 in dark, white in light) gets a ring that reads.
  const qreal line = selected_ ? 3.0 : faint(fill, colors.surface) ? 1.5 : 1.0;
  const QColor ring = selected_ ? colors.primary : faint(fill, colors.surface) ? colors.onSurfaceVariant : colors.outlineVariant;
  painter.setPen(QPen(ring, line));
  painter.setBrush(fill);
  painter.drawEllipse(QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2));
  // 9 px on each side of the 16 px mark add up to the fixed size of 34, so it sits in the middle.
  if (selected_) AppIcon::paint(&painter, QRectF(9, 9, 16, 16), kCheckGlyph, checkColor());
}

// Limits clicks to the circle of radius 17. The point (2, 2) in the corner lies 15 off in both
// directions, and 450 is more than 289, so it misses.
bool ImageColorChoice::hitButton(const QPoint& pos) const {
  const QPointF d = QPointF(pos) - QRectF(rect()).center();
  return d.x() * d.x() + d.y() * d.y() <= 17.0 * 17.0;
}

// Works out the selection a tap asks for: a chosen preset is removed, a new one is appended while
// there is room. At the limit the list comes back unchanged.
QStringList imageColorPresetTap(const QStringList& selected, const QString& preset, int maxColors) {
  if (selected.contains(preset)) {
    QStringList without = selected;
    without.removeAll(preset);
    return without;
  }
  QStringList next = selected;
  if (selected.size() < maxColors) next.append(preset);
  return next;
}

ImageColorSelectionRow::ImageColorSelectionRow(QStringList selectedColors, QStringList presetColors, int maxColors,
                                               bool enabled, std::function<void(const QStringList&)> onChanged,
                                               std::function<void()> onAddCustom, QWidget* parent)
    : QWidget(parent),
      selected_(std::move(selectedColors)),
      presets_(std::move(presetColors)),
      max_(maxColors),
      enabled_(enabled),
      changed_(std::make_shared<std::function<void(const QStringList&)>>(std::move(onChanged))) {
  setObjectName(QStringLiteral("image-color-row"));
  auto* flow = new FlowLayout(this, kGap, kGap);
  flow->setContentsMargins(0, 0, 0, 0);
  // Taps read the selection shown, which the owner sets again after each change.
  for (const QString& preset : presets_) {
    flow->addWidget(new ImageColorChoice(preset, selected_.contains(preset), enabled_,
                                         [this, preset] {
                                           // The row proposes a list and leaves its own selection
                                           // alone until the owner calls setSelectedColors.
                                           if (*changed_) (*changed_)(imageColorPresetTap(selected_, preset, max_));
                                         },
                                         this));
  }
  add_ = new QPushButton(this);
  add_->setObjectName(QStringLiteral("image-color-add"));
  add_->setIcon(AppIcon::icon(kPlusGlyph));
  add_->setIconSize(QSize(15, 15));
  setButtonVariant(add_, ButtonVariant::outlined);
  connect(add_, &QPushButton::clicked, this, [onAddCustom = std::move(onAddCustom)] {
    if (onAddCustom) onAddCustom();
  });
  // Custom circles go in before the add button joins the layout, which gives the order presets,
  // custom colours, button.
  for (const QString& colour : selected_) {
    if (!presets_.contains(colour)) addCustomChoice(colour);
  }
  flow->addWidget(add_);
  // The circles already match at this point, so this call just fills in the counter and the
  // enabled state of the add button.
  setSelectedColors(selected_);
}

// A custom circle exists only while its colour is chosen, so it starts selected and a tap asks for
// its removal. It is appended at the end of the layout; the caller sees to it that the add button
// comes after it.
void ImageColorSelectionRow::addCustomChoice(const QString& colour) {
  auto* choice = new ImageColorChoice(colour, true, enabled_,
                                      [this, colour] {
                                        QStringList without = selected_;
                                        without.removeAll(colour);
                                        if (*changed_) (*changed_)(without);
                                      },
                                      this);
  layout()->addWidget(choice);
  custom_.append(choice);
}

// Takes over the owner's list. Presets change their mark in place, while the custom circles are
// rebuilt when their colours or order differ from those shown.
void ImageColorSelectionRow::setSelectedColors(const QStringList& colors) {
  selected_ = colors;
  QStringList custom;
  for (const QString& colour : colors) {
    if (!presets_.contains(colour)) custom << colour;
  }
  QStringList shown;
  for (ImageColorChoice* choice : custom_) shown << choice->hex();
  if (shown != custom) {
    // Only the custom circles change; the add chip moves back behind them.
    for (ImageColorChoice* choice : custom_) {
      layout()->removeWidget(choice);
      // Deletion waits for the event loop because this may run inside the click of the very circle
      // being removed. Until then it is still a child, so it is hidden.
      choice->hide();
      choice->deleteLater();
    }
    custom_.clear();
    layout()->removeWidget(add_);
    for (const QString& colour : custom) addCustomChoice(colour);
    layout()->addWidget(add_);
  }
  // Custom circles are skipped, as they are selected for as long as they exist.
  for (ImageColorChoice* choice : choices()) {
    if (!custom_.contains(choice) && presets_.contains(choice->hex())) choice->setSelected(colors.contains(choice->hex()));
  }
  // Two chosen colours with a limit of five read "2/5"; at the limit the button is disabled.
  add_->setText(QString::number(colors.size()) + QLatin1Char('/') + QString::number(max_));
  add_->setEnabled(enabled_ && colors.size() < max_);
}

QList<ImageColorChoice*> ImageColorSelectionRow::choices() const {
  QList<ImageColorChoice*> out;
  for (ImageColorChoice* choice : findChildren<ImageColorChoice*>(QString(), Qt::FindDirectChildrenOnly)) {
    // Circles of colours no longer chosen wait for their deletion: they are not counted.
    if (presets_.contains(choice->hex()) || custom_.contains(choice)) out.append(choice);
  }
  return out;
}

const QStringList& ImageProductColorControl::presetColors() {
  static const QStringList colors{"#FFFFFF", "#111827", "#D1D5DB", "#F3E8D0", "#2563EB", "#DC2626"};
  return colors;
}

// An empty stored colour means automatic. A stored colour outside the presets leaves both the
// automatic button and the circles unmarked.
ImageProductColorControl::ImageProductColorControl(const QString& productKey, std::optional<QString> storedColor,
                                                   bool enabled,
                                                   std::function<void(const std::optional<QString>&)> onChanged,
                                                   QWidget* parent)
    : ImageOptionSection(strings(parent).imageOptionLabel(productKey) + QStringLiteral(" · ") +
                             pickText(parent, u"Product color", u"产品颜色"),
                         new QWidget(nullptr), parent),
      stored_(std::move(storedColor)),
      onChanged_(std::move(onChanged)) {
  setObjectName(QStringLiteral("image-creation-product-color-") + productKey);
  QWidget* row = child();
  auto* flow = new FlowLayout(row, kGap, kGap);
  flow->setContentsMargins(0, 0, 0, 0);
  auto_ = new QPushButton(strings(parent).imageOptionLabel(u"auto"), row);
  auto_->setObjectName(QStringLiteral("image-creation-product-color-auto-") + productKey);
  auto_->setCheckable(true);
  auto_->setChecked(!stored_);
  auto_->setEnabled(enabled);
  setButtonVariant(auto_, ButtonVariant::outlined);
  connect(auto_, &QPushButton::clicked, this, [this] {
    // Undoes the flip Qt made on the click, so the button keeps showing the stored state until
    // setStoredColor is called.
    auto_->setChecked(!stored_);  // the owner decides what shows
    if (onChanged_) onChanged_(std::nullopt);
  });
  flow->addWidget(auto_);
  for (const QString& preset : presetColors()) {
    flow->addWidget(new ImageColorChoice(preset, stored_ == preset, enabled,
                                         [this, preset] {
                                           if (onChanged_) onChanged_(preset);
                                         },
                                         row));
  }
  custom_ = new QPushButton(pickText(parent, u"Custom color", u"自定义颜色"), row);
  custom_->setObjectName(QStringLiteral("image-creation-product-color-custom-") + productKey);
  custom_->setIcon(AppIcon::icon(0xE1DD));
  custom_->setIconSize(QSize(16, 16));
  custom_->setEnabled(enabled);
  setButtonVariant(custom_, ButtonVariant::outlined);
  connect(custom_, &QPushButton::clicked, this, [this] { launch(askCustom(), QStringLiteral("[image-colors]")); });
  flow->addWidget(custom_);
}

QList<ImageColorChoice*> ImageProductColorControl::choices() const { return child()->findChildren<ImageColorChoice*>(); }

void ImageProductColorControl::setStoredColor(const std::optional<QString>& color) {
  stored_ = color;
  auto_->setChecked(!stored_);
  // An empty stored colour equals no circle's colour, so all circles are cleared then. The
  // comparison is on the exact text.
  for (ImageColorChoice* choice : choices()) choice->setSelected(stored_ == choice->hex());
}

// Opens the dialog with the stored colour and passes the answer to the owner without storing it.
// The control may be deleted during the wait, so the guard is checked before any member is used.
QCoro::Task<void> ImageProductColorControl::askCustom() {
  QPointer<ImageProductColorControl> self(this);
  QCoro::Task<std::optional<QString>> asked = requestImageHexColor(this, stored_);
  const std::optional<QString> colour = co_await std::move(asked);
  if (!self || !colour) co_return;
  if (self->onChanged_) self->onChanged_(colour);
}

// The string table is read before the wait, and the options are moved into the dialog, so nothing
// of the context is used here after it returns.
QCoro::Task<std::optional<QString>> requestImageHexColor(QWidget* context, std::optional<QString> initial) {
  ImageTextInputOptions options;
  const AppStrings& table = strings(context);
  options.title = pickText(table, u"Custom color", u"自定义颜色");
  options.hintText = QStringLiteral("#6D5EF7");
  options.cancelLabel = pickText(table, u"Cancel", u"取消");
  options.confirmLabel = pickText(table, u"Save", u"保存");
  // Room for "#" and six digits.
  options.maxLength = 7;
  options.initialText = initial.value_or(QStringLiteral("#6D5EF7"));
  options.minLines = 1;
  options.maxLines = 1;
  options.normalize = normalizeImageHexColor;
  QCoro::Task<std::optional<QString>> shown = showImageTextInputDialog(context, std::move(options));
  co_return co_await std::move(shown);
}

// Returns the list with the new colour at its end, or nothing when there is no change to make. The
// list is taken by value, so the coroutine holds its own copy during the wait.
QCoro::Task<std::optional<QStringList>> addImageCustomColor(QWidget* context, QStringList colors) {
  // A full list of five ends here, before a dialog is shown.
  if (colors.size() >= 5) co_return std::nullopt;
  QPointer<QWidget> alive(context);
  QCoro::Task<std::optional<QString>> asked = requestImageHexColor(context, std::nullopt);
  const std::optional<QString> colour = co_await std::move(asked);
  // Three cases leave the selection as it is: the context widget is gone, no colour was given, or
  // the colour is already in the list.
  if (!alive || !colour || colors.contains(*colour)) co_return std::nullopt;
  QStringList next = colors;
  next.append(*colour);
  co_return next;
}

}  // namespace vorlix
