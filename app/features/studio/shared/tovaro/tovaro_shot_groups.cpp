/*
 * Turns a shot of the storyboard document into a group of one to twelve sub-shots and back into a
 * single prompt text, and provides the page that edits such a group. tovaroShotGroup reads the
 * stored group or builds a fresh one from the shot, TovaroShotGroupEditor::open edits a copy and
 * hands it back as JSON text, and tovaroSaveShotGroup composes the prompt and writes prompt and
 * group into the document. The prompt ties both ends together: a stored group counts while its
 * "sourcePrompt" equals the shot's prompt. Inside the page, group_ holds the data, and syncShots
 * brings the cards in line after a sub-shot is added or removed.
 */
#include "app/features/studio/shared/tovaro/tovaro_shot_groups.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStringList>
#include <QTextBlock>
#include <QVBoxLayout>

#include "app/core/errors.h"
#include "app/core/text/app_strings.h"
#include "app/core/text/white_space.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/features/studio/shared/tovaro/tovaro_models.h"
#include "app/features/studio/shared/tovaro/tovaro_strings.h"
#include "app/features/studio/shared/tovaro/tovaro_values.h"
#include "app/features/studio/shared/tovaro/tovaro_versions.h"
#include "app/platform/keyed_rows.h"
#include "app/platform/navigator.h"

namespace vorlix {

using tovaro::field;
using tovaro::integerValue;
using tovaro::mapAt;
using tovaro::plainEquals;

namespace {

// These defaults are written into the document as data, so they stay Chinese whatever language the
// page is shown in.
constexpr char16_t kDefaultFraming[] = u"中景";
constexpr char16_t kDefaultCameraPos[] = u"正面平拍";
constexpr char16_t kDefaultCameraMove[] = u"固定";

// `label` goes into the saved prompt regardless of the page's language; `zh` and `en` are captions
// only, so rewording those leaves prompts unchanged.
struct Staging {
  const char* key;
  const char16_t* label;  // in the composed prompt
  const char16_t* zh;     // in the editor
  const char16_t* en;
};

// The order here sets both the order of the lines in the prompt and the order of the fields on the
// page.
constexpr Staging kStaging[] = {
    {"blocking", u"场面调度", u"场面调度", u"Blocking"},
    {"space", u"空间", u"空间", u"Space"},
    {"axis", u"轴线", u"轴线", u"Axis"},
    {"movement", u"走位", u"走位", u"Movement"},
};

struct SubShotField {
  const char* key;
  const char16_t* zh;
  const char16_t* en;
};

// Order of the fields on a card. The prompt uses another one: kSubShotParts puts the description
// last, and the dialogue is appended separately.
constexpr SubShotField kSubShotFields[] = {
    {"desc", u"画面描述", u"Description"},   {"dialogue", u"对白", u"Dialogue"},
    {"shotType", u"景别", u"Framing"},        {"cameraPos", u"机位", u"Camera position"},
    {"cameraMove", u"运镜", u"Camera movement"},
};

// The parts of a sub-shot's line, in this order.
constexpr const char* kSubShotParts[] = {"shotType", "cameraPos", "cameraMove", "desc"};

// Measured in UTF-16 units over the whole composed prompt, name and labels included. The limit per
// field does not ensure it: six full fields of 1,000 already exceed it.
constexpr int kPromptLimit = 5000;

// The id that names the group's own fields ("group-blocking").
constexpr char kGroupFieldsId[] = "group";

// Null gives an empty string, and a value that is not a string gives its JSON text, so an id
// stored as the number 3 can be compared as "3".
QString text(const Json& value) {
  if (value.is_null()) return QString();
  return value.is_string() ? jsonToQString(value) : encodeJson(value);
}

// Loading and saving both build the map key here; changing the form of the key would leave groups
// already stored unreachable.
std::string shotKey(const Json& id) {
  if (const std::optional<qint64> n = integerValue(id)) return std::to_string(*n);
  return text(id).toStdString();
}

std::string episodeKeyOf(const Json& document) {
  return tovaro::episodeKey(tovaro::currentEpisode(document)).toStdString();
}

// A text field that grows from one to four lines and holds at most 1,000 characters.
class GroupTextField : public QPlainTextEdit {
 public:
  GroupTextField(const QString& value, std::function<void(const QString&)> onChanged, QWidget* parent)
      : QPlainTextEdit(parent), onChanged_(std::move(onChanged)) {
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setPlainText(value.left(tovaro::kGroupFieldLimit));
    // Connected after the initial text is set, so filling the field is not reported as an edit.
    connect(this, &QPlainTextEdit::textChanged, this, [this] { edited(); });
    fitHeight();
  }

