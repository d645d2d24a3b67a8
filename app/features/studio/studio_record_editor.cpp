/*
 * Shows a dialog that edits a JSON record and hands back the edited copy when it is saved. The
 * editor builds its form from field and rows descriptions over a working copy: selects write their
 * choice there at once, while typed text waits in a separate table keyed by field identity. Save
 * validates the text fields first, then writes their texts into the working copy and stores it in
 * a result shared with the awaiting coroutine. Sub-records are addressed by a stable identity
 * instead of their position, so rows can be removed while the controls of the others stay in use.
 */
#include "app/features/studio/studio_record_editor.h"

#include <QApplication>
#include <QAbstractButton>
#include <QFrame>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "app/core/json/json_read.h"
#include "app/core/text/app_strings.h"
#include "app/core/text/white_space.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/styled_labels.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/platform/keyed_rows.h"
#include "app/platform/app_dialog.h"
#include "app/platform/navigator.h"

namespace vorlix {

// Either sign of Chinese is enough: the string table or the widget's own locale. A null widget
// gives English.
QString studioLabel(const QWidget* widget, const QString& zh, const QString& en) {
  // The string table above the widget decides, else its locale (a widget not yet placed has
  // no table above it).
  if (!widget) return en;
  // The conditional takes the whole "or" as its test, since || binds tighter than ?:.
  return strings(widget).isChinese() || widget->locale().language() == QLocale::Chinese ? zh : en;
}

namespace {

// A label or button of the editor keeps both its texts: one made before the dialog was placed,
// or shown over a language switch, takes the other in place.
template <typename W>
W* bilingual(W* widget, const QString& zh, const QString& en) {
  // The two properties are what relabel() looks for on the editor's child widgets; one without
  // them keeps its text through a language switch.
  widget->setProperty("studioZh", zh);
  widget->setProperty("studioEn", en);
  // Plain text keeps a label that contains markup characters from being rendered as rich text.
  widget->setTextFormat(Qt::PlainText);
  return widget;
}

// Push buttons need their own form because QPushButton has no setTextFormat, so the general
// template would not compile for them.
template <>
QPushButton* bilingual(QPushButton* widget, const QString& zh, const QString& en) {
  widget->setProperty("studioZh", zh);
  widget->setProperty("studioEn", en);
  return widget;
}

}  // namespace

namespace {

constexpr char32_t kPlusGlyph = 0xE13D;  // Lucide "plus"
constexpr int kContentWidth = 480;
// Starts the identity of a top-level field, as in "studio-edit-" plus its key. Fields inside a row
// use the rows key and the row identity instead.
const QString kFieldPrefix = QStringLiteral("studio-edit");
const QString kSpeechTypeKey = QStringLiteral("speechType");

// The Chinese label is UTF-16 and the English one is read as Latin-1, so an English label must
// stay within that character set.
struct ChoiceLabel {
  const char* value;
  const char16_t* zh;
  const char* en;
};

// Built-in labels of choice values, in the order they are looked up.
const ChoiceLabel kChoiceLabels[] = {
    {"dialogue", u"对白", "Dialogue"},
    {"offscreen", u"画外音", "Offscreen"},
    {"narration", u"旁白", "Narration"},
    {"inner_monologue", u"内心独白", "Inner monologue"},
    {"live_action", u"真人实拍", "Live action"},
    {"2d", u"二维动画", "2D animation"},
    {"3d", u"三维动画", "3D animation"},
    {"mixed", u"混合媒介", "Mixed media"},
    {"documentary", u"纪实", "Documentary"},
    {"cinematic", u"电影感", "Cinematic"},
    {"stylized_realism", u"风格化写实", "Stylized realism"},
    {"stylized", u"风格化", "Stylized"},
    {"animated", u"动画", "Animated"},
    {"light", u"轻度调整", "Light revision"},
    {"reimagine", u"重新构思", "Reimagine"},
    {"keep_native_all", u"保留全部原声", "Keep all native audio"},
    {"keep_native_ambience_replace_dialogue", u"保留环境音，替换对白", "Keep ambience, replace dialogue"},
    {"mute_native_use_post_audio", u"静音原声，使用后期音频", "Mute native, use post audio"},
    {"native_video_no_dialogue", u"无对白原声", "Native audio without dialogue"},
    {"audio_reference_driven", u"参考音频驱动", "Audio reference driven"},
};

// The order matters: the options are shown in it, and the first one, "dialogue", is what a record
// without a speech type receives.
const QStringList& builtInSpeechTypes() {
  static const QStringList types = {QStringLiteral("dialogue"), QStringLiteral("offscreen"),
                                    QStringLiteral("narration"), QStringLiteral("inner_monologue")};
  return types;
}

QString choiceLabel(const QWidget* widget, const QString& value) {
  for (const ChoiceLabel& entry : kChoiceLabels) {
    if (value == QLatin1String(entry.value)) {
      return studioLabel(widget, QString::fromUtf16(entry.zh), QString::fromLatin1(entry.en));
    }
  }
  // A value without a built-in label is shown as it is, so an option still has a readable text.
  return value;
}

// JSON keys and texts are held as UTF-8, so a QString passes through here before it is used as a
// key or stored.
std::string utf8(const QString& text) { return text.toStdString(); }

// The map that holds the last segment of `segments`, walking from `map`. What stands in the way
// (missing, null, or anything that is no map, as a record from the server may hold) becomes an
// empty map, so a path never indexes into a text or a list.
Json& containerFor(Json& map, const QStringList& segments) {
  // With the segments "a" and "b" the result is the map under "a", and the caller then uses "b" in
  // it. With a single segment the loop does not run and the result is the map itself.
  if (!map.is_object()) map = Json::object();
  Json* current = &map;
  for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
    // Indexing a missing key inserts a null, which the next line turns into an empty map. Looking
    // up a path therefore changes the working copy even when nothing is written to it afterwards.
    Json& next = (*current)[utf8(segments[i])];
    if (!next.is_object()) next = Json::object();
    current = &next;
  }
  return *current;
}

// The pointer refers into the container and is good only until that entry is replaced or removed.
// A key holding null gives a pointer to null, while a missing key gives nullptr.
const Json* valueIn(const Json& container, const QString& key) {
  const auto it = container.find(utf8(key));
  return it == container.end() ? nullptr : &*it;
}

// The text a value is shown as: a text as it is, a number or truth value as written in JSON,
// a container as its JSON text; null shows nothing.
QString textFormOf(const Json& value) { return json_read::textForm(value).value_or(QString()); }

QString initialText(const StudioEditField& field, const Json* value) {
  if (!value) return QString();
  // A list field shows one item per line, the form listOf reads back. A list field whose value is
  // not an array falls through to the plain text form.
  if (field.list && value->is_array()) {
    QStringList items;
    // A null item is spelled out so that it keeps a line of its own; the general text form would
    // show nothing for it.
    for (const Json& item : *value) items.append(item.is_null() ? QStringLiteral("null") : textFormOf(item));
    return items.join(QLatin1Char('\n'));
  }
  return textFormOf(*value);
}

// The number a numeric field holds: an integer for an integer literal, else a real. Nothing
// when the text is no number, or no finite one (which JSON could not carry).
std::optional<Json> parsedNumber(const QString& text) {
  std::optional<Json> number = json_read::parseNumber(text);
  if (!number) return std::nullopt;
  if (number->is_number_float() && !std::isfinite(number->get<double>())) return std::nullopt;
  return number;
}

// The unsigned test comes first because an unsigned number also counts as an integer here, and one
// above the signed 64-bit maximum would turn negative in the conversion below.
bool isNegative(const Json& number) {
  if (number.is_number_unsigned()) return false;
  if (number.is_number_integer()) return number.get<qint64>() < 0;
  return number.get<double>() < 0;
}

// Lines are trimmed and blank ones dropped, so "a", an empty line and " b " give a list of "a" and
// "b". Each item becomes a JSON text, whatever type it had before, and an empty text gives an
// empty list.
Json listOf(const QString& text) {
  Json items = Json::array();
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    const QString item = trimWhiteSpace(line);
    if (!item.isEmpty()) items.push_back(utf8(item));
  }
  return items;
}

