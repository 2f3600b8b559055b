// Ignoring touches application-wide while something must not be interrupted (an edit in
// flight, a screen being put together).
//
// Contract:
// - beginIgnoringInteractionEvents / endIgnoringInteractionEvents nest: touches reach no
//   window while more begins than ends are outstanding; an end with none outstanding does
//   nothing.
// - beginTemporaryInteractionEventIgnoringWithTimeout ignores touches until its token is
//   ended or `seconds` pass on the main queue's clock, whichever comes first; the handler
//   runs once, on the main queue, just before touches are taken again. Ending a token
//   twice, or after its time-out, does nothing.
// - UIInteractionIgnoringAssertion begins on construction and ends once: at end() or when
//   it goes away, so every path out of an operation gives touches back. The nested count
//   may be ended from any thread; the temporary form is the main queue's.
#pragma once

#include <cstdint>
#include <functional>

namespace platform::ui {

void beginIgnoringInteractionEvents();
void endIgnoringInteractionEvents();
bool isIgnoringInteractionEvents();

using UIInteractionIgnoringToken = std::uint64_t;
UIInteractionIgnoringToken beginTemporaryInteractionEventIgnoringWithTimeout(double seconds,
                                                                            std::function<void()> sessionWillEndHandler);
void endTemporaryInteractionEventIgnoringForToken(UIInteractionIgnoringToken token);

class UIInteractionIgnoringAssertion {
 public:
  UIInteractionIgnoringAssertion() { beginIgnoringInteractionEvents(); }
  ~UIInteractionIgnoringAssertion() { end(); }
  UIInteractionIgnoringAssertion(const UIInteractionIgnoringAssertion&) = delete;
  UIInteractionIgnoringAssertion& operator=(const UIInteractionIgnoringAssertion&) = delete;
  void end() {
    if (ended_) return;
    ended_ = true;
    endIgnoringInteractionEvents();
  }

 private:
  bool ended_ = false;
};

}  // namespace platform::ui
