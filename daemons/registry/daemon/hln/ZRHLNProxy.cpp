#include "daemons/registry/daemon/hln/ZRHLNProxy.h"

#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/ipc/Entitlements.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"

namespace quellind {

using platform::Array;
using platform::Value;
namespace reg = platform::registry;

namespace {

std::string describeSet(const std::set<std::string>& keys) {
  std::string out = "{";
  for (const auto& key : keys) out += (out.size() > 1 ? ", " : "") + key;
  return out + "}";
}

}  // namespace

ZRClientIdentity ZRClientIdentity::ofConnection(const platform::ipc::Connection& connection) {
  return ZRClientIdentity{connection.executablePath(), connection.processIdentifier(), connection.entitlements()};
}

// ---- ZRHLNProxy ---------------------------------------------------------------------------

namespace {
std::set<std::string> grantedKeys(const platform::Dictionary& entitlements, const std::vector<std::string>& keys) {
  std::set<std::string> granted;
  for (const auto& key : keys) {
    if (platform::ipc::isGranted(entitlements, key)) granted.insert(key);
  }
  return granted;
}
}  // namespace

ZRHLNProxy::ZRHLNProxy(const ZRClientIdentity& identity, const std::vector<std::string>& keys,
                       const std::vector<reg::ZRServiceMethod>& methods, std::weak_ptr<ZRHLNProxyTarget> target)
    : ZRCaller(identity.executablePath.empty() ? "Unknown" : identity.executablePath, identity.processIdentifier,
               grantedKeys(identity.entitlements, keys)),
      target_(std::move(target)),
      methods_(methods),
      companionApp_(platform::ipc::isGranted(identity.entitlements, kZRCompanionAppEntitlement)) {}

ZRHLNProxy::~ZRHLNProxy() {
  if (auto connection = connection_.lock()) {
    connection->setInterruptionHandler({});
    connection->setInvalidationHandler({});
    connection->invalidate();
  }
}

bool ZRHLNProxy::hasEntitlement(const std::string& key) const {
  if (isGranted(key)) return true;
  logMissing(key);
  return false;
}

bool ZRHLNProxy::refusesRequest(const reg::ZRServiceMethod& method, const ZRHLNProxyTarget& target,
                                const ZRReply& reply) const {
  auto missing = [&](const char* key) {
    ZRAnswerRefusal(method, reply, {true, key});
    return true;
  };
  switch (method.grant) {
    case reg::ZRGrant::Anyone: return false;
    case reg::ZRGrant::Pairing: return !hasEntitlement(reg::kZREntitlementPairing) && missing(reg::kZREntitlementPairing);
    // Passcode and should-continue come only from the pairing client while pairing.
    case reg::ZRGrant::PairingClient:
      if (!hasEntitlement(reg::kZREntitlementPairing)) return missing(reg::kZREntitlementPairing);
      if (target.pairing() && isPairing()) return false;
      ZRAnswerRefusal(method, reply, {false, method.name + " comes only from the client driving the pairing under way"});
      return true;
    case reg::ZRGrant::Internal: return !hasEntitlement(reg::kZREntitlementInternal) && missing(reg::kZREntitlementInternal);
    case reg::ZRGrant::RVXPlugin: return !hasEntitlement(reg::kZREntitlementRVXPlugin) && missing(reg::kZREntitlementRVXPlugin);
    case reg::ZRGrant::ApplyDiff: return !hasEntitlement(reg::kZREntitlementApplyDiff) && missing(reg::kZREntitlementApplyDiff);
    case reg::ZRGrant::AnyRegistry:
      if (isEntitled()) return false;
      ZRDaemonLog().error("%{public}@ needs entitlement %@", appPath_, std::string(reg::kZREntitlementBluetoothRegistry));
      return missing(reg::kZREntitlementBluetoothRegistry);
  }
  return missing(reg::kZREntitlementBluetoothRegistry);
}

bool ZRHLNProxy::handleRequest(const std::string& name, const Array& arguments, ZRReply reply) {
  const reg::ZRServiceMethod* method = nullptr;
  for (const auto& m : methods_) {
    if (m.name == name) method = &m;
  }
  if (!method) return false;
  auto target = target_.lock();
  if (!target) {
    reply(reg::ZRUnavailableAnswer(*method));
    return true;
  }
  if (refusesRequest(*method, *target, reply)) return true;
  target->serviceTable().serve(name, arguments, std::static_pointer_cast<ZRCaller>(shared_from_this()),
                               std::move(reply));
  return true;
}

namespace {
class ProxyExport final : public platform::ipc::ExportedObject {
 public:
  explicit ProxyExport(std::weak_ptr<ZRHLNProxy> proxy) : proxy_(std::move(proxy)) {}
  bool handleRequest(const std::string& method, const Array& arguments, platform::ipc::Reply reply) override {
    auto proxy = proxy_.lock();
    if (!proxy) return false;
    return proxy->handleRequest(method, arguments,
                                ZRReply([reply](Array values) { reply(std::move(values)); },
                                        [reply](const ZRReply::Refusal& refusal) {
                                          if (refusal.missingEntitlement) {
                                            reply.refuseMissingEntitlement(refusal.text);
                                          } else {
                                            reply.refuse(refusal.text);
                                          }
                                        }));
  }

