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

}  // namespace

ipc::Client<ZQBCompanionServerProtocol> ZQBCompanionAgentConnection::agent() {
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

void ZQBCompanionAgentConnection::setAgentForTesting(std::optional<ipc::Client<ZQBCompanionServerProtocol>> agent) {
  std::lock_guard lock(agentMutex);
  agentOverride() = std::move(agent);
}

void ZQBCompanionAgentConnection::paymentPassUniqueIDs(
    std::function<void(Result<std::set<std::string>>)> completion) const {
  if (!completion) return;
  agent().call(ZQBCompanionServerProtocol::kPaymentPassUniqueIDs, std::move(completion));
}

void ZQBCompanionAgentConnection::beginProvisioningFromWatchOffer(
    const std::string& uniqueID, std::function<void(bool, std::optional<Error>)> completion) const {
  // The answer waits for the companion app to fetch and store the card.
  auto server = agent();
  server.setTimeout(std::chrono::seconds(180));
  server.call(ZQBCompanionServerProtocol::kBeginProvisioningFromWatchOffer, std::optional<std::string>(uniqueID),
               [completion = std::move(completion)](const Result<bool>& provisioned) {
                 if (!completion) return;
                 if (!provisioned.ok()) return completion(false, provisioned.error());
                 completion(*provisioned, std::nullopt);
               });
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
