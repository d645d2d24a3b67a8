#pragma once
// The card a suggestion menu of the composer is shown on: a heading, an optional status line and
// rows in one scrolling column on an outlined card. Rows take no focus, so a tap leaves the
// focus (and the open menu) with the draft field.

#include <QFrame>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace vorlix {

class DevelopmentSuggestionPanel : public QFrame {
  Q_OBJECT

 public:
  // The object name the highlighted row carries, so that it can be found and scrolled to.
  static constexpr const char* kHighlightedKey = "ai-development-highlighted-suggestion";

  struct Row {
    QString label;
    std::optional<QString> subtitle;
    char32_t glyph = 0;
    bool selected = false;
    std::function<void()> onTap;
  };

  explicit DevelopmentSuggestionPanel(QWidget* parent = nullptr);

  // Shows the menu named `key` within `maxHeight`.
  void show(const QString& key, const QString& heading, const std::optional<QString>& status,
            const QList<Row>& rows, int maxHeight);
  // After the next frame, centres the highlighted row in the column; nothing without one.
  void scrollToHighlighted();

  QLabel* heading() const { return heading_; }
  QLabel* status() const { return status_; }
  QList<QToolButton*> rows() const { return rowButtons_; }

 private:
  QScrollArea* scroll_;
  QLabel* heading_;
  QLabel* status_;
  QWidget* rowsBox_;
  QVBoxLayout* rowsColumn_;
  QList<QToolButton*> rowButtons_;
};

}  // namespace vorlix
