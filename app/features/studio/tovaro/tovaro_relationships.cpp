/*
 * Turns a draft's characters, their script relations and a user's own list into one relationship
 * view, and runs the page that shows and edits it. `tovaroRelationshipData` derives characters,
 * edges, focus and graph nodes from scratch on each call; the page calls it through `data()`
 * instead of keeping a derived copy. Edits change only `edges_`, the editing state or the focus
 * and then call `rebuild`, which fills the existing widgets and matches rows by key. The widgets
 * come in steps: the constructor, then `build` on the first `rebuild`, then `makeEditor` once
 * authoring is allowed. Nothing leaves the page until `apply` pops its route with the list.
 */
#include "app/features/studio/tovaro/tovaro_relationships.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

#include "app/core/text/app_strings.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/studio/shared/tovaro/tovaro_models.h"
#include "app/features/studio/shared/tovaro/tovaro_strings.h"
#include "app/features/studio/shared/tovaro/tovaro_values.h"
#include "app/platform/keyed_rows.h"
#include "app/platform/navigator.h"
#include "app/platform/page_scaffold.h"

namespace vorlix {

namespace {

// Anything that is not a string reads as empty, so callers treat a wrongly typed field like a
// blank one instead of handling a type error.
QString text(const Json& value) { return value.is_string() ? jsonToQString(value) : QString(); }

// Turns a thrown `tovaroAssetId` into an empty id, which the character step skips, so one
// malformed row can't stop the whole page.
QString assetId(const Json& row) {
  try {
    return tovaroAssetId(row);
  } catch (const std::exception&) {
    return {};
  }
}

// Pops only while the widget's own route is the current one. Outside a route, or with another
// route on top, nothing happens, so the value can't be handed back in place of another route's
// result.
void popWith(QWidget* from, const QVariant& value) {
  if (Route* route = Navigator::routeOf(from); route && route->isCurrent()) route->navigator()->pop(value);
}

}  // namespace

QString TovaroRelationshipData::nameOf(const QString& id) const {
  for (const auto& row : characters) {
    if (row.first == id) return row.second;
  }
  return id;
}

// An empty id is not known, because rows without an id are left out of `characters`. The checks on
// `from`, `to` and `target` rely on this to reject blank or wrongly typed values.
bool TovaroRelationshipData::known(const QString& id) const {
  return std::any_of(characters.begin(), characters.end(), [&](const auto& row) { return row.first == id; });
}

// The steps run in a fixed order: characters first, since later steps test ids with `known`, then
// directed edges, then shared shots only if there are none, and last the focus, which filters
// whatever edges resulted. An unknown focus is dropped and everything is shown.
TovaroRelationshipData tovaroRelationshipData(const Json& draft, const Json& userRelationships,
                                              const std::optional<QString>& focus, bool chinese) {
  TovaroRelationshipData out;
  // 1. Characters.
  std::vector<const Json*> rows;
  // All characters are gathered before any relation is read, so a relation may target a character
  // that stands later in the draft.
  const Json& characters = tovaro::field(draft, "characters");
  if (characters.is_array()) {
    for (const Json& row : characters) {
      if (!row.is_object()) continue;
      const Json& type = tovaro::field(row, "assetType");
      // A row whose type reads as null counts as a character; only a different type excludes it.
      if (!type.is_null() && type != Json("character")) continue;
      const QString id = assetId(row);
      if (id.isEmpty()) continue;
      // Repeated ids all stay in `rows`, so the relations of each such row are read, while
      // `characters` holds the id once, at its first place with the last name.
      rows.push_back(&row);
      const QString name = text(tovaro::field(row, "name"));
      auto it = std::find_if(out.characters.begin(), out.characters.end(), [&](const auto& c) { return c.first == id; });
      if (it != out.characters.end()) it->second = name;
      else out.characters.append({id, name});
    }
  }
  // 2. Script relations.
  for (const Json* row : rows) {
    const QString id = assetId(*row);
    const Json& relations = tovaro::field(*row, "relations");
    if (!relations.is_array()) continue;
    for (const Json& relation : relations) {
      if (!relation.is_object()) continue;
      const QString target = text(tovaro::field(relation, "target"));
      const Json& label = tovaro::field(relation, "label");
      // Drops relations to oneself, to unknown characters, or without a visible label. What
      // remains also passes the checks in `directed`, so each kept script relation gives exactly
      // one edge.
      if (target == id || !out.known(target) || !label.is_string() || jsonToQString(label).trimmed().isEmpty()) continue;
      // The copy keeps the relation's other fields, such as "desc", which `rebuild` reads for the
      // row's subtitle.
      Json kept = relation;
      kept["from"] = id.toStdString();
      kept["to"] = target.toStdString();
      out.scriptRelations.push_back(std::move(kept));
    }
  }
  // 3. Directed edges.
  const auto directed = [&](const Json& entry) {
    const QString from = text(tovaro::field(entry, "from"));
    const QString to = text(tovaro::field(entry, "to"));
    const Json& label = tovaro::field(entry, "label");
    if (!out.known(from) || !out.known(to) || from == to || !label.is_string()) return;
    out.edges.push_back({true, from, jsonToQString(label), to});
  };
  // Script edges come before the user's, and this order carries through to `visible` and the
  // nodes.
  for (const Json& entry : out.scriptRelations) directed(entry);
  if (userRelationships.is_array()) {
    for (const Json& entry : userRelationships) {
      if (entry.is_object()) directed(entry);
    }
  }
  // 4. Shared shots, only without any directed edge.
  if (out.edges.empty()) {
    // `counts` is sorted by pair, so `order` separately remembers the order in which pairs first
    // appeared, and the edges follow that.
    std::vector<QPair<QString, QString>> order;
    std::map<QPair<QString, QString>, int> counts;
    for (const Json& episode : tovaroEpisodes(tovaroSyncEpisodes(draft))) {
      const Json& shots = tovaro::field(episode, "shots");
      if (!shots.is_array()) continue;
      for (const Json& shot : shots) {
        QStringList ids;
        const Json& listed = tovaro::field(shot, "characterIds");
        if (!listed.is_array()) continue;
        for (const Json& id : listed) {
          const QString value = text(id);
          // A character listed twice in one shot counts once there; otherwise it would be paired
          // with itself.
          if (id.is_string() && out.known(value) && !ids.contains(value)) ids << value;
        }
        // QString's order compares UTF-16 code units.
        std::sort(ids.begin(), ids.end(), [](const QString& a, const QString& b) { return a < b; });
        // Sorted ids give each pair a single direction, so a,b and b,a add to the same count. With
        // shots [a, b, c] and [b, a], the first yields ab, ac and bc, the second raises ab to 2,
        // and ac and bc stay at 1.
        for (int a = 0; a < ids.size(); ++a) {
          for (int b = a + 1; b < ids.size(); ++b) {
            const QPair<QString, QString> pair(ids[a], ids[b]);
            // The lookup has to come before the increment, as `counts[pair]` creates the entry and
            // the pair would then no longer look new.
            if (counts.find(pair) == counts.end()) order.push_back(pair);
            ++counts[pair];
          }
        }
      }
    }
    for (const auto& pair : order) {
      const QString count = QString::number(counts[pair]);
      out.edges.push_back({false, pair.first, count + (chinese ? QStringLiteral(" 次同场") : QStringLiteral(" shared shots")),
                           pair.second});
    }
    out.sharedShots = !out.edges.empty();
  }
  // 5.-7. Focus, visible edges and nodes.
  if (focus && out.known(*focus)) out.focus = focus;
  // With a focus, an edge stays visible if either end is the focused character; edges between two
  // of its neighbours are left out.
  for (const TovaroRelationshipEdge& edge : out.edges) {
    if (!out.focus || edge.from == *out.focus || edge.to == *out.focus) out.visible.push_back(edge);
  }
  if (!out.focus) {
    out.nodes = out.characters;
  } else {
    // Adds each id once. The focus goes in first, so it is present even when it has no visible
    // edge, and its neighbours follow in edge order.
    const auto add = [&](const QString& id) {
      if (std::none_of(out.nodes.begin(), out.nodes.end(), [&](const auto& node) { return node.first == id; })) {
        out.nodes.append({id, out.nameOf(id)});
      }
    };
    add(*out.focus);
    for (const TovaroRelationshipEdge& edge : out.visible) {
      add(edge.from);
      add(edge.to);
    }
  }
  return out;
}

// ---- the page ----

TovaroRelationshipsPage::TovaroRelationshipsPage(Json draft, std::function<bool()> canAuthor, FileDialogs& dialogs,
                                                 QWidget* parent)
    : QWidget(parent), draft_(std::move(draft)), canAuthor_(std::move(canAuthor)), dialogs_(&dialogs) {
  setObjectName(QStringLiteral("tovaro-relationships-page"));
  // A copy of the user's list through JSON text, keeping only maps.
  const Json& stored = tovaro::field(tovaro::field(draft_, "webDetails"), "relationships");
  if (stored.is_array()) {
    for (const Json& entry : parseJson(encodeJsonUtf8(stored))) {
      if (entry.is_object()) edges_.push_back(entry);
    }
  }
  const TovaroStrings texts(strings(this));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* scaffold = new PageScaffold(this);
  appBar_ = new AppBar(texts.tovaroText(u"人物关系图", u"Character relationship graph"), scaffold);
  scaffold->setAppBar(appBar_);
  auto* scroll = new QScrollArea(scaffold);
  scroll->setObjectName(QStringLiteral("tovaro-relationships-scroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* holder = new QWidget;
  contentLayout_ = new QVBoxLayout(holder);
  contentLayout_->setContentsMargins(24, 8, 24, 24);
  scroll->setWidget(holder);
  scaffold->setBody(scroll);
  layout->addWidget(scaffold);

  // Both text fields are made here, before any editor exists, so `save`, `edit`, `remove` and the
  // accessors can use them without a null check. `makeEditor` later moves them into place.
  label_ = new QLineEdit(this);
  label_->setObjectName(QStringLiteral("tovaro-relationship-label"));
  label_->setMaxLength(kLabelLength);
  label_->setPlaceholderText(texts.tovaroText(u"关系", u"Relationship"));
  // The save button is made only in `makeEditor`, hence the null check.
  connect(label_, &QLineEdit::textChanged, this, [this] {
    if (saveButton_) saveButton_->setEnabled(canSave());
  });
  description_ = new QPlainTextEdit(this);
  description_->setObjectName(QStringLiteral("tovaro-relationship-description"));
  description_->setPlaceholderText(texts.tovaroText(u"描述", u"Description"));
  // Keeps the field between two and four lines high plus 12 pixels; a line spacing of 16 gives 44
  // to 76.
  const int line = description_->fontMetrics().lineSpacing();
  description_->setMinimumHeight(2 * line + 12);
  description_->setMaximumHeight(4 * line + 12);
  connect(description_, &QPlainTextEdit::textChanged, this, [this] {
    const QString value = description_->toPlainText();
    // `setPlainText` fires this handler again, but the text is then exactly at the limit, so the
    // second pass changes nothing and the recursion ends. The length counts UTF-16 units.
    if (value.size() > kDescriptionLength) description_->setPlainText(value.left(kDescriptionLength));
  });

  // Decided once, at construction: if authoring is not allowed now, the bar does not appear later.
  // `apply` asks again at the click, since permission may have gone by then.
  if (canAuthor_ && canAuthor_()) {
    applyBar_ = new QWidget(this);
    applyBar_->setObjectName(QStringLiteral("tovaro-relationships-apply-bar"));
    auto* row = new QHBoxLayout(applyBar_);
    row->setContentsMargins(24, 8, 24, 16);
    applyButton_ = new QPushButton(texts.tovaroText(u"应用到草稿", u"Apply to draft"), applyBar_);
    applyButton_->setObjectName(QStringLiteral("tovaro-relationships-apply"));
    setButtonVariant(applyButton_, ButtonVariant::filled);
    connect(applyButton_, &QPushButton::clicked, this, &TovaroRelationshipsPage::apply);
    row->addStretch(1);
    row->addWidget(applyButton_);
    layout->addWidget(applyBar_);
  }
  rebuild();
}

// Computed anew on each call, so it always matches `draft_`, `edges_` and `focus`. Callers that
// need several values take one result and reuse it.
TovaroRelationshipData TovaroRelationshipsPage::data() const {
  return tovaroRelationshipData(draft_, edges_, focus, TovaroStrings(strings(this)).isChinese());
}

// Both ends must be chosen, known and different, and the label must hold more than spaces. The
// limit applies only to new entries: with 200 stored, an existing one can still be edited but no
// 201st added.
bool TovaroRelationshipsPage::canSave() const {
  const TovaroRelationshipData d = data();
  if (!from || !to || !d.known(*from) || !d.known(*to) || *from == *to) return false;
  if (label_->text().trimmed().isEmpty()) return false;
  return editingId || static_cast<int>(edges_.size()) < kMaxRelationships;
}

void TovaroRelationshipsPage::save() {
  // `canSave` must pass before `from` and `to` are dereferenced below, as both may be unset.
  if (!canAuthor_ || !canAuthor_() || !canSave()) return;
  const QString label = label_->text().trimmed();
  for (const Json& entry : edges_) {
    const QString id = text(tovaro::field(entry, "id"));
    // The entry being edited is not compared with itself, so changing only its description can be
    // saved.
    if (editingId && id == *editingId) continue;
    // Direction counts: a to b and b to a with the same label are two relationships. The
    // description does not count, so a new entry that differs only there is turned away.
    if (text(tovaro::field(entry, "from")) == *from && text(tovaro::field(entry, "to")) == *to &&
        text(tovaro::field(entry, "label")) == label) {
      return;  // the same relationship exists
    }
  }
  // An edit keeps its id and so its row key; a new entry gets a fresh id.
  const QString id = editingId.value_or(tovaroNewId());
  Json kept = Json::array();
  for (const Json& entry : edges_) {
    // Leaves out the old version of the entry. The new one is appended below, so an edited
    // relationship moves to the end of the list.
    if (text(tovaro::field(entry, "id")) != id) kept.push_back(entry);
  }
  Json row = Json::object();
  row["id"] = id.toStdString();
  row["from"] = from->toStdString();
  row["to"] = to->toStdString();
  row["label"] = label.toStdString();
  row["desc"] = description_->toPlainText().trimmed().toStdString();
  kept.push_back(std::move(row));
  edges_ = std::move(kept);
  // The editor returns to adding. `from` and `to` stay chosen, so another relationship between the
  // same two can be entered at once.
  editingId.reset();
  label_->clear();
  description_->clear();
  rebuild();
}

// Loads the entry into the editor without touching `edges_`; only `save` writes it back. An
// unknown id changes nothing. If the entry names a character the draft no longer has, `canSave`
// stays false until another is picked.
void TovaroRelationshipsPage::edit(const QString& id) {
  if (!canAuthor_ || !canAuthor_()) return;
  for (const Json& entry : edges_) {
    if (text(tovaro::field(entry, "id")) != id) continue;
    // Set before the label, whose change handler calls `canSave`: with a full list, the button
    // would otherwise be judged as for a new entry.
    editingId = id;
    from = text(tovaro::field(entry, "from"));
    to = text(tovaro::field(entry, "to"));
    label_->setText(text(tovaro::field(entry, "label")));
    description_->setPlainText(text(tovaro::field(entry, "desc")));
    rebuild();
    return;
  }
}

// Moves the keyboard focus off the row, drops the entry and rebuilds. Deleting the entry that is
// being edited also ends the edit, so a later save can't bring it back under its old id.
void TovaroRelationshipsPage::remove(const QString& id) {
  if (!canAuthor_ || !canAuthor_()) return;
  // The keyboard moves to the next row's same button (or the one before, or the editor's save)
  // first: a row that holds the focus would stay on screen until it lets go.
  if (rows_) {
    QWidget* gone = rows_->row(QStringLiteral("user:") + id);
    QWidget* focused = QApplication::focusWidget();
    if (gone && focused && gone->isAncestorOf(focused)) {
      const QStringList keys = rows_->keys();
      const qsizetype at = keys.indexOf(QStringLiteral("user:") + id);
      QWidget* next = nullptr;
      // Tries the row after, then the one before. With user rows a, b and c, deleting b moves to c
      // and deleting c moves to b. The bounds check covers the ends, and rows of the script or
      // shared shots are passed over as they have no buttons.
      for (qsizetype i : {at + 1, at - 1}) {
        if (i < 0 || i >= keys.size() || !keys[i].startsWith(u"user:")) continue;
        QWidget* row = rows_->row(keys[i]);
        // The buttons have the same object names in each user row, so the name of the focused one
        // finds its counterpart.
        if (row && !focused->objectName().isEmpty()) next = row->findChild<QWidget*>(focused->objectName());
        if (next) break;
      }
      if (!next && saveButton_ && saveButton_->isVisible()) next = saveButton_;
      if (next) next->setFocus(Qt::OtherFocusReason);
      else focused->clearFocus();
    }
  }
  Json kept = Json::array();
  for (const Json& entry : edges_) {
    if (text(tovaro::field(entry, "id")) != id) kept.push_back(entry);
  }
  edges_ = std::move(kept);
  // Without an edit in progress the optional is empty and equals no id, so a half-typed new entry
  // survives the deletion of another row.
  if (editingId == id) {
    editingId.reset();
    label_->clear();
    description_->clear();
  }
  rebuild();
}

void TovaroRelationshipsPage::apply() {
  if (!canAuthor_ || !canAuthor_()) return;
  popWith(this, encodeJson(edges_));
}

// The id is stored as given; `data()` ignores one that is not a character, and the page then shows
// everybody. `std::nullopt` clears the focus.
void TovaroRelationshipsPage::setFocusCharacter(std::optional<QString> id) {
  focus = std::move(id);
  rebuild();
}

void TovaroRelationshipsPage::build() {
  // Made once; `rebuild` fills it in place. The characters come from the draft the page works
  // on, so whether there are any, and whether a focus can be chosen, holds for its life.
  const TovaroRelationshipData d = data();
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column_ = column;
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  // The editor's fields wait outside until the editor is made.
  label_->hide();
  description_->hide();
  // Adds to the layout of `into`, which must already be set. Plain text keeps markup in a label
  // from being rendered.
  const auto line = [&](const QString& key, QWidget* into) {
    auto* label = new QLabel(into);
    label->setObjectName(key);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    into->layout()->addWidget(label);
    return label;
  };
  // Without characters only this label is made. `graph_` and `rows_` stay null, `rebuild` stops
  // early at the null graph, and no editor is made.
  if (d.characters.isEmpty()) {
    noneLabel_ = line(QStringLiteral("tovaro-relationships-none"), content);
  } else {
    // With a single character there is nothing to narrow down, so the field is left out and
    // `focusSelect_` stays null.
    if (d.characters.size() >= 2) {
      focusSelect_ = new ModalSelectField(content);
      focusSelect_->setObjectName(QStringLiteral("tovaro-relationship-focus"));
      focusSelect_->setMaximumWidth(400);
      focusSelect_->setOnChanged([this](const QVariant& value) {
        // The "all characters" option carries an empty id, which becomes no focus here.
        const QString id = value.toString();
        setFocusCharacter(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
      });
      column->addWidget(focusSelect_, 0, Qt::AlignLeft);
    }
    graph_ = new TovaroRelationshipGraph(d.nodes, d.visible, d.focus, *dialogs_, content);
    column->addWidget(graph_);
    countLabel_ = line(QStringLiteral("tovaro-relationships-count"), content);
    emptyLabel_ = line(QStringLiteral("tovaro-relationships-empty"), content);
    auto* list = new QVBoxLayout;
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(12);
    column->addLayout(list);
    rows_ = new KeyedRows(list, 0, this);

  }
  // Must stay the last item of the column: `makeEditor` inserts just before it.
  column->addStretch(1);
  contentLayout_->addWidget(content);
}

// Called from `rebuild` only, after `build` has set `column_`, and only while `editor_` is null.
void TovaroRelationshipsPage::makeEditor() {
  // Made the first time the person may author, below the rows; hidden while they may not.
  editor_ = new QWidget;
  editor_->setObjectName(QStringLiteral("tovaro-relationship-editor"));
  auto* fields = new QVBoxLayout(editor_);
  fields->setContentsMargins(0, 0, 0, 0);
  // `target` points at the page's own `from` or `to`, which outlive the field as it ends up inside
  // the page. A choice goes straight into that member, and `rebuild` then updates the save button.
  const auto pick = [&](const QString& key, std::optional<QString>* target) {
    auto* select = new ModalSelectField(editor_);
    select->setObjectName(key);
    select->setOnChanged([this, target](const QVariant& value) {
      *target = value.toString();
      rebuild();
    });
    fields->addWidget(select);
    return select;
  };
  fromSelect_ = pick(QStringLiteral("tovaro-relationship-from"), &from);
  toSelect_ = pick(QStringLiteral("tovaro-relationship-to"), &to);
  label_->setParent(editor_);
  fields->addWidget(label_);
  // `setParent` hides a widget, and `build` had hidden it as well, so it has to be shown again. It
  // appears together with the editor.
  label_->show();
  description_->setParent(editor_);
  fields->addWidget(description_);
  description_->show();
  saveButton_ = new QPushButton(editor_);
  saveButton_->setObjectName(QStringLiteral("tovaro-relationship-save"));
  setButtonVariant(saveButton_, ButtonVariant::filled);
  connect(saveButton_, &QPushButton::clicked, this, &TovaroRelationshipsPage::save);
  fields->addWidget(saveButton_, 0, Qt::AlignLeft);
  // With a focus field the column holds six items: that field, the graph, two labels, the row list
  // and the stretch. The editor goes in at index 5 and the stretch moves to 6.
  column_->insertWidget(column_->count() - 1, editor_);  // before the closing stretch
}

// Builds an empty row for a key; `rebuild` finds the labels and buttons by object name and fills
// in the texts, so those names must match there. The key's prefix decides the kind, and only
// "user:" rows get buttons.
QWidget* TovaroRelationshipsPage::makeRow(const QString& key) {
  auto* frame = new QFrame;
  frame->setFrameShape(QFrame::StyledPanel);
  auto* column = new QVBoxLayout(frame);
  for (const char* name : {"tovaro-relationship-title", "tovaro-relationship-subtitle"}) {
    auto* label = new QLabel(frame);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    column->addWidget(label);
  }
  if (key.startsWith(u"user:")) {
    // Cuts off the five characters of "user:", so "user:ab1" gives "ab1". The handlers capture
    // this id by value because they outlive the call.
    const QString id = key.mid(5);
    frame->setObjectName(QStringLiteral("tovaro-relationship-user-") + id);
    auto* buttons = new QHBoxLayout;
    auto* editButton = new QPushButton(frame);
    editButton->setObjectName(QStringLiteral("tovaro-relationship-edit"));
    setButtonVariant(editButton, ButtonVariant::text);
    connect(editButton, &QPushButton::clicked, this, [this, id] { edit(id); });
    auto* deleteButton = new QPushButton(frame);
    deleteButton->setObjectName(QStringLiteral("tovaro-relationship-delete"));
    setButtonVariant(deleteButton, ButtonVariant::text);
    connect(deleteButton, &QPushButton::clicked, this, [this, id] { remove(id); });
    buttons->addWidget(editButton);
    buttons->addWidget(deleteButton);
    buttons->addStretch(1);
    column->addLayout(buttons);
  } else {
    frame->setObjectName(key.startsWith(u"shared:") ? QStringLiteral("tovaro-relationship-shared")
                                                    : QStringLiteral("tovaro-relationship-script"));
  }
  return frame;
}

// Safe to call after any state change: the widgets are made on the first call and only refilled
// afterwards. Permission is asked anew each time, so buttons and editor follow it.
void TovaroRelationshipsPage::rebuild() {
  if (!built_) {
    built_ = true;
    build();
  }
  const TovaroStrings texts(strings(this));
  const TovaroRelationshipData d = data();
  const bool author = canAuthor_ && canAuthor_();
  // Made before the page had its place, the texts are set again in the strings in force.
  appBar_->setTitle(texts.tovaroText(u"人物关系图", u"Character relationship graph"));
  if (applyButton_) applyButton_->setText(texts.tovaroText(u"应用到草稿", u"Apply to draft"));
  if (noneLabel_) noneLabel_->setText(texts.tovaroText(u"暂无角色。", u"No characters yet."));
  // Also leaves when there are no characters, since the widgets filled below were then not made.
  if (!graph_) return;
  QList<ModalSelectOption> people;
  for (const auto& character : d.characters) people << ModalSelectOption(character.first, character.second);
  if (focusSelect_) {
    focusSelect_->setLabel(texts.tovaroText(u"聚焦人物", u"Focus character"));
    QList<ModalSelectOption> options;
    options << ModalSelectOption(QString(), texts.tovaroText(u"全部人物", u"All characters"));
    options << people;
    focusSelect_->setOptions(options);
    // Uses the checked focus from the data, not the member, so an unknown id shows as "all
    // characters"; the empty string matches that option's value.
    focusSelect_->setValue(d.focus.value_or(QString()));
  }
  graph_->setGraph(d.nodes, d.visible, d.focus);
  graph_->retranslate();
  countLabel_->setFont(themeOf(this).text.titleMedium.font(font()));
  countLabel_->setText(texts.tovaroText(QStringLiteral("关系明细（%1）").arg(d.visible.size()),
                                        QStringLiteral("Relationships (%1)").arg(d.visible.size())));
  emptyLabel_->setText(texts.tovaroText(u"暂无关联。", u"No relationships yet."));
  emptyLabel_->setVisible(d.visible.empty());

  // The rows by what they stand for: a pair sharing shots, a relation of the script (by its
  // place there), an entry of the user's list (by its id).
  struct Shown {
    QString title;
    QString subtitle;
  };
  QStringList keys;
  QHash<QString, Shown> shown;
  const QString arrow = QStringLiteral(" → ");
  const QString colon = QStringLiteral("：");
  const auto inFocus = [&](const QString& a, const QString& b) { return !d.focus || a == *d.focus || b == *d.focus; };
  if (d.sharedShots) {
    for (const TovaroRelationshipEdge& edge : d.visible) {
      // The separator keeps two ids apart: without it, "ab" with "c" and "a" with "bc" would give
      // the same key.
      const QString key = QStringLiteral("shared:") + edge.from + u'\x1f' + edge.to;
      if (shown.contains(key)) continue;
      keys << key;
      shown.insert(key, {d.nameOf(edge.from) + QStringLiteral(" · ") + d.nameOf(edge.to), edge.label});
    }
  }
  for (std::size_t i = 0; i < d.scriptRelations.size(); ++i) {
    const Json& relation = d.scriptRelations[i];
    const QString a = text(tovaro::field(relation, "from"));
    const QString b = text(tovaro::field(relation, "to"));
    if (!inFocus(a, b)) continue;
    QString subtitle = texts.tovaroText(u"剧本解析", u"From script analysis");
    const QString desc = text(tovaro::field(relation, "desc"));
    if (!desc.isEmpty()) subtitle += QStringLiteral(" · ") + desc;
    // Numbered by place in the full list, not among the shown rows: if the focus hides relation 0,
    // the next is still "script:1" and keeps its row.
    const QString key = QStringLiteral("script:") + QString::number(i);
    keys << key;
    shown.insert(key, {d.nameOf(a) + arrow + d.nameOf(b) + colon + text(tovaro::field(relation, "label")), subtitle});
  }
  for (const Json& entry : edges_) {
    const QString a = text(tovaro::field(entry, "from"));
    const QString b = text(tovaro::field(entry, "to"));
    if (!inFocus(a, b)) continue;
    // Entries that name an unknown character make no edge but still get a row here, with the id in
    // place of the name, so they can be edited or deleted.
    const QString key = QStringLiteral("user:") + text(tovaro::field(entry, "id"));
    if (shown.contains(key)) continue;
    keys << key;
    shown.insert(key, {d.nameOf(a) + arrow + d.nameOf(b) + colon + text(tovaro::field(entry, "label")),
                       text(tovaro::field(entry, "desc"))});
  }
  rows_->sync(keys, [this](const QString& key) { return makeRow(key); },
              [&](QWidget* row, const QString& key) {
                const Shown& what = shown[key];
                row->findChild<QLabel*>(QStringLiteral("tovaro-relationship-title"))->setText(what.title);
                row->findChild<QLabel*>(QStringLiteral("tovaro-relationship-subtitle"))->setText(what.subtitle);
                // Rows from the script or the shared shots have no such button, so the lookup
                // gives null and the step is skipped.
                if (auto* editButton = row->findChild<QPushButton*>(QStringLiteral("tovaro-relationship-edit"))) {
                  editButton->setText(texts.tovaroText(u"编辑", u"Edit"));
                  editButton->setEnabled(author);
                }
                if (auto* deleteButton = row->findChild<QPushButton*>(QStringLiteral("tovaro-relationship-delete"))) {
                  deleteButton->setText(texts.tovaroText(u"删除", u"Delete"));
                  deleteButton->setEnabled(author);
                }
              });

  // Once made, the editor is only hidden when permission goes, so typed text is still there if it
  // comes back.
  if (author && !editor_) makeEditor();
  if (!editor_) return;
  editor_->setVisible(author);
  const auto fill = [&](ModalSelectField* select, const QString& labelText, const std::optional<QString>& value) {
    select->setLabel(labelText);
    select->setOptions(people);
    // An unset end gives an invalid variant, which is no choice at all, unlike an empty id.
    select->setValue(value ? QVariant(*value) : QVariant());
  };
  fill(fromSelect_, texts.tovaroText(u"人物", u"From"), from);
  fill(toSelect_, texts.tovaroText(u"关联人物", u"To"), to);
  label_->setPlaceholderText(texts.tovaroText(u"关系", u"Relationship"));
  description_->setPlaceholderText(texts.tovaroText(u"描述", u"Description"));
  saveButton_->setText(texts.tovaroText(u"保存关系", u"Save relationship"));
  saveButton_->setEnabled(author && canSave());
}

void TovaroRelationshipsPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The language can change before the first `rebuild` has made the widgets; `built_` keeps this
  // handler from starting the build itself.
  if (event->type() == QEvent::LanguageChange && built_) rebuild();
}

void TovaroRelationshipsPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The page is made before it is pushed: its first showing reads the strings of its place.
  if (!shownOnce_) {
    // Later showings skip the rebuild; changes made in between have already gone through `rebuild`
    // themselves.
    shownOnce_ = true;
    rebuild();
  }
}

}  // namespace vorlix
