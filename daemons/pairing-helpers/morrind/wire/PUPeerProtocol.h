// The paired-unlock daemons' messages on "com.orvek.private.velmet.morrin", as both ends
// bind them. The conversation is symmetric: each daemon sends every message and takes every
// one. A remote action (100) and a lockout removal (102) are answered by a result (203, a
// response that names the type it answers); a state query (201) by a state (202 as a
// response). A state also travels of its own accord (202 as a request), and so does a
// result whose request did not ask for an answer (203 as a request).
//
// A message sent "unreliably" is worth something only while the devices are near: it goes
// by local delivery only, with a 15-second time-out; so does every answer.
#pragma once

#include <tuple>

#include "daemons/pairing-helpers/morrind/wire/PUProtoMessages.h"
#include "platform/messaging/peer/Definition.h"

namespace morrind {

namespace peer = platform::messaging::peer;

namespace delivery {

constexpr double kUnreliableTimeout = 15;

// Held until the device is reached, however long that takes; its answer is local.
constexpr peer::Delivery reliably() {
  peer::Delivery delivery;
  delivery.responseTimeout = kUnreliableTimeout;
  delivery.forceLocalResponse = true;
  return delivery;
}

constexpr peer::Delivery unreliably() {
  peer::Delivery delivery = reliably();
  delivery.requestTimeout = kUnreliableTimeout;
  delivery.forceLocalDelivery = true;
  return delivery;
}

// The state query is asked again and again by the passcode pane: its send is reported as
// soon as the link took it, its answer (or time-out) ends it anyway.
constexpr peer::Delivery query() {
  peer::Delivery delivery = unreliably();
  delivery.reportOnHandover = true;
  return delivery;
}

}  // namespace delivery

struct PUPeerProtocol {
  static constexpr const char* kServiceName = kPUMessagingService;

  static constexpr peer::Message<PUProtoSetShouldNotifyNextUnlock> kSetShouldNotifyNextUnlock{
      kPUTypeSetShouldNotifyNextUnlock, "setShouldNotifyNextUnlock", peer::Sender::Either, delivery::reliably()};
  static constexpr peer::Message<PUProtoStartRemoteAction, PUProtoRequestCompleted> kStartRemoteAction{
      kPUTypeStartRemoteAction, "startRemoteAction", peer::Sender::Either, delivery::unreliably(),
      kPUTypeRequestCompleted};
  static constexpr peer::Message<PUProtoRequestDisableOnlyRemoteUnlock> kRequestDisableOnlyRemoteUnlock{
      kPUTypeRequestDisableOnlyRemoteUnlock, "requestDisableOnlyRemoteUnlock", peer::Sender::Either,
      delivery::reliably()};
  static constexpr peer::Message<PUProtoRemoveLockout, PUProtoRequestCompleted> kRemoveLockout{
      kPUTypeRemoveLockout, "removeLockout", peer::Sender::Either, delivery::reliably(), kPUTypeRequestCompleted};
  static constexpr peer::Message<PUProtoDidUnlock> kDidUnlock{kPUTypeDidUnlock, "didUnlock", peer::Sender::Either,
                                                              delivery::unreliably()};
  static constexpr peer::Message<PUProtoGetPasscodeState, PUProtoPasscodeState> kGetPasscodeState{
      kPUTypeGetPasscodeState, "getPasscodeState", peer::Sender::Either, delivery::query(), kPUTypePasscodeState};
  static constexpr peer::Message<PUProtoPasscodeState> kPasscodeState{kPUTypePasscodeState, "passcodeState",
                                                                      peer::Sender::Either, delivery::reliably()};
  static constexpr peer::Message<PUProtoRequestCompleted> kRequestCompleted{
      kPUTypeRequestCompleted, "requestCompleted", peer::Sender::Either, delivery::unreliably()};

  static constexpr auto kMessages =
      std::tuple(kSetShouldNotifyNextUnlock, kStartRemoteAction, kRequestDisableOnlyRemoteUnlock, kRemoveLockout,
                 kDidUnlock, kGetPasscodeState, kPasscodeState, kRequestCompleted);
};

}  // namespace morrind
