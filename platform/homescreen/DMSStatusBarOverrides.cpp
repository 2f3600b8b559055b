#include "platform/homescreen/DMSStatusBarOverrides.h"

#include <map>
#include <vector>

#include "platform/base/UserDefaults.h"
#include "platform/homescreen/HomeScreenServices.h"

namespace platform::homescreen {

namespace {

DMSStatusBarStyleOverridesAssertion*& heldAssertion() {
  static DMSStatusBarStyleOverridesAssertion* held = nullptr;
  return held;
}

std::string setting(const char* key) {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kHomeScreenSettingsDomain);
  return defaults.getAppStringValue(key, kHomeScreenSettingsDomain);
}

void writeText(const std::string& text) {
  (void)UserDefaults::shared().setAppValue("StatusBarText", Value(text), kHomeScreenSettingsDomain);
  (void)UserDefaults::shared().synchronize(kHomeScreenSettingsDomain);
}

struct Screen {
  bool connected = false;
  int next = 1;
  std::map<int, SecureScreenObserver> observers;
};
Screen& screen() {
  static Screen s;
  return s;
}

void tell(bool connected) {
  auto observers = screen().observers;
  for (auto& [token, observer] : observers) observer(connected);
}

}  // namespace

DMSStatusBarStyleOverridesAssertion::DMSStatusBarStyleOverridesAssertion(std::uint32_t overrides, std::int64_t pid, bool exclusive,
                                                                         bool showsWhenForeground)
    : overrides_(overrides), pid_(pid), exclusive_(exclusive), showsWhenForeground_(showsWhenForeground) {}

DMSStatusBarStyleOverridesAssertion::~DMSStatusBarStyleOverridesAssertion() {
  if (heldAssertion() == this) {
    heldAssertion() = nullptr;
    writeText("");
  }
}

void DMSStatusBarStyleOverridesAssertion::publish() {
  if (held_ && heldAssertion() == this) writeText(text_);
}

void DMSStatusBarStyleOverridesAssertion::setStatusString(std::string text) {
  text_ = std::move(text);
  if (held_ && invalidateOnNextString_) {
    invalidateOnNextString_ = false;
    auto invalidated = invalidated_;
    invalidate();
    if (invalidated) invalidated();
    return;
  }
  publish();
}

void DMSStatusBarStyleOverridesAssertion::acquireWithHandler(std::function<void(bool)> acquired, std::function<void()> invalidated) {
  const std::string policy = setting("StatusBarOverride");
  const bool refused = policy == "deny" || held_ || (exclusive_ && heldAssertion() && heldAssertion() != this);
  if (refused) {
    if (acquired) acquired(false);
    return;
  }
  held_ = true;
  heldAssertion() = this;
  invalidated_ = std::move(invalidated);
  invalidateOnNextString_ = policy == "invalidate";
  publish();
  if (acquired) acquired(true);
}

void DMSStatusBarStyleOverridesAssertion::invalidate() {
  if (!held_) return;
  held_ = false;
  invalidated_ = nullptr;
  if (heldAssertion() == this) {
    heldAssertion() = nullptr;
    writeText("");
  }
}

std::string currentStatusBarText() {
  auto* held = heldAssertion();
  return held ? held->statusString() : std::string();
}

int addSecureScreenObserver(SecureScreenObserver observer) {
  const int token = screen().next++;
  screen().observers[token] = std::move(observer);
  return token;
}

void removeSecureScreenObserver(int token) { screen().observers.erase(token); }

bool isSecureScreenConnected() { return screen().connected; }

void connectSecureScreen() {
  setScreenLocked(true);
  if (screen().connected) return;
  screen().connected = true;
  tell(true);
}

void disconnectSecureScreen() {
  setScreenLocked(false);
  if (!screen().connected) return;
  screen().connected = false;
  tell(false);
}

}  // namespace platform::homescreen
