#include "app/features/shell/session_history_panel.h"

#include <QAbstractListModel>
#include <QAction>
#include <QEvent>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <functional>

#include "app/core/theme/app_icon.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/widgets/history_controls.h"
#include "app/core/theme/theme_controller.h"

namespace vorlix {
namespace {

constexpr char32_t kSearchGlyph = 0xE151;
constexpr int kHeadingRowHeight = 32;
constexpr int kSessionRowHeight = 40;

// Body pages.
constexpr int kSpinnerPage = 0;
constexpr int kMessagePage = 1;
constexpr int kListPage = 2;

QString paddedNumber(int value, int width) { return QString::number(value).rightJustified(width, QLatin1Char('0')); }

}  // namespace

// --- the list: date headings and conversation rows, flattened ----------------------------------

class SessionHistoryPanel::ListModel : public QAbstractListModel {
 public:
  struct Row {
    bool heading = false;
    QString label;  // heading text, or the conversation's title
    AssistantSessionSummary session;
    bool selected = false;
  };

  using QAbstractListModel::QAbstractListModel;

  // The same rows in the same order change in place; another list is put in whole. Either way
  // the view's current row and scroll position are the caller's to keep.
  bool setRows(QList<Row> rows) {
    if (sameKeys(rows)) {
      rows_ = std::move(rows);
      if (!rows_.isEmpty()) emit dataChanged(index(0), index(int(rows_.size()) - 1));
      return false;
    }
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    return true;
  }
  static QString keyOf(const Row& row) { return row.heading ? QLatin1Char('#') + row.label : row.session.id; }
  int rowOf(const QString& key) const {
    for (int i = 0; i < rows_.size(); ++i) {
      if (keyOf(rows_[i]) == key) return i;
    }
    return -1;
  }
  const Row* rowAt(const QModelIndex& index) const {
    return index.isValid() && index.row() < rows_.size() ? &rows_[index.row()] : nullptr;
  }
  int selectedRow() const {
    for (int i = 0; i < rows_.size(); ++i) {
      if (rows_[i].selected) return i;
    }
    return -1;
  }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    const Row* row = rowAt(index);
    if (!row) return {};
    switch (role) {
      case Qt::DisplayRole:
      case Qt::AccessibleTextRole:
      case Qt::ToolTipRole:
        return row->label;
      default:
        return {};
    }
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    const Row* row = rowAt(index);
    if (!row || row->heading) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  }

 private:
  bool sameKeys(const QList<Row>& rows) const {
    if (rows.size() != rows_.size()) return false;
    for (int i = 0; i < rows.size(); ++i) {
      if (keyOf(rows[i]) != keyOf(rows_[i])) return false;
    }
    return true;
  }

  QList<Row> rows_;
};

class SessionHistoryPanel::RowDelegate : public QStyledItemDelegate {
 public:
  RowDelegate(ListModel* model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const ListModel::Row* row = model_->rowAt(index);
    return QSize(option.rect.width(), row && row->heading ? kHeadingRowHeight : kSessionRowHeight);
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const ListModel::Row* row = model_->rowAt(index);
    if (!row) return;
    const DrevikAppTheme& theme = themeOf(option.widget);
    const ColorRoles& c = theme.colors;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (row->heading) {
      QFont font = theme.text.labelSmall.font(option.font);
      font.setBold(true);
      painter->setFont(font);
      painter->setPen(theme.components.listTile.subtitleColor);
      const QRect text = option.rect.adjusted(16, 8, -16, -2);
      painter->drawText(text, Qt::AlignLeft | Qt::AlignBottom,
                        QFontMetrics(font).elidedText(row->label, Qt::ElideRight, text.width()));
      painter->restore();
      return;
    }
    const QRectF tile = QRectF(option.rect).adjusted(8, 2, -8, -2);
    QColor foreground = c.onSurface;
    if (row->selected) {
      painter->setPen(Qt::NoPen);
      painter->setBrush(c.secondaryContainer);
      painter->drawRoundedRect(tile, theme.components.listTile.radius, theme.components.listTile.radius);
      foreground = c.onSecondaryContainer;
    } else if (option.state & QStyle::State_MouseOver) {
      QColor hover = c.onSurface;
      hover.setAlphaF(0.06f);
      painter->setPen(Qt::NoPen);
      painter->setBrush(hover);
      painter->drawRoundedRect(tile, theme.components.listTile.radius, theme.components.listTile.radius);
    }
    if (option.state & QStyle::State_HasFocus) {
      QPen focus(c.primary, 1);
      painter->setPen(focus);
      painter->setBrush(Qt::NoBrush);
      painter->drawRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), theme.components.listTile.radius,
                               theme.components.listTile.radius);
    }
    const QFont font = theme.text.bodyMedium.font(option.font);
    painter->setFont(font);
    painter->setPen(foreground);
    const QRect text = tile.toRect().adjusted(12, 0, -12, 0);
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(font).elidedText(row->label, Qt::ElideRight, text.width()));
    painter->restore();
  }

 private:
  ListModel* model_;
};

