/*
 * Shows the studio's home page: it loads the workspace of the signed-in user, offers cards for new
 * stories and canvases, lists recent work and carries out creation, opening and deletion. A load
 * is tied to a scope, the pair of user and organisation, and to a generation number, so a reply
 * that arrives after either has changed is dropped. Changes of state end in updateView, which
 * hands over to rebuildBody; that makes a new body only when another kind of view is due and
 * otherwise updates texts in place. New data goes through setWorkspace, whose version number tells
 * the recent list to refresh. The coroutines hold the page by QPointer and test it after waiting,
 * because the page may be deleted meanwhile.
 */
#include "app/features/studio/studio_page.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/errors.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/text/app_strings.h"
#include "app/core/text/white_space.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/live_texts.h"
#include "app/core/widgets/history_controls.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/studio/desktop/studio_desktop_pieces.h"
#include "app/features/studio/shared/tovaro/tovaro_strings.h"
#include "app/features/studio/studio_recent_creations.h"
#include "app/features/studio/studio_record_editor.h"
#include "app/platform/app_dialog.h"
#include "app/platform/app_modal.h"
#include "app/platform/navigator.h"
#include "app/platform/page_scaffold.h"

namespace vorlix {

namespace {

const QString kTag = QStringLiteral("[studio]");
constexpr char32_t kRefreshGlyph = 0xE145;  // refresh-cw
constexpr char32_t kPlusGlyph = 0xE13D;     // plus
constexpr char32_t kChevronGlyph = 0xE06F;  // chevron-right
constexpr char32_t kCloseGlyph = 0xE1B2;    // x
constexpr char32_t kVideoGlyph = 0xE0D0;    // video
constexpr char32_t kBlankGlyph = 0xE167;    // square
constexpr char32_t kImageGlyph = 0xE0F6;    // image
// Serves as both the field's limit and the counter's total. Qt counts UTF-16 units in both places,
// so a character outside the basic plane, such as many emoji, takes two of the 200.
constexpr int kNameLimit = 200;

using studio_hub_detail::StudioRecentCreations;

// The wire value also ends the object name of a chooser row, as in
// "studio-template-story_project", so changing it renames that widget too.
QString templateKey(StudioCanvasTemplate kind) { return apiValue(kind); }

char32_t templateGlyph(StudioCanvasTemplate kind) {
  switch (kind) {
    case StudioCanvasTemplate::videoRecreation: return kVideoGlyph;
    case StudioCanvasTemplate::storyProject: return kImageGlyph;
    // Leaves the switch to share the fallback below, so blank and an unexpected value show the
    // same glyph.
    case StudioCanvasTemplate::blank: break;
  }
  return kBlankGlyph;
}

// Closes the route that holds the widget, but only while that route is on top. Without the check,
// a second click or a late reply could pop a different page. The default value is an invalid
// QVariant, which stands for no answer.
void popWith(QWidget* from, const QVariant& value = {}) {
  if (Route* route = Navigator::routeOf(from); route && route->isCurrent()) route->navigator()->pop(value);
}

// The confirmation of a deletion: Cancel answers false, Delete true (Delete disabled when the
// item cannot be deleted). Its texts are in the language of where it is shown, and again after
// a switch.
AppDialogBuilder confirmationDialog(std::function<QString(const AppStrings&)> title,
                                    std::function<QString(const AppStrings&)> text, bool deletable) {
  // Captures by value, because the builder runs after this function has returned and its
  // parameters are gone.
  return [=](QWidget* parent) -> QWidget* {
    const DrevikAppTheme& theme = themeOf(parent);
    auto* box = new QWidget(parent);
    auto* live = new LiveTexts(box, LiveTexts::Cue::languageOrPlace);
    box->setObjectName(QStringLiteral("studio-delete-dialog"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(14);
    auto* heading = new QLabel(box);
    heading->setObjectName(QStringLiteral("studio-delete-title"));
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(theme.text.headlineSmall.font(heading->font()));
    column->addWidget(heading);
    auto* body = new QLabel(box);
    body->setObjectName(QStringLiteral("studio-delete-text"));
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    column->addWidget(body);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* no = new QPushButton(box);
    no->setObjectName(QStringLiteral("studio-delete-cancel"));
    setButtonVariant(no, ButtonVariant::text);
    QObject::connect(no, &QPushButton::clicked, box, [box] { popWith(box, false); });
    row->addWidget(no);
    auto* yes = new QPushButton(box);
    yes->setObjectName(QStringLiteral("studio-delete-confirm"));
    setButtonVariant(yes, ButtonVariant::filled);
    // When the item cannot be deleted, the dialog still opens to show its text, but only Cancel
    // can be pressed.
    yes->setEnabled(deletable);
    QObject::connect(yes, &QPushButton::clicked, box, [box] { popWith(box, true); });
    row->addWidget(yes);
    column->addLayout(row);
    // The labels and buttons were made without texts and get them here. The title and text come in
    // as functions of the strings, not as finished strings, so that the same dialog can be filled
    // again in another language.
    live->add([box, heading, body, no, yes, title, text] {
      const AppStrings& s = strings(box);
      heading->setText(title(s));
      body->setText(text(s));
      labels::setPlainText(no, pickText(s, u"Cancel", u"取消"));
      labels::setPlainText(yes, pickText(s, u"Delete", u"删除"));
    });
    return box;
  };
}

}  // namespace

namespace studio_hub_detail {

// Gives the text to show for a failure. The stored exception is thrown again so that the catch
// clauses can sort it by type; they are tried in order, so the narrower types must stay above
// std::exception. A null pointer or an exception of a foreign type gives an empty string.
QString friendlyError(const AppStrings& s, const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const ApiBillingRequiredException&) {
    return s.balanceRequiredMessage;
  } catch (const ApiRequestException& e) {
    return e.message();
  } catch (const std::exception& e) {
    QString text = QString::fromUtf8(e.what());
    // A FormatException carries its readable text in message(), so that replaces what().
    if (const auto* app = dynamic_cast<const FormatException*>(&e)) text = app->message();
    // The prefix is 11 characters long with its space: "Exception: No connection" becomes "No
    // connection". Change the number together with the prefix.
    if (text.startsWith(QLatin1String("Exception: "))) text = text.mid(11);
    return text;
  } catch (...) {
  }
  return QString();
}

// The creation dialog's content: name field with a counter, error line, Cancel and Create.
class CreationDialog : public QWidget {
 public:
  // A template makes this the dialog for a new canvas; no template makes it the one for a new
  // story project. The dialog sends nothing itself: showCreationDialog connects the field and the
  // button to submitCreation.
  CreationDialog(const AppStrings& s, std::optional<StudioCanvasTemplate> templateKind, QWidget* parent)
      : QWidget(parent), templateKind_(templateKind) {
    setObjectName(QStringLiteral("studio-creation-dialog"));
    setMaximumWidth(460);
    const DrevikAppTheme& theme = themeOf(parent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(12);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("studio-creation-heading"));
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(theme.text.headlineSmall.font(title_->font()));
    column->addWidget(title_);
    // Only a canvas has a description, so description_ stays null for a story project and has to
    // be tested before use.
    if (templateKind) {
      description_ = new QLabel(this);
      description_->setObjectName(QStringLiteral("studio-creation-description"));
      description_->setTextFormat(Qt::PlainText);
      description_->setWordWrap(true);
      column->addWidget(description_);
    }
    fieldLabel_ = new QLabel(this);
    fieldLabel_->setTextFormat(Qt::PlainText);
    column->addWidget(fieldLabel_);
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("studio-creation-title"));
    name_->setMaxLength(kNameLimit);
    if (templateKind) {
      // Remembered apart from the field, so that retranslate can tell an untouched default from a
      // name somebody typed.
      defaultName_ = canvasTemplateDefaultName(s, *templateKind);
      name_->setText(defaultName_);
    }
    column->addWidget(name_);
    counter_ = new QLabel(this);
    counter_->setObjectName(QStringLiteral("studio-creation-counter"));
    counter_->setTextFormat(Qt::PlainText);
    counter_->setAlignment(Qt::AlignRight);
    column->addWidget(counter_);
    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("studio-creation-error"));
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    // The colour is set through a callback, so it follows a change of theme while the dialog is
    // open.
    onThemeChange(error_, [label = error_](const DrevikAppTheme& t) {
      QPalette palette = label->palette();
      palette.setColor(QPalette::WindowText, t.colors.error);
      label->setPalette(palette);
    });
    error_->hide();
    column->addWidget(error_);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    cancel_ = new QPushButton(this);
    cancel_->setObjectName(QStringLiteral("studio-creation-cancel"));
    setButtonVariant(cancel_, ButtonVariant::text);
    connect(cancel_, &QPushButton::clicked, this, [this] { popWith(this); });
    row->addWidget(cancel_);
    submit_ = new QPushButton(this);
    submit_->setObjectName(QStringLiteral("studio-creation-submit"));
    setButtonVariant(submit_, ButtonVariant::filled);
    row->addWidget(submit_);
    column->addLayout(row);
    // Connected only now, since refresh uses the counter and both buttons; the prefilled name set
    // above would otherwise have called it before they exist.
    connect(name_, &QLineEdit::textChanged, this, [this] { refresh(); });
    // Gives the texts their first values, and through refresh also the counter and the label of
    // the submit button.
    retranslate(s);
    name_->setFocus(Qt::OtherFocusReason);
  }

