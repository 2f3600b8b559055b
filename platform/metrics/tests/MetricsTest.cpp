/*
 * Exercises the metrics recorder from its calls to its two outputs, the records file and the live
 * sinks. Each test makes records through the free functions, then compares what a CaptureSink
 * collected with what fileLines() decodes from disk. A sink sees only what is recorded during its
 * lifetime, so every test creates it before the first call it checks. The fixture's clock stands
 * still, which lets times be compared exactly.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Json.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/metrics/CaptureSink.h"
#include "platform/metrics/Metrics.h"

namespace platform::metrics {
namespace {

class MetricsTest : public ::testing::Test {
 protected:
  // Decodes the file one line at a time, since each record is a JSON document of its own. A line
  // that does not decode fails the test and is left out, so later size checks fail as well. A file
  // that cannot be opened gives an empty list.
  static std::vector<Value> fileLines() {
    std::vector<Value> out;
    std::ifstream in(recordsFile());
    for (std::string line; std::getline(in, line);) {
      auto value = json::decode(line);
      EXPECT_TRUE(value.ok()) << line;
      if (value.ok()) out.push_back(value.value());
    }
    return out;
  }

  platform::testing::TemporaryDeviceRoot root_{"metrics"};
  dispatch::testing::ManualClock clock_{1'700'000'000.0};
};

TEST_F(MetricsTest, EachKindReachesTheFileAndTheSinksInOrder) {
  CaptureSink capture;
  EXPECT_TRUE(setScalar("com.example.isPaired", 1));
  EXPECT_TRUE(addScalar("com.example.count"));
  EXPECT_TRUE(addScalar("com.example.count", 5));
  EXPECT_TRUE(pushDistribution("com.example.duration", 2.5));
  EXPECT_TRUE(submitEvent("com.example.event", Dictionary{{"reason", 7}, {"name", "x"}}));

  EXPECT_EQ(capture.scalarSets("com.example.isPaired"), std::vector<std::int64_t>{1});
  // The call without an amount is recorded as 1, and the two adds stay separate records, not one
  // sum of 6.
  EXPECT_EQ(capture.scalarAdds("com.example.count"), (std::vector<std::int64_t>{1, 5}));
  // ASSERT, not EXPECT: the lines below index up to 4 and must not run on a shorter list.
  ASSERT_EQ(capture.records().size(), 5u);
  EXPECT_EQ(capture.records()[3].sample, 2.5);
  EXPECT_EQ(capture.records()[4].payload["reason"], Value(7));
  EXPECT_DOUBLE_EQ(capture.records()[0].time.unixTime(), 1'700'000'000.0);

  auto lines = fileLines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0]["kind"], Value("scalarSet"));
  EXPECT_EQ(lines[0]["key"], Value("com.example.isPaired"));
  EXPECT_EQ(lines[0]["value"], Value(1));
  EXPECT_EQ(lines[0]["time"].doubleValue(), 1'700'000'000.0);
  // Lines follow call order: the set is 0, the two adds are 1 and 2, the distribution 3 and the
  // event 4.
  EXPECT_EQ(lines[2]["kind"], Value("scalarAdd"));
  EXPECT_EQ(lines[2]["value"], Value(5));
  EXPECT_EQ(lines[3]["sample"].doubleValue(), 2.5);
  EXPECT_EQ(lines[4]["payload"]["name"], Value("x"));

  struct stat info {};
  ASSERT_EQ(::stat(recordsFile().c_str(), &info), 0);
  // The mask drops the file-type bits of st_mode, leaving permissions: read and write for the
  // owner, nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(MetricsTest, InvalidKeysAndSamplesAreRecordedNowhere) {
  CaptureSink capture;
  // Control characters and malformed UTF-8. The explicit length 5 keeps the part after the NUL,
  // where a plain literal would end. C3 28 lacks its continuation byte, ED A0 80 encodes a
  // surrogate, and C2 85 is well-formed but a control character.
  const std::string bad[] = {"", "line\nbreak", "tab\there", std::string("nul\0x", 5), "\xC3\x28", "\xED\xA0\x80",
                             "\xC2\x85"};
  for (const auto& key : bad) {
    SCOPED_TRACE(::testing::PrintToString(key));
    EXPECT_FALSE(setScalar(key, 1));
    EXPECT_FALSE(submitEvent(key, {}));
  }
  EXPECT_FALSE(pushDistribution("com.example.d", std::nan("")));
  EXPECT_FALSE(pushDistribution("com.example.d", HUGE_VAL));
  EXPECT_TRUE(setScalar("com.example.build.20A\xC3\xA9", 1));  // non-ASCII text is fine
  // The seven keys tried twice and the two non-finite samples leave nothing behind, so only the
  // accepted scalar counts, here and in the file.
  EXPECT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(fileLines().size(), 1u);
}

TEST_F(MetricsTest, PayloadValuesWithoutAJsonFormAreWrittenAsText) {
  auto uuid = *Uuid::parse("11111111-2222-4333-8444-555555555555");
  Dictionary payload{{"date", Date::fromUnixTime(1'600'000'000.0)},
                     {"id", uuid},
                     {"bytes", Data{0xDE, 0xAD}},
                     {"nested", Array{Value(uuid)}}};
  CaptureSink capture;
  ASSERT_TRUE(submitEvent("com.example.report", payload));
  EXPECT_EQ(capture.records().at(0).payload, payload);  // sinks get the values as given

  auto lines = fileLines();
  ASSERT_EQ(lines.size(), 1u);
  // In the file a date becomes its Unix seconds, a UUID its string and bytes their hex digits. The
  // conversion also reaches into containers, as the UUID inside the array shows.
  const auto& written = lines[0]["payload"];
  EXPECT_EQ(written["date"].doubleValue(), 1'600'000'000.0);
  EXPECT_EQ(written["id"], Value(uuid.string()));
  EXPECT_EQ(written["bytes"].stringValue(), hexString(Data{0xDE, 0xAD}));
  EXPECT_EQ(written["nested"].at(0), Value(uuid.string()));
}

TEST_F(MetricsTest, AnUnwritableFileStillReachesTheSinks) {
  // A directory where the records directory should be: the file cannot be made.
  std::filesystem::create_directories(recordsFile().parent_path().parent_path());
  // A regular file now holds the name of the records directory, so nothing can be opened beneath
  // it. The temporary stream closes at the end of this statement, before the first record is made.
  std::ofstream(recordsFile().parent_path()) << "not a directory";
  CaptureSink capture;
  // True means here that the record was accepted, not that it reached the disk.
  EXPECT_TRUE(setScalar("com.example.isPaired", 0));
  EXPECT_EQ(capture.scalarSets("com.example.isPaired"), std::vector<std::int64_t>{0});
}

TEST_F(MetricsTest, ARemovedSinkGetsNothingMore) {
  // Held by pointer so that it can be destroyed between the two records, while the other sink
  // lives on and must get both.
  auto capture = std::make_unique<CaptureSink>();
  CaptureSink other;
  setScalar("com.example.a", 1);
  capture.reset();
  setScalar("com.example.a", 2);
  EXPECT_EQ(other.scalarSets("com.example.a"), (std::vector<std::int64_t>{1, 2}));
}

TEST_F(MetricsTest, PowerLogEventsAndMetricRecordsReachTheFile) {
  CaptureSink capture;
  EXPECT_TRUE(logPowerEvent(1, "PairingStepDurations", Dictionary{{"platform", Value("companion")}}));

  MetricConnection connection(54);
  // The upper 16 bits of 0x3e0000 are 62, not the connection's 54, and it is refused. Those of the
  // accepted 0x360002 are 0x36, which is 54.
  EXPECT_FALSE(connection.newContainer(0x3e0000).has_value());
  auto container = connection.newContainer(0x360002);
  ASSERT_TRUE(container.has_value());
  container->recordName = "SampleReport";
  container->fields.set("requestType", Value("sample"));
  container->data = Data{0x08, 0x01};
  EXPECT_TRUE(connection.submit(*container));

  auto lines = fileLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(*lines[0]["kind"].asString(), "powerLog");
  EXPECT_EQ(lines[0]["value"].asInt64(), 1);
  EXPECT_EQ(*lines[0]["payload"]["platform"].asString(), "companion");
  EXPECT_EQ(*lines[1]["kind"].asString(), "metric");
  EXPECT_EQ(*lines[1]["key"].asString(), "SampleReport");
  EXPECT_EQ(lines[1]["value"].asInt64(), 0x360002);
  EXPECT_EQ(*lines[1]["payload"][kMetricDataKey].asString(), "0801");
  EXPECT_EQ(*lines[1]["payload"][kMetricFieldsKey]["requestType"].asString(), "sample");
  EXPECT_EQ(capture.recordsFor(RecordKind::Metric, "SampleReport").size(), 1u);
  // The library's own reader must find the same two records as the test's line-by-line decoding.
  EXPECT_EQ(readRecordsFile().size(), 2u);
  // Turns the hex text "0801" back into the two bytes submitted; a record of another kind has none
  // to give.
  EXPECT_EQ(metricRecordBytes(lines[1]), (Data{0x08, 0x01}));
  EXPECT_FALSE(metricRecordBytes(lines[0]).has_value());
}

}  // namespace
}  // namespace platform::metrics
