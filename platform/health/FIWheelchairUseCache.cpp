/*
 * Keeps the wheelchair answer on the main queue, where changes reach the observers.
 */
#include "platform/health/FIWheelchairUseCache.h"

#include "platform/dispatch/Queue.h"
#include "platform/health/SMHealthStore.h"

namespace platform::health {

std::shared_ptr<FIWheelchairUseCharacteristicCache> FIWheelchairUseCharacteristicCache::create(std::shared_ptr<SMHealthStore> store) {
  auto cache = std::make_shared<FIWheelchairUseCharacteristicCache>(Private{}, std::move(store));
  // Not done in the constructor, because weak_from_this() is empty until a shared_ptr owns the
  // object.
  cache->refresh();
  return cache;
}

void FIWheelchairUseCharacteristicCache::refresh() {
  if (!store_) return;
  // Weak, so a pending request does not keep the cache alive.
  std::weak_ptr<FIWheelchairUseCharacteristicCache> weak = weak_from_this();
  store_->characteristics([weak](Dictionary characteristics, std::optional<Error> error) {
    // An error reads as false, so a failed refresh can turn an earlier yes into no.
    const bool user = !error && characteristics.get("wheelchairUse").int64Value(0) == 2;
    dispatch::Queue::main()->async([weak, user] {
      auto cache = weak.lock();
      if (!cache || cache->wheelchairUser_ == user) return;
      cache->wheelchairUser_ = user;
      for (const auto& observer : cache->observers_) observer(user);
    });
  });
}

}  // namespace platform::health
