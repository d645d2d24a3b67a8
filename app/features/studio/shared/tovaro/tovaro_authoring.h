#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

#include <qcoro/qcorotask.h>

#include "app/core/json/json.h"
#include "app/platform/system/clock.h"

class QPushButton;

namespace vorlix {

// Keeps the episode row's script ("number", "script", optional "title") in the document's script
// history ("webDetails"."scriptVersions", newest first) unless it is blank or already kept for
// that episode.
void tovaroRememberScript(Json& document, const Json& episode, const Clock& clock = SystemClock::instance());

// The row of buttons under the script editor: "Script history" (browse and restore earlier
// scripts of the current episode) and "Finalize episode". It edits the workspace's working copy
// in place and calls `onChanged` after each change; the workspace makes a new one whenever the
// organisation, the project or the episode changes, and calls `refresh` when it repaints.
class TovaroScriptTools : public QWidget {
  Q_OBJECT

 public:
  TovaroScriptTools(Json* document, bool readOnly, std::function<void()> onChanged, QWidget* parent = nullptr,
                    const Clock& clock = SystemClock::instance());

  void setReadOnly(bool readOnly);
  bool isReadOnly() const { return readOnly_; }
  void setDocument(Json* document);
  // Re-reads the document (the finalize button's text and state).
  void refresh();

  QPushButton* historyButton() const { return history_; }
  QPushButton* finalizeButton() const { return finalize_; }

  // Whether the current episode's stored final script is exactly its current script.
  static bool finalized(const Json& document);

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void finalizeEpisode();
  QCoro::Task<void> showHistory();
  QString text(const char16_t* zh, const char16_t* en) const;

  Json* document_;
  bool readOnly_;
  std::function<void()> onChanged_;
  const Clock& clock_;
  QPushButton* history_;
  QPushButton* finalize_;
};

}  // namespace vorlix