  QString name() const { return name_->text(); }
  bool isSubmitting() const { return submitting_; }
  QLineEdit* field() const { return name_; }
  QPushButton* submitButton() const { return submit_; }

  // A new attempt hides the error of the last one. Ending an attempt leaves the error alone, so
  // the caller may then set a new one.
  void setSubmitting(bool submitting) {
    submitting_ = submitting;
    if (submitting) error_->hide();
    refresh();
  }
  void setError(const QString& text) {
    error_->setText(text);
    // An empty text hides the line, which is what happens when friendlyError has nothing to say.
    error_->setVisible(!text.isEmpty());
  }

 protected:
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    const QEvent::Type type = event->type();
    // ParentChange counts as well, because the dialog may be moved under a parent that shows
    // another language.
    if (type == QEvent::LanguageChange || type == QEvent::LocaleChange || type == QEvent::ParentChange) retranslate(strings(this));
  }
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    // After the navigator has focused the new route's entry.
    QPointer<QLineEdit> field(name_);
    // Waits for the next turn of the event loop. With the field as context, the call is dropped if
    // the field is deleted first.
    QTimer::singleShot(0, name_, [field] {
      if (field) field->setFocus(Qt::OtherFocusReason);
    });
  }

 private:
  // Derives the counter, the enabled states, the submit label and the spinner from the typed name
  // and submitting_. It runs on each edit, so it has to be harmless when repeated. Three typed
  // characters show "3/200".
  void refresh() {
    counter_->setText(QStringLiteral("%1/%2").arg(name_->text().size()).arg(kNameLimit));
    name_->setEnabled(!submitting_);
    cancel_->setEnabled(!submitting_);
    submit_->setEnabled(!submitting_);
    const AppStrings& s = strings(this);
    submit_->setText(submitting_ ? pickText(s, u"Creating...", u"正在创建...")
                                 : pickText(s, u"Create and start", u"创建并开始"));
    submit_->setIcon(submitting_ ? QIcon() : AppIcon::icon(kPlusGlyph));
    // The test of spinner_ keeps a repeated refresh during one submission from stacking a second
    // spinner on the button.
    if (submitting_ && !spinner_) {
      spinner_ = new ProgressSpinner(16, submit_);
      // Centres the 16-pixel spinner on the button's present height: for a height of 36 the offset
      // is (36 - 16) / 2 = 10.
      spinner_->move(8, (submit_->height() - 16) / 2);
      spinner_->show();
    } else if (!submitting_ && spinner_) {
      spinner_->deleteLater();
      // Cleared at once, though the widget itself goes later, so that the next submission makes a
      // new spinner.
      spinner_ = nullptr;
    }
  }

  // Every text in the language of where the dialog is now; the typed name stays.
  void retranslate(const AppStrings& s) {
    title_->setText(templateKind_ ? pickText(s, u"New canvas", u"新建画布") : pickText(s, u"New story project", u"新建故事项目"));
    if (description_ && templateKind_) description_->setText(canvasTemplateDescription(s, *templateKind_));
    fieldLabel_->setText(templateKind_ ? pickText(s, u"Canvas name", u"画布名称") : pickText(s, u"Project name", u"项目名称"));
    name_->setPlaceholderText(templateKind_ ? pickText(s, u"Enter a canvas name", u"输入画布名称")
                                            : pickText(s, u"For example: Summer short film", u"例如：夏日短片"));
    cancel_->setText(pickText(s, u"Cancel", u"取消"));
    // The template's default name is in the language shown until the person changes it.
    if (templateKind_) {
      const QString shownDefault = canvasTemplateDefaultName(s, *templateKind_);
      // Swaps the name only while the field still holds the last default. A name that was typed
      // stays, unless it happens to equal that default.
      if (name_->text() == defaultName_ && shownDefault != defaultName_) name_->setText(shownDefault);
      // Updated after the comparison and even when the field was left alone, so the next switch
      // compares with the latest default.
      defaultName_ = shownDefault;
    }
    // Needed because the submit label depends on the language as well as on the submitting state.
    refresh();
  }

  // Empty for a story project.
  std::optional<StudioCanvasTemplate> templateKind_;
  QString defaultName_;
  QLabel* title_ = nullptr;
  QLabel* description_ = nullptr;
  QLabel* fieldLabel_ = nullptr;
  QLineEdit* name_;
  QLabel* counter_;
  QLabel* error_;
  QPushButton* cancel_;
  QPushButton* submit_;
  // Exists only while a submission runs; the button is its parent.
  ProgressSpinner* spinner_ = nullptr;
  bool submitting_ = false;
};

}  // namespace studio_hub_detail

