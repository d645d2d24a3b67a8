/*
 * Builds and runs the panel that shows, grants and revokes access to one storage artifact. The
 * constructor lays the widgets out once; after that sync() derives enabled, visible and text state
 * from loading_, busy_, message_, overview_ and the two expiry values, while rebuildLists() turns
 * overview_ into rows. The first show starts refresh(), which loads overview_. createLink(),
 * invite() and revoke() call the service and then refresh(), with busy_ keeping a second operation
 * out. All of these are coroutines: the sheet may be closed or destroyed while they wait, so they
 * test isOpen() through a QPointer before touching members again.
 */
#include "app/features/storage/storage_sharing_sheet.h"

#include <QCalendarWidget>
#include <QAbstractButton>
#include <QCheckBox>
#include <QEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QShowEvent>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

#include <exception>
#include <stdexcept>

#include "app/core/async/launch.h"
#include "app/core/text/app_strings.h"
#include "app/core/text/white_space.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/storage/storage_page_labels.h"
#include "app/features/storage/storage_service.h"
#include "app/platform/app_dialog.h"
#include "app/platform/clipboard.h"
#include "app/platform/keyed_rows.h"
#include "app/platform/navigator.h"
#include "app/platform/system/clock.h"

namespace vorlix {

using namespace storage_page;

namespace {

constexpr auto kTag = "[storage-sharing]";
constexpr char32_t kCloseGlyph = 57778;
constexpr char32_t kGrantGlyph = 58165;
constexpr char32_t kInvitationGlyph = 57635;
constexpr char32_t kLinkGlyph = 57602;
constexpr char32_t kGuardedLinkGlyph = 57612;
constexpr char32_t kExpiryGlyph = 57478;
constexpr char32_t kInviteGlyph = 58166;

QString text(const QWidget* w, const char16_t* en, const char16_t* zh) { return pickText(w, QStringView(en), QStringView(zh)); }

// Shared by the field's label, its accessible name and the line createLink() copies, so the three
// read the same in one language.
QString passcodeLabelText(const QWidget* w) { return text(w, u"Passcode (leave blank to generate)", u"访问密码（留空自动生成）"); }
QString userOnlyText(const QWidget* w) { return text(w, u"User only", u"仅该用户"); }
QString recipientOrgText(const QWidget* w) { return text(w, u"Recipient's organization", u"该用户的组织"); }
QString noExpiryText(const QWidget* w) { return text(w, u"No expiry", u"永不过期"); }
QString createdText(const QWidget* w) { return text(w, u"Share created and copied.", u"分享已创建，链接已复制。"); }

// Empty when there is no expiry; joined() then drops the part together with its separator.
QString expiryPart(const QWidget* w, const std::optional<QDateTime>& expiry) {
  if (!expiry) return {};
  return text(w, u"Expires at", u"到期时间") + QStringLiteral(": ") + shortDate(*expiry);
}

// Empty parts are skipped before joining, so no stray separator appears: {"", "Expires at: X"}
// gives "Expires at: X", and two empty parts give an empty string, for which updateShareRow()
// hides the subtitle.
QString joined(const QStringList& parts) {
  QStringList kept;
  for (const QString& p : parts) {
    if (!p.isEmpty()) kept.append(p);
  }
  return kept.join(QStringLiteral(" · "));
}

QFrame* divider() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  return line;
}

// Closed when its modal is gone or hidden: nothing after that reaches the screen.
bool isOpen(const QPointer<StorageSharingSheet>& sheet) { return sheet && sheet->isVisible(); }

// Pops only while the sheet's own route is the current one. Without that test, a second press on
// the close button or a press while another route is on top could pop a route that is not this
// sheet.
void closeSheet(QWidget* from) {
  if (Route* route = Navigator::routeOf(from); route && route->isCurrent()) route->navigator()->pop();
}

}  // namespace

