/*
 * Exports an icon in a format and size the user picks. The page opens the sheet and awaits the
 * selection, asks the image service for the finished file and passes its bytes to a save dialog.
 * The sheet reports back by popping its route with the selection, or with an empty value when it
 * is closed. Failures of the export or the save end up in the page's error line, provided the page
 * still exists.
 */
#include "app/features/image/image_icon_export.h"

#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeDatabase>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

#include "app/core/text/app_strings.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/image/image_creation_page.h"
#include "app/features/image/image_service.h"
#include "app/platform/app_modal.h"
#include "app/platform/desktop/desktop_modal.h"
#include "app/platform/navigator.h"
#include "app/platform/save_file_as.h"

namespace vorlix {

namespace {

const QString kSelectModalKey = QStringLiteral("image-creation-selection-modal");

void popRoute(QWidget* from, const QVariant& value) {
  // Pops only while the widget's route is on top. A second click during closing, or one while
  // another route covers the sheet, would otherwise pop the wrong route.
  if (Route* route = Navigator::routeOf(from); route && route->isCurrent()) route->navigator()->pop(value);
}

}  // namespace

// The list order is the order shown in the select field, and the strings themselves are what is
// sent to the service. The static list is built once, so the returned reference stays valid.
const QStringList& iconExportFormats() {
  static const QStringList formats{QStringLiteral("png"), QStringLiteral("webp"), QStringLiteral("svg")};
  return formats;
}

// Sizes are strings, not numbers, because "original" stands beside the pixel sizes.
const QStringList& iconExportSizes() {
  static const QStringList sizes{QStringLiteral("original"), QStringLiteral("16"),  QStringLiteral("24"),
                                 QStringLiteral("32"),       QStringLiteral("48"),  QStringLiteral("64"),
                                 QStringLiteral("128"),      QStringLiteral("256"), QStringLiteral("512"),
                                 QStringLiteral("1024")};
  return sizes;
}

// Upper case suits "png" and "svg"; only WebP has a mixed spelling and needs its own case.
QString iconExportFormatLabel(const QString& format) {
  if (format == QLatin1String("webp")) return QStringLiteral("WebP");
  return format.toUpper();
}

QString iconExportSizeLabel(const AppStrings& strings, const QString& size) {
  if (size == QLatin1String("original")) return strings.imageOptionLabel(size);
  // Turns "64" into "64 × 64 px".
  return size + QStringLiteral(" × ") + size + QStringLiteral(" px");
}

// Builds the save dialog's filters from the MIME type and adds the file's own extension if the
// type does not cover it. With an unknown type and a name without an extension, the list is empty.
QList<FileFilter> iconExportFilters(const QString& mimeType, const QString& fileName) {
  QList<FileFilter> filters;
  // Drops parameters and normalizes case, so "image/PNG; q=1" is looked up as "image/png".
  const QString typeName = mimeType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
  const QMimeType type = QMimeDatabase().mimeTypeForName(typeName);
  QStringList patterns;
  // An unknown name gives an invalid type, and the default type is the generic binary one, which
  // says nothing about the extension. Neither adds a filter.
  if (type.isValid() && !type.isDefault()) {
    patterns = type.globPatterns();
    if (!patterns.isEmpty()) {
      filters.append(FileFilter{type.comment().isEmpty() ? typeName : type.comment(), patterns});
    }
  }
  // A name whose extension the type's patterns miss keeps it selectable under its own entry.
  const QString suffix = QFileInfo(fileName).suffix().toLower();
  if (!suffix.isEmpty() && !patterns.contains(QStringLiteral("*.") + suffix)) {
    // Placed first, ahead of the type's own entry. A file "icon.svg" with an unrecognized type
    // gets the single entry "SVG file" for *.svg.
    filters.prepend(FileFilter{suffix.toUpper() + QStringLiteral(" file"), {QStringLiteral("*.") + suffix}});
  }
  return filters;
}

// ---- the sheet --------------------------------------------------------------------------------

ImageIconExportSheet::ImageIconExportSheet(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("image-icon-export-sheet"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 0, 24, 8);
  column->setSpacing(16);
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("image-icon-export-title"));
  title_->setTextFormat(Qt::PlainText);
  column->addWidget(title_);

  format_ = new SelectField<QString>(this);
  format_->setObjectName(QStringLiteral("image-icon-export-format"));
  format_->setModalKey(kSelectModalKey);
  format_->setTypedOnChanged([this](const QString& value) {
    // selection_ is what Export icon returns and what retranslate() restores the fields from, so
    // each change has to be stored here as well as shown in the field.
    selection_.format = value;
    format_->setTypedValue(value);
  });
  column->addWidget(format_);

  size_ = new SelectField<QString>(this);
  size_->setObjectName(QStringLiteral("image-icon-export-size"));
  size_->setModalKey(kSelectModalKey);
  size_->setTypedOnChanged([this](const QString& value) {
    selection_.size = value;
    size_->setTypedValue(value);
  });
  column->addWidget(size_);

  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addStretch(1);
  close_ = new QPushButton(this);
  close_->setObjectName(QStringLiteral("image-icon-export-close"));
  setButtonVariant(close_, ButtonVariant::text);
  // The empty value carries no selection, and openIconExport() then stops without exporting.
  connect(close_, &QPushButton::clicked, this, [this] { popRoute(this, QVariant()); });
  row->addWidget(close_);
  export_ = new QPushButton(this);
  export_->setObjectName(QStringLiteral("image-icon-export-confirm"));
  setButtonVariant(export_, ButtonVariant::filled);
  connect(export_, &QPushButton::clicked, this, [this] { popRoute(this, QVariant::fromValue(selection_)); });
  row->addWidget(export_);
  column->addLayout(row);
  // Must stay last, as it writes to the labels, fields and buttons created above.
  retranslate();
}

