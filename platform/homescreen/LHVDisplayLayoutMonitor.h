// What the main display shows, as the application-lifecycle server lays it out: the
// application in front (HomeScreenServices.h), or nothing but the home screen.
//
// Contract:
// - sharedMonitorForDisplayType(0) is the main display's one monitor; other display types
//   have none.
// - currentLayout() reads the layout afresh: one element, the frontmost application, or
//   none.
// - Each change of the application in front made with setFrontmostApplicationAndNotify,
//   in any process of the device, tells every observer, on the monitor's own queue (never
//   the caller's), the new layout and a context naming its cause ({"reason": "frontmost"}).
//   Observers are held weakly: one that is gone is skipped and forgotten; one removed
//   hears nothing more.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/Value.h"

namespace platform::homescreen {

inline constexpr const char* kLHVDisplayLayoutDidChangeNotification = "com.orvek.homescreen.displayLayout";

struct LHVDisplayElement {
  std::string bundleIdentifier;
};

struct LHVDisplayLayout {
  std::int64_t displayType = 0;
  std::vector<LHVDisplayElement> elements;
  bool containsApplication(const std::string& bundleIdentifier) const;
  std::string description() const;
};

class LHVDisplayLayoutMonitor;

class LHVDisplayLayoutObserver {
 public:
  virtual ~LHVDisplayLayoutObserver() = default;
  virtual void layoutMonitorDidUpdateDisplayLayout(LHVDisplayLayoutMonitor& monitor, const LHVDisplayLayout& layout,
                                                   const Dictionary& context) = 0;
};

class LHVDisplayLayoutMonitor {
 public:
  static std::shared_ptr<LHVDisplayLayoutMonitor> sharedMonitorForDisplayType(std::int64_t displayType);
  LHVDisplayLayout currentLayout() const;
  void addObserver(const std::weak_ptr<LHVDisplayLayoutObserver>& observer);
  void removeObserver(const LHVDisplayLayoutObserver* observer);
  std::string description() const { return "<LHVDisplayLayoutMonitor display 0>"; }

  struct Private {};
  explicit LHVDisplayLayoutMonitor(Private) {}

 private:
  void layoutChanged();
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<LHVDisplayLayoutObserver>> observers_;
  // The notify centre the change is registered with; a replaced centre is registered with
  // again at the next observer.
  std::weak_ptr<void> registeredCenter_;
};

// Sets the application in front and tells the monitors (the device setting of
// HomeScreenServices.h, then kLHVDisplayLayoutDidChangeNotification).
void setFrontmostApplicationAndNotify(const std::string& bundleIdentifier);

}  // namespace platform::homescreen
