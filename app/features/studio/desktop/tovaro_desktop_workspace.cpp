/*
 * Provides three parts of a project's desktop pages: a list of episode cards computed from the
 * project document and its jobs, a navigation column beside an exchangeable content widget, and a
 * deck that shows one card's widgets with an index or picker of the others. The episode list is
 * built once from the data it is given. The navigation is updated in place, matched by key, and a
 * single placing step then sets its width and its labels. The deck instead builds a new frame
 * whenever its size asks for another arrangement and moves the caller's widgets into it. Clicks
 * are passed on to callbacks; apart from folding the navigation, these widgets change no state of
 * their own on a click.
 */
#include "app/features/studio/desktop/tovaro_desktop_workspace.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/studio/shared/tovaro/tovaro_shot_groups.h"
#include "app/features/studio/shared/tovaro/tovaro_strings.h"
#include "app/features/studio/shared/tovaro/tovaro_values.h"
#include "app/features/studio/shared/tovaro/tovaro_versions.h"
#include "app/core/widgets/flow_layout.h"
#include "app/core/widgets/styled_labels.h"

namespace vorlix {

namespace {

// Gives the first row with this number, or null. The row is not a copy, so callers here keep
// `episodes` in a local variable for as long as they use it.
const Json* episodeRow(const Json& episodes, qint64 number) {
  for (const Json* row : tovaro::rowsOf(episodes)) {
    if (tovaro::integerValue(tovaro::field(*row, "number")) == number) return row;
  }
  return nullptr;
}

// Whole values go through an integer because the default number format turns long ones into
// exponents: 1234567 would read 1.23457e+06. 12.0 gives "12" and 7.5 gives "7.5".
QString plainNumber(double value) {
  return value == static_cast<double>(static_cast<qint64>(value)) ? QString::number(static_cast<qint64>(value))
                                                                   : QString::number(value);
}

}  // namespace

QString TovaroDesktopEpisodes::figures(const Json& document, qint64 number, bool chinese) {
  const Json episodes = tovaroEpisodes(document);
  const Json* row = episodeRow(episodes, number);
  const Json shots = row ? tovaroRows(tovaro::field(*row, "shots")) : Json::array();
  Json view = document.is_object() ? document : Json::object();  // shallow enough: read only
  // Set on a copy, so the caller's document keeps its own episode number while the groups are
  // looked up for this one.
  view["episodeNumber"] = number;
  int subShots = 0;
  double seconds = 0;
  for (const Json& shot : shots) {
    subShots += static_cast<int>(tovaroRows(tovaro::field(tovaroShotGroup(view, shot), "shots")).size());
    const Json& duration = tovaro::field(shot, "duration");
    if (duration.is_number()) seconds += duration.get<double>();
  }
  const QString groups = QString::number(shots.size());
  if (chinese) {
    return groups + QStringLiteral(" 个镜头组 · ") + QString::number(subShots) + QStringLiteral(" 分镜 · ") +
           plainNumber(seconds) + u's';
  }
  return groups + QStringLiteral(" groups · ") + QString::number(subShots) + QStringLiteral(" shots · ") +
         plainNumber(seconds) + u's';
}

// Counts shots, not jobs: two succeeded image jobs for the same shot make 1. A job counts when its
// kind, episode and episode version are the ones asked for and it still matches a shot in the
// document, so results for removed shots drop out.
int TovaroDesktopEpisodes::ready(const Json& document, qint64 number, const std::vector<TovaroJob>& jobs,
                                 const QString& kind) {
  const Json episodes = tovaroEpisodes(document);
  const Json* row = episodeRow(episodes, number);
  const Json shots = row ? tovaroRows(tovaro::field(*row, "shots")) : Json::array();
  const QString version = tovaroVersionId(document, number);
  QSet<qint64> ids;
  for (const TovaroJob& job : jobs) {
    if (job.kind != kind || !job.succeeded() || job.episodeNumber != number || job.episodeVersionId != version) continue;
    // Has to come before the id is read below, as a job need not belong to a shot.
    if (!job.shotId) continue;
    if (std::any_of(shots.begin(), shots.end(), [&](const Json& shot) { return job.matchesShot(shot); })) {
      ids.insert(*job.shotId);
    }
  }
  return static_cast<int>(ids.size());
}

// Takes a snapshot of the document and the jobs; nothing here refreshes the cards, so new data
// needs a new widget. A callback left empty leaves its buttons visible but disabled.
TovaroDesktopEpisodes::TovaroDesktopEpisodes(const Json& document, const std::vector<TovaroJob>& jobs,
                                             OpenEpisode onOpenEpisode, std::function<void()> onAddEpisode,
                                             std::function<void()> onSave,
                                             std::function<QString(const Json& episode)> episodeName, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("tovaro-desktop-episodes"));
  const TovaroStrings texts(strings(parent));
  const bool chinese = texts.isChinese();
  const Json episodes = tovaroEpisodes(document);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* header = new QHBoxLayout;
  auto* heading = new QLabel(texts.tovaroText(QStringLiteral("剧集管理（%1）").arg(episodes.size()),
                                              QStringLiteral("Manage episodes (%1)").arg(episodes.size())),
                             this);
  heading->setObjectName(QStringLiteral("tovaro-episodes-heading"));
  header->addWidget(heading, 1);
  auto* add = new QPushButton(texts.tovaroText(u"添加剧集", u"Add episode"), this);
  add->setObjectName(QStringLiteral("tovaro-add-episode"));
  setButtonVariant(add, ButtonVariant::filled);
  add->setEnabled(bool(onAddEpisode));
  if (onAddEpisode) connect(add, &QPushButton::clicked, this, onAddEpisode);
  header->addWidget(add);
  column->addLayout(header);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("tovaro-episode-manager"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  // Made without a parent; the scroll area takes ownership in setWidget() below.
  auto* list = new QWidget;
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(12);
  auto* save = new QPushButton(texts.tovaroText(u"保存剧集", u"Save episodes"), list);
  save->setObjectName(QStringLiteral("tovaro-save-episodes"));
  setButtonVariant(save, ButtonVariant::outlined);
  save->setEnabled(bool(onSave));
  if (onSave) connect(save, &QPushButton::clicked, this, onSave);
  rows->addWidget(save, 0, Qt::AlignLeft);
  const QStringList stages = texts.tovaroStages();
  for (const Json& episode : episodes) {
    // A row without an integer number uses 1 for its object names, its figures and the number
    // passed to onOpenEpisode.
    const qint64 number = tovaro::integerValue(tovaro::field(episode, "number")).value_or(1);
    const QString key = QStringLiteral("tovaro-episode-") + QString::number(number);
    auto* card = new QFrame(list);
    card->setObjectName(key);
    card->setFrameShape(QFrame::StyledPanel);
    auto* body = new QVBoxLayout(card);
    auto* name = new QLabel(episodeName ? episodeName(episode) : QString::number(number), card);
    name->setObjectName(QStringLiteral("tovaro-episode-name"));
    body->addWidget(name);
    auto* figureLine = new QLabel(figures(document, number, chinese), card);
    figureLine->setObjectName(QStringLiteral("tovaro-episode-figures"));
    body->addWidget(figureLine);
    const int groups = static_cast<int>(tovaroRows(tovaro::field(episode, "shots")).size());
    const int images = ready(document, number, jobs, QStringLiteral("image"));
    const int videos = ready(document, number, jobs, QStringLiteral("video"));
    // The group count fills both places marked %2, so one total serves both figures: 2 images, 5
    // groups and 1 video read "Storyboards 2 / 5 · Videos 1 / 5".
    auto* readiness = new QLabel(
        texts.tovaroText(QStringLiteral("故事板 %1 / %2 · 视频 %3 / %2").arg(images).arg(groups).arg(videos),
                         QStringLiteral("Storyboards %1 / %2 · Videos %3 / %2").arg(images).arg(groups).arg(videos)),
        card);
    readiness->setObjectName(QStringLiteral("tovaro-episode-readiness"));
    body->addWidget(readiness);
    const Json& scriptValue = tovaro::field(episode, "script");
    // A script that is not text, or is nothing but white space, counts as not written yet.
    const QString script = scriptValue.is_string() ? jsonToQString(scriptValue).trimmed() : QString();
    auto* scriptLine = new QLabel(script.isEmpty() ? texts.tovaroText(u"尚未填写剧本", u"No script yet") : script, card);
    scriptLine->setObjectName(QStringLiteral("tovaro-episode-script"));
    scriptLine->setWordWrap(true);
    scriptLine->setTextFormat(Qt::PlainText);
    scriptLine->setMaximumHeight(scriptLine->fontMetrics().lineSpacing() * 5 + 2);  // five lines at most
    body->addWidget(scriptLine);
    // Flowing, so a narrow pane wraps the buttons rather than widening the card.
    auto* buttonBox = new QWidget(card);
    auto* buttons = new FlowLayout(buttonBox, 8, 8);
    buttons->setContentsMargins(0, 0, 0, 0);
    const auto button = [&](const QString& label, const QString& name, std::optional<int> stage) {
      auto* b = new QPushButton(labels::plainLabel(label), buttonBox);
      b->setObjectName(name);
      setButtonVariant(b, ButtonVariant::text);
      b->setEnabled(bool(onOpenEpisode));
      // The callback, number and stage are captured by value, because the loop's variables and the
      // constructor's arguments are gone by the time of a click.
      if (onOpenEpisode) connect(b, &QPushButton::clicked, this, [onOpenEpisode, number, stage] { onOpenEpisode(number, stage); });
      buttons->addWidget(b);
    };
    // Passes no stage at all, which the callback can tell apart from stage 0.
    button(texts.tovaroText(u"进入创作", u"Open editor"), key + QStringLiteral("-open"), std::nullopt);
    // value() gives an empty label for an index beyond the list instead of failing.
    for (int stage : {0, 2, 3, 4}) button(stages.value(stage), key + QStringLiteral("-stage-") + QString::number(stage), stage);
    body->addWidget(buttonBox);
    rows->addWidget(card);
  }
  rows->addStretch(1);
  scroll->setWidget(list);
  column->addWidget(scroll, 1);
}

}  // namespace vorlix

