#pragma once
// The assets and storyboard stages of the story workflow panel describe what they show as a
// tree of nodes; the tree is brought onto widgets made once per node and kept by key, so a
// poll, a progress tick or a finished action changes texts and states in place and the
// control a person holds (focus, press, open popup) stays.

#include <QFrame>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace vorlix {

class KeyedRows;

struct StudioViewNode {
  enum class Kind { label, button, row, column, picture, section };
  Kind kind = Kind::label;
  // The widget's object name; with the kind and its place among siblings of the same name,
  // the node's key.
  QString name;
  QString text;                   // a label's text, a button's label, a section's title
  bool enabled = true;            // buttons
  bool flat = false;              // a flat button without variant or icon
  std::function<void()> onClick;  // buttons: the action as of the latest update
  QString url;                    // pictures
  int height = 0;                 // pictures
  bool expand = false;            // takes the free width of its row
  bool endStretch = true;         // rows: keep their widgets at the start edge
  QList<StudioViewNode> children;  // rows, columns and sections
};

namespace studio_nodes {

StudioViewNode label(const QString& text, const QString& name = {});
StudioViewNode row(QList<StudioViewNode> children, const QString& name = {});
StudioViewNode column(QList<StudioViewNode> children, const QString& name = {});
// A list row: the title, and the subtitle under it when given, then the trailing node.
StudioViewNode listRow(const QString& title, const std::optional<QString>& subtitle, const QString& name = {},
                       std::optional<StudioViewNode> trailing = std::nullopt);
// Rows of at most `perRow` widgets each.
StudioViewNode buttonRows(const QList<StudioViewNode>& widgets, int perRow = 4);
StudioViewNode picture(const QString& url, const QString& name, int height);
StudioViewNode flatButton(const QString& text, const QString& name, bool enabled, std::function<void()> onClick);
StudioViewNode section(const QString& title, QList<StudioViewNode> children, const QString& name = {});

}  // namespace studio_nodes

// A box of nodes, made once, whose children follow the nodes handed to sync().
class StudioNodeBox : public QWidget {
 public:
  // `makeSection` makes a section card (heading at layout index 0, `titled` sets its title).
  using MakeSection = std::function<QFrame*()>;
  using TitleSection = std::function<void(QFrame*, const QString&)>;
  StudioNodeBox(MakeSection makeSection, TitleSection titleSection, QWidget* parent = nullptr);

  void sync(const QList<StudioViewNode>& nodes);

 private:
  MakeSection makeSection_;
  TitleSection titleSection_;
  KeyedRows* rows_ = nullptr;
};

}  // namespace vorlix
