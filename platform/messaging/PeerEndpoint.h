// The wrist device's end of the link: what the wrist simulator and the loopback's
// scripted peer use to play the paired device.
//
//   RVXDevice::Fields me;  me.nsuuid = uuid;  me.name = "Wrist";  me.maxCompatibilityVersion = 9;
//   auto peer = PeerEndpoint::connect(files::devicePath(kPeerSocketPath), me).value();
//   peer->setHandler("com.orvek.private.velmet.bluetoothregistry", 5, Direction::Request,
//                    [peer](const PeerEndpoint::Incoming& ping) { peer->respond(ping, answer); });
//
// On creation the endpoint announces its identity (Hello; "nsuuid" is required). The
// link service answers whether the device is locally paired; until it is, the phone
// refuses what the device sends and sends it nothing. A paired device proves the link key
// of its pairing first: the endpoint answers the service's challenge with the key its key
// source gives at that moment (see kPeerHello); the key itself never leaves it. While a
// paired device proves a key anew (its pairing was given a new one), the phone refuses
// what it sends as not paired: those sends are kept and go again, in order and under
// their identifiers, once the phone takes the device as paired again; only when it does
// not are they reported refused.
//
// Contract: handlers run on the endpoint's serial queue, in arrival order. An incoming
// message is acknowledged and then handed to the handler of its (service, type,
// direction), else to the default handler, else only recorded. Delivery modes script the
// device: Acknowledge (the default); Drop, which loses incoming messages silently (the
// phone's delivery time-out fires); Hold, which keeps them unacknowledged and unhandled
// until releaseHeld(). Every handled message is recorded in received(). Handlers are
// kept by the endpoint: one that needs the endpoint should capture it weakly.
//
// Files arrive into the resource directory under names the endpoint makes (their bytes on
// the socket that comes with their start, read by a thread of their own, or in chunks);
// only a file
// that arrived whole, in order and as long as announced is acknowledged and handed to the
// handler, and it is removed after the call unless the handler moved it. A message or
// file whose sender asked for a client acknowledgement is acknowledged after its handler
// ran.
#pragma once

#include <filesystem>
#include <functional>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/base/Result.h"
#include "platform/dispatch/Queue.h"
#include "platform/messaging/Channel.h"
#include "platform/messaging/RVXTypes.h"

namespace platform::messaging {

class PeerEndpoint : public std::enable_shared_from_this<PeerEndpoint> {
 public:
  enum class Direction { Request, Response };
  enum class Delivery { Acknowledge, Drop, Hold };

  struct Incoming {
    std::string service;
    std::uint16_t type = 0;
    wire::PayloadKind payloadKind = wire::PayloadKind::Protobuf;
    bool isResponse = false;
    bool expectsResponse = false;
    std::string identifier;
    std::string inReplyTo;
    std::int64_t priority = 0;
    Data payload;
    bool wantsClientAck = false;
    std::string subService;
    // A file (isResource): where it lies during the handler's call (a handler that keeps
    // it moves it away), the sender's name for it (a label only) and its metadata.
    bool isResource = false;
    std::filesystem::path resourcePath;
    std::string resourceName;
    Dictionary metadata;
  };
  struct SendParameters {
    std::int64_t priority = 200;
    bool expectsResponse = false;
    bool fireAndForget = false;
    wire::PayloadKind payloadKind = wire::PayloadKind::Protobuf;
    std::optional<double> absoluteExpiry;  // Unix time; the phone drops the message after it
    bool wantsClientAck = false;
    std::string subService;
    // The send's identifier; a new one when empty. A send made again under the same
    // identifier is the same send to the receiver, which can then take it once.
    std::string identifier;
    // A file of a device that misbehaves on purpose: only this many of its bytes go, and
    // the rest, with the End, waits until the link closes, so that a kill or a cut
    // lands in the middle of the file however fast the bytes flow.
    std::optional<std::uint64_t> holdAfter;
  };
  using Handler = std::function<void(const Incoming& message)>;
  using AckHandler = std::function<void(const std::string& identifier, std::int64_t status)>;
  using PairingHandler = std::function<void(bool paired)>;
  using DeliveredHandler = std::function<void(const std::string& identifier)>;
  using StreamHandler = std::function<void(int socket, const std::optional<Error>& error)>;
  // The link key of the pairing with the phone, asked for each time the phone challenges
  // the device; nothing when the device holds none.
  using KeySource = std::function<std::optional<Data>()>;

