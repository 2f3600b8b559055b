#include "bench/common/StandInRegistry.h"

#include "platform/notify/Notify.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/registry/RegistryNames.h"

namespace bench {

using namespace platform;

std::shared_ptr<StandInRegistry> StandInRegistry::start(std::uint64_t index, Uuid device, Properties properties) {
  auto counter = notify::registerCheck(registry::ZRDevicesUpdateCounterNotifyNotification);
  if (!counter.ok()) return nullptr;
  const bool published = notify::setState(counter.token, index) == notify::StatusCode::Ok;
  notify::cancel(counter.token);
  if (!published) return nullptr;
  std::shared_ptr<StandInRegistry> registry(new StandInRegistry(index, device, std::move(properties)));
  registry->listener_ = ipc::Listener::create(registry::kZRPublicServiceName);
  if (!registry->listener_) return nullptr;
  registry->listener_->setDelegate(registry);
  registry->listener_->resume();
  return registry;
}

void StandInRegistry::stop() {
  if (listener_) listener_->invalidate();
}

bool StandInRegistry::shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) {
  class Answers final : public ipc::ExportedObject {
   public:
    Answers(std::uint64_t index, Uuid device, const Properties& properties) : index_(index), device_(device) {
      using registry::ZRDevicePropertyDiffType;
      diffs_[registry::ZRDevicePropertyIsPaired] = ZRDevicePropertyDiffType::set(Value(true));
      diffs_[registry::ZRDevicePropertyIsActive] = ZRDevicePropertyDiffType::set(Value(true));
      for (const auto& [key, value] : properties) diffs_[key] = ZRDevicePropertyDiffType::set(value);
    }
    bool handleRequest(const std::string& name, const Array&, ipc::Reply reply) override {
      if (name != registry::method::kGetDeviceCollection) return false;
      auto collection = registry::ZRMutableDeviceCollection::create();
      collection->applyDiff(registry::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
          {{device_, registry::ZRDeviceDiffType::set(diffs_)}}));
      reply({registry::encodeCollection(*collection), Value(index_), Value(true), Value::null()});
      return true;
    }

   private:
    std::uint64_t index_;
    Uuid device_;
    registry::ZRDevicePropertyDiffs diffs_;
  };
  connection->setExportedInterface(registry::ZRPublicServiceInterface());
  connection->setRemoteObjectInterface(registry::ZRPublicClientInterface());
  connection->setExportedObject(std::make_shared<Answers>(index_, device_, properties_));
  connection->resume();
  return true;
}

}  // namespace bench
