#pragma once
// Pieces the workspace stages share: the labelled text field, the reportable text block and the
// 180 px job poster with its six-entry thumbnail cache.

#include <QImage>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/core/async/shared_future.h"
#include "app/core/json/json.h"
#include "app/features/studio/shared/tovaro/tovaro_models.h"

namespace vorlix {

class TovaroWorkspacePageState;

// A labelled text field: `lines` 1 is one line, more is a box of at least 3 lines; input stops at
// `maxLength`. Enabled unless the page is blocked (`shared`: unless anything shared is). Each
// change runs `onChanged` and the selection sync; the page redraws once the field loses the
// focus (or on Enter in a one-line field), so typing is never cut off by a redraw.
QWidget* tovaroField(TovaroWorkspacePageState& state, const QString& label, const QString& value,
                     std::function<void(const QString&)> onChanged, const QString& fieldKey = QString(),
                     int lines = 1, int maxLength = 120, bool shared = false, QWidget* parent = nullptr);

// Reportable generated text: `children` (or, once the text of `kind` is reported, the hidden
// notice), then an end-aligned row with the report button (when `report` and the value holds
// non-blank text) and `actions`.
QWidget* tovaroTextOutput(TovaroWorkspacePageState& state, const QString& kind, const Json& value,
                          QList<QWidget*> children, const QString& key, QList<QWidget*> actions = {},
                          bool report = true, const std::optional<QString>& sourceJobId = std::nullopt,
                          QWidget* parent = nullptr);

// The thumbnails the posters show, by job id, oldest first; at most six. A pending one is kept,
// so a redraw never fetches again.
class TovaroPosterCache : public QObject {
  Q_OBJECT

 public:
  static constexpr int kLimit = 6;
  static constexpr int kDecodeWidth = 640;

  explicit TovaroPosterCache(QObject* parent = nullptr) : QObject(parent) {}
  // The cache the state owns, made on first use.
  static TovaroPosterCache& of(TovaroWorkspacePageState& state);

  // The job's thumbnail, decoded at 640 px wide off the UI thread; started when missing (the
  // oldest entry goes first when six are kept).
  SharedFuture<QImage> poster(TovaroWorkspacePageState& state, const QString& jobId);
  QStringList keys() const;

 private:
  QList<QPair<QString, SharedFuture<QImage>>> entries_;
};

// Decodes image bytes scaled to `width` (keeping the shape); a null image when they are not one.
QImage tovaroDecodeScaled(const QByteArray& bytes, int width);

// The 180 px poster "tovaro-shot-poster-<label>" of `job`: its thumbnail (a play badge over
// playable media), "尚未生成镜头画面"/"Not generated" without a job, "封面暂不可用"/"Cover
// unavailable" when it fails; a click opens `onOpen`.
QWidget* tovaroMediaPoster(TovaroWorkspacePageState& state, const QString& label, const std::optional<TovaroJob>& job,
                           std::function<void()> onOpen, QWidget* parent = nullptr);

}  // namespace vorlix
