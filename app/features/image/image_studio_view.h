#pragma once
// The widgets of the studio, made once per signed-in studio and updated in place by the page.

#include <QFrame>
#include <QLabel>
#include <QList>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

#include <functional>
#include <vector>

#include "app/core/json/json.h"

namespace vorlix {

class DesktopSectionTab;
class ImageMessageCard;
class ImageTileGrid;
class KeyedRows;
class ModalSelectField;
class ProgressSpinner;

struct ImageStudioView {
  QPointer<QWidget> root;
  QLabel* heading = nullptr;
  QList<DesktopSectionTab*> tabs;
  QScrollArea* scroll = nullptr;
  QLabel* subtitle = nullptr;
  ImageMessageCard* error = nullptr;
  ImageMessageCard* readOnly = nullptr;
  QLabel* description = nullptr;
  QLabel* toolTitle = nullptr;
  // Reference section.
  QLabel* referencesTitle = nullptr;
  QLabel* referencesCount = nullptr;
  QWidget* referenceStrip = nullptr;
  KeyedRows* referenceChips = nullptr;
  QPushButton* upload = nullptr;
  ProgressSpinner* uploadSpinner = nullptr;
  QPushButton* galleryPick = nullptr;
  QLabel* referenceNote = nullptr;
  // Prompt.
  QLabel* promptLabel = nullptr;
  QPlainTextEdit* prompt = nullptr;
  QLabel* counter = nullptr;
  // The tool form, made anew only when its shape changes (another tool, language or theme);
  // every other change reaches its controls through these updates.
  QWidget* tools = nullptr;
  std::vector<std::function<void()>> toolUpdates;
  // Model, output ratio and count, made once and updated in place.
  QWidget* settings = nullptr;
  ModalSelectField* modelField = nullptr;
  QLabel* modelNote = nullptr;
  ModalSelectField* ratioField = nullptr;
  ModalSelectField* countField = nullptr;
  QWidget* parameters = nullptr;
  Json parametersShown;
  int parametersRevision = 0;
  QPushButton* reset = nullptr;
  QPushButton* generate = nullptr;
  ProgressSpinner* generateSpinner = nullptr;
  QLabel* assessment = nullptr;
  // Results card.
  QFrame* results = nullptr;
  QLabel* resultsTitle = nullptr;
  QWidget* hiddenNote = nullptr;
  QLabel* hiddenNoteText = nullptr;
  QPushButton* hiddenRetry = nullptr;
  QWidget* batch = nullptr;
  KeyedRows* batchRows = nullptr;
  QWidget* grid = nullptr;
  ImageTileGrid* resultTiles = nullptr;
  QWidget* iconPreview = nullptr;
};

}  // namespace vorlix
