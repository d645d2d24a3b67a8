/*
 * Shows a signed-in user's API keys under status tabs and lets them create, copy and revoke keys.
 * Actions change the page's state (records, chosen tab, error and busy marks) and then call
 * render(), which picks the view and brings tabs and cards in line with it. Loading, creating and
 * revoking are coroutines that check whether the page still exists before they touch it after a
 * wait; a successful create or revoke loads the list again. The widgets are built once, before the
 * first render, and get their texts afterwards, so a language change reaches them too.
 */
#include "app/features/api_keys/api_keys_page.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/core/widgets/styled_labels.h"
#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/text/app_strings.h"
#include "app/core/text/credits.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/history_controls.h"
#include "app/core/widgets/flow_layout.h"
#include "app/features/developer/api_key_service.h"
#include "app/platform/app_dialog.h"
#include "app/platform/clipboard.h"
#include "app/platform/desktop/desktop_section_layout.h"
#include "app/platform/navigator.h"
#include "app/platform/keyed_rows.h"
#include "app/platform/refresh_shortcut.h"
#include "app/platform/system/clock.h"

namespace vorlix {
namespace {

using api_key_labels::StatusTab;

// The order in which build() makes the tabs, and so their order in the column.
constexpr StatusTab kTabs[] = {StatusTab::active, StatusTab::expired, StatusTab::revoked, StatusTab::all};

constexpr char32_t kKeyGlyph = 0xE0FD;      // key
constexpr char32_t kPlusGlyph = 0xE13D;     // plus
constexpr char32_t kRefreshGlyph = 0xE145;  // refresh-cw
constexpr char32_t kCopyGlyph = 0xE09E;     // copy
constexpr char32_t kCircleGlyph = 0xE076;   // circle
constexpr char32_t kRevokeGlyph = 0xE1B2;   // x

// The status colours the badge shows; they mean the same in both themes.
const QColor kActiveColor(0x4C, 0xAF, 0x50);
const QColor kExpiredColor(0xFF, 0x98, 0x00);

const QString kTag = QStringLiteral("[api-keys]");

// The theme's muted text colour (on-surface at 62 % was under 4.5:1 on white).
QColor mutedColor(const DrevikAppTheme& theme) { return labels::mutedTextColor(theme.colors); }

// The status colour as text and dot on its pale pill: on a light surface the hue is taken
// darker until it reads at `target` there.
QColor readableOn(const QColor& color, const QColor& surface, double target = 4.5) {
  // The same mix that StatusBadge paints, 10 % of the colour over the surface, worked out as an
  // opaque colour so that contrast can be measured against it. A change of the badge's alpha has
  // to be made here too.
  const QColor pill = QColor::fromRgbF(surface.redF() * 0.9 + color.redF() * 0.1, surface.greenF() * 0.9 + color.greenF() * 0.1,
                                       surface.blueF() * 0.9 + color.blueF() * 0.1);
  // Relative luminance as WCAG defines it: each channel is made linear before the weights are
  // applied.
  auto luminance = [](const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  auto contrast = [&](const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
  };
  QColor text = color;
  // On a white surface the active green starts at roughly 2.5:1 against its pill, so it is
  // darkened step by step until it reaches 4.5:1. On a dark pill the steps go lighter instead. The
  // limit of 16 ends the loop where the target can't be reached, for instance with black, which
  // lighter() leaves black.
  for (int i = 0; i < 16 && contrast(text, pill) < target; ++i) text = luminance(pill) > 0.4 ? text.darker(115) : text.lighter(115);
  return text;
}

using labels::setTextColor;

QLabel* label(const QString& text, QWidget* parent, const TextStyle* style = nullptr,
              const char* name = nullptr) {
  auto* l = new QLabel(text, parent);
  // Key names and server texts are shown as typed, never as markup.
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  // Without a style the label keeps the font it has; several callers then set one themselves
  // whenever the theme changes.
  if (style) l->setFont(style->font(l->font()));
  if (name) l->setObjectName(QString::fromLatin1(name));
  return l;
}

QFont monospace(const QFont& base) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // A QFont has its size either in pixels or in points and reports -1 for the other unit, so the
  // size is copied in the unit the base font uses.
  if (base.pixelSize() > 0) {
    font.setPixelSize(base.pixelSize());
  } else {
    font.setPointSizeF(base.pointSizeF());
  }
  return font;
}

// The filter behind a tab. No value means that records of any status belong to it, which is how
// tabCount and visibleKeysForTab read it.
std::optional<ApiKeyStatus> statusOfTab(StatusTab tab) {
  switch (tab) {
    case StatusTab::active: return ApiKeyStatus::active;
    case StatusTab::expired: return ApiKeyStatus::expired;
    case StatusTab::revoked: return ApiKeyStatus::revoked;
    case StatusTab::all: break;
  }
  return std::nullopt;
}

// Lets a card's badge use the same word as the tab its record is listed under. It never answers
// StatusTab::all.
StatusTab tabOfStatus(ApiKeyStatus status) {
  switch (status) {
    case ApiKeyStatus::expired: return StatusTab::expired;
    case ApiKeyStatus::revoked: return StatusTab::revoked;
    case ApiKeyStatus::active: break;
  }
  return StatusTab::active;
}

// The pill with the status: a small dot and the label, on the colour at 10 %. Its colours follow
// the theme by themselves; the card sets the label.
class StatusBadge : public QWidget {
 public:
  // The status is fixed for the badge's lifetime. That suffices because updateList keys its cards
  // by id and status, so a changed status gets a new card and with it a new badge.
  StatusBadge(ApiKeyStatus status, QWidget* parent) : QWidget(parent), status_(status) {
    setObjectName(QStringLiteral("api-key-status"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 3, 10, 3);
    row->setSpacing(5);
    dot_ = new QLabel(this);
    row->addWidget(dot_);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("api-key-status-label"));
    text_->setTextFormat(Qt::PlainText);
    row->addWidget(text_);
    onThemeChange(text_, [this](const DrevikAppTheme& theme) { applyTheme(theme); });
  }
  void setText(const QString& text) {
    if (text_->text() != text) text_->setText(text);
  }
  QString text() const { return text_->text(); }
  QColor color() const { return color_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = color_;
    fill.setAlphaF(0.10);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // A corner radius of half the height rounds the ends completely, whatever height the label's
    // font gives.
    painter.drawRoundedRect(rect(), height() / 2.0, height() / 2.0);
  }

