#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/json/json.h"
#include "app/features/studio/shared/tovaro/tovaro_models.h"

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vorlix {

// The episode manager of the workspace: the header with "Add episode", "Save episodes", then
// one card per episode with its figures (groups, sub-shots, seconds), its readiness (shots with
// a finished storyboard image and video of the episode's current version), five lines of its
// script and the buttons that open it. It holds no state; a missing action disables its buttons.
class TovaroDesktopEpisodes : public QWidget {
  Q_OBJECT
 public:
  using OpenEpisode = std::function<void(qint64 number, std::optional<int> stage)>;

  TovaroDesktopEpisodes(const Json& document, const std::vector<TovaroJob>& jobs, OpenEpisode onOpenEpisode,
                        std::function<void()> onAddEpisode, std::function<void()> onSave,
                        std::function<QString(const Json& episode)> episodeName, QWidget* parent = nullptr);

  // "2 groups · 3 shots · 10s" for the episode `number` of `document`.
  static QString figures(const Json& document, qint64 number, bool chinese);
  // Distinct shot ids with a succeeded job of `kind` that matches one of the episode's shots.
  static int ready(const Json& document, qint64 number, const std::vector<TovaroJob>& jobs, const QString& kind);
};

}  // namespace vorlix

namespace vorlix {

class ModalSelectField;

// One entry of the workspace navigation.
struct TovaroDesktopDestination {
  std::optional<int> count;
  QString label;  // also the tooltip
  std::function<void()> open;  // none: disabled
  bool selected = false;
  QString key;
  char32_t glyph = 0;  // the icon; none: `badge` stands in
  QString badge;       // shown in place of the icon (an episode's number)
  QString heading;     // a group heading placed before the entry (expanded only)
  bool dividerBefore = false;
};

// The project navigation column beside the content pane: below 680 px of width it is a 54 px
// strip of icons without the collapse toggle; otherwise 188 px with the toggle (54 px when
// collapsed). Entries, their counts, the episodes and "Project tasks". Made once; the entries
// and the content are updated in place by key.
class TovaroDesktopWorkspace : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kCompactBelow = 680;
  static constexpr int kNarrowWidth = 54;
  static constexpr int kWideWidth = 188;

  // `collapsed` is kept by the owner, so the choice survives the rebuilds of the page.
  TovaroDesktopWorkspace(QList<TovaroDesktopDestination> entries, QList<TovaroDesktopDestination> episodes,
                         std::function<void()> onShowTasks, QWidget* content, std::shared_ptr<bool> collapsed,
                         QWidget* parent = nullptr);

  // The entries in order (headings and dividers come with them); kept entries are updated.
  void setDestinations(const QList<TovaroDesktopDestination>& entries);
  // Puts `content` beside the column; the one it replaces is hidden and deleted later.
  void setContent(QWidget* content);
  QWidget* content() const { return content_; }

  QWidget* navigation() const { return navigation_; }
  bool compact() const { return compact_; }
  bool collapsed() const { return *collapsed_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Entry {
    QPushButton* button = nullptr;
    QLabel* heading = nullptr;
    QWidget* divider = nullptr;
    TovaroDesktopDestination destination;
  };
  void place();
  void retranslate();

  QWidget* navigation_;
  QVBoxLayout* list_;
  QToolButton* toggle_;
  QHash<QString, Entry> entries_;
  QStringList order_;
  QPointer<QWidget> content_;
  QHBoxLayout* row_;
  bool compact_ = false;
  std::shared_ptr<bool> collapsed_;
};

// One stage as a deck of cards, laid out by the room it is given: wide from 960 px (index 220 |
// card pane | side panel 300 with "Workspace actions", the header and the footer), medium from
// 680 px (index 160 | card pane), narrow below (a card picker over the pane). When not wide and
// at least 270 px high the footer is pinned below the pane.
class TovaroDesktopWorkflow : public QWidget {
  Q_OBJECT
 public:
  enum class Mode { narrow, medium, wide };

  TovaroDesktopWorkflow(QString stageLabel, QStringList cardLabels, int cardIndex,
                        std::function<void(int)> onCardChanged, QList<QWidget*> cardContent, QString deckKey,
                        QList<QWidget*> header, QWidget* footer, QWidget* parent = nullptr);

  Mode mode() const { return mode_; }
  bool tall() const { return tall_; }
  // Where the card pane's scroll position is kept by deck key, so a remade deck shows its card
  // where the person left it.
  void setScrollMemory(std::shared_ptr<QHash<QString, int>> memory);
  // The cards' titles of now (a name typed into a card, a caption come or gone), set on the
  // index entries or the picker in place; the card shown stays the one made with.
  void setCardLabels(const QStringList& labels);
  static Mode modeFor(int width) { return width >= 960 ? Mode::wide : width >= 680 ? Mode::medium : Mode::narrow; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place(bool force);

  QString stageLabel_;
  QStringList cardLabels_;
  int cardIndex_;
  std::function<void(int)> onCardChanged_;
  QList<QWidget*> cardContent_;
  QList<QWidget*> header_;
  QWidget* footer_;
  Mode mode_ = Mode::narrow;
  bool tall_ = false;
  bool placed_ = false;
  QWidget* frame_ = nullptr;
  std::shared_ptr<QHash<QString, int>> scrollMemory_;
  QPointer<QScrollArea> scroll_;
  void followScroll();
};

}  // namespace vorlix
