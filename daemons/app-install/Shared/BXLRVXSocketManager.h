// The one stream socket between the daemon and the paired wrist device, lent to one holder
// at a time.
//
//   manager->beginUsingSocketAsDelegate(operation, operationQueue, tryWiFi, [](auto error) { ... });
//   manager->writeDictionary(hello);  ...  manager->endUsingSocket();
//
// Contract:
// - A take blocks its caller until the socket is free, then completes once on the holder's
//   queue: with nothing once the socket is attached (a kept idle socket that answers a ping,
//   or a new one set up by handshake), or with why there is none; after a failed take the
//   socket is already given back.
// - Set-up: a {"type": 1, "UUID": U} request goes to the wrist device on kBXLSocketService,
//   asking for its client acknowledgement; when that arrives the socket is the device
//   connection named U to the active paired device, as the daemon's device records say
//   (setActivePairedDeviceSource); none, or none the service lists, fails the take with
//   code 8. 130 s without the acknowledgement fail the take with code 18.
//   Only the send of the set-up request can fail the set-up: reports of other sends are
//   not about it.
// - The wrist device may set the socket up itself (a type-1 request of its own), but only
//   from the active paired device while the service reports it active, and only while
//   nobody holds the socket or sets one up; other
//   requests are logged and ignored, so they can neither replace a holder's socket nor
//   race a set-up.
// - Without the messaging service every take fails with code 8, at once.
// - Received packets go to the holder synchronously on its queue; while nobody holds the
//   socket it does not read. A read or write error drops the socket and tells the holder
//   (socketDidCloseWithError); the holder still gives it back with endUsingSocket.
// - An idle socket is kept 60 s, then closed with an orderly shutdown packet. A take finds it
//   only while its device is still the active paired device; otherwise it is shut down and
//   a new one is set up to the active device.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "daemons/app-install/Shared/BXLSocket.h"
#include "platform/base/Result.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/messaging/RVXService.h"
#include "daemons/app-install/wire/BXLSocketProtocol.h"
#include "platform/messaging/peer/Endpoint.h"

namespace braxil {

inline constexpr const char* kBXLSocketService = BXLSocketProtocol::kServiceName;
inline constexpr double kBXLSocketSetupTimeout = 130;
inline constexpr double kBXLSocketIdleTimeout = 60;

class BXLRVXSocketManagerDelegate {
 public:
  virtual ~BXLRVXSocketManagerDelegate() = default;
  virtual void receivedDictionaryOrData(const platform::Value& object) = 0;
  virtual void socketDidCloseWithError(const platform::Error& error) = 0;
};

// Which wrist device the daemon holds to be the active paired one.
class BXLActivePairedDeviceSource {
 public:
  virtual ~BXLActivePairedDeviceSource() = default;
  // Its identifier on the messaging service; none when there is no active paired device.
  virtual std::optional<std::string> activePairedRVXDeviceIdentifier() = 0;
};

class BXLRVXSocketManager : public platform::messaging::RVXServiceDelegate,
                            public std::enable_shared_from_this<BXLRVXSocketManager> {
 public:
  using Completion = std::function<void(const std::optional<platform::Error>& error)>;

  // The daemon's manager, while it lives (nothing before).
  static std::shared_ptr<BXLRVXSocketManager> sharedSocketManager();
  static void setSharedSocketManager(const std::shared_ptr<BXLRVXSocketManager>& made);
  // A manager over kBXLSocketService: the daemon's.
  static std::shared_ptr<BXLRVXSocketManager> createOverSocketService();
  // A manager over the service given (none: the service could not be made).
  static std::shared_ptr<BXLRVXSocketManager> create(std::shared_ptr<platform::messaging::RVXService> service);

  // Where set-ups learn which device is the active paired one; held weakly. Without one
  // there is none.
  void setActivePairedDeviceSource(std::weak_ptr<BXLActivePairedDeviceSource> source);

  void beginUsingSocketAsDelegate(std::shared_ptr<BXLRVXSocketManagerDelegate> delegate,
                                  std::shared_ptr<platform::dispatch::Queue> queue, bool tryWiFi, Completion completion);
  void endUsingSocket();
  void resetSocket();

  platform::Status writeBytes(const std::uint8_t* bytes, std::uint64_t length);
  platform::Status writeData(const platform::Data& data) { return writeBytes(data.data(), data.size()); }
  platform::Status writeDictionary(const platform::Dictionary& dictionary);

  // RVXServiceDelegate
  void serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<platform::messaging::RVXService>& service,
                                                  const std::shared_ptr<platform::messaging::RVXAccount>& account,
                                                  const std::string& identifier, bool success,
                                                  const std::optional<platform::Error>& error) override;
  void serviceAccountIdentifierHasBeenDeliveredWithContext(
      const std::shared_ptr<platform::messaging::RVXService>& service,
      const std::shared_ptr<platform::messaging::RVXAccount>& account, const std::string& identifier,
      const platform::messaging::RVXMessageContext& context) override;
  void serviceAccountIncomingData(const std::shared_ptr<platform::messaging::RVXService>& service,
                                  const std::shared_ptr<platform::messaging::RVXAccount>& account,
                                  const platform::Data& data, const std::string& fromID,
                                  const platform::messaging::RVXMessageContext& context) override;

