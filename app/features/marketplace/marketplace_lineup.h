#pragma once

#include <QColor>
#include <QFuture>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "app/core/cache/cached_network_image_provider.h"

class QLabel;
class QPainter;
class QPushButton;
class QVariantAnimation;

namespace vorlix {

struct ColorRoles;

// Columns of the lineup for an available width: 4 from 1056, 3 from 832, 2 from 576, else 1.
int lineupColumnCount(double width);

// Computes a logo's accent; the card calls it once per logo it follows. Tests pass a slow one.
using LogoAccentAnalyzer = std::function<QFuture<std::optional<QColor>>(QImage)>;

// One to four equal columns with 1 px gutters; every card gets the height of the tallest one
// and the grid always spans its full width. Right-to-left text mirrors the columns.
class MarketplaceLineupGrid : public QWidget {
  Q_OBJECT

 public:
  explicit MarketplaceLineupGrid(QWidget* parent = nullptr);

  // The grid takes the cards (in reading order); cards no longer listed are deleted unless
  // they are given again, listed in `kept` (hidden, still children of the grid, so showing them
  // again costs no restyle) or taken back by their owner (no longer children of the grid).
  void setCards(const QList<QWidget*>& cards, const QList<QWidget*>& kept = {});
  const QList<QPointer<QWidget>>& cards() const { return cards_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, 0}; }

  // The cell of the i-th card for a width (left and right edges rounded, so gutters stay 1 px).
  static QRect cellRect(int index, int count, int width, int rowHeight, bool rightToLeft);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  int measure(int width, int* rowHeight) const;
  void relayout();

  QList<QPointer<QWidget>> cards_;
};

// What a card's header and cover read of it: whether it is active, its accent (never empty
// inside a card), the text colour on the accent and the logo.
struct LineupFocus {
  bool active = false;
  QColor accent;
  QColor foreground;
  std::optional<CachedNetworkImageProvider> logo;

  bool operator==(const LineupFocus& other) const {
    return active == other.active && accent == other.accent && foreground == other.foreground &&
           logo == other.logo;
  }
  bool operator!=(const LineupFocus& other) const { return !(*this == other); }
};

// Black on light accents (WCAG relative luminance above 0.179), white otherwise.
QColor lineupForegroundOn(const QColor& accent);

class MarketplaceLineupCard;

// A widget inside a card that follows the card's LineupFocus: it looks the card up whenever
// it is shown or moved and calls focusChanged on every change.
class LineupFocusReader : public QWidget {
  Q_OBJECT

 public:
  explicit LineupFocusReader(QWidget* parent = nullptr);
  MarketplaceLineupCard* card() const { return card_; }
  // The card's focus, or nothing outside a card.
  std::optional<LineupFocus> lineupFocus() const;

 protected:
  bool event(QEvent* event) override;
  virtual void focusChanged() { update(); }

 private:
  void attach();
  QPointer<MarketplaceLineupCard> card_;
  QMetaObject::Connection connection_;
};

// The frame of one lineup card: body at the top, actions at the bottom, free space between;
// a hairline cell with a 4 px emphasis bar in the logo's accent that grows while the pointer is
// over the card or keyboard focus is inside it.
class MarketplaceLineupCard : public QWidget {
  Q_OBJECT

 public:
  MarketplaceLineupCard(std::optional<CachedNetworkImageProvider> logo, QWidget* body,
                        QWidget* actions, QWidget* parent = nullptr,
                        LogoAccentAnalyzer analyzer = {});
  ~MarketplaceLineupCard() override;

  // Callers that rebuild a card for the same item reuse it by this key.
  const QString& identityKey() const { return identityKey_; }
  void setIdentityKey(const QString& key) { identityKey_ = key; }

  // A logo equal to the current one keeps the accent; another clears it until analysed.
  void setLogo(std::optional<CachedNetworkImageProvider> logo);
  const std::optional<CachedNetworkImageProvider>& logo() const { return logo_; }
  // Replaces the body or actions (the old widget is deleted); the accent stays.
  void setBody(QWidget* body);
  void setActions(QWidget* actions);
  QWidget* body() const { return body_; }
  QWidget* actions() const { return actions_; }

