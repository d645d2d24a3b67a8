#pragma once
// The presentation pieces of the studio hub and the two small pieces other studio pages share
// (the save binding and its tooltip, the card grid). They hold no data and make no requests:
// the hub passes texts and actions in and the pieces call the actions back.

#include <QColor>
#include <QFrame>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;
class QShortcut;
class QVBoxLayout;

namespace vorlix {

class AppStrings;

// The fill of the mode and featured cards: the accent at 0.22 (dark theme) or 0.11 (light)
// over the theme's surface.
QColor studioModuleSurface(const QWidget* context, const QColor& accent);

// "<label> (Ctrl+S)": the shortcut text reads the same in both languages.
QString studioDesktopSaveTooltip(const QString& label);

// The accents of the hub's cards.
inline QColor studioTovaroAccent() { return QColor(0xC2, 0x75, 0x3F); }
inline QColor studioStoryAccent() { return QColor(0x76, 0x62, 0xCA); }
inline QColor studioCanvasAccent() { return QColor(0x23, 0x8A, 0x78); }
// The glyphs of the story and canvas modes, also the icons of their recent-creation cards.
inline constexpr char32_t kStudioStoryGlyph = 0xE05F;   // book-open
inline constexpr char32_t kStudioCanvasGlyph = 0xE1C1;  // layout-dashboard

// A card whose whole area is one button; the key is the object name of the card.
class StudioTapCard : public QFrame {
  Q_OBJECT
 public:
  StudioTapCard(QString key, std::function<void()> onTap, QWidget* parent = nullptr);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::function<void()> onTap_;
};

// The label followed by an arrow, sized to its content.
class StudioDesktopActionHint : public QWidget {
  Q_OBJECT
 public:
  explicit StudioDesktopActionHint(const QString& label, QWidget* parent = nullptr);
  QString label() const { return label_; }
  void setLabel(const QString& label);

 private:
  QString label_;
};

// An outlined card in the accent's module surface: icon, title, description, action hint.
class StudioDesktopModeCard : public StudioTapCard {
  Q_OBJECT
 public:
  StudioDesktopModeCard(char32_t icon, QColor accent, const QString& title, const QString& description,
                        const QString& actionLabel, std::function<void()> onTap, const QString& key,
                        QWidget* parent = nullptr);

  // The texts, in place (a language switch).
  void setTexts(const QString& title, const QString& description, const QString& actionLabel);
  // The module surface of the accent in the theme in force (it follows a switch).
  QColor fill() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor accent_;
};

// The short-drama entry: the artwork behind a gradient of the card colour, the texts on the left.
class StudioDesktopFeatured : public StudioTapCard {
  Q_OBJECT
 public:
  StudioDesktopFeatured(const QString& title, const QString& description, const QString& actionLabel,
                        const QString& key, std::function<void()> onTap, QWidget* parent = nullptr);

  void setTexts(const QString& title, const QString& description, const QString& actionLabel);
  // The card colour and the gradient's end opacity (0.6 light, 0.72 dark).
  QColor cardColor() const;
  double gradientEndOpacity() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The hub's layout: featured card, optional inline error, the two mode cards (side by side from
// 720 px, else stacked), the recent creations; one centred column at most 1480 wide.
class StudioDesktopHome : public QWidget {
  Q_OBJECT
 public:
  StudioDesktopHome(QWidget* featured, QWidget* firstMode, QWidget* secondMode, QWidget* inlineError,
                    QWidget* recent, QWidget* parent = nullptr);

  bool isWide() const { return wide_; }
  int outerPadding() const { return wide_ ? 32 : 16; }
  QWidget* content() const { return content_; }
  // The inline error above the mode cards (null: none; one replaced is hidden and deleted later).
  void setInlineError(QWidget* inlineError);
  QWidget* inlineErrorView() const { return error_; }

  static constexpr int kWideWidth = 720;
  static constexpr int kMaxContentWidth = 1480;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void relayout();

