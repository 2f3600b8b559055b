#include "daemons/pairing-helpers/sprendald/launch/ZRLaunchDirectories.h"

#include <cerrno>

#include "platform/base/Files.h"

namespace sprendald {

namespace files = platform::files;

std::filesystem::path ZRDeviceRootLaunchDirectories::stateFilePath(const std::string& directory) {
  std::filesystem::path path = files::devicePath(directory);
  if (path.empty() || !path.has_filename()) return {};
  path += ".launch-state";
  return path;
}

int ZRDeviceRootLaunchDirectories::enableDirectory(const std::string& directory) {
  return write(directory, kEnabled);
}

int ZRDeviceRootLaunchDirectories::disableDirectory(const std::string& directory) {
  return write(directory, kDisabled);
}

int ZRDeviceRootLaunchDirectories::write(const std::string& directory, const char* state) {
  std::filesystem::path path = stateFilePath(directory);
  if (path.empty()) return EINVAL;
  platform::Status made = files::createDirectory(path.parent_path(), files::Intermediates::Create);
  if (!made.ok()) return EIO;
  platform::Status written = files::writeAtomically(path, platform::dataFromString(state), files::DataProtection::None);
  if (!written.ok()) {
    const platform::Value& err = written.error().userInfo().get(files::kErrnoKey);
    return err.isInteger() && err.int64Value() != 0 ? static_cast<int>(err.int64Value()) : EIO;
  }
  return 0;
}

}  // namespace sprendald
