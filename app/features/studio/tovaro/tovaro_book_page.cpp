/*
 * Turns a document into one editable text and the edited text back into a document. The
 * constructor copies the document, fills the field from that copy and builds widgets without
 * wording, which retranslate then supplies. Applying parses the field against the copy and pops
 * the route with the new document as JSON text, which the opener can read back through
 * resultDocument. A failure stays on the page in the error label, and the copy is not replaced, so
 * another attempt starts from the same base.
 */
#include "app/features/studio/tovaro/tovaro_book_page.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/async/launch.h"
#include "app/core/errors.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/studio/shared/tovaro/tovaro_book.h"
#include "app/features/studio/shared/tovaro/tovaro_models.h"
#include "app/features/studio/shared/tovaro/tovaro_strings.h"
#include "app/features/studio/tovaro/tovaro_media_page.h"
#include "app/features/studio/shared/tovaro/tovaro_versions.h"
#include "app/platform/navigator.h"

namespace vorlix {

namespace {

constexpr char kTag[] = "[tovaro:book]";
constexpr char32_t kExportGlyph = 0xE0B2;  // download
constexpr int kMinLines = 16;

}  // namespace

TovaroBookPage::TovaroBookPage(const Json& document, std::function<bool()> canAuthor, FileDialogs* dialogs,
                               QWidget* parent)
    : PageScaffold(parent), document_(tovaro::copy(document)), canAuthor_(std::move(canAuthor)), dialogs_(dialogs) {
  setObjectName(QStringLiteral("tovaro-book-page"));
  bar_ = new AppBar(QString(), this);
  export_ = new QToolButton(bar_);
  export_->setObjectName(QStringLiteral("tovaro-book-export"));
  export_->setIcon(AppIcon::icon(kExportGlyph));
  setButtonVariant(export_, ButtonVariant::icon);
  // exportScript is a coroutine, so a plain click handler has to start it through launch, which
  // also gets this page's tag.
  connect(export_, &QToolButton::clicked, this, [this] { launch(exportScript(), kTag); });
  bar_->addAction(export_);
  setAppBar(bar_);

  auto* body = new QWidget(this);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(16, 8, 16, 16);
  column->setSpacing(12);
  note_ = new QLabel(body);
  note_->setObjectName(QStringLiteral("tovaro-book-note"));
  note_->setWordWrap(true);
  note_->setTextFormat(Qt::PlainText);
  column->addWidget(note_);
  fieldLabel_ = new QLabel(body);
  fieldLabel_->setTextFormat(Qt::PlainText);
  column->addWidget(fieldLabel_);
  text_ = new QPlainTextEdit(body);
  text_->setObjectName(QStringLiteral("tovaro-book-text"));
  text_->setPlainText(tovaroBookText(document_));
  // Keeps room for sixteen lines in the field's own font plus 12 pixels. With a line spacing of 18
  // the minimum is 18 * 16 + 12 = 300 pixels.
  text_->setMinimumHeight(QFontMetrics(text_->font()).lineSpacing() * kMinLines + 12);
  fieldLabel_->setBuddy(text_);
  column->addWidget(text_, 1);
  error_ = new QLabel(body);
  error_->setObjectName(QStringLiteral("tovaro-book-error"));
  error_->setWordWrap(true);
  error_->setTextFormat(Qt::PlainText);
  labels::setTextColor(error_, &ColorRoles::error);  // follows a theme switch
  error_->hide();
  column->addWidget(error_);
  setBody(body);

  auto* bottom = new QWidget(this);
  auto* row = new QHBoxLayout(bottom);
  row->setContentsMargins(16, 8, 16, 16);
  apply_ = new QPushButton(bottom);
  apply_->setObjectName(QStringLiteral("tovaro-book-apply"));
  setButtonVariant(apply_, ButtonVariant::filled);
  connect(apply_, &QPushButton::clicked, this, &TovaroBookPage::apply);
  row->addWidget(apply_);
  setBottomNavigationBar(bottom);
  retranslate();
}

std::optional<Json> TovaroBookPage::resultDocument(const QVariant& result) {
  // A page left without applying gives no string, so the type is tested before parsing. Text that
  // parses to something other than an object, such as [1,2], also yields nullopt.
  if (result.typeId() != QMetaType::QString) return std::nullopt;
  std::optional<Json> document = tryParseJson(result.toString().toUtf8());
  if (!document || !document->is_object()) return std::nullopt;
  return document;
}

void TovaroBookPage::apply() {
  // An empty canAuthor_ counts as permission; a set one is asked at the moment of the click, not
  // when the page was built.
  if (canAuthor_ && !canAuthor_()) return;
  applyError_.reset();
  Json next;
  try {
    const Json episodes = tovaroParseBook(text_->toPlainText(), tovaro::currentEpisode(document_), true);
    next = tovaroApplyBook(document_, episodes, true);
  } catch (const FormatException& e) {
    applyError_ = e.message();
  } catch (const std::exception& e) {
    applyError_ = QString::fromUtf8(e.what());
  }
  // A throw from either step leaves next null, so the page stays open and the typed text is
  // untouched.
  if (applyError_ && next.is_null()) {
    error_->setText(*applyError_);
    error_->show();
    return;
  }
  // Pops only while this page's route is the current one. Without the test, a page covered by
  // another route could make the navigator close the wrong one.
  if (Route* route = Navigator::routeOf(this); route && route->isCurrent()) {
    route->navigator()->pop(encodeJson(next));
  }
}

QCoro::Task<void> TovaroBookPage::exportScript() {
  // Takes the field as it stands, without parsing, so edits that could not be applied can still be
  // exported.
  QString typed = text_->toPlainText();
  QString name = QStringLiteral("script.txt");
  co_await shareTovaroText(this, std::move(typed), std::move(name), dialogs_);
}

void TovaroBookPage::changeEvent(QEvent* event) {
  PageScaffold::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

void TovaroBookPage::showEvent(QShowEvent* event) {
  PageScaffold::showEvent(event);
  // Made before it was pushed, the page may have been built outside the string scope.
  retranslate();
}

QString TovaroBookPage::text(const char16_t* zh, const char16_t* en) const {
  return TovaroStrings(strings(this)).tovaroText(QStringView(zh), QStringView(en));
}

void TovaroBookPage::retranslate() {
  // Runs at construction, on show and on a language change, so it must stay repeatable: it sets
  // labels and leaves the edited script alone.
  bar_->setTitle(text(u"全书剧本编辑", u"Edit full book"));
  export_->setToolTip(text(u"导出剧本", u"Export script"));
  // Copied from the tooltip set just above, so the order of these two lines matters.
  export_->setAccessibleName(export_->toolTip());
  note_->setText(text(u"保留全部现有分集标记。空白分集可保存为草稿；旧原文保留到历史版本。",
                      u"Keep all existing episode markers. Empty episodes remain drafts; previous scripts are kept in "
                      u"history."));
  fieldLabel_->setText(TovaroStrings(strings(this)).tovaroScript());
  text_->setAccessibleName(fieldLabel_->text());
  apply_->setText(text(u"应用到草稿", u"Apply to draft"));
}

}  // namespace vorlix
