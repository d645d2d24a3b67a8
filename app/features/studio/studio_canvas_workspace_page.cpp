/*
 * The editor page of one canvas holds a working graph that is loaded, edited in memory and stored
 * again on request. Edits go through replaceGraph(), which marks the page unsaved, counts the
 * change and calls rebuild() to bring the bar and the body in line with the state. Loading, saving
 * and the dialogs are coroutines that outlast a single event, so they check a QPointer to the page
 * after waiting and work on the graph as it is then. save() compares the change count before and
 * after its request to keep edits made in between.
 */
#include "app/features/studio/studio_canvas_workspace_page.h"

#include <QAbstractButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <utility>

#include "app/core/async/launch.h"
#include "app/core/crypto.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/reports/content_report_button.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/styled_labels.h"
#include "app/core/widgets/history_controls.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/studio/desktop/studio_desktop_canvas.h"
#include "app/features/studio/desktop/studio_desktop_pieces.h"
#include "app/features/studio/studio_service.h"
#include "app/platform/app_dialog.h"
#include "app/platform/app_modal.h"
#include "app/platform/page_scaffold.h"

namespace vorlix {

namespace {

const QString kTag = QStringLiteral("[studio]");
constexpr int kMaxTitleLength = 160;

QString s(const char* text) { return QString::fromUtf8(text); }
Json jsonText(const QString& text) { return Json(text.toStdString()); }

QLabel* label(const QString& text, const QString& name = {}) {
  auto* l = new QLabel(text);
  // Node titles and error messages reach these labels, so the format is fixed to plain text: a
  // title such as "<b>x</b>" shows its characters and is not rendered as markup.
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  if (!name.isEmpty()) l->setObjectName(name);
  return l;
}

// A label or button of the body keeps both of its texts, so a language switch sets the other one
// in place instead of making the body again.
template <typename W>
W* bilingual(W* widget, const char* zh, const char* en) {
  widget->setProperty("studioZh", s(zh));
  widget->setProperty("studioEn", s(en));
  return widget;
}

// Sets every two-language text under `root` in the language shown there: a label's or button's
// text, another control's accessible name.
void relabel(QWidget* root, bool zh) {
  const char* key = zh ? "studioZh" : "studioEn";
  // findChildren() looks at descendants of `root`, not at `root` itself, and finds a widget only
  // once it has been parented below it.
  for (QWidget* w : root->findChildren<QWidget*>()) {
    const QVariant value = w->property(key);
    if (!value.isValid()) continue;
    if (auto* l = qobject_cast<QLabel*>(w)) {
      l->setText(value.toString());
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      b->setText(value.toString());
    } else {
      w->setAccessibleName(value.toString());
    }
  }
}

// The node editor's box: opened over the page, it follows a language switch in place.
class NodeEditorBox : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void changeEvent(QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type == QEvent::LanguageChange || type == QEvent::LocaleChange) {
      // The same test as the page's copy(), so an open editor and the page behind it agree on the
      // language.
      relabel(this, strings(this).isChinese() || locale().language() == QLocale::Chinese);
    }
    QWidget::changeEvent(event);
  }
};

constexpr char32_t kBackGlyph = 0xE048;      // arrow-left
constexpr char32_t kAddTextGlyph = 0xE1F9;   // pencil
constexpr char32_t kAddEdgeGlyph = 0xE049;   // arrow-right
constexpr char32_t kSaveGlyph = 0xE14D;      // save
constexpr char32_t kDeleteGlyph = 0xE18E;    // trash-2
constexpr char32_t kApplyGlyph = 0xE06C;     // check
constexpr char32_t kAlertGlyph = 0xE077;     // circle-alert
constexpr char32_t kInfoGlyph = 0xE0F9;      // info
constexpr char32_t kPlusGlyph = 0xE13D;      // plus
constexpr char32_t kCloseGlyph = 0xE1B2;     // x

// An icon button of the bar; its tooltip (also its accessible name) is set by retranslate().
QToolButton* iconButton(const QString& key, char32_t glyph) {
  auto* b = new QToolButton;
  b->setObjectName(key);
  b->setIcon(AppIcon::icon(glyph));
  b->setIconSize(QSize(20, 20));
  return b;
}

void setTip(QWidget* w, const QString& tip) {
  w->setToolTip(tip);
  w->setAccessibleName(tip);
}

void popWith(QWidget* from, const QVariant& value = {}) {
  // The value becomes the answer that the coroutine waiting on the dialog receives. Without a
  // navigator around the widget nothing happens.
  if (Navigator* n = Navigator::maybeOf(from)) n->pop(value);
}

}  // namespace

