#include "daemons/registry/core/switching/ZRRVXLocalPairingSwitching.h"

#include "platform/messaging/RVXLocalPairing.h"

namespace quellind {

void ZRRVXLocalPairingSwitching::switchActivePairedDevice(const platform::Uuid& bluetoothID,
                                                          ZRSwitchCompletion completion) {
  platform::messaging::RVXLocalPairingSwitchActivePairedDevice(bluetoothID, std::move(completion), queue_);
}

}  // namespace quellind
