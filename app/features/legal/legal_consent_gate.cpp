#include "app/features/legal/legal_consent_gate.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/net/api_client.h"
#include "app/core/theme/app_icon.h"
#include "app/core/text/app_strings.h"
#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/diagnostics.h"
#include "app/core/errors.h"
#include "app/core/json/json_read.h"
#include "app/core/theme/theme_controller.h"
#include "app/platform/system/app_lifecycle.h"

namespace vorlix {

namespace {

const QString kConsentPath = QStringLiteral("/api/legal/consent");
const QString kDocumentsPath = QStringLiteral("/api/legal/consent/documents");
const QString kTerms = QStringLiteral("terms");
const QString kPrivacy = QStringLiteral("privacy");
const QString kIncompleteDocuments = QStringLiteral("Incomplete legal documents");
constexpr char kLogTag[] = "[legal]";
const QString kEmptyStatus = QStringLiteral("Empty legal consent answer");
const QString kInvalidStatus = QStringLiteral("Invalid legal consent answer");
const QString kLoadFailed = QStringLiteral("consent check failed, retrying later: ");
const QString kAcceptFailed = QStringLiteral("acceptance failed: ");

constexpr char32_t kCheckGlyph = 0xE06C;
constexpr int kQuoteBarWidth = 3;
constexpr int kQuotePadding = 12;
constexpr int kContentMaxWidth = 760;

Json acceptanceBody() { return Json{{"accepted", true}}; }

// The ids of "outstandingDocuments" this app knows, in order; both when none remain.
QStringList outstandingOf(const Json& status) {
  QStringList ids;
  if (status.is_object()) {
    const auto it = status.find("outstandingDocuments");
    if (it != status.end() && it->is_array()) {
      for (const Json& element : *it) {
        const std::optional<QString> id = json_read::stringOnly(element);
        if (id && (*id == kTerms || *id == kPrivacy)) ids.append(*id);
      }
    }
  }
  if (ids.isEmpty()) ids = QStringList{kTerms, kPrivacy};
  return ids;
}

bool isNonBlankText(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() && !jsonToQString(*it).trimmed().isEmpty();
}

// Every outstanding document must be there in both languages, whatever language is active:
// a switch of language must never meet a missing text.
void requireCompleteDocuments(const Json& documents, const QStringList& outstanding) {
  if (!documents.is_object()) throw FormatException(kIncompleteDocuments);
  for (const QString& id : outstanding) {
    const auto it = documents.find(id.toStdString());
    if (it == documents.end() || !it->is_object() || !isNonBlankText(*it, "en") ||
        !isNonBlankText(*it, "zh")) {
      throw FormatException(kIncompleteDocuments);
    }
  }
}

bool isCompliantAnswer(const Json& answer) {
  return answer.is_object() && answer.contains("compliant") && json_read::isTrue(answer.at("compliant"));
}

QString segmentLabel(const QWidget* context, const QString& id) {
  return id == kTerms ? pickText(context, u"Terms of Service", u"服务条款")
                      : pickText(context, u"Privacy Policy", u"隐私政策");
}

QString cssColor(QColor color, qreal alpha = 1.0) {
  color.setAlphaF(color.alphaF() * alpha);
  return color.name(QColor::HexArgb);
}

// A segmented control: joined outlined segments, the selected one filled with a check mark.
QString segmentStyle(const ColorRoles& c, bool first, bool last) {
  const int radius = 20;
  QString css = QStringLiteral(
                    "QPushButton { background: transparent; color: %1; border: 1px solid %2; "
                    "border-radius: 0px; padding: 0px 16px; min-height: 38px; }\n"
                    "QPushButton:hover { background: %3; }\n"
                    "QPushButton:checked { background: %4; color: %5; }\n"
                    "QPushButton:disabled { color: %6; border-color: %7; }\n")
                    .arg(cssColor(c.onSurface), cssColor(c.outline), cssColor(c.onSurface, 0.08),
                         cssColor(c.secondaryContainer), cssColor(c.onSecondaryContainer),
                         cssColor(c.onSurface, 0.38), cssColor(c.onSurface, 0.12));
  QString corners = QStringLiteral("QPushButton {");
  if (first) corners += QStringLiteral(" border-top-left-radius: %1px; border-bottom-left-radius: %1px;").arg(radius);
  if (last) corners += QStringLiteral(" border-top-right-radius: %1px; border-bottom-right-radius: %1px;").arg(radius);
  if (!first) corners += QStringLiteral(" border-left: none;");
  return css + corners + QStringLiteral(" }\n");
}

QString languageKey(const QWidget* context) {
  return strings(context).isChinese() ? QStringLiteral("zh") : QStringLiteral("en");
}

void applyTextStyle(QLabel* label, const TextStyle& style) { label->setFont(style.font(label->font())); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// LegalMarkdownView

LegalMarkdownView::LegalMarkdownView(QWidget* parent) : QTextBrowser(parent) {
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setReadOnly(true);
  // Selectable with the pointer; no caret, as it is not an editor.
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
  setFrameShape(QFrame::NoFrame);
  // The background is painted here, below the block-quote panels.
  viewport()->setAutoFillBackground(false);
  // A document, not a text field: no field fill, outline or padding.
  setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; border: none; padding: 0px; }"));
  followTheme(this);
  // Link colours are stored in the document: set them again from the theme on a live switch.
  onThemeChange(this, [this](const DrevikAppTheme&) { styleBlocks(); }, "vorlix.legalMarkdown");
}

void LegalMarkdownView::setMarkdownText(const QString& markdown) {
  markdown_ = markdown;
  document()->setMarkdown(markdown);
  document()->setDocumentMargin(padding_);
  styleBlocks();
  moveCursor(QTextCursor::Start);
  verticalScrollBar()->setValue(0);
  horizontalScrollBar()->setValue(0);
}

void LegalMarkdownView::setPadding(int pixels) {
  padding_ = pixels;
  document()->setDocumentMargin(pixels);
}

void LegalMarkdownView::styleBlocks() {
  QTextCursor cursor(document());
  // The importer colours links from the application palette of the moment; the theme's role
  // is the one that follows a switch.
  const QColor link = themeOf(this).colors.primary;
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid() || !fragment.charFormat().isAnchor()) continue;
      QTextCharFormat format;
      format.setForeground(link);
      cursor.setPosition(fragment.position());
      cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
      cursor.mergeCharFormat(format);
    }
    cursor.clearSelection();
    const int level = block.blockFormat().intProperty(QTextFormat::BlockQuoteLevel);
    QTextBlockFormat format = block.blockFormat();
    if (level <= 0) {
      // Paragraph and heading spacing (the importer leaves the blocks touching).
      if (format.headingLevel() > 0) {
        format.setTopMargin(block.previous().isValid() ? 16 : 0);
        format.setBottomMargin(8);
      } else if (!block.textList()) {
        format.setBottomMargin(10);
      } else {
        const bool lastItem = !block.next().isValid() || block.next().textList() != block.textList();
        format.setBottomMargin(lastItem ? 10 : 4);
      }
      cursor.setPosition(block.position());
      cursor.setBlockFormat(format);
      continue;
    }
    format.setLeftMargin(kQuoteBarWidth + kQuotePadding * (level + 1));
    format.setRightMargin(kQuotePadding);
    const bool first = !block.previous().isValid() ||
                       block.previous().blockFormat().intProperty(QTextFormat::BlockQuoteLevel) <= 0;
    const bool last = !block.next().isValid() ||
                      block.next().blockFormat().intProperty(QTextFormat::BlockQuoteLevel) <= 0;
    format.setTopMargin(first ? kQuotePadding + 4 : 2);
    format.setBottomMargin(last ? kQuotePadding + 4 : 2);
    cursor.setPosition(block.position());
    cursor.setBlockFormat(format);
  }
}

