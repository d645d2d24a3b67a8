#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "app/core/json/json.h"
#include "app/features/image/image_models.h"
#include "app/features/image/image_studio_catalog.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace vorlix {

class CachedNetworkImage;
class ImageFileCache;
class ModalSelectField;

// ---- rules the tool controls share ----

// A new list without `value` when the list holds it (every occurrence), else the list with it
// appended at the end.
QStringList toggleImageOptionValue(const QStringList& values, const QString& value);
// Columns of a visual option grid offered this width: 4 from 700 px, else 3.
int imageVisualGridColumns(int width);
// Width to height of a ratio text: the numbers before and after the first ":", each 1 when it
// does not read as a decimal; without ":" the height is 1 ("auto" is square).
double imageAspectRatioFrame(const QString& ratio);
// The four icon styles of an asset type, its default first (the app icon's for unknown types).
QStringList imageIconStylesFor(const QString& assetType);
// Whether the theme would put light content on this colour (Material's brightness estimate).
bool isDarkImageColor(const QColor& color);

// The key of a control: "image-creation-<section>-<key>".
QString imageVisualOptionKey(const QString& sectionId, const QString& optionKey);

// ---- option section and visual cards ----

// A titled group of the form: the title in the small title style, 8 px, then the child at
// full width.
class ImageOptionSection : public QWidget {
  Q_OBJECT

 public:
  ImageOptionSection(const QString& title, QWidget* child, QWidget* parent = nullptr);

  QLabel* titleLabel() const { return title_; }
  QWidget* child() const { return child_; }

 private:
  QLabel* title_;
  QWidget* child_;
};

// One card of a visual option grid: the preview (through the image cache; glyph 0xE1C0 when it
// fails), the label over a dark gradient, the check badge when selected (round, or a rounded
// square for a multiple choice) and the border. A button for accessibility; a click calls
// onTap only when enabled.
class ImageVisualOptionCard : public QAbstractButton {
  Q_OBJECT

 public:
  ImageVisualOptionCard(QString label, QUrl imageUri, bool selected, bool enabled, std::function<void()> onTap,
                        bool showLabels, bool multiple, QWidget* parent = nullptr, ImageFileCache* cache = nullptr);

  bool isSelected() const { return selected_; }
  void setSelected(bool selected);
  bool showsLabel() const { return showLabels_; }
  CachedNetworkImage* preview() const { return preview_; }
  // The preview failed and the placeholder glyph shows.
  bool showsPlaceholderGlyph() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void nextCheckState() override {}

 private:
  QString label_;
  bool selected_;
  bool showLabels_;
  bool multiple_;
  CachedNetworkImage* preview_;
  QWidget* overlay_;
};

// A grid of visual option cards (3 or 4 columns by the width it gets, 8 px gaps, cells 1.18 times
// as wide as high, as tall as its rows) in an option section.
class ImageVisualSection : public ImageOptionSection {
  Q_OBJECT

 public:
  struct Options {
    bool multiple = false;
    bool showLabels = true;
    bool enabled = true;
  };

  ImageVisualSection(const QString& sectionId, std::function<void(const QString&)> onSelect,
                     const QList<ImageVisualOption>& options, const QSet<QString>& selectedKeys, const QString& title,
                     const QUrl& apiBase, Options flags, QWidget* parent = nullptr, ImageFileCache* cache = nullptr);

  QList<ImageVisualOptionCard*> cards() const;
  int columns() const;
  // Draws the cards of these keys chosen and the others not; the cards stay.
  void setSelectedKeys(const QSet<QString>& keys);
};

// ---- output ratio ----

// A 106 x 84 tile: a sample frame of the ratio, as large as fits, and "label · ratio" under it.
class ImageAspectRatioOption : public QAbstractButton {
  Q_OBJECT

 public:
  ImageAspectRatioOption(QString label, QString ratio, bool selected, bool enabled, std::function<void()> onTap,
                         QWidget* parent = nullptr);

  QString caption() const;
  // The frame drawn for the ratio, in the tile's coordinates.
  QRectF frameRect() const;
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);

  QSize sizeHint() const override { return {106, 84}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void nextCheckState() override {}

 private:
  QString label_;
  QString ratio_;
  bool selected_;
};

// The "Output ratio" section of the expand tool: one tile per preset, keyed
// "image-creation-ratio-<name>"; null when there are no presets.
ImageOptionSection* makeImageAspectRatioPicker(const QList<ImageOutputPreset>& presets,
                                               const std::optional<ImageOutputPreset>& selected, bool enabled,
                                               std::function<void(const ImageOutputPreset&)> onSelect,
                                               QWidget* parent = nullptr);

// ---- selects and parameters ----

// A select over fixed text values, each labelled by the option label table, keyed
// "<label>-<shown value>", its menu "image-creation-selection-modal". It shows the first value
// when `current` is not among them and leaves the stored value alone.
ModalSelectField* makeImageEnumDropdown(const QString& label, std::function<void(const QString&)> onChanged,
                                        const QString& current, const QStringList& values, bool enabled,
                                        QWidget* parent = nullptr);

// Shows `current` (or the first value when it is not among them) in a select made by
// makeImageEnumDropdown, its key following; with `values` given anew, they become its options.
void showImageEnumValue(ModalSelectField* field, const QStringList& values, const QString& current,
                        bool resetOptions = false);