// The dialog's content: the form over a working copy of the record.
class StudioRecordEditor : public QWidget {
 public:
  // The record is copied, so edits reach the caller only through the shared result. A record that
  // is no map starts as an empty one.
  StudioRecordEditor(QString title, const Json& record, QList<StudioEditField> fields, QList<StudioEditRows> rows,
                     std::shared_ptr<std::optional<Json>> result, QWidget* parent)
      : QWidget(parent),
        fields_(std::move(fields)),
        rows_(std::move(rows)),
        result_(std::move(result)),
        draft_(record.is_object() ? record : Json::object()) {
    setObjectName(QStringLiteral("studio-record-editor"));
    // Every rows value is a list of maps in the working copy, each with its identity.
    for (const StudioEditRows& rowsEntry : rows_) {
      // A missing rows list comes into being here as an empty array, so the list exists in the
      // saved record even if no row is ever added.
      Json& list = draft_[utf8(rowsEntry.key)];
      if (!list.is_array()) list = Json::array();
      // Identities are pushed in list order, which sets up the rule the row methods keep: the
      // identity at index i belongs to the sub-record at index i.
      std::vector<int>& ids = rowIds_[rowsEntry.key];
      for (Json& row : list) {
        if (!row.is_object()) row = Json::object();
        ids.push_back(nextIdentity_++);
      }
    }

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 16);
    outer->setSpacing(16);
    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("studio-edit-title"));
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(themeOf(this).text.titleLarge.font(heading->font()));
    heading->setWordWrap(true);
    outer->addWidget(heading);

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The width is fixed and sideways scrolling is off, so a long form grows downwards only.
    scroll_->setFixedWidth(kContentWidth);
    outer->addWidget(scroll_, 1);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    // The button is made without a text; relabel() fills it in from the two properties when the
    // editor is shown.
    auto* cancel = bilingual(new QPushButton(this), QStringLiteral("取消"), QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("studio-edit-cancel"));
    cancel->setFlat(true);
    auto* save = bilingual(new QPushButton(this), QStringLiteral("保存"), QStringLiteral("Save"));
    save->setObjectName(QStringLiteral("studio-edit-save"));
    save->setFlat(true);
    actions->addWidget(cancel);
    actions->addWidget(save);
    outer->addLayout(actions);
    connect(cancel, &QPushButton::clicked, this, [this] { close(false); });
    connect(save, &QPushButton::clicked, this, [this] { saveAndClose(); });

    // The form is built last because it needs the scroll area and the row identities prepared
    // above.
    rebuild();
  }

 protected:
  // The language is looked up again here because the widgets above the editor, and with them the
  // string table, may not have been in place while it was constructed.
  void showEvent(QShowEvent* event) override {
    relabel();
    QWidget::showEvent(event);
  }
  void changeEvent(QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type == QEvent::LanguageChange || type == QEvent::LocaleChange) relabel();
    QWidget::changeEvent(event);
  }

 private:
  // Every two-language text, in the language of where the editor is now.
  void relabel() {
    // Passing the two language codes as if they were labels asks studioLabel for its decision, so
    // the editor follows the same rule as the texts it made earlier.
    const bool zh = studioLabel(this, QStringLiteral("zh"), QStringLiteral("en")) == QLatin1String("zh");
    const char* key = zh ? "studioZh" : "studioEn";
    for (QWidget* w : findChildren<QWidget*>()) {
      const QVariant value = w->property(key);
      if (!value.isValid()) continue;
      // The text is set only when it differs, which spares unchanged labels and buttons a new
      // layout.
      if (auto* l = qobject_cast<QLabel*>(w); l && l->text() != value.toString()) l->setText(value.toString());
      if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->text() != value.toString()) b->setText(value.toString());
    }
  }

  // Where a field's map lies: the working copy, or one sub-record of a rows list.
  struct Target {
    QString rowsKey;  // empty: the working copy itself
    int identity = -1;  // the row's identity, found in the list where it is now
  };

  // One text field that Save has to validate and write. The error label is a guarded pointer
  // because it goes away with its card.
  struct TextEntry {
    QString identity;
    StudioEditField field;
    Target target;
    QPointer<QLabel> error;
  };

  // The row is looked up anew on each call because its position shifts when an earlier one is
  // removed. With identities 1, 2, 3, removing 2 leaves 1, 3, and identity 3 then resolves to
  // index 1 instead of 2. Do not hold the returned reference across a change of the list, since
  // that may move or destroy the row.
  Json& mapOf(const Target& target) {
    if (target.rowsKey.isEmpty()) return draft_;
    const std::vector<int>& ids = rowIds_[target.rowsKey];
    const auto it = std::find(ids.begin(), ids.end(), target.identity);
    Json& list = draft_[utf8(target.rowsKey)];
    if (!list.is_array()) list = Json::array();
    // A row on its way out (still held by the person) writes nowhere that is saved.
    if (it == ids.end() || static_cast<std::size_t>(it - ids.begin()) >= list.size()) {
      // The scratch map is emptied each time, so nothing written for one departed row shows up for
      // another.
      gone_ = Json::object();
      return gone_;
    }
    Json& row = list.at(static_cast<std::size_t>(it - ids.begin()));
    if (!row.is_object()) row = Json::object();
    return row;
  }

  // Made once: rows come and go through their lists' keyed rows.
  void rebuild() {
    textEntries_.clear();
    form_ = new QWidget;
    form_->setObjectName(QStringLiteral("studio-edit-form"));
    auto* layout = new QVBoxLayout(form_);
    layout->setContentsMargins(0, 0, 8, 0);
    layout->setSpacing(12);
    // A default target has an empty rows key, which mapOf reads as the working copy itself.
    for (const StudioEditField& field : fields_) addField(layout, field, Target{}, kFieldPrefix);
    for (const StudioEditRows& rowsEntry : rows_) addRows(layout, rowsEntry);
    layout->addStretch(1);
    // The scroll area takes ownership of the form here, after its layout has been filled.
    scroll_->setWidget(form_);
  }

  void addRows(QVBoxLayout* layout, const StudioEditRows& rowsEntry) {
    auto* heading = bilingual(new QLabel(studioLabel(this, rowsEntry.zhLabel, rowsEntry.enLabel), form_), rowsEntry.zhLabel,
                              rowsEntry.enLabel);
    QFont font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    layout->addWidget(heading);
    auto* list = new QVBoxLayout;
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(12);
    layout->addLayout(list);
    // The keyed rows must be registered before syncRows runs, since that method returns without
    // doing anything when it finds none for the key.
    lists_[rowsEntry.key] = new KeyedRows(list, 0, form_);
    syncRows(rowsEntry);
    auto* add = bilingual(new QPushButton(studioLabel(this, QStringLiteral("添加"), QStringLiteral("Add")), form_),
                          QStringLiteral("添加"), QStringLiteral("Add"));
    add->setObjectName(QStringLiteral("studio-edit-add-") + rowsEntry.key);
    add->setIcon(AppIcon::icon(kPlusGlyph, palette().color(QPalette::ButtonText)));
    add->setFlat(true);
    const QString key = rowsEntry.key;
    connect(add, &QPushButton::clicked, this, [this, key] { addRow(key); });
    addButtons_[key] = add;
    layout->addWidget(add, 0, Qt::AlignLeft);
  }

  // The list's cards in step with its row identities: kept cards stay as they are.
  void syncRows(const StudioEditRows& rowsEntry) {
    KeyedRows* keyed = lists_.value(rowsEntry.key);
    if (!keyed) return;
    QStringList keys;
    // The identity serves as the card's key, so removing a row in the middle leaves the keys of
    // the cards after it unchanged.
    for (int identity : rowIds_[rowsEntry.key]) keys.append(QString::number(identity));
    keyed->sync(keys, [this, rowsEntry](const QString& idKey) -> QWidget* {
      const int identity = idKey.toInt();
      const QString prefix = rowsEntry.key + QLatin1Char('-') + idKey;
      auto* card = new QFrame(form_);
      card->setObjectName(QStringLiteral("studio-edit-row-") + prefix);
      card->setFrameShape(QFrame::StyledPanel);
      auto* cardLayout = new QVBoxLayout(card);
      cardLayout->setContentsMargins(12, 12, 12, 8);
      cardLayout->setSpacing(10);
      // The target carries the identity and no index, so the card's controls still find their
      // sub-record after other rows have gone.
      const Target target{rowsEntry.key, identity};
      for (const StudioEditField& field : rowsEntry.fields) addField(cardLayout, field, target, prefix);
      auto* remove = bilingual(new QPushButton(studioLabel(this, QStringLiteral("移除此项"), QStringLiteral("Remove item")), card),
                               QStringLiteral("移除此项"), QStringLiteral("Remove item"));
      remove->setObjectName(QStringLiteral("studio-edit-remove-") + prefix);
      remove->setFlat(true);
      cardLayout->addWidget(remove, 0, Qt::AlignLeft);
      const QString key = rowsEntry.key;
      connect(remove, &QPushButton::clicked, this, [this, key, identity] { removeRow(key, identity); });
      return card;
    });
  }

  // The pointer refers into the editor's own rows descriptions, which are not changed after
  // construction. An unknown key gives nullptr.
  const StudioEditRows* rowsEntryOf(const QString& key) const {
    for (const StudioEditRows& entry : rows_) {
      if (entry.key == key) return &entry;
    }
    return nullptr;
  }

  // The key may be a dotted path, such as "a.b" for the entry "b" in the map "a". Fields with
  // choices become a select; the others become a single-line or multi-line text field.
  void addField(QVBoxLayout* layout, const StudioEditField& field, const Target& target, const QString& prefix) {
    const QStringList segments = field.key.split(QLatin1Char('.'));
    Json& container = containerFor(mapOf(target), segments);
    const QString last = segments.last();
    const QString label = studioLabel(this, field.zhLabel, field.enLabel);
    const QString identity = prefix + QLatin1Char('-') + field.key;
    // The whole key must match, so a nested path that merely ends in the speech type key is not
    // treated this way. Choices given by the field itself take precedence over the built-in ones.
    const bool builtInSpeech = field.choices.isEmpty() && field.key == kSpeechTypeKey;
    if (!field.choices.isEmpty() || builtInSpeech) {
      addSelect(layout, field, target, container, last, label, identity, builtInSpeech);
      return;
    }

    auto* box = new QWidget(layout->parentWidget());
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->setSpacing(4);
    auto* caption = bilingual(new QLabel(label, box), field.zhLabel, field.enLabel);
    boxLayout->addWidget(caption);
    // The record supplies the text only the first time an identity is met; after that the typed
    // text wins.
    if (!typed_.contains(identity)) typed_.insert(identity, initialText(field, valueIn(container, last)));
    const QString text = typed_.value(identity);
    // A line count of zero or less is treated as one, which gives the single-line field.
    const int lines = std::max(1, field.lines);
    if (lines == 1) {
      auto* edit = new QLineEdit(text, box);
      edit->setObjectName(identity);
      if (field.numeric) edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
      // Typing changes only the table of texts. The working copy follows in saveAll(), so
      // half-typed numbers do not reach it.
      connect(edit, &QLineEdit::textChanged, this, [this, identity](const QString& t) { typed_[identity] = t; });
      caption->setBuddy(edit);
      boxLayout->addWidget(edit);
    } else {
      auto* edit = new QPlainTextEdit(text, box);
      edit->setObjectName(identity);
      // Tab moves on to the next field instead of entering a tab character, which keeps the form
      // usable from the keyboard.
      edit->setTabChangesFocus(true);
      const int lineHeight = edit->fontMetrics().lineSpacing();
      // The theme's field padding lies inside the frame too: without it the lines get half.
      const auto& metrics = themeOf(this).components.textField;
      // The larger of the two insets is used because the native frame and the theme's border with
      // its padding take up the same edge.
      const int inset =
          std::max(edit->frameWidth(), static_cast<int>(std::ceil(metrics.borderWidth)) + metrics.paddingVertical);
      const int frame = 2 * inset + 2 * static_cast<int>(std::ceil(edit->document()->documentMargin())) + 2;
      // For example, 3 lines of 16 pixels, a frame of 1, a border of 1, a padding of 8 and a
      // document margin of 4 give an inset of 9 and a frame of 18 + 8 + 2 = 28. The field is then
      // between 48 + 28 = 76 and 96 + 28 = 124 pixels high, so it can grow by three lines before
      // it scrolls.
      edit->setMinimumHeight(lines * lineHeight + frame);
      edit->setMaximumHeight((lines + 3) * lineHeight + frame);
      if (field.numeric) edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
      // This signal carries no text, so the slot reads it from the editor, which is alive whenever
      // it is the one emitting.
      connect(edit, &QPlainTextEdit::textChanged, this,
              [this, identity, edit] { typed_[identity] = edit->toPlainText(); });
      caption->setBuddy(edit);
      boxLayout->addWidget(edit);
    }
    auto* error = new QLabel(box);
    error->setObjectName(identity + QStringLiteral("-error"));
    labels::setTextColor(error, &ColorRoles::error);
    // Messages are kept by identity, so a field that is built again shows the one from the last
    // Save.
    const QString shown = errors_.value(identity);
    error->setText(shown);
    error->setVisible(!shown.isEmpty());
    boxLayout->addWidget(error);
    layout->addWidget(box);
    // Selects return earlier and are not listed here, so Save neither validates nor rewrites them.
    textEntries_.push_back(TextEntry{identity, field, target, error});
  }

  void addSelect(QVBoxLayout* layout, const StudioEditField& field, const Target& target, Json& container,
                 const QString& last, const QString& label, const QString& identity, bool builtInSpeech) {
    // The list is not empty: the caller comes here only for a field with choices or for the
    // built-in speech types. Taking the first value below relies on that.
    const QStringList values = builtInSpeech ? builtInSpeechTypes() : field.choices;
    const std::string lastKey = utf8(last);
    const Json* current = valueIn(container, last);
    // A missing or null value becomes the first option in the working copy right away, so what the
    // select shows is also what gets saved if the person leaves it alone. A value that is present
    // but not among the options is not replaced here.
    if (!current || current->is_null()) {
      container[lastKey] = utf8(values.first());
      current = valueIn(container, last);
    }
    QList<ModalSelectOption> options;
    for (const QString& value : values) {
      // A label given by the field wins over the built-in one, except for the built-in speech
      // types, whose labels come from the table.
      const QString optionLabel = builtInSpeech || !field.choiceLabels.contains(value) ? choiceLabel(this, value)
                                                                                       : field.choiceLabels.value(value);
      options.append(ModalSelectOption(QVariant(value), optionLabel));
    }
    auto* select = new ModalSelectField(layout->parentWidget());
    select->setObjectName(identity);
    select->setLabel(label);
    select->setOptions(std::move(options));
    // A value that is no text (a record off the schema) matches no option.
    select->setValue(current->is_string() ? QVariant(jsonToQString(*current)) : QVariant());
    // The callback is stored in the select itself, so it refers back through a guarded pointer
    // instead of a plain one.
    QPointer<ModalSelectField> guard(select);
    select->setOnChanged([this, target, field, guard](const QVariant& chosen) {
      const QStringList segments = field.key.split(QLatin1Char('.'));
      // The path is resolved again for each choice. Capturing the container from above would leave
      // a dangling reference once rows are added or removed.
      containerFor(mapOf(target), segments)[utf8(segments.last())] = utf8(chosen.toString());
      if (guard) guard->setValue(chosen);
    });
    layout->addWidget(select);
  }

  // The required check comes first, so a blank required number gets the message about filling it
  // in. A numeric field must hold a number even when it is not required; zero passes.
  std::optional<QString> validate(const StudioEditField& field, const QString& text) const {
    if (field.required && trimWhiteSpace(text).isEmpty()) {
      return studioLabel(this, QStringLiteral("请填写此项"), QStringLiteral("This field is required"));
    }
    if (field.numeric) {
      const std::optional<Json> number = parsedNumber(text);
      if (!number || isNegative(*number)) {
        return studioLabel(this, QStringLiteral("请输入非负数字"), QStringLiteral("Enter a non-negative number"));
      }
    }
    return std::nullopt;
  }

  // Writes what every text field holds into the working copy. A numeric field whose text is no
  // number keeps the value it had.
  void saveAll() {
    for (const TextEntry& entry : textEntries_) {
      const QString text = typed_.value(entry.identity);
      const QStringList segments = entry.field.key.split(QLatin1Char('.'));
      Json& container = containerFor(mapOf(entry.target), segments);
      const std::string last = utf8(segments.last());
      if (entry.field.numeric) {
        // Save has already refused unreadable numbers when it gets here, so keeping the old value
        // matters when removeRow() stores the texts without validating them.
        if (const std::optional<Json> number = parsedNumber(text)) container[last] = *number;
      } else if (entry.field.list) {
        container[last] = listOf(text);
      } else {
        // A plain text field is stored as a text whatever it held before: a null shown as an empty
        // field comes back as an empty text.
        container[last] = utf8(text);
      }
    }
  }

  void saveAndClose() {
    bool valid = true;
    errors_.clear();
    // The loop goes on after a failure so that all messages appear at once, and messages of fields
    // corrected since the last Save are cleared in the same pass.
    for (const TextEntry& entry : textEntries_) {
      const std::optional<QString> message = validate(entry.field, typed_.value(entry.identity));
      if (message) {
        valid = false;
        errors_.insert(entry.identity, *message);
      }
      if (entry.error) {
        entry.error->setText(message.value_or(QString()));
        entry.error->setVisible(message.has_value());
      }
    }
    // Nothing has been written up to this point, so a refused Save leaves the working copy and the
    // result as they were.
    if (!valid) return;
    // The texts must be in the working copy before it is copied into the result, or the caller
    // would get a record without what was typed.
    saveAll();
    *result_ = draft_;
    close(true);
  }

  void addRow(const QString& key) {
    Json& list = draft_[utf8(key)];
    if (!list.is_array()) list = Json::array();
    list.push_back(Json::object());
    // The identity is added together with the list item to keep the two sequences the same length.
    // Building the card afterwards relies on this to find the new, still empty map.
    rowIds_[key].push_back(nextIdentity_++);
    if (const StudioEditRows* entry = rowsEntryOf(key)) syncRows(*entry);
  }

  void removeRow(const QString& key, int identity) {
    // The texts are stored while identities and list positions still match, before either is
    // changed.
    saveAll();
    std::vector<int>& ids = rowIds_[key];
    const auto it = std::find(ids.begin(), ids.end(), identity);
    // A row that is already gone is left alone, so a second press on the Remove button of a
    // departing card takes no other row with it.
    if (it == ids.end()) return;
    const std::size_t index = static_cast<std::size_t>(it - ids.begin());
    Json& list = draft_[utf8(key)];
    if (list.is_array() && index < list.size()) list.erase(index);
    // The identity goes along with the list item; leaving it would make the rows after it resolve
    // to the wrong sub-record.
    ids.erase(it);
    // The closing dash matters: without it, removing row 1 would also drop the typed texts of rows
    // 10 to 19.
    const QString prefix = key + QLatin1Char('-') + QString::number(identity) + QLatin1Char('-');
    for (auto typed = typed_.begin(); typed != typed_.end();) {
      typed = typed.key().startsWith(prefix) ? typed_.erase(typed) : std::next(typed);
    }
    // The row's entries must go too, or a required field that is no longer on screen could still
    // block Save.
    textEntries_.erase(std::remove_if(textEntries_.begin(), textEntries_.end(),
                                      [&](const TextEntry& e) { return e.target.rowsKey == key && e.target.identity == identity; }),
                       textEntries_.end());
    // The pressed Remove leaves with its card: the keyboard goes to the list's Add.
    KeyedRows* keyed = lists_.value(key);
    QWidget* card = keyed ? keyed->row(QString::number(identity)) : nullptr;
    if (card && card->isAncestorOf(QApplication::focusWidget())) {
      if (QPushButton* add = addButtons_.value(key)) add->setFocus(Qt::OtherFocusReason);
    }
    // The cards are brought in step last, because the focus check above needs the removed row's
    // card still in place.
    if (const StudioEditRows* entry = rowsEntryOf(key)) syncRows(*entry);
  }

  // The popped value tells the waiting coroutine whether to use the result. Cancel also clears the
  // result, so no record is left in it.
  void close(bool saved) {
    if (!saved) result_->reset();
    if (Navigator* navigator = Navigator::maybeOf(this)) navigator->pop(QVariant(saved));
  }

  QList<StudioEditField> fields_;
  QList<StudioEditRows> rows_;
  std::shared_ptr<std::optional<Json>> result_;
  // The working copy. Its rows lists must change together with their identities in rowIds_.
  Json draft_;
  std::map<QString, std::vector<int>> rowIds_;
  // Counts up across all rows lists and is not wound back, so a new row cannot inherit the
  // identity, or the typed texts, of a removed one.
  int nextIdentity_ = 1;
  // The text of each text field by its identity, kept across rebuilds.
  QHash<QString, QString> typed_;
  // The messages of the last Save, by field identity.
  QHash<QString, QString> errors_;
  std::vector<TextEntry> textEntries_;
  QScrollArea* scroll_ = nullptr;
  QPointer<QWidget> form_;
  // Each of these is created with the form as its parent.
  QHash<QString, KeyedRows*> lists_;
  QHash<QString, QPointer<QPushButton>> addButtons_;
  // Takes the writes of controls whose row has been removed; it is not part of the result.
  Json gone_;
};

}  // namespace