namespace storage_page {

// The stored value may be in any time zone, so it is converted to local time before formatting, to
// match what the pickers offered.
QString expiryFieldLabel(const QWidget* context, const std::optional<QDateTime>& expiry) {
  if (!expiry) return noExpiryText(context);
  return expiry->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Returns false only for input that must be refused; blank input is valid and means no limit. " 12
// " gives true and 12, "" gives true and no value, "0" and "-3" give false, and so does a number
// too large for 64 bits, because toLongLong() reports failure. The output is reset first, so a
// refused value never leaves an old one behind.
bool parseMaxAccesses(const QString& value, std::optional<qint64>* out) {
  const QString trimmed = trimWhiteSpace(value);
  out->reset();
  if (trimmed.isEmpty()) return true;
  bool ok = false;
  const qlonglong number = trimmed.toLongLong(&ok);
  if (!ok || number < 1) return false;
  *out = number;
  return true;
}

}  // namespace storage_page

// The service and clipboard are kept as references and must outlive the sheet and any operation
// still waiting when it closes. The clock may be null; localNow() then uses the system time. The
// body reads artifact_, since the parameter has been moved from by then.
StorageSharingSheet::StorageSharingSheet(StorageArtifact artifact, StorageCapabilities capabilities,
                                         StorageService& service, Clipboard& clipboard, const Clock* clock,
                                         QWidget* parent)
    : QWidget(parent),
      artifact_(std::move(artifact)),
      capabilities_(capabilities),
      service_(service),
      clipboard_(clipboard),
      clock_(clock) {
  setObjectName(QStringLiteral("storage-sharing-sheet"));
  const DrevikAppTheme& theme = themeOf(this);
  auto* outer = new QVBoxLayout(this);
  // Inset so nothing reaches into the frame's rounded corners.
  outer->setContentsMargins(24, 8, 24, 8);
  outer->setSpacing(6);

  // Header.
  auto* header = new QHBoxLayout;
  auto* texts = new QVBoxLayout;
  auto* title = labels::styledLabel(QString(), theme.text.titleMedium, &ColorRoles::onSurface, QStringLiteral("storage-sharing-title"));
  // Labels are created empty and registered with texts_, which supplies the text in both
  // languages. That is why a language change needs no rebuilding of the forms.
  follow(texts_, title, u"Sharing and access", u"分享与权限");
  texts->addWidget(title);
  auto* subtitle = labels::styledLabel(QString(), theme.text.bodySmall, &ColorRoles::onSurfaceVariant,
                                       QStringLiteral("storage-sharing-subtitle"));
  // The title is cut to 480 pixels once, here; the tooltip carries the full title for names that
  // do not fit.
  subtitle->setText(subtitle->fontMetrics().elidedText(artifact_.title, Qt::ElideRight, 480));
  subtitle->setToolTip(artifact_.title);
  texts->addWidget(subtitle);
  header->addLayout(texts, 1);
  auto* close = new QToolButton;
  close->setObjectName(QStringLiteral("storage-sharing-close"));
  close->setIcon(AppIcon::icon(kCloseGlyph));
  texts_.add(close, [](QWidget* w, const QWidget* c) {
    // The tooltip is set first because the accessible name is read back from it.
    w->setToolTip(strings(c).close);
    w->setAccessibleName(w->toolTip());
  });
  close->setAutoRaise(true);
  connect(close, &QToolButton::clicked, this, [this] { closeSheet(this); });
  header->addWidget(close);
  outer->addLayout(header);

  progress_ = new QProgressBar;
  progress_->setObjectName(QStringLiteral("storage-sharing-progress"));
  // An empty range makes QProgressBar show a moving busy indicator instead of a percentage; sync()
  // decides when it is visible.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(3);
  outer->addWidget(progress_);
  outer->addWidget(divider());

  auto* scroll = new QScrollArea;
  // Kept so that sync() can scroll a new message into view.
  scroll_ = scroll;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* inner = new QWidget;
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(0, 8, 0, 8);
  column->setSpacing(8);
  // Each form needs both the artifact's share permission and the matching capability. A form that
  // is not built leaves its widget members unset, which sync(), invite() and createLink() test
  // before using them.
  const bool mayShare = artifact_.permissions.share;
  if (mayShare && capabilities_.linkShare) {
    column->addWidget(buildLinkForm());
    column->addWidget(divider());
  }
  if (mayShare && capabilities_.directShare) {
    column->addWidget(buildInviteForm());
    column->addWidget(divider());
  }
  // Placed between the forms and the lists inside the scrolled area, so it can be out of sight
  // when an operation ends; sync() handles that.
  messageLabel_ = labels::styledLabel(QString(), theme.text.bodyMedium, &ColorRoles::primary, QStringLiteral("storage-sharing-message"), true);
  column->addWidget(messageLabel_);

  auto* accessHeading = labels::styledLabel(QString(), theme.text.titleSmall, &ColorRoles::onSurface);
  follow(texts_, accessHeading, u"Existing access", u"已有授权");
  column->addWidget(accessHeading);
  accessEmpty_ = labels::styledLabel(QString(), theme.text.bodyMedium, &ColorRoles::onSurfaceVariant,
                                     QStringLiteral("storage-sharing-access-empty"));
  follow(texts_, accessEmpty_, u"No existing access.", u"暂无已有授权。");
  column->addWidget(accessEmpty_);
  auto* accessBox = new QWidget;
  accessBox->setObjectName(QStringLiteral("storage-sharing-access"));
  accessRows_ = new QVBoxLayout(accessBox);
  accessRows_->setContentsMargins(0, 0, 0, 0);
  column->addWidget(accessBox);
  column->addWidget(divider());
  auto* linksHeading = labels::styledLabel(QString(), theme.text.titleSmall, &ColorRoles::onSurface);
  follow(texts_, linksHeading, u"Existing links", u"已有链接");
  column->addWidget(linksHeading);
  linksEmpty_ = labels::styledLabel(QString(), theme.text.bodyMedium, &ColorRoles::onSurfaceVariant,
                                    QStringLiteral("storage-sharing-links-empty"));
  follow(texts_, linksEmpty_, u"No active links.", u"暂无有效链接。");
  column->addWidget(linksEmpty_);
  auto* linkBox = new QWidget;
  linkBox->setObjectName(QStringLiteral("storage-sharing-links"));
  linkRows_ = new QVBoxLayout(linkBox);
  linkRows_->setContentsMargins(0, 0, 0, 0);
  // Each list gets its own KeyedRows, so access rows and link rows are matched by key separately.
  // They are needed by rebuildLists(), which first runs after construction.
  accessKept_ = new KeyedRows(accessRows_, 0, this);
  linkKept_ = new KeyedRows(linkRows_, 0, this);
  column->addWidget(linkBox);
  // Takes up the spare height, so short lists stay at the top instead of being spread over the
  // panel.
  column->addStretch(1);
  scroll->setWidget(inner);
  outer->addWidget(scroll, 1);
  // Has to come last: it uses the progress bar, the message label and both empty notes without
  // testing them for null.
  sync();
}

// Returns a box without a parent; the caller hands it over by adding it to its layout. The
// switches write straight to members, while the two text fields are read only when createLink()
// runs.
QWidget* StorageSharingSheet::buildLinkForm() {
  const DrevikAppTheme& theme = themeOf(this);
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("storage-sharing-link-form"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* heading = labels::styledLabel(QString(), theme.text.titleSmall, &ColorRoles::onSurface);
  follow(texts_, heading, u"Create share link", u"创建分享链接");
  column->addWidget(heading);
  requirePasscodeSwitch_ = new QCheckBox;
  follow(texts_, requirePasscodeSwitch_, u"Require a passcode", u"使用访问密码");
  requirePasscodeSwitch_->setObjectName(QStringLiteral("storage-sharing-require-passcode"));
  // Checked before the signal is connected. The other way round, an initial value of true would
  // run sync() while the passcode field and the message label do not exist yet.
  requirePasscodeSwitch_->setChecked(requirePasscode_);
  connect(requirePasscodeSwitch_, &QCheckBox::toggled, this, [this](bool on) {
    requirePasscode_ = on;
    sync();
  });
  column->addWidget(requirePasscodeSwitch_);
  passcodeLabel_ = labels::styledLabel(QString(), theme.text.labelMedium, &ColorRoles::onSurfaceVariant);
  texts_.add(passcodeLabel_, [](QWidget* w, const QWidget* c) { static_cast<QLabel*>(w)->setText(passcodeLabelText(c)); });
  column->addWidget(passcodeLabel_);
  passcode_ = new QLineEdit;
  passcode_->setObjectName(QStringLiteral("storage-sharing-passcode"));
  passcode_->setEchoMode(QLineEdit::Password);
  passcode_->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
  texts_.add(passcode_, [](QWidget* w, const QWidget* c) { w->setAccessibleName(passcodeLabelText(c)); });
  column->addWidget(passcode_);
  auto* maxLabel = labels::styledLabel(QString(), theme.text.labelMedium, &ColorRoles::onSurfaceVariant);
  follow(texts_, maxLabel, u"Maximum accesses (optional)", u"最大访问次数（可选）");
  column->addWidget(maxLabel);
  maxAccesses_ = new QLineEdit;
  maxAccesses_->setObjectName(QStringLiteral("storage-sharing-max-accesses"));
  followName(texts_, maxAccesses_, u"Maximum accesses (optional)", u"最大访问次数（可选）");
  maxAccesses_->setInputMethodHints(Qt::ImhDigitsOnly);
  // The input hint only advises on-screen keyboards; the validator is what keeps other characters
  // out while typing. It still lets through an empty field, "0" and overlong numbers, which
  // parseMaxAccesses() sorts out. The field owns the validator.
  maxAccesses_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), maxAccesses_));
  column->addWidget(maxAccesses_);
  column->addWidget(expiryField(QStringLiteral("storage-sharing-link-expiry"), true));
  linkDownloadSwitch_ = new QCheckBox;
  follow(texts_, linkDownloadSwitch_, u"Allow download", u"允许下载");
  linkDownloadSwitch_->setObjectName(QStringLiteral("storage-sharing-link-download"));
  linkDownloadSwitch_->setChecked(linkAllowsDownload_);
  connect(linkDownloadSwitch_, &QCheckBox::toggled, this, [this](bool on) { linkAllowsDownload_ = on; });
  column->addWidget(linkDownloadSwitch_);
  createLinkButton_ = new QPushButton(AppIcon::icon(kLinkGlyph), QString());
  follow(texts_, createLinkButton_, u"Create share link", u"创建分享链接");
  createLinkButton_->setObjectName(QStringLiteral("storage-sharing-create-link"));
  setButtonVariant(createLinkButton_, ButtonVariant::filled);
  connect(createLinkButton_, &QPushButton::clicked, this, [this] { launch(createLink(), QString::fromLatin1(kTag)); });
  column->addWidget(createLinkButton_, 0, Qt::AlignLeft);
  return box;
}

