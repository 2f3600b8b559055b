// The data paths to the wrist device that must exist while pairing and pushing run.
//
// KXScalablePipeManagerManager registers one named endpoint with the stack's pipe service
// while at least one KXScalablePipeManager handle lives, reports availability 1 once the
// stack confirms it and tracks whether the pipe of that name is connected. The shared
// KXScalablePipeManagerManagerFactory keeps one per endpoint name. Each handle carries
// the type and priority it was asked for, and the endpoint is registered with those of
// the newest live handle: an owner that needs another type than the manager was made
// with gets it (and the earlier owner's type comes back when the newer handle goes).
//
// ZRConcurrentPipeManager adds one device to the messaging service's local pairing once
// per manager and reports availability 1 when that has succeeded (2 with the error when it
// failed, to every later handle too, until it is reset).
//
// Everything runs on the factory queue.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "daemons/registry/bluetooth/KXStackManagers.h"
#include "platform/bluetooth/ScalablePipeManager.h"

namespace quellind {

inline constexpr const char* kKXScalablePipeManagerErrorDomain = "com.orvek.tarnwick.sindral.scalablepipemanager";
inline constexpr const char* kKXPairingEndpointName = "com.orvek.kx";

class KXScalablePipeManager;

class KXScalablePipeManagerManager final : public KXResourceManager,
                                           public platform::bluetooth::SJScalablePipeManagerDelegate {
 public:
  KXScalablePipeManagerManager(std::string name, std::int64_t type, std::int64_t priority);
  const char* className() const override { return "KXScalablePipeManagerManager"; }

  std::shared_ptr<KXScalablePipeManager> newManagerWithDelegate(std::weak_ptr<KXResourceOwnerDelegate> owner);
  std::shared_ptr<KXResource> newResourceWithDelegate(std::weak_ptr<KXResourceOwnerDelegate> owner) override;
  const std::shared_ptr<platform::bluetooth::SJScalablePipeManager>& manager() const { return manager_; }
  const std::string& name() const { return name_; }
  // The type and priority the endpoint is registered (or to be registered) with.
  std::int64_t type() const { return type_; }
  std::int64_t priority() const { return priority_; }
  // The type and priority of the next handle made (the factory's latest request).
  void setRequestedTypeAndPriority(std::int64_t type, std::int64_t priority);
  bool isConnected() const { return isConnected_; }
  void setIsConnected(bool connected);
  void update();

  void scalablePipeManagerDidUpdateState(platform::bluetooth::SJScalablePipeManager&) override;
  void scalablePipeManagerDidRegisterEndpoint(platform::bluetooth::SJScalablePipeManager&, const std::string& name,
                                              const std::optional<platform::Error>& error) override;
  void scalablePipeManagerDidUnregisterEndpoint(platform::bluetooth::SJScalablePipeManager&,
                                                const std::string& name) override;
  void scalablePipeManagerPipeDidConnect(platform::bluetooth::SJScalablePipeManager&,
                                         const std::shared_ptr<platform::bluetooth::SJPipe>& pipe) override;
  void scalablePipeManagerPipeDidDisconnect(platform::bluetooth::SJScalablePipeManager&,
                                            const std::shared_ptr<platform::bluetooth::SJPipe>& pipe,
                                            const std::optional<platform::Error>& error) override;

 protected:
  std::shared_ptr<KXResource> makeResource(std::weak_ptr<KXResourceOwnerDelegate> owner) override;
  void createResource() override;
  void destroyResource() override;
  void resourceWasAdded(const std::shared_ptr<KXResource>&) override { update(); }
  void resourceWasRemoved() override { update(); }

 private:
  // The newest live handle's type and priority, else the latest request.
  std::pair<std::int64_t, std::int64_t> wantedTypeAndPriority() const;
  void forEachOwner(const std::function<void(platform::bluetooth::SJScalablePipeManagerDelegate&)>& call);
  const std::string name_;
  std::int64_t type_;
  std::int64_t priority_;
  std::int64_t requestedType_;
  std::int64_t requestedPriority_;
  bool didRequestEndpoint_ = false;
  bool endpointIsRegistered_ = false;
  bool isConnected_ = false;
  std::shared_ptr<platform::bluetooth::SJScalablePipeManager> manager_;
};

class KXScalablePipeManager final : public KXResource {
 public:
  KXScalablePipeManager(std::shared_ptr<KXResourceManager> manager, std::weak_ptr<KXResourceOwnerDelegate> owner,
                        std::int64_t type, std::int64_t priority)
      : KXResource(std::move(manager), std::move(owner)), type_(type), priority_(priority) {}
  const char* className() const override { return "KXScalablePipeManager"; }
  std::shared_ptr<KXScalablePipeManagerManager> managerManager() const {
    return std::static_pointer_cast<KXScalablePipeManagerManager>(resourceManager());
  }
  std::shared_ptr<platform::bluetooth::SJScalablePipeManager> manager() const { return managerManager()->manager(); }
  bool isConnected() const { return isConnected_; }
  void setIsConnected(bool connected) { isConnected_ = connected; }
  std::shared_ptr<platform::bluetooth::SJScalablePipeManagerDelegate> pipeOwner() const {
    return ownerAs<platform::bluetooth::SJScalablePipeManagerDelegate>();
  }
  // What its owner asked the endpoint to be.
  std::int64_t type() const { return type_; }
  std::int64_t priority() const { return priority_; }

