#pragma once

#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

#include "app/features/support/support_models.h"
#include "app/platform/keyed_rows.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vorlix {

class AuthSessionController;
class FileDialogs;
class ModalSelectField;
class SupportService;

// The signed-in user's questions, fifty a page; the previous result stays while a reload runs.
class SupportTicketsPage : public QWidget {
  Q_OBJECT
 public:
  SupportTicketsPage(SupportService& service, AuthSessionController& session, FileDialogs* dialogs = nullptr,
                     QWidget* parent = nullptr);

  int offset() const { return offset_; }
  bool isLoading() const { return loading_; }
  void reload(std::optional<int> offset = std::nullopt);

  static constexpr int kPageSize = 50;
  static constexpr int kMaxOffset = 100000;

 private:
  QCoro::Task<void> load(int generation, int offset);
  void rebuild();

  SupportService& service_;
  AuthSessionController& session_;
  FileDialogs* dialogs_;
  int offset_ = 0;
  int generation_ = 0;
  bool loading_ = false;
  std::optional<QList<SupportTicket>> tickets_;
  bool failed_ = false;
  QWidget* host_ = nullptr;
  // Made once by the first rebuild.
  QPointer<QWidget> body_;
  QWidget* error_ = nullptr;
  QWidget* busy_ = nullptr;
  QLabel* empty_ = nullptr;
  QWidget* list_ = nullptr;
  KeyedRows* rows_ = nullptr;
  QWidget* pager_ = nullptr;
  QPushButton* previous_ = nullptr;
  QPushButton* next_ = nullptr;
};

// The form of a new question with up to three screenshots. The client request id is made
// once per form and sent again on every attempt.
class NewSupportTicketPage : public QWidget {
  Q_OBJECT
 public:
  NewSupportTicketPage(SupportService& service, AuthSessionController& session, FileDialogs* dialogs = nullptr,
                       QWidget* parent = nullptr);

  QString clientRequestId() const { return requestId_; }
  const QList<SupportScreenshot>& screenshots() const { return screenshots_; }
  bool isBusy() const { return submitting_ || picking_; }
  void chooseCategory(const QString& category);

 private:
  QCoro::Task<void> pick();
  QCoro::Task<void> submit();
  bool validate();
  void refresh();
  void rebuildShots();

  SupportService& service_;
  AuthSessionController& session_;
  FileDialogs& dialogs_;
  QString requestId_;
  QList<SupportScreenshot> screenshots_;
  std::optional<QString> category_;
  bool submitting_ = false;
  bool picking_ = false;
  bool submitFailed_ = false;
  bool pickFailed_ = false;

  ModalSelectField* categoryField_ = nullptr;
  QLabel* categoryError_ = nullptr;
  QLineEdit* subject_ = nullptr;
  QLabel* subjectError_ = nullptr;
  QPlainTextEdit* description_ = nullptr;
  QLabel* descriptionError_ = nullptr;
  QPushButton* add_ = nullptr;
  QWidget* pickBar_ = nullptr;
  QLabel* pickError_ = nullptr;
  QWidget* shots_ = nullptr;
  QLabel* submitError_ = nullptr;
  QPushButton* submit_ = nullptr;
};

// One question's conversation with its attachments and a reply box.
class SupportTicketPage : public QWidget {
  Q_OBJECT
 public:
  SupportTicketPage(SupportService& service, QString ticketId, QWidget* parent = nullptr);

  void refreshConversation();
  bool isSending() const { return sending_; }

 private:
  QCoro::Task<void> load(int generation);
  QCoro::Task<void> send();
  void rebuild();
  void updateSendState();

  SupportService& service_;
  QString ticketId_;
  int generation_ = 0;
  bool loaded_ = false;
  std::optional<SupportConversation> conversation_;
  bool failed_ = false;
  bool sending_ = false;
  bool sendFailed_ = false;
  QString draft_;
  QWidget* host_ = nullptr;
  // What the page shows (-1 nothing yet, 0 waiting, 1 failed, 2 the thread) and its parts.
  int phase_ = -1;
  QPointer<QWidget> body_;
  QPointer<QLabel> subject_;
  QPointer<QLabel> status_;
  QPointer<QWidget> thread_;
  QPointer<QWidget> files_;
  QPointer<KeyedRows> messages_;
  QPointer<KeyedRows> attachments_;
  QPointer<QPlainTextEdit> reply_;
  QPointer<QLabel> sendError_;
  QPointer<QPushButton> sendButton_;
};

// An attachment of a conversation: its name, then the image fitted to the width.
class SupportAttachmentTile : public QWidget {
  Q_OBJECT
 public:
  SupportAttachmentTile(SupportService& service, QString ticketId, SupportAttachment attachment,
                        QWidget* parent = nullptr);

 private:
  QCoro::Task<void> load(int generation);
  void rebuild();

  SupportService& service_;
  QString ticketId_;
  SupportAttachment attachment_;
  int generation_ = 0;
  bool failed_ = false;
  std::optional<QByteArray> bytes_;
  QImage image_;  // decoded off the UI thread
  QWidget* area_ = nullptr;
};

// An image scaled to fit its width, keeping its shape.
class FittedImage : public QWidget {
  Q_OBJECT
 public:
  FittedImage(QImage image, QWidget* parent = nullptr);
  const QImage& image() const { return image_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage image_;
};

}  // namespace vorlix
