#include "app/features/studio/desktop/tovaro_desktop_workspace.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

#include "app/core/text/app_strings.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/studio/shared/tovaro/tovaro_shot_groups.h"
#include "app/features/studio/shared/tovaro/tovaro_strings.h"
#include "app/features/studio/shared/tovaro/tovaro_values.h"
#include "app/features/studio/shared/tovaro/tovaro_versions.h"
#include "app/core/widgets/styled_labels.h"

namespace vorlix {

namespace {

const Json* episodeRow(const Json& episodes, qint64 number) {
  for (const Json* row : tovaro::rowsOf(episodes)) {
    if (tovaro::integerValue(tovaro::field(*row, "number")) == number) return row;
  }
  return nullptr;
}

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

int TovaroDesktopEpisodes::ready(const Json& document, qint64 number, const std::vector<TovaroJob>& jobs,
                                 const QString& kind) {
  const Json episodes = tovaroEpisodes(document);
  const Json* row = episodeRow(episodes, number);
  const Json shots = row ? tovaroRows(tovaro::field(*row, "shots")) : Json::array();
  const QString version = tovaroVersionId(document, number);
  QSet<qint64> ids;
  for (const TovaroJob& job : jobs) {
    if (job.kind != kind || !job.succeeded() || job.episodeNumber != number || job.episodeVersionId != version) continue;
    if (!job.shotId) continue;
    if (std::any_of(shots.begin(), shots.end(), [&](const Json& shot) { return job.matchesShot(shot); })) {
      ids.insert(*job.shotId);
    }
  }
  return static_cast<int>(ids.size());
}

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
    auto* readiness = new QLabel(
        texts.tovaroText(QStringLiteral("故事板 %1 / %2 · 视频 %3 / %2").arg(images).arg(groups).arg(videos),
                         QStringLiteral("Storyboards %1 / %2 · Videos %3 / %2").arg(images).arg(groups).arg(videos)),
        card);
    readiness->setObjectName(QStringLiteral("tovaro-episode-readiness"));
    body->addWidget(readiness);
    const Json& scriptValue = tovaro::field(episode, "script");
    const QString script = scriptValue.is_string() ? jsonToQString(scriptValue).trimmed() : QString();
    auto* scriptLine = new QLabel(script.isEmpty() ? texts.tovaroText(u"尚未填写剧本", u"No script yet") : script, card);
    scriptLine->setObjectName(QStringLiteral("tovaro-episode-script"));
    scriptLine->setWordWrap(true);
    scriptLine->setTextFormat(Qt::PlainText);
    scriptLine->setMaximumHeight(scriptLine->fontMetrics().lineSpacing() * 5 + 2);  // five lines at most
    body->addWidget(scriptLine);
    auto* buttons = new QHBoxLayout;
    const auto button = [&](const QString& label, const QString& name, std::optional<int> stage) {
      auto* b = new QPushButton(labels::plainLabel(label), card);
      b->setObjectName(name);
      setButtonVariant(b, ButtonVariant::text);
      b->setEnabled(bool(onOpenEpisode));
      if (onOpenEpisode) connect(b, &QPushButton::clicked, this, [onOpenEpisode, number, stage] { onOpenEpisode(number, stage); });
      buttons->addWidget(b);
    };
    button(texts.tovaroText(u"进入创作", u"Open editor"), key + QStringLiteral("-open"), std::nullopt);
    for (int stage : {0, 2, 3, 4}) button(stages.value(stage), key + QStringLiteral("-stage-") + QString::number(stage), stage);
    buttons->addStretch(1);
    body->addLayout(buttons);
    rows->addWidget(card);
  }
  rows->addStretch(1);
  scroll->setWidget(list);
  column->addWidget(scroll, 1);
}

}  // namespace vorlix

#include <QResizeEvent>
#include <QToolButton>

#include "app/core/widgets/modal_select_field.h"