using studio_hub_detail::CreationDialog;

// ---- page ----

StudioPage::StudioPage(AuthSessionController& session, StudioService& service, TovaroService& tovaro,
                       std::function<void()> openSignIn, std::function<void()> openPlan, StudioPageOptions options,
                       QWidget* parent)
    : QWidget(parent),
      session_(session),
      service_(service),
      tovaro_(tovaro),
      openSignIn_(std::move(openSignIn)),
      openPlan_(std::move(openPlan)),
      options_(std::move(options)) {
  setObjectName(QStringLiteral("studio-page"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scaffold = new PageScaffold(this);
  outer->addWidget(scaffold);
  auto* bar = new AppBar(QString(), scaffold);
  bar->setObjectName(QStringLiteral("studio-app-bar"));
  refreshButton_ = new QToolButton(bar);
  refreshButton_->setObjectName(QStringLiteral("studio-refresh"));
  setButtonVariant(refreshButton_, ButtonVariant::icon);
  refreshButton_->setIcon(AppIcon::icon(kRefreshGlyph));
  connect(refreshButton_, &QToolButton::clicked, this, [this] { launch(load(), kTag); });
  bar->addAction(refreshButton_);
  scaffold->setAppBar(bar);
  bodyHost_ = new QWidget(scaffold);
  auto* hostLayout = new QVBoxLayout(bodyHost_);
  hostLayout->setContentsMargins(0, 0, 0, 0);
  scaffold->setBody(bodyHost_);

  connect(&session_, &AuthSessionController::changed, this, [this] { handleSessionChange(); });
  // Needs the refresh button and the body host made above. It puts up a first body before any load
  // has started.
  updateView();
  // Without access nothing is loaded here; a later sign-in reaches load through the session's
  // changed signal connected above.
  if (isStudioAccessible()) launch(load(), kTag);
}

StudioPage::~StudioPage() = default;

bool StudioPage::isStudioAccessible() const {
  return session_.user().has_value() && session_.hasMenuAccess(QStringLiteral("menu.studio"));
}

// Names whose data is meant: the user's id, empty when signed out, and the current organisation.
// Taken before a wait and compared afterwards, it shows whether the reply still belongs on the
// page.
StudioPage::Scope StudioPage::scope() const {
  std::optional<QString> user;
  if (session_.user()) user = session_.user()->id;
  return {user, session_.currentOrgId()};
}

// Fetches the workspace for the current scope and shows the result or the error. The state is set
// before the wait and, for a reply that is still wanted, settled after it; a reply that came too
// late changes nothing.
QCoro::Task<void> StudioPage::load() {
  const Scope taken = scope();
  if (!taken.first || !isStudioAccessible()) co_return;
  // A second request for the same scope returns at once and does not wait for the first, so a
  // caller may continue while the workspace is still the old one or empty.
  if (loadingScope_ && *loadingScope_ == taken) co_return;
  QPointer<StudioPage> self(this);
  // Makes earlier loads stale. If load 3 waits for one organisation and a switch starts load 4,
  // the reply to 3 finds the counter at 4 and is dropped.
  const int generation = ++loadGeneration_;
  // Another scope's data must not stay on show, so it goes before the wait. A refresh within the
  // same scope keeps it, and the list remains visible meanwhile.
  if (!loadedScope_ || *loadedScope_ != taken) setWorkspace(std::nullopt);
  loading_ = true;
  loadingScope_ = taken;
  error_.reset();
  updateView();
  std::optional<StudioWorkspace> result;
  std::exception_ptr failure;
  try {
    result = co_await service_.loadWorkspace();
  } catch (...) {
    // Only stored here, so that success and failure both pass the checks below before anything is
    // shown.
    failure = std::current_exception();
  }
  // Must come before any member is read, as the page may have been deleted during the wait.
  if (!self) co_return;
  const bool current = generation == loadGeneration_ && scope() == taken && isStudioAccessible();
  // The loading state is left as it is: a newer load or handleSessionChange has taken it over, and
  // clearing it here would end the wrong one.
  if (!current) co_return;
  bool programmingFault = false;
  if (result) {
    setWorkspace(std::move(result));
    // Set on success only, so it names the scope whose workspace was last received.
    loadedScope_ = taken;
  } else {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception&) {
      // The old workspace stays in place after a failed refresh, and updateBody then shows this
      // message within the home view.
      error_ = studio_hub_detail::friendlyError(strings(this), failure);
    } catch (...) {
      programmingFault = true;
    }
  }
  loading_ = false;
  loadingScope_.reset();
  updateView();
  // An exception not derived from std::exception is passed on, but only after the loading state
  // has been cleared, so the page does not stay stuck on its spinner.
  if (programmingFault) std::rethrow_exception(failure);
}

// Brings the page in line with the session: a new scope is loaded, a return to the old one is
// sorted out, and lost access empties the page.
void StudioPage::handleSessionChange() {
  if (isStudioAccessible()) {
    const Scope current = scope();
    if (!loadedScope_ || *loadedScope_ != current) {
      launch(load(), kTag);
    } else if (loadingScope_ && *loadingScope_ != current) {
      // Back to the loaded scope while another scope's load runs (A, B, A): that load's result
      // will be dropped, so end its loading state here and load the scope now shown.
      ++loadGeneration_;
      loading_ = false;
      loadingScope_.reset();
      // The other scope's load had already emptied the workspace, so the data must be fetched
      // again although loadedScope_ still names this scope.
      launch(load(), kTag);
    }
    // Needed even after load, which returns without updating the view when this scope is already
    // being loaded.
    updateView();
    return;
  }
  if (workspace_ || error_ || loading_ || loadingScope_) {
    // Makes a load that is still running stale, so its reply cannot bring data back to a page
    // whose user has signed out or lost access.
    ++loadGeneration_;
    setWorkspace(std::nullopt);
    error_.reset();
    loadedScope_.reset();
    loadingScope_.reset();
    loading_ = false;
  }
  updateView();
}

// Changes to workspace_ go through here so that the version rises with them. recentCreations
// compares that number to see whether the list needs the new data, which spares a comparison of
// whole workspaces.
void StudioPage::setWorkspace(std::optional<StudioWorkspace> workspace) {
  workspace_ = std::move(workspace);
  ++workspaceVersion_;
}

void StudioPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange ||
      event->type() == QEvent::LocaleChange) {
    updateView();
  }
}

