/*
 * Ties the life of a shared underlying object to the number of live handles and spreads one
 * availability value to them. Adding or removing a handle leads through updateNeedsResource to
 * setNeedsResource, which calls createResource or destroyResource only when demand starts or ends.
 * Availability travels the other way: the manager stores it, copies it to each handle, and the
 * handle queues a notification to its owner. The code takes no locks, so it depends on callers
 * staying on the manager's queue.
 */
#include "daemons/registry/bluetooth/KXResource.h"

#include <algorithm>

#include "daemons/registry/foundation/process/ZRLog.h"

namespace quellind {

using platform::Error;

bool sameError(const std::optional<Error>& a, const std::optional<Error>& b) {
  if (a.has_value() != b.has_value()) return false;
  // Past the first test both are set or both are empty, so an empty a means two empty errors,
  // which count as equal.
  return !a || *a == *b;
}

std::optional<std::string> KXResourceManager::stringForResourceAvailability(std::uint64_t availability) {
  switch (availability) {
    case 0: return "KXResourceAvailabilityResourceIsBecomingAvailable";
    case 1: return "KXResourceAvailabilityResourceIsAvailable";
    case 2: return "KXResourceAvailabilityResourceWillNotBecomeAvailable";
    default: return std::nullopt;
  }
}

// ---- KXResource ----

KXResource::KXResource(std::shared_ptr<KXResourceManager> manager, std::weak_ptr<KXResourceOwnerDelegate> owner)
    : owner_(std::move(owner)), manager_(std::move(manager)) {
  // This handle is not tracked until its constructor has returned, so the first handle of a
  // manager logs a count of 0.
  KXLifecycleLog().debug("init %@[%p] manager refcount = %ld", className(), static_cast<const void*>(this),
                         manager_->referenceCounter());
}

KXResource::~KXResource() {
  KXLifecycleLog().debug("dealloc %@[%p] manager refcount = %ld %@", className(), static_cast<const void*>(this),
                         manager_->referenceCounter(), invalidated_ ? "[INVALIDATED]" : "");
  // By now weak pointers to this handle have expired, so only its address is passed on. An
  // invalidated handle was already removed and must not be removed again.
  if (!invalidated_) manager_->removeResource(this, true);
}

void KXResource::invalidate() {
  if (invalidated_) return;
  // Set before the removal so that notifications already queued for this handle are dropped when
  // they run.
  invalidated_ = true;
  KXLifecycleLog().debug("invalidated %@[%p]", className(), static_cast<const void*>(this));
  manager_->removeResource(this, false);
}

void KXResource::setAvailability(KXResourceAvailability availability, const std::optional<Error>& error) {
  if (availability == availability_ && sameError(error, error_)) return;
  availability_ = availability;
  error_ = error;
  // The block reads the fields when it runs, not when it was queued. If availability goes 0, 1, 0
  // before the queue turns, the owner is called twice and sees 0 both times. The owner is also
  // looked up then, so one set in the meantime gets the call.
  manager_->queue()->async([self = shared_from_this()] {
    if (self->invalidated_) return;
    auto owner = self->owner_.lock();
    if (!owner) return;
    KXLibraryLog().debug("Resource %@ calling resourceAvailabilityDidChange: with %@[%@] on %@[%p]",
                         self->className(),
                         KXResourceManager::stringForResourceAvailability(static_cast<std::uint64_t>(self->availability_)),
                         self->error_, "owner", static_cast<const void*>(owner.get()));
    owner->resourceAvailabilityDidChange(self);
  });
}

// ---- KXResourceManager ----

KXResourceManager::KXResourceManager(std::shared_ptr<platform::dispatch::Queue> queue) : queue_(std::move(queue)) {
  KXLifecycleLog().debug("init %@[%p]", "KXResourceManager", static_cast<const void*>(this));
}

KXResourceManager::~KXResourceManager() {
  KXLifecycleLog().debug("dealloc %@[%p]", "KXResourceManager", static_cast<const void*>(this));
}

std::shared_ptr<KXResource> KXResourceManager::makeResource(std::weak_ptr<KXResourceOwnerDelegate> owner) {
  return std::make_shared<KXResource>(shared_from_this(), std::move(owner));
}

std::shared_ptr<KXResource> KXResourceManager::newResourceWithDelegate(std::weak_ptr<KXResourceOwnerDelegate> owner) {
  auto resource = makeResource(std::move(owner));
  trackResource(resource);
  // The hook runs after tracking, so an override finds the handle counted and the underlying
  // object already requested.
  resourceWasAdded(resource);
  return resource;
}

void KXResourceManager::trackResource(const std::shared_ptr<KXResource>& resource) {
  if (!resource) return;
  for (const auto& entry : resources_) {
    // An expired entry with the same address belongs to a dead handle whose memory was reused, so
    // it is no duplicate.
    if (entry.address == resource.get() && !entry.resource.expired()) {
      KXLibraryLog().error("%@[%p]: Avoiding a duplicate resource pointer (Crazy!)", className(),
                           static_cast<const void*>(this));
      return;
    }
  }
  resources_.push_back({resource.get(), resource});
  std::erase_if(resources_, [](const Entry& e) { return e.resource.expired(); });
  // The entry must be in the list before this call, since the count decides whether createResource
  // runs.
  updateNeedsResource();
  // Needed for handles that join later: createResource does not run again for a second handle, so
  // it takes the current value here. For a first handle that createResource has already updated,
  // the equal value is ignored.
  resource->setAvailability(availability_, error_);
}

std::int64_t KXResourceManager::referenceCounter() const {
  return std::count_if(resources_.begin(), resources_.end(), [](const Entry& e) { return !e.resource.expired(); });
}

void KXResourceManager::updateNeedsResource() { setNeedsResource(referenceCounter() > 0); }

void KXResourceManager::setNeedsResource(bool needs) {
  // Only a change of demand acts: counts going 0, 1, 2, 1, 0 create once and destroy once. The
  // flag is stored before the hooks run, so a nested call with the same value returns here.
  if (needs == needsResource_) return;
  needsResource_ = needs;
  // Resetting me_ below may release the last other reference to the manager, which must outlive
  // this function.
  auto keep = shared_from_this();
  if (needs) {
    me_ = keep;
    createResource();
  } else {
    destroyResource();
    me_.reset();
  }
}

void KXResourceManager::removeResource(const KXResource* resource, bool async) {
  // Capturing self keeps the manager alive until queued work has run, even when the dying handle
  // was its last holder. If a new handle is tracked before that turn, the count is 1 when the work
  // runs and the underlying object survives.
  auto work = [self = shared_from_this(), resource, async] {
    if (async) {
      // The handle is gone and its entry reads as empty; its address may already belong to
      // a new handle, so nothing is matched by address here.
      std::erase_if(self->resources_, [](const Entry& e) { return e.resource.expired(); });
    } else {
      // Matching by address is sound on this path because the handle being invalidated still
      // exists, so no other handle can share its address.
      auto it = std::find_if(self->resources_.begin(), self->resources_.end(),
                             [resource](const Entry& e) { return e.address == resource; });
      if (it != self->resources_.end()) self->resources_.erase(it);
    }
    self->updateNeedsResource();
    self->resourceWasRemoved();
  };
  if (async) {
    queue_->async(std::move(work));
  } else {
    work();
  }
}

void KXResourceManager::setAvailability(KXResourceAvailability availability, const std::optional<Error>& error) {
  if (availability == availability_ && sameError(error, error_)) return;
  // Both fields are stored before the fan-out, which copies them from the manager to the handles.
  availability_ = availability;
  error_ = error;
  if (error) KXLibraryLog().error("************ Resource manager %@ reported an error %@", className(), *error);
  updateResourceAvailability();
}

void KXResourceManager::updateResourceAvailability() {
  enumerateResourcesWithBlock([this](const std::shared_ptr<KXResource>& r) { r->setAvailability(availability_, error_); });
}

void KXResourceManager::enumerateResourcesWithBlock(
    const std::function<void(const std::shared_ptr<KXResource>&)>& block) const {
  // Working from a list of strong references lets the block add, release or invalidate handles
  // while resources_ changes underneath.
  std::vector<std::shared_ptr<KXResource>> live;
  for (const auto& entry : resources_) {
    if (auto r = entry.resource.lock(); r && !r->invalidated()) live.push_back(std::move(r));
  }
  for (const auto& r : live) block(r);
}

void KXResourceManager::invalidate() {
  invalidated_ = true;
  KXLifecycleLog().debug("invalidated %@[%p]", className(), static_cast<const void*>(this));
  // Invalidating the last handle clears me_ synchronously, so the manager holds itself until the
  // loop is over.
  auto keep = shared_from_this();
  enumerateResourcesWithBlock([](const std::shared_ptr<KXResource>& r) { r->invalidate(); });
}

void KXResourceManager::createResource() { KXLibraryLog().debug("Creating resource for %@", className()); }

void KXResourceManager::destroyResource() {
  // Back to 0 so that the next first handle does not inherit an availability of 1 from the object
  // being released.
  setAvailability(kKXBecomingAvailable, std::nullopt);
  KXLibraryLog().debug("Destroying resource for %@", className());
}

std::shared_ptr<KXResource> KXNullResourceManager::makeResource(std::weak_ptr<KXResourceOwnerDelegate> owner) {
  return std::make_shared<KXNullResource>(shared_from_this(), std::move(owner));
}

void KXNullResourceManager::createResource() {
  KXResourceManager::createResource();
  // There is nothing to wait for, so the value becomes 1 during creation; the first owner still
  // hears of it through the queue.
  setAvailability(kKXAvailable, std::nullopt);
}

}  // namespace quellind
