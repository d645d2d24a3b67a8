#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "app/core/json/json.h"
#include "app/features/studio/tovaro/tovaro_relationship_graph.h"

class QEvent;
class QShowEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace vorlix {

class AppBar;
class FileDialogs;
class KeyedRows;
class ModalSelectField;

// What the relationships page shows, derived from the draft and the user's list.
struct TovaroRelationshipData {
  TovaroGraphNodes characters;        // id -> name, later equal ids replacing the name
  Json scriptRelations = Json::array();  // the kept ones, each with "from" and "to"
  std::vector<TovaroRelationshipEdge> edges;  // directed ones, or else the shared shots
  bool sharedShots = false;           // the edges are co-appearances
  std::optional<QString> focus;       // only a known character
  std::vector<TovaroRelationshipEdge> visible;
  TovaroGraphNodes nodes;             // the graph's: all, or the focus and its neighbours
  QString nameOf(const QString& id) const;  // the id itself when unknown
  bool known(const QString& id) const;
};
TovaroRelationshipData tovaroRelationshipData(const Json& draft, const Json& userRelationships,
                                              const std::optional<QString>& focus, bool chinese);

// The character relationships of a project: the graph, the relations from the script, the
// shared shots when there is nothing else, and the user's own list with its editor. It works on
// a copy; "Apply to draft" pops the route with the edited list (encoded JSON text) while
// `canAuthor` holds, any other way back pops with nothing.
class TovaroRelationshipsPage : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxRelationships = 200;
  static constexpr int kLabelLength = 120;
  static constexpr int kDescriptionLength = 2000;

  TovaroRelationshipsPage(Json draft, std::function<bool()> canAuthor, FileDialogs& dialogs,
                          QWidget* parent = nullptr);

  const Json& relationships() const { return edges_; }
  TovaroRelationshipData data() const;
  std::optional<QString> from;
  std::optional<QString> to;
  std::optional<QString> editingId;
  std::optional<QString> focus;

  bool canSave() const;
  void save();
  void edit(const QString& id);
  void remove(const QString& id);
  void apply();
  void setFocusCharacter(std::optional<QString> id);
  QLineEdit* labelField() const { return label_; }
  QPlainTextEdit* descriptionField() const { return description_; }
  TovaroRelationshipGraph* graph() const { return graph_; }
  // Brings the page in line with the state, in place: the rows through their keys.
  void rebuild();

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void build();
  void makeEditor();
  QWidget* makeRow(const QString& key);

  Json draft_;
  Json edges_ = Json::array();
  std::function<bool()> canAuthor_;
  FileDialogs* dialogs_;
  QVBoxLayout* contentLayout_ = nullptr;
  bool built_ = false;
  bool shownOnce_ = false;
  AppBar* appBar_ = nullptr;
  QPushButton* applyButton_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  QLabel* noneLabel_ = nullptr;
  ModalSelectField* focusSelect_ = nullptr;
  QLabel* countLabel_ = nullptr;
  QLabel* emptyLabel_ = nullptr;
  KeyedRows* rows_ = nullptr;
  QWidget* editor_ = nullptr;
  ModalSelectField* fromSelect_ = nullptr;
  ModalSelectField* toSelect_ = nullptr;
  QPointer<TovaroRelationshipGraph> graph_;
  QLineEdit* label_;
  QPlainTextEdit* description_;
  QPushButton* saveButton_ = nullptr;
  QWidget* applyBar_ = nullptr;
};

}  // namespace vorlix
