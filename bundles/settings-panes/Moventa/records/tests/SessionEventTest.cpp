// The workout session record: its list of metrics written one field each and read packed or
// not, wide keys, its defaults, names, list copying and merging, and equality.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "bundles/settings-panes/Moventa/records/HPRFWorkoutOWDSessionEvent.h"
#include "platform/protobuf/DataReader.h"

namespace moventa {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Session = HPRFWorkoutOWDWorkoutSessionEvent;

std::vector<std::int32_t> metricsOf(const Session& record) {
  // The record hands out a pointer and a count; a count of 0 makes both ends equal and gives an
  // empty vector.
  return {record.metrics(), record.metrics() + record.metricsCount()};
}

TEST(SessionEventTest, ANewRecordReadsItsDefaults) {
  Session record;
  EXPECT_EQ(record.startMethod(), 1);
  EXPECT_EQ(record.viewMode(), 1);
  EXPECT_EQ(record.goalType(), 0);
  EXPECT_EQ(record.endMethod(), 0);
  EXPECT_EQ(record.metricsCount(), 0u);
  EXPECT_TRUE(record.data().empty());
  EXPECT_TRUE(record.dictionaryRepresentation().empty());
}

TEST(SessionEventTest, MetricsTravelOneFieldEachAndReadPackedOrNot) {
  Session record;
  record.addMetrics(1);
  record.addMetrics(5);
  // 0x70 is field 14 as a varint, repeated before each metric. The packed form below has the key
  // 0x72 (field 14, length-delimited) once, then a length of 2 and both values.
  EXPECT_EQ(record.data(), (Bytes{0x70, 0x01, 0x70, 0x05}));
  auto packed = Session::initWithData<Session>(Bytes{0x72, 0x02, 0x01, 0x05});
  ASSERT_TRUE(packed);
  EXPECT_EQ(metricsOf(*packed), (std::vector<std::int32_t>{1, 5}));
  EXPECT_TRUE(packed->isEqual(record));
  // A packed run longer than the data is refused.
  Session cut;
  // The run claims five bytes and only one follows.
  const Bytes short_run{0x72, 0x05, 0x01};
  platform::protobuf::DataReader reader(short_run);
  EXPECT_FALSE(cut.readFrom(reader));

  Session checks;
  checks.setPercentHeartRateChecksValid(80);
  // Field 42 needs a two-byte key: 42 shifted left by three is 336, which as a varint is 0xD0
  // 0x02. The value 80 is 0x50.
  EXPECT_EQ(checks.data(), (Bytes{0xD0, 0x02, 0x50}));
  // Field 17 is skipped; a ten-byte field 40 is a negative mean.
  Bytes bytes{0x88, 0x01, 0x07, 0xC0, 0x02};
  // Nine 0xFF bytes and a final 0x01 set all 64 bits, which is -1. The key before them, 0xC0 0x02,
  // is 320, or field 40 as a varint.
  for (int i = 0; i < 9; ++i) bytes.push_back(0xFF);
  bytes.push_back(0x01);
  auto read = Session::initWithData<Session>(bytes);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->meanSecondsBetweenHeartRateChecks(), -1);
}

TEST(SessionEventTest, TheListIndexesCopiesMergesAndNamesAsItShould) {
  Session three;
  for (std::int32_t m : {1, 2, 12}) three.addMetrics(m);
  EXPECT_EQ(three.metricsAtIndex(2), 12);
  // Index 3 is the first one past a list of three, so this checks the boundary itself.
  try {
    (void)three.metricsAtIndex(3);
    ADD_FAILURE() << "no range error";
  } catch (const std::out_of_range& error) {
    EXPECT_STREQ(error.what(), "idx (3) is out of range (3)");
  }
  const auto names = three.dictionaryRepresentation().get("metrics");
  ASSERT_TRUE(names.asArray());
  EXPECT_EQ(names.asArray()->back(), platform::Value("(unknown: 12)"));

  Session one, twoThree;
  one.addMetrics(1);
  twoThree.addMetrics(2);
  twoThree.addMetrics(3);
  // Merging appends the other list to the one already there, in order; it does not replace it.
  one.mergeFrom(twoThree);
  EXPECT_EQ(metricsOf(one), (std::vector<std::int32_t>{1, 2, 3}));
  Session empty;
  empty.setViewMode(ProMode);
  // An empty source list leaves the target's metrics alone, while the view mode, which is present,
  // is copied.
  empty.copyTo(one);
  EXPECT_EQ(metricsOf(one), (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(one.viewMode(), 2);
  EXPECT_EQ(one.dictionaryRepresentation().get("viewMode"), platform::Value("ProMode"));

  Session a, b;
  a.addMetrics(1);
  a.addMetrics(2);
  b.addMetrics(2);
  b.addMetrics(1);
  // The same metrics in another order make a different record.
  EXPECT_FALSE(a.isEqual(b));
  a.setMetricViewChangeCountTwoMinutes(4);
  // The dictionary key has an underscore that the setter's name lacks.
  EXPECT_EQ(a.dictionaryRepresentation().get("metricViewChangeCount_TwoMinutes"), platform::Value(std::int64_t{4}));
  EXPECT_EQ(StringAsEndMethod("EndMethodVocca"), 4);
  EXPECT_EQ(StringAsStartMethod("nothing"), 1);
  auto copy = a.copy();
  EXPECT_TRUE(copy->isEqual(a));
  EXPECT_EQ(copy->hash(), a.hash());
}

}  // namespace
}  // namespace moventa
