#include "app/features/legal/sharing_disclosure_section.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

#include <exception>
#include <optional>
#include <utility>

#include "app/core/text/app_strings.h"
#include "app/core/async/launch.h"
#include "app/core/diagnostics.h"
#include "app/core/errors.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/legal/sharing_recipient_disclosure.h"

namespace vorlix {

namespace {
const QString kLogTag = QStringLiteral("[sharing]");
const QString kLoadFailed = QStringLiteral("disclosure load failed: ");
}  // namespace

SharingDisclosureSection::SharingDisclosureSection(QString assetPath, Texts texts,
                                                   bool leadingDivider,
                                                   SharingDisclosureSource* source,
                                                   UrlLauncher* launcher, QWidget* parent)
    : QWidget(parent), texts_(texts), launcher_(launcher), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(0, 8, 0, 8);
  layout_->setSpacing(8);
  if (leadingDivider) layout_->addWidget(sharing_ui::divider(this));
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("sharing-section-title"));
  title_->setTextFormat(Qt::PlainText);
  title_->setWordWrap(true);
  title_->setFont(themeOf(this).text.titleLarge.font(font()));
  layout_->addWidget(title_);
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("sharing-section-progress"));
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(4);
  layout_->addWidget(progress_);
  retranslate();
  launch(load(std::move(assetPath), source), kLogTag);
}

SharingDisclosureSection::~SharingDisclosureSection() = default;

QCoro::Task<void> SharingDisclosureSection::load(QString assetPath,
                                                 SharingDisclosureSource* source) {
  QPointer<SharingDisclosureSection> self(this);
  SharingDisclosureSource& from = source ? *source : PackagedSharingDisclosureSource::instance();
  std::optional<Json> disclosure;
  QString failure;
  try {
    disclosure = co_await loadSharingDisclosure(from, std::move(assetPath));
  } catch (const std::exception& error) {
    failure = describeException(error);
  } catch (...) {
    failure = describeCurrentException();
  }
  if (!self) co_return;
  if (disclosure) {
    showDisclosure(std::move(*disclosure));
  } else {
    debugLog(kLogTag + QLatin1Char(' ') + kLoadFailed + failure);
    showFailure();
  }
}

void SharingDisclosureSection::showDisclosure(Json disclosure) {
  delete progress_;
  progress_ = nullptr;
  disclosure_ = new SharingRecipientDisclosure(std::move(disclosure), launcher_, this);
  layout_->addWidget(disclosure_);
  status_ = Status::loaded;
  emit statusChanged();
}

void SharingDisclosureSection::showFailure() {
  delete progress_;
  progress_ = nullptr;
  failure_ = sharing_ui::paragraph(this, QStringLiteral("sharing-section-failure"));
  layout_->addWidget(failure_);
  status_ = Status::failed;
  retranslate();
  emit statusChanged();
}

void SharingDisclosureSection::retranslate() {
  title_->setText(pickText(this, texts_.titleEn, texts_.titleZh));
  if (failure_) failure_->setText(pickText(this, texts_.failureEn, texts_.failureZh));
}

bool SharingDisclosureSection::event(QEvent* event) {
  sharing_ui::retranslateOnReparent(this, event);
  return QWidget::event(event);
}

void SharingDisclosureSection::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QWidget::changeEvent(event);
}

}  // namespace vorlix
