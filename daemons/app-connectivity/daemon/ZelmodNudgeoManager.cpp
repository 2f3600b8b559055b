#include "daemons/app-connectivity/daemon/ZelmodNudgeoManager.h"

#include <sstream>

#include "platform/apps/RHVApplications.h"
#include "platform/apps/RHVSystemService.h"
#include "platform/connectivity/TXConnectivity.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/prognel/PGComplicationBudget.h"

namespace zelmod {
namespace {

namespace ng = platform::connectivity;
namespace ops = platform::push;
using platform::Data;
using platform::Dictionary;
using platform::Value;

auto& nudgeoLog() { return platform::log::Logger::get("com.orvek.zelmod", "nudgeo"); }

constexpr const char* kTopicSuffix = ".complication";

std::string hex(const Data& data) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (auto b : data) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::set<std::string> topicsOf(const std::set<std::string>& bundleIDs) {
  std::set<std::string> out;
  for (const auto& id : bundleIDs) out.insert(id + kTopicSuffix);
  return out;
}

}  // namespace

// ---- Client ----

ZelmodNGClient::~ZelmodNGClient() {
  if (assertion_) assertion_->invalidate();
  if (connection_) connection_->invalidate();
}

std::shared_ptr<ZelmodNGClient::Service> ZelmodNGClient::makeService(std::weak_ptr<ZelmodNGClient> client) {
  auto service = std::make_shared<Service>();
  auto withManager = [client](auto f) {
    return [client, f] {
      auto self = client.lock();
      auto manager = self ? self->manager_.lock() : nullptr;
      if (manager) f(*manager, *self);
    };
  };
  service->on(ng::NGComplicationHLNServer::kComplicationRegister,
              withManager([](ZelmodNudgeoManager& m, ZelmodNGClient& c) { m.clientRequestingComplicationRegister(c); }));
  service->on(ng::NGComplicationHLNServer::kComplicationUnregister,
              withManager([](ZelmodNudgeoManager& m, ZelmodNGClient& c) { m.clientRequestingComplicationUnregister(c); }));
  return service;
}

void ZelmodNGClient::setConnection(std::shared_ptr<platform::ipc::Connection> connection) {
  if (connection == connection_) return;
  connection_ = std::move(connection);
  app_ = App();
  if (!connection_) return;
  connection_->setQueue(platform::dispatch::Queue::main());
  std::weak_ptr<ZelmodNGClient> weak = weak_from_this();
  Service::exportOn(*connection_, makeService(weak));
  app_ = App::weak(connection_);
  std::weak_ptr<platform::ipc::Connection> weakConnection = connection_;
  connection_->setInterruptionHandler([weakConnection] {
    if (auto c = weakConnection.lock()) c->invalidate();
  });
  connection_->setInvalidationHandler([weak, weakConnection] {
    platform::dispatch::Queue::main()->async([weak, weakConnection] {
      auto self = weak.lock();
      auto gone = weakConnection.lock();
      if (!self || (gone && gone != self->connection_)) return;
      nudgeoLog().log("%{public}@: connection invalidated", self->bundleID_);
      self->connection_.reset();
      self->app_ = App();
      if (auto manager = self->manager_.lock()) manager->clientHLNConnectionDidDisconnect(*self);
    });
  });
  connection_->resume();
  if (token_) deliverToken(*token_);
  auto pending = std::move(pendingPayloads_);
  pendingPayloads_.clear();
  for (const auto& payload : pending) deliverPayload(payload);
}

void ZelmodNGClient::deliverToken(const Data& token) {
  token_ = token;
  if (!connection_) return nudgeoLog().log("%{public}@: pending until a connection exists", bundleID_);
  nudgeoLog().log("%{public}@: delivering token %{public}@", bundleID_, hex(token));
  app_.send(ng::NGComplicationHLNClient::kRegistrationSucceeded, token);
}

void ZelmodNGClient::deliverPayload(const Dictionary& payload) {
  if (!connection_) {
    nudgeoLog().log("%{public}@: pending until a connection exists", bundleID_);
    pendingPayloads_.push_back(payload);
    return;
  }
  nudgeoLog().log("%{public}@: delivering payload", bundleID_);
  app_.send(ng::NGComplicationHLNClient::kPayloadReceived, payload);
}

void ZelmodNGClient::releaseAssertion() {
  if (!assertion_) return;
  nudgeoLog().log("invalidating assertion for client %{public}@", bundleID_);
  nudgeoLog().log("meteringStoppedOnComplication %{public}@", bundleID_);
  if (auto manager = manager_.lock()) manager->meter(bundleID_, false);
  auto assertion = std::move(assertion_);
  assertion_.reset();
  assertion->invalidate();
}

std::string ZelmodNGClient::description() const {
  std::ostringstream out;
  out << "<ZelmodNGClient bundleID: " << bundleID_ << ", production: " << (productionEnvironment_ ? "YES" : "NO")
      << ", connection: " << (connection_ ? connection_->peerName() : std::string("(null)"))
      << ", token: " << (token_ ? hex(*token_) : std::string("(null)")) << ", pendingPayloadCount: " << pendingPayloads_.size()
      << ">";
  return out.str();
}

// ---- Manager ----

std::shared_ptr<ZelmodNudgeoManager> ZelmodNudgeoManager::create(std::shared_ptr<ZelmodSystemMonitor> monitor) {
  auto manager = std::make_shared<ZelmodNudgeoManager>(Private{}, std::move(monitor));
  manager->start();
  return manager;
}

ZelmodNudgeoManager::~ZelmodNudgeoManager() {
  if (hlnListener_) hlnListener_->invalidate();
}

void ZelmodNudgeoManager::start() {
  auto main = platform::dispatch::Queue::main();
  if (monitor_) monitor_->addObserver(shared_from_this());
  hlnListener_ = platform::ipc::Listener::create(ng::kNGComplicationServiceName);
  hlnListener_->setQueue(main);
  hlnListener_->setDelegate(weak_from_this());
  hlnListener_->resume();
  productionConnection_ = ops::OPSPushConnection::create(ops::kOPSEnvironmentProduction, kZelmodPushPort, main);
  productionConnection_->setDelegate(weak_from_this());
  developmentConnection_ = ops::OPSPushConnection::create(ops::kOPSEnvironmentDevelopment, kZelmodPushDevelopmentPort, main);
  developmentConnection_->setDelegate(weak_from_this());
  systemObserverComplicationsInstalledChanged();
  systemObserverActiveComplicationsChanged();
  nudgeoLog().log("Notifying any clients listening to reconnect");
  platform::notify::post(ng::kNGLaunchNotification);
}

std::optional<std::string> ZelmodNudgeoManager::bundleIDForTopic(const std::string& topic) {
  const std::string suffix = kTopicSuffix;
  if (topic.size() <= suffix.size() || topic.compare(topic.size() - suffix.size(), suffix.size(), suffix) != 0)
    return std::nullopt;
  std::string bundleID = topic.substr(0, topic.size() - suffix.size());
  if (!platform::apps::RHVApplications::isValidBundleIdentifier(bundleID)) return std::nullopt;
  return bundleID;
}

std::shared_ptr<ZelmodNGClient> ZelmodNudgeoManager::clientFor(const std::string& bundleID, bool create) {
  auto it = bundleIDToClient_.find(bundleID);
  if (it != bundleIDToClient_.end()) return it->second;
  if (!create) return nullptr;
  auto client = std::make_shared<ZelmodNGClient>(bundleID, weak_from_this());
  bundleIDToClient_[bundleID] = client;
  // Its app's running state is watched while the client is kept: a suspended app lets go of
  // its connection.
  if (monitor_) monitor_->startMonitoringBundleID(bundleID);
  return client;
}

void ZelmodNudgeoManager::forgetClient(const std::string& bundleID) {
  if (!bundleIDToClient_.erase(bundleID)) return;
  if (monitor_) monitor_->stopMonitoringBundleID(bundleID);
}

void ZelmodNudgeoManager::systemObserverAppDidSuspendForBundleID(const std::string& bundleID) {
  auto client = clientFor(bundleID, false);
  if (!client || !client->connection()) return;
  nudgeoLog().log("%{public}@: invalidating connection", bundleID);
  // The invalidation handler disconnects the client, which releases its assertion.
  client->connection()->invalidate();
}

ops::OPSPushConnection& ZelmodNudgeoManager::connectionFor(const ZelmodNGClient& client) {
  return client.isProductionEnvironment() ? *productionConnection_ : *developmentConnection_;
}

bool ZelmodNudgeoManager::shouldAcceptNewConnection(platform::ipc::Listener&,
                                                    const std::shared_ptr<platform::ipc::Connection>& connection) {
  const Value identity = connection->valueForEntitlement(ng::TXApplicationIdentifierEntitlement);
  const std::string* bundleID = identity.asString();
  const Value environment = connection->valueForEntitlement(ng::kNGEnvironmentEntitlement);
  const std::string* name = environment.asString();
  // Clients are kept by bundle identifier: a peer the manifest names none cannot be served.
  if (!bundleID || !platform::apps::RHVApplications::isValidBundleIdentifier(*bundleID)) {
    nudgeoLog().error("Rejecting new connection from pid %d: no bundle identifier", connection->processIdentifier());
    return false;
  }
  if (!name || (*name != ops::kOPSEnvironmentProduction && *name != ops::kOPSEnvironmentDevelopment)) {
    nudgeoLog().error("Rejecting new connection from bundleID: %{public}@ as it has no valid 'ops-environment' "
                      "entitlement string",
                      *bundleID);
    return false;
  }
  auto client = clientFor(*bundleID, true);
  client->setProductionEnvironment(*name == ops::kOPSEnvironmentProduction);
  client->setConnection(connection);
  nudgeoLog().log("Accepting new connection from client: %{public}@", client->description());
  return true;
}

void ZelmodNudgeoManager::clientRequestingComplicationRegister(ZelmodNGClient& client) {
  if (!monitor_ || !monitor_->tavrixApplicationsContainingComplications().count(client.bundleID())) {
    auto self = bundleIDToClient_.find(client.bundleID());
    if (self != bundleIDToClient_.end()) clientsDeniedComplicationRegister_.push_back(self->second);
    nudgeoLog().error("Pending request as client %{public}@ has no complication registered with Tivolen.",
                      client.bundleID());
    return;
  }
  auto& connection = connectionFor(client);
  const std::string topic = client.topic();
  nudgeoLog().log("token %{public}@", client.isProductionEnvironment() ? "Production" : "Development");
  connection.requestTokenForTopic(topic);
  auto enabled = connection.enabledTopics();
  auto ignored = connection.ignoredTopics();
  enabled.erase(topic);
  ignored.erase(topic);
  if (monitor_->tavrixApplicationsContainingActiveComplications().count(client.bundleID())) {
    enabled.insert(topic);
    nudgeoLog().log("%{public}@ Topic added to Enabled list: %{public}@.", client.bundleID(), topic);
  } else {
    ignored.insert(topic);
    nudgeoLog().log("%{public}@ Topic added to Ignored list: %{public}@.", client.bundleID(), topic);
  }
  connection.setEnabledTopics(std::move(enabled), std::move(ignored));
}

void ZelmodNudgeoManager::clientRequestingComplicationUnregister(ZelmodNGClient& client) {
  std::erase_if(clientsDeniedComplicationRegister_, [&](const std::weak_ptr<ZelmodNGClient>& w) {
    auto c = w.lock();
    return !c || c.get() == &client;
  });
  nudgeoLog().log("invalidating %{public}@ token for topic %{public}@", connectionFor(client).environment(), client.topic());
  connectionFor(client).invalidateTokenForTopic(client.topic());
}

void ZelmodNudgeoManager::clientHLNConnectionDidDisconnect(ZelmodNGClient& client) {
  nudgeoLog().log("client disconnected: %{public}@", client.description());
  client.releaseAssertion();
  // Kept while it holds payloads no one has taken; forgotten otherwise.
  if (client.pendingPayloadCount() == 0) forgetClient(client.bundleID());
}

void ZelmodNudgeoManager::releaseAssertionForBundleID(const std::string& bundleID) {
  nudgeoLog().log("releasing the assertion of %{public}@", bundleID);
  if (auto client = clientFor(bundleID, false)) client->releaseAssertion();
}

void ZelmodNudgeoManager::systemObserverActiveComplicationsChanged() {
  const auto active = topicsOf(monitor_ ? monitor_->tavrixApplicationsContainingActiveComplications() : std::set<std::string>{});
  for (auto* connection : {productionConnection_.get(), developmentConnection_.get()}) {
    for (const auto& topic : connection->enabledTopics()) {
      if (active.count(topic)) continue;
      nudgeoLog().log("%{public}@ downgrading Enabled topic %{public}@ to Ignored", connection->description(), topic);
      connection->moveTopic(topic, ops::OPSTopicList::Enabled, ops::OPSTopicList::Ignored);
    }
  }
  for (auto* connection : {productionConnection_.get(), developmentConnection_.get()}) {
    for (const auto& topic : connection->ignoredTopics()) {
      if (!active.count(topic)) continue;
      nudgeoLog().log("%{public}@ upgrading Ignored topic %{public}@ to Enabled", connection->description(), topic);
      connection->moveTopic(topic, ops::OPSTopicList::Ignored, ops::OPSTopicList::Enabled);
    }
  }
}

void ZelmodNudgeoManager::systemObserverComplicationsInstalledChanged() {
  const auto installedApps = monitor_ ? monitor_->tavrixApplicationsContainingComplications() : std::set<std::string>{};
  const auto installed = topicsOf(installedApps);
  for (auto* connection : {productionConnection_.get(), developmentConnection_.get()}) {
    auto enabled = connection->enabledTopics();
    auto ignored = connection->ignoredTopics();
    std::set<std::string> stale;
    for (const auto* list : {&enabled, &ignored}) {
      for (const auto& topic : *list) {
        if (!installed.count(topic)) stale.insert(topic);
      }
    }
    for (const auto& topic : stale) {
      nudgeoLog().log("%{public}@ invalidating token and removing topic %{public}@", connection->description(), topic);
      connection->invalidateTokenForTopic(topic);
      enabled.erase(topic);
      ignored.erase(topic);
    }
    connection->setEnabledTopics(std::move(enabled), std::move(ignored));
  }
  auto waiting = clientsDeniedComplicationRegister_;
  for (const auto& weak : waiting) {
    auto client = weak.lock();
    if (!client || !installedApps.count(client->bundleID())) continue;
    std::erase_if(clientsDeniedComplicationRegister_, [&](const std::weak_ptr<ZelmodNGClient>& w) {
      auto c = w.lock();
      return !c || c == client;
    });
    nudgeoLog().log("replaying client requesting complication register for client %{public}@", client->bundleID());
    clientRequestingComplicationRegister(*client);
  }
}

void ZelmodNudgeoManager::connectionDidReceivePublicToken(ops::OPSPushConnection& connection, const Data& token) {
  nudgeoLog().log("connection: %{public}@, publicToken: %{public}@", connection.description(), hex(token));
  const bool production = &connection == productionConnection_.get();
  for (const auto& [bundleID, client] : bundleIDToClient_) {
    if (client->isProductionEnvironment() != production || !client->connection()) continue;
    nudgeoLog().log(production ? "requesting Product token for topic %{public}@ for bundle ID %{public}@"
                               : "requesting Development token for topic %{public}@ for bundle ID %{public}@",
                    client->topic(), bundleID);
    connection.requestTokenForTopic(client->topic());
  }
}

void ZelmodNudgeoManager::connectionDidReceiveToken(ops::OPSPushConnection& connection, const Data& token,
                                                    const std::string& topic) {
  nudgeoLog().log("connection: %{public}@, token: %{public}@, topic: %{public}@", connection.description(), hex(token),
                  topic);
  auto bundleID = bundleIDForTopic(topic);
  if (!bundleID) return;
  if (auto client = clientFor(*bundleID, false)) client->deliverToken(token);
}

void ZelmodNudgeoManager::connectionDidReceiveIncomingMessage(ops::OPSPushConnection& connection,
                                                              const std::string& topic, const Dictionary& userInfo) {
  nudgeoLog().log("connection: %{public}@, message for %{public}@", connection.description(), topic);
  auto bundleID = bundleIDForTopic(topic);
  if (!bundleID) return nudgeoLog().error("dropping a push for the topic %{public}@, which names no application", topic);
  nudgeoLog().log("topic: %{public}@ bundleID: %{public}@", topic, *bundleID);
  if (!platform::apps::RHVApplications::applicationIsInstalled(*bundleID))
    return nudgeoLog().error("dropping a push for %{public}@, which is not on the phone", *bundleID);
  auto client = clientFor(*bundleID, true);
  client->deliverPayload(userInfo);
  const auto state = monitor_ ? monitor_->applicationStateForBundleID(*bundleID) : 0;
  if (state == 4 || state == 8 || state == 32) {
    nudgeoLog().log("bundleID: %{public}@, not launching as it's already running", *bundleID);
    return;
  }
  launchClient(client);
}

void ZelmodNudgeoManager::launchClient(const std::shared_ptr<ZelmodNGClient>& client) {
  namespace apps = platform::apps;
  const std::string bundleID = client->bundleID();
  nudgeoLog().log("launching %{public}@", bundleID);
  // The answer decides on the main queue, within the deadline; nothing waits for it.
  struct Launch {
    bool decided = false;
  };
  auto launch = std::make_shared<Launch>();
  std::weak_ptr<ZelmodNGClient> weak = client;
  platform::dispatch::Queue::main()->after(kLaunchSeconds, [launch, bundleID] {
    if (launch->decided) return;
    launch->decided = true;
    nudgeoLog().error("bundleID: %{public}@, dropping incoming message because the app did not launch in time", bundleID);
  });
  Dictionary options;
  options.set(apps::RHVOpenApplicationOptionKeyActivateSuspended, Value(true));
  apps::RHVSystemService::sharedService()->openApplication(
      bundleID, options, [launch, weak, bundleID](const std::optional<platform::Error>& error) {
        platform::dispatch::Queue::main()->async([launch, weak, bundleID, error] {
          if (launch->decided) {
            nudgeoLog().log("bundleID: %{public}@, the launch answered late; no assertion is taken", bundleID);
            return;
          }
          launch->decided = true;
          if (error) {
            nudgeoLog().error("bundleID: %{public}@, failed with error %{public}@", bundleID, *error);
            nudgeoLog().error("bundleID: %{public}@, dropping incoming message because the app failed to launch", bundleID);
            return;
          }
          auto client = weak.lock();
          if (!client) return;
          nudgeoLog().log("meteringStartedOnComplication %{public}@", bundleID);
          if (auto manager = client->manager()) manager->meter(bundleID, true);
          nudgeoLog().log("bundleID: %{public}@, successfully launched the app", bundleID);
          auto assertion = apps::RHVProcessAssertion::create(bundleID, 1, 11, client->topic(), [weak, bundleID](bool acquired) {
            platform::dispatch::Queue::main()->async([weak, bundleID, acquired] {
              if (acquired) return nudgeoLog().log("bundleID: %{public}@, acquired process assertion", bundleID);
              nudgeoLog().error("bundleID: %{public}@, failed to acquire process assertion", bundleID);
              if (auto c = weak.lock()) c->releaseAssertion();
            });
          });
          client->setAssertion(assertion);
        });
      });
}

void ZelmodNudgeoManager::meter(const std::string& bundleID, bool started) {
  auto budget = monitor_ ? monitor_->prognelComplications() : nullptr;
  if (!budget) return;
  if (started) {
    budget->meteringStarted(bundleID, platform::Date::now());
  } else {
    budget->meteringStopped(bundleID, platform::Date::now());
  }
}

std::string ZelmodNudgeoManager::state() const {
  std::ostringstream out;
  out << "ZelmodNudgeoManager\n-------------\n";
  out << "OPS Production Connection: " << (productionConnection_ ? productionConnection_->description() : "(null)") << "\n";
  out << "OPS Development Connection: " << (developmentConnection_ ? developmentConnection_->description() : "(null)")
      << "\n";
  out << "Bundle ID To Client: {";
  for (const auto& [id, client] : bundleIDToClient_) out << " " << client->description();
  out << " }\n";
  out << "Clients Denied Complication Register: " << clientsDeniedComplicationRegister_.size() << "\n";
  return out.str();
}

}  // namespace zelmod
