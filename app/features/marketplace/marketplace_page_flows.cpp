// The hosted-app flows of the marketplace page: install with model slots, launch while the
// runtime starts, the private menu, and the shared-app subscription, key and usage.
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QStyleOptionMenuItem>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <QCoro/QCoroTimer>

#include <chrono>
#include <exception>

#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/json/json_number_text.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/core/widgets/styled_labels.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/marketplace/marketplace_page.h"
#include "app/features/marketplace/marketplace_service.h"
#include "app/platform/app_dialog.h"
#include "app/platform/clipboard.h"
#include "app/platform/navigator.h"
#include "app/platform/system/url_launcher.h"

namespace vorlix {
namespace {

// Handed to launch() together with a flow that starts from a menu click, where no caller awaits
// the end.
constexpr auto kFlowTag = "[marketplace]";
constexpr char32_t kCopyGlyph = 0xE09E;  // copy
// isStartingError looks for this code in a failed launch; launchPrivateApp answers it by waiting
// and trying again instead of showing an error.
const char* const kStartingCode = "app_platform_app_starting";

// Ends the dialog that holds content and hands value to the coroutine awaiting showAppDialog.
// Outside a Navigator it does nothing.
void popWith(QWidget* content, const QVariant& value) {
  if (Navigator* navigator = Navigator::maybeOf(content)) navigator->pop(value);
}

// The button is made without a parent; the layout it is added to gives it one, so a caller that
// never adds it has to delete it.
QPushButton* dialogButton(const QString& label, ButtonVariant variant, const QString& name) {
  auto* button = new QPushButton(label);
  button->setObjectName(name);
  setButtonVariant(button, variant);
  return button;
}

// The standard dialog column: a title, the body, then the actions on the right.
QWidget* dialogContent(QWidget* parent, const QString& name, const QString& title, QWidget* body,
                       const QList<QPushButton*>& actions) {
  // Read once, while the dialog is built, to pick the title's text style; the colour is passed as
  // a ColorRoles member instead of a value.
  const DrevikAppTheme& theme = themeOf(parent);
  auto* content = new QWidget(parent);
  content->setObjectName(name);
  content->setMinimumWidth(320);
  content->setMaximumWidth(480);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(24, 24, 24, 16);
  column->setSpacing(16);
  column->addWidget(labels::styledLabel(title, theme.text.titleLarge, &ColorRoles::onSurface, QString::fromLatin1("title"), true));
  // A null body is allowed and leaves a dialog of title and actions only.
  if (body) column->addWidget(body);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->setSpacing(8);
  for (QPushButton* b : actions) row->addWidget(b);
  // Joining the column is what gives the buttons content as their parent, so they are deleted
  // along with the dialog.
  column->addLayout(row);
  return content;
}

// context only supplies the theme. The label is returned without being added anywhere, so the
// caller must put it in a layout.
QLabel* bodyText(const QWidget* context, const QString& value, const QString& name = QString::fromLatin1("message")) {
  const DrevikAppTheme& theme = themeOf(context);
  return labels::styledLabel(value, theme.text.bodyMedium, &ColorRoles::onSurface, name, true);
}

// In the theme's error colours, taken again on a theme switch.
void paintErrorFilled(QPushButton* button) {
  setThemedStyleSheet(button, [](const DrevikAppTheme& theme) {
    // HexArgb writes the alpha first, so an opaque pure red becomes #ffff0000.
    return QString::fromLatin1("QPushButton { background-color: %1; color: %2; }")
        .arg(theme.colors.error.name(QColor::HexArgb), theme.colors.onError.name(QColor::HexArgb));
  });
}

// A yes/no question: "Later" answers no, the filled button yes; dismissal is no.
AppDialogBuilder confirmDialog(QString name, QString title, QString message, QString yesLabel, bool destructive) {
  // Copies every argument, because the builder runs after confirmDialog has returned. The buttons
  // only pop a bool; the flow that awaits the dialog does the actual work, after checking that its
  // page still exists.
  return [=](QWidget* parent) -> QWidget* {
    auto* later = dialogButton(pickText(parent, u"Later", u"稍后"), ButtonVariant::text, QString::fromLatin1("later"));
    auto* yes = dialogButton(yesLabel, ButtonVariant::filled, QString::fromLatin1("confirm"));
    if (destructive) paintErrorFilled(yes);
    QWidget* content = dialogContent(parent, name, title, bodyText(parent, message), {later, yes});
    QObject::connect(later, &QPushButton::clicked, content, [content] { popWith(content, false); });
    QObject::connect(yes, &QPushButton::clicked, content, [content] { popWith(content, true); });
    return content;
  };
}

// Accepts the two shapes the code can arrive in: {"error": "app_platform_app_starting"} and
// {"error": {"code": "app_platform_app_starting"}}. Another exception type, a payload that is not
// an object, a missing "error" or a code that is not a string all give false, so launchPrivateApp
// treats them as final failures.
bool isStartingError(const std::exception& error) {
  const auto* api = dynamic_cast<const ApiRequestException*>(&error);
  if (!api || !api->payload().is_object()) return false;
  const auto it = api->payload().find("error");
  if (it == api->payload().end()) return false;
  if (it->is_string()) return it->get<std::string>() == kStartingCode;
  if (it->is_object()) {
    // Presence and type are tested before get<std::string>(), which throws on a value of another
    // type. A throw here would escape from the catch block that calls this function.
    const auto code = it->find("code");
    return code != it->end() && code->is_string() && code->get<std::string>() == kStartingCode;
  }
  return false;
}

QString couldNotOpen(const AppStrings& s) {
  return pickText(s, u"Could not open the app. Try again shortly.", u"无法打开应用，请稍后重试。");
}

// The install dialog: the fee sentence and one model field per slot.
class InstallDialogContent : public QWidget {
 public:
  // Builds one field per slot, preselects a model in each, and keeps the install button in step
  // with the choices. app.privateApp must be set, since it is dereferenced without a test;
  // installPrivateApp checks it first. models is read only during construction, while the slots
  // are copied for later use by the buttons.
  InstallDialogContent(QWidget* parent, const MarketplaceApp& app, const QList<MarketplaceModelSlot>& modelSlots,
                       const QList<MarketplaceRuntimeModel>& models)
      : QWidget(parent), slots_(modelSlots) {
    const DrevikAppTheme& theme = themeOf(parent);
    const AppStrings& s = strings(parent);
    setObjectName(QString::fromLatin1("marketplace-install-dialog"));
    setMinimumWidth(320);
    setMaximumWidth(480);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 16);
    outer->setSpacing(16);
    outer->addWidget(labels::styledLabel(s.marketplaceInstallTitle(app.displayName), theme.text.titleLarge,
                                         &ColorRoles::onSurface, QString::fromLatin1("title"), true));
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const MarketplacePrivateApp& deployment = *app.privateApp;
    QString fee;
    // Either flag is enough to drop the price: access that is free as such, or a reinstall that
    // costs nothing.
    if (deployment.access.free || deployment.reinstallFree) {
      fee = pickText(s, u"There is no install fee. Runtime resources and model usage are still billed.",
                     u"本次安装不收取安装费；应用运行产生的资源与模型用量仍会计费。");
    } else {
      // The price is loose JSON, so its type picks the overload: 500 goes through as qint64, 12.5
      // as double, and an absent price becomes the integer 0. A value that is no number at all
      // also shows 0, because get() would throw on it.
      const Json price = deployment.activationPriceCredits.value_or(Json(0));
      if (price.is_number_integer()) {
        fee = s.marketplaceInstallPriceDescription(qint64(price.get<qint64>()));
      } else if (price.is_number()) {
        fee = s.marketplaceInstallPriceDescription(price.get<double>());
      } else {
        fee = s.marketplaceInstallPriceDescription(qint64(0));
      }
    }
    column->addWidget(bodyText(parent, fee, QString::fromLatin1("fee")));
    for (int i = 0; i < slots_.size(); ++i) {
      const MarketplaceModelSlot& slot = slots_[i];
      QList<ModalSelectOption> options;
      QStringList names;
      for (const MarketplaceRuntimeModel& model : models) {
        // Models that do not support the slot are left out of both lists, so names and options
        // stay parallel and neither the default nor the fallback below can pick an unsupported
        // model.
        if (!model.supports(slot)) continue;
        names << model.name;
        options.append(ModalSelectOption(model.name, model.displayName.isEmpty() ? model.name : model.displayName));
      }
      // The slot's default wins only if it is among the supported models; otherwise the first
      // supported one is taken. With supported models m1 and m2, a default of m2 selects m2, and a
      // default of m3 selects m1. With none, chosen_ gets no entry for the slot.
      if (slot.defaultModel && names.contains(*slot.defaultModel)) {
        chosen_.insert(slot.env, *slot.defaultModel);
      } else if (!names.isEmpty()) {
        chosen_.insert(slot.env, names.first());
      }
      column->addSpacing(14);
      auto* field = new ModalSelectField;
      field->setObjectName(QString::fromLatin1("marketplace-install-slot-") + slot.env);
      field->setLabel(slot.slot.isEmpty() ? slot.env : slot.slot);
      field->setOptions(options);
      // An invalid QVariant stands for "nothing chosen", which happens only when no model supports
      // the slot.
      field->setValue(chosen_.contains(slot.env) ? QVariant(chosen_.value(slot.env)) : QVariant());
      // A copy for the callback and the warning's name, so that the callback holds no reference to
      // the loop's local slot.
      const QString env = slot.env;
      // The callback reaches install_ through refresh(), and install_ is assigned only further
      // down. It is therefore attached after the initial value has been set, and has to run no
      // earlier than the end of the constructor.
      field->setOnChanged([this, field, env](const QVariant& value) {
        field->setValue(value);
        chosen_.insert(env, value.toString());
        refresh();
      });
      column->addWidget(field);
      if (options.isEmpty()) {
        column->addSpacing(6);
        column->addWidget(labels::styledLabel(
            pickText(s, u"No compatible model is available on the current plan.", u"当前套餐没有兼容模型，暂时无法安装。"),
            theme.text.bodySmall, &ColorRoles::error, QString::fromLatin1("marketplace-install-warning-") + env, true));
      }
    }
    column->addStretch(1);
    scroll->setWidget(inner);
    // The stretch gives the scroll area the spare height, so a long list of slots scrolls while
    // the title and the buttons stay in view.
    outer->addWidget(scroll, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* later = dialogButton(pickText(s, u"Later", u"稍后"), ButtonVariant::text, QString::fromLatin1("later"));
    install_ = dialogButton(pickText(s, u"Install app", u"安装应用"), ButtonVariant::filled, QString::fromLatin1("confirm"));
    row->addWidget(later);
    row->addWidget(install_);
    outer->addLayout(row);
    // Pops an invalid QVariant, which differs from the empty but valid list that "Install app"
    // pops for an app without slots.
    connect(later, &QPushButton::clicked, this, [this] { popWith(this, QVariant()); });
    connect(install_, &QPushButton::clicked, this, [this] {
      // Checked again at the click, so the result holds a model for every required slot whatever
      // state the button was in.
      if (!complete()) return;
      QVariantList result;
      // Each entry is a pair of env and model name, such as {"CHAT_MODEL", "m1"}, which
      // installPrivateApp unpacks. An optional slot with no model is left out instead of being
      // sent with an empty name.
      for (const MarketplaceModelSlot& slot : slots_) {
        const QString value = chosen_.value(slot.env);
        if (!value.isEmpty()) result.append(QVariant(QStringList{slot.env, value}));
      }
      popWith(this, result);
    });
    // Must come last: it needs install_ to exist and chosen_ to hold the preselected models.
    refresh();
  }