// Run after a change of state, language or place. It is safe to repeat, since rebuildBody keeps
// the body as long as the same view is due.
void StudioPage::updateView() {
  const AppStrings& s = strings(this);
  if (auto* scaffold = findChild<PageScaffold*>()) {
    if (auto* bar = qobject_cast<AppBar*>(scaffold->appBar())) bar->setTitle(pickText(s, u"Vorlix Studio", u"Vorlix 工作室"));
  }
  refreshButton_->setToolTip(pickText(s, u"Refresh Studio", u"刷新工作室"));
  // Hidden without access, where load would return at once and the button would do nothing.
  refreshButton_->setVisible(isStudioAccessible());
  refreshButton_->setEnabled(!loading_);
  rebuildBody();
}

// Returns the one list widget, making, replacing or updating it as needed. It reads *workspace_,
// so it may be called only while a workspace is present; both callers make sure of that.
StudioRecentCreations* StudioPage::recentCreations() {
  const std::optional<QString> org = session_.currentOrgId();
  if (recent_ && recentOrg_ != org) {
    // Keyed by the organisation: another organisation starts the list afresh.
    recent_->hide();
    recent_->deleteLater();
    recent_ = nullptr;
  }
  if (!recent_) {
    studio_hub_detail::RecentCreationsActions actions;
    // The actions are kept by the list and may run late, so they hold the page weakly and test it
    // before use.
    QPointer<StudioPage> self(this);
    actions.refresh = [self]() -> QCoro::Task<std::optional<StudioWorkspace>> {
      // This lambda is no coroutine itself and just passes a task on. The inner one captures
      // nothing, so its coroutine does not depend on the short-lived lambda object that started
      // it.
      if (!self) return []() -> QCoro::Task<std::optional<StudioWorkspace>> { co_return std::nullopt; }();
      return self->refreshForList();
    };
    actions.create = [self] {
      if (self) launch(self->showCreationDialog(std::nullopt), kTag);
    };
    actions.openProject = [self](StudioProject project) {
      if (self) self->openProject(std::move(project));
    };
    actions.openCanvas = [self](StudioCanvas canvas) {
      if (self) self->openCanvas(std::move(canvas));
    };
    actions.confirmProjectDeletion = [self](StudioProject project) -> QCoro::Task<bool> {
      if (!self) return []() -> QCoro::Task<bool> { co_return false; }();
      return self->confirmProjectDeletion(std::move(project));
    };
    actions.confirmCanvasDeletion = [self](StudioCanvas canvas) -> QCoro::Task<bool> {
      if (!self) return []() -> QCoro::Task<bool> { co_return false; }();
      return self->confirmCanvasDeletion(std::move(canvas));
    };
    recent_ = new StudioRecentCreations(true, service_, *workspace_, std::move(actions), options_.clock, this);
    recentOrg_ = org;
    recentVersion_ = workspaceVersion_;
  } else if (recentVersion_ != workspaceVersion_) {
    // The widget is kept and given the new data, so an edit such as a deletion does not build the
    // list anew.
    recent_->setWorkspace(*workspace_);
    recentVersion_ = workspaceVersion_;
  }
  return recent_;
}

