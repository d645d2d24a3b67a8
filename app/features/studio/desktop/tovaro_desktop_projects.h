#pragma once

#include <QList>
#include <QWidget>

class QLabel;

namespace vorlix {

class StudioDesktopCardGrid;

// The desktop layout of the short-drama project list: a scrolling page, centred and at most
// 1480 px wide, with the description and the create button in one wrapping row, the status
// rows, the project cards in a card grid and the load-more button centred below. It holds no
// state; the list makes it once and updates its pieces, and the grid's cards, in place.
class TovaroDesktopProjects : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxContentWidth = 1480;

  TovaroDesktopProjects(const QString& description, QList<QWidget*> header, QList<QWidget*> cards,
                        QWidget* createButton, QWidget* loadMoreButton, QWidget* parent = nullptr);

  QWidget* content() const { return content_; }
  QLabel* description() const { return description_; }
  // The card grid, hidden while it has no cards.
  StudioDesktopCardGrid* grid() const { return grid_; }

 private:
  QWidget* content_;
  QLabel* description_;
  StudioDesktopCardGrid* grid_;
};

}  // namespace vorlix