 private:
  // QHash::value gives an empty string for a missing key, so a slot never filled and one filled
  // with an empty name count the same. Only required slots can hold the install back.
  bool complete() const {
    for (const MarketplaceModelSlot& slot : slots_) {
      if (slot.required && chosen_.value(slot.env).isEmpty()) return false;
    }
    return true;
  }
  void refresh() { install_->setEnabled(complete()); }

  QList<MarketplaceModelSlot> slots_;
  // Model name by the slot's env. No entry means that no model was available for that slot.
  QHash<QString, QString> chosen_;
  QPushButton* install_ = nullptr;
};

// A usage value that is null or not a number shows as 0, so a partial answer still gives a
// complete row.
QString usageNumber(const Json& value) { return value.is_number() ? jsonNumberText(value) : QString::fromLatin1("0"); }

// The label takes all the spare width, which pushes the bold value to the right edge and lines up
// the values of successive rows.
QWidget* usageRow(const QWidget* context, const QString& labelText, const QString& value, const QString& name) {
  const DrevikAppTheme& theme = themeOf(context);
  auto* row = new QWidget;
  row->setObjectName(name);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 4, 0, 4);
  layout->setSpacing(12);
  layout->addWidget(labels::styledLabel(labelText, theme.text.bodyMedium, &ColorRoles::onSurface, QString::fromLatin1("label")), 1);
  TextStyle bold = theme.text.bodyMedium;
  bold.weight = 700;
  layout->addWidget(labels::styledLabel(value, bold, &ColorRoles::onSurface, QString::fromLatin1("value")));
  return row;
}

// These travel through the dialog as int. Rotation is 0, so the caller must test whether a choice
// is present at all, not whether it is nonzero.
enum SharedManageAction { rotateKeyAction = 0, unsubscribeAction = 1 };

}  // namespace

