#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <exception>
#include <optional>
#include <stdexcept>

#include "app/core/json/json.h"
#include "app/core/widgets/modal_select_field.h"

namespace vorlix {

class AppStrings;
class ImageFileCache;

// The app has no usable video backend (Qt Multimedia found none), so no video plays in it.
class TovaroPlayerUnavailable : public std::runtime_error {
 public:
  explicit TovaroPlayerUnavailable(const QString& detail = QString())
      : std::runtime_error(detail.toStdString()), detail_(detail) {}
  const QString& detail() const { return detail_; }

 private:
  QString detail_;
};

// The player could not open or play a video; `playerError` is the player's error code
// (QMediaPlayer::Error) and `detail` its text, for diagnostics.
class TovaroPlaybackFailed : public std::runtime_error {
 public:
  explicit TovaroPlaybackFailed(int playerError, const QString& detail = QString())
      : std::runtime_error(detail.toStdString()), playerError_(playerError), detail_(detail) {}
  int playerError() const { return playerError_; }
  const QString& detail() const { return detail_; }

 private:
  int playerError_;
  QString detail_;
};

// Why media could not be saved to the user's Pictures or Videos folder.
enum class TovaroGalleryErrorKind { accessDenied, notEnoughSpace, formatNotSupported, unexpected };

// The short-drama studio's shared texts in the language of one string table: Chinese exactly
// when the table is `chineseStrings`, English otherwise. Every member answers a text for any
// input and never fails.
class TovaroStrings {
 public:
  explicit TovaroStrings(const AppStrings& strings) : strings_(&strings) {}

  const AppStrings& strings() const { return *strings_; }
  bool isChinese() const;

  QString tovaroTitle() const;
  QString tovaroDescription() const;
  QString tovaroCreate() const;
  QString tovaroEmpty() const;
  QString tovaroName() const;
  QString tovaroScript() const;
  QString tovaroStyle() const;
  QString tovaroRatio() const;
  QString tovaroImport() const;
  QString tovaroRequired() const;
  QString tovaroSave() const;
  QString tovaroAnalyze() const;
  QString tovaroReferenceImageModel() const;
  QString tovaroPreview() const;
  QString tovaroShare() const;
  QString tovaroReadOnly() const;
  QString tovaroWorkspaceChanged() const;
  QString tovaroGenerationCost() const;
  QString tovaroTaskSaved() const;
  QString tovaroSubtitles() const;
  QString tovaroTranscribe() const;
  QString tovaroCaptionExport() const;
  QString tovaroCaptionInvalid() const;
  QString tovaroStaleExport() const;
  QString tovaroVersions() const;
  QString tovaroNoVideos() const;
  QString tovaroExportHint() const;

  // The five production stage labels, by the document's stage number 0..4.
  QStringList tovaroStages() const;
  // `zh` for the Chinese table, else `en`: for texts that have no member of their own.
  QString tovaroText(QStringView zh, QStringView en) const;
  // Labels by exact, case-sensitive value; anything else (or none) has a generic label.
  QString tovaroKind(const std::optional<QString>& kind) const;
  QString tovaroStatus(const std::optional<QString>& status) const;
  // The sentence under a reference-image card by asset kind ("scene", "creature", "prop",
  // anything else is a character).
  QString tovaroReferenceDescription(const std::optional<QString>& kind) const;

  // The user message for any failure of a studio operation. The code is a refused request's
  // "detail" (or its "error" when the detail is missing or null), else the request's message,
  // a format exception's message, or the error's text form; an ordered table of exact codes
  // turns it into a message, with a general one for the rest.
  QString tovaroError(const std::exception& error) const;
  QString tovaroError(std::exception_ptr error) const;
  // For a video that could not be opened for playback.
  QString tovaroPreviewError(const std::exception& error) const;
  QString tovaroPreviewError(std::exception_ptr error) const;
  // For media that could not be saved to the Pictures or Videos folder.
  QString tovaroGalleryError(TovaroGalleryErrorKind kind) const;

 private:
  QString pick(QStringView zh, QStringView en) const;

  const AppStrings* strings_;
};

// The built-in visual style ids, in their fixed order, and their labels in the table's language.
const QStringList& tovaroBuiltInStyleIds();
QStringList tovaroStyleLabels(const AppStrings& strings);

// The options of a visual-style picker: the session's style rows (`styles`, rows with "id",
// "category", "zh", "en" and "coverUrl") in order, or the built-in styles when there are none,
// with `current` first when no option offers it. A row without a text id is left out; a row
// without a category is labelled by its name alone. Covers come through `cache` (the shared
// image cache when null).
QList<ModalSelectOption> tovaroStyleOptions(const AppStrings& strings, const Json& styles, const QString& current,
                                            ImageFileCache* cache = nullptr);

}  // namespace vorlix
