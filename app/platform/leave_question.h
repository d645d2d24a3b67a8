#pragma once

#include <functional>

namespace vorlix {

// A page that refuses a polite pop (PopPolicy) because leaving would end work in progress, and
// asks the person instead. An opener whose way out was refused hands the page what was to
// follow the pop (a rail destination opening): the page runs it once the person chose to
// leave, and drops it when they stay.
class LeaveQuestion {
 public:
  virtual ~LeaveQuestion() = default;
  // Called right after the refusal, while the page's question is open.
  virtual void continueAfterLeaving(std::function<void()> next) = 0;
};

}  // namespace vorlix
