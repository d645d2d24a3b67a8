/*
 * Shows the system permissions as a card of rows and lets the user request one or open the system
 * settings. The constructor builds the fixed widgets once; rebuild then sets their texts and
 * recreates the rows from the snapshot and the loading, working and failed flags. Code that
 * changes those flags therefore calls rebuild afterwards. A refresh reads a new snapshot, while a
 * tap goes through managePermission, which either asks the reader for the permission or falls
 * through to openSystemSettings. After each await the coroutines check that the page still exists
 * before touching it.
 */
#include "app/features/permissions/permission_management_page.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/core/theme/app_icon.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_toast.h"
#include "app/core/async/launch.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/styled_labels.h"
#include "app/platform/system/app_lifecycle.h"
#include "app/platform/page_scaffold.h"

namespace vorlix {
namespace {

// `key` ties the parts together: it looks up the status in the snapshot, names the permission to
// request and ends the row widget's object name.
struct Row {
  const char* key;
  char32_t icon;
  const char16_t* english;
  const char16_t* chinese;
};

// Lucide glyphs: bell, camera, mic, image, download, audio-lines.
const Row kRows[] = {
    {"notifications", 0xE059, u"Notifications", u"通知"},
    {"camera", 0xE064, u"Camera", u"相机"},
    {"microphone", 0xE118, u"Microphone", u"麦克风"},
    {"photos", 0xE0F6, u"Photos and media", u"相册访问"},
    {"photoSave", 0xE0B2, u"Save to Photos", u"保存到相册"},
    {"speech", 0xE55A, u"Speech recognition", u"语音识别"},
};

constexpr char32_t kSettingsGlyph = 0xE154;

// Until a snapshot names the platform the text is empty, so only camera, microphone and photos are
// shown.
bool shownFor(const QString& key, const QString& platform) {
  if (key == QLatin1String("notifications")) {
    return platform == QLatin1String("ios") || platform == QLatin1String("android");
  }
  if (key == QLatin1String("photoSave") || key == QLatin1String("speech")) {
    return platform == QLatin1String("ios");
  }
  return true;
}

QString text(const QWidget* w, const char16_t* english, const char16_t* chinese) {
  return pickText(w, QStringView(english), QStringView(chinese));
}

// Words a raw status for display. "unknown" and statuses not listed here read as unavailable. The
// texts that invite a tap belong to "denied" and "notDetermined", which actionable also accepts; a
// change to one list should be checked against the other.
QString statusText(const QWidget* w, const QString& status) {
  if (status == QLatin1String("granted")) return text(w, u"Allowed", u"已允许");
  if (status == QLatin1String("limited")) return text(w, u"Limited access", u"部分允许");
  if (status == QLatin1String("denied")) {
    return text(w, u"Not allowed · Tap to manage", u"未允许 · 点击管理");
  }
  if (status == QLatin1String("notDetermined")) {
    return text(w, u"Not requested · Tap to authorize", u"尚未请求 · 点击授权");
  }
  if (status == QLatin1String("restricted")) {
    return text(w, u"Restricted by the system", u"系统限制 · 无法在 App 内更改");
  }
  if (status == QLatin1String("notDeclared")) {
    return text(w, u"Not requested by this app version", u"当前版本未申请此权限");
  }
  if (status == QLatin1String("picker")) {
    return text(w, u"System picker · Full photo access not required", u"系统选择器 · 无需完整相册权限");
  }
  if (status == QLatin1String("notRequired")) {
    return text(w, u"Permission not required", u"无需此权限");
  }
  return text(w, u"Status unavailable", u"状态暂不可用");
}

// One permission row; a click on an actionable row reaches the page.
class PermissionRow : public QWidget {
 public:
  // Status and actionability are fixed at construction, and theme and language are read from the
  // parent at that moment. A row is therefore never updated: rebuild replaces it with a new one.
  PermissionRow(const Row& row, QString status, bool actionable, std::function<void()> onTap,
                QWidget* parent)
      : QWidget(parent), key_(QString::fromLatin1(row.key)), actionable_(actionable),
        onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("permission-row-") + key_);
    setProperty("vorlix.tapTarget", actionable);
    setCursor(actionable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    const DrevikAppTheme& theme = themeOf(parent);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 10, 12, 10);
    layout->setSpacing(14);
    auto* icon = new QLabel(this);
    icon->setPixmap(AppIcon::icon(row.icon, theme.colors.onSurface).pixmap(22, 22));
    layout->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new QLabel(text(parent, row.english, row.chinese), this);
    QFont titleFont = title_->font();
    titleFont.setBold(true);
    title_->setFont(titleFont);
    subtitle_ = new QLabel(std::move(status), this);
    subtitle_->setObjectName(QStringLiteral("permission-status"));
    subtitle_->setWordWrap(true);
    QPalette muted = subtitle_->palette();
    QColor mutedColor = theme.colors.onSurface;
    mutedColor.setAlphaF(0.62);
    muted.setColor(QPalette::WindowText, mutedColor);
    subtitle_->setPalette(muted);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    layout->addLayout(texts, 1);
    if (actionable) {
      auto* chevron = new QLabel(this);
      chevron->setPixmap(AppIcon::icon(LucideGlyph::chevronRight, theme.colors.onSurface).pixmap(18, 18));
      layout->addWidget(chevron);
    }
  }

