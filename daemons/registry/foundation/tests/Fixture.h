// A fresh device root and a manual clock for each test case.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"

namespace quellind::testing {

using platform::testing::TemporaryDeviceRoot;

class FoundationTest : public ::testing::Test {
 protected:
  TemporaryDeviceRoot root_{"regfoundation"};
  platform::dispatch::testing::ManualClock clock_{1'700'000'000.0};
};

}  // namespace quellind::testing
