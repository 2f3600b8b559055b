/*
 * Tracks which clients have a sample in one device's remote complication store, and tells
 * observers about loads and sample updates. The store's callbacks fill the set and the snapshot
 * side queries it, so a single mutex guards the set, the loaded flag, the observer list and the
 * store pointer. Load and update callbacks change state under the lock, release it, and only then
 * notify through the strong pointers that liveObservers() copies out.
 */
#include "daemons/watch-faces/snapshots/ZTKDCompanionComplicationCollection.h"

#include <algorithm>

#include "platform/watchface/ZTKNames.h"

namespace hostrand {

std::shared_ptr<ZTKDCompanionComplicationCollection> ZTKDCompanionComplicationCollection::create(
    const std::shared_ptr<ZTKDComplicationStoreCoordinator>& coordinator, const std::optional<Uuid>& device) {
  auto collection = std::make_shared<ZTKDCompanionComplicationCollection>(Private{}, device);
  if (!device || !coordinator) return collection;
  // The checkout callback holds only a weak pointer, so a checkout that completes after the last
  // owner let go neither keeps the collection alive nor touches a destroyed one.
  std::weak_ptr<ZTKDCompanionComplicationCollection> weak = collection;
  coordinator->checkoutStore(platform::watchface::ZTKComplicationColletionIdentiferRemoteComplications, device,
                             [weak](const std::shared_ptr<ZTKDComplicationStore>& store) {
                               auto self = weak.lock();
                               if (!self) return;
                               {
                                 // The lock ends with this inner block, before addObserver(): a
                                 // store that answered with complicationStoreLoad() on the same
                                 // thread would otherwise lock the non-recursive mutex twice.
                                 std::lock_guard lock(self->mutex_);
                                 self->store_ = store;
                               }
                               store->addObserver(self, std::nullopt);  // a full load
                             });
  return collection;
}

bool ZTKDCompanionComplicationCollection::hasLoaded() {
  std::lock_guard lock(mutex_);
  return loaded_;
}

bool ZTKDCompanionComplicationCollection::hasSampleForClient(const std::string& client) {
  std::lock_guard lock(mutex_);
  return clientsWithSamples_.count(client) > 0;
}

void ZTKDCompanionComplicationCollection::addObserver(const std::shared_ptr<ZTKComplicationCollectionObserver>& observer) {
  std::lock_guard lock(mutex_);
  observers_.push_back(observer);
}

void ZTKDCompanionComplicationCollection::removeObserver(
    const std::shared_ptr<ZTKComplicationCollectionObserver>& observer) {
  std::lock_guard lock(mutex_);
  // Expired entries go along with the named one, and an observer added twice is removed completely
  // by one call.
  std::erase_if(observers_, [&](const std::weak_ptr<ZTKComplicationCollectionObserver>& weak) {
    auto o = weak.lock();
    return !o || o == observer;
  });
}

// Callers notify without the lock, so an observer may call hasSampleForClient() or
// removeObserver() from its callback without deadlock. The strong pointers keep each observer
// alive until the loop is done.
std::vector<std::shared_ptr<ZTKComplicationCollectionObserver>> ZTKDCompanionComplicationCollection::liveObservers() {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<ZTKComplicationCollectionObserver>> live;
  for (const auto& weak : observers_) {
    if (auto o = weak.lock()) live.push_back(o);
  }
  return live;
}

void ZTKDCompanionComplicationCollection::complicationStoreLoad(
    const Store&, const std::map<std::string, ZTKComplicationSampleData>& sampleData, std::uint64_t) {
  {
    std::lock_guard lock(mutex_);
    // A load replaces the set, so clients missing from the new data stop counting. With a listing
    // one family and b listing none, only a is inserted.
    clientsWithSamples_.clear();
    for (const auto& [client, data] : sampleData) {
      if (!data.supportedFamilies().empty()) clientsWithSamples_.insert(client);
    }
    loaded_ = true;
  }
  for (const auto& observer : liveObservers()) observer->complicationCollectionDidLoad(*this);
}

void ZTKDCompanionComplicationCollection::complicationStoreDidUpdateSampleTemplate(const Store&, const HVKComplicationTemplate&,
                                                                                  const std::string& client, std::int64_t,
                                                                                  std::uint64_t) {
  {
    std::lock_guard lock(mutex_);
    clientsWithSamples_.insert(client);
  }
  for (const auto& observer : liveObservers()) observer->complicationCollectionDidUpdateSampleTemplateForClient(*this, client);
}

void ZTKDCompanionComplicationCollection::complicationStoreDidRemoveComplication(const Store&, const std::string& client,
                                                                                std::uint64_t) {
  // Observers are not told of a removal; it shows at the next hasSampleForClient() query.
  std::lock_guard lock(mutex_);
  clientsWithSamples_.erase(client);
}

}  // namespace hostrand
