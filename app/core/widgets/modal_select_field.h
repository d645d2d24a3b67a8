#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QList>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

class QLineEdit;

namespace vorlix {

// One choice of a select field. Options with equal values: the first one counts.
struct ModalSelectOption {
  using Leading = std::function<QWidget*(QWidget* parent)>;

  ModalSelectOption() = default;
  ModalSelectOption(QVariant value, QString label,
                    std::optional<QString> description = std::nullopt, bool enabled = true,
                    Leading leading = {})
      : value(std::move(value)),
        label(std::move(label)),
        leading(std::move(leading)),
        description(std::move(description)),
        enabled(enabled) {}

  QVariant value;
  QString label;
  // Shown before the label in the menu; made a child of `parent`.
  Leading leading;
  // A second line under the label in the menu.
  std::optional<QString> description;
  // Shown but not choosable when false.
  bool enabled = true;
};

// Overrides of the pill look; what is left empty keeps the base look.
struct SelectPillStyle {
  std::optional<QColor> background;
  std::optional<QColor> foreground;
  std::optional<QColor> border;
  std::optional<int> minimumHeight;
  std::optional<int> paddingHorizontal;
  std::optional<int> radius;
  std::optional<QFont> font;
};

// Size limits of the open menu against the viewport's size: `menuWidth` (320 when none)
// clamped to the viewport's width, and at most 65 % of its height but never above 360 px.
struct SelectMenuMetrics {
  int width = 0;
  int maxHeight = 0;
};
SelectMenuMetrics selectMenuMetrics(std::optional<int> menuWidth, QSize viewport);

class SelectMenuPanel;

// The app's one drop-down selector: it shows the current choice and, when activated, a menu
// of the options anchored 6 px under itself in the nearest overlay, optionally with a search
// box. It keeps no value of its own: `onChanged` receives the chosen value (also when the
// chosen option is already the selected one) and the owner sets the new value.
//
// Two looks: a form field with a floating label (the default) and a compact pill (when a
// menu width is given). Without options or without `onChanged` the field is disabled and
// never opens. Values are QVariants; SelectField<T> is the typed form.
class ModalSelectField : public QWidget {
  Q_OBJECT

 public:
  using OnChanged = std::function<void(const QVariant& value)>;
  using ValueEquals = std::function<bool(const QVariant& a, const QVariant& b)>;

  explicit ModalSelectField(QWidget* parent = nullptr);
  ~ModalSelectField() override;

  void setValue(const QVariant& value);
  QVariant value() const { return value_; }
  void setLabel(const QString& label);
  QString label() const { return label_; }
  void setOptions(QList<ModalSelectOption> options);
  // `setOptions` only when a value, label, description or enabled state differs from the
  // options shown, so a refresh that brings the same choices leaves an open menu alone. The
  // leading widgets are not compared.
  void setOptionsIfChanged(QList<ModalSelectOption> options);
  const QList<ModalSelectOption>& options() const { return options_; }
  void setOnChanged(OnChanged onChanged);
  // How option values are compared with the field's value (QVariant equality unless given).
  void setValueEquals(ValueEquals equals);
  // Names the open option list (its object name), e.g. "image-creation-selection-modal".
  void setModalKey(const QString& key);
  QString modalKey() const { return modalKey_; }
  void setLeadingIcon(std::optional<char32_t> glyph);
  std::optional<char32_t> leadingIcon() const { return leadingIcon_; }
  // Form-field look without its label text.
  void setDense(bool dense);
  bool isDense() const { return dense_; }
  void setSearchable(bool searchable);
  bool isSearchable() const { return searchable_; }
  // Given: the pill look, and the menu's width.
  void setMenuWidth(std::optional<int> width);
  std::optional<int> menuWidth() const { return menuWidth_; }
  void setButtonStyle(SelectPillStyle style);
  const SelectPillStyle& buttonStyle() const { return buttonStyle_; }

