#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

#include "app/core/json/json.h"
#include "app/features/image/image_models.h"
#include "app/features/image/image_tiles.h"

namespace vorlix {

// One job of a batch (a merchandise product, a styling look): its card's label, the scenario
// configuration it sends, and how far it got. Never changed in place: copyWith makes the next.
struct ImageBatchItem {
  QString id;     // unique within the batch
  QString label;
  Json config = Json::object();
  QString status = QStringLiteral("creating");  // "creating", "running", "succeeded", "failed"
  std::optional<QString> jobId;
  QList<ImageGenerationResult> results;
  std::optional<QString> error;
  // Its job's polls fail for now (an outage); polling goes on.
  bool reconnecting = false;

  struct Changes {
    std::optional<QString> status;
    std::optional<QString> jobId;
    std::optional<QList<ImageGenerationResult>> results;
    std::optional<QString> error;
    std::optional<bool> reconnecting;
    bool clearJobId = false;
    bool clearError = false;
  };
  // The same item with the given values; the clear flags win over a given value.
  ImageBatchItem copyWith(const Changes& changes) const;
};

// Columns of the results grid offered this width: 3 from 720 px, else 2.
int imageResultGridColumns(int width);

// Result tiles placed by the width the grid gets (10 px gaps, cells 0.82 times as wide as
// high), as tall as its rows; it does not scroll by itself.
class ImageResultGrid : public ImageTileGrid {
  Q_OBJECT

 public:
  explicit ImageResultGrid(QWidget* parent = nullptr);

  void addTile(QWidget* tile) { appendTile(tile); }
};

}  // namespace vorlix
