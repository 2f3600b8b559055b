/*
 * Keeps at most one active-device assertion, known by its identifier string: take stores the
 * string it is handed, and release gives it back through the same context.
 */
#include "daemons/registry/core/records/ZRInitialSyncAssertion.h"

#include <utility>

namespace quellind {

void ZRInitialSyncAssertion::take(const platform::Uuid& pairingID) {
  auto context = context_.lock();
  if (identifier_ || !context) return;
  std::string taken;
  context->withActiveDeviceAssertions([&](ZRActiveDeviceAssertions& assertions) {
    taken = assertions.takeAssertionForPairingID(pairingID, 0, kProcessName);
  });
  if (!taken.empty()) identifier_ = std::move(taken);
}

void ZRInitialSyncAssertion::release() {
  // Emptied before the context is checked, so the identifier is forgotten even when the context is
  // gone.
  auto identifier = std::exchange(identifier_, std::nullopt);
  auto context = context_.lock();
  if (!identifier || !context) return;
  context->withActiveDeviceAssertions(
      [&](ZRActiveDeviceAssertions& assertions) { assertions.releaseAssertionWithIdentifier(*identifier); });
}

}  // namespace quellind