// Sets the texts and rebuilds both option lists, since their labels depend on the language. It
// runs on construction, on each show and on a language change, so it must be repeatable without
// losing the user's choice.
void ImageIconExportSheet::retranslate() {
  const AppStrings& table = strings(this);
  const DrevikAppTheme& theme = themeOf(this);
  title_->setText(pickText(table, u"Export icon", u"导出图标"));
  title_->setFont(theme.text.titleLarge.font());
  format_->setLabel(table.imageOptionLabel(u"format"));
  QList<SelectOption<QString>> formats;
  for (const QString& format : iconExportFormats()) formats.append(SelectOption<QString>(format, iconExportFormatLabel(format)));
  format_->setTypedOptions(formats);
  // Set again after the options are replaced, so the field shows the current choice with its new
  // label.
  format_->setTypedValue(selection_.format);
  size_->setLabel(table.imageOptionLabel(u"size"));
  QList<SelectOption<QString>> sizes;
  for (const QString& size : iconExportSizes()) sizes.append(SelectOption<QString>(size, iconExportSizeLabel(table, size)));
  size_->setTypedOptions(sizes);
  size_->setTypedValue(selection_.size);
  close_->setText(pickText(table, u"Close", u"关闭"));
  export_->setText(pickText(table, u"Export icon", u"导出图标"));
}

void ImageIconExportSheet::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

void ImageIconExportSheet::showEvent(QShowEvent* event) {
  // Built before the sheet joined its window: the string table is known once it is shown.
  retranslate();
  // The sheet has its own Close beside Export icon; the frame's second one would repeat it.
  for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
    if (auto* panel = qobject_cast<DesktopModalPanel*>(up)) {
      // Hides the row that holds the frame's close button. If the button sat directly in the
      // panel, its parent would be the panel itself, and hiding that would take the sheet with it;
      // hence the comparison.
      if (QWidget* closeRow = panel->closeButton()->parentWidget(); closeRow && closeRow != panel) closeRow->hide();
      // Only the nearest enclosing panel is changed. Without one, the loop ends at the top and
      // nothing is hidden.
      break;
    }
  }
  QWidget::showEvent(event);
}

QCoro::Task<std::optional<IconExportSelection>> showIconExportSheet(QWidget* context) {
  AppDialogBuilder builder = [](QWidget* parent) -> QWidget* { return new ImageIconExportSheet(parent); };
  AppModalOptions options;
  options.scrollDesktopContent = true;
  QCoro::Task<std::optional<IconExportSelection>> shown =
      showAppModal<IconExportSelection>(context, std::move(builder), options);
  co_return co_await std::move(shown);
}

// Returns false when the user cancels the dialog and true once the file is written; a write error
// reaches the caller as an exception. The file is taken by value so that its bytes survive the
// awaits, whereas `dialogs` is a reference and must outlive the call.
QCoro::Task<bool> saveIconExport(FileDialogs& dialogs, QWidget* parent, ImageExportFile file) {
  SaveFileRequest request;
  request.title = file.fileName;
  request.suggestedName = file.fileName;
  request.filters = iconExportFilters(file.mimeType, file.fileName);
  QCoro::Task<std::optional<PickedFile>> asking = dialogs.saveFile(parent, request);
  const std::optional<PickedFile> picked = co_await std::move(asking);
  if (!picked) co_return false;
  QCoro::Task<void> writing = saveFileAs(picked->path, file.bytes);
  co_await std::move(writing);
  co_return true;
}

// ---- the page's flow ----------------------------------------------------------------------------

QCoro::Task<void> ImageCreationPage::openIconExport(QString storageKey) {
  // The page can be destroyed during each await below, so it is reached through this pointer and
  // checked again after every one.
  QPointer<ImageCreationPage> self(this);
  QCoro::Task<std::optional<IconExportSelection>> sheet = showIconExportSheet(this);
  const std::optional<IconExportSelection> choice = co_await std::move(sheet);
  if (!self || !choice) co_return;
  ImageService* service = config_.service;
  // A dialog provider set in the configuration takes precedence over the system one.
  FileDialogs* dialogs = config_.fileDialogs ? config_.fileDialogs : &FileDialogs::system();
  std::exception_ptr failure;
  std::optional<ImageExportFile> file;
  try {
    QCoro::Task<ImageExportFile> exporting = service->exportIcon(choice->format, choice->size, storageKey);
    file = co_await std::move(exporting);
  } catch (...) {
    // Kept instead of handled at once, because the page must be checked before its state can show
    // the error.
    failure = std::current_exception();
  }
  // A page closed meanwhile drops the file, and a failure with it.
  if (!self) co_return;
  if (!failure && file) {
    try {
      QCoro::Task<bool> saving = saveIconExport(*dialogs, self.data(), *file);
      // The result is ignored on purpose of the flow: a cancelled save dialog is not an error and
      // leaves the page unchanged.
      co_await std::move(saving);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // Success ends here without a message, and so does a failure whose page is gone.
  if (!failure || !self) co_return;
  self->state_->error = self->friendlyError(failure);
  self->state_->notify();
}

}  // namespace vorlix
