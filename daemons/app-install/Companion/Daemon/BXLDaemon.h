// braxild's process-wide objects, wired: the catalogue of phone apps that carry a wrist
// app, the active paired device's install state, an install queue per device record
// (which holds its installs while its device is unreachable and starts them when it is
// reachable again), and the device-connection service with its observers.
//
// Contract:
// - The code-signing service's notices that the user trusted or stopped trusting a
//   provisioning profile's developer schedule one refresh a second later; notices that
//   come while one is scheduled are dropped, since that refresh looks at every app.
// - Devices are the device manager's records (BXLDeviceManager), fed with every device
//   list of the app sync service: its active paired device is the one whose state counts,
//   its listed records are the paired devices. New records run refresh(); a change of a
//   record's reachability runs the pending state.
// - refresh() (at start, on every catalogue notification, registry change and new device)
//   rescans the catalogue (BXLAvailableApplicationManager), takes the active paired device
//   and makes its state when missing, and hands the new, updated and removed apps and the
//   trust changes to the state's decisions (BXLKivraState). A rebuilt catalogue posts the
//   apps-updated notification and asks for a reunion instead. Then every pending install
//   goes to the install queue (priority 2; the app the sentinel names first, priority 1); a
//   finished install sets installed (2), a failed one install failed (7).
// - Pending state (on every change, start, reachability change and reunion end), only while
//   the active device is reachable (connected, active and locally paired) and no reunion
//   runs; a reunion the state asks for runs first. Each processing asks the media-sync
//   service for a key-bag sync to the paired device, without waiting. Removal pending
//   apps (4) go in a deletion list (3, "BL").
//   Install pending apps (1): a built-in app goes in one install-on-wrist list (21, "BL",
//   "DL" false), the wrist device installing it from its own system; one the catalogue no
//   longer has is removed instead, unless the phone may still be installing it (a
//   placeholder); any other goes to the install queue (priority 2), user-initiated when
//   the watch app store installed its phone app. A finished install sets installed (2),
//   a cancelled one removal pending (4, with a deletion list), a failed one install
//   failed (7) with a notice to the user for a user-initiated install (BXLNotices).
// - App sync messages with the wrist device's app daemon (kBXLAppSyncService, binary
//   property lists whose "T" is the type): the device's app-deleted report (5, "BL", an
//   array of strings) makes a removal pending app not installed (5) and drops the record
//   of one the catalogue no longer has; the device's client acknowledgement of a
//   deletion list does the same. The app-installed report (4, "IA": an array of
//   dictionaries [{"B": identifier}]) makes the app installed (2) unless its removal is
//   pending, and acknowledges it to the device's install queue once that is on disk. An
//   install request (15, "BL") records each app the catalogue has and trusts install
//   pending, on disk, then answers {"T": 16, "B": identifier}; the active device's apps go to
//   its install queue at once, another device's when it is the active one. A malformed
//   report is dropped whole. Every message changes the records of the device that sent it,
//   and answers go to that device.
// - The first device state made in a run posts the applications-updated notification:
//   the first device has become available.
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
//   every built-in app goes in one exclusive install-on-wrist list (21, "DL" true); the
//   session completes once each app the wrist device answered it is installing is
//   installed (2), at once when the answer names none or the request failed. Before that,
//   an initial session of a new watch installs every app (when the user chose so at
//   set-up) or counts them not installed; of a watch restored from a backup it installs
//   again what was installed, with new install identifiers. A migration session gives new
//   identifiers and marks a reunion; a reunion session marks one and completes at once.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <functional>
#include <set>
#include <vector>
#include <string>

