#include "app/features/legal/sharing_recipient_disclosure.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionFocusRect>
#include <QUrl>
#include <QVBoxLayout>

#include <utility>

#include "app/core/text/app_strings.h"
#include "app/core/errors.h"
#include "app/core/theme/theme_controller.h"
#include "app/platform/system/url_launcher.h"

namespace vorlix {

namespace {

const QString kResourcePrefix = QStringLiteral(":/");
const QString kUnreadableAsset = QStringLiteral("Cannot read packaged asset ");
const QString kNotAnObject = QStringLiteral("Disclosure document is not a JSON object");

// Padding of a text button around its label.
constexpr int kLinkPaddingX = 12;
constexpr int kLinkPaddingY = 8;

// Lets a long address wrap anywhere after its punctuation, not only at spaces.
QString breakableHtml(const QString& text) {
  QString out;
  out.reserve(text.size() * 2);
  for (const QChar c : text) {
    out += QString(c).toHtmlEscaped();
    if (c == QLatin1Char('/') || c == QLatin1Char('.') || c == QLatin1Char('?') ||
        c == QLatin1Char('&') || c == QLatin1Char('=') || c == QLatin1Char('-') ||
        c == QLatin1Char('_') || c == QLatin1Char('#')) {
      out += QChar(0x200B);
    }
  }
  return out;
}

SystemUrlLauncher& systemLauncher() {
  static SystemUrlLauncher launcher;
  return launcher;
}

QString boldLabelHtml(const QString& label, const QString& value, const QColor& labelColor) {
  return QStringLiteral("<span style=\"font-weight:700; color:%1\">%2: </span>%3")
      .arg(labelColor.name(), label.toHtmlEscaped(), value.toHtmlEscaped());
}

}  // namespace

// ---- sources -------------------------------------------------------------------------------

QCoro::Task<QByteArray> PackagedSharingDisclosureSource::readAsset(QString path) {
  QFile file(kResourcePrefix + path);
  if (!file.open(QIODevice::ReadOnly)) throw FormatException(kUnreadableAsset + path);
  co_return file.readAll();
}

PackagedSharingDisclosureSource& PackagedSharingDisclosureSource::instance() {
  static PackagedSharingDisclosureSource source;
  return source;
}

Json decodeSharingDisclosure(const QByteArray& bytes) {
  Json decoded = parseJson(bytes);
  if (!decoded.is_object()) throw FormatException(kNotAnObject);
  return decoded;
}

QCoro::Task<Json> loadSharingDisclosure(SharingDisclosureSource& source, QString path) {
  const QByteArray bytes = co_await source.readAsset(std::move(path));
  co_return decodeSharingDisclosure(bytes);
}

// ---- shared pieces -------------------------------------------------------------------------

namespace sharing_ui {

QLabel* paragraph(QWidget* parent, const QString& objectName) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  if (!objectName.isEmpty()) label->setObjectName(objectName);
  return label;
}

QWidget* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setObjectName(QStringLiteral("sharing-divider"));
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setFixedHeight(1);
  QPalette palette = line->palette();
  palette.setColor(QPalette::WindowText, themeOf(parent).colors.outlineVariant);
  line->setPalette(palette);
  return line;
}

QString text(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() ? jsonToQString(*it) : QString();
}

QString localizedText(const QWidget* widget, const Json& object, const char* englishKey,
                      const char* chineseKey) {
  return text(object, strings(widget).isChinese() ? chineseKey : englishKey);
}

void retranslateOnReparent(QWidget* widget, QEvent* event) {
  // The language the texts were last read in; absent until the widget first moves or shows.
  static const char* const kShownLanguage = "vorlix.sharingTextsChinese";
  const QEvent::Type type = event->type();
  if (type != QEvent::ParentChange && type != QEvent::Show && type != QEvent::LanguageChange) return;
  const bool chinese = strings(widget).isChinese();
  const QVariant shown = widget->property(kShownLanguage);
  widget->setProperty(kShownLanguage, chinese);
  if (type == QEvent::LanguageChange || (shown.isValid() && shown.toBool() == chinese)) return;
  QEvent languageChange(QEvent::LanguageChange);
  QCoreApplication::sendEvent(widget, &languageChange);
}

}  // namespace sharing_ui

