/*
 * Shows an account's studio projects as a paged list of cards and holds the form that makes a new
 * one. The list's load() fetches the session and then a page of projects, and its changed signal
 * leads to rebuild(), which updates one set of widgets in place. Creating pushes the form, which
 * hands its project back through a shared optional; the list then opens the workspace and reloads
 * once that closes. Both widgets remember the account and organisation they began with and compare
 * them again after waiting, so an answer for one account does not land in another's view.
 */
#include "app/features/studio/tovaro/tovaro_projects_page.h"

#include <QEvent>
#include <QFrame>
#include <QSet>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/history_controls.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/studio/desktop/studio_desktop_pieces.h"
#include "app/features/studio/desktop/tovaro_desktop_projects.h"
#include "app/features/studio/shared/tovaro/tovaro_service.h"
#include "app/features/studio/shared/tovaro/tovaro_strings.h"
#include "app/platform/page_scaffold.h"

namespace vorlix {

namespace {

const QString kTag = QStringLiteral("[tovaro:projects]");
constexpr char32_t kRefreshGlyph = 0xE145;  // refresh-cw
constexpr char32_t kPlusGlyph = 0xE13D;     // plus
constexpr char32_t kChevronGlyph = 0xE06F;  // chevron-right
constexpr char32_t kFilmGlyph = 0xE0D0;     // video
constexpr char32_t kUploadGlyph = 0xE19E;   // upload

// Plain text format keeps markup inside an error message from being interpreted.
QLabel* errorLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  labels::setTextColor(label, &ColorRoles::error);  // follows a theme switch
  return label;
}

}  // namespace

TovaroAccountScope TovaroAccountScope::of(const AuthSessionController& auth) {
  // The selected organisation wins and the personal one stands in for it. With neither, orgId
  // stays empty, and load() returns without a request.
  std::optional<QString> org = auth.currentOrgId();
  if (!org) org = auth.personalOrgId();
  return {auth.userId(), org};
}

// ---- the list ----

