/*
 * Answers inside the call itself, on the caller's thread and whatever the timeout, so a caller
 * must have its own state ready before it asks.
 */
#include "daemons/registry/core/switching/ZRNoLastChanceSync.h"

#include "platform/registry/Support.h"

namespace quellind {

void ZRNoLastChanceSync::waitForLastChanceSync(
    const platform::Uuid& pairingID, double,
    std::function<void(bool synced, const std::optional<platform::Error>& error)> completion) {
  platform::registry::ZRDaemonLog().log("No last chance sync with %{public}@: no health store", pairingID.string());
  if (completion) completion(false, std::nullopt);
}

}  // namespace quellind