// ---- PrivacyPolicyLink ---------------------------------------------------------------------

PrivacyPolicyLink::PrivacyPolicyLink(QString url, std::optional<QString> label,
                                     UrlLauncher* launcher, QWidget* parent)
    : QAbstractButton(parent),
      url_(std::move(url)),
      label_(std::move(label)),
      launcher_(launcher),
      text_(new QLabel(this)) {
  setObjectName(QStringLiteral("privacy-policy-link"));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(kLinkPaddingX, kLinkPaddingY, kLinkPaddingX, kLinkPaddingY);
  text_->setTextFormat(Qt::RichText);
  text_->setWordWrap(true);
  text_->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout->addWidget(text_);
  connect(this, &QAbstractButton::clicked, this, &PrivacyPolicyLink::open);
  retranslate();
}

QString PrivacyPolicyLink::labelText() const {
  if (label_) return *label_;
  return pickText(this, u"Privacy Policy", u"隐私政策");
}

QString PrivacyPolicyLink::displayText() const {
  return labelText() + pickText(this, u": ", u"：") + url_;
}

void PrivacyPolicyLink::retranslate() {
  const DrevikAppTheme& theme = themeOf(this);
  const QString separator = pickText(this, u": ", u"：");
  text_->setText(QStringLiteral("<span style=\"font-weight:700; color:%1\">%2</span>"
                                "<span style=\"color:%3\"><u>%4</u></span>")
                     .arg(theme.colors.onSurface.name(),
                          (labelText() + separator).toHtmlEscaped(), theme.colors.primary.name(),
                          breakableHtml(url_)));
  setText(displayText());
  setAccessibleName(displayText());
  updateGeometry();
}

void PrivacyPolicyLink::setLabel(std::optional<QString> label) {
  if (label_ == label) return;
  label_ = std::move(label);
  retranslate();
}

void PrivacyPolicyLink::open() {
  UrlLauncher& launcher = launcher_ ? *launcher_ : systemLauncher();
  // An address the system cannot open does nothing.
  (void)launcher.openExternal(QUrl(url_));
}

QSize PrivacyPolicyLink::sizeHint() const {
  // As wide as the text on one line; a narrower row makes it wrap (see heightForWidth).
  QFont bold = text_->font();
  bold.setWeight(QFont::Bold);
  const int width = QFontMetrics(bold).horizontalAdvance(labelText() + pickText(this, u": ", u"：")) +
                    QFontMetrics(text_->font()).horizontalAdvance(url_) + 2 * kLinkPaddingX + 2;
  return {width, heightForWidth(width)};
}

QSize PrivacyPolicyLink::minimumSizeHint() const {
  const QSize hint = layout()->minimumSize();
  return {hint.width(), std::max(hint.height(), kMinHeight)};
}

int PrivacyPolicyLink::heightForWidth(int width) const {
  const int textHeight = text_->heightForWidth(std::max(1, width - 2 * kLinkPaddingX));
  return std::max(kMinHeight, textHeight + 2 * kLinkPaddingY);
}

void PrivacyPolicyLink::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor overlay = themeOf(this).colors.primary;
  if (isDown()) {
    overlay.setAlphaF(0.12);
  } else if (underMouse() || hasFocus()) {
    overlay.setAlphaF(0.08);
  } else {
    return;
  }
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 8, 8);
  painter.fillPath(path, overlay);
}

bool PrivacyPolicyLink::event(QEvent* event) {
  sharing_ui::retranslateOnReparent(this, event);
  return QAbstractButton::event(event);
}

void PrivacyPolicyLink::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange ||
      event->type() == QEvent::StyleChange) {
    retranslate();
  }
  QAbstractButton::changeEvent(event);
}

// ---- SharingRecipientEntry -----------------------------------------------------------------

