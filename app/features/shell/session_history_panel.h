#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

#include "app/features/chat/chat_models.h"
#include "app/platform/system/clock.h"

class QLabel;
class QLineEdit;
class QListView;
class QModelIndex;
class QStackedWidget;

namespace vorlix {

class AppStrings;
class ProgressSpinner;

// The user's conversations beside the chat: the heading "Chat history", a search field while
// there is anything to search, and the list grouped under date headings ("Today",
// "Yesterday", else the date as yyyy-MM-dd), or the spinner, the error text or an empty text.
// The shell hands it what to show; choosing a row emits sessionSelected.
class SessionHistoryPanel : public QWidget {
  Q_OBJECT

 public:
  // Dates are compared with the clock's present day (the system clock when null).
  explicit SessionHistoryPanel(const Clock* clock = nullptr, QWidget* parent = nullptr);
  ~SessionHistoryPanel() override;

  // `sessions` newest first, as the chat service sorts them. A list that becomes empty after
  // holding conversations (sign-out, another organisation, a billing refusal) clears the search.
  void setContent(QList<AssistantSessionSummary> sessions, bool loading, std::optional<QString> error,
                  std::optional<QString> selectedSessionId);
  void setSessions(QList<AssistantSessionSummary> sessions);
  void setLoading(bool loading);
  void setError(std::optional<QString> error);
  void setSelectedSessionId(std::optional<QString> selectedSessionId);

  const QList<AssistantSessionSummary>& sessions() const { return sessions_; }
  // The search text, trimmed.
  const QString& query() const { return query_; }
  // Re-reads the clock's date; the owner calls it when the day may have changed.
  void refresh();

 signals:
  void sessionSelected(const AssistantSessionSummary& session);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  class ListModel;
  class RowDelegate;
  class ListView;

  struct DateBucket {
    QString label;
    QList<AssistantSessionSummary> sessions;
  };

  // Buckets in the order their headings first appear; each keeps the list's order.
  static QList<DateBucket> groupSessionsByDate(const AppStrings& strings, const QList<AssistantSessionSummary>& sessions,
                                               const QDateTime& now);
  // "Today" or "Yesterday" by the local calendar date, else the local date as yyyy-MM-dd
  // (future dates too).
  static QString historyDateLabel(const AppStrings& strings, const QDateTime& time, const QDateTime& now);

  void onQueryChanged(const QString& text);
  void rebuild();
  void retranslate();
  void activate(const QModelIndex& index);

  const Clock* clock_;
  QList<AssistantSessionSummary> sessions_;
  bool loading_ = false;
  std::optional<QString> error_;
  std::optional<QString> selectedSessionId_;
  QString query_;

  QLabel* heading_;
  QLineEdit* search_;
  QStackedWidget* body_;
  ProgressSpinner* spinner_;
  QLabel* message_;
  ListView* list_;
  ListModel* model_;
};

}  // namespace vorlix
