#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "app/features/organization/org_management_models.h"

class QLabel;
class QListView;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace vorlix {

class KeyedRows;
class ModalSelectField;
class PageBody;
class AuthSessionController;
class OrgManagementService;
class RefreshShortcut;

// The organisation's quota and every member's spend and limits, with the quota and activity
// dialogs per member; in a personal organisation the user's own limit. It does not listen to
// the session: it reads the user and organisation when it redraws and loads on creation,
// Retry, F5 and after a saved dialog.
class MemberQuotasPage : public QWidget {
  Q_OBJECT

 public:
  MemberQuotasPage(AuthSessionController& authSession, OrgManagementService& service, std::function<void()> onLogin,
                   QWidget* parent = nullptr);
  ~MemberQuotasPage() override;

  bool isLoading() const { return loading_ > 0; }
  const std::optional<MemberQuotaSnapshot>& snapshot() const { return snapshot_; }
  RefreshShortcut* refreshShortcut() const { return refresh_; }

  QCoro::Task<void> load();
  // Opens the quota dialog for the member; reloads when it saved.
  QCoro::Task<void> edit(MemberQuotaMember member);
  QCoro::Task<void> showActivity(MemberQuotaMember member);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  bool isPersonal() const;
  void rebuild();
  QWidget* buildBody();
  QWidget* buildList();
  QString structureKey() const;
  void updateList();
  const MemberQuotaMember* memberById(const QString& userId) const;
  QWidget* buildMemberCard(const QString& userId);
  void fillMemberCard(QWidget* card, const MemberQuotaMember& member, bool personal);

  AuthSessionController& authSession_;
  OrgManagementService& service_;
  std::function<void()> onLogin_;
  // Loads are not serialised; the flag stays while any runs.
  int loading_ = 0;
  std::optional<MemberQuotaSnapshot> snapshot_;
  std::optional<QString> error_;

  std::unique_ptr<PageBody> body_;
  QPointer<QScrollArea> scroll_;  // the list's, set while it is built
  RefreshShortcut* refresh_ = nullptr;
  // The list's widgets whose texts follow a load.
  struct ListParts {
    QPointer<QWidget> errorHost;
    std::optional<QString> shownError;
    QPointer<QLabel> cycle;
    QPointer<QLabel> amounts;
    QPointer<QWidget> empty;
    QPointer<KeyedRows> rows;
  };
  ListParts list_;
  QString structure_;
};

// The events shown by the audit log: one card per event, texts made once per event.
class OrgAuditEventModel : public QAbstractListModel {
  Q_OBJECT

 public:
  struct Card {
    OrgAuditAction action = OrgAuditAction::unknown;
    QString title;
    QString when;
    QStringList lines;  // actor, target, then the changes
  };

  explicit OrgAuditEventModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(cards_.size()); }
  QVariant data(const QModelIndex& index, int role) const override;
  const Card& card(int row) const { return cards_.at(row); }
  void setCards(QList<Card> cards);
  void appendCards(QList<Card> cards);

 private:
  QList<Card> cards_;
};

// The organisation's audit log, a page at a time, filtered by action. Only the latest load's
// reply, failure and end apply, so the list and its cursor always belong to the filter shown.
class OrgAuditLogPage : public QWidget {
  Q_OBJECT

 public:
  OrgAuditLogPage(AuthSessionController& authSession, OrgManagementService& service, std::function<void()> onLogin,
                  QWidget* parent = nullptr);
  ~OrgAuditLogPage() override;

  bool isLoading() const { return loading_; }
  const QList<OrgAuditEvent>& events() const { return events_; }
  const std::optional<OrgAuditCursor>& nextCursor() const { return nextCursor_; }
  std::optional<OrgAuditAction> filter() const { return filter_; }
  OrgAuditEventModel* model() const { return model_; }
  RefreshShortcut* refreshShortcut() const { return refresh_; }

  QCoro::Task<void> load(bool reset);
  void setFilter(std::optional<OrgAuditAction> filter);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  OrgAuditEventModel::Card cardFor(const OrgAuditEvent& event) const;
  QString structureKey() const;
  void rebuild();
  QWidget* buildBody();
  void updateBody();

  AuthSessionController& authSession_;
  OrgManagementService& service_;
  std::function<void()> onLogin_;
  bool loading_ = false;
  quint64 generation_ = 0;
  QList<OrgAuditEvent> events_;
  std::optional<OrgAuditCursor> nextCursor_;
  std::optional<OrgAuditAction> filter_;
  std::optional<QString> error_;

  std::unique_ptr<PageBody> body_;
  OrgAuditEventModel* model_ = nullptr;
  RefreshShortcut* refresh_ = nullptr;
  std::optional<OrgAuditAction> shownFilter_;  // the filter of the events in the list
  // The log's widgets, made once per mode and set on every change.
  struct BodyParts {
    QPointer<ModalSelectField> filter;
    QPointer<QWidget> errorHost;
    std::optional<QString> shownError;
    QPointer<QWidget> empty;
    QPointer<QListView> list;
    QPointer<QWidget> filler;
    QPointer<QPushButton> more;
    QPointer<QWidget> moreSpinner;
    QPointer<QWidget> moreHolder;
    bool moreHeld = false;
  };
  BodyParts parts_;
  QString structure_;
};

}  // namespace vorlix