#include <QFontMetrics>
#include <QResizeEvent>
#include <QScrollBar>
#include <QToolButton>

#include "app/core/widgets/modal_select_field.h"

namespace vorlix {

namespace {

const QString kLeftAligned = QStringLiteral("QPushButton { text-align: left; padding-left: 8px; padding-right: 8px; }");

// The entry's icon in the entry's text colour: the surface's, and the selected colour on the
// primary fill of a selected entry.
void setEntryIcon(QPushButton* button, char32_t glyph, bool again = false) {
  // Drawn once per glyph and theme, not on every update of the entry.
  if (!again && button->property("tovaroGlyph").toUInt() == glyph && (glyph == 0 || !button->icon().isNull())) return;
  // Kept on the button itself, so the check above works for each entry separately. An unset
  // property reads as 0, so a new entry without a glyph returns there at once.
  button->setProperty("tovaroGlyph", glyph);
  if (!glyph) {
    button->setIcon(QIcon());
    return;
  }
  const ColorRoles& colors = themeOf(button).colors;
  QIcon icon;
  // Qt picks the On pixmaps while the button is checked. The Active one is given as well, so a
  // checked entry keeps the colour that suits its fill when it is drawn as active.
  icon.addPixmap(AppIcon::icon(glyph, colors.onSurface).pixmap(20, 20), QIcon::Normal, QIcon::Off);
  icon.addPixmap(AppIcon::icon(glyph, colors.onPrimary).pixmap(20, 20), QIcon::Normal, QIcon::On);
  icon.addPixmap(AppIcon::icon(glyph, colors.onPrimary).pixmap(20, 20), QIcon::Active, QIcon::On);
  button->setIcon(icon);
}

// Setting a style sheet polishes the widget again even if the text is unchanged, and place() comes
// through here for each entry on every update.
void restyle(QWidget* widget, const QString& sheet) {
  if (widget->styleSheet() != sheet) widget->setStyleSheet(sheet);
}

}  // namespace

// The folded state is shared with the caller, so it can outlive this widget and be handed to the
// next one; without a pointer the widget makes its own, starting unfolded. The content is set
// last, which puts it to the right of the navigation and the dividing line.
TovaroDesktopWorkspace::TovaroDesktopWorkspace(QList<TovaroDesktopDestination> entries,
                                               QList<TovaroDesktopDestination> episodes,
                                               std::function<void()> onShowTasks, QWidget* content,
                                               std::shared_ptr<bool> collapsed, QWidget* parent)
    : QWidget(parent), collapsed_(collapsed ? std::move(collapsed) : std::make_shared<bool>(false)) {
  setObjectName(QStringLiteral("tovaro-desktop-workspace"));
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(0);
  navigation_ = new QWidget(this);
  navigation_->setObjectName(QStringLiteral("tovaro-desktop-navigation"));
  auto* column = new QVBoxLayout(navigation_);
  column->setContentsMargins(4, 8, 4, 8);
  column->setSpacing(4);
  toggle_ = new QToolButton(navigation_);
  toggle_->setObjectName(QStringLiteral("tovaro-navigation-toggle"));
  toggle_->setIcon(AppIcon::icon(0xE106));  // list
  setButtonVariant(toggle_, ButtonVariant::icon);
  connect(toggle_, &QToolButton::clicked, this, [this] {
    *collapsed_ = !*collapsed_;
    place();
  });
  column->addWidget(toggle_, 0, Qt::AlignLeft);
  list_ = new QVBoxLayout;
  list_->setContentsMargins(0, 0, 0, 0);
  list_->setSpacing(2);
  column->addLayout(list_);
  column->addStretch(1);
  row_->addWidget(navigation_);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::VLine);
  line->setFixedWidth(1);
  row_->addWidget(line);
  // The icons are drawn in the theme's colours: again on a switch.
  onThemeChange(this, [this](const DrevikAppTheme&) {
    // The glyph has not changed here, so without the last argument the early return would keep the
    // old theme's colours.
    for (const QString& key : order_) setEntryIcon(entries_[key].button, entries_[key].destination.glyph, true);
  }, "tovaro-navigation-icons");
  QList<TovaroDesktopDestination> all = entries + episodes;
  // This entry is added here alone. setDestinations() takes its list as complete, so a later call
  // has to include an entry with the same key or the tasks entry is removed.
  if (onShowTasks) {
    TovaroDesktopDestination tasks;
    tasks.label = TovaroStrings(strings(parent)).tovaroText(u"项目任务", u"Project tasks");
    tasks.open = std::move(onShowTasks);
    tasks.key = QStringLiteral("tovaro-project-tasks");
    tasks.glyph = 0xE1F5;  // history
    tasks.dividerBefore = true;
    all << tasks;
  }
  setDestinations(all);
  setContent(content);
}

