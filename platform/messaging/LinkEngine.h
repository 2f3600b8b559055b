// The heart of the link service: the list of locally paired wrist devices, the link to
// each connected device, and the fan-out of each named service's traffic to the phone
// processes that opened it. The link service process (messaging-linkd) runs one engine
// behind its two sockets; the loopback link (Loopback.h) runs one in process.
//
// Contract:
// - Everything runs on the engine's serial queue; the public calls post to it and may be
//   made from any thread. Timers count on the dispatch clock, so the virtual clock of
//   platform/dispatch drives them in tests.
// - Clients (phone processes) and peers (wrist devices) attach as frame channels. A peer
//   first sends a Hello whose body is the device's identity (RVXDevice::Fields form; the
//   "nsuuid" key, its Bluetooth UUID, is required). A later peer with the same Bluetooth
//   UUID replaces the earlier connection, once it is taken for that device: a peer that
//   claims a paired device first proves the device's link key (see kPeerHello). A peer whose UUID is not locally paired may
//   stay connected, but its messages are refused (ack status kRVXErrorNotPaired) and
//   nothing is sent to it; once the device is added it is used at once. The account
//   services (RVXServiceReachesAccountDevices) are the exception: such a peer that
//   announced a unique-ID override is listed (not locally paired, with the override as
//   its unique ID) and traffic of those services flows both ways; what it sends while no
//   process has the service open is dropped, not held.
// - Outgoing messages wait in a per-device queue, highest priority first, then in send
//   order. At most maxInFlightPerDevice messages await the device's acknowledgement at a
//   time. A message is reported (to the sending process only, exactly once): delivered
//   when the device acknowledges it (fire-and-forget: as soon as it is written to the
//   device's link), failed when its time-out passes first, when a later queue-one message
//   replaces it while it waits, when it is dropped for want of an allowed traffic
//   classifier, or when its device is deleted. A device that goes away takes the
//   messages awaiting its acknowledgement back into the queue; they are sent again when
//   it returns (so a receiver may see a message twice).
// - Incoming messages are acknowledged to the device and handed to every process that
//   has the service open (several processes may open the same service: each receives
//   every incoming request), except responses, which go only to the process that sent
//   the request when that process still has the service open. A message for a service
//   that no process has open, or whose service has no allowed traffic classifier for
//   the device, is held (at most maxHeldIncomingPerDevice per device; the oldest goes
//   first). Held messages are handed over when a process opens the service (if allowed
//   then) or when redelivery is asked for; dropping unmatched traffic discards them.
//   A process that said in its open that it acknowledges ("acknowledges": true) answers
//   each device message it took in with an Ack (status 0) once its delegates had it; the
//   engine keeps the message until one receiver did. When every receiver ended (its
//   connection closed) without, the message is handed to the processes that have the
//   service open then, or held and its service woken, as a new one would be: a process
//   killed around the delivery does not lose it (a receiver may see it twice). At most
//   4096 messages and 256 MiB are kept so; beyond that the oldest is let go.
// - Traffic classifiers: each service belongs to the classifiers of
//   serviceTrafficClassifiers (none when not listed). A device whose allowed set was
//   never configured (or was reset by a switch of the active device) lets all traffic
//   through; once configured, traffic flows when the set holds the "all" classifier or
//   one of the service's classifiers. Outgoing messages held this way flow on their own
//   once allowed (they still expire at their time-out).
// - Switching the active paired device tells every open service of every process (event
//   "switch"); the switch completes once each of them has acknowledged, or with
//   kRVXErrorSwitchNotAcknowledged after switchAcknowledgementTimeout seconds (the
//   switch itself has happened by then). A process that closes the service or goes away
//   counts as having acknowledged. A newer switch completes an older pending one.
// - Files: a phone process's Begin waits in the device's queue like a message (one
//   destination only); when it goes out the engine joins a socket pair between the
//   process and the device, hands one end to each (with the Begin and with Go), and the
//   file's bytes go on it, never through the engine; the End follows on the link, and
//   the device's acknowledgement is the report. Without a socket pair the Go says so and
//   the chunks pass through the engine. A device's file goes to the processes that have
//   its service open, and is refused when none has (files are not held) or its name is
//   not safe; a device that waits for Go (its Begin asks for a socket) gets one joined
//   to the receiving process when there is one receiver, else it sends chunks through
//   the engine after the Go, as does a device that does not wait. After the End, each
//   receiving process answers with an Ack (status 0: it took the file whole); the engine
//   acknowledges the file to the device at the first that took it, and refuses it once
//   every receiver said no or went away.
//   When either end goes away during a transfer, the other gets an Abort and the send
//   fails; a file is never sent again from the middle.
// - Device connections: a phone process and a wrist device that open the same stream name
//   with one device are joined by a socket pair, one end to each; an end that waits
//   longer than its time-out (60 s when none) is told it failed.
// - Client acknowledgements: a message sent with wantsClientAck gets the event
//   "delivered" once the receiving process (or the device's) has taken it in, and only
//   then; the engine only routes it.
// - Sub-services: a device's message that names a sub-service goes to the processes that
//   listed that sub-service for its service, or to every process of the service when
//   none did.
// - The local sync notices (an initial or a reunion sync with the active device started
//   or ended) are kept as two flags, each with the services it names (all when none are
//   named), until the next notice of its kind; they do not survive a restart.
// - The paired-device list, each device's link key and the active device survive a
//   restart (storePath, written atomically and readable by its owner alone); allowed classifiers and held messages do not. A damaged store file is
//   reported and moved aside to "<name>.damaged", and the engine starts with no devices.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/messaging/Channel.h"
#include "platform/messaging/LinkControl.h"

