// Installs waiting for the paired wrist device, run one at a time. Every app goes twice:
// first a placeholder install (the wrist shows the app as coming), then, once that
// succeeded, the actual install, in priority order (1 high-priority update, 2 normal
// update, 3 new app; first come first within one). Every waiting placeholder install runs
// before any actual install, first come first.
//
// Contract:
// - Every request gets exactly one completion, on a global queue inside a keep-alive
//   transaction, never on the queue that owns the install state, when the app's actual
//   install ended or its placeholder install failed (a failed placeholder is followed by
//   no actual install): a request for an app already waiting or running joins it and
//   completes with it; a priority other than 1 to 3 completes at once with code 1.
// - While an install runs, the sentinel file kBXLInstallSentinel in the daemon's data
//   folder names it; it is removed when the install completes. A daemon that starts and
//   finds it resumes that app first (resumeFromSentinel), so an install cut short by a
//   crash is carried out once, from its start.
// - Progress of the running actual install goes to the progress callback; that of a
//   placeholder install does not.
// - The queue follows its device's reachability: while the device is unreachable no
//   install starts (one already running goes on, and an app whose placeholder it was then
//   waits for its actual install), and the installs that wait start once it is reachable
//   again. A queue starts out taking installs, whatever the device's reachability then; a
//   queue without a device always does.
// - cancelInstall stops the app's install: a waiting one (for its placeholder or its
//   actual install) completes at once with code 6 "Cancelled"; a running one is cancelled
//   and completes when its operation ends, with code 6 "Install canceled" when that ended
//   without an error, and no actual install follows a cancelled placeholder. It answers
//   whether there was such an install. cancelAllPendingInstalls does that to every install.
// - An app whose actual install has begun on the wrist device (its install start, phase 2
//   at 0) waits for the wrist's word that it holds it: acknowledgeInstallationForWatchApp,
//   or kBXLInstallAcknowledgementTimeout seconds after its last progress, when it is
//   dropped with an error line. Meanwhile installIsPendingForWatchApp holds, and a request
//   for it, whether or not another install runs, is answered at once, without an error,
//   queueing nothing: the app is on its way.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/app-install/BraxilSender/BXLServerInstallOperation.h"
#include "daemons/app-install/Companion/Daemon/BXLDevice.h"
#include "daemons/app-install/Shared/BXLTimedIdentifierList.h"
#include "platform/dispatch/Queue.h"
#include "platform/launch/Transaction.h"

namespace braxil {

inline constexpr const char* kBXLInstallSentinel = "install_in_progress";
inline constexpr double kBXLInstallAcknowledgementTimeout = 60;

class BXLInstallQueue : public BXLDeviceObserver, public std::enable_shared_from_this<BXLInstallQueue> {
 public:
  using Completion = std::function<void(const std::optional<platform::Error>& error)>;
  using Progress = std::function<void(const std::string& watchAppBundleID, double fraction, std::uint64_t phase)>;
  using OperationFactory = std::function<std::shared_ptr<BXLServerInstallOperation>(const std::string& companion,
                                                                                  const std::string& watch)>;

  static std::shared_ptr<BXLInstallQueue> create(Progress progress, OperationFactory factory = nullptr);
  // The queue of one device, observing its reachability.
  static std::shared_ptr<BXLInstallQueue> create(std::shared_ptr<BXLDevice> device, Progress progress,
                                                 OperationFactory factory = nullptr);
  ~BXLInstallQueue() override;

  const std::shared_ptr<BXLDevice>& device() const { return device_; }

  void installApp(const std::string& companionAppBundleID, const std::string& watchAppBundleID, std::int64_t priority,
                  bool userInitiated, Completion completion);
  // What the install start carries to the wrist device beside the app: its settings ("SE")
  // and provisioning-profile information ("PD"). A request that joins a waiting install
  // brings the newer values.
  // The hello carries the app's required device capabilities ("RC").
  struct Extras {
    std::optional<platform::Dictionary> appSettings;
    std::optional<platform::Dictionary> provisioningProfileInfo;
    std::optional<platform::Dictionary> requiredCapabilities;
  };
  void installApp(const std::string& companionAppBundleID, const std::string& watchAppBundleID, std::int64_t priority,
                  bool userInitiated, Extras extras, Completion completion);
  bool cancelInstall(const std::string& watchAppBundleID);
  // Whether the app's install runs, waits or awaits the wrist's acknowledgement. Never from
  // the queue's own work.
  bool installIsPendingForWatchApp(const std::string& watchAppBundleID);
  // From any thread.
  void acknowledgeInstallationForWatchApp(const std::string& watchAppBundleID);
  void cancelAllPendingInstalls();
  // Never from the queue's own work.
  void reachabilityChangedForDevice(const std::shared_ptr<BXLDevice>& device) override;
  // The app the sentinel names, or none.
  static std::optional<std::pair<std::string, std::string>> sentinelApp();

  struct Private {};
  BXLInstallQueue(Private, std::shared_ptr<BXLDevice> device, Progress progress, OperationFactory factory);

 private:
  struct Entry {
    std::string companion;
    std::string watch;
    std::int64_t priority = 2;
    bool userInitiated = false;
    std::vector<Completion> completions;
    Extras extras;
  };
  void runNext();
  void stop();
  std::size_t countPending() const;
  void finish(const std::string& watch, const std::optional<platform::Error>& error);
  static void complete(const Completion& completion, const std::optional<platform::Error>& error);

  const std::shared_ptr<BXLDevice> device_;
  Progress progress_;
  OperationFactory factory_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  // Apps waiting for their placeholder install, first come first.
  std::deque<Entry> placeholders_;
  // Apps whose placeholder is on the wrist, waiting for their actual install, by priority.
  std::map<std::int64_t, std::deque<Entry>> waiting_;
  std::optional<Entry> running_;
  bool runningPlaceholder_ = false;
  bool cancelCurrentOperation_ = false;
  bool isSuspended_ = false;  // the device is unreachable
  std::shared_ptr<BXLServerInstallOperation> operation_;
  std::shared_ptr<platform::launch::Transaction> active_;
  // Apps whose install began on the wrist device and that it has not acknowledged yet.
  std::shared_ptr<BXLTimedIdentifierList> recentlyCompletedWatchAppInstalls_;
};

}  // namespace braxil
