// The compatibility state as the pairing state machine publishes it and asks about it; the
// daemon's compatibility keeper is the one implementation outside tests.
//
// Contract:
// - Every call is made on the registry daemon queue.
// - No call blocks: what goes to the wrist device or the messaging service is queued.
#pragma once

#include <cstdint>

#include "platform/registry/RegistryNames.h"

namespace quellind {

class ZRCompatibilityPublisher {
 public:
  virtual ~ZRCompatibilityPublisher() = default;
  // Publishes the state-machine state and the compatibility state.
  virtual void notifyStateChanged() = 0;
  // Tells the wrist device which compatibility state to enter.
  virtual void requestKivraTransitionToCompatibilityState(platform::registry::ZRCompatibilityState state) = 0;
  // The highest pairing compatibility version the phone accepts.
  virtual std::int64_t maxPairingCompatibilityVersion() const = 0;
  // Sends the legacy-version compatibility message when the peer needs it.
  virtual void pushVersion4CompatibilityMessageIfNeeded() = 0;
};

}  // namespace quellind
