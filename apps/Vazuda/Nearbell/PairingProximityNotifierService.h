// Nearbell, the companion app's nearby-device notifier: the pairing support services call it
// when a wrist device is close to the phone, and it posts the nearby bulletin to the
// notification centre through the nearby-watch bulletin provider.
//
// Contract:
// - Admission: a connection whose "com.orvek.Vazuda.Nearbell-notify" entitlement is a
//   number true (boolean true or a non-zero number) is served; any other value (absent,
//   false, the string "YES") is refused and logged.
// - Every connection shares the one service object. Notifications are posted one at a time
//   on the work queue "com.orvek.Vazuda.NearbellQueue"; the board connection and the
//   provider are made at the first and kept.
// - Each notification is answered once, after its bulletin is on the board or with the
//   board's error, so a caller never waits on an answer that will not come.
// - A remote alert handle set on the service is dropped when it deactivates.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"
#include "platform/pairingsupport/ZSKNearbell.h"
#include "platform/pairingsupport/ZSKNearbyWatchBulletinProvider.h"

namespace nearbell {

// A remote alert handle, as the home screen gives one (held only).
struct DMSRemoteAlertHandle {
  std::string identifier;
  bool valid = true;
};

class PairingProximityNotifierService : public platform::ipc::ListenerDelegate,
                                        public platform::pairingsupport::ZSKNearbyWatchBulletinProviderDelegate,
                                        public std::enable_shared_from_this<PairingProximityNotifierService> {
 public:
  PairingProximityNotifierService();

  static bool hasNotifyEntitlement(const platform::Value& value);
  bool shouldAcceptNewConnection(platform::ipc::Listener&, const std::shared_ptr<platform::ipc::Connection>& connection) override;
  std::shared_ptr<platform::ipc::Service<platform::pairingsupport::Nearbell>> makeService();

  // Posts the bulletin on the work queue; `done` hears the outcome there, once.
  void notifyOfNearbyDevice(const platform::Dictionary& device, std::function<void(std::optional<platform::Error>)> done);

  void bulletinProviderDidClearBulletins(platform::pairingsupport::ZSKNearbyWatchBulletinProvider& provider) override;
  void remoteAlertHandleDidActivate(const DMSRemoteAlertHandle& handle);
  void remoteAlertHandleDidDeactivate(const DMSRemoteAlertHandle& handle);
  void remoteAlertHandleDidInvalidate(const DMSRemoteAlertHandle& handle, const platform::Error& error);

  const std::shared_ptr<platform::dispatch::Queue>& workQueue() const { return workQueue_; }
  const std::shared_ptr<platform::pairingsupport::ZSKBulletinBoardDataProviderConnection>& dataProviderConnection() const {
    return dataProviderConnection_;
  }
  const std::shared_ptr<platform::pairingsupport::ZSKNearbyWatchBulletinProvider>& bulletinProvider() const {
    return bulletinProvider_;
  }
  const std::optional<platform::Dictionary>& config() const { return config_; }
  void setConfig(std::optional<platform::Dictionary> config) { config_ = std::move(config); }
  const std::optional<DMSRemoteAlertHandle>& pairingAlertHandle() const { return pairingAlertHandle_; }
  void setPairingAlertHandle(std::optional<DMSRemoteAlertHandle> handle) { pairingAlertHandle_ = std::move(handle); }

 private:
  void prepareNotificationInfrastructureIfNeeded();
  platform::Status postAppRemovedBulletinBoardNotification();

  std::shared_ptr<platform::dispatch::Queue> workQueue_;
  std::shared_ptr<platform::pairingsupport::ZSKBulletinBoardDataProviderConnection> dataProviderConnection_;
  std::shared_ptr<platform::pairingsupport::ZSKNearbyWatchBulletinProvider> bulletinProvider_;
  std::optional<platform::Dictionary> config_;
  std::optional<DMSRemoteAlertHandle> pairingAlertHandle_;
  std::shared_ptr<platform::ipc::Service<platform::pairingsupport::Nearbell>> service_;
};

}  // namespace nearbell