// Brings the column in line with the given list, matched by key. Going from a, b, c to c, a keeps
// the buttons of c and a, removes b and moves c to the top. Keeping the widgets preserves their
// focus, and lets a click handler call this safely while its own button is still in use.
void TovaroDesktopWorkspace::setDestinations(const QList<TovaroDesktopDestination>& destinations) {
  QStringList order;
  QSet<QString> seen;
  for (const TovaroDesktopDestination& destination : destinations) {
    // The key identifies the entry, so one without a key is skipped, and of two with the same key
    // the first stays.
    if (destination.key.isEmpty() || seen.contains(destination.key)) continue;
    seen.insert(destination.key);
    order << destination.key;
    // Creates a blank entry for a new key; the null button marks it as new below.
    Entry& entry = entries_[destination.key];
    if (!entry.button) {
      auto* button = new QPushButton(navigation_);
      button->setObjectName(destination.key);
      button->setCheckable(true);
      setButtonVariant(button, ButtonVariant::text);
      restyle(button, kLeftAligned);
      // Ignoring the width hint keeps a long label from asking for more than the column's fixed
      // width; place() shortens the text to fit.
      button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
      const QString key = destination.key;
      // The handler of the moment: the entry is kept while its actions change.
      connect(button, &QPushButton::clicked, this, [this, key, button] {
        const auto it = entries_.constFind(key);
        // A checkable button flips itself before this signal arrives. It is put back to the stored
        // state, so the mark moves when the owner passes new destinations and not merely because
        // of the press.
        button->setChecked(it != entries_.cend() && it->destination.selected);
        if (it != entries_.cend() && it->destination.open) {
          // Called through a copy, since the action may lead back to setDestinations(), which
          // replaces or erases the stored function while it is still running.
          const std::function<void()> open = it->destination.open;
          open();
        }
      });
      entry.button = button;
    }
    entry.destination = destination;
    QPushButton* button = entry.button;
    button->setToolTip(destination.label);
    button->setAccessibleName(destination.label);
    button->setChecked(destination.selected);
    // An entry without an action stays in the list but cannot be pressed.
    button->setEnabled(bool(destination.open));
    setEntryIcon(button, destination.glyph);
    if (!destination.heading.isEmpty()) {
      if (!entry.heading) {
        entry.heading = new QLabel(navigation_);
        entry.heading->setObjectName(destination.key + QStringLiteral("-heading"));
        entry.heading->setTextFormat(Qt::PlainText);
        entry.heading->setContentsMargins(8, 8, 8, 0);
        labels::setTextColor(entry.heading, &ColorRoles::onSurfaceVariant);  // follows a theme switch
      }
      entry.heading->setText(destination.heading);
    } else if (entry.heading) {
      // Hidden at once because deleteLater() acts when control is back in the event loop; clearing
      // the pointer lets a later update make a new heading.
      entry.heading->hide();
      entry.heading->deleteLater();
      entry.heading = nullptr;
    }
    if (destination.dividerBefore && !entry.divider) {
      auto* line = new QFrame(navigation_);
      line->setFrameShape(QFrame::HLine);
      line->setFixedHeight(1);
      entry.divider = line;
    } else if (!destination.dividerBefore && entry.divider) {
      entry.divider->hide();
      entry.divider->deleteLater();
      entry.divider = nullptr;
    }
  }
  // Entries whose key went: hidden now, deleted once the press that may have caused it is over.
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (seen.contains(it.key())) {
      ++it;
      continue;
    }
    for (QWidget* w : {static_cast<QWidget*>(it->button), static_cast<QWidget*>(it->heading), it->divider}) {
      if (!w) continue;
      // Taken out of the layout now, so the positions counted further down include just the
      // widgets that stay.
      list_->removeWidget(w);
      w->hide();
      w->deleteLater();
    }
    // erase() already returns the next entry, which is why the iterator is advanced by hand in the
    // other branch alone.
    it = entries_.erase(it);
  }
  if (order != order_) {
    // Moved within the same column: taken out of the layout, never out of their parent.
    for (const QString& key : order_) {
      const auto it = entries_.constFind(key);
      if (it == entries_.cend()) continue;
      for (QWidget* w : {static_cast<QWidget*>(it->divider), static_cast<QWidget*>(it->heading),
                         static_cast<QWidget*>(it->button)}) {
        if (w) list_->removeWidget(w);
      }
    }
    order_ = order;
  }
  // Walks through the positions the widgets should have, with divider, heading and button in that
  // order for each entry. An entry with a heading takes 0 and 1, and the next one starts at 2. A
  // widget already in its position is left alone, so an update that changes only texts moves
  // nothing.
  int at = 0;
  for (const QString& key : order_) {
    const Entry& entry = entries_[key];
    for (QWidget* w : {entry.divider, static_cast<QWidget*>(entry.heading), static_cast<QWidget*>(entry.button)}) {
      if (!w) continue;
      if (list_->indexOf(w) != at) {
        list_->removeWidget(w);
        list_->insertWidget(at, w);
      }
      ++at;
    }
  }
  // Needed after every update, as the labels, counts and heading visibility are set there.
  place();
}

