#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

class QAbstractButton;
class QLabel;
class QWidget;

namespace vorlix {

class AppStrings;

// The texts of a widget that stays on screen across a switch of the app's language (a dialog or
// a sheet, made once and possibly open while the person changes the language): each is set now,
// from the string table the owner sees, and set again in place on every switch, so nothing is
// rebuilt and a field keeps what was typed and its focus.
class LiveTexts : public QObject {
 public:
  using Set = std::function<void(const AppStrings&)>;
  // Sets one widget's text read in the language of `context` (the owner): a widget just made
  // has no parent yet to tell it.
  using Apply = std::function<void(QWidget* target, const QWidget* context)>;

  // When the texts are set again.
  enum class Cue {
    languageSwitch,
    // Also a move under another parent or a change of locale: content built before it is placed
    // in its dialog, whose language may differ from where it was made.
    languageOrPlace,
  };

  // Owned by `owner`, whose language it follows.
  explicit LiveTexts(QWidget* owner, Cue cue = Cue::languageSwitch);

  void add(Set set);
  // A step that reads the language itself (from the owner or the widgets it sets).
  void add(std::function<void()> set);
  // For as long as `target` lives.
  void add(QWidget* target, Apply apply);
  // Runs on a switch after the texts are set again (shown state that depends on the language).
  void onSwitch(std::function<void()> after);

  // Sets every text again now.
  void reapply();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Entry {
    QPointer<QWidget> target;  // null when the entry is not tied to a widget
    bool targeted = false;
    std::function<void()> set;
  };
  QWidget* owner_;
  Cue cue_;
  std::vector<Entry> entries_;
  std::vector<std::function<void()>> after_;
};

// A label, button text, tooltip or accessible name whose English and Chinese are fixed.
void follow(LiveTexts& texts, QLabel* label, const char16_t* en, const char16_t* zh);
void follow(LiveTexts& texts, QAbstractButton* button, const char16_t* en, const char16_t* zh);
void followName(LiveTexts& texts, QWidget* field, const char16_t* en, const char16_t* zh);
// An icon button's tooltip, which is also its name.
void followTip(LiveTexts& texts, QWidget* button, const char16_t* en, const char16_t* zh);

}  // namespace vorlix
