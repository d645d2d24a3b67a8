#include "app/features/legal/legal_document_page.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "app/core/net/api_client.h"
#include "app/core/text/app_strings.h"
#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/diagnostics.h"
#include "app/core/errors.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/legal/legal_consent_gate.h"
#include "app/platform/page_scaffold.h"

namespace vorlix {

namespace {

const QString kDocumentsPath = QStringLiteral("/api/legal/consent/documents");
const QString kTerms = QStringLiteral("terms");
constexpr char kLogTag[] = "[legal]";
const QString kLoadFailed = QStringLiteral("legal document failed to load: ");
constexpr int kDocumentPadding = 24;

QWidget* centred(QWidget* content, QWidget* parent) {
  auto* holder = new QWidget(parent);
  auto* layout = new QVBoxLayout(holder);
  layout->addStretch(1);
  layout->addWidget(content, 0, Qt::AlignHCenter);
  layout->addStretch(1);
  return holder;
}

}  // namespace

LegalDocumentPage::LegalDocumentPage(AuthSessionController& auth, QString documentId, QWidget* parent)
    : QWidget(parent),
      auth_(&auth),
      documentId_(std::move(documentId)),
      // A client of the page's own over a fresh plain HTTP client; no consent callback is set.
      api_(std::make_unique<ApiClient>(auth, auth.config(), createApiHttpClient())) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* scaffold = new PageScaffold(this);
  outer->addWidget(scaffold);
  appBar_ = new AppBar(QString(), scaffold);
  appBar_->setObjectName(QStringLiteral("legalDocumentBar"));
  scaffold->setAppBar(appBar_);

  auto* body = new QWidget(scaffold);
  stack_ = new QStackedLayout(body);
  auto* progress = new QProgressBar;
  progress->setRange(0, 0);  // a busy indicator
  progress->setTextVisible(false);
  progress->setFixedWidth(160);
  loadingView_ = centred(progress, body);
  stack_->addWidget(loadingView_);

  document_ = new LegalMarkdownView(body);
  document_->setObjectName(QStringLiteral("legalDocumentText"));
  document_->setPadding(kDocumentPadding);
  stack_->addWidget(document_);

  retry_ = new QPushButton;
  retry_->setObjectName(QStringLiteral("legalDocumentRetry"));
  setButtonVariant(retry_, ButtonVariant::text);
  connect(retry_, &QPushButton::clicked, this, [this] { launch(load(), QString::fromLatin1(kLogTag)); });
  failureView_ = centred(retry_, body);
  stack_->addWidget(failureView_);
  scaffold->setBody(body);

  retranslate();
  launch(load(), QString::fromLatin1(kLogTag));
}

LegalDocumentPage::~LegalDocumentPage() {
  // Closing the page closes its client; a load still running ends as cancelled.
  ++loadGeneration_;
}

QCoro::Task<void> LegalDocumentPage::load() {
  const int generation = ++loadGeneration_;
  documents_.reset();
  view_ = View::loading;
  stack_->setCurrentWidget(loadingView_);

  QPointer<LegalDocumentPage> self(this);
  std::optional<Json> body;
  QString failure;
  try {
    const ApiResponse response = co_await api_->get(kDocumentsPath);
    body = response.data;
  } catch (const std::exception& error) {
    failure = describeException(error);
  } catch (...) {
    failure = describeCurrentException();
  }
  if (!self || generation != loadGeneration_) co_return;
  if (!body) debugLog(kLogTag, kLoadFailed + failure);
  documents_ = body;
  // A failed load leaves a null body, which shows the failure text.
  if (!documents_) documents_ = Json();
  showDocuments();
}

void LegalDocumentPage::showDocuments() {
  if (view_ == View::loading && !documents_) return;
  const QString language = strings(this).isChinese() ? QStringLiteral("zh") : QStringLiteral("en");
  const Json* text = nullptr;
  if (documents_ && documents_->is_object()) {
    const auto entry = documents_->find(documentId_.toStdString());
    if (entry != documents_->end() && entry->is_object()) {
      const auto it = entry->find(language.toStdString());
      if (it != entry->end() && it->is_string()) text = &*it;
    }
  }
  if (text) {
    const QString markdown = jsonToQString(*text);
    if (view_ != View::document || document_->markdownText() != markdown) {
      document_->setMarkdownText(markdown);
    }
    view_ = View::document;
    document_->setAccessibleName(appBar_->title());
    stack_->setCurrentWidget(document_);
  } else {
    view_ = View::failure;
    stack_->setCurrentWidget(failureView_);
  }
}

void LegalDocumentPage::retranslate() {
  // The Chinese title of the terms here is not the gate's segment label.
  // Both languages go to the bar, which reads its own again once shown: a page made before it
  // had a parent read no scope's language.
  if (documentId_ == kTerms) {
    appBar_->setTitle(QStringLiteral("Terms of Service"), QStringLiteral("用户协议"));
  } else {
    appBar_->setTitle(QStringLiteral("Privacy Policy"), QStringLiteral("隐私政策"));
  }
  // The text view takes the focus to scroll; a screen reader names it by the document.
  document_->setAccessibleName(appBar_->title());
  retry_->setText(pickText(this, u"Loading failed. Try again", u"加载失败，点击重试"));
  if (view_ != View::loading) showDocuments();
}

void LegalDocumentPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

}  // namespace vorlix
