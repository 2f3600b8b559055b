// Enabling and disabling every launch-daemon job of one directory at once.
//
// The helper only ever asks for this; what it means is the service manager's business.
// The stand-in here never touches the host's own service manager: it records the state of
// a directory in a state file under the device root, beside the directory itself, so that
// the rest of the system (and tests) can read what was asked last:
//   devicePath(<directory>) + ".launch-state", holding "enabled\n" or "disabled\n".
#pragma once

#include <filesystem>
#include <string>

namespace sprendald {

class ZRLaunchDirectories {
 public:
  virtual ~ZRLaunchDirectories() = default;
  // 0 on success, otherwise a non-zero status (an errno value for the stand-in).
  virtual int enableDirectory(const std::string& directory) = 0;
  virtual int disableDirectory(const std::string& directory) = 0;
};

class ZRDeviceRootLaunchDirectories : public ZRLaunchDirectories {
 public:
  static constexpr const char* kEnabled = "enabled\n";
  static constexpr const char* kDisabled = "disabled\n";

  int enableDirectory(const std::string& directory) override;
  int disableDirectory(const std::string& directory) override;

  // Empty when the directory is not a phone path that maps under the device root.
  static std::filesystem::path stateFilePath(const std::string& directory);

 private:
  static int write(const std::string& directory, const char* state);
};

}  // namespace sprendald
