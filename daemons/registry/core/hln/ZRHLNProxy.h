// The per-connection objects of the registry's two inter-process services.
//
// Every accepted connection gets one proxy: ZRRegistryProxy on the public service,
// ZRPrivateProxy on the private one. At connect time the proxy records which of its
// service's entitlements the caller's executable is granted (from the entitlements
// manifest, through the connection's bus credentials; a key counts only when its value
// is a boolean true). Every request is checked against that set before anything else; a
// refused request is answered by the proxy itself with the request's default answer and
// never reaches the daemon. Allowed requests are forwarded to the daemon
// (ZRHLNProxyTarget).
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

#include "daemons/registry/core/seams/ZRDaemonSeams.h"
#include "platform/base/Value.h"
#include "platform/ipc/Connection.h"
#include "platform/registry/DeviceCollection.h"
#include "platform/registry/History.h"
#include "platform/registry/Support.h"

namespace quellind {

using ZRReply = std::function<void(platform::Array)>;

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

// What the proxies need of the daemon.
class ZRHLNProxyTarget {
 public:
  virtual ~ZRHLNProxyTarget() = default;

  using CollectionBlock = std::function<void(const platform::registry::ZRMutableDeviceCollection&, std::uint64_t)>;
  using DiffBlock =
      std::function<void(const std::shared_ptr<const platform::registry::ZRDeviceCollectionDiff>&, bool, std::uint64_t)>;

  virtual void hlnGetDeviceCollectionWithNoEntitlementBlock(const CollectionBlock& block) = 0;
  virtual void hlnGetDiffSinceIndexWithNoEntitlementBlock(std::uint64_t index, const DiffBlock& block) = 0;
  virtual std::shared_ptr<const platform::registry::ZRDeviceCollectionHistory> hlnGetChangeHistory() = 0;
  // Identifier (UUID text) to value for each identifier that has one; nothing when none has.
  virtual std::optional<platform::Dictionary> hlnRetrieveSecureProperties(const std::vector<std::string>& ids) = 0;
  virtual platform::Array hlnClientInfo() = 0;
  virtual bool isSecureDataAvailable() const = 0;
  // The secure property store in its wire form, or null while it is not loaded.
  virtual platform::Value securePropertiesWire() const = 0;
  virtual void hlnBeginDiscovery() = 0;
  virtual void hlnEndDiscovery() = 0;
  virtual void hlnOverrideSignalStrengthLimit(std::int64_t value) = 0;
  // None once the change is applied and saved. An error when it could not be saved: it
  // stays applied in memory and goes to disk with the next save that succeeds.
  virtual std::optional<platform::Error> hlnApplyDiff(
      const std::shared_ptr<const platform::registry::ZRDeviceCollectionDiff>& diff) = 0;

  // True while the active state machine is busy pairing.
  virtual bool pairing() const = 0;
  virtual std::shared_ptr<ZRActiveMachine> activeMachine() const = 0;
  virtual std::shared_ptr<ZRActiveRecoveryManager> activeRecoveryManager() const = 0;
  virtual void startRecovery() = 0;
  virtual void handleDeadPairingClientWithName(const std::string& path) = 0;
  virtual void hlnInvalidateSwitchAssertionWithIdentifier(const std::string& identifier) = 0;
  // Requests whose work is done by other parts of the daemon.
  virtual void serveDeferred(const std::string& method, const platform::Array& arguments, ZRReply reply) = 0;

  virtual void hlnProxyLostConnection(ZRRegistryProxy& proxy) = 0;
  virtual void hlnPrivateProxyLostConnection(ZRPrivateProxy& proxy) = 0;
};

// The answer a request gets when its caller lacks the entitlement.
platform::Array ZRRefusedAnswer(const std::string& method);
// The answer of a request whose serving part is not there: the refused answer, with
// pairing error 5 (internal error) in place of error 20.
platform::Array ZRUnavailableAnswer(const std::string& method);

class ZRHLNProxy : public std::enable_shared_from_this<ZRHLNProxy> {
 public:
  virtual ~ZRHLNProxy();

