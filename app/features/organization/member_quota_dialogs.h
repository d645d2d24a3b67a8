#pragma once

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "app/features/organization/org_management_models.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace vorlix {

class OrgManagementService;

// Edits one member's limits, status and tags (in a personal organisation: the user's own
// limit, without tags). Limits are entered in credits and saved in US dollars; storage in GB.
// Pops its route with true once the save action completed.
class MemberQuotaDialog : public QWidget {
  Q_OBJECT

 public:
  using Save = std::function<QCoro::Task<void>(MemberQuotaUpdate update)>;
  MemberQuotaDialog(MemberQuotaMember member, bool personal, Save save, QWidget* parent = nullptr);

  bool isSaving() const { return saving_; }
  std::optional<QString> error() const { return error_; }
  // Whether a limit or switch is set, as of the last redraw.
  bool hasLimits() const;
  QCoro::Task<void> submit();
  void clearLimits();

 private:
  void redraw();

  MemberQuotaMember member_;
  bool personal_;
  Save save_;
  bool saving_ = false;
  std::optional<QString> error_;

  QLineEdit* quota_ = nullptr;
  QLineEdit* computeQuota_ = nullptr;
  QLineEdit* storageQuota_ = nullptr;
  QLineEdit* tags_ = nullptr;
  QCheckBox* hardCap_ = nullptr;
  QCheckBox* computeHardCap_ = nullptr;
  QCheckBox* storageHardCap_ = nullptr;
  QCheckBox* frozen_ = nullptr;
  QPushButton* clear_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* saveButton_ = nullptr;
  QWidget* saveProgress_ = nullptr;
};

// What one member spent in the current cycle, by day and by model; loads once on opening.
class MemberActivityDialog : public QWidget {
  Q_OBJECT

 public:
  MemberActivityDialog(MemberQuotaMember member, OrgManagementService& service, QWidget* parent = nullptr);

  bool isLoading() const { return loading_; }
  QCoro::Task<void> load();

 private:
  void redraw();

  MemberQuotaMember member_;
  OrgManagementService& service_;
  bool loading_ = false;
  std::optional<MemberActivity> activity_;
  std::optional<QString> error_;
  QVBoxLayout* body_ = nullptr;
  QPointer<QWidget> content_;
};

// Open the dialogs over `context`; the quota dialog's result is true after a save.
QCoro::Task<bool> showMemberQuotaDialog(QWidget* context, MemberQuotaMember member, bool personal,
                                        MemberQuotaDialog::Save save);
QCoro::Task<void> showMemberActivityDialog(QWidget* context, MemberQuotaMember member, OrgManagementService& service);

}  // namespace vorlix