  QScrollArea* scroll_;
  QWidget* content_;
  QWidget* errorSlot_ = nullptr;
  QPointer<QWidget> error_;
  QWidget* firstMode_;
  QWidget* secondMode_;
  QWidget* modes_;
  bool wide_ = false;
  int laidOutWidth_ = -1;
};

// Cards that flow in rows: 3 columns from 1000 px, 2 from 620, else 1; 16 apart in a row and
// 12 between rows.
class StudioDesktopCardGrid : public QWidget {
  Q_OBJECT
 public:
  explicit StudioDesktopCardGrid(QList<QWidget*> children, QWidget* parent = nullptr);
  // The cards in this order; those already here keep their widget, those left out go back to
  // their owner (hidden, unparented from nothing: the caller decides their end).
  void setChildren(QList<QWidget*> children);
  QList<QWidget*> children() const;

  static int columnsFor(int width);
  static double childWidthFor(int width);
  int columns() const { return columnsFor(width()); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, 0}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int place(int width, bool apply) const;

  QList<QPointer<QWidget>> children_;
};

// The recent creations' desktop section: header with the New story button, inline error,
// the card grid (or the empty view in an outlined card) and the pagination bar.
class StudioDesktopRecent : public QWidget {
  Q_OBJECT
 public:
  StudioDesktopRecent(const AppStrings& s, QList<QWidget*> cards, std::function<void()> onCreate,
                      QWidget* emptyView, QWidget* inlineError, QWidget* paginationBar, QWidget* parent = nullptr);

  // Updates in place: the cards in order (the empty view shows without any), the inline error
  // and the bar (null: none; one replaced is hidden and deleted later).
  void setCards(QList<QWidget*> cards);
  void setInlineError(QWidget* inlineError);
  void setPaginationBar(QWidget* paginationBar);
  StudioDesktopCardGrid* grid() const { return grid_; }
  QWidget* inlineErrorView() const { return error_; }
  QWidget* paginationBar() const { return bar_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();

  QLabel* title_ = nullptr;
  QLabel* line_ = nullptr;
  QPushButton* create_ = nullptr;
  QWidget* errorSlot_ = nullptr;
  QPointer<QWidget> error_;
  StudioDesktopCardGrid* grid_ = nullptr;
  QWidget* empty_ = nullptr;
  QWidget* barSlot_ = nullptr;
  QPointer<QWidget> bar_;
};

// While the focus is inside the child, Ctrl+S and Meta+S (no other modifier) run the save
// action; the wrapper takes the focus when first shown.
class StudioDesktopSaveShortcut : public QWidget {
  Q_OBJECT
 public:
  StudioDesktopSaveShortcut(std::function<void()> onSave, QWidget* child, QWidget* parent = nullptr);

  QWidget* child() const { return child_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::function<void()> onSave_;
  QWidget* child_;
  bool focused_ = false;
};

// The hub's state views.
namespace studio_hub_detail {

QWidget* studioEmptyState(const AppStrings& s, std::function<void()> onCreate, QWidget* parent);
QWidget* studioLoginRequired(const AppStrings& s, std::function<void()> onLogin, QWidget* parent);
QWidget* studioAccessRequired(const AppStrings& s, std::function<void()> onOpenPlans, QWidget* parent);
QWidget* studioErrorState(const AppStrings& s, const QString& message, std::function<void()> onRetry,
                          QWidget* parent);
// A rounded panel in the error-container colours with the message and Retry.
QWidget* inlineError(const AppStrings& s, const QString& message, std::function<void()> onRetry, QWidget* parent);
// The texts of an inline error and of a state view, in place.
void setInlineErrorTexts(QWidget* panel, const AppStrings& s, const QString& message);
void setStateTexts(QWidget* state, const QString& title, const QString& text, const QString& buttonText);
QString studioAccessTitle(const AppStrings& s);
QString studioAccessText(const AppStrings& s);

}  // namespace studio_hub_detail

}  // namespace vorlix
