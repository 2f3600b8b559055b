// Reports the state changes of applications that the application-lifecycle service of
// this process runs (RHVSystemService.h).
//
// Contract:
// - The handler gets one information dictionary per change of a monitored application:
//   kRHVApplicationStateDisplayIDKey (its bundle identifier), kRHVApplicationStateKey (the
//   new RHVApplicationState) and kRHVApplicationStateProcessIDKey (0 once terminated).
//   It runs on the monitor's queue, in the order of the changes.
// - An empty list of bundle identifiers monitors every application.
// - applicationStateForApplication answers for any application, also one that another
//   process launched (from its state file); RHVApplicationStateTerminated when it does not run.
// - The monitor stops reporting when invalidated or destroyed: once either returns, no
//   handler runs (one running on the monitor's queue is waited for, unless the handler
//   itself invalidates).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/apps/RHVApplications.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"

namespace platform::apps {

inline constexpr const char* kRHVApplicationStateDisplayIDKey = "RHVApplicationStateDisplayID";
inline constexpr const char* kRHVApplicationStateKey = "RHVApplicationState";
inline constexpr const char* kRHVApplicationStateProcessIDKey = "RHVApplicationStateProcessID";

class RHVSystemService;

class RHVApplicationStateMonitor : public std::enable_shared_from_this<RHVApplicationStateMonitor> {
 public:
  using Handler = std::function<void(const Dictionary& information)>;

  // Monitors through `service` (the process's shared one when none).
  static std::shared_ptr<RHVApplicationStateMonitor> create(std::vector<std::string> bundleIdentifiers,
                                                            std::shared_ptr<RHVSystemService> service = nullptr,
                                                            std::shared_ptr<dispatch::Queue> queue = nullptr);
  ~RHVApplicationStateMonitor();

  void setHandler(Handler handler);
  void updateInterestedBundleIDs(std::vector<std::string> bundleIdentifiers);
  RHVApplicationState applicationStateForApplication(const std::string& bundleIdentifier) const;
  // The most elevated state of the monitored application that runs as `pid`.
  RHVApplicationState mostElevatedApplicationStateForPID(int pid) const;
  void invalidate();

  // From the service, on any thread.
  void report(const std::string& bundleIdentifier, RHVApplicationState state, int pid);

  struct Private {};
  RHVApplicationStateMonitor(Private, std::vector<std::string> bundleIdentifiers,
                             std::shared_ptr<RHVSystemService> service, std::shared_ptr<dispatch::Queue> queue);

 private:
  bool interested(const std::string& bundleIdentifier) const;

  // Shared with the queued deliveries rather than the monitor itself, so that a delivery
  // never keeps the monitor alive past its owner and an owner's invalidation can wait for
  // one in flight.
  struct Delivery {
    std::recursive_mutex mutex;
    bool invalidated = false;
  };

  std::shared_ptr<RHVSystemService> service_;
  std::shared_ptr<dispatch::Queue> queue_;
  mutable std::mutex mutex_;
  std::set<std::string> bundleIdentifiers_;
  Handler handler_;
  bool invalidated_ = false;
  std::shared_ptr<Delivery> delivery_ = std::make_shared<Delivery>();
};

}  // namespace platform::apps
