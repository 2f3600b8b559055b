// A fresh, empty device root for as long as the object lives, so code that resolves phone
// paths through DEVICE_ROOT never reaches the machine's real directories.
//
// Construction makes a new directory under the system temporary directory and points
// DEVICE_ROOT at it; destruction puts back whatever DEVICE_ROOT held before (or unsets it
// if it was unset) and removes the directory with everything written into it. The
// environment is process-wide: make one at a time, on the thread that runs the test.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace platform::testing {

class TemporaryDeviceRoot {
 public:
  // `prefix` starts the directory's name; it must not contain a path separator.
  explicit TemporaryDeviceRoot(const std::string& prefix = "device-root") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      // A test that went on would write into whatever DEVICE_ROOT already names.
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    root_ = pattern;
    if (const char* old = ::getenv("DEVICE_ROOT")) previous_ = old;
    ::setenv("DEVICE_ROOT", root_.c_str(), 1);
  }

  ~TemporaryDeviceRoot() {
    if (previous_) {
      ::setenv("DEVICE_ROOT", previous_->c_str(), 1);
    } else {
      ::unsetenv("DEVICE_ROOT");
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  TemporaryDeviceRoot(const TemporaryDeviceRoot&) = delete;
  TemporaryDeviceRoot& operator=(const TemporaryDeviceRoot&) = delete;

  // The host directory that stands for the phone's "/".
  const std::filesystem::path& path() const { return root_; }

 private:
  std::filesystem::path root_;
  std::optional<std::string> previous_;
};

}  // namespace platform::testing
