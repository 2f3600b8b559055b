/*
 * Logs the two misuses of a SharedInstance slot as faults; the template calls these after letting
 * go of its mutex, so logging never runs under the slot's lock.
 */
#include "platform/launch/SharedInstance.h"

#include "platform/log/Log.h"

namespace platform::launch::detail {

namespace {
const log::Logger& logger() { return log::Logger::get("platform.launch", "shared-instance"); }
}  // namespace

void reportSharedInstanceMissing(const std::string& name) {
  logger().fault("%{public}@ was asked for before its daemon made it (or after it let it go)", name);
}

void reportSharedInstanceSetTwice(const std::string& name) {
  logger().fault("%{public}@ was made a second time while the first lives; the first stays", name);
}

}  // namespace platform::launch::detail
