// The phone side of the app sync with one paired wrist device: its install state, its
// install queue (owned here), its reunion and the wrist device's messages, which the
// connection manager routes here by their sender.
//
// Contract:
// - Made for a device that takes part in the app sync (wrist system 2.2.0 and later, or
//   one that does not say); none otherwise ("Not creating connection for device that does
//   not support Braxil sync."). The device's install state is taken from the daemon on
//   first use, on the daemon's queue.
// - Observes its device: once it is reachable again the daemon runs this device's reunion
//   ("device %@ became reachable"), then the active device's pending work.
// - Pending state (processPendingState), only while this device is reachable and no
//   reunion runs or is due; the daemon tells whether its initial sync still restricts
//   syncing. Removal pending apps (4) go in a deletion list (3, "BL"), acknowledged by the
//   wrist's client acknowledgement and sent again when it fails or never comes.
//   Install pending apps (1): a built-in app goes in one install-on-wrist list (21, "BL",
//   "DL" false); one the catalogue no longer has is removed instead, unless the phone may
//   still be installing it (a placeholder); a beta app goes to the distribution app; any
//   other goes to the install queue (priority 2) with its settings on this device,
//   user-initiated when the watch app store installed its phone app. A finished install
//   sets installed (2), a cancelled one removal pending (4, with a deletion list), a
//   failed one install failed (7) with a notice for a user-initiated install.
// - handleIncomingMessage takes the wrist's app sync requests, bound by message on the
//   connection's end of BXLAppSyncProtocol (makeEndpoint); an answer reaches none of them
//   (the daemon's matcher takes those). The answer to this device's reunion request
//   (reunionAnswered), or its own reunion response (2), is applied by the reunion
//   rules (BXLApplyReunion) unless it is malformed, which leaves everything as it was
//   and the reunion due. The app-installed report (4, "IA") makes the apps installed
//   unless their removal is pending and acknowledges them to the install queue once that
//   is on disk; the app-deleted report (5, "BL") makes them not installed, or drops the
//   record of one the catalogue no longer has; an install request (15, "BL") records
//   each known, trusted app install pending, on disk, then answers {"T": 16, "B": id} to
//   the sender; profiles changed (14) goes to the distribution app; the compatible apps
//   (17) and icon (19) requests are answered. Any other type, or a message that does not
//   decode, is logged and dropped.
// - Everything runs on the daemon's queue, where the daemon calls it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemons/app-install/Companion/Daemon/BXLAvailableApplicationManager.h"
#include "daemons/app-install/Companion/Daemon/BXLDevice.h"
#include "daemons/app-install/Companion/Daemon/BXLInstallQueue.h"
#include "daemons/app-install/Companion/Daemon/BXLKivraState.h"
#include "daemons/app-install/Companion/Daemon/BXLPendingRemovals.h"
#include "daemons/app-install/Companion/Daemon/BXLQuilletInstallQueue.h"
#include "daemons/app-install/Companion/Daemon/BXLReunionRequests.h"
#include "daemons/app-install/wire/BXLAppSyncProtocol.h"
#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/messaging/RVXService.h"
#include "platform/messaging/peer/Endpoint.h"

namespace braxil {

class BXLCompanionSyncConnection;

// What a connection reaches of the daemon: the process-wide catalogue, queues and
// messaging, and the paired-sync coordinator's word on the device.
class BXLCompanionSyncConnectionDelegate {
 public:
  virtual ~BXLCompanionSyncConnectionDelegate() = default;
  using ReplyHandler = std::function<void(const std::optional<platform::Error>& error, const platform::Dictionary& reply)>;

