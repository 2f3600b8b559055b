// The simulated wrist device on the radio: a Host of its own that advertises the device
// (local name and one service UUID) and publishes one GATT service with two
// characteristics:
//   info     readable, served by the stack: a JSON text naming the device
//            ({"name": ..., "bluetoothUUID": ..., "osVersion": ..., "osBuild": ...})
//   mailbox  readable and writable (with and without response): a read gives what was
//            written last (empty at first)
//   switch-modes and push   writable: the pairing characteristics the phone writes (the
//            strategy record, "push"); the device keeps what was written last
// so a phone-side test can discover the device, connect and exchange characteristic
// values with it.
//
// Pairing: the device can display but not type, so in a passkey pairing the radio has it
// show the passkey and the phone enter it. It meets the phone's pairing prompts as its
// pairing rule says: it answers an out-of-band prompt with its out-of-band key, shows a
// passkey it is given (radio-status), answers a passkey-entry prompt with its passkey (a
// prompt that comes before the key or passkey waits for it), declines, stays silent, or
// restarts its radio in the middle of the pairing. Bonds persist with the radio.
//
// Contract: everything runs on the queue given to create(); call it there too. `attached`
// runs once, when the radio first reports a state (the host's identifier is then known);
// `advertising` on every start of advertising (with the error, when it failed). Leaving
// PoweredOn drops the service and the advertisement; both come back on PoweredOn while
// advertising is wanted.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Value.h"
#include "platform/bluetooth/PairingAgent.h"
#include "platform/bluetooth/PeripheralManager.h"
#include "platform/bluetooth/Radio.h"
#include "platform/dispatch/Queue.h"