  // With no queue the endpoint makes its own serial queue.
  static std::shared_ptr<PeerEndpoint> create(std::shared_ptr<FrameChannel> channel, RVXDevice::Fields identity,
                                              std::shared_ptr<dispatch::Queue> queue = nullptr,
                                              KeySource keySource = nullptr);
  static Result<std::shared_ptr<PeerEndpoint>> connect(const std::filesystem::path& peerSocket,
                                                       RVXDevice::Fields identity,
                                                       std::shared_ptr<dispatch::Queue> queue = nullptr,
                                                       KeySource keySource = nullptr);
  ~PeerEndpoint();

  const std::shared_ptr<dispatch::Queue>& queue() const { return queue_; }
  Uuid bluetoothUUID() const;

  void setHandler(const std::string& service, std::uint16_t type, Direction direction, Handler handler);
  void setDefaultHandler(Handler handler);
  void setAckHandler(AckHandler handler);
  // Called with the link service's answer to the Hello and on every pairing change.
  void setPairingHandler(PairingHandler handler);
  // Set before the phone's answer to the Hello can come (on the endpoint's queue, or
  // through create's key argument) for a device that is paired already.
  void setKeySource(KeySource source);
  void setDelivery(Delivery delivery);
  // The phone's process took in one of this device's sends that asked for it.
  void setDeliveredHandler(DeliveredHandler handler);
  // Where files are written as they arrive (made 0700; what is in it is removed: a file
  // there is only ever one that did not arrive whole). Default: a directory of the
  // endpoint's own under the device root.
  Status setResourceDirectory(const std::filesystem::path& directory);
  void releaseHeld();
  // Recording is on by default; a long-running simulator or a benchmark turns it off.
  void setRecordsReceived(bool record);
  // A device that misbehaves on purpose: of each file that comes on a socket of its own it
  // reads this many bytes and no more until the link goes, and keeps none of them, so that
  // a kill or a cut lands in the middle of the file however fast the bytes flow. Nothing:
  // files are read whole.
  void setReceiveHold(std::optional<std::uint64_t> bytes);

  // Sends a request; returns its identifier.
  std::string send(const std::string& service, std::uint16_t type, Data payload, SendParameters parameters);
  std::string send(const std::string& service, std::uint16_t type, Data payload) {
    return send(service, type, std::move(payload), SendParameters{});
  }
  // Answers a request with a response of the same service and type (and the parameters'
  // sub-service).
  std::string respond(const Incoming& request, Data payload, SendParameters parameters);
  std::string respond(const Incoming& request, Data payload) {
    return respond(request, std::move(payload), SendParameters{});
  }

  // Sends a file with its metadata on the service; returns its identifier (the phone's
  // acknowledgement comes to the ack handler). The bytes go once the phone says Go: on
  // the socket the link joins to the receiving process, else as chunks; the file is read
  // on a queue of its own.
  std::string sendResource(const std::string& service, const std::filesystem::path& path, Dictionary metadata,
                           SendParameters parameters);
  // Bytes as they stand, framed or not: for a device that misbehaves on purpose.
  void sendRaw(Data bytes);
  // Opens the device's end of a device connection; the handler runs once on the queue with
  // the joined socket (the caller closes it) or why there is none.
  void openStream(const std::string& name, double timeoutSeconds, StreamHandler handler);

  // Announces a changed identity (new versions, name, ...).
  void updateIdentity(RVXDevice::Fields identity);
  void disconnect();
  bool isConnected() const;