 protected:
  // The width decides where lines wrap, so the lines are counted again after a resize.
  void resizeEvent(QResizeEvent* event) override {
    QPlainTextEdit::resizeEvent(event);
    fitHeight();
  }

 private:
  // Signals are blocked while the text is cut, otherwise setPlainText would emit textChanged and
  // enter this method again. The callback therefore runs once per edit, with the value already
  // within the limit.
  void edited() {
    QString value = toPlainText();
    if (value.size() > tovaro::kGroupFieldLimit) {
      // Typing or pasting past the limit keeps the first 1,000 characters.
      const QSignalBlocker block(this);
      value.truncate(tovaro::kGroupFieldLimit);
      setPlainText(value);
      // setPlainText puts the cursor back at the start, so it is moved to the end for typing to go
      // on there.
      moveCursor(QTextCursor::End);
    }
    if (onChanged_) onChanged_(value);
    fitHeight();
  }

  // Counts wrapped lines, not paragraphs. A paragraph not laid out yet reports no lines and counts
  // as one. Two short paragraphs and one wrapped over three lines make 5, which is clamped to 4,
  // and the rest scrolls.
  void fitHeight() {
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
      lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    }
    lines = std::clamp(lines, 1, 4);
    const int margins = contentsMargins().top() + contentsMargins().bottom() +
                        static_cast<int>(2 * document()->documentMargin());
    setFixedHeight(lines * fontMetrics().lineSpacing() + margins);
  }

  std::function<void(const QString&)> onChanged_;
};

}  // namespace

namespace tovaro {

// Sets all the keys a card edits, so a new sub-shot is complete before anything is typed. An empty
// `framing` falls back to the default.
Json newSubShot(const QString& id, const QString& description, const QString& framing) {
  Json shot = Json::object();
  shot["id"] = jsonString(id);
  shot["desc"] = jsonString(description);
  shot["dialogue"] = "";
  shot["shotType"] = jsonString(framing.isEmpty() ? QString::fromUtf16(kDefaultFraming) : framing);
  shot["cameraPos"] = jsonString(QString::fromUtf16(kDefaultCameraPos));
  shot["cameraMove"] = jsonString(QString::fromUtf16(kDefaultCameraMove));
  return shot;
}

}  // namespace tovaro

// Leaves the document untouched. When the shot's prompt was changed elsewhere, "sourcePrompt" no
// longer matches, and the stored group is passed over for a fresh one whose single sub-shot has
// the whole current prompt as its description.
Json tovaroShotGroup(const Json& document, const Json& shot) {
  const Json& stored = field(field(field(field(document, "webDetails"), "shotGroups"), episodeKeyOf(document)),
                             shotKey(field(shot, "id")));
  const Json& prompt = field(shot, "prompt");
  if (stored.is_object() && plainEquals(field(stored, "sourcePrompt"), prompt)) return stored;

  Json group = Json::object();
  group["sourcePrompt"] = prompt;
  for (const Staging& staging : kStaging) group[staging.key] = "";
  const Json& framing = field(shot, "framing");
  // A framing that is not a string counts as absent, and newSubShot then uses its default.
  const QString ownFraming = framing.is_string() ? jsonToQString(framing) : QString();
  group["shots"] = Json::array({tovaro::newSubShot(QStringLiteral("1"), text(prompt), ownFraming)});
  return group;
}

