// The simulated radio and the devices on it.
//
// A Radio is the air that simulated devices share. Two kinds exist with the same client
// API above them:
// - InProcessRadio: the air lives in this process; several Hosts made on it meet there.
//   For unit tests: it runs on dispatch queues, so under a ManualClock everything is
//   deterministic and time (advertising intervals, time-outs) follows the virtual clock.
// - BusRadio: the air lives in the radio service (radio-sim) on the session bus, started
//   on demand; Hosts of different processes meet there. Bonds persist under the
//   service's device root.
//
// A Host is one simulated device: its identity (a UUID that peers see, stable across
// restarts because the air persists it under the host's name), its power, its bonds and
// the stack objects (central, peripheral, pipe managers and pairing agents) made on it.
// Every stack object belongs to one Host; Host::shared() is the process's own device.
//
// Contract:
// - Commands to the air are carried out in the order they were made; events from the air
//   reach each Host in the order the air sent them, and every stack object hears them on
//   its own queue in that order.
// - A Host whose radio service goes away (the process ended or was restarted) reports
//   state Resetting to all its objects, drops their links, scans, services, adverts and
//   pipes, attaches again and reports the state the air gives it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/bluetooth/Types.h"
#include "platform/dispatch/Queue.h"

namespace platform::bluetooth {

class Air;

// One Host's line to the air. Internal to the stack; a Radio makes them.
class RadioTransport {
 public:
  using Reply = std::function<void(Result<Array>)>;
  // The arguments are the handler's: payloads move along instead of being copied.
  using EventHandler = std::function<void(const std::string& name, Array args)>;

  virtual ~RadioTransport() = default;
  // Handlers run on `queue`. `lost` runs when the far side went away; the next command
  // reaches a fresh air, which does not know this host until it attaches again.
  virtual void start(std::shared_ptr<dispatch::Queue> queue, EventHandler events, std::function<void()> lost) = 0;
  // The reply (when given) runs once on the start() queue.
  virtual void command(const std::string& method, Array args, Reply reply) = 0;
  // As command(), with `bytes` as the argument at `place` (a none among `args`), borrowed
  // for the call only, so that a line that sends them beside the bus copies them once; the
  // others put a copy in its place.
  virtual void commandWithBytes(const std::string& method, Array args, std::size_t place, const Data& bytes,
                                Reply reply) {
    if (place < args.size()) args[place] = Value(bytes);
    command(method, std::move(args), std::move(reply));
  }
  virtual void close() = 0;
};

class Radio {
 public:
  virtual ~Radio() = default;
  virtual std::unique_ptr<RadioTransport> openTransport() = 0;

  // The radio of Host::shared(): the bus radio when a session bus is configured
  // (DBUS_SESSION_BUS_ADDRESS), otherwise an in-process radio with nobody else on it.
  static std::shared_ptr<Radio> processDefault();
};

class InProcessRadio : public Radio {
 public:
  static std::shared_ptr<InProcessRadio> create();
  std::unique_ptr<RadioTransport> openTransport() override;
  const std::shared_ptr<Air>& air() const { return air_; }

  struct Private {};
  explicit InProcessRadio(Private);

 private:
  std::shared_ptr<Air> air_;
};

class BusRadio : public Radio {
 public:
  static std::shared_ptr<BusRadio> create(std::string busName = kRadioServiceBusName);
  std::unique_ptr<RadioTransport> openTransport() override;

  struct Private {};
  BusRadio(Private, std::string busName) : busName_(std::move(busName)) {}

 private:
  std::string busName_;
};

// What the managers and agents of a Host implement to hear the air. Internal.
class Station {
 public:
  virtual ~Station() = default;
  // On the Host's queue. Events addressed to this station and every host-wide event
  // ("state", "link", "pairing...", "unpaired"); the station moves them to its own queue.
  virtual void radioEvent(const std::string& name, Array args) = 0;
};

// Moves the air's events for one stack object onto its queue, while it lives. Internal.
template <typename Owner>
class StationRelay : public Station {
 public:
  StationRelay(std::weak_ptr<Owner> owner, std::shared_ptr<dispatch::Queue> queue)
      : owner_(std::move(owner)), queue_(std::move(queue)) {}
  void radioEvent(const std::string& name, Array args) override {
    // The owner may move payloads out of the event: it is the event's last reader.
    queue_->async([owner = owner_, name, args = std::move(args)]() mutable {
      if (auto o = owner.lock()) o->handleRadioEvent(name, args);
    });
  }