void StudioPage::rebuildBody() {
  // Which view shows; the body is made again only when this changes. Its texts, the language
  // and the error are brought up to date in place.
  QString signature;
  // These tests run in the same order as those in buildBody. Keep the two in step, or the
  // signature will name a view other than the one that was built.
  if (!session_.user()) {
    signature = QStringLiteral("login");
  } else if (!session_.hasMenuAccess(QStringLiteral("menu.studio"))) {
    // A refresh with a workspace on show is not counted as loading, so the home view stays up
    // meanwhile.
    signature = QStringLiteral("access");
  } else if (loading_ && !workspace_) {
    signature = QStringLiteral("loading");
  } else if (!workspace_) {
    signature = QStringLiteral("error");
  } else {
    // The organisation is part of the signature, so switching from one to another, say from
    // "home|a" to "home|b", makes a new body with a new list.
    signature = QStringLiteral("home|") + session_.currentOrgId().value_or(QString());
  }
  const bool home = signature.startsWith(QLatin1String("home|"));
  if (signature == bodySignature_ && body_) {
    if (home) recentCreations();  // a new workspace object reaches the list
    updateBody();
    return;
  }
  bodySignature_ = signature;
  if (recent_) {
    // The list outlives the home it sits in.
    recent_->hide();
    // Must happen before the old body is deleted, because a Qt parent deletes its children with
    // it.
    recent_->setParent(this);
  }
  if (body_) {
    body_->hide();
    // Deleted later, not at once: a click on a button inside this body, such as Retry, can lead
    // here, and that button is still handling its event.
    body_->deleteLater();
  }
  // Outside the home view there may be no workspace for the list to show. It is dropped, and
  // recentCreations makes another when home returns.
  if (!home && recent_) {
    recent_->deleteLater();
    recent_ = nullptr;
  }
  body_ = buildBody(bodyHost_);
  bodyHost_->layout()->addWidget(body_);
  body_->show();
  // The list was hidden for the move, and Qt does not show an explicitly hidden child along with
  // its parent.
  if (recent_) recent_->show();
  // A fresh body still needs this step, since the inline error is not part of what buildBody
  // makes.
  updateBody();
}

// Refreshes the texts of whatever the present body holds. buildBody leaves the pointers of absent
// parts null, so each test picks the parts that exist.
void StudioPage::updateBody() {
  const AppStrings& s = strings(this);
  if (featured_) {
    const TovaroStrings t(s);
    featured_->setTexts(t.tovaroTitle(), t.tovaroDescription(), pickText(s, u"Open short drama", u"进入短剧制作"));
  }
  if (storyCard_) {
    storyCard_->setTexts(pickText(s, u"Story video creation", u"故事视频创作"),
                         pickText(s, u"Develop materials into a story, script, assets, storyboard, and final film.",
                                  u"从素材、故事方案和剧本出发，逐步完成资产、分镜与成片。"),
                         pickText(s, u"New story", u"新建故事"));
  }
  if (canvasCard_) {
    canvasCard_->setTexts(pickText(s, u"Creative canvas", u"创作画布"),
                          pickText(s, u"Arrange text, images, video, and generation skills before shaping a story project.",
                                   u"用自由画布组织文本、图片、视频和生成技能，再沉淀为故事项目。"),
                          pickText(s, u"New canvas", u"新建画布"));
  }
  if (home_) {
    // The error view is made once and then only gets new texts, so repeated updates do not replace
    // the Retry button under the pointer.
    if (error_ && !home_->inlineErrorView()) {
      QPointer<StudioPage> self(this);
      home_->setInlineError(studio_hub_detail::inlineError(
          s, *error_,
          [self] {
            if (self) launch(self->load(), kTag);
          },
          home_));
    } else if (!error_ && home_->inlineErrorView()) {
      home_->setInlineError(nullptr);
    }
    if (error_) studio_hub_detail::setInlineErrorTexts(home_->inlineErrorView(), s, *error_);
  }
  if (stateView_) {
    const QString name = stateView_->objectName();
    // The state views are told apart by object name, so those names must match the ones their
    // builders set; a view with another name would keep its old texts after a language switch.
    if (name == QLatin1String("studio-error-state")) {
      studio_hub_detail::setStateTexts(
          stateView_, error_.value_or(pickText(s, u"Studio could not be loaded. Please try again.", u"工作室加载失败，请重试。")),
          QString(), pickText(s, u"Retry", u"重试"));
    } else if (name == QLatin1String("studio-login-required")) {
      studio_hub_detail::setStateTexts(stateView_, s.loginRequired, QString(), s.loginLabel);
    } else if (name == QLatin1String("studio-access-required")) {
      studio_hub_detail::setStateTexts(stateView_, studio_hub_detail::studioAccessTitle(s),
                                       studio_hub_detail::studioAccessText(s), s.managePlan);
    }
  }
}

// Makes the widgets for the view that is due and records the parts updateBody has to reach. It
// runs only when the signature changes.
QWidget* StudioPage::buildBody(QWidget* parent) {
  const AppStrings& s = strings(this);
  QPointer<StudioPage> self(this);
  // These point into the old body, which is about to be deleted. Clearing them first keeps
  // updateBody from touching widgets that are gone.
  home_ = nullptr;
  storyCard_ = nullptr;
  canvasCard_ = nullptr;
  featured_ = nullptr;
  stateView_ = nullptr;
  if (!session_.user()) {
    stateView_ = studio_hub_detail::studioLoginRequired(s, [self] {
      if (self && self->openSignIn_) self->openSignIn_();
    }, parent);
    return stateView_;
  }
  if (!session_.hasMenuAccess(QStringLiteral("menu.studio"))) {
    // Stays empty when the page was given no way to open the plans, and the view is handed that
    // empty function.
    std::function<void()> plans;
    if (openPlan_) {
      plans = [self] {
        if (self && self->openPlan_) self->openPlan_();
      };
    }
    stateView_ = studio_hub_detail::studioAccessRequired(s, plans, parent);
    return stateView_;
  }
  auto retry = [self] {
    if (self) launch(self->load(), kTag);
  };
  if (loading_ && !workspace_) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("studio-loading"));
    auto* layout = new QVBoxLayout(box);
    layout->addStretch(1);
    layout->addWidget(new ProgressSpinner(32, box), 0, Qt::AlignCenter);
    layout->addStretch(1);
    return box;
  }
  if (!workspace_) {
    const QString message = error_.value_or(
        pickText(s, u"Studio could not be loaded. Please try again.", u"工作室加载失败，请重试。"));
    // Made without a parent, because withTovaroEntry puts it into its own scrolling content.
    stateView_ = studio_hub_detail::studioErrorState(s, message, retry, nullptr);
    return withTovaroEntry(stateView_, parent);
  }
  auto* home = new QWidget(parent);
  auto* layout = new QVBoxLayout(home);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* story = new StudioDesktopModeCard(
      kStudioStoryGlyph, studioStoryAccent(), pickText(s, u"Story video creation", u"故事视频创作"),
      pickText(s, u"Develop materials into a story, script, assets, storyboard, and final film.",
               u"从素材、故事方案和剧本出发，逐步完成资产、分镜与成片。"),
      pickText(s, u"New story", u"新建故事"),
      [self] {
        if (self) launch(self->showCreationDialog(std::nullopt), kTag);
      },
      QStringLiteral("studio-create-story"), home);
  auto* canvas = new StudioDesktopModeCard(
      kStudioCanvasGlyph, studioCanvasAccent(), pickText(s, u"Creative canvas", u"创作画布"),
      pickText(s, u"Arrange text, images, video, and generation skills before shaping a story project.",
               u"用自由画布组织文本、图片、视频和生成技能，再沉淀为故事项目。"),
      pickText(s, u"New canvas", u"新建画布"),
      [self] {
        if (self) launch(self->chooseCanvasTemplate(), kTag);
      },
      QStringLiteral("studio-create-canvas"), home);
  storyCard_ = story;
  canvasCard_ = canvas;
  // The inline error is placed by updateBody.
  home_ = new StudioDesktopHome(tovaroEntry(home), story, canvas, nullptr, recentCreations(), home);
  layout->addWidget(home_);
  return home;
}

