// The relevancy service's messages, as the phone's pass agent and the wrist device bind
// them: the phone sends the relevant passes (type 1) and word that a list is on its way
// (type 2); the wrist device asks for them (type 3). Nothing is answered. Both of the
// phone's messages go only over the direct link, past the link's throttle, and a newer one
// replaces one of its kind still waiting in the link: the wrist device wants only the newest.
#pragma once

#include <tuple>

#include "platform/messaging/peer/Definition.h"
#include "platform/passes/ZQBProtoRecords.h"

namespace platform::passes {

namespace peer = platform::messaging::peer;

constexpr peer::Delivery ZQBRelevancyDelivery(const char* queueOne, double timeoutSeconds) {
  peer::Delivery delivery;
  delivery.requestTimeout = timeoutSeconds;
  delivery.forceLocalDelivery = true;
  delivery.bypassPrognel = true;
  delivery.queueOne = queueOne;
  return delivery;
}

struct ZQBRelevancyProtocol {
  static constexpr const char* kServiceName = kZQBRelevancyServiceName;
  static constexpr peer::Message<ZQBProtoRelevantPassesRequest> kRelevantPasses{
      kZQBRelevancyMessageRelevantPasses, "relevantPasses", peer::Sender::Phone,
      ZQBRelevancyDelivery("relevancyQueueOne", 0)};
  // A notice that goes stale fast: the service drops it after 2 s.
  static constexpr peer::Message<ZQBProtoRelevantPassesPendingRequest> kRelevantPassesPending{
      kZQBRelevancyMessageRelevantPassesPending, "relevantPassesPending", peer::Sender::Phone,
      ZQBRelevancyDelivery("relevancyPendingQueueOne", 2.0)};
  static constexpr peer::Message<ZQBProtoRelevantPassesNeededRequest> kRelevantPassesNeeded{
      kZQBRelevancyMessageRelevantPassesNeeded, "relevantPassesNeeded", peer::Sender::Device};
  static constexpr auto kMessages = std::tuple(kRelevantPasses, kRelevantPassesPending, kRelevantPassesNeeded);
};

}  // namespace platform::passes