  const QString& key() const { return key_; }
  QString statusText() const { return subtitle_->text(); }
  bool actionable() const { return actionable_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Releasing outside the row does nothing, so a press can be abandoned by dragging away.
    if (event->button() == Qt::LeftButton && actionable_ && rect().contains(event->pos()) && onTap_) {
      // The callback may rebuild the page and mark this very row for deletion, so nothing of the
      // row is used after it.
      onTap_();
    }
  }

 private:
  QString key_;
  bool actionable_;
  std::function<void()> onTap_;
  QLabel* title_;
  QLabel* subtitle_;
};

}  // namespace

// Builds the widgets that last as long as the page and leaves their texts empty. The first refresh
// has to come last, because rebuild uses the app bar, labels, buttons and card without null
// checks.
PermissionManagementPage::PermissionManagementPage(const SystemSettingsLauncher& systemSettingsLauncher,
                                                   const PermissionStatusReader& statusReader,
                                                   AppLifecycle* lifecycle, QWidget* parent)
    : QWidget(parent), launcher_(systemSettingsLauncher), reader_(statusReader) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scaffold = new PageScaffold(this);
  outer->addWidget(scaffold);
  appBar_ = new AppBar(QString(), scaffold);
  scaffold->setAppBar(appBar_);

  auto* scroll = new QScrollArea(scaffold);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget(scroll);
  auto* list = new QVBoxLayout(body);
  list->setContentsMargins(16, 12, 16, 24);
  list->setSpacing(12);

  progress_ = new QProgressBar(body);
  // An empty range makes Qt draw a busy indicator without a percentage.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setMaximumHeight(4);
  list->addWidget(progress_);

  errorLabel_ = new QLabel(body);
  errorLabel_->setWordWrap(true);
  errorLabel_->setObjectName(QStringLiteral("permission-error"));
  list->addWidget(errorLabel_);
  retryButton_ = new QPushButton(body);
  setButtonVariant(retryButton_, ButtonVariant::text);
  connect(retryButton_, &QPushButton::clicked, this, [this] {
    if (!loading_) refresh();
  });
  list->addWidget(retryButton_, 0, Qt::AlignLeft);

  card_ = new QFrame(body);
  card_->setObjectName(QStringLiteral("permission-card"));
  card_->setAttribute(Qt::WA_StyledBackground);
  cardLayout_ = new QVBoxLayout(card_);
  cardLayout_->setContentsMargins(0, 4, 0, 4);
  cardLayout_->setSpacing(0);
  list->addWidget(card_);

  list->addSpacing(8);
  openButton_ = new QPushButton(body);
  openButton_->setObjectName(QStringLiteral("permission-management-open-system-settings"));
  setButtonVariant(openButton_, ButtonVariant::filled);
  connect(openButton_, &QPushButton::clicked, this,
          [this] { launch(openSystemSettings(), QStringLiteral("[permissions]")); });
  list->addWidget(openButton_);

  list->addSpacing(4);
  footnote_ = new QLabel(body);
  footnote_->setWordWrap(true);
  footnote_->setFont(labels::scaledFont(footnote_->font(), 0.85));
  list->addWidget(footnote_);
  list->addStretch(1);

  scroll->setWidget(body);
  scaffold->setBody(scroll);

  // The user may change a permission in the system settings while the app is in the background, so
  // statuses are read again on return. The lifecycle is optional; without it, new reads come from
  // Retry and from a granted request.
  if (lifecycle) connect(lifecycle, &AppLifecycle::resumed, this, &PermissionManagementPage::refresh);
  refresh();
}

PermissionManagementPage::~PermissionManagementPage() = default;

void PermissionManagementPage::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) rebuild();
  QWidget::changeEvent(event);
}

// No snapshot and a key missing from the snapshot give the same answer, "unknown", which is not
// actionable.
QString PermissionManagementPage::status(const QString& key) const {
  if (!snapshot_) return QStringLiteral("unknown");
  return snapshot_->statuses.value(key, QStringLiteral("unknown"));
}

