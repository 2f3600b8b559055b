/*
 * Mirrors the radio host's view of scalable pipes and passes changes to a weakly held delegate.
 * Commands go out through the host, and their outcomes come back later as named events in
 * handleRadioEvent, which updates the endpoint and pipe maps before calling the delegate. Leaving
 * PoweredOn empties the pipe map and marks each pipe disconnected, so pipes that callers still
 * hold refuse to send.
 */
#include "platform/bluetooth/ScalablePipeManager.h"

namespace platform::bluetooth {

bool SJPipe::send(const Data& data) {
  if (!connected_) return false;
  Array args;
  args.reserve(2);
  args.emplace_back(id_);
  args.emplace_back(data);
  host_->command("pipeSend", std::move(args));
  return true;
}

std::shared_ptr<SJScalablePipeManager> SJScalablePipeManager::create(
    std::weak_ptr<SJScalablePipeManagerDelegate> delegate, std::shared_ptr<dispatch::Queue> queue,
    std::shared_ptr<Host> host) {
  if (!host) host = Host::shared();
  auto manager =
      std::make_shared<SJScalablePipeManager>(Private{}, std::move(delegate), std::move(queue), std::move(host));
  // The relay takes a shared pointer to the manager, which doesn't exist until make_shared has
  // returned, so this can't move into the constructor.
  manager->relay_ = std::make_shared<StationRelay<SJScalablePipeManager>>(manager, manager->queue_);
  manager->station_ = manager->host_->addStation(manager->relay_);
  // Queued so that the first state callback runs on the manager's queue; a host still in Unknown
  // reports nothing here.
  manager->later([](SJScalablePipeManager& m) { m.hostStateChanged(m.host_->state()); });
  return manager;
}

SJScalablePipeManager::SJScalablePipeManager(Private, std::weak_ptr<SJScalablePipeManagerDelegate> delegate,
                                             std::shared_ptr<dispatch::Queue> queue, std::shared_ptr<Host> host)
    : delegate_(std::move(delegate)), queue_(std::move(queue)), host_(std::move(host)) {}

SJScalablePipeManager::~SJScalablePipeManager() {
  // Callers may keep pipes longer than the manager; from here on their send returns false. The
  // delegate isn't called.
  for (auto& [id, pipe] : pipes_) pipe->setConnected(false);
  host_->removeStation(station_);
}

template <typename F>
void SJScalablePipeManager::later(F f) {
  // Holds the manager weakly, so queued work doesn't keep it alive and is dropped once it is gone.
  queue_->async([weak = weak_from_this(), f = std::move(f)] {
    if (auto self = weak.lock()) f(*self);
  });
}

void SJScalablePipeManager::registerEndpoint(const std::string& name, std::int64_t type, std::int64_t priority) {
  // The refusal is queued too, so the delegate isn't called from inside this method.
  if (state_ != SJManagerState::PoweredOn) {
    return later([name](SJScalablePipeManager& m) {
      if (auto d = m.delegate()) {
        d->scalablePipeManagerDidRegisterEndpoint(m, name, makeError(kSJErrorNotPoweredOn, "Bluetooth is not powered on"));
      }
    });
  }
  // Kept for the endpointRegistered handler, which takes the type from here and not from the
  // event.
  requestedTypes_[name] = type;
  host_->command("registerEndpoint", {Value(station_), Value(name), Value(type), Value(priority)});
}

std::optional<std::int64_t> SJScalablePipeManager::registeredType(const std::string& name) const {
  auto it = registeredTypes_.find(name);
  if (it == registeredTypes_.end()) return std::nullopt;
  return it->second;
}

void SJScalablePipeManager::unregisterEndpoint(const std::string& name) {
  // The name stays in endpoints_ until the endpointUnregistered event arrives.
  host_->command("unregisterEndpoint", {Value(station_), Value(name)});
}

std::vector<std::shared_ptr<SJPipe>> SJScalablePipeManager::pipes() const {
  std::vector<std::shared_ptr<SJPipe>> out;
  for (const auto& [id, pipe] : pipes_) out.push_back(pipe);
  return out;
}

void SJScalablePipeManager::hostStateChanged(SJManagerState state) {
  // The queued first report and a state event may both say PoweredOn; the second is dropped.
  if (state == SJManagerState::Unknown || (reported_ && state == state_)) return;
  if (state != SJManagerState::PoweredOn) {
    Error error = state == SJManagerState::PoweredOff ? makeError(kSJErrorPoweredOff, "Bluetooth was powered off")
                                                      : makeError(kSJErrorStackReset, "The Bluetooth stack restarted");
    // Emptied before the callbacks, so a delegate that asks for pipes() sees none and changes to
    // pipes_ can't disturb the loop.
    auto pipes = std::move(pipes_);
    pipes_.clear();
    endpoints_.clear();
    for (auto& [id, pipe] : pipes) {
      pipe->setConnected(false);
      if (auto d = delegate()) d->scalablePipeManagerPipeDidDisconnect(*this, pipe, error);
    }
  }
  // Set after the disconnect callbacks, in which state() still gives the previous state.
  state_ = state;
  reported_ = true;
  if (auto d = delegate()) d->scalablePipeManagerDidUpdateState(*this);
}

void SJScalablePipeManager::handleRadioEvent(const std::string& name, const Array& args) {
  // A missing argument reads as null instead of running past the end of the array.
  auto at = [&](std::size_t i) -> const Value& { return i < args.size() ? args[i] : Value::null(); };
  auto d = delegate();
  if (name == "state") return hostStateChanged(static_cast<SJManagerState>(at(0).int64Value()));
  if (name == "endpointRegistered") {
    std::string endpoint = at(1).stringValue();
    auto error = wire::errorFrom(at(2));
    if (!error) {
      endpoints_.insert(endpoint);
      if (auto it = requestedTypes_.find(endpoint); it != requestedTypes_.end()) registeredTypes_[endpoint] = it->second;
    }
    if (d) d->scalablePipeManagerDidRegisterEndpoint(*this, endpoint, error);
  } else if (name == "endpointUnregistered") {
    std::string endpoint = at(1).stringValue();
    endpoints_.erase(endpoint);
    registeredTypes_.erase(endpoint);
    if (d) d->scalablePipeManagerDidUnregisterEndpoint(*this, endpoint);
  } else if (name == "pipeConnected") {
    auto peer = at(3).asUuid();
    if (!peer) return;
    auto pipe = std::make_shared<SJPipe>(SJPipe::Private{}, at(1).uint64Value(), at(2).stringValue(),
                                         std::make_shared<SJPeer>(*peer, host_->nameOfPeer(*peer)), host_);
    pipes_[pipe->identifier()] = pipe;
    if (d) d->scalablePipeManagerPipeDidConnect(*this, pipe);
  } else if (name == "pipeDisconnected") {
    auto it = pipes_.find(at(1).uint64Value());
    if (it == pipes_.end()) return;
    auto pipe = it->second;
    // Erased before the callback, so pipes() no longer lists it; the local pointer keeps the pipe
    // alive.
    pipes_.erase(it);
    pipe->setConnected(false);
    if (d) d->scalablePipeManagerPipeDidDisconnect(*this, pipe, wire::errorFrom(at(2)));
  } else if (name == "pipeData") {
    auto it = pipes_.find(at(1).uint64Value());
    const Data* data = at(2).asData();
    // Data for an unknown pipe, or an argument that holds no data, is dropped.
    if (it != pipes_.end() && data) it->second->deliver(*data);
  }
}

}  // namespace platform::bluetooth