 private:
  ApiKeyStatus status_;
  void applyTheme(const DrevikAppTheme& theme) {
    // Active and expired have fixed hues, while revoked takes the theme's muted colour. The plain
    // hue is kept in color_ for the pill; the dot and the text get a shade of it adjusted to be
    // readable on that pill.
    color_ = status_ == ApiKeyStatus::active    ? kActiveColor
             : status_ == ApiKeyStatus::expired ? kExpiredColor
                                                : labels::mutedTextColor(theme.colors);
    // The small dot is mostly its soft edge: it takes a stronger shade to read as an icon.
    dot_->setPixmap(AppIcon::icon(kCircleGlyph, readableOn(color_, theme.colors.surface, 7.0)).pixmap(7, 7));
    text_->setFont(theme.text.labelSmall.font(text_->font()));
    setTextColor(text_, readableOn(color_, theme.colors.surface));
    // paintEvent reads color_, and assigning a field does not repaint a widget by itself.
    update();
  }

  QColor color_;
  QLabel* dot_;
  QLabel* text_;
};

// One metadata item: a muted small label ("<name>-caption") above the value, 132 px wide. The
// card sets both texts.
QWidget* metadata(const char* name, QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setFixedWidth(132);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  // The joined string is a temporary that lasts to the end of this statement; label() turns it
  // into a QString before that.
  QLabel* caption = label(QString(), box, nullptr, (std::string(name) + "-caption").c_str());
  onThemeChange(caption, [caption](const DrevikAppTheme& theme) {
    caption->setFont(theme.text.labelSmall.font(caption->font()));
    setTextColor(caption, mutedColor(theme));
  });
  column->addWidget(caption);
  QLabel* value = label(QString(), box, nullptr, name);
  onThemeChange(value, [value](const DrevikAppTheme& theme) { value->setFont(theme.text.bodyMedium.font(value->font())); });
  column->addWidget(value);
  return box;
}

// Closes the dialog that holds the widget and hands the value to its navigator. Without a
// navigator above the widget nothing happens.
void popWith(QWidget* from, const QVariant& value) {
  if (Navigator* navigator = Navigator::maybeOf(from)) navigator->pop(value);
}

// Makes the frame shared by the three dialogs: padding, spacing and heading. The caller gets the
// box as the result and its layout through column, which must not be null, and adds its own rows
// below the heading.
QWidget* dialogBox(QWidget* parent, const char* name, const QString& title, QVBoxLayout** column) {
  auto* box = new QWidget(parent);
  box->setObjectName(QString::fromLatin1(name));
  const auto& dialog = themeOf(parent).components.dialog;
  *column = new QVBoxLayout(box);
  (*column)->setContentsMargins(dialog.insetPadding);
  (*column)->setSpacing(16);
  QLabel* heading = label(title, box, &dialog.title);
  (*column)->addWidget(heading);
  return box;
}

QPushButton* button(const QString& text, ButtonVariant variant, QWidget* parent, const char* name = nullptr) {
  auto* b = new QPushButton(text, parent);
  setButtonVariant(b, variant);
  if (name) b->setObjectName(QString::fromLatin1(name));
  return b;
}

// The create dialog: name and description; Create with a blank name does nothing.
AppDialogBuilder createKeyDialog(const AppStrings& s) {
  // The builder runs later, when the dialog is shown, and holds the strings by reference, so they
  // have to outlive the dialog.
  return [&s](QWidget* parent) -> QWidget* {
    QVBoxLayout* column = nullptr;
    QWidget* box = dialogBox(parent, "api-key-create-dialog", pickText(s, u"New key", u"新建密钥"), &column);
    auto* name = new QLineEdit(box);
    name->setObjectName(QStringLiteral("api-key-name-field"));
    name->setPlaceholderText(pickText(s, u"Key name", u"密钥名称"));
    column->addWidget(label(pickText(s, u"Key name", u"密钥名称"), box));
    column->addWidget(name);
    auto* description = new QLineEdit(box);
    description->setObjectName(QStringLiteral("api-key-description-field"));
    description->setPlaceholderText(pickText(s, u"Description", u"描述"));
    column->addWidget(label(pickText(s, u"Description", u"描述"), box));
    column->addWidget(description);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    QPushButton* cancel = button(pickText(s, u"Cancel", u"取消"), ButtonVariant::text, box, "api-key-create-cancel");
    QPushButton* create = button(pickText(s, u"Create", u"创建"), ButtonVariant::filled, box, "api-key-create-submit");
    row->addWidget(cancel);
    row->addWidget(create);
    column->addLayout(row);
    // Cancel passes an empty value, where submit passes a map.
    QObject::connect(cancel, &QPushButton::clicked, box, [box] { popWith(box, {}); });
    auto submit = [box, name, description] {
      // Blanks around the name are dropped before the test, so a name of blanks alone leaves the
      // dialog open. The two map keys used below are the ones ApiKeysPage::createKey reads back.
      const QString trimmedName = name->text().trimmed();
      if (trimmedName.isEmpty()) return;
      popWith(box, QVariantMap{{QStringLiteral("name"), trimmedName},
                               {QStringLiteral("description"), description->text().trimmed()}});
    };
    QObject::connect(create, &QPushButton::clicked, box, submit);
    // Return in the name field does the same as the Create button, including the test for a blank
    // name.
    QObject::connect(name, &QLineEdit::returnPressed, box, submit);
    // The focus is set once control is back in the event loop, because the box is still being
    // built here. With the field as context the call is dropped if the field is destroyed first.
    QTimer::singleShot(0, name, [name] { name->setFocus(Qt::OtherFocusReason); });
    return box;
  };
}

// The one-time reveal of a new key: the full value, "Copy key", "I saved the key".
AppDialogBuilder revealKeyDialog(const AppStrings& s, QString key, Clipboard* clipboard) {
  // The builder owns its copy of the key, while the strings and the clipboard are only referred to
  // and must live as long as the dialog.
  return [&s, key = std::move(key), clipboard](QWidget* parent) -> QWidget* {
    QVBoxLayout* column = nullptr;
    QWidget* box = dialogBox(parent, "api-key-reveal-dialog", pickText(s, u"Key created", u"密钥已创建"), &column);
    column->addWidget(label(pickText(s, u"Save this key now. The full value will not be shown again.",
                                     u"请立即保存密钥，关闭后将无法再次查看完整内容。"),
                            box));
    QLabel* value = label(key, box, nullptr, "api-key-reveal-value");
    value->setFont(monospace(value->font()));
    value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(value);
    auto* copy = button(pickText(s, u"Copy key", u"复制密钥"), ButtonVariant::text, box, "api-key-reveal-copy");
    copy->setIcon(AppIcon::icon(kCopyGlyph));
    // Copies what the label shows, so the text on screen and on the clipboard are the same. The
    // button then keeps its "Copied" text and check mark until the dialog closes.
    QObject::connect(copy, &QPushButton::clicked, copy, [&s, copy, value, clipboard] {
      clipboard->setText(value->text());
      copy->setText(pickText(s, u"Copied", u"已复制"));
      copy->setIcon(AppIcon::icon(LucideGlyph::check));
    });
    auto* row = new QHBoxLayout;
    row->addWidget(copy);
    row->addStretch(1);
    QPushButton* done = button(pickText(s, u"I saved the key", u"我已保存密钥"), ButtonVariant::filled, box,
                               "api-key-reveal-done");
    // Closing lets createKey continue, which has been waiting for this dialog before it loads the
    // list again.
    QObject::connect(done, &QPushButton::clicked, box, [box] { popWith(box, {}); });
    row->addWidget(done);
    column->addLayout(row);
    return box;
  };
}

AppDialogBuilder revokeConfirmDialog(const AppStrings& s) {
  return [&s](QWidget* parent) -> QWidget* {
    QVBoxLayout* column = nullptr;
    QWidget* box = dialogBox(parent, "api-key-revoke-dialog", pickText(s, u"Revoke", u"撤销"), &column);
    column->addWidget(label(pickText(s, u"Revoke this API key? This action cannot be undone.",
                                     u"确定撤销这个 API 密钥吗？撤销后无法恢复。"),
                            box));
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    QPushButton* cancel = button(pickText(s, u"Cancel", u"取消"), ButtonVariant::text, box, "api-key-revoke-cancel");
    QPushButton* confirm = button(pickText(s, u"Revoke", u"撤销"), ButtonVariant::filled, box, "api-key-revoke-confirm");
    // The two buttons answer false and true. The page's revoke() goes on only with true, so a
    // dialog that ends without an answer revokes nothing either.
    QObject::connect(cancel, &QPushButton::clicked, box, [box] { popWith(box, QVariant(false)); });
    QObject::connect(confirm, &QPushButton::clicked, box, [box] { popWith(box, QVariant(true)); });
    row->addWidget(cancel);
    row->addWidget(confirm);
    column->addLayout(row);
    return box;
  };
}

// A button whose icon gives way to a spinner while it is busy.
QPushButton* busyButton(const QString& text, ButtonVariant variant, int spinnerSize, QWidget* parent) {
  // The spinner sits in a layout on the button itself, at the left. It is made once and setBusy
  // shows or hides it, so a button must go through setBusy before its look is right.
  auto* b = new QPushButton(text, parent);
  setButtonVariant(b, variant);
  auto* row = new QHBoxLayout(b);
  row->setContentsMargins(14, 0, 0, 0);
  auto* spinner = new ProgressSpinner(spinnerSize, b);
  // setBusy finds the spinner by this name.
  spinner->setObjectName(QStringLiteral("api-key-spinner"));
  row->addWidget(spinner, 0, Qt::AlignVCenter);
  row->addStretch(1);
  return b;
}

// Disabling the focused button would pass the focus along the chain, and the list would scroll
// to wherever it lands: the button's parent holds it until the button is back.
void setEnabledKeepingPlace(QAbstractButton* b, bool enabled) {
  // Create and refresh share one parent, so the parent remembers the object name of the button
  // that gave up the focus. When refresh is enabled again while create's name is stored, refresh
  // does not take the focus.
  QWidget* holder = b->parentWidget();
  const char* parked = "vorlix.apikeys.parkedFocus";
  // The focus has to move before the button is disabled; afterwards Qt would already have passed
  // it on.
  if (!enabled && b->hasFocus() && holder) {
    holder->setProperty(parked, b->objectName());
    holder->setFocus(Qt::OtherFocusReason);
  }
  b->setEnabled(enabled);
  // The button takes the focus back only while the parent still holds it. If the user has moved
  // elsewhere in the meantime, the focus stays there.
  if (enabled && holder && holder->hasFocus() && holder->property(parked).toString() == b->objectName()) {
    holder->setProperty(parked, QVariant());
    b->setFocus(Qt::OtherFocusReason);
  }
}

// Switches the spinner, the icon and the enabled state together, so a busy button can't be pressed
// a second time. A null button is ignored, and one without a spinner just loses its icon while
// busy.
void setBusy(QPushButton* b, bool busy, char32_t glyph) {
  if (!b) return;
  if (auto* spinner = b->findChild<QWidget*>(QStringLiteral("api-key-spinner"))) spinner->setVisible(busy);
  b->setIcon(busy ? QIcon() : AppIcon::icon(glyph));
  b->setProperty("busy", busy);
  setEnabledKeepingPlace(b, !busy);
}

}  // namespace

// buildCard names the button with this text and updateCard looks it up by the same text, so both
// must get it from here.
QString ApiKeysPageKeys::revoke(const QString& id) { return QStringLiteral("api-key-revoke-") + id; }
QString ApiKeysPageKeys::card(const QString& id) { return QStringLiteral("api-key-card-") + id; }

// The order matters: build() puts its widgets into the layout made first, and load() renders at
// once, which needs those widgets. The last render covers the signed-out page, for which no load
// is started.
ApiKeysPage::ApiKeysPage(AuthSessionController& session, ApiKeyService& service, std::function<void()> onLogin,
                         TabsBuilder leadingTabs, ApiKeysPageFacilities facilities, QWidget* parent)
    : QWidget(parent),
      session_(session),
      service_(service),
      onLogin_(std::move(onLogin)),
      leadingTabs_(std::move(leadingTabs)),
      facilities_(facilities) {
  setObjectName(QStringLiteral("api-keys-page"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  refresh_ = new RefreshShortcut(this, [this] { return load(); });
  build();
  if (signedIn()) {
    // Marked loading before the first look, so it is the spinner.
    loading_ = true;
    launch(load(), kTag);
  }
  render();
}

ApiKeysPage::~ApiKeysPage() = default;

void ApiKeysPage::placeTabsIn(QWidget* box) {
  // From here on render() leaves the page's own column hidden and shows the divider even without
  // leading tabs.
  tabHost_ = box;
  if (!box->layout()) new QVBoxLayout(box);
  // The status tabs move to the host's column; the page's own column stays empty and hidden.
  QLayout* host = box->layout();
  // Adding a widget to a layout of another parent moves it there. Tabs from leadingTabs_ are not
  // in this list and stay where they are.
  for (QWidget* w : ownTabs_) {
    host->addWidget(w);
  }
  render();
}

// Loads anew for a signed-in user. Records already held stay on screen meanwhile, because view()
// answers the list as long as there are any.
void ApiKeysPage::reopen() {
  if (signedIn()) {
    launch(load(), kTag);
  } else {
    render();
  }
}

bool ApiKeysPage::signedIn() const { return session_.isSignedIn(); }

// A clipboard handed in with the facilities takes precedence over the system's.
Clipboard& ApiKeysPage::clipboard() const {
  return facilities_.clipboard ? *facilities_.clipboard : Clipboard::system();
}

void ApiKeysPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The page reads the session when it shows anything anew; a language change is one such time.
  if (event->type() == QEvent::LanguageChange) followLook();
}

void ApiKeysPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Made before it was placed, or hidden (another hub section) over a switch: the look in
  // force now.
  followLook();
}

// Counts over the whole list, whichever tab is selected. With two active keys and one revoked key
// the tabs show 2, 0, 1 and 3.
int ApiKeysPage::tabCount(StatusTab tab) const {
  const std::optional<ApiKeyStatus> status = statusOfTab(tab);
  if (!status) return keys_.size();
  int n = 0;
  for (const ApiKeyRecord& key : keys_) n += key.status == *status ? 1 : 0;
  return n;
}

QList<ApiKeyRecord> ApiKeysPage::visibleKeysForTab(StatusTab tab) const {
  const std::optional<ApiKeyStatus> status = statusOfTab(tab);
  if (!status) return keys_;
  QList<ApiKeyRecord> visible;
  for (const ApiKeyRecord& key : keys_) {
    if (key.status == *status) visible.append(key);
  }
  return visible;
}

// Filters the records already held; no request is sent. Choosing the current tab again does
// nothing.
void ApiKeysPage::selectTab(StatusTab tab) {
  if (selectedTab_ == tab) return;
  selectedTab_ = tab;
  render();
}

// The tabs stay away during a first load and after a failed one. A load that succeeds with no keys
// does show them, with zero counts.
bool ApiKeysPage::tabsShown() const { return signedIn() && (!keys_.isEmpty() || (!loading_ && !error_)); }

// The order of the tests decides. Signed out wins even when records are still held. After that,
// records in hand win over loading and failure, so a reload or an error doesn't replace the list;
// updateList shows the progress bar and the error inside it instead.
ApiKeysPage::View ApiKeysPage::view() const {
  if (!signedIn()) return View::signedOut;
  if (loading_ && keys_.isEmpty()) return View::loading;
  if (error_ && keys_.isEmpty()) return View::failed;
  return View::list;
}

// Runs once, from the constructor. The widgets are made without texts, and followLook() at the end
// fills them in, which it can do only when all of them exist.
void ApiKeysPage::build() {
  leading_ = leadingTabs_ ? leadingTabs_() : QList<QWidget*>();
  // The status tabs, after a divider when something stands above them.
  auto* line = new QFrame;
  line->setObjectName(QStringLiteral("api-key-tabs-divider"));
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  onThemeChange(line, [line](const DrevikAppTheme& theme) {
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, theme.components.divider.color);
    line->setPalette(palette);
  });
  tabsDivider_ = line;
  // The divider goes in first, so it stands above the status tabs here and after placeTabsIn has
  // moved them.
  ownTabs_.append(line);
  for (StatusTab tab : kTabs) {
    auto* t = new DesktopSectionTab(QString(), tab == selectedTab_, [this, tab] { selectTab(tab); });
    t->setObjectName(QStringLiteral("api-key-tab-") + toString(statusOfTab(tab).value_or(ApiKeyStatus::active)));
    // This tab has no status, so the line above gave it the active tab's name; replacing it keeps
    // the names distinct.
    if (tab == StatusTab::all) t->setObjectName(QStringLiteral("api-key-tab-all"));
    tabs_.append({tab, t});
    ownTabs_.append(t);
  }

