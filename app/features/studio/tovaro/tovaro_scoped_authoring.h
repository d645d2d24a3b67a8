#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;

namespace vorlix {

class AuthSessionController;

// The frame around every authoring page the workspace pushes. It checks the account scope
// whenever the account changes; once out of scope the page is destroyed (its state with it)
// and a bare page with the notice "Account or organization changed. Return and reopen." takes
// its place for good.
class TovaroScopedAuthoring : public QWidget {
  Q_OBJECT

 public:
  TovaroScopedAuthoring(QWidget* page, std::function<bool()> inScope, AuthSessionController& auth,
                        QWidget* parent = nullptr);

  // The authoring page, or null once the scope changed.
  QWidget* page() const { return page_; }
  bool scopeLost() const { return lost_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void check();
  void retranslate();

  QPointer<QWidget> page_;
  std::function<bool()> inScope_;
  QLabel* notice_ = nullptr;
  bool lost_ = false;
};

}  // namespace vorlix