// An injected launcher is borrowed; otherwise one is made at first use and owned by the page.
// Since that one dies with the page, a flow that kept a pointer across a co_await must check the
// page before using it.
UrlLauncher& MarketplacePage::urlLauncher() {
  if (options_.urlLauncher) return *options_.urlLauncher;
  if (!ownLauncher_) ownLauncher_ = std::make_unique<SystemUrlLauncher>();
  return *ownLauncher_;
}

// The result is borrowed in both cases. showKey keeps a pointer to it for as long as its dialog is
// open, so an injected clipboard has to outlive that dialog.
Clipboard& MarketplacePage::clipboard() { return options_.clipboard ? *options_.clipboard : Clipboard::system(); }

// Throws when the request fails, leaving apps_ and error_ as they were; the failure goes up
// through the ...AndReload body to whoever runs it.
QCoro::Task<void> MarketplacePage::loadAfterAction() {
  QPointer<MarketplacePage> self(this);
  // Remembered before the request and compared after it. If the user moves from organisation A to
  // B while the request runs, A's list is dropped instead of replacing B's.
  const std::optional<QString> org = auth_.currentOrgId();
  QList<MarketplaceApp> loaded = co_await service_.loadApps();
  if (!self || self->auth_.currentOrgId() != org) co_return;
  self->apps_ = loaded;
  self->error_.reset();
  self->rebuild();
}

