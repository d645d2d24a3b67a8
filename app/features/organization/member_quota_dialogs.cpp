/*
 * Builds two modal dialogs for one organization member: a form that edits spending limits, and a
 * read-only view of spending. The quota form keeps its state in its own widgets plus a saving flag
 * and an error, and redraw() brings visibility and enabled state in line with them. Saving parses
 * the fields, turns credits into dollars, awaits the callback given by the caller and pops the
 * route with true. The activity view replaces its whole content widget on each redraw, choosing
 * between spinner, error and figures. Both coroutines hold a QPointer to their dialog, because it
 * can be destroyed while they wait.
 */
#include "app/features/organization/member_quota_dialogs.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <stdexcept>

#include "app/core/async/launch.h"
#include "app/core/text/app_strings.h"
#include "app/core/text/credits.h"
#include "app/core/text/white_space.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/history_controls.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/organization/org_management_rules.h"
#include "app/features/organization/org_management_service.h"
#include "app/platform/app_dialog.h"
#include "app/platform/navigator.h"

namespace vorlix {
namespace {

using labels::styledLabel;

constexpr char32_t kRetryGlyph = 0xE145;  // refresh-cw

QString text(const QWidget* w, const char16_t* english, const char16_t* chinese) {
  return pickText(w, QStringView(english), QStringView(chinese));
}

// Pops only when the widget's route is the current one. A save that finishes after the dialog was
// dismissed, or while another route lies on top, therefore can't close the wrong route. A widget
// without a route is a no-op.
void closeWith(QWidget* from, const QVariant& value) {
  if (Route* route = Navigator::routeOf(from); route && route->isCurrent()) route->navigator()->pop(value);
}

// The input hint only steers on-screen keyboards and doesn't restrict typing, so submit() still
// has to validate the text. The field is created without a parent and gets one when the caller
// adds it to a layout.
QLineEdit* numberField(const QString& name, const QString& value, const QString& hint) {
  auto* field = new QLineEdit(value);
  field->setObjectName(name);
  field->setPlaceholderText(hint);
  field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
  return field;
}

}  // namespace

// ---- quota dialog

MemberQuotaDialog::MemberQuotaDialog(MemberQuotaMember member, bool personal, Save save, QWidget* parent)
    : QWidget(parent), member_(std::move(member)), personal_(personal), save_(std::move(save)) {
  setObjectName(QStringLiteral("member-quota-dialog"));
  const DrevikAppTheme& theme = themeOf(this);
  const ColorRoles& c = theme.colors;
  const AppStrings& s = strings(this);
  // A member without a stored config is edited as a default-constructed one; hasConfig keeps the
  // difference for the LLM field below.
  const MemberQuotaConfig config = member_.config.value_or(MemberQuotaConfig{});
  const bool hasConfig = member_.config.has_value();

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 20);
  column->setSpacing(10);
  auto* title = styledLabel(s.memberQuotaEditTitle(personal_, member_.label()), theme.text.titleLarge, c.onSurface);
  title->setObjectName(QStringLiteral("member-quota-title"));
  title->setWordWrap(true);
  column->addWidget(title);

  auto addField = [&](const QString& label, QLineEdit* field) {
    column->addWidget(styledLabel(label, theme.text.labelLarge, c.onSurface));
    column->addWidget(field);
  };
  // The state is set before toggled is connected. In the other order, a switch that starts out on
  // would run redraw() during construction, while widgets it dereferences are still null.
  auto addSwitch = [&](const QString& name, const QString& label, bool on) {
    auto* box = new QCheckBox(label);
    box->setObjectName(name);
    box->setChecked(on);
    connect(box, &QCheckBox::toggled, this, [this] { redraw(); });
    column->addWidget(box);
    return box;
  };
  // Only a missing limit gives empty text. A stored limit of 0 still goes through editableCredits,
  // so it isn't mistaken for "no cap".
  auto credits = [](const std::optional<double>& usd) { return usd ? editableCredits(*usd) : QString(); };
  quota_ = numberField(QStringLiteral("member-quota-llm"), hasConfig ? credits(config.quotaUsd) : QString(), s.noCap);
  addField(text(this, u"LLM quota (credits)", u"LLM 配额（积分）"), quota_);
  hardCap_ = addSwitch(QStringLiteral("member-quota-hard-cap"),
                       text(this, u"LLM hard cap (block at gateway)", u"LLM 硬上限（在网关拦截）"), config.hardCap);
  computeQuota_ = numberField(QStringLiteral("member-quota-compute"), credits(config.computeQuotaUsd), s.noCap);
  addField(text(this, u"Compute limit (credits)", u"算力上限（积分）"), computeQuota_);
  computeHardCap_ = addSwitch(QStringLiteral("member-quota-compute-hard-cap"),
                              text(this, u"Compute hard cap (stop instances at the limit)", u"算力硬上限（到顶即停实例）"),
                              config.computeHardCap);
  // Storage is held in GB on both sides, so unlike the two spending limits it isn't converted to
  // or from credits.
  storageQuota_ = numberField(QStringLiteral("member-quota-storage"),
                              config.storageQuotaGb ? org::amountText(*config.storageQuotaGb) : QString(), s.noCap);
  addField(text(this, u"Artifact storage limit (GB)", u"产物存储上限（GB）"), storageQuota_);
  storageHardCap_ = addSwitch(QStringLiteral("member-quota-storage-hard-cap"),
                              text(this, u"Artifact storage hard cap (block new uploads at the limit)",
                                   u"产物存储硬上限（到顶后禁止新上传）"),
                              config.storageHardCap);
  frozen_ = addSwitch(QStringLiteral("member-quota-frozen"),
                      personal_ ? text(this, u"Pause all my spending", u"暂停我的所有消费")
                                : text(this, u"Frozen (block new spend and Artifact uploads)", u"冻结（拦截新消费和产物上传）"),
                      config.status == MemberQuotaStatus::frozen);

