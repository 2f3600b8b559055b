// The face snapshot service: one handler per accepted connection (peers that hold the
// service's entitlement; a peer could otherwise keep the daemon drawing), each passing
// its peer's requests to the process's one snapshot controller and, as the controller's
// observer from the start, telling its peer of every key that got a new picture. A
// language, locale or significant time change (the launch events of those names) and a
// previous process that stopped in the middle of drawing bring a full update.
#pragma once

#include <functional>
#include <memory>
#include <set>

#include "daemons/watch-faces/snapshots/ZTKDFaceSnapshotController.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"
#include "platform/launch/EventStream.h"
#include "platform/notify/Notify.h"
#include "platform/watchface/ZTKFaceSnapshotService.h"

namespace hostrand {

class ZTKDFaceSnapshotClientHandler;

class ZTKDFaceSnapshotCoordinator : public platform::ipc::ListenerDelegate,
                                    public std::enable_shared_from_this<ZTKDFaceSnapshotCoordinator> {
 public:
  static std::shared_ptr<ZTKDFaceSnapshotCoordinator> create(std::shared_ptr<ZTKDFaceSnapshotController> controller);
  // Opens the face snapshot service once.
  void runSnapshotServer();
  const std::shared_ptr<ZTKDFaceSnapshotController>& snapshotController() const { return controller_; }

  bool shouldAcceptNewConnection(platform::ipc::Listener& listener,
                                 const std::shared_ptr<platform::ipc::Connection>& connection) override;

  struct Private {};
  ZTKDFaceSnapshotCoordinator(Private, std::shared_ptr<ZTKDFaceSnapshotController> controller);
  ~ZTKDFaceSnapshotCoordinator() override;

 private:
  std::shared_ptr<ZTKDFaceSnapshotController> controller_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::ipc::Listener> listener_;
  std::unique_ptr<platform::launch::EventSubscription> events_;
  std::shared_ptr<void> dayChanges_;
  platform::notify::Token localeChanges_ = platform::notify::kInvalidToken;
  // On the queue.
  std::set<std::shared_ptr<ZTKDFaceSnapshotClientHandler>> clients_;
};

class ZTKDFaceSnapshotClientHandler : public ZTKDFaceSnapshotControllerObserver,
                                      public std::enable_shared_from_this<ZTKDFaceSnapshotClientHandler> {
 public:
  using Server = platform::watchface::ZTKFaceSnapshotServerInterface;
  using Callbacks = platform::watchface::ZTKFaceSnapshotClientInterface;

  static std::shared_ptr<ZTKDFaceSnapshotClientHandler> create(const std::shared_ptr<platform::ipc::Connection>& connection,
                                                               std::shared_ptr<ZTKDFaceSnapshotController> controller);
  // What a snapshot peer's connection is served; the binding test makes it without one.
  static std::shared_ptr<platform::ipc::Service<Server>> makeService(std::weak_ptr<ZTKDFaceSnapshotClientHandler> handler);
  void setInvalidationHandler(std::function<void(const std::shared_ptr<ZTKDFaceSnapshotClientHandler>&)> handler);
  void faceSnapshotChangedForKey(const std::string& key) override;

  struct Private {};
  explicit ZTKDFaceSnapshotClientHandler(Private);

 private:
  void onQueue(std::function<void()> block);
  void handleInvalidation();

  std::shared_ptr<platform::dispatch::Queue> queue_;
  platform::ipc::Client<Callbacks> peer_;
  // On the queue.
  std::shared_ptr<platform::ipc::Connection> connection_;
  std::shared_ptr<ZTKDFaceSnapshotController> controller_;
  std::function<void(const std::shared_ptr<ZTKDFaceSnapshotClientHandler>&)> invalidationHandler_;
};

}  // namespace hostrand