// Turns the card's main button into the flow that fits the app's kind and state. app is taken by
// value, here and in the other flows, because a coroutine keeps its parameters in its own frame,
// while a reference into apps_ could dangle once a reload replaces the list.
QCoro::Task<void> MarketplacePage::runPrimaryAction(MarketplaceApp app, QPointer<QWidget> anchor) {
  if (busyAppId_) co_return;
  if (app.kind == MarketplaceAppKind::sharedApp) {
    // The publisher opens its own app without a subscription; anyone else has to subscribe first,
    // and that click does not open the app.
    if (app.publisherSelf || app.isSubscribed()) {
      co_await openSharedApp(app);
    } else {
      co_await subscribe(app);
    }
    co_return;
  }
  if (!app.privateApp) {
    // The anchor may have been deleted with its card by now, in which case data() passes null.
    showDetails(app, anchor.data());
    co_return;
  }
  const MarketplacePrivateApp& deployment = *app.privateApp;
  switch (deployment.status) {
    // Nothing to do while the app is being set up; the click is swallowed.
    case MarketplacePrivateAppStatus::provisioning:
      break;
    case MarketplacePrivateAppStatus::ready:
      co_await launchPrivateApp(app);
      break;
    case MarketplacePrivateAppStatus::paused:
      co_await resumePrivateApp(app);
      break;
    case MarketplacePrivateAppStatus::notStarted:
    case MarketplacePrivateAppStatus::failed:
      // Both conditions are needed, and when either fails the click does nothing. A failed
      // deployment takes the same path as one never started, so it can be installed again.
      if (deployment.canActivate && deployment.access.installable) co_await installPrivateApp(app);
      break;
  }
}

// Loads the models, asks in the dialog, then installs and reloads under runAppAction. Each wait
// may outlive the page, so self is tested after every one before a member is touched.
QCoro::Task<void> MarketplacePage::installPrivateApp(MarketplaceApp app) {
  if (!app.privateApp) co_return;
  QPointer<MarketplacePage> self(this);
  QList<MarketplaceModelSlot> modelSlots;
  // A config that is not configurable counts as having no slots. The model request is then skipped
  // and the dialog shows only the fee.
  if (app.modelConfig && app.modelConfig->configurable) modelSlots = app.modelConfig->modelSlots;
  QList<MarketplaceRuntimeModel> models;
  if (!modelSlots.isEmpty()) {
    std::optional<QString> failure;
    try {
      models = co_await service_.loadRuntimeModels();
    } catch (const std::exception& error) {
      // Translating the message needs the page's language, so it is done only while the page
      // lives. The toast follows after the check on self.
      if (self) failure = marketplaceFriendlyError(strings(self), &error);
    }
    if (!self) co_return;
    if (failure) {
      AppToast::show(self, *failure, AppToastTone::error);
      co_return;
    }
  }
  AppDialogBuilder builder = [app, modelSlots, models](QWidget* parent) -> QWidget* {
    return new InstallDialogContent(parent, app, modelSlots, models);
  };
  const std::optional<QVariantList> result = co_await showAppDialog<QVariantList>(this, std::move(builder));
  // No result means the dialog ended without an install, so nothing is sent.
  if (!self || !result) co_return;
  MarketplaceService::ModelChoices choices;
  for (const QVariant& pair : *result) {
    const QStringList parts = pair.toStringList();
    // Anything that is not exactly an env and a model name is skipped, which keeps the indexing
    // below in range.
    if (parts.size() == 2) choices.append({parts[0], parts[1]});
  }
  const QString slug = app.slug;
  // The lambda is no coroutine itself: it only returns the task of a member coroutine, which
  // copies slug and choices into its own frame. If it awaited here, its captures would be read
  // through the lambda object, which then had to outlive the whole run. The other flows build
  // their work the same way.
  std::function<QCoro::Task<void>()> work = [this, slug, choices]() { return installAndReload(slug, choices); };
      co_await runAppAction(app, work);
}

// Reloads only after a successful install: a throw from the service skips the rest and reaches the
// runner. The page may be destroyed during the request, hence the check before the second call.
// The update, uninstall, subscribe and unsubscribe bodies follow the same pattern.
QCoro::Task<void> MarketplacePage::installAndReload(QString slug, MarketplaceService::ModelChoices choices) {
  QPointer<MarketplacePage> self(this);
  co_await service_.installPrivateApp(slug, choices);
  if (self) co_await self->loadAfterAction();
}

QCoro::Task<void> MarketplacePage::updateAndReload(QString appSpecId, QString action, std::optional<bool> enabled) {
  QPointer<MarketplacePage> self(this);
  co_await service_.updatePrivateApp(appSpecId, action, enabled);
  if (self) co_await self->loadAfterAction();
}

