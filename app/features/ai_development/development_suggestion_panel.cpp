#include "app/features/ai_development/development_suggestion_panel.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/content_sized_scroll_area.h"

namespace vorlix {

namespace {

constexpr int kRowHeight = 44;

// At most two lines of `width`, the rest cut with an ellipsis.
QString twoLines(const QFontMetrics& metrics, const QString& text, int width) {
  if (width <= 0 || metrics.horizontalAdvance(text) <= width) return text;
  QString first;
  int i = 0;
  while (i < text.size() && metrics.horizontalAdvance(first + text.at(i)) <= width) first += text.at(i++);
  if (i == 0) return metrics.elidedText(text, Qt::ElideRight, width);
  return first + QLatin1Char('\n') + metrics.elidedText(text.mid(i), Qt::ElideRight, width);
}

}  // namespace

DevelopmentSuggestionPanel::DevelopmentSuggestionPanel(QWidget* parent) : QFrame(parent) {
  setAttribute(Qt::WA_StyledBackground);
  setFocusPolicy(Qt::NoFocus);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(1, 1, 1, 1);
  scroll_ = new ContentSizedScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(2);
  heading_ = new QLabel(content);
  heading_->setObjectName(QStringLiteral("ai-development-suggestion-heading"));
  heading_->setContentsMargins(8, 4, 8, 4);
  column->addWidget(heading_);
  status_ = new QLabel(content);
  status_->setObjectName(QStringLiteral("ai-development-suggestion-status"));
  status_->setContentsMargins(8, 4, 8, 4);
  status_->setWordWrap(true);
  column->addWidget(status_);
  rowsBox_ = new QWidget(content);
  rowsColumn_ = new QVBoxLayout(rowsBox_);
  rowsColumn_->setContentsMargins(0, 0, 0, 0);
  rowsColumn_->setSpacing(2);
  column->addWidget(rowsBox_);
  column->addStretch(1);
  scroll_->setWidget(content);
  outer->addWidget(scroll_);
}

void DevelopmentSuggestionPanel::show(const QString& key, const QString& heading, const std::optional<QString>& status,
                                      const QList<Row>& rows, int maxHeight) {
  setObjectName(key);
  const DrevikAppTheme& theme = themeOf(this);
  setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 16px; }")
                    .arg(key, theme.colors.surface.name(), theme.colors.outlineVariant.name()));
  heading_->setText(heading);
  status_->setText(status.value_or(QString()));
  status_->setVisible(status.has_value());
  while (rowButtons_.size() > rows.size()) rowButtons_.takeLast()->deleteLater();
  while (rowButtons_.size() < rows.size()) {
    auto* button = new QToolButton(rowsBox_);
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setCheckable(true);
    button->setMinimumHeight(kRowHeight);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    rowsColumn_->addWidget(button);
    rowButtons_.append(button);
  }
  const int width = std::max(80, scroll_->viewport()->width() - 64);
  for (int i = 0; i < rows.size(); ++i) {
    QToolButton* button = rowButtons_[i];
    const Row& row = rows[i];
    QString text = twoLines(button->fontMetrics(), row.label, width);
    QString tip = row.label;
    if (row.subtitle && !row.subtitle->isEmpty()) {
      text += QLatin1Char('\n') + twoLines(button->fontMetrics(), *row.subtitle, width);
      tip += QLatin1Char('\n') + *row.subtitle;
    }
    button->setText(text);
    button->setToolTip(tip);
    button->setIcon(row.glyph ? AppIcon::icon(row.glyph) : QIcon());
    button->setChecked(row.selected);
    button->setObjectName(row.selected ? QLatin1String(kHighlightedKey) : QStringLiteral("ai-development-suggestion"));
    button->disconnect(this);
    std::function<void()> tap = row.onTap;
    connect(button, &QToolButton::clicked, this, [tap] {
      if (tap) tap();
    });
  }
  setMaximumHeight(std::max(0, maxHeight));
}

void DevelopmentSuggestionPanel::scrollToHighlighted() {
  QPointer<DevelopmentSuggestionPanel> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    for (QToolButton* row : self->rowButtons_) {
      if (row->objectName() != QLatin1String(kHighlightedKey)) continue;
      const int margin = std::max(0, (self->scroll_->viewport()->height() - row->height()) / 2);
      self->scroll_->ensureWidgetVisible(row, 0, margin);
      return;
    }
  });
}

}  // namespace vorlix
