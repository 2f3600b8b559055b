#include "platform/passes/ZQBCompanionAgentConnection.h"

#include <memory>
#include <mutex>

#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Connection.h"

namespace platform::passes {

namespace {

std::mutex agentMutex;
std::optional<ipc::Client<ZQBCompanionServerProtocol>>& agentOverride() {
  static std::optional<ipc::Client<ZQBCompanionServerProtocol>> agent;
  return agent;
}

// One connection per process, made again once the agent dropped it.
ipc::Client<ZQBCompanionServerProtocol> agent() {
  std::lock_guard lock(agentMutex);
  if (agentOverride()) return *agentOverride();
  static std::shared_ptr<ipc::Connection> connection;
  static std::optional<ipc::Client<ZQBCompanionServerProtocol>> client;
  if (!client || !connection || connection->isInvalidated()) {
    connection = ipc::Connection::create(kZQBCompanionServerMachServiceName);
    client.emplace(connection);
    connection->resume();
  }
  return *client;
}

}  // namespace

void ZQBCompanionAgentConnection::setAgentForTesting(std::optional<ipc::Client<ZQBCompanionServerProtocol>> agent) {
  std::lock_guard lock(agentMutex);
  agentOverride() = std::move(agent);
}

void ZQBCompanionAgentConnection::paymentPassUniqueIDs(
    std::function<void(Result<std::set<std::string>>)> completion) const {
  if (!completion) return;
  agent().call(ZQBCompanionServerProtocol::kPaymentPassUniqueIDs, std::move(completion));
}

bool ZQBCompanionAgentConnection::hasLocallyStoredValuePassesOnDevice(const Uuid& pairingID) const {
  const Value listed = UserDefaults::shared().copyAppValue(kZQBLocallyStoredValueDevicesKey, kZQBSettingsDomain);
  const Array* devices = listed.asArray();
  if (!devices) return false;
  for (const Value& device : *devices) {
    if (auto id = Uuid::parse(device.stringValue()); id && *id == pairingID) return true;
  }
  return false;
}

void ZQBCompanionAgentConnection::shouldShowOrvekPaySettingsWithCompletion(std::function<void(bool)> completion) const {
  if (!completion) return;
  dispatch::Queue::global(dispatch::QoS::Default)->async([completion = std::move(completion)] {
    bool valid = false;
    const bool shown = UserDefaults::shared().getAppBooleanValue(kZQBPaySettingsShownKey, kZQBSettingsDomain, &valid);
    completion(!valid || shown);
  });
}

}  // namespace platform::passes
