#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "app/core/json/json.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/studio/shared/tovaro/tovaro_models.h"

class QLabel;

namespace vorlix {

class Clock;
class FileDialogs;
class TovaroLibraryImages;
class TovaroWorkspacePageState;
class UrlLauncher;

// The characters-and-scenes stage of the workspace: the three decks over the document's two
// asset lists, the header with the deck chooser and Add, one card per asset, deleting an asset
// and adopting a look.

// "characters" for "creatures", else the deck itself.
QString tovaroAssetStorageKind(const QString& deck);
// The positions, in the deck's storage list, of the rows the deck shows, in list order.
QList<int> tovaroAssetIndices(const Json& draft, const QString& deck);
// The asset's current reference image: the first succeeded, visible job of the page made for
// the asset as it now stands and for the draft's style and ratio, that is no costume candidate
// (an empty "webCostume", or an adopted copy).
std::optional<TovaroJob> tovaroAssetReference(const TovaroWorkspacePageState& state, const QString& storage,
                                              const Json& row);
// Whether Add is available on the page's deck: shared edits open and fewer than 100 rows.
bool tovaroCanAddAsset(const TovaroWorkspacePageState& state);
// Appends an empty row ("asset-" and the clock's microseconds; a creature on the creatures
// deck) and shows it.
void tovaroAddAsset(TovaroWorkspacePageState& state, const Clock& clock);
// Removes the row unless a shot of the current episode or of any episode row uses it; then it
// shows "Update shots using this character or location first." and answers false.
bool tovaroDeleteAsset(TovaroWorkspacePageState& state, const QString& storage, int position);
// Sets the row's name; a row without an "id" first keeps the id of its old name.
void tovaroRenameAsset(Json& row, const QString& name);
// After the question, saves, adopts the look job, reloads the project and its jobs and takes
// them as the new draft (revision + 1).
QCoro::Task<void> tovaroAdoptLook(QPointer<TovaroWorkspacePageState> state, QString jobId);
// The deck's card titles (names; "Untitled" for an empty one).
QStringList tovaroAssetCardLabels(const TovaroWorkspacePageState& state);

// What the stage keeps for the life of the page: the open profile sections, the panels'
// states by identity and the seams the tests replace. One per workspace state, made on first use.
class TovaroAssetStageMemory : public QObject {
  Q_OBJECT
 public:
  explicit TovaroAssetStageMemory(TovaroWorkspacePageState& state);
  ~TovaroAssetStageMemory() override;

  static TovaroAssetStageMemory& of(TovaroWorkspacePageState& state);

  QSet<QString> openProfiles;  // organisation:project:asset
  QSet<QString> openSections;  // page-storage keys of the tools' sections
  QMap<QString, std::shared_ptr<QObject>> panelStates;  // by identity

  FileDialogs* fileDialogs;  // the system's unless a test sets its fake
  UrlLauncher* urlLauncher;  // the system's unless a test sets another
  const Clock* clock;
  TovaroLibraryImages& images();
  void setImages(std::shared_ptr<TovaroLibraryImages> images) { images_ = std::move(images); }
  // Opens a job's media; the default shows its thumbnail in a dialog.
  std::function<QCoro::Task<void>(TovaroJob)> preview;
  // Thumbnails in flight, so one job is asked once.
  QSet<QString> thumbnailsLoading;

 private:
  TovaroWorkspacePageState* state_;
  std::shared_ptr<TovaroLibraryImages> images_;
};

// A labelled text field of the stage: one line (`lines` 1) or a box of that many lines, at most
// `limit` characters, named `key`; `onChange` gets every edit, and the page updates in place
// around the field (it shows its own text). With `counter` a "n/limit" line that follows it.
QWidget* tovaroCastField(TovaroAssetStageMemory& memory, const QString& key, const QString& label,
                         const QString& text, int lines, int limit, bool enabled,
                         std::function<void(const QString&)> onChange, bool counter = false,
                         QWidget* parent = nullptr);

// Shows `text` in the cast field named `key` under `root` unless it shows it already (so the
// caret of the field being typed into stays), and its enabled state.
void tovaroShowCastField(QWidget* root, const QString& key, const QString& text, bool enabled);
// Sets the select's options unless they are the same ones, and its value.
void tovaroShowOptions(ModalSelectField* field, const QList<ModalSelectOption>& options, const QVariant& value);

// The stage header: the deck chooser (compact: a select with each deck's count; wide: the two
// segments with the list lengths) and Add, made once and following every change in place.
QWidget* tovaroAssetHeader(TovaroWorkspacePageState& state, bool compact, QWidget* parent = nullptr);

// One asset's card (position in the storage list): made for the asset, its sort and whether it
// is hidden, and following every other change of the page in place (texts, locks, the model,
// the reference, the library and the character's tools).
QWidget* tovaroAssetCard(TovaroWorkspacePageState& state, const QString& storage, int position,
                         QWidget* parent = nullptr);

}  // namespace vorlix

namespace vorlix {

// The deck's card at `index`: the asset's card, or the empty deck's invitation.
QWidget* tovaroAssetStageCard(TovaroWorkspacePageState& state, int index, QWidget* parent = nullptr);

}  // namespace vorlix
