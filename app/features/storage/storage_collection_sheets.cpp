#include "app/features/storage/storage_collection_sheets.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>
#include <stdexcept>

#include "app/core/async/launch.h"
#include "app/core/text/app_strings.h"
#include "app/core/text/white_space.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/history_controls.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/storage/storage_page_labels.h"
#include "app/features/storage/storage_service.h"
#include "app/platform/keyed_rows.h"

namespace vorlix {

using namespace storage_page;

namespace {

constexpr auto kTag = "[storage-collections]";

QString text(const QWidget* w, const char16_t* en, const char16_t* zh) { return pickText(w, QStringView(en), QStringView(zh)); }

QString typeText(const QWidget* w, const QString& ownerType) {
  return ownerType == QLatin1String("tenant") ? text(w, u"Organization collection", u"组织集合")
                                              : text(w, u"Personal collection", u"个人集合");
}

}  // namespace

// ---- managing the collections ------------------------------------------------------------------

StorageManageCollectionsSheet::StorageManageCollectionsSheet(QList<StorageCollection> collections,
                                                             bool organisationAllowed, CreateCallback onCreate,
                                                             DeleteCallback onDelete, QWidget* parent)
    : QWidget(parent),
      collections_(std::move(collections)),
      organisationAllowed_(organisationAllowed),
      onCreate_(std::move(onCreate)),
      onDelete_(std::move(onDelete)) {
  setObjectName(QStringLiteral("storage-manage-collections-sheet"));
  const DrevikAppTheme& theme = themeOf(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 8, 24, 8);
  column->setSpacing(10);
  auto* title = labels::styledLabel(QString(), theme.text.titleMedium, &ColorRoles::onSurface,
                                    QStringLiteral("storage-manage-collections-title"));
  follow(texts_, title, u"Manage collections", u"管理集合");
  column->addWidget(title);
  auto* nameLabel = labels::styledLabel(QString(), theme.text.labelMedium, &ColorRoles::onSurfaceVariant);
  follow(texts_, nameLabel, u"Collection name", u"集合名称");
  column->addWidget(nameLabel);
  name_ = new QLineEdit;
  name_->setObjectName(QStringLiteral("storage-collection-name"));
  name_->setMaxLength(kMaxNameLength);
  followName(texts_, name_, u"Collection name", u"集合名称");
  column->addWidget(name_);
  counter_ = labels::styledLabel(QString(), theme.text.bodySmall, &ColorRoles::onSurfaceVariant,
                                 QStringLiteral("storage-collection-name-counter"));
  counter_->setAlignment(Qt::AlignRight);
  column->addWidget(counter_);
  connect(name_, &QLineEdit::textChanged, this, [this] {
    counter_->setText(QStringLiteral("%1/%2").arg(name_->text().size()).arg(kMaxNameLength));
  });
  counter_->setText(QStringLiteral("0/%1").arg(kMaxNameLength));
  connect(name_, &QLineEdit::returnPressed, this, [this] { launch(createCollection(), QString::fromLatin1(kTag)); });
  if (organisationAllowed_) {
    type_ = new ModalSelectField;
    type_->setObjectName(QStringLiteral("storage-collection-type"));
    texts_.add(type_, [this](QWidget* w, const QWidget* c) {
      auto* type = static_cast<ModalSelectField*>(w);
      type->setLabel(text(c, u"Collection type", u"集合类型"));
      type->setOptions({ModalSelectOption(QStringLiteral("user"), typeText(c, QStringLiteral("user"))),
                        ModalSelectOption(QStringLiteral("tenant"), typeText(c, QStringLiteral("tenant")))});
      type->setValue(ownerType_);
    });
    type_->setOnChanged([this](const QVariant& value) {
      ownerType_ = value.toString() == QLatin1String("tenant") ? QStringLiteral("tenant") : QStringLiteral("user");
    });
    column->addWidget(type_);
  }
  create_ = new QPushButton(AppIcon::icon(glyph::manageCollections), QString());
  follow(texts_, create_, u"Create collection", u"新建集合");
  create_->setObjectName(QStringLiteral("storage-collection-create"));
  setButtonVariant(create_, ButtonVariant::filled);
  connect(create_, &QPushButton::clicked, this, [this] { launch(createCollection(), QString::fromLatin1(kTag)); });
  column->addWidget(create_, 0, Qt::AlignLeft);
  messageLabel_ = labels::styledLabel(QString(), theme.text.bodySmall, &ColorRoles::onSurfaceVariant,
                                      QStringLiteral("storage-collection-message"), true);
  column->addWidget(messageLabel_);
  auto* rowBox = new QWidget;
  rows_ = new QVBoxLayout(rowBox);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(4);
  rowBox_ = rowBox;
  column->addWidget(rowBox);
  column->addStretch(1);
  rebuildRows();
  sync();
}

void StorageManageCollectionsSheet::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::LanguageChange) return;
  // In place (the texts have just been set again): the name typed, its focus and the rows stay;
  // the rows' details are set again.
  rebuildRows();
}

