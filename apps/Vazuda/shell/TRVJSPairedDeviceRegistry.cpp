#include "apps/Vazuda/shell/TRVJSPairedDeviceRegistry.h"

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "platform/ui/Notifications.h"

namespace vazuda {

TRVJSPairedDeviceRegistry::TRVJSPairedDeviceRegistry(std::weak_ptr<platform::storeclient::SUScriptAppContext> context)
    : SUScriptObject(std::move(context)) {
  observer_ = platform::ui::NSNotificationCenter::defaultCenter().addObserverForName(
      ZRPairedDeviceRegistryDevicesDidUpdateNotification, nullptr,
      [this](const platform::ui::NSNotification&) { sendOnUpdate(); });
}

TRVJSPairedDeviceRegistry::~TRVJSPairedDeviceRegistry() {
  platform::ui::NSNotificationCenter::defaultCenter().removeObserver(observer_);
}

void TRVJSPairedDeviceRegistry::registerWithStoreClient() {
  platform::storeclient::SURegisterScriptObjectFactory(
      kTRVJSPairedDeviceRegistryName, [](std::weak_ptr<platform::storeclient::SUScriptAppContext> context) {
        return std::make_shared<TRVJSPairedDeviceRegistry>(std::move(context));
      });
}

std::int64_t TRVJSPairedDeviceRegistry::numberOfPairedDevices() const {
  return static_cast<std::int64_t>(ZRAppRegistry::sharedInstance()->getPairedDevices().size());
}

platform::Value TRVJSPairedDeviceRegistry::valueForScriptProperty(const std::string& name) const {
  if (name == "numberOfPairedDevices") return platform::Value(numberOfPairedDevices());
  return {};
}

void TRVJSPairedDeviceRegistry::sendOnUpdate() { callScriptMethodAtNextTurn("onUpdate"); }

}  // namespace vazuda