QCoro::Task<void> MarketplacePage::uninstallAndReload(QString appSpecId) {
  QPointer<MarketplacePage> self(this);
  co_await service_.uninstallPrivateApp(appSpecId);
  if (self) co_await self->loadAfterAction();
}

// Sets the busy marker itself rather than going through runAppAction, because it also has to show
// the starting state and repeat the request. It returns at once if an action is already running,
// so a caller must let its own action end first.
QCoro::Task<void> MarketplacePage::launchPrivateApp(MarketplaceApp app) {
  if (busyAppId_) co_return;
  QPointer<MarketplacePage> self(this);
  MarketplaceService* service = &service_;
  // May point to the launcher the page owns, so it is used only after self has been tested.
  UrlLauncher* launcher = &urlLauncher();
  const QString notOpened = couldNotOpen(strings(this));
  // At least one try is made, even if the option is zero or negative; a negative pause becomes 0.
  const int attempts = std::max(1, options_.launchAttempts);
  const std::chrono::milliseconds pause(std::max(0, options_.startingPauseMs));
  // Set before the first co_await, so a second click that arrives during the request finds the
  // page busy.
  busyAppId_ = app.id;
  startingAppId_.reset();
  rebuild();
  std::optional<QString> failure;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    bool starting = false;
    try {
      const QUrl url = co_await service->launchPrivateApp(app.slug);
      if (!self) co_return;
      // A browser that does not open is turned into an exception, so it takes the same path to the
      // toast as a failed request.
      if (!launcher->openExternal(url)) throw ApiRequestException(notOpened);
    } catch (const std::exception& error) {
      // The last try does not wait: its error is shown even if the app is still starting. With 40
      // attempts and 3000 ms, tries 0 to 38 can be followed by a pause and try 39 cannot, which
      // makes at most 39 pauses, or 117 seconds besides the requests themselves.
      if (isStartingError(error) && attempt < attempts - 1) {
        starting = true;
      } else if (self) {
        failure = marketplaceFriendlyError(strings(self), &error);
      }
    }
    if (!self) co_return;
    // Reached after success or a final failure; only a starting runtime goes on to the pause. The
    // flag is needed because C++ does not allow co_await inside a catch block.
    if (!starting) break;
    // Set only after the first "starting" answer, so an app that opens at once never shows the
    // waiting state.
    self->startingAppId_ = app.id;
    self->rebuild();
    co_await QCoro::sleepFor(pause);
    if (!self) co_return;
  }
  if (failure) AppToast::show(self, *failure, AppToastTone::error);
  // Both markers are cleared before the rebuild, which draws the screen from them.
  self->busyAppId_.reset();
  self->startingAppId_.reset();
  self->rebuild();
}

QCoro::Task<void> MarketplacePage::resumePrivateApp(MarketplaceApp app) {
  if (!app.privateApp || !app.privateApp->appSpecId) co_return;
  QPointer<MarketplacePage> self(this);
  const QString appSpecId = *app.privateApp->appSpecId;
  MarketplaceService* service = &service_;
  // Calls the service directly and captures no page, so the request itself does not depend on the
  // page staying alive.
  std::function<QCoro::Task<void>()> work = [service, appSpecId]() {
    return service->updatePrivateApp(appSpecId, QString::fromLatin1("resume"));
  };
      co_await runAppAction(app, work);
  // Comes after the awaited action, since launchPrivateApp refuses to start while busyAppId_ is
  // set.
  if (self) co_await self->launchPrivateApp(app);
}

// Carries out one menu entry. Without an appSpecId there is nothing to address the request to, so
// it returns without a message.
QCoro::Task<void> MarketplacePage::handlePrivateAction(MarketplaceApp app, MarketplacePrivateMenuAction action) {
  if (!app.privateApp || !app.privateApp->appSpecId) co_return;
  QPointer<MarketplacePage> self(this);
  const QString appSpecId = *app.privateApp->appSpecId;
  switch (action) {
    case MarketplacePrivateMenuAction::resume:
      co_await resumePrivateApp(app);
      break;
    case MarketplacePrivateMenuAction::pause:
    case MarketplacePrivateMenuAction::upgrade:
    case MarketplacePrivateMenuAction::autoPause: {
      // The last branch can only be autoPause, since the surrounding case admits just these three
      // actions.
      const QString verb = action == MarketplacePrivateMenuAction::pause     ? QString::fromLatin1("pause")
                           : action == MarketplacePrivateMenuAction::upgrade ? QString::fromLatin1("upgrade")
                                                                             : QString::fromLatin1("set_auto_pause");
      // Only auto-pause carries a value, the opposite of the state in the app copy taken when the
      // menu opened: if it was on, false is sent. Pause and upgrade send none.
      std::optional<bool> enabled;
      if (action == MarketplacePrivateMenuAction::autoPause) enabled = !app.privateApp->autoPauseEnabled;
      std::function<QCoro::Task<void>()> work = [this, appSpecId, verb, enabled]() {
        return updateAndReload(appSpecId, verb, enabled);
      };
      co_await runAppAction(app, work);
      break;
    }
    case MarketplacePrivateMenuAction::uninstall: {
      AppDialogBuilder dialog = confirmDialog(
          QString::fromLatin1("marketplace-uninstall-dialog"), pickText(this, u"Uninstall this app?", u"确认卸载应用？"),
          pickText(this, u"The app runtime and its data will be deleted. Historical usage records are retained.",
                   u"应用运行环境和其中的数据将被删除；历史用量记录会保留。"),
          pickText(this, u"Uninstall app", u"卸载应用"), true);
      const std::optional<bool> yes = co_await showAppDialog<bool>(this, std::move(dialog));
      // Dismissal (no value) and "Later" (false) both stop here, before anything is deleted.
      if (!self || !yes || !*yes) co_return;
      std::function<QCoro::Task<void>()> work = [this, appSpecId]() { return uninstallAndReload(appSpecId); };
      co_await self->runAppAction(app, work);
      break;
    }
  }
}

