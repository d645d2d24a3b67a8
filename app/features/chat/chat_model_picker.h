#pragma once

#include <QAbstractButton>
#include <QByteArray>
#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "app/features/chat/chat_models.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace vorlix {

class KeyedRows;

class AppStrings;
class ImageFileCache;
class ProgressSpinner;
class RefreshShortcut;

// The public icon CDN the provider logos come from: one SVG per icon name below this base.
inline constexpr const char* kProviderIconBaseUrl = "https://unpkg.com/@lobehub/icons-static-svg@latest/icons/";

// Where provider logos are fetched from and kept.
struct ProviderLogoSource {
  QString baseUrl;                  // empty: kProviderIconBaseUrl
  ImageFileCache* cache = nullptr;  // none: the shared image cache
};

// How one provider is drawn: its badge (the fallback) and the name of its remote logo.
struct ProviderLogoStyle {
  QString badgeText;
  QString displayName;
  std::optional<QString> iconName;  // none: the badge always
  QColor background;
  QColor foreground;
  std::optional<QColor> border;
};

// The style of a provider key (trimmed, lower-cased, matched exactly); a grey "•" badge
// named "Model" for any key not in the table.
ProviderLogoStyle providerLogo(const QString& providerKey);
// The base + icon name + ".svg".
QString providerIconUrl(const QString& iconName, const QString& baseUrl = {});
// Shortens a trimmed text longer than maxLength to head + "…" + tail, with no "-", "_", "."
// or white space beside the ellipsis. Texts that fit, and maxLength under 4, stay as they are.
QString middleEllipsize(const QString& text, int maxLength);
// The heading of a model category; "General" / "通用" for keys it does not know.
QString modelCategoryLabel(const AppStrings& strings, const QString& category);

// Paints the lettered badge of a provider filling `rect` (a square of `size`).
void paintProviderBadgeFallback(QPainter& painter, const QRectF& rect, const ProviderLogoStyle& style, int size);

// A model's provider logo in a square of `size`: the remote SVG, fitted and centred at 26 px
// (size above 22) or 18 px, white in a dark theme; nothing while it loads; the badge when the
// provider has no logo or it cannot be fetched or drawn. Announced as "<name> logo".
class ProviderGlyph : public QWidget {
  Q_OBJECT

 public:
  enum class State { loading, logo, badge };

  ProviderGlyph(const ChatModelInfo& model, int size, ProviderLogoSource source, QWidget* parent = nullptr);

  State state() const { return state_; }
  const ProviderLogoStyle& style() const { return style_; }
  QSize sizeHint() const override { return {size_, size_}; }

 signals:
  void stateChanged(State state);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QCoro::Task<void> load(QString url, ImageFileCache* cache);
  void setState(State state);

  ProviderLogoStyle style_;
  int size_;
  State state_ = State::badge;
  QByteArray svg_;
};

// What the model picker shows; the page hands a new set on every redraw.
struct ModelPickerInputs {
  QList<ChatModelInfo> models;
  std::optional<QString> selectedId;
  bool loading = false;
  bool enabled = true;
  bool compact = false;
};

// The model pill of the composer's quick-action row: the selected model's logo, flagship mark
// and (middle-shortened) label with a chevron, or a spinner while the models load. A click
// opens the model sheet when the pill is enabled and not loading.
class ModelPicker : public QAbstractButton {
  Q_OBJECT

 public:
  using Refresh = std::function<QCoro::Task<QList<ChatModelInfo>>()>;
  using Select = std::function<void(const QString& modelId)>;

  static constexpr int kMaxLabelWidth = 220;
  static constexpr int kCompactLabelWidth = 118;
  static constexpr int kCompactFlagshipLabelWidth = 99;

  ModelPicker(ProviderLogoSource source, Refresh refresh, Select select, QWidget* parent = nullptr);

  void setInputs(ModelPickerInputs inputs);
  const ModelPickerInputs& inputs() const { return inputs_; }
  // The text of the pill.
  QString labelText() const;
  QLabel* label() const { return label_; }
  bool isOpenable() const { return inputs_.enabled && !inputs_.loading; }
  // Opens the model sheet (not awaited).
  void openPickerSheet();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();
  std::optional<ChatModelInfo> selectedModel() const;

  ProviderLogoSource source_;
  Refresh refresh_;
  Select select_;
  ModelPickerInputs inputs_;
  QString glyphKey_;
  QWidget* glyphSlot_ = nullptr;
  QWidget* glyph_ = nullptr;
  QLabel* flagship_ = nullptr;
  QLabel* label_ = nullptr;
  QLabel* chevron_ = nullptr;
  ProgressSpinner* spinner_ = nullptr;
};

// One model of the sheet: logo, flagship mark, bold label (with " · Unavailable"), a check
// slot, a faint primary background when selected. Unavailable models cannot be tapped.
class ModelSheetRow : public QAbstractButton {
  Q_OBJECT

 public:
  ModelSheetRow(const ChatModelInfo& model, bool selected, const AppStrings& strings, ProviderLogoSource source,
                QWidget* parent = nullptr);

  const ChatModelInfo& model() const { return model_; }
  bool isSelected() const { return selected_; }
  // The same model again after a reload: its label, availability and selection.
  void setModel(const ChatModelInfo& model, bool selected, const AppStrings& strings);
  QLabel* label() const { return label_; }
  QLabel* check() const { return check_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ChatModelInfo model_;
  bool selected_;
  QLabel* label_ = nullptr;
  QLabel* check_ = nullptr;
};

// The model sheet: a heading, then the models grouped by category under their headings (or
// "Default model" when there are none). It keeps its own copy of the models; F5 reloads them
// through the page. A tap on a row closes the sheet, then selects the model.
class ModelPickerSheet : public QWidget {
  Q_OBJECT

 public:
  ModelPickerSheet(QList<ChatModelInfo> models, std::optional<QString> selectedId, ProviderLogoSource source,
                   ModelPicker::Refresh refresh, ModelPicker::Select select, QWidget* parent = nullptr);

  const QList<ChatModelInfo>& models() const { return models_; }
  QList<ModelSheetRow*> rows() const;
  RefreshShortcut* refreshShortcut() const { return refreshShortcut_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QCoro::Task<void> refresh();
  void rebuild();
  void choose(const QString& modelId);

  QList<ChatModelInfo> models_;
  std::optional<QString> selectedId_;
  ProviderLogoSource source_;
  ModelPicker::Refresh refresh_;
  ModelPicker::Select select_;
  QLabel* heading_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* list_ = nullptr;
  // The headings and rows of the list by key ("category:", "model:", "empty").
  KeyedRows* listRows_ = nullptr;
  RefreshShortcut* refreshShortcut_ = nullptr;
};

}  // namespace vorlix