// The result is shared between this coroutine and the editor, so it can still be read after the
// dialog and its widgets are gone.
QCoro::Task<std::optional<Json>> showStudioRecordEditor(QWidget* context, QList<StudioEditField> fields, Json record,
                                                        QString title, QList<StudioEditRows> rows,
                                                        std::optional<std::pair<QString, QString>> titles) {
  auto result = std::make_shared<std::optional<Json>>();
  // The record is copied into the editor as it opens; later changes to it are not seen.
  auto working = std::make_shared<Json>(std::move(record));
  AppDialogBuilder builder = [title, working, fields, rows, result, titles](QWidget* parent) -> QWidget* {
    auto* editor = new StudioRecordEditor(title, *working, fields, rows, result, parent);
    if (titles) {
      // The title label is made with a single text. Giving it the two properties here lets
      // relabel() switch it like the other labels; without a pair of titles it keeps the text it
      // was given.
      auto* heading = editor->findChild<QLabel*>(QStringLiteral("studio-edit-title"));
      heading->setProperty("studioZh", titles->first);
      heading->setProperty("studioEn", titles->second);
    }
    return editor;
  };
  const QVariant closed = co_await showAppDialogValue(context, std::move(builder));
  // A dialog that closes without a value counts as cancelled, the same as one that reports false.
  if (!closed.isValid() || !closed.toBool()) co_return std::nullopt;
  co_return *result;
}

}  // namespace vorlix