  bool isPaired() const;
  std::vector<Incoming> received() const;
  // What the endpoint handed on since it started, recorded or not, by service: messages,
  // files and their bytes (payloads and file lengths).
  // Streams count apart: their sockets are handed over, so only their readers see their
  // bytes, and tell them with tallyStream().
  struct Tally {
    std::uint64_t messages = 0, files = 0, bytes = 0, streams = 0;
    Tally& operator+=(const Tally& other) {
      messages += other.messages;
      files += other.files;
      bytes += other.bytes;
      streams += other.streams;
      return *this;
    }
  };
  std::map<std::string, Tally> tally() const;
  // One stream of the service read to its end (or one whole unit of what it carried), with
  // the bytes read off it.
  void tallyStream(const std::string& service, std::uint64_t bytes);
  // Acknowledgements the phone sent for this device's messages: identifier -> status.
  std::map<std::string, std::int64_t> acknowledgements() const;

  struct Private {};
  PeerEndpoint(Private, std::shared_ptr<FrameChannel> channel, RVXDevice::Fields identity,
               std::shared_ptr<dispatch::Queue> queue);

 private:
  void start();
  void onFrame(wire::Frame&& frame);
  void take(wire::MessageFrame&& frame);
  void handle(const Incoming& message);
  void takeResource(wire::ResourceFrame&& frame);
  std::filesystem::path resourceDirectory();
  std::string sendFrame(wire::MessageFrame frame);

  std::shared_ptr<FrameChannel> channel_;
  std::shared_ptr<dispatch::Queue> queue_;
  mutable std::mutex mutex_;
  RVXDevice::Fields identity_;
  std::map<std::tuple<std::string, std::uint16_t, bool>, Handler> handlers_;
  Handler defaultHandler_;
  AckHandler ackHandler_;
  PairingHandler pairingHandler_;
  KeySource keySource_;
  void answerChallenge(const wire::ControlFrame& challenge);
  Delivery delivery_ = Delivery::Acknowledge;
  std::vector<wire::MessageFrame> held_;
  std::vector<Incoming> received_;
  std::map<std::string, Tally> tally_;
  std::map<std::string, std::int64_t> acks_;
  // Messages sent and not yet acknowledged, in the order sent (under mutex_); the ones the
  // phone refused while the device proved its key anew wait in refusedWhileProving_.
  std::vector<wire::MessageFrame> unacknowledged_;
  std::vector<wire::MessageFrame> refusedWhileProving_;
  bool proving_ = false;
  void pairingAnswered(bool paired);
  // Sends again what was refused while proving (`taken`), or reports it refused.
  void endProving(bool taken);
  bool paired_ = false;
  bool record_ = true;
  std::optional<std::uint64_t> receiveHold_;  // under mutex_
  DeliveredHandler deliveredHandler_;
  std::filesystem::path resourceDirectory_;
  // A received file whose call ended, kept (under mutex_) to be written over by the next
  // one: its pages and blocks are there already, so a file that follows costs no fresh
  // pages to clear nor room for the file system to find.
  std::filesystem::path spareFile_;
  // A file whose bytes come on a socket of their own: read by a thread, which tells the
  // queue when the socket ended.
  struct SocketReading {
    std::shared_ptr<wire::Descriptor> socket;
    std::atomic<bool> cancelled{false};
  };
  struct Receiving {
    wire::ResourceFrame begin;
    std::filesystem::path path;
    int fd = -1;
    std::uint64_t received = 0;
    std::shared_ptr<SocketReading> reading;  // nothing: the bytes come as chunks
    bool socketEnded = false;
    std::optional<std::uint64_t> endLength;  // the End, once it came
  };
  void finishReceiving(const std::string& identifier);
  std::filesystem::path takeSpareFile(const std::filesystem::path& directory);
  void keepOrRemove(const std::filesystem::path& path);
  // A file of this device's waiting for the phone's Go.
  struct Sending {
    std::shared_ptr<wire::Descriptor> file;
    std::uint64_t length = 0;
    std::optional<std::uint64_t> holdAfter;
  };
  void startSending(const wire::ResourceFrame& go);
  std::map<std::string, Sending> sending_;  // under mutex_
  std::map<std::string, Receiving> receiving_;  // on the queue
  std::map<std::uint32_t, StreamHandler> streams_;
  std::uint32_t nextStream_ = 1;
  std::shared_ptr<dispatch::Queue> sender_;
};

}  // namespace platform::messaging
