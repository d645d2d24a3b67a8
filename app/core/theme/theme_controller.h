#pragma once

#include <QFont>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/drevik_tech_tokens.h"

class QApplication;
class QVariantAnimation;
class QAbstractAnimation;

namespace vorlix {

// Holds the light and the dark theme and which one is in force, applies it to the application
// (Fusion, one palette, one style sheet, the body font) and tells when it changes.
//
// A switch of brightness applies the palette and style sheet at once, while the tech tokens
// move linearly from the old to the new colours over the animation time (200 ms unless given;
// 0 switches at once). Custom-painted surfaces read techTokens(widget) in paintEvent and
// repaint on techTokensChanged().
//
// Widgets find the controller through the parent chain of the widget it is provided on.
class ThemeController : public QObject {
  Q_OBJECT

 public:
  explicit ThemeController(Brightness brightness = Brightness::light, int animationMs = 200,
                           QObject* parent = nullptr);
  ThemeController(DrevikAppTheme light, DrevikAppTheme dark, Brightness brightness,
                  int animationMs = 200, QObject* parent = nullptr);
  ~ThemeController() override;

  Brightness brightness() const { return brightness_; }
  const DrevikAppTheme& theme() const;
  const DrevikAppTheme& lightTheme() const { return light_; }
  const DrevikAppTheme& darkTheme() const { return dark_; }
  // The tokens to paint with now: mid-way while a switch animates; null when the theme in
  // force carries none.
  std::optional<DrevikTechTokens> techTokens() const { return tokens_; }

  void setBrightness(Brightness brightness);
  // Replaces both themes (the root rebuilds them); applies the one in force without animating.
  void setThemes(DrevikAppTheme light, DrevikAppTheme dark);

  // Applies the theme to the application now and on every later change. The palette, style
  // sheet and font the application had are put back by uninstall() or the destructor.
  void install(QApplication* app);
  void uninstall();
  bool isInstalled() const { return !app_.isNull(); }

  // Makes this controller the theme of host and everything below it.
  void provide(QWidget* host);
  static ThemeController* maybeOf(const QWidget* widget);
  // The controller installed on the application, or null. Widgets outside every provided
  // subtree (not yet parented, or in a window of their own) follow this one.
  static ThemeController* installed();

  // The running token animation, for callers that step it (tests) or follow it.
  QAbstractAnimation* tokenAnimation() const;

 signals:
  // The theme in force changed (brightness or themes); palette and style sheet are applied.
  void changed();
  // The tokens moved (each animation frame and each switch).
  void techTokensChanged();

 private:
  void apply();
  void startTokenAnimation(std::optional<DrevikTechTokens> from);

  DrevikAppTheme light_;
  DrevikAppTheme dark_;
  Brightness brightness_;
  std::optional<DrevikTechTokens> tokens_;
  std::optional<DrevikTechTokens> animFrom_;
  QVariantAnimation* animation_;

  QPointer<QApplication> app_;
  QPalette savedPalette_;
  QString savedStyleSheet_;
  QFont savedFont_;
};

// The theme of the nearest controller above widget, else of the controller installed on the
// application, or the standard light theme when there is neither (what an unthemed widget gets).
const DrevikAppTheme& themeOf(const QWidget* widget);

// The tech tokens of the nearest theme above widget (mid-way while a switch animates), or
// DrevikTechTokens::fallback() when there is no theme or it carries no tokens.
DrevikTechTokens techTokens(const QWidget* widget);

// Keeps a custom-painted widget in step with its theme: it repaints on every change of the
// theme above it and every frame of the token animation. The widget may be made before it is
// parented; the controller is looked up again whenever it is shown or moved to a new parent.
void followTheme(QWidget* widget);

// Calls apply with the theme in force now, and again after every change of it for as long as
// widget lives, so the colours a widget takes from the theme (its palette, its own style sheet,
// icons drawn in a role's colour) follow a live switch. The controller is looked up again
// whenever the widget is shown or moved to a new parent. A later call with the same non-empty
// key replaces the earlier hook, so a refresh may call it again without piling hooks up.
void onThemeChange(QWidget* widget, std::function<void(const DrevikAppTheme&)> apply,
                   const char* key = nullptr);
// Drops the hook set under key, when the widget's colour is no longer the theme's.
void clearThemeHook(QWidget* widget, const char* key);

// A style sheet of the widget's own, made from the theme in force and made again on a switch.
void setThemedStyleSheet(QWidget* widget, std::function<QString(const DrevikAppTheme&)> sheet);

}  // namespace vorlix