void LegalMarkdownView::paintEvent(QPaintEvent* event) {
  const DrevikAppTheme& theme = themeOf(this);
  {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), theme.colors.surface);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor tint = theme.colors.primary;
    tint.setAlphaF(0.07);
    const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    const qreal margin = document()->documentMargin();
    const qreal right = std::max(document()->textWidth(), qreal(viewport()->width())) - margin;
    // One panel per run of consecutive quoted blocks, around the lines of their text.
    QRectF run;
    auto flush = [&] {
      if (run.isNull()) return;
      const QRectF panel = QRectF(QPointF(margin, run.top() - kQuotePadding),
                                  QPointF(right, run.bottom() + kQuotePadding))
                               .translated(offset);
      const qreal radius = theme.components.cornerRadius;
      QPainterPath path;
      path.addRoundedRect(panel, radius, radius);
      painter.fillPath(path, tint);
      painter.save();
      painter.setClipPath(path);
      painter.fillRect(QRectF(panel.left(), panel.top(), kQuoteBarWidth, panel.height()),
                       theme.colors.primary);
      painter.restore();
      run = QRectF();
    };
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
      if (block.blockFormat().intProperty(QTextFormat::BlockQuoteLevel) <= 0 || !block.layout()) {
        flush();
        continue;
      }
      const QTextLayout* layout = block.layout();
      const QRectF lines = layout->boundingRect().translated(layout->position());
      run = run.isNull() ? lines : run.united(lines);
    }
    flush();
  }
  QTextBrowser::paintEvent(event);
}

