// The metric change record: its wire bytes, its own reading rule (a known field is one
// varint whatever its wire type; others skipped), presence, names, equality and hash.
#include <gtest/gtest.h>

#include <vector>

#include "bundles/settings-panes/Moventa/records/HPRFWorkoutOWDRecords.h"
#include "platform/protobuf/DataReader.h"

namespace moventa {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const HPRFWorkoutOWDWorkoutMetricChangeEvent& record) { return record.data(); }

TEST(MetricChangeEventTest, ANewRecordHasNoFieldsAndWritesNothing) {
  HPRFWorkoutOWDWorkoutMetricChangeEvent record;
  // Presence is asked through the has... getters because the value getters cannot show it: an
  // absent change type or activity type still reads 1, the same as one set to 1.
  EXPECT_FALSE(record.hasTimestamp() || record.hasChangeType() || record.hasMetricType() || record.hasActivityType() ||
               record.hasIsIndoor());
  EXPECT_EQ(record.changeType(), 1);
  EXPECT_EQ(record.metricType(), 0);
  EXPECT_EQ(record.activityType(), 1);
  EXPECT_EQ(record.timestamp(), 0u);
  EXPECT_FALSE(record.isIndoor());
  EXPECT_TRUE(bytesOf(record).empty());
  EXPECT_TRUE(record.dictionaryRepresentation().empty());
  // The defaults of 1 do not reach the hash; an absent field adds nothing, so an empty record
  // hashes to 0.
  EXPECT_EQ(record.hash(), 0u);
}

TEST(MetricChangeEventTest, WritesItsFieldsInOrderAndReadsThemBack) {
  HPRFWorkoutOWDWorkoutMetricChangeEvent record;
  // The setters run from the last field to the first, yet the bytes come out as fields 2, 3, 4, 5:
  // the order belongs to the writer, not to the caller. Each key is the field number shifted left
  // by three, so field 2 gives 0x10 and field 5 gives 0x28.
  record.setIsIndoor(true);
  record.setActivityType(WorkoutRunning);
  record.setMetricType(MetricTypeHeartRate);
  record.setChangeType(ChangeTypeRemoved);
  EXPECT_EQ(bytesOf(record), (Bytes{0x10, 0x02, 0x18, 0x05, 0x20, 0x02, 0x28, 0x01}));
  auto read = HPRFWorkoutOWDWorkoutMetricChangeEvent::initWithData<HPRFWorkoutOWDWorkoutMetricChangeEvent>(bytesOf(record));
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->isEqual(record));
  EXPECT_EQ(read->hash(), record.hash());
  EXPECT_EQ(record.dictionaryRepresentation(),
            (platform::Dictionary{{"changeType", platform::Value("ChangeTypeRemoved")},
                                  {"metricType", platform::Value("MetricTypeHeartRate")},
                                  {"activityType", platform::Value("WorkoutRunning")},
                                  {"isIndoor", platform::Value(true)}}));
  // A negative int32 travels sign-extended, ten bytes.
  HPRFWorkoutOWDWorkoutMetricChangeEvent negative;
  negative.setMetricType(-1);
  // One key byte (0x18) and ten varint bytes make eleven.
  EXPECT_EQ(bytesOf(negative).size(), 11u);
  auto back = HPRFWorkoutOWDWorkoutMetricChangeEvent::initWithData<HPRFWorkoutOWDWorkoutMetricChangeEvent>(bytesOf(negative));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->metricType(), -1);
}

TEST(MetricChangeEventTest, ThePresenceFlagAloneDecidesWhatIsWritten) {
  HPRFWorkoutOWDWorkoutMetricChangeEvent record;
  record.setChangeType(2);
  // Clearing the flag hides the value without erasing it: the getter falls back to 1 and nothing
  // is written, but the stored 2 is back as soon as the flag is set again.
  record.setHasChangeType(false);
  EXPECT_EQ(record.changeType(), 1);
  EXPECT_TRUE(bytesOf(record).empty());
  record.setHasChangeType(true);
  EXPECT_EQ(record.changeType(), 2);
  // An elevation metric has no name but travels as its number.
  record.setMetricType(10);
  EXPECT_EQ(metricTypeAsString(10), "(unknown: 10)");
  EXPECT_EQ(record.dictionaryRepresentation().get("metricType"), platform::Value("(unknown: 10)"));
  auto read = HPRFWorkoutOWDWorkoutMetricChangeEvent::initWithData<HPRFWorkoutOWDWorkoutMetricChangeEvent>(bytesOf(record));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->metricType(), 10);
}