  // One view per state, made once; the one in force is shown.
  content_ = new QStackedWidget;
  content_->setObjectName(QStringLiteral("api-key-content"));

  signedOutView_ = new QWidget;
  {
    auto* column = new QVBoxLayout(signedOutView_);
    login_ = button(QString(), ButtonVariant::filled, signedOutView_, "api-key-login");
    // The login handler may be empty, in which case the button does nothing.
    connect(login_, &QPushButton::clicked, this, [this] {
      if (onLogin_) onLogin_();
    });
    column->addStretch(1);
    column->addWidget(login_, 0, Qt::AlignHCenter);
    column->addStretch(1);
  }
  content_->addWidget(signedOutView_);

  loadingView_ = new QWidget;
  {
    auto* column = new QVBoxLayout(loadingView_);
    auto* spinner = new ProgressSpinner(28, loadingView_);
    spinner->setObjectName(QStringLiteral("api-key-loading"));
    column->addStretch(1);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    column->addStretch(1);
  }
  content_->addWidget(loadingView_);

  failedView_ = new QWidget;
  failedView_->setObjectName(QStringLiteral("api-key-error-state"));
  {
    auto* column = new QVBoxLayout(failedView_);
    // Has the same object name as the error line inside the list. The two are in different pages
    // of the stack, of which one is shown at a time.
    failedMessage_ = label(QString(), failedView_, nullptr, "api-key-error");
    failedMessage_->setAlignment(Qt::AlignCenter);
    retry_ = button(QString(), ButtonVariant::filled, failedView_, "api-key-retry");
    connect(retry_, &QPushButton::clicked, this, [this] { launch(load(), kTag); });
    column->addStretch(1);
    column->addWidget(failedMessage_);
    column->addWidget(retry_, 0, Qt::AlignHCenter);
    column->addStretch(1);
  }
  content_->addWidget(failedView_);

