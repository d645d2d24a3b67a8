#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTextBrowser>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

#include "app/core/json/json.h"

class QButtonGroup;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTimer;

namespace vorlix {

class ApiClient;
class AppLifecycle;
class AuthSessionController;

// Read-only Markdown with selectable text whose links are not followed; block quotes are set
// off by a bar in the primary colour on a tinted, rounded background.
class LegalMarkdownView : public QTextBrowser {
  Q_OBJECT

 public:
  explicit LegalMarkdownView(QWidget* parent = nullptr);

  // Shows the text from its top.
  void setMarkdownText(const QString& markdown);
  const QString& markdownText() const { return markdown_; }
  // Space around the text inside the view (the document's margin).
  void setPadding(int pixels);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void styleBlocks();

  QString markdown_;
  int padding_ = 4;
};

// Covers the signed-in app with the agreement screen while the server holds terms or a
// privacy policy the user has not accepted. The child stays in the tree all the time; while
// covered it is hidden (not painted, no pointer, no focus) and comes back as it was. Every
// failure to learn what is outstanding leaves the app usable and retries later, silently.
class LegalConsentGate : public QWidget {
  Q_OBJECT

 public:
  // `auth` and `api` must outlive the gate; `lifecycle` may be null (no resume reloads).
  // The gate takes the child.
  LegalConsentGate(AuthSessionController& auth, ApiClient& api, AppLifecycle* lifecycle,
                   QWidget* child, int retryDelayMs = 30000, QWidget* parent = nullptr);
  ~LegalConsentGate() override;

  QWidget* child() const { return child_; }
  // The agreement screen covers the child.
  bool isOverlayShown() const;
  QWidget* overlay() const { return overlay_; }
  bool isRetryPending() const;
  // Ids of the documents to accept, in the server's order.
  const QStringList& outstanding() const { return outstanding_; }
  const QString& selected() const { return selected_; }

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void authChanged();
  void resumed();
  void retryTimerFired();
  QCoro::Task<void> load();
  QCoro::Task<void> accept();
  void select(const QString& id);
  bool allDocumentsOpened() const;
  void rebuild();
  void rebuildSegments();
  void showSelectedDocument();
  void retranslate();
  void retranslateLabels();
  void buildOverlay();
  void buildOverlayContents();

  AuthSessionController* auth_;
  ApiClient* api_;
  QPointer<QWidget> child_;
  QTimer* retryTimer_;

  std::optional<QString> userId_;
  int generation_ = 0;
  bool compliant_ = true;
  std::optional<Json> documentTexts_;
  QStringList outstanding_;
  QString selected_ = QStringLiteral("terms");
  QSet<QString> opened_;
  bool agreed_ = false;
  bool submitting_ = false;
  bool submitFailed_ = false;

  // The agreement screen.
  QWidget* overlay_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* intro_ = nullptr;
  QWidget* segments_ = nullptr;
  QHBoxLayout* segmentRow_ = nullptr;
  QButtonGroup* segmentGroup_ = nullptr;
  QStringList segmentIds_;
  LegalMarkdownView* document_ = nullptr;
  QString documentShown_;  // "<id>/<language>" on screen, so a rebuild keeps the scroll position
  QLabel* openEachLine_ = nullptr;
  QCheckBox* agreeBox_ = nullptr;
  QLabel* failureLine_ = nullptr;
  QPushButton* agreeButton_ = nullptr;
  bool overlayWasShown_ = false;
  QPointer<QWidget> focusBeforeOverlay_;
};

}  // namespace vorlix