// A running read or request locks all rows at once. "granted" and "limited" stay actionable
// because a tap on them leads to the system settings, where access can be changed.
bool PermissionManagementPage::actionable(const QString& key) const {
  if (loading_ || working_) return false;
  const QString s = status(key);
  return s == QLatin1String("granted") || s == QLatin1String("limited") ||
         s == QLatin1String("denied") || s == QLatin1String("notDetermined");
}

void PermissionManagementPage::refresh() { launch(runRefresh(), QStringLiteral("[permissions]")); }

// Reads may overlap, for example when the app resumes during a slow one. Each takes a number, and
// only the latest may apply its result: if read 2 starts while read 1 is pending, read 1 is
// dropped whenever it ends and loading_ stays set until read 2 finishes.
QCoro::Task<void> PermissionManagementPage::runRefresh() {
  QPointer<PermissionManagementPage> self(this);
  const int generation = ++generation_;
  loading_ = true;
  failed_ = false;
  // Shows the busy state before the first suspension. The previous snapshot is kept meanwhile, so
  // rows that depend on the platform do not vanish during a reload.
  rebuild();
  std::optional<PermissionSnapshot> snapshot;
  bool failed = false;
  try {
    snapshot = co_await reader_.read();
  } catch (...) {
    failed = true;
  }
  // `self` must be tested first, since generation_ is a member and cannot be read once the page is
  // gone.
  if (!self || generation_ != generation) co_return;
  if (failed) {
    failed_ = true;
    // Old statuses are dropped on failure, so the rows read as unavailable and cannot be tapped
    // until a read succeeds.
    snapshot_.reset();
  } else {
    snapshot_ = std::move(snapshot);
  }
  loading_ = false;
  rebuild();
}

// Takes the key by value: the rebuild below discards the row whose callback passed it, while the
// coroutine still needs it after the await.
QCoro::Task<void> PermissionManagementPage::managePermission(QString key) {
  QPointer<PermissionManagementPage> self(this);
  // Also stops a second tap while a request or a read is running.
  if (!actionable(key)) co_return;
  const QString current = status(key);
  const QString platform = snapshot_ ? snapshot_->platform : QString();
  // Asks the system when it has not been asked yet, or on Android also after a denial. Other cases
  // go straight to the settings: "granted" on either platform, for example, or "denied" on iOS.
  if (current == QLatin1String("notDetermined") ||
      (platform == QLatin1String("android") && current == QLatin1String("denied"))) {
    working_ = true;
    rebuild();
    bool granted = false;
    bool requestFailed = false;
    try {
      granted = co_await reader_.request(key);
    } catch (...) {
      requestFailed = true;
    }
    if (!self) co_return;
    // Must be cleared before the call to openSystemSettings at the end, which returns at once
    // while working_ is set.
    working_ = false;
    rebuild();
    // A request that throws ends here with a message; one that is merely refused goes on to the
    // system settings.
    if (requestFailed) {
      AppToast::show(this,
                     text(this, u"Could not request permission. Check system settings.",
                          u"无法请求权限，请在系统设置中查看。"),
                     AppToastTone::error);
      co_return;
    }
    if (granted) {
      // Reads the statuses again instead of editing the snapshot, so the row shows what the reader
      // reports.
      refresh();
      co_return;
    }
  }
  if (!self) co_return;
  co_await openSystemSettings();
}

// Shared by the button and by managePermission. working_ keeps a second call from opening the
// settings twice. Statuses are not read again here; that is left to the lifecycle's resumed
// signal.
QCoro::Task<void> PermissionManagementPage::openSystemSettings() {
  QPointer<PermissionManagementPage> self(this);
  if (working_) co_return;
  working_ = true;
  rebuild();
  bool opened = false;
  try {
    opened = co_await launcher_.openAppSettings();
  } catch (...) {
    // An exception is treated like a plain false, so both end in the same message.
    opened = false;
  }
  if (!self) co_return;
  working_ = false;
  rebuild();
  if (!opened) {
    AppToast::show(this,
                   text(this, u"Could not open this app's system settings. Open it manually from device settings.",
                        u"无法打开 App 的系统设置，请从设备设置中手动打开。"),
                   AppToastTone::error);
  }
}