  // Whether the field can open: it has options and a callback.
  bool isFieldEnabled() const;
  // Index of the selected option (the first whose value equals the field's), or -1.
  int selectedIndex() const;
  // What the field shows: the selected option's label, or empty.
  QString selectedLabel() const;

  // The control that opens the menu.
  QAbstractButton* anchor() const { return anchor_; }
  bool isMenuOpen() const;
  // The open menu (its panel), or null.
  QWidget* menu() const;
  // The search query in force (trimmed and lower-cased), empty while closed.
  QString query() const { return query_; }
  // The menu's search box, or null (closed or not searchable).
  QLineEdit* searchBox() const;
  // The menu's items in option order (hidden ones are filtered out by the query).
  QList<QAbstractButton*> menuItems() const;

  void toggleMenu();
  void openMenu();
  void closeMenu();

  static constexpr int kMenuGap = 6;
  static constexpr int kDefaultMenuWidth = 320;
  static constexpr int kMenuMaxHeight = 360;
  static constexpr int kItemMinHeight = 40;

 signals:
  void menuOpened();
  void menuClosed();

 protected:
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class SelectMenuPanel;
  void refreshAnchor();
  void placeMenu();
  void setQuery(const QString& text);
  void choose(int index);
  bool valuesEqual(const QVariant& a, const QVariant& b) const;

  QVariant value_;
  QString label_;
  QList<ModalSelectOption> options_;
  OnChanged onChanged_;
  ValueEquals valueEquals_;
  QString modalKey_;
  std::optional<char32_t> leadingIcon_;
  bool dense_ = false;
  bool searchable_ = false;
  std::optional<int> menuWidth_;
  SelectPillStyle buttonStyle_;
  QString query_;

  QAbstractButton* anchor_;
  QPointer<QWidget> layer_;
  QPointer<SelectMenuPanel> panel_;
  bool filterInstalled_ = false;
};

// An option of a typed select field.
template <typename T>
struct SelectOption {
  SelectOption(T value, QString label, std::optional<QString> description = std::nullopt,
               bool enabled = true, ModalSelectOption::Leading leading = {})
      : value(std::move(value)),
        label(std::move(label)),
        leading(std::move(leading)),
        description(std::move(description)),
        enabled(enabled) {}

  T value;
  QString label;
  ModalSelectOption::Leading leading;
  std::optional<QString> description;
  bool enabled = true;
};

// The select field for one value type (text, numbers, truth values, enumerations...). T needs
// operator== and must be storable in a QVariant.
template <typename T>
class SelectField : public ModalSelectField {
 public:
  explicit SelectField(QWidget* parent = nullptr) : ModalSelectField(parent) {
    setValueEquals([](const QVariant& a, const QVariant& b) {
      const bool aHas = a.metaType() == QMetaType::fromType<T>();
      const bool bHas = b.metaType() == QMetaType::fromType<T>();
      if (!aHas || !bHas) return !aHas && !bHas && !a.isValid() && !b.isValid();
      return a.value<T>() == b.value<T>();
    });
  }

  void setTypedValue(const std::optional<T>& value) {
    setValue(value ? QVariant::fromValue<T>(*value) : QVariant());
  }
  std::optional<T> typedValue() const {
    const QVariant v = value();
    if (v.metaType() != QMetaType::fromType<T>()) return std::nullopt;
    return v.value<T>();
  }

  void setTypedOptions(const QList<SelectOption<T>>& options) {
    QList<ModalSelectOption> untyped;
    untyped.reserve(options.size());
    for (const SelectOption<T>& o : options) {
      untyped.append(ModalSelectOption(QVariant::fromValue<T>(o.value), o.label, o.description,
                                       o.enabled, o.leading));
    }
    setOptions(std::move(untyped));
  }

  void setTypedOnChanged(std::function<void(const T&)> onChanged) {
    if (!onChanged) {
      setOnChanged({});
      return;
    }
    setOnChanged([onChanged = std::move(onChanged)](const QVariant& v) { onChanged(v.value<T>()); });
  }
};

}  // namespace vorlix
