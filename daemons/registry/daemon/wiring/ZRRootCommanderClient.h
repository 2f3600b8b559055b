// The root helper's client as the daemon's root commander seam.
//
// All calls are made on the registry daemon queue, as for every seam.
#pragma once

#include <memory>

#include "daemons/registry/seams/ZRDaemonSeams.h"
#include "daemons/registry/roothelper/ZRRootCommander.h"

namespace quellind {

// Answers are handled on `queue` (the registry daemon queue); failures of the
// fire-and-forget requests are logged.
class ZRRootCommanderClient final : public ZRRootCommanding {
 public:
  ZRRootCommanderClient(std::shared_ptr<ZRRootCommander> commander, std::shared_ptr<platform::dispatch::Queue> queue)
      : commander_(std::move(commander)), queue_(std::move(queue)) {}
  void cleanupPairedStoreWithUUIDs(const std::vector<platform::Uuid>& keep, std::uint64_t index) override;
  void enableVeskDaemonsWithBool(bool enable,
                                 std::function<void(const std::optional<platform::Error>&)> completion) override;
  void deletePairedStoreWithUUID(const platform::Uuid& storeUUID) override;
  platform::Result<platform::Data> backupHash() override { return commander_->backupHash(); }

 private:
  std::shared_ptr<ZRRootCommander> commander_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
};

}  // namespace quellind
