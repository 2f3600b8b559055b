// One typed definition per peer protocol (the messages one named messaging service carries
// between a phone daemon and the wrist device), from which both ends bind.
//
// How a peer protocol is written:
// - Keep the records in the daemon's wire/ folder, and beside them the protocol: a struct
//   with its service name, one constexpr Message per message type, and the table of them:
//
//     struct ChimeProtocol {
//       static constexpr const char* kServiceName = "com.example.private.chime";
//       // type 0: a ring the phone asks for, answered with what the device did
//       static constexpr peer::Message<ChimeRing, ChimeRang> kRing{0, "ring", peer::Sender::Phone};
//       // type 1: the device's note, never answered
//       static constexpr peer::Message<ChimeNote> kNote{1, "note", peer::Sender::Device};
//       static constexpr auto kMessages = std::tuple(kRing, kNote);
//     };
//
//   Each message is its type number, its request record, its response record when it is
//   answered, who sends the request (the other side binds its handler), its delivery
//   options (priority, the time-outs the messaging service applies to the request and to its
//   response, and how the service carries it: local delivery only or through the cloud
//   too, past the prognel, one waiting at most under a queue-one name, reported once
//   handed over), and, when its answer travels under a type of its own, that type (several
//   requests may share one answer type; the answer then names what it answers in its
//   record, and one onAnswer() takes all those no request waits for). Records are protobuf records
//   (platform/protobuf/Codable.h) or records with a reader and a writer of their own
//   (Record.h).
// - Each end makes a peer::Endpoint<Protocol> (platform/messaging/peer/Endpoint.h) for its
//   side, binds one handler per message it receives (unbound() names those it left out) and
//   sends through request(), which matches the answer to its request (Matcher.h).
// - Answers are matched to their requests by identifier (Endpoint::request). A protocol
//   whose peer matches answers by their kind posts its requests (post()) and takes the
//   answers in onAnswer(); one whose peer waits for an answer to every request says how a
//   request that does not decode is answered (onUndecodable()). One whose answers are
//   messages of their own that repeat an ID of the request's record waits on the
//   endpoint's matcher under that ID (Endpoint::matcher(); the pass agent's remote
//   administration does).
// - A service that carries several applications' traffic names each message's application
//   by its sub-service (Envelope::subService). A send names it in a PerSend (Endpoint.h),
//   with what else that send chooses of its own: its identifier, a queue-one name, cloud
//   delivery, the receiving process's acknowledgement. When the application on the phone
//   matches the answers to its requests, the daemon posts them and hands the answers over
//   from onAnswer(); a request the application answers is answered later through
//   Endpoint::respondTo() under its identifier and sub-service (TethrixPeerProtocol.h in
//   zelmod's wire/).
// - A service with a twin of other protection (a class D one) is a definition of its own.
// - A service whose messages are dictionaries that name their type under a key of their own
//   (the update relay's "MessageType") numbers its messages in the table only, takes a
//   dictionary record (encode() and decode() of a property list), and its transport finds
//   the message by the name before handing it to the endpoint (SUBPeerProtocol.h in the
//   update relay's Common/).
// - The test of every peer definition (tests/peers) binds both ends of each protocol, so a
//   protocol that is not in its table fails there.
//
// How a daemon speaks one:
// - It makes its end in a function of its own, makeEndpoint(weak daemon, queue), binding each
//   handler with peer::weakly(daemon, &Daemon::handler), so that the table test can make it
//   without a link; start() opens the messaging service and attaches the endpoint to it
//   (peer::attach, RVXTransport.h). A part of a daemon that only sends some messages of a
//   service another part serves attaches only their answers (peer::attachAnswers), and
//   answers a request it knows only by identifier through Endpoint::respondTo().
// - A service whose daemon reaches it through a center of its own (the media remote's
//   message center) attaches there instead (media::attachToCenter,
//   platform/media/MediaPeerTransport.h); the center keeps its delivery report.
// - It stays the service's delegate for what the endpoint does not carry (devices, files)
//   and hands a failed send report or the service's time-out to Endpoint::fail().
// - wrist-sim's side of it holds a PeerSide<Protocol> (tools/wrist-sim/PeerSide.h) and hands
//   it the messages of the service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>

namespace platform::messaging::peer {

enum class Side { Phone, Device };
// Who sends a message's request; the other side (or both, for Either) handles it.
enum class Sender { Phone, Device, Either };

constexpr bool receives(Side side, Sender sender) {
  if (sender == Sender::Either) return true;
  return side == Side::Phone ? sender == Sender::Device : sender == Sender::Phone;
}

struct Delivery {
  // The priority the phone sends with, and the one the device sends with.
  std::int64_t priority = 200;
  std::int64_t devicePriority = 200;
  // The messaging service's time-out of the request, and of the response that answers it;
  // 0 leaves the service's own.
  double requestTimeout = 0;
  double responseTimeout = 0;
  // Sent only while the device is reached directly, never through the cloud.
  bool forceLocalDelivery = false;
  // Not held back while the phone's link is throttled.
  bool bypassPrognel = false;
  // May reach the device through the cloud when it is not near.
  bool allowCloudDelivery = false;
  // A newer request under this name replaces one still waiting in the link; null: none.
  const char* queueOne = nullptr;
  // The answer, too, is sent only while the device is reached directly.
  bool forceLocalResponse = false;
  // The send is reported as soon as the link took it, not once the device acknowledged
  // it: for a request its answer or time-out ends anyway.
  bool reportOnHandover = false;
};

// The record of a message that is never answered.
struct NoResponse {};

template <class RequestRecord, class ResponseRecord = NoResponse>
struct Message {
  using Request = RequestRecord;
  using Response = ResponseRecord;
  static constexpr bool kAnswered = !std::is_same_v<ResponseRecord, NoResponse>;

  std::uint16_t type;
  const char* name;
  Sender sender = Sender::Either;
  Delivery delivery = {};
  // The type its answer travels under, for a protocol whose answers are messages of their
  // own (a state answering a query); negative: the request's own.
  std::int32_t responseType = -1;

  constexpr std::uint16_t answerType() const {
    return responseType < 0 ? type : static_cast<std::uint16_t>(responseType);
  }
};

namespace internal {
template <class T>
struct IsMessage : std::false_type {};
template <class Q, class R>
struct IsMessage<Message<Q, R>> : std::true_type {};
}  // namespace internal

template <class Def>
concept Protocol = requires {
  { Def::kServiceName } -> std::convertible_to<const char*>;
  std::tuple_size<std::remove_cvref_t<decltype(Def::kMessages)>>::value;
};

// Calls f(message) for each message of the protocol, in table order.
template <Protocol Def, class F>
constexpr void forEachMessage(F&& f) {
  std::apply([&](const auto&... message) { (f(message), ...); }, Def::kMessages);
}

}  // namespace platform::messaging::peer
