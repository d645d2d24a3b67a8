#pragma once

#include <QAbstractButton>
#include <QList>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "app/features/chat/chat_attachment.h"

class QLabel;
class QToolButton;

namespace vorlix {

class AppStrings;

// One category of ready-made prompts.
struct PromptSampleCategory {
  QString id;
  QString label;
  char32_t icon = 0;
  QStringList prompts;
};

// The four categories ("refine", "draft", "summarize", "find"), five prompts each, in the
// language of the table.
QList<PromptSampleCategory> promptSampleCategories(const AppStrings& strings);
// The key of a category's button.
QString promptCategoryKey(const QString& categoryId);

// What the attachment sheet closes with: "image", "file", "voice-conversation" or "category:<id>".
namespace AttachmentSheetChoice {
inline const QString image = QStringLiteral("image");
inline const QString file = QStringLiteral("file");
inline const QString voiceConversation = QStringLiteral("voice-conversation");
inline const QString scanObject = QStringLiteral("scan-object");
inline QString category(const QString& id) { return QStringLiteral("category:") + id; }
}  // namespace AttachmentSheetChoice

// One row of the attachment sheet: the icon in a 38 x 38 rounded box, the bold title over a
// dim subtitle, a chevron. The whole row is the tap target.
class AttachmentActionTile : public QAbstractButton {
  Q_OBJECT

 public:
  AttachmentActionTile(char32_t icon, const QString& title, const QString& subtitle, QWidget* parent = nullptr);

  QLabel* title() const { return title_; }
  QLabel* subtitle() const { return subtitle_; }
  void setTexts(const QString& title, const QString& subtitle);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void restyle();

  char32_t icon_;
  QLabel* iconBox_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
};

// The category buttons of the prompt samples, as one group announced with its heading. Under
// 560 px of width the buttons share two columns; otherwise each takes its natural width.
class PromptSampleCategories : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kTwoColumnWidth = 560;

  PromptSampleCategories(const QString& semanticLabel, QList<PromptSampleCategory> categories,
                         std::function<void(const PromptSampleCategory&)> onSelected, QWidget* parent = nullptr);

  QList<QPushButton*> buttons() const { return buttons_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 private:
  QList<QPushButton*> buttons_;
};

// The sheet of the composer's "Add content" button: the image and file rows (disabled, with
// the "not supported" subtitle, when attachments are not taken) and, when categories are given,
// the prompt samples. It closes with one of AttachmentSheetChoice.
class AttachmentSheet : public QWidget {
  Q_OBJECT

 public:
  AttachmentSheet(bool attachmentsEnabled, std::optional<QList<PromptSampleCategory>> promptCategories,
                  const AppStrings& strings, QWidget* parent = nullptr);

  AttachmentActionTile* imageRow() const { return image_; }
  AttachmentActionTile* fileRow() const { return file_; }
  AttachmentActionTile* voiceConversationRow() const { return voice_; }
  AttachmentActionTile* scanRow() const { return scan_; }
  // Null when no prompt categories were given.
  PromptSampleCategories* promptCategories() const { return categories_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void close(const QString& choice);
  // The texts in the language in force (a live switch while the sheet is open).
  void retranslate(const AppStrings& strings);

  bool attachmentsEnabled_ = true;
  QLabel* heading_ = nullptr;
  QLabel* promptHeading_ = nullptr;

  AttachmentActionTile* image_ = nullptr;
  AttachmentActionTile* file_ = nullptr;
  AttachmentActionTile* voice_ = nullptr;
  AttachmentActionTile* scan_ = nullptr;
  PromptSampleCategories* categories_ = nullptr;
};

// A pending attachment above the input bar: a 34 x 34 thumbnail for an image (the image icon
// when the bytes do not decode), a file icon otherwise, the bold name, the dim size label and a
// remove button that is always enabled.
class AttachmentChip : public QWidget {
  Q_OBJECT

 public:
  AttachmentChip(const ChatAttachment& attachment, const AppStrings& strings, std::function<void()> onRemove,
                 QWidget* parent = nullptr);

  bool hasThumbnail() const { return hasThumbnail_; }
  // The image's thumbnail was decoded (or found not to decode); it is made off the UI thread.
  bool thumbnailSettled() const { return thumbnailSettled_; }
  QLabel* nameLabel() const { return name_; }
  QLabel* sizeLabel() const { return size_; }
  QToolButton* removeButton() const { return remove_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  static QCoro::Task<void> showThumbnail(AttachmentChip* chip, QLabel* preview, QByteArray bytes, qreal ratio);

  bool hasThumbnail_ = false;
  bool thumbnailSettled_ = false;
  QLabel* name_ = nullptr;
  QLabel* size_ = nullptr;
  QToolButton* remove_ = nullptr;
};

// The content of the prompt dialog of one category: the explanation line, then the prompt
// tiles; a tile closes the dialog with its prompt, "Close" with nothing.
QWidget* buildPromptSamplesDialog(const PromptSampleCategory& category, const AppStrings& strings, int height,
                                  QWidget* parent);

}  // namespace vorlix
