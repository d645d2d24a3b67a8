#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

#include "app/features/chat/object_recognition.h"

class QLabel;

namespace vorlix {

// One label over the camera picture: a white rounded chip with an icon disc, the title (one
// line, cut with an ellipsis) and a chevron; read out as the title, "，" and the hint.
class ObjectRecognitionTag : public QAbstractButton {
  Q_OBJECT

 public:
  ObjectRecognitionTag(const ObjectRecognitionResult& result, const QString& hint, QWidget* parent = nullptr);

  QLabel* titleLabel() const { return title_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* title_;
};

// The labels of the two slots: 72 from the top and 16 from the sides, each as wide as the
// smaller of 72 % of the room and 300, slot 0 on the left and slot 1 on the right, 12 apart.
class ObjectRecognitionLabelsOverlay : public QWidget {
  Q_OBJECT

 public:
  using Entries = std::array<std::optional<ObjectRecognitionLabelEntry>, ObjectRecognitionLabelSlots::capacity>;

  ObjectRecognitionLabelsOverlay(Entries entries, const QString& hint,
                                 std::function<void(const ObjectRecognitionLabelEntry&)> onOpenDetails,
                                 QWidget* parent = nullptr);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();

  QList<ObjectRecognitionTag*> tags_;
  QList<int> slots_;
};

// One row of the details: the label in a 92 px column, then the values joined by " · ".
class RecognitionDetailRow : public QWidget {
  Q_OBJECT

 public:
  RecognitionDetailRow(const QString& label, const QStringList& values, QWidget* parent = nullptr);
};

// Everything an answer says, with the photo: the header with Close, the 16:9 photo, title and
// summary, a row per present detail, and "Scan another object".
class ObjectRecognitionDetailsSheet : public QWidget {
  Q_OBJECT

 public:
  ObjectRecognitionDetailsSheet(const ObjectRecognitionResult& result, const QByteArray& imageBytes,
                                std::function<void()> onScanAnother = {}, QWidget* parent = nullptr);

  // The detail rows' labels and texts, in order (for the screen and tests).
  static QList<std::pair<QString, QString>> rows(const ObjectRecognitionResult& result, bool chinese);

 signals:
  void scanAnother();
};

}  // namespace vorlix
