// The registry daemon's Bluetooth LE central and the work that waits for the stack.
//
// Contract:
// - initBluetoothWithBlock() keeps the block and makes a new central manager (this object
//   its delegate, callbacks on the registry daemon queue), then refreshes the state. Every
//   refresh that finds the stack connected (any state but unknown; powered off counts)
//   takes the waiting blocks and runs each once, in the order they were given. The daemon
//   does not wait for power-on.
// - The waiting blocks and the peer-unpair blocks are the only state guarded by locks:
//   blocks may be added from any thread, and they always run outside the lock, on copies,
//   so a block may register or unregister others.
// - Peer-unpair blocks: a block registered for one peer runs when that peer unpairs; one
//   registered for no peer runs for every peer, after the peer's own blocks.
// - With a handler set (held weakly), every state refresh goes to the handler with the
//   manager's state instead, and the handler runs the waiting blocks through
//   runBluetoothInitBlocks when it finds the stack reachable; discovered advertisements and
//   links made or lost by the manager go to the handler as well.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "daemons/registry/seams/ZRBluetoothCentralHandler.h"
#include "daemons/registry/seams/ZRDaemonSeams.h"
#include "platform/bluetooth/CentralManager.h"
#include "platform/dispatch/Queue.h"

namespace quellind {

class ZRBluetoothCentral final : public ZRBluetoothBringUp,
                                 public platform::bluetooth::SJCentralManagerDelegate,
                                 public std::enable_shared_from_this<ZRBluetoothCentral> {
 public:
  using Peer = platform::Uuid;
  struct UnpairBlockHolder;
  using UnpairBlockToken = std::shared_ptr<UnpairBlockHolder>;
  using UnpairBlock = std::function<void(const Peer& peer, const UnpairBlockToken& token)>;
  struct UnpairBlockHolder {
    UnpairBlock block;
  };

  // `host` nothing: the process's own device.
  static std::shared_ptr<ZRBluetoothCentral> create(std::shared_ptr<platform::dispatch::Queue> queue,
                                                    std::shared_ptr<platform::bluetooth::Host> host = nullptr);

  static bool isBluetoothConnected(platform::bluetooth::SJManagerState state) {
    return state != platform::bluetooth::SJManagerState::Unknown;
  }
  static bool isBluetoothPoweredOn(platform::bluetooth::SJManagerState state) {
    return state == platform::bluetooth::SJManagerState::PoweredOn;
  }

  // ZRBluetoothBringUp
  void initBluetoothWithBlock(std::function<void()> block) override;
  void updateFromBTState() override;
  bool isBluetoothConnected() const override;
  bool isBluetoothPoweredOn() const override;
  std::int64_t managerState() const override;
  std::shared_ptr<platform::bluetooth::SJCentralManager> centralManager() const override { return central_; }
  bool hasRadio() const override { return true; }
  // The host the central manager is made on; none: the process's own device.
  std::shared_ptr<platform::bluetooth::Host> host() const override { return host_; }
  void setHandler(std::weak_ptr<ZRBluetoothCentralHandler> handler) override { handler_ = std::move(handler); }
  // Takes the waiting blocks and runs each once, in the order they were given.
  void runBluetoothInitBlocks() override;
  // Before initBluetoothWithBlock made the manager, each is only logged.
  void scanForPeripheralsWithServices(const std::vector<platform::Uuid>& services,
                                      const platform::bluetooth::SJScanOptions& options) override;
  void stopScan() override;
  void connectPeripheral(const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral) override;
  void cancelPeripheralConnection(const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral) override;

  const std::shared_ptr<platform::bluetooth::SJCentralManager>& central() const { return central_; }

  UnpairBlockToken registerBluetoothUnpairBlockWithIdentifier(const std::optional<Peer>& identifier, UnpairBlock block);
  void unregisterBluetoothUnpairBlockWithToken(const UnpairBlockToken& token);
  void fireBluetoothUnpairBlocksWithPeer(const Peer& peer);

  // SJCentralManagerDelegate
  void centralManagerDidUpdateState(platform::bluetooth::SJCentralManager& manager) override;
  void centralManagerDidDiscoverPeripheral(platform::bluetooth::SJCentralManager& manager,
                                           const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral,
                                           const platform::Dictionary& advertisementData, std::int64_t rssi) override;
  void centralManagerDidConnectPeripheral(
      platform::bluetooth::SJCentralManager& manager,
      const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral) override;
  void centralManagerDidDisconnectPeripheral(platform::bluetooth::SJCentralManager& manager,
                                             const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral,
                                             const std::optional<platform::Error>& error) override;

  struct Private {};
  ZRBluetoothCentral(Private, std::shared_ptr<platform::dispatch::Queue> queue,
                     std::shared_ptr<platform::bluetooth::Host> host);

 private:
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::bluetooth::Host> host_;
  std::shared_ptr<platform::bluetooth::SJCentralManager> central_;
  std::weak_ptr<ZRBluetoothCentralHandler> handler_;

  std::mutex bluetoothInitBlockLock_;
  std::vector<std::function<void()>> bluetoothInitBlocks_;
  std::mutex bluetoothUnpairBlockSetsLock_;
  // Nothing is the marker for blocks of every peer. Registration order is kept.
  std::map<std::optional<Peer>, std::vector<UnpairBlockToken>> bluetoothUnpairBlockSets_;
};

}  // namespace quellind
