// A fresh device root and a manual clock for each test case.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/dispatch/ManualClock.h"

namespace quellind::testing {

class TemporaryDeviceRoot {
 public:
  TemporaryDeviceRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "regfoundation-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    if (const char* old = getenv("DEVICE_ROOT")) previous_ = old;
    setenv("DEVICE_ROOT", root_.c_str(), 1);
  }
  ~TemporaryDeviceRoot() {
    if (previous_) {
      setenv("DEVICE_ROOT", previous_->c_str(), 1);
    } else {
      unsetenv("DEVICE_ROOT");
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  const std::filesystem::path& path() const { return root_; }

 private:
  std::filesystem::path root_;
  std::optional<std::string> previous_;
};

class FoundationTest : public ::testing::Test {
 protected:
  TemporaryDeviceRoot root_;
  platform::dispatch::testing::ManualClock clock_{1'700'000'000.0};
};

}  // namespace quellind::testing
