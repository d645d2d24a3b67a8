#pragma once
// What the AI development workspace shows under each message: the run summary with its
// elapsed time, the running-command button and the activity rows of the run.

#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

#include "app/features/ai_development/ai_development_records.h"

class QPushButton;
class QVBoxLayout;

namespace vorlix {

struct ColorRoles;
class LiveElapsedTime;

// The run summary of a turn ("Queued", "Worked for 1m 5s", …) with the gateway suffix.
// `runningTurn`: the turn is its chat's running turn.
QString runSummaryText(const DevelopmentTurn& turn, bool runningTurn, bool chinese);

// How one activity row reads: its glyph, prefix, one-line text and the text it unfolds to.
struct ActivityPresentation {
  char32_t glyph = 0;
  QString prefix;
  QString line;
  QString unfolded;
  bool monospace = false;
};
ActivityPresentation activityPresentation(const DevelopmentActivity& activity, bool chinese);

// One line of text cut with an ellipsis at the width it is given; text() keeps the whole.
class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(QWidget* parent = nullptr);
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;
  // The text as painted at the current width.
  QString shownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// One activity of a run: icon and line, and when there is more to read, unfoldable to it.
class DevelopmentActivityRow : public QWidget {
  Q_OBJECT

 public:
  explicit DevelopmentActivityRow(const DevelopmentActivity& activity, QWidget* parent = nullptr);

  // A later state of the same activity (same order); the folding stays.
  void setActivity(const DevelopmentActivity& activity);
  const DevelopmentActivity& activity() const { return activity_; }
  bool isUnfoldable() const;
  bool isUnfolded() const { return unfolded_; }
  void setUnfolded(bool unfolded);
  ElidedLabel* line() const { return line_; }
  QLabel* unfoldedText() const { return body_; }
  QPushButton* foldButton() const { return toggle_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void refresh();

  DevelopmentActivity activity_;
  bool unfolded_ = false;
  QPushButton* toggle_;
  QLabel* icon_;
  ElidedLabel* line_;
  QLabel* body_;
  QColor ColorRoles::*shownRole_ = nullptr;
  char32_t shownGlyph_ = 0;
};

// The run details of one turn. It reads the turn each time it is refreshed; the only thing it
// changes is the turn's detailsExpanded, after which it calls onChanged.
class DevelopmentRunDetails : public QWidget {
  Q_OBJECT

 public:
  DevelopmentRunDetails(DevelopmentTurnPtr turn, std::function<void()> onChanged, QWidget* parent = nullptr);

  // Shows the turn as it is now; `runningTurn`: it is its chat's running turn.
  void refresh(bool runningTurn);

  const DevelopmentTurnPtr& turn() const { return turn_; }
  // The summary as shown (the header text or the plain text).
  QString summaryText() const;
  // Whether the summary is the expand toggle (the turn has activity).
  bool hasToggle() const;
  QPushButton* summaryButton() const { return summaryButton_; }
  QPushButton* commandButton() const { return commandButton_; }
  DevelopmentActivityRow* activityRow(int order) const { return rows_.value(order); }
  QList<DevelopmentActivityRow*> activityRows() const;
  QLabel* trimmedNote() const { return trimmed_; }

 private:
  void toggleDetails();
  void showSummary(const QString& text);

  DevelopmentTurnPtr turn_;
  std::function<void()> onChanged_;
  bool runningTurn_ = false;
  QString summary_;
  QLabel* plain_;
  QPushButton* summaryButton_;
  QPointer<LiveElapsedTime> elapsed_;
  QPushButton* commandButton_;
  QLabel* trimmed_;
  QWidget* rowsBox_;
  QVBoxLayout* rowsLayout_;
  QHash<int, DevelopmentActivityRow*> rows_;
};

}  // namespace vorlix
