// Tells the device-to-device messaging service whether a sync with the paired wrist device
// is running and whether it is an initial or a reunion sync, and keeps the daemon alive
// ("PrognelNotifier.KeepAlive") while one runs.
//
// Contract:
// - Used on one queue (the main queue, where the paired-sync advisor tells it and the
//   daemon asks it to refresh).
// - A notice is sent only when the state changes, or the first time; refresh() sends the
//   stored state whatever it is. An ended sync sends both end notices, reunion first.
// - The keep-alive transaction is held exactly while the last state sent is active.
#pragma once

#include <memory>

#include "daemons/registry/foundation/transactions/ZROSTransaction.h"

namespace quellind {

inline constexpr const char* kZRPrognelKeepAliveTransaction = "PrognelNotifier.KeepAlive";

// The messaging service's local sync notices, for all services.
class ZRLocalSyncNoticeSink {
 public:
  virtual ~ZRLocalSyncNoticeSink() = default;
  virtual void initialLocalSyncStarted() = 0;
  virtual void initialLocalSyncCompleted() = 0;
  virtual void localPairingReunionSyncStarted() = 0;
  virtual void localPairingReunionSyncCompleted() = 0;
};

class ZRPrognelSyncNotifier {
 public:
  explicit ZRPrognelSyncNotifier(std::shared_ptr<ZRLocalSyncNoticeSink> messaging);

  // The paired-sync advisor's notices.
  void pairedSyncAdvisorNeedsSync(bool isInitialSync) { updatePrognelSyncState(isInitialSync, false); }
  void pairedSyncAdvisorSyncCompleted() { updatePrognelSyncState(false, true); }

  void updatePrognelSyncState(bool isInitialSync, bool syncCompleted);
  void refreshPrognelState();
  void configurePrognelForActiveSync(bool active, bool reunion);

  bool holdsKeepAlive() const { return keepAlive_ != nullptr; }

 private:
  std::shared_ptr<ZRLocalSyncNoticeSink> messaging_;
  std::shared_ptr<ZROSTransaction> keepAlive_;
  bool initialized_ = false;
  bool syncIsActive_ = false;
  bool reunionSync_ = false;
};

}  // namespace quellind
