/*
 * Builds a scrolling panel of past creations from widgets the caller has already made, and then
 * shows or hides them in place instead of rebuilding. The constructor moves those widgets into one
 * card and records the collapsible ones in `body_`. A click on the card's header runs `toggle()`,
 * which flips `expanded_`, updates the header and lets `place()` apply the new state to `body_`
 * before the owner is told.
 */
#include "app/features/studio/mobile/studio_mobile_history.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/history_controls.h"
#include "app/platform/navigator.h"
#include "app/platform/refresh_shortcut.h"

namespace vorlix {

namespace {
constexpr char32_t kHistoryGlyph = 0xE1F5;  // history
constexpr char32_t kCloseGlyph = 0xE1B2;    // x
}  // namespace

StudioMobileHistory::StudioMobileHistory(const QString& listKey, const QString& toggleKey, Refresh refresh,
                                         QList<QWidget*> cards, QWidget* emptyView, QWidget* inlineError,
                                         QWidget* paginationBar, bool expanded,
                                         std::function<void(bool)> onExpandedChanged, QWidget* parent)
    : QWidget(parent), expanded_(expanded), onExpandedChanged_(std::move(onExpandedChanged)) {
  const AppStrings& s = strings(parent);
  const DrevikAppTheme& theme = themeOf(parent);
  // A plain child widget does not paint its palette's Window colour by itself; without this flag
  // the surface colour set below would not show.
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, theme.colors.surface);
  setPalette(palette);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* head = new QHBoxLayout;
  head->setContentsMargins(16, 8, 8, 8);
  auto* icon = new QLabel(this);
  icon->setPixmap(AppIcon::icon(kHistoryGlyph, theme.colors.onSurface).pixmap(20, 20));
  head->addWidget(icon);
  auto* title = new QLabel(pickText(s, u"Recent creations", u"最近创作"), this);
  title->setFont(theme.text.titleLarge.font(title->font()));
  head->addWidget(title, 1);
  auto* close = new QToolButton(this);
  close->setObjectName(QStringLiteral("studio-history-close"));
  setButtonVariant(close, ButtonVariant::icon);
  close->setIcon(AppIcon::icon(kCloseGlyph));
  close->setToolTip(s.close);
  connect(close, &QToolButton::clicked, this, [this] {
    // With no navigator found for the panel, the click does nothing.
    if (Navigator* navigator = Navigator::maybeOf(this)) navigator->maybePop();
  });
  head->addWidget(close);
  column->addLayout(head);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  column->addWidget(line);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* list = new QWidget(scroll);
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(16, 16, 16, 16);
  rows->setSpacing(0);
  // The error goes into the list above the card and stays out of `body_`, so collapsing the card
  // leaves it visible.
  if (inlineError) {
    inlineError->setParent(list);
    rows->addWidget(inlineError);
    rows->addSpacing(12);
  }
  auto* card = new QFrame(list);
  card->setObjectName(listKey);
  setThemeSurface(card, ThemeSurface::card);
  auto* inside = new QVBoxLayout(card);
  inside->setContentsMargins(12, 8, 12, 12);
  inside->setSpacing(0);
  header_ = new CollapsibleHistoryHeader(pickText(s, u"Recent creations", u"最近创作"), expanded_,
                                         [this] { toggle(); }, toggleKey, card);
  inside->addWidget(header_);
  // The gap is a widget, not layout spacing, because it has to be hidden along with the body;
  // spacing would leave blank height in a collapsed card. Three cards therefore put six entries in
  // `body_`, and a pagination bar sits 14 px below the last card (10 + 4).
  auto addBody = [&](QWidget* w, int gapAfter) {
    w->setParent(card);
    inside->addWidget(w);
    body_.append(w);
    if (gapAfter > 0) {
      auto* gap = new QWidget(card);
      gap->setFixedHeight(gapAfter);
      inside->addWidget(gap);
      body_.append(gap);
    }
  };
  if (cards.isEmpty()) {
    if (emptyView) addBody(emptyView, 0);
  } else {
    for (QWidget* c : cards) addBody(c, 10);
  }
  if (paginationBar) {
    auto* gap = new QWidget(card);
    gap->setFixedHeight(4);
    inside->addWidget(gap);
    body_.append(gap);
    addBody(paginationBar, 0);
  }
  rows->addWidget(card);
  // Takes up the spare height, so a short or collapsed card stays at the top of the viewport.
  rows->addStretch(1);
  scroll->setWidget(list);
  column->addWidget(scroll, 1);
  refresh_ = new RefreshShortcut(this, std::move(refresh));
  // Applies the starting state; without it a panel made with `expanded` false would show its body
  // under a collapsed header.
  place();
}

// The callback comes last, so an owner that reads `isExpanded()` from it gets the new value and
// the body already matches.
void StudioMobileHistory::toggle() {
  expanded_ = !expanded_;
  header_->setExpanded(expanded_);
  place();
  if (onExpandedChanged_) onExpandedChanged_(expanded_);
}

void StudioMobileHistory::place() {
  for (const QPointer<QWidget>& w : body_) {
    // An entry turns null when its widget is destroyed elsewhere, and is then skipped.
    if (w) w->setVisible(expanded_);
  }
}

}  // namespace vorlix
