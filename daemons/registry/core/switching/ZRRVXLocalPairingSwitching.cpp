/*
 * One variant hands the completion and its delivery queue to the messaging library; the other runs
 * the completion on the caller's stack, before the call returns.
 */
#include "daemons/registry/core/switching/ZRRVXLocalPairingSwitching.h"

#include "platform/messaging/RVXLocalPairing.h"

namespace quellind {

void ZRRVXLocalPairingSwitching::switchActivePairedDevice(const platform::Uuid& bluetoothID,
                                                          ZRSwitchCompletion completion) {
  platform::messaging::RVXLocalPairingSwitchActivePairedDevice(bluetoothID, std::move(completion), queue_);
}

void ZRUnavailableRVXSwitching::switchActivePairedDevice(const platform::Uuid&, ZRSwitchCompletion completion) {
  // Calling an empty std::function throws, so a missing completion is skipped.
  if (completion) {
    completion(platform::Error::withDescription("com.orvek.VeskRegistry", 5, "messaging service not available"));
  }
}

}  // namespace quellind
