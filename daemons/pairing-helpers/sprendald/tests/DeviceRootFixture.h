// A fresh device root per test case, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/base/Files.h"
#include "platform/base/Value.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"

namespace sprendald::testing {

class DeviceRootTest : public ::testing::Test {
 protected:
  // Host path of a phone path.
  static std::filesystem::path host(const std::string& phonePath) { return platform::files::devicePath(phonePath); }
  static void makeDirectory(const std::string& phonePath) {
    ASSERT_TRUE(platform::files::createDirectory(host(phonePath), platform::files::Intermediates::Create).ok());
  }
  static void writeFile(const std::string& phonePath, const std::string& text) {
    makeDirectory(std::filesystem::path(phonePath).parent_path().string());
    ASSERT_TRUE(platform::files::writeAtomically(host(phonePath), platform::dataFromString(text),
                                                 platform::files::DataProtection::None)
                    .ok());
  }
  static std::string readFile(const std::string& phonePath) {
    auto data = platform::files::readFile(host(phonePath));
    return data.ok() ? platform::stringFromData(*data) : "<missing>";
  }
  static bool exists(const std::string& phonePath) { return platform::files::fileExists(host(phonePath)); }

  platform::testing::TemporaryDeviceRoot root_{"sprendald-test"};
};

}  // namespace sprendald::testing
