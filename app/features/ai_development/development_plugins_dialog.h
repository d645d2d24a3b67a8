#pragma once
// The plugin dialog of the AI development page: the organisation's Codex or Claude Code
// plugins, installed and available, with install, uninstall, enable and disable, and adding a
// marketplace. One refresh runs at a time; while a changing command runs the dialog stays open.

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <utility>

#include "app/core/json/json.h"
#include "app/features/ai_development/local_development.h"
#include "app/features/ai_development/vorlix_development_runtime.h"
#include "app/platform/navigator.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace vorlix {
class KeyedRows;
}

namespace vorlix {

class DevelopmentPluginsDialog : public QWidget, public PopPolicy {
  Q_OBJECT

 public:
  using Prepare = std::function<QCoro::Task<DevelopmentAgent>(DevelopmentPluginRuntime, DevelopmentRunCancellation)>;
  using CurrentCheck = std::function<void()>;
  using RunCommand = std::function<QCoro::Task<Json>(DevelopmentAgent, QStringList)>;

  struct Row {
    QString id;
    bool installed = false;
    bool enabled = false;
  };

  // `runCommand` empty: runDevelopmentPluginCommand on this machine.
  DevelopmentPluginsDialog(DevelopmentPluginRuntime runtime, Prepare prepare, CurrentCheck currentCheck, bool chinese,
                           RunCommand runCommand = {}, QWidget* parent = nullptr);
  ~DevelopmentPluginsDialog() override;

  bool mayPop() const override { return !locked_; }

  DevelopmentPluginRuntime runtime() const { return runtime_; }
  bool isBusy() const { return busy_; }
  bool isLocked() const { return locked_; }
  // The error shown, in the dialog's language.
  std::optional<QString> error() const;
  const QList<Row>& rows() const { return rows_; }
  QLineEdit* sourceField() const { return source_; }
  QPushButton* closeButton() const { return close_; }

  void selectRuntime(DevelopmentPluginRuntime runtime);
  void addMarketplace();
  // Starts a refresh, after `command` when one is given.
  void refresh(std::optional<QStringList> command = std::nullopt);

  // The rows of a list reply: installed first, then available, each id once.
  static QList<Row> rowsOf(const Json& reply);

 private:
  static QCoro::Task<void> refreshSteps(QPointer<DevelopmentPluginsDialog> self, std::optional<QStringList> command);
  bool chinese() const;
  QString t(const char16_t* english, const char16_t* chinese) const;
  QString runtimeName() const;
  // The fixed texts in the dialog's language (again after a live switch), then render().
  void retranslate();
  void render();
  QWidget* makeRow(const QString& id);
  void updateRow(QWidget* row, const Row& plugin, bool claude);

 protected:
  void changeEvent(QEvent* event) override;

 private:

  DevelopmentPluginRuntime runtime_;
  Prepare prepare_;
  CurrentCheck currentCheck_;
  bool chinese_;
  RunCommand runCommand_;
  std::optional<DevelopmentAgent> agent_;
  QList<Row> rows_;
  bool busy_ = true;
  bool locked_ = false;
  // The error in English and in Chinese.
  std::optional<std::pair<QString, QString>> error_;
  DevelopmentRunCancellation token_;

  QLabel* title_;
  QLabel* sourceLabel_;
  QPushButton* codex_;
  QPushButton* claude_;
  QLabel* note_;
  QLineEdit* source_;
  QPushButton* add_;
  QProgressBar* progress_;
  QLabel* errorLine_;
  QPushButton* retry_;
  QLabel* empty_;
  QWidget* list_;
  QVBoxLayout* listColumn_;
  KeyedRows* rowsKeyed_;
  QPushButton* close_;
};

}  // namespace vorlix
