// The home screen's display layout: what the main display shows (the lock screen, the home
// screen, an application), and a monitor that tells its observers each time that changes.
//
// Contract:
// - DMSCurrentDisplayLayout() reads the home screen's state afresh (HomeScreenServices.h):
//   a locked screen shows the lock screen element; an unlocked one the home screen
//   element, or the frontmost application's element (its bundle identifier) in its place.
// - Whoever changes that state posts kDMSDisplayLayoutDidChangeNotification (the
//   `homescreen` tool does), and every monitor of the display then reads the layout and
//   hands it to its observers, in order of registration, on the monitor's own queue, one
//   layout at a time. Observers are held weakly.
// - invalidate() stops the monitor for good: no observer is called after it returns.
// - Settings of the domain "com.orvek.homescreen", read at each change, make the monitor
//   misbehave for tests: "DisplayLayoutMonitor.LagSeconds" (a pause before a layout is
//   handed on) and "DisplayLayoutMonitor.Silent" (true: changes are not handed on).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"

namespace platform::homescreen {

inline constexpr const char* kDMSDisplayLayoutDidChangeNotification = "com.orvek.homescreen.displaylayout";
inline constexpr const char* kDMSHomeScreenElementIdentifier = "com.orvek.homescreen.home";
inline constexpr const char* kDMSLockScreenElementIdentifier = "com.orvek.homescreen.lockscreen";

// Display types: the phone's main display is 0.
inline constexpr std::int64_t kDMSDisplayTypeMain = 0;

struct DMSDisplayLayoutElement {
  std::string identifier;  // may be empty: an element without an identifier
};

struct DMSDisplayLayout {
  std::int64_t displayType = kDMSDisplayTypeMain;
  std::vector<DMSDisplayLayoutElement> elements;
  bool containsElement(const std::string& identifier) const;
  std::string description() const;
};

// Why the layout changed; nothing the monitor's users need beyond its presence.
struct DMSDisplayLayoutTransitionContext {
  std::uint64_t sequence = 0;
};

DMSDisplayLayout DMSCurrentDisplayLayout();
// After a change of the home screen's state: every monitor reads the layout again.
void DMSPostDisplayLayoutChange();
// Brings the application to the front (HomeScreenServices.h) and posts the change.
void DMSOpenApplicationAndPost(const std::string& bundleIdentifier);

class DMSDisplayLayoutMonitor;
class DMSDisplayLayoutObserver {
 public:
  virtual ~DMSDisplayLayoutObserver() = default;
  virtual void layoutMonitorDidUpdateDisplayLayout(DMSDisplayLayoutMonitor& monitor, const DMSDisplayLayout& layout,
                                                   const DMSDisplayLayoutTransitionContext& context) = 0;
};

class DMSDisplayLayoutMonitor : public std::enable_shared_from_this<DMSDisplayLayoutMonitor> {
 public:
  // A monitor of the display; each call makes a new one, so that one user's invalidate()
  // never stops another's.
  static std::shared_ptr<DMSDisplayLayoutMonitor> sharedMonitorForDisplayType(std::int64_t displayType);
  ~DMSDisplayLayoutMonitor();

  void addObserver(std::weak_ptr<DMSDisplayLayoutObserver> observer);
  void removeObserver(const DMSDisplayLayoutObserver* observer);
  void invalidate();
  bool isValid() const;
  std::int64_t displayType() const { return displayType_; }

  struct Private {};
  DMSDisplayLayoutMonitor(Private, std::int64_t displayType);

 private:
  void start();
  void layoutDidChange();

  const std::int64_t displayType_;
  std::shared_ptr<dispatch::Queue> queue_;
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<DMSDisplayLayoutObserver>> observers_;
  bool valid_ = true;
  int token_ = -1;
  std::uint64_t sequence_ = 0;
};

}  // namespace platform::homescreen
