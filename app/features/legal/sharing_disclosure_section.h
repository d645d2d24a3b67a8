#pragma once

#include <QString>
#include <QStringView>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "app/core/json/json.h"

class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace vorlix {

class SharingDisclosureSource;
class SharingRecipientDisclosure;
class UrlLauncher;

// A titled section showing one packaged disclosure document: a progress bar while it is read,
// its recipients and choices once read, or its failure text. The document is read once, when
// the section is made, and kept for the section's life.
class SharingDisclosureSection : public QWidget {
  Q_OBJECT

 public:
  enum class Status { loading, loaded, failed };

  struct Texts {
    QStringView titleEn;
    QStringView titleZh;
    QStringView failureEn;
    QStringView failureZh;
  };

  ~SharingDisclosureSection() override;

  Status status() const { return status_; }
  QLabel* titleLabel() const { return title_; }
  // Present while the section has the matching status.
  QProgressBar* progressBar() const { return progress_; }
  QLabel* failureLabel() const { return failure_; }
  SharingRecipientDisclosure* disclosure() const { return disclosure_; }

 signals:
  void statusChanged();

 protected:
  // Null source: the packaged assets. Null launcher: the desktop's own.
  SharingDisclosureSection(QString assetPath, Texts texts, bool leadingDivider,
                           SharingDisclosureSource* source, UrlLauncher* launcher,
                           QWidget* parent);
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QCoro::Task<void> load(QString assetPath, SharingDisclosureSource* source);
  void showDisclosure(Json disclosure);
  void showFailure();
  void retranslate();

  Texts texts_;
  UrlLauncher* launcher_;
  Status status_ = Status::loading;
  QVBoxLayout* layout_;
  QLabel* title_;
  QProgressBar* progress_ = nullptr;
  QLabel* failure_ = nullptr;
  SharingRecipientDisclosure* disclosure_ = nullptr;
};

}  // namespace vorlix