// The bar and the empty body holder are made once and kept; rebuild() later changes what they
// show. The calls at the end depend on this order: retranslate() needs the bar's buttons,
// rebuild() needs the labels and the body layout, and load() calls rebuild() itself as soon as it
// starts.
StudioCanvasWorkspacePage::StudioCanvasWorkspacePage(StudioCanvas canvas, StudioService& service, QWidget* parent)
    : QWidget(parent), canvas_(std::move(canvas)), service_(service) {
  setObjectName(QStringLiteral("studio-canvas-workspace-page"));
  auto* scaffold = new PageScaffold;
  scaffold->setObjectName(QStringLiteral("studio-canvas-workspace"));

  auto* bar = new QWidget;
  auto* barLayout = new QHBoxLayout(bar);
  barLayout->setContentsMargins(8, 8, 8, 8);
  back_ = iconButton(QStringLiteral("studio-canvas-back"), kBackGlyph);
  connect(back_, &QToolButton::clicked, this, [this] { launch(confirmPop(), kTag); });
  barLayout->addWidget(back_);
  auto* titles = new QVBoxLayout;
  title_ = new QLabel;
  title_->setTextFormat(Qt::PlainText);
  title_->setObjectName(QStringLiteral("studio-canvas-title"));
  state_ = new QLabel;
  state_->setTextFormat(Qt::PlainText);
  state_->setObjectName(QStringLiteral("studio-canvas-state"));
  titles->addWidget(title_);
  titles->addWidget(state_);
  barLayout->addLayout(titles, 1);
  // The report button asks for its target when it is used, so the callback holds a guarded pointer
  // and answers with an empty target if the page is gone.
  QPointer<StudioCanvasWorkspacePage> self(this);
  auto* report = new ContentReportButton([self]() {
    return self ? self->reportTarget() : ContentReportTarget(QString(), QString(), QString());
  });
  report->setObjectName(QStringLiteral("studio-canvas-report"));
  report_ = report;
  barLayout->addWidget(report_);
  addText_ = iconButton(QStringLiteral("studio-canvas-add-text-node"), kAddTextGlyph);
  connect(addText_, &QToolButton::clicked, this, [this] { addTextNode(); });
  barLayout->addWidget(addText_);
  addEdge_ = iconButton(QStringLiteral("studio-canvas-add-edge"), kAddEdgeGlyph);
  connect(addEdge_, &QToolButton::clicked, this, [this] { launch(addEdge(), kTag); });
  barLayout->addWidget(addEdge_);
  auto* divider = new QFrame;
  divider->setObjectName(QStringLiteral("studio-canvas-toolbar-divider"));
  divider->setFrameShape(QFrame::VLine);
  divider->setFixedSize(12, 28);
  barLayout->addWidget(divider);
  save_ = iconButton(QStringLiteral("studio-canvas-save"), kSaveGlyph);
  connect(save_, &QToolButton::clicked, this, [this] { launch(save(), kTag); });
  barLayout->addWidget(save_);
  saveProgress_ = new ProgressSpinner(18);
  saveProgress_->setObjectName(QStringLiteral("studio-canvas-save-progress"));
  barLayout->addWidget(saveProgress_);
  scaffold->setAppBar(bar);

  auto* body = new QWidget;
  bodyLayout_ = new QVBoxLayout(body);
  bodyLayout_->setContentsMargins(0, 0, 0, 0);
  bodyLayout_->setSpacing(0);
  scaffold->setBody(body);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  // The shortcut's holder wraps the whole scaffold. It can fire while the save button is disabled
  // or hidden, which is why save() checks for itself whether there is something to store.
  column->addWidget(new StudioDesktopSaveShortcut([this] { launch(save(), kTag); }, scaffold));

  retranslate();
  rebuild();
  launch(load(), kTag);
}

StudioCanvasWorkspacePage::~StudioCanvasWorkspacePage() = default;

// Derived from copy() rather than from a test of its own, so node titles and the page's texts
// cannot end up in different languages.
bool StudioCanvasWorkspacePage::zh() const { return copy("zh", "en") == QLatin1String("zh"); }

QString StudioCanvasWorkspacePage::copy(const char* zh, const char* en) const {
  // Either source is enough: the string table in scope being Chinese, or the widget's own locale
  // being Chinese.
  return strings(this).isChinese() || locale().language() == QLocale::Chinese ? s(zh) : s(en);
}

void StudioCanvasWorkspacePage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Texts made before the page had a parent read no scope: a move or a switch reads them again.
  const QEvent::Type type = event->type();
  // The test of back_ skips events that come before the bar exists, since retranslate() and
  // rebuild() use its widgets without checking them.
  if (!back_ || (type != QEvent::LanguageChange && type != QEvent::LocaleChange && type != QEvent::ParentChange)) return;
  retranslate();
  rebuild();
}

void StudioCanvasWorkspacePage::retranslate() {
  setTip(back_, copy("返回", "Back"));
  setTip(addText_, copy("添加文本节点", "Add text node"));
  setTip(addEdge_, copy("添加节点连线", "Add node connection"));
  setTip(save_, studioDesktopSaveTooltip(copy("保存画布", "Save canvas")));
  // The save shortcut's holder takes the focus for the page: it is named as the page.
  if (auto* holder = findChild<StudioDesktopSaveShortcut*>()) holder->setAccessibleName(copy("画布编辑器", "Canvas editor"));
  // The constructor calls this before the first rebuild(), when there is no body yet.
  if (!body_) return;
  const bool zh = copy("zh", "en") == QLatin1String("zh");
  const char* key = zh ? "studioZh" : "studioEn";
  // The body is relabelled in place because rebuild() keeps it while its kind is unchanged;
  // without this loop its fixed texts would stay in the old language. Texts that depend on the
  // state, such as the count and the node titles, carry no language properties and are set by
  // rebuild().
  for (QWidget* w : body_->findChildren<QWidget*>()) {
    const QVariant value = w->property(key);
    if (!value.isValid()) continue;
    if (auto* l = qobject_cast<QLabel*>(w)) {
      l->setText(value.toString());
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      b->setText(value.toString());
    }
  }
}

QString StudioCanvasWorkspacePage::message(std::exception_ptr error) const {
  try {
    // Rethrowing is the way to learn the type behind an exception_ptr. An ApiRequestException
    // supplies its own message; other exceptions fall through to the general text below, so their
    // details are not shown.
    std::rethrow_exception(error);
  } catch (const ApiRequestException& e) {
    return e.message();
  } catch (...) {
  }
  return copy("操作未完成，请重试。", "The operation did not complete. Try again.");
}