  listView_ = buildList();
  content_->addWidget(listView_);

  // Tabs supplied by the caller come first and the page's own follow below them.
  QList<QWidget*> tabs = leading_;
  tabs.append(ownTabs_);
  layout_ = new DesktopSectionLayout(tabs, content_, QStringLiteral("api-key-tabs"), this);
  layout()->addWidget(layout_);
  followLook();
}

// Builds the scrolling column from top to bottom: heading, actions, progress, error, empty notice
// and cards. The progress bar, the error and the empty notice are all made here, and updateList
// decides which of them show.
QWidget* ApiKeysPage::buildList() {
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("api-key-list"));
  // The body follows the width of the viewport, so the wrapping labels and the metadata items
  // break to fit instead of scrolling sideways.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget(scroll);
  auto* list = new QVBoxLayout(body);
  list->setContentsMargins(20, 16, 20, 24);
  list->setSpacing(12);

  title_ = label(QString(), body, nullptr, "api-key-title");
  onThemeChange(title_, [title = title_](const DrevikAppTheme& theme) { title->setFont(theme.text.titleLarge.font(title->font())); });
  list->addWidget(title_);
  subtitle_ = label(QString(), body, nullptr, "api-key-subtitle");
  onThemeChange(subtitle_, [subtitle = subtitle_](const DrevikAppTheme& theme) { setTextColor(subtitle, mutedColor(theme)); });
  list->addWidget(subtitle_);

  auto* actionsBox = new QWidget(body);
  auto* actions = new QHBoxLayout(actionsBox);
  actions->setContentsMargins(0, 0, 0, 0);
  create_ = busyButton(QString(), ButtonVariant::filled, 18, actionsBox);
  create_->setObjectName(QStringLiteral("api-key-create"));
  connect(create_, &QPushButton::clicked, this, [this] { launch(createKey(), kTag); });
  actions->addWidget(create_, 1);
  refreshButton_ = new QToolButton(actionsBox);
  refreshButton_->setObjectName(QStringLiteral("api-key-refresh"));
  setButtonVariant(refreshButton_, ButtonVariant::outlined);
  refreshButton_->setIcon(AppIcon::icon(kRefreshGlyph));
  connect(refreshButton_, &QToolButton::clicked, this, [this] { launch(load(), kTag); });
  actions->addWidget(refreshButton_);
  list->addWidget(actionsBox);

  auto* bar = new QProgressBar(body);
  bar->setObjectName(QStringLiteral("api-key-progress"));
  // Equal limits make Qt draw a moving bar without a percentage, as the length of a load isn't
  // known.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setMaximumHeight(4);
  list->addWidget(bar);
  progress_ = bar;
  inlineError_ = label(QString(), body, nullptr, "api-key-error");
  setTextColor(inlineError_, &ColorRoles::error);
  list->addWidget(inlineError_);

  auto* card = new QFrame(body);
  card->setObjectName(QStringLiteral("api-key-empty"));
  setThemeSurface(card, ThemeSurface::card);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(16, 20, 16, 20);
  emptyText_ = label(QString(), card, nullptr, "api-key-empty-text");
  column->addWidget(emptyText_);
  list->addWidget(card);
  empty_ = card;

  auto* cards = new QWidget(body);
  cards->setObjectName(QStringLiteral("api-key-cards"));
  auto* cardsLayout = new QVBoxLayout(cards);
  cardsLayout->setContentsMargins(0, 0, 0, 0);
  cardsLayout->setSpacing(12);
  // updateList takes the parent of cards_ as the widget that holds the cards and can receive the
  // focus, so it has to stay this widget.
  cards_ = new KeyedRows(cardsLayout, 0, cards);
  list->addWidget(cards);
  // Takes up the spare height, so a short list stays at the top.
  list->addStretch(1);
  scroll->setWidget(body);
  return scroll;
}