// ---------------------------------------------------------------------------------------------
// LegalConsentGate

LegalConsentGate::LegalConsentGate(AuthSessionController& auth, ApiClient& api,
                                   AppLifecycle* lifecycle, QWidget* child, int retryDelayMs,
                                   QWidget* parent)
    : QWidget(parent), auth_(&auth), api_(&api), child_(child), retryTimer_(new QTimer(this)) {
  retryTimer_->setSingleShot(true);
  retryTimer_->setInterval(retryDelayMs);
  connect(retryTimer_, &QTimer::timeout, this, &LegalConsentGate::retryTimerFired);

  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (child_) layout->addWidget(child_, 0, 0);
  buildOverlay();
  layout->addWidget(overlay_, 0, 0);
  overlay_->hide();

  if (lifecycle) connect(lifecycle, &AppLifecycle::resumed, this, &LegalConsentGate::resumed);
  connect(auth_, &AuthSessionController::changed, this, &LegalConsentGate::authChanged);
  authChanged();
}

LegalConsentGate::~LegalConsentGate() { retryTimer_->stop(); }

bool LegalConsentGate::isOverlayShown() const {
  return userId_.has_value() && !compliant_ && documentTexts_.has_value();
}

bool LegalConsentGate::isRetryPending() const { return retryTimer_->isActive(); }

bool LegalConsentGate::allDocumentsOpened() const {
  if (!documentTexts_) return false;
  for (const QString& id : outstanding_) {
    if (!opened_.contains(id)) return false;
  }
  return true;
}

void LegalConsentGate::authChanged() {
  const std::optional<QString> id = auth_->userId();
  // Organisation switches and other session changes do not reload.
  if (id == userId_) return;
  userId_ = id;
  ++generation_;
  retryTimer_->stop();
  if (!id) {
    compliant_ = true;
    documentTexts_.reset();
    submitting_ = false;
    rebuild();
    return;
  }
  launch(load(), QString::fromLatin1(kLogTag));
}

void LegalConsentGate::resumed() {
  if (userId_ && !submitting_) launch(load(), QString::fromLatin1(kLogTag));
}

void LegalConsentGate::retryTimerFired() {
  if (userId_) launch(load(), QString::fromLatin1(kLogTag));
}