ContentReportTarget StudioCanvasWorkspacePage::reportTarget() const {
  Json nodes = Json::array();
  // The nodes come from the working graph, so a report includes edits that are not saved yet.
  // Before a graph is loaded the list is empty.
  if (graph_) {
    for (const StudioCanvasNode& node : graph_->nodes) nodes.push_back(node.toJson());
  }
  return ContentReportTarget(QStringLiteral("studio_canvas"), canvas_.id, nodes, contentReportStorageKeys(nodes));
}

// ---- loading and saving ----

QCoro::Task<void> StudioCanvasWorkspacePage::load() {
  // The page can be destroyed while the request runs. After the co_await its members may be
  // touched only once this pointer has been checked, which is why the code below goes through
  // self.
  QPointer<StudioCanvasWorkspacePage> self(this);
  loading_ = true;
  error_.reset();
  rebuild();
  std::exception_ptr failure;
  std::optional<StudioCanvasGraph> loaded;
  try {
    // A copy in the coroutine's own frame, which stays valid for the request even if the page and
    // its canvas_ go away meanwhile.
    const QString id = canvas_.id;
    loaded = co_await service_.loadCanvasGraph(id);
  } catch (...) {
    // The failure is kept and handled after the check of self, because message() reads the page's
    // language and needs a living page.
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (loaded) {
    // Unsaved local changes give way to what was loaded, without a question.
    self->graph_ = std::move(loaded);
    self->dirty_ = false;
    // A load counts as a change too. A save that began before it then finds a different count and
    // does not put its reply in place of the graph loaded here.
    ++self->changes_;
  } else {
    // graph_ and dirty_ stay as they were. A failed first load therefore leads to the error view,
    // while a failed reload brings the earlier graph back with the message in the banner.
    self->error_ = self->message(failure);
  }
  self->loading_ = false;
  self->rebuild();
}

QCoro::Task<void> StudioCanvasWorkspacePage::save() {
  // Two saves must not overlap, as the second would be sent without the lock version that the
  // first one brings back. A save without changes ends here as well.
  if (!graph_ || !dirty_ || saving_) co_return;
  QPointer<StudioCanvasWorkspacePage> self(this);
  saving_ = true;
  error_.reset();
  rebuild();
  // Remembered to tell whether the graph moved on during the request. If the count is 3 now and an
  // edit is applied before the reply, it is 4 afterwards and the reply must not replace the graph.
  const quint64 startedAt = changes_;
  std::exception_ptr failure;
  std::optional<StudioCanvasGraph> saved;
  try {
    // A snapshot: edits made while the request runs change graph_ but not what is being sent.
    const StudioCanvasGraph working = *graph_;
    saved = co_await service_.saveCanvasGraph(working);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  self->saving_ = false;
  if (saved) {
    // With an equal count the reply is the current state and is taken over whole, which also
    // clears the unsaved mark.
    if (self->changes_ == startedAt || !self->graph_) {
      self->graph_ = std::move(saved);
      self->dirty_ = false;
    } else {
      // Changed while the save ran (an edit or a deletion): keep that on top of the stored
      // record, whose new lock version the next save needs, and stay unsaved.
      StudioCanvasGraph merged = *self->graph_;
      merged.canvas = saved->canvas;
      self->graph_ = std::move(merged);
    }
    self->rebuild();
    AppToast::show(self.data(), self->copy("已保存", "Saved"), AppToastTone::success);
    co_return;
  }
  // The graph and its unsaved mark are left alone after a failure, so the same changes can be sent
  // again.
  self->error_ = self->message(failure);
  self->rebuild();
}

// ---- editing ----

void StudioCanvasWorkspacePage::replaceGraph(StudioCanvasGraph graph) {
  // The state is set before rebuild(), which reads it for the title line, the save button and the
  // body. Edits have to come through here: a change made directly to graph_ would miss the count
  // that save() relies on and could be lost when its reply arrives.
  graph_ = std::move(graph);
  dirty_ = true;
  ++changes_;
  rebuild();
}

void StudioCanvasWorkspacePage::replaceNodes(QList<StudioCanvasNode> nodes) {
  if (!graph_) return;
  replaceGraph(graph_->copyWith(std::move(nodes)));
}

void StudioCanvasWorkspacePage::addTextNode() {
  if (!graph_) return;
  // The first node goes to (0, 0). Later ones go 380 to the right of the largest x, level with the
  // smallest y: with nodes at (0, 0) and (380, -40) the new one lands at (760, -40). Starting from
  // the first node's position rather than from zero keeps the result right when the coordinates
  // are all negative.
  double x = 0, y = 0;
  if (!graph_->nodes.isEmpty()) {
    x = graph_->nodes.front().x;
    y = graph_->nodes.front().y;
    for (const StudioCanvasNode& n : graph_->nodes) {
      x = std::max(x, n.x);
      y = std::min(y, n.y);
    }
    x += 380;
  }
  StudioCanvasNode node;
  node.id = uuidV4();
  node.type = QStringLiteral("text");
  node.x = x;
  node.y = y;
  node.data = Json::object();
  node.data["kind"] = "text";
  node.data["title"] = jsonText(copy("创意文本", "Creative text"));
  node.data["content"] = "";
  QList<StudioCanvasNode> nodes = graph_->nodes;
  nodes.append(node);
  // The node joins the graph before its editor opens, so closing the editor without applying
  // leaves it on the canvas with its default title and the page unsaved.
  replaceNodes(std::move(nodes));
  launch(editNode(node), kTag);
}

// The node is taken by value: rebuilds may replace the list it came from while the editor is open.
// Its title and content serve as starting texts and its id as the key for finding it again
// afterwards.
QCoro::Task<void> StudioCanvasWorkspacePage::editNode(StudioCanvasNode node) {
  QPointer<StudioCanvasWorkspacePage> self(this);
  // Everything the builder needs is read from the page here and captured by copy, so the box can
  // be built without reaching back into the page.
  const bool chinese = zh();
  const QString closeText = strings(this).close;
  const QString startTitle = node.title(zh());
  const QString startContent = node.content();
  const char32_t icon = studio_canvas_detail::canvasNodeGlyph(node.type);
  AppDialogBuilder builder = [=](QWidget* parent) -> QWidget* {
    auto* box = new NodeEditorBox(parent);
    box->setObjectName(QStringLiteral("studio-canvas-node-editor"));
    box->setMinimumWidth(420);
    auto* layout = new QVBoxLayout(box);
    auto* header = new QHBoxLayout;
    header->addWidget(labels::glyphLabel(icon, &ColorRoles::onSurface, 22));
    auto* h = bilingual(label(QString(), QStringLiteral("studio-canvas-node-editor-heading")), "编辑节点", "Edit node");
    h->setFont(themeOf(h).text.titleLarge.font(h->font()));
    header->addWidget(h, 1);
    auto* close = iconButton(QStringLiteral("studio-canvas-node-close"), kCloseGlyph);
    setTip(close, closeText);
    QObject::connect(close, &QToolButton::clicked, box, [box] { popWith(box); });
    header->addWidget(close);
    layout->addLayout(header);
    auto* titleCaption = bilingual(label(QString()), "节点标题", "Node title");
    layout->addWidget(titleCaption);
    // The stored title is cut to the same limit as typed text. Limit and counter both count UTF-16
    // units, so a character outside the basic plane takes two of the 160.
    auto* title = bilingual(new QLineEdit(startTitle.left(kMaxTitleLength)), "节点标题", "Node title");
    title->setObjectName(QStringLiteral("studio-canvas-node-title"));
    titleCaption->setBuddy(title);
    title->setMaxLength(kMaxTitleLength);
    layout->addWidget(title);
    auto* counter = label(QString(), QStringLiteral("studio-canvas-node-title-counter"));
    counter->setAlignment(Qt::AlignRight);
    auto count = [counter, title] { counter->setText(QStringLiteral("%1/%2").arg(title->text().size()).arg(kMaxTitleLength)); };
    // Called once by hand, because textChanged reports only later changes. For the default
    // "Creative text" the counter starts at 13/160.
    count();
    QObject::connect(title, &QLineEdit::textChanged, counter, count);
    layout->addWidget(counter);
    auto* contentCaption = bilingual(label(QString()), "节点内容", "Node content");
    layout->addWidget(contentCaption);
    auto* content = bilingual(new QPlainTextEdit(startContent), "节点内容", "Node content");
    content->setObjectName(QStringLiteral("studio-canvas-node-content"));
    contentCaption->setBuddy(content);
    // The field's height follows its font, between 5 and 12 lines plus 12 pixels: a line spacing
    // of 16 gives 92 to 204 pixels.
    const int line = content->fontMetrics().lineSpacing();
    content->setMinimumHeight(line * 5 + 12);
    content->setMaximumHeight(line * 12 + 12);
    layout->addWidget(content);
    auto* buttons = new QHBoxLayout;
    auto* remove = bilingual(new QPushButton, "删除节点", "Delete node");
    remove->setIcon(AppIcon::icon(kDeleteGlyph));
    remove->setObjectName(QStringLiteral("studio-canvas-node-delete"));
    remove->setFlat(true);
    QObject::connect(remove, &QPushButton::clicked, box, [box] {
      // The answer carries no title or content; both then read as empty strings below and are not
      // used, since the delete case is handled first. The question whether to delete is asked by
      // deleteNode(), not here.
      popWith(box, QVariantMap{{QStringLiteral("delete"), true}});
    });
    buttons->addWidget(remove);
    buttons->addStretch(1);
    auto* apply = bilingual(new QPushButton, "应用修改", "Apply changes");
    setButtonVariant(apply, ButtonVariant::filled);
    apply->setIcon(AppIcon::icon(kApplyGlyph));
    apply->setObjectName(QStringLiteral("studio-canvas-node-apply"));
    apply->setDefault(true);
    QObject::connect(apply, &QPushButton::clicked, box, [box, title, content] {
      const QString trimmed = title->text().trimmed();
      // A blank title leaves the editor open with nothing applied. Empty content is accepted, and
      // unlike the title it is passed on untrimmed.
      if (trimmed.isEmpty()) return;
      popWith(box, QVariantMap{{QStringLiteral("title"), trimmed},
                               {QStringLiteral("content"), content->toPlainText()},
                               {QStringLiteral("delete"), false}});
    });
    buttons->addWidget(apply);
    layout->addLayout(buttons);
    // Has to come last: the captions and buttons were made without text, and they become
    // descendants of the box only when their layouts are added to it.
    relabel(box, chinese);
    return box;
  };
  AppModalOptions options;
  options.scrollDesktopContent = true;
  const std::optional<QVariantMap> answer = co_await showAppModal<QVariantMap>(this, std::move(builder), options);
  if (!self || !answer) co_return;
  CanvasNodeEditResult result{answer->value(QStringLiteral("title")).toString(),
                              answer->value(QStringLiteral("content")).toString(),
                              answer->value(QStringLiteral("delete")).toBool()};
  if (result.remove) {
    co_await self->deleteNode(node);
    co_return;
  }
  if (!self->graph_) co_return;
  // Looked up again: a move made while the editor was open survives.
  QList<StudioCanvasNode> nodes;
  // A node that has left the graph meanwhile matches no id here, so applying the edit does not
  // bring it back.
  for (const StudioCanvasNode& current : self->graph_->nodes) {
    if (current.id != node.id) {
      nodes.append(current);
      continue;
    }
    StudioCanvasNode edited = current;
    // Keys can be set only on a JSON object, so other data is replaced by an empty one. Existing
    // object data is kept, and keys such as "kind" survive the edit.
    edited.data = current.data.is_object() ? current.data : Json::object();
    edited.data["title"] = jsonText(result.title);
    edited.data["content"] = jsonText(result.content);
    nodes.append(edited);
  }
  self->replaceNodes(std::move(nodes));
}

QCoro::Task<void> StudioCanvasWorkspacePage::deleteNode(StudioCanvasNode node) {
  QPointer<StudioCanvasWorkspacePage> self(this);
  const AppStrings& table = strings(this);
  const QString title = copy("删除节点", "Delete node");
  const QString text = copy("删除“%1”及与它相连的连线？", "Delete “%1” and its connected edges?").arg(node.title(zh()));
  const QString cancel = pickText(table, u"Cancel", u"取消");
  const QString remove = pickText(table, u"Delete", u"删除");
  AppDialogBuilder builder = [=](QWidget* parent) -> QWidget* {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("studio-canvas-delete-dialog"));
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(label(title));
    layout->addWidget(label(text, QStringLiteral("studio-canvas-delete-text")));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* no = new QPushButton(cancel);
    no->setObjectName(QStringLiteral("studio-canvas-delete-cancel"));
    auto* yes = new QPushButton(remove);
    yes->setObjectName(QStringLiteral("studio-canvas-delete-confirm"));
    yes->setDefault(true);
    QObject::connect(no, &QPushButton::clicked, box, [box] { popWith(box, false); });
    QObject::connect(yes, &QPushButton::clicked, box, [box] { popWith(box, true); });
    buttons->addWidget(no);
    buttons->addWidget(yes);
    layout->addLayout(buttons);
    return box;
  };
  const std::optional<bool> answer = co_await showAppDialog<bool>(this, std::move(builder));
  // A dialog closed without an answer counts the same as Cancel. The lists below are built from
  // the graph as it is now, not as it was when the dialog opened.
  if (!self || answer != std::optional<bool>(true) || !self->graph_) co_return;
  QList<StudioCanvasNode> nodes;
  for (const StudioCanvasNode& n : self->graph_->nodes) {
    if (n.id != node.id) nodes.append(n);
  }
  QList<StudioCanvasEdge> edges;
  // Edges on either side of the node go with it, so none is left pointing at a missing id. With
  // A→B, B→C and A→C, deleting B leaves A→C. Nodes and edges are replaced in one step and count as
  // one change.
  for (const StudioCanvasEdge& e : self->graph_->edges) {
    if (e.source != node.id && e.target != node.id) edges.append(e);
  }
  self->replaceGraph(self->graph_->copyWith(std::move(nodes), std::move(edges)));
}

void StudioCanvasWorkspacePage::moveNode(const QString& id, QPointF delta) {
  // Moves are dropped while a save runs, whereas an edit applied from an open editor is kept and
  // merged when the reply comes.
  if (!graph_ || saving_) return;
  QList<StudioCanvasNode> nodes = graph_->nodes;
  for (StudioCanvasNode& n : nodes) {
    if (n.id == id) {
      // The delta is relative to the stored position, so successive moves add up: from x = 100,
      // deltas of 5 and 7 end at 112.
      n.x += delta.x();
      n.y += delta.y();
    }
  }
  replaceNodes(std::move(nodes));
}

QCoro::Task<void> StudioCanvasWorkspacePage::addEdge() {
  // This check is also what makes reading nodes[0] and nodes[1] below valid.
  if (!graph_ || graph_->nodes.size() < 2) {
    error_ = copy("至少需要两个节点才能添加连线。", "At least two nodes are required to add an edge.");
    rebuild();
    co_return;
  }
  QPointer<StudioCanvasWorkspacePage> self(this);
  const StudioCanvasGraph shown = *graph_;
  // Shared between the dialog's callbacks and this coroutine, since the choice is read after the
  // dialog has been answered. It starts with the first two nodes, matching what the two fields
  // show at first.
  auto pending = std::make_shared<std::pair<QString, QString>>(shown.nodes[0].id, shown.nodes[1].id);
  QList<ModalSelectOption> options;
  for (const StudioCanvasNode& n : shown.nodes) options.append(ModalSelectOption(n.id, n.title(zh())));
  const QString heading = copy("添加节点连线", "Add node connection");
  const QString sourceLabel = copy("起点节点", "Source node");
  const QString targetLabel = copy("终点节点", "Target node");
  const QString cancel = pickText(strings(this), u"Cancel", u"取消");
  const QString add = copy("添加", "Add");
  AppDialogBuilder builder = [=](QWidget* parent) -> QWidget* {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("studio-canvas-edge-dialog"));
    // 440 for the content plus the 24 pixel margin on both sides, 488 in total.
    box->setFixedWidth(440 + 48);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(label(heading));
    auto* yes = new QPushButton(add);
    yes->setObjectName(QStringLiteral("studio-canvas-edge-add"));
    auto* source = new ModalSelectField;
    source->setObjectName(QStringLiteral("studio-canvas-edge-source"));
    source->setLabel(sourceLabel);
    source->setOptions(options);
    source->setValue(pending->first);
    auto* target = new ModalSelectField;
    target->setObjectName(QStringLiteral("studio-canvas-edge-target"));
    target->setLabel(targetLabel);
    target->setOptions(options);
    target->setValue(pending->second);
    // Add is disabled while both fields name the same node, which keeps a node from being
    // connected to itself. It runs after a change of either field and once before the box is
    // shown.
    auto refresh = [yes, pending] { yes->setEnabled(pending->first != pending->second); };
    source->setOnChanged([source, pending, refresh](const QVariant& v) {
      pending->first = v.toString();
      source->setValue(v);
      refresh();
    });
    target->setOnChanged([target, pending, refresh](const QVariant& v) {
      pending->second = v.toString();
      target->setValue(v);
      refresh();
    });
    layout->addWidget(source);
    layout->addSpacing(14);
    layout->addWidget(target);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* no = new QPushButton(cancel);
    no->setObjectName(QStringLiteral("studio-canvas-edge-cancel"));
    QObject::connect(no, &QPushButton::clicked, box, [box] { popWith(box, false); });
    QObject::connect(yes, &QPushButton::clicked, box, [box] { popWith(box, true); });
    buttons->addWidget(no);
    buttons->addWidget(yes);
    layout->addLayout(buttons);
    refresh();
    return box;
  };
  AppDialogOptions dialogOptions;
  const std::optional<bool> answer = co_await showAppDialog<bool>(this, std::move(builder), dialogOptions);
  if (!self || answer != std::optional<bool>(true) || !self->graph_) co_return;
  const auto [sourceId, targetId] = *pending;
  // Compared with the current edges rather than with the copy the dialog was built from. Direction
  // matters: with A→B present, another A→B is refused but B→A is accepted.
  for (const StudioCanvasEdge& e : self->graph_->edges) {
    if (e.source == sourceId && e.target == targetId) {
      self->error_ = self->copy("这两个节点之间已经存在同方向连线。", "An edge in this direction already exists.");
      self->rebuild();
      co_return;
    }
  }
  StudioCanvasEdge edge;
  edge.id = uuidV4();
  edge.source = sourceId;
  edge.target = targetId;
  edge.role = QStringLiteral("flow");
  edge.data = Json::object();
  edge.data["role"] = "flow";
  QList<StudioCanvasEdge> edges = self->graph_->edges;
  edges.append(edge);
  // Cleared before replaceGraph(), whose rebuild() then hides a banner left by an earlier refused
  // attempt.
  self->error_.reset();
  // The empty first argument stands in the place of the nodes, as only the edges change here.
  self->replaceGraph(self->graph_->copyWith(std::nullopt, std::move(edges)));
}

