// Follows one switch between paired wrist devices at a time, step by step, as a single
// progress value, tells its observers every change and the end of each switch, and
// submits the switch metric record when a switch closes.
//
// Contract:
// - Every operation hops onto the tracker's own serial queue
//   ("com.orvek.veskregistry.switchprogresstracker") and returns at once, except
//   removeObserver(), which waits for it (so it must not be called from that queue).
// - Observers are held weakly, each with the queue it is called on. Each call carries the
//   progress, the switch identifier and the requested device of the change it reports: the
//   change to Idle that closes a switch carries that switch's identifier and device for
//   every observer. didFinishSwitch
//   or didAbortSwitch comes before that change.
// - Step notifications count only for the requested device and only while a switch is
//   open: nothing moves the progress away from Idle but a new switch request, and the
//   step flags start clear with each switch.
// - A request while a switch is open aborts it first. Every closed switch submits one
//   switch metric record (from the registry daemon queue, where the history is read): its
//   duration is the time spent starting plus the time spent in the messaging switch.
// - Nothing is kept on disk; a start begins Idle, with first unlock not yet seen.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "daemons/registry/seams/ZRSwitchProgressSteps.h"
#include "platform/registry/History.h"

namespace quellind {

enum ZRSwitchProgress : std::uint64_t {
  ZRSwitchProgressIdle = 0,
  ZRSwitchProgressStartingSwitch = 1,
  ZRSwitchProgressSwitching = 2,
  ZRSwitchProgressConnecting = 3,
  ZRSwitchProgressPendingUnlock = 4,
  ZRSwitchProgressSyncing = 5,
};

// "ZRSwitchProgressIdle" and so on; nothing for a value without a name.
std::optional<std::string> switchProgressString(std::uint64_t progress);

struct ZRSwitchEvent {
  std::uint64_t progress = 0;
  platform::Date transitionTime;
};

class ZRSwitchProgressTracker;

class ZRSwitchProgressTrackerObserver {
 public:
  virtual ~ZRSwitchProgressTrackerObserver() = default;
  // `targetDeviceID` is the device the reported switch goes to (none outside a switch).
  virtual void switchProgressTrackerDidChangeProgress(ZRSwitchProgressTracker& tracker, std::uint64_t progress,
                                                      const std::optional<platform::Uuid>& switchID,
                                                      const std::optional<platform::Uuid>& targetDeviceID) = 0;
  virtual void switchProgressTrackerDidFinishSwitch(ZRSwitchProgressTracker& tracker,
                                                    const std::optional<platform::Uuid>& switchID) = 0;
  virtual void switchProgressTrackerDidAbortSwitch(ZRSwitchProgressTracker& tracker,
                                                   const std::optional<platform::Uuid>& switchID) = 0;
};

class ZRSwitchProgressTracker : public ZRSwitchProgressSteps,
                                public std::enable_shared_from_this<ZRSwitchProgressTracker> {
 public:
  static constexpr const char* kQueueLabel = "com.orvek.veskregistry.switchprogresstracker";

  static std::shared_ptr<ZRSwitchProgressTracker> create();

  // Set once at start: the history the metric record reads, on the registry daemon queue.
  void setHistory(std::shared_ptr<platform::registry::ZRDeviceCollectionHistory> history,
                  std::shared_ptr<platform::dispatch::Queue> registryQueue);

  void addObserver(const std::shared_ptr<ZRSwitchProgressTrackerObserver>& observer,
                   std::shared_ptr<platform::dispatch::Queue> queue);
  void removeObserver(const std::shared_ptr<ZRSwitchProgressTrackerObserver>& observer);

  // ---- The steps of a switch (the registry daemon's calls) ----
  void receivedUserSwitchRequest(const platform::Uuid& deviceID, const std::optional<platform::Uuid>& leftDeviceID,
                                 std::uint32_t switchType) override;
  void calledRVXSwitchWithDeviceID(const platform::Uuid& deviceID) override;
  void receivedRVXSwitchCompletion() override;
  void receivedRVXDevicesChangedNotification(const std::optional<platform::Uuid>& defaultPairedDeviceID) override;
  void receivedRVXConnectedNotification(const std::optional<platform::Uuid>& defaultPairedDeviceID) override;
  void receivedCompatibilityStateNormalNotification(const platform::Uuid& deviceID);
  void setFirstUnlocked();
  // The sync coordinator: the initial sync of a pairing completed.
  void initialSyncDidCompleteForPairingIdentifier(const platform::Uuid& pairingID);

  // Read on the tracker queue; for diagnostics and tests.
  struct Snapshot {
    std::uint64_t progress = 0;
    std::optional<platform::Uuid> switchID;
    std::vector<ZRSwitchEvent> eventLog;
  };
  Snapshot snapshot();

  struct Private {};
  explicit ZRSwitchProgressTracker(Private);

 private:
  struct ObserverEntry {
    std::weak_ptr<ZRSwitchProgressTrackerObserver> observer;
    std::shared_ptr<platform::dispatch::Queue> queue;
  };
  enum class Close { Finished, Aborted };

  void setProgress(std::uint64_t progress);
  void closeSwitch(Close how);
  void checkForSwitchCompletion();
  void clearStepFlags();
  double durationOfProgress(std::uint64_t progress) const;
  void logSwitch();
  bool isRequested(const std::optional<platform::Uuid>& deviceID) const;
  template <typename Call>
  void tellObservers(Call call);

  const std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::registry::ZRDeviceCollectionHistory> history_;
  std::shared_ptr<platform::dispatch::Queue> registryQueue_;
  std::vector<ObserverEntry> observers_;

  std::optional<platform::Uuid> switchID_;
  std::uint64_t progress_ = ZRSwitchProgressIdle;
  std::optional<platform::Uuid> switchDeviceRequested_;
  std::optional<platform::Uuid> switchToDevice_;
  std::uint32_t switchType_ = 0;
  std::optional<std::vector<ZRSwitchEvent>> switchEventLog_;
  bool firstUnlocked_ = false;
  bool rvxSwitchFlagAPIComplete_ = false;
  bool rvxSwitchFlagDevicesChangedNotification_ = false;
  bool rvxSwitchFlagDeviceConnectedNotification_ = false;
  bool switchFlagCompatibilityStateNormalNotification_ = false;
};

}  // namespace quellind
