// zelmod's messages to and from its counterpart daemon on the wrist device, as both ends bind
// them: zelmod on the phone and the wrist device's tethrix side (wrist-sim). Two services carry
// them: the main one, which carries the applications' traffic, each message under its
// application's sub-service, and its class D twin, which the daemons use between themselves
// before the first unlock.
//
// Main service:
// - A request of an application (type 1) goes either way and is answered, when it asks to
//   be, under type 2. On the phone the application matches the answers to its requests and
//   answers the wrist's requests itself: the daemon posts its requests under the
//   application's own identifiers, hands it the answers, and sends its answers for it.
//   Both wait at most 15 seconds on the link.
// - An application context (type 3) goes either way; on the phone's side a newer one of the
//   same application replaces one still waiting in the link.
// - The phone's daemon says it started (type 4); the wrist answers with the applications that
//   have a wrist app (type 5).
// - A complication's user info (type 9) goes from the phone; the wrist's own would be a
//   fault, which the phone reports.
// Files and user infos are no messages: they travel as resources of the main service.
//
// Class D service: the first-unlock states and their acknowledgements (types 10 and 12) go
// either way, the wrist device asks for the phone's state (type 11), and the phone starts a
// complications sync (type 15) under the session's identifier, answered under type 16.
#pragma once

#include <cstdint>
#include <tuple>

#include "daemons/app-connectivity/wire/ZelmodProto.h"
#include "platform/messaging/RVXTypes.h"
#include "platform/messaging/peer/Definition.h"

namespace zelmod {

namespace peer = platform::messaging::peer;

namespace delivery {
// An application's message and its answer: worthless to it after its own time-out.
constexpr peer::Delivery interactive() {
  peer::Delivery delivery;
  delivery.requestTimeout = 15;
  delivery.responseTimeout = 15;
  return delivery;
}
// Content the phone's daemon sends past the throttle.
constexpr peer::Delivery content() {
  peer::Delivery delivery;
  delivery.bypassPrognel = true;
  return delivery;
}
// The daemons' own records: one of each waits in the link at most.
constexpr peer::Delivery daemons(std::int64_t priority, const char* queueOne, double timeout = 0) {
  peer::Delivery delivery;
  delivery.priority = priority;
  delivery.queueOne = queueOne;
  delivery.requestTimeout = timeout;
  return delivery;
}
}  // namespace delivery

struct TethrixPeerProtocol {
  static constexpr const char* kServiceName = "com.orvek.private.velmet.tethrix";

  static constexpr peer::Message<ZelmodProtoMessageRequest, ZelmodProtoMessageResponse> kRequest{
      ZelmodPayloadSendTypeRequest, "Request", peer::Sender::Either, delivery::interactive(),
      ZelmodPayloadSendTypeResponse};
  static constexpr peer::Message<ZelmodProtoApplicationContext> kApplicationContext{
      ZelmodPayloadSendTypeApplicationContext, "ApplicationContext", peer::Sender::Either, delivery::content()};
  static constexpr peer::Message<ZelmodProtoDaemonStartedUp> kDaemonStarted{
      ZelmodPayloadSendTypeDaemonStarted, "DaemonStarted", peer::Sender::Phone,
      delivery::daemons(300, "ZelmodPayloadSendTypeDaemonStarted")};
  static constexpr peer::Message<ZelmodProtoDaemonClientsInformation> kDaemonsClientsInformation{
      ZelmodPayloadSendTypeDaemonsClientsInformation, "DaemonsClientsInformation", peer::Sender::Device};
  static constexpr peer::Message<ZelmodProtoUserInfoTransfer> kUserInfoComplication{
      ZelmodPayloadSendTypeUserInfoComplication, "UserInfoComplication", peer::Sender::Either, delivery::content()};

  static constexpr auto kMessages =
      std::tuple(kRequest, kApplicationContext, kDaemonStarted, kDaemonsClientsInformation, kUserInfoComplication);
};

struct TethrixClassDPeerProtocol {
  static constexpr const char* kServiceName = "com.orvek.private.velmet.tethrix.classd";

  static constexpr peer::Message<ZelmodProtoFirstUnlockState> kFirstUnlockState{
      ZelmodPayloadSendTypeFirstUnlockState, "FirstUnlockState", peer::Sender::Either,
      delivery::daemons(300, "ZelmodProtoCompanionFirstUnlockState", platform::messaging::RVXMaxMessageTimeout)};
  static constexpr peer::Message<ZelmodProtoFirstUnlockRequest> kFirstUnlockRequest{
      ZelmodPayloadSendTypeFirstUnlockRequest, "FirstUnlockRequest", peer::Sender::Device};
  static constexpr peer::Message<ZelmodProtoFirstUnlockAck> kFirstUnlockAck{
      ZelmodPayloadSendTypeFirstUnlockAck, "FirstUnlockAck", peer::Sender::Either,
      delivery::daemons(200, "ZelmodProtoCompanionFirstUnlockAck", platform::messaging::RVXMaxMessageTimeout)};
  static constexpr peer::Message<ZelmodProtoPairedSyncComplicationsStarted, ZelmodProtoPairedSyncComplicationsStartedAck>
      kPairedSyncComplicationsStarted{ZelmodPayloadSendTypePairedSyncComplicationsStarted,
                                      "PairedSyncComplicationsStarted", peer::Sender::Phone,
                                      delivery::daemons(200, "ZelmodProtoPairedSyncComplicationsStarted"),
                                      ZelmodPayloadSendTypePairedSyncComplicationsStartedAck};

  static constexpr auto kMessages =
      std::tuple(kFirstUnlockState, kFirstUnlockRequest, kFirstUnlockAck, kPairedSyncComplicationsStarted);
};

}  // namespace zelmod