SharingRecipientEntry::SharingRecipientEntry(Json recipient, UrlLauncher* launcher,
                                             QWidget* parent)
    : QWidget(parent), recipient_(std::move(recipient)) {
  setObjectName(QStringLiteral("sharing-recipient-entry"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 8, 0, 0);
  layout->setSpacing(4);
  title_ = sharing_ui::paragraph(this, QStringLiteral("sharing-recipient-title"));
  data_ = new QLabel(this);
  purpose_ = new QLabel(this);
  protection_ = new QLabel(this);
  for (QLabel* line : {data_, purpose_, protection_}) {
    line->setTextFormat(Qt::RichText);
    line->setWordWrap(true);
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
  }
  website_ = new PrivacyPolicyLink(sharing_ui::text(recipient_, "websiteUrl"), std::nullopt, launcher, this);
  website_->setObjectName(QStringLiteral("sharing-recipient-website"));
  privacy_ = new PrivacyPolicyLink(sharing_ui::text(recipient_, "privacyUrl"), std::nullopt, launcher, this);
  privacy_->setObjectName(QStringLiteral("sharing-recipient-privacy"));
  layout->addWidget(title_);
  layout->addWidget(data_);
  layout->addWidget(purpose_);
  layout->addWidget(protection_);
  layout->addWidget(website_, 0, Qt::AlignLeft);
  layout->addWidget(privacy_, 0, Qt::AlignLeft);
  layout->addWidget(sharing_ui::divider(this));
  // The labels' colour is written into their markup: made again on a theme switch too.
  onThemeChange(this, [this](const DrevikAppTheme&) { retranslate(); }, "vorlix.sharingRecipient");
}

void SharingRecipientEntry::retranslate() {
  const DrevikAppTheme& theme = themeOf(this);
  QFont titleFont = theme.text.titleSmall.font(font());
  titleFont.setWeight(QFont::Bold);
  title_->setFont(titleFont);
  title_->setText(sharing_ui::text(recipient_, "name") + QStringLiteral(" · ") +
                  sharing_ui::text(recipient_, "service"));
  const QColor labelColor = theme.colors.onSurface;
  data_->setText(boldLabelHtml(pickText(this, u"Data shared", u"共享数据"),
                               sharing_ui::localizedText(this, recipient_, "dataEn", "dataZh"),
                               labelColor));
  purpose_->setText(boldLabelHtml(pickText(this, u"Purpose", u"用途"),
                                  sharing_ui::localizedText(this, recipient_, "purposeEn", "purposeZh"),
                                  labelColor));
  protection_->setText(boldLabelHtml(
      pickText(this, u"Data protection", u"数据保护"),
      sharing_ui::localizedText(this, recipient_, "protectionEn", "protectionZh"), labelColor));
  website_->setLabel(pickText(this, u"Official website", u"官网"));
}

bool SharingRecipientEntry::event(QEvent* event) {
  sharing_ui::retranslateOnReparent(this, event);
  return QWidget::event(event);
}

void SharingRecipientEntry::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QWidget::changeEvent(event);
}

// ---- SharingRecipientDisclosure ------------------------------------------------------------

SharingRecipientDisclosure::SharingRecipientDisclosure(Json disclosure, UrlLauncher* launcher,
                                                       QWidget* parent)
    : QWidget(parent), disclosure_(std::move(disclosure)) {
  setObjectName(QStringLiteral("sharing-recipient-disclosure"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  if (disclosure_.is_object()) {
    auto it = disclosure_.find("recipients");
    if (it != disclosure_.end() && it->is_array()) {
      for (const Json& recipient : *it) {
        if (!recipient.is_object()) continue;
        auto* entry = new SharingRecipientEntry(recipient, launcher, this);
        entries_.append(entry);
        layout->addWidget(entry);
      }
    }
  }
  choices_ = sharing_ui::paragraph(this, QStringLiteral("sharing-choices"));
  layout->addWidget(choices_);
  retranslate();
}

void SharingRecipientDisclosure::retranslate() {
  choices_->setText(sharing_ui::localizedText(this, disclosure_, "choicesEn", "choicesZh"));
}

bool SharingRecipientDisclosure::event(QEvent* event) {
  sharing_ui::retranslateOnReparent(this, event);
  return QWidget::event(event);
}

void SharingRecipientDisclosure::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QWidget::changeEvent(event);
}

}  // namespace vorlix
