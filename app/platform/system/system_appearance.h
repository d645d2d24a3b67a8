#pragma once

#include <QLocale>
#include <QObject>

#include <optional>

namespace vorlix {

class DesktopSettingsPortal;

// What the operating system says about appearance: whether it prefers a dark look and which
// language the user runs it in. Tells when either changes.
class SystemAppearance : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  virtual bool prefersDark() const = 0;
  virtual QLocale locale() const = 0;

 signals:
  void changed();
};

// The desktop's answer. Dark mode comes from the portal's "org.freedesktop.appearance"
// "color-scheme" (1 prefers dark, 2 prefers light); without a portal, or with no preference,
// from the lightness of the platform palette as it was when this object was made, so make it
// before the app installs its own palette. The locale is the first of the system's UI
// languages at the time this object was made (a desktop's language changes with a new session).
class DesktopSystemAppearance final : public SystemAppearance {
  Q_OBJECT

 public:
  explicit DesktopSystemAppearance(QObject* parent = nullptr);

  bool prefersDark() const override;
  QLocale locale() const override { return locale_; }

  // The scheme the portal reported last: 0 none, 1 dark, 2 light; nothing before it answered.
  std::optional<uint> colorScheme() const { return colorScheme_; }

 private:
  void setColorScheme(uint scheme);
  static QLocale systemLocale();

  DesktopSettingsPortal* portal_;
  bool paletteIsDark_ = false;
  std::optional<uint> colorScheme_;
  QLocale locale_;
};

// A fixed answer: for tests, and where the platform has nothing to say.
class FixedSystemAppearance final : public SystemAppearance {
  Q_OBJECT

 public:
  explicit FixedSystemAppearance(bool prefersDark = false, QLocale locale = QLocale(QLocale::English),
                                 QObject* parent = nullptr)
      : SystemAppearance(parent), prefersDark_(prefersDark), locale_(std::move(locale)) {}

  bool prefersDark() const override { return prefersDark_; }
  QLocale locale() const override { return locale_; }

  void setPrefersDark(bool dark);
  void setLocale(const QLocale& locale);

 private:
  bool prefersDark_;
  QLocale locale_;
};

}  // namespace vorlix
