#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

#include "app/features/chat/object_recognition.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace vorlix {

// One label over the camera picture: a white rounded chip with an icon disc, the title (one
// line, cut with an ellipsis) and a chevron; read out as the title, "，" and the hint.
class ObjectRecognitionTag : public QAbstractButton {
  Q_OBJECT

 public:
  ObjectRecognitionTag(const ObjectRecognitionResult& result, const QString& hint, QWidget* parent = nullptr);

  // Shows another answer or hint in the same chip, so a press on it survives the change.
  void setResult(const ObjectRecognitionResult& result, const QString& hint);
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

  // Shows these entries. A slot keeps its chip while it holds an entry: an answer that
  // arrives updates it in place, so a click on a label as an answer lands is not lost.
  void setEntries(Entries entries, const QString& hint);
  bool empty() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();

  std::array<ObjectRecognitionTag*, ObjectRecognitionLabelSlots::capacity> tags_{};
  Entries entries_;
  std::function<void(const ObjectRecognitionLabelEntry&)> onOpenDetails_;
};

// One row of the details: the label in a 92 px column, then the values joined by " · ".
class RecognitionDetailRow : public QWidget {
  Q_OBJECT

 public:
  RecognitionDetailRow(const QString& label, const QStringList& values, QWidget* parent = nullptr);

  void setLabel(const QString& label);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void restyle();

  QLabel* name_;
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

  // 88 % of the height of the modal it sits in; the photo and details scroll when the room is
  // less, while the header and "Scan another object" stay whole.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void scanAnother();

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void retranslate();

  ObjectRecognitionResult result_;
  QLabel* heading_;
  QToolButton* close_;
  QPushButton* again_;
  QList<RecognitionDetailRow*> rows_;
};

}  // namespace vorlix