  auto* note = styledLabel(
      personal_ ? text(this,
                       u"Pause blocks new spend requests and Artifact uploads. Each hard cap applies only to its own "
                       u"usage category; running tasks finish normally.",
                       u"暂停会拦截新的消费请求和产物上传；各项硬上限只影响对应类别，正在运行的任务会正常完成。")
                : text(this,
                       u"Freeze blocks new member spend and Artifact uploads. LLM, compute, and Artifact storage hard "
                       u"caps apply independently; running tasks finish and are billed normally.",
                       u"冻结会拦截成员的新消费和产物上传。LLM、算力与产物存储硬上限分别独立生效；正在运行的任务会跑完并照常计费。"),
      theme.text.bodySmall, c.onSecondaryContainer);
  note->setObjectName(QStringLiteral("member-quota-note"));
  note->setWordWrap(true);
  // HexArgb keeps the colour's alpha channel, which the default name() format would drop.
  note->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 10px; padding: 10px; }")
                          .arg(c.secondaryContainer.name(QColor::HexArgb)));
  column->addWidget(note);
  // In personal mode tags_ stays null. redraw() tests the pointer and submit() tests personal_
  // before either touches it.
  if (!personal_) {
    tags_ = new QLineEdit(config.tags.join(QStringLiteral(", ")));
    tags_->setObjectName(QStringLiteral("member-quota-tags"));
    addField(text(this, u"Tags (comma-separated)", u"标签（逗号分隔）"), tags_);
  }
  auto* hint = styledLabel(text(this,
                                u"Leave quota empty and turn all switches off = no limit (use this to clear limits / "
                                u"unfreeze a member).",
                                u"留空配额并关闭所有开关 = 无限制（用于清除限制 / 解冻成员）。"),
                           theme.text.bodySmall, labels::mutedTextColor(c));
  hint->setWordWrap(true);
  column->addWidget(hint);
  clear_ = new QPushButton(text(this, u"Clear all limits", u"清除所有限制"));
  clear_->setObjectName(QStringLiteral("member-quota-clear"));
  setButtonVariant(clear_, ButtonVariant::text);
  // This only resets the form. Nothing is stored until the user presses Save.
  connect(clear_, &QPushButton::clicked, this, [this] { clearLimits(); });
  column->addWidget(clear_, 0, Qt::AlignLeft);
  errorLabel_ = styledLabel(QString(), theme.text.bodySmall, c.error);
  errorLabel_->setObjectName(QStringLiteral("member-quota-error"));
  errorLabel_->setWordWrap(true);
  column->addWidget(errorLabel_);

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  cancel_ = new QPushButton(text(this, u"Cancel", u"取消"));
  cancel_->setObjectName(QStringLiteral("member-quota-cancel"));
  setButtonVariant(cancel_, ButtonVariant::text);
  // An empty QVariant carries no result, which showMemberQuotaDialog() reports as false.
  connect(cancel_, &QPushButton::clicked, this, [this] { closeWith(this, QVariant()); });
  actions->addWidget(cancel_);
  saveButton_ = new QPushButton(text(this, u"Save", u"保存"));
  saveButton_->setObjectName(QStringLiteral("member-quota-save"));
  setButtonVariant(saveButton_, ButtonVariant::filled);
  connect(saveButton_, &QPushButton::clicked, this, [this] { launch(submit(), QStringLiteral("[organization]")); });
  // The button gets a layout of its own so that the spinner sits centred inside it, where the
  // label is otherwise drawn.
  auto* saveRow = new QHBoxLayout(saveButton_);
  saveRow->setContentsMargins(0, 0, 0, 0);
  saveProgress_ = new ProgressSpinner(16, saveButton_);
  saveProgress_->setObjectName(QStringLiteral("member-quota-saving"));
  saveRow->addWidget(saveProgress_, 0, Qt::AlignCenter);
  actions->addWidget(saveButton_);
  column->addLayout(actions);
  // Has to come last, since redraw() dereferences nearly all the widgets created above.
  redraw();
}