// Sets the texts that depend on the language alone and leaves those that also depend on records or
// tabs to render().
void ApiKeysPage::followLook() {
  // Colours follow the theme on each widget by itself; the texts are the language's.
  const AppStrings& s = strings(this);
  labels::setPlainText(login_, s.loginLabel);
  labels::setPlainText(retry_, s.retry);
  title_->setText(pickText(s, u"API keys", u"API 密钥"));
  subtitle_->setText(pickText(s, u"Create and manage keys for Vorlix API integrations.",
                              u"创建和管理用于 Vorlix API 集成的密钥。"));
  labels::setPlainText(create_, pickText(s, u"Create key", u"创建密钥"));
  refreshButton_->setToolTip(s.refresh);
  // The button has an icon and no text, so its name for assistive tools has to be set separately
  // from the tool tip.
  refreshButton_->setAccessibleName(s.refresh);
  // The tabs' labels, the empty text and every card follow with the rest.
  render();
}

// Brings the widgets in line with the state and can be called at any time after build(). Pages,
// tabs and texts are compared first, so repeated calls don't disturb what is already right.
void ApiKeysPage::render() {
  const View shown = view();
  QWidget* page = shown == View::signedOut ? signedOutView_
                  : shown == View::loading ? loadingView_
                  : shown == View::failed  ? failedView_
                                           : listView_;
  if (content_->currentWidget() != page) content_->setCurrentWidget(page);
  // view() answers failed only when error_ holds a text, so it can be read here without another
  // test.
  if (shown == View::failed && failedMessage_->text() != *error_) failedMessage_->setText(*error_);

  // The status tabs while there is a list to sort; the divider when something stands above.
  const bool tabs = tabsShown();
  for (QWidget* w : ownTabs_) {
    // The divider needs something above it: leading tabs or a host's column. A status tab only
    // needs the tabs to be shown at all.
    const bool visible = tabs && (w != tabsDivider_ || !leading_.isEmpty() || tabHost_);
    // isHidden() tells whether the widget itself was hidden. isVisible() would also be false while
    // the page isn't on screen yet, and the comparison would then be wrong.
    if (w->isHidden() == visible) w->setVisible(visible);
  }
  // A host that draws the column shows the tabs; the page's own column shows only when it has any.
  const bool column = !tabHost_ && (!leading_.isEmpty() || tabs);
  // The page's own tab column and the line beside it go together, so no lone line stays behind
  // when the column is hidden. Either may be null.
  for (QWidget* part : {layout_->tabColumn(), layout_->divider()}) {
    if (part && part->isHidden() == column) part->setVisible(column);
  }
  // Runs whichever view is in force, so the list is already up to date when it comes to the front.
  updateList();
}

