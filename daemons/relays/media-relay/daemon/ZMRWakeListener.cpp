/*
 * Takes the wake name of the media remote's service and answers the calls that arrive there.
 * start() sets up the listener on the given queue with this object as its weakly held delegate, so
 * a shared_ptr must own the object. shouldAcceptNewConnection then gives each connection a service
 * from makeService(), whose handler logs the waiting traffic and replies.
 */
#include "daemons/relays/media-relay/daemon/ZMRWakeListener.h"

#include "platform/log/Log.h"
#include "platform/media/MediaMessageCenter.h"

namespace mediarelay {

namespace {
const platform::log::Logger& wakeAgentLog() { return platform::log::Logger::get("com.orvek.veskmusic", "VeskPlivora"); }
}  // namespace

std::shared_ptr<ZMRWakeListener::Service> ZMRWakeListener::makeService() {
  auto service = std::make_shared<Service>();
  service->on(platform::messaging::RVXWakeInterface::kMessageWaiting,
              [](platform::ipc::RequestFor<platform::messaging::RVXWakeInterface::kMessageWaiting> request,
                 const std::string& waiting) {
                wakeAgentLog().log("[LinkAgent] Woken for the traffic of %{public}@", waiting);
                request.reply();
              });
  return service;
}

bool ZMRWakeListener::start() {
  listener_ = platform::ipc::Listener::create(platform::messaging::RVXWakeServiceName(platform::media::kMediaRemoteService));
  listener_->setQueue(queue_);
  listener_->setDelegate(weak_from_this());
  // The name is claimed last, since a call can come as soon as it is owned.
  if (auto owned = listener_->resumeOwningName(); !owned.ok()) {
    wakeAgentLog().error("[LinkAgent] Cannot listen as %{public}@: %@", listener_->serviceName(), owned.error());
    return false;
  }
  return true;
}

bool ZMRWakeListener::shouldAcceptNewConnection(platform::ipc::Listener&,
                                                const std::shared_ptr<platform::ipc::Connection>& connection) {
  connection->setQueue(queue_);
  // Queue and service are in place before resume() lets calls in.
  Service::exportOn(*connection, makeService());
  connection->resume();
  connections_.push_back(connection);
  return true;
}

}  // namespace mediarelay