TovaroProjectsPage::TovaroProjectsPage(TovaroService& service, AuthSessionController& auth,
                                       TovaroProjectsOptions options, QWidget* parent)
    : QWidget(parent), service_(&service), auth_(&auth), options_(std::move(options)) {
  setObjectName(QStringLiteral("tovaro-projects"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  scaffold_ = new PageScaffold(this);
  layout->addWidget(scaffold_);
  appBar_ = new AppBar(QString(), scaffold_);
  refresh_ = new QToolButton(appBar_);
  refresh_->setObjectName(QStringLiteral("tovaro-refresh"));
  refresh_->setIcon(AppIcon::icon(kRefreshGlyph));
  setButtonVariant(refresh_, ButtonVariant::icon);
  connect(refresh_, &QToolButton::clicked, this, [this] { launch(load(), kTag); });
  appBar_->addAction(refresh_);
  scaffold_->setAppBar(appBar_);
  // The scope is taken before the signal is connected, so that authChanged() has something to
  // compare the first change with.
  scope = TovaroAccountScope::of(auth);
  connect(auth_, &AuthSessionController::changed, this, &TovaroProjectsPage::authChanged);
  connect(this, &TovaroProjectsPage::changed, this, &TovaroProjectsPage::rebuild);
  // Needed even though load() emits changed: when nobody is signed in, load() returns before
  // emitting, and this call is what puts the signed-out text on screen.
  rebuild();
  launch(load(), kTag);
}

TovaroProjectsPage::~TovaroProjectsPage() { ++generation; }

// Without `more`, fetches from offset 0 and replaces the list; with it, fetches from nextOffset
// and appends. The old cards stay up while the request runs and also after a failure, since
// projects is touched only on success. A call made while another load is running returns at once.
QCoro::Task<void> TovaroProjectsPage::load(bool more) {
  if (loading) co_return;
  const TovaroAccountScope current = TovaroAccountScope::of(*auth_);
  if (!current.orgId || !current.userId) co_return;
  // Marks this run. If the account changes while run 4 is waiting, authChanged() raises the number
  // to 5, and run 4 drops its result or its error when it resumes.
  const int g = ++generation;
  loading = true;
  error = nullptr;
  emit changed();
  // The page can be destroyed during either wait, so self is tested before a member is read. The
  // service pointer and the organisation are copied to locals for the same reason.
  QPointer<TovaroProjectsPage> self(this);
  TovaroService* service = service_;
  const QString org = *current.orgId;
  const qint64 offset = more ? nextOffset.value_or(0) : 0;
  std::optional<TovaroSession> loadedSession;
  std::optional<TovaroProjectPage> page;
  std::exception_ptr failure;
  try {
    TovaroSession s = co_await service->session(org);
    if (!self || self->generation != g) co_return;
    // The projects are asked for under the organisation the session names, not the one that was
    // requested.
    const QString listOrg = s.orgId;
    loadedSession = std::move(s);
    TovaroProjectPage p = co_await service->projects(listOrg, offset);
    page = std::move(p);
  } catch (...) {
    failure = std::current_exception();
  }
  // A run that was overtaken leaves `loading` alone, because the flag now belongs to the newer
  // run.
  if (!self || generation != g) co_return;
  if (failure) {
    error = failure;
  } else {
    // The session is stored together with its page of projects. If the session arrives but the
    // projects fail, the earlier session and list both stay.
    session = std::move(loadedSession);
    if (!more) projects.clear();
    for (TovaroProject& project : page->projects) projects.push_back(std::move(project));
    nextOffset = page->nextOffset;
  }
  loading = false;
  emit changed();
}

void TovaroProjectsPage::authChanged() {
  const TovaroAccountScope next = TovaroAccountScope::of(*auth_);
  // The signal can also come for changes that leave user and organisation as they were; those keep
  // the list and cause no request.
  if (next == scope) return;
  scope = next;
  // Has to come before the new load: it disowns a running one. Clearing `loading` below matters as
  // well, since load() would otherwise see the abandoned run's flag and return without fetching.
  ++generation;
  session.reset();
  projects.clear();
  nextOffset.reset();
  loading = false;
  error = nullptr;
  emit changed();
  launch(load(), kTag);
}

// Takes the project by value, because the list it came from can be cleared or replaced while the
// workspace is open.
QCoro::Task<void> TovaroProjectsPage::openProject(TovaroProject project) {
  Navigator* navigator = Navigator::maybeOf(this);
  if (!navigator || !session) co_return;
  QPointer<TovaroProjectsPage> self(this);
  auto* page = new TovaroWorkspacePage(std::move(project), *session, *service_, *auth_, options_.workspace);
  co_await navigator->push(page);
  if (!self) co_return;
  // The workspace may have changed the project's title or stage, so the list is read again from
  // the start. Further pages that had been loaded are dropped by this.
  co_await self->load();
}

QCoro::Task<void> TovaroProjectsPage::create() {
  Navigator* navigator = Navigator::maybeOf(this);
  if (!navigator || !session) co_return;
  QPointer<TovaroProjectsPage> self(this);
  // Remembered so that a project made under one account is not opened after a switch to another
  // while the form was up.
  const TovaroAccountScope taken = scope;
  // The form fills this in before it closes. It is shared, so it outlives whichever side goes
  // first, and it stays empty when the user leaves the form without creating.
  auto created = std::make_shared<std::optional<TovaroProject>>();
  auto* form = new CreateTovaroProject(*service_, *session, *auth_, created, options_.scriptPicker);
  co_await navigator->push(form);
  if (!self || self->scope != taken || !created->has_value()) co_return;
  co_await self->openProject(**created);
}

// Makes a card without its texts; rebuild() fills them in, finding the two labels by the object
// names given here. Those names must stay in step with the lookups there.
QPushButton* TovaroProjectsPage::projectCard(const QString& id) {
  const DrevikAppTheme& theme = themeOf(this);
  auto* card = new QPushButton;
  card->setObjectName(QStringLiteral("tovaro-project-") + id);
  card->setCursor(Qt::PointingHandCursor);
  card->setFlat(true);
  card->setMinimumHeight(72);
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(16, 12, 16, 12);
  auto* icon = new QLabel(card);
  // Drawn again in the theme's colour on each switch.
  onThemeChange(icon, [icon](const DrevikAppTheme& now) {
    icon->setPixmap(AppIcon::icon(kFilmGlyph, now.colors.primary).pixmap(22, 22));
  });
  row->addWidget(icon);
  auto* column = new QVBoxLayout;
  auto* title = new QLabel(card);
  title->setObjectName(QStringLiteral("tovaro-project-title"));
  title->setTextFormat(Qt::PlainText);
  title->setWordWrap(true);
  title->setFont(theme.text.titleSmall.font(title->font()));
  // Measured after the font is set, since the limit depends on it: a line spacing of 20 gives 20 *
  // 2 + 2 = 42 pixels.
  title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 2);  // two lines at most
  column->addWidget(title);
  auto* stage = new QLabel(card);
  stage->setObjectName(QStringLiteral("tovaro-project-stage"));
  stage->setTextFormat(Qt::PlainText);
  column->addWidget(stage);
  row->addLayout(column, 1);
  auto* chevron = new QLabel(card);
  onThemeChange(chevron, [chevron](const DrevikAppTheme& now) {
    chevron->setPixmap(AppIcon::icon(kChevronGlyph, now.colors.onSurface).pixmap(18, 18));
  });
  row->addWidget(chevron);
  // The project as the list holds it when pressed.
  connect(card, &QPushButton::clicked, this, [this, id] {
    for (const TovaroProject& project : projects) {
      if (project.id == id) {
        launch(openProject(project), kTag);
        return;
      }
    }
  });
  return card;
}

// Runs once, from the first rebuild(). Texts, visibility and enabled states are left to rebuild(),
// so a language switch or a new state needs no new widgets.
void TovaroProjectsPage::build() {
  auto* holder = new QWidget;
  spinner_ = new ProgressSpinner(20, holder);
  spinner_->setObjectName(QStringLiteral("tovaro-projects-loading"));
  signedOut_ = new QLabel(holder);
  signedOut_->setObjectName(QStringLiteral("tovaro-projects-signed-out"));
  errorBox_ = new QWidget(holder);
  errorBox_->setObjectName(QStringLiteral("tovaro-projects-error"));
  auto* errorColumn = new QVBoxLayout(errorBox_);
  errorColumn->setContentsMargins(0, 0, 0, 0);
  errorText_ = new QLabel(errorBox_);
  errorText_->setWordWrap(true);
  errorText_->setTextFormat(Qt::PlainText);
  labels::setTextColor(errorText_, &ColorRoles::error);
  errorColumn->addWidget(errorText_);
  retry_ = new QPushButton(errorBox_);
  retry_->setObjectName(QStringLiteral("tovaro-projects-retry"));
  setButtonVariant(retry_, ButtonVariant::outlined);
  connect(retry_, &QPushButton::clicked, this, [this] { launch(load(), kTag); });
  errorColumn->addWidget(retry_, 0, Qt::AlignLeft);
  readonly_ = new QLabel(holder);
  readonly_->setObjectName(QStringLiteral("tovaro-projects-readonly"));
  readonly_->setWordWrap(true);
  empty_ = new QLabel(holder);
  empty_->setObjectName(QStringLiteral("tovaro-projects-empty"));
  empty_->setAlignment(Qt::AlignCenter);
  create_ = new QPushButton(AppIcon::icon(kPlusGlyph), QString(), holder);
  create_->setObjectName(QStringLiteral("tovaro-create"));
  setButtonVariant(create_, ButtonVariant::filled);
  connect(create_, &QPushButton::clicked, this, [this] { launch(create(), kTag); });
  more_ = new QPushButton(holder);
  more_->setObjectName(QStringLiteral("tovaro-load-more"));
  setButtonVariant(more_, ButtonVariant::text);
  connect(more_, &QPushButton::clicked, this, [this] { launch(load(true), kTag); });
  desktop_ = new TovaroDesktopProjects(QString(), {spinner_, signedOut_, errorBox_, readonly_, empty_}, {}, create_,
                                       more_, holder);
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(desktop_);
  body_ = holder;
  scaffold_->setBody(holder);
}

// Brings the widgets in line with the current fields and language. It derives what it shows from
// those fields alone, so it may be run again at any time, and a new field that affects the view
// has to be read here.
void TovaroProjectsPage::rebuild() {
  if (!desktop_) build();
  const AppStrings& s = strings(this);
  const TovaroStrings texts(s);
  appBar_->setTitle(texts.tovaroTitle());
  refresh_->setToolTip(texts.tovaroText(u"刷新工作室", u"Refresh Studio"));
  refresh_->setEnabled(!loading);
  desktop_->description()->setText(texts.tovaroDescription());
  spinner_->setAccessibleName(texts.tovaroText(u"正在加载...", u"Loading..."));
  spinner_->setVisible(loading);
  const bool signedIn = auth_->isSignedIn();
  signedOut_->setText(s.commandAccess);
  signedOut_->setVisible(!signedIn);
  errorBox_->setVisible(error != nullptr);
  if (error) errorText_->setText(texts.tovaroError(error));
  retry_->setText(texts.tovaroText(u"重试", u"Retry"));
  retry_->setEnabled(!loading);
  readonly_->setText(texts.tovaroReadOnly());
  readonly_->setVisible(session && session->readonly);
  empty_->setText(texts.tovaroEmpty());
  // Waits for a session and for the load to end, so the first load does not claim that there are
  // no projects.
  empty_->setVisible(session && projects.empty() && !loading);
  create_->setText(texts.tovaroCreate());
  // Hidden rather than disabled for a read-only session or a signed-out user; a running load
  // merely disables it.
  create_->setVisible(session && !session->readonly && signedIn);
  create_->setEnabled(!loading);
  more_->setText(texts.tovaroText(u"加载更多", u"Load more"));
  more_->setVisible(nextOffset.has_value());
  more_->setEnabled(!loading);

  // The cards by project id: one that stays keeps its widget (and the keyboard), a new one is
  // made, one no longer listed goes.
  QList<QWidget*> shown;
  // Paging by offset can deliver a project twice if the list shifts between requests. The first
  // entry with an id is shown and later ones are skipped, as one card cannot stand in two places.
  QSet<QString> listed;
  for (const TovaroProject& project : projects) {
    if (listed.contains(project.id)) continue;
    listed.insert(project.id);
    // A reference into the map: the card made on the next line is stored straight into it.
    // projectCard() must not change cards_, or the reference could dangle.
    QPointer<QPushButton>& card = cards_[project.id];
    if (!card) card = projectCard(project.id);
    QString name;
    // A title that cannot be read leaves the name empty; the card still appears and can be opened.
    try {
      name = project.title();
    } catch (const std::exception&) {
    }
    const QString stageName = texts.tovaroStages().value(project.stage());
    card->findChild<QLabel*>(QStringLiteral("tovaro-project-title"))->setText(name);
    card->findChild<QLabel*>(QStringLiteral("tovaro-project-stage"))->setText(stageName);
    card->setAccessibleName(name + QStringLiteral(" · ") + stageName);
    shown << card;
  }
  StudioDesktopCardGrid* grid = desktop_->grid();
  // The grid gets its new set of cards before the dropped ones are removed below.
  grid->setChildren(shown);
  grid->setVisible(!shown.isEmpty());
  for (auto it = cards_.begin(); it != cards_.end();) {
    if (listed.contains(it.key())) {
      ++it;
      continue;
    }
    // deleteLater() keeps the card alive until control is back in the event loop, in case one of
    // its own events is still being handled. erase() returns the next entry, so the loop does not
    // advance by itself here.
    if (*it) it.value()->deleteLater();
    it = cards_.erase(it);
  }
}

void TovaroProjectsPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The desktop_ test skips a language event that arrives before the widgets exist.
  if (event->type() == QEvent::LanguageChange && desktop_) rebuild();
}