QCoro::Task<void> LegalConsentGate::load() {
  retryTimer_->stop();
  const int generation = ++generation_;
  submitFailed_ = false;
  submitting_ = false;
  agreed_ = false;
  documentTexts_.reset();
  opened_.clear();
  segmentIds_.clear();  // made anew, in the language of the time, when the documents arrive
  rebuild();

  QPointer<LegalConsentGate> self(this);
  QString failure;
  try {
    const ApiResponse status = co_await api_->get(kConsentPath);
    if (!self || generation != generation_) co_return;
    if (status.data.is_null()) throw FormatException(kEmptyStatus);
    if (!status.data.is_object()) throw FormatException(kInvalidStatus);
    if (isCompliantAnswer(status.data)) {
      compliant_ = true;
      rebuild();
      co_return;
    }
    const QStringList outstanding = outstandingOf(status.data);

    const ApiResponse documents = co_await api_->get(kDocumentsPath);
    if (!self || generation != generation_) co_return;
    requireCompleteDocuments(documents.data, outstanding);

    compliant_ = false;
    outstanding_ = outstanding;
    selected_ = outstanding.first();
    documentTexts_ = documents.data;
    opened_.insert(selected_);
    rebuild();
    co_return;
  } catch (const std::exception& error) {
    failure = describeException(error);
  } catch (...) {
    failure = describeCurrentException();
  }
  if (!self || generation != generation_) co_return;
  debugLog(kLogTag, kLoadFailed + failure);
  retryTimer_->start();
}

QCoro::Task<void> LegalConsentGate::accept() {
  if (submitting_ || !agreed_ || !allDocumentsOpened()) co_return;
  const int generation = generation_;
  submitting_ = true;
  submitFailed_ = false;
  rebuild();

  QPointer<LegalConsentGate> self(this);
  std::optional<Json> answer;
  try {
    const ApiResponse response = co_await api_->post(kConsentPath, acceptanceBody());
    answer = response.data;
  } catch (const std::exception& error) {
    debugLog(kLogTag, kAcceptFailed + describeException(error));
  } catch (...) {
    debugLog(kLogTag, kAcceptFailed + describeCurrentException());
  }
  if (!self || generation != generation_) co_return;
  if (!answer) {
    submitFailed_ = true;
  } else if (isCompliantAnswer(*answer)) {
    compliant_ = true;
  } else {
    // Something is still outstanding (a newer version, say): show it.
    co_await load();
    if (!self) co_return;
  }
  if (generation == generation_) submitting_ = false;
  rebuild();
}

void LegalConsentGate::select(const QString& id) {
  if (submitting_ || !outstanding_.contains(id)) return;
  selected_ = id;
  opened_.insert(id);
  rebuild();
}

// ---------------------------------------------------------------------------------------------
// Display

void LegalConsentGate::buildOverlay() {
  overlay_ = new QWidget(this);
  overlay_->setObjectName(QStringLiteral("legalConsentOverlay"));
  overlay_->setAttribute(Qt::WA_StyledBackground, true);
  // Its contents (a rich-text view among them) are made when it is first shown: most starts
  // never show it, and a fresh window should not pay for it.
}