// Takes over the new widget and deletes the one before it; null leaves the space empty. Passing
// the current content again does nothing, which keeps it from being deleted and then used.
void TovaroDesktopWorkspace::setContent(QWidget* content) {
  if (content == content_) return;
  if (content_) {
    // Hidden while still in the page, so a focus inside it moves on within the page.
    content_->hide();
    row_->removeWidget(content_);
    content_->setParent(nullptr);
    content_->deleteLater();
  }
  content_ = content;
  if (content) {
    row_->addWidget(content, 1);
    content->show();
  }
}

void TovaroDesktopWorkspace::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const bool compact = event->size().width() < kCompactBelow;
  // Places again only when the width crosses the limit, not at each step of a drag.
  if (compact != compact_) {
    compact_ = compact;
    place();
  }
}

void TovaroDesktopWorkspace::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The labels are shortened by measuring them in the button's font, so another font or style
  // needs them measured again.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) place();
}

// The one place that turns the window's width and the person's choice into the look of the column;
// either of them is enough to make it narrow. It has to run after a change to the entries, the
// folded state, the width class or the font.
void TovaroDesktopWorkspace::place() {
  const bool narrow = compact_ || *collapsed_;
  navigation_->setFixedWidth(narrow ? kNarrowWidth : kWideWidth);
  // In a compact window the column is narrow whatever the choice, so the button would have no
  // visible effect. The choice itself is kept and applies again once there is room.
  toggle_->setVisible(!compact_);
  const TovaroStrings texts(strings(this));
  toggle_->setToolTip(narrow ? texts.tovaroText(u"展开项目导航", u"Expand project navigation")
                             : texts.tovaroText(u"收起项目导航", u"Collapse project navigation"));
  toggle_->setAccessibleName(toggle_->toolTip());
  // Room for the label beside the icon, inside the column's and the button's margins.
  const int room = kWideWidth - 8 - 16 - 24;
  for (const QString& key : order_) {
    const Entry& entry = entries_[key];
    const TovaroDesktopDestination& d = entry.destination;
    if (entry.heading) entry.heading->setVisible(!narrow);
    if (narrow) {
      // Collapsed: the icon alone, or the episode's number; the tooltip names the entry.
      labels::setPlainText(entry.button, d.glyph ? QString() : d.badge);
      restyle(entry.button, QStringLiteral("QPushButton { text-align: center; }"));
      continue;
    }
    restyle(entry.button, kLeftAligned);
    const QString count = d.count ? QString::number(*d.count) : QString();
    // A glyph takes precedence: the badge leads the label only for entries without an icon.
    const QString lead = d.glyph ? QString() : d.badge.isEmpty() ? QString() : d.badge + QStringLiteral("  ");
    const QFontMetrics metrics(entry.button->font());
    // The two space widths stand for the two spaces put before the count below; change them
    // together.
    const int countWidth = count.isEmpty() ? 0 : metrics.horizontalAdvance(count) + metrics.horizontalAdvance(u' ') * 2;
    // The label alone gives way, so the lead and the count stay readable. If the room were 180,
    // the count took 20 and there were no lead, the label would get 160. The floor of 24 keeps the
    // width positive when the others need nearly everything.
    QString label = metrics.elidedText(d.label, Qt::ElideRight, std::max(24, room - countWidth - metrics.horizontalAdvance(lead)));
    labels::setPlainText(entry.button, lead + label + (count.isEmpty() ? QString() : QStringLiteral("  ") + count));
  }
}