// ---- the form ----

const QStringList& CreateTovaroProject::ratios() {
  static const QStringList list{QStringLiteral("16:9"), QStringLiteral("9:16"), QStringLiteral("3:4"),
                                QStringLiteral("4:3"), QStringLiteral("1:1")};
  return list;
}

CreateTovaroProject::CreateTovaroProject(TovaroService& service, TovaroSession session, AuthSessionController& auth,
                                         std::shared_ptr<std::optional<TovaroProject>> created,
                                         TovaroFilePicker picker, QWidget* parent)
    : QWidget(parent),
      service_(&service),
      session_(std::move(session)),
      auth_(&auth),
      created_(std::move(created)),
      picker_(std::move(picker)) {
  setObjectName(QStringLiteral("tovaro-create-project"));
  // With the session's organisation, this is the scope the form is bound to for its whole life;
  // validScope() compares against both.
  userId = auth.userId();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* scaffold = new PageScaffold(this);
  layout->addWidget(scaffold);
  appBar_ = new AppBar(QString(), scaffold);
  scaffold->setAppBar(appBar_);
  modes_ = new QStackedWidget(scaffold);
  scaffold->setBody(modes_);

  auto* form = new QWidget(modes_);
  auto* column = new QVBoxLayout(form);
  column->setContentsMargins(24, 16, 24, 24);
  column->setSpacing(8);
  // Adds the label to the column at the moment of the call, so where it is called decides where
  // the label appears.
  const auto labelOf = [&] {
    auto* label = new QLabel(form);
    label->setTextFormat(Qt::PlainText);
    column->addWidget(label);
    return label;
  };
  titleLabel_ = labelOf();
  title_ = new QLineEdit(form);
  title_->setObjectName(QStringLiteral("tovaro-title"));
  title_->setMaxLength(tovaro::kTitleLimit);
  column->addWidget(title_);
  auto* titleRow = new QHBoxLayout;
  titleLabel_->setBuddy(title_);
  titleRequired_ = errorLabel(QString(), form);
  titleRequired_->setObjectName(QStringLiteral("tovaro-title-required"));
  titleRequired_->hide();
  titleRow->addWidget(titleRequired_, 1);
  titleCounter_ = new QLabel(form);
  titleCounter_->setObjectName(QStringLiteral("tovaro-title-counter"));
  titleCounter_->setTextFormat(Qt::PlainText);
  titleRow->addWidget(titleCounter_, 0, Qt::AlignRight);
  column->addLayout(titleRow);

  scriptLabel_ = labelOf();
  script_ = new QPlainTextEdit(form);
  script_->setObjectName(QStringLiteral("tovaro-script"));
  // The script field shows between 6 and 12 lines: with a line spacing of 20 that is 136 to 256
  // pixels, the 16 being room around the text.
  const int line = script_->fontMetrics().lineSpacing();
  script_->setMinimumHeight(line * 6 + 16);
  script_->setMaximumHeight(line * 12 + 16);
  column->addWidget(script_);
  auto* scriptRow = new QHBoxLayout;
  scriptLabel_->setBuddy(script_);
  scriptRequired_ = errorLabel(QString(), form);
  scriptRequired_->setObjectName(QStringLiteral("tovaro-script-required"));
  scriptRequired_->hide();
  scriptRow->addWidget(scriptRequired_, 1);
  scriptCounter_ = new QLabel(form);
  scriptCounter_->setObjectName(QStringLiteral("tovaro-script-counter"));
  scriptCounter_->setTextFormat(Qt::PlainText);
  scriptRow->addWidget(scriptCounter_, 0, Qt::AlignRight);
  column->addLayout(scriptRow);

  import_ = new QPushButton(AppIcon::icon(kUploadGlyph), QString(), form);
  import_->setObjectName(QStringLiteral("tovaro-import"));
  setButtonVariant(import_, ButtonVariant::text);
  column->addWidget(import_, 0, Qt::AlignLeft);

  styleField_ = new ModalSelectField(form);
  styleField_->setObjectName(QStringLiteral("tovaro-style"));
  styleField_->setSearchable(true);
  styleField_->setOnChanged([this](const QVariant& value) { style = value.toString(); });
  column->addWidget(styleField_);

  ratioField_ = new ModalSelectField(form);
  ratioField_->setObjectName(QStringLiteral("tovaro-ratio"));
  QList<ModalSelectOption> ratioOptions;
  // The ratio string serves as both label and value, and goes into the request unchanged.
  for (const QString& value : ratios()) ratioOptions << ModalSelectOption(value, value);
  ratioField_->setOptions(ratioOptions);
  ratioField_->setValue(ratio);
  ratioField_->setOnChanged([this](const QVariant& value) { ratio = value.toString(); });
  column->addWidget(ratioField_);

  error_ = errorLabel(QString(), form);
  error_->setObjectName(QStringLiteral("tovaro-create-error"));
  error_->hide();
  column->addWidget(error_);
  submit_ = new QPushButton(AppIcon::icon(kPlusGlyph), QString(), form);
  submit_->setObjectName(QStringLiteral("tovaro-create-submit"));
  setButtonVariant(submit_, ButtonVariant::filled);
  column->addWidget(submit_, 0, Qt::AlignLeft);
  column->addStretch(1);
  // The form must be added first and the notice second: refreshView() picks them by index, 0 and
  // 1.
  modes_->addWidget(form);

  changedView_ = new QLabel(modes_);
  changedView_->setObjectName(QStringLiteral("tovaro-create-scope-changed"));
  changedView_->setAlignment(Qt::AlignCenter);
  changedView_->setWordWrap(true);
  changedView_->setTextFormat(Qt::PlainText);
  modes_->addWidget(changedView_);

  connect(title_, &QLineEdit::textChanged, this, [this] { refreshView(); });
  connect(script_, &QPlainTextEdit::textChanged, this, [this] {
    // The limit holds for typed and pasted text alike.
    const QString text = script_->toPlainText();
    if (text.size() > tovaro::kScriptLimit) {
      // Setting the text fires textChanged again, and that inner call, now within the limit, does
      // the refresh; the outer one returns. Pasting 5 characters too many thus cuts 5 from the
      // end. The cursor is moved because setPlainText() puts it at the start.
      script_->setPlainText(text.left(tovaro::kScriptLimit));
      script_->moveCursor(QTextCursor::End);
      return;
    }
    refreshView();
  });
  connect(import_, &QPushButton::clicked, this, [this] { launch(importScript(), kTag); });
  connect(submit_, &QPushButton::clicked, this, [this] { launch(create(), kTag); });
  connect(auth_, &AuthSessionController::changed, this, &CreateTovaroProject::authChanged);
  retranslate();
  refreshView();
}