void LegalConsentGate::buildOverlayContents() {
  if (document_) return;
  auto* outer = new QHBoxLayout(overlay_);
  outer->setContentsMargins(24, 32, 24, 24);
  auto* columnHost = new QWidget(overlay_);
  columnHost->setMaximumWidth(kContentMaxWidth);
  outer->addStretch(0);
  outer->addWidget(columnHost, 1);
  outer->addStretch(0);
  auto* column = new QVBoxLayout(columnHost);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  title_ = new QLabel(columnHost);
  title_->setObjectName(QStringLiteral("legalTitle"));
  title_->setWordWrap(true);
  column->addWidget(title_);

  intro_ = new QLabel(columnHost);
  intro_->setObjectName(QStringLiteral("legalIntro"));
  intro_->setWordWrap(true);
  column->addWidget(intro_);

  segments_ = new QWidget(columnHost);
  segments_->setObjectName(QStringLiteral("legalSegments"));
  segmentRow_ = new QHBoxLayout(segments_);
  segmentRow_->setContentsMargins(0, 4, 0, 4);
  segmentRow_->setSpacing(0);
  segmentGroup_ = new QButtonGroup(segments_);
  segmentGroup_->setExclusive(true);
  connect(segmentGroup_, &QButtonGroup::idClicked, this, [this](int index) {
    if (index >= 0 && index < segmentIds_.size()) select(segmentIds_.at(index));
  });
  column->addWidget(segments_, 0, Qt::AlignLeft);

  document_ = new LegalMarkdownView(columnHost);
  document_->setObjectName(QStringLiteral("legalDocument"));
  column->addWidget(document_, 1);

  openEachLine_ = new QLabel(columnHost);
  openEachLine_->setObjectName(QStringLiteral("legalOpenEachLine"));
  openEachLine_->setWordWrap(true);
  column->addWidget(openEachLine_);

  agreeBox_ = new QCheckBox(columnHost);
  agreeBox_->setObjectName(QStringLiteral("legalAgreeBox"));
  connect(agreeBox_, &QCheckBox::toggled, this, [this](bool checked) {
    if (checked == agreed_) return;
    agreed_ = checked;
    rebuild();
  });
  column->addWidget(agreeBox_);

  failureLine_ = new QLabel(columnHost);
  failureLine_->setObjectName(QStringLiteral("legalFailureLine"));
  failureLine_->setWordWrap(true);
  column->addWidget(failureLine_);

  agreeButton_ = new QPushButton(columnHost);
  agreeButton_->setObjectName(QStringLiteral("legalAgreeButton"));
  setButtonVariant(agreeButton_, ButtonVariant::filled);
  connect(agreeButton_, &QPushButton::clicked, this, [this] { launch(accept(), QString::fromLatin1(kLogTag)); });
  column->addWidget(agreeButton_);

  connect(document_, &QTextBrowser::anchorClicked, this,
          [](const QUrl& url) { debugLog(kLogTag, QStringLiteral("link not followed: ") + url.toString()); });

  retranslateLabels();
}

void LegalConsentGate::retranslate() {
  if (document_) retranslateLabels();
  // The segments keep their buttons (one may hold the focus); their labels follow the language.
  if (segmentGroup_) {
    for (int i = 0; i < segmentIds_.size(); ++i) {
      if (QAbstractButton* button = segmentGroup_->button(i)) {
        button->setText(segmentLabel(this, segmentIds_.at(i)));
        button->setStyleSheet(segmentStyle(themeOf(this).colors, i == 0, i == segmentIds_.size() - 1));
      }
    }
  }
  rebuild();
}

void LegalConsentGate::retranslateLabels() {
  const DrevikAppTheme& theme = themeOf(this);
  title_->setText(pickText(this, u"Updated agreements", u"协议更新"));
  applyTextStyle(title_, theme.text.headlineSmall);
  intro_->setText(pickText(this, u"Please review and agree to the updated agreements to continue.",
                           u"请阅读并同意更新后的协议，以继续使用服务。"));
  applyTextStyle(intro_, theme.text.bodyMedium);
  openEachLine_->setText(pickText(this, u"Please open each updated agreement.", u"请分别打开所有更新的协议。"));
  applyTextStyle(openEachLine_, theme.text.bodySmall);
  agreeBox_->setText(pickText(this, u"I have read and agree to these agreements", u"我已阅读并同意以上协议"));
  failureLine_->setText(pickText(this, u"Could not record your agreement. Try again.", u"提交失败，请重试。"));
  failureLine_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(theme.colors.error)));
  // Style sheets rather than palettes: the application's style sheet would put an old palette back.
  overlay_->setStyleSheet(QStringLiteral("#legalConsentOverlay { background: %1; }").arg(cssColor(theme.colors.surface)));
}

