#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace vorlix {

// One row of the settings lists: a leading glyph, a title, an optional one-line subtitle (cut
// with an ellipsis, the whole text as tooltip), and at the end a chevron or a small progress
// circle. It may be shown as the selected row. A tile without an action takes no taps.
class SettingsListTile : public QAbstractButton {
  Q_OBJECT

 public:
  SettingsListTile(char32_t icon, QString title, QString subtitle = {},
                   std::function<void()> onTap = {}, QWidget* parent = nullptr);

  QString title() const { return title_; }
  QString subtitle() const { return subtitle_; }
  void setTexts(const QString& title, const QString& subtitle);
  void setIcon(char32_t icon);
  void setOnTap(std::function<void()> onTap);
  bool hasAction() const { return static_cast<bool>(onTap_); }

  void setSelected(bool selected);
  bool isSelected() const { return selected_; }
  void setShowsChevron(bool shows);
  bool showsChevron() const { return chevron_; }
  // A spinning circle in the chevron's place; its accessibility label is `label`.
  void setBusy(bool busy, const QString& label = {});
  bool isBusy() const { return busy_; }
  // Title and glyph colour in place of the theme's (the error colour of a destructive row).
  void setAccentColor(std::optional<QColor> color);
  // Title and subtitle centred, the title in the primary colour, no glyph: a link row.
  void setLinkStyle(bool link);
  // Lets the subtitle wrap onto further lines (it then shows whole, with no tooltip).
  void setSubtitleWraps(bool wraps);
  // What assistive technology reads for the subtitle.
  void setSubtitleAccessibleText(const QString& text);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return wraps_; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void updateAccessibility();
  int textLeft() const;
  int textRight(int width) const;

  char32_t icon_;
  QString title_;
  QString subtitle_;
  QString subtitleAccessible_;
  std::function<void()> onTap_;
  bool selected_ = false;
  bool chevron_ = false;
  bool busy_ = false;
  QString busyLabel_;
  std::optional<QColor> accent_;
  bool link_ = false;
  bool wraps_ = false;
  bool hovered_ = false;
  int spinTimer_ = 0;
  int spinAngle_ = 0;
};

// A thin horizontal line between groups of rows.
QWidget* settingsDivider(QWidget* parent = nullptr);

}  // namespace vorlix
