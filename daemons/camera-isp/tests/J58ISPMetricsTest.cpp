// The timing ring of the firmware work items and the "FirmwareWorkMetrics" switch that
// turns it on: the ring keeps the last samples, its summary's median is the upper middle,
// and an executor made with the switch on times each command under its code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "daemons/camera-isp/varstind/J58ISPFirmwareWork.h"
#include "daemons/camera-isp/varstind/J58ISPMetrics.h"
#include "daemons/camera-isp/varstind/J58ISPStatistics.h"
#include "platform/metrics/CaptureSink.h"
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

// The alignment check's record as posted: the mode, the angles in milliradians rounded, the
// rounded confidence only when it is a number; the wire bytes in field order and the same
// values in the record's dictionary form, the mode by its name.
TEST(J58ISPMetricsTest, AnRgbIrResultIsPostedAsItsRecordWithoutAConfidenceThatIsNoNumber) {
  struct Case {
    RgbIrCalibration::RgbIrInnerStatistics statistics;
    std::vector<std::uint8_t> wire;
    std::string mode;
    bool hasConfidence;
  };
  const Case cases[] = {
      {{87.6, {0.0123f, -0.002f, 1.5f}, 2},
       {0x10, 0x02, 0x18, 0x0C, 0x20, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x28, 0xDC, 0x0B, 0x30, 0x58},
       "RGB_IR_SELECTED_MODE_FACE_ROI", true},
      {{std::nan(""), {0, 0, 0}, 7}, {0x10, 0x07, 0x18, 0x00, 0x20, 0x00, 0x28, 0x00}, "(unknown: 7)", false},
  };
  for (const auto& c : cases) {
    platform::metrics::CaptureSink capture;
    reportRgbIrResults(c.statistics);
    const auto records = capture.recordsFor(platform::metrics::RecordKind::Metric, "OWDImageSignalProcessorRGBIR");
    ASSERT_EQ(records.size(), 1u) << c.mode;
    EXPECT_EQ(records[0].value, 0x700002);
    const platform::Data* wire = records[0].payload.find(platform::metrics::kMetricDataKey)->asData();
    ASSERT_NE(wire, nullptr);
    EXPECT_EQ(*wire, c.wire) << c.mode;
    const platform::Dictionary* fields = records[0].payload.find(platform::metrics::kMetricFieldsKey)->asDictionary();
    ASSERT_NE(fields, nullptr);
    EXPECT_EQ(fields->get("selectedMode").stringValue(), c.mode);
    EXPECT_EQ(fields->find("confidence") != nullptr, c.hasConfidence) << c.mode;
  }
  EXPECT_EQ(StringAsSelectedMode("RGB_IR_SELECTED_MODE_FULL_IMAGE"), 1);
  EXPECT_EQ(StringAsSelectedMode("(unknown: 7)"), 0);
}

}  // namespace
}  // namespace J58ISP
