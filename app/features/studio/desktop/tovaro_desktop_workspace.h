#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "app/core/json/json.h"
#include "app/features/studio/shared/tovaro/tovaro_models.h"

namespace vorlix {

// The episode manager of the workspace: the header with "Add episode", "Save episodes", then
// one card per episode with its figures (groups, sub-shots, seconds), its readiness (shots with
// a finished storyboard image and video of the episode's current version), five lines of its
// script and the buttons that open it. It holds no state; a missing action disables its buttons.
class TovaroDesktopEpisodes : public QWidget {
  Q_OBJECT
 public:
  using OpenEpisode = std::function<void(qint64 number, std::optional<int> stage)>;

  TovaroDesktopEpisodes(const Json& document, const std::vector<TovaroJob>& jobs, OpenEpisode onOpenEpisode,
                        std::function<void()> onAddEpisode, std::function<void()> onSave,
                        std::function<QString(const Json& episode)> episodeName, QWidget* parent = nullptr);

  // "2 groups · 3 shots · 10s" for the episode `number` of `document`.
  static QString figures(const Json& document, qint64 number, bool chinese);
  // Distinct shot ids with a succeeded job of `kind` that matches one of the episode's shots.
  static int ready(const Json& document, qint64 number, const std::vector<TovaroJob>& jobs, const QString& kind);
};

}  // namespace vorlix
