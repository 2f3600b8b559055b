/*
 * Forwards the daemon's root requests to the commander it holds, passing the registry queue along
 * with the requests that have a completion.
 */
#include "daemons/registry/daemon/wiring/ZRRootCommanderClient.h"

#include "daemons/registry/foundation/process/ZRLog.h"

namespace quellind {

using platform::Uuid;

void ZRRootCommanderClient::cleanupPairedStoreWithUUIDs(const std::vector<Uuid>& keep, std::uint64_t index) {
  // The index is captured so that a failure in the log can be matched to its clean-up request.
  commander_->cleanupPairedStoreWithUUIDs(keep, index, queue_, [index](const std::optional<platform::Error>& error) {
    if (error) ZRDaemonLog().error("Paired-store clean-up %llu failed: %@", index, *error);
  });
}

void ZRRootCommanderClient::enableVeskDaemonsWithBool(
    bool enable, std::function<void(const std::optional<platform::Error>&)> completion) {
  // The outcome goes to the caller's completion; nothing is logged here.
  commander_->enableVeskDaemonsWithBool(enable, queue_, std::move(completion));
}

void ZRRootCommanderClient::deletePairedStoreWithUUID(const Uuid& storeUUID) {
  commander_->deletePairedStoreWithUUID(storeUUID, nullptr, {});
}

}  // namespace quellind
