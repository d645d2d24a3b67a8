#pragma once

#include <QAbstractButton>
#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

#include "app/core/json/json.h"

class QLabel;
class QVBoxLayout;

namespace vorlix {

class UrlLauncher;

// Where the packaged disclosure documents are read from: the app's compiled-in assets, or
// whatever a test puts in their place.
class SharingDisclosureSource {
 public:
  virtual ~SharingDisclosureSource() = default;
  // The bytes of a packaged asset such as "assets/legal/sso_sharing.json"; throws when it
  // cannot be read.
  virtual QCoro::Task<QByteArray> readAsset(QString path) = 0;
};

// The assets compiled into the app (Qt resources, ":/" followed by the path).
class PackagedSharingDisclosureSource final : public SharingDisclosureSource {
 public:
  QCoro::Task<QByteArray> readAsset(QString path) override;
  // One shared instance: it holds no state.
  static PackagedSharingDisclosureSource& instance();
};

// A disclosure document: a JSON object. Throws FormatException when the text is not JSON or
// its top level is not an object.
Json decodeSharingDisclosure(const QByteArray& bytes);

// Reads and decodes the packaged document at `path`; fails when it cannot be read, is not
// JSON, or is not an object.
QCoro::Task<Json> loadSharingDisclosure(SharingDisclosureSource& source, QString path);

// A link that opens its address in the system browser: "<label>: <url>" with the label in bold
// and the address underlined, wrapping over several lines, at least 48 px high. The label is
// "Privacy Policy" unless given. Whether the launch succeeded is not checked.
class PrivacyPolicyLink : public QAbstractButton {
  Q_OBJECT

 public:
  // A null launcher means the desktop's own.
  PrivacyPolicyLink(QString url, std::optional<QString> label = std::nullopt,
                    UrlLauncher* launcher = nullptr, QWidget* parent = nullptr);

  const QString& url() const { return url_; }
  // Null gives the default label.
  void setLabel(std::optional<QString> label);
  // The label shown now, in the active language.
  QString labelText() const;
  // What the link reads, as plain text: label, separator and address.
  QString displayText() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

  static constexpr int kMinHeight = 48;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void retranslate();
  void open();

  QString url_;
  std::optional<QString> label_;
  UrlLauncher* launcher_;
  QLabel* text_;
};

// One recipient: "name · service", the data shared, the purpose and the protection in the
// active language, a link to its website and one to its privacy policy, then a divider.
class SharingRecipientEntry : public QWidget {
  Q_OBJECT

 public:
  SharingRecipientEntry(Json recipient, UrlLauncher* launcher = nullptr, QWidget* parent = nullptr);

  const Json& recipient() const { return recipient_; }
  PrivacyPolicyLink* websiteLink() const { return website_; }
  PrivacyPolicyLink* privacyLink() const { return privacy_; }

 protected:
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void retranslate();

  Json recipient_;
  QLabel* title_;
  QLabel* data_;
  QLabel* purpose_;
  QLabel* protection_;
  PrivacyPolicyLink* website_;
  PrivacyPolicyLink* privacy_;
};

// A disclosure document: one entry per element of "recipients", then its choices text.
class SharingRecipientDisclosure : public QWidget {
  Q_OBJECT

 public:
  SharingRecipientDisclosure(Json disclosure, UrlLauncher* launcher = nullptr,
                             QWidget* parent = nullptr);

  QList<SharingRecipientEntry*> entries() const { return entries_; }
  QLabel* choicesLabel() const { return choices_; }

 protected:
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void retranslate();

  Json disclosure_;
  QList<SharingRecipientEntry*> entries_;
  QLabel* choices_;
};

// Shared pieces of the sharing screens.
namespace sharing_ui {
// A word-wrapped, selectable plain-text label.
QLabel* paragraph(QWidget* parent, const QString& objectName = {});
// A thin horizontal line.
QWidget* divider(QWidget* parent);
// The text of `key` when it is a string, else "".
QString text(const Json& object, const char* key);
// The value of the key ending in Zh when the widget shows Chinese, else the one ending in En.
QString localizedText(const QWidget* widget, const Json& object, const char* englishKey,
                      const char* chineseKey);
// Texts are chosen by the string scope above a widget, so a widget that moves to a new parent
// (or is shown somewhere new, as a dialog is) re-reads them, its whole subtree with it, when
// the language there differs. Call from event().
void retranslateOnReparent(QWidget* widget, QEvent* event);
}  // namespace sharing_ui

}  // namespace vorlix
