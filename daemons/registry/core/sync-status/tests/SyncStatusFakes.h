// Fakes of what the sync status publishers stand on: the messaging service's local sync
// notices, the coordinator's initial-sync state and the power management.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/core/sync-status/ZRPrognelSyncNotifier.h"
#include "daemons/registry/core/sync-status/ZRSyncPowerAssertion.h"

namespace quellind::testing {

class RecordingSink final : public ZRLocalSyncNoticeSink {
 public:
  void initialLocalSyncStarted() override { notices.push_back("initialStarted"); }
  void initialLocalSyncCompleted() override { notices.push_back("initialCompleted"); }
  void localPairingReunionSyncStarted() override { notices.push_back("reunionStarted"); }
  void localPairingReunionSyncCompleted() override { notices.push_back("reunionCompleted"); }
  std::vector<std::string> notices;
};

// Answers only when the test says so.
class FakeSyncState final : public ZRInitialSyncStateSource {
 public:
  void requestSyncStateForPairingIdentifier(const platform::Uuid& pairingID, Completion completion) override {
    asked.push_back(pairingID);
    pending.push_back(std::move(completion));
  }
  void answer(bool completed, std::optional<platform::Error> error = std::nullopt) {
    auto waiting = std::move(pending);
    pending.clear();
    for (auto& completion : waiting) completion(completed, error);
  }
  std::vector<platform::Uuid> asked;
  std::vector<Completion> pending;
};

class FakePowerManagement final : public ZRPowerManagement {
 public:
  platform::Result<platform::launch::PowerAssertionId> createAssertion(const platform::Dictionary&) override {
    ++created;
    return platform::launch::PowerAssertionId{7};
  }
  platform::Status releaseAssertion(platform::launch::PowerAssertionId) override { return platform::ok(); }
  int created = 0;
};

}  // namespace quellind::testing