// Like the link form, returns a parentless box for the caller's layout. The members set here stay
// unset when direct sharing is not offered, and inviteButton_ is the one sync() tests for the
// whole form.
QWidget* StorageSharingSheet::buildInviteForm() {
  const DrevikAppTheme& theme = themeOf(this);
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("storage-sharing-invite-form"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* heading = labels::styledLabel(QString(), theme.text.titleSmall, &ColorRoles::onSurface);
  follow(texts_, heading, u"Invite by email", u"邀请邮箱");
  column->addWidget(heading);
  auto* emailLabel = labels::styledLabel(QString(), theme.text.labelMedium, &ColorRoles::onSurfaceVariant);
  follow(texts_, emailLabel, u"Email address", u"邮箱地址");
  column->addWidget(emailLabel);
  email_ = new QLineEdit;
  email_->setObjectName(QStringLiteral("storage-sharing-email"));
  followName(texts_, email_, u"Email address", u"邮箱地址");
  email_->setInputMethodHints(Qt::ImhEmailCharactersOnly);
  column->addWidget(email_);
  scope_ = new ModalSelectField;
  scope_->setObjectName(QStringLiteral("storage-sharing-scope"));
  // The option labels depend on the language, so the whole option list is replaced on each run.
  // The value is set after the options so that the choice held in inviteScope_ is selected again
  // from the new list.
  texts_.add(scope_, [this](QWidget* w, const QWidget* c) {
    auto* scope = static_cast<ModalSelectField*>(w);
    scope->setLabel(text(c, u"Access scope", u"授权范围"));
    scope->setOptions({ModalSelectOption(QStringLiteral("user"), userOnlyText(c)),
                       ModalSelectOption(QStringLiteral("tenant"), recipientOrgText(c))});
    scope->setValue(inviteScope_);
  });
  scope_->setOnChanged([this](const QVariant& value) {
    // Reduces whatever arrives to the two known scopes: only "tenant" gives the wider one, and any
    // other value, an empty one included, falls back to "user".
    inviteScope_ = value.toString() == QLatin1String("tenant") ? QStringLiteral("tenant") : QStringLiteral("user");
  });
  column->addWidget(scope_);
  column->addWidget(expiryField(QStringLiteral("storage-sharing-invite-expiry"), false));
  inviteDownloadSwitch_ = new QCheckBox;
  follow(texts_, inviteDownloadSwitch_, u"Allow download", u"允许下载");
  inviteDownloadSwitch_->setObjectName(QStringLiteral("storage-sharing-invite-download"));
  inviteDownloadSwitch_->setChecked(inviteAllowsDownload_);
  connect(inviteDownloadSwitch_, &QCheckBox::toggled, this, [this](bool on) { inviteAllowsDownload_ = on; });
  column->addWidget(inviteDownloadSwitch_);
  inviteButton_ = new QPushButton(AppIcon::icon(kInviteGlyph), QString());
  follow(texts_, inviteButton_, u"Invite by email", u"邀请邮箱");
  inviteButton_->setObjectName(QStringLiteral("storage-sharing-invite"));
  setButtonVariant(inviteButton_, ButtonVariant::filled);
  connect(inviteButton_, &QPushButton::clicked, this, [this] { launch(invite(), QString::fromLatin1(kTag)); });
  column->addWidget(inviteButton_, 0, Qt::AlignLeft);
  return box;
}

// Serves both forms. The link flag selects which expiry member the buttons change and which pair
// of pointers is stored, so the link form must pass true and the invite form false.
QWidget* StorageSharingSheet::expiryField(const QString& name, bool link) {
  auto* box = new QWidget;
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  // Not registered with texts_, because the caption is either the "no expiry" text or a date;
  // sync() writes it, also after a language change.
  auto* pick = new QPushButton(AppIcon::icon(kExpiryGlyph), noExpiryText(this));
  pick->setObjectName(name);
  setButtonVariant(pick, ButtonVariant::outlined);
  pick->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(pick, &QPushButton::clicked, this, [this, link] { launch(pickInto(link), QString::fromLatin1(kTag)); });
  row->addWidget(pick, 1);
  auto* clear = new QToolButton;
  clear->setObjectName(name + QStringLiteral("-clear"));
  clear->setIcon(AppIcon::icon(kCloseGlyph));
  texts_.add(clear, [](QWidget* w, const QWidget* c) {
    w->setToolTip(noExpiryText(c));
    w->setAccessibleName(w->toolTip());
  });
  clear->setAutoRaise(true);
  connect(clear, &QToolButton::clicked, this, [this, link] {
    // sync() hides this button while an operation runs; the test covers a click that still
    // arrives.
    if (busy_) return;
    (link ? linkExpiry_ : inviteExpiry_).reset();
    sync();
  });
  row->addWidget(clear);
  if (link) {
    linkExpiryButton_ = pick;
    linkExpiryClear_ = clear;
  } else {
    inviteExpiryButton_ = pick;
    inviteExpiryClear_ = clear;
  }
  return box;
}

// Loading starts on the first show rather than in the constructor, because refresh() drops its
// result when the sheet is not visible. started_ keeps later shows, such as after a hide, from
// loading again.
void StorageSharingSheet::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (started_) return;
  started_ = true;
  launch(refresh(), QString::fromLatin1(kTag));
}