void CreateTovaroProject::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The texts are the language's in force: a live switch, or the form reaching the window that
  // holds the language, sets them again on the widgets it has.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) {
    retranslate();
    refreshView();
  }
}

// Sets just the texts that depend on the language. Counters and the error message also vary with
// state and belong to refreshView(), which the callers run afterwards.
void CreateTovaroProject::retranslate() {
  const AppStrings& s = strings(this);
  const TovaroStrings texts(s);
  appBar_->setTitle(texts.tovaroCreate());
  titleLabel_->setText(texts.tovaroName());
  title_->setAccessibleName(texts.tovaroName());
  scriptLabel_->setText(texts.tovaroScript());
  script_->setAccessibleName(texts.tovaroScript());
  titleRequired_->setText(texts.tovaroRequired());
  scriptRequired_->setText(texts.tovaroRequired());
  labels::setPlainText(import_, texts.tovaroImport());
  styleField_->setLabel(texts.tovaroStyle());
  // The options are made anew in the current language; `style` keeps the user's choice and is set
  // again after them.
  styleField_->setOptions(tovaroStyleOptions(s, session_.visualStyles, style));
  styleField_->setValue(style);
  ratioField_->setLabel(texts.tovaroRatio());
  labels::setPlainText(submit_, texts.tovaroCreate());
  changedView_->setText(texts.tovaroWorkspaceChanged());
}