namespace {

// Asks whether the unsaved changes may go: true only for Discard.
QCoro::Task<bool> askDiscard(QWidget* page, QString title, QString body, QString keep, QString discard) {
  // The texts are parameters by value, so they live in the coroutine's frame and are copied on
  // into the builder; the callers' temporaries need not outlast the call.
  AppDialogBuilder builder = [=](QWidget* parent) -> QWidget* {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("studio-canvas-discard-dialog"));
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(label(title));
    layout->addWidget(label(body));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* keepButton = new QPushButton(keep);
    keepButton->setObjectName(QStringLiteral("studio-canvas-keep-editing"));
    setButtonVariant(keepButton, ButtonVariant::text);
    auto* discardButton = new QPushButton(discard);
    discardButton->setObjectName(QStringLiteral("studio-canvas-discard"));
    setButtonVariant(discardButton, ButtonVariant::filled);
    QObject::connect(keepButton, &QPushButton::clicked, box, [box] { popWith(box, false); });
    QObject::connect(discardButton, &QPushButton::clicked, box, [box] { popWith(box, true); });
    buttons->addWidget(keepButton);
    buttons->addWidget(discardButton);
    layout->addLayout(buttons);
    return box;
  };
  const std::optional<bool> answer = co_await showAppDialog<bool>(page, std::move(builder));
  // Closing the dialog without a choice gives no answer and is treated as keeping the changes.
  co_return answer == std::optional<bool>(true);
}

}  // namespace

