// The in-place reader's codec: marks that only narrow, skips by wire type, and writes that
// take the value first, alone without a key.
#include <gtest/gtest.h>

#include "platform/protobuf/PBCodec.h"

namespace platform::protobuf {
namespace {

TEST(PBCodecTest, AMarkNeverWidensAndARecallMovesBehindTheNestedValue) {
  const std::uint8_t bytes[] = {0x03, 0x01, 0x02, 0x03, 0x09};
  PBReader r(bytes);
  PBReaderMark mark;
  ASSERT_TRUE(PBReaderPlaceMark(r, &mark));
  EXPECT_EQ(r.length, 4u);
  (void)PBReaderReadVarint(r);  // reads one of the three
  PBReaderRecallMark(r, mark);
  EXPECT_EQ(r.length, 5u);
  EXPECT_EQ(r.position, 4);
  // Inside a span of two bytes a length of three is refused, and the flag goes up.
  const std::uint8_t nested[] = {0x02, 0x03, 0x01, 0x02};
  PBReader n(nested);
  ASSERT_TRUE(PBReaderPlaceMark(n, &mark));
  PBReaderMark inner;
  EXPECT_FALSE(PBReaderPlaceMark(n, &inner));
  EXPECT_EQ(n.error, 1);
}

TEST(PBCodecTest, SkipsGoByWireTypeAndRefuseWhatIsCutOrUnknown) {
  struct Case {
    std::vector<std::uint8_t> value;
    std::uint8_t wireType;
    bool ok;
    std::int64_t end;
  };
  const Case cases[] = {
      {{0x96, 0x01}, 0, true, 2},
      {{1, 2, 3, 4, 5, 6, 7, 8}, 1, true, 8},
      {{1, 2, 3, 4, 5, 6, 7}, 1, false, 0},
      {{0x02, 0xAA, 0xBB}, 2, true, 3},
      {{0x05, 0xAA}, 2, false, 0},
      {{0x08, 0x01, 0x0C}, 3, true, 3},  // a varint field, then the group's end (field 1)
      {{0x08, 0x01}, 3, false, 0},       // a group that never ends
      {{1, 2, 3, 4}, 5, true, 4},
      {{}, 4, false, 0},
      {{}, 6, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.wireType));
    PBReader r(c.value);
    EXPECT_EQ(PBReaderSkipValue(r, 1, c.wireType), c.ok);
    if (c.ok) {
      EXPECT_EQ(r.position, c.end);
    }
  }
}

TEST(PBCodecTest, TypedWritesTakeTheValueFirstAndTheAllOnesNumberWritesItAlone) {
  DataWriter w;
  PBDataWriterWriteInt32Field(w, -1, 1);
  PBDataWriterWriteSint32Field(w, -100, 2);
  const auto mark = PBDataWriterPlaceMark(w, 3);
  PBDataWriterWriteUint32Field(w, 300, kPBValueAlone);
  PBDataWriterWriteUint32Field(w, 5, kPBValueAlone);
  PBDataWriterRecallMark(w, mark);
  const std::vector<std::uint8_t> expected = {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01,
                                              0x10, 0xC7, 0x01, 0x1A, 0x03, 0xAC, 0x02, 0x05};
  EXPECT_EQ(std::vector<std::uint8_t>(w.bytes().begin(), w.bytes().end()), expected);

  PBRepeatedUInt32 list;
  for (std::uint32_t v : {1u, 3u, 7u}) PBRepeatedAppend(&list, v);
  PBRepeatedUInt32 copy = list;
  EXPECT_TRUE(PBRepeatedIsEqual(copy, list));
  EXPECT_EQ(PBRepeatedHash(copy), PBRepeatedHash(list));
  PBRepeatedClear(&copy);
  EXPECT_EQ(copy.count, 0u);
  EXPECT_EQ(copy.list, nullptr);
  EXPECT_EQ(PBRepeatedNSArray(list).size(), 3u);
}

}  // namespace
}  // namespace platform::protobuf
