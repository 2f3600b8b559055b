// The device's file system, rooted under one directory.
//
// Every absolute path of the phone ("/var/mobile/Library/...") maps under the device
// root: $DEVICE_ROOT when set, otherwise $XDG_DATA_HOME/companion-phone/device-root
// (or ~/.local/share/companion-phone/device-root).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform::files {

std::filesystem::path deviceRoot();
// "/var/mobile/Library/X" -> <root>/var/mobile/Library/X. A relative path is taken as
// relative to the root; ".." components that would leave the root are refused (empty).
std::filesystem::path devicePath(std::string_view phonePath);

}  // namespace platform::files