// A list that opens a conversation on a click, or on Return, Enter or Space for the current row.
class SessionHistoryPanel::ListView : public QListView {
 public:
  ListView(std::function<void(const QModelIndex&)> onActivate, QWidget* parent)
      : QListView(parent), onActivate_(std::move(onActivate)) {
    connect(this, &QListView::clicked, this, [this](const QModelIndex& index) { onActivate_(index); });
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    switch (event->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
      case Qt::Key_Space:
        if (currentIndex().isValid()) {
          onActivate_(currentIndex());
          event->accept();
          return;
        }
        break;
      default:
        break;
    }
    QListView::keyPressEvent(event);
  }

 private:
  std::function<void(const QModelIndex&)> onActivate_;
};

// --- the panel ------------------------------------------------------------------------------

SessionHistoryPanel::SessionHistoryPanel(const Clock* clock, QWidget* parent)
    : QWidget(parent), clock_(clock ? clock : &SystemClock::instance()) {
  const DrevikAppTheme& theme = themeOf(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  heading_ = new QLabel(this);
  heading_->setObjectName(QStringLiteral("session-history-heading"));
  heading_->setFont(theme.components.listTile.title.font(font()));
  heading_->setContentsMargins(16, 0, 16, 0);
  heading_->setMinimumHeight(40);
  column->addWidget(heading_);

  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("app-drawer-search"));
  search_->addAction(AppIcon::icon(kSearchGlyph, theme.components.textField.hint), QLineEdit::LeadingPosition);
  search_->setClearButtonEnabled(false);
  // Only the focused field shows a border.
  search_->setStyleSheet(QStringLiteral("QLineEdit#app-drawer-search { border: 1px solid transparent; "
                                        "border-radius: %1px; padding: 6px 8px; background: transparent; }"
                                        "QLineEdit#app-drawer-search:focus { border: 1px solid %2; }")
                             .arg(theme.components.textField.radius)
                             .arg(theme.components.textField.focusedBorder.name(QColor::HexArgb)));
  auto* searchRow = new QVBoxLayout();
  searchRow->setContentsMargins(8, 0, 8, 8);
  searchRow->addWidget(search_);
  column->addLayout(searchRow);
  connect(search_, &QLineEdit::textChanged, this, &SessionHistoryPanel::onQueryChanged);

  body_ = new QStackedWidget(this);
  auto* spinnerPage = new QWidget(body_);
  auto* spinnerLayout = new QVBoxLayout(spinnerPage);
  spinner_ = new ProgressSpinner(24, spinnerPage);
  spinner_->setObjectName(QStringLiteral("session-history-spinner"));
  spinnerLayout->addWidget(spinner_, 0, Qt::AlignCenter);
  body_->addWidget(spinnerPage);

  message_ = new QLabel(body_);
  message_->setObjectName(QStringLiteral("session-history-message"));
  message_->setWordWrap(true);
  message_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  message_->setContentsMargins(16, 8, 16, 8);
  message_->setTextFormat(Qt::PlainText);
  body_->addWidget(message_);

  model_ = new ListModel(this);
  list_ = new ListView([this](const QModelIndex& index) { activate(index); }, body_);
  list_->setObjectName(QStringLiteral("session-history-list"));
  list_->setModel(model_);
  list_->setItemDelegate(new RowDelegate(model_, list_));
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setLayoutMode(QListView::Batched);
  list_->setMouseTracking(true);
  list_->viewport()->setAttribute(Qt::WA_Hover);
  list_->setAutoFillBackground(false);
  list_->viewport()->setAutoFillBackground(false);
  body_->addWidget(list_);
  column->addWidget(body_, 1);

  retranslate();
}

SessionHistoryPanel::~SessionHistoryPanel() = default;

void SessionHistoryPanel::setContent(QList<AssistantSessionSummary> sessions, bool loading,
                                     std::optional<QString> error, std::optional<QString> selectedSessionId) {
  loading_ = loading;
  error_ = std::move(error);
  selectedSessionId_ = std::move(selectedSessionId);
  setSessions(std::move(sessions));
}

void SessionHistoryPanel::setSessions(QList<AssistantSessionSummary> sessions) {
  const bool emptied = sessions.isEmpty() && !sessions_.isEmpty();
  sessions_ = std::move(sessions);
  if (emptied) {
    query_.clear();
    const QSignalBlocker quiet(search_);
    search_->clear();
  }
  rebuild();
}

void SessionHistoryPanel::setLoading(bool loading) {
  loading_ = loading;
  rebuild();
}

void SessionHistoryPanel::setError(std::optional<QString> error) {
  error_ = std::move(error);
  rebuild();
}

