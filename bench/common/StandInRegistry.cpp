/*
 * Publishes an update counter and then answers device-collection requests over ipc with a
 * one-device collection carrying the same index. start() sets the counter and opens the listener,
 * which hands each incoming connection to shouldAcceptNewConnection(). Every connection gets its
 * own service, built from the index, device and properties fixed at construction.
 */
#include "bench/common/StandInRegistry.h"

#include "platform/ipc/Service.h"
#include "platform/notify/Notify.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/registry/RegistryNames.h"

namespace bench {

using namespace platform;

std::shared_ptr<StandInRegistry> StandInRegistry::start(std::uint64_t index, Uuid device, Properties properties) {
  auto counter = notify::registerCheck(registry::ZRDevicesUpdateCounterNotifyNotification);
  if (!counter.ok()) return nullptr;
  const bool published = notify::setState(counter.token, index) == notify::StatusCode::Ok;
  // Cancelled before the result is looked at, so a failed setState leaves no registration behind
  // either.
  notify::cancel(counter.token);
  if (!published) return nullptr;
  // The constructor is private, which rules out std::make_shared here.
  std::shared_ptr<StandInRegistry> registry(new StandInRegistry(index, device, std::move(properties)));
  registry->listener_ = ipc::Listener::create(registry::kZRPublicServiceName);
  if (!registry->listener_) return nullptr;
  registry->listener_->setDelegate(registry);
  registry->listener_->resume();
  return registry;
}

// Ends the listener only; the published counter is left as it is.
void StandInRegistry::stop() {
  if (listener_) listener_->invalidate();
}

bool StandInRegistry::shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) {
  using registry::ZRDevicePropertyDiffType;
  using registry::ZRPublicService;
  registry::ZRDevicePropertyDiffs diffs;
  diffs[registry::ZRDevicePropertyIsPaired] = ZRDevicePropertyDiffType::set(Value(true));
  diffs[registry::ZRDevicePropertyIsActive] = ZRDevicePropertyDiffType::set(Value(true));
  // Runs after the two defaults, so a given property with the same key replaces them: IsActive
  // given as false wins over the true above.
  for (const auto& [key, value] : properties_) diffs[key] = ZRDevicePropertyDiffType::set(value);
  auto service = std::make_shared<ipc::Service<ZRPublicService>>();
  // The handler captures copies and not this, so a reply never reads the registry object.
  service->on(ZRPublicService::kGetDeviceCollection,
              [index = index_, device = device_, diffs = std::move(diffs)](
                  ipc::RequestFor<ZRPublicService::kGetDeviceCollection> request) {
                auto collection = registry::ZRMutableDeviceCollection::create();
                collection->applyDiff(registry::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
                    {{device, registry::ZRDeviceDiffType::set(diffs)}}));
                const Value archive = registry::encodeCollection(*collection);
                const Data* data = archive.asData();
                // An archive that is not data is answered with no collection, though still with
                // the index.
                request.reply(data ? std::optional<Data>(*data) : std::nullopt, index, true, std::nullopt);
              });
  ipc::Service<ZRPublicService>::exportOn(*connection, service);
  connection->setRemoteObjectInterface(registry::ZRPublicClientInterface());
  connection->resume();
  return true;
}

}  // namespace bench
