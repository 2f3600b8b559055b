// zelmod's complication push service: phone applications whose wrist app has a
// complication register its topic ("<bundle ID>.complication") and get the topic's push
// token; a push for the topic is handed to the application, which is opened in the
// background first when it does not run and held by a process assertion until it has sent
// its complication content or its connection ends.
//
// Contract:
// - Everything runs on the main queue; nothing here waits on it.
// - A connection is served only when the build's manifest grants it "ops-environment" as
//   "production" or "development"; the environment picks the push connection.
// - A topic is on its push connection's enabled list while the application has a
//   complication on the active device's faces, on its ignored list while it has one
//   installed, and on neither (its token invalidated) once it has none installed. A
//   registration before the complication is installed waits and is made again once it is.
// - A push whose topic names no application (no ".complication" ending, or not a plain
//   bundle identifier before it) is dropped. Payloads and the token wait in the client
//   until the application connects.
// - An application that does not open within kLaunchSeconds keeps its payload waiting; a
//   launch that answers after that takes no assertion.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemons/app-connectivity/daemon/ZelmodSystemMonitor.h"
#include "platform/apps/RHVProcessAssertion.h"
#include "platform/connectivity/NGComplication.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"
#include "platform/push/OPSPushConnection.h"

namespace zelmod {

inline constexpr const char* kZelmodPushPort = "com.orvek.tethrix.complication.push";
inline constexpr const char* kZelmodPushDevelopmentPort = "com.orvek.tethrix.complication.push.development";

class ZelmodNudgeoManager;

class ZelmodNGClient : public std::enable_shared_from_this<ZelmodNGClient> {
 public:
  using Service = platform::ipc::Service<platform::connectivity::NGComplicationHLNServer>;
  using App = platform::ipc::Client<platform::connectivity::NGComplicationHLNClient>;

  ZelmodNGClient(std::string bundleID, std::weak_ptr<ZelmodNudgeoManager> manager)
      : bundleID_(std::move(bundleID)), manager_(std::move(manager)) {}
  ~ZelmodNGClient();

  // The complication registrations an application's connection is served; the binding
  // test makes it without one.
  static std::shared_ptr<Service> makeService(std::weak_ptr<ZelmodNGClient> client);

  const std::string& bundleID() const { return bundleID_; }
  std::string topic() const { return bundleID_ + ".complication"; }
  bool isProductionEnvironment() const { return productionEnvironment_; }
  void setProductionEnvironment(bool production) { productionEnvironment_ = production; }
  const std::shared_ptr<platform::ipc::Connection>& connection() const { return connection_; }
  void setConnection(std::shared_ptr<platform::ipc::Connection> connection);
  void deliverToken(const platform::Data& token);
  void deliverPayload(const platform::Dictionary& payload);
  void setAssertion(std::shared_ptr<platform::apps::RHVProcessAssertion> assertion) { assertion_ = std::move(assertion); }
  void releaseAssertion();
  std::shared_ptr<ZelmodNudgeoManager> manager() const { return manager_.lock(); }
  std::size_t pendingPayloadCount() const { return pendingPayloads_.size(); }
  std::string description() const;

 private:
  std::string bundleID_;
  std::weak_ptr<ZelmodNudgeoManager> manager_;
  bool productionEnvironment_ = false;
  std::shared_ptr<platform::ipc::Connection> connection_;
  App app_;
  std::shared_ptr<platform::apps::RHVProcessAssertion> assertion_;
  std::optional<platform::Data> token_;
  std::vector<platform::Dictionary> pendingPayloads_;
};

class ZelmodNudgeoManager : public std::enable_shared_from_this<ZelmodNudgeoManager>,
                            public platform::ipc::ListenerDelegate,
                            public platform::push::OPSPushConnectionDelegate,
                            public ZelmodSystemObserver {
 public:
  static constexpr double kLaunchSeconds = 20.0;

  static std::shared_ptr<ZelmodNudgeoManager> create(std::shared_ptr<ZelmodSystemMonitor> monitor);
  ~ZelmodNudgeoManager() override;

  void releaseAssertionForBundleID(const std::string& bundleID);
  // Reports metering of a woken application to the complication budget.
  void meter(const std::string& bundleID, bool started);
  std::string state() const;

  // The application's calls and its connection's end.
  void clientRequestingComplicationRegister(ZelmodNGClient& client);
  void clientRequestingComplicationUnregister(ZelmodNGClient& client);
  void clientHLNConnectionDidDisconnect(ZelmodNGClient& client);

  bool shouldAcceptNewConnection(platform::ipc::Listener& listener,
                                 const std::shared_ptr<platform::ipc::Connection>& connection) override;
  void connectionDidReceivePublicToken(platform::push::OPSPushConnection& connection, const platform::Data& token) override;
  void connectionDidReceiveToken(platform::push::OPSPushConnection& connection, const platform::Data& token,
                                 const std::string& topic) override;
  void connectionDidReceiveIncomingMessage(platform::push::OPSPushConnection& connection, const std::string& topic,
                                           const platform::Dictionary& userInfo) override;
  void systemObserverActiveComplicationsChanged() override;
  void systemObserverComplicationsInstalledChanged() override;
  void systemObserverAppDidSuspendForBundleID(const std::string& bundleID) override;

  // The bundle identifier a topic names; none for any other topic.
  static std::optional<std::string> bundleIDForTopic(const std::string& topic);

  struct Private {};
  ZelmodNudgeoManager(Private, std::shared_ptr<ZelmodSystemMonitor> monitor) : monitor_(std::move(monitor)) {}

 private:
  void start();
  std::shared_ptr<ZelmodNGClient> clientFor(const std::string& bundleID, bool create);
  void forgetClient(const std::string& bundleID);
  platform::push::OPSPushConnection& connectionFor(const ZelmodNGClient& client);
  void launchClient(const std::shared_ptr<ZelmodNGClient>& client);

  std::shared_ptr<ZelmodSystemMonitor> monitor_;
  std::shared_ptr<platform::ipc::Listener> hlnListener_;
  std::shared_ptr<platform::push::OPSPushConnection> productionConnection_;
  std::shared_ptr<platform::push::OPSPushConnection> developmentConnection_;
  std::map<std::string, std::shared_ptr<ZelmodNGClient>> bundleIDToClient_;
  std::vector<std::weak_ptr<ZelmodNGClient>> clientsDeniedComplicationRegister_;
};

}  // namespace zelmod