TEST(MetricChangeEventTest, NamesParseExactlyWithTheirFallbacks) {
  EXPECT_EQ(StringAsMetricType("MetricTypeLaps"), 9);
  // Matching is case-sensitive, and an unknown metric name gives 0, while unknown change and
  // activity names give 1. That is also what each getter returns for an absent field.
  EXPECT_EQ(StringAsMetricType("metrictypelaps"), 0);
  // The short form is not accepted: it falls back to 1, while the full name one line down gives 2.
  EXPECT_EQ(StringAsChangeType("Removed"), 1);
  EXPECT_EQ(StringAsChangeType("ChangeTypeRemoved"), 2);
  EXPECT_EQ(StringAsActivityType("WorkoutOther"), 3000);
  EXPECT_EQ(StringAsActivityType("Swimming"), 1);
  EXPECT_EQ(activityTypeAsString(3000), "WorkoutOther");
  EXPECT_EQ(changeTypeAsString(-7), "(unknown: -7)");
}

TEST(MetricChangeEventTest, ReadingKeepsItsOwnRuleForWireTypes) {
  // The values expected after the read, failed reads included: what was decoded before the failure
  // stays in the record.
  struct Case {
    const char* name;
    Bytes bytes;
    bool ok;
    std::int32_t metric;
    bool hasActivity;
    std::int32_t activity;
  };
  // Keys split into field and wire type. 0x1A is field 3, type 2: its next byte, 0x03, becomes the
  // metric, and 0x20 0x05 is then read as field 4 with value 5. 0x0C is an end-group key, so the
  // 0x20 0x05 after it is never read. 0x3E is field 7 with type 6, which the wire format does not
  // define.
  const Case cases[] = {
      // Field 7, length-delimited, skipped with its two bytes; reading goes on.
      {"unknown field skipped", {0x3A, 0x02, 0xAA, 0xBB, 0x18, 0x04}, true, 4, false, 1},
      // Field 3 with wire type 2: the length is the metric, the bytes after it are keys.
      {"known field, other wire type", {0x1A, 0x03, 0x20, 0x05}, true, 3, true, 5},
      // Cut inside the varint of field 4: present with 0, and the read fails.
      {"cut inside a value", {0x18, 0x01, 0x20, 0x80}, false, 1, true, 0},
      // An end-group key ends the record where it stands.
      {"end group", {0x18, 0x02, 0x0C, 0x20, 0x05}, true, 2, false, 1},
      // A field that cannot be skipped fails.
      {"bad wire type", {0x3E, 0x00}, false, 0, false, 1},
  };
  for (const Case& c : cases) {
    HPRFWorkoutOWDWorkoutMetricChangeEvent record;
    platform::protobuf::DataReader reader(c.bytes);
    // readFrom is called directly, not through initWithData, so that the record can still be
    // looked at when the read fails.
    EXPECT_EQ(record.readFrom(reader), c.ok) << c.name;
    EXPECT_EQ(record.metricType(), c.metric) << c.name;
    EXPECT_EQ(record.hasActivityType(), c.hasActivity) << c.name;
    EXPECT_EQ(record.activityType(), c.activity) << c.name;
  }
}

TEST(MetricChangeEventTest, CopyMergeEqualityAndHash) {
  HPRFWorkoutOWDWorkoutMetricChangeEvent stamp;
  stamp.setTimestamp(1);
  // The exact number is pinned, so a change in how the time stamp is hashed fails here even if
  // equal records still hash alike.
  EXPECT_EQ(stamp.hash(), 2654435761u);

  HPRFWorkoutOWDWorkoutMetricChangeEvent indoorNo, indoorAbsent;
  indoorNo.setIsIndoor(false);
  // Both records read as not indoor, but one holds the field and the other does not, and equality
  // compares presence too.
  EXPECT_FALSE(indoorNo.isEqual(indoorAbsent));

  HPRFWorkoutOWDWorkoutMetricChangeEvent into;
  into.setMetricType(3);
  into.setActivityType(4);
  HPRFWorkoutOWDWorkoutMetricChangeEvent from;
  from.setMetricType(5);
  // Merging takes over only the fields the source holds: the metric goes from 3 to 5, while the
  // activity stays 4 because the source has none.
  into.mergeFrom(from);
  EXPECT_EQ(into.metricType(), 5);
  EXPECT_EQ(into.activityType(), 4);
  auto copy = into.copy();
  EXPECT_TRUE(copy->isEqual(into));
  HPRFWorkoutOWDWorkoutMetricChangeEvent target;
  target.setIsIndoor(true);
  // copyTo does not clear the target first: the source has no indoor field, so the target keeps
  // its own.
  into.copyTo(target);
  EXPECT_TRUE(target.hasIsIndoor());
  EXPECT_EQ(target.metricType(), 5);
}

}  // namespace
}  // namespace moventa
