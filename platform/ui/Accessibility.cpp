/*
 * Holds the process-wide accessibility flags, the one keyboard object and the set of window class
 * names marked secure. The flags are atomics read without a lock, while the set of names is
 * reached only under its mutex.
 */
#include "platform/ui/Accessibility.h"

#include <atomic>
#include <mutex>
#include <set>

#include "platform/ui/Notifications.h"

namespace platform::ui {

namespace {
std::atomic<bool> gBoldText{false};
std::atomic<bool> gNarrava{false};
std::mutex gSecureMutex;
std::set<std::string>& secureClasses() {
  static std::set<std::string> classes;
  return classes;
}
}  // namespace

bool UIAccessibilityIsBoldTextEnabled() { return gBoldText; }
void UIAccessibilitySetBoldTextEnabled(bool enabled) { gBoldText = enabled; }
bool UIAccessibilityIsNarravaRunning() { return gNarrava; }

void UIAccessibilitySetNarravaRunning(bool running) {
  // The exchange stores and compares in one step, so of two callers setting the same new value at
  // once only one posts.
  if (gNarrava.exchange(running) == running) return;
  NSNotificationCenter::defaultCenter().postNotificationName(UIAccessibilityNarravaStatusChanged);
}

UIKeyboardImpl& UIKeyboardImpl::sharedInstance() {
  static UIKeyboardImpl instance;
  return instance;
}

bool UISecureWindowMark::isSecure(const std::string& windowClassName) {
  std::lock_guard lock(gSecureMutex);
  return secureClasses().count(windowClassName) > 0;
}

void UISecureWindowMark::mark(const std::string& windowClassName) {
  std::lock_guard lock(gSecureMutex);
  secureClasses().insert(windowClassName);
}

}  // namespace platform::ui
