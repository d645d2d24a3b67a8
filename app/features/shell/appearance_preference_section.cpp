#include "app/features/shell/appearance_preference_section.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/core/theme/app_icon.h"
#include "app/core/text/app_strings.h"
#include "app/core/version/app_version_gate.h"
#include "app/core/theme/theme_controller.h"

namespace vorlix {
namespace {

constexpr char32_t kThemeGlyph = 0xE2B2;     // sun-moon
constexpr char32_t kLanguageGlyph = 0xE0FE;  // languages
constexpr char32_t kCycleGlyph = 0xE145;     // refresh-cw

const QList<AppThemePreference> kThemeOptions{AppThemePreference::light, AppThemePreference::dark,
                                              AppThemePreference::system};
const QList<AppLocalePreference> kLocaleOptions{
    AppLocalePreference::system, AppLocalePreference::english, AppLocalePreference::chinese};

QString themeLabel(const QWidget* w, AppThemePreference p) {
  switch (p) {
    case AppThemePreference::light: return pickText(w, u"Light", u"浅色");
    case AppThemePreference::dark: return pickText(w, u"Dark", u"深色");
    case AppThemePreference::system: break;
  }
  return pickText(w, u"System", u"跟随系统");
}

QString localeLabel(const QWidget* w, AppLocalePreference p) {
  switch (p) {
    case AppLocalePreference::english: return QStringLiteral("English");
    case AppLocalePreference::chinese: return QStringLiteral("中文");
    case AppLocalePreference::system: break;
  }
  return pickText(w, u"System", u"跟随系统");
}

// A list entry: leading glyph, title over the current choice, a small cycle glyph at the end.
class PreferenceTile : public QAbstractButton {
 public:
  PreferenceTile(char32_t icon, std::function<void()> onTap, bool enabled, QWidget* parent)
      : QAbstractButton(parent), icon_(icon) {
    setEnabled(enabled);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumHeight(56);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    followTheme(this);
    connect(this, &QAbstractButton::clicked, this, [onTap] { onTap(); });
  }

  void setTexts(const QString& title, const QString& subtitle) {
    title_ = title;
    subtitle_ = subtitle;
    setText(title);
    setAccessibleName(title + QStringLiteral(", ") + subtitle);
    update();
  }
  QString subtitle() const { return subtitle_; }

  QSize sizeHint() const override { return QSize(280, 60); }

 protected:
  void enterEvent(QEnterEvent* e) override { hovered_ = true; update(); QAbstractButton::enterEvent(e); }
  void leaveEvent(QEvent* e) override { hovered_ = false; update(); QAbstractButton::leaveEvent(e); }

  void paintEvent(QPaintEvent*) override {
    const DrevikAppTheme& theme = themeOf(this);
    const auto& tile = theme.components.listTile;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (hovered_ && isEnabled()) {
      QColor overlay = theme.colors.onSurface;
      overlay.setAlphaF(0.06);
      QPainterPath path;
      path.addRoundedRect(QRectF(rect()), tile.radius, tile.radius);
      p.fillPath(path, overlay);
    }
    if (hasFocus()) {
      p.setPen(QPen(theme.colors.primary, 1.5));
      p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), tile.radius, tile.radius);
    }
    AppIcon::paint(&p, QRectF(16, (height() - 22) / 2.0, 22, 22), icon_, tile.iconColor);
    const int textLeft = 16 + 22 + 16;
    const int textRight = width() - 16 - 18 - 12;
    QFont titleFont = tile.title.font(font());
    QFont subFont = tile.subtitle.font(font());
    const QFontMetrics tm(titleFont), sm(subFont);
    const int block = tm.height() + 2 + sm.height();
    int y = (height() - block) / 2;
    p.setFont(titleFont);
    p.setPen(tile.textColor);
    p.drawText(QRect(textLeft, y, textRight - textLeft, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               tm.elidedText(title_, Qt::ElideRight, textRight - textLeft));
    y += tm.height() + 2;
    p.setFont(subFont);
    p.setPen(tile.subtitleColor);
    p.drawText(QRect(textLeft, y, textRight - textLeft, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               sm.elidedText(subtitle_, Qt::ElideRight, textRight - textLeft));
    QColor cycle = tile.iconColor;
    if (!isEnabled()) cycle.setAlphaF(0.38);
    AppIcon::paint(&p, QRectF(width() - 16 - 18, (height() - 18) / 2.0, 18, 18), kCycleGlyph, cycle);
  }

 private:
  char32_t icon_;
  QString title_;
  QString subtitle_;
  bool hovered_ = false;
};

}  // namespace

AppearancePreferenceSection::AppearancePreferenceSection(
    AppThemePreference themePreference, AppLocalePreference localePreference,
    std::function<void(AppThemePreference)> onThemePreferenceChanged,
    std::function<void(AppLocalePreference)> onLocalePreferenceChanged, QWidget* parent)
    : QWidget(parent),
      themePreference_(themePreference),
      localePreference_(localePreference),
      onThemePreferenceChanged_(std::move(onThemePreferenceChanged)),
      onLocalePreferenceChanged_(std::move(onLocalePreferenceChanged)) {
  setObjectName(QStringLiteral("appearance-preference-section"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* theme = new PreferenceTile(
      kThemeGlyph,
      [this] {
        themePreference_ = nextValue(kThemeOptions, themePreference_);
        refresh();
        if (onThemePreferenceChanged_) onThemePreferenceChanged_(themePreference_);
      },
      kThemeOptions.size() >= 2, this);
  theme->setObjectName(QStringLiteral("appearance-theme-tile"));
  auto* language = new PreferenceTile(
      kLanguageGlyph,
      [this] {
        localePreference_ = nextValue(kLocaleOptions, localePreference_);
        refresh();
        if (onLocalePreferenceChanged_) onLocalePreferenceChanged_(localePreference_);
      },
      kLocaleOptions.size() >= 2, this);
  language->setObjectName(QStringLiteral("appearance-language-tile"));
  themeTile_ = theme;
  languageTile_ = language;
  column->addWidget(theme);
  column->addWidget(language);
  // "Check for updates": an empty box unless a version gate above offers the check.
  column->addWidget(new AppVersionCheckTile);
  refresh();
}

void AppearancePreferenceSection::followPreferences(std::function<AppThemePreference()> themePreference,
                                                    std::function<AppLocalePreference()> localePreference) {
  currentThemePreference_ = std::move(themePreference);
  currentLocalePreference_ = std::move(localePreference);
  onThemeChange(
      this,
      [this](const DrevikAppTheme&) {
        readPreferences();
        refresh();
      },
      "vorlix.appearancePreferences");
}

bool AppearancePreferenceSection::event(QEvent* event) {
  // The texts come from the table of the scope above, which a section made unparented has
  // not got yet: read them again once it is placed and shown.
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) {
    readPreferences();
    refresh();
  }
  return QWidget::event(event);
}

void AppearancePreferenceSection::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) {
    readPreferences();
    refresh();
  }
}

void AppearancePreferenceSection::readPreferences() {
  if (currentThemePreference_) themePreference_ = currentThemePreference_();
  if (currentLocalePreference_) localePreference_ = currentLocalePreference_();
}

void AppearancePreferenceSection::refresh() {
  const AppStrings& s = strings(this);
  static_cast<PreferenceTile*>(themeTile_)->setTexts(s.themeLabel, themeLabel(this, themePreference_));
  static_cast<PreferenceTile*>(languageTile_)->setTexts(s.languageLabel, localeLabel(this, localePreference_));
}

}  // namespace vorlix