  std::optional<QColor> accent() const { return accent_; }
  // An accent already known for the current logo (a caller that rebuilt the card hands it
  // over, so it need not be analysed again).
  void setKnownAccent(std::optional<QColor> accent);

  bool isHovered() const { return hovered_; }
  bool isFocused() const { return focused_; }
  bool isActive() const { return hovered_ || focused_; }
  // 0 (hidden) to 1 (full width).
  double barProgress() const { return bar_; }
  // How many logo images were analysed (one per subscription).
  int analysisCount() const { return analyses_; }
  // Whether a logo is being loaded or analysed now.
  bool isFollowingLogo() const { return listening_; }

  LineupFocus lineupFocus() const;

  bool hasHeightForWidth() const override { return true; }

 signals:
  void lineupFocusChanged();
  void accentChanged();

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  class Overlay;
  void place(QWidget* widget, int position);
  void setHovered(bool hovered);
  void setFocused(bool focused);
  void activeChanged();
  void notifyFocus();
  void listenToLogo();
  void removeLogoListener();
  QMetaObject::Connection focusWatch_;
  void applyAccent(quint64 subscription, std::optional<QColor> accent);
  static void analyse(QPointer<MarketplaceLineupCard> card, quint64 subscription,
                      CachedNetworkImageProvider logo);

  QString identityKey_;
  std::optional<CachedNetworkImageProvider> logo_;
  QPointer<QWidget> body_;
  QPointer<QWidget> actions_;
  Overlay* overlay_ = nullptr;
  LogoAccentAnalyzer analyzer_;
  bool hovered_ = false;
  bool focused_ = false;
  std::optional<QColor> accent_;
  // The logo the accent (or the running analysis) belongs to.
  std::optional<CachedNetworkImageProvider> accentLogo_;
  bool listening_ = false;
  quint64 subscription_ = 0;
  int analyses_ = 0;
  double bar_ = 0;
  QVariantAnimation* barAnimation_ = nullptr;
  std::optional<LineupFocus> lastFocus_;
};

// The number badge (index + 1, at least two digits) and the upper-cased category.
class MarketplaceLineupHeader : public LineupFocusReader {
  Q_OBJECT

 public:
  MarketplaceLineupHeader(int index, const QString& category, QWidget* parent = nullptr);
  // The card moved in the list: its badge shows the new number.
  void setIndex(int index);
  QString badgeText() const { return badgeText_; }
  QString categoryText() const { return category_; }
  // The badge's colours now: background and text.
  std::pair<QColor, QColor> badgeColors() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRect badgeRect() const;
  QString badgeText_;
  QString category_;
};

// The cover picture: a gradient in the tint, the image cover-cropped over it, or a generated
// placeholder when there is no image or it failed.
class MarketplaceLineupArtwork : public QWidget {
  Q_OBJECT

 public:
  enum class Shown { gradient, image, placeholder };

  MarketplaceLineupArtwork(QColor tint, std::optional<CachedNetworkImageProvider> image,
                           std::optional<QString> placeholderKey = std::nullopt,
                           QWidget* parent = nullptr);

  Shown shown() const { return shown_; }
  // The key the shown placeholder carries (only without an image).
  std::optional<QString> placeholderKey() const;
  void setZoom(double zoom);
  double zoom() const { return zoom_; }

 signals:
  void shownChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  static void load(QPointer<MarketplaceLineupArtwork> self, CachedNetworkImageProvider image);
  QColor tint_;
  std::optional<CachedNetworkImageProvider> image_;
  std::optional<QString> placeholderKey_;
  Shown shown_ = Shown::gradient;
  bool started_ = false;
  QImage frame_;
  QPixmap scaled_;
  QPixmap background_;
  quint64 backgroundKey_ = 0;
  double zoom_ = 1.0;
};

// Paints the artwork's background gradient and, when placeholder is set, the generated
// placeholder of two turned sheets, into area.
void paintLineupArtworkBackground(QPainter& painter, const QRectF& area, const QColor& tint,
                                  const ColorRoles& colors);
void paintLineupPlaceholder(QPainter& painter, const QRectF& area, const QColor& tint,
                            const ColorRoles& colors);

