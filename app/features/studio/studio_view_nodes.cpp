/*
 * Turns a tree of StudioViewNode descriptions into widgets and keeps those widgets in step with
 * later trees. Callers build nodes with the studio_nodes helpers and hand the whole list to
 * StudioNodeBox::sync, which gives each node a key and passes the keys to KeyedRows. Construction
 * and refresh are split: make sets up the parts that stay fixed, update fills in texts, actions
 * and pictures. Rows, columns and sections carry a KeyedRows of their own, so update recurses
 * through them down the tree.
 */
#include "app/features/studio/studio_view_nodes.h"

#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include <utility>

#include "app/core/cache/cached_network_image.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/platform/keyed_rows.h"

namespace vorlix {

namespace {

// The name under which make leaves a container's KeyedRows and update finds it again.
const QString kRowsName = QStringLiteral("studio-node-rows");

// A button whose press runs the action of the latest update, not the one it was made with.
class NodeButton : public QPushButton {
 public:
  // Connected once; the action is looked up at the press. The local copy keeps the callable alive
  // while it runs, even if running it leads to a sync that assigns onClick anew.
  NodeButton() {
    connect(this, &QPushButton::clicked, this, [this] {
      if (auto run = onClick) run();
    });
  }
  std::function<void()> onClick;
};

// Goes into the key, so nodes of different kinds never share one, even under the same name.
QString kindTag(StudioViewNode::Kind kind) {
  switch (kind) {
    case StudioViewNode::Kind::label: return QStringLiteral("label");
    case StudioViewNode::Kind::button: return QStringLiteral("button");
    case StudioViewNode::Kind::row: return QStringLiteral("row");
    case StudioViewNode::Kind::column: return QStringLiteral("column");
    case StudioViewNode::Kind::picture: return QStringLiteral("picture");
    case StudioViewNode::Kind::section: return QStringLiteral("section");
  }
  return QString();
}

// Holds references, so it must not outlive the box's callbacks; sync makes one on the stack per
// call.
struct Context {
  const StudioNodeBox::MakeSection& makeSection;
  const StudioNodeBox::TitleSection& titleSection;
};

void syncChildren(KeyedRows* rows, const QList<StudioViewNode>& nodes, const Context& context);

// Sets what update never touches again: flat, name, expand and endStretch. A later node with the
// same key but other values for these leaves an existing widget as it was.
QWidget* make(const StudioViewNode& node, const Context& context) {
  QWidget* widget = nullptr;
  QBoxLayout* layout = nullptr;
  int first = 0;
  switch (node.kind) {
    case StudioViewNode::Kind::label: {
      auto* label = new QLabel;
      label->setWordWrap(true);
      label->setTextFormat(Qt::PlainText);
      widget = label;
      break;
    }
    case StudioViewNode::Kind::button: {
      auto* b = new NodeButton;
      if (node.flat) {
        b->setFlat(true);
      } else {
        // A tonal button with the play arrow: what a section can run.
        setButtonVariant(b, ButtonVariant::tonal);
        b->setIcon(AppIcon::icon(0xE13C));  // play
      }
      widget = b;
      break;
    }
    case StudioViewNode::Kind::row:
    case StudioViewNode::Kind::column: {
      widget = new QWidget;
      if (node.kind == StudioViewNode::Kind::row) {
        layout = new QHBoxLayout(widget);
        layout->setSpacing(8);
      } else {
        layout = new QVBoxLayout(widget);
      }
      layout->setContentsMargins(0, 0, 0, 0);
      // Goes in before any child; the rows start at index 0, ahead of it, so the spare width
      // gathers at the end.
      if (node.kind == StudioViewNode::Kind::row && node.endStretch) layout->addStretch(1);
      break;
    }
    case StudioViewNode::Kind::picture: {
      auto* image = new CachedNetworkImage;
      image->setFit(ImageFit::contain);
      widget = image;
      break;
    }
    case StudioViewNode::Kind::section: {
      QFrame* card = context.makeSection();
      widget = card;
      // The cast is unchecked: makeSection must return a card whose layout is a QBoxLayout with
      // the heading at index 0.
      layout = static_cast<QBoxLayout*>(card->layout());
      first = 1;  // after the heading
      break;
    }
  }
  if (!node.name.isEmpty()) widget->setObjectName(node.name);
  if (node.expand) widget->setSizePolicy(QSizePolicy::Expanding, widget->sizePolicy().verticalPolicy());
  if (layout) {
    auto* rows = new KeyedRows(layout, first, widget);
    rows->setObjectName(kRowsName);
  }
  return widget;
}

// The casts rely on the key: it contains the kind, so the widget found under it was made for that
// kind.
void update(QWidget* widget, const StudioViewNode& node, const Context& context) {
  switch (node.kind) {
    case StudioViewNode::Kind::label: {
      auto* label = static_cast<QLabel*>(widget);
      if (label->text() != node.text) label->setText(node.text);
      return;
    }
    case StudioViewNode::Kind::button: {
      auto* b = static_cast<NodeButton*>(widget);
      if (b->text() != node.text) b->setText(node.text);
      b->setEnabled(node.enabled);
      // Replaced on each update, since std::function can't be compared and an old one may hold
      // outdated captures.
      b->onClick = node.onClick;
      return;
    }
    case StudioViewNode::Kind::picture: {
      auto* image = static_cast<CachedNetworkImage*>(widget);
      image->setFixedHeight(node.height);
      if (image->url() != node.url) image->setUrl(node.url);
      return;
    }
    case StudioViewNode::Kind::section:
      context.titleSection(static_cast<QFrame*>(widget), node.text);
      [[fallthrough]];
    case StudioViewNode::Kind::row:
    case StudioViewNode::Kind::column:
      // Direct children only: nested containers have a KeyedRows of the same name, which a
      // recursive search could return instead.
      syncChildren(widget->findChild<KeyedRows*>(kRowsName, Qt::FindDirectChildrenOnly), node.children, context);
      return;
  }
}

void syncChildren(KeyedRows* rows, const QList<StudioViewNode>& nodes, const Context& context) {
  if (!rows) return;
  // A node's key: its kind, its name and its place among the siblings of that kind and name.
  QStringList keys;
  // Points into the caller's list, which has to stay unchanged until the sync returns.
  QHash<QString, const StudioViewNode*> byKey;
  QHash<QString, int> seen;
  for (const StudioViewNode& node : nodes) {
    const QString base = kindTag(node.kind) + u':' + node.name;
    // Counts from 0 per kind and name: label "a", button "a", label "a" give label:a#0,
    // button:a#0, label:a#1. If the first label goes, the second becomes label:a#0, so siblings
    // that come and go need distinct names to keep their widgets.
    const QString key = base + u'#' + QString::number(seen[base]++);
    keys.append(key);
    byKey.insert(key, &node);
  }
  rows->sync(
      keys, [&](const QString& key) { return make(*byKey.value(key), context); },
      [&](QWidget* widget, const QString& key) { update(widget, *byKey.value(key), context); });
}

}  // namespace

namespace studio_nodes {

StudioViewNode label(const QString& text, const QString& name) {
  StudioViewNode node;
  node.kind = StudioViewNode::Kind::label;
  node.text = text;
  node.name = name;
  return node;
}

StudioViewNode row(QList<StudioViewNode> children, const QString& name) {
  StudioViewNode node;
  node.kind = StudioViewNode::Kind::row;
  node.name = name;
  node.children = std::move(children);
  return node;
}

StudioViewNode column(QList<StudioViewNode> children, const QString& name) {
  StudioViewNode node;
  node.kind = StudioViewNode::Kind::column;
  node.name = name;
  node.children = std::move(children);
  return node;
}

// The texts sit in an expanding column, which pushes the trailing node to the far edge.
StudioViewNode listRow(const QString& title, const std::optional<QString>& subtitle, const QString& name,
                       std::optional<StudioViewNode> trailing) {
  QList<StudioViewNode> texts{label(title, QStringLiteral("studio-row-title"))};
  if (subtitle) texts.append(label(*subtitle, QStringLiteral("studio-row-subtitle")));
  StudioViewNode textColumn = column(std::move(texts));
  textColumn.expand = true;
  QList<StudioViewNode> parts{std::move(textColumn)};
  if (trailing) parts.append(std::move(*trailing));
  StudioViewNode node = row(std::move(parts), name);
  // A stretch here would compete with the text column for the spare width.
  node.endStretch = false;
  return node;
}

// Cuts the list into rows of perRow, the last taking the rest: 5 widgets with perRow 2 start rows
// at 0, 2 and 4, holding 2, 2 and 1. perRow must be above zero, or the loop never advances. An
// empty list gives an empty column.
StudioViewNode buttonRows(const QList<StudioViewNode>& widgets, int perRow) {
  QList<StudioViewNode> rows;
  for (qsizetype i = 0; i < widgets.size(); i += perRow) rows.append(row(widgets.mid(i, perRow)));
  return column(std::move(rows));
}

StudioViewNode picture(const QString& url, const QString& name, int height) {
  StudioViewNode node;
  node.kind = StudioViewNode::Kind::picture;
  node.url = url;
  node.name = name;
  node.height = height;
  return node;
}

// onClick may be empty; the press then does nothing.
StudioViewNode flatButton(const QString& text, const QString& name, bool enabled, std::function<void()> onClick) {
  StudioViewNode node;
  node.kind = StudioViewNode::Kind::button;
  node.flat = true;
  node.text = text;
  node.name = name;
  node.enabled = enabled;
  node.onClick = std::move(onClick);
  return node;
}

// The title travels in the node's text, which update hands to titleSection.
StudioViewNode section(const QString& title, QList<StudioViewNode> children, const QString& name) {
  StudioViewNode node;
  node.kind = StudioViewNode::Kind::section;
  node.text = title;
  node.name = name;
  node.children = std::move(children);
  return node;
}

}  // namespace studio_nodes

StudioNodeBox::StudioNodeBox(MakeSection makeSection, TitleSection titleSection, QWidget* parent)
    : QWidget(parent), makeSection_(std::move(makeSection)), titleSection_(std::move(titleSection)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  rows_ = new KeyedRows(column, 0, this);
}

// Takes the full list each time, not a change to the previous one.
void StudioNodeBox::sync(const QList<StudioViewNode>& nodes) {
  const Context context{makeSection_, titleSection_};
  syncChildren(rows_, nodes, context);
}

}  // namespace vorlix
