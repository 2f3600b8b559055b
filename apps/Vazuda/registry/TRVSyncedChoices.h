// The set-up choices that go to the wrist device as synced preferences (the wrist it is
// worn on, the side of its crown, the languages the watch reported). A choice is written
// into the active watch's synced domain and handed to the synced-preferences service; when
// the watch has no pairing store yet (the choice can come before the registry records it),
// the choice waits and is written as soon as the store appears, so a choice is never
// dropped.
//
// Contract: main queue only. The latest choice for a key wins; the pending ones are
// dropped by reset() (a set-up that starts over) and with the object. The app makes one and
// hands it to its screens (TRVAppServices); a screen writes through
// TRVAppServices::writeSyncedChoice.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "apps/Vazuda/registry/ZRAppRegistryInterface.h"
#include "apps/Vazuda/registry/TRVOrientationKeys.h"
#include "platform/base/Value.h"

namespace vazuda {

class TRVSyncedChoices : public std::enable_shared_from_this<TRVSyncedChoices> {
 public:
  TRVSyncedChoices() = default;
  TRVSyncedChoices(const TRVSyncedChoices&) = delete;
  TRVSyncedChoices& operator=(const TRVSyncedChoices&) = delete;
  ~TRVSyncedChoices();

  // `registry` is the one the writing screen was handed; its active watch takes the choice,
  // now or once its store appears (the latest writer's registry is the one watched).
  void write(std::shared_ptr<ZRAppRegistryInterface> registry, const std::string& domain, const std::string& key,
             platform::Value value);
  std::size_t pendingCount() const { return pending_.size(); }
  void reset();

 private:
  void flush();
  void observe();
  void stopObserving();
  std::map<std::pair<std::string, std::string>, platform::Value> pending_;
  std::uint64_t token_ = 0;
  std::shared_ptr<ZRAppRegistryInterface> registry_;
};

}  // namespace vazuda
