#pragma once

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

#include "app/core/json/json.h"
#include "app/platform/keyed_rows.h"

namespace vorlix {

class TovaroWorkspacePageState;

// Where a library stands in the workspace: the asset at `position` of the `storage` list.
struct TovaroLibraryInputs {
  QString storage;
  int position = 0;
  QString orgId;
  QString projectId;
  QString assetId;
  bool readOnly = false;  // the page's shared lock
};

// The uploaded image library of one asset: at most 30 images with a cover, kept in the asset's
// detail record ("images" of {"key", "name"}, "coverKey"); every change is a patch the workspace
// writes into its draft. This is the state that outlives the card (its identity is "library",
// the organisation, the project and the asset); `build` makes the section, `update` shows the
// inputs of now in it in place, the images kept by key.
class TovaroLibraryState : public QObject {
  Q_OBJECT
 public:
  explicit TovaroLibraryState(TovaroWorkspacePageState& page);

  // The section for these inputs; loads when new inputs need addresses it lacks.
  QWidget* build(const TovaroLibraryInputs& inputs, QWidget* parent);
  void update(const TovaroLibraryInputs& inputs);

  QCoro::Task<void> load();
  QCoro::Task<void> upload(QWidget* context);
  void setCover(const QString& key);
  void remove(const QString& key);
  void open(const QString& key);

  const QMap<QString, QString>& urls() const { return urls_; }
  const std::optional<QString>& error() const { return error_; }
  bool uploading() const { return uploading_; }
  int loadGeneration() const { return loadGeneration_; }

 private:
  Json details() const;
  Json images() const;
  bool canAuthor() const;
  void change(const Json& patch);
  void repaint();
  void take(const TovaroLibraryInputs& inputs);
  void refresh();
  // The page's draft and asset are the ones an upload started from.
  QString documentToken() const;

  QPointer<TovaroWorkspacePageState> page_;
  TovaroLibraryInputs inputs_;
  bool built_ = false;
  QPointer<QWidget> box_;  // the section last built
  QPointer<KeyedRows> rows_;
  QMap<QString, QString> urls_;
  QStringList requestedKeys_;  // of the latest load, so keys the server does not know are asked once
  std::optional<QString> error_;
  bool uploading_ = false;
  int loadGeneration_ = 0;
};

}  // namespace vorlix
