#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>

class QVBoxLayout;

namespace vorlix {

class CollapsibleHistoryHeader;
class RefreshShortcut;

// The compact recent-creations panel: a header with a close button, then a list holding the
// inline error and one card with a collapsible header over the cards (or the empty view) and
// the pagination bar. Pull-to-refresh is F5 here. It starts expanded.
class StudioMobileHistory : public QWidget {
  Q_OBJECT

 public:
  using Refresh = std::function<QCoro::Task<void>()>;

  StudioMobileHistory(const QString& listKey, const QString& toggleKey, Refresh refresh, QList<QWidget*> cards,
                      QWidget* emptyView, QWidget* inlineError, QWidget* paginationBar, bool expanded = true,
                      std::function<void(bool)> onExpandedChanged = {}, QWidget* parent = nullptr);

  bool isExpanded() const { return expanded_; }
  void toggle();
  RefreshShortcut* refreshShortcut() const { return refresh_; }

 private:
  void place();

  bool expanded_;
  std::function<void(bool)> onExpandedChanged_;
  CollapsibleHistoryHeader* header_ = nullptr;
  QList<QPointer<QWidget>> body_;
  RefreshShortcut* refresh_ = nullptr;
};

}  // namespace vorlix