void StorageSharingSheet::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::LanguageChange) return;
  // Relabelled in place (the texts have just been set again): the forms keep what was typed,
  // the focus and the rows.
  sync();
  rebuildLists();
}

// In local time because the date picker compares calendar days: near midnight the UTC day can
// differ from the user's.
QDateTime StorageSharingSheet::localNow() const {
  const QDateTime now = clock_ ? clock_->now() : QDateTime::currentDateTimeUtc();
  return now.toLocalTime();
}

// Brings the widgets in line with the members and changes none of those members, so it can be
// called after any change. Call it whenever loading_, busy_, message_, overview_ or an expiry has
// been set.
void StorageSharingSheet::sync() {
  progress_->setVisible(loading_ || busy_);
  // Worked out before the label is changed below, since it compares with what is shown now.
  // isVisibleTo() asks whether the label itself is hidden, regardless of whether the sheet is on
  // screen. Repeating a message already shown does not scroll again.
  const bool newMessage = message_ && (!messageLabel_->isVisibleTo(this) || messageLabel_->text() != *message_);
  messageLabel_->setVisible(message_.has_value());
  messageLabel_->setText(message_.value_or(QString()));
  if (newMessage && scroll_) {
    // A message below the form pressed may lie out of view: it is brought in once laid out.
    QPointer<QScrollArea> scroll(scroll_);
    QPointer<QLabel> label(messageLabel_);
    QTimer::singleShot(0, this, [scroll, label] {
      if (scroll && label && label->isVisible()) scroll->ensureWidgetVisible(label, 0, 8);
    });
  }
  // Stands for the whole link form: its widgets are created together, so one test covers all the
  // pointers used in this block.
  if (requirePasscodeSwitch_) {
    requirePasscodeSwitch_->setEnabled(!busy_);
    // Hidden while the switch is off; the text stays and is still sent.
    passcodeLabel_->setVisible(requirePasscode_);
    passcode_->setVisible(requirePasscode_);
    linkDownloadSwitch_->setEnabled(!busy_);
    createLinkButton_->setEnabled(!busy_);
    linkExpiryButton_->setEnabled(!busy_);
    linkExpiryButton_->setText(expiryFieldLabel(this, linkExpiry_));
    linkExpiryClear_->setVisible(linkExpiry_.has_value() && !busy_);
  }
  if (inviteButton_) {
    inviteDownloadSwitch_->setEnabled(!busy_);
    scope_->setEnabled(!busy_);
    inviteButton_->setEnabled(!busy_);
    inviteExpiryButton_->setEnabled(!busy_);
    inviteExpiryButton_->setText(expiryFieldLabel(this, inviteExpiry_));
    inviteExpiryClear_->setVisible(inviteExpiry_.has_value() && !busy_);
  }
  // Revoke buttons are found by object name, so the name must match the one given in shareRow().
  // Rows made later during an operation take their state from busy_ there.
  for (QPushButton* revoke : findChildren<QPushButton*>(QStringLiteral("storage-sharing-revoke"))) revoke->setEnabled(!busy_);
  // These counts use the same status filters as rebuildLists(), and the two must change together
  // or an empty note could stand above visible rows. Two accepted grants and one pending
  // invitation give access == 3; an invitation in any other status adds nothing.
  int access = 0;
  int links = 0;
  if (overview_) {
    for (const StorageShareGrant& g : overview_->grants) access += g.status == QLatin1String("accepted") ? 1 : 0;
    for (const StorageShareInvitation& i : overview_->invitations) access += i.status == QLatin1String("pending") ? 1 : 0;
    for (const StorageShareLink& l : overview_->links) links += l.status == QLatin1String("active") ? 1 : 0;
  }
  // The notes stay hidden while loading, so the sheet does not claim there is no access before the
  // reply is in.
  accessEmpty_->setVisible(!loading_ && access == 0);
  linksEmpty_->setVisible(!loading_ && links == 0);
}