  virtual std::shared_ptr<BXLKivraState> stateForDevice(const std::shared_ptr<BXLDevice>& device) = 0;
  virtual BXLAvailableApplicationManager& catalogue() = 0;
  virtual std::shared_ptr<BXLQuilletInstallQueue> quillet() = 0;
  virtual std::shared_ptr<BXLPendingRemovals> removals() = 0;
  virtual std::shared_ptr<BXLReunionRequests> reunions() = 0;
  virtual std::shared_ptr<platform::messaging::RVXService> appSync() = 0;
  // The daemon's end of the app sync, which the connection's own sends leave through.
  virtual std::shared_ptr<platform::messaging::peer::Endpoint<BXLAppSyncProtocol>> appSyncEndpoint() = 0;
  // The daemon's queue, where every connection's work runs.
  virtual std::shared_ptr<platform::dispatch::Queue> queue() = 0;
  virtual bool isActiveDevice(const std::shared_ptr<BXLDevice>& device) = 0;
  // Whether the device's initial sync still holds its work back (asked without waiting).
  virtual bool syncingIsRestricted(const std::shared_ptr<BXLKivraState>& state, const std::string& reason) = 0;
  // Whether the daemon's start has the coordinator's word on initial syncs yet.
  virtual bool startHasEnded() = 0;
  virtual void sendAppSync(const platform::Dictionary& message, std::int64_t priority, const char* description,
                           ReplyHandler reply) = 0;
  virtual void respondAppSync(const platform::Dictionary& answer, const platform::messaging::RVXMessageContext& context,
                              const std::string& fromID, std::int64_t priority, const char* description) = 0;
  virtual void showAlertForError(const platform::Error& error, const std::string& appName, const std::string& watch,
                                 bool userInitiated) = 0;
  virtual platform::Dictionary preferencesForApplication(const std::string& pairingID, const std::string& watch) = 0;
  // True once per run: the install the sentinel names is resumed by the first processing.
  virtual bool takeSentinelResume() = 0;
  // The catalogue looked at again (an app the phone may have just installed).
  virtual void refreshCatalogue() = 0;
  // Statuses changed that a paired-sync session may be waiting for.
  virtual void installStatusesChanged() = 0;
  virtual void connectionReachabilityChanged(const std::shared_ptr<BXLCompanionSyncConnection>& connection) = 0;
};

class BXLCompanionSyncConnection : public BXLDeviceObserver,
                                   public std::enable_shared_from_this<BXLCompanionSyncConnection> {
 public:
  static std::shared_ptr<BXLCompanionSyncConnection> create(std::shared_ptr<BXLDevice> device,
                                                            std::weak_ptr<BXLCompanionSyncConnectionDelegate> delegate,
                                                            BXLInstallQueue::Progress progress);
  ~BXLCompanionSyncConnection() override;

  const std::shared_ptr<BXLDevice>& device() const { return device_; }
  // None for a device without a registry record or pairing store.
  std::shared_ptr<BXLKivraState> kivraState();
  const std::shared_ptr<BXLInstallQueue>& installQueue() const { return installQueue_; }

  void reachabilityChangedForDevice(const std::shared_ptr<BXLDevice>& device) override;
  void handleIncomingMessage(const platform::Dictionary& message, const platform::messaging::RVXMessageContext& context,
                             const std::string& fromID);
  // An answer no request of the daemon's waited for: this device's reunion response when
  // it answers this device's reunion request, dropped otherwise.
  void reunionAnswered(const platform::Dictionary& answer, const std::string& inReplyTo, const std::string& fromID);

  using Endpoint = platform::messaging::peer::Endpoint<BXLAppSyncProtocol>;
  // The phone's end of the app sync for one connection: every request the wrist sends,
  // bound to the connection's handlers.
  static std::shared_ptr<Endpoint> makeEndpoint(std::weak_ptr<BXLCompanionSyncConnection> connection,
                                                std::shared_ptr<platform::dispatch::Queue> queue);
  const std::shared_ptr<Endpoint>& endpoint() const { return endpoint_; }

  void processPendingState(const std::string& reason);
  // The reunion mark is set (kept across restarts until a response is applied), and the
  // request goes out unless the initial sync is still to end or the device is unreachable.
  void performReunionSyncWithReason(const std::string& reason);

  // One app a client or the wrist device asked for: (1 done, 0 failed, 10 cancelled; the
  // error). Refused for an app the catalogue lacks (19) or does not trust (22, with a
  // notice); a beta app's hand-over to the distribution app is dropped. `pending` runs once
  // its status is install pending, on disk. On a device that is not the active one the app
  // is only recorded: its install goes out once it is.
  using InstallResult = std::function<void(std::uint64_t result, const std::optional<platform::Error>& error)>;
  void installWatchApp(const std::string& watch, std::function<void()> pending, InstallResult completion,
                       std::optional<platform::Dictionary> profileInfo = std::nullopt);
  void installSystemApplications(const std::vector<std::string>& watches,
                                 std::function<void(const std::optional<platform::Error>&, const std::set<std::string>&)> completion);
  // Every trusted, compatible app that is not built in is to be installed (those installed
  // stay); respectively, every app that is not built in counts as not installed.
  void installAllApplications();
  void markAllApplicationsAsRemoved();
  void cancelPendingInstallations();
  // The deletion list of one app still to be removed; sent again when it is lost.
  void sendRemoval(const BXLKivraApp& app);

  struct Private {};
  BXLCompanionSyncConnection(Private, std::shared_ptr<BXLDevice> device, std::weak_ptr<BXLCompanionSyncConnectionDelegate> delegate);

 private:
  void install(const BXLKivraApp& app, std::int64_t priority, BXLInstallQueue::Completion extra, bool userInitiated,
               std::optional<platform::Dictionary> profileInfo = std::nullopt);
  void sendInstallOnWrist(const std::vector<std::string>& watches, bool userInitiated, bool exclusive,
                          std::function<void(const std::optional<platform::Error>&, const std::set<std::string>&)> completion);
  void sendRemovalList(const std::vector<std::string>& watches, bool userInitiated);
  using P = BXLAppSyncProtocol;
  void handleReunionResponse(platform::messaging::peer::RequestFor<P::kReunionResponse> request,
                             const BXLAppSyncRecord& message);
  void handleAppInstalled(platform::messaging::peer::RequestFor<P::kAppsInstalled> request,
                          const BXLAppSyncRecord& message);
  void handleAppDeleted(platform::messaging::peer::RequestFor<P::kAppsDeleted> request, const BXLAppSyncRecord& message);
  void handleProfilesChanged(platform::messaging::peer::RequestFor<P::kProfilesChanged> request,
                             const BXLAppSyncRecord& message);
  void handleInstallRequest(platform::messaging::peer::RequestFor<P::kInstallRequest> request,
                            const BXLAppSyncRecord& message);
  void handleCompatibleApps(platform::messaging::peer::RequestFor<P::kCompatibleApps> request,
                            const BXLAppSyncRecord& message);
  void handleIcon(platform::messaging::peer::RequestFor<P::kIcon> request, const BXLAppSyncRecord& message);
  void applyReunion(const std::shared_ptr<BXLKivraState>& state, const platform::Dictionary& response);

  const std::shared_ptr<BXLDevice> device_;
  const std::weak_ptr<BXLCompanionSyncConnectionDelegate> delegate_;
  std::shared_ptr<BXLInstallQueue> installQueue_;
  std::shared_ptr<Endpoint> endpoint_;
  std::mutex mutex_;
  std::shared_ptr<BXLKivraState> state_;  // under mutex_
  std::set<std::string> installing_;      // wrist apps handed to the queue, under mutex_
};

}  // namespace braxil