void ApiKeysPage::updateList() {
  const AppStrings& s = strings(this);
  for (const auto& [tab, t] : tabs_) {
    // The label and the count together, for example "Active 2"; a load that changes the count
    // changes the tab's text too.
    const QString text = api_key_labels::labelForTab(s, tab) + QLatin1Char(' ') + QString::number(tabCount(tab));
    // As the tab shows a label: "&" doubled, so it makes no mnemonic.
    if (t->label() != text) {
      labels::setPlainText(t, text);
      // The new text may need another width, which the layout has to be told.
      t->updateGeometry();
    }
    t->setSelected(tab == selectedTab_);
  }
  setBusy(create_, creating_, kPlusGlyph);
  // The refresh button has no spinner, so it is just disabled while the progress bar shows the
  // load.
  setEnabledKeepingPlace(refreshButton_, !loading_);
  progress_->setVisible(loading_);
  inlineError_->setText(error_.value_or(QString()));
  inlineError_->setVisible(error_.has_value());
  const QList<ApiKeyRecord> visible = visibleKeysForTab(selectedTab_);
  const bool none = keys_.isEmpty() || visible.isEmpty();
  empty_->setVisible(none);
  // Without any record the general text appears under whichever tab is chosen. If records exist
  // but none fits the tab, the tab's own text appears.
  emptyText_->setText(keys_.isEmpty() ? api_key_labels::emptyMessageForTab(s, StatusTab::all)
                                      : api_key_labels::emptyMessageForTab(s, selectedTab_));
  // A card is kept by key and status: a status changes its badge and whether it can be revoked.
  QStringList keys;
  QHash<QString, ApiKeyRecord> byKey;
  for (const ApiKeyRecord& record : visible) {
    // When a key is revoked its row key changes, so the old card goes and a new one is built
    // without a revoke button.
    const QString key = record.id + QLatin1Char('|') + toString(record.status);
    // A row key may occur once, so of records that share both id and status the first is shown.
    if (byKey.contains(key)) continue;
    keys.append(key);
    byKey.insert(key, record);
  }
  auto* host = static_cast<QWidget*>(cards_->parent());
  // A key that leaves the tab (revoked) takes its card along even when the card has the
  // keyboard: the list holds it instead.
  if (QWidget* focus = QApplication::focusWidget(); focus && host->isAncestorOf(focus)) {
    for (const QString& key : cards_->keys()) {
      QWidget* card = cards_->row(key);
      if (!keys.contains(key) && card && (card == focus || card->isAncestorOf(focus))) host->setFocus(Qt::OtherFocusReason);
    }
  }
  // Must come after the focus check above, which needs the departing cards still in place.
  // buildCard leaves the texts blank; updateCard fills them in.
  cards_->sync(
      keys, [&](const QString& key) { return buildCard(byKey.value(key), host); },
      [&](QWidget* card, const QString& key) { updateCard(card, byKey.value(key)); });
}

