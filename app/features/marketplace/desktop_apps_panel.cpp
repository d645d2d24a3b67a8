/*
 * Lists desktop programs as cards and carries out what their buttons ask: open an installed app,
 * download, keep and install a package, pick a version, delete a kept installer. refresh() merges
 * saved records with the catalog and probes the device to fill entries_, while loadDownloads()
 * fills kept_. State changes end in changed(), which builds a fresh view and hands it to builder_;
 * progress ticks touch just the strip. One action runs at a time, marked by busy_, and its
 * download goes through fetchInstaller(). The work runs in coroutines that can outlast the panel,
 * so they hold a QPointer to it and test it and ended_ after a wait. The constructor loads
 * nothing: start() sets the loading going.
 */
#include "app/features/marketplace/desktop_apps_panel.h"

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <exception>
#include <map>
#include <stdexcept>

#include "app/core/async/launch.h"
#include "app/core/errors.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/net/http_transport.h"
#include "app/core/text/app_strings.h"
#include "app/core/widgets/live_texts.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/marketplace/marketplace_lineup.h"
#include "app/features/marketplace/marketplace_service.h"
#include "app/platform/app_dialog.h"
#include "app/platform/app_snack_bar.h"
#include "app/platform/motion.h"
#include "app/platform/navigator.h"
#include "app/platform/system/app_lifecycle.h"
#include "app/text_scale_boundary.h"

