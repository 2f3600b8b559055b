/*
 * Publishes one unowned global pointer, null at first, by release store and acquire load, so
 * readers see a constructed observer.
 */
#include "daemons/camera-isp/GMC/MathLibs/MathUtils/WorkObserver.h"

#include <atomic>

namespace GMC {

namespace {
std::atomic<WorkObserver*> gObserver{nullptr};
}

void SetWorkObserver(WorkObserver* observer) { gObserver.store(observer, std::memory_order_release); }
WorkObserver* GetWorkObserver() { return gObserver.load(std::memory_order_acquire); }

}  // namespace GMC
