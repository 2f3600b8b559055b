// The class-D link: the registry's pairing traffic with the paired wrist device. It sends
// the pairing-mode request (the compatibility state the wrist device should enter), pings
// and the migration completion notice; it receives the wrist device's will-unpair request,
// pings (answered at once) and the wrist device's migration completion notice.
//
// Message types: 1 will-unpair (received), 3 pairing mode (sent), 5 ping (both ways),
// 6 migration completion (both ways, no response).
//
// Contract, beyond ZRRemoteObject's:
// - Incoming delivery is held while the link is announced unavailable.
// - Every caller's callback is called exactly once, on the client queue, except the ping's
//   response callback after a matched answer, which runs on the incoming delivery queue
//   (itself serialised with the client queue).
// - A will-unpair request is handed to the delegate only when it comes from the device the
//   link holds as its default paired device; one from any other sender, or from a sender
//   the messaging service does not know, is logged and dropped. The delegate still gets the
//   sender's Bluetooth UUID, so it can check it against its own active device too.
// - A ping is answered with the time-out and priority the peer asked for, clamped to
//   [kZRPingAnswerMinimumTimeout, kZRPingAnswerMaximumTimeout] seconds and
//   [kZRPingAnswerMinimumPriority, kZRPingAnswerMaximumPriority].
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "daemons/registry/links/ZRRemoteObject.h"
#include "daemons/registry/protocol/ZRClassDProtocol.h"

namespace quellind {

inline constexpr const char* kZRRemoteObjectClassDServiceName = registry::protocol::ZRClassDProtocol::kServiceName;

enum ZRClassDMessageType : std::uint16_t {
  ZRClassDMessageTypeWillUnpair = registry::protocol::ZRClassDProtocol::kWillUnpair.type,
  ZRClassDMessageTypePairingMode = registry::protocol::ZRClassDProtocol::kPairingMode.type,
  ZRClassDMessageTypePing = registry::protocol::ZRClassDProtocol::kPing.type,
  ZRClassDMessageTypeWatchMigrationCompletion = registry::protocol::ZRClassDProtocol::kWatchMigrationCompletion.type,
};

// Bounds on what a peer may ask of the answer to its ping. A time-out of 0 (what an empty
// ping carries) would make the messaging service refuse the answer; an unbounded one or a
// priority above the registry's urgent traffic would let the peer hold or starve the link.
inline constexpr double kZRPingAnswerMinimumTimeout = 1.0;
inline constexpr double kZRPingAnswerMaximumTimeout = 120.0;
inline constexpr std::int64_t kZRPingAnswerMinimumPriority = 100;
inline constexpr std::int64_t kZRPingAnswerMaximumPriority = 300;

// The fields of a will-unpair request as the delegate receives them: absent flags read
// false, an absent failure code or reason reads none.
struct ZRWillUnpairRequest {
  std::optional<std::string> advertisedName;
  bool shouldObliterate = false;
  bool shouldBrick = false;
  bool shouldPreserveESim = false;
  std::optional<std::int32_t> pairingFailureCode;
  std::optional<std::string> abortReason;
};

class ZRRemoteObjectClassD;

class ZRRemoteObjectClassDDelegate : public virtual ZRRemoteObjectDelegate {
 public:
  // The wrist device is about to be unpaired. requestIdentifier is the received message; the
  // answer quotes its envelope's outgoing response identifier.
  virtual void remoteObjectReceivedUnpairRequest(const std::shared_ptr<ZRRemoteObjectClassD>& link,
                                                 const ZRWillUnpairRequest& request,
                                                 const ZRRemoteObjectMessagePtr& requestIdentifier,
                                                 const std::optional<platform::Uuid>& fromRVXBTUUID) = 0;
  // The range of peer compatibility versions the phone accepts.
  virtual std::int64_t maxPairingCompatibilityVersion() = 0;
  virtual std::int64_t minPairingCompatibilityVersion() = 0;
  // Optional.
  virtual void receivedPingRequestOfType(std::int32_t pingType) { (void)pingType; }
  virtual void remoteObjectReceivedWatchMigrationCompletion(std::uint64_t status) { (void)status; }
};

class ZRRemoteObjectClassD final : public ZRRemoteObject {
 public:
  using SentBlock = std::function<void(bool sent)>;
  // Whether an answer came, the time to the peer and the time back, both as measured
  // against the peer's clock (so a peer clock ahead by d adds d to the first, takes it
  // from the second).
  using PingResponseBlock = std::function<void(bool answered, double timeToPeer, double timeBack)>;

  // initWithDelegate:andQueue:
  static std::shared_ptr<ZRRemoteObjectClassD> create(std::weak_ptr<ZRRemoteObjectClassDDelegate> delegate,
                                                      QueuePtr clientQueue);

  // Asks the wrist device to enter compatibility state `mode`. Only the latest such request
  // waits while the device is away ("compatibilityState" queue-one identifier); the one it
  // replaces reports false.
  void sendPairingModeRequest(std::uint16_t mode, const platform::Uuid& toRVXBTUUID, SentBlock withSentBlock);
  // The record is padded with random bytes to at least `size` bytes.
  void sendPingRequestType(std::int32_t type, std::int64_t withMessagePriority, std::uint64_t withMessageSize,
                           double withTimeout, const platform::Uuid& toRVXBTUUID,
                           PingResponseBlock withResponseBlock);
  // `done` learns whether the record was sent, not an answer of the peer.
  void sendMigrationCompletionWithStatus(std::uint64_t status, const platform::Uuid& toRVXBTUUID,
                                         SentBlock withResponseBlock);

  // The phone's end of the class-D messages, bound to the link (held weakly).
  using P = registry::protocol::ZRClassDProtocol;
  using PeerEndpoint = platform::messaging::peer::Endpoint<P>;
  static std::shared_ptr<PeerEndpoint> makeEndpoint(std::weak_ptr<ZRRemoteObjectClassD> link, QueuePtr queue);

  // Handlers (incoming delivery queue).
  void rvxHandleWillUnpair(platform::messaging::peer::RequestFor<P::kWillUnpair> request,
                           const registry::protocol::ZRPBDeviceWillUnpairRequest& record);
  void rvxHandlePingRequest(platform::messaging::peer::RequestFor<P::kPing> request,
                            const registry::protocol::ZRPBPingRequest& record);
  void rvxHandleWatchMigrationCompletionRequest(
      platform::messaging::peer::RequestFor<P::kWatchMigrationCompletion> request,
      const registry::protocol::ZRPBWatchMigrationCompletionRequest& record);

  ZRRemoteObjectClassD(Private, std::weak_ptr<ZRRemoteObjectClassDDelegate> delegate, QueuePtr clientQueue);

 protected:
  void registerProtobufHandlers() override;

 private:
  std::shared_ptr<ZRRemoteObjectClassDDelegate> classDDelegate() const;
  std::shared_ptr<ZRRemoteObjectClassD> self();

  std::shared_ptr<PeerEndpoint> endpoint_;
};

}  // namespace quellind
