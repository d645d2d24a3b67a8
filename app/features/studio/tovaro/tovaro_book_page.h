#pragma once

#include <QPointer>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/json/json.h"
#include "app/platform/page_scaffold.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace vorlix {

class FileDialogs;

// Every episode's script as one editable text. The page only reads the document it is given;
// "Apply to draft" pops with the new document (as its JSON text), back pops with nothing. It
// never saves or sends anything; a failed apply shows its message and keeps the text.
class TovaroBookPage : public PageScaffold {
  Q_OBJECT

 public:
  TovaroBookPage(const Json& document, std::function<bool()> canAuthor, FileDialogs* dialogs = nullptr,
                 QWidget* parent = nullptr);

  // The document a popped page's route result holds, if any.
  static std::optional<Json> resultDocument(const QVariant& result);

  QPlainTextEdit* textField() const { return text_; }
  QPushButton* applyButton() const { return apply_; }
  QToolButton* exportButton() const { return export_; }
  QLabel* errorLabel() const { return error_; }
  // Runs "Apply to draft".
  void apply();
  // Saves the text as typed as "script.txt".
  QCoro::Task<void> exportScript();

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void retranslate();
  QString text(const char16_t* zh, const char16_t* en) const;

  Json document_;
  std::function<bool()> canAuthor_;
  FileDialogs* dialogs_;
  AppBar* bar_;
  QLabel* note_;
  QLabel* fieldLabel_;
  QPlainTextEdit* text_;
  QLabel* error_;
  QPushButton* apply_;
  QToolButton* export_;
  std::optional<QString> applyError_;
};

}  // namespace vorlix