// Makes the parts that follow from the record's id and status, which stay the same as long as the
// card is kept. Name, dates, counts and cost may change with a load, so they are left to
// updateCard.
QWidget* ApiKeysPage::buildCard(const ApiKeyRecord& record, QWidget* parent) {
  auto* card = new QFrame(parent);
  card->setObjectName(ApiKeysPageKeys::card(record.id));
  setThemeSurface(card, ThemeSurface::card);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(16, 14, 16, 14);
  column->setSpacing(10);

  auto* top = new QHBoxLayout;
  auto* tile = new QLabel(card);
  tile->setFixedSize(32, 32);
  tile->setAlignment(Qt::AlignCenter);
  onThemeChange(tile, [tile](const DrevikAppTheme& theme) {
    tile->setPixmap(AppIcon::icon(kKeyGlyph, theme.colors.onSurface).pixmap(20, 20));
  });
  top->addWidget(tile, 0, Qt::AlignTop);
  auto* names = new QVBoxLayout;
  names->setSpacing(2);
  QLabel* name = label(QString(), card, nullptr, "api-key-name");
  onThemeChange(name, [name](const DrevikAppTheme& theme) { name->setFont(theme.text.titleMedium.font(name->font())); });
  names->addWidget(name);
  QLabel* description = label(QString(), card, nullptr, "api-key-description");
  onThemeChange(description, [description](const DrevikAppTheme& theme) { setTextColor(description, mutedColor(theme)); });
  names->addWidget(description);
  top->addLayout(names, 1);
  top->addWidget(new StatusBadge(record.status, card), 0, Qt::AlignTop);
  column->addLayout(top);

  // The visible beginning and twenty bullets; the full key is never shown here.
  QLabel* masked = label(QString(), card, nullptr, "api-key-masked");
  masked->setFont(monospace(masked->font()));
  masked->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  column->addWidget(masked);

  auto* items = new QWidget(card);
  auto* wrap = new FlowLayout(items, 16, 10);
  wrap->setContentsMargins(0, 0, 0, 0);
  // Each name stands for two labels, the value and its "-caption", and updateCard finds both by
  // these names.
  for (const char* name : {"api-key-usage", "api-key-last-used", "api-key-cost", "api-key-created"}) {
    wrap->addWidget(metadata(name, items));
  }
  column->addWidget(items);

  // Only an active key can be revoked. On the other cards updateCard finds no button and skips
  // that step.
  if (record.status == ApiKeyStatus::active) {
    auto* rowBox = new QWidget(card);
    auto* row = new QHBoxLayout(rowBox);
    row->setContentsMargins(0, 0, 0, 0);
    QPushButton* revokeButton = busyButton(QString(), ButtonVariant::outlined, 16, rowBox);
    revokeButton->setObjectName(ApiKeysPageKeys::revoke(record.id));
    const QString id = record.id;
    // The record is read when pressed: the card outlives the load it was made for.
    connect(revokeButton, &QPushButton::clicked, this, [this, id] {
      // A record that has vanished from the list since the card was built is not found, and the
      // press does nothing.
      for (const ApiKeyRecord& r : keys_) {
        if (r.id == id) {
          launch(revoke(r), kTag);
          return;
        }
      }
    });
    row->addStretch(1);
    row->addWidget(revokeButton);
    column->addWidget(rowBox);
  }
  return card;
}

// The card's texts in the language in force (its colours follow by themselves), so a switch
// reaches kept cards.
void ApiKeysPage::updateCard(QWidget* card, const ApiKeyRecord& record) {
  const AppStrings& s = strings(this);
  const auto find = [card](const char* name) { return card->findChild<QLabel*>(QString::fromLatin1(name)); };
  const auto set = [&find](const char* name, const QString& value) {
    // Each render comes through here for the kept cards, so a label whose text hasn't changed is
    // left alone.
    if (QLabel* l = find(name); l && l->text() != value) l->setText(value);
  };
  set("api-key-name", record.name);
  set("api-key-description", record.description.value_or(QString()));
  // A record without a description hides the label, so no blank line stays below the name.
  if (QLabel* description = find("api-key-description")) description->setVisible(record.description.has_value());
  if (auto* badge = card->findChild<StatusBadge*>(QStringLiteral("api-key-status"))) {
    badge->setText(api_key_labels::labelForTab(s, tabOfStatus(record.status)));
  }
  set("api-key-masked", record.displayPrefix + QString(20, QChar(0x2022)));
  const struct {
    const char* name;
    const char16_t* english;
    const char16_t* chinese;
  } captions[] = {{"api-key-usage-caption", u"Usage count", u"调用次数"},
                  {"api-key-last-used-caption", u"Last used", u"上次使用"},
                  {"api-key-cost-caption", u"Cost MTD", u"本月费用"},
                  {"api-key-created-caption", u"Created", u"创建时间"}};
  for (const auto& c : captions) set(c.name, pickText(s, c.english, c.chinese));
  const QLocale locale = this->locale();
  // A clock from the facilities lets the caller fix the time that "Today" and "Yesterday" are
  // counted from. The cast gives both branches the type Clock.
  const QDateTime now = (facilities_.clock ? *facilities_.clock : static_cast<const Clock&>(SystemClock::instance())).now();
  set("api-key-usage", QString::number(record.usageCount));
  set("api-key-last-used", api_key_labels::lastUsedLabel(s, record.lastUsedAt, now, locale));
  // The server counts the cost in US dollars; the app shows credits (1 USD = 100 credits).
  set("api-key-cost", api_key_labels::costLabel(s, usdToCredits(record.costMtdUsd)));
  set("api-key-created", api_key_labels::dateLabel(record.createdAt, locale));
  if (auto* revokeButton = card->findChild<QPushButton*>(ApiKeysPageKeys::revoke(record.id))) {
    const QString text = pickText(s, u"Revoke", u"撤销");
    if (revokeButton->text() != text) labels::setPlainText(revokeButton, text);
    // The busy mark is kept by id on the page, not on the card, so several keys can be revoked at
    // once and each shows its own spinner.
    setBusy(revokeButton, revokingIds_.contains(record.id), kRevokeGlyph);
  }
}

