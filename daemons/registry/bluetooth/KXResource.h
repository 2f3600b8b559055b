// Reference-counted handles on shared Bluetooth work.
//
// An owner asks a KXResourceManager for a handle (a KXResource). The manager creates its
// underlying object when the first live handle appears and releases it when the last one
// goes; it has one availability (with an optional error) that it copies to every handle,
// and each handle tells its owner when its copy changes.
//
// Contract:
// - A manager and its handles are touched on the manager's serial queue only. Owner
//   notifications are queued there, so an owner is never called back from inside the call
//   that changed the availability.
// - A handle holds its manager strongly and its owner weakly; the manager holds its
//   handles weakly and itself strongly while it has live handles.
// - Releasing a handle removes it on the queue (so the last release destroys the
//   underlying object one queue turn later); invalidate() removes it at once, so the
//   underlying object may be destroyed before invalidate() returns.
// - An invalidated handle is never notified again and is skipped by every fan-out.
// - An unchanged availability with an equal error notifies nobody.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/dispatch/Queue.h"

namespace quellind {

enum class KXResourceAvailability : std::uint64_t {
  KXResourceAvailabilityResourceIsBecomingAvailable = 0,
  KXResourceAvailabilityResourceIsAvailable = 1,
  KXResourceAvailabilityResourceWillNotBecomeAvailable = 2,
};
inline constexpr KXResourceAvailability kKXBecomingAvailable =
    KXResourceAvailability::KXResourceAvailabilityResourceIsBecomingAvailable;
inline constexpr KXResourceAvailability kKXAvailable = KXResourceAvailability::KXResourceAvailabilityResourceIsAvailable;
inline constexpr KXResourceAvailability kKXWillNotBecomeAvailable =
    KXResourceAvailability::KXResourceAvailabilityResourceWillNotBecomeAvailable;

class KXResource;
class KXResourceManager;

// What an owner of a handle may implement.
class KXResourceOwnerDelegate {
 public:
  virtual ~KXResourceOwnerDelegate() = default;
  virtual void resourceAvailabilityDidChange(const std::shared_ptr<KXResource>& /*resource*/) {}
};

class KXResource : public std::enable_shared_from_this<KXResource> {
 public:
  KXResource(std::shared_ptr<KXResourceManager> manager, std::weak_ptr<KXResourceOwnerDelegate> owner);
  virtual ~KXResource();
  KXResource(const KXResource&) = delete;
  KXResource& operator=(const KXResource&) = delete;

  virtual const char* className() const { return "KXResource"; }

  void invalidate();
  bool invalidated() const { return invalidated_; }
  KXResourceAvailability availability() const { return availability_; }
  bool isAvailable() const { return availability_ == kKXAvailable; }
  const std::optional<platform::Error>& error() const { return error_; }
  const std::shared_ptr<KXResourceManager>& resourceManager() const { return manager_; }
  std::shared_ptr<KXResourceOwnerDelegate> ownerDelegate() const { return owner_.lock(); }
  void setOwnerDelegate(std::weak_ptr<KXResourceOwnerDelegate> owner) { owner_ = std::move(owner); }

  // Called by the manager.
  void setAvailability(KXResourceAvailability availability, const std::optional<platform::Error>& error);

 protected:
  // The owner, when it implements the protocol P.
  template <typename P>
  std::shared_ptr<P> ownerAs() const {
    return std::dynamic_pointer_cast<P>(owner_.lock());
  }

 private:
  bool invalidated_ = false;
  KXResourceAvailability availability_ = kKXBecomingAvailable;
  std::optional<platform::Error> error_;
  std::weak_ptr<KXResourceOwnerDelegate> owner_;
  const std::shared_ptr<KXResourceManager> manager_;
};

class KXResourceManager : public std::enable_shared_from_this<KXResourceManager> {
 public:
  explicit KXResourceManager(std::shared_ptr<platform::dispatch::Queue> queue);
  virtual ~KXResourceManager();
  KXResourceManager(const KXResourceManager&) = delete;
  KXResourceManager& operator=(const KXResourceManager&) = delete;