void StorageManageCollectionsSheet::sync() {
  create_->setEnabled(!busy_);
  if (type_) type_->setEnabled(!busy_);
  messageLabel_->setVisible(message_.has_value());
  messageLabel_->setText(message_.value_or(QString()));
  for (QToolButton* remove : rowBox_->findChildren<QToolButton*>(QStringLiteral("storage-collection-delete"))) {
    remove->setEnabled(!busy_);
  }
}

void StorageManageCollectionsSheet::rebuildRows() {
  // Rows are kept by collection (a row with a delete button apart from one without), so creating
  // or deleting one updates the list in place and leaves the others, and a press on them, alone.
  const DrevikAppTheme& theme = themeOf(this);
  const AppStrings& s = strings(this);
  if (!empty_) {
    empty_ = labels::styledLabel(QString(), theme.text.bodyMedium, &ColorRoles::onSurfaceVariant, QStringLiteral("storage-collections-empty"));
    follow(texts_, empty_, u"No collections yet. Create one above.", u"暂无集合，可以在上方新建。");
    empty_->setAlignment(Qt::AlignCenter);
    rows_->insertWidget(0, empty_);
    keptRows_ = new KeyedRows(rows_, 1, this);
  }
  empty_->setVisible(collections_.isEmpty());
  QStringList keys;
  QHash<QString, const StorageCollection*> byKey;
  for (const StorageCollection& collection : collections_) {
    const QString key = collection.id + (collection.canManage ? QStringLiteral(":manage") : QString());
    keys.append(key);
    byKey.insert(key, &collection);
  }
  const auto make = [&](const QString& key) -> QWidget* {
    const StorageCollection* collection = byKey.value(key);
    if (!collection) return nullptr;
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("storage-collection-row"));
    row->setProperty("collectionId", collection->id);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(4, 4, 4, 4);
    line->addWidget(labels::glyphLabel(glyph::collections, &ColorRoles::primary, 20));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(labels::styledLabel(QString(), theme.text.bodyLarge, &ColorRoles::onSurface, QStringLiteral("storage-collection-row-name")));
    texts->addWidget(labels::styledLabel(QString(), theme.text.bodySmall, &ColorRoles::onSurfaceVariant,
                                         QStringLiteral("storage-collection-row-detail")));
    line->addLayout(texts, 1);
    if (collection->canManage) {
      auto* remove = new QToolButton;
      remove->setObjectName(QStringLiteral("storage-collection-delete"));
      remove->setIcon(AppIcon::icon(glyph::trash));
      followTip(texts_, remove, u"Delete", u"删除");
      remove->setAutoRaise(true);
      remove->setEnabled(!busy_);
      const QString id = collection->id;
      connect(remove, &QToolButton::clicked, this, [this, id] {
        for (const StorageCollection& current : std::as_const(collections_)) {
          if (current.id == id) {
            launch(deleteCollection(current), QString::fromLatin1(kTag));
            return;
          }
        }
      });
      line->addWidget(remove);
    }
    return row;
  };
  const auto update = [&](QWidget* row, const QString& key) {
    const StorageCollection* collection = byKey.value(key);
    if (!collection) return;
    row->findChild<QLabel*>(QStringLiteral("storage-collection-row-name"))->setText(collection->name);
    row->findChild<QLabel*>(QStringLiteral("storage-collection-row-detail"))
        ->setText(typeText(this, collection->ownerType) + QStringLiteral(" · ") + s.storageItemCount(collection->artifactCount));
  };
  keptRows_->sync(keys, make, update);
  // New rows are shown with the reply that brought them, not a turn later.
  for (const QString& key : keys) {
    if (QWidget* row = keptRows_->row(key)) row->show();
  }
}

