#include "app/features/chat/object_recognition_views.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/platform/navigator.h"

namespace vorlix {

namespace {

constexpr char32_t kSparklesGlyph = 0xE412;  // sparkles
constexpr char32_t kChevronGlyph = 0xE06F;   // chevron-right
constexpr char32_t kCameraGlyph = 0xE064;    // camera
constexpr char32_t kCloseGlyph = 0xE1B2;     // x

QString pick(bool chinese, const char16_t* zh, const char16_t* en) {
  return chinese ? QString::fromUtf16(zh) : QString::fromUtf16(en);
}

// The photo fitted inside a 16:9 frame with rounded corners.
class PhotoFrame : public QWidget {
 public:
  PhotoFrame(QImage image, QWidget* parent) : QWidget(parent), image_(std::move(image)) {
    setObjectName(QStringLiteral("object-scanner-recognition-photo"));
    setMinimumHeight(120);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return width * 9 / 16; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame(0, 0, width(), std::min(height(), heightForWidth(width())));
    QPainterPath path;
    path.addRoundedRect(frame, 20, 20);
    painter.fillPath(path, palette().color(QPalette::Base));
    if (image_.isNull()) return;
    painter.setClipPath(path);
    QSizeF size = image_.size();
    size.scale(frame.size(), Qt::KeepAspectRatio);
    const QRectF target(frame.center() - QPointF(size.width() / 2, size.height() / 2), size);
    painter.drawImage(target, image_);
  }

 private:
  QImage image_;
};

}  // namespace

ObjectRecognitionTag::ObjectRecognitionTag(const ObjectRecognitionResult& result, const QString& hint, QWidget* parent)
    : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setToolTip(result.title);
  setAccessibleName(result.title + QStringLiteral("，") + hint);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 8, 12, 8);
  row->setSpacing(10);
  auto* disc = new QLabel(this);
  disc->setFixedSize(32, 32);
  disc->setAlignment(Qt::AlignCenter);
  disc->setPixmap(AppIcon::icon(kSparklesGlyph, QColor(Qt::white)).pixmap(18, 18));
  disc->setStyleSheet(QStringLiteral("background: #1f2328; border-radius: 16px;"));
  row->addWidget(disc);
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("object-scanner-recognition-title"));
  QFont bold = title_->font();
  bold.setBold(true);
  title_->setFont(bold);
  title_->setStyleSheet(QStringLiteral("color: #111;"));
  title_->setText(result.title);
  title_->setMinimumWidth(0);
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(title_, 1);
  auto* chevron = new QLabel(this);
  chevron->setPixmap(AppIcon::icon(kChevronGlyph, QColor(Qt::gray)).pixmap(16, 16));
  row->addWidget(chevron);
  for (QWidget* child : {static_cast<QWidget*>(disc), static_cast<QWidget*>(title_), static_cast<QWidget*>(chevron)}) {
    child->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  setMinimumHeight(48);
}

void ObjectRecognitionTag::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 16, 16);
  painter.fillPath(path, Qt::white);
  // One line, cut with an ellipsis to the room the chip has.
  const QString full = toolTip();
  const QString cut = title_->fontMetrics().elidedText(full, Qt::ElideRight, std::max(0, title_->width()));
  if (title_->text() != cut && title_->width() > 0) title_->setText(cut);
}

ObjectRecognitionLabelsOverlay::ObjectRecognitionLabelsOverlay(
    Entries entries, const QString& hint, std::function<void(const ObjectRecognitionLabelEntry&)> onOpenDetails,
    QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("object-scanner-recognition-labels"));
  for (int slot = 0; slot < ObjectRecognitionLabelSlots::capacity; ++slot) {
    if (!entries[static_cast<std::size_t>(slot)]) continue;
    const ObjectRecognitionLabelEntry entry = *entries[static_cast<std::size_t>(slot)];
    auto* tag = new ObjectRecognitionTag(entry.result, hint, this);
    tag->setObjectName(slot == 0 ? QStringLiteral("object-scanner-recognition-tag")
                                 : QStringLiteral("object-scanner-recognition-tag-secondary"));
    connect(tag, &QAbstractButton::clicked, this, [onOpenDetails, entry] {
      if (onOpenDetails) onOpenDetails(entry);
    });
    tags_ << tag;
    slots_ << slot;
  }
  setMinimumHeight(72 + static_cast<int>(tags_.size()) * 60);
}

void ObjectRecognitionLabelsOverlay::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void ObjectRecognitionLabelsOverlay::place() {
  const int room = std::max(0, width() - 32);
  const int tagWidth = std::min(static_cast<int>(room * 0.72), 300);
  int y = 72;
  for (qsizetype i = 0; i < tags_.size(); ++i) {
    ObjectRecognitionTag* tag = tags_[i];
    const int height = tag->sizeHint().height();
    const int x = slots_[i] == 0 ? 16 : width() - 16 - tagWidth;
    tag->setGeometry(x, y, tagWidth, height);
    y += height + 12;
  }
}

