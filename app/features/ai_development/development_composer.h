#pragma once
// The input card of the AI development page (attachment chips, the chat's draft, the toolbar
// with attachments, dictation, access and model, and Send), the review card of a chat's
// proposed change, and the small image previews a sent message shows.

#include <QHash>
#include <QList>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "app/features/ai_development/ai_development_records.h"

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace vorlix {

class AiDevelopmentPage;
class DevelopmentVoiceButton;
class FlowLayout;
class ModalSelectField;

// A name ending in ".png", ".jpg", ".jpeg", ".webp" or ".gif" (any case).
bool isDevelopmentImageName(const QString& name);
// The size a preview of an image of `size` is decoded at: within 360 × 240, never enlarged.
QSize developmentPreviewSize(QSize size);
// PNG previews of the image attachments by position, decoded off the UI thread; an attachment
// that cannot be read or decoded is left out.
QCoro::Task<DevelopmentImagePreviews> captureImagePreviews(QList<DevelopmentAttachment> attachments);
// "N changed file(s)  +A  −R" / "N 个文件已改动  +A  −R".
QString developmentReviewHeader(const DevelopmentReview& review, bool chinese);

// The draft field: Enter sends, pastes go through the page.
class DevelopmentDraftField : public QPlainTextEdit {
  Q_OBJECT

 public:
  DevelopmentDraftField(AiDevelopmentPage& page, QWidget* parent = nullptr);
  void setChat(const ProjectWorkspacePtr& chat);
  const ProjectWorkspacePtr& chat() const { return chat_; }
  // Pastes as the paste shortcut does.
  void pasteFromClipboard();
  // The input method is composing text.
  bool isComposing() const { return composing_; }

  // Hooks of the suggestion menus: every edit by the user (not the program's), the keys while a
  // menu is open (true when the menu took the key), and the loss of focus.
  std::function<void(const ProjectWorkspacePtr&)> onDraftChanged;
  std::function<bool(QKeyEvent*)> menuKeys;
  std::function<void(const ProjectWorkspacePtr&)> onFocusLost;

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;

 private:
  void storeDraft();

  AiDevelopmentPage& page_;
  ProjectWorkspacePtr chat_;
  bool loading_ = false;
  bool composing_ = false;
};

class DevelopmentComposer : public QWidget {
  Q_OBJECT

 public:
  explicit DevelopmentComposer(AiDevelopmentPage& page, QWidget* parent = nullptr);
  ~DevelopmentComposer() override;

  // Shows the current chat's draft and the page's settings.
  void refresh(int maxHeight);

  DevelopmentDraftField* draft() const { return draft_; }
  QPushButton* sendButton() const { return send_; }
  // Beside Send while the current chat's run may be stopped.
  QPushButton* stopButton() const { return stop_; }
  ModalSelectField* accessField() const { return access_; }
  ModalSelectField* modelField() const { return model_; }
  QToolButton* attachButton() const { return attach_; }
  DevelopmentVoiceButton* voiceButton() const { return voice_; }

 private:
  void refreshChips(const ProjectWorkspacePtr& chat, bool busy);
  QFrame* makeChip(const QString& path);
  void updateChip(QFrame* chip, const DevelopmentAttachment& attachment, bool busy);
  void refreshSend();

  AiDevelopmentPage& page_;
  QScrollArea* scroll_;
  QWidget* chips_;
  FlowLayout* chipRow_;
  DevelopmentDraftField* draft_;
  QWidget* toolbar_;
  QToolButton* attach_;
  DevelopmentVoiceButton* voice_;
  ModalSelectField* access_;
  ModalSelectField* model_;
  QToolButton* retry_;
  QPushButton* send_;
  QPushButton* stop_;
  // The chips by attachment path, in the order shown, and the chat they belong to.
  QHash<QString, QPointer<QFrame>> chipsByKey_;
  QStringList chipOrder_;
  std::weak_ptr<ProjectWorkspace> chipsChat_;
};

// The proposed change of the current chat: the header that unfolds the diff, and the apply and
// discard buttons.
class DevelopmentReviewCard : public QWidget {
  Q_OBJECT

 public:
  explicit DevelopmentReviewCard(AiDevelopmentPage& page, QWidget* parent = nullptr);

  // Shows `chat`'s review (hidden without one) within `maxHeight`.
  void refresh(const ProjectWorkspacePtr& chat, int maxHeight);

  QPushButton* header() const { return header_; }
  QPlainTextEdit* diff() const { return diff_; }
  QPushButton* applyButton() const { return apply_; }
  QPushButton* discardButton() const { return discard_; }

 private:
  AiDevelopmentPage& page_;
  ProjectWorkspacePtr chat_;
  std::optional<DevelopmentReview> shown_;
  QPushButton* header_;
  QPlainTextEdit* diff_;
  QPushButton* apply_;
  QPushButton* discard_;
};

}  // namespace vorlix