// Five 14 px stars, amber, the unfilled ones at 45 %; one spoken label for the row.
class MarketplaceLineupRating : public QWidget {
  Q_OBJECT

 public:
  MarketplaceLineupRating(int stars, std::optional<QString> label = std::nullopt,
                          QWidget* parent = nullptr);
  int stars() const { return stars_; }
  // The star colour for the widget's theme.
  QColor starColor() const;
  QSize sizeHint() const override { return {5 * 14 + 4 * 2, 14}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  // Made before its page joined the window: the texts are taken again once shown.
  void showEvent(QShowEvent* event) override;

 private:
  void updateName();
  int stars_;
  std::optional<QString> label_;
};

// The cover: artwork at ratio 1.6 between hairlines, a 28 px band and the 56 px logo tile
// straddling the artwork's edge, with the rating at the end of the row.
class MarketplaceLineupCover : public LineupFocusReader {
  Q_OBJECT

 public:
  MarketplaceLineupCover(MarketplaceLineupArtwork* artwork, char32_t fallbackIcon,
                         MarketplaceLineupRating* rating = nullptr, QWidget* parent = nullptr);

  MarketplaceLineupArtwork* artwork() const { return artwork_; }
  MarketplaceLineupRating* rating() const { return rating_; }
  // 0 at rest, 1 fully active (never moves under reduced motion).
  double motion() const { return motion_; }
  // Whether the tile shows the logo (else the fallback tile).
  bool showsLogo() const { return !logoFrame_.isNull(); }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, heightForWidth(160)}; }

 protected:
  void focusChanged() override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  class Tile;
  void relayout();
  static void loadLogo(QPointer<MarketplaceLineupCover> self, CachedNetworkImageProvider logo);

  MarketplaceLineupArtwork* artwork_;
  MarketplaceLineupRating* rating_;
  Tile* tile_;
  char32_t fallbackIcon_;
  double motion_ = 0;
  QVariantAnimation* motionAnimation_ = nullptr;
  std::optional<CachedNetworkImageProvider> logo_;
  QImage logoFrame_;
};

// A pill with an icon and a label in the tone colour.
class MarketplaceLineupStatus : public QWidget {
  Q_OBJECT

 public:
  MarketplaceLineupStatus(const QString& label, char32_t icon, QColor tone,
                          QWidget* parent = nullptr);
  QString label() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void applyTheme();
  QLabel* label_;
  QColor tone_;
};

// Name (large title, weight 800) with an optional trailing control, the summary and extra lines.
class MarketplaceLineupHeading : public QWidget {
  Q_OBJECT

 public:
  MarketplaceLineupHeading(const QString& name, const QString& summary,
                           QWidget* trailing = nullptr, const QList<QWidget*>& extra = {},
                           QWidget* parent = nullptr);

 protected:
  bool event(QEvent* event) override;

 private:
  // Made before the heading is placed: the colours and fonts follow the theme it lands in.
  void applyTheme();
  QLabel* name_ = nullptr;
  QLabel* summary_ = nullptr;
};

// The primary control over the free width and the secondary one after it.
class MarketplaceLineupActions : public QWidget {
  Q_OBJECT

 public:
  MarketplaceLineupActions(QWidget* primary, QWidget* secondary = nullptr,
                           QWidget* parent = nullptr);
};

// Previous / "Page n of m" / Next under a hairline.
class MarketplaceLineupPagination : public QWidget {
  Q_OBJECT

 public:
  MarketplaceLineupPagination(int page, int pageCount, std::function<void(int)> onPageChanged,
                              QWidget* parent = nullptr);
  void setPage(int page, int pageCount);
  int page() const { return page_; }
  int pageCount() const { return count_; }

 signals:
  // The indicator changed and was announced to screen readers with this text.
  void announced(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  // Made before its page joined the window: the texts are taken again once shown.
  void showEvent(QShowEvent* event) override;

 private:
  void refresh(bool announce);
  int page_;
  int count_;
  std::function<void(int)> onPageChanged_;
  QPushButton* previous_;
  QLabel* indicator_;
  QPushButton* next_;
};

}  // namespace vorlix
