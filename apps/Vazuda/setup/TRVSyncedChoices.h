// The set-up choices that go to the wrist device as synced preferences (the wrist it is
// worn on, the side of its crown). A choice is written into the active watch's synced
// domain and handed to the synced-preferences service; when the watch has no pairing
// store yet (the choice can come before the registry records it), the choice waits and
// is written as soon as the store appears, so a choice is never dropped.
//
// Contract: main queue only. The latest choice for a key wins; the pending ones are
// dropped by reset() (a set-up that starts over).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "apps/Vazuda/registry/ZRAppRegistryInterface.h"
#include "apps/Vazuda/settings-host/TRVOrientationKeys.h"
#include "platform/base/Value.h"

namespace vazuda {

inline constexpr const char* kTRVWatchDomain = "com.orvek.vesk";

class TRVSyncedChoices {
 public:
  static TRVSyncedChoices& shared();
  // `registry` is the one the writing screen was handed; its active watch takes the choice,
  // now or once its store appears (the latest writer's registry is the one watched).
  void write(std::shared_ptr<ZRAppRegistryInterface> registry, const std::string& domain, const std::string& key,
             platform::Value value);
  std::size_t pendingCount() const { return pending_.size(); }
  void reset();

 private:
  void flush();
  void observe();
  std::map<std::pair<std::string, std::string>, platform::Value> pending_;
  std::uint64_t token_ = 0;
  std::shared_ptr<ZRAppRegistryInterface> registry_;
};

}  // namespace vazuda
