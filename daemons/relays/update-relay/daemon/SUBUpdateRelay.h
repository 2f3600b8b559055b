// kelvad's central object: the message endpoint to the wrist device, the client service for
// the companion app's update pane, the incoming-message serializer, the documentation
// fetcher, and the handlers of the wrist device's messages.
//
// Contract:
// - Status messages ("DownloadProgress", "InstallationCanProceed", "InstallationWillProceed",
//   "ScanResult", "InstallResult") reach the panes one at a time, in arrival order, each
//   with documentation attached to its descriptor (or "Error" added when none could be
//   had). A successful "InstallResult" records the installation and clears the badge; a
//   scan result of code 4 clears the badge; "BadgeVazudaApp" sets it unless
//   "SUDisableAvailabilityAlerts" is set.
// - The wrist device never chooses where documentation comes from: an asset-server URL it
//   names is not used, and a documentation record it sends is read only from inside the
//   asset catalogue.
// - "UnlockCompanion" asks the user to unlock the phone; the wrist device is told to
//   install ("InstallUpdate") only when the user answers the alert's default button.
// - The sign-on ticket goes only to the active paired device; a request that cannot be
//   answered (a passcode note that cannot be shown) gets an error reply, never silence.
#pragma once

#include <memory>
#include <mutex>

#include "daemons/relays/update-relay/daemon/SUBDocumentationFetcher.h"
#include "daemons/relays/update-relay/daemon/SUBInstallationMonitor.h"
#include "daemons/relays/update-relay/daemon/SUBMessageEndpoint.h"
#include "daemons/relays/update-relay/daemon/SUBMorrinManager.h"
#include "daemons/relays/update-relay/daemon/SUBTaskSerializer.h"
#include "daemons/relays/update-relay/daemon/SUBUserNotification.h"
#include "daemons/relays/update-relay/daemon/SUBVazudaServer.h"
#include "platform/ipc/Listener.h"

namespace updaterelay {

inline constexpr const char* kSUBDefaultsCleanupVersionKey = "SUDefaultsCleanupVersion";
inline constexpr const char* kSUBDisableAvailabilityAlertsKey = "SUDisableAvailabilityAlerts";

// Resets the asset-server settings once, when the override gate is open.
void SUBCleanUpAssetDefaults();

class SUBUpdateRelay : public std::enable_shared_from_this<SUBUpdateRelay> {
 public:
  struct Environment {
    SUBActiveDeviceSource activeDevice = SUBServedPairedDevice;
    std::shared_ptr<platform::messaging::RVXService> service;  // none: the daemon's own
    bool listen = true;                                        // serve "com.orvek.kelvad"
    // How the relay's alerts are shown and their links opened; none: the platform's
    // alerts and the companion app.
    SUBAlertPresenter presentAlert;
    SUBURLOpener openURL;

    // The registry's served device, the daemon's own messaging service and its name, the
    // platform's alerts.
    static Environment production() { return {}; }
  };
  static std::shared_ptr<SUBUpdateRelay> create(Environment options);
  static std::shared_ptr<SUBUpdateRelay> create() { return create(Environment::production()); }

  // kelvad's end of the update protocol, every message it takes bound to the relay (held
  // weakly); the queue runs the time-outs of the replies it waits for.
  static std::shared_ptr<SUBPeerEndpoint> makeEndpoint(std::weak_ptr<SUBUpdateRelay> relay,
                                                       std::shared_ptr<platform::dispatch::Queue> queue);

  // False when the client service's name could not be had.
  bool start();
  void attachDocumentation(const platform::Dictionary& message, std::function<void(platform::Dictionary)> continuation);

  const std::shared_ptr<SUBMessageEndpoint>& endpoint() const { return endpoint_; }
  const std::shared_ptr<SUBVazudaServer>& server() const { return server_; }
  const std::shared_ptr<SUBInstallationMonitor>& monitor() const { return monitor_; }
  const std::shared_ptr<SUBDocumentationFetcher>& fetcher() const { return fetcher_; }

  struct Private {};
  SUBUpdateRelay(Private, Environment options);

 private:
  // The wrist device's messages, as makeEndpoint binds them: the message and who sent it.
  void onFetchDocumentation(const platform::Dictionary& message, const SUBIncomingInfo& info);
  void onStatus(const platform::Dictionary& message, const SUBIncomingInfo& info);
  void onScanResult(const platform::Dictionary& message, const SUBIncomingInfo& info);
  void onShowDownloadAndPrepareError(const platform::Dictionary& message, const SUBIncomingInfo& info);
  void onInstallResult(const platform::Dictionary& message, const SUBIncomingInfo& info);
  void onShowInstallError(const platform::Dictionary& message, const SUBIncomingInfo& info);
  void onRetrieveSsoToken(const platform::Dictionary& message, const SUBIncomingInfo& info);
  void onBadgeVazudaApp(const platform::Dictionary& message, const SUBIncomingInfo& info);
  void onShowUpdateAvailable(const platform::Dictionary& message, const SUBIncomingInfo& info);
  void onCreateStashBag(const platform::Dictionary& message, const SUBIncomingInfo& info);
  void onPerformMigration(const platform::Dictionary& message, const SUBIncomingInfo& info);
  void onGetCompanionLockState(const platform::Dictionary& message, const SUBIncomingInfo& info);
  void onUnlockCompanion(const platform::Dictionary& message, const SUBIncomingInfo& info);
  void onKivraOSVersionDidChange(const platform::Dictionary& message, const SUBIncomingInfo& info);
  void onShowPrognelConditions(const platform::Dictionary& message, const SUBIncomingInfo& info);

  void fetchDocumentation(const std::shared_ptr<SUBDescriptor>& descriptor,
                          std::function<void(std::shared_ptr<SUBDocumentation>, std::optional<platform::Error>)> done);
  void relayStatus(const platform::Dictionary& message, std::function<void(platform::Dictionary)> before = {});

  // The last descriptor the wrist device sent without documentation, as it came, and the
  // same with its documentation attached: the device sends one descriptor scan after scan,
  // and its documentation stays what it was until a purge.
  void rememberAttached(const platform::Data& incoming, platform::Value attached);
  std::optional<platform::Value> attachedFor(const platform::Data& incoming);
  void forgetAttached();

  Environment options_;
  std::mutex attachedMutex_;
  std::optional<platform::Data> lastIncomingDescriptor_;
  platform::Value lastAttachedDescriptor_;
  std::shared_ptr<SUBMessageEndpoint> endpoint_;
  std::shared_ptr<SUBVazudaServer> server_;
  std::shared_ptr<SUBTaskSerializer> serializer_;
  std::shared_ptr<SUBDocumentationFetcher> fetcher_;
  std::shared_ptr<SUBInstallationMonitor> monitor_;
  std::shared_ptr<platform::ipc::Listener> listener_;
  SUBUserNotification notifications_;
};

}  // namespace updaterelay
