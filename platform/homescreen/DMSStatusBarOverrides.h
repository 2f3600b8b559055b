// The home screen's status-bar override assertion, by which an application in the
// background shows a text in the status bar (a recording's time), and the secure screen
// that shows over the locked phone.
//
// Contract:
// - An assertion names the override mask, the process, whether it is exclusive and
//   whether it shows while the process is in front, and carries a status string.
//   acquire() answers through its handler, at once, whether it was granted; the device
//   setting "StatusBarOverride" (domain "com.orvek.homescreen") set to "deny" refuses it,
//   "invalidate" grants it and invalidates it at the next status string (the invalidation
//   handler runs, once). An exclusive assertion is refused while another one is held.
// - currentStatusBarText() is the text the status bar shows: the held assertion's
//   string, or empty. It is also written under "StatusBarText" for other processes.
// - The secure screen connects when the phone locks and disconnects when it unlocks: the
//   observers registered in this process hear both, in order of registration.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::homescreen {

class DMSStatusBarStyleOverridesAssertion : public std::enable_shared_from_this<DMSStatusBarStyleOverridesAssertion> {
 public:
  DMSStatusBarStyleOverridesAssertion(std::uint32_t overrides, std::int64_t pid, bool exclusive, bool showsWhenForeground);
  ~DMSStatusBarStyleOverridesAssertion();
  void setStatusString(std::string text);
  const std::string& statusString() const { return text_; }
  void acquireWithHandler(std::function<void(bool)> acquired, std::function<void()> invalidated);
  void invalidate();
  bool isValid() const { return held_; }
  std::uint32_t overrides() const { return overrides_; }
  std::int64_t pid() const { return pid_; }
  bool exclusive() const { return exclusive_; }
  bool showsWhenForeground() const { return showsWhenForeground_; }

 private:
  void publish();
  std::uint32_t overrides_;
  std::int64_t pid_;
  bool exclusive_, showsWhenForeground_;
  std::string text_;
  bool held_ = false;
  bool invalidateOnNextString_ = false;
  std::function<void()> invalidated_;
};

std::string currentStatusBarText();

// The secure screen over the lock screen.
using SecureScreenObserver = std::function<void(bool connected)>;
int addSecureScreenObserver(SecureScreenObserver observer);
void removeSecureScreenObserver(int token);
bool isSecureScreenConnected();
void connectSecureScreen();
void disconnectSecureScreen();

}  // namespace platform::homescreen