 private:
  std::weak_ptr<Owner> owner_;
  std::shared_ptr<dispatch::Queue> queue_;
};

struct BondRecord {
  Uuid identifier;
  std::string name;
  // The key the pairing made, the same on both sides of the bond: what the messaging
  // link's peer proves it holds. Never logged. Empty for a bond from before keys.
  Data key;
};

class Host : public std::enable_shared_from_this<Host> {
 public:
  // Host names are what the air files the device under: 1 to 64 characters of letters,
  // digits, '.', '_' and '-', not starting with '.'. Any other name is refused (nullptr).
  // `capability` decides who shows and who enters the passkey of a passkey pairing.
  static std::shared_ptr<Host> create(std::shared_ptr<Radio> radio, std::string name,
                                      SJIOCapability capability = SJIOCapability::KeyboardDisplay);
  // The process's own device: named by $BLUETOOTH_HOST_NAME (default "phone") on the
  // process default radio.
  static std::shared_ptr<Host> shared();
  static bool isValidName(const std::string& name);

  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const std::string& name() const { return name_; }
  // Null until the air has answered the first attach.
  Uuid identifier() const;
  SJManagerState state() const;
  std::vector<BondRecord> bonds() const;
  // The key of the bond with the peer; nothing without a bond or for one without a key.
  std::optional<Data> bondKey(const Uuid& peer) const;
  bool isBondedWith(const Uuid& peer) const;
  // This device's out-of-band pairing data; renewed when the stack restarts.
  std::optional<Data> localOOBData() const;
  // The name the host learnt for a peer (from its advertisement, a bond or a link).
  std::string nameOfPeer(const Uuid& peer) const;
  // Every peer this device has seen: discovered, linked or bonded.
  bool knowsPeer(const Uuid& peer) const;
  void setTag(const Uuid& peer, const std::string& tag);
  std::vector<std::string> tagsOfPeer(const Uuid& peer) const;

  // Test and demo controls.
  void setPowered(bool powered);                // state 5 <-> 4; links drop with an error
  void restartStack();                          // state 1, everything dropped, then 5 (or 4)
  void setSignalStrength(std::int64_t rssi);    // what scanners see for this device
  void setAcceptsConnections(bool accepts);     // false: connection attempts fail
  void renewIdentity();                         // a factory reset: new identifier, no bonds

  // Internal, for the stack objects.
  const std::shared_ptr<dispatch::Queue>& queue() const { return queue_; }
  std::uint64_t addStation(std::weak_ptr<Station> station);
  void removeStation(std::uint64_t station);
  // The reply (when given) runs on `queue`.
  void command(const std::string& method, Array args, std::shared_ptr<dispatch::Queue> queue = nullptr,
               std::function<void(Result<Array>)> reply = nullptr);
  // As command(), with `bytes` borrowed as the argument at `place` (see RadioTransport).
  void command(const std::string& method, Array args, std::size_t place, const Data& bytes,
               std::shared_ptr<dispatch::Queue> queue = nullptr, std::function<void(Result<Array>)> reply = nullptr);
  // Role of the peer on a current link, or Unknown.
  SJPeerRole linkRole(const Uuid& peer) const;

  struct Private {};
  Host(Private, std::shared_ptr<Radio> radio, std::string name, SJIOCapability capability);

 private:
  void start();
  void attach();
  void applyIdentity(const Array& args);
  void handleEvent(const std::string& name, Array args);
  void transportLost();
  void setStateLocked(SJManagerState state);
  void broadcast(const std::string& name, const Array& args);

  const std::shared_ptr<Radio> radio_;
  const std::string name_;
  const SJIOCapability capability_;
  const std::shared_ptr<dispatch::Queue> queue_;
  std::unique_ptr<RadioTransport> transport_;

  mutable std::mutex mutex_;
  Uuid identifier_;
  SJManagerState state_ = SJManagerState::Unknown;
  std::vector<BondRecord> bonds_;
  std::optional<Data> localOOB_;
  std::map<Uuid, std::string> knownPeers_;
  std::map<Uuid, SJPeerRole> links_;
  std::map<Uuid, std::vector<std::string>> tags_;
  std::map<std::uint64_t, std::weak_ptr<Station>> stations_;
  std::uint64_t nextStation_ = 1;
  std::uint64_t attachGeneration_ = 0;
};

// Encodings shared by both ends of the air's protocol.
namespace wire {
Value bondsToValue(const std::vector<BondRecord>& bonds);
std::vector<BondRecord> bondsFromValue(const Value& value);
Value optionalError(const std::optional<Error>& error);
std::optional<Error> errorFrom(const Value& value);
}  // namespace wire

}  // namespace platform::bluetooth
