/*
 * Answers local-pairing requests with a fixed failure, keeping no state and contacting nothing.
 * Each method wraps its completion in a block and hands it to answer(), which picks the queue; the
 * block builds the error through absent() when it runs. The blocks capture a copy of the
 * completion and not the service object, so a pending answer does not depend on the object's
 * lifetime.
 */
#include "daemons/registry/core/records/ZRAbsentRVXLocalPairingService.h"

#include <functional>
#include <utility>

#include "platform/messaging/RVXTypes.h"

namespace quellind {

using platform::Uuid;
namespace msg = platform::messaging;
using QueuePtr = ZRRVXLocalPairingService::QueuePtr;

namespace {

platform::Error absent() { return msg::makeRVXError(msg::kRVXErrorLinkUnavailable, "no messaging service"); }

// Going through async keeps the completion off the caller's stack, so a caller holding a lock is
// not re-entered from within its own call.
void answer(const QueuePtr& queue, std::function<void()> block) {
  (queue ? queue : platform::dispatch::Queue::global(platform::dispatch::QoS::UserInitiated))->async(std::move(block));
}

}  // namespace

void ZRAbsentRVXLocalPairingService::RVXLocalPairingGetPairedDevicesWithCompletionBlock(
    msg::RVXDeviceUUIDsCompletion completion, QueuePtr queue) {
  // The list is empty because of the error, so callers must check the error before reading it as
  // "no devices paired".
  answer(queue, [completion] { completion({}, absent()); });
}

void ZRAbsentRVXLocalPairingService::RVXLocalPairingGetPairingDevicesWithCompletionBlock(
    msg::RVXDeviceUUIDsCompletion completion, QueuePtr queue) {
  answer(queue, [completion] { completion({}, absent()); });
}

void ZRAbsentRVXLocalPairingService::RVXLocalPairingDeletePairedDevice(const Uuid&, msg::RVXCompletion completion,
                                                                       QueuePtr queue) {
  // The UUID is ignored, so even an unknown device gets this error.
  answer(queue, [completion] { completion(absent()); });
}

void ZRAbsentRVXLocalPairingService::RVXLocalPairingAddPairedDevice(const Uuid&, msg::RVXCompletion completion,
                                                                    QueuePtr queue) {
  answer(queue, [completion] { completion(absent()); });
}

void ZRAbsentRVXLocalPairingService::RVXLocalPairingSetupCompletedForPairedDevice(const std::optional<Uuid>&,
                                                                                  msg::RVXCompletion completion,
                                                                                  QueuePtr queue) {
  // An empty optional and a real UUID get the same answer.
  answer(queue, [completion] { completion(absent()); });
}

void ZRAbsentRVXLocalPairingService::RVXLocalPairingConnectPairedDevice(const std::optional<Uuid>&,
                                                                        msg::RVXCompletion completion, QueuePtr queue) {
  answer(queue, [completion] { completion(absent()); });
}

void ZRAbsentRVXLocalPairingService::RVXGetPairedDevicesWithCompletionBlock(msg::RVXPairedIDsCompletion completion,
                                                                            QueuePtr queue) {
  answer(queue, [completion] { completion({}, absent()); });
}

}  // namespace quellind