// Takes over the card's widgets, the header and the footer by making them its children, then
// builds the first arrangement. They stay the same widgets through each later rebuild, so their
// input and state survive.
TovaroDesktopWorkflow::TovaroDesktopWorkflow(QString stageLabel, QStringList cardLabels, int cardIndex,
                                             std::function<void(int)> onCardChanged, QList<QWidget*> cardContent,
                                             QString deckKey, QList<QWidget*> header, QWidget* footer, QWidget* parent)
    : QWidget(parent),
      stageLabel_(std::move(stageLabel)),
      cardLabels_(std::move(cardLabels)),
      cardIndex_(cardIndex),
      onCardChanged_(std::move(onCardChanged)),
      cardContent_(std::move(cardContent)),
      header_(std::move(header)),
      footer_(footer) {
  setObjectName(QStringLiteral("tovaro-desktop-workflow"));
  // followScroll() reads this property as the key under which the scroll position is remembered.
  setProperty("deckKey", deckKey);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  for (QWidget* w : cardContent_) w->setParent(this);
  for (QWidget* w : header_) w->setParent(this);
  if (footer_) footer_->setParent(this);
  place(true);
}

// Changes the titles without rebuilding the frame, so the card being edited stays where it is.
// From 5 labels to 3 the entries 3 and 4 go; from 3 to 5 they are added. The stored labels also
// serve the next rebuild in place().
void TovaroDesktopWorkflow::setCardLabels(const QStringList& labels) {
  if (labels == cardLabels_) return;
  const qsizetype before = cardLabels_.size();
  cardLabels_ = labels;
  // The index's entries of cards gone go and those of new cards come after the others, before
  // the list's closing stretch; the entries that stay are retitled.
  if (auto* index = findChild<QWidget*>(QStringLiteral("tovaro-desktop-index"))) {
    if (auto* list = qobject_cast<QVBoxLayout*>(index->layout())) {
      for (qsizetype i = cardLabels_.size(); i < before; ++i) {
        for (auto* entry : index->findChildren<QPushButton*>(QStringLiteral("tovaro-card-") + QString::number(i))) {
          list->removeWidget(entry);
          entry->hide();
          entry->deleteLater();
        }
      }
      for (qsizetype i = before; i < cardLabels_.size(); ++i) {
        const int card = static_cast<int>(i);
        auto* entry = new QPushButton(index);
        entry->setObjectName(QStringLiteral("tovaro-card-") + QString::number(card));
        entry->setCheckable(true);
        entry->setChecked(card == cardIndex_);
        setButtonVariant(entry, ButtonVariant::text);
        connect(entry, &QPushButton::clicked, this, [this, card] {
          if (onCardChanged_) onCardChanged_(card);
        });
        // The last item is the stretch, so this inserts just before it: a heading, 3 entries and
        // the stretch make 5 items, and the new entry goes to position 4.
        list->insertWidget(std::max(0, list->count() - 1), entry);
      }
    }
  }
  // Also gives the entries added above their text, as they are created without one.
  for (int i = 0; i < cardLabels_.size(); ++i) {
    for (auto* entry : findChildren<QPushButton*>(QStringLiteral("tovaro-card-") + QString::number(i))) {
      const QString text = labels::plainLabel(cardLabels_[i]);
      if (entry->text() != text) entry->setText(text);
    }
  }
  // The narrow arrangement has a picker instead of the index; its values are the card positions,
  // as in place().
  for (auto* picker : findChildren<ModalSelectField*>(QStringLiteral("tovaro-card-picker"))) {
    QList<ModalSelectOption> options;
    for (int i = 0; i < cardLabels_.size(); ++i) options << ModalSelectOption(i, cardLabels_[i]);
    picker->setOptions(options);
  }
}