RecognitionDetailRow::RecognitionDetailRow(const QString& label, const QStringList& values, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 8, 0, 8);
  row->setSpacing(12);
  auto* name = new QLabel(label, this);
  name->setObjectName(QStringLiteral("object-scanner-detail-label"));
  name->setFixedWidth(92);
  QFont small = name->font();
  small.setBold(true);
  small.setPointSizeF(small.pointSizeF() * 0.9);
  name->setFont(small);
  row->addWidget(name, 0, Qt::AlignTop);
  auto* value = new QLabel(values.join(QStringLiteral(" · ")), this);
  value->setObjectName(QStringLiteral("object-scanner-detail-value"));
  value->setWordWrap(true);
  value->setTextFormat(Qt::PlainText);
  row->addWidget(value, 1);
}

QList<std::pair<QString, QString>> ObjectRecognitionDetailsSheet::rows(const ObjectRecognitionResult& r, bool chinese) {
  QList<std::pair<QString, QString>> out;
  const auto one = [&](const char16_t* zh, const char16_t* en, const std::optional<QString>& value) {
    if (value) out.append({pick(chinese, zh, en), *value});
  };
  const auto many = [&](const char16_t* zh, const char16_t* en, const QStringList& values) {
    if (!values.isEmpty()) out.append({pick(chinese, zh, en), values.join(QStringLiteral(" · "))});
  };
  one(u"类别", u"Category", r.category);
  one(u"品牌", u"Brand", r.brand);
  one(u"型号", u"Model", r.model);
  many(u"颜色", u"Colors", r.colors);
  many(u"材质", u"Materials", r.materials);
  many(u"可见文字", u"Visible text", r.visibleText);
  one(u"条码", u"Barcode", r.barcode);
  one(u"外观状态", u"Condition", r.condition);
  many(u"可能用途", u"Possible uses", r.possibleUses);
  many(u"无法确认", u"Uncertain", r.uncertainties);
  return out;
}

ObjectRecognitionDetailsSheet::ObjectRecognitionDetailsSheet(const ObjectRecognitionResult& result,
                                                             const QByteArray& imageBytes,
                                                             std::function<void()> onScanAnother, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("object-scanner-recognition-sheet"));
  const bool chinese = strings(parent).isChinese();
  if (const QWidget* top = parent ? parent->window() : nullptr) setMinimumHeight(static_cast<int>(top->height() * 0.88));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 16);
  auto* header = new QHBoxLayout;
  auto* heading = new QLabel(pick(chinese, u"识别详情", u"Recognition details"), this);
  heading->setObjectName(QStringLiteral("object-scanner-recognition-heading"));
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  header->addWidget(heading, 1);
  auto* close = new QToolButton(this);
  close->setObjectName(QStringLiteral("object-scanner-recognition-close"));
  close->setIcon(AppIcon::icon(kCloseGlyph));
  close->setToolTip(strings(parent).close);
  setButtonVariant(close, ButtonVariant::icon);
  connect(close, &QToolButton::clicked, this, [this] {
    if (Route* route = Navigator::routeOf(this); route && route->isCurrent()) route->navigator()->pop();
  });
  header->addWidget(close);
  column->addLayout(header);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("object-scanner-recognition-details"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* body = new QWidget;
  auto* bodyColumn = new QVBoxLayout(body);
  bodyColumn->setContentsMargins(0, 0, 0, 0);
  bodyColumn->setSpacing(10);
  bodyColumn->addWidget(new PhotoFrame(QImage::fromData(imageBytes), body));
  auto* title = new QLabel(result.title, body);
  title->setObjectName(QStringLiteral("object-scanner-recognition-result-title"));
  QFont large = title->font();
  large.setBold(true);
  large.setPointSizeF(large.pointSizeF() * 1.4);
  title->setFont(large);
  title->setWordWrap(true);
  title->setTextFormat(Qt::PlainText);
  bodyColumn->addWidget(title);
  auto* summary = new QLabel(result.summary, body);
  summary->setObjectName(QStringLiteral("object-scanner-recognition-summary"));
  summary->setWordWrap(true);
  summary->setTextFormat(Qt::PlainText);
  bodyColumn->addWidget(summary);
  const auto details = rows(result, chinese);
  for (qsizetype i = 0; i < details.size(); ++i) {
    if (i > 0) {
      auto* divider = new QFrame(body);
      divider->setObjectName(QStringLiteral("object-scanner-detail-divider"));
      divider->setFrameShape(QFrame::HLine);
      bodyColumn->addWidget(divider);
    }
    bodyColumn->addWidget(new RecognitionDetailRow(details[i].first, {details[i].second}, body));
  }
  bodyColumn->addStretch(1);
  scroll->setWidget(body);
  column->addWidget(scroll, 1);

  auto* again = new QPushButton(AppIcon::icon(kCameraGlyph), pick(chinese, u"识别另一个物品", u"Scan another object"), this);
  again->setObjectName(QStringLiteral("object-scanner-scan-another"));
  again->setMinimumHeight(52);
  const bool dark = themeOf(parent).brightness == Brightness::dark;
  again->setStyleSheet(dark ? QStringLiteral("QPushButton { background: white; color: black; border-radius: 12px; }")
                            : QStringLiteral("QPushButton { background: black; color: white; border-radius: 12px; }"));
  connect(again, &QPushButton::clicked, this, [this, onScanAnother] {
    if (onScanAnother) onScanAnother();
    emit scanAnother();
  });
  column->addWidget(again);
}

}  // namespace vorlix
