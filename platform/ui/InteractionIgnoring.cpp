/*
 * Keeps one atomic count of outstanding requests to ignore touches, which the plain and the
 * temporary forms share. A temporary request adds an entry under a fresh token, and whichever
 * comes first, the explicit end or the timer, removes it. The entries and the last token have no
 * lock.
 */
#include "platform/ui/InteractionIgnoring.h"

#include <atomic>
#include <map>

#include "platform/dispatch/Queue.h"

namespace platform::ui {

namespace {
// Atomic: an assertion held by an operation's completion may go away on the operation's
// own queue when the completion is dropped there.
std::atomic<int>& outstanding() {
  static std::atomic<int> count{0};
  return count;
}
struct Temporary {
  std::function<void()> handler;
};
std::map<UIInteractionIgnoringToken, Temporary>& temporaries() {
  static std::map<UIInteractionIgnoringToken, Temporary> live;
  return live;
}
UIInteractionIgnoringToken& lastToken() {
  static UIInteractionIgnoringToken last = 0;
  return last;
}
}  // namespace

void beginIgnoringInteractionEvents() { ++outstanding(); }

void endIgnoringInteractionEvents() {
  // A failed exchange reloads n, so two threads ending at count 1 leave 0, not -1, which would
  // swallow the next begin.
  int n = outstanding().load();
  while (n > 0 && !outstanding().compare_exchange_weak(n, n - 1)) {
  }
}

bool isIgnoringInteractionEvents() { return outstanding() > 0; }

UIInteractionIgnoringToken beginTemporaryInteractionEventIgnoringWithTimeout(double seconds,
                                                                            std::function<void()> sessionWillEndHandler) {
  // Tokens are not reused, so a timer firing after an early end finds no entry.
  const UIInteractionIgnoringToken token = ++lastToken();
  temporaries()[token] = Temporary{std::move(sessionWillEndHandler)};
  beginIgnoringInteractionEvents();
  dispatch::Queue::main()->after(seconds, [token] { endTemporaryInteractionEventIgnoringForToken(token); });
  return token;
}

void endTemporaryInteractionEventIgnoringForToken(UIInteractionIgnoringToken token) {
  auto it = temporaries().find(token);
  if (it == temporaries().end()) return;
  auto handler = std::move(it->second.handler);
  // Erased before the handler runs, so a handler that ends its own token again changes nothing.
  temporaries().erase(it);
  if (handler) handler();
  endIgnoringInteractionEvents();
}

}  // namespace platform::ui