 private:
  bool isConnected_ = false;
  const std::int64_t type_;
  const std::int64_t priority_;
};

class KXScalablePipeManagerManagerFactory {
 public:
  static KXScalablePipeManagerManagerFactory& sharedPipeManagerManagerFactory();
  std::shared_ptr<KXScalablePipeManagerManager> pipeManagerManagerWithName(const std::string& name, std::int64_t type,
                                                                           std::int64_t priority);

 private:
  std::map<std::string, std::weak_ptr<KXScalablePipeManagerManager>> pipeManagers_;
};

// The messaging service's local-pairing call the concurrent pipe makes; the daemon's is
// RVXLocalPairingAddPairedDevice.
using KXLocalPairingAdd = std::function<void(const platform::Uuid& device,
                                             std::function<void(const std::optional<platform::Error>&)> completion,
                                             std::shared_ptr<platform::dispatch::Queue> queue)>;

class ZRConcurrentPipe;

class ZRConcurrentPipeManager final : public KXResourceManager {
 public:
  explicit ZRConcurrentPipeManager(KXLocalPairingAdd addPairedDevice = nullptr);
  const char* className() const override { return "ZRConcurrentPipeManager"; }

  // None when the manager already serves another device.
  std::shared_ptr<ZRConcurrentPipe> newRVXPairingToUUID(const platform::Uuid& uuid,
                                                         std::weak_ptr<KXResourceOwnerDelegate> owner);
  // None resets the manager; a value changes nothing.
  void setUuid(const std::optional<platform::Uuid>& uuid);
  const std::optional<platform::Uuid>& uuid() const { return uuid_; }

 protected:
  std::shared_ptr<KXResource> makeResource(std::weak_ptr<KXResourceOwnerDelegate> owner) override;
  void createResource() override;

 private:
  KXLocalPairingAdd addPairedDevice_;
  bool rvxIsPaired_ = false;
  std::optional<platform::Error> rvxPairingFailureError_;
  std::optional<platform::Uuid> uuid_;
  std::uint64_t generation_ = 0;
};

class ZRConcurrentPipe final : public KXResource {
 public:
  using KXResource::KXResource;
  const char* className() const override { return "ZRConcurrentPipe"; }
  std::optional<platform::Uuid> uuid() const {
    return std::static_pointer_cast<ZRConcurrentPipeManager>(resourceManager())->uuid();
  }
};

}  // namespace quellind
