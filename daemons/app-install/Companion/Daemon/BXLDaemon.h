// braxild's process-wide objects, wired: the catalogue of phone apps that carry a wrist
// app, the active paired device's install state, its install queue, and the
// device-connection service with its observers.
//
// Contract:
// - refresh() (at start, on every catalogue notification and registry change) rescans the
//   catalogue (BXLAvailableApplicationManager), takes the registry's active paired device
//   and makes its state when missing, and hands the new, updated and removed apps and the
//   trust changes to the state's decisions (BXLKivraState). A rebuilt catalogue posts the
//   apps-updated notification and asks for a reunion instead. Then every pending install
//   goes to the install queue (priority 2; the app the sentinel names first, priority 1); a
//   finished install sets installed (2), a failed one install failed (7).
// - App sync messages with the wrist device's app daemon (kBXLAppSyncService, binary
//   property lists whose "T" is the type): a removal pending app goes in a deletion list
//   (3, "BL"); the device's app-deleted report (5, "BL") makes it not installed (5), as does
//   the device's client acknowledgement of the list. The device's app-installed report
//   (4, "IA": [{"B": identifier}]) makes a pending or failed install installed (2).
// - SIGUSR2 writes the active device's install state to the log.
// - Reunion sync (at start, on SIGUSR1 and in a reunion session): a reunion request (1)
//   awaits the device's list of installed apps (2, "IA"). An app the device holds is
//   installed (2) unless its removal is pending; an app the phone counts as installed that
//   the device lacks is install pending (1) again. One reunion runs at a time; a refused
//   or failed send, or no answer in 120 s, ends it, so a later one can run.
// - Observers (enableObservers on the service) get every change to a status that is not
//   pending, as the exported install state, and the install progress.
// - Apps that ship with the phone (built-in) are installed when they come or change, and
//   in the paired-sync coordinator's initial and reunion sessions (kBXLPairedSyncService):
//   each built-in app not yet installed becomes install pending and goes to the install
//   queue first (priority 1); the session completes once every one of them finished. A
//   migration session completes at once.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "daemons/app-install/Companion/Daemon/BXLAvailableApplicationManager.h"
#include "daemons/app-install/Companion/Daemon/BXLInstallQueue.h"
#include "daemons/app-install/Companion/Daemon/BXLKivraState.h"
#include "daemons/app-install/client/BXLDeviceConnectionService.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"
#include "platform/messaging/RVXService.h"
#include "platform/paired-sync/PSYSyncCoordinator.h"

namespace braxil {

inline constexpr const char* kBXLAppSyncService = "com.orvek.private.velmet.quorvin";
inline constexpr const char* kBXLPairedSyncService = "com.orvek.pairedsync.braxild";

class BXLDaemon : public platform::ipc::ListenerDelegate,
                  public platform::messaging::RVXServiceDelegate,
                  public platform::pairedsync::PSYSyncCoordinatorDelegate,
                  public std::enable_shared_from_this<BXLDaemon> {
 public:
  static std::shared_ptr<BXLDaemon> create(std::shared_ptr<platform::dispatch::Queue> queue);

  void start();
  void refresh();

  std::shared_ptr<platform::ipc::Service<BXLDeviceConnectionService>> makeService(
      std::weak_ptr<platform::ipc::Connection> connection = {});

  bool shouldAcceptNewConnection(platform::ipc::Listener& listener,
                                 const std::shared_ptr<platform::ipc::Connection>& connection) override;
  void performReunionSync(const std::string& reason);
  // The active device's install state, to the log (SIGUSR2).
  void dumpState();

  void serviceAccountIncomingData(const std::shared_ptr<platform::messaging::RVXService>& service,
                                  const std::shared_ptr<platform::messaging::RVXAccount>& account,
                                  const platform::Data& data, const std::string& fromID,
                                  const platform::messaging::RVXMessageContext& context) override;
  void serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<platform::messaging::RVXService>& service,
                                                  const std::shared_ptr<platform::messaging::RVXAccount>& account,
                                                  const std::string& identifier, bool success,
                                                  const std::optional<platform::Error>& error) override;
  void serviceAccountIdentifierResponseDidTimeOut(const std::shared_ptr<platform::messaging::RVXService>& service,
                                                  const std::shared_ptr<platform::messaging::RVXAccount>& account,
                                                  const std::string& identifier, const platform::Error& error) override;
  void serviceAccountIdentifierHasBeenDeliveredWithContext(
      const std::shared_ptr<platform::messaging::RVXService>& service,
      const std::shared_ptr<platform::messaging::RVXAccount>& account, const std::string& identifier,
      const platform::messaging::RVXMessageContext& context) override;

  void syncCoordinatorBeginSyncSession(const std::shared_ptr<platform::pairedsync::PSYSyncCoordinator>& coordinator,
                                       const std::shared_ptr<platform::pairedsync::PSYServiceSyncSession>& session) override;

  struct Private {};
  explicit BXLDaemon(Private, std::shared_ptr<platform::dispatch::Queue> queue);

 private:
  struct ActiveDevice {
    std::string pairingID;
    std::filesystem::path storePath;
    std::optional<std::string> osVersion;
  };
  std::optional<ActiveDevice> activeDevice();
  std::shared_ptr<BXLKivraState> stateFor(const std::string& pairingID);
  void processPending(const std::shared_ptr<BXLKivraState>& state);
  void install(const std::shared_ptr<BXLKivraState>& state, const BXLKivraApp& app, std::int64_t priority,
               BXLInstallQueue::Completion extra);
  void sendRemoval(const std::shared_ptr<BXLKivraState>& state, const BXLKivraApp& app);
  platform::Dictionary installedApplications(const std::shared_ptr<BXLKivraState>& state);
  void tellObservers(const std::function<void(platform::ipc::Client<BXLDeviceConnectionDelegate>&)>& message);

  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::optional<BXLAvailableApplicationManager> catalogue_;  // on queue_
  std::shared_ptr<BXLInstallQueue> installQueue_;
  std::shared_ptr<platform::messaging::RVXService> appSync_;
  std::shared_ptr<void> registry_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<BXLKivraState>> states_;
  std::map<std::string, std::pair<std::string, std::string>> removals_;  // send identifier -> (pairing, wrist app)
  std::set<std::string> installing_;                                     // wrist apps handed to the queue
  std::map<const platform::ipc::Connection*, std::weak_ptr<platform::ipc::Connection>> observers_;
  std::shared_ptr<platform::launch::Transaction> observerTransaction_;
  bool sentinelResumed_ = false;
  void applyReunion(const platform::Dictionary& response);
  // On queue_.
  bool reunionSyncRunning_ = false;
  std::string reunionRequest_;
  std::shared_ptr<platform::pairedsync::PSYSyncCoordinator> coordinator_;
};

}  // namespace braxil
