// For tests that open built settings panes: a pane bundle from the build tree copied into
// the device root's settings-bundle folder, where the settings host finds it.
#pragma once

#include <filesystem>
#include <string>

#include "platform/base/Files.h"
#include "platform/settings/PSBundleRows.h"

namespace platform::settings::testing {

// The bundle folder "<name>.bundle" of `builtPanes`, copied with owner-only write rights;
// answers the copy's phone path.
inline std::string installPaneBundle(const std::filesystem::path& builtPanes, const std::string& name,
                                     const std::string& folder = kPSWatchAppSettingsBundlesFolder) {
  namespace fs = std::filesystem;
  const std::string phonePath = folder + "/" + name + ".bundle";
  const fs::path target = files::devicePath(phonePath);
  fs::create_directories(target.parent_path());
  fs::copy(builtPanes / (name + ".bundle"), target, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  const auto perms = fs::perms::group_write | fs::perms::others_write;
  for (fs::path p = target; p != target.root_path() && p.has_relative_path(); p = p.parent_path()) {
    if (p == files::deviceRoot()) break;
    fs::permissions(p, perms, fs::perm_options::remove);
  }
  for (const auto& entry : fs::recursive_directory_iterator(target)) fs::permissions(entry.path(), perms, fs::perm_options::remove);
  return phonePath;
}

}  // namespace platform::settings::testing