QCoro::Task<void> StorageManageCollectionsSheet::createCollection() {
  const QString name = trimWhiteSpace(name_->text());
  if (name.isEmpty() || busy_) co_return;
  QPointer<StorageManageCollectionsSheet> self(this);
  busy_ = true;
  message_.reset();
  sync();
  // The callback outlives the sheet when it closes meanwhile.
  const CreateCallback create = onCreate_;
  const QString ownerType = ownerType_;
  std::optional<StorageCollection> created;
  bool failed = false;
  try {
    created = co_await create(name, ownerType);
  } catch (const std::logic_error&) {
    if (self) {
      busy_ = false;
      sync();
    }
    throw;
  } catch (const std::exception&) {
    failed = true;
  }
  if (!self) co_return;
  if (created) {
    name_->clear();
    collections_.prepend(*created);
    message_ = text(this, u"Collection created.", u"集合已创建。");
    rebuildRows();
  } else if (failed) {
    message_ = actionFailedText(strings(this));
  }
  busy_ = false;
  sync();
  emit operationFinished();
}

QCoro::Task<void> StorageManageCollectionsSheet::deleteCollection(StorageCollection collection) {
  if (busy_) co_return;
  QPointer<StorageManageCollectionsSheet> self(this);
  busy_ = true;
  message_.reset();
  sync();
  const DeleteCallback remove = onDelete_;
  bool deleted = false;
  bool failed = false;
  try {
    deleted = co_await remove(collection);
  } catch (const std::logic_error&) {
    if (self) {
      busy_ = false;
      sync();
    }
    throw;
  } catch (const std::exception&) {
    failed = true;
  }
  if (!self) co_return;
  if (deleted) {
    collections_.removeIf([&](const StorageCollection& c) { return c.id == collection.id; });
    rebuildRows();
  }
  if (failed) message_ = actionFailedText(strings(this));
  busy_ = false;
  sync();
  emit operationFinished();
}

// ---- one artifact's collections ----------------------------------------------------------------