namespace {

// The private app's menu: entries 48 pixels high, and the destructive one (Uninstall) in the
// theme's error colour, icon and text, in whichever theme is in force when it opens.
class PrivateAppMenu : public QMenu {
 public:
  explicit PrivateAppMenu(QWidget* parent) : QMenu(parent) {
    setStyleSheet(QStringLiteral("QMenu::item { min-height: 48px; padding: 0px 24px 0px 12px; }"));
  }

 protected:
  // Recolours the entries marked "destructive" each time an option is prepared, so the theme is
  // read anew. The property is set in showPrivateMenu.
  void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override {
    QMenu::initStyleOption(option, action);
    if (action && action->property("destructive").toBool()) {
      const QColor error = themeOf(this).colors.error;
      // Several roles are set because a style may take the text colour from any of them;
      // HighlightedText covers the selected entry.
      for (const QPalette::ColorRole role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText, QPalette::HighlightedText}) {
        option->palette.setColor(role, error);
      }
    }
  }
};

}  // namespace

// Opens the menu without blocking, and each entry starts its flow only when triggered.
void MarketplacePage::showPrivateMenu(const MarketplaceApp& app, QWidget* anchor) {
  if (busyAppId_) return;
  auto* menu = new PrivateAppMenu(this);
  menu->setObjectName(QString::fromLatin1("marketplace-private-menu"));
  // The page is the menu's parent, so without this every opened menu would stay in memory until
  // the page itself goes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const ColorRoles& colors = themeOf(this).colors;
  for (const MarketplaceMenuEntry& entry : marketplacePrivateMenu(strings(this), app)) {
    const char32_t glyph = marketplaceIconGlyph(entry.icon);
    QAction* action = menu->addAction(entry.destructive ? AppIcon::icon(glyph, colors.error) : AppIcon::icon(glyph),
                                      labels::plainLabel(entry.title));
    action->setObjectName(QString::fromLatin1("marketplace-menu-action-%1").arg(int(entry.action)));
    action->setProperty("destructive", entry.destructive);
    const MarketplacePrivateMenuAction which = entry.action;
    // app is copied into the handler, because the caller's reference may be gone when the entry is
    // chosen. A slot cannot await, so the coroutine is passed to launch(). With the page as
    // context, the connection ends when the page does.
    connect(action, &QAction::triggered, this, [this, app, which] { launch(handlePrivateAction(app, which), kFlowTag); });
  }
  // Below the anchor's bottom left corner, or at the page's top left corner without an anchor.
  const QPoint at = anchor ? anchor->mapToGlobal(QPoint(0, anchor->height())) : mapToGlobal(QPoint(0, 0));
  menu->popup(at);
}

// ---- shared apps ---------------------------------------------------------------------------

QCoro::Task<void> MarketplacePage::subscribe(MarketplaceApp app) {
  if (!app.specId) co_return;
  QPointer<MarketplacePage> self(this);
  AppDialogBuilder dialog = confirmDialog(
      QString::fromLatin1("marketplace-subscribe-dialog"), pickText(this, u"Subscribe to shared app", u"订阅共享应用"),
      pickText(this, u"Your organization will gain access and usage will follow the app pricing rules.",
               u"订阅后，当前组织可访问此应用，并按应用定价规则记录用量。"),
      pickText(this, u"Subscribe", u"订阅"), false);
  const std::optional<bool> yes = co_await showAppDialog<bool>(this, std::move(dialog));
  if (!self || !yes || !*yes) co_return;
  // The action returns nothing, so the new key comes back through this shared holder. Being
  // shared, it stays valid for the request whichever of the two coroutines ends first.
  auto key = std::make_shared<std::optional<QString>>();
  const QString specId = *app.specId;
  std::function<QCoro::Task<void>()> work = [this, specId, key]() { return subscribeAndReload(specId, key); };
      co_await self->runAppAction(app, work);
  // The holder is still empty if the action did not run or the request failed, and then no dialog
  // appears.
  if (self && *key) co_await self->showKey(**key);
}

