// The bundle Fitness ships beside its executable (the sharing set-up clip and its stills, the
// strings tables), put on the device as the system app's folder.
//
// Contract:
// - A folder already on the device is kept as it is: what the phone holds is never
//   overwritten at a start.
// - The folder appears whole or not at all: its files are copied into a temporary folder
//   beside it, which is then renamed; a start killed half way leaves only the temporary one,
//   which the next start replaces.
// - Only regular files are copied: those at the top of the shipped folder and those of its
//   language folders ("<language>.lproj", the strings tables); other folders and links are
//   passed over.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/base/Result.h"

namespace fitness {

inline constexpr const char* kFitnessBundlePath = "/Applications/com.orvek.Fitness.app";

platform::Status FWInstallShippedBundle(const std::filesystem::path& shipped, std::string_view phonePath = kFitnessBundlePath);

}  // namespace fitness
