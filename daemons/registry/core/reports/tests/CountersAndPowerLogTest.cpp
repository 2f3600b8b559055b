#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "daemons/registry/core/reports/ZRAggregateReporter.h"
#include "daemons/registry/core/reports/ZRPowerLog.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/metrics/CaptureSink.h"

namespace quellind::testing {
namespace {

using platform::metrics::CaptureSink;
using platform::metrics::RecordKind;

std::vector<std::int64_t> raised(const CaptureSink& capture, const std::string& name) {
  return capture.scalarAdds("com.orvek.bluetoothregistry." + name);
}

TEST(AggregateReporter, PairingOutcomesRaiseTheirCounters) {
  platform::testing::TemporaryDeviceRoot root{"counters"};
  CaptureSink capture;
  ZRAggregateReporter::reportPairingFailureWithReportString(std::nullopt);
  EXPECT_EQ(raised(capture, "pairFailure"), std::vector<std::int64_t>{1});
  EXPECT_EQ(capture.records().size(), 1u);

  capture.clear();
  ZRAggregateReporter::reportPairingFailureWithReportString("pairSuccess");
  EXPECT_EQ(raised(capture, "pairFailure"), std::vector<std::int64_t>{1});
  EXPECT_EQ(raised(capture, "pairSuccess"), std::vector<std::int64_t>{1});

  capture.clear();
  ZRAggregateReporter::reportPairingSuccess();
  EXPECT_EQ(raised(capture, "pairSuccess"), std::vector<std::int64_t>{1});
}

class PowerLogTest : public ::testing::Test {
 protected:
  void SetUp() override { ZRPowerLog::reset(); }
  void TearDown() override { ZRPowerLog::reset(); }
  std::vector<platform::metrics::Record> events() const {
    return capture_.recordsFor(RecordKind::PowerLog, "PairingStepDurations");
  }

  platform::testing::TemporaryDeviceRoot root_{"powerlog"};
  platform::dispatch::testing::ManualClock clock_{1'700'000'000.0};
  CaptureSink capture_;
};

TEST_F(PowerLogTest, APairingLogsEachStepWithItsDurationOnce) {
  ZRPowerLog::logStateWithEvent("unpaired", "start");
  clock_.advance(5);
  ZRPowerLog::logStateWithEvent("A", "e1");
  clock_.advance(2.5);
  ZRPowerLog::logStateWithEvent("B", "restarted");
  clock_.advance(4);
  EXPECT_TRUE(events().empty());
  ZRPowerLog::logStateWithEvent("paired", "e3");

  auto logged = events();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].value, 1);
  const auto& steps = logged[0].payload;
  EXPECT_EQ(steps.keys(), (std::vector<std::string>{"unpaired.e1.A.000", "A.restarted.B.001", "B.e3.paired.002",
                                                     "platform"}));
  EXPECT_DOUBLE_EQ(steps["unpaired.e1.A.000"].doubleValue(), 0.0);
  EXPECT_DOUBLE_EQ(steps["A.restarted.B.001"].doubleValue(), 2.5);
  EXPECT_DOUBLE_EQ(steps["B.e3.paired.002"].doubleValue(), 4.0);
  EXPECT_EQ(steps["platform"].stringValue(), "companion");

  // Nothing is measured now, so only a new "unpaired" starts again.
  ZRPowerLog::logStateWithEvent("A", "e1");
  ZRPowerLog::logStateWithEvent("paired", "e2");
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(PowerLogTest, PairedWithoutUnpairedLogsNothingAndAFailedPairingEndsTheMeasurement) {
  ZRPowerLog::logStateWithEvent("paired", "restarted");
  EXPECT_TRUE(events().empty());

  ZRPowerLog::logStateWithEvent("unpaired", "start");
  ZRPowerLog::logStateWithEvent("A", "e1");
  ZRPowerLog::logStateWithEvent("unpaired", "failed");
  ASSERT_EQ(events().size(), 1u);
  EXPECT_TRUE(events()[0].payload.contains("A.failed.unpaired.001"));

  ZRPowerLog::logStateWithEvent("unpaired", "again");
  ZRPowerLog::logStateWithEvent("paired", "e1");
  ASSERT_EQ(events().size(), 2u);
  EXPECT_TRUE(events()[1].payload.contains("unpaired.e1.paired.000"));
}

}  // namespace
}  // namespace quellind::testing