QCoro::Task<void> MarketplacePage::subscribeAndReload(QString specId, std::shared_ptr<std::optional<QString>> key) {
  QPointer<MarketplacePage> self(this);
  // The key goes into the holder before the reload, so a list request that fails afterwards does
  // not lose it.
  const MarketplaceSubscriptionResult result = co_await service_.subscribe(specId);
  *key = result.apiKey;
  if (self) co_await self->loadAfterAction();
}

QCoro::Task<void> MarketplacePage::unsubscribeAndReload(QString specId) {
  QPointer<MarketplacePage> self(this);
  co_await service_.unsubscribe(specId);
  if (self) co_await self->loadAfterAction();
}

// Touches only the holder after the wait, not the page, so it needs no check on self. The list is
// not reloaded.
QCoro::Task<void> MarketplacePage::rotateKeyInto(std::shared_ptr<std::optional<QString>> key) {
  *key = co_await service_.rotateSharedAppKey();
}

// Returns only when the dialog has closed, so a flow awaiting it stays suspended for that long.
QCoro::Task<void> MarketplacePage::showKey(QString key) {
  Clipboard* board = &clipboard();
  // The key lives only in this dialog's widgets: nothing on the page keeps it.
  AppDialogBuilder dialog = [key, board](QWidget* parent) -> QWidget* {
    const DrevikAppTheme& theme = themeOf(parent);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(bodyText(parent, pickText(parent, u"This key is shown only once. Copy it now and store it securely.",
                                                u"此密钥只显示一次。请立即复制并安全保存。")));
    auto* value = new QLabel(key);
    value->setObjectName(QString::fromLatin1("marketplace-key-value"));
    value->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    value->setWordWrap(true);
    column->addWidget(value);
    auto* copy = dialogButton(pickText(parent, u"Copy key", u"复制密钥"), ButtonVariant::text, QString::fromLatin1("copy"));
    copy->setIcon(AppIcon::icon(kCopyGlyph));
    auto* close = dialogButton(pickText(parent, u"Close", u"关闭"), ButtonVariant::filled, QString::fromLatin1("close"));
    QWidget* content = dialogContent(parent, QString::fromLatin1("marketplace-key-dialog"),
                                     pickText(parent, u"Shared app API key", u"共享应用 API 密钥"), body, {copy, close});
    Q_UNUSED(theme);
    // Copies from the label, so the clipboard gets exactly the text on show. value belongs to
    // content, which is also the connection's context, so the pointer is valid whenever this runs.
    QObject::connect(copy, &QPushButton::clicked, content, [content, board, value] {
      board->setText(value->text());
      AppToast::show(content, pickText(content, u"Key copied", u"密钥已复制"), AppToastTone::success);
    });
    QObject::connect(close, &QPushButton::clicked, content, [content] { popWith(content, QVariant()); });
    return content;
  };
  co_await showAppDialog(this, std::move(dialog));
}

// Makes a single try, unlike launchPrivateApp: an app that is still starting ends in the error
// toast here.
QCoro::Task<void> MarketplacePage::openSharedApp(MarketplaceApp app) {
  if (!app.specId || busyAppId_) co_return;
  QPointer<MarketplacePage> self(this);
  UrlLauncher* launcher = &urlLauncher();
  const QString notOpened = couldNotOpen(strings(this));
  busyAppId_ = app.id;
  rebuild();
  std::optional<QString> failure;
  try {
    const QUrl url = co_await service_.launchSharedApp(*app.specId);
    if (!self) co_return;
    if (!launcher->openExternal(url)) throw ApiRequestException(notOpened);
  } catch (const std::exception& error) {
    // strings(self) needs a living page; if it is gone, the check below ends the flow without a
    // message.
    if (self) failure = marketplaceFriendlyError(strings(self), &error);
  }
  if (!self) co_return;
  if (failure) AppToast::show(self, *failure, AppToastTone::error);
  self->busyAppId_.reset();
  self->rebuild();
}