// The map is shared with the caller, so positions outlast this widget. The constructor has already
// built the frame without a map, so the current scroll area is connected here.
void TovaroDesktopWorkflow::setScrollMemory(std::shared_ptr<QHash<QString, int>> memory) {
  scrollMemory_ = std::move(memory);
  followScroll();
}

// Restores the remembered position of this deck and then records new ones. The bar is the context
// of both connections, so they end with it when place() replaces the frame, and the new scroll
// area needs its own call.
void TovaroDesktopWorkflow::followScroll() {
  if (!scroll_ || !scrollMemory_) return;
  QScrollBar* bar = scroll_->verticalScrollBar();
  const QString key = property("deckKey").toString();
  const std::shared_ptr<QHash<QString, int>> memory = scrollMemory_;
  // The kept position comes back as soon as the card is tall enough for it; moving the bar
  // afterwards is the person's and is kept in turn.
  const int wanted = memory->value(key, 0);
  auto restoring = std::make_shared<bool>(wanted > 0);
  // A new card gets its height in steps. With 400 wanted, a maximum of 250 is passed over and one
  // of 600 sets the bar to 400; an earlier attempt would be cut short at 250.
  connect(bar, &QScrollBar::rangeChanged, bar, [bar, wanted, restoring](int, int max) {
    if (*restoring && max >= wanted) {
      bar->setValue(wanted);
      *restoring = false;
    }
  });
  connect(bar, &QScrollBar::valueChanged, bar, [bar, memory, key, restoring](int value) {
    // A bar pushed back by its content shrinking (as a card's widgets leave it) is no move of
    // the person's: the place they scrolled to is kept for the card's next making.
    const bool clamped = value == bar->maximum() && memory->value(key, 0) > value;
    // Nothing is recorded while the restore is pending, or the first values of a card still
    // growing would overwrite the position waited for. With 400 kept, a bar pushed to its new
    // maximum of 120 is not recorded either.
    if (!*restoring && !clamped) memory->insert(key, value);
  });
  // Covers a card that is already tall enough, where no change of range may follow.
  if (*restoring && bar->maximum() >= wanted) {
    bar->setValue(wanted);
    *restoring = false;
  }
}

