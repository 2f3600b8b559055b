// The per-connection objects of the registry's two inter-process services.
//
// Every accepted connection gets one proxy: ZRRegistryProxy on the public service,
// ZRPrivateProxy on the private one. At connect time the proxy records which of its
// service's entitlements the caller's executable is granted (from the entitlements
// manifest, through the connection's bus credentials, by platform::ipc::isGranted). Every
// request is checked against the grant its method declares before anything else; a
// refused request is answered by the proxy itself with the method's refusal and never
// reaches a handler. Allowed requests go to their handler in the daemon's service table
// (ZRServiceTable), with the proxy as their caller.
//
// Everything runs on the registry daemon queue: the connection's queue targets it, so a
// proxy's fields are only touched there. Proxies hold the daemon weakly.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemons/registry/seams/ZRDaemonSeams.h"
#include "daemons/registry/seams/ZRServiceTable.h"
#include "platform/base/Value.h"
#include "platform/ipc/Connection.h"
#include "platform/registry/DeviceCollection.h"
#include "platform/registry/History.h"
#include "platform/registry/Support.h"

namespace quellind {

// Granted (in the build's manifest) only to the companion app's executable: the pairing
// attempts it drives are the ones reported.
inline constexpr const char* kZRCompanionAppEntitlement = "com.orvek.vesk.veskregistry.companionapp";

// Who is on the other end of a connection, as the bus and the manifest tell it.
struct ZRClientIdentity {
  std::string executablePath;  // empty when it could not be read
  pid_t processIdentifier = 0;
  platform::Dictionary entitlements;

  static ZRClientIdentity ofConnection(const platform::ipc::Connection& connection);
};

class ZRHLNProxy;
class ZRRegistryProxy;
class ZRPrivateProxy;

// What the proxies need of the daemon: the requests' table, and what a client's loss
// undoes.
class ZRHLNProxyTarget {
 public:
  virtual ~ZRHLNProxyTarget() = default;

  virtual const ZRServiceTable& serviceTable() const = 0;
  // True while the active state machine is busy pairing.
  virtual bool pairing() const = 0;
  virtual std::shared_ptr<ZRActiveMachine> activeMachine() const = 0;
  // A lost client's discovery, pairing, assertions and set-up push.
  virtual void hlnEndDiscovery() = 0;
  virtual void handleDeadPairingClientWithName(const std::string& path) = 0;
  virtual void hlnInvalidateSwitchAssertionWithIdentifier(const std::string& identifier) = 0;
  virtual void stopWatchSetupPush() = 0;

  virtual void hlnProxyLostConnection(ZRRegistryProxy& proxy) = 0;
  virtual void hlnPrivateProxyLostConnection(ZRPrivateProxy& proxy) = 0;
};

class ZRHLNProxy : public ZRCaller, public std::enable_shared_from_this<ZRHLNProxy> {
 public:
  ~ZRHLNProxy() override;

  // Handles one request of the proxy's service: checks the caller may make it (a refused
  // request gets the method's refusal and goes no further), then hands it to its handler
  // in the daemon's table. False for a method the service does not have.
  bool handleRequest(const std::string& method, const platform::Array& arguments, ZRReply reply);

  // Makes the proxy the connection's exported object on a connection queue of its own
  // that targets `registryQueue`, installs the handlers and resumes the connection.
  void attachConnection(const std::shared_ptr<platform::ipc::Connection>& connection,
                        const std::shared_ptr<platform::dispatch::Queue>& registryQueue);
  std::shared_ptr<platform::ipc::Connection> connection() const { return connection_.lock(); }
  void invalidate();
  // The client's executable is the companion app, by the manifest's grant to it (never by
  // its path, which any program can be installed under).
  bool isCompanionApp() const { return companionApp_; }

  // The connection's events (also called by tests).
  void connectionInterrupted();
  void connectionInvalidated();

 protected:
  ZRHLNProxy(const ZRClientIdentity& identity, const std::vector<std::string>& keys,
             const std::vector<platform::registry::ZRServiceMethod>& methods, std::weak_ptr<ZRHLNProxyTarget> target);

  bool hasEntitlement(const std::string& key) const;
  // Refuses the request (through the reply) when the caller may not make it.
  bool refusesRequest(const platform::registry::ZRServiceMethod& method, const ZRHLNProxyTarget& target,
                      const ZRReply& reply) const;
  virtual void interruptionHandler() {}
  virtual void invalidationHandler() {}
  virtual void tellTargetLostConnection() = 0;
  virtual platform::ipc::Interface exportedInterface() const = 0;
  virtual std::optional<platform::ipc::Interface> remoteInterface() const { return std::nullopt; }
  virtual void logMissing(const std::string& key) const = 0;

  std::weak_ptr<ZRHLNProxyTarget> target_;
  const std::vector<platform::registry::ZRServiceMethod>& methods_;
  std::weak_ptr<platform::ipc::Connection> connection_;
  const bool companionApp_;
};

class ZRRegistryProxy final : public ZRHLNProxy {
 public:
  static std::shared_ptr<ZRRegistryProxy> create(const ZRClientIdentity& identity, std::weak_ptr<ZRHLNProxyTarget> target);

  platform::registry::ZRClientInfo clientInfo() const;

  struct Private {};
  ZRRegistryProxy(Private, const ZRClientIdentity& identity, std::weak_ptr<ZRHLNProxyTarget> target);

 protected:
  void interruptionHandler() override;
  void invalidationHandler() override;
  void tellTargetLostConnection() override;
  platform::ipc::Interface exportedInterface() const override;
  std::optional<platform::ipc::Interface> remoteInterface() const override;
  void logMissing(const std::string& key) const override;

 private:
  void lostConnectionSteps(const char* what);
};

class ZRPrivateProxy final : public ZRHLNProxy {
 public:
  static std::shared_ptr<ZRPrivateProxy> create(const ZRClientIdentity& identity, std::weak_ptr<ZRHLNProxyTarget> target);

  void stopPushing();

  struct Private {};
  ZRPrivateProxy(Private, const ZRClientIdentity& identity, std::weak_ptr<ZRHLNProxyTarget> target);

 protected:
  void interruptionHandler() override { stopPushing(); }
  void invalidationHandler() override { stopPushing(); }
  void tellTargetLostConnection() override;
  platform::ipc::Interface exportedInterface() const override;
  void logMissing(const std::string& key) const override;
};

}  // namespace quellind
