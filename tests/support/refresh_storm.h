#pragma once
// The refresh storm: while the test driver types into a screen's field, the screen is refreshed
// again and again (its F5, its controller's change signal, a stand-in poll or progress answer).
// A screen that updates in place comes through whole: the typed text arrives, the same field
// keeps the focus, the main area keeps its scroll position, an open popup stays open and a click
// on one of its buttons during the storm lands. A screen that rebuilds itself loses some of it.

#include <QAbstractScrollArea>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace vorlix::test {

struct RefreshStorm {
  // The field typed into. A control that is no text field (a screen with a poll or a progress
  // but nothing to type into) is given the focus and held while the storm passes, untyped.
  QWidget* field = nullptr;
  // Reach the field with Tab rather than a click (a click on a tile would open it).
  bool focusByTab = false;
  // One refresh of the screen.
  std::function<void()> refresh;
  // The screen's main scrolling area, if it has one: scrolled a little first, it must stay there.
  QAbstractScrollArea* mainArea = nullptr;
  // A button pressed while the storm goes on, and how to tell its press landed.
  std::function<QWidget*()> button;
  std::function<bool()> buttonLanded;
  // Opens a popup of the screen before the storm; it must still be open after it.
  std::function<void()> openPopup;
  std::function<bool()> popupOpen;

  QString text = QStringLiteral("The quick brown fox jumps over a lazy dog");  // 40 characters
  int keyGapMs = 10;
  int refreshes = 20;
};

// Runs the storm; answers what did not survive it, one line each (empty when the screen passed).
QStringList runRefreshStorm(const RefreshStorm& storm);

}  // namespace vorlix::test
