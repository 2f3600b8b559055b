#include "platform/notify/service/NotifyServer.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/notify/Protocol.h"

namespace platform::notify::service {

namespace {

const log::Logger& serverLog() { return log::Logger::get("platform.notify", "service"); }

std::uint64_t status(StatusCode code) { return static_cast<std::uint64_t>(code); }

std::string canonical(const std::string& path) {
  std::error_code error;
  auto resolved = std::filesystem::weakly_canonical(path, error);
  return error ? path : resolved.string();
}

}  // namespace

NotifyServer::NotifyServer(ipc::Queue queue, std::vector<LaunchEntry> entries, Launcher launcher)
    : queue_(std::move(queue)), launcher_(std::move(launcher)) {
  for (auto& entry : entries) {
    std::string executable = canonical(entry.executable);
    launchables_.push_back(Launchable{std::move(entry), std::move(executable), {}, {}, 0});
  }
}

bool NotifyServer::shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) {
  PeerId id = nextPeer_++;
  peers_.emplace(id, Peer{ipc::Client<protocol::Client>::weak(connection), canonical(connection->executablePath()), {}, {}});
  std::weak_ptr<NotifyServer> weak = weak_from_this();
  connection->setInvalidationHandler([weak, id] {
    if (auto self = weak.lock()) self->forget(id);
  });
  connection->setQueue(queue_);
  ipc::Service<protocol::Service>::exportOn(*connection, makeService(id));
  connection->resume();
  return true;
}

std::shared_ptr<ipc::Service<protocol::Service>> NotifyServer::makeService(PeerId id) {
  using S = protocol::Service;
  std::weak_ptr<NotifyServer> weak = weak_from_this();
  auto service = std::make_shared<ipc::Service<S>>();
  service->on(S::kPost, [weak](ipc::RequestFor<S::kPost> request, std::string name) {
    auto self = weak.lock();
    if (!isValidName(name)) return request.reply(status(StatusCode::InvalidName));
    if (self) self->post(name);
    request.reply(status(StatusCode::Ok));
  });
  service->on(S::kSetState, [weak](ipc::RequestFor<S::kSetState> request, std::string name, std::uint64_t state) {
    auto self = weak.lock();
    if (!isValidName(name)) return request.reply(status(StatusCode::InvalidName));
    if (self) self->states_[name] = state;
    request.reply(status(StatusCode::Ok));
  });
  service->on(S::kGetState, [weak](ipc::RequestFor<S::kGetState> request, std::string name) {
    auto self = weak.lock();
    if (!isValidName(name)) return request.reply(status(StatusCode::InvalidName), 0);
    std::uint64_t state = 0;
    if (self) {
      auto it = self->states_.find(name);
      if (it != self->states_.end()) state = it->second;
    }
    request.reply(status(StatusCode::Ok), state);
  });
  service->on(S::kWatch, [weak, id](ipc::RequestFor<S::kWatch> request, std::string name) {
    auto self = weak.lock();
    if (!isValidName(name)) return request.reply(status(StatusCode::InvalidName));
    if (self) {
      if (auto it = self->peers_.find(id); it != self->peers_.end()) it->second.watched.insert(name);
    }
    request.reply(status(StatusCode::Ok));
  });
  service->on(S::kUnwatch, [weak, id](std::string name) {
    auto self = weak.lock();
    if (!self) return;
    if (auto it = self->peers_.find(id); it != self->peers_.end()) it->second.watched.erase(name);
  });
  service->on(S::kSubscribeEvents, [weak, id](ipc::RequestFor<S::kSubscribeEvents> request, std::vector<std::string> names) {
    auto self = weak.lock();
    if (!self) return request.reply(status(StatusCode::Failed));
    request.reply(self->subscribe(id, names));
  });
  service->on(S::kUnsubscribeEvents, [weak, id]() {
    if (auto self = weak.lock()) self->unsubscribe(id);
  });
  service->on(S::kEventTaken, [weak, id](std::string name) {
    if (auto self = weak.lock()) self->eventTaken(id, name);
  });
  return service;
}

void NotifyServer::send(const Peer& peer, const ipc::Method<ipc::OneWay, std::string>& method, const std::string& name) {
  peer.client.send(method, name);
}

namespace {
void addOnce(std::vector<std::string>& names, const std::string& name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}
}  // namespace

void NotifyServer::post(const std::string& name) {
  for (const auto& [id, peer] : peers_) {
    if (peer.watched.contains(name)) send(peer, protocol::Client::kPosted, name);
    if (peer.stream.contains(name)) send(peer, protocol::Client::kEvent, name);
  }
  for (auto& launchable : launchables_) {
    const auto& names = launchable.entry.notifications;
    if (std::find(names.begin(), names.end(), name) == names.end()) continue;
    if (launchable.subscriber != 0) {
      // Sent on its stream above; kept until it took it.
      addOnce(launchable.handed, name);
      continue;
    }
    if (std::find(launchable.waiting.begin(), launchable.waiting.end(), name) == launchable.waiting.end()) {
      launchable.waiting.push_back(name);
    }
    serverLog().log("Starting %{public}@ for the notification %{public}@", launchable.entry.busName, name);
    if (launcher_) launcher_(launchable.entry.busName);
  }
}