QCoro::Task<void> ApiKeysPage::load() {
  // The page may be destroyed while the coroutine waits; this pointer then becomes null, whereas
  // "this" would dangle.
  QPointer<ApiKeysPage> self(this);
  // Loads may overlap. Each takes a number, and only the latest may write its result.
  const int generation = ++loadGeneration_;
  loading_ = true;
  error_.reset();
  render();
  // The outcome is kept in locals until the check below has shown that the page still exists and
  // the load is the current one.
  std::optional<QList<ApiKeyRecord>> result;
  std::optional<QString> failure;
  try {
    result = co_await service_.loadKeys();
  } catch (const std::exception& error) {
    // If the page is gone its strings can't be asked for; the English ones stand in, and the text
    // is dropped just below.
    failure = api_key_labels::apiKeyErrorMessage(self ? strings(self) : englishStrings, error);
  }
  // If load 1 answers after load 2 has started, it leaves here without clearing loading_, because
  // load 2 is still running and will do that itself.
  if (!self || generation != loadGeneration_) co_return;
  // After a failure the previous records stay, so the error appears above a list that can still be
  // used.
  if (result) keys_ = std::move(*result);
  if (failure) error_ = failure;
  loading_ = false;
  render();
}

QCoro::Task<void> ApiKeysPage::createKey() {
  QPointer<ApiKeysPage> self(this);
  AppDialogBuilder dialog = createKeyDialog(strings(this));
  const std::optional<QVariantMap> input = co_await showAppDialog<QVariantMap>(this, std::move(dialog));
  // Tested after the dialog, since another create may have started while it was open. Leaving here
  // sends nothing to the server.
  if (!self || !input || creating_) co_return;
  const QString name = input->value(QStringLiteral("name")).toString();
  const QString description = input->value(QStringLiteral("description")).toString();
  creating_ = true;
  error_.reset();
  render();
  std::optional<QString> failure;
  bool reload = false;
  try {
    CreatedApiKey created = co_await service_.createKey(name, description);
    if (!self) co_return;
    if (created.key.isEmpty()) {
      // A key the user cannot see is no key to save: say the create failed and show the list,
      // which holds the new record if the server made one.
      failure = pickText(self, u"Could not create the API key.", u"无法创建 API 密钥。");
      reload = true;
    } else {
      // The create itself is finished, so the button is released before the reveal dialog opens
      // and doesn't spin behind it.
      creating_ = false;
      render();
      AppDialogBuilder reveal = revealKeyDialog(strings(this), std::move(created.key), &clipboard());
      // The list is loaded only once the user has closed the dialog with the new key.
      co_await showAppDialog(this, std::move(reveal));
      if (!self) co_return;
      co_await load();
    }
  } catch (const std::exception& error) {
    failure = api_key_labels::apiKeyErrorMessage(self ? strings(self) : englishStrings, error);
  }
  if (!self) co_return;
  // load() clears error_ when it starts, so the failure text is set after it and not before.
  // Otherwise the message would be gone at once.
  if (reload) {
    creating_ = false;
    co_await load();
    if (!self) co_return;
  }
  // After a successful create there is no failure here, and an error that load() itself has set is
  // left standing.
  if (failure) error_ = failure;
  creating_ = false;
  render();
}

// The record is taken by value because load() replaces keys_ while this coroutine is under way,
// and a reference into that list would not survive it.
QCoro::Task<void> ApiKeysPage::revoke(ApiKeyRecord record) {
  QPointer<ApiKeysPage> self(this);
  AppDialogBuilder dialog = revokeConfirmDialog(strings(this));
  const std::optional<bool> yes = co_await showAppDialog<bool>(this, std::move(dialog));
  if (!self || !yes || !*yes) co_return;
  // The mark stays until the reload is over, so the button can't be pressed again between the
  // server's answer and the arrival of the new list.
  revokingIds_.insert(record.id);
  error_.reset();
  render();
  std::optional<QString> failure;
  try {
    co_await service_.revokeKey(record.id);
    // Reached only if the server accepted the request; a failed one throws past this line and
    // leaves the list as it was.
    if (self) co_await load();
  } catch (const std::exception& error) {
    failure = api_key_labels::apiKeyErrorMessage(self ? strings(self) : englishStrings, error);
  }
  if (!self) co_return;
  if (failure) error_ = failure;
  // Taken out after success and failure alike. After a failure the key is still listed as active,
  // and its button has to work again for another try.
  revokingIds_.remove(record.id);
  render();
}

}  // namespace vorlix
