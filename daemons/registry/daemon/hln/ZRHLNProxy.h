// The per-connection objects of the registry's two inter-process services.
//
// Every accepted connection gets one proxy: ZRRegistryProxy on the public service,
// ZRPrivateProxy on the private one. At connect time the proxy records which of its
// service's entitlements the caller's executable is granted (from the entitlements
// manifest, through the connection's bus credentials, by platform::ipc::isGranted). The
// proxy is the connection's caller: the daemon's service table (ZRServiceTable) serves
// its service on the connection with the proxy as every request's context, and checks
// each request against the grant its method declares before anything else (a refused
// request gets the method's refusal and reaches no handler). What the proxy adds is the
// connection's loss: what a lost client undoes.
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

  // Handles one request of the proxy's service as its connection does (tests): the
  // daemon's table checks the caller may make it, then hands it to its handler. False for
  // a method the service does not have.
  bool handleRequest(const std::string& method, const platform::Array& arguments, platform::ipc::Answer answer);
  bool handleRequest(const std::string& method, const platform::Array& arguments, ZRValuesSink sink) {
    return handleRequest(method, arguments, ZRValuesAnswer(std::move(sink)));
  }

  // Serves the proxy's service on the connection, with the proxy as its caller, on a
  // connection queue of its own that targets `registryQueue`, installs the handlers and
  // resumes the connection.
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
  ZRHLNProxy(const ZRClientIdentity& identity, const std::vector<std::string>& keys, ZRServiceTable::Side side,
             std::weak_ptr<ZRHLNProxyTarget> target);

  virtual void interruptionHandler() {}
  virtual void invalidationHandler() {}
  virtual void tellTargetLostConnection() = 0;
  virtual std::optional<platform::ipc::Interface> remoteInterface() const { return std::nullopt; }

  std::weak_ptr<ZRHLNProxyTarget> target_;
  const ZRServiceTable::Side side_;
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
  std::optional<platform::ipc::Interface> remoteInterface() const override;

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
};

}  // namespace quellind