void SessionHistoryPanel::setSelectedSessionId(std::optional<QString> selectedSessionId) {
  selectedSessionId_ = std::move(selectedSessionId);
  rebuild();
}

void SessionHistoryPanel::refresh() { rebuild(); }

void SessionHistoryPanel::onQueryChanged(const QString& text) {
  query_ = text.trimmed();
  rebuild();
}

void SessionHistoryPanel::rebuild() {
  const AppStrings& table = strings(this);
  search_->setVisible(!sessions_.isEmpty());

  if (loading_) {
    model_->setRows({});
    body_->setCurrentIndex(kSpinnerPage);
    return;
  }
  if (error_) {
    model_->setRows({});
    message_->setText(*error_);
    body_->setCurrentIndex(kMessagePage);
    return;
  }

  const QString q = query_.trimmed().toLower();
  QList<AssistantSessionSummary> visible;
  if (q.isEmpty()) {
    visible = sessions_;
  } else {
    for (const AssistantSessionSummary& session : sessions_) {
      if (session.title.toLower().contains(q) || session.preview.toLower().contains(q)) visible.append(session);
    }
  }
  if (visible.isEmpty()) {
    model_->setRows({});
    message_->setText(q.isEmpty() ? table.noChatsYet : pickText(table, u"No matching chats", u"没有找到匹配的对话"));
    body_->setCurrentIndex(kMessagePage);
    return;
  }

  QList<ListModel::Row> rows;
  for (const DateBucket& bucket : groupSessionsByDate(table, visible, clock_->now())) {
    ListModel::Row heading;
    heading.heading = true;
    heading.label = bucket.label;
    rows.append(std::move(heading));
    for (const AssistantSessionSummary& session : bucket.sessions) {
      ListModel::Row row;
      row.label = session.title;
      row.selected = selectedSessionId_ && session.id == *selectedSessionId_;
      row.session = session;
      rows.append(std::move(row));
    }
  }
  // A reload keeps the row under the keyboard and where the list was scrolled to.
  const QString current = list_->currentIndex().isValid() ? ListModel::keyOf(*model_->rowAt(list_->currentIndex())) : QString();
  const int scrolled = list_->verticalScrollBar()->value();
  if (model_->setRows(std::move(rows))) {
    if (const int at = current.isEmpty() ? -1 : model_->rowOf(current); at >= 0) {
      list_->selectionModel()->setCurrentIndex(model_->index(at), QItemSelectionModel::NoUpdate);
    }
    list_->doItemsLayout();
    list_->verticalScrollBar()->setValue(scrolled);
  }
  // The shown conversation is the view's selection, so assistive technology announces it.
  const int selected = model_->selectedRow();
  if (selected >= 0) {
    list_->selectionModel()->select(model_->index(selected), QItemSelectionModel::ClearAndSelect);
  } else {
    list_->selectionModel()->clearSelection();
  }
  body_->setCurrentIndex(kListPage);
}

void SessionHistoryPanel::retranslate() {
  const AppStrings& table = strings(this);
  heading_->setText(table.chatHistoryTitle);
  search_->setPlaceholderText(pickText(table, u"Search chats", u"搜索对话"));
  rebuild();
}

void SessionHistoryPanel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

void SessionHistoryPanel::activate(const QModelIndex& index) {
  const ListModel::Row* row = model_->rowAt(index);
  if (!row || row->heading) return;
  const AssistantSessionSummary session = row->session;
  emit sessionSelected(session);
}

QList<SessionHistoryPanel::DateBucket> SessionHistoryPanel::groupSessionsByDate(
    const AppStrings& strings, const QList<AssistantSessionSummary>& sessions, const QDateTime& now) {
  QList<DateBucket> buckets;
  QHash<QString, qsizetype> indexByLabel;
  for (const AssistantSessionSummary& session : sessions) {
    const QString label = historyDateLabel(strings, session.updatedAt, now);
    auto known = indexByLabel.constFind(label);
    if (known == indexByLabel.constEnd()) {
      known = indexByLabel.insert(label, buckets.size());
      buckets.append(DateBucket{label, {}});
    }
    buckets[*known].sessions.append(session);
  }
  return buckets;
}

QString SessionHistoryPanel::historyDateLabel(const AppStrings& strings, const QDateTime& time, const QDateTime& now) {
  // Calendar dates in local time: a day with a daylight-saving change is still one day.
  const QDate day = time.toLocalTime().date();
  const QDate today = now.toLocalTime().date();
  const qint64 days = day.daysTo(today);
  if (days == 0) return strings.today;
  if (days == 1) return strings.yesterday;
  return paddedNumber(day.year(), 4) + QLatin1Char('-') + paddedNumber(day.month(), 2) + QLatin1Char('-') +
         paddedNumber(day.day(), 2);
}

}  // namespace vorlix