std::uint64_t NotifyServer::subscribe(PeerId id, const std::vector<std::string>& names) {
  auto it = peers_.find(id);
  if (it == peers_.end()) return static_cast<std::uint64_t>(StatusCode::Failed);
  Peer& peer = it->second;
  for (const auto& name : names) {
    if (!isValidName(name)) return static_cast<std::uint64_t>(StatusCode::InvalidName);
  }
  peer.stream.insert(names.begin(), names.end());
  for (auto& launchable : launchables_) {
    if (launchable.subscriber != 0 || peer.executable.empty() || launchable.canonicalExecutable != peer.executable) {
      continue;
    }
    launchable.subscriber = id;
    peer.stream.insert(launchable.entry.notifications.begin(), launchable.entry.notifications.end());
    // Sent before the answer, so they reach the subscription ahead of every later post.
    for (const auto& name : launchable.waiting) {
      send(peer, protocol::Client::kEvent, name);
      addOnce(launchable.handed, name);
    }
    launchable.waiting.clear();
  }
  return static_cast<std::uint64_t>(StatusCode::Ok);
}

void NotifyServer::unsubscribe(PeerId id) {
  if (auto it = peers_.find(id); it != peers_.end()) it->second.stream.clear();
  for (auto& launchable : launchables_) {
    if (launchable.subscriber != id) continue;
    launchable.subscriber = 0;
    // What it had not taken waits for the next process, ahead of what came since.
    for (const auto& name : launchable.waiting) addOnce(launchable.handed, name);
    launchable.waiting = std::move(launchable.handed);
    launchable.handed.clear();
  }
}

void NotifyServer::eventTaken(PeerId id, const std::string& name) {
  for (auto& launchable : launchables_) {
    if (launchable.subscriber == id) std::erase(launchable.handed, name);
  }
}

void NotifyServer::forget(PeerId id) {
  std::vector<Launchable*> subscribed;
  for (auto& launchable : launchables_) {
    if (launchable.subscriber == id) subscribed.push_back(&launchable);
  }
  unsubscribe(id);
  peers_.erase(id);
  // A process that ended with launch events it had not taken: started again for them.
  for (Launchable* launchable : subscribed) {
    if (launchable->waiting.empty()) continue;
    serverLog().log("Starting %{public}@ again for %zu notifications its last process did not take",
                 launchable->entry.busName, launchable->waiting.size());
    startAgain(launchable->entry.busName, 0);
  }
}

// The bus may still list the ended process as the name's owner for a moment, and then
// takes the start for done: asked again until a process of the entry subscribed.
void NotifyServer::startAgain(const std::string& busName, int attempt) {
  constexpr int kAttempts = 40;
  constexpr double kInterval = 0.25;
  auto it = std::find_if(launchables_.begin(), launchables_.end(),
                         [&](const Launchable& l) { return l.entry.busName == busName; });
  if (it == launchables_.end() || it->subscriber != 0 || it->waiting.empty() || attempt >= kAttempts) return;
  if (launcher_) launcher_(busName);
  std::weak_ptr<NotifyServer> weak = weak_from_this();
  queue_->after(kInterval, [weak, busName, attempt] {
    if (auto self = weak.lock()) self->startAgain(busName, attempt + 1);
  });
}

NotifyServer::Launcher busActivationLauncher() {
  // The queued starts hold the connection's state, never the queue: a start still queued
  // when the process ends would otherwise keep its own queue, and so itself, alive.
  struct Connection {
    sd_bus* bus = nullptr;  // only touched on the queue
    ~Connection() {
      if (bus) sd_bus_flush_close_unref(bus);
    }
  };
  ipc::Queue queue = dispatch::Queue::serial("platform.notify.launcher");
  auto launcher = std::make_shared<Connection>();
  return [queue, launcher](const std::string& busName) {
    queue->async([launcher, busName] {
      if (!launcher->bus) {
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        sd_bus* bus = nullptr;
        int r = address ? sd_bus_new(&bus) : -ENOENT;
        if (r >= 0) r = sd_bus_set_address(bus, address);
        if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
        if (r >= 0) r = sd_bus_start(bus);
        if (r < 0) {
          serverLog().error("Cannot reach the bus to start %{public}@: %{public}s", busName, strerror(-r));
          if (bus) sd_bus_unref(bus);
          return;
        }
        launcher->bus = bus;
      }
      sd_bus_error error{};  // SD_BUS_ERROR_NULL, whose C99 compound literal is not C++
      sd_bus_message* reply = nullptr;
      int r = sd_bus_call_method(launcher->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "StartServiceByName", &error, &reply, "su",
                                 busName.c_str(), 0u);
      if (r < 0) {
        serverLog().error("Could not start %{public}@: %{public}s", busName,
                       error.message ? error.message : strerror(-r));
        if (!sd_bus_is_open(launcher->bus)) {
          sd_bus_unref(launcher->bus);
          launcher->bus = nullptr;
        }
      }
      sd_bus_error_free(&error);
      sd_bus_message_unref(reply);
    });
  };
}

}  // namespace platform::notify::service
