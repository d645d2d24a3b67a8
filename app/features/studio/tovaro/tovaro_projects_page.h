#pragma once

#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "app/features/studio/shared/tovaro/tovaro_models.h"
#include "app/features/studio/shared/tovaro/tovaro_script_import.h"
#include "app/features/studio/tovaro/tovaro_workspace_page.h"
#include "app/platform/navigator.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace vorlix {

class AppBar;
class TovaroDesktopProjects;
class AuthSessionController;
class ModalSelectField;
class PageScaffold;
class TovaroService;

// What the list hands on to the pages it opens.
struct TovaroProjectsOptions {
  TovaroWorkspaceEnvironment workspace;  // lifecycle, reported content and poll interval
  TovaroFilePicker scriptPicker;         // the form's import dialog; none: the system dialog
};

// The signed-in user and the organisation the studio works in (the current one, else the
// personal one); compared by value.
struct TovaroAccountScope {
  std::optional<QString> userId;
  std::optional<QString> orgId;
  bool operator==(const TovaroAccountScope&) const = default;
  static TovaroAccountScope of(const AuthSessionController& auth);
};

// The entry screen of the short-drama studio: the organisation's projects page by page, the
// create button for a member who may write, and the workspace of a project on a tap. A load
// applies its answer only while the generation it took is current, so an account change or the
// page going away drops answers in flight.
class TovaroProjectsPage : public QWidget {
  Q_OBJECT

 public:
  TovaroProjectsPage(TovaroService& service, AuthSessionController& auth, TovaroProjectsOptions options = {},
                     QWidget* parent = nullptr);
  ~TovaroProjectsPage() override;

  // Never throws; one load at a time.
  QCoro::Task<void> load(bool more = false);
  QCoro::Task<void> openProject(TovaroProject project);
  QCoro::Task<void> create();

  std::optional<TovaroSession> session;
  std::vector<TovaroProject> projects;
  std::optional<qint64> nextOffset;
  int generation = 0;
  bool loading = false;
  std::exception_ptr error;
  TovaroAccountScope scope;

  AppBar* appBar() const { return appBar_; }

 signals:
  void changed();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void authChanged();
  // Updates the list in place; the first call makes its pieces.
  void rebuild();
  void build();
  QPushButton* projectCard(const QString& id);

  TovaroService* service_;
  AuthSessionController* auth_;
  TovaroProjectsOptions options_;
  PageScaffold* scaffold_;
  AppBar* appBar_;
  QToolButton* refresh_;
  QPointer<QWidget> body_;
  TovaroDesktopProjects* desktop_ = nullptr;
  QWidget* spinner_ = nullptr;
  QLabel* signedOut_ = nullptr;
  QWidget* errorBox_ = nullptr;
  QLabel* errorText_ = nullptr;
  QPushButton* retry_ = nullptr;
  QLabel* readonly_ = nullptr;
  QLabel* empty_ = nullptr;
  QPushButton* create_ = nullptr;
  QPushButton* more_ = nullptr;
  QHash<QString, QPointer<QPushButton>> cards_;  // by project id
};

// The new-project form. It pops with nothing; a created project is handed back through
// `created`, which the list reads when the form is gone. Back is refused while creating.
class CreateTovaroProject : public QWidget, public PopPolicy {
  Q_OBJECT

 public:
  CreateTovaroProject(TovaroService& service, TovaroSession session, AuthSessionController& auth,
                      std::shared_ptr<std::optional<TovaroProject>> created, TovaroFilePicker picker = {},
                      QWidget* parent = nullptr);
  ~CreateTovaroProject() override;

  bool validScope() const;
  QCoro::Task<void> create();
  QCoro::Task<void> importScript();

  bool mayPop() const override { return !creating; }

  QString style = QString::fromLatin1(tovaro::kDefaultStyle);
  QString ratio = QStringLiteral("16:9");
  bool creating = false;
  std::exception_ptr error;
  std::optional<QString> userId;

  static const QStringList& ratios();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void authChanged();
  void retranslate();
  void refreshView();
  bool validate();

  TovaroService* service_;
  TovaroSession session_;
  AuthSessionController* auth_;
  std::shared_ptr<std::optional<TovaroProject>> created_;
  TovaroFilePicker picker_;
  QStackedWidget* modes_;
  AppBar* appBar_;
  QLabel* titleLabel_;
  QLabel* scriptLabel_;
  QLabel* changedView_;
  QLineEdit* title_;
  QLabel* titleCounter_;
  QLabel* titleRequired_;
  QPlainTextEdit* script_;
  QLabel* scriptCounter_;
  QLabel* scriptRequired_;
  QPushButton* import_;
  ModalSelectField* styleField_;
  ModalSelectField* ratioField_;
  QLabel* error_;
  QPushButton* submit_;
};

}  // namespace vorlix