// Places the error state below the short-drama entry, so that part can still be opened when the
// workspace could not be loaded. It takes over errorState by giving it a new parent.
QWidget* StudioPage::withTovaroEntry(QWidget* errorState, QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setObjectName(QStringLiteral("studio-error-page"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* content = new QWidget(scroll);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Without an entry the margin layout is left out too, so no empty band stands above the error.
  if (QWidget* entry = tovaroEntry(content)) {
    auto* margin = new QVBoxLayout;
    margin->setContentsMargins(16, 16, 16, 16);
    margin->addWidget(entry);
    column->addLayout(margin);
  }
  errorState->setParent(content);
  column->addWidget(errorState, 1);
  // Hands the content to the scroll area, which owns it from here on.
  scroll->setWidget(content);
  return scroll;
}

QWidget* StudioPage::tovaroEntry(QWidget* parent) {
  // Without a builder for the short-drama page the entry would lead nowhere, so there is none, and
  // callers must accept null.
  if (!options_.builders.tovaroProjects) return nullptr;
  const TovaroStrings t(strings(this));
  QPointer<StudioPage> self(this);
  // Kept in featured_ so that updateBody can translate it, whichever of the two views it sits in.
  featured_ = new StudioDesktopFeatured(t.tovaroTitle(), t.tovaroDescription(),
                                   pickText(strings(this), u"Open short drama", u"进入短剧制作"),
                                   QStringLiteral("studio-open-tovaro"),
                                   [self] {
                                     if (self) self->openTovaro();
                                   },
                                   parent);
  return featured_;
}

// ---- creation ----

QCoro::Task<void> StudioPage::chooseCanvasTemplate() {
  QPointer<StudioPage> self(this);
  AppDialogBuilder builder = [](QWidget* parent) -> QWidget* {
    const DrevikAppTheme& theme = themeOf(parent);
    auto* box = new QWidget(parent);
    auto* live = new LiveTexts(box, LiveTexts::Cue::languageOrPlace);
    box->setObjectName(QStringLiteral("studio-template-chooser"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(20, 8, 12, 0);
    column->setSpacing(6);
    auto* head = new QHBoxLayout;
    auto* heading = new QLabel(box);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(theme.text.titleLarge.font(heading->font()));
    head->addWidget(heading, 1);
    auto* close = new QToolButton(box);
    close->setObjectName(QStringLiteral("studio-template-close"));
    setButtonVariant(close, ButtonVariant::icon);
    close->setIcon(AppIcon::icon(kCloseGlyph));
    QObject::connect(close, &QToolButton::clicked, box, [box] { popWith(box); });
    head->addWidget(close);
    column->addLayout(head);
    struct Row {
      StudioCanvasTemplate kind;
      QPushButton* button;
      QLabel* title;
      QLabel* description;
    };
    QList<Row> rows;
    for (StudioCanvasTemplate kind : studioCanvasTemplates()) {
      auto* row = new QPushButton(box);
      row->setObjectName(QStringLiteral("studio-template-") + templateKey(kind));
      setButtonVariant(row, ButtonVariant::text);
      auto* rowLayout = new QHBoxLayout(row);
      rowLayout->setContentsMargins(8, 8, 8, 8);
      auto* icon = new QLabel(row);
      rowLayout->addWidget(icon);
      auto* texts = new QVBoxLayout;
      auto* title = new QLabel(row);
      title->setObjectName(QStringLiteral("studio-template-title"));
      title->setTextFormat(Qt::PlainText);
      title->setFont(theme.text.titleMedium.font(title->font()));
      texts->addWidget(title);
      auto* description = new QLabel(row);
      description->setTextFormat(Qt::PlainText);
      description->setWordWrap(true);
      texts->addWidget(description);
      rowLayout->addLayout(texts, 1);
      auto* chevron = new QLabel(row);
      rowLayout->addWidget(chevron);
      // The glyphs take the theme's colours where the dialog is shown and after a switch.
      onThemeChange(row, [icon, chevron, kind](const DrevikAppTheme& t) {
        icon->setPixmap(AppIcon::icon(templateGlyph(kind), t.colors.primary).pixmap(22, 22));
        chevron->setPixmap(AppIcon::icon(kChevronGlyph, t.colors.onSurface).pixmap(18, 18));
      });
      // The labels lie on top of the button and would otherwise be what the mouse meets; with
      // this, hover and clicks reach the row's button.
      for (QLabel* l : row->findChildren<QLabel*>()) l->setAttribute(Qt::WA_TransparentForMouseEvents);
      row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
      // A route's result travels as a QVariant, so the template goes out as its number, for
      // instance 1 for videoRecreation, and is cast back after the wait.
      const int index = static_cast<int>(kind);
      QObject::connect(row, &QPushButton::clicked, box, [box, index] { popWith(box, index); });
      column->addWidget(row);
      rows.append({kind, row, title, description});
    }
    live->add([box, heading, close, rows] {
      const AppStrings& s = strings(box);
      heading->setText(pickText(s, u"Choose a canvas template", u"选择画布模板"));
      close->setToolTip(s.close);
      close->setAccessibleName(s.close);
      for (const Row& r : rows) {
        r.title->setText(studio_hub_detail::canvasTemplateTitle(s, r.kind));
        r.description->setText(studio_hub_detail::canvasTemplateDescription(s, r.kind));
        // The button has no text of its own, so a screen reader gets the title as its name.
        r.button->setAccessibleName(r.title->text());
        // Measured after the texts are set. A push button does not count a layout placed inside it
        // in its own size, so without this the row could cut off its description.
        r.button->setMinimumHeight(r.button->layout()->sizeHint().height());
      }
    });
    return box;
  };
  const std::optional<int> chosen = co_await showAppModal<int>(this, std::move(builder));
  // The close button pops without a value, which arrives here as nothing chosen.
  if (!self || !chosen) co_return;
  co_await self->showCreationDialog(static_cast<StudioCanvasTemplate>(*chosen));
}

QCoro::Task<void> StudioPage::showCreationDialog(std::optional<StudioCanvasTemplate> templateKind) {
  QPointer<StudioPage> self(this);
  const AppStrings& s = strings(this);
  // Shared between the dialog's submit handler and this coroutine. submitCreation stores the new
  // item in it before closing the dialog, and it is read below once the route has ended; after
  // Cancel it is still empty.
  auto created = std::make_shared<studio_hub_detail::CreatedStudioItem>();
  AppDialogBuilder builder = [&s, templateKind, created, self](QWidget* parent) -> QWidget* {
    auto* dialog = new CreationDialog(s, templateKind, parent);
    QPointer<CreationDialog> guarded(dialog);
    auto submit = [self, guarded, templateKind, created] {
      if (self && guarded) launch(self->submitCreation(guarded, templateKind, created), kTag);
    };
    QObject::connect(dialog->submitButton(), &QPushButton::clicked, dialog, submit);
    // Enter in the field does the same as the button; submitCreation guards against the two
    // overlapping.
    QObject::connect(dialog->field(), &QLineEdit::returnPressed, dialog, submit);
    return dialog;
  };
  AppDialogOptions options;
  // A click beside the dialog must not close it and lose the typed name.
  options.barrierDismissible = false;
  RouteResult result = pushAppDialog(this, std::move(builder), options)->result();
  co_await result;
  if (!self) co_return;
  // Opened only now, with the dialog gone, so the new page is not pushed on top of it.
  if (created->project) {
    self->openProject(*created->project);
  } else if (created->canvas) {
    self->openCanvas(*created->canvas);
  }
}

QCoro::Task<void> StudioPage::submitCreation(QPointer<CreationDialog> dialog,
                                             std::optional<StudioCanvasTemplate> templateKind,
                                             std::shared_ptr<studio_hub_detail::CreatedStudioItem> created) {
  // One request at a time: a second Enter or click while the first is under way ends here and
  // cannot create a duplicate.
  if (!dialog || dialog->isSubmitting()) co_return;
  const QString name = trimWhiteSpace(dialog->name());
  // A name of nothing but white space is ignored without a message, and the dialog stays open for
  // editing.
  if (name.isEmpty()) co_return;
  QPointer<StudioPage> self(this);
  // Read before the wait, while the page is known to exist. The service gets the language shown at
  // the moment of submitting.
  const QString locale = studioLabel(this, QStringLiteral("zh"), QStringLiteral("en"));
  dialog->setSubmitting(true);
  std::exception_ptr failure;
  try {
    if (!templateKind) {
      const StudioProject project = co_await service_.createStoryProject(name);
      // Done whether or not the dialog is still open, since the project exists by now and belongs
      // in the list.
      if (self) self->prependProject(project);
      // Only a dialog still open closes with the new project.
      if (dialog) {
        // Must be set before the pop, because showCreationDialog reads it as soon as the route
        // ends.
        created->project = project;
        popWith(dialog);
      }
    } else {
      const StudioCanvas canvas = co_await service_.createCanvas(locale, *templateKind, name);
      if (self) self->prependCanvas(canvas);
      if (dialog) {
        created->canvas = canvas;
        popWith(dialog);
      }
    }
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  // After success the dialog is closing and stays locked; after a failure with the dialog gone
  // there is nowhere to show the message.
  if (!failure || !dialog) co_return;
  dialog->setSubmitting(false);
  dialog->setError(studio_hub_detail::friendlyError(strings(dialog.data()), failure));
}

void StudioPage::prependProject(const StudioProject& project) {
  // With no workspace there is no list to extend; the next load brings the new project.
  if (!workspace_) return;
  // Works on a copy and hands it to setWorkspace, so the version rises and the list widget notices
  // the change.
  StudioWorkspace next = *workspace_;
  // Removes an entry with the same id first, in case a reload has already brought it: adding b to
  // a, b gives b, a and no second b.
  next.projects.removeIf([&](const StudioProject& p) { return p.id == project.id; });
  next.projects.prepend(project);
  setWorkspace(std::move(next));
  updateView();
}

void StudioPage::prependCanvas(const StudioCanvas& canvas) {
  if (!workspace_) return;
  StudioWorkspace next = *workspace_;
  // Keeps ids unique and puts the newest first, as prependProject does for projects.
  next.canvases.removeIf([&](const StudioCanvas& c) { return c.id == canvas.id; });
  next.canvases.prepend(canvas);
  setWorkspace(std::move(next));
  updateView();
}

// ---- opening ----

void StudioPage::openProject(StudioProject project) {
  // Without a builder for the story page, opening a project does nothing. The builder may also
  // return null, which is tested below.
  if (!options_.builders.storyPage) return;
  QWidget* page = options_.builders.storyPage(std::move(project), service_);
  if (page) launch(openAndReload(page), kTag);
}

void StudioPage::openCanvas(StudioCanvas canvas) {
  if (!options_.builders.canvasEditor) return;
  QWidget* page = options_.builders.canvasEditor(std::move(canvas), service_);
  if (page) launch(openAndReload(page), kTag);
}

// Takes over the page it is given: it is either handed to the navigator or deleted here.
QCoro::Task<void> StudioPage::openAndReload(QWidget* page) {
  QPointer<StudioPage> self(this);
  Navigator* navigator = Navigator::maybeOf(this);
  if (!navigator) {
    // With no navigator nobody else would own the page.
    delete page;
    co_return;
  }
  co_await navigator->push(page);
  if (!self) co_return;
  // The wait above ends when the opened page is closed, and its edits may have changed titles or
  // dates, so the workspace is fetched again.
  co_await self->load();
}

void StudioPage::openTovaro() {
  if (!options_.builders.tovaroProjects) return;
  Navigator* navigator = Navigator::maybeOf(this);
  // Tested before the page is built, so there is no page to clean up when it cannot be shown.
  // Unlike openAndReload, this does not reload the workspace afterwards.
  if (!navigator) return;
  if (QWidget* page = options_.builders.tovaroProjects(tovaro_, session_)) navigator->pushRoute(page);
}

QCoro::Task<std::optional<StudioWorkspace>> StudioPage::refreshForList() {
  QPointer<StudioPage> self(this);
  co_await load();
  if (!self) co_return std::nullopt;
  // Gives whatever the page holds after the load. When a refresh within the same scope fails, that
  // is the former workspace, and the failure itself shows in the page's inline error.
  co_return self->workspace_;
}

// ---- deletion ----

QCoro::Task<bool> StudioPage::confirmCanvasDeletion(StudioCanvas canvas) {
  QPointer<StudioPage> self(this);
  // Remembered so that a confirmation given for one account or organisation is never carried out
  // in another.
  const Scope taken = scope();
  AppDialogBuilder dialog = confirmationDialog(
      [](const AppStrings& s) { return pickText(s, u"Delete creative canvas", u"删除创作画布"); },
      [title = canvas.title](const AppStrings& s) { return s.studioDeleteCanvasConfirm(title); }, true);
  const std::optional<bool> answer = co_await showAppDialog<bool>(this, std::move(dialog));
  // Cancel, a dialog closed without an answer, a changed scope and lost access all end here,
  // before anything is sent to the service.
  if (!self || !answer || !*answer || self->scope() != taken || !self->isStudioAccessible()) co_return false;
  std::exception_ptr failure;
  try {
    co_await self->service_.deleteCanvas(canvas.id);
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  if (!self) co_return false;
  if (failure) {
    self->showErrorSnack(studio_hub_detail::friendlyError(strings(self), failure));
    co_return false;
  }
  // The deletion has gone through by now, but after a switch the workspace on show belongs to
  // someone else and must not be edited.
  if (self->scope() != taken || !self->isStudioAccessible() || !self->workspace_) co_return false;
  StudioWorkspace next = *self->workspace_;
  // Takes the canvas out of a copy by id, so the list is right at once without another load.
  next.canvases.removeIf([&](const StudioCanvas& c) { return c.id == canvas.id; });
  self->setWorkspace(std::move(next));
  self->updateView();
  co_return true;
}

QCoro::Task<bool> StudioPage::confirmProjectDeletion(StudioProject project) {
  QPointer<StudioPage> self(this);
  const Scope taken = scope();
  std::optional<StudioProjectDeletionSummary> summary;
  std::exception_ptr failure;
  try {
    // Asked before the dialog opens, because its text names what would be lost and its Delete
    // button depends on the reply.
    summary = co_await service_.loadProjectDeletionSummary(project.id);
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  if (!self) co_return false;
  if (failure) {
    self->showErrorSnack(studio_hub_detail::friendlyError(strings(self), failure));
    co_return false;
  }
  // The summary took time to arrive; if the scope has changed since, the question is no longer
  // asked.
  if (self->scope() != taken || !self->isStudioAccessible()) co_return false;
  // Copies the title and the counts into the function, since the dialog calls it again whenever
  // its language changes.
  auto text = [title = project.title, counts = *summary](const AppStrings& s) {
    return counts.canDelete
               ? s.studioDeleteProjectSummary(title, counts.assetCount, counts.storyboardGroupCount, counts.videoCount,
                                              counts.filmCount)
               : pickText(s, u"This project contains protected production records and cannot be deleted.",
                          u"当前项目包含不可删除的制作记录，暂时无法删除。");
  };
  AppDialogBuilder dialog = confirmationDialog(
      [](const AppStrings& s) { return pickText(s, u"Delete story project", u"删除故事项目"); }, text,
      summary->canDelete);
  const std::optional<bool> answer = co_await showAppDialog<bool>(self.data(), std::move(dialog));
  if (!self || !answer || !*answer || self->scope() != taken || !self->isStudioAccessible()) co_return false;
  // failure is still empty at this point, because an error from the summary has already returned,
  // so the variable can serve again.
  try {
    co_await self->service_.deleteProject(project.id);
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  if (!self) co_return false;
  if (failure) {
    self->showErrorSnack(studio_hub_detail::friendlyError(strings(self), failure));
    co_return false;
  }
  // Tested once more after the second wait, for the same reason as in confirmCanvasDeletion.
  if (self->scope() != taken || !self->isStudioAccessible() || !self->workspace_) co_return false;
  StudioWorkspace next = *self->workspace_;
  next.projects.removeIf([&](const StudioProject& p) { return p.id == project.id; });
  self->setWorkspace(std::move(next));
  self->updateView();
  co_return true;
}

// Shown over the page, because no deletion dialog is open at that point to carry the message.
void StudioPage::showErrorSnack(const QString& message) { AppToast::show(this, message, AppToastTone::error); }

}  // namespace vorlix