// Reads the answer from the visibility redraw() gave the clear button. isHidden() reports that
// explicit setting even before the dialog is on screen, whereas isVisible() would be false until
// all the ancestors are shown.
bool MemberQuotaDialog::hasLimits() const { return clear_ && !clear_->isHidden(); }

// Applies the current state to the existing widgets without rebuilding them, so typed text
// survives. It must be called after each change to saving_ or error_.
void MemberQuotaDialog::redraw() {
  // Fields holding only white space count as empty, so "  " with all switches off hides the clear
  // button. A typed 0 counts as a limit, because the test is on the text and not on its value.
  // Tags aren't limits and are left out.
  const bool limits = !trimWhiteSpace(quota_->text()).isEmpty() || !trimWhiteSpace(computeQuota_->text()).isEmpty() ||
                      !trimWhiteSpace(storageQuota_->text()).isEmpty() || hardCap_->isChecked() ||
                      computeHardCap_->isChecked() || storageHardCap_->isChecked() || frozen_->isChecked();
  clear_->setVisible(limits);
  errorLabel_->setVisible(error_.has_value());
  errorLabel_->setText(error_.value_or(QString()));
  // The whole form is locked during a save, Cancel included, so the values on screen stay the ones
  // that were sent.
  for (QWidget* w : std::initializer_list<QWidget*>{quota_, computeQuota_, storageQuota_, hardCap_, computeHardCap_,
                                                    storageHardCap_, frozen_, clear_, cancel_, saveButton_}) {
    w->setEnabled(!saving_);
  }
  if (tags_) tags_->setEnabled(!saving_);
  // While saving the button shows a ring in place of its label.
  saveButton_->setText(saving_ ? QString() : text(this, u"Save", u"保存"));
  saveProgress_->setVisible(saving_);
}

// Empties the three limits and the four switches, then drops an earlier error. Tags are kept,
// because they don't restrict anything.
void MemberQuotaDialog::clearLimits() {
  quota_->clear();
  computeQuota_->clear();
  storageQuota_->clear();
  for (QCheckBox* box : {hardCap_, computeHardCap_, storageHardCap_, frozen_}) {
    // Without the blocker, each switch that was on would trigger its own redraw() through toggled;
    // the single call at the end covers them all.
    const QSignalBlocker quiet(box);
    box->setChecked(false);
  }
  error_.reset();
  redraw();
}

// Validates, locks the form, builds the update, awaits save_ and then either closes the dialog or
// unlocks it with an error. Everything is read from the widgets before the await, since they may
// be gone after it.
QCoro::Task<void> MemberQuotaDialog::submit() {
  // Ignores a second call while a save is running, so one dialog can't send two updates at once.
  if (saving_) co_return;
  const org::ParsedLimit quota = org::parseNonNegative(quota_->text());
  const org::ParsedLimit compute = org::parseNonNegative(computeQuota_->text());
  const org::ParsedLimit storage = org::parseNonNegative(storageQuota_->text());
  // One bad field rejects the whole form. This happens before saving_ is set, so the fields stay
  // enabled and can be corrected.
  if (!quota.valid || !compute.valid || !storage.valid) {
    error_ = text(this, u"Enter a valid number greater than or equal to 0.", u"请输入大于或等于 0 的有效数值。");
    redraw();
    co_return;
  }
  QPointer<MemberQuotaDialog> self(this);
  saving_ = true;
  error_.reset();
  redraw();
  MemberQuotaUpdate update;
  // A field without a value leaves the optional unset, and toJson() then writes null. An entered 0
  // is a value and goes out as a limit of zero.
  if (quota.value) update.quotaUsd = creditsToUsd(*quota.value);
  update.hardCap = hardCap_->isChecked();
  if (compute.value) update.computeQuotaUsd = creditsToUsd(*compute.value);
  update.computeHardCap = computeHardCap_->isChecked();
  update.storageQuotaGb = storage.value;
  update.storageHardCap = storageHardCap_->isChecked();
  update.status = frozen_->isChecked() ? MemberQuotaStatus::frozen : MemberQuotaStatus::active;
  // The update always carries a tag list, and the personal form has no field for it. The stored
  // tags are passed back unchanged, because an empty list would be sent otherwise.
  update.tags = personal_ ? member_.config.value_or(MemberQuotaConfig{}).tags : org::splitTags(tags_->text());
  bool saved = false;
  try {
    co_await save_(std::move(update));
    saved = true;
  } catch (const std::logic_error&) {
    throw;
  } catch (const std::exception&) {
    saved = false;
  }
  // The dialog may have been destroyed during the await. No member can be touched before this
  // test.
  if (!self) co_return;
  if (saved) {
    saving_ = false;
    closeWith(this, true);
    co_return;
  }
  // The failure's own text is not shown; what was entered stays.
  error_ = text(this, u"Failed to save quota. Please try again.", u"保存配额失败，请重试。");
  saving_ = false;
  redraw();
}

