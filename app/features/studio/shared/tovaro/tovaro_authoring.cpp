/*
 * Works on the current episode's script inside one JSON document: its past versions sit in
 * "webDetails"."scriptVersions" and its final version in "webDetails"."finalizedScripts". The
 * widget edits the document through a borrowed pointer, then refreshes its two buttons and tells
 * its owner through the callback. Browsing the history is a coroutine that waits for a dialog, so
 * whatever it read beforehand is compared again before the document is written. A restore first
 * puts the outgoing script into the history and only then replaces it. The button texts and
 * enabled states are derived from the document in refresh, so code that changes the document has
 * to be followed by that call.
 */
#include "app/features/studio/shared/tovaro/tovaro_authoring.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/core/async/launch.h"
#include "app/core/text/app_strings.h"
#include "app/core/text/white_space.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/widgets/flow_layout.h"
#include "app/features/studio/shared/tovaro/tovaro_models.h"
#include "app/features/studio/shared/tovaro/tovaro_strings.h"
#include "app/features/studio/shared/tovaro/tovaro_values.h"
#include "app/features/studio/shared/tovaro/tovaro_versions.h"
#include "app/platform/app_dialog.h"
#include "app/platform/navigator.h"

namespace vorlix {

using tovaro::field;
using tovaro::mapAt;
using tovaro::plainEquals;

namespace {

constexpr char kTag[] = "[tovaro-script-tools]";
constexpr int kHistoryWidth = 480;

// Null reads as empty and a string as its own characters; other values appear as their JSON
// encoding, so the number 5 reads "5". Inside TovaroScriptTools the member of the same name hides
// this function, hence the "::vorlix::" qualifier there.
QString text(const Json& value) {
  if (value.is_null()) return QString();
  return value.is_string() ? jsonToQString(value) : encodeJson(value);
}

// UTC with milliseconds, so stored times do not depend on the machine's time zone.
QString now(const Clock& clock) { return clock.now().toUTC().toString(Qt::ISODateWithMs); }

// The key under which "finalizedScripts" holds the current episode's entry. Finalizing and
// checking both go through here, which keeps them on the same entry.
std::string episodeKeyOf(const Json& document) {
  return tovaro::episodeKey(tovaro::currentEpisode(document)).toStdString();
}

// The kept scripts of the current episode, newest first.
Json episodeVersions(const Json& document) {
  // Copies the matching rows in their stored order; newest first holds because
  // tovaroRememberScript puts new records at the front.
  Json versions = Json::array();
  const Json number(tovaro::currentEpisode(document));
  for (const Json* version : tovaro::rowsOf(field(field(document, "webDetails"), "scriptVersions"))) {
    if (plainEquals(field(*version, "number"), number)) versions.push_back(*version);
  }
  return versions;
}

// The history dialog's content: the kept versions, each with a restore button that closes the
// dialog with that version's JSON text, and a cancel action.
AppDialogBuilder historyDialog(Json versions, bool readOnly, QString title, QString empty, QString restore,
                               QString cancel) {
  // Everything is captured by value, because the builder is handed on and must not lean on the
  // locals of the function that made it.
  return [versions, readOnly, title, empty, restore, cancel](QWidget* parent) -> QWidget* {
    auto* content = new QWidget(parent);
    content->setObjectName(QStringLiteral("tovaro-script-history-dialog"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(16);
    auto* heading = new QLabel(title, content);
    heading->setObjectName(QStringLiteral("tovaro-script-history-title"));
    column->addWidget(heading);

    auto* scroll = new QScrollArea(content);
    scroll->setObjectName(QStringLiteral("tovaro-script-history-list"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFixedWidth(kHistoryWidth);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(12);
    if (versions.empty()) {
      auto* none = new QLabel(empty, list);
      none->setObjectName(QStringLiteral("tovaro-script-history-empty"));
      rows->addWidget(none);
    }
    for (std::size_t i = 0; i < versions.size(); ++i) {
      const Json& version = versions[i];
      auto* created = new QLabel(::vorlix::text(field(version, "created")), list);
      created->setObjectName(QStringLiteral("tovaro-script-history-created"));
      rows->addWidget(created);
      auto* script = new QLabel(::vorlix::text(field(version, "script")), list);
      script->setObjectName(QStringLiteral("tovaro-script-history-script"));
      // Without a fixed format QLabel guesses, and a script that looks like markup would be
      // rendered instead of shown as written.
      script->setTextFormat(Qt::PlainText);
      script->setWordWrap(true);
      script->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
      rows->addWidget(script);
      auto* button = new QPushButton(restore, list);
      button->setObjectName(QStringLiteral("tovaro-script-history-restore"));
      setButtonVariant(button, ButtonVariant::outlined);
      button->setEnabled(!readOnly);
      // The dialog's result is a string, so the whole version record travels as JSON text and
      // showHistory parses it back.
      const QString chosen = encodeJson(version);
      QObject::connect(button, &QPushButton::clicked, button, [button, chosen] {
        // Pops only while the dialog is the current route; otherwise a late or repeated click
        // could close something else.
        if (Route* route = Navigator::routeOf(button); route && route->isCurrent()) {
          route->navigator()->pop(QVariant(chosen));
        }
      });
      rows->addWidget(button, 0, Qt::AlignLeft);
    }
    // Takes up the spare height, so a short history stays at the top of the list.
    rows->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* close = new QPushButton(cancel, content);
    close->setObjectName(QStringLiteral("tovaro-script-history-cancel"));
    setButtonVariant(close, ButtonVariant::text);
    // Pops without a value; showHistory leaves the document alone when it gets no choice.
    QObject::connect(close, &QPushButton::clicked, close, [close] {
      if (Route* route = Navigator::routeOf(close); route && route->isCurrent()) route->navigator()->pop();
    });
    actions->addWidget(close);
    column->addLayout(actions);
    return content;
  };
}

}  // namespace

// Reads the row's script as text, looks for the same number and text among the kept versions and,
// if there is none, puts a new record in front. "episode" is still read after "document" has been
// opened for writing, so pass a row that lives outside the document, as both callers here do.
void tovaroRememberScript(Json& document, const Json& episode, const Clock& clock) {
  const Json& scriptValue = field(episode, "script");
  const QString script = text(scriptValue);
  if (trimWhiteSpace(script).isEmpty()) return;
  Json& details = mapAt(document, "webDetails");
  // A separate copy of the history; the document's own list stays as it was until the new one is
  // assigned at the end.
  Json kept = tovaroRows(field(details, "scriptVersions"));
  const Json& number = field(episode, "number");
  const Json scriptJson = jsonString(script);
  // A match anywhere in the history ends the call and the order stays. With versions B, A kept for
  // an episode, remembering A again leaves B, A.
  for (const Json& version : kept) {
    if (plainEquals(field(version, "number"), number) && plainEquals(field(version, "script"), scriptJson)) return;
  }
  Json record = Json::object();
  record["number"] = number;
  const Json& title = field(episode, "title");
  record["title"] = title.is_null() ? Json("") : title;
  record["script"] = scriptJson;
  record["created"] = jsonString(now(clock));
  // The new record goes first and the older ones follow in their order: B, A becomes C, B, A. The
  // length is not limited here.
  Json versions = Json::array();
  versions.push_back(std::move(record));
  for (Json& version : kept) versions.push_back(std::move(version));
  details["scriptVersions"] = std::move(versions);
}

// ---- script tools ----

TovaroScriptTools::TovaroScriptTools(Json* document, bool readOnly, std::function<void()> onChanged,
                                     QWidget* parent, const Clock& clock)
    : QWidget(parent), document_(document), readOnly_(readOnly), onChanged_(std::move(onChanged)), clock_(clock) {
  auto* row = new FlowLayout(this, 8, 8);
  history_ = new QPushButton(this);
  history_->setObjectName(QStringLiteral("tovaro-script-history"));
  setButtonVariant(history_, ButtonVariant::outlined);
  connect(history_, &QPushButton::clicked, this, [this] { launch(showHistory(), QString::fromLatin1(kTag)); });
  row->addWidget(history_);
  finalize_ = new QPushButton(this);
  finalize_->setObjectName(QStringLiteral("tovaro-script-finalize"));
  setButtonVariant(finalize_, ButtonVariant::outlined);
  connect(finalize_, &QPushButton::clicked, this, [this] { finalizeEpisode(); });
  row->addWidget(finalize_);
  // Must come after both buttons exist, since it ends in refresh, which dereferences them.
  setDocument(document);
}

void TovaroScriptTools::setReadOnly(bool readOnly) {
  readOnly_ = readOnly;
  refresh();
}

// Null is accepted and leaves both buttons disabled. The object is borrowed, so it has to stay
// alive while it is set here.
void TovaroScriptTools::setDocument(Json* document) {
  document_ = document;
  // Being shown on a document gives it its details map.
  if (document_) {
    // A document that is not an object is replaced by an empty one, so the keyed access below has
    // a map to work on. These repairs do not call onChanged_.
    if (!document_->is_object()) *document_ = Json::object();
    auto details = document_->find("webDetails");
    if (details == document_->end() || !details->is_object()) (*document_)["webDetails"] = Json::object();
  }
  refresh();
}

// The state is compared, not stored as a flag: with "A" finalized, editing the script to "B" makes
// this false, and returning to "A" makes it true again. The string check keeps an episode without
// a final script from matching a document without a script.
bool TovaroScriptTools::finalized(const Json& document) {
  const Json& stored = field(field(field(document, "webDetails"), "finalizedScripts"), episodeKeyOf(document));
  const Json& final = field(stored, "script");
  return final.is_string() && plainEquals(final, field(document, "script"));
}

// Finalizing needs a document that may be edited and a script that is neither blank nor already
// final. The history button stays enabled for an empty history, for which the dialog has its own
// text.
void TovaroScriptTools::refresh() {
  const bool isFinal = document_ && finalized(*document_);
  const QString script = document_ ? ::vorlix::text(field(*document_, "script")) : QString();
  history_->setText(text(u"剧本历史", u"Script history"));
  history_->setEnabled(!readOnly_ && document_);
  finalize_->setText(isFinal ? text(u"已定稿", u"Finalized") : text(u"定稿当前集", u"Finalize episode"));
  finalize_->setEnabled(!readOnly_ && document_ && !trimWhiteSpace(script).isEmpty() && !isFinal);
}

void TovaroScriptTools::changeEvent(QEvent* event) {
  // The base class handles the event first; the texts are then built again, because they are set
  // as plain strings and do not follow a language change by themselves.
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) refresh();
}

void TovaroScriptTools::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refresh();  // the texts follow the string scope it is shown in
}

QString TovaroScriptTools::text(const char16_t* zh, const char16_t* en) const {
  return TovaroStrings(strings(this)).tovaroText(QStringView(zh), QStringView(en));
}

// Repeats the conditions that refresh applies to the button, so the method holds them even if the
// button's state lags behind the document.
void TovaroScriptTools::finalizeEpisode() {
  if (readOnly_ || !document_ || finalized(*document_)) return;
  const Json& script = field(*document_, "script");
  if (trimWhiteSpace(::vorlix::text(script)).isEmpty()) return;
  Json entry = Json::object();
  entry["script"] = script;
  entry["created"] = jsonString(now(clock_));
  const std::string key = episodeKeyOf(*document_);
  // Each episode has one final script: finalizing again after an edit replaces the entry under the
  // same key.
  mapAt(mapAt(*document_, "webDetails"), "finalizedScripts")[key] = std::move(entry);
  refresh();
  // The callback runs last, so this method touches no member after the owner has reacted.
  if (onChanged_) onChanged_();
}

QCoro::Task<void> TovaroScriptTools::showHistory() {
  if (readOnly_ || !document_) co_return;
  // The document pointer and the episode are noted before the wait and compared afterwards. The
  // pointer comparison has to stand before the episode check there, because the old document may
  // be read only while the widget still holds it.
  Json* const document = document_;
  const qint64 episode = tovaro::currentEpisode(*document);
  const Json versions = episodeVersions(*document);
  const bool readOnly = readOnly_;
  const QString title = text(u"剧本历史版本", u"Script history");
  const QString empty = text(u"暂无历史版本", u"No script history yet");
  const QString restore = text(u"恢复此版本", u"Restore version");
  const QString cancel = text(u"取消", u"Cancel");

  AppDialogBuilder builder = historyDialog(versions, readOnly, title, empty, restore, cancel);

  // The widget can be destroyed while the dialog is open; the guarded pointer then turns null, and
  // "this" must not be used after the wait.
  QPointer<TovaroScriptTools> self(this);
  const AppDialogOptions options;
  QCoro::Task<std::optional<QString>> shown = showAppDialog<QString>(this, std::move(builder), options);
  const std::optional<QString> chosen = co_await std::move(shown);
  if (!self || !chosen) co_return;
  // Only while the same episode of the same document is still shown and may be edited.
  if (self->readOnly_ || self->document_ != document || tovaro::currentEpisode(*document) != episode) co_return;
  const std::optional<Json> version = tryParseJson(chosen->toUtf8());
  if (!version || !version->is_object()) co_return;
  // The outgoing script is remembered before it is overwritten, so a restore can itself be undone.
  // With A in the history and B in the editor, restoring A leaves the history B, A and the script
  // A. A blank outgoing script adds no record.
  Json current = Json::object();
  current["number"] = episode;
  current["script"] = field(*document, "script");
  tovaroRememberScript(*document, current, self->clock_);
  (*document)["script"] = field(*version, "script");
  self->refresh();
  if (self->onChanged_) self->onChanged_();
}

}  // namespace vorlix
