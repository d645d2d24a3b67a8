#pragma once

#include <QPointer>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/json/json.h"
#include "app/platform/page_scaffold.h"

class QPushButton;
class QScrollArea;

namespace vorlix {
class AppStrings;
class KeyedRows;
}

namespace vorlix {

// A storyboard shot refined into a shot group: staging notes for the whole shot and 1 to 12
// sub-shots. Saving a group composes the shot's prompt from it and keeps the group
// ("webDetails"."shotGroups"[episode][shot id]) beside the prompt it made, so the group is
// offered again only while the prompt is still that one.
namespace tovaro {

inline constexpr int kMaxGroupShots = 12;
inline constexpr int kGroupFieldLimit = 1000;  // UTF-16 code units per editor field

// A sub-shot with the default framing, camera position and movement.
Json newSubShot(const QString& id, const QString& description, const QString& framing = QString());

}  // namespace tovaro

// The shot's stored group while its "sourcePrompt" is the shot's prompt, else a fresh group of
// one sub-shot describing the prompt.
Json tovaroShotGroup(const Json& document, const Json& shot);
// Composes the shot's prompt from `group` and stores the group with it. Refuses a group without
// 1 to 12 sub-shots or whose prompt exceeds 5,000 characters (FormatException, nothing changed).
// `shot` is the document's own row, taken right before the call.
void tovaroSaveShotGroup(Json& document, Json& shot, const Json& group);

// The full page on which the author edits a copy of a group. "Apply to draft" pops it with the
// copy (as its JSON text); leaving it any other way gives nothing. It checks no limits of its
// own: the workspace's save does.
class TovaroShotGroupEditor : public PageScaffold {
  Q_OBJECT

 public:
  explicit TovaroShotGroupEditor(const Json& group, QWidget* parent = nullptr);

  // Pushes an editor on the navigator above `context` and awaits the edited group.
  static QCoro::Task<std::optional<Json>> open(QWidget* context, Json group);
  // The group a popped editor's route result holds, if any.
  static std::optional<Json> resultGroup(const QVariant& result);

  const Json& group() const { return group_; }

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // Brings the sub-shot cards and the add button in step with the copy, in place.
  void syncShots();
  // The texts, from the string table in force.
  void retranslate();
  QWidget* field(QWidget* parent, const QString& id, const char* key);
  QWidget* subShotCard(const QString& id);
  // The map a field of that id writes into: the group itself, or the sub-shot with that id.
  Json* target(const QString& id);
  void removeSubShot(const QString& id);
  void addSubShot();
  void apply();
  QString text(const char16_t* zh, const char16_t* en) const;

  Json group_;
  QScrollArea* scroll_ = nullptr;
  KeyedRows* shotRows_ = nullptr;
  QPushButton* add_ = nullptr;
  const AppStrings* builtWith_ = nullptr;  // the string table of the texts shown
};

}  // namespace vorlix