StorageArtifactCollectionsSheet::StorageArtifactCollectionsSheet(StorageArtifact artifact,
                                                                 QList<StorageCollection> manageable,
                                                                 StorageService& service, AppliedCallback onApplied,
                                                                 FailedCallback onFailed, QWidget* parent)
    : QWidget(parent),
      artifact_(std::move(artifact)),
      manageable_(std::move(manageable)),
      service_(service),
      onApplied_(std::move(onApplied)),
      onFailed_(std::move(onFailed)),
      ids_(artifact_.collectionIds) {
  setObjectName(QStringLiteral("storage-artifact-collections-sheet"));
  const DrevikAppTheme& theme = themeOf(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 8, 24, 8);
  column->setSpacing(8);
  auto* title = labels::styledLabel(QString(), theme.text.titleMedium, &ColorRoles::onSurface,
                                    QStringLiteral("storage-artifact-collections-title"));
  follow(texts_, title, u"Artifact collections", u"所属集合");
  column->addWidget(title);
  for (const StorageCollection& collection : manageable_) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("storage-artifact-collection-row"));
    row->setProperty("collectionId", collection.id);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(4, 4, 4, 4);
    auto* check = new QCheckBox;
    check->setObjectName(QStringLiteral("storage-artifact-collection-check"));
    check->setAccessibleName(collection.name);
    line->addWidget(check);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(labels::styledLabel(collection.name, theme.text.bodyLarge, &ColorRoles::onSurface,
                                         QStringLiteral("storage-artifact-collection-name")));
    // The count as it was at opening: it does not change while the sheet is open.
    auto* count = labels::styledLabel(QString(), theme.text.bodySmall, &ColorRoles::onSurfaceVariant,
                                      QStringLiteral("storage-artifact-collection-count"));
    const qint64 artifactCount = collection.artifactCount;
    texts_.add(count, [artifactCount](QWidget* w, const QWidget* c) {
      static_cast<QLabel*>(w)->setText(strings(c).storageItemCount(artifactCount));
    });
    texts->addWidget(count);
    line->addLayout(texts, 1);
    auto* spinner = new ProgressSpinner(20, row);
    spinner->setObjectName(QStringLiteral("storage-artifact-collection-progress"));
    line->addWidget(spinner);
    auto* mark = labels::glyphLabel(glyph::collections, &ColorRoles::onSurfaceVariant, 20);
    mark->setObjectName(QStringLiteral("storage-artifact-collection-icon"));
    line->addWidget(mark);
    const QString id = collection.id;
    connect(check, &QCheckBox::clicked, this, [this, id](bool checked) {
      // The box follows the set, never the click: it changes only once the server accepted.
      sync();
      launch(setIncluded(id, checked), QString::fromLatin1(kTag));
    });
    rows_.append(row);
    column->addWidget(row);
  }
  column->addStretch(1);
  sync();
}

void StorageArtifactCollectionsSheet::sync() {
  const bool ownerOnly = artifact_.accessScope != QLatin1String("tenant");
  for (int i = 0; i < rows_.size(); ++i) {
    const StorageCollection& collection = manageable_[i];
    QWidget* row = rows_[i];
    auto* check = row->findChild<QCheckBox*>(QStringLiteral("storage-artifact-collection-check"));
    const QSignalBlocker blocker(check);
    check->setChecked(ids_.contains(collection.id));
    const bool forbidden = collection.ownerType == QLatin1String("tenant") && ownerOnly;
    check->setEnabled(!running_ && !forbidden);
    const bool isRunning = running_ == collection.id;
    row->findChild<QWidget*>(QStringLiteral("storage-artifact-collection-progress"))->setVisible(isRunning);
    row->findChild<QWidget*>(QStringLiteral("storage-artifact-collection-icon"))->setVisible(!isRunning);
  }
}

QCoro::Task<void> StorageArtifactCollectionsSheet::setIncluded(QString collectionId, bool add) {
  if (running_) co_return;
  const bool ownerOnly = artifact_.accessScope != QLatin1String("tenant");
  for (const StorageCollection& c : manageable_) {
    if (c.id == collectionId && c.ownerType == QLatin1String("tenant") && ownerOnly) co_return;
  }
  QPointer<StorageArtifactCollectionsSheet> self(this);
  running_ = collectionId;
  sync();
  StorageService& service = service_;
  const AppliedCallback applied = onApplied_;
  const FailedCallback failedCallback = onFailed_;
  const QString artifactId = artifact_.id;
  bool failed = false;
  try {
    co_await service.setArtifactInCollection(artifactId, collectionId, add);
  } catch (const std::logic_error&) {
    if (self) {
      running_.reset();
      sync();
    }
    throw;
  } catch (const std::exception&) {
    failed = true;
  }
  if (failed) {
    // Told on the page, which checks that it is still open.
    if (failedCallback) failedCallback();
  } else if (self) {
    if (add && !ids_.contains(collectionId)) ids_.append(collectionId);
    if (!add) ids_.removeAll(collectionId);
    if (applied) applied(collectionId, add, ids_);
  }
  if (!self) co_return;
  running_.reset();
  sync();
  emit changeFinished();
}

}  // namespace vorlix