QCoro::Task<void> StudioCanvasWorkspacePage::confirmPop() {
  QPointer<StudioCanvasWorkspacePage> self(this);
  if (!dirty_) {
    popWith(this);
    co_return;
  }
  const bool discard = co_await askDiscard(this, copy("放弃未保存修改？", "Discard unsaved changes?"),
                                           copy("返回后，本次画布修改不会保留。", "Your canvas changes will be lost when you leave."),
                                           copy("继续编辑", "Keep editing"), copy("放弃修改", "Discard"));
  if (!self || !discard) co_return;
  // Cleared before leaving: with the mark still set, another confirmPop() would ask the same
  // question again.
  self->dirty_ = false;
  self->rebuild();
  popWith(self.data());
}

QCoro::Task<void> StudioCanvasWorkspacePage::reloadAsking() {
  QPointer<StudioCanvasWorkspacePage> self(this);
  // The question belongs here because load() replaces the graph without asking. Choosing Discard
  // does not drop the edits by itself; if the load then fails, they are still in the graph and
  // still marked unsaved.
  if (dirty_) {
    const bool discard = co_await askDiscard(
        this, copy("放弃未保存修改？", "Discard unsaved changes?"),
        copy("重新加载会用服务器上的画布替换本次修改。", "Reloading replaces your canvas changes with the saved canvas."),
        copy("继续编辑", "Keep editing"), copy("放弃修改", "Discard"));
    if (!self || !discard) co_return;
  }
  co_await self->load();
}

