#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "app/core/json/json.h"

class QPushButton;
class QStackedLayout;

namespace vorlix {

class ApiClient;
class AppBar;
class LegalMarkdownView;
class AuthSessionController;

// One legal document ("terms" or "privacy") in full, in the active language. The page talks to
// the platform through a client of its own, made when it opens and closed with it: the usual
// session headers, and no AI data-sharing consent step.
class LegalDocumentPage : public QWidget {
  Q_OBJECT

 public:
  // `auth` must outlive the page.
  LegalDocumentPage(AuthSessionController& auth, QString documentId, QWidget* parent = nullptr);
  ~LegalDocumentPage() override;

  const QString& documentId() const { return documentId_; }
  AppBar* appBar() const { return appBar_; }
  // What the page shows now.
  enum class View { loading, document, failure };
  View view() const { return view_; }
  QPushButton* retryButton() const { return retry_; }
  LegalMarkdownView* documentView() const { return document_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QCoro::Task<void> load();
  void showDocuments();
  void retranslate();

  AuthSessionController* auth_;
  QString documentId_;
  std::unique_ptr<ApiClient> api_;
  int loadGeneration_ = 0;
  // The documents answer's body once the load completed; null while it runs or after it failed.
  std::optional<Json> documents_;
  View view_ = View::loading;

  AppBar* appBar_ = nullptr;
  QStackedLayout* stack_ = nullptr;
  QWidget* loadingView_ = nullptr;
  LegalMarkdownView* document_ = nullptr;
  QWidget* failureView_ = nullptr;
  QPushButton* retry_ = nullptr;
};

}  // namespace vorlix
