// braxild's process-wide objects, wired: the catalogue of phone apps that carry a wrist
// app, the install state of every paired device, the app sync connections (one per device
// record, BXLCompanionSyncConnection, made by BXLCompanionSyncConnectionManager, each
// owning its device's install queue), the app sync service's messaging and the
// device-connection service with its observers.
//
// Contract:
// - The code-signing service's notices that the user trusted or stopped trusting a
//   provisioning profile's developer schedule one refresh a second later; notices that
//   come while one is scheduled are dropped, since that refresh looks at every app.
// - Devices are the device manager's records (BXLDeviceManager), fed with every device
//   list of the app sync service, whose delegate is the connection manager: its active
//   paired device is the one whose state counts, its listed records are the paired
//   devices. New records run refresh(); a device back in reach runs its own reunion, then
//   the active device's pending state.
// - refresh() (at start, on every catalogue notification, registry change and new device)
//   rescans the catalogue (BXLAvailableApplicationManager), makes every paired device's
//   connection and state when missing, and hands the active device's state the new,
//   updated and removed apps and the trust changes (BXLKivraState); the other devices hear
//   only of updated apps. A rebuilt catalogue posts the apps-updated notification and asks
//   for a reunion instead. Then the active device's connection works its pending state off.
// - The first connection made in a run posts the applications-updated notification: the
//   first device has become available.
// - App sync messages with the wrist device's app daemon (kBXLAppSyncService, binary
//   property lists whose "T" is the type): answers to the phone's requests go to their
//   handlers; every other message goes to the connection of the device that sent it,
//   whichever is active, and answers go to that device. A message that is no binary
//   property list, or has no type, is dropped.
// - Deletion lists awaiting their client acknowledgement (BXLPendingRemovals): a delivery
//   makes the app not installed (5); a failed or timed-out one is sent again.
// - SIGUSR2 writes the active device's install state to the log.
// - Reunion sync (at start, on SIGUSR1 and in a reunion session) through the device's
//   connection: a reunion request (1) awaits the device's list of installed apps (2, "IA")
//   (BXLReunionRequests: one at a time per device, retried 5 s apart up to retry count 10).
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
#include "daemons/app-install/Companion/Daemon/BXLCompanionSyncConnection.h"
#include "daemons/app-install/Companion/Daemon/BXLCompanionSyncConnectionManager.h"
#include "daemons/app-install/Companion/Daemon/BXLDeviceManager.h"
#include "daemons/app-install/Shared/BXLRVXSocketManager.h"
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

inline constexpr const char* kBXLAppSyncService = BXLAppSyncProtocol::kServiceName;
inline constexpr const char* kBXLPairedSyncService = "com.orvek.pairedsync.braxild";

