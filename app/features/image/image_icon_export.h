#pragma once
// Exporting a generated icon: the sheet that picks the format and size, and the save dialog
// the platform's rendered file is written through (the desktop's form of a share sheet).

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

#include "app/features/image/image_models.h"
#include "app/platform/file_dialogs.h"

class QLabel;
class QPushButton;

namespace vorlix {

class AppStrings;
template <typename T>
class SelectField;

// What the sheet closes with: "png", "webp" or "svg", and "original" or a pixel edge ("256").
struct IconExportSelection {
  QString format = QStringLiteral("png");
  QString size = QStringLiteral("original");

  bool operator==(const IconExportSelection&) const = default;
};

// The formats and sizes the sheet offers, in order.
const QStringList& iconExportFormats();
const QStringList& iconExportSizes();
// "PNG", "WebP", "SVG".
QString iconExportFormatLabel(const QString& format);
// "original" by the option table; an edge as "N × N px".
QString iconExportSizeLabel(const AppStrings& strings, const QString& size);

// The save dialog's type list for a file of this MIME type: the type's own patterns, led by the
// name's extension when the type does not cover it; empty (any file) when neither is known.
QList<FileFilter> iconExportFilters(const QString& mimeType, const QString& fileName);

// The sheet's content: the title, the format and size selects, and Close / Export icon.
class ImageIconExportSheet : public QWidget {
  Q_OBJECT

 public:
  explicit ImageIconExportSheet(QWidget* parent = nullptr);

  const IconExportSelection& selection() const { return selection_; }
  SelectField<QString>* formatField() const { return format_; }
  SelectField<QString>* sizeField() const { return size_; }
  QPushButton* closeButton() const { return close_; }
  QPushButton* exportButton() const { return export_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();

  IconExportSelection selection_;
  QLabel* title_;
  SelectField<QString>* format_;
  SelectField<QString>* size_;
  QPushButton* close_;
  QPushButton* export_;
};

// Shows the sheet over `context`; the choice, or nothing when it was closed.
QCoro::Task<std::optional<IconExportSelection>> showIconExportSheet(QWidget* context);

// Asks where to save the file (suggesting its name, filtered by its type) and writes the bytes
// there; false when the dialog was cancelled, which writes nothing. A failed write throws
// SaveFileException.
QCoro::Task<bool> saveIconExport(FileDialogs& dialogs, QWidget* parent, ImageExportFile file);

}  // namespace vorlix

Q_DECLARE_METATYPE(vorlix::IconExportSelection)