namespace platform::messaging {

// The registry's four services belong to the check, update and configure classifiers;
// every other service to none (it flows only with "all", or while nothing is configured).
std::map<std::string, std::set<std::string>> defaultServiceTrafficClassifiers();

struct LinkEngineConfig {
  std::filesystem::path storePath;  // empty: the device list lives in memory only
  std::map<std::string, std::set<std::string>> serviceTrafficClassifiers = defaultServiceTrafficClassifiers();
  double switchAcknowledgementTimeout = 30.0;
  std::size_t maxInFlightPerDevice = 256;
  std::size_t maxHeldIncomingPerDevice = 1024;
  // Whether a peer claiming a paired device that has no link key is refused (the link
  // service's socket) or taken at its word (an in-process peer).
  bool peersMustProveKey = false;
  // Told, on the engine's queue, the service of a paired device's message that is held
  // because no process has that service open, so that its process can be woken.
  std::function<void(const std::string& service)> serviceAwaited;
};

// What a peer answers the link service's challenge with: HMAC-SHA256 under the device's
// link key over kPeerProofContext, a zero byte, the challenge and the claimed Bluetooth
// UUID (upper-case text).
inline constexpr const char* kPeerProofContext = "messaging peer proof v1";
Result<Data> peerProof(const Data& key, const Data& challenge, const Uuid& bluetoothUUID);

class LinkEngine : public std::enable_shared_from_this<LinkEngine> {
 public:
  // With no queue the engine makes its own serial queue.
  static std::shared_ptr<LinkEngine> create(LinkEngineConfig config, std::shared_ptr<dispatch::Queue> queue = nullptr);
  ~LinkEngine();

  const std::shared_ptr<dispatch::Queue>& queue() const;

  // What a phone process may ask of the engine: everything, or all but changing which
  // devices are paired (adding, deleting, unpairing, completing their set-up) and their keys.
  enum class ClientRights { MayChangePairing, NoPairingChanges };
  void addClient(std::shared_ptr<FrameChannel> channel, ClientRights rights = ClientRights::MayChangePairing);
  void addPeer(std::shared_ptr<FrameChannel> channel);

  // Adds (or updates) a paired device directly, as the local-pairing calls would; for
  // tools and tests that set up a paired state without going through a client. A key
  // replaces the device's link key; none keeps the one it has.
  void addPairedDevice(const Uuid& bluetoothUUID, bool setupCompleted, bool makeActive,
                       std::optional<Data> key = std::nullopt);

  // What a process's control requests are served with (each process has its own), for
  // the test of every declaration; its handlers act on this engine.
  std::shared_ptr<ipc::Service<LinkControl>> makeControlService();

  // Closes every channel; the engine does nothing further.
  void shutdown();

  struct Private;
  LinkEngine(std::unique_ptr<Private> d);

 private:
  std::unique_ptr<Private> d_;
};

// Names of events between a phone process and the engine; its requests are LinkControl's
// (LinkControl.h).
namespace control {
// Events, engine -> phone process.
inline constexpr const char* kEventDevices = "devices";            // {devices}
inline constexpr const char* kEventSwitch = "switch";              // {switch, service, device?}
inline constexpr const char* kEventClassifiersReset = "classifiers-reset";  // {uuid}
// The receiving process took the message in (it had asked for a client acknowledgement);
// the same event goes to a wrist device for its own sends.
inline constexpr const char* kEventDelivered = "delivered";  // {service, identifier}

// Peer side: the engine answers a Hello with a Hello {paired, uniqueID} and sends the
// event "pairing" {paired} when the device's pairing changes. A Hello that claims a paired
// device is answered with a Hello {challenge} instead (so is a connected peer whose device
// was just paired, or given a new link key, with the event "pairing" {challenge}); the
// peer answers with a Hello "proof" {proof: peerProof(...)}, or {} when it holds no key.
// A right proof is answered as a Hello; a peer without one stays connected, unpaired; a
// wrong one is answered with {error} and the connection is closed. The older link of the
// device and its record are touched only once the proof is right.
inline constexpr const char* kPeerHello = "hello";
inline constexpr const char* kPeerProof = "proof";
inline constexpr const char* kPeerEventPairing = "pairing";
}  // namespace control

}  // namespace platform::messaging
