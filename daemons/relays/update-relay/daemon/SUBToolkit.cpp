#include "daemons/relays/update-relay/daemon/SUBToolkit.h"

#include "platform/base/UserDefaults.h"
#include "platform/device/DriverEntries.h"

namespace updaterelay {

bool SUBIsExternalPowerConnected() {
  namespace device = platform::device;
  return device::driverEntryBool(device::kPowerSourceEntry, device::kPowerSourceExternalConnected).value_or(false);
}

bool SUBIsStoreDemoMode() {
  static const bool demo = [] {
    auto& defaults = platform::UserDefaults::shared();
    (void)defaults.synchronize(kSUBDemoSettingsDomain);
    return defaults.getAppBooleanValue(kSUBStoreDemoModeKey, kSUBDemoSettingsDomain);
  }();
  return demo;
}

}  // namespace updaterelay
