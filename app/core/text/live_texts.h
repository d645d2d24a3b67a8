#pragma once

#include <QObject>

#include <functional>
#include <vector>

class QWidget;

namespace vorlix {

class AppStrings;

// The texts of a widget that stays on screen across a switch of the app's language (a dialog,
// which is made once and may be open while the person changes the language): each is set now,
// from the string table the widget sees, and set again from the new table on every switch.
class LiveTexts : public QObject {
 public:
  using Set = std::function<void(const AppStrings&)>;

  // Owned by `owner`, whose language it follows.
  explicit LiveTexts(QWidget* owner);

  void add(Set set);
  // Runs on a switch after the texts are set again (shown state that depends on the language).
  void onSwitch(std::function<void()> after);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* owner_;
  std::vector<Set> sets_;
  std::vector<std::function<void()>> after_;
};

}  // namespace vorlix