// ---- activity dialog

MemberActivityDialog::MemberActivityDialog(MemberQuotaMember member, OrgManagementService& service, QWidget* parent)
    : QWidget(parent), member_(std::move(member)), service_(service) {
  setObjectName(QStringLiteral("member-activity-dialog"));
  const DrevikAppTheme& theme = themeOf(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 20);
  column->setSpacing(12);
  auto* title = styledLabel(text(this, u"Activity", u"活动") + QStringLiteral(" — ") + member_.label(),
                            theme.text.titleLarge, theme.colors.onSurface);
  title->setObjectName(QStringLiteral("member-activity-title"));
  title->setWordWrap(true);
  column->addWidget(title);
  // An empty slot that redraw() fills. The stretch gives it the spare height, which keeps the
  // close button at the bottom.
  body_ = new QVBoxLayout;
  column->addLayout(body_, 1);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* close = new QPushButton(strings(this).close);
  close->setObjectName(QStringLiteral("member-activity-close"));
  setButtonVariant(close, ButtonVariant::text);
  connect(close, &QPushButton::clicked, this, [this] { closeWith(this, QVariant()); });
  actions->addWidget(close);
  column->addLayout(actions);
  redraw();
  // A QCoro task starts running at once, up to its first suspension. load() therefore calls
  // redraw() from inside this constructor, and body_ has to exist by now.
  launch(load(), QStringLiteral("[organization]"));
}

// Used for the first load and for retry. Clearing error_ before the redraw lets the spinner
// replace an earlier error message.
QCoro::Task<void> MemberActivityDialog::load() {
  QPointer<MemberActivityDialog> self(this);
  loading_ = true;
  error_.reset();
  redraw();
  std::optional<MemberActivity> result;
  std::optional<QString> failure;
  try {
    result = co_await service_.loadMemberActivity(member_.userId);
  } catch (const std::logic_error&) {
    throw;
  } catch (const std::exception& error) {
    failure = org::friendlyError(error);
  }
  if (!self) co_return;
  // A failed reload keeps the figures from an earlier success, and redraw() then goes on showing
  // them instead of the error.
  if (result) activity_ = std::move(result);
  error_ = failure;
  loading_ = false;
  redraw();
}

