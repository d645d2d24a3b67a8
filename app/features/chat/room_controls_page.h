#pragma once

#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

#include "app/core/json/json.h"
#include "app/features/chat/chat_service.h"

class QAbstractButton;
class QLabel;
class QProgressBar;
class QTimer;
class QVBoxLayout;

namespace vorlix {

class AppBar;
class KeyedRows;
class Route;

// The models and tasks of an agentic conversation's room: which model each agent member
// uses (changeable in a team room) and the runs still queued or running, with a way to cancel
// them. It reloads itself every refresh interval while nothing else runs, and is bound to the
// account it was opened in: after a change of user or organisation it empties itself, shows
// "request_scope_changed" and stops reloading.
//
// Texts follow the language of the page's locale (Chinese for "zh"), not the string table.
class RoomControlsPage : public QWidget {
  Q_OBJECT

 public:
  // `onChanged` runs after every successful change (the chat page reloads its models).
  // `service` must outlive the page.
  RoomControlsPage(ChatService& service, QString conversationId, std::function<void()> onChanged,
                   std::chrono::milliseconds refreshInterval = std::chrono::seconds(3),
                   QWidget* parent = nullptr);
  ~RoomControlsPage() override;

  const QString& conversationId() const { return conversationId_; }
  // The merged room of the last successful load, if any.
  const std::optional<Json>& controls() const { return controls_; }
  const std::optional<QString>& errorText() const { return errorText_; }
  bool isBusy() const { return busy_; }
  bool isLoading() const { return loading_; }
  // Whether the periodic reload is still armed.
  bool isPolling() const;

  QAbstractButton* refreshButton() const { return refreshButton_; }

  // A load, as the Refresh button runs it.
  void refresh();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QCoro::Task<void> load();
  QCoro::Task<void> changeMemberModel(QString participantId, QString logicalModelId);
  QCoro::Task<void> cancelTask(QString runId);
  // The common frame of a change; false when none may start now.
  bool beginChange();
  void endChange(const QPointer<RoomControlsPage>& self, const std::optional<QString>& failure);
  bool scopeHolds() const;
  void tick();
  // Sets what the page shows on the widgets it has; the content is made once.
  void rebuild();
  void rebuildContent();
  void buildContent();
  QWidget* makeMemberCard(const QString& key);
  void updateMemberCard(QWidget* card, const Json& entry);
  QWidget* makeRunCard(const QString& runId);
  void updateRunCard(QWidget* card, const Json& entry);
  QString text(const char16_t* english, const char16_t* chinese) const;

  ChatService& service_;
  QString conversationId_;
  std::function<void()> onChanged_;
  ChatRequestScope scope_;

  std::optional<Json> controls_;
  std::optional<QString> errorText_;
  bool busy_ = false;
  bool loading_ = false;
  bool scopeLost_ = false;
  QSet<QString> cancelRequested_;

  QTimer* pollTimer_ = nullptr;
  AppBar* appBar_ = nullptr;
  QAbstractButton* refreshButton_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* error_ = nullptr;
  QWidget* column_ = nullptr;
  QVBoxLayout* columnLayout_ = nullptr;
  QWidget* content_ = nullptr;
  QLabel* membersHeading_ = nullptr;
  QLabel* runsHeading_ = nullptr;
  QLabel* noRuns_ = nullptr;
  // The member cards (keyed by how they are shown and the participant) and the run cards.
  KeyedRows* memberRows_ = nullptr;
  KeyedRows* runRows_ = nullptr;
  QWidget* membersBox_ = nullptr;
  QWidget* runsBox_ = nullptr;
};

// Pushes the room controls page of an agentic conversation on the navigator nearest to
// `context`; null when there is none. The chat page's "Models and tasks" action calls it.
RoomControlsPage* openRoomControlsPage(const QWidget* context, ChatService& service, QString conversationId,
                                       std::function<void()> onChanged,
                                       std::chrono::milliseconds refreshInterval = std::chrono::seconds(3));

}  // namespace vorlix
