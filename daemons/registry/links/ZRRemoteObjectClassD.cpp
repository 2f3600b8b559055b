/*
 * Drives the phone's side of the class-D exchange with the paired wrist device. Outgoing calls
 * build a record, fill in ZRSendOptions and hand both to the base class's sendRequest; the
 * callbacks given there turn its results into the simpler values callers expect. Incoming requests
 * arrive through the endpoint that registerProtobufHandlers() installs and reach a handler, which
 * copies what it needs and posts the delegate call to the client queue. Will-unpair requests and
 * pings are first checked against the default paired device. Handlers look the delegate up per
 * message, and a missing one ends the work quietly.
 */
#include "daemons/registry/links/ZRRemoteObjectClassD.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/protocol/ZRPBRecords.h"

namespace quellind {

using platform::Data;
using platform::Date;
using platform::Uuid;
using registry::protocol::ZRPBDeviceWillUnpairRequest;
using registry::protocol::ZRPBPairingModeRequest;
using registry::protocol::ZRPBPingRequest;
using registry::protocol::ZRPBPingResponse;
using registry::protocol::ZRPBWatchMigrationCompletionRequest;

namespace {

// The pairing report's own log: what the wrist device said about why it unpairs.
const platform::log::Logger& pairingReportLog() {
  return platform::log::Logger::get(kZRLogSubsystem, "pairingreport");
}

// Filler for pings; the peer never reads it, so any source of bytes will do.
Data randomFiller(std::size_t length) {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  Data bytes(length);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
  return bytes;
}

// Keeps the low 32 bits and drops the rest without saturating: 0x100000005 becomes 5, and
// 0xFFFFFFFF becomes -1. Callers that pass 64-bit versions, priorities or statuses lose whatever
// lies above.
std::int32_t low32(std::uint64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }

// NaN is handled first because std::clamp compares with less-than, which is false for NaN, so it
// would hand NaN straight back. Otherwise 0 becomes 1, 30 stays 30 and 500 becomes 120.
double clampedPingAnswerTimeout(double requested) {
  if (std::isnan(requested)) return kZRPingAnswerMinimumTimeout;
  return std::clamp(requested, kZRPingAnswerMinimumTimeout, kZRPingAnswerMaximumTimeout);
}

}  // namespace

std::shared_ptr<ZRRemoteObjectClassD> ZRRemoteObjectClassD::create(std::weak_ptr<ZRRemoteObjectClassDDelegate> delegate,
                                                                   QueuePtr clientQueue) {
  // start() has to follow make_shared: shared_from_this(), which registerProtobufHandlers() relies
  // on, throws until a shared_ptr owns the object, so this step cannot move into the constructor.
  auto link = std::make_shared<ZRRemoteObjectClassD>(Private{}, std::move(delegate), std::move(clientQueue));
  link->start();
  return link;
}

ZRRemoteObjectClassD::ZRRemoteObjectClassD(Private p, std::weak_ptr<ZRRemoteObjectClassDDelegate> delegate,
                                           QueuePtr clientQueue)
    : ZRRemoteObject(p, kZRRemoteObjectClassDServiceName, ZRAlwaysConnected::No, std::move(clientQueue),
                     std::shared_ptr<ZRRemoteObjectDelegate>(delegate.lock())) {}

// The handlers hold the link weakly because the link owns the endpoint through endpoint_; a strong
// pointer back would form a cycle and neither would be freed.
std::shared_ptr<ZRRemoteObjectClassD::PeerEndpoint> ZRRemoteObjectClassD::makeEndpoint(
    std::weak_ptr<ZRRemoteObjectClassD> link, QueuePtr queue) {
  namespace peer = platform::messaging::peer;
  auto endpoint = std::make_shared<PeerEndpoint>(peer::Side::Phone, std::move(queue));
  endpoint->on(P::kWillUnpair, peer::weakly(link, &ZRRemoteObjectClassD::rvxHandleWillUnpair));
  endpoint->on(P::kPing, peer::weakly(link, &ZRRemoteObjectClassD::rvxHandlePingRequest));
  endpoint->on(P::kWatchMigrationCompletion,
               peer::weakly(link, &ZRRemoteObjectClassD::rvxHandleWatchMigrationCompletionRequest));
  // An unpair erases the watch: one that does not decode must not start with default
  // fields. Nor is a ping that does not decode answered, nor a completion taken.
  auto dropped = [](const char* what) {
    return [what](const auto& unreadable) {
      ZRDaemonLog().error("Dropping an undecodable %{public}s (%zu bytes) on %{public}@", what,
                          unreadable.envelope().payload.size(), std::string(P::kServiceName));
    };
  };
  endpoint->onUndecodable(P::kWillUnpair, dropped("will-unpair request"));
  endpoint->onUndecodable(P::kPing, dropped("ping request"));
  endpoint->onUndecodable(P::kWatchMigrationCompletion, dropped("migration completion"));
  return endpoint;
}

void ZRRemoteObjectClassD::registerProtobufHandlers() {
  endpoint_ = makeEndpoint(std::static_pointer_cast<ZRRemoteObjectClassD>(shared_from_this()), clientQueue());
  receiveRequestsThrough(endpoint_);
  setProtobufActionForIncomingResponsesOfType<ZRRemoteObjectClassD>(nullptr, nullptr, ZRClassDMessageTypePing);
}

std::shared_ptr<ZRRemoteObjectClassDDelegate> ZRRemoteObjectClassD::classDDelegate() const {
  // The base delegate is a virtual base class, from which static_cast cannot go down, hence the
  // dynamic cast. The result is null when there is no delegate or it is of another type, so
  // callers test it.
  return std::dynamic_pointer_cast<ZRRemoteObjectClassDDelegate>(delegate());
}

std::shared_ptr<ZRRemoteObjectClassD> ZRRemoteObjectClassD::self() {
  return std::static_pointer_cast<ZRRemoteObjectClassD>(shared_from_this());
}

// ---- sending -------------------------------------------------------------------------------

void ZRRemoteObjectClassD::sendPairingModeRequest(std::uint16_t mode, const Uuid& toRVXBTUUID,
                                                  SentBlock withSentBlock) {
  auto device = defaultPairedDevice();
  auto delegate = classDDelegate();
  ZRPBPairingModeRequest request;
  request.setPairingMode(mode);
  // An absent version (the largest signed 64-bit value) becomes -1 in 32 bits.
  request.setWatchPairingProtocolVersion(device ? low32(device->maxCompatibilityVersion()) : 0);
  request.setPhonePairingProtocolVersionMax(
      delegate ? low32(static_cast<std::uint64_t>(delegate->maxPairingCompatibilityVersion())) : 0);
  request.setPhonePairingProtocolVersionMin(
      delegate ? low32(static_cast<std::uint64_t>(delegate->minPairingCompatibilityVersion())) : 0);

  ZRSendOptions options;
  options.description = platform::log::formatMessage(
      platform::log::Privacy::Show, "Set Compatibility State %ld (P=%d W=%d)", static_cast<long>(mode), 9,
      device ? low32(device->pairingProtocolVersion()) : 0);
  options.onlyOneFor = "compatibilityState";
  ZRRemoteObject::SentBlock didSend;
  if (withSentBlock) didSend = [withSentBlock](const std::optional<platform::Error>& error) { withSentBlock(!error); };
  sendRequest(request, ZRClassDMessageTypePairingMode, options, toRVXBTUUID, std::move(didSend), nullptr);
}

void ZRRemoteObjectClassD::sendPingRequestType(std::int32_t type, std::int64_t withMessagePriority,
                                               std::uint64_t withMessageSize, double withTimeout,
                                               const Uuid& toRVXBTUUID, PingResponseBlock withResponseBlock) {
  ZRPBPingRequest request;
  request.setResponseRVXPriority(low32(static_cast<std::uint64_t>(withMessagePriority)));
  request.setTimeout(withTimeout);
  request.setPingType(type);
  // The length is measured before the payload is set, so the field's own tag and length come on
  // top: if the bare record takes 20 bytes and 100 are asked for, 80 bytes of filler give slightly
  // more than 100. The comparison also keeps the unsigned subtraction from wrapping when the
  // record is already long enough.
  const std::size_t length = request.data().size();
  if (length < withMessageSize) request.setPayload(randomFiller(static_cast<std::size_t>(withMessageSize - length)));

  // Read after the filler is made, so that building a large payload does not count as travel time;
  // any wait before the request leaves does count.
  const double startTime = Date::now().secondsSinceReferenceDate;
  ZRSendOptions options;
  options.timeout = withTimeout;
  options.responseTimeout = withTimeout;
  options.description = "Ping request";
  options.priority = withMessagePriority;
  ZRRemoteObject::ResponseBlock andResponse = [withResponseBlock, startTime](const ZRRemoteObjectMessagePtr& message) {
    if (!withResponseBlock) return;
    if (!message) {
      withResponseBlock(false, 0, 0);
      return;
    }
    ZRPBPingResponse response;
    if (!decodeIncoming(*message, response, "ping response", kZRRemoteObjectClassDServiceName)) {
      withResponseBlock(false, 0, 0);
      return;
    }
    const double now = Date::now().secondsSinceReferenceDate;
    // Example with the peer's clock 3 s ahead: sent at 100.0, answered at 103.2 by the peer's
    // clock, received at 100.6, this gives 3.2 and -2.6. Either value can thus be negative, but
    // their sum, 0.6, is the round trip whatever the peer's clock says.
    withResponseBlock(true, response.responseDate() - startTime, now - response.responseDate());
  };
  sendRequest(request, ZRClassDMessageTypePing, options, toRVXBTUUID, nullptr, std::move(andResponse));
}

void ZRRemoteObjectClassD::sendMigrationCompletionWithStatus(std::uint64_t status, const Uuid& toRVXBTUUID,
                                                             SentBlock withResponseBlock) {
  ZRPBWatchMigrationCompletionRequest request;
  request.setStatus(low32(status));
  ZRSendOptions options;
  options.timeout = 60;
  options.responseTimeout = 60;
  options.description = "Watch migration completion request";
  ZRRemoteObject::SentBlock didSend;
  if (withResponseBlock) {
    // Captures the queue and not the link, so a pending report does not keep the link alive. The
    // outcome is turned into a bool before the hop, because error is a reference that may be gone
    // once the posted block runs.
    didSend = [withResponseBlock, client = clientQueue()](const std::optional<platform::Error>& error) {
      client->async([withResponseBlock, sent = !error] { withResponseBlock(sent); });
    };
  }
  sendRequest(request, ZRClassDMessageTypeWatchMigrationCompletion, options, toRVXBTUUID, std::move(didSend),
              nullptr);
}

// ---- incoming ------------------------------------------------------------------------------

void ZRRemoteObjectClassD::rvxHandleWillUnpair(platform::messaging::peer::RequestFor<P::kWillUnpair> incoming,
                                               const ZRPBDeviceWillUnpairRequest& record) {
  auto message = messageOf(incoming.envelope());
  // Anyone on the service could otherwise make the phone unpair (and erase) its watch.
  if (!isFromDefaultPairedDevice(*message)) {
    ZRDaemonLog().error("Dropping a will-unpair request from %@, which is not the default paired device of %{public}@",
                        message->rvxBTUUID(), serviceName());
    return;
  }
  // The -1 is for this log line alone; the request built below leaves an absent code empty, so the
  // delegate can tell it from a device that really sent -1.
  pairingReportLog().log("Wrist device will unpair: failure code %d, abort reason %@",
                         record.hasPairingFailureCode() ? record.pairingFailureCode() : -1, record.abortReason());
  ZRWillUnpairRequest request;
  request.advertisedName = record.advertisedName();
  // Presence is tested with each flag so that a destructive step needs an explicit true, whatever
  // the getter returns for an absent field.
  request.shouldObliterate = record.hasShouldObliterate() && record.shouldObliterate();
  request.shouldBrick = record.hasShouldBrick() && record.shouldBrick();
  request.shouldPreserveESim = record.hasShouldPreserveESim() && record.shouldPreserveESim();
  if (record.hasPairingFailureCode()) request.pairingFailureCode = record.pairingFailureCode();
  request.abortReason = record.abortReason();
  auto delegate = classDDelegate();
  if (!delegate) return;
  clientQueue()->async([delegate, link = self(), request, message] {
    delegate->remoteObjectReceivedUnpairRequest(link, request, message, message->rvxBTUUID());
  });
}

void ZRRemoteObjectClassD::rvxHandlePingRequest(platform::messaging::peer::RequestFor<P::kPing> incoming,
                                                const ZRPBPingRequest& request) {
  auto message = messageOf(incoming.envelope());
  // Only the paired device may make the phone answer, with a message as long as its own.
  if (!isFromDefaultPairedDevice(*message)) {
    ZRDaemonLog().error("Dropping a ping from %@, which is not the default paired device of %{public}@",
                        message->rvxBTUUID(), serviceName());
    return;
  }
  ZRPBPingResponse answer;
  answer.setResponseDate(Date::now().secondsSinceReferenceDate);
  // Measured after the date is set, so that the filler makes up just the remaining difference: a
  // 500-byte request and a 10-byte answer give 490 bytes of filler, plus the payload field's own
  // few bytes.
  const std::size_t requestLength = request.data().size();
  const std::size_t answerLength = answer.data().size();
  if (requestLength > answerLength) answer.setPayload(randomFiller(requestLength - answerLength));

  ZRSendOptions options;
  options.timeout = clampedPingAnswerTimeout(request.timeout());
  options.description = "Ping response";
  options.priority = std::clamp(static_cast<std::int64_t>(request.responseRVXPriority()), kZRPingAnswerMinimumPriority,
                                kZRPingAnswerMaximumPriority);
  // Sent before the delegate is looked up, so the peer gets its answer even when no delegate is
  // left to hear of the ping.
  sendResponse(answer, ZRClassDMessageTypePing, message, options, nullptr);

  auto delegate = classDDelegate();
  if (!delegate) return;
  clientQueue()->async([delegate, type = request.pingType()] { delegate->receivedPingRequestOfType(type); });
}

void ZRRemoteObjectClassD::rvxHandleWatchMigrationCompletionRequest(
    platform::messaging::peer::RequestFor<P::kWatchMigrationCompletion>,
    const ZRPBWatchMigrationCompletionRequest& request) {
  ZRDaemonLog().log("Received watch migration completion with status %d", request.status());
  auto delegate = classDDelegate();
  if (!delegate) return;
  // Widened through a signed type, so a negative status keeps its sign bits: -1 reaches the
  // delegate as 0xFFFFFFFFFFFFFFFF.
  clientQueue()->async([delegate, status = static_cast<std::uint64_t>(static_cast<std::int64_t>(request.status()))] {
    delegate->remoteObjectReceivedWatchMigrationCompletion(status);
  });
}

}  // namespace quellind
