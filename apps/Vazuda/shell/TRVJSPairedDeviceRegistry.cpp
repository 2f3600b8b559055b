/*
 * Gives store scripts the number of paired devices as a property and calls the script's onUpdate
 * when the registry posts that its devices changed. The count is read from the registry on each
 * access, so no copy has to be kept in step.
 */
#include "apps/Vazuda/shell/TRVJSPairedDeviceRegistry.h"

#include "apps/Vazuda/registry/ZRAppRegistryInterface.h"
#include "platform/ui/Notifications.h"

namespace vazuda {

TRVJSPairedDeviceRegistry::TRVJSPairedDeviceRegistry(std::weak_ptr<platform::storeclient::SUScriptAppContext> context,
                                                     Registry registry)
    : SUScriptObject(std::move(context)), registry_(std::move(registry)) {
  // The block captures this directly, so it must not outlive the object; the destructor removes it
  // through observer_.
  observer_ = platform::ui::NSNotificationCenter::defaultCenter().addObserverForName(
      ZRPairedDeviceRegistryDevicesDidUpdateNotification, nullptr,
      [this](const platform::ui::NSNotification&) { sendOnUpdate(); });
}

TRVJSPairedDeviceRegistry::~TRVJSPairedDeviceRegistry() {
  platform::ui::NSNotificationCenter::defaultCenter().removeObserver(observer_);
}

void TRVJSPairedDeviceRegistry::registerWithStoreClient(Registry registry) {
  platform::storeclient::SURegisterScriptObjectFactory(
      kTRVJSPairedDeviceRegistryName, [registry = std::move(registry)](std::weak_ptr<platform::storeclient::SUScriptAppContext> context) {
        return std::make_shared<TRVJSPairedDeviceRegistry>(std::move(context), registry);
      });
}

std::int64_t TRVJSPairedDeviceRegistry::numberOfPairedDevices() const {
  // Without the app there is no registry to count: none are paired.
  auto registry = registry_ ? registry_() : nullptr;
  return registry ? static_cast<std::int64_t>(registry->getPairedDevices().size()) : 0;
}

platform::Value TRVJSPairedDeviceRegistry::valueForScriptProperty(const std::string& name) const {
  if (name == "numberOfPairedDevices") return platform::Value(numberOfPairedDevices());
  // An unknown name gives an empty value.
  return {};
}

void TRVJSPairedDeviceRegistry::sendOnUpdate() { callScriptMethodAtNextTurn("onUpdate"); }

}  // namespace vazuda