  virtual const char* className() const { return "KXResourceManager"; }
  static std::optional<std::string> stringForResourceAvailability(std::uint64_t availability);

  // A new handle, owned by the caller.
  virtual std::shared_ptr<KXResource> newResourceWithDelegate(std::weak_ptr<KXResourceOwnerDelegate> owner);

  const std::shared_ptr<platform::dispatch::Queue>& queue() const { return queue_; }
  bool invalidated() const { return invalidated_; }
  void invalidate();
  KXResourceAvailability availability() const { return availability_; }
  const std::optional<platform::Error>& error() const { return error_; }
  void setAvailability(KXResourceAvailability availability, const std::optional<platform::Error>& error);
  bool needsResource() const { return needsResource_; }
  // The number of live handles.
  std::int64_t referenceCounter() const;
  // Each live handle that is not invalidated, in the order they were made.
  void enumerateResourcesWithBlock(const std::function<void(const std::shared_ptr<KXResource>&)>& block) const;
  template <typename T>
  void enumerateResourcesAs(const std::function<void(const std::shared_ptr<T>&)>& block) const {
    enumerateResourcesWithBlock([&](const std::shared_ptr<KXResource>& r) {
      if (auto t = std::dynamic_pointer_cast<T>(r)) block(t);
    });
  }

  // Called by handles. `resource` is only compared, never followed.
  void removeResource(const KXResource* resource, bool async);

 protected:
  // The class of handle to make (resourceClass).
  virtual std::shared_ptr<KXResource> makeResource(std::weak_ptr<KXResourceOwnerDelegate> owner);
  // Overrides call the base first.
  virtual void createResource();
  virtual void destroyResource();
  virtual void resourceWasAdded(const std::shared_ptr<KXResource>& /*resource*/) {}
  virtual void resourceWasRemoved() {}

  void trackResource(const std::shared_ptr<KXResource>& resource);
  void updateNeedsResource();
  void setNeedsResource(bool needs);
  void updateResourceAvailability();

 private:
  struct Entry {
    const KXResource* address;
    std::weak_ptr<KXResource> resource;
  };
  std::shared_ptr<KXResourceManager> me_;
  std::vector<Entry> resources_;
  bool needsResource_ = false;
  bool invalidated_ = false;
  KXResourceAvailability availability_ = kKXBecomingAvailable;
  std::optional<platform::Error> error_;
  const std::shared_ptr<platform::dispatch::Queue> queue_;
};

class KXNullResource : public KXResource {
 public:
  using KXResource::KXResource;
  const char* className() const override { return "KXNullResource"; }
};

// Available as soon as it has a handle: for owners that need a handle where no Bluetooth
// object stands behind it.
class KXNullResourceManager : public KXResourceManager {
 public:
  using KXResourceManager::KXResourceManager;
  const char* className() const override { return "KXNullResourceManager"; }

 protected:
  std::shared_ptr<KXResource> makeResource(std::weak_ptr<KXResourceOwnerDelegate> owner) override;
  void createResource() override;
};

// The one live manager per key of a shared factory: the one in `managers` while something
// still holds it, else a new one from `make`, entered in its place. `reused` says which.
template <typename Key, typename Manager, typename Make>
std::shared_ptr<Manager> kxLiveOrNew(std::map<Key, std::weak_ptr<Manager>>& managers, const Key& key, Make make,
                                     bool& reused) {
  if (auto it = managers.find(key); it != managers.end()) {
    if (auto manager = it->second.lock()) {
      reused = true;
      return manager;
    }
  }
  std::erase_if(managers, [](const auto& entry) { return entry.second.expired(); });
  auto manager = make();
  managers[key] = manager;
  reused = false;
  return manager;
}

// Equality of optional errors as availability changes compare them.
bool sameError(const std::optional<platform::Error>& a, const std::optional<platform::Error>& b);

}  // namespace quellind
