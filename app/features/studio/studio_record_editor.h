#pragma once
// The story studio's one generic form: a dialog that edits a server record (a string-keyed JSON
// map) after a constant schema and hands back an edited copy. It never talks to the server.

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>
#include <utility>

#include "app/core/json/json.h"

class QWidget;

namespace vorlix {

// One value of the record.
struct StudioEditField {
  // Path of the value; "." separates nested maps ("medium.type").
  QString key;
  QString zhLabel;
  QString enLabel;
  // Visible lines of a text field; 1 is a single-line field.
  int lines = 1;
  // The text must not be blank.
  bool required = false;
  // The text must be a non-negative number; it is stored as a number.
  bool numeric = false;
  // A list of texts, one item per line.
  bool list = false;
  // Allowed values; any makes the field a select.
  QStringList choices;
  // Labels of choice values (else the built-in label, else the value itself).
  QMap<QString, QString> choiceLabels;
};

// A list of sub-records under `key`, each edited with `fields` (paths inside the sub-record).
struct StudioEditRows {
  QString key;
  QString zhLabel;
  QString enLabel;
  QList<StudioEditField> fields;
};

// Opens the editor as a dialog beside what the user just used (a click outside dismisses it).
// Completes with the edited deep copy of `record` on Save, with nothing on Cancel or dismissal;
// `record` itself is never changed. Text fields validate only when Save is pressed.
// `titles` (Chinese, English) when given lets the title follow a language switch.
QCoro::Task<std::optional<Json>> showStudioRecordEditor(QWidget* context, QList<StudioEditField> fields, Json record,
                                                        QString title, QList<StudioEditRows> rows = {},
                                                        std::optional<std::pair<QString, QString>> titles = std::nullopt);

// `zh` when the language of the widget's locale is Chinese, else `en`.
QString studioLabel(const QWidget* widget, const QString& zh, const QString& en);

}  // namespace vorlix
