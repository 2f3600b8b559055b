// sanquid's bus side: the listener of "com.orvek.companion.camera", which hands the camera
// application's connections to the central object (with the application identity the
// platform verified for the process), carries the application's reports to it and its
// commands back; and the wake name through which the link service starts sanquid for the
// wrist's waiting traffic.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "daemons/companion-camera/client/CCCameraService.h"
#include "daemons/companion-camera/daemon/ZCCompanionCamera.h"
#include "platform/ipc/Listener.h"
#include "platform/messaging/wake/RVXWake.h"

namespace companioncamera {

class ZCBusCamera : public platform::ipc::ListenerDelegate, public std::enable_shared_from_this<ZCBusCamera> {
 public:
  ZCBusCamera(std::shared_ptr<ZCCompanionCamera> camera, std::shared_ptr<platform::dispatch::Queue> listenerQueue)
      : camera_(std::move(camera)), queue_(std::move(listenerQueue)) {}
  // Takes the camera service's name; false when another process has it.
  [[nodiscard]] bool start();

  bool shouldAcceptNewConnection(platform::ipc::Listener& listener,
                                 const std::shared_ptr<platform::ipc::Connection>& connection) override;

  // The camera application's reports, bound to the central object.
  static std::shared_ptr<platform::ipc::Service<CCCameraServerProtocol>> makeService(std::weak_ptr<ZCCompanionCamera> camera);

 private:
  std::shared_ptr<ZCCompanionCamera> camera_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::ipc::Listener> listener_;
};

class ZCWakeListener : public platform::ipc::ListenerDelegate, public std::enable_shared_from_this<ZCWakeListener> {
 public:
  using Service = platform::ipc::Service<platform::messaging::RVXWakeInterface>;
  static std::shared_ptr<Service> makeService();
  explicit ZCWakeListener(std::shared_ptr<platform::dispatch::Queue> queue) : queue_(std::move(queue)) {}
  [[nodiscard]] bool start();
  bool shouldAcceptNewConnection(platform::ipc::Listener& listener,
                                 const std::shared_ptr<platform::ipc::Connection>& connection) override;

 private:
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::ipc::Listener> listener_;
  std::vector<std::shared_ptr<platform::ipc::Connection>> connections_;
};

}  // namespace companioncamera
