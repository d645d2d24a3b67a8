#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <optional>

#include "app/core/json/json.h"
#include "app/core/net/cancel_token.h"
#include "app/features/studio/shared/tovaro/tovaro_authoring_service.h"
#include "app/features/studio/shared/tovaro/tovaro_models.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace vorlix {

class AppBar;
class KeyedRows;
class ModalSelectField;
class Preferences;

namespace tovaro {
inline constexpr int kAssistantBookLimit = 60000;
inline constexpr int kAssistantScriptLimit = 40000;
inline constexpr int kAssistantExcerpt = 12000;
inline constexpr int kAssistantSessions = 20;
inline constexpr int kAssistantTitleLength = 18;
inline constexpr int kAssistantInputLimit = 60000;
}  // namespace tovaro

// The short-drama authoring assistant: a conversation with a text model about a snapshot of the
// workspace draft, whose answers stream in and can be applied to the target they were asked
// for (the workspace writes them into its draft through `onApply`). The current conversation
// and up to 20 of them are remembered per user, organisation and project in the preferences.
// Closing the page cancels a reply still streaming.
class TovaroAssistantPage : public QWidget {
  Q_OBJECT

 public:
  using Apply = std::function<QCoro::Task<void>(Json target, QString content)>;
  // Asks a question: title, body, confirm label; true only for the confirm button.
  using Confirmer = std::function<QCoro::Task<bool>(QString, QString, QString)>;

  TovaroAssistantPage(TovaroAuthoringService authoring, Json draft, QString orgId, QString userId, QString projectId,
                      QList<TovaroModel> models, std::function<bool()> canAuthor, Apply onApply,
                      Preferences& preferences, QWidget* parent = nullptr);
  ~TovaroAssistantPage() override;

  void setConfirmer(Confirmer confirmer) { confirmer_ = std::move(confirmer); }

  QString key() const;
  // The apply targets, read from the draft snapshot each time.
  Json targets() const;
  QCoro::Task<void> load(std::optional<QString> sessionId = std::nullopt);
  QCoro::Task<void> send();
  QCoro::Task<void> apply(Json message);
  // Puts one of the four quick instructions (0 polish, 1 expand, 2 continue, 3 review) in the input.
  void quickInstruction(int index);

  const Json& messages() const { return messages_; }
  const Json& sessions() const { return sessions_; }
  const QString& sessionId() const { return sessionId_; }
  const QString& streamText() const { return streamText_; }
  const QString& progressText() const { return progress_; }
  const std::optional<QString>& error() const { return error_; }
  bool busy() const { return busy_; }
  const QString& target() const { return target_; }
  void setTarget(const QString& id);
  QString model();
  // How many times the reply card was repainted (at most once per frame while deltas arrive).
  int streamRepaints() const { return streamRepaints_; }
  // Draws pending deltas now instead of at the next frame.
  void flushStream();

  static QString resendWarning();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QString text(QStringView zh, QStringView en) const;
  QString printed(std::exception_ptr failure) const;
  void rebuild();
  void rebuildMessages();
  void scheduleStream();
  void paintStream();
  QCoro::Task<void> runLoad(std::optional<QString> sessionId);
  QCoro::Task<void> runSend();
  QCoro::Task<void> runApply(Json message);

  TovaroAuthoringService authoring_;
  Json draft_;
  QString orgId_;
  QString userId_;
  QString projectId_;
  QList<TovaroModel> models_;
  std::function<bool()> canAuthor_;
  Apply onApply_;
  Preferences* preferences_;
  Confirmer confirmer_;

  Json messages_ = Json::array();
  Json sessions_ = Json::array();
  QString sessionId_;
  QString streamText_;
  QString progress_;
  QString target_ = QStringLiteral("episode");
  std::optional<QString> model_;
  std::optional<QString> error_;
  bool busy_ = true;
  std::optional<CancelToken> cancel_;
  int streamRepaints_ = 0;

  AppBar* appBar_;
  ModalSelectField* sessionSelect_;
  QPushButton* newConversation_;
  QPushButton* checkHistory_;
  QVBoxLayout* messageColumn_;
  KeyedRows* messageRows_;  // the message cards, by place in the conversation
  QPlainTextEdit* stream_;
  qsizetype streamShown_ = 0;  // how much of `streamText_` the card holds
  bool streamReset_ = false;   // the card must be refilled, not extended
  QLabel* progressLabel_;
  QLabel* errorLabel_;
  QProgressBar* busyBar_;
  ModalSelectField* targetSelect_;
  ModalSelectField* modelSelect_;
  QList<QPushButton*> quick_;
  QPlainTextEdit* input_;
  QPushButton* send_;
  QPushButton* stop_;
  QTimer streamFrame_;
};

}  // namespace vorlix
