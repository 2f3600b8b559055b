#include "daemons/relays/mail-bootstrap/daemon/PMBootstrap.h"

#include <cstdlib>

#include <condition_variable>
#include <mutex>

#include "platform/log/Log.h"

namespace postarnd {

namespace {

const platform::log::Logger& mailLog() { return platform::log::Logger::get("com.orvek.lettrane", "sync"); }

// What the launch's answer and the waiting check share: the answer may come after the
// check has given up on it.
struct LaunchAnswer {
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
};

}  // namespace

const std::vector<std::string>& PMMailServices() {
  static const std::vector<std::string> services = {
      "com.orvek.private.velmet.mail.sync.messages",  "com.orvek.private.velmet.mail.sync.content",
      "com.orvek.private.velmet.mail.sync.protected", "com.orvek.private.velmet.mail.sync.protected.content",
      "com.orvek.private.velmet.mail.sync.accounts",  "com.orvek.private.velmet.mail.fetches",
  };
  return services;
}

PMBootstrap::Environment PMBootstrap::Environment::production() {
  Environment environment;
  environment.queue = platform::dispatch::Queue::serial(kPMQueueLabel);
  environment.applications = platform::apps::RHVSystemService::sharedService();
  environment.exit = [](int status) { std::_Exit(status); };
  return environment;
}

std::shared_ptr<PMBootstrap> PMBootstrap::create(Environment environment) {
  return std::make_shared<PMBootstrap>(Private{}, std::move(environment.queue), std::move(environment.applications),
                                       std::move(environment.exit), environment.launchWait);
}

PMBootstrap::PMBootstrap(Private, std::shared_ptr<platform::dispatch::Queue> queue,
                         std::shared_ptr<platform::apps::RHVSystemService> applications, Exit exit,
                         std::chrono::milliseconds launchWait)
    : queue_(std::move(queue)), applications_(std::move(applications)), exit_(std::move(exit)),
      launchWait_(launchWait) {}

void PMBootstrap::launchCheck() {
  if (applications_->pidForApplication(kPMMailApplication) > 0) return;
  mailLog().log("Launching Lettrane...");
  auto answer = std::make_shared<LaunchAnswer>();
  platform::Dictionary options;
  options.set(platform::apps::RHVOpenApplicationOptionKeyActivateSuspended, platform::Value(true));
  applications_->openApplication(kPMMailApplication, options, [answer](const std::optional<platform::Error>& error) {
    if (error) {
      mailLog().error("Error launching Lettrane (%{public}@)", *error);
    } else {
      mailLog().log("Lettrane launched.");
    }
    std::lock_guard lock(answer->mutex);
    answer->done = true;
    answer->answered.notify_all();
  });
  std::unique_lock lock(answer->mutex);
  if (!answer->answered.wait_for(lock, launchWait_, [&] { return answer->done; })) {
    mailLog().error("Launching Lettrane timed out.");
  }
}

bool PMBootstrap::start() {
  launchCheck();
  for (const auto& service : PMMailServices()) {
    auto listener = platform::ipc::Listener::create(platform::messaging::RVXWakeServiceName(service));
    listener->setQueue(queue_);
    listener->setDelegate(weak_from_this());
    // Another process holding the name means this one cannot serve it.
    if (auto owned = listener->resumeOwningName(); !owned.ok()) {
      mailLog().error("Cannot listen as %{public}@: %@", listener->serviceName(), owned.error());
      return false;
    }
    listeners_.push_back(std::move(listener));
  }
  mailLog().log("Listening for the wrist device's mail traffic");
  return true;
}

void PMBootstrap::terminate() {
  mailLog().log("SIGTERM received. It could be a Flitover. Launching Lettrane and then exiting...");
  launchCheck();
  exit_(0);
}

std::shared_ptr<PMBootstrap::Service> PMBootstrap::makeService(std::function<void()> check) {
  auto service = std::make_shared<Service>();
  service->on(platform::messaging::RVXWakeInterface::kMessageWaiting,
              [check](platform::ipc::RequestFor<platform::messaging::RVXWakeInterface::kMessageWaiting> request,
                      const std::string& waiting) {
                mailLog().log("Woken for the traffic of %{public}@", waiting);
                request.reply();
                check();
              });
  return service;
}

bool PMBootstrap::shouldAcceptNewConnection(platform::ipc::Listener&,
                                            const std::shared_ptr<platform::ipc::Connection>& connection) {
  std::weak_ptr<PMBootstrap> weak = weak_from_this();
  connection->setQueue(queue_);
  Service::exportOn(*connection, makeService([weak] {
                      if (auto self = weak.lock()) self->launchCheck();
                    }));
  connection->setInvalidationHandler([weak] {
    auto self = weak.lock();
    if (!self) return;
    mailLog().log("A peer went away; postarnd ends with it");
    self->exit_(0);
  });
  connection->resume();
  connections_.push_back(connection);
  return true;
}

}  // namespace postarnd
