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
      auto* b = new QPushButton(label, card);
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