namespace vorlix {

TovaroDesktopWorkspace::TovaroDesktopWorkspace(QList<TovaroDesktopDestination> entries,
                                               QList<TovaroDesktopDestination> episodes,
                                               std::function<void()> onShowTasks, QWidget* content,
                                               std::shared_ptr<bool> collapsed, QWidget* parent)
    : QWidget(parent), collapsed_(collapsed ? std::move(collapsed) : std::make_shared<bool>(false)) {
  setObjectName(QStringLiteral("tovaro-desktop-workspace"));
  const TovaroStrings texts(strings(parent));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  navigation_ = new QWidget(this);
  navigation_->setObjectName(QStringLiteral("tovaro-desktop-navigation"));
  auto* column = new QVBoxLayout(navigation_);
  column->setContentsMargins(4, 8, 4, 8);
  column->setSpacing(4);
  toggle_ = new QToolButton(navigation_);
  toggle_->setObjectName(QStringLiteral("tovaro-navigation-toggle"));
  toggle_->setText(QStringLiteral("≡"));
  connect(toggle_, &QToolButton::clicked, this, [this] {
    *collapsed_ = !*collapsed_;
    place();
  });
  column->addWidget(toggle_, 0, Qt::AlignLeft);
  const auto add = [&](const TovaroDesktopDestination& entry) {
    auto* button = new QPushButton(navigation_);
    button->setObjectName(entry.key);
    button->setToolTip(entry.label);
    button->setCheckable(true);
    button->setChecked(entry.selected);
    button->setEnabled(bool(entry.open));
    setButtonVariant(button, ButtonVariant::text);
    if (entry.open) connect(button, &QPushButton::clicked, this, entry.open);
    column->addWidget(button);
    buttons_ << button;
    labels_ << (entry.count ? entry.label + QStringLiteral("  ") + QString::number(*entry.count) : entry.label);
  };
  for (const TovaroDesktopDestination& entry : entries) add(entry);
  for (const TovaroDesktopDestination& entry : episodes) add(entry);
  column->addStretch(1);
  TovaroDesktopDestination tasks;
  tasks.label = texts.tovaroText(u"项目任务", u"Project tasks");
  tasks.open = std::move(onShowTasks);
  tasks.key = QStringLiteral("tovaro-project-tasks");
  add(tasks);
  row->addWidget(navigation_);
  if (content) row->addWidget(content, 1);
  place();
}

void TovaroDesktopWorkspace::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const bool compact = event->size().width() < kCompactBelow;
  if (compact != compact_) {
    compact_ = compact;
    place();
  }
}

void TovaroDesktopWorkspace::place() {
  const bool narrow = compact_ || *collapsed_;
  navigation_->setFixedWidth(narrow ? kNarrowWidth : kWideWidth);
  toggle_->setVisible(!compact_);
  for (int i = 0; i < buttons_.size(); ++i) {
    // A narrow column shows the first letter of each entry; its tooltip names it in full.
    labels::setPlainText(buttons_[i], narrow ? labels_[i].left(1) : labels_[i]);
  }
}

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
  setProperty("deckKey", deckKey);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  for (QWidget* w : cardContent_) w->setParent(this);
  for (QWidget* w : header_) w->setParent(this);
  if (footer_) footer_->setParent(this);
  place(true);
}

void TovaroDesktopWorkflow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place(false);
}

void TovaroDesktopWorkflow::place(bool force) {
  const Mode mode = modeFor(width());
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
    list->addWidget(new QLabel(stageLabel_, index));
    for (int i = 0; i < cardLabels_.size(); ++i) {
      auto* entry = new QPushButton(labels::plainLabel(cardLabels_[i]), index);
      entry->setObjectName(QStringLiteral("tovaro-card-") + QString::number(i));
      entry->setCheckable(true);
      entry->setChecked(i == cardIndex_);
      setButtonVariant(entry, ButtonVariant::text);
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
  if (mode != Mode::wide && !tall && footer_) items->addWidget(footer_);
  items->addStretch(1);
  scroll->setWidget(inner);
  paneLayout->addWidget(scroll, 1);
  if (mode != Mode::wide && tall && footer_) paneLayout->addWidget(footer_);
  row->addWidget(paneColumn, 1);
  if (mode == Mode::wide) {
    divider();
    auto* side = new QWidget(frame_);
    side->setObjectName(QStringLiteral("tovaro-desktop-side"));
    side->setFixedWidth(300);
    auto* column = new QVBoxLayout(side);
    const bool zh = locale().language() == QLocale::Chinese;
    auto* heading = new QLabel(zh ? QStringLiteral("工作区操作") : QStringLiteral("Workspace actions"), side);
    heading->setObjectName(QStringLiteral("tovaro-desktop-side-heading"));
    column->addWidget(heading);
    for (QWidget* w : header_) column->addWidget(w);
    if (footer_) column->addWidget(footer_);
    column->addStretch(1);
    row->addWidget(side);
  }
  frame_->show();
}

}  // namespace vorlix
