/*
 * Reaches the active-device assertions on their own queue with a bounded wait, and logs an error
 * when it runs out.
 */
#include "daemons/registry/seams/ZRDaemonContext.h"

#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/foundation/queues/ZRQueue.h"

namespace quellind {

void ZRDaemonContext::onAssertionQueue(const std::function<void()>& block) const {
  if (!ZRRunOnQueueWithin(assertionQueue, kAssertionHopTimeoutSeconds, block)) {
    ZRDaemonLog().error("The active-device assertions did not answer within %1.1f seconds", kAssertionHopTimeoutSeconds);
  }
}

void ZRDaemonContext::withActiveDeviceAssertions(const std::function<void(ZRActiveDeviceAssertions&)>& block) const {
  // The local copy keeps the assertions alive through the hop, even if the seam is replaced
  // meanwhile.
  auto assertions = seams.assertions;
  if (!assertions) return;
  onAssertionQueue([&] { block(*assertions); });
}

}  // namespace quellind