 private:
  std::weak_ptr<ZRHLNProxy> proxy_;
};
}  // namespace

void ZRHLNProxy::attachConnection(const std::shared_ptr<platform::ipc::Connection>& connection,
                                  const std::shared_ptr<platform::dispatch::Queue>& registryQueue) {
  auto queue = platform::dispatch::Queue::serial("com.orvek.quellind.hlnConnection.userQueue",
                                                 platform::dispatch::QoS::Utility, registryQueue);
  connection->setQueue(queue);
  connection->setExportedInterface(exportedInterface());
  if (auto remote = remoteInterface()) connection->setRemoteObjectInterface(*remote);
  connection->setExportedObject(std::make_shared<ProxyExport>(weak_from_this()));
  std::weak_ptr<ZRHLNProxy> weak = weak_from_this();
  connection->setInvalidationHandler([weak] {
    if (auto self = weak.lock()) self->connectionInvalidated();
  });
  connection->setInterruptionHandler([weak] {
    if (auto self = weak.lock()) self->connectionInterrupted();
  });
  connection_ = connection;
  connection->resume();
}

void ZRHLNProxy::invalidate() {
  if (auto connection = connection_.lock()) {
    connection->setInterruptionHandler({});
    connection->setInvalidationHandler({});
    connection->invalidate();
  }
  connection_.reset();
}

void ZRHLNProxy::connectionInvalidated() {
  auto keepAlive = shared_from_this();
  invalidate();
  invalidationHandler();
  tellTargetLostConnection();
}

void ZRHLNProxy::connectionInterrupted() {
  auto keepAlive = shared_from_this();
  interruptionHandler();
  tellTargetLostConnection();
}

// ---- ZRRegistryProxy ----------------------------------------------------------------------

ZRRegistryProxy::ZRRegistryProxy(Private, const ZRClientIdentity& identity, std::weak_ptr<ZRHLNProxyTarget> target)
    : ZRHLNProxy(identity, reg::ZRPublicServiceEntitlementKeys(), reg::ZRPublicServiceMethods(), std::move(target)) {}

std::shared_ptr<ZRRegistryProxy> ZRRegistryProxy::create(const ZRClientIdentity& identity,
                                                         std::weak_ptr<ZRHLNProxyTarget> target) {
  return std::make_shared<ZRRegistryProxy>(Private{}, identity, std::move(target));
}

reg::ZRClientInfo ZRRegistryProxy::clientInfo() const {
  reg::ZRClientInfo info(appPath_, std::vector<std::string>(entitlements_.begin(), entitlements_.end()));
  info.setLastIndexCheckin(lastIndexCheckin());
  return info;
}

platform::ipc::Interface ZRRegistryProxy::exportedInterface() const { return reg::ZRPublicServiceInterface(); }
std::optional<platform::ipc::Interface> ZRRegistryProxy::remoteInterface() const {
  return reg::ZRPublicClientInterface();
}

void ZRRegistryProxy::logMissing(const std::string& key) const {
  ZRDaemonLog().error("client %{public}@ is missing the %@ entitlement (it only has %@)", appPath_, key,
                      describeSet(entitlements_));
}

void ZRRegistryProxy::tellTargetLostConnection() {
  if (auto target = target_.lock()) target->hlnProxyLostConnection(*this);
}

void ZRRegistryProxy::lostConnectionSteps(const char* what) {
  auto target = target_.lock();
  if (!target) return;
  if (scanning()) {
    target->hlnEndDiscovery();
    setScanning(false);
  }
  if (isPairing()) {
    auto machine = target->activeMachine();
    if (machine && machine->isPairingClientProcessMonitoringDisabled()) {
      ZRDaemonLog().log("Pairing client %{public}@ %s; pairing client process monitoring is disabled", appPath_, what);
    } else {
      ZRDaemonLog().log("Pairing client %{public}@ %s; unpairing", appPath_, what);
      target->handleDeadPairingClientWithName(appPath_);
    }
  } else {
    ZRDaemonLog().log("Non-pairing client %{public}@ %s", appPath_, what);
  }
}

void ZRRegistryProxy::interruptionHandler() { lostConnectionSteps("was interrupted"); }

void ZRRegistryProxy::invalidationHandler() {
  lostConnectionSteps("was invalidated");
  auto target = target_.lock();
  auto assertions = takeActiveDeviceAssertions();
  if (!target) return;
  for (const auto& identifier : assertions) target->hlnInvalidateSwitchAssertionWithIdentifier(identifier);
}

// ---- ZRPrivateProxy -----------------------------------------------------------------------

ZRPrivateProxy::ZRPrivateProxy(Private, const ZRClientIdentity& identity, std::weak_ptr<ZRHLNProxyTarget> target)
    : ZRHLNProxy(identity, reg::ZRPrivateServiceEntitlementKeys(), reg::ZRPrivateServiceMethods(), std::move(target)) {}

std::shared_ptr<ZRPrivateProxy> ZRPrivateProxy::create(const ZRClientIdentity& identity,
                                                       std::weak_ptr<ZRHLNProxyTarget> target) {
  return std::make_shared<ZRPrivateProxy>(Private{}, identity, std::move(target));
}

platform::ipc::Interface ZRPrivateProxy::exportedInterface() const { return reg::ZRPrivateServiceInterface(); }

void ZRPrivateProxy::logMissing(const std::string& key) const {
  ZRDaemonLog().error("client %{public}@ is missing the %@ entitlement", appPath_, key);
}

void ZRPrivateProxy::tellTargetLostConnection() {
  if (auto target = target_.lock()) target->hlnPrivateProxyLostConnection(*this);
}

void ZRPrivateProxy::stopPushing() {
  if (!pushing()) return;
  setPushing(false);
  if (auto target = target_.lock()) target->stopWatchSetupPush();
}

}  // namespace quellind