namespace vorlix {
namespace {

constexpr auto kTag = "[desktop_apps]";
constexpr char32_t kDesktopGlyph = 0xE11D;   // monitor
constexpr char32_t kBusyGlyph = 0xE109;      // loader
constexpr char32_t kOpenGlyph = 0xE0B9;      // external-link
constexpr char32_t kReadyGlyph = 0xE0B2;     // download
constexpr char32_t kChooserGlyph = 0xE06D;   // chevron-down
constexpr char32_t kInstalledGlyph = 0xE226; // circle-check
constexpr char32_t kDeleteGlyph = 0xE18E;    // trash-2
constexpr char32_t kRefreshGlyph = 0xE145;   // refresh-cw
constexpr char32_t kAppsGlyph = 0xE0FF;      // layout-grid

// A failed host answer (false) of the running action.
class ActionRefused : public std::runtime_error {
 public:
  ActionRefused() : std::runtime_error("the host refused the action") {}
};

// Wraps a value already at hand in a task, for callers that have to return one. nothing() does the
// same without a value.
QCoro::Task<QUrl> ready(QUrl url) { co_return url; }
QCoro::Task<void> nothing() { co_return; }

// Counts 1048576 bytes to the megabyte and keeps one decimal: 52428800 bytes read "50.0 MB".
QString megabytes(qint64 bytes) { return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB"); }

// The day is taken after conversion to local time, so 23:30 UTC on the 4th reads as the 5th in a
// zone eight hours ahead.
QString shortDate(const QDateTime& time) {
  return QLocale().toString(time.toLocalTime().date(), QLocale::ShortFormat);
}

// Turns an image reference from the catalog into a provider, or into nothing when it is absent,
// fails strict parsing, has no host or uses a scheme other than https. Callers pass the empty
// result on, so a bad reference costs the picture and not the card.
std::optional<CachedNetworkImageProvider> httpsImage(const std::optional<QString>& reference) {
  if (!reference) return std::nullopt;
  const QUrl url(*reference, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return std::nullopt;
  return CachedNetworkImageProvider(url.toString());
}

// A rounded block in the on-surface colour at 12 %: the shape of text or a control to come.
class SkeletonBlock : public QWidget {
 public:
  // A width of zero or less means "as wide as the layout allows"; the height is fixed in both
  // cases.
  SkeletonBlock(int width, int height) {
    if (width > 0) {
      setFixedSize(width, height);
    } else {
      setFixedHeight(height);
      setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The colour is looked up at paint time, so a repaint after a theme switch uses the new theme
    // without further wiring.
    QColor fill = themeOf(this).colors.onSurface;
    fill.setAlphaF(0.12);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), 6, 6);
  }
};

// Its child with an opacity that breathes from 0.55 to 1 and back (still under reduced motion).
QWidget* skeletonPulse(const QString& label, QWidget* child) {
  auto* pulse = new QWidget;
  pulse->setAccessibleName(label);
  pulse->setObjectName(QStringLiteral("desktop-skeleton-pulse"));
  auto* layout = new QVBoxLayout(pulse);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(child);
  // The effect belongs to the widget it is set on and the animation is a child of that widget, so
  // deleting the pulse ends both.
  auto* effect = new QGraphicsOpacityEffect(pulse);
  effect->setOpacity(1.0);
  pulse->setGraphicsEffect(effect);
  if (!animationsDisabled()) {
    auto* animation = new QVariantAnimation(pulse);
    // Start and end are equal so that the loop has no jump: 0.55 at 0 ms, 1.0 at 850 ms, 0.55
    // again at 1700 ms, where the next round begins. A loop count of -1 repeats until the
    // animation is destroyed.
    animation->setStartValue(0.55);
    animation->setKeyValueAt(0.5, 1.0);
    animation->setEndValue(0.55);
    animation->setDuration(1700);
    animation->setLoopCount(-1);
    QObject::connect(animation, &QVariantAnimation::valueChanged, effect,
                     [effect](const QVariant& value) { effect->setOpacity(value.toDouble()); });
    animation->start();
  }
  return pulse;
}

QLabel* textLabel(const QString& value, const TextStyle& style, const QColor& colour, const QString& name = {}) {
  QLabel* made = labels::styledLabel(value, style, colour, name, true);
  // Names, notes and descriptions come from outside the program. Plain text format shows any
  // markup in them as written instead of letting QLabel interpret it.
  made->setTextFormat(Qt::PlainText);
  return made;
}

// The same in a colour role of the theme, followed over a live switch (the chooser stays open
// across one).
QLabel* textLabel(const QString& value, const TextStyle& style, labels::ColorRole role, const QString& name = {}) {
  QLabel* made = labels::styledLabel(value, style, role, name, true);
  made->setTextFormat(Qt::PlainText);
  return made;
}

// A label whose text is said in the language shown, now and after a switch.
QLabel* said(LiveTexts* live, QLabel* label, const char16_t* english, const char16_t* chinese) {
  // The closure holds a bare pointer to the label, so the label has to live as long as the
  // LiveTexts object. In the chooser both sit under the same content widget.
  live->add([label, english, chinese](const AppStrings& t) { label->setText(pickText(t, english, chinese)); });
  return label;
}

// A button whose label is said in the language shown, now and after a switch.
QPushButton* said(LiveTexts* live, QPushButton* button, const char16_t* english, const char16_t* chinese) {
  live->add([button, english, chinese](const AppStrings& t) { labels::setPlainText(button, pickText(t, english, chinese)); });
  return button;
}

QPushButton* tallButton(const QString& label, const QString& name) {
  auto* button = new QPushButton(label);
  button->setObjectName(name);
  button->setMinimumHeight(48);
  return button;
}

}  // namespace

// Both services are kept as references and must outlive the panel as well as its running
// coroutines, which go on using them after the panel is gone. The scope selects whose installed
// records and kept downloads are read and written.
DesktopAppsPanel::DesktopAppsPanel(MarketplaceService& service, const DesktopAppsService& desktopApps, QString scope,
                                   QWidget* context, Builder builder, std::function<void()> onInstalledOnlyChanged,
                                   DesktopAppsPanelOptions options)
    : service_(service),
      desktopApps_(desktopApps),
      scope_(std::move(scope)),
      context_(context),
      builder_(std::move(builder)),
      onInstalledOnlyChanged_(std::move(onInstalledOnlyChanged)),
      options_(options) {
  if (options_.lifecycle) {
    // Installing happens in a system program outside this one. Checking again on return is what
    // turns a card from "Ready to install" to "Installed" without a press on "Check again".
    connect(options_.lifecycle, &AppLifecycle::resumed, this, [this] { launch(refresh(), kTag); });
  }
}

DesktopAppsPanel::~DesktopAppsPanel() {
  // Set before the cancel below, because cancelling may wake code that still finds the panel
  // through its QPointer; that pointer is not cleared until the QObject base is destroyed. With
  // ended_ set, such code stops instead of building another view.
  ended_ = true;
  if (cancel_) cancel_->cancel(QStringLiteral("panel closed"));
  // A widget with a parent belongs to the page and goes with it. One that was never placed has no
  // other owner, so it is deleted here; the same rule holds for the strip, the toolbar buttons and
  // the cards below.
  for (const QPointer<QWidget>& widget : std::as_const(viewWidgets_)) {
    if (widget && !widget->parent()) delete widget.data();
  }
  if (strip_ && !strip_->parent()) delete strip_.data();
  for (const QPointer<QToolButton>& button : {installedButton_, managerButton_, againButton_}) {
    if (button && !button->parent()) delete button.data();
  }
  for (const QPointer<QWidget>& card : std::as_const(cards_)) {
    if (card && !card->parent()) delete card.data();
  }
}

void DesktopAppsPanel::start() {
  launch(refresh(), kTag);
  launch(loadDownloads(), kTag);
  const DesktopAppsService* apps = &desktopApps_;
  // The service comes in as a parameter, not a capture. A coroutine's parameters are copied into
  // its frame, while captures stay in the lambda object, which is a temporary here and is gone
  // once this statement ends.
  launch([](const DesktopAppsService* service) -> QCoro::Task<void> {
    try {
      // Clearing old downloads is housekeeping: a failure is swallowed, and nothing else waits for
      // the result.
      co_await service->clearOldDownloads();
    } catch (...) {
    }
  }(apps), kTag);
  changed();
}

QString DesktopAppsPanel::text(QStringView english, QStringView chinese) const {
  // Without a context there is no language to look up, so English is the fallback.
  return context_ ? pickText(context_.data(), english, chinese) : english.toString();
}

std::optional<QString> DesktopAppsPanel::errorOf(const QString& programId) const {
  const auto it = errors_.find(programId);
  if (it == errors_.end()) return std::nullopt;
  return it->second;
}

QList<DesktopDownload> DesktopAppsPanel::keptDownloads() const {
  QList<DesktopDownload> out;
  for (const auto& [path, download] : kept_) out.append(download);
  return out;
}

std::optional<DesktopDownload> DesktopAppsPanel::cached(const DesktopInstaller& installer) const {
  // A kept file counts as the same installer only when both id and SHA-256 match. If the catalog
  // puts a new build under the old id, the hash differs and the card offers a download rather than
  // the old file. Files being deleted are passed over, so an install cannot start from one on its
  // way out.
  for (const auto& [path, download] : kept_) {
    if (deleting_.contains(path)) continue;
    if (download.installer.id() == installer.id() && download.installer.sha256Hex() == installer.sha256Hex()) {
      return download;
    }
  }
  return std::nullopt;
}

// ---- refresh ----------------------------------------------------------------------------------

QCoro::Task<void> DesktopAppsPanel::refresh() {
  // A second call while one is running returns at once; it neither queues nor waits for the first.
  if (loading_ || ended_) co_return;
  QPointer<DesktopAppsPanel> self(this);
  // What is needed after a wait is copied into locals here, because reading a member through a
  // destroyed panel would be undefined behaviour. The other coroutines below begin in the same
  // way.
  const DesktopAppsService* apps = &desktopApps_;
  MarketplaceService* service = &service_;
  const QString scope = scope_;
  loading_ = true;
  changed();
  bool failed = false;
  QString failureMessage;
  try {
    const DesktopDevice device = co_await apps->device();
    // Leaving here keeps loading_ set, which does no harm: the panel is gone or ending, and no
    // further view is built.
    if (!self || self->ended_) co_return;
    const QList<DesktopCatalogApp> records = apps->installedRecords(scope);
    QList<DesktopCatalogApp> catalog;
    bool catalogFailed = false;
    try {
      catalog = co_await service->loadDesktopApps();
    } catch (...) {
      // A failed catalog load is noted rather than thrown on, so that the saved records can still
      // be used below.
      catalogFailed = true;
    }
    if (!self || self->ended_) co_return;
    // With a list already on screen, a failed catalog load leaves that list as it is and raises
    // the error flag. Detection is skipped and the saved records are not rewritten. With no list
    // yet, the other branch runs on the records alone, so installed apps can be shown without the
    // catalog.
    if (catalogFailed && !entries_.isEmpty()) {
      loadFailed_ = true;
    } else {
      // Records first in their saved order; a catalog program takes its record's place.
      QList<DesktopCatalogApp> programs = records;
      // Three parallel lists share one index: programs, fromCatalog and available. Each append
      // below must therefore extend all three. With records A, B and catalog B, C the result is A
      // (record), B (catalog data in the record's place), C (appended), with fromCatalog false,
      // true, true.
      QList<bool> fromCatalog(records.size(), false);
      QList<std::optional<DesktopInstaller>> available(records.size());
      // The catalog version overwrites the record in programs, so the record is also kept by id
      // here; its saved package is needed later for detection.
      std::map<QString, DesktopCatalogApp> recordById;
      for (const DesktopCatalogApp& record : records) recordById.emplace(record.id(), record);
      for (const DesktopCatalogApp& app : catalog) {
        qsizetype at = -1;
        // The search covers just the slots that began as records. A slot already taken is skipped,
        // so a second catalog program with the same id is appended and does not replace the first.
        for (qsizetype i = 0; i < records.size(); ++i) {
          if (!fromCatalog[i] && programs[i].id() == app.id()) {
            at = i;
            break;
          }
        }
        if (at >= 0) {
          programs[at] = app;
          fromCatalog[at] = true;
          available[at] = app.packageFor(device);
        } else {
          programs.append(app);
          fromCatalog.append(true);
          available.append(app.packageFor(device));
        }
      }
      QList<DesktopAppEntry> next;
      QList<Json> saved;
      for (qsizetype i = 0; i < programs.size(); ++i) {
        const DesktopCatalogApp& program = programs[i];
        // The order decides which package counts as installed, since the first one detected wins:
        // the catalog's offer for this device, then the package saved when the app was last found,
        // then the program's other packages for the platform. The saved one lets an app be
        // recognised after the catalog has moved on to another package.
        QList<DesktopInstaller> candidates;
        if (available[i]) candidates.append(*available[i]);
        if (const auto record = recordById.find(program.id()); record != recordById.end()) {
          candidates.append(record->second.packages());
        }
        for (const DesktopInstaller& package : program.packages()) {
          if (package.platform() == device.platform) candidates.append(package);
        }
        std::optional<DesktopInstaller> installed;
        for (const DesktopInstaller& candidate : candidates) {
          // Packages from the record were added without a platform test, so the test is made here
          // before the device is probed.
          if (candidate.platform() != device.platform) continue;
          const bool found = co_await apps->detect(candidate);
          if (!self || self->ended_) co_return;
          if (found) {
            installed = candidate;
            // The saved record is the program reduced to the one package that was detected, with
            // its release list set to null. It is what installedRecords() is asked for on the next
            // refresh.
            Json record = program.json();
            record["github_releases"] = nullptr;
            record["packages"] = Json::array({candidate.json()});
            saved.append(std::move(record));
            break;
          }
        }
        QList<DesktopRelease> releases = program.releasesFor(device.platform, apps->settings().codeHostingWebHost);
        // A program is left out when there is nothing to do with it: not installed, no package for
        // this device and no releases. A catalog program that names a releases address stays even
        // so, and its card then has a disabled button. A record whose app has been uninstalled and
        // that the catalog no longer lists drops out here.
        if (!installed && !available[i] && releases.isEmpty() &&
            !(fromCatalog[i] && program.githubReleasesUrl().has_value())) {
          continue;
        }
        next.append(DesktopAppEntry{program, available[i], installed, std::move(releases)});
      }
      // The new list is put in place after the last wait. A view built while detection was still
      // running therefore shows the whole old list and not a half-filled one.
      loadFailed_ = catalogFailed;
      entries_ = std::move(next);
      for (const DesktopAppEntry& entry : std::as_const(entries_)) {
        if (!entry.installed) continue;
        // Once an app is detected, "installer opened" and a failed install no longer describe it.
        // Errors with other codes, such as "open", stay until the next action on that program.
        opened_.remove(entry.app.id());
        const auto error = errors_.find(entry.app.id());
        if (error != errors_.end() && error->second == QLatin1String("install")) errors_.erase(error);
      }
      // The list holds just what was detected in this pass, so an app that has been removed from
      // the device also leaves the saved records.
      apps->saveInstalledRecords(scope, saved);
    }
  } catch (const FormatException& e) {
    failed = true;
    // Only this kind of failure brings its own message. For other failures, and after a success,
    // the message is empty, which also clears one left from an earlier refresh.
    failureMessage = e.message();
  } catch (...) {
    failed = true;
  }
  if (!self || self->ended_) co_return;
  if (failed) loadFailed_ = true;
  loadErrorMessage_ = failureMessage;
  loading_ = false;
  changed();
}

// ---- actions ----------------------------------------------------------------------------------

QString DesktopAppsPanel::downloadError(const QString& action, std::exception_ptr failure) const {
  // Reduces an exception to the short code that errors_ stores and errorText() turns into a
  // sentence. The transport kind is read from the failure itself or from the cause of an API
  // exception. It refines downloads alone: "download" with a receive timeout gives "timeout",
  // while "install" with a connection error stays "install".
  std::optional<TransportFailureKind> kind;
  try {
    std::rethrow_exception(failure);
  } catch (const ApiRequestException& e) {
    if (e.cause()) kind = e.cause()->kind();
  } catch (const TransportFailure& e) {
    kind = e.kind();
  } catch (...) {
  }
  if (action != QLatin1String("download") || !kind) return action;
  switch (*kind) {
    case TransportFailureKind::connectionTimeout:
    case TransportFailureKind::receiveTimeout:
      return QStringLiteral("timeout");
    case TransportFailureKind::connectionError:
      return QStringLiteral("connection");
    default:
      return QStringLiteral("download");
  }
}

void DesktopAppsPanel::clearAction() {
  // These four fields describe the one running action and are reset together. Leaving busy_ set
  // would keep the buttons disabled; leaving downloadLabel_ set would keep the strip on the page.
  busy_.reset();
  cancel_.reset();
  progress_.reset();
  downloadLabel_.reset();
}

QCoro::Task<QUrl> DesktopAppsPanel::installerUrl(QString installerId, std::optional<CancelToken> handle) {
  // The service pointer is read before the wait and no member is used after it, so the panel may
  // go away while the address is being fetched.
  MarketplaceService* service = &service_;
  const QUrl url = co_await service->desktopInstallerUrl(installerId, handle);
  co_return url;
}

// Does the next sensible thing for an entry: opens it if installed, installs the kept copy if
// there is one, otherwise downloads. The download branch stops once the file is kept, and
// installing takes a second press. With neither an installed app nor a package it just clears
// busy_ again.
QCoro::Task<void> DesktopAppsPanel::run(DesktopAppEntry entry) {
  // busy_ is set below before the first wait, so two quick presses cannot both get past this test.
  if (busy_ || ended_) co_return;
  QPointer<DesktopAppsPanel> self(this);
  const DesktopAppsService* apps = &desktopApps_;
  MarketplaceService* service = &service_;
  const QString id = entry.app.id();
  const std::optional<DesktopInstaller> installer = entry.available;
  // The token reaches cancel_ in fetchInstaller(), so opening and installing cannot be cancelled
  // from the strip and the token stays uncancelled for them.
  CancelToken handle;
  busy_ = id;
  errors_.erase(id);
  changed();
  // Names the step in progress. If something throws, this value becomes the error code, so it has
  // to be changed before the step it describes begins.
  QString action = QStringLiteral("open");
  bool refreshAfter = false;
  std::exception_ptr failure;
  try {
    if (entry.installed) {
      // Set before the attempt, so a failed open also leads to a new check; the app may have been
      // removed since the last one.
      refreshAfter = true;
      const bool opened = co_await apps->open(*entry.installed);
      if (!opened) throw ActionRefused();
    } else if (installer) {
      if (const std::optional<DesktopDownload> kept = cached(*installer)) {
        action = QStringLiteral("install");
        // The platform must still offer the package before a kept copy is installed.
        const QString installerId = installer->id();
        // The address itself is not used: the call is made for its failure, which ends the action
        // with the "install" error.
        co_await service->desktopInstallerUrl(installerId);
        if (!self || self->ended_) co_return;
        const bool started = co_await apps->install(kept->file, kept->installer);
        if (!started) throw ActionRefused();
        // Remembered so that the card says "Reopen installer" instead of "Continue installation"
        // until the app is detected.
        if (self && !self->ended_) opened_.insert(id);
        refreshAfter = true;
      } else {
        action = QStringLiteral("download");
        const QString installerId = installer->id();
        // This lambda is not a coroutine itself; it returns a task made by another function. No
        // suspended frame therefore depends on its captures. Should the panel be gone, it yields
        // an empty address.
        std::function<QCoro::Task<QUrl>()> source = [self, installerId, handle]() -> QCoro::Task<QUrl> {
          if (!self) return ready(QUrl());
          return self->installerUrl(installerId, handle);
        };
        co_await fetchInstaller(*installer, handle, std::move(source));
      }
    }
  } catch (...) {
    // Stored for use after the handler, because C++ does not allow co_await inside a catch block
    // and a refresh may have to follow.
    failure = std::current_exception();
  }
  if (!self || self->ended_) co_return;
  // A download the user stopped is not an error, whatever exception the cancelling caused.
  if (failure && !handle.isCancelled()) errors_[id] = downloadError(action, failure);
  clearAction();
  changed();
  // Runs after busy_ has been cleared and the view rebuilt, so the buttons are usable again while
  // detection is still going on.
  if (refreshAfter) co_await refresh();
}

QCoro::Task<void> DesktopAppsPanel::runRelease(QString programId, DesktopInstaller installer) {
  const std::optional<QUrl> url = installer.githubUrl(desktopApps_.settings().codeHostingWebHost);
  // All conditions are tested before any state changes, so a refused call leaves no trace. A
  // release asset needs an address on the configured code host and must be of an installable kind.
  if (!url || !installer.canInstall() || busy_ || ended_) co_return;
  QPointer<DesktopAppsPanel> self(this);
  const DesktopAppsService* apps = &desktopApps_;
  CancelToken handle;
  busy_ = programId;
  errors_.erase(programId);
  changed();
  QString action = QStringLiteral("download");
  std::exception_ptr failure;
  try {
    std::optional<QString> file;
    if (const std::optional<DesktopDownload> kept = cached(installer)) {
      file = kept->file;
    } else {
      const QUrl releaseUrl = *url;
      // The address of a release asset is known in advance, so it is wrapped in a finished task to
      // fit the source type that fetchInstaller() expects.
      std::function<QCoro::Task<QUrl>()> source = [releaseUrl]() { return ready(releaseUrl); };
      file = co_await fetchInstaller(installer, handle, std::move(source));
    }
    // Unlike run(), this goes straight on from download to install. An empty file means that
    // fetchInstaller() was cancelled or that the panel ended.
    if (file && self && !self->ended_ && !handle.isCancelled()) {
      action = QStringLiteral("install");
      // Takes down the download strip while busy_ stays set: the card changes from "Downloading"
      // to "Working" and other actions remain blocked. clearAction() would release busy_ too early
      // here.
      cancel_.reset();
      progress_.reset();
      downloadLabel_.reset();
      changed();
      const bool started = co_await apps->install(*file, installer);
      if (!started) throw ActionRefused();
      if (self && !self->ended_) {
        // A disk image does not install by itself, so its message asks the user to drag the app
        // over; the other kinds bring their own installer.
        const bool diskImage = installer.extension() == QLatin1String("dmg");
        AppSnackBar::show(context_, diskImage ? text(u"The disk image is open. Drag the app to Applications.",
                                                     u"安装镜像已打开。请将应用拖入「应用程序」。")
                                              : text(u"The installer is open. Follow the system prompts.",
                                                     u"安装器已打开，请按系统提示完成安装。"),
                          options_.messageDuration);
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || self->ended_) co_return;
  if (failure && !handle.isCancelled()) errors_[programId] = downloadError(action, failure);
  clearAction();
  changed();
}

QCoro::Task<std::optional<QString>> DesktopAppsPanel::fetchInstaller(DesktopInstaller installer, CancelToken handle,
                                                                      std::function<QCoro::Task<QUrl>()> urlSource) {
  QPointer<DesktopAppsPanel> self(this);
  const DesktopAppsService* apps = &desktopApps_;
  const QString scope = scope_;
  // Publishes the token, which makes the strip's cancel button and the destructor able to stop
  // this download. From here on the code relies on copies of a token sharing one cancelled state.
  cancel_ = handle;
  progress_.reset();
  // Reads like "Name · 1.2.0". The label does double duty: as long as it is set, the strip is
  // shown and cards count as downloading.
  downloadLabel_ = installer.appName().value_or(text(u"Unknown app", u"未知应用")) + QString::fromUtf8(" · ") +
                   installer.version();
  changed();
  const QUrl url = co_await urlSource();
  if (!self || self->ended_ || handle.isCancelled()) co_return std::nullopt;
  // Ticks can arrive after the panel has gone, so the callback goes through the QPointer and hands
  // over its token for onProgress() to test.
  std::function<void(double)> progress = [self, handle](double value) {
    if (self) self->onProgress(handle, value);
  };
  const QString file = co_await apps->download(url, installer, handle, std::move(progress));
  // The file exists by now, so giving up at this point has to remove it as well; returning alone
  // would leave it behind.
  if (!self || self->ended_ || handle.isCancelled()) {
    apps->discard(file);
    co_return std::nullopt;
  }
  std::optional<DesktopDownload> kept;
  // A failed keepDownload() must still drop the downloaded file. The exception is held until that
  // is done and then passed on to the caller, which records it as a download error.
  std::exception_ptr keepFailure;
  try {
    kept = co_await apps->keepDownload(scope, file, installer);
  } catch (...) {
    keepFailure = std::current_exception();
  }
  if (keepFailure) {
    apps->discard(file);
    std::rethrow_exception(keepFailure);
  }
  if (self && !self->ended_ && !handle.isCancelled()) {
    // From here on kept->file is the path in use and the first file is discarded. The entry is
    // added before changed(), so the rebuilt card finds it through cached().
    kept_.emplace_back(kept->file, *kept);
    apps->discard(file);
    changed();
    co_return kept->file;
  }
  try {
    // The copy was stored, but the user cancelled or the panel ended in the meantime, so it is
    // taken out again. A failure to do so is ignored: the caller is told of a cancelled download
    // either way.
    co_await apps->deleteDownload(*kept);
  } catch (...) {
  }
  apps->discard(file);
  co_return std::nullopt;
}

bool DesktopAppsPanel::progressRedraws(std::optional<double> shown, double value) {
  // Lets through the first value, steps of at least half a percentage point and the final 1.0.
  // With 0.500 shown, 0.504 is dropped and 0.506 is drawn; 1.0 passes even after 0.998, because it
  // switches the text to "Verifying installer…".
  return !shown || value == 1.0 || value - *shown >= 0.005;
}

void DesktopAppsPanel::onProgress(const CancelToken& handle, double value) {
  // A tick that was already under way when the user cancelled must not move the strip again.
  if (ended_ || handle.isCancelled()) return;
  if (!progressRedraws(progress_, value)) return;
  progress_ = value;
  // Only the strip's second line changes: the page is not redrawn for a tick.
  updateDownloadProgress();
}

void DesktopAppsPanel::cancelDownload() {
  if (cancel_ && !cancel_->isCancelled()) {
    // This just marks the token. The download's coroutine notices it, cleans up its file and has
    // the action cleared; until then the strip stays visible with its button disabled.
    cancel_->cancel(QStringLiteral("user"));
    updateDownloadProgress();
  }
}

void DesktopAppsPanel::selectInstalled(bool value) {
  installedOnly_ = value;
  // The view is rebuilt before the callback runs, so whoever listens finds the new selection
  // already in place.
  changed();
  if (onInstalledOnlyChanged_) onInstalledOnlyChanged_();
}

void DesktopAppsPanel::setDownloadManagerShown(bool shown) {
  downloadManagerShown_ = shown;
  changed();
}

// ---- kept installers --------------------------------------------------------------------------

QCoro::Task<void> DesktopAppsPanel::loadDownloads() {
  QPointer<DesktopAppsPanel> self(this);
  const DesktopAppsService* apps = &desktopApps_;
  const QString scope = scope_;
  // An unreadable store is kept apart from an empty one: the download manager shows an error for
  // the first and "No downloads." for the second.
  bool unreadable = false;
  QList<DesktopDownload> listed;
  try {
    listed = co_await apps->savedDownloads(scope);
  } catch (...) {
    unreadable = true;
  }
  if (!self || self->ended_) co_return;
  // Entries are added to the list and do not replace it, since a download may have finished and
  // been kept while the store was being read.
  for (const DesktopDownload& download : std::as_const(listed)) kept_.emplace_back(download.file, download);
  if (unreadable) downloadsUnreadable_ = true;
  loadingDownloads_ = false;
  changed();
}

QCoro::Task<void> DesktopAppsPanel::deleteDownload(DesktopDownload download) {
  if (ended_) co_return;
  QPointer<DesktopAppsPanel> self(this);
  const DesktopAppsService* apps = &desktopApps_;
  const QString path = download.file;
  // Marked before the wait: the row's delete button is disabled and cached() stops offering the
  // file. The mark is taken off after success and failure alike, so a file that could not be
  // deleted becomes usable again.
  deleting_.insert(path);
  // The message about an earlier failed deletion is cleared as soon as a new one is tried.
  deletionFailed_ = false;
  changed();
  bool failed = false;
  try {
    co_await apps->deleteDownload(download);
  } catch (...) {
    failed = true;
  }
  if (!self || self->ended_) co_return;
  if (!failed) {
    kept_.erase(std::remove_if(kept_.begin(), kept_.end(), [&](const auto& item) { return item.first == path; }),
                kept_.end());
  } else {
    deletionFailed_ = true;
  }
  deleting_.remove(path);
  changed();
}

// ---- the view ---------------------------------------------------------------------------------

void DesktopAppsPanel::changed() {
  if (ended_) return;
  // The old widgets are remembered before makeView() fills viewWidgets_ again. They are judged
  // after the builder has run, because only then is it known which of them have a parent.
  const QList<QPointer<QWidget>> previous = viewWidgets_;
  viewWidgets_.clear();
  const DesktopAppsView view = makeView();
  if (builder_) builder_(view);
  // What the page did not place of the last view goes now.
  for (const QPointer<QWidget>& widget : previous) {
    // Deleted later and not at once, because changed() can run inside a click of one of these
    // widgets. Pressing delete in a download row, for instance, runs deleteDownload() up to its
    // first wait, and that includes a rebuild.
    if (widget && !widget->parent()) widget->deleteLater();
  }
  emit viewChanged();
}

DesktopAppsView DesktopAppsPanel::makeView() {
  DesktopAppsView view;
  auto keep = [this](QWidget* widget) {
    if (widget) viewWidgets_.append(widget);
    return widget;
  };
  // keep() notes widgets made for this one view, so that changed() can dispose of them. The strip
  // and the toolbar buttons are left out on purpose: they are reused from view to view and must
  // survive a rebuild in which they have no parent.
  if (downloadManagerShown_) view.downloadManager = keep(downloadManager());
  if (downloadLabel_) view.downloadProgress = downloadProgress();
  for (const DesktopAppEntry& entry : std::as_const(entries_)) {
    DesktopAppsView::Entry item;
    item.app = entry.app;
    item.installed = entry.installed.has_value();
    QPointer<DesktopAppsPanel> self(this);
    // The page decides when to call this, so the entry is captured by value; entries_ may have
    // been replaced by then. If the panel is gone, an empty widget stands in, as the caller
    // expects one.
    item.buildCard = [self, entry](int position) -> QWidget* {
      if (!self) return new QWidget;
      return self->cardFor(entry, position);
    };
    view.entries.append(std::move(item));
  }
  view.installedOnly = installedOnly_;
  view.loadError = loadFailed_;
  view.loadErrorMessage = loadErrorMessage_;
  view.loading = loading_;
  view.loadingPlaceholder = {keep(loadingCards())};
  QPointer<DesktopAppsPanel> self(this);
  view.refresh = [self]() -> QCoro::Task<void> {
    if (!self) return nothing();
    return self->refresh();
  };
  view.toolbarActions = toolbarActions();
  return view;
}

QString DesktopAppsPanel::errorText(const QString& code) const {
  if (code == QLatin1String("open")) return text(u"Could not open the installed app.", u"无法打开本机应用。");
  if (code == QLatin1String("install")) {
    return text(u"Could not open the installer. Download it again and check system security messages.",
                u"无法启动安装器，请重新下载并检查系统安全提示。");
  }
  if (code == QLatin1String("timeout")) return text(u"The connection or download timed out. Try again.", u"连接或下载超时，请重试。");
  if (code == QLatin1String("connection")) {
    return text(u"Could not connect to the download server. Check your connection and try again.",
                u"无法连接下载服务器，请检查网络后重试。");
  }
  // Reached by "download" and by any code not named above.
  return text(u"Download or verification failed. Try again.", u"下载或校验失败，请重试。");
}

QString DesktopAppsPanel::cardState(const DesktopAppEntry& entry) const {
  // A fingerprint of what a card shows. cardFor() reuses a card as long as this string is equal,
  // so anything new that card() displays has to be added here too, or the old picture stays on
  // screen. The position is left out because it can be updated in place.
  const QString id = entry.app.id();
  const std::optional<DesktopInstaller> installer = entry.available ? entry.available : entry.installed;
  const QStringList parts = {
      QString::fromStdString(entry.app.json().dump()),
      entry.available ? entry.available->id() + entry.available->sha256Hex() : QString(),
      entry.installed ? entry.installed->id() : QString(),
      QString::number(entry.releases.size()),
      installer && cached(*installer) ? QStringLiteral("kept") : QString(),
      busy_ == id ? QStringLiteral("busy") : busy_ ? QStringLiteral("other busy") : QString(),
      downloadLabel_ ? QStringLiteral("downloading") : QString(),
      errorOf(id).value_or(QString()),
      opened_.contains(id) ? QStringLiteral("opened") : QString(),
      text(u"en", u"zh"),
      themeOf(context_.data()).brightness == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light")};
  // The separator keeps neighbouring parts from running together: without it, "ab" next to ""
  // would equal "a" next to "b".
  return parts.join(QChar(0x1f));
}

QWidget* DesktopAppsPanel::cardFor(const DesktopAppEntry& entry, int position) {
  // The same card for as long as what it shows is the same; a new one (the old one going
  // later) when its state changed.
  const QString id = entry.app.id();
  const QString state = cardState(entry);
  QWidget* kept = cards_.value(id).data();
  // The stored pointer is cleared if the page has deleted the card; then a new one is made even
  // though the state is unchanged.
  if (kept && cardStates_.value(id) == state) {
    if (auto* header = kept->findChild<MarketplaceLineupHeader*>()) header->setIndex(position);
    return kept;
  }
  if (kept) {
    kept->hide();
    // The rebuild may have been started by a click on this very card, whose button is still in its
    // signal handler. It is therefore hidden now and deleted once control is back in the event
    // loop.
    kept->deleteLater();
  }
  QWidget* made = card(entry, position);
  cards_.insert(id, made);
  cardStates_.insert(id, state);
  return made;
}

QWidget* DesktopAppsPanel::card(const DesktopAppEntry& entry, int position) {
  const DrevikAppTheme& theme = themeOf(context_.data());
  const QString id = entry.app.id();
  const std::optional<DesktopInstaller> installer = entry.available ? entry.available : entry.installed;
  const bool kept = installer && cached(*installer).has_value();
  const bool installed = entry.installed.has_value();
  const bool busy = busy_ == id;
  const bool anyBusy = busy_.has_value();
  const std::optional<QString> error = errorOf(id);
  // hasChoices tells whether the chooser would have something to offer. direct tells whether the
  // main button can act without asking, through run(). An available package that is neither kept
  // nor installed is not direct, so the first download goes through the chooser.
  const bool hasChoices = entry.available.has_value() || !entry.releases.isEmpty();
  const bool direct = installer && (installed || kept || busy);

  const QString category = entry.app.category().value_or(QString());
  const QString headerLabel = category.trimmed().isEmpty() ? text(u"Desktop app", u"桌面应用") : category;

  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new MarketplaceLineupHeader(position, headerLabel));
  auto* artwork = new MarketplaceLineupArtwork(theme.colors.primary, httpsImage(entry.app.previewImageUrl()),
                                               QStringLiteral("desktop-") + id);
  column->addWidget(new MarketplaceLineupCover(artwork, kDesktopGlyph));

  // The order of the cases is one of urgency: a running action hides "Installed", and "Installed"
  // hides "Ready to install". A program in none of these states gets no status row.
  if (busy || installed || kept) {
    QString label;
    char32_t icon = kReadyGlyph;
    QColor tone = theme.colors.secondary;
    if (busy) {
      label = downloadLabel_ ? text(u"Downloading", u"下载中") : text(u"Working", u"处理中");
      icon = kBusyGlyph;
      // A theme may leave the tertiary colour unset, in which case the secondary one is used.
      tone = theme.colors.tertiary.isValid() ? theme.colors.tertiary : theme.colors.secondary;
    } else if (installed) {
      label = text(u"Installed", u"已安装");
      icon = kInstalledGlyph;
    } else {
      label = text(u"Ready to install", u"待安装");
    }
    auto* status = new MarketplaceLineupStatus(label, icon, tone);
    status->setObjectName(QStringLiteral("desktop-status-") + id);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(16, 0, 16, 0);
    row->addWidget(status);
    row->addStretch(1);
    column->addLayout(row);
  }

  QList<QWidget*> extra;
  // The hint tells what the system will ask for, so it is shown just while a kept file is waiting
  // to be installed.
  if (kept && !installed && !busy) {
    extra.append(textLabel(installer->extension() == QLatin1String("dmg")
                               ? text(u"Open the disk image, drag the app to Applications, then return here.",
                                      u"打开镜像后，将应用拖入「应用程序」，再回到这里。")
                               : text(u"Follow the system installer, then return here.",
                                      u"请按系统安装器提示操作，安装后回到这里。"),
                           theme.text.bodySmall, labels::mutedTextColor(theme.colors),
                           QStringLiteral("desktop-hint-") + id));
  }
  if (error) {
    extra.append(textLabel(errorText(*error), theme.text.bodySmall, theme.colors.error, QStringLiteral("desktop-error-") + id));
  }
  const QString summary = entry.app.summary().trimmed();
  column->addWidget(new MarketplaceLineupHeading(entry.app.name(), summary.isEmpty() ? headerLabel : summary, nullptr, extra));

  QPushButton* primary = nullptr;
  QToolButton* secondary = nullptr;
  QPointer<DesktopAppsPanel> self(this);
  if (direct) {
    QString label;
    if (installed) {
      label = text(u"Open", u"打开");
    } else if (busy) {
      label = downloadLabel_ ? text(u"Downloading…", u"正在下载…") : text(u"Working…", u"正在处理…");
    } else {
      label = opened_.contains(id) ? text(u"Reopen installer", u"再次打开安装包") : text(u"Continue installation", u"继续安装");
    }
    primary = tallButton(label, QStringLiteral("desktop-primary-") + id);
    primary->setIcon(AppIcon::icon(busy ? kBusyGlyph : installed ? kOpenGlyph : kReadyGlyph));
    // Disabled during an action on any program, not just this one, since run() would return
    // without doing anything.
    primary->setEnabled(!anyBusy);
    // The button is its own connection context, so the connection ends with it. The panel is held
    // weakly because a card placed on the page can outlive it.
    QObject::connect(primary, &QPushButton::clicked, primary, [self, entry] {
      if (self) launch(self->run(entry), kTag);
    });
    // With a direct main button, the other versions need a way in of their own; this small button
    // opens the chooser for them.
    if (!entry.releases.isEmpty()) {
      secondary = new QToolButton;
      secondary->setObjectName(QStringLiteral("desktop-choose-") + id);
      secondary->setIcon(AppIcon::icon(kChooserGlyph));
      secondary->setToolTip(text(u"Choose download", u"选择下载"));
      secondary->setMinimumSize(48, 48);
      secondary->setEnabled(!anyBusy);
      QPointer<QWidget> anchor(secondary);
      QObject::connect(secondary, &QToolButton::clicked, secondary, [self, entry, anchor] {
        if (self) launch(self->chooseDownload(anchor, entry), kTag);
      });
    }
  } else {
    primary = tallButton(hasChoices ? text(u"Choose download", u"选择下载") : text(u"No compatible installers", u"暂无适用安装包"),
                         QStringLiteral("desktop-primary-") + id);
    primary->setIcon(AppIcon::icon(kChooserGlyph));
    primary->setEnabled(hasChoices && !anyBusy);
    // The button may be replaced before the chooser uses it as an anchor, so it is passed on as a
    // guarded pointer that turns null.
    QPointer<QWidget> anchor(primary);
    QObject::connect(primary, &QPushButton::clicked, primary, [self, entry, anchor] {
      if (self) launch(self->chooseDownload(anchor, entry), kTag);
    });
  }
  auto* card = new MarketplaceLineupCard(httpsImage(entry.app.iconUrl()), body, new MarketplaceLineupActions(primary, secondary));
  card->setIdentityKey(QStringLiteral("desktop:") + id);
  card->setObjectName(QStringLiteral("desktop-card-") + id);
  return card;
}

QList<QWidget*> DesktopAppsPanel::toolbarActions() {
  QPointer<DesktopAppsPanel> self(this);
  if (!installedButton_) {
    // Made once and updated in place: a press on one outlives the view it started in.
    installedButton_ = new QToolButton;
    managerButton_ = new QToolButton;
    againButton_ = new QToolButton;
    installedButton_->setObjectName(QStringLiteral("desktop-toolbar-installed"));
    managerButton_->setObjectName(QStringLiteral("desktop-toolbar-downloads"));
    againButton_->setObjectName(QStringLiteral("desktop-toolbar-check-again"));
    for (QToolButton* button : {installedButton_.data(), managerButton_.data(), againButton_.data()}) {
      button->setMinimumHeight(40);
    }
    installedButton_->setCheckable(true);
    managerButton_->setCheckable(true);
    // The handlers listen to clicked, which setChecked() does not emit. That is why the checked
    // states can be set below on every rebuild without starting another one.
    QObject::connect(installedButton_, &QToolButton::clicked, installedButton_, [self](bool checked) {
      if (self) self->selectInstalled(checked);
    });
    QObject::connect(managerButton_, &QToolButton::clicked, managerButton_, [self](bool checked) {
      if (self) self->setDownloadManagerShown(checked);
    });
    QObject::connect(againButton_, &QToolButton::clicked, againButton_, [self] {
      if (self) launch(self->refresh(), kTag);
    });
  }
  QToolButton* installed = installedButton_;
  QToolButton* manager = managerButton_;
  QToolButton* again = againButton_;
  const double scale = context_ ? DrevikTextScaleBoundary::textScaleOf(context_.data()) : 1.0;
  // The limit grows with the text size: at scale 1.0 labels are shown from a width of 750, at
  // scale 1.5 from 1125. Without a context the wide shape is used.
  const bool wide = !context_ || context_->width() >= 750 * scale;
  installed->setChecked(installedOnly_);
  manager->setChecked(downloadManagerShown_);
  const QString installedText = text(u"Installed", u"已安装");
  const QString managerText = text(u"Download manager", u"下载管理");
  const QString againText = text(u"Check again", u"重新检测");
  if (wide) {
    installed->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Clears the icon that the narrow shape may have left on this reused button.
    installed->setIcon(QIcon());
    manager->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    again->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    installed->setText(labels::plainLabel(installedText));
    manager->setText(labels::plainLabel(managerText));
    again->setText(labels::plainLabel(againText));
  } else {
    for (QToolButton* button : {installed, manager, again}) button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    installed->setIcon(AppIcon::icon(installedOnly_ ? kInstalledGlyph : kAppsGlyph));
  }
  manager->setIcon(AppIcon::icon(kReadyGlyph));
  again->setIcon(AppIcon::icon(kRefreshGlyph));
  // Named by their texts in either shape: icon-only buttons speak through their tooltip.
  installed->setToolTip(wide ? QString() : installedText);
  manager->setToolTip(wide ? QString() : managerText);
  again->setToolTip(wide ? QString() : againText);
  installed->setAccessibleName(installedText);
  manager->setAccessibleName(managerText);
  again->setAccessibleName(againText);
  again->setEnabled(!loading_);
  return {installed, manager, again};
}

QWidget* DesktopAppsPanel::loadingCards() {
  const int width = context_ ? context_->width() : 0;
  int count = lineupColumnCount(width);
  // At least two placeholder cards are shown, even where the column count is one or no width is
  // known.
  if (count < 2) count = 2;
  auto* grid = new MarketplaceLineupGrid;
  QList<QWidget*> cards;
  for (int i = 0; i < count; ++i) {
    auto* card = new QWidget;
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    top->addWidget(new SkeletonBlock(40, 40));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(8);
    titles->addWidget(new SkeletonBlock(140, 16));
    titles->addWidget(new SkeletonBlock(88, 12));
    top->addLayout(titles);
    top->addStretch(1);
    column->addLayout(top);
    column->addWidget(new SkeletonBlock(0, 12));
    column->addWidget(new SkeletonBlock(176, 12));
    column->addWidget(new SkeletonBlock(112, 36));
    cards.append(card);
  }
  grid->setCards(cards);
  QWidget* pulse = skeletonPulse(text(u"Loading desktop apps", u"正在加载桌面应用"), grid);
  // Replaces the general object name that skeletonPulse() gave the widget.
  pulse->setObjectName(QStringLiteral("desktop-loading"));
  return pulse;
}

QWidget* DesktopAppsPanel::downloadManager() {
  const DrevikAppTheme& theme = themeOf(context_.data());
  auto* section = new QFrame;
  section->setObjectName(QStringLiteral("desktop-download-manager"));
  section->setFrameShape(QFrame::StyledPanel);
  section->setMaximumWidth(640);
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(8);
  column->addWidget(textLabel(text(u"Download manager", u"下载管理"), theme.text.titleSmall, theme.colors.onSurface));
  if (loadingDownloads_) {
    auto* blocks = new QWidget;
    auto* inner = new QVBoxLayout(blocks);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->addWidget(new SkeletonBlock(220, 14));
    inner->addWidget(new SkeletonBlock(96, 10));
    column->addWidget(skeletonPulse(text(u"Loading downloads", u"正在加载下载记录"), blocks));
  }
  if (downloadsUnreadable_ || deletionFailed_) {
    // Both conditions share one line of text, and a failed deletion takes precedence as the answer
    // to what the user has just done.
    column->addWidget(textLabel(deletionFailed_ ? text(u"Could not delete the installer. Close it and try again.",
                                                       u"无法删除安装包，请关闭安装器后重试。")
                                                : text(u"Could not read saved installers.", u"无法读取已下载的安装包。"),
                                theme.text.bodySmall, theme.colors.error, QStringLiteral("desktop-downloads-error")));
  }
  // "No downloads." needs all four conditions: the store has been read, it was readable, nothing
  // is kept and no download is running.
  if (!loadingDownloads_ && !downloadsUnreadable_ && kept_.empty() && !downloadLabel_) {
    column->addWidget(textLabel(text(u"No downloads.", u"暂无下载。"), theme.text.bodySmall,
                                labels::mutedTextColor(theme.colors), QStringLiteral("desktop-no-downloads")));
  }
  for (const auto& [path, download] : kept_) {
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    column->addWidget(downloadRow(download));
  }
  return section;
}

QWidget* DesktopAppsPanel::downloadRow(const DesktopDownload& download) {
  const DrevikAppTheme& theme = themeOf(context_.data());
  std::optional<QString> name = download.installer.appName();
  std::optional<QDateTime> date = download.installer.publishedAt();
  // An installer without an app name is looked up by id among the packages and release assets of
  // the listed programs, and the first match supplies the name. A missing date is filled from the
  // same match. When nothing matches, for example before the list has loaded, the title says
  // "Unknown app".
  if (!name) {
    for (const DesktopAppEntry& entry : std::as_const(entries_)) {
      QList<DesktopInstaller> candidates = entry.app.packages();
      for (const DesktopRelease& release : entry.releases) candidates.append(release.installers());
      const auto match = std::find_if(candidates.begin(), candidates.end(),
                                      [&](const DesktopInstaller& c) { return c.id() == download.installer.id(); });
      if (match == candidates.end()) continue;
      name = entry.app.name();
      if (!date) date = match->publishedAt();
      break;
    }
  }
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("desktop-download-row"));
  // Ties the row to its file, since the object name is the same on every row.
  row->setProperty("path", download.file);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(textLabel(name.value_or(text(u"Unknown app", u"未知应用")) + QString::fromUtf8(" · ") +
                                 download.installer.version(),
                             theme.text.bodyMedium, theme.colors.onSurface, QStringLiteral("desktop-download-title")));
  QString second = megabytes(download.installer.sizeBytes());
  if (date) second += QString::fromUtf8(" · ") + shortDate(*date);
  texts->addWidget(textLabel(second, theme.text.bodySmall, labels::mutedTextColor(theme.colors),
                             QStringLiteral("desktop-download-detail")));
  line->addLayout(texts, 1);
  auto* remove = new QToolButton;
  remove->setObjectName(QStringLiteral("desktop-download-delete"));
  remove->setIcon(AppIcon::icon(kDeleteGlyph));
  remove->setToolTip(text(u"Delete installer", u"删除安装包"));
  remove->setMinimumSize(40, 40);
  // Deleting is blocked during any action, because that action may be using the file, and while
  // this file is already being deleted.
  remove->setEnabled(!busy_ && !deleting_.contains(download.file));
  QPointer<DesktopAppsPanel> self(this);
  QObject::connect(remove, &QToolButton::clicked, remove, [self, download] {
    if (self) launch(self->deleteDownload(download), kTag);
  });
  line->addWidget(remove);
  return row;
}

QString DesktopAppsPanel::progressTextFor(const QWidget* context, std::optional<double> progress) {
  auto pick = [context](QStringView english, QStringView chinese) {
    return context ? pickText(context, english, chinese) : english.toString();
  };
  // There are three phases: no value yet means still connecting, a value below 1.0 is a percentage
  // (0.4237 gives "42.4%"), and 1.0 means that the transfer is done and the file is being checked.
  if (!progress) return pick(u"Connecting to download server…", u"正在连接下载服务器…");
  if (*progress < 1.0) {
    const QString percent = QString::number(*progress * 100.0, 'f', 1) + QLatin1Char('%');
    return pick(u"Downloading ", u"下载中 ") + percent;
  }
  return pick(u"Verifying installer…", u"正在校验安装包…");
}

QWidget* DesktopAppsPanel::downloadProgress() {
  // The strip is built on first use and kept for later downloads. strip_ turns null if the page
  // deletes the widget, and the next download then builds a new one.
  if (!strip_) {
    auto* strip = new QWidget;
    strip->setObjectName(QStringLiteral("desktop-download-progress"));
    strip->setMaximumWidth(640);
    auto* line = new QHBoxLayout(strip);
    line->setContentsMargins(16, 8, 16, 0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    const DrevikAppTheme& theme = themeOf(context_.data());
    // Colours are given as roles and not as values, because the strip survives rebuilds and has to
    // follow a theme switch by itself.
    stripLabel_ = labels::styledLabel(QString(), theme.text.bodyMedium, &ColorRoles::onSurface,
                                      QStringLiteral("desktop-download-label"), true);
    stripStatus_ = labels::styledLabel(QString(), theme.text.bodySmall, &ColorRoles::onSurfaceVariant,
                                       QStringLiteral("desktop-download-status"), true);
    stripLabel_->setTextFormat(Qt::PlainText);
    stripStatus_->setTextFormat(Qt::PlainText);
    texts->addWidget(stripLabel_);
    texts->addWidget(stripStatus_);
    line->addLayout(texts, 1);
    stripCancel_ = new QPushButton;
    stripCancel_->setObjectName(QStringLiteral("desktop-cancel-download"));
    stripCancel_->setFlat(true);
    QPointer<DesktopAppsPanel> self(this);
    QObject::connect(stripCancel_, &QPushButton::clicked, strip, [self] {
      if (self) self->cancelDownload();
    });
    line->addWidget(stripCancel_);
    strip_ = strip;
  }
  updateDownloadProgress();
  return strip_;
}

void DesktopAppsPanel::updateDownloadProgress() {
  // The labels and the button are children of the strip, so this test guards all the uses below.
  // It also lets progress arrive before a strip exists.
  if (!strip_) return;
  stripLabel_->setText(downloadLabel_.value_or(QString()));
  stripStatus_->setText(progressText());
  labels::setPlainText(stripCancel_, text(u"Cancel download", u"取消下载"));
  stripCancel_->setEnabled(cancel_ && !cancel_->isCancelled());
}

// ---- the version chooser ----------------------------------------------------------------------

QWidget* DesktopAppsPanel::release(const DesktopRelease& release,
                                   const std::function<void(const DesktopInstaller&)>& choose, LiveTexts* live) {
  const DrevikAppTheme& theme = themeOf(context_.data());
  auto* block = new QWidget;
  block->setObjectName(QStringLiteral("desktop-release-") + release.version());
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(textLabel(release.version(), theme.text.titleSmall, &ColorRoles::onSurface));
  QList<DesktopInstaller> installable;
  for (const DesktopInstaller& installer : release.installers()) {
    // This filter affects what is displayed, not the numbering: the chooser's list of choices
    // holds the other assets as well.
    if (installer.canInstall()) installable.append(installer);
  }
  const QString date = release.publishedAt() ? shortDate(*release.publishedAt()) : QString();
  // Without installable assets the version is still listed, with its date and a line saying so, so
  // that the history has no gaps.
  if (installable.isEmpty()) {
    if (!date.isEmpty()) column->addWidget(textLabel(date, theme.text.bodySmall, &ColorRoles::onSurfaceVariant));
    column->addWidget(said(live, textLabel(QString(), theme.text.bodySmall, &ColorRoles::onSurfaceVariant,
                                           QStringLiteral("desktop-release-none")),
                           u"No installers for this version.", u"此版本没有适用的安装包。"));
  }
  for (const DesktopInstaller& installer : installable) {
    QStringList parts = {installer.filename(), megabytes(installer.sizeBytes())};
    if (!date.isEmpty()) parts.append(date);
    column->addWidget(textLabel(parts.join(QString::fromUtf8(" · ")), theme.text.bodySmall,
                                &ColorRoles::onSurfaceVariant));
    QPushButton* button = said(live, tallButton(QString(), installer.id()), u"Download and install", u"下载并安装");
    button->setEnabled(!busy_);
    QObject::connect(button, &QPushButton::clicked, button, [choose, installer] { choose(installer); });
    auto* line = new QHBoxLayout;
    line->addStretch(1);
    line->addWidget(button);
    column->addLayout(line);
  }
  return block;
}

QWidget* DesktopAppsPanel::chooser(QWidget* parent, const DesktopAppEntry& entry) {
  const DrevikAppTheme& theme = themeOf(context_.data());
  auto* content = new QWidget(parent);
  content->setObjectName(QStringLiteral("desktop-chooser"));
  // The chooser may be open while the language is switched: its texts follow.
  auto* live = new LiveTexts(content);
  auto* outer = new QVBoxLayout(content);
  outer->setContentsMargins(24, 24, 24, 16);
  outer->addWidget(said(live, textLabel(QString(), theme.text.headlineSmall, &ColorRoles::onSurface), u"Choose download", u"选择下载"));
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFixedWidth(440);
  scroll->setMaximumHeight(400);
  auto* inner = new QWidget;
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(textLabel(entry.app.name(), theme.text.titleSmall, &ColorRoles::onSurface));
  const QString description = entry.app.description().trimmed();
  // The description is left out when, apart from surrounding blanks, it merely repeats the
  // summary.
  if (!description.isEmpty() && description != entry.app.summary().trimmed()) {
    column->addWidget(textLabel(entry.app.description(), theme.text.bodySmall, &ColorRoles::onSurfaceVariant));
  }
  // The chosen installer goes back as its index: the package first, then the releases' assets.
  auto choices = std::make_shared<QList<DesktopInstaller>>();
  auto choose = [content, choices](const DesktopInstaller& installer) {
    for (qsizetype i = 0; i < choices->size(); ++i) {
      // Matches by id and hash, as cached() does. With two equal entries the first index is
      // returned, which stands for the same installer.
      if ((*choices)[i].id() == installer.id() && (*choices)[i].sha256Hex() == installer.sha256Hex()) {
        if (Navigator* navigator = Navigator::maybeOf(content)) navigator->pop(QVariant(int(i)));
        return;
      }
    }
  };
  if (entry.available) {
    choices->append(*entry.available);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    column->addWidget(textLabel(entry.available->version() + QString::fromUtf8(" · ") + entry.available->filename(),
                                theme.text.bodyMedium, &ColorRoles::onSurface));
    if (!entry.available->notes().isEmpty()) {
      column->addWidget(textLabel(entry.available->notes(), theme.text.bodySmall, &ColorRoles::onSurfaceVariant));
    }
    QPushButton* button = said(live, tallButton(QString(), QStringLiteral("desktop-chooser-package")), u"Download and install", u"下载并安装");
    const DesktopInstaller package = *entry.available;
    QObject::connect(button, &QPushButton::clicked, button, [choose, package] { choose(package); });
    auto* line = new QHBoxLayout;
    line->addStretch(1);
    line->addWidget(button);
    column->addLayout(line);
  }
  for (qsizetype i = 0; i < entry.releases.size(); ++i) {
    // All assets are appended, including those that cannot be installed, because chooseDownload()
    // builds its list in this way and the index must mean the same in both. With a package and
    // releases of two and three assets, 0 is the package, 1 and 2 belong to the first release, and
    // 3 is the first asset of the second.
    for (const DesktopInstaller& installer : entry.releases[i].installers()) choices->append(installer);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    if (i == 0) column->addWidget(said(live, textLabel(QString(), theme.text.labelLarge, &ColorRoles::primary), u"Latest", u"最新版"));
    // One heading covers everything from the second release on. The releases are shown in the
    // order in which they are given, so "Latest" rests on the newest coming first.
    if (i == 1) {
      column->addWidget(said(live, textLabel(QString(), theme.text.labelLarge, &ColorRoles::primary), u"Version history", u"历史版本"));
    }
    column->addWidget(release(entry.releases[i], choose, live));
  }
  column->addStretch(1);
  scroll->setWidget(inner);
  outer->addWidget(scroll);
  auto* close = tallButton(QString(), QStringLiteral("desktop-chooser-close"));
  live->add([close](const AppStrings& t) { labels::setPlainText(close, t.close); });
  close->setFlat(true);
  QObject::connect(close, &QPushButton::clicked, content, [content] {
    // Closing hands back no index, and chooseDownload() starts an action only when it has one.
    if (Navigator* navigator = Navigator::maybeOf(content)) navigator->pop(QVariant());
  });
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  actions->addWidget(close);
  outer->addLayout(actions);
  return content;
}

QCoro::Task<void> DesktopAppsPanel::chooseDownload(QPointer<QWidget> context, DesktopAppEntry entry) {
  if (ended_) co_return;
  QPointer<DesktopAppsPanel> self(this);
  // Fixed before the dialog opens and taken from the copied entry, so a refresh that happens while
  // the user is choosing cannot shift the indexes.
  QList<DesktopInstaller> choices;
  if (entry.available) choices.append(*entry.available);
  for (const DesktopRelease& release : std::as_const(entry.releases)) choices.append(release.installers());
  // If the pressed button has already been replaced, the dialog opens from the panel's own
  // context; without that too, there is nowhere to show it.
  QWidget* from = context ? context.data() : context_.data();
  if (!from) co_return;
  AppDialogOptions options;
  options.anchorContext = context;
  AppDialogBuilder builder = [self, entry](QWidget* parent) -> QWidget* {
    if (!self) return new QWidget(parent);
    return self->chooser(parent, entry);
  };
  const std::optional<int> index = co_await showAppDialog<int>(from, std::move(builder), options);
  // The index comes back from a dialog, so it is checked against the list before use.
  if (!self || self->ended_ || !index || *index < 0 || *index >= choices.size()) co_return;
  const DesktopInstaller chosen = choices[*index];
  if (!chosen.githubUrl(desktopApps_.settings().codeHostingWebHost)) {
    // An installer with no address on the code host is a platform package and goes through run().
    // The installed field is left empty on purpose: otherwise run() would open the existing app
    // instead of fetching the chosen package. If another action has started meanwhile, run() and
    // runRelease() both return without effect.
    DesktopAppEntry package{entry.app, chosen, std::nullopt, entry.releases};
    co_await run(std::move(package));
  } else {
    co_await runRelease(entry.app.id(), chosen);
  }
}

}  // namespace vorlix
