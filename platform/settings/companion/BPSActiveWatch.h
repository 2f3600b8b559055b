// The wrist device the companion host treats as active, for panes that gate rows and
// keys on its system version or capabilities. The application installs the provider at
// start; without one (or between watches) there is no active watch.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/registry/Device.h"

namespace platform::settings {

// Posted on the in-process centre by the application's registry when a watch is unpaired.
inline constexpr const char* BPSDeviceDidUnpairNotification = "ZRPairedDeviceRegistryDeviceDidUnpairNotification";

using BPSActiveWatchProvider = std::function<std::shared_ptr<const registry::ZRMutableDevice>()>;
void BPSSetActiveWatchProvider(BPSActiveWatchProvider provider);
std::shared_ptr<const registry::ZRMutableDevice> BPSActiveWatch();

// Compares dotted decimal versions ("2", "2.0.1"), missing parts read as 0: <0, 0, >0.
int BPSCompareVersions(std::string_view a, std::string_view b);
// Whether the device's system version is at least `version`; nothing for no device or a
// device that does not tell its system version.
std::optional<bool> BPSDeviceRunsAtLeast(const registry::ZRMutableDevice* device, std::string_view version);
// The same for the active watch.
std::optional<bool> BPSActiveWatchRunsAtLeast(std::string_view version);

}  // namespace platform::settings