// Builds only the fixed parts of a row: icon, kind, id and the Revoke action. The texts start
// empty and are filled by updateShareRow(), which finds the widgets by the object names set here.
QWidget* StorageSharingSheet::shareRow(char32_t icon, const QString& kind, const QString& id) {
  const DrevikAppTheme& theme = themeOf(this);
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("storage-sharing-row"));
  row->setProperty("shareKind", kind);
  row->setProperty("shareId", id);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(4, 4, 4, 4);
  auto* glyph = labels::glyphLabel(icon, &ColorRoles::onSurfaceVariant, 20);
  glyph->setObjectName(QStringLiteral("storage-sharing-row-icon"));
  glyph->setProperty("glyph", uint(icon));
  line->addWidget(glyph, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(labels::styledLabel(QString(), theme.text.bodyLarge, &ColorRoles::onSurface, QStringLiteral("storage-sharing-row-title")));
  auto* under = labels::styledLabel(QString(), theme.text.bodySmall, &ColorRoles::onSurfaceVariant,
                                    QStringLiteral("storage-sharing-row-subtitle"), true);
  // Caps the wrapped subtitle at about two lines: with a line spacing of 16 the limit is 34
  // pixels.
  under->setMaximumHeight(under->fontMetrics().lineSpacing() * 2 + 2);
  texts->addWidget(under);
  line->addLayout(texts, 1);
  auto* revoke = new QPushButton;
  revoke->setObjectName(QStringLiteral("storage-sharing-revoke"));
  setButtonVariant(revoke, ButtonVariant::text);
  revoke->setEnabled(!busy_);
  // The kind and id are captured by value because they belong to the caller. The explicit this->
  // is required, as the local button named revoke hides the method.
  connect(revoke, &QPushButton::clicked, this, [this, kind, id] { launch(this->revoke(kind, id), QString::fromLatin1(kTag)); });
  line->addWidget(revoke);
  return row;
}

// Safe to repeat on an existing row, since it only sets texts and visibility. This is how kept
// rows pick up a new name, count or language.
void StorageSharingSheet::updateShareRow(QWidget* row, const QString& title, const QString& subtitle) {
  auto* heading = row->findChild<QLabel*>(QStringLiteral("storage-sharing-row-title"));
  heading->setText(heading->fontMetrics().elidedText(title, Qt::ElideRight, 420));
  heading->setToolTip(title);
  auto* under = row->findChild<QLabel*>(QStringLiteral("storage-sharing-row-subtitle"));
  under->setText(subtitle);
  under->setVisible(!subtitle.isEmpty());
  // The row's Revoke follows the language with its texts.
  labels::setPlainText(row->findChild<QPushButton*>(QStringLiteral("storage-sharing-revoke")), text(this, u"Revoke", u"撤销"));
}