void StudioCanvasWorkspacePage::popRefused() {
  launch(
      [](QPointer<StudioCanvasWorkspacePage> page) -> QCoro::Task<void> {
        if (!page) co_return;
        co_await page->confirmPop();
      }(QPointer<StudioCanvasWorkspacePage>(this)),
      kTag);
}

// ---- view ----

void StudioCanvasWorkspacePage::rebuild() {
  title_->setText(graph_ ? graph_->canvas.title : canvas_.title);
  state_->setText(dirty_ ? copy("有未保存修改", "Unsaved changes") : copy("已保存", "Saved"));
  report_->setVisible(graph_.has_value());
  addText_->setEnabled(!loading_ && !saving_);
  addEdge_->setEnabled(!loading_ && !saving_);
  save_->setEnabled(dirty_ && !saving_);
  save_->setVisible(!saving_);
  saveProgress_->setVisible(saving_);

  // The order of the tests matters. Loading comes first, so a reload shows the spinner although
  // the old graph is still held. The error view is for a page without a graph; once there is one,
  // errors go to the banner above it.
  const QString kind = loading_ ? QStringLiteral("loading")
                       : !graph_ ? QStringLiteral("error")
                       : graph_->nodes.isEmpty() ? QStringLiteral("empty")
                                                 : QStringLiteral("graph");
  if (kind != bodyKind_) {
    if (body_) {
      // Out of the page at once (a search of the page finds only what is shown), deleted
      // later: the press that led here may come from inside it.
      body_->hide();
      body_->setParent(nullptr);
      body_->deleteLater();
    }
    // Set before the call below, since buildBody() reads it to choose what to make.
    bodyKind_ = kind;
    body_ = buildBody();
    bodyLayout_->addWidget(body_, 1);
    body_->show();
  }
  if (kind == QLatin1String("error")) {
    // The message of the failure shown now, in the same view.
    if (auto* text = body_->findChild<QLabel*>(QStringLiteral("studio-canvas-error-message"))) {
      text->setText(error_.value_or(copy("画布加载失败。", "Failed to load the canvas.")));
    }
  }
  // The banner, the count and the layout are made only for the "empty" and "graph" bodies. In the
  // other two kinds these members may still refer to a body that has been removed and must not be
  // used.
  if (!graph_ || loading_) return;
  banner_->setVisible(error_.has_value());
  bannerText_->setText(error_.value_or(QString()));
  // Nodes first, then edges: three nodes joined by two edges show "3 / 2".
  footerCount_->setText(QStringLiteral("%1 / %2").arg(graph_->nodes.size()).arg(graph_->edges.size()));
  QStringList titles;
  // The titles keep the order of the nodes, because the layout reports a chosen title by its index
  // and buildBody() uses that index on graph_->nodes.
  for (const StudioCanvasNode& n : graph_->nodes) titles.append(n.title(zh()));
  layout_->setNodeTitles(titles);
  // The "empty" body has no viewport, so the pointer is null there.
  if (viewport_) viewport_->setGraph(*graph_);
}

