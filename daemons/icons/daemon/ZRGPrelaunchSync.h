// trogand's pre-launch sync service "com.orvek.pairedsync.vesktrogan.prelaunch": it opens
// the pre-launch phase of a wrist device's set-up by writing "StartDate" into the device's
// synced domain "com.orvek.Wendril.Prelaunch" and copying it to the device, then relays
// what the device writes back into that domain: "Progress" to the session, and the end of
// the phase ("EndDate"), which completes it.
//
// Contract:
// - Runs on "com.orvek.vesktrogan.prelaunch": coordinator callbacks and the two system
//   notifications the synced-preferences service posts for the device's changes.
// - A session for a device older than 3.0 is completed at once; nothing is written.
// - A running phase holds the keep-alive transaction "com.orvek.vesktrogan.pairedsync"
//   until it ends: by the device's end, by a failed copy of "StartDate" (the session
//   fails), or by the coordinator dropping the session.
// - Progress and the end are taken only for the phase that runs, and only while its
//   session is the coordinator's active one; an end that names a time before the phase
//   began is an earlier phase's and is ignored. So a stray or late end notice never
//   completes another session.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/launch/Transaction.h"
#include "platform/notify/Notify.h"
#include "platform/paired-sync/PSYSyncCoordinator.h"

namespace icons {

inline constexpr const char* kZRGPrelaunchService = "com.orvek.pairedsync.vesktrogan.prelaunch";
inline constexpr const char* kZRGPrelaunchDomain = "com.orvek.Wendril.Prelaunch";
inline constexpr const char* kZRGPrelaunchProgressChanged = "com.orvek.Wendril.Prelaunch.ProgressChanged";
inline constexpr const char* kZRGPrelaunchEndDateChanged = "com.orvek.Wendril.Prelaunch.EndDateChanged";

class ZRGPrelaunchSync : public platform::pairedsync::PSYSyncCoordinatorDelegate,
                         public std::enable_shared_from_this<ZRGPrelaunchSync> {
 public:
  static std::shared_ptr<ZRGPrelaunchSync> create();
  ~ZRGPrelaunchSync() override;
  // Registers with the coordinator and observes the device's changes.
  void start();

  void syncCoordinatorBeginSyncSession(const std::shared_ptr<platform::pairedsync::PSYSyncCoordinator>& coordinator,
                                       const std::shared_ptr<platform::pairedsync::PSYServiceSyncSession>& session) override;
  void syncCoordinatorDidInvalidateSyncSession(
      const std::shared_ptr<platform::pairedsync::PSYSyncCoordinator>& coordinator,
      const std::shared_ptr<platform::pairedsync::PSYServiceSyncSession>& session) override;

  struct Private {};
  explicit ZRGPrelaunchSync(Private);

 private:
  struct Phase {
    std::shared_ptr<platform::pairedsync::PSYServiceSyncSession> session;
    platform::SyncedDomainAccessor domain;
    double startDate;
    std::shared_ptr<platform::launch::Transaction> transaction;
  };
  void progressChanged();
  void prelaunchCompleted();
  // The running phase when its session is the coordinator's active one, else none (logged).
  Phase* currentPhase(const char* what);

  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::pairedsync::PSYSyncCoordinator> coordinator_;
  std::optional<Phase> phase_;
  platform::notify::Token progressToken_ = platform::notify::kInvalidToken;
  platform::notify::Token endToken_ = platform::notify::kInvalidToken;
};

}  // namespace icons
