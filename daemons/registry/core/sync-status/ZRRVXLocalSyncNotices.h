// The local sync notices as the messaging link service takes them: one notice per call,
// for all services. The reunion notices' answers only matter to the log.
#pragma once

#include <memory>

#include "daemons/registry/core/sync-status/ZRPrognelSyncNotifier.h"
#include "platform/dispatch/Queue.h"

namespace quellind {

class ZRRVXLocalSyncNotices final : public ZRLocalSyncNoticeSink {
 public:
  // `queue` is where the reunion notices' answers arrive (a global queue when empty).
  explicit ZRRVXLocalSyncNotices(std::shared_ptr<platform::dispatch::Queue> queue = nullptr)
      : queue_(std::move(queue)) {}
  void initialLocalSyncStarted() override;
  void initialLocalSyncCompleted() override;
  void localPairingReunionSyncStarted() override;
  void localPairingReunionSyncCompleted() override;

 private:
  std::shared_ptr<platform::dispatch::Queue> queue_;
};

}  // namespace quellind