void TovaroDesktopWorkflow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place(false);
}

// Builds one of three arrangements: wide has the index, the card and a side column, the middle one
// has the index and the card, and narrow has a picker above the card. Being forced or having
// another arrangement to show leads to a rebuild; other resizes return early and leave the scroll
// area alone.
void TovaroDesktopWorkflow::place(bool force) {
  const Mode mode = modeFor(width());
  // Decides where the footer goes when there is no side column. From a height of 270 it stays
  // fixed below the scroll area; in less it scrolls with the card, so that it does not use up the
  // little height there is.
  const bool tall = mode != Mode::wide && height() >= 270;
  if (!force && placed_ && mode == mode_ && tall == tall_) return;
  placed_ = true;
  mode_ = mode;
  tall_ = tall;
  // The pieces move into a fresh frame for the new arrangement; the old frame goes.
  for (QWidget* w : cardContent_) w->setParent(this);
  for (QWidget* w : header_) w->setParent(this);
  if (footer_) footer_->setParent(this);
  if (frame_) {
    // The caller's widgets have to be out of the frame by now, because deleting it deletes
    // whatever is still inside. Detaching it also keeps findChild() in setCardLabels() from
    // meeting the old index or picker.
    frame_->setParent(nullptr);
    frame_->deleteLater();
  }
  frame_ = new QWidget(this);
  layout()->addWidget(frame_);
  auto* row = new QHBoxLayout(frame_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  const auto divider = [&] {
    auto* line = new QFrame(frame_);
    line->setFrameShape(QFrame::VLine);
    line->setFixedWidth(1);
    row->addWidget(line);
  };
  if (mode != Mode::narrow) {
    auto* index = new QWidget(frame_);
    index->setObjectName(QStringLiteral("tovaro-desktop-index"));
    index->setFixedWidth(mode == Mode::wide ? 220 : 160);
    auto* list = new QVBoxLayout(index);
    auto* stageHeading = new QLabel(stageLabel_, index);
    stageHeading->setTextFormat(Qt::PlainText);
    list->addWidget(stageHeading);
    for (int i = 0; i < cardLabels_.size(); ++i) {
      auto* entry = new QPushButton(labels::plainLabel(cardLabels_[i]), index);
      entry->setObjectName(QStringLiteral("tovaro-card-") + QString::number(i));
      entry->setCheckable(true);
      entry->setChecked(i == cardIndex_);
      setButtonVariant(entry, ButtonVariant::text);
      // Reports the card and leaves cardIndex_ as it is; showing another card is up to the
      // callback.
      connect(entry, &QPushButton::clicked, this, [this, i] {
        if (onCardChanged_) onCardChanged_(i);
      });
      list->addWidget(entry);
    }
    list->addStretch(1);
    row->addWidget(index);
    divider();
  }
  auto* paneColumn = new QWidget(frame_);
  auto* paneLayout = new QVBoxLayout(paneColumn);
  paneLayout->setContentsMargins(0, 0, 0, 0);
  if (mode == Mode::narrow) {
    auto* picker = new ModalSelectField(paneColumn);
    picker->setObjectName(QStringLiteral("tovaro-card-picker"));
    picker->setLabel(stageLabel_);
    QList<ModalSelectOption> options;
    for (int i = 0; i < cardLabels_.size(); ++i) options << ModalSelectOption(i, cardLabels_[i]);
    picker->setOptions(options);
    // Set after the options, so the current card's position is already among the values on offer.
    picker->setValue(cardIndex_);
    picker->setOnChanged([this](const QVariant& value) {
      if (onCardChanged_) onCardChanged_(value.toInt());
    });
    paneLayout->addWidget(picker);
  }
  auto* scroll = new QScrollArea(paneColumn);
  scroll->setObjectName(QStringLiteral("tovaro-desktop-editor"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* inner = new QWidget;
  auto* items = new QVBoxLayout(inner);
  if (mode != Mode::wide) {
    for (QWidget* w : header_) items->addWidget(w);
  }
  for (QWidget* w : cardContent_) items->addWidget(w);
  // This condition and the one below the scroll area exclude each other, and the wide arrangement
  // uses the side column, so the footer ends up in exactly one place.
  if (mode != Mode::wide && !tall && footer_) items->addWidget(footer_);
  items->addStretch(1);
  scroll->setWidget(inner);
  // Has to be set before followScroll(), which works on this member. The card has no final height
  // yet, so a remembered position usually waits for the range to grow.
  scroll_ = scroll;
  followScroll();
  paneLayout->addWidget(scroll, 1);
  if (mode != Mode::wide && tall && footer_) paneLayout->addWidget(footer_);
  row->addWidget(paneColumn, 1);
  if (mode == Mode::wide) {
    divider();
    auto* side = new QWidget(frame_);
    side->setObjectName(QStringLiteral("tovaro-desktop-side"));
    side->setFixedWidth(300);
    auto* column = new QVBoxLayout(side);
    // In the language of the app's table, as every other text of the deck.
    const bool zh = TovaroStrings(strings(this)).isChinese();
    auto* heading = new QLabel(zh ? QStringLiteral("工作区操作") : QStringLiteral("Workspace actions"), side);
    heading->setObjectName(QStringLiteral("tovaro-desktop-side-heading"));
    heading->setTextFormat(Qt::PlainText);
    column->addWidget(heading);
    for (QWidget* w : header_) column->addWidget(w);
    if (footer_) column->addWidget(footer_);
    column->addStretch(1);
    row->addWidget(side);
  }
  // A rebuild can happen while the deck is already on screen; showing the frame here brings up the
  // new arrangement at once.
  frame_->show();
}

}  // namespace vorlix