CreateTovaroProject::~CreateTovaroProject() = default;

bool CreateTovaroProject::validScope() const {
  const TovaroAccountScope scope = TovaroAccountScope::of(*auth_);
  // Signing out, changing user or switching organisation each make this false. Returning to the
  // first account and organisation makes it true again.
  return auth_->userId() == userId && scope.orgId == std::optional<QString>(session_.orgId);
}

void CreateTovaroProject::authChanged() {
  // What was typed for one account is wiped as soon as the scope is lost, so it does not show up
  // for the next one. Coming back to the first account finds an empty form.
  if (!validScope()) {
    title_->clear();
    script_->clear();
  }
  refreshView();
}

void CreateTovaroProject::refreshView() {
  const TovaroStrings texts(strings(this));
  // The notice replaces the form while the scope differs.
  modes_->setCurrentIndex(validScope() ? 0 : 1);
  titleCounter_->setText(QStringLiteral("%1/%2").arg(title_->text().size()).arg(tovaro::kTitleLimit));
  scriptCounter_->setText(QStringLiteral("%1/%2").arg(script_->toPlainText().size()).arg(tovaro::kScriptLimit));
  // Inputs are locked while a request runs, so the text on screen stays what was sent.
  for (QWidget* w : std::initializer_list<QWidget*>{title_, script_, import_, styleField_, ratioField_, submit_}) {
    w->setEnabled(!creating);
  }
  submit_->setIcon(creating ? QIcon() : AppIcon::icon(kPlusGlyph));
  // Editing does not clear the error; it stays up until the next create() resets it.
  error_->setVisible(error != nullptr);
  if (error) error_->setText(texts.tovaroError(error));
}