class BXLDaemon : public platform::ipc::ListenerDelegate,
                  public platform::messaging::RVXServiceDelegate,
                  public platform::pairedsync::PSYSyncCoordinatorDelegate,
                  public platform::pairedsync::PSYInitialSyncStateObserverDelegate,
                  public BXLCompanionSyncConnectionDelegate,
                  public std::enable_shared_from_this<BXLDaemon> {
 public:
  // What the daemon works with beside the bus and the link.
  struct Environment {
    // Where the daemon's work, the connections' requests and the link's callbacks run.
    std::shared_ptr<platform::dispatch::Queue> queue;
    // The wrist devices the messaging link knows.
    std::shared_ptr<BXLDeviceManager> devices;
    // The socket the wrist device's own requests come on, told the active paired device.
    std::shared_ptr<BXLRVXSocketManager> socketManager;
    // Where beta apps are handed to the distribution app; none: one over the system's
    // app service.
    std::shared_ptr<BXLQuilletInstallQueue> quillet;
    // The main queue, a device manager over the registry, a socket manager over the
    // socket service and a beta-app queue over the system's app service.
    static Environment production();
  };
  static std::shared_ptr<BXLDaemon> create(Environment environment);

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
  // state, through its connection.
  void performReunionSync(const std::string& reason);
  void performReunionSyncFor(const std::shared_ptr<BXLKivraState>& state, const std::string& reason);
  // The active device's install state, to the log (SIGUSR2).
  void dumpState();
  // A launch event whose work is what the daemon holds back until a sync session's end:
  // kept (on the queue) until the active device has a state with no install or removal
  // pending, so that a braxild that dies while it sends them is started again with the
  // event and sends the rest.
  void keepEventWhileWorkIsPending(std::shared_ptr<void> event);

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

  // What the sync connections reach of the daemon.
  std::shared_ptr<BXLKivraState> stateForDevice(const std::shared_ptr<BXLDevice>& device) override;
  BXLAvailableApplicationManager& catalogue() override { return *catalogue_; }
  std::shared_ptr<BXLQuilletInstallQueue> quillet() override { return quillet_; }
  std::shared_ptr<BXLPendingRemovals> removals() override { return removals_; }
  std::shared_ptr<BXLReunionRequests> reunions() override { return reunions_; }
  std::shared_ptr<platform::messaging::RVXService> appSync() override { return appSync_; }
  std::shared_ptr<platform::messaging::peer::Endpoint<BXLAppSyncProtocol>> appSyncEndpoint() override {
    return answers_;
  }
  std::shared_ptr<platform::dispatch::Queue> queue() override { return queue_; }
  bool isActiveDevice(const std::shared_ptr<BXLDevice>& device) override;
  // Asked of the coordinator without waiting for it (true while the answer is on its way; a
  // completed sync runs the pending work again, with `reason`), remembered once it
  // completed. An error, or no answer within 30 s, counts as completed. On queue_.
  bool syncingIsRestricted(const std::shared_ptr<BXLKivraState>& state, const std::string& reason) override;
  bool startHasEnded() override { return initialSync_ != nullptr; }
  // Messages that await the wrist device's answer: the handler runs once, with the answer
  // or the error of the exchange (on queue_).
  void sendAppSync(const platform::Dictionary& message, std::int64_t priority, const char* description,
                   ReplyHandler reply) override;
  // Answers a wrist device's request on the app sync service.
  void respondAppSync(const platform::Dictionary& answer, const platform::messaging::RVXMessageContext& context,
                      const std::string& fromID, std::int64_t priority, const char* description) override;
  void showAlertForError(const platform::Error& error, const std::string& appName, const std::string& watch,
                         bool userInitiated) override;
  // The app's own synced settings on the device ("<team>.<wrist app>"); empty when the
  // phone does not know the app or the device has no such domain.
  platform::Dictionary preferencesForApplication(const std::string& pairingID, const std::string& watch) override;
  bool takeSentinelResume() override;
  void refreshCatalogue() override { refresh(); }
  void installStatusesChanged() override { checkSessionInstalls(); }
  // A device back in reach runs its reunion; then the active device's pending work.
  void connectionReachabilityChanged(const std::shared_ptr<BXLCompanionSyncConnection>& connection) override;

  void syncCoordinatorBeginSyncSession(const std::shared_ptr<platform::pairedsync::PSYSyncCoordinator>& coordinator,
                                       const std::shared_ptr<platform::pairedsync::PSYServiceSyncSession>& session) override;

  // The coordinator recorded the end of a device's initial sync: its pending work goes on.
  void initialSyncStateObserverSyncDidComplete(const platform::Uuid& pairingID) override;
  // The coordinator came back as a new process, which knows nothing of this daemon's wish
  // to hear of completions: every device still waiting for its initial sync asks again,
  // which registers with the new process and learns of a completion it recorded meanwhile.
  void initialSyncStateObserverClientCanRetryFailedRequests() override;

  struct Private {};
  BXLDaemon(Private, Environment environment);

 private:
  // The requests of the device connection service, as makeService binds them.
  void fetchInstalledApplications(platform::ipc::RequestFor<BXLDeviceConnectionService::kFetchInstalledApplications> request, std::string pairingID);
  void fetchApplicationsOfCompanionApp(
      platform::ipc::RequestFor<BXLDeviceConnectionService::kFetchApplicationWithContainingApplicationBundleID> request, std::string companion);
  void installApplication(const std::weak_ptr<platform::ipc::Connection>& connection,
                          platform::ipc::RequestFor<BXLDeviceConnectionService::kInstallApplication> request, std::string watch,
                          platform::Dictionary profileInfo, std::string pairingID);
  void installApplicationForQuillet(platform::ipc::RequestFor<BXLDeviceConnectionService::kInstallApplicationForQuillet> request,
                                    std::string watch, platform::Dictionary profileInfo, std::string pairingID);
  void removeApplication(platform::ipc::RequestFor<BXLDeviceConnectionService::kRemoveApplication> request, std::string watch,
                         std::string pairingID);
  static void performUninstallationCleanup(platform::ipc::RequestFor<BXLDeviceConnectionService::kPerformUninstallationCleanup> request);
  void fetchWatchAppBundleID(platform::ipc::RequestFor<BXLDeviceConnectionService::kFetchWatchAppBundleIDForCompanionAppBundleID> request,
                             std::string companion);
  void fetchInstalledCompatibleApplications(
      platform::ipc::RequestFor<BXLDeviceConnectionService::kFetchInstalledCompatibleApplications> request, std::string pairingID);
  void fetchInfoForApplication(platform::ipc::RequestFor<BXLDeviceConnectionService::kFetchInfoForApplication> request, std::string watch,
                               std::string pairingID);
  void fetchWatchAppBundleURL(platform::ipc::RequestFor<BXLDeviceConnectionService::kFetchWatchAppBundleURL> request, std::string watch);
  void activeComplications(platform::ipc::RequestFor<BXLDeviceConnectionService::kActiveComplications> request, std::string pairingID);
  void alwaysInstall(platform::ipc::RequestFor<BXLDeviceConnectionService::kGetAlwaysInstall> request, std::string pairingID);
  void fetchInstalledComplications(platform::ipc::RequestFor<BXLDeviceConnectionService::kFetchInstalledComplications> request,
                                   std::string pairingID);
  void installProvisioningProfile(platform::ipc::RequestFor<BXLDeviceConnectionService::kInstallProvisioningProfile> request,
                                  platform::Data profile, std::string pairingID);
  void removeProvisioningProfile(platform::ipc::RequestFor<BXLDeviceConnectionService::kRemoveProvisioningProfile> request,
                                 std::string profileID, std::string pairingID);
  void fetchProvisioningProfiles(platform::ipc::RequestFor<BXLDeviceConnectionService::kFetchProvisioningProfiles> request, std::string pairingID);
  void fetchProvisioningProfilesForApplication(
      platform::ipc::RequestFor<BXLDeviceConnectionService::kFetchProvisioningProfilesForApplication> request, std::string watch, std::string pairingID);
  void updatePreferences(platform::ipc::RequestFor<BXLDeviceConnectionService::kUpdatePreferences> request, std::string watch,
                         platform::Dictionary preferences, std::string pairingID);
  void installAllApplications();
  void cancelPendingInstallations();
  void retryPendingAppInstallations(const std::weak_ptr<platform::ipc::Connection>& connection, std::string pairingID);
  void enableObservers(const std::weak_ptr<platform::ipc::Connection>& connection);
  void disableObservers(const std::weak_ptr<platform::ipc::Connection>& connection);
  // The profiles of the active device (of one app when watch names it), as the device lists them.
  template <class ProfilesRequest>
  void listProfiles(ProfilesRequest request, const std::optional<std::string>& watch, const std::string& pairingID);
  // The state a request names: the active device's for an empty pairing ID.
  std::shared_ptr<BXLKivraState> requestedState(const std::string& pairingID);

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
  // The work of a pairing's connection (its live record's), which does nothing without one.
  void processPending(const std::shared_ptr<BXLKivraState>& state, const std::string& reason);
  void sendRemoval(const std::shared_ptr<BXLKivraState>& state, const BXLKivraApp& app);
  std::shared_ptr<BXLInstallQueue> installQueueFor(const std::string& pairingID);
  // A client's install goes to the active device's connection.
  void installOne(const std::string& watch, BXLCompanionSyncConnection::InstallResult completion,
                  std::optional<platform::Dictionary> profileInfo = std::nullopt);
  bool deviceIsReachable(std::string& identifier);
  // Whether a pairing ID ("" the active one) names the active device, the one the app sync
  // reaches; the code-28 error otherwise.
  std::optional<platform::Error> activeDeviceError(const std::string& pairingID);
  // The paired-sync session's built-in apps: complete once the wrist device installed every
  // one it said it was installing.
  void checkSessionInstalls();
  platform::Dictionary installedApplications(const std::shared_ptr<BXLKivraState>& state);
  void updateDevices();
  void tellObservers(const std::function<void(platform::ipc::Client<BXLDeviceConnectionDelegate>&)>& message);

  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::optional<BXLAvailableApplicationManager> catalogue_;  // on queue_
  BXLInstallQueue::Progress installProgress_;
  // One app sync connection per device record, each owning its device's install queue.
  std::shared_ptr<BXLCompanionSyncConnectionManager> connections_;
  // Beta apps go to the beta-app distribution app instead.
  std::shared_ptr<BXLQuilletInstallQueue> quillet_;
  std::shared_ptr<platform::messaging::RVXService> appSync_;
  std::shared_ptr<void> registry_;
  // Made at start; none before.
  std::shared_ptr<BXLDeviceManager> devices_;
  std::shared_ptr<BXLRVXSocketManager> socketManager_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<BXLKivraState>> states_;
  // Deletion lists awaiting their acknowledgement; a lost one is sent again (on queue_).
  std::shared_ptr<BXLPendingRemovals> removals_;
  std::map<const platform::ipc::Connection*, std::weak_ptr<platform::ipc::Connection>> observers_;
  std::shared_ptr<platform::launch::Transaction> observerTransaction_;
  bool sentinelResumed_ = false;
  // On queue_.
  std::shared_ptr<BXLReunionRequests> reunions_;
  // The device record of a pairing: the active device's when it is that pairing (a
  // tombstone may sit beside it).
  std::shared_ptr<BXLDevice> deviceOf(const std::string& pairingID);
  bool trustChangeEvaluationPending_ = false;
  std::shared_ptr<platform::pairedsync::PSYSyncCoordinator> coordinator_;
  std::shared_ptr<platform::pairedsync::PSYInitialSyncStateObserver> initialSync_;
  std::set<std::string> initialSyncCompleted_;
  std::map<std::string, std::uint64_t> initialSyncAsked_;  // pairing -> the question on its way
  std::uint64_t initialSyncAsks_ = 0;
  // The answers the daemon waits for: those of sendAppSync in its matcher, and the
  // reunion requests' (which no request waits for there), handed to the connection of the
  // device that answered.
  std::shared_ptr<platform::messaging::peer::Endpoint<BXLAppSyncProtocol>> answers_;
  struct SessionInstaller {
    std::shared_ptr<platform::pairedsync::PSYServiceSyncSession> session;
    std::string pairingID;
    std::optional<std::set<std::string>> pending;  // none until the wrist device answers
    bool answered = false;
  };
  std::shared_ptr<SessionInstaller> installer_;
  // Launch events kept while work is pending (on queue_), and the look that lets them go.
  std::vector<std::shared_ptr<void>> keptEvents_;
  void releaseKeptEventsWhenNothingPending();
};

}  // namespace braxil
