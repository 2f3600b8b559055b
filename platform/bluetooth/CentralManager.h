// The central role: scanning for advertising peripherals, connecting to them and using
// their GATT services (through SJPeripheral).
//
// Contract:
// - Made with one delegate (held weakly) and a queue; every callback arrives on that
//   queue. Call the manager on that queue too.
// - The state is reported once after creation, as soon as the radio answers, and again on
//   every change. Requests are carried out only in state PoweredOn; otherwise they fail
//   at once (connections with kSJErrorNotPoweredOn) or are ignored (scans).
// - Leaving PoweredOn ends everything: a scan stops, connected peripherals report
//   didDisconnect and pending connections didFailToConnect, with kSJErrorPoweredOff or
//   kSJErrorStackReset; after that the state callback comes.
// - Links belong to the device, not to one manager: every central manager of the device
//   hears didConnect and didDisconnect for every link in which it is the central, also for
//   links another manager made. A plain cancel only ends this manager's interest (the
//   link stays while another manager wants it, but this manager sees it disconnected); a
//   forced one ends the link.
// - A connection attempt does not time out: it waits until the peer is reachable.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "platform/bluetooth/Peripheral.h"
#include "platform/bluetooth/Radio.h"

namespace platform::bluetooth {

class SJCentralManager;
class SJPairingAgent;

class SJCentralManagerDelegate {
 public:
  virtual ~SJCentralManagerDelegate() = default;
  virtual void centralManagerDidUpdateState(SJCentralManager& manager) = 0;
  virtual void centralManagerDidDiscoverPeripheral(SJCentralManager&, const std::shared_ptr<SJPeripheral>&,
                                                   const Dictionary& /*advertisementData*/, std::int64_t /*rssi*/) {}
  virtual void centralManagerDidConnectPeripheral(SJCentralManager&, const std::shared_ptr<SJPeripheral>&) {}
  virtual void centralManagerDidFailToConnectPeripheral(SJCentralManager&, const std::shared_ptr<SJPeripheral>&,
                                                        const std::optional<Error>&) {}
  virtual void centralManagerDidDisconnectPeripheral(SJCentralManager&, const std::shared_ptr<SJPeripheral>&,
                                                     const std::optional<Error>&) {}
  virtual void centralManagerDidUpdatePeripheralConnectionState(SJCentralManager&,
                                                                const std::shared_ptr<SJPeripheral>&) {}
};

class SJCentralManager : public std::enable_shared_from_this<SJCentralManager> {
 public:
  // Without a host, the process's own device (Host::shared()).
  static std::shared_ptr<SJCentralManager> create(std::weak_ptr<SJCentralManagerDelegate> delegate,
                                                  std::shared_ptr<dispatch::Queue> queue,
                                                  std::shared_ptr<Host> host = nullptr);
  ~SJCentralManager();
  SJCentralManager(const SJCentralManager&) = delete;
  SJCentralManager& operator=(const SJCentralManager&) = delete;

  SJManagerState state() const { return state_; }
  std::shared_ptr<SJCentralManagerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<SJCentralManagerDelegate> delegate) { delegate_ = std::move(delegate); }
  const std::shared_ptr<dispatch::Queue>& queue() const { return queue_; }
  const std::shared_ptr<Host>& host() const { return host_; }

  // Nothing (or an empty list): every advertising peripheral. A new scan replaces the
  // running one.
  void scanForPeripheralsWithServices(std::optional<std::vector<Uuid>> serviceUuids, SJScanOptions options = {});
  void stopScan();
  bool isScanning() const { return scanning_; }

  void connectPeripheral(const std::shared_ptr<SJPeripheral>& peripheral);
  void cancelPeripheralConnection(const std::shared_ptr<SJPeripheral>& peripheral,
                                  SJCancelMode mode = SJCancelMode::Plain);
  // The peripherals this device knows (seen, linked or bonded) among the identifiers, in
  // their order; unknown identifiers are skipped.
  std::vector<std::shared_ptr<SJPeripheral>> retrievePeripheralsWithIdentifiers(const std::vector<Uuid>& identifiers);

  // The manager's own pairing agent, made on first use; it lives as long as the manager.
  std::shared_ptr<SJPairingAgent> sharedPairingAgent();

  // Internal.
  struct Private {};
  SJCentralManager(Private, std::weak_ptr<SJCentralManagerDelegate> delegate, std::shared_ptr<dispatch::Queue> queue,
                   std::shared_ptr<Host> host);
  void handleRadioEvent(const std::string& name, const Array& args);
  std::shared_ptr<SJPeripheral> peripheralFor(const Uuid& identifier);

 private:
  void hostStateChanged(SJManagerState state);
  void linkChanged(const std::shared_ptr<SJPeripheral>& peripheral, SJPeripheralState state,
                   const std::optional<Error>& error);
  template <typename F>
  void later(F f);

  std::weak_ptr<SJCentralManagerDelegate> delegate_;
  const std::shared_ptr<dispatch::Queue> queue_;
  const std::shared_ptr<Host> host_;
  std::shared_ptr<Station> relay_;
  std::uint64_t station_ = 0;
  SJManagerState state_ = SJManagerState::Unknown;
  bool reported_ = false;
  bool scanning_ = false;
  std::map<Uuid, std::shared_ptr<SJPeripheral>> peripherals_;
  std::set<Uuid> requested_;
  std::shared_ptr<SJPairingAgent> agent_;
};

}  // namespace platform::bluetooth
