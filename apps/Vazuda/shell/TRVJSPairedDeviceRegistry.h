// What the store pages' scripts see of the paired watches: their number
// ("numberOfPairedDevices"), and a call of their "onUpdate" whenever the registry's
// devices change. The store client makes one per page script context; the app only
// registers the kind at launch.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/storeclient/SUScriptObject.h"

namespace vazuda {

inline constexpr const char* kTRVJSPairedDeviceRegistryName = "TRVJSPairedDeviceRegistry";

class TRVJSPairedDeviceRegistry : public platform::storeclient::SUScriptObject {
 public:
  explicit TRVJSPairedDeviceRegistry(std::weak_ptr<platform::storeclient::SUScriptAppContext> context);
  ~TRVJSPairedDeviceRegistry() override;
  static void registerWithStoreClient();
  std::int64_t numberOfPairedDevices() const;
  platform::Value valueForScriptProperty(const std::string& name) const override;
  void sendOnUpdate();

 private:
  std::uint64_t observer_ = 0;
};

}  // namespace vazuda