#include "daemons/app-install/Companion/Daemon/BXLAvailableApplicationManager.h"
#include "daemons/app-install/Companion/Daemon/BXLDeviceManager.h"
#include "daemons/app-install/Companion/Daemon/BXLInstallQueue.h"
#include "daemons/app-install/Companion/Daemon/BXLKivraState.h"
#include "daemons/app-install/Companion/Daemon/BXLPendingRemovals.h"
#include "daemons/app-install/Companion/Daemon/BXLReunionRequests.h"
#include "daemons/app-install/Companion/Daemon/BXLQuilletInstallQueue.h"
#include "daemons/app-install/client/BXLDeviceConnectionService.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"
#include "platform/messaging/RVXService.h"
#include "platform/paired-sync/PSYInitialSyncStateObserver.h"
#include "platform/paired-sync/PSYSyncCoordinator.h"
#include "platform/registry/Device.h"

namespace braxil {

inline constexpr const char* kBXLAppSyncService = "com.orvek.private.velmet.quorvin";
inline constexpr const char* kBXLPairedSyncService = "com.orvek.pairedsync.braxild";

class BXLDaemon : public platform::ipc::ListenerDelegate,
                  public platform::messaging::RVXServiceDelegate,
                  public platform::pairedsync::PSYSyncCoordinatorDelegate,
                  public platform::pairedsync::PSYInitialSyncStateObserverDelegate,
                  public BXLDeviceManagerDelegate,
                  public BXLDeviceObserver,
                  public std::enable_shared_from_this<BXLDaemon> {
 public:
  static std::shared_ptr<BXLDaemon> create(std::shared_ptr<platform::dispatch::Queue> queue);

  void start();
  void refresh();
  void profileTrustChanged();
  // Whether a wrist system of that version takes part in the app sync (2.2.0 and later; a
  // device that does not say is taken to).
  static bool supportsBraxilSync(const std::optional<std::string>& osVersion);

  std::shared_ptr<platform::ipc::Service<BXLDeviceConnectionService>> makeService(
      std::weak_ptr<platform::ipc::Connection> connection = {});

  bool shouldAcceptNewConnection(platform::ipc::Listener& listener,
                                 const std::shared_ptr<platform::ipc::Connection>& connection) override;
  // A reunion with the active device; performReunionSyncFor with any paired device's
  // state: its reunion mark is set (kept across restarts until a response is applied),
  // and the request goes out unless its initial sync is still to end or it is unreachable.
  void performReunionSync(const std::string& reason);
  void performReunionSyncFor(const std::shared_ptr<BXLKivraState>& state, const std::string& reason);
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

  // Every change of the messaging service's devices goes to the device manager.
  void serviceDevicesChanged(const std::shared_ptr<platform::messaging::RVXService>& service,
                             const platform::messaging::RVXDeviceList& devices) override;
  void serviceConnectedDevicesChanged(const std::shared_ptr<platform::messaging::RVXService>& service,
                                      const platform::messaging::RVXDeviceList& devices) override;
  void serviceDidSwitchActivePairedDevice(const std::shared_ptr<platform::messaging::RVXService>& service,
                                          const std::shared_ptr<platform::messaging::RVXDevice>& device,
                                          std::function<void()> acknowledgementBlock) override;

  // The device manager's reports: new devices get their state and their pending work
  // looked at; a change of the active device's reachability runs its pending work.
  void newDevicesRemovedDevices(const BXLDeviceList& newDevices, const BXLDeviceList& removedDevices) override;
  void devicesAreNowConnected(const BXLDeviceList& devices) override;
  void devicesAreNoLongerConnected(const BXLDeviceList& devices) override;
  void reachabilityChangedForDevice(const std::shared_ptr<BXLDevice>& device) override;

  void syncCoordinatorBeginSyncSession(const std::shared_ptr<platform::pairedsync::PSYSyncCoordinator>& coordinator,
                                       const std::shared_ptr<platform::pairedsync::PSYServiceSyncSession>& session) override;

  // The coordinator recorded the end of a device's initial sync: its pending work goes on.
  void initialSyncStateObserverSyncDidComplete(const platform::Uuid& pairingID) override;

  struct Private {};
  explicit BXLDaemon(Private, std::shared_ptr<platform::dispatch::Queue> queue);

 private:
  // What the daemon reads of one device record.
  struct ActiveDevice {
    std::shared_ptr<BXLDevice> device;
    std::string pairingID;
    std::filesystem::path storePath;
    std::optional<std::string> osVersion;
    bool isActive = false;
    std::string serialNumber;
  };
  std::optional<ActiveDevice> activeDevice();
  static std::optional<ActiveDevice> recordOf(const std::shared_ptr<BXLDevice>& device);
  std::vector<ActiveDevice> pairedDevices();
  // The device's state, made on first request; none for a device whose system is older
  // than the app sync (supportsBraxilSync).
  std::shared_ptr<BXLKivraState> stateForDevice(const ActiveDevice& device);
  std::shared_ptr<BXLKivraState> stateFor(const std::string& pairingID);
  // The pending statuses of the active device worked off, unless its link is down or a
  // reunion runs or is due (on queue_).
  void processPending(const std::shared_ptr<BXLKivraState>& state, const std::string& reason);
  bool deviceIsReachable(std::string& identifier);
  void install(const std::shared_ptr<BXLKivraState>& state, const BXLKivraApp& app, std::int64_t priority,
               BXLInstallQueue::Completion extra, bool userInitiated = false,
               std::optional<platform::Dictionary> profileInfo = std::nullopt);
  // The app's own synced settings on the device ("<team>.<wrist app>"); empty when the
  // phone does not know the app or the device has no such domain.
  platform::Dictionary preferencesForApplication(const std::string& pairingID, const std::string& watch);
  // One app a client or the wrist device asked for: (1 done, 0 failed, 10 cancelled; the
  // error). `pending` runs once its status is install pending.
  using InstallResult = std::function<void(std::uint64_t result, const std::optional<platform::Error>& error)>;
  // `state` names the device (none: the active one). A device that is not the active one
  // only has the app recorded install pending: its install goes out once it is the active
  // device, which is the one the transfer reaches.
  void installOne(const std::string& watch, std::function<void()> pending, InstallResult completion,
                  std::optional<platform::Dictionary> profileInfo = std::nullopt,
                  std::shared_ptr<BXLKivraState> state = nullptr);
  void showAlertForError(const platform::Error& error, const std::string& appName, const std::string& watch,
                         bool userInitiated);
  // Messages that await the wrist device's answer: the handler runs once, with the answer
  // or the error of the exchange (on queue_).
  using ReplyHandler = std::function<void(const std::optional<platform::Error>& error, const platform::Dictionary& reply)>;
  void sendAppSync(const platform::Dictionary& message, std::int64_t priority, const char* description, ReplyHandler reply);
  // Answers a wrist device's request on the app sync service.
  void respondAppSync(const platform::Dictionary& answer, const platform::messaging::RVXMessageContext& context,
                      const std::string& fromID, std::int64_t priority, const char* description);
  // Whether a pairing ID ("" the active one) names the active device, the one the app sync
  // reaches; the code-28 error otherwise.
  std::optional<platform::Error> activeDeviceError(const std::string& pairingID);
  void sendInstallOnWrist(const std::vector<std::string>& watches, bool userInitiated, bool exclusive,
                          std::function<void(const std::optional<platform::Error>&, const std::set<std::string>&)> completion);
  void sendRemovalList(const std::vector<std::string>& watches, bool userInitiated);
  void handleAppInstalled(const std::shared_ptr<BXLKivraState>& state, const platform::Dictionary& message);
  void handleAppDeleted(const std::shared_ptr<BXLKivraState>& state, const platform::Dictionary& message);
  // Answers go to the sender, `fromID`, whichever device is active.
  void handleInstallRequest(const std::shared_ptr<BXLKivraState>& state, const platform::Dictionary& message,
                            const platform::messaging::RVXMessageContext& context, const std::string& fromID);
  // The paired-sync session's built-in apps: complete once the wrist device installed every
  // one it said it was installing.
  void checkSessionInstalls();
  // Every trusted, compatible app that is not built in is to be installed (those installed
  // stay); respectively, every app that is not built in counts as not installed.
  void installAllApplications(const std::shared_ptr<BXLKivraState>& state);
  void markAllApplicationsAsRemoved(const std::shared_ptr<BXLKivraState>& state);
  void sendRemoval(const std::shared_ptr<BXLKivraState>& state, const BXLKivraApp& app);
  platform::Dictionary installedApplications(const std::shared_ptr<BXLKivraState>& state);
  void updateDevices();
  void tellObservers(const std::function<void(platform::ipc::Client<BXLDeviceConnectionDelegate>&)>& message);

  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::optional<BXLAvailableApplicationManager> catalogue_;  // on queue_
  // One install queue per device record, made on first use (keyed by its messaging
  // identifier); none for a pairing without a record.
  std::shared_ptr<BXLInstallQueue> installQueueFor(const std::string& pairingID);
  BXLInstallQueue::Progress installProgress_;
  std::map<std::string, std::shared_ptr<BXLInstallQueue>> installQueues_;  // under mutex_
  // Beta apps go to the beta-app distribution app instead.
  std::shared_ptr<BXLQuilletInstallQueue> quillet_ = BXLQuilletInstallQueue::sharedInstaller();
  std::shared_ptr<platform::messaging::RVXService> appSync_;
  std::shared_ptr<void> registry_;
  // Made at start; none before.
  std::shared_ptr<BXLDeviceManager> devices_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<BXLKivraState>> states_;
  // Deletion lists awaiting their acknowledgement; a lost one is sent again (on queue_).
  std::shared_ptr<BXLPendingRemovals> removals_;
  std::set<std::string> installing_;                                     // wrist apps handed to the queue
  std::map<const platform::ipc::Connection*, std::weak_ptr<platform::ipc::Connection>> observers_;
  std::shared_ptr<platform::launch::Transaction> observerTransaction_;
  bool sentinelResumed_ = false;
  void applyReunion(const std::shared_ptr<BXLKivraState>& state, const std::optional<std::string>& osVersion,
                    const platform::Dictionary& response);
  // The state of the device that sent an app sync message; none (logged) for a sender
  // without a record or without the app sync.
  std::shared_ptr<BXLKivraState> stateForSender(const std::string& fromID, std::optional<std::string>& osVersion);
  // On queue_.
  std::shared_ptr<BXLReunionRequests> reunions_;
  // The device record of a pairing: the active device's when it is that pairing (a
  // tombstone may sit beside it).
  std::shared_ptr<BXLDevice> deviceOf(const std::string& pairingID);
  bool trustChangeEvaluationPending_ = false;
  std::shared_ptr<platform::pairedsync::PSYSyncCoordinator> coordinator_;
  // Whether pending work must wait for the device's initial sync: asked of the coordinator
  // without waiting for it (true while the answer is on its way; a completed sync runs the
  // pending work again, with `reason`), remembered once it completed. An error, or no
  // answer within 30 s, counts as completed. On queue_.
  bool syncingIsRestricted(const std::shared_ptr<BXLKivraState>& state, const std::string& reason);
  std::shared_ptr<platform::pairedsync::PSYInitialSyncStateObserver> initialSync_;
  std::set<std::string> initialSyncCompleted_;
  std::map<std::string, std::uint64_t> initialSyncAsked_;  // pairing -> the question on its way
  std::uint64_t initialSyncAsks_ = 0;
  std::map<std::string, ReplyHandler> replies_;  // send identifier -> its handler
  struct SessionInstaller {
    std::shared_ptr<platform::pairedsync::PSYServiceSyncSession> session;
    std::string pairingID;
    std::optional<std::set<std::string>> pending;  // none until the wrist device answers
    bool answered = false;
  };
  std::shared_ptr<SessionInstaller> installer_;
};

}  // namespace braxil
