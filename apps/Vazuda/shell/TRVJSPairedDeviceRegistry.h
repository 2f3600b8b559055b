// What the store pages' scripts see of the paired watches: their number
// ("numberOfPairedDevices"), and a call of their "onUpdate" whenever the registry's
// devices change. The store client makes one per page script context; the app only
// registers the kind at launch.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "apps/Vazuda/registry/ZRAppRegistryInterface.h"
#include "platform/storeclient/SUScriptObject.h"

namespace vazuda {

inline constexpr const char* kTRVJSPairedDeviceRegistryName = "TRVJSPairedDeviceRegistry";

class TRVJSPairedDeviceRegistry : public platform::storeclient::SUScriptObject {
 public:
  // The registry the count comes from, asked at each read: the app's.
  using Registry = std::function<std::shared_ptr<ZRAppRegistryInterface>()>;
  TRVJSPairedDeviceRegistry(std::weak_ptr<platform::storeclient::SUScriptAppContext> context, Registry registry);
  ~TRVJSPairedDeviceRegistry() override;
  // Each one the store client makes counts the watches of `registry`.
  static void registerWithStoreClient(Registry registry);
  std::int64_t numberOfPairedDevices() const;
  platform::Value valueForScriptProperty(const std::string& name) const override;
  void sendOnUpdate();

 private:
  Registry registry_;
  std::uint64_t observer_ = 0;
};

}  // namespace vazuda