// Brings the whole page in line with the current state and language. It can run at any time after
// construction, also in the middle of a row's click, and replaces the rows completely instead of
// comparing them with the old ones.
void PermissionManagementPage::rebuild() {
  const DrevikAppTheme& theme = themeOf(this);
  appBar_->setTitle(text(this, u"System permissions", u"系统权限设置"));
  progress_->setVisible(loading_);
  errorLabel_->setVisible(failed_);
  retryButton_->setVisible(failed_);
  errorLabel_->setText(text(this, u"Could not read permissions. Retry, or check system settings.",
                            u"无法读取系统权限，请重试，或前往系统设置查看。"));
  QPalette errorPalette = errorLabel_->palette();
  errorPalette.setColor(QPalette::WindowText, theme.colors.error);
  errorLabel_->setPalette(errorPalette);
  retryButton_->setText(text(this, u"Retry", u"重试"));
  card_->setStyleSheet(QStringLiteral("#permission-card { border: 1px solid %1; border-radius: 8px; }")
                           .arg(theme.colors.outlineVariant.name(QColor::HexArgb)));

  // Old rows go later: a row's own click may be what asked for this rebuild.
  while (QLayoutItem* item = cardLayout_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // deleteLater leaves the old row a child of the card until the event loop runs. The mark
      // lets rowKeys and rowStatusText skip it in the meantime.
      w->setProperty("vorlix.dying", true);
      w->hide();
      w->deleteLater();
    }
    // takeAt hands over the layout item, which must be deleted separately; deleting it does not
    // delete the widget.
    delete item;
  }
  const QString platform = snapshot_ ? snapshot_->platform : QString();
  bool first = true;
  for (const Row& row : kRows) {
    const QString key = QString::fromLatin1(row.key);
    if (!shownFor(key, platform)) continue;
    // The divider goes before each shown row except the first, so a hidden row never leaves a
    // stray line.
    if (!first) {
      auto* divider = new QFrame(card_);
      divider->setFrameShape(QFrame::HLine);
      divider->setFixedHeight(1);
      divider->setStyleSheet(QStringLiteral("background: %1; border: none;")
                                 .arg(theme.colors.outlineVariant.name(QColor::HexArgb)));
      cardLayout_->addWidget(divider);
    }
    first = false;
    // While loading, the kept snapshot may be out of date, so its statuses are covered by the
    // checking text.
    const QString subtitle = loading_ ? text(this, u"Checking…", u"正在读取…") : statusText(this, status(key));
    // The callback holds its own copy of the key, as the loop's variable is gone by the time of a
    // click. Capturing the page is sound because the row sits in the page's card and is destroyed
    // with it.
    cardLayout_->addWidget(new PermissionRow(row, subtitle, actionable(key), [this, key] {
      launch(managePermission(key), QStringLiteral("[permissions]"));
    }, card_));
  }

  openButton_->setText(working_ ? text(this, u"Opening system settings", u"正在打开系统设置")
                                : text(this, u"Open app system settings", u"打开 App 系统设置"));
  openButton_->setIcon(AppIcon::icon(kSettingsGlyph));
  openButton_->setEnabled(!working_);
  footnote_->setText(text(this, u"Available controls vary by device and by which features you have used.",
                          u"可用开关会因设备系统和已使用的功能而不同。"));
}

// Reads the keys back from the widgets rather than from kRows, so the result is what is really
// displayed. Dividers carry no such object name and drop out.
QStringList PermissionManagementPage::rowKeys() const {
  QStringList keys;
  for (auto* row : card_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    const QString name = row->objectName();
    if (name.startsWith(QLatin1String("permission-row-")) && !row->property("vorlix.dying").toBool()) {
      // 15 is the length of "permission-row-", so "permission-row-camera" gives "camera". The
      // number must change together with the prefix.
      keys << name.mid(15);
    }
  }
  return keys;
}

// Loops over the matches because, just after a rebuild, an old row and its replacement share the
// same name. The text is empty when no live row has this key.
QString PermissionManagementPage::rowStatusText(const QString& key) const {
  for (auto* row : card_->findChildren<QWidget*>(QStringLiteral("permission-row-") + key,
                                                 Qt::FindDirectChildrenOnly)) {
    if (row->property("vorlix.dying").toBool()) continue;
    auto* label = row->findChild<QLabel*>(QStringLiteral("permission-status"));
    return label ? label->text() : QString();
  }
  return QString();
}

// The row must be shown as well: a status can exist for a key whose row the platform hides.
bool PermissionManagementPage::isRowActionable(const QString& key) const {
  return rowKeys().contains(key) && actionable(key);
}

// Takes the same path as a click without needing the widget. It does not test that the row is
// shown, but managePermission still ignores keys that are not actionable.
void PermissionManagementPage::tapRow(const QString& key) {
  launch(managePermission(key), QStringLiteral("[permissions]"));
}

}  // namespace vorlix