void StorageSharingSheet::rebuildLists() {
  // Rows are kept by what they show and its id, so a reload after an invitation, a new link or a
  // revoke leaves the other rows (and a press or focus on their Revoke) where they are.
  struct Entry {
    QString key;
    char32_t icon;
    QString title;
    QString subtitle;
    QString kind;
    QString id;
  };
  QList<Entry> access;
  QList<Entry> links;
  // With no overview loaded, both lists stay empty and the sync below is given no keys.
  if (overview_) {
    const AppStrings& s = strings(this);
    for (const StorageShareGrant& g : overview_->grants) {
      // The title falls back step by step, and empty strings count as missing. An organization
      // grant uses its name or else the general organization text; a user grant uses the name,
      // then the email, then "User only".
      if (g.status != QLatin1String("accepted")) continue;
      QString title;
      if (g.scope == QLatin1String("tenant")) {
        title = g.recipientTenantName && !g.recipientTenantName->isEmpty() ? *g.recipientTenantName : recipientOrgText(this);
      } else if (g.recipientName && !g.recipientName->isEmpty()) {
        title = *g.recipientName;
      } else if (g.recipientEmail && !g.recipientEmail->isEmpty()) {
        title = *g.recipientEmail;
      } else {
        title = userOnlyText(this);
      }
      const QString subtitle = joined({g.recipientEmail.value_or(QString()), expiryPart(this, g.expiresAt)});
      // The prefix keeps a grant and an invitation with the same id apart, as both live in the
      // access list.
      access.append({QStringLiteral("grant:") + g.id, kGrantGlyph, title, subtitle, QStringLiteral("grant"), g.id});
    }
    for (const StorageShareInvitation& i : overview_->invitations) {
      if (i.status != QLatin1String("pending")) continue;
      const QString subtitle = i.scope == QLatin1String("tenant") ? recipientOrgText(this) : userOnlyText(this);
      access.append({QStringLiteral("invitation:") + i.id, kInvitationGlyph, i.email, subtitle, QStringLiteral("invitation"), i.id});
    }
    for (const StorageShareLink& l : overview_->links) {
      if (l.status != QLatin1String("active")) continue;
      // The icon is part of the key because shareRow() sets it only on creation. If a link starts
      // to require a passcode, its key goes from "link:ID:57602" to "link:ID:57612", and a new row
      // with the right icon replaces the old one.
      const char32_t icon = l.passcodeRequired ? kGuardedLinkGlyph : kLinkGlyph;
      const QString subtitle = joined({s.storageAccessCount(l.accessCount, l.maxAccessCount), expiryPart(this, l.expiresAt)});
      links.append({QStringLiteral("link:%1:%2").arg(l.id).arg(uint(icon)), icon, text(this, u"Existing links", u"已有链接"),
                    subtitle, QStringLiteral("link"), l.id});
    }
  }
  for (const auto& [rows, entries] : {std::pair{accessKept_, &access}, std::pair{linkKept_, &links}}) {
    QStringList keys;
    // Holds pointers into the entry lists, which are complete by now; appending to them after this
    // point could leave the pointers dangling. The callbacks below use this table by reference, so
    // they must not be kept beyond this function.
    QHash<QString, const Entry*> byKey;
    for (const Entry& e : *entries) {
      keys.append(e.key);
      byKey.insert(e.key, &e);
    }
    rows->sync(
        keys,
        [&](const QString& key) {
          const Entry* e = byKey.value(key);
          return shareRow(e->icon, e->kind, e->id);
        },
        [&](QWidget* row, const QString& key) {
          if (const Entry* e = byKey.value(key)) updateShareRow(row, e->title, e->subtitle);
        });
    // New rows are shown with the reply that brought them, not a turn later.
    for (const QString& key : keys) {
      if (QWidget* row = rows->row(key)) row->show();
    }
  }
}

// Loads overview_ and redraws the lists. An ordinary failure ends here as a message and is not
// passed on, so an operation that awaits this method continues normally. refreshFinished() is
// emitted only if the sheet is still open and no logic_error occurred.
QCoro::Task<void> StorageSharingSheet::refresh() {
  QPointer<StorageSharingSheet> self(this);
  loading_ = true;
  sync();
  // From here to the open check, only locals are used. They live in the coroutine's own frame, so
  // they stay valid even if the sheet is destroyed during the wait.
  StorageService& service = service_;
  const QString id = artifact_.id;
  std::optional<StorageShareOverview> loaded;
  bool failed = false;
  try {
    loaded = co_await service.loadSharing(id);
  } catch (const std::logic_error&) {
    if (isOpen(self)) {
      loading_ = false;
      sync();
    }
    throw;
  } catch (const std::exception&) {
    failed = true;
  }
  if (!isOpen(self)) co_return;
  if (loaded) {
    // overview_ is replaced before rebuildLists() and the final sync(), as both read it.
    overview_ = std::move(loaded);
    rebuildLists();
  }
  // A failed load keeps the lists of the last one.
  if (failed) message_ = actionFailedText(strings(this));
  loading_ = false;
  sync();
  emit refreshFinished();
}

// Does nothing when another operation runs, the form was not built or the address is blank; in
// these cases operationFinished() is not emitted.
QCoro::Task<void> StorageSharingSheet::invite() {
  if (busy_ || !email_) co_return;
  const QString email = trimWhiteSpace(email_->text());
  if (email.isEmpty()) co_return;
  QPointer<StorageSharingSheet> self(this);
  // Set before the first wait, so a second press meanwhile stops at the test above.
  busy_ = true;
  message_.reset();
  sync();
  StorageService& service = service_;
  Clipboard* clipboard = &clipboard_;
  const QString id = artifact_.id;
  // The choices are copied at the moment of the press, so the request does not depend on the
  // sheet's members once it is waiting.
  const bool canDownload = inviteAllowsDownload_;
  const std::optional<QDateTime> expiry = inviteExpiry_;
  const QString scope = inviteScope_;
  bool failed = false;
  try {
    const StorageShareCreateResult result = co_await service.inviteByEmail(id, canDownload, email, expiry, scope);
    // The invitation's address reaches the clipboard even when the sheet has closed.
    if (result.url) clipboard->setText(*result.url);
    if (isOpen(self)) {
      // Cleared only on success; after a failure the address stays in the field for another try.
      email_->clear();
      // A direct grant is reported as such even if the reply also carries an address.
      if (result.direct) {
        message_ = text(this, u"Access granted directly.", u"授权已直接生效。");
      } else if (result.url) {
        message_ = createdText(this);
      } else {
        // Nothing was copied: say only that it went out.
        message_ = text(this, u"Invitation sent.", u"邀请已发送。");
      }
      sync();
      // Awaited while busy_ is still set, so the buttons stay disabled until the lists show the
      // new entry.
      co_await refresh();
    }
  } catch (const std::logic_error&) {
    if (isOpen(self)) {
      busy_ = false;
      sync();
    }
    throw;
  } catch (const std::exception&) {
    failed = true;
  }
  if (!isOpen(self)) co_return;
  if (failed) message_ = actionFailedText(strings(this));
  busy_ = false;
  sync();
  emit operationFinished();
}