namespace wristsim {

// The pairing service the phone discovers wrist devices by.
inline constexpr const char* kPairingServiceUUID = "9AA4730F-B25C-4CC3-B821-C931559FC196";
inline constexpr const char* kInfoCharacteristicUUID = "6E2B0F10-3A55-4C1D-9B7E-2D4C8A1F0001";
inline constexpr const char* kMailboxCharacteristicUUID = "6E2B0F10-3A55-4C1D-9B7E-2D4C8A1F0002";
inline constexpr const char* kSwitchModesCharacteristicUUID = "5F6C6A23-8AC8-400E-810B-017134943460";
inline constexpr const char* kPushCharacteristicUUID = "1F9636E6-CA97-4C30-BC5F-C477D6A6CF32";
inline constexpr const char* kDefaultHostName = "wrist";

enum class PairingMode { Accept, Refuse, Silent, Disconnect };

class RadioPresence : public platform::bluetooth::SJPeripheralManagerDelegate,
                      public platform::bluetooth::SJPairingAgentDelegate,
                      public std::enable_shared_from_this<RadioPresence> {
 public:
  struct Config {
    std::shared_ptr<platform::bluetooth::Radio> radio;  // nothing: the process default radio
    std::string hostName = kDefaultHostName;
    platform::Uuid serviceUUID = *platform::Uuid::parse(kPairingServiceUUID);
  };
  using AttachedHandler = std::function<void(const platform::Uuid& identifier)>;
  using AdvertisingHandler = std::function<void(const std::optional<platform::Error>& error)>;

  // Nothing when the host name is not one the air accepts.
  static std::shared_ptr<RadioPresence> create(Config config, std::shared_ptr<platform::dispatch::Queue> queue);
  ~RadioPresence() override;

  void start(AttachedHandler attached, AdvertisingHandler advertising);
  // The advertised local name and the info characteristic's text; set them before the
  // radio is powered on to have them in the first advertisement.
  void setLocalName(std::string name);
  void setInfo(platform::Data info);
  void setAdvertising(bool on);
  bool wantsAdvertising() const { return wantAdvertising_; }
  bool isAdvertising() const;
  // The air carries none of this device's advertisements: never started, or the air has
  // taken the last stop (a scan that starts now does not find the device).
  bool isOffAir() const { return offAir_; }
  platform::bluetooth::SJManagerState state() const;
  platform::Uuid identifier() const;
  const std::shared_ptr<platform::bluetooth::Host>& host() const { return host_; }
  const std::shared_ptr<platform::dispatch::Queue>& queue() const { return queue_; }
  const platform::Data& mailbox() const { return mailbox_; }
  const std::optional<platform::Data>& oobKey() const { return oobKey_; }

  void setPairingMode(PairingMode mode) { pairingMode_ = mode; }
  void setOOBKey(std::optional<platform::Data> key);
  void setPasskey(std::optional<std::int64_t> passkey);
  // More characteristics of the published service, for the device's other sides; add them
  // before the radio is powered on. A read (from offset 0) is answered with what `read`
  // gives, nothing leaving it unanswered; a write, whole, with the ATT status `write`
  // gives, nothing leaving it unanswered.
  struct ExtraCharacteristic {
    std::function<std::optional<platform::Data>()> read;
    std::function<std::optional<std::int64_t>(const platform::Data&)> write;
  };
  void addCharacteristic(const platform::Uuid& uuid, ExtraCharacteristic handlers);
  // Each told of the end of every pairing, after the device's own bookkeeping, in the order
  // they were added.
  using PairingObserver = std::function<void(const platform::Uuid& peer, bool completed)>;
  void addPairingObserver(PairingObserver observer) { pairingObservers_.push_back(std::move(observer)); }
  // From a pairing's prompt to its end: its bond, and so its key, is not made yet.
  bool pairingUnderWay() const { return pairingUnderWay_; }
  // While set, writes to the switch-modes and push characteristics are refused as garbage.
  void setGarbageWrites(bool on) { garbageWrites_ = on; }
  // "switch-modes=HEX|none pushes=N bonds=N last-pairing=complete|fail|none
  // display-passkey=N|none": the last field is the passkey shown while a pairing by
  // passkey with a central waits for it.
  std::string radioStatus() const;

  void pairingAgentPeerDidRequestPairing(platform::bluetooth::SJPairingAgent&,
                                         const std::shared_ptr<platform::bluetooth::SJPeer>& peer, std::int64_t type,
                                         std::optional<std::int64_t> passkey) override;
  void pairingAgentPeerDidCompletePairing(platform::bluetooth::SJPairingAgent&,
                                          const std::shared_ptr<platform::bluetooth::SJPeer>&) override;
  void pairingAgentPeerDidFailToCompletePairing(platform::bluetooth::SJPairingAgent&,
                                                const std::shared_ptr<platform::bluetooth::SJPeer>&,
                                                const std::optional<platform::Error>&) override;

  // The delegate's side.
  void peripheralManagerDidUpdateState(platform::bluetooth::SJPeripheralManager& manager) override;
  void peripheralManagerDidAddService(platform::bluetooth::SJPeripheralManager& manager,
                                      const std::shared_ptr<platform::bluetooth::SJService>& service,
                                      const std::optional<platform::Error>& error) override;
  void peripheralManagerDidStartAdvertising(platform::bluetooth::SJPeripheralManager& manager,
                                            const std::optional<platform::Error>& error) override;
  void peripheralManagerDidReceiveReadRequest(platform::bluetooth::SJPeripheralManager& manager,
                                              const std::shared_ptr<platform::bluetooth::SJATTRequest>& request) override;
  void peripheralManagerDidReceiveWriteRequests(
      platform::bluetooth::SJPeripheralManager& manager,
      const std::vector<std::shared_ptr<platform::bluetooth::SJATTRequest>>& requests) override;
  void peripheralManagerCentralDidSubscribeToCharacteristic(
      platform::bluetooth::SJPeripheralManager& manager, const std::shared_ptr<platform::bluetooth::SJCentral>& central,
      const std::shared_ptr<platform::bluetooth::SJCharacteristic>& characteristic) override;

  struct Private {};
  RadioPresence(Private, Config config, std::shared_ptr<platform::bluetooth::Host> host,
                std::shared_ptr<platform::dispatch::Queue> queue);

 private:
  void publish();
  void advertiseIfWanted();
  void answerPendingPrompt();

  Config config_;
  std::shared_ptr<platform::bluetooth::Host> host_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::bluetooth::SJPeripheralManager> manager_;
  AttachedHandler attached_;
  AdvertisingHandler advertising_;
  std::string localName_;
  platform::Data info_;
  platform::Data mailbox_;
  std::shared_ptr<platform::bluetooth::SJCharacteristic> mailboxCharacteristic_;
  bool wantAdvertising_ = true;
  std::atomic<bool> offAir_{true};
  std::atomic<std::uint64_t> starts_{0};
  bool serviceAdded_ = false;
  bool reportedAttach_ = false;
  std::shared_ptr<platform::bluetooth::SJPairingAgent> agent_;
  PairingMode pairingMode_ = PairingMode::Accept;
  bool garbageWrites_ = false;
  std::optional<platform::Data> oobKey_;
  std::optional<std::int64_t> passkey_;
  struct Prompt {
    std::shared_ptr<platform::bluetooth::SJPeer> peer;
    std::int64_t type = 0;
  };
  std::optional<Prompt> pendingPrompt_;
  std::optional<std::int64_t> shownPasskey_;
  std::optional<platform::Data> switchModes_;
  std::size_t pushes_ = 0;
  std::string lastPairing_ = "none";
  bool pairingUnderWay_ = false;
  struct Extra {
    ExtraCharacteristic handlers;
    platform::Data lastRead;  // what later offsets of one long read are cut from
  };
  std::map<platform::Uuid, Extra> extras_;
  std::vector<PairingObserver> pairingObservers_;
};

}  // namespace wristsim