void LegalConsentGate::rebuildSegments() {
  if (segmentIds_ == outstanding_) return;
  for (QAbstractButton* button : segmentGroup_->buttons()) {
    segmentGroup_->removeButton(button);
    // Gone from the row at once, so old and new segments never show side by side; deleted
    // later, since a click on one of them may be what led here.
    segmentRow_->removeWidget(button);
    button->hide();
    button->deleteLater();
  }
  segmentIds_ = outstanding_;
  for (int i = 0; i < segmentIds_.size(); ++i) {
    auto* button = new QPushButton(segmentLabel(this, segmentIds_.at(i)), segments_);
    button->setObjectName(QStringLiteral("legalSegment.") + segmentIds_.at(i));
    button->setCheckable(true);
    button->setStyleSheet(segmentStyle(themeOf(this).colors, i == 0, i == segmentIds_.size() - 1));
    segmentGroup_->addButton(button, i);
    segmentRow_->addWidget(button);
  }
}

void LegalConsentGate::showSelectedDocument() {
  if (!documentTexts_) return;
  const QString language = languageKey(this);
  const QString shown = selected_ + QLatin1Char('/') + language;
  if (shown == documentShown_) return;
  documentShown_ = shown;
  const Json& entry = (*documentTexts_)[selected_.toStdString()];
  document_->setMarkdownText(jsonToQString(entry[language.toStdString()]));
}

void LegalConsentGate::rebuild() {
  const bool shown = isOverlayShown();
  if (shown) {
    buildOverlayContents();
    rebuildSegments();
    const bool allOpened = allDocumentsOpened();
    for (int i = 0; i < segmentIds_.size(); ++i) {
      QAbstractButton* button = segmentGroup_->button(i);
      const bool isSelected = segmentIds_.at(i) == selected_;
      button->setChecked(isSelected);
      button->setIcon(isSelected ? AppIcon::icon(kCheckGlyph) : QIcon());
    }
    segments_->setEnabled(!submitting_);
    showSelectedDocument();
    openEachLine_->setVisible(!allOpened);
    {
      const QSignalBlocker blocker(agreeBox_);
      agreeBox_->setChecked(agreed_);
    }
    agreeBox_->setEnabled(allOpened && !submitting_);
    failureLine_->setVisible(submitFailed_);
    agreeButton_->setText(submitting_ ? pickText(this, u"Saving…", u"提交中…")
                                      : pickText(this, u"Agree and continue", u"同意并继续"));
    agreeButton_->setEnabled(allOpened && agreed_ && !submitting_);
  } else {
    documentShown_.clear();
  }

  if (shown == overlayWasShown_) return;
  overlayWasShown_ = shown;
  if (shown) {
    QWidget* focus = QApplication::focusWidget();
    focusBeforeOverlay_ = (child_ && focus && child_->isAncestorOf(focus)) ? focus : nullptr;
    // The gate may have moved below another language or theme since the texts were made.
    retranslateLabels();
    if (child_) child_->hide();
    overlay_->show();
    overlay_->raise();
    if (isVisible()) document_->setFocus(Qt::OtherFocusReason);
  } else {
    overlay_->hide();
    if (child_) {
      child_->show();
      if (focusBeforeOverlay_ && focusBeforeOverlay_->isVisible()) {
        focusBeforeOverlay_->setFocus(Qt::OtherFocusReason);
      }
    }
    focusBeforeOverlay_ = nullptr;
  }
}

void LegalConsentGate::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A theme switch arrives as a new palette (the theme installs it on the application).
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange) retranslate();
}

void LegalConsentGate::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The colours set on the overlay's widgets follow the theme above the gate.
  if (ThemeController* theme = ThemeController::maybeOf(this)) {
    connect(theme, &ThemeController::changed, this, &LegalConsentGate::retranslate, Qt::UniqueConnection);
  }
}

}  // namespace vorlix