// The text a stored parameter value shows: a text as is, a number as the JSON writes it (a
// decimal keeps its point: 2.0), a bool as true or false; null shows nothing.
QString imageParameterValueText(const Json& value);
// "min – max" of a number parameter with a bound ("−∞" / "∞" for a missing one); empty with none.
QString imageParameterBoundsText(const ImageParameter& parameter);
// What an edit of a number or integer field stores: the parsed and clamped value (an integer
// for "integer", a decimal for "number"), or nothing when the text does not parse.
std::optional<Json> parseImageParameterInput(const ImageParameter& parameter, const QString& text);

// The collapsible "Advanced settings" group of a model's editable parameters, one row each:
// select (enum), switch (boolean), number field or text field. Every edit hands a new
// parameter map to onChanged; the owner stores it.
class ImageAdvancedParameters : public QWidget {
  Q_OBJECT

 public:
  ImageAdvancedParameters(ImageModelInfo model, Json parameters, bool enabled,
                          std::function<void(const Json&)> onChanged, QWidget* parent = nullptr);

  bool isExpanded() const { return expanded_; }
  void setExpanded(bool expanded);
  QToolButton* header() const { return header_; }
  const Json& parameters() const { return parameters_; }
  // The row's field (a ModalSelectField, QCheckBox or QLineEdit) by parameter name.
  QWidget* fieldFor(const QString& name) const;

 protected:
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void buildRows();
  void store(const QString& name, Json value);
  QString fieldKey(const ImageParameter& parameter) const;

  ImageModelInfo model_;
  Json parameters_;
  bool enabled_;
  bool expanded_ = false;
  std::function<void(const Json&)> onChanged_;
  QToolButton* header_;
  QWidget* body_;
};

// ---- colours ----

// A 34 px colour circle, a check in the middle when selected (white on a dark colour).
class ImageColorChoice : public QAbstractButton {
  Q_OBJECT

 public:
  ImageColorChoice(QString hex, bool selected, bool enabled, std::function<void()> onTap, QWidget* parent = nullptr);

  const QString& hex() const { return hex_; }
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);
  // The colour of the check mark.
  QColor checkColor() const;

  QSize sizeHint() const override { return {34, 34}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;
  void nextCheckState() override {}

 private:
  QString hex_;
  bool selected_;
};

// The list a tap on a preset gives: without it when chosen, with it appended while fewer than
// `maxColors` are chosen, else unchanged.
QStringList imageColorPresetTap(const QStringList& selected, const QString& preset, int maxColors = 5);

// The colour row: the presets, then the chosen colours that are no preset, then the "n/5" add
// chip (enabled below the maximum).
class ImageColorSelectionRow : public QWidget {
  Q_OBJECT

 public:
  ImageColorSelectionRow(QStringList selectedColors, QStringList presetColors, int maxColors, bool enabled,
                         std::function<void(const QStringList&)> onChanged, std::function<void()> onAddCustom,
                         QWidget* parent = nullptr);

  QList<ImageColorChoice*> choices() const;
  QPushButton* addChip() const { return add_; }
  // Shows another selection in place: the presets and the add chip stay, only the circles of
  // chosen colours that are no preset come and go.
  void setSelectedColors(const QStringList& colors);

 private:
  void addCustomChoice(const QString& colour);

  QStringList selected_;
  QStringList presets_;
  int max_;
  bool enabled_;
  std::shared_ptr<std::function<void(const QStringList&)>> changed_;
  QList<ImageColorChoice*> custom_;
  QPushButton* add_;
};

// The colour section of one chosen merchandise product, titled "<product> · Product color": an
// "Auto" chip (selected when no colour is stored), the six colour circles (one selected when the
// stored colour equals it) and a "Custom color" chip that asks for a colour. onChanged gets the
// new colour, or nothing for "Auto"; a colour outside the six selects no circle.
class ImageProductColorControl : public ImageOptionSection {
  Q_OBJECT

 public:
  static const QStringList& presetColors();

  ImageProductColorControl(const QString& productKey, std::optional<QString> storedColor, bool enabled,
                           std::function<void(const std::optional<QString>&)> onChanged, QWidget* parent = nullptr);

  QPushButton* autoChip() const { return auto_; }
  QPushButton* customChip() const { return custom_; }
  QList<ImageColorChoice*> choices() const;
  // Shows another stored colour in place.
  void setStoredColor(const std::optional<QString>& color);

 private:
  QCoro::Task<void> askCustom();

  std::optional<QString> stored_;
  std::function<void(const std::optional<QString>&)> onChanged_;
  QPushButton* auto_;
  QPushButton* custom_;
};

// Asks for a custom colour in the text-input dialog; the colour in "#RRGGBB" form, or nothing.
QCoro::Task<std::optional<QString>> requestImageHexColor(QWidget* context, std::optional<QString> initial);
// Asks for a colour and gives the list with it appended, or nothing: at 5 colours, when the
// dialog closes without one, when the list holds it already, or when `context` is gone.
QCoro::Task<std::optional<QStringList>> addImageCustomColor(QWidget* context, QStringList colors);

}  // namespace vorlix
