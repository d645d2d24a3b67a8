/*
 * Shows a list of suggestions as a card that fits its height to its content. Each call of show()
 * brings the whole card up to date: it reuses the existing row buttons, adds or removes some at
 * the end, cuts long texts to the viewport's width and then fixes the height. The highlighted row
 * is marked both by its checked state, which the row's own painting reads, and by its object name,
 * which scrollToHighlighted() searches for. That scroll is put off to the event loop, so it is
 * meant to be called after show().
 */
#include "app/features/ai_development/development_suggestion_panel.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/content_sized_scroll_area.h"

namespace vorlix {

namespace {

constexpr int kRowHeight = 44;

// At most two lines of `width`, the rest cut with an ellipsis.
QString twoLines(const QFontMetrics& metrics, const QString& text, int width) {
  // Text that fits is returned as it is, and so is any text when no width is known yet.
  if (width <= 0 || metrics.horizontalAdvance(text) <= width) return text;
  QString first;
  int i = 0;
  while (i < text.size() && metrics.horizontalAdvance(first + text.at(i)) <= width) first += text.at(i++);
  // Not even the first character fits, so breaking would leave an empty first line; the whole text
  // is cut to a single line instead. In the usual case the first line is filled character by
  // character, without regard to word ends, and the rest is elided on the second.
  if (i == 0) return metrics.elidedText(text, Qt::ElideRight, width);
  return first + QLatin1Char('\n') + metrics.elidedText(text.mid(i), Qt::ElideRight, width);
}

// One row of a menu: icon and up to two lines of text from the left, the highlighted row on the
// theme's selected colours. Painted here, since a tool button centres what it shows.
class SuggestionRow : public QToolButton {
 public:
  explicit SuggestionRow(QWidget* parent) : QToolButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setCheckable(true);
    setMinimumHeight(kRowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint the row when the pointer enters or leaves. paintEvent() reads underMouse(),
    // so without these repaints the hover colour would lag behind.
    setAttribute(Qt::WA_Hover);
    followTheme(this);
  }

  void setGlyph(char32_t glyph) {
    if (glyph_ == glyph) return;
    glyph_ = glyph;
    update();
  }

