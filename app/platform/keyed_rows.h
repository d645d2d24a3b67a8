#pragma once

#include <QBoxLayout>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace vorlix {

// Keeps the rows of a list in a box layout in step with the list's item keys, so a change
// updates rows in place instead of building the list anew: new keys get a new row, kept keys
// keep their widget (updated), rows whose order changed are moved, and rows whose key is gone
// are removed. A row that holds the keyboard focus, is pressed or owns an open popup is not
// removed while it does: it stays where it was and goes once that ends. Nothing here scrolls,
// so the scroll position of the area around the list stays.
//
// The rows occupy the layout from `firstIndex` on; anything before or after them (a heading,
// a stretch) is left alone.
class KeyedRows : public QObject {
 public:
  using Make = std::function<QWidget*(const QString& key)>;
  using Update = std::function<void(QWidget* row, const QString& key)>;

  explicit KeyedRows(QBoxLayout* layout, int firstIndex = 0, QObject* parent = nullptr);

  // Makes the rows match `keys` (in order; a key must appear once). `make` builds a row for a
  // new key; `update` (optional) refreshes a row that stays, and runs for new rows too.
  void sync(const QStringList& keys, const Make& make, const Update& update = {});

  QWidget* row(const QString& key) const;
  // The keys of the rows in the layout now, in order, with rows still held by the person.
  QStringList keys() const;
  int count() const { return int(order_.size()); }

  // Whether a person is using the row: it holds the focus, is pressed, or owns an open popup.
  static bool isHeld(const QWidget* row);

 private:
  void dropReleased();

  QPointer<QBoxLayout> layout_;
  int first_;
  QStringList order_;
  QHash<QString, QPointer<QWidget>> rows_;
  // Rows whose key is gone but that a person still holds.
  QStringList lingering_;
  QTimer recheck_;
};

}  // namespace vorlix