QCoro::Task<void> StorageSharingSheet::createLink() {
  if (busy_ || !maxAccesses_) co_return;
  QPointer<StorageSharingSheet> self(this);
  std::optional<qint64> maximum;
  // A refused limit is reported before busy_ is set and before anything is sent.
  // operationFinished() is still emitted, so a listener sees the attempt end.
  if (!parseMaxAccesses(maxAccesses_->text(), &maximum)) {
    message_ = actionFailedText(strings(this));
    sync();
    emit operationFinished();
    co_return;
  }
  busy_ = true;
  message_.reset();
  sync();
  StorageService& service = service_;
  Clipboard* clipboard = &clipboard_;
  const QString id = artifact_.id;
  const bool canDownload = linkAllowsDownload_;
  const std::optional<QDateTime> expiry = linkExpiry_;
  // Sent as typed whatever the switch says; the service trims it.
  const QString passcode = passcode_->text();
  const bool require = requirePasscode_;
  // Taken before the wait, so the copied label is in the language in use when the button was
  // pressed.
  const QString label = passcodeLabelText(this);
  bool failed = false;
  try {
    const StorageShareCreateResult result =
        co_await service.createShareLink(id, canDownload, expiry, maximum, passcode, require);
    if (isOpen(self)) {
      const QString url = result.url.value_or(QString());
      // With a passcode in the reply, the copied text has two lines, the address and then "label:
      // passcode"; without one, it is the address alone. The passcode comes from the reply and not
      // from the field, which may have been left blank.
      const QString copied = result.passcode ? url + QLatin1Char('\n') + label + QStringLiteral(": ") + *result.passcode : url;
      clipboard->setText(copied);
      message_ = createdText(this);
      sync();
      co_await refresh();
    }
  } catch (const std::logic_error&) {
    if (isOpen(self)) {
      busy_ = false;
      sync();
    }
    throw;
  } catch (const std::exception&) {
    failed = true;
  }
  if (!isOpen(self)) co_return;
  if (failed) message_ = actionFailedText(strings(this));
  busy_ = false;
  sync();
  emit operationFinished();
}

