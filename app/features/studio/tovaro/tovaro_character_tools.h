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

namespace vorlix {

class TovaroAssetStageMemory;

namespace tovaro {

inline constexpr int kCostumeLimit = 20;
inline constexpr int kCheckedReferenceLimit = 7;

}  // namespace tovaro

// What the asset card hands the character's tools on each repaint.
struct TovaroCharacterToolsInputs {
  Json draft = Json::object();
  Json asset = Json::object();
  std::vector<TovaroJob> jobs;  // without the hidden ones
  QList<TovaroModel> audioModels;
  bool readOnly = false;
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
  std::function<void()> repaint;  // after a change of the tools' own state
};

// The costume, look and voice tools of one character (identity "character-tools:" and the
// asset id). They edit nothing themselves: every change is a patch of the character's detail
// record, every generation goes through the workspace. This state outlives the repaints.
class TovaroCharacterToolsState : public QObject {
  Q_OBJECT
 public:
  explicit TovaroCharacterToolsState(TovaroAssetStageMemory& memory);

  QWidget* build(TovaroCharacterToolsInputs inputs, QWidget* parent);
  // The document and the asset row of now: a keystroke into one of the panel's fields changes
  // them without a new build, and the next edit starts from them.
  void follow(const Json& draft, const Json& asset) {
    inputs_.draft = draft;
    inputs_.asset = asset;
  }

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
  QWidget* candidate(const TovaroJob& job, QWidget* parent);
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
};

}  // namespace vorlix
