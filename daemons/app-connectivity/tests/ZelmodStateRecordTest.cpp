/*
 * Checks that a list of dump parts becomes one titled record, that the record survives being
 * written to a file and read back, and that damaged bytes are refused. The first test follows the
 * whole path from text to file and back; the second builds a record by hand to reach the title
 * limit and the layout checks.
 */
#include <gtest/gtest.h>

#include "daemons/app-connectivity/daemon/ZelmodStateRecord.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"

namespace zelmod {
namespace {

TEST(ZelmodStateRecordTest, TheDumpBecomesATitledSerialisedRecordThatReadsBack) {
  const std::string text = ZelmodStateRecord::text({"ZelmodSystemMonitor\n-------------", "", "TethrixDaemon"});
  // The empty second part leaves no line of its own, and the closing marker has no newline after
  // it.
  EXPECT_EQ(text, "\nZelmodSystemMonitor\n-------------\nTethrixDaemon\nTethrix State End");
  auto record = ZelmodStateRecord::make(text);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->title, "Tethrix State");
  EXPECT_EQ(record->size, record->data.size());
  EXPECT_EQ(platform::plist::decode(record->data).value().stringValue(), text);

  platform::testing::TemporaryDeviceRoot root;
  ASSERT_TRUE(record->write().ok());
  auto bytes = platform::files::readFile(platform::files::devicePath(kZelmodStateRecordFile));
  ASSERT_TRUE(bytes);
  auto back = ZelmodStateRecord::decode(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->kind, ZelmodStateRecord::kKindSerializedObject);
  EXPECT_EQ(back->title, "Tethrix State");
  EXPECT_EQ(back->data, record->data);

  EXPECT_FALSE(ZelmodStateRecord::make(""));
}

TEST(ZelmodStateRecordTest, ALongTitleKeepsItsTerminatorAndBadLayoutsDoNotRead) {
  ZelmodStateRecord record;
  record.title = std::string(100, 'T');
  record.data = platform::Data{1, 2, 3};
  record.size = 3;
  auto back = ZelmodStateRecord::decode(record.encode());
  ASSERT_TRUE(back);
  // The 100 characters are cut so that the zero byte ending the title still fits in its field.
  EXPECT_EQ(back->title.size(), ZelmodStateRecord::kTitleLength - 1);

  platform::Data cut = record.encode();
  cut.pop_back();  // shorter than its size says
  EXPECT_FALSE(ZelmodStateRecord::decode(cut));
  EXPECT_FALSE(ZelmodStateRecord::decode(platform::Data(10, 0)));
  platform::Data unterminated = record.encode();
  // Fills the whole title field, which begins at byte 4, so no zero byte is left to end it.
  std::fill(unterminated.begin() + 4, unterminated.begin() + 4 + ZelmodStateRecord::kTitleLength, 'x');
  EXPECT_FALSE(ZelmodStateRecord::decode(unterminated));
}

}  // namespace
}  // namespace zelmod
