#pragma once
// The widgets of the studio, made once per signed-in studio and updated in place by the page.

#include <QFrame>
#include <QLabel>
#include <QList>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

#include "app/core/json/json.h"

namespace vorlix {

class DesktopSectionTab;
class ImageMessageCard;
class KeyedRows;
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
  // Parts made anew only when what they show changed.
  QWidget* tools = nullptr;
  QWidget* settings = nullptr;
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
  QWidget* iconPreview = nullptr;
};

}  // namespace vorlix