  // Height follows the number of line breaks in the prepared text. With a line spacing of 18, one
  // line needs 30 and is raised to 44, while two lines need 48. Width is measured from the first
  // line alone.
  QSize sizeHint() const override {
    const int lines = int(text().count(QLatin1Char('\n'))) + 1;
    return QSize(kTextLeft + fontMetrics().horizontalAdvance(text().section(QLatin1Char('\n'), 0, 0)) + 12,
                 std::max(kRowHeight, lines * fontMetrics().lineSpacing() + 12));
  }
  // The small fixed minimum width lets the card become narrower than its texts, while the height
  // still has to hold every line.
  QSize minimumSizeHint() const override { return QSize(kTextLeft + 24, sizeHint().height()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorRoles& colors = themeOf(this).colors;
    const bool chosen = isChecked();
    QColor background = chosen ? colors.secondaryContainer : QColor(Qt::transparent);
    // Hover and press tint the row with the text colour at low opacity. A chosen row skips this
    // and keeps its selected background.
    if (!chosen && (underMouse() || isDown())) {
      background = colors.onSurface;
      background.setAlphaF(isDown() ? 0.10 : 0.08);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
    const QColor ink = chosen ? colors.onSecondaryContainer : colors.onSurface;
    // The icon is 20 pixels wide from x 12, so it ends at 32, and text starting at kTextLeft, 44,
    // leaves another 12 between them. In a row 44 high the icon's top is at 12. Without a glyph
    // the text moves left to 12.
    if (glyph_) AppIcon::paint(&painter, QRectF(12, (height() - 20) / 2.0, 20, 20), glyph_, ink);
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(rect().adjusted(glyph_ ? kTextLeft : 12, 4, -12, -4), Qt::AlignLeft | Qt::AlignVCenter, text());
  }

 private:
  static constexpr int kTextLeft = 44;
  char32_t glyph_ = 0;
};

}  // namespace

DevelopmentSuggestionPanel::DevelopmentSuggestionPanel(QWidget* parent) : QFrame(parent) {
  setAttribute(Qt::WA_StyledBackground);
  setFocusPolicy(Qt::NoFocus);
  auto* outer = new QVBoxLayout(this);
  // A margin of one pixel keeps the content off the outline that the style sheet draws; the height
  // sum in show() counts it as the first 2.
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
  // The object name doubles as the selector of the style sheet, so the two change together. While
  // the same menu stays open, the style is left alone.
  if (objectName() != key) {
    setObjectName(key);
    setThemedStyleSheet(this, [key](const DrevikAppTheme& theme) {
      return QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 16px; }")
          .arg(key, theme.colors.surface.name(), theme.colors.outlineVariant.name());
    });
  }
  heading_->setText(heading);
  status_->setText(status.value_or(QString()));
  status_->setVisible(status.has_value());
  while (rowButtons_.size() > rows.size()) {
    QToolButton* gone = rowButtons_.takeLast();
    gone->hide();
    // Surplus rows are hidden at once and deleted later, because this call may come from the click
    // handler of the very row being removed.
    gone->deleteLater();
  }
  while (rowButtons_.size() < rows.size()) {
    auto* button = new SuggestionRow(rowsBox_);
    rowsColumn_->addWidget(button);
    // Shown now, not on the layout's later turn, so the card's height counts it.
    button->setVisible(true);
    rowButtons_.append(button);
  }
  // The floor of 80 gives the texts a usable width before the first layout has sized the viewport.
  const int width = std::max(80, scroll_->viewport()->width() - 64);
  for (int i = 0; i < rows.size(); ++i) {
    QToolButton* button = rowButtons_[i];
    const Row& row = rows[i];
    QString text = twoLines(button->fontMetrics(), row.label, width);
    QString tip = row.label;
    if (row.subtitle && !row.subtitle->isEmpty()) {
      // A row can reach four lines, two for the label and two for the subtitle. The tooltip and
      // accessible name get the full texts instead.
      text += QLatin1Char('\n') + twoLines(button->fontMetrics(), *row.subtitle, width);
      tip += QLatin1Char('\n') + *row.subtitle;
    }
    button->setText(text);
    button->setToolTip(tip);
    static_cast<SuggestionRow*>(button)->setGlyph(row.glyph);
    button->setAccessibleName(tip);
    button->setChecked(row.selected);
    button->setObjectName(row.selected ? QLatin1String(kHighlightedKey) : QStringLiteral("ai-development-suggestion"));
    // Rows are reused between calls, so the former handler has to be removed first; otherwise one
    // tap would also run the actions of earlier suggestions.
    button->disconnect(this);
    std::function<void()> tap = row.onTap;
    connect(button, &QToolButton::clicked, this, [tap] {
      if (tap) tap();
    });
  }
  // As high as the heading, status and rows are, up to the menu's height; beyond it the rows
  // scroll. A maximum alone lets the message list beside it squeeze the card to a sliver.
  // Counted from the parts (the layout leaves out rows not shown yet): the outline, the
  // margins, and heading, status line, rows and the closing stretch with the spacing between.
  const int spacing = 2;
  int rowsHeight = 0;
  for (int i = 0; i < rowButtons_.size(); ++i) rowsHeight += (i ? spacing : 0) + rowButtons_[i]->sizeHint().height();
  // The sum is outline 2, margins 8 and 8, then heading, rows and spacing. A heading of 24 with
  // two rows of 44 gives 18 + 24 + 2 + 90 + 2 = 136, where the 90 includes the gap between the
  // rows.
  int natural = 2 + 8 + 8 + heading_->sizeHint().height() + spacing + rowsHeight + spacing;
  if (status.has_value()) natural += status_->heightForWidth(std::max(1, scroll_->viewport()->width() - 16)) + spacing;
  // A negative limit is raised to 0 first, since std::clamp requires an upper bound that is not
  // below the lower one.
  setFixedHeight(std::clamp(natural, 0, std::max(0, maxHeight)));
}

void DevelopmentSuggestionPanel::scrollToHighlighted() {
  QPointer<DevelopmentSuggestionPanel> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    for (QToolButton* row : self->rowButtons_) {
      if (row->objectName() != QLatin1String(kHighlightedKey)) continue;
      // Half of the free height as a margin on both sides centres the row: a viewport of 300 and a
      // row of 44 give 128. A row taller than the viewport gets 0. Near either end of the list the
      // scroll range limits this.
      const int margin = std::max(0, (self->scroll_->viewport()->height() - row->height()) / 2);
      self->scroll_->ensureWidgetVisible(row, 0, margin);
      return;
    }
  });
}

}  // namespace vorlix
