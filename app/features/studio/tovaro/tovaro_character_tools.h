#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <vector>

#include "app/core/json/json.h"
#include "app/features/studio/shared/tovaro/tovaro_models.h"
#include "app/platform/keyed_rows.h"

namespace vorlix {

class TovaroAssetStageMemory;

namespace tovaro {

inline constexpr int kCostumeLimit = 20;
inline constexpr int kCheckedReferenceLimit = 7;

}  // namespace tovaro

// What the asset card hands the character's tools on each change.
struct TovaroCharacterToolsInputs {
  Json draft = Json::object();
  Json asset = Json::object();
  std::vector<TovaroJob> jobs;  // without the hidden ones
  QList<TovaroModel> audioModels;
  bool readOnly = false;
  // The lock of the text fields: looser than `readOnly` (a save the person asked for or a poll
  // leaves them open); none: `readOnly`.
  std::optional<bool> typingLocked;
  std::optional<QString> imageModel;
  std::optional<TovaroJob> currentReference;
  std::function<void(Json patch)> onChange;
  // The same for a keystroke into one of the panel's fields, which shows its own text; none:
  // `onChange`.
  std::function<void(Json patch)> onType;
  std::function<void(QString kind, Json extra)> onGenerate;
  std::function<void(QString jobId)> onAdoptLook;
  std::function<void(TovaroJob job)> onPreview;
  std::function<QCoro::Task<QByteArray>(TovaroJob job)> loadThumbnail;
  // The delete question: title, body, confirm label; true only for the confirm button.
  std::function<QCoro::Task<bool>(QString, QString, QString)> confirm;
  std::function<void()> repaint;  // after a change of the tools' own state (the page then calls `update`)
};

// The costume, look and voice tools of one character (identity "character-tools:" and the
// asset id). They edit nothing themselves: every change is a patch of the character's detail
// record, every generation goes through the workspace. This state outlives the card; the panel
// is made once by `build` and follows every change in place through `update`.
class TovaroCharacterToolsState : public QObject {
  Q_OBJECT
 public:
  explicit TovaroCharacterToolsState(TovaroAssetStageMemory& memory);

  // Makes the panel and shows `inputs` in it.
  QWidget* build(TovaroCharacterToolsInputs inputs, QWidget* parent);
  // Shows the inputs of now in the panel last built: texts, enabled states, the selected
  // costume's editor and the candidates and voice jobs, kept by id.
  void update(TovaroCharacterToolsInputs inputs);

  // --- the rules, for the controls and the tests ---
  Json details() const;
  Json costumes() const;
  std::optional<Json> costume() const;  // the selected one
  bool current(const TovaroJob& job) const;
  std::vector<TovaroJob> costumeJobs(const QString& stage) const;
  QStringList lookReferences() const;
  bool canGenerateReference() const;
  bool canGenerateLook() const;
  bool canGenerateVoice() const;
  std::optional<TovaroModel> shownModel() const;

  void select(const QString& costumeId);
  void addCostume();
  void edit(const QString& field, const QString& text);
  void check(const QString& jobId, bool checked);
  QCoro::Task<void> removeCostume();
  void setVoice(const char* key, const QString& value);
  void generateReference();
  void generateLook();
  void generateVoice();

  const std::optional<QString>& selectedCostumeId() const { return selected_; }
  const QSet<QString>& checkedReferences() const { return checked_; }
  const TovaroCharacterToolsInputs& inputs() const { return inputs_; }

 private:
  QString assetId() const;
  QString text(const char16_t* zh, const char16_t* en) const;
  const TovaroJob* job(const QString& id) const;
  bool typingLocked() const { return inputs_.typingLocked.value_or(inputs_.readOnly); }
  void refresh();
  QWidget* candidate(const QString& jobId, QWidget* parent);
  void showCandidate(QWidget* card, const TovaroJob& job);
  QWidget* editor(const QString& costumeId, QWidget* parent);
  void showEditor(QWidget* editor);
  void requestThumbnail(const TovaroJob& job);
  QCoro::Task<void> fetchThumbnail(TovaroJob job);

  TovaroAssetStageMemory* memory_;
  TovaroCharacterToolsInputs inputs_;
  bool chinese_ = false;
  std::optional<QString> selected_;
  QSet<QString> checked_;
  // By job id: the bytes once loaded (empty when the load failed); absent while loading.
  QMap<QString, QByteArray> thumbnails_;
  QSet<QString> thumbnailsAsked_;
  // The panel last built and its lists.
  QPointer<QWidget> panel_;
  QPointer<KeyedRows> editorRows_;
  QPointer<KeyedRows> referenceRows_;
  QPointer<KeyedRows> lookRows_;
  QPointer<KeyedRows> voiceRows_;
};

}  // namespace vorlix