// Makes the widgets for bodyKind_ and hands them over without a parent; rebuild() adds them to the
// page. The "loading" and "error" kinds return early. For the other two, the banner, the count,
// the titles and the graph are left blank and filled in by rebuild() right afterwards.
QWidget* StudioCanvasWorkspacePage::buildBody() {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (bodyKind_ == QLatin1String("loading")) {
    auto* spinner = new ProgressSpinner(32);
    spinner->setObjectName(QStringLiteral("studio-canvas-loading"));
    column->addWidget(spinner, 1, Qt::AlignCenter);
    return body;
  }
  if (bodyKind_ == QLatin1String("error")) {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("studio-canvas-error"));
    auto* inner = new QVBoxLayout(view);
    inner->setContentsMargins(24, 24, 24, 24);
    auto* icon = labels::glyphLabel(kAlertGlyph, &ColorRoles::error, 32);
    icon->setAlignment(Qt::AlignCenter);
    inner->addWidget(icon);
    inner->addSpacing(12);
    auto* text = label(error_.value_or(copy("画布加载失败。", "Failed to load the canvas.")),
                       QStringLiteral("studio-canvas-error-message"));
    text->setAlignment(Qt::AlignCenter);
    inner->addWidget(text);
    inner->addSpacing(16);
    // The text is given twice on purpose: a new body is not relabelled after it is made, so the
    // button starts with the current text, and the stored pair serves a later language switch.
    auto* retry = bilingual(new QPushButton(copy("重试", "Retry")), "重试", "Retry");
    retry->setObjectName(QStringLiteral("studio-canvas-retry"));
    connect(retry, &QPushButton::clicked, this, [this] { launch(load(), kTag); });
    inner->addWidget(retry, 0, Qt::AlignCenter);
    column->addWidget(view, 1, Qt::AlignCenter);
    return body;
  }

  banner_ = new QFrame;
  banner_->setObjectName(QStringLiteral("studio-canvas-banner"));
  auto* bannerRow = new QHBoxLayout(banner_);
  bannerRow->setContentsMargins(16, 8, 16, 8);
  bannerRow->addWidget(labels::glyphLabel(kAlertGlyph, &ColorRoles::error, 18));
  bannerText_ = label(QString(), QStringLiteral("studio-canvas-banner-message"));
  bannerRow->addWidget(bannerText_, 1);
  auto* reload = bilingual(new QPushButton(copy("重新加载", "Reload")), "重新加载", "Reload");
  reload->setObjectName(QStringLiteral("studio-canvas-banner-reload"));
  reload->setFlat(true);
  connect(reload, &QPushButton::clicked, this, [this] { launch(reloadAsking(), kTag); });
  bannerRow->addWidget(reload);
  auto* close = bilingual(new QPushButton(copy("关闭", "Close")), "关闭", "Close");
  close->setObjectName(QStringLiteral("studio-canvas-banner-close"));
  close->setFlat(true);
  connect(close, &QPushButton::clicked, this, [this] {
    // Closing the banner drops the message and nothing else; the graph and its unsaved mark stay.
    error_.reset();
    rebuild();
  });
  bannerRow->addWidget(close);
  column->addWidget(banner_);

  QWidget* canvas = nullptr;
  if (bodyKind_ == QLatin1String("graph")) {
    QPointer<StudioCanvasWorkspacePage> self(this);
    // The viewport reports clicks and moves and the page changes the graph: a move goes through
    // moveNode() and comes back to the viewport as a new graph from rebuild(). The guarded pointer
    // covers a callback that arrives after the page is gone.
    viewport_ = new StudioDesktopCanvasViewport(
        [self](const StudioCanvasNode& node) {
          if (self) launch(self->editNode(node), kTag);
        },
        [self](const QString& id, QPointF delta) {
          if (self) self->moveNode(id, delta);
        });
    canvas = viewport_;
  } else {
    // An earlier viewport went away with its body, so the pointer is reset to keep rebuild() from
    // using it.
    viewport_ = nullptr;
    auto* empty = new QWidget;
    empty->setObjectName(QStringLiteral("studio-canvas-empty"));
    auto* inner = new QVBoxLayout(empty);
    inner->setContentsMargins(24, 24, 24, 24);
    inner->addStretch(1);
    auto* icon = labels::glyphLabel(kAddTextGlyph, &ColorRoles::onSurfaceVariant, 32);
    icon->setAlignment(Qt::AlignCenter);
    inner->addWidget(icon);
    inner->addSpacing(12);
    auto* heading = bilingual(label(copy("空白画布", "Blank canvas"), QStringLiteral("studio-canvas-empty-title")), "空白画布",
                              "Blank canvas");
    heading->setAlignment(Qt::AlignCenter);
    inner->addWidget(heading);
    inner->addSpacing(6);
    auto* text = bilingual(label(copy("添加第一个文本节点，开始组织创意流程。",
                                      "Add the first text node to start organizing your creative flow.")),
                           "添加第一个文本节点，开始组织创意流程。", "Add the first text node to start organizing your creative flow.");
    text->setAlignment(Qt::AlignCenter);
    inner->addWidget(text);
    inner->addSpacing(16);
    auto* add = bilingual(new QPushButton(copy("添加文本节点", "Add text node")), "添加文本节点", "Add text node");
    setButtonVariant(add, ButtonVariant::filled);
    add->setIcon(AppIcon::icon(kPlusGlyph));
    add->setObjectName(QStringLiteral("studio-canvas-empty-add"));
    connect(add, &QPushButton::clicked, this, [this] { addTextNode(); });
    inner->addWidget(add, 0, Qt::AlignCenter);
    inner->addStretch(1);
    canvas = empty;
  }
  QPointer<StudioCanvasWorkspacePage> self(this);
  layout_ = new StudioDesktopCanvasLayout(canvas, {}, [self](int index) {
    // The index refers to the titles last given to the layout, so it is checked against the
    // current nodes before it is used.
    if (!self || !self->graph_ || index < 0 || index >= self->graph_->nodes.size()) return;
    launch(self->editNode(self->graph_->nodes[index]), kTag);
  });
  column->addWidget(layout_, 1);

  auto* footer = new QFrame;
  footer->setObjectName(QStringLiteral("studio-canvas-footer"));
  footer->setFrameShape(QFrame::NoFrame);
  // The rule names the footer by its object name, so the line is drawn on the footer alone and not
  // inherited by the labels inside it.
  footer->setStyleSheet(QStringLiteral("#studio-canvas-footer { border-top: 1px solid palette(mid); }"));
  auto* footerRow = new QHBoxLayout(footer);
  footerRow->setContentsMargins(16, 10, 16, 10);
  footerRow->addWidget(labels::glyphLabel(kInfoGlyph, &ColorRoles::onSurfaceVariant, 16));
  footerRow->addWidget(bilingual(label(copy("拖动画布浏览；拖动节点右上角手柄调整位置；点击节点编辑。",
                                            "Pan to browse, drag a node handle to reposition it, and tap a node to edit.")),
                                 "拖动画布浏览；拖动节点右上角手柄调整位置；点击节点编辑。",
                                 "Pan to browse, drag a node handle to reposition it, and tap a node to edit."),
                       1);
  footerCount_ = label(QString(), QStringLiteral("studio-canvas-count"));
  footerRow->addWidget(footerCount_);
  column->addWidget(footer);
  return body;
}

}  // namespace vorlix
