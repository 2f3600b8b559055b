// The application-lifecycle service: opens the phone's applications (RHVApplications.h)
// as processes, also suspended, terminates them and tells their state.
//
// Contract:
// - openApplication answers once, on the service's queue: none when the application runs
//   as asked, else an error of kRHVErrorDomain (not installed, a launch that fails, options
//   of the wrong types). The device settings of RHVApplications.h make a launch fail or
//   happen only after a delay; the answer comes after the launch.
// - An application opened suspended is started stopped, before any of its code runs
//   (RHVApplicationStateBackgroundTaskSuspended); a process assertion lets it run in the
//   background while held. Opened without the option (also later, while it runs
//   suspended) it runs in the foreground and stays running. Opening a running application
//   starts no second process; a payload URL given then is handed to it (RHVPendingURLs.h),
//   also when another process's service started it, and one that cannot be is an error.
// - It gets its bundle identifier, its data container and the payload URL, when one is
//   given, in its environment (kRHV...Environment); its working folder is its container.
// - Each launch, change of state and end is told to the process's state monitors and kept
//   in the application's state file, so pidForApplication and the monitors' state answer
//   in any process of the device; pidForApplication is greater than 0 while it runs.
// - terminateApplication ends the application (a suspended one too) and returns once it
//   has ended, also one another process of the device launched (by its state file). The
//   service's destructor ends every application it launched; the shared
//   service lives as long as the process, and its applications outlive it.
// - Thread-safe.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/apps/RHVApplicationStateMonitor.h"
#include "platform/apps/RHVApplications.h"
#include "platform/apps/RHVProcessAssertion.h"
#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"

namespace platform::apps {

class RHVSystemService : public std::enable_shared_from_this<RHVSystemService> {
 public:
  using ResultHandler = std::function<void(const std::optional<Error>& error)>;

  static std::shared_ptr<RHVSystemService> sharedService();
  static std::shared_ptr<RHVSystemService> create();
  ~RHVSystemService();

  void openApplication(const std::string& bundleIdentifier, const Dictionary& options, ResultHandler result);
  int pidForApplication(const std::string& bundleIdentifier) const;
  RHVApplicationState applicationState(const std::string& bundleIdentifier) const;
  Status terminateApplication(const std::string& bundleIdentifier);

  struct OpenRequest {
    std::string bundleIdentifier;
    Dictionary options;
  };
  // Every open asked of this service, in order, answered or not.
  std::vector<OpenRequest> openRequests() const;

  const std::shared_ptr<dispatch::Queue>& queue() const { return queue_; }

  // For the monitors and assertions.
  void addMonitor(const std::shared_ptr<RHVApplicationStateMonitor>& monitor);
  void acquire(const std::shared_ptr<RHVProcessAssertion>& assertion, RHVProcessAssertion::AcquisitionHandler handler);
  void release(const RHVProcessAssertion* assertion);
  bool holds(const RHVProcessAssertion* assertion) const;
  void setInvalidationHandler(const RHVProcessAssertion* assertion, std::function<void()> handler);

  struct Private {};
  explicit RHVSystemService(Private);

 private:
  struct Running {
    int pid = 0;
    unsigned long long startTime = 0;
    RHVApplicationState state = RHVApplicationStateUnknown;
    bool launchedSuspended = false;
    std::map<const RHVProcessAssertion*, std::function<void()>> assertions;  // with their invalidation handlers
    std::thread reaper;
    bool ended = false;
  };

  std::optional<Error> launch(const RHVApplicationRecord& record, const Dictionary& options);
  void setState(const std::string& bundleIdentifier, Running& app, RHVApplicationState state);
  static Status terminateOtherProcessesApplication(const std::string& bundleIdentifier);
  void ended(const std::string& bundleIdentifier, int pid);
  void tell(const std::string& bundleIdentifier, RHVApplicationState state, int pid);

  std::shared_ptr<dispatch::Queue> queue_;
  mutable std::mutex mutex_;
  std::condition_variable endedChanged_;
  std::map<std::string, Running> running_;
  std::vector<std::thread> finishedReapers_;
  std::vector<std::weak_ptr<RHVApplicationStateMonitor>> monitors_;
  std::vector<OpenRequest> requests_;
};

}  // namespace platform::apps
