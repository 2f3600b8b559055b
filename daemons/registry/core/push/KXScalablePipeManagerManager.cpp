#include "daemons/registry/core/push/KXScalablePipeManagerManager.h"

#include <algorithm>

#include "daemons/registry/foundation/process/ZRLog.h"

namespace quellind {
// Kept apart from the Bluetooth engine's classes of the same names, which the daemon also links.
namespace push {

namespace bt = platform::bluetooth;

KXScalablePipeManager::~KXScalablePipeManager() { manager_->resourceReleased(this); }

KXScalablePipeManagerManager::KXScalablePipeManagerManager(Private, std::string name, std::int64_t type,
                                                           std::int64_t priority,
                                                           std::shared_ptr<platform::dispatch::Queue> queue,
                                                           std::shared_ptr<bt::Host> host)
    : name_(std::move(name)), type_(type), priority_(priority), queue_(std::move(queue)), host_(std::move(host)) {}

std::shared_ptr<KXScalablePipeManager> KXScalablePipeManagerManager::newManagerWithDelegate(
    std::weak_ptr<bt::SJScalablePipeManagerDelegate> delegate) {
  auto resource =
      std::make_shared<KXScalablePipeManager>(KXScalablePipeManager::Private{}, shared_from_this(), std::move(delegate));
  resources_.push_back(resource.get());
  if (!pipeManager_) {
    KXLibraryLog().log("Opening the pipe %{public}@ (type %lld, priority %lld)", name_, static_cast<long long>(type_),
                       static_cast<long long>(priority_));
    pipeManager_ = bt::SJScalablePipeManager::create(weak_from_this(), queue_, host_ ? host_ : bt::Host::shared());
  }
  return resource;
}

void KXScalablePipeManagerManager::resourceReleased(const KXScalablePipeManager* resource) {
  resources_.erase(std::remove(resources_.begin(), resources_.end(), resource), resources_.end());
  if (!resources_.empty() || !pipeManager_) return;
  KXLibraryLog().log("Closing the pipe %{public}@", name_);
  if (pipeManager_->registeredEndpoints().count(name_)) pipeManager_->unregisterEndpoint(name_);
  pipeManager_.reset();
}

std::vector<std::shared_ptr<bt::SJScalablePipeManagerDelegate>> KXScalablePipeManagerManager::delegates() const {
  std::vector<std::shared_ptr<bt::SJScalablePipeManagerDelegate>> out;
  for (const auto* resource : resources_) {
    if (auto d = resource->delegate()) out.push_back(std::move(d));
  }
  return out;
}

void KXScalablePipeManagerManager::scalablePipeManagerDidUpdateState(bt::SJScalablePipeManager& manager) {
  if (&manager != pipeManager_.get()) return;
  // The stack drops endpoints whenever it leaves PoweredOn; each PoweredOn registers anew.
  if (manager.state() == bt::SJManagerState::PoweredOn) manager.registerEndpoint(name_, type_, priority_);
  for (const auto& d : delegates()) d->scalablePipeManagerDidUpdateState(manager);
}

void KXScalablePipeManagerManager::scalablePipeManagerDidRegisterEndpoint(bt::SJScalablePipeManager& manager,
                                                                          const std::string& name,
                                                                          const std::optional<platform::Error>& error) {
  if (&manager != pipeManager_.get()) return;
  if (error) KXLibraryLog().error("Could not register the pipe endpoint %{public}@: %@", name, *error);
  for (const auto& d : delegates()) d->scalablePipeManagerDidRegisterEndpoint(manager, name, error);
}

void KXScalablePipeManagerManager::scalablePipeManagerDidUnregisterEndpoint(bt::SJScalablePipeManager& manager,
                                                                            const std::string& name) {
  if (&manager != pipeManager_.get()) return;
  for (const auto& d : delegates()) d->scalablePipeManagerDidUnregisterEndpoint(manager, name);
}

void KXScalablePipeManagerManager::scalablePipeManagerPipeDidConnect(bt::SJScalablePipeManager& manager,
                                                                     const std::shared_ptr<bt::SJPipe>& pipe) {
  if (&manager != pipeManager_.get()) return;
  for (const auto& d : delegates()) d->scalablePipeManagerPipeDidConnect(manager, pipe);
}

void KXScalablePipeManagerManager::scalablePipeManagerPipeDidDisconnect(bt::SJScalablePipeManager& manager,
                                                                        const std::shared_ptr<bt::SJPipe>& pipe,
                                                                        const std::optional<platform::Error>& error) {
  if (&manager != pipeManager_.get()) return;
  for (const auto& d : delegates()) d->scalablePipeManagerPipeDidDisconnect(manager, pipe, error);
}

KXScalablePipeManagerManagerFactory::KXScalablePipeManagerManagerFactory(
    std::shared_ptr<platform::dispatch::Queue> queue, std::shared_ptr<bt::Host> host)
    : queue_(std::move(queue)), host_(std::move(host)) {}

std::shared_ptr<KXScalablePipeManagerManager> KXScalablePipeManagerManagerFactory::pipeManagerManagerWithName(
    const std::string& name, std::int64_t type, std::int64_t priority) {
  auto& manager = managers_[name];
  if (!manager) {
    manager = std::make_shared<KXScalablePipeManagerManager>(KXScalablePipeManagerManager::Private{}, name, type,
                                                             priority, queue_, host_);
  }
  return manager;
}

}  // namespace push
}  // namespace quellind