// Both limits are checked before the first write, so a FormatException leaves document and shot as
// they were.
void tovaroSaveShotGroup(Json& document, Json& shot, const Json& group) {
  const std::vector<const Json*> subShots = tovaro::rowsOf(field(group, "shots"));
  if (subShots.empty() || subShots.size() > static_cast<std::size_t>(tovaro::kMaxGroupShots)) {
    throw FormatException(QStringLiteral("Each group needs 1–12 shots."));
  }
  QStringList lines{text(field(shot, "name"))};
  for (const Staging& staging : kStaging) {
    // Trimmed, so a staging field holding nothing but white space adds no line.
    const QString value = trimWhiteSpace(text(field(group, staging.key)));
    if (!value.isEmpty()) lines.append(QString::fromUtf16(staging.label) + u'：' + value);
  }
  int number = 0;
  // Numbers follow the position, not the id, so they stay consecutive after a removal. A first
  // sub-shot with default settings and the description "雨夜" becomes "分镜1：中景，正面平拍，固定，雨夜"; empty
  // parts are left out together with their comma.
  for (const Json* subShot : subShots) {
    QStringList parts;
    for (const char* key : kSubShotParts) {
      const QString value = text(field(*subShot, key));
      if (!value.isEmpty()) parts.append(value);
    }
    QString line = QStringLiteral("分镜") + QString::number(++number) + u'：' + parts.join(u'，');
    const QString dialogue = text(field(*subShot, "dialogue"));
    if (!dialogue.isEmpty()) line += QStringLiteral("；对白：") + dialogue;
    lines.append(line);
  }
  const QString prompt = lines.join(u'\n');
  if (prompt.size() > kPromptLimit) throw FormatException(QStringLiteral("Group prompt exceeds 5,000 characters."));

  Json stored = tovaroMap(group);
  // Must be the same text as the shot's new prompt, or tovaroShotGroup would reject this group the
  // next time it is read.
  stored["sourcePrompt"] = jsonString(prompt);
  // Both keys are taken as strings before the writes, so `shot` need not be read again once the
  // document's maps have grown.
  const std::string shotId = shotKey(field(shot, "id"));
  const std::string episode = episodeKeyOf(document);
  // The row first: it may lie inside the document, whose maps grow below.
  shot["prompt"] = jsonString(prompt);
  mapAt(mapAt(mapAt(document, "webDetails"), "shotGroups"), episode)[shotId] = std::move(stored);
}

// ---- editor page ----

TovaroShotGroupEditor::TovaroShotGroupEditor(const Json& group, QWidget* parent)
    : PageScaffold(parent), group_(tovaro::copy(group)) {
  setObjectName(QStringLiteral("tovaro-shot-group-editor"));
  setAppBar(new AppBar(QString(), this));

  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setBody(scroll_);

  auto* bar = new QWidget(this);
  auto* barLayout = new QHBoxLayout(bar);
  barLayout->setContentsMargins(16, 8, 16, 16);
  auto* applyButton = new QPushButton(bar);
  applyButton->setObjectName(QStringLiteral("tovaro-shot-group-apply"));
  setButtonVariant(applyButton, ButtonVariant::filled);
  connect(applyButton, &QPushButton::clicked, this, [this] { apply(); });
  barLayout->addWidget(applyButton);
  setBottomNavigationBar(bar);

  // Made once: the group's fields, the sub-shot cards kept by id, the add button.
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);
  // Within this class `field` and `text` mean the members, which hide the free functions of those
  // names; the free ones are therefore written with their namespace.
  for (const Staging& staging : kStaging) column->addWidget(field(content, QString::fromLatin1(kGroupFieldsId), staging.key));
  // The column's count, 4 at this point, marks where the cards begin, so the staging fields have
  // to be added before this and the add button after it.
  shotRows_ = new KeyedRows(column, column->count(), content);
  add_ = new QPushButton(content);
  add_->setObjectName(QStringLiteral("tovaro-shot-group-add"));
  setButtonVariant(add_, ButtonVariant::outlined);
  connect(add_, &QPushButton::clicked, this, [this] { addSubShot(); });
  column->addWidget(add_, 0, Qt::AlignLeft);
  column->addStretch(1);
  scroll_->setWidget(content);
  // Comes last because it needs shotRows_ and add_; it makes the first cards and, through
  // retranslate, sets the texts left empty so far.
  syncShots();
}

// Gives nullopt when the page is left without applying. Nothing is saved here: the caller receives
// the edited group and the document stays as it was.
QCoro::Task<std::optional<Json>> TovaroShotGroupEditor::open(QWidget* context, Json group) {
  Navigator& navigator = Navigator::of(context);
  auto* page = new TovaroShotGroupEditor(group);
  const RouteSettings settings;
  QCoro::Task<QVariant> pushed = navigator.push(page, settings);
  const QVariant result = co_await std::move(pushed);
  co_return resultGroup(result);
}

