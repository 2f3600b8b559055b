// The peripheral role: publishing GATT services, advertising, and answering the reads
// and writes of connected centrals.
//
// Contract:
// - Made with one delegate (held weakly) and a queue; every callback arrives on that
//   queue. Call the manager on that queue too.
// - The state is reported once after creation, as soon as the radio answers, and again on
//   every change. Leaving PoweredOn removes every service and stops advertising, as a
//   real stack does: add the services and start advertising again on PoweredOn.
// - A characteristic published with a value is served by the stack. Every read or write
//   of one without a value reaches the delegate as a request, which must be answered with
//   respondToRequest (reads after setting the request's value); an unanswered request
//   fails on the central's side after 30 seconds. Writes without response need no
//   answer.
// - A central connecting to this device is reported with centralDidConnect, the end of
//   its link with centralDidDisconnect (with an error when the link was lost rather than
//   closed by the central), each once per link and only for links that come up while the manager is powered on.
//   Leaving PoweredOn ends every link: each connected central is reported disconnected
//   before the state callback.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "platform/bluetooth/Gatt.h"
#include "platform/bluetooth/Radio.h"

namespace platform::bluetooth {

class SJPeripheralManager;
class SJPairingAgent;

class SJPeripheralManagerDelegate {
 public:
  virtual ~SJPeripheralManagerDelegate() = default;
  virtual void peripheralManagerDidUpdateState(SJPeripheralManager& manager) = 0;
  virtual void peripheralManagerCentralDidConnect(SJPeripheralManager&, const std::shared_ptr<SJCentral>&) {}
  virtual void peripheralManagerCentralDidDisconnect(SJPeripheralManager&, const std::shared_ptr<SJCentral>&,
                                                     const std::optional<Error>&) {}
  virtual void peripheralManagerDidAddService(SJPeripheralManager&, const std::shared_ptr<SJService>&,
                                              const std::optional<Error>&) {}
  virtual void peripheralManagerDidStartAdvertising(SJPeripheralManager&, const std::optional<Error>&) {}
  virtual void peripheralManagerDidReceiveReadRequest(SJPeripheralManager&, const std::shared_ptr<SJATTRequest>&) {}
  virtual void peripheralManagerDidReceiveWriteRequests(SJPeripheralManager&,
                                                        const std::vector<std::shared_ptr<SJATTRequest>>&) {}
  virtual void peripheralManagerCentralDidSubscribeToCharacteristic(SJPeripheralManager&,
                                                                    const std::shared_ptr<SJCentral>&,
                                                                    const std::shared_ptr<SJCharacteristic>&) {}
  virtual void peripheralManagerCentralDidUnsubscribeFromCharacteristic(SJPeripheralManager&,
                                                                        const std::shared_ptr<SJCentral>&,
                                                                        const std::shared_ptr<SJCharacteristic>&) {}
  // The simulated radio never runs out of room for notifications, so this never comes;
  // it is here for owners that implement the whole protocol.
  virtual void peripheralManagerIsReadyToUpdateSubscribers(SJPeripheralManager&) {}
};

class SJPeripheralManager : public std::enable_shared_from_this<SJPeripheralManager> {
 public:
  static std::shared_ptr<SJPeripheralManager> create(std::weak_ptr<SJPeripheralManagerDelegate> delegate,
                                                     std::shared_ptr<dispatch::Queue> queue,
                                                     std::shared_ptr<Host> host = nullptr);
  ~SJPeripheralManager();
  SJPeripheralManager(const SJPeripheralManager&) = delete;
  SJPeripheralManager& operator=(const SJPeripheralManager&) = delete;

  SJManagerState state() const { return state_; }
  std::shared_ptr<SJPeripheralManagerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<SJPeripheralManagerDelegate> delegate) { delegate_ = std::move(delegate); }
  const std::shared_ptr<dispatch::Queue>& queue() const { return queue_; }
  const std::shared_ptr<Host>& host() const { return host_; }

  void addService(const std::shared_ptr<SJService>& service);
  void removeAllServices();
  const std::vector<std::shared_ptr<SJService>>& services() const { return services_; }

  // Keys kSJAdvertisementData*: local name, service UUIDs, interval. Starting again
  // replaces the advertisement.
  void startAdvertising(const Dictionary& advertisementData);
  void stopAdvertising();
  // As above; `stopped` runs on the manager's queue once the air carries the
  // advertisement no more (or is gone itself), so no scan that starts later sees it.
  void stopAdvertising(std::function<void()> stopped);
  bool isAdvertising() const { return advertising_; }
  // The centrals whose link to this device is up, as reported.
  std::vector<std::shared_ptr<SJCentral>> connectedCentrals() const;

  // `result` is an SJATTResult; kSJATTSuccess sends the request's value for a read.
  void respondToRequest(const std::shared_ptr<SJATTRequest>& request, std::int64_t result);
  // Notifies the subscribed centrals (all, or only those listed); false when the
  // characteristic is not one of this manager's.
  bool updateValue(const Data& value, const std::shared_ptr<SJCharacteristic>& characteristic,
                   const std::optional<std::vector<std::shared_ptr<SJCentral>>>& centrals = std::nullopt);

  std::shared_ptr<SJPairingAgent> sharedPairingAgent();

  // Internal.
  struct Private {};
  SJPeripheralManager(Private, std::weak_ptr<SJPeripheralManagerDelegate> delegate,
                      std::shared_ptr<dispatch::Queue> queue, std::shared_ptr<Host> host);
  // A write's value is moved out of `args`.
  void handleRadioEvent(const std::string& name, Array& args);
  std::shared_ptr<SJCentral> centralFor(const Uuid& identifier);

 private:
  void hostStateChanged(SJManagerState state);
  void centralLinkChanged(const Uuid& central, SJPeripheralState state, const std::optional<Error>& error);
  std::shared_ptr<SJCharacteristic> ownCharacteristic(const Uuid& service, const Uuid& characteristic) const;
  template <typename F>
  void later(F f);

  std::weak_ptr<SJPeripheralManagerDelegate> delegate_;
  const std::shared_ptr<dispatch::Queue> queue_;
  const std::shared_ptr<Host> host_;
  std::shared_ptr<Station> relay_;
  std::uint64_t station_ = 0;
  SJManagerState state_ = SJManagerState::Unknown;
  bool reported_ = false;
  bool advertising_ = false;
  std::vector<std::shared_ptr<SJService>> services_;
  std::map<Uuid, std::shared_ptr<SJCentral>> centrals_;
  std::set<Uuid> connected_;
  std::shared_ptr<SJPairingAgent> agent_;
};

}  // namespace platform::bluetooth
