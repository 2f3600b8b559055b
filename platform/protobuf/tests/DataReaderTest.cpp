#include "platform/protobuf/DataReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/protobuf/DataWriter.h"
#include "platform/protobuf/tests/Hex.h"

namespace platform::protobuf {
namespace {

using testing::hex;
using Bytes = std::vector<std::uint8_t>;

struct VarintCase {
  const char* bytes;
  std::uint64_t value;
};

TEST(DataReaderTest, DecodesVarintsOfEveryLength) {
  const VarintCase cases[] = {
      {"00", 0},
      {"01", 1},
      {"7f", 127},
      {"80 01", 128},
      {"96 01", 150},
      {"80 00", 0},  // not minimal, still valid
      {"ff ff ff ff 0f", 0xFFFFFFFFu},
      {"ff ff ff ff ff ff ff ff 7f", 0x7FFFFFFFFFFFFFFFu},
      {"80 80 80 80 80 80 80 80 80 01", 0x8000000000000000u},
      {"ff ff ff ff ff ff ff ff ff 01", std::numeric_limits<std::uint64_t>::max()},
      {"80 80 80 80 80 80 80 80 80 00", 0},
  };
  // Once alone (the varint ends the buffer), once with a byte after it, and once with
  // the room of the longest varint after it, all continuation bits set, which a value
  // read a word at a time must not take in.
  auto followed = [](Bytes b, std::size_t count) {
    b.insert(b.end(), count, 0xFF);
    return b;
  };
  for (const auto& c : cases) {
    const Bytes exact = hex(c.bytes);
    for (const Bytes& input : {exact, followed(exact, 1), followed(exact, kMaxVarintLength)}) {
      DataReader reader(input);
      EXPECT_EQ(reader.readVarint(), c.value) << c.bytes;
      EXPECT_FALSE(reader.hasError()) << c.bytes;
      EXPECT_EQ(reader.position(), exact.size()) << c.bytes;
    }
  }
  // Every length, as the writer makes it: a value of each bit width with all its bits set,
  // and with only its top bit set, read from a stream of them back to back.
  std::vector<std::uint64_t> values;
  for (int width = 1; width <= 64; ++width) {
    const std::uint64_t top = std::uint64_t{1} << (width - 1);
    values.push_back(top | (top - 1));
    values.push_back(top);
  }
  DataWriter writer;
  for (auto v : values) writer.writeVarint(v);
  const Bytes stream = writer.takeData();
  DataReader reader(stream);
  for (auto v : values) EXPECT_EQ(reader.readVarint(), v);
  EXPECT_FALSE(reader.hasError());
  EXPECT_FALSE(reader.hasMore());
}

struct RejectCase {
  const char* bytes;
  ReadError error;
};

TEST(DataReaderTest, RejectsTruncatedAndOverlongVarintsAndStaysFailed) {
  const RejectCase cases[] = {
      {"", ReadError::Truncated},
      {"80", ReadError::Truncated},
      {"ff ff ff ff ff ff ff ff ff", ReadError::Truncated},
      {"ff ff ff ff ff ff ff ff ff 02", ReadError::OverlongVarint},
      {"ff ff ff ff ff ff ff ff ff 7f", ReadError::OverlongVarint},
      {"80 80 80 80 80 80 80 80 80 81 00", ReadError::OverlongVarint},
      {"80 80 80 80 80 80 80 80 80 80 00", ReadError::OverlongVarint},
  };
  for (const auto& c : cases) {
    const Bytes input = hex(std::string(c.bytes) + " 08 01");
    // The trailing field must stay unread: bound the reader to the varint under test.
    DataReader reader(input.data(), input.size() - 2);
    EXPECT_EQ(reader.readVarint(), 0u) << c.bytes;
    EXPECT_EQ(reader.error(), c.error) << c.bytes;
    EXPECT_EQ(reader.position(), 0u) << c.bytes;
    EXPECT_FALSE(reader.hasMore());
    // Later reads give nothing and keep the first error.
    EXPECT_EQ(reader.readFixed32(), 0u);
    EXPECT_EQ(reader.readString(), "");
    EXPECT_EQ(reader.readTag(), Tag{});
    EXPECT_EQ(reader.error(), c.error) << c.bytes;
    EXPECT_EQ(reader.position(), 0u);
  }
}

TEST(DataReaderTest, NarrowsVarintsToTheFieldWidth) {
  const Bytes minusOne = hex("ff ff ff ff ff ff ff ff ff 01");
  {
    DataReader reader(minusOne);
    EXPECT_EQ(reader.readInt32(), -1);
  }
  {
    DataReader reader(minusOne);
    EXPECT_EQ(reader.readEnum(), -1);
  }
  {
    DataReader reader(minusOne);
    EXPECT_EQ(reader.readInt64(), -1);
  }
  // 2^32 + 5: the low 32 bits.
  const Bytes wide = hex("85 80 80 80 10");
  {
    DataReader reader(wide);
    EXPECT_EQ(reader.readInt32(), 5);
  }
  {
    DataReader reader(wide);
    EXPECT_EQ(reader.readUInt32(), 5u);
  }
  // A boolean is any non-zero varint, also one whose low byte is zero.
  for (const char* text : {"01", "02", "80 02", "ff ff ff ff ff ff ff ff ff 01"}) {
    const Bytes input = hex(text);
    DataReader reader(input);
    EXPECT_TRUE(reader.readBool()) << text;
  }
}

TEST(DataReaderTest, ZigZagMapsSmallMagnitudesToSmallNumbers) {
  struct Case {
    std::int64_t value;
    std::uint64_t encoded;
  };
  const Case cases32[] = {{0, 0}, {-1, 1}, {1, 2}, {-2, 3}, {INT32_MAX, 0xFFFFFFFEu}, {INT32_MIN, 0xFFFFFFFFu}};
  for (const auto& c : cases32) {
    EXPECT_EQ(zigZagEncode32(static_cast<std::int32_t>(c.value)), c.encoded);
    DataWriter writer;
    writer.writeVarint(c.encoded);
    DataReader reader(writer.bytes());
    EXPECT_EQ(reader.readSInt32(), c.value);
  }
  const Case cases64[] = {{0, 0}, {-1, 1}, {1, 2}, {INT64_MAX, 0xFFFFFFFFFFFFFFFEu},
                          {INT64_MIN, 0xFFFFFFFFFFFFFFFFu}};
  for (const auto& c : cases64) {
    EXPECT_EQ(zigZagEncode64(c.value), c.encoded);
    DataWriter writer;
    writer.writeVarint(c.encoded);
    DataReader reader(writer.bytes());
    EXPECT_EQ(reader.readSInt64(), c.value);
  }
}

TEST(DataReaderTest, ReadsFixedSizeValuesLittleEndian) {
  const Bytes input = hex("01 02 03 04  01 02 03 04 05 06 07 08  00 00 c0 3f  00 00 00 00 00 00 f0 bf  ff ff ff ff");
  DataReader reader(input);
  EXPECT_EQ(reader.readFixed32(), 0x04030201u);
  EXPECT_EQ(reader.readFixed64(), 0x0807060504030201u);
  EXPECT_EQ(reader.readFloat(), 1.5f);
  EXPECT_EQ(reader.readDouble(), -1.0);
  EXPECT_EQ(reader.readSFixed32(), -1);
  EXPECT_FALSE(reader.hasMore());
  EXPECT_FALSE(reader.hasError());
}

TEST(DataReaderTest, RejectsFixedSizeValuesCutShort) {
  const Bytes three = hex("01 02 03");
  DataReader fixed32(three);
  EXPECT_EQ(fixed32.readFixed32(), 0u);
  EXPECT_EQ(fixed32.error(), ReadError::Truncated);
  EXPECT_EQ(fixed32.position(), 0u);

  const Bytes seven = hex("01 02 03 04 05 06 07");
  DataReader fixed64(seven);
  EXPECT_EQ(fixed64.readDouble(), 0.0);
  EXPECT_EQ(fixed64.error(), ReadError::Truncated);
}

TEST(DataReaderTest, ReadsLengthDelimitedValuesInsideTheirRange) {
  const Bytes input = hex("03 61 62 63 00 02 ff 00");
  DataReader reader(input);
  EXPECT_EQ(reader.readString(), "abc");
  EXPECT_EQ(reader.readString(), "");
  const auto view = reader.readBytesView();
  EXPECT_EQ(view.data(), input.data() + 6);  // a view into the buffer, no copy
  EXPECT_EQ(Bytes(view.begin(), view.end()), hex("ff 00"));
  EXPECT_FALSE(reader.hasError());

  for (const char* text : {"04 61 62 63", "01", "ff ff ff ff ff ff ff ff ff 01 00", "80 80 80 80 10 00"}) {
    const Bytes bad = hex(text);
    DataReader r(bad);
    EXPECT_EQ(r.readBytes(), Bytes{}) << text;
    EXPECT_EQ(r.error(), ReadError::LengthPastEnd) << text;
    EXPECT_EQ(r.position(), 0u) << text;
  }
}

TEST(DataReaderTest, ReadsTagsAndRejectsBadFieldNumbers) {
  struct Case {
    const char* bytes;
    Tag tag;
    ReadError error;
  };
  const Case cases[] = {
      {"08", {1, WireType::Varint}, ReadError::None},
      {"12", {2, WireType::LengthDelimited}, ReadError::None},
      {"f8 ff ff ff 0f", {kMaxFieldNumber, WireType::Varint}, ReadError::None},
      {"fd ff ff ff 0f", {kMaxFieldNumber, WireType::Fixed32}, ReadError::None},
      // Wire types 6 and 7 come back as read; skipping them is what fails.
      {"0f", {1, static_cast<WireType>(7)}, ReadError::None},
      {"00", {}, ReadError::BadFieldNumber},
      {"07", {}, ReadError::BadFieldNumber},
      {"80 00", {}, ReadError::BadFieldNumber},
      {"80 80 80 80 10", {}, ReadError::BadFieldNumber},  // field 2^29
      {"ff ff ff ff ff ff ff ff ff 01", {}, ReadError::BadFieldNumber},
      {"88", {}, ReadError::Truncated},
  };
  for (const auto& c : cases) {
    const Bytes input = hex(c.bytes);
    DataReader reader(input);
    EXPECT_EQ(reader.readTag(), c.tag) << c.bytes;
    EXPECT_EQ(reader.error(), c.error) << c.bytes;
    if (c.error != ReadError::None) {
      EXPECT_EQ(reader.position(), 0u) << c.bytes;
    }
  }
}

// A repeated field's storage is made once at the count of its fields in the range: the
// same field number with another wire type is another field, a group is passed over
// whole, and counting stops where the range stops being readable.
TEST(DataReaderTest, CountsTheFieldsLikeTheTagJustRead) {
  struct Case {
    const char* name;
    const char* bytes;
    std::size_t expected;
  };
  const Case cases[] = {
      {"alone", "12 00", 1},
      {"interleaved with others", "12 01 61  08 05  12 00  1a 02 12 00  12 03 62 63 64", 3},
      {"same number, other wire type", "12 00  10 05  15 01 02 03 04  12 00", 2},
      {"inside a group it is not counted", "12 00  1b 12 00 1c  12 00", 2},
      {"one cut off counts, what follows it cannot be reached", "12 00  12 05 61  12 00", 2},
      {"stops at a bad tag", "12 00  00 00  12 00", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = hex(c.bytes);
    DataReader reader(bytes);
    ASSERT_EQ(reader.readTag(), (Tag{2, WireType::LengthDelimited}));
    EXPECT_EQ(reader.countFieldsLikeLastTag(), c.expected);
    EXPECT_EQ(reader.position(), 1u) << "counting reads nothing";
    EXPECT_FALSE(reader.hasError());
  }

  // Inside an embedded message only its own range counts.
  const Bytes nested = hex("0a 04 12 00 12 00  12 00");
  DataReader reader(nested);
  reader.readTag();
  std::size_t inner = 0;
  EXPECT_TRUE(reader.readSubMessage([&](DataReader& r) {
    r.readTag();
    inner = r.countFieldsLikeLastTag();
    return true;
  }));
  EXPECT_EQ(inner, 2u);
}

TEST(DataReaderTest, SkipsFieldsOfEveryWireTypeIncludingNestedGroups) {
  // field 1 varint, 2 fixed64, 3 bytes, 4 fixed32, group 5 { 1 varint, group 6 { 1 fixed32 },
  // 2 bytes }, then field 15 varint 42.
  const Bytes input = hex(
      "08 96 01  11 01 02 03 04 05 06 07 08  1a 03 61 62 63  25 01 02 03 04"
      "2b  08 01  33 0d 01 02 03 04 34  12 00  2c"
      "78 2a");
  DataReader reader(input);
  int skipped = 0;
  while (reader.hasMore()) {
    const Tag tag = reader.readTag();
    if (tag.fieldNumber == 15) break;
    ASSERT_TRUE(reader.skipField(tag)) << readErrorName(reader.error());
    ++skipped;
  }
  EXPECT_EQ(skipped, 5);
  EXPECT_EQ(reader.readVarint(), 42u);
  EXPECT_FALSE(reader.hasMore());
  EXPECT_FALSE(reader.hasError());
}

TEST(DataReaderTest, RejectsFieldsThatCannotBeSkipped) {
  const RejectCase cases[] = {
      {"0e 00", ReadError::BadWireType},             // wire type 6
      {"0f 00", ReadError::BadWireType},             // wire type 7
      {"0c", ReadError::UnmatchedGroup},             // end group alone
      {"0b 08 01 14", ReadError::UnmatchedGroup},    // group 1 closed as group 2
      {"0b 08 01", ReadError::Truncated},            // group never closed
      {"0b 0e 00 0c", ReadError::BadWireType},       // bad wire type inside a group
      {"0b 12 05 61 0c", ReadError::LengthPastEnd},  // bad length inside a group
      {"09 01 02 03", ReadError::Truncated},
      {"0d 01 02 03", ReadError::Truncated},
      {"08 80", ReadError::Truncated},
      {"0a 02 61", ReadError::LengthPastEnd},
  };
  for (const auto& c : cases) {
    const Bytes input = hex(c.bytes);
    DataReader reader(input);
    const Tag tag = reader.readTag();
    ASSERT_FALSE(reader.hasError()) << c.bytes;
    EXPECT_FALSE(reader.skipField(tag)) << c.bytes;
    EXPECT_EQ(reader.error(), c.error) << c.bytes;
    EXPECT_FALSE(reader.hasMore());
  }
}

TEST(DataReaderTest, GroupsCountTowardsTheDepthLimit) {
  auto nestedGroups = [](int depth) {
    Bytes bytes;
    for (int i = 0; i < depth; ++i) bytes.push_back(0x0b);
    for (int i = 0; i < depth; ++i) bytes.push_back(0x0c);
    return bytes;
  };
  for (const auto& [depth, ok] : {std::pair{4, true}, std::pair{5, false}}) {
    const Bytes input = nestedGroups(depth);
    DataReader reader(input.data(), input.size(), 4);
    EXPECT_EQ(reader.skipField(reader.readTag()), ok) << depth;
    EXPECT_EQ(reader.error(), ok ? ReadError::None : ReadError::TooDeep) << depth;
    EXPECT_EQ(reader.depthLeft(), 4);
  }
  // Deep enough to overflow the stack without a limit; with the default one it fails.
  const Bytes deep = nestedGroups(100000);
  DataReader reader(deep);
  EXPECT_FALSE(reader.skipField(reader.readTag()));
  EXPECT_EQ(reader.error(), ReadError::TooDeep);
}

TEST(DataReaderTest, SubMessageIsBoundedToItsLength) {
  // The embedded message says 2 bytes but holds a 3-byte field: the last byte lies outside
  // its range although the buffer has it.
  const Bytes input = hex("0a 02 08 96 01");
  DataReader reader(input);
  ASSERT_EQ(reader.readTag(), (Tag{1, WireType::LengthDelimited}));
  std::uint64_t inner = 0;
  EXPECT_FALSE(reader.readSubMessage([&](DataReader& r) {
    EXPECT_EQ(r.remaining(), 2u);
    r.readTag();
    inner = r.readVarint();
    return !r.hasError();
  }));
  EXPECT_EQ(inner, 0u);
  EXPECT_EQ(reader.error(), ReadError::Truncated);
  // The failure closes the outer range too.
  EXPECT_FALSE(reader.hasMore());
  EXPECT_EQ(reader.readVarint(), 0u);
}

TEST(DataReaderTest, SubMessageLengthMustFitTheEnclosingRange) {
  // Outer message of 3 bytes whose inner message claims 5: the buffer has them, the outer
  // range does not.
  const Bytes input = hex("0a 03 0a 05 08  01 02 03 04");
  DataReader reader(input);
  reader.readTag();
  const bool ok = reader.readSubMessage([](DataReader& outer) {
    outer.readTag();
    return outer.readSubMessage([](DataReader&) { return true; });
  });
  EXPECT_FALSE(ok);
  EXPECT_EQ(reader.error(), ReadError::LengthPastEnd);
  EXPECT_EQ(reader.position(), 3u);  // at the inner length
}

TEST(DataReaderTest, SubMessageContinuesAfterItsRange) {
  // The body stops after one field; the reader still continues after the whole message.
  const Bytes input = hex("0a 04 08 01 10 02 18 07");
  DataReader reader(input);
  reader.readTag();
  EXPECT_TRUE(reader.readSubMessage([](DataReader& r) {
    r.readTag();
    r.readVarint();
    return true;
  }));
  EXPECT_EQ(reader.position(), 6u);
  EXPECT_EQ(reader.readTag(), (Tag{3, WireType::Varint}));
  EXPECT_EQ(reader.readVarint(), 7u);
  EXPECT_FALSE(reader.hasMore());
  EXPECT_FALSE(reader.hasError());
}

TEST(DataReaderTest, SubMessageBodyRefusalFailsTheReader) {
  const Bytes input = hex("0a 00 08 01");
  DataReader reader(input);
  reader.readTag();
  EXPECT_FALSE(reader.readSubMessage([](DataReader&) { return false; }));
  EXPECT_EQ(reader.error(), ReadError::RecordFailed);
  EXPECT_FALSE(reader.hasMore());
}

TEST(DataReaderTest, SubMessagesNestOnlyToTheDepthLimit) {
  auto nested = [](int depth) {
    DataWriter writer;
    std::function<void(DataWriter&, int)> add = [&](DataWriter& w, int level) {
      if (level == 0) return;
      w.writeSubMessage(1, [&](DataWriter& inner) { add(inner, level - 1); });
    };
    add(writer, depth);
    return writer.takeData();
  };
  std::function<bool(DataReader&)> walk = [&](DataReader& r) {
    while (r.hasMore()) {
      r.readTag();
      if (!r.readSubMessage(walk)) return false;
    }
    return !r.hasError();
  };
  for (const auto& [depth, ok] : {std::pair{3, true}, std::pair{4, false}}) {
    const Bytes input = nested(depth);
    DataReader reader(input.data(), input.size(), 3);
    EXPECT_EQ(walk(reader), ok) << depth;
    EXPECT_EQ(reader.error(), ok ? ReadError::None : ReadError::TooDeep);
  }
}

}  // namespace
}  // namespace platform::protobuf