  using PeerEndpoint = platform::messaging::peer::Endpoint<BXLSocketProtocol>;
  // The phone's end of the set-up messages, bound to the manager.
  static std::shared_ptr<PeerEndpoint> makeEndpoint(std::weak_ptr<BXLRVXSocketManager> manager);

  struct Private {};
  BXLRVXSocketManager(Private, std::shared_ptr<platform::messaging::RVXService> service);

 private:
  void attach(const std::shared_ptr<BXLRVXSocketManagerDelegate>& delegate,
              const std::shared_ptr<platform::dispatch::Queue>& queue, bool tryWiFi, const Completion& completion);
  void initiateConnection(Completion completion);
  void finishSetup(const std::optional<platform::Error>& error);
  void stopSetupTimer();
  void armTeardownTimer();
  void disarmTeardownTimer();
  void resetBecauseOfError(const std::optional<platform::Error>& error);
  void received(const std::weak_ptr<BXLSocket>& from, const std::optional<platform::Value>& object,
                const std::optional<platform::Error>& error);
  std::shared_ptr<BXLSocket> makeSocket(std::shared_ptr<platform::messaging::RVXDeviceConnection> connection);
  void doneUsingSocket();
  // The service's device that is the active paired device; nullptr when there is none.
  std::shared_ptr<platform::messaging::RVXDevice> activePairedDevice();

  // The device's own set-up: joins the connection it names, when it may.
  void takeSetUp(platform::messaging::peer::RequestFor<BXLSocketProtocol::kSetUp> request, const BXLSocketRecord& message);

  std::shared_ptr<platform::messaging::RVXService> service_;
  // Made on the first message of the device (on the service's delegate queue).
  std::shared_ptr<PeerEndpoint> peer_;
  std::shared_ptr<platform::dispatch::Queue> internalQueue_;
  platform::dispatch::Semaphore socketInUse_{1};
  // On the internal queue.
  std::shared_ptr<BXLRVXSocketManagerDelegate> delegate_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<BXLSocket> socket_;
  std::string socketDevice_;  // the messaging identifier of the device socket_ goes to
  std::weak_ptr<BXLActivePairedDeviceSource> activeSource_;
  std::shared_ptr<platform::messaging::RVXDeviceConnection> pendingConnection_;
  Completion initiateCB_;
  std::string currentConnectionUUID_;
  std::string currentSetupMessageUUID_;
  std::uint64_t setupTimer_ = 0;     // generation of the armed set-up timer; 0: none
  std::uint64_t teardownTimer_ = 0;  // generation of the armed teardown timer; 0: none
  std::uint64_t timerGeneration_ = 0;
  bool wiFiAsserted_ = false;
  bool holding_ = false;  // a take is between its wait and its give-back
};

}  // namespace braxil
