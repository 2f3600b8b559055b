// cubrand's daemon object: the listener of the voicemail service and its admitted
// clients, and the telephony and system events turned into calls on the voicemail service.
//
// Contract:
// - Everything runs on the main queue: admission defers each accepted connection's set-up
//   and its clean-up to it, and the connection's requests are delivered on it.
// - Only a connection whose kVMClientEntitlement is a boolean true is admitted (the
//   number 1, a string or a missing key is refused and logged); a connection offered by
//   another listener is refused.
// - The store is emptied only by the voicemail service's own reload and by the telephony
//   service's voicemail database reset; a reload notice posted on the system centre,
//   which anyone may post, only has the mailbox asked again.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/voicemail/VMVoicemailServiceController.h"
#include "platform/ipc/Listener.h"
#include "platform/launch/EventStream.h"
#include "platform/telephony/VMVoicemailService.h"

namespace cubrand {

class VMTelephonyCenterNotificationManagerDelegate {
 public:
  virtual ~VMTelephonyCenterNotificationManagerDelegate() = default;
  virtual void handleCTDataServiceAvailabilityNotification(const std::optional<platform::Dictionary>&) {}
  virtual void handleCTIndicatorsVoiceMailNotification(const std::optional<platform::Dictionary>&) {}
  virtual void handleCTNewCarrierChangeNotification(const std::optional<platform::Dictionary>&) {}
  virtual void handleCTNewOperatorChangeNotification(const std::optional<platform::Dictionary>&) {}
  virtual void handleCTRegistrationDataStatusChangedNotification(const std::optional<platform::Dictionary>&) {}
  virtual void handleCTRegistrationStatusChangedNotification(const std::optional<platform::Dictionary>&) {}
  virtual void handleCTSettingRequestSuccessNotification(const std::optional<platform::Dictionary>&) {}
  virtual void handleCTSettingPhoneNumberChangedNotification(const std::optional<platform::Dictionary>&) {}
  virtual void handleCTSMSReadyStateNotification(const std::optional<platform::Dictionary>&) {}
  virtual void handleCTVoicemailDatabaseResetNotification(const std::optional<platform::Dictionary>&) {}
  virtual void handleCTVoiceCarrierBundleChangedNotification(const std::optional<platform::Dictionary>&) {}
  virtual void handleNotificationWithName(const std::string&, const std::optional<platform::Dictionary>&) {}
};

// Collects the telephony notifications and the launch events and hands each to the delegate.
class VMDTelephonyCenterNotificationManager {
 public:
  explicit VMDTelephonyCenterNotificationManager(VMTelephonyCenterNotificationManagerDelegate* delegate);
  ~VMDTelephonyCenterNotificationManager();
  // Subscribes to the launch event stream (which also holds the posts that started cubrand).
  platform::Status start();
  void executeHandlerForNotificationWithName(const std::string& name, const std::optional<platform::Dictionary>& userInfo);
  // Every name routed, the telephony service's first.
  static std::vector<std::string> names();
  // The user info of a telephony notification as it arrives: made from its name's state
  // for the SMS-ready and setting-success ones, empty for the others.
  static platform::Dictionary telephonyUserInfo(const std::string& name);

 private:
  VMTelephonyCenterNotificationManagerDelegate* delegate_;
  std::unique_ptr<platform::launch::EventSubscription> events_;
};

class VMDaemon : public platform::ipc::ListenerDelegate, public VMTelephonyCenterNotificationManagerDelegate,
                 public std::enable_shared_from_this<VMDaemon> {
 public:
  // What the daemon works with beside its listener.
  struct Environment {
    std::shared_ptr<platform::telephony::VMVoicemailService> service;
    // The voicemail service of the device root, on the main queue.
    static Environment production();
  };
  // On the main thread only. The listener is the runner's, of kVMServiceName; none: no clients.
  static std::shared_ptr<VMDaemon> create(std::shared_ptr<platform::ipc::Listener> listener, Environment environment);
  ~VMDaemon() override;
  platform::Status start();

  const std::vector<std::shared_ptr<VMVoicemailServiceController>>& clients() const { return clients_; }
  const std::shared_ptr<platform::telephony::VMVoicemailService>& service() const { return service_; }
  VMDTelephonyCenterNotificationManager& telephonyCenterNotificationManager() { return *manager_; }

  bool shouldAcceptNewConnection(platform::ipc::Listener& listener, const std::shared_ptr<platform::ipc::Connection>& connection) override;
  // The main queue's block, or the process's first thread outside any block.
  static bool onMainThread();
  // Whether the entitlement's value admits a client.
  static bool isEntitled(const platform::Value& value);
  // Set-up of an admitted connection (on the main queue); a test may hand a controller
  // without a connection through this too.
  void addClient(std::shared_ptr<VMVoicemailServiceController> controller);
  void removeClient(const VMVoicemailServiceController* controller);

  void handleCTDataServiceAvailabilityNotification(const std::optional<platform::Dictionary>&) override;
  void handleCTIndicatorsVoiceMailNotification(const std::optional<platform::Dictionary>&) override;
  void handleCTNewCarrierChangeNotification(const std::optional<platform::Dictionary>&) override;
  void handleCTNewOperatorChangeNotification(const std::optional<platform::Dictionary>&) override;
  void handleCTSettingRequestSuccessNotification(const std::optional<platform::Dictionary>&) override;
  void handleCTSettingPhoneNumberChangedNotification(const std::optional<platform::Dictionary>&) override;
  void handleCTSMSReadyStateNotification(const std::optional<platform::Dictionary>&) override;
  void handleCTVoicemailDatabaseResetNotification(const std::optional<platform::Dictionary>&) override;
  void handleCTVoiceCarrierBundleChangedNotification(const std::optional<platform::Dictionary>&) override;
  void handleNotificationWithName(const std::string& name, const std::optional<platform::Dictionary>&) override;

  struct Private {};
  VMDaemon(Private, std::shared_ptr<platform::ipc::Listener> listener,
           std::shared_ptr<platform::telephony::VMVoicemailService> service);

 private:
  void accept(const std::shared_ptr<platform::ipc::Connection>& connection);
  std::shared_ptr<platform::ipc::Listener> listener_;
  std::shared_ptr<platform::telephony::VMVoicemailService> service_;
  std::vector<std::shared_ptr<VMVoicemailServiceController>> clients_;
  std::unique_ptr<VMDTelephonyCenterNotificationManager> manager_;
};

}  // namespace cubrand