// Loads the usage under the busy marker, shows it in a dialog, then carries out the button that
// was chosen.
QCoro::Task<void> MarketplacePage::manageSharedApp(MarketplaceApp app) {
  if (!app.specId || busyAppId_) co_return;
  QPointer<MarketplacePage> self(this);
  busyAppId_ = app.id;
  rebuild();
  std::optional<MarketplaceSharedAppUsage> usage;
  std::optional<QString> failure;
  try {
    usage = co_await service_.loadSharedAppUsage(*app.specId);
  } catch (const std::exception& error) {
    if (self) failure = marketplaceFriendlyError(strings(self), &error);
  }
  if (!self) co_return;
  // A failed usage request does not end the flow: the dialog still opens, without the usage rows,
  // so the key can be rotated or the app unsubscribed.
  if (failure) AppToast::show(self, *failure, AppToastTone::error);
  // Cleared before the dialog opens, because runAppAction ignores an action while another is
  // marked as running, and would then drop the choice made in the dialog.
  busyAppId_.reset();
  rebuild();
  AppDialogBuilder dialog = [app, usage](QWidget* parent) -> QWidget* {
    const DrevikAppTheme& theme = themeOf(parent);
    const AppStrings& s = strings(parent);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (app.hostname) {
      auto* host = labels::styledLabel(*app.hostname, theme.text.bodyMedium, &ColorRoles::onSurface,
                                       QString::fromLatin1("marketplace-manage-hostname"));
      host->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
      column->addWidget(host);
    }
    if (usage) {
      column->addSpacing(16);
      // Only the exact text "paid" shows as Paid; any other mode shows as Free.
      column->addWidget(usageRow(parent, pickText(s, u"Pricing", u"计费方式"),
                                 usage->pricingMode == QLatin1String("paid") ? pickText(s, u"Paid", u"付费")
                                                                             : pickText(s, u"Free", u"免费"),
                                 QString::fromLatin1("marketplace-usage-pricing")));
      // Shown only for a positive quota. The type test comes first, as get<double>() throws on a
      // null. With 12 used of 100 and the unit "calls", the row reads "12 / 100 calls"; a custom
      // unit name takes the place of the standard one.
      if (usage->freeQuota.is_number() && usage->freeQuota.get<double>() > 0) {
        const QString unit = usage->customUnitName.value_or(usage->freeUnit);
        column->addWidget(usageRow(parent, pickText(s, u"Free usage", u"免费额度"),
                                   usageNumber(usage->freeUnitsUsedPeriod) + QString::fromLatin1(" / ") +
                                       usageNumber(usage->freeQuota) + QLatin1Char(' ') + unit,
                                   QString::fromLatin1("marketplace-usage-free")));
      }
      column->addWidget(usageRow(parent, pickText(s, u"Calls", u"调用次数"), QString::number(usage->callCountPeriod),
                                 QString::fromLatin1("marketplace-usage-calls")));
      // A charge that is no number counts as 0. Four decimals are always shown, so 0.5 reads
      // "$0.5000" and small amounts are not rounded away to cents.
      const double charged =
          usage->totalChargedUsdPeriod.is_number() ? usage->totalChargedUsdPeriod.get<double>() : 0.0;
      column->addWidget(usageRow(parent, pickText(s, u"Charged this period", u"本期费用"),
                                 QString::fromLatin1("$") + QString::number(charged, 'f', 4),
                                 QString::fromLatin1("marketplace-usage-charged")));
    }
    auto* unsubscribe = dialogButton(pickText(s, u"Unsubscribe", u"取消订阅"), ButtonVariant::text, QString::fromLatin1("unsubscribe"));
    // The error colour of the theme in force, dark's lighter one readable on the dark dialog.
    setThemedStyleSheet(unsubscribe, [](const DrevikAppTheme& t) {
      return QString::fromLatin1("QPushButton { color: %1; }").arg(t.colors.error.name());
    });
    auto* rotate = dialogButton(pickText(s, u"Rotate key", u"轮换密钥"), ButtonVariant::text, QString::fromLatin1("rotate"));
    auto* close = dialogButton(pickText(s, u"Close", u"关闭"), ButtonVariant::text, QString::fromLatin1("close"));
    QWidget* content = dialogContent(parent, QString::fromLatin1("marketplace-manage-dialog"), pickText(s, u"Manage app", u"管理应用"),
                                     body, {unsubscribe, rotate, close});
    // Converted to int so that the popped value matches the showAppDialog<int> call that awaits
    // it.
    QObject::connect(unsubscribe, &QPushButton::clicked, content, [content] { popWith(content, int(unsubscribeAction)); });
    QObject::connect(rotate, &QPushButton::clicked, content, [content] { popWith(content, int(rotateKeyAction)); });
    QObject::connect(close, &QPushButton::clicked, content, [content] { popWith(content, QVariant()); });
    return content;
  };
  const std::optional<int> choice = co_await showAppDialog<int>(this, std::move(dialog));
  // Close leads here without a choice, and nothing more is sent.
  if (!self || !choice) co_return;
  const QString specId = *app.specId;
  if (*choice == unsubscribeAction) {
    std::function<QCoro::Task<void>()> work = [this, specId]() { return unsubscribeAndReload(specId); };
      co_await self->runAppAction(app, work);
  } else if (*choice == rotateKeyAction) {
    auto key = std::make_shared<std::optional<QString>>();
    std::function<QCoro::Task<void>()> work = [this, key]() { return rotateKeyInto(key); };
      co_await self->runAppAction(app, work);
    // Unlike subscribe(), this also skips a key that is present but empty, so the dialog never
    // opens with a blank value.
    if (self && *key && !(*key)->isEmpty()) co_await self->showKey(**key);
  }
}

}  // namespace vorlix