// The arguments are taken by value on purpose: they have to last through the dialog and the
// service call, while the row whose button was pressed may be removed in the meantime.
QCoro::Task<void> StorageSharingSheet::revoke(QString kind, QString shareId) {
  if (busy_) co_return;
  QPointer<StorageSharingSheet> self(this);
  const QString title = text(this, u"Revoke", u"撤销");
  const QString body = text(this, u"Sharing and access", u"分享与权限");
  const QString cancel = text(this, u"Cancel", u"取消");
  // The builder captures only copied strings and not the sheet, so creating the dialog does not
  // depend on the sheet's members.
  AppDialogBuilder builder = [title, body, cancel](QWidget* parent) -> QWidget* {
    const DrevikAppTheme& theme = themeOf(parent);
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("storage-sharing-revoke-confirm"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(16);
    column->addWidget(labels::styledLabel(title, theme.text.titleLarge, &ColorRoles::onSurface));
    column->addWidget(labels::styledLabel(body, theme.text.bodyMedium, &ColorRoles::onSurfaceVariant, {}, true));
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // Answers only while the dialog's route is the current one, so a second click cannot pop the
    // route beneath it.
    auto pop = [box](bool answer) {
      if (Route* route = Navigator::routeOf(box); route && route->isCurrent()) route->navigator()->pop(answer);
    };
    auto* no = new QPushButton(cancel);
    no->setObjectName(QStringLiteral("storage-sharing-revoke-cancel"));
    setButtonVariant(no, ButtonVariant::text);
    QObject::connect(no, &QPushButton::clicked, box, [pop] { pop(false); });
    auto* yes = new QPushButton(title);
    yes->setObjectName(QStringLiteral("storage-sharing-revoke-yes"));
    setButtonVariant(yes, ButtonVariant::filled);
    QObject::connect(yes, &QPushButton::clicked, box, [pop] { pop(true); });
    row->addWidget(no);
    row->addWidget(yes);
    column->addLayout(row);
    return box;
  };
  const std::optional<bool> answer = co_await showAppDialog<bool>(this, std::move(builder));
  if (!isOpen(self)) co_return;
  // Closing the dialog without a choice gives no value and counts as a refusal. busy_ is tested
  // again because it is not set while the dialog is open, so another operation may have started
  // since the first test.
  if (!answer.value_or(false) || busy_) {
    emit operationFinished();
    co_return;
  }
  busy_ = true;
  sync();
  StorageService& service = service_;
  const QString id = artifact_.id;
  bool failed = false;
  try {
    // The kind is the string rebuildLists() gave the row: "grant", "invitation" or "link". The
    // service receives it unchanged, so those strings are part of its contract.
    co_await service.revokeShare(id, kind, shareId);
    if (isOpen(self)) co_await refresh();
  } catch (const std::logic_error&) {
    if (isOpen(self)) {
      busy_ = false;
      sync();
    }
    throw;
  } catch (const std::exception&) {
    failed = true;
  }
  if (!isOpen(self)) co_return;
  if (failed) message_ = actionFailedText(strings(this));
  busy_ = false;
  sync();
  emit operationFinished();
}

// Asks for a day and then for a time in two dialogs, one after the other. Cancelling either one
// returns the value passed in, so a half-finished choice changes nothing.
QCoro::Task<std::optional<QDateTime>> StorageSharingSheet::pickExpiry(std::optional<QDateTime> current) {
  QPointer<StorageSharingSheet> self(this);
  const QDateTime now = localNow();
  const QDate today = now.date();
  // The calendar runs from today to the end of the tenth year ahead: any day in 2030 gives 31
  // December 2040.
  const QDate last(today.year() + 10, 12, 31);
  // Without an earlier choice the calendar starts a week ahead, so 28 January suggests 4 February.
  QDate initialDate = current ? current->toLocalTime().date() : now.addDays(7).date();
  // An expiry picked earlier on a day that has passed since starts the picker at today.
  if (initialDate < today) initialDate = today;

  // The dialog belongs to the window, which can be destroyed during the wait; the QPointer then
  // becomes null and the code below skips the dialog.
  QPointer<QDialog> dateDialog = new QDialog(window());
  dateDialog->setObjectName(QStringLiteral("storage-sharing-date-dialog"));
  dateDialog->setWindowModality(Qt::WindowModal);
  {
    auto* column = new QVBoxLayout(dateDialog);
    auto* calendar = new QCalendarWidget;
    calendar->setObjectName(QStringLiteral("storage-sharing-calendar"));
    calendar->setDateRange(today, last);
    calendar->setSelectedDate(initialDate);
    column->addWidget(calendar);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->setObjectName(QStringLiteral("storage-sharing-date-buttons"));
    connect(buttons, &QDialogButtonBox::accepted, dateDialog.data(), &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dateDialog.data(), &QDialog::reject);
    column->addWidget(buttons);
  }
  // open() returns at once and does not block the event loop; the coroutine is resumed by the
  // finished signal.
  dateDialog->open();
  const int dateResult = co_await qCoro(dateDialog.data(), &QDialog::finished);
  std::optional<QDate> picked;
  if (dateDialog) {
    if (dateResult == QDialog::Accepted) {
      picked = dateDialog->findChild<QCalendarWidget*>(QStringLiteral("storage-sharing-calendar"))->selectedDate();
    }
    // Deletion is left to the event loop, because the code may be running from within the dialog's
    // own finished signal.
    dateDialog->deleteLater();
  }
  if (!picked || !isOpen(self)) co_return current;

  QPointer<QDialog> timeDialog = new QDialog(window());
  timeDialog->setObjectName(QStringLiteral("storage-sharing-time-dialog"));
  timeDialog->setWindowModality(Qt::WindowModal);
  {
    auto* column = new QVBoxLayout(timeDialog);
    auto* time = new QTimeEdit;
    time->setObjectName(QStringLiteral("storage-sharing-time"));
    time->setDisplayFormat(QStringLiteral("HH:mm"));
    // An earlier expiry keeps its hour and minute, while a new one starts at 23:59, so that the
    // chosen day counts almost to its end.
    const QTime initial = current ? QTime(current->toLocalTime().time().hour(), current->toLocalTime().time().minute())
                                  : QTime(23, 59);
    time->setTime(initial);
    column->addWidget(time);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->setObjectName(QStringLiteral("storage-sharing-time-buttons"));
    connect(buttons, &QDialogButtonBox::accepted, timeDialog.data(), &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, timeDialog.data(), &QDialog::reject);
    column->addWidget(buttons);
  }
  timeDialog->open();
  const int timeResult = co_await qCoro(timeDialog.data(), &QDialog::finished);
  std::optional<QTime> pickedTime;
  if (timeDialog) {
    if (timeResult == QDialog::Accepted) {
      const QTime t = timeDialog->findChild<QTimeEdit*>(QStringLiteral("storage-sharing-time"))->time();
      // The field shows only hours and minutes, so the seconds are set to zero to store exactly
      // what was displayed.
      pickedTime = QTime(t.hour(), t.minute(), 0);
    }
    timeDialog->deleteLater();
  }
  if (!pickedTime) co_return current;
  // Day and time were picked as local values and are stored as such. Whether the sheet is still
  // open is left to pickInto() to check.
  co_return QDateTime(*picked, *pickedTime, Qt::LocalTime);
}

// busy_ is tested but not set, since choosing a date involves no service call. After a cancel the
// expiry read at the start is written back, which leaves the shown value as it was.
QCoro::Task<void> StorageSharingSheet::pickInto(bool link) {
  if (busy_) co_return;
  QPointer<StorageSharingSheet> self(this);
  const std::optional<QDateTime> current = link ? linkExpiry_ : inviteExpiry_;
  const std::optional<QDateTime> picked = co_await pickExpiry(current);
  if (!isOpen(self)) co_return;
  (link ? linkExpiry_ : inviteExpiry_) = picked;
  sync();
}

}  // namespace vorlix