// Reverses the encoding done in apply(). A result that is not a string, or whose text is not a
// JSON object, counts as no result.
std::optional<Json> TovaroShotGroupEditor::resultGroup(const QVariant& result) {
  if (result.typeId() != QMetaType::QString) return std::nullopt;
  const std::optional<Json> group = tryParseJson(result.toString().toUtf8());
  if (!group || !group->is_object()) return std::nullopt;
  return group;
}

void TovaroShotGroupEditor::changeEvent(QEvent* event) {
  PageScaffold::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

void TovaroShotGroupEditor::showEvent(QShowEvent* event) {
  PageScaffold::showEvent(event);
  // Made before it was pushed, the page may have taken its texts outside the string scope.
  if (builtWith_ != &strings(this)) retranslate();
}

QString TovaroShotGroupEditor::text(const char16_t* zh, const char16_t* en) const {
  return TovaroStrings(strings(this)).tovaroText(QStringView(zh), QStringView(en));
}

// Call after the list of sub-shots changes. Sub-shots sharing an id get one card, which edits the
// first of them, as target() does. The delete buttons are disabled at one sub-shot and the add
// button at the maximum, matching what tovaroSaveShotGroup accepts. New cards come without
// captions, hence the retranslate at the end.
void TovaroShotGroupEditor::syncShots() {
  const std::vector<const Json*> shots = tovaro::rowsOf(tovaro::field(group_, "shots"));
  QStringList keys;
  for (const Json* subShot : shots) {
    const QString id = ::vorlix::text(tovaro::field(*subShot, "id"));
    if (!keys.contains(id)) keys.append(id);
  }
  const bool removable = shots.size() > 1;
  shotRows_->sync(
      keys, [this](const QString& id) { return subShotCard(id); },
      [removable](QWidget* card, const QString& id) {
        if (auto* remove = card->findChild<QPushButton*>(id + QStringLiteral("-delete"))) remove->setEnabled(removable);
      });
  add_->setEnabled(shots.size() < static_cast<std::size_t>(tovaro::kMaxGroupShots));
  retranslate();
}

void TovaroShotGroupEditor::retranslate() {
  builtWith_ = &strings(this);
  if (auto* bar = qobject_cast<AppBar*>(appBar())) bar->setTitle(text(u"镜头组细化", u"Shot group"));
  if (auto* apply = findChild<QPushButton*>(QStringLiteral("tovaro-shot-group-apply"))) {
    apply->setText(text(u"应用到草稿", u"Apply to draft"));
  }
  add_->setText(text(u"添加分镜", u"Add shot"));
  // Captions name their field's key; the texts are looked up again in the table in force.
  for (QLabel* caption : findChildren<QLabel*>(QStringLiteral("tovaro-shot-group-caption"))) {
    const QByteArray key = caption->property("fieldKey").toByteArray();
    for (const Staging& staging : kStaging) {
      // "groupField" tells the two tables apart, so a key present in both would still get the
      // right caption.
      if (key == staging.key && caption->property("groupField").toBool()) caption->setText(text(staging.zh, staging.en));
    }
    for (const SubShotField& each : kSubShotFields) {
      if (key == each.key && !caption->property("groupField").toBool()) caption->setText(text(each.zh, each.en));
    }
  }
  for (QPushButton* remove : findChildren<QPushButton*>()) {
    if (remove->objectName().endsWith(QLatin1String("-delete"))) remove->setText(text(u"删除", u"Delete"));
  }
}

// `id` is "group" for the group's own fields or else a sub-shot's id. The caption stays empty
// until retranslate, which finds it by its object name and the two properties set here.
QWidget* TovaroShotGroupEditor::field(QWidget* parent, const QString& id, const char* key) {
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  auto* caption = new QLabel(box);
  caption->setObjectName(QStringLiteral("tovaro-shot-group-caption"));
  caption->setProperty("fieldKey", QByteArray(key));
  caption->setProperty("groupField", id == QLatin1String(kGroupFieldsId));
  layout->addWidget(caption);
  const std::string name = key;
  const Json* owner = target(id);
  // Edits go straight into the copy, found again by id each time; the page does not repaint.
  auto* edit = new GroupTextField(owner ? ::vorlix::text(tovaro::field(*owner, key)) : QString(),
                                  [this, id, name](const QString& value) {
                                    // A kept pointer would dangle once adding or removing a
                                    // sub-shot moves the array's elements. If the id is gone, the
                                    // edit is dropped.
                                    if (Json* row = target(id)) (*row)[name] = jsonString(value);
                                  },
                                  box);
  edit->setObjectName(id + u'-' + QString::fromLatin1(key));
  caption->setBuddy(edit);
  layout->addWidget(edit);
  return box;
}

// The pointer is valid only until the array next changes, so use it at once. Null when no sub-shot
// has the id.
Json* TovaroShotGroupEditor::target(const QString& id) {
  if (id == QLatin1String(kGroupFieldsId)) return &group_;
  auto shots = group_.find("shots");
  if (shots == group_.end() || !shots->is_array()) return nullptr;
  for (Json& subShot : *shots) {
    if (subShot.is_object() && ::vorlix::text(tovaro::field(subShot, "id")) == id) return &subShot;
  }
  return nullptr;
}

// The "-delete" name is relied on by syncShots, retranslate and removeSubShot, so it has to change
// in all of them together.
QWidget* TovaroShotGroupEditor::subShotCard(const QString& id) {
  auto* card = new QFrame;
  card->setObjectName(id + QStringLiteral("-card"));
  card->setFrameShape(QFrame::StyledPanel);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(8);
  for (const SubShotField& each : kSubShotFields) layout->addWidget(field(card, id, each.key));
  auto* remove = new QPushButton(card);
  remove->setObjectName(id + QStringLiteral("-delete"));
  setButtonVariant(remove, ButtonVariant::text);
  connect(remove, &QPushButton::clicked, this, [this, id] { removeSubShot(id); });
  layout->addWidget(remove, 0, Qt::AlignRight);
  return card;
}

// Works in a fixed order: the data first, then the focus, then the cards. The last sub-shot is
// never removed, since a group without any could not be saved.
void TovaroShotGroupEditor::removeSubShot(const QString& id) {
  auto found = group_.find("shots");
  if (found == group_.end() || tovaro::rowsOf(*found).size() <= 1) return;
  Json& shots = *found;
  for (auto it = shots.begin(); it != shots.end(); ++it) {
    if (it->is_object() && ::vorlix::text(tovaro::field(*it, "id")) == id) {
      shots.erase(it);
      // erase invalidates the iterator, so the loop has to end here.
      break;
    }
  }
  // The card asked to go would linger while it holds the focus (its own delete button does):
  // the focus moves to the next card's delete button (the one before for the last), or to the
  // add button once a single card is left.
  if (QWidget* card = shotRows_->row(id); card && card->isAncestorOf(QApplication::focusWidget())) {
    // The cards are not synced yet, so the keys still contain the removed id. With A, B, C,
    // removing A leads to B, and removing C, at index 2, leads back to B.
    const QStringList keys = shotRows_->keys();
    const qsizetype at = keys.indexOf(id);
    const QString next = at + 1 < keys.size() ? keys.value(at + 1) : keys.value(at - 1);
    QWidget* target = add_;
    // Counted after the erase. With one sub-shot left, syncShots is about to disable its delete
    // button, which could then not keep the focus.
    if (tovaro::rowsOf(shots).size() > 1) {
      if (QWidget* neighbour = shotRows_->row(next)) {
        if (auto* remove = neighbour->findChild<QPushButton*>(next + QStringLiteral("-delete"))) target = remove;
      }
    }
    target->setFocus(Qt::OtherFocusReason);
  }
  syncShots();
}

// A missing "shots", or one that is not an array, is replaced by an empty array first. The new id
// gives the sub-shot a card of its own.
void TovaroShotGroupEditor::addSubShot() {
  Json& shots = group_["shots"];
  if (!shots.is_array()) shots = Json::array();
  if (tovaro::rowsOf(shots).size() >= static_cast<std::size_t>(tovaro::kMaxGroupShots)) return;
  shots.push_back(tovaro::newSubShot(tovaroNewId(), QString()));
  syncShots();
}

// Pops only while this page is the current route, so a click arriving when another page is on top
// does not close that one. The limits are not checked here; tovaroSaveShotGroup does that.
void TovaroShotGroupEditor::apply() {
  Route* route = Navigator::routeOf(this);
  if (!route || !route->navigator() || !route->isCurrent()) return;
  route->navigator()->pop(QVariant(encodeJson(group_)));
}

}  // namespace vorlix
