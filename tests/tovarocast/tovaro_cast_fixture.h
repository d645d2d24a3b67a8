#pragma once
// The characters-and-scenes stage over the stand-in studio: the seeded cast project opened in a
// workspace state, its cards built as the page builds them, and the controls found by name.

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

#include <memory>

#include "app/core/widgets/modal_select_field.h"
#include "app/features/studio/tovaro/tovaro_stage_assets.h"
#include "tests/support/fake_file_dialogs.h"
#include "tests/tovaroworkspace/tovaro_workspace_fixture.h"

namespace vorlix::test {

class TovaroCastTest : public TovaroWorkspaceTest {
 protected:
  std::unique_ptr<TovaroWorkspacePageState> openCast() {
    cast = seedDemoTovaroCast(env.platform.state(), org);
    auto state = open(await(service->project(org, cast.projectId)));
    TovaroAssetStageMemory::of(*state).fileDialogs = &dialogs;
    return state;
  }

  // The card of the row at `position` of `storage`, in a window of its own.
  QWidget* card(TovaroWorkspacePageState& state, const QString& storage, int position) {
    window = std::make_unique<QWidget>();
    QWidget* out = tovaroAssetCard(state, storage, position, window.get());
    return out;
  }

  template <typename T = QWidget>
  static T* named(QWidget* root, const QString& name) {
    return root ? root->findChild<T*>(name) : nullptr;
  }

  // The texts of every label under `root`.
  static QStringList labels(QWidget* root) {
    QStringList out;
    for (const QLabel* label : root->findChildren<QLabel*>()) out << label->text();
    return out;
  }

  StandInTovaroCast cast;
  FakeFileDialogs dialogs;
  std::unique_ptr<QWidget> window;
};

}  // namespace vorlix::test
