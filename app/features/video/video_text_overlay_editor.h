#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

#include "app/features/video/product_video_workflow.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace vorlix {

class ModalSelectField;

// The editor of one subtitle line's advertising text: shown or not, the text, the style and its
// colours. It edits a private copy; Save closes its modal with the new draft, Close with nothing.
// Colours are free text until Save, where an invalid one keeps the previous colour.
class VideoTextOverlayEditor : public QWidget {
  Q_OBJECT

 public:
  // `languageCode` picks the chips' Chinese labels for a "zh" interface.
  VideoTextOverlayEditor(VideoTextOverlayDraft draft, QList<VideoTextOverlaySuggestion> suggestions,
                         QString languageCode, QWidget* parent = nullptr);

  // The draft Save would return.
  VideoTextOverlayDraft editedDraft() const;
  const VideoTextOverlayStyle& style() const { return style_; }

  static constexpr int kMaxTextLength = 80;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void build();
  void refresh();
  void save();
  void closeWithout();
  void applyPreset(const QString& preset);
  void applySuggestion(const VideoTextOverlaySuggestion& suggestion);
  void changeStyle(const VideoTextOverlayStyle::Changes& changes);

  QList<VideoTextOverlaySuggestion> suggestions_;
  QString languageCode_;
  bool enabled_ = false;
  VideoTextOverlayStyle style_;
  bool backgroundEnabled_ = false;
  QString text_;
  QString textColor_;
  QString backgroundColor_;
  QString outlineColor_;

  QCheckBox* enabledSwitch_ = nullptr;
  QPlainTextEdit* textEdit_ = nullptr;
  QLabel* counter_ = nullptr;
  ModalSelectField* presetField_ = nullptr;
  ModalSelectField* fontField_ = nullptr;
  ModalSelectField* sizeField_ = nullptr;
  ModalSelectField* positionField_ = nullptr;
  ModalSelectField* alignField_ = nullptr;
  ModalSelectField* animationField_ = nullptr;
  QLineEdit* textColorEdit_ = nullptr;
  QLineEdit* outlineColorEdit_ = nullptr;
  QCheckBox* backgroundSwitch_ = nullptr;
  QWidget* backgroundRow_ = nullptr;
  QLineEdit* backgroundColorEdit_ = nullptr;
  QCheckBox* boldSwitch_ = nullptr;
  bool refreshing_ = false;
};

namespace video {

// The typed text when it is an upper-case "#RRGGBB" colour after trimming, else the fallback.
QString validHex(const QString& text, const QString& fallback);

// Opens the editor in the app modal at 92 % of the window's height; the edited draft on Save,
// nothing on Close or dismissal.
QCoro::Task<std::optional<VideoTextOverlayDraft>> openVideoTextOverlayEditor(
    QWidget* context, VideoTextOverlayDraft draft, QList<VideoTextOverlaySuggestion> suggestions, QString languageCode);

}  // namespace video
}  // namespace vorlix

Q_DECLARE_METATYPE(vorlix::VideoTextOverlayDraft)
