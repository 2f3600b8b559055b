/*
 * Binds a client connection to the daemon's service table and undoes the client's work when the
 * connection is lost. The caller's grants are fixed when a proxy is built, attachConnection then
 * wires up the connection, and requests go through the table to the daemon. On a loss the subclass
 * hook runs first and the daemon is told last. An interruption leaves the connection in place,
 * while an invalidation cuts it before the hook runs. The public proxy ends discovery, pairing and
 * switch assertions; the private one stops the set-up push.
 */
#include "daemons/registry/daemon/hln/ZRHLNProxy.h"

#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/ipc/Entitlements.h"
#include "daemons/registry/seams/ZRServiceMethods.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"

namespace quellind {

using platform::Array;
using platform::Value;
namespace reg = platform::registry;

ZRClientIdentity ZRClientIdentity::ofConnection(const platform::ipc::Connection& connection) {
  return ZRClientIdentity{connection.executablePath(), connection.processIdentifier(), connection.entitlements()};
}

// ---- ZRHLNProxy ---------------------------------------------------------------------------

namespace {
// Keeps only those of the service's own keys that are granted, so other entitlements of the client
// do not reach its caller record.
std::set<std::string> grantedKeys(const platform::Dictionary& entitlements, const std::vector<std::string>& keys) {
  std::set<std::string> granted;
  for (const auto& key : keys) {
    if (platform::ipc::isGranted(entitlements, key)) granted.insert(key);
  }
  return granted;
}
}  // namespace

// Grants are worked out once, here, and hold for the proxy's life. The companion app's entitlement
// is tested by itself, so it counts even when it is not among the service's keys.
ZRHLNProxy::ZRHLNProxy(const ZRClientIdentity& identity, const std::vector<std::string>& keys,
                       ZRServiceTable::Side side, std::weak_ptr<ZRHLNProxyTarget> target)
    : ZRCaller(identity.executablePath.empty() ? "Unknown" : identity.executablePath, identity.processIdentifier,
               grantedKeys(identity.entitlements, keys)),
      target_(std::move(target)),
      side_(side),
      companionApp_(platform::ipc::isGranted(identity.entitlements, kZRCompanionAppEntitlement)) {}

// The handlers are cleared before the connection is invalidated, so no event is raised for a proxy
// that is going away. Neither the loss hook nor the daemon is called from here.
ZRHLNProxy::~ZRHLNProxy() {
  if (auto connection = connection_.lock()) {
    connection->setInterruptionHandler({});
    connection->setInvalidationHandler({});
    connection->invalidate();
  }
}

bool ZRHLNProxy::handleRequest(const std::string& name, const Array& arguments, platform::ipc::Answer answer) {
  auto target = target_.lock();
  // With the daemon gone, a method the service has still gets its own unavailable answer, so the
  // client is not left waiting. An unknown name returns false with no answer given.
  if (!target) {
    const auto& methods = side_ == ZRServiceTable::Side::Public ? ZRPublicServiceMethods()
                                                                : ZRPrivateServiceMethods();
    for (const auto& m : methods) {
      if (m.name == name) return answer(ZRUnavailableAnswer(m)), true;
    }
    return false;
  }
  return target->serviceTable().serveFromClient(side_, name, arguments, shared_from_this(), std::move(answer));
}

void ZRHLNProxy::attachConnection(const std::shared_ptr<platform::ipc::Connection>& connection,
                                  const std::shared_ptr<platform::dispatch::Queue>& registryQueue) {
  // Targeting the registry queue keeps the connection's work in step with the daemon's own.
  auto queue = platform::dispatch::Queue::serial("com.orvek.quellind.hlnConnection.userQueue",
                                                 platform::dispatch::QoS::Utility, registryQueue);
  connection->setQueue(queue);
  // The table gets the proxy weakly, as do the handlers below, so the connection does not keep its
  // proxy alive. If the daemon is gone, nothing is exported.
  if (auto target = target_.lock()) target->serviceTable().exportOn(side_, *connection, weak_from_this());
  if (auto remote = remoteInterface()) connection->setRemoteObjectInterface(*remote);
  std::weak_ptr<ZRHLNProxy> weak = weak_from_this();
  connection->setInvalidationHandler([weak] {
    if (auto self = weak.lock()) self->connectionInvalidated();
  });
  connection->setInterruptionHandler([weak] {
    if (auto self = weak.lock()) self->connectionInterrupted();
  });
  // Held weakly, so something else has to own the connection. Resuming comes last: a request or a
  // loss before that would find the service or the handlers not yet in place.
  connection_ = connection;
  connection->resume();
}

// Clearing the handlers first keeps a deliberate invalidation from running the loss steps. The
// reset makes a second call do nothing.
void ZRHLNProxy::invalidate() {
  if (auto connection = connection_.lock()) {
    connection->setInterruptionHandler({});
    connection->setInvalidationHandler({});
    connection->invalidate();
  }
  connection_.reset();
}

void ZRHLNProxy::connectionInvalidated() {
  // The daemon may drop its last reference while being told of the loss, so the proxy holds itself
  // until the end. Invalidating first means connection() is already null when the hook runs.
  auto keepAlive = shared_from_this();
  invalidate();
  invalidationHandler();
  tellTargetLostConnection();
}

// The connection stays usable, so an invalidation can still follow and run the loss steps a second
// time.
void ZRHLNProxy::connectionInterrupted() {
  auto keepAlive = shared_from_this();
  interruptionHandler();
  tellTargetLostConnection();
}

// ---- ZRRegistryProxy ----------------------------------------------------------------------

ZRRegistryProxy::ZRRegistryProxy(Private, const ZRClientIdentity& identity, std::weak_ptr<ZRHLNProxyTarget> target)
    : ZRHLNProxy(identity, reg::ZRPublicServiceEntitlementKeys(), ZRServiceTable::Side::Public, std::move(target)) {}

std::shared_ptr<ZRRegistryProxy> ZRRegistryProxy::create(const ZRClientIdentity& identity,
                                                         std::weak_ptr<ZRHLNProxyTarget> target) {
  return std::make_shared<ZRRegistryProxy>(Private{}, identity, std::move(target));
}

reg::ZRClientInfo ZRRegistryProxy::clientInfo() const {
  reg::ZRClientInfo info(appPath_, std::vector<std::string>(entitlements_.begin(), entitlements_.end()));
  info.setLastIndexCheckin(lastIndexCheckin());
  return info;
}

std::optional<platform::ipc::Interface> ZRRegistryProxy::remoteInterface() const {
  return reg::ZRPublicClientInterface();
}

void ZRRegistryProxy::tellTargetLostConnection() {
  if (auto target = target_.lock()) target->hlnProxyLostConnection(*this);
}

void ZRRegistryProxy::lostConnectionSteps(const char* what) {
  auto target = target_.lock();
  if (!target) return;
  // Clearing the flag keeps a later invalidation from ending the same discovery twice.
  if (scanning()) {
    target->hlnEndDiscovery();
    setScanning(false);
  }
  if (isPairing()) {
    auto machine = target->activeMachine();
    // With monitoring disabled the pairing outlives its client and the loss is only logged. With
    // no active machine the client is treated as dead and the daemon is told.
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
  // Assertions are given up only on invalidation; an interrupted client keeps its own. They are
  // taken off the proxy even when the daemon is gone.
  auto assertions = takeActiveDeviceAssertions();
  if (!target) return;
  for (const auto& identifier : assertions) target->hlnInvalidateSwitchAssertionWithIdentifier(identifier);
}

// ---- ZRPrivateProxy -----------------------------------------------------------------------

ZRPrivateProxy::ZRPrivateProxy(Private, const ZRClientIdentity& identity, std::weak_ptr<ZRHLNProxyTarget> target)
    : ZRHLNProxy(identity, reg::ZRPrivateServiceEntitlementKeys(), ZRServiceTable::Side::Private, std::move(target)) {}

std::shared_ptr<ZRPrivateProxy> ZRPrivateProxy::create(const ZRClientIdentity& identity,
                                                       std::weak_ptr<ZRHLNProxyTarget> target) {
  return std::make_shared<ZRPrivateProxy>(Private{}, identity, std::move(target));
}

void ZRPrivateProxy::tellTargetLostConnection() {
  if (auto target = target_.lock()) target->hlnPrivateProxyLostConnection(*this);
}

void ZRPrivateProxy::stopPushing() {
  if (!pushing()) return;
  // Cleared before the daemon is told, so an invalidation after an interruption does not stop the
  // push again.
  setPushing(false);
  if (auto target = target_.lock()) target->stopWatchSetupPush();
}

}  // namespace quellind
