/*
 * Hands closures to a dispatch queue, at once or after a delay, using the main queue where the
 * caller names none. A queue passed in is dereferenced directly, so it must not be null.
 */
#include "apps/calculator/engine/Values.h"

namespace calculator {

void async(platform::dispatch::Block closure) { platform::dispatch::Queue::main()->async(std::move(closure)); }
void async(const std::shared_ptr<platform::dispatch::Queue>& queue, platform::dispatch::Block closure) {
  queue->async(std::move(closure));
}
void after(double delaySeconds, platform::dispatch::Block closure) {
  platform::dispatch::Queue::main()->after(delaySeconds, std::move(closure));
}
void after(double delaySeconds, const std::shared_ptr<platform::dispatch::Queue>& queue,
           platform::dispatch::Block closure) {
  queue->after(delaySeconds, std::move(closure));
}

}  // namespace calculator