// Throws away the previous content and builds a new one. The spinner and the error appear only
// while there are no figures; once activity_ is set, it wins over both.
void MemberActivityDialog::redraw() {
  const DrevikAppTheme& theme = themeOf(this);
  const ColorRoles& c = theme.colors;
  const AppStrings& s = strings(this);
  if (content_) {
    // Detaching takes the old content out of the layout immediately, so it never shares the space
    // with the new one. Deletion is deferred because the retry button's click leads here through
    // load(), and deleting the button inside its own signal would crash.
    content_->hide();
    content_->setParent(nullptr);
    content_->deleteLater();
  }
  QWidget* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  if (loading_ && !activity_) {
    content->setObjectName(QStringLiteral("member-activity-loading"));
    column->addWidget(new ProgressSpinner(28, content), 0, Qt::AlignCenter);
  } else if (error_ && !activity_) {
    content->setObjectName(QStringLiteral("member-activity-error"));
    auto* message = styledLabel(*error_, theme.text.bodyMedium, c.onSurface);
    message->setObjectName(QStringLiteral("member-activity-error-message"));
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignCenter);
    column->addWidget(message);
    auto* retry = new QPushButton(AppIcon::icon(kRetryGlyph), s.retry);
    retry->setObjectName(QStringLiteral("member-activity-retry"));
    setButtonVariant(retry, ButtonVariant::outlined);
    connect(retry, &QPushButton::clicked, this, [this] { launch(load(), QStringLiteral("[organization]")); });
    column->addWidget(retry, 0, Qt::AlignHCenter);
  } else {
    // Also reached by the constructor's first redraw, when nothing is loading, failed or loaded
    // yet; a default-constructed activity stands in until load() switches to the spinner.
    const MemberActivity activity = activity_.value_or(MemberActivity{});
    content->setObjectName(QStringLiteral("member-activity-content"));
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget;
    auto* rows = new QVBoxLayout(inner);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    auto* total = styledLabel(text(this, u"Total this cycle:", u"本周期合计：") + QLatin1Char(' ') +
                                  formatCredits(activity.totalUsd, s.creditsUnit),
                              theme.text.titleSmall, c.onSurface);
    total->setObjectName(QStringLiteral("member-activity-total"));
    rows->addWidget(total);
    // Adds a heading and one row per entry, in the order given. The heading's object name also
    // names the rows: "member-activity-by-day" gives "member-activity-by-day-row". An empty list
    // leaves just the heading.
    auto section = [&](const QString& name, const QString& heading, const QList<std::pair<QString, double>>& entries) {
      rows->addSpacing(8);
      auto* title = styledLabel(heading, theme.text.labelLarge, c.onSurface);
      title->setObjectName(name);
      rows->addWidget(title);
      for (const auto& [label, usd] : entries) {
        auto* line = new QWidget;
        line->setObjectName(name + QStringLiteral("-row"));
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(0, 0, 0, 0);
        auto* left = styledLabel(label, theme.text.bodyMedium, c.onSurface);
        left->setObjectName(QStringLiteral("label"));
        auto* right = styledLabel(formatCredits(usd, s.creditsUnit), theme.text.bodyMedium, c.onSurface);
        right->setObjectName(QStringLiteral("amount"));
        h->addWidget(left, 1);
        h->addWidget(right);
        rows->addWidget(line);
      }
    };
    // Days and models are reduced to the same label and amount pairs so that one lambda can draw
    // both.
    QList<std::pair<QString, double>> days;
    for (const MemberDayActivity& day : activity.byDay) days.append({day.day, day.usd});
    QList<std::pair<QString, double>> models;
    for (const MemberModelActivity& model : activity.byModel) models.append({model.model, model.usd});
    section(QStringLiteral("member-activity-by-day"), text(this, u"By day", u"按天"), days);
    section(QStringLiteral("member-activity-by-model"), text(this, u"By model", u"按模型"), models);
    // Takes up the spare height, so a short list stays at the top of the scroll area instead of
    // spreading out.
    rows->addStretch(1);
    scroll->setWidget(inner);
    column->addWidget(scroll);
  }
  content_ = content;
  body_->addWidget(content);
  // Must follow addWidget(), which gives the content its parent. Shown before that, it would open
  // as a window of its own.
  content->show();
}

QCoro::Task<bool> showMemberQuotaDialog(QWidget* context, MemberQuotaMember member, bool personal,
                                        MemberQuotaDialog::Save save) {
  // The lambda isn't mutable, so its captures are const and each call copies them into the new
  // dialog instead of moving them out.
  AppDialogBuilder builder = [member = std::move(member), personal, save = std::move(save)](QWidget* parent) -> QWidget* {
    return new MemberQuotaDialog(member, personal, save, parent);
  };
  const AppDialogOptions options;
  QCoro::Task<std::optional<bool>> shown = showAppDialog<bool>(context, std::move(builder), options);
  const std::optional<bool> result = co_await std::move(shown);
  // Closing without a value, as Cancel does, counts as not saved.
  co_return result.value_or(false);
}

QCoro::Task<void> showMemberActivityDialog(QWidget* context, MemberQuotaMember member, OrgManagementService& service) {
  // The service is captured by reference and kept as one by the dialog, so it must outlive both
  // the dialog and a load still in progress.
  AppDialogBuilder builder = [member = std::move(member), &service](QWidget* parent) -> QWidget* {
    return new MemberActivityDialog(member, service, parent);
  };
  const AppDialogOptions options;
  QCoro::Task<QVariant> shown = showAppDialogValue(context, std::move(builder), options);
  co_await std::move(shown);
}

}  // namespace vorlix
