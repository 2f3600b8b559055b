// The wrist device as the central of a pairing: it looks for a phone that advertises the
// pairing service under a given local name, connects, tells the phone which strategy and
// style to pair in (the six-byte record on the phone's switch-modes characteristic) and
// asks the phone to pair:
//   out of band   with the key the phone showed the user (its out-of-band data), which
//                 this device presents for itself;
//   passcode      without a key: the radio gives this device a passkey to show, and the
//                 phone's user types it in.
//
// Contract: made and used on the queue given to create(), where every callback runs; the
// host is this device's (the peripheral side's host, so the phone sees one identifier).
// Each instance makes one attempt; its progress is stage(). A pairing the phone or the
// radio ends with an error leaves the stage at Failed with the reason; a lost link before
// the pairing completed does too. Nothing is retried.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/bluetooth/CentralManager.h"
#include "platform/bluetooth/PairingAgent.h"
#include "platform/dispatch/Queue.h"

namespace wristsim {

class PhonePairing : public platform::bluetooth::SJCentralManagerDelegate,
                     public platform::bluetooth::SJPeripheralDelegate,
                     public platform::bluetooth::SJPairingAgentDelegate,
                     public std::enable_shared_from_this<PhonePairing> {
 public:
  enum class Style { OutOfBand = 1, Passcode = 2 };
  enum class Strategy { Simultaneous = 1, Sequential = 2 };
  enum class Stage { Scanning, Connecting, Writing, Pairing, Paired, Failed };

  struct Request {
    std::string advertisedName;     // the phone's local name
    Style style = Style::OutOfBand;
    Strategy strategy = Strategy::Simultaneous;
    std::optional<platform::Data> oobKey;  // needed for Style::OutOfBand
    bool garbageRecord = false;            // write bytes that are no strategy record
    bool outOfRangeRecord = false;         // write "VESK" with strategy and style 255
    // A move of this device to the phone, the phone advertising: no strategy record; the
    // out-of-band key is the one in the sealed record the phone offers on the migration
    // read characteristic, which this opens (none: it does not open). `ended` hears the
    // pairing's end (the phone's identifier, whether it paired).
    std::function<std::optional<platform::Data>(const platform::Data&)> openMigrationRecord;
    std::function<void(const platform::Uuid&, bool)> ended;
  };

  static std::shared_ptr<PhonePairing> start(Request request, std::shared_ptr<platform::bluetooth::Host> host,
                                             std::shared_ptr<platform::dispatch::Queue> queue);
  ~PhonePairing() override;

  Stage stage() const { return stage_; }
  // The passkey the radio gave this device to show, once there is one.
  std::optional<std::int64_t> shownPasskey() const { return shownPasskey_; }
  // "central=STAGE[:REASON] shown-passkey=N|none"
  std::string status() const;

  // The six bytes the phone reads from its switch-modes characteristic.
  static platform::Data strategyRecord(Strategy strategy, Style style);

  void centralManagerDidUpdateState(platform::bluetooth::SJCentralManager& manager) override;
  void centralManagerDidDiscoverPeripheral(platform::bluetooth::SJCentralManager& manager,
                                           const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral,
                                           const platform::Dictionary& advertisement, std::int64_t rssi) override;
  void centralManagerDidConnectPeripheral(platform::bluetooth::SJCentralManager&,
                                          const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral) override;
  void centralManagerDidFailToConnectPeripheral(platform::bluetooth::SJCentralManager&,
                                                const std::shared_ptr<platform::bluetooth::SJPeripheral>&,
                                                const std::optional<platform::Error>& error) override;
  void centralManagerDidDisconnectPeripheral(platform::bluetooth::SJCentralManager&,
                                             const std::shared_ptr<platform::bluetooth::SJPeripheral>&,
                                             const std::optional<platform::Error>& error) override;
  void peripheralDidDiscoverServices(const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral,
                                     const std::optional<platform::Error>& error) override;
  void peripheralDidDiscoverCharacteristicsForService(
      const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral,
      const std::shared_ptr<platform::bluetooth::SJService>& service,
      const std::optional<platform::Error>& error) override;
  void peripheralDidWriteValueForCharacteristic(
      const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral,
      const std::shared_ptr<platform::bluetooth::SJCharacteristic>& characteristic,
      const std::optional<platform::Error>& error) override;
  void peripheralDidUpdateValueForCharacteristic(const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral,
                                                 const std::shared_ptr<platform::bluetooth::SJCharacteristic>& characteristic,
                                                 const std::optional<platform::Error>& error) override;
  void pairingAgentPeerDidRequestPairing(platform::bluetooth::SJPairingAgent&,
                                         const std::shared_ptr<platform::bluetooth::SJPeer>& peer, std::int64_t type,
                                         std::optional<std::int64_t> passkey) override;
  void pairingAgentPeerDidCompletePairing(platform::bluetooth::SJPairingAgent&,
                                          const std::shared_ptr<platform::bluetooth::SJPeer>& peer) override;
  void pairingAgentPeerDidFailToCompletePairing(platform::bluetooth::SJPairingAgent&,
                                                const std::shared_ptr<platform::bluetooth::SJPeer>& peer,
                                                const std::optional<platform::Error>& error) override;

  struct Private {};
  PhonePairing(Private, Request request, std::shared_ptr<platform::bluetooth::Host> host,
               std::shared_ptr<platform::dispatch::Queue> queue);

 private:
  void fail(const std::string& reason);
  void askToPair();
  bool moving() const { return static_cast<bool>(request_.openMigrationRecord); }
  bool isPhone(const std::shared_ptr<platform::bluetooth::SJPeer>& peer) const;

  Request request_;
  std::shared_ptr<platform::bluetooth::Host> host_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::bluetooth::SJCentralManager> central_;
  std::shared_ptr<platform::bluetooth::SJPairingAgent> agent_;
  std::shared_ptr<platform::bluetooth::SJPeripheral> phone_;
  Stage stage_ = Stage::Scanning;
  std::string failure_;
  std::optional<std::int64_t> shownPasskey_;
};

}  // namespace wristsim