  // The granted keys among `keys`; empty when none is granted.
  const std::set<std::string>& entitlements() const { return entitlements_; }
  const std::string& appPath() const { return appPath_; }
  pid_t processIdentifier() const { return pid_; }
  bool isEntitled() const { return !entitlements_.empty(); }

  // Handles one request. False for a method the proxy does not know.
  virtual bool handleRequest(const std::string& method, const platform::Array& arguments, ZRReply reply) = 0;

  // Makes the proxy the connection's exported object on a connection queue of its own
  // that targets `registryQueue`, installs the handlers and resumes the connection.
  void attachConnection(const std::shared_ptr<platform::ipc::Connection>& connection,
                        const std::shared_ptr<platform::dispatch::Queue>& registryQueue);
  std::shared_ptr<platform::ipc::Connection> connection() const { return connection_.lock(); }
  void invalidate();

  // The connection's events (also called by tests).
  void connectionInterrupted();
  void connectionInvalidated();

 protected:
  ZRHLNProxy(const ZRClientIdentity& identity, const std::vector<std::string>& keys,
             std::weak_ptr<ZRHLNProxyTarget> target);

  bool hasEntitlement(const std::string& key) const;
  virtual void interruptionHandler() {}
  virtual void invalidationHandler() {}
  virtual void tellTargetLostConnection() = 0;
  virtual platform::ipc::Interface exportedInterface() const = 0;
  virtual std::optional<platform::ipc::Interface> remoteInterface() const { return std::nullopt; }
  virtual void logMissing(const std::string& key) const = 0;

  std::weak_ptr<ZRHLNProxyTarget> target_;
  std::set<std::string> entitlements_;
  std::string appPath_;
  pid_t pid_ = 0;
  std::weak_ptr<platform::ipc::Connection> connection_;
};

class ZRRegistryProxy final : public ZRHLNProxy {
 public:
  static std::shared_ptr<ZRRegistryProxy> create(const ZRClientIdentity& identity, std::weak_ptr<ZRHLNProxyTarget> target);

  bool handleRequest(const std::string& method, const platform::Array& arguments, ZRReply reply) override;

  bool isPairing() const { return pairing_; }
  void setPairing(bool pairing) { pairing_ = pairing; }
  bool scanning() const { return scanning_; }
  void setScanning(bool scanning) { scanning_ = scanning; }
  const platform::registry::ZRClientInfo& clientInfo() const { return clientInfo_; }
  const std::set<std::string>& activeDeviceAssertions() const { return activeDeviceAssertions_; }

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
  void collectionRead(ZRReply reply);
  void diffRead(std::uint64_t index, ZRReply reply);
  void pairingRequest(const std::string& method, const platform::Array& arguments, bool busyTest, ZRReply reply);
  void abortPairing(const std::string& reason, ZRReply reply);
  void unpairRequest(const platform::Array& arguments, ZRReply reply);
  void switchWithAssertion(const platform::Array& arguments, ZRReply reply);
  void assertionRelease(const std::string& identifier);
  void lostConnectionSteps(const char* what);

  bool pairing_ = false;
  bool scanning_ = false;
  platform::registry::ZRClientInfo clientInfo_;
  std::set<std::string> activeDeviceAssertions_;
};

class ZRPrivateProxy final : public ZRHLNProxy {
 public:
  static std::shared_ptr<ZRPrivateProxy> create(const ZRClientIdentity& identity, std::weak_ptr<ZRHLNProxyTarget> target);

  bool handleRequest(const std::string& method, const platform::Array& arguments, ZRReply reply) override;

  bool pushing() const { return pushing_; }
  void setPushing(bool pushing) { pushing_ = pushing; }
  void stopPushing();

  struct Private {};
  ZRPrivateProxy(Private, const ZRClientIdentity& identity, std::weak_ptr<ZRHLNProxyTarget> target);

 protected:
  void interruptionHandler() override { stopPushing(); }
  void invalidationHandler() override { stopPushing(); }
  void tellTargetLostConnection() override;
  platform::ipc::Interface exportedInterface() const override;
  void logMissing(const std::string& key) const override;

 private:
  bool pushing_ = false;
};

}  // namespace quellind
