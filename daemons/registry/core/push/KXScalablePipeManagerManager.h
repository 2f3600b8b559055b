// Named scalable pipes shared by several owners in one process.
//
// A KXScalablePipeManagerManager stands for one pipe name (with its type and priority);
// its factory makes it on first use of the name and hands out the same one afterwards.
// Each owner that wants the pipe takes a resource of it (KXScalablePipeManager) with
// newManagerWithDelegate; the endpoint is registered with the Bluetooth stack while at
// least one resource lives, and released with the last one.
//
// Contract:
// - Everything runs on the factory's queue: make and drop resources there; every delegate
//   call arrives there. Delegates are held weakly.
// - While resources live, the manager keeps one stack pipe manager on the factory's host
//   and registers the endpoint (name, type, priority) each time that manager reports
//   PoweredOn (leaving PoweredOn drops it; the stack's rule).
// - Every event of the stack's pipe manager goes to the delegate of every live resource,
//   in the order the stack sent it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/bluetooth/Radio.h"
#include "platform/bluetooth/ScalablePipeManager.h"
#include "platform/dispatch/Queue.h"

namespace quellind {
// Kept apart from the Bluetooth engine's classes of the same names, which the daemon also links.
namespace push {

class KXScalablePipeManagerManager;

// One owner's hold on a named pipe; releasing it releases the hold.
class KXScalablePipeManager {
 public:
  ~KXScalablePipeManager();
  KXScalablePipeManager(const KXScalablePipeManager&) = delete;
  KXScalablePipeManager& operator=(const KXScalablePipeManager&) = delete;

  std::shared_ptr<platform::bluetooth::SJScalablePipeManagerDelegate> delegate() const { return delegate_.lock(); }
  const std::shared_ptr<KXScalablePipeManagerManager>& manager() const { return manager_; }

  struct Private {};
  KXScalablePipeManager(Private, std::shared_ptr<KXScalablePipeManagerManager> manager,
                        std::weak_ptr<platform::bluetooth::SJScalablePipeManagerDelegate> delegate)
      : manager_(std::move(manager)), delegate_(std::move(delegate)) {}

 private:
  std::shared_ptr<KXScalablePipeManagerManager> manager_;
  std::weak_ptr<platform::bluetooth::SJScalablePipeManagerDelegate> delegate_;
};

class KXScalablePipeManagerManager : public platform::bluetooth::SJScalablePipeManagerDelegate,
                                     public std::enable_shared_from_this<KXScalablePipeManagerManager> {
 public:
  const std::string& name() const { return name_; }
  std::int64_t type() const { return type_; }
  std::int64_t priority() const { return priority_; }

  // A new resource whose pipe events go to `delegate`.
  std::shared_ptr<KXScalablePipeManager> newManagerWithDelegate(
      std::weak_ptr<platform::bluetooth::SJScalablePipeManagerDelegate> delegate);

  // The stack's pipe manager while resources live; empty otherwise.
  const std::shared_ptr<platform::bluetooth::SJScalablePipeManager>& pipeManager() const { return pipeManager_; }
  std::size_t resourceCount() const { return resources_.size(); }

  // The stack's side.
  void scalablePipeManagerDidUpdateState(platform::bluetooth::SJScalablePipeManager& manager) override;
  void scalablePipeManagerDidRegisterEndpoint(platform::bluetooth::SJScalablePipeManager& manager,
                                              const std::string& name,
                                              const std::optional<platform::Error>& error) override;
  void scalablePipeManagerDidUnregisterEndpoint(platform::bluetooth::SJScalablePipeManager& manager,
                                                const std::string& name) override;
  void scalablePipeManagerPipeDidConnect(platform::bluetooth::SJScalablePipeManager& manager,
                                         const std::shared_ptr<platform::bluetooth::SJPipe>& pipe) override;
  void scalablePipeManagerPipeDidDisconnect(platform::bluetooth::SJScalablePipeManager& manager,
                                            const std::shared_ptr<platform::bluetooth::SJPipe>& pipe,
                                            const std::optional<platform::Error>& error) override;

  struct Private {};
  KXScalablePipeManagerManager(Private, std::string name, std::int64_t type, std::int64_t priority,
                               std::shared_ptr<platform::dispatch::Queue> queue,
                               std::shared_ptr<platform::bluetooth::Host> host);

 private:
  friend class KXScalablePipeManager;
  void resourceReleased(const KXScalablePipeManager* resource);
  std::vector<std::shared_ptr<platform::bluetooth::SJScalablePipeManagerDelegate>> delegates() const;

  const std::string name_;
  const std::int64_t type_;
  const std::int64_t priority_;
  const std::shared_ptr<platform::dispatch::Queue> queue_;
  const std::shared_ptr<platform::bluetooth::Host> host_;
  std::shared_ptr<platform::bluetooth::SJScalablePipeManager> pipeManager_;
  std::vector<const KXScalablePipeManager*> resources_;
};

// One per process and queue: its owner makes it where it makes the objects that use it.
class KXScalablePipeManagerManagerFactory {
 public:
  // Without a host, the process's own device (Host::shared()), looked up on first use.
  KXScalablePipeManagerManagerFactory(std::shared_ptr<platform::dispatch::Queue> queue,
                                      std::shared_ptr<platform::bluetooth::Host> host = nullptr);

  // The manager of the name, made with this type and priority on first use; later calls
  // give the same manager whatever type and priority they name.
  std::shared_ptr<KXScalablePipeManagerManager> pipeManagerManagerWithName(const std::string& name,
                                                                           std::int64_t type,
                                                                           std::int64_t priority);

  const std::shared_ptr<platform::dispatch::Queue>& queue() const { return queue_; }

 private:
  const std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::bluetooth::Host> host_;
  std::map<std::string, std::shared_ptr<KXScalablePipeManagerManager>> managers_;
};

}  // namespace push
}  // namespace quellind