bool CreateTovaroProject::validate() {
  // Both fields are checked before returning, so two empty fields show two notices at once. Text
  // made only of spaces counts as empty. The notices change only here, so one stays while the user
  // types, until the next submit.
  const bool titleOk = !title_->text().trimmed().isEmpty();
  const bool scriptOk = !script_->toPlainText().trimmed().isEmpty();
  titleRequired_->setVisible(!titleOk);
  scriptRequired_->setVisible(!scriptOk);
  return titleOk && scriptOk;
}

QCoro::Task<void> CreateTovaroProject::create() {
  // The flag is set before the first wait, so a second press during the request returns here and
  // does not create a second project.
  if (creating || !validScope()) co_return;
  if (!validate()) co_return;
  creating = true;
  error = nullptr;
  refreshView();
  // A new project begins at stage 0 with empty lists of shots, characters and scenes. Title and
  // script are sent without surrounding white space, as validate() judged them.
  Json body = Json::object();
  body["title"] = jsonString(title_->text().trimmed());
  body["script"] = jsonString(script_->toPlainText().trimmed());
  body["style"] = jsonString(style);
  body["ratio"] = jsonString(ratio);
  body["stage"] = 0;
  body["shots"] = Json::array();
  body["characters"] = Json::array();
  body["scenes"] = Json::array();
  QPointer<CreateTovaroProject> self(this);
  TovaroService* service = service_;
  const QString org = session_.orgId;
  std::exception_ptr failure;
  std::optional<TovaroProject> project;
  try {
    TovaroProject made = co_await service->create(org, std::move(body));
    project = std::move(made);
  } catch (...) {
    failure = std::current_exception();
  }
  // If the form was closed during the request, the project may exist on the service, but nothing
  // is handed back and the opener sees an empty result.
  if (!self) co_return;
  creating = false;
  if (failure) {
    error = failure;
    refreshView();
    co_return;
  }
  refreshView();
  // After a change of account the project is not handed over, and the form stays open with its
  // notice.
  if (!validScope()) co_return;
  *created_ = std::move(project);
  // The result is stored before the pop because the opener reads it as soon as its push() ends.
  // The pop is skipped when another route lies on top, as it would close that one instead.
  if (Route* route = Navigator::routeOf(this); route && route->isCurrent()) route->navigator()->pop();
}

// Replaces the whole script with the picked text. An empty result leaves the field as it was, and
// a failure uses the same error label as create().
QCoro::Task<void> CreateTovaroProject::importScript() {
  if (creating) co_return;
  QPointer<CreateTovaroProject> self(this);
  std::exception_ptr failure;
  std::optional<QString> text;
  try {
    std::optional<QString> picked = co_await pickTovaroScript(this, picker_);
    text = std::move(picked);
  } catch (...) {
    failure = std::current_exception();
  }
  // The picker can outlast the form, so this test comes before any member is touched.
  if (!self) co_return;
  if (failure) {
    error = failure;
    refreshView();
    co_return;
  }
  // The scope is tested again because the account may have changed while the picker was open. The
  // text passes through the textChanged handler, so an import is cut to the script limit as well.
  if (text && validScope()) script_->setPlainText(*text);
}

}  // namespace vorlix
