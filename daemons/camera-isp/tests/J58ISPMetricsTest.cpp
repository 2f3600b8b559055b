// The timing ring of the firmware work items and the "FirmwareWorkMetrics" switch that
// turns it on: the ring keeps the last samples, its summary's median is the upper middle,
// and an executor made with the switch on times each command under its code.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "daemons/camera-isp/varstind/J58ISPFirmwareWork.h"
#include "daemons/camera-isp/varstind/J58ISPMetrics.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"

namespace J58ISP {
namespace {

TEST(J58ISPMetricsTest, TheRingKeepsTheLastSamplesAndSummarisesThem) {
  J58ISPMetrics ring(128);
  for (std::uint64_t i = 1; i <= 200; ++i) ring.AddSample(1000, 1000 + i * 1000000);
  _J58ISPMetricsSummary summary;
  ring.GetMetricsSummary(&summary);
  EXPECT_EQ(summary.count, 128u);
  EXPECT_EQ(summary.next, 72u);
  EXPECT_DOUBLE_EQ(summary.minimum, 73.0) << "the last 128 of 200: 73 … 200 ms";
  EXPECT_DOUBLE_EQ(summary.maximum, 200.0);

  J58ISPMetrics two(8);
  EXPECT_EQ(two.StopTimer(), 0.0) << "no measurement runs";
  two.AddSample(5, 15);
  two.AddSample(5, 25);
  EXPECT_EQ(two.AddSample(0, 10), 0.0) << "a start of 0 is no sample";
  EXPECT_EQ(two.AddSample(30, 10), 0.0) << "nor a start after its end";
  two.GetMetricsSummary(&summary);
  EXPECT_EQ(summary.count, 2u);
  EXPECT_DOUBLE_EQ(summary.average, 15e-6);
  EXPECT_DOUBLE_EQ(summary.median, 20e-6) << "the upper middle";
  EXPECT_DOUBLE_EQ(summary.standardDeviation, 5e-6);
  two.AddSample(7, 7);
  two.GetMetricsSummary(&summary);
  EXPECT_EQ(summary.count, 3u) << "a zero duration is a sample";
}

TEST(J58ISPMetricsTest, TheSwitchTimesEachCommandUnderItsCode) {
  platform::testing::TemporaryDeviceRoot root{"work-metrics"};
  {
    J58ISPFirmwareWork off;
    EXPECT_FALSE(off.metricsEnabled());
  }
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(kFirmwareWorkMetricsKey, platform::Value(1),
                                                           kBrillunePreferenceDomain).ok());
  J58ISPFirmwareWork work;
  ASSERT_TRUE(work.metricsEnabled());
  // Two commands: an unknown code 2 and a file info with no buffers (status 3).
  std::vector<std::uint8_t> record(2008, 0);
  const std::uint32_t commands = 2, unknown = 2, info = 4;
  std::memcpy(record.data() + 20, &commands, 4);
  std::memcpy(record.data() + 24, &unknown, 4);
  std::memcpy(record.data() + 24 + 56, &info, 4);
  bool flush = false;
  work.FirmwareRPC(record.data(), &flush);
  std::int32_t first, second;
  std::memcpy(&first, record.data() + 24 + 12, 4);
  std::memcpy(&second, record.data() + 24 + 56 + 12, 4);
  EXPECT_EQ(first, 5);
  EXPECT_EQ(second, 3);
  EXPECT_TRUE(flush) << "the last command was a file command";
  _J58ISPMetricsSummary summary;
  work.metrics(2)->GetMetricsSummary(&summary);
  EXPECT_EQ(summary.count, 1u);
  work.metrics(4)->GetMetricsSummary(&summary);
  EXPECT_EQ(summary.count, 1u);
  work.metrics(13)->GetMetricsSummary(&summary);
  EXPECT_EQ(summary.count, 0u);
}

}  // namespace
}  // namespace J58ISP
