/*
 * Checks the writer's output in three ways: against hexadecimal text, against bytes built
 * separately in the test, and by reading it back through DataReader. A test fills a writer and
 * then takes its buffer with takeData, which leaves the writer empty, so a size check has to come
 * first. Short outputs are compared as toHex text, which makes a mismatch readable byte by byte.
 */
#include "platform/protobuf/DataWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "platform/protobuf/DataReader.h"
#include "platform/protobuf/tests/Hex.h"

namespace platform::protobuf {
namespace {

using testing::hex;
using testing::toHex;
using Bytes = std::vector<std::uint8_t>;

TEST(DataWriterTest, WritesEachFieldTypeAsTheWireFormatWants) {
  struct Case {
    std::function<void(DataWriter&)> write;
    const char* expected;
  };
  // A tag is the field number shifted left by three, plus the wire type: field 3 length-delimited
  // is 3 * 8 + 2 = 0x1a, and field 16 varint is 128, which already needs two bytes, 80 01.
  // Negative int32 and enum values are sign-extended to 64 bits and so take ten bytes, while the
  // sint types map -1 to 1 and stay short.
  const Case cases[] = {
      {[](DataWriter& w) { w.writeInt32(1, 150); }, "08 96 01"},
      {[](DataWriter& w) { w.writeInt32(1, -1); }, "08 ff ff ff ff ff ff ff ff ff 01"},
      {[](DataWriter& w) { w.writeEnum(1, -3); }, "08 fd ff ff ff ff ff ff ff ff 01"},
      {[](DataWriter& w) { w.writeInt64(1, std::numeric_limits<std::int64_t>::min()); },
       "08 80 80 80 80 80 80 80 80 80 01"},
      {[](DataWriter& w) { w.writeUInt32(1, 0xFFFFFFFFu); }, "08 ff ff ff ff 0f"},
      {[](DataWriter& w) { w.writeUInt64(1, std::numeric_limits<std::uint64_t>::max()); },
       "08 ff ff ff ff ff ff ff ff ff 01"},
      {[](DataWriter& w) { w.writeSInt32(1, -1); }, "08 01"},
      {[](DataWriter& w) { w.writeSInt32(1, std::numeric_limits<std::int32_t>::min()); }, "08 ff ff ff ff 0f"},
      {[](DataWriter& w) { w.writeSInt64(1, std::numeric_limits<std::int64_t>::min()); },
       "08 ff ff ff ff ff ff ff ff ff 01"},
      {[](DataWriter& w) { w.writeBool(1, true); }, "08 01"},
      {[](DataWriter& w) { w.writeBool(1, false); }, "08 00"},
      {[](DataWriter& w) { w.writeFixed32(1, 1); }, "0d 01 00 00 00"},
      {[](DataWriter& w) { w.writeSFixed32(1, -2); }, "0d fe ff ff ff"},
      {[](DataWriter& w) { w.writeFixed64(1, 0x0102030405060708u); }, "09 08 07 06 05 04 03 02 01"},
      {[](DataWriter& w) { w.writeSFixed64(1, -1); }, "09 ff ff ff ff ff ff ff ff"},
      {[](DataWriter& w) { w.writeFloat(2, 1.5f); }, "15 00 00 c0 3f"},
      {[](DataWriter& w) { w.writeDouble(2, -1.0); }, "11 00 00 00 00 00 00 f0 bf"},
      {[](DataWriter& w) { w.writeString(3, "abc"); }, "1a 03 61 62 63"},
      {[](DataWriter& w) { w.writeString(3, ""); }, "1a 00"},
      {[](DataWriter& w) { w.writeBytes(3, Bytes{0x00, 0xff}); }, "1a 02 00 ff"},
      {[](DataWriter& w) { w.writeInt32(16, 1); }, "80 01 01"},
      {[](DataWriter& w) { w.writeTag(kMaxFieldNumber, WireType::StartGroup); }, "fb ff ff ff 0f"},
      {[](DataWriter& w) { w.writeSubMessage(4, [](DataWriter&) {}); }, "22 00"},
      {[](DataWriter& w) { w.writeSubMessage(4, [](DataWriter& in) { in.writeInt32(1, 2); }); }, "22 02 08 02"},
  };
  for (const auto& c : cases) {
    DataWriter writer;
    c.write(writer);
    EXPECT_EQ(toHex(writer.takeData()), c.expected);
  }
}

// Embedded messages whose lengths need one, two, three or four bytes: the writer keeps
// one byte and moves the message up when the length needs more.
TEST(DataWriterTest, EmbeddedMessageLengthsOfEverySize) {
  // The lengths sit on both sides of 2^7, 2^14 and 2^21, where the length varint grows by a byte.
  for (std::size_t length : {0u, 1u, 127u, 128u, 16383u, 16384u, 2097151u, 2097152u}) {
    Bytes content(length);
    // The pattern repeats only after 256 bytes, since 7 is odd, so content moved by one to three
    // places too few or too many would not compare equal.
    for (std::size_t i = 0; i < length; ++i) content[i] = static_cast<std::uint8_t>(i * 7 + 3);

    DataWriter writer;
    writer.writeInt32(1, 9);
    writer.writeSubMessage(2, [&](DataWriter& w) { w.writeRawBytes(content.data(), content.size()); });
    writer.writeInt32(3, 5);

    // writeBytes gets the whole content at once, so its length is known before anything is
    // written; both routes must give the same bytes.
    DataWriter expected;
    expected.writeInt32(1, 9);
    expected.writeBytes(2, content);
    expected.writeInt32(3, 5);
    // Two bytes for field 1, one for the tag of field 2, the length, the content, and two for
    // field 3. A length of 128 gives 2 + 1 + 2 + 128 + 2 = 135.
    EXPECT_EQ(writer.size(), 2 + 1 + varintSize(length) + length + 2) << length;
    // A plain comparison keeps a failure from printing up to two megabytes of bytes.
    EXPECT_TRUE(writer.takeData() == expected.takeData()) << length;
  }
}

TEST(DataWriterTest, NestedEmbeddedMessagesThatAllOutgrowOneLengthByte) {
  // Three levels, the innermost 300 bytes: every level's length needs two bytes, so each
  // level moves what the levels inside it wrote.
  const Bytes payload(300, 0x5a);
  DataWriter writer;
  // The lengths from the inside out: 1 + 2 + 300 = 303 for c, 1 + 2 + 303 + 2 = 308 for b, and 2 +
  // 1 + 2 + 308 = 313 for a.
  writer.writeSubMessage(1, [&](DataWriter& a) {
    a.writeInt32(1, 1);
    a.writeSubMessage(2, [&](DataWriter& b) {
      b.writeSubMessage(3, [&](DataWriter& c) { c.writeBytes(4, payload); });
      b.writeInt32(5, 2);
    });
  });
  const Bytes bytes = writer.takeData();

  DataReader reader(bytes);
  ASSERT_EQ(reader.readTag(), (Tag{1, WireType::LengthDelimited}));
  Bytes seen;
  std::int32_t afterInner = 0;
  const bool ok = reader.readSubMessage([&](DataReader& a) {
    a.readTag();
    EXPECT_EQ(a.readInt32(), 1);
    a.readTag();
    return a.readSubMessage([&](DataReader& b) {
      b.readTag();
      const bool inner = b.readSubMessage([&](DataReader& c) {
        c.readTag();
        seen = c.readBytes();
        // Having nothing left shows that the stored length ends exactly where the payload does.
        return !c.hasMore();
      });
      // Field 5 follows the innermost message, so it reads correctly only if that message's length
      // was right and the move left the later bytes in place.
      b.readTag();
      afterInner = b.readInt32();
      return inner && !b.hasMore();
    });
  });
  EXPECT_TRUE(ok) << readErrorName(reader.error());
  EXPECT_EQ(seen, payload);
  EXPECT_EQ(afterInner, 2);
  EXPECT_FALSE(reader.hasMore());
}

// The plain seven-bits-a-byte encoding, to hold the writer's word-at-a-time one to.
Bytes plainVarint(std::uint64_t value) {
  Bytes out;
  // Low groups come first, each with the top bit set while more follow: 150 gives 96, then 150 >>
  // 7 = 1 gives 01. Zero skips the loop and still yields one byte.
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
  return out;
}

// Every length from one to ten bytes, at both ends of each, written back to back and
// between fields of other kinds: a varint stores more than its own bytes, and what comes
// after it must overwrite that and nothing else.
TEST(DataWriterTest, VarintsOfEveryLengthBackToBackAndBetweenFields) {
  std::vector<std::uint64_t> values{0, 1, 0x7f, std::numeric_limits<std::uint64_t>::max()};
  for (int bits = 7; bits < 64; ++bits) {
    values.push_back((std::uint64_t{1} << bits) - 1);
    values.push_back(std::uint64_t{1} << bits);
    // The shift binds before the or, so a pattern of alternating bits fills the places below the
    // top bit. For bits = 7 that is 0x80 | 0x2a = 0xaa. The shift count stays between 1 and 57,
    // within the width of the type.
    values.push_back((std::uint64_t{1} << bits) | 0x5555555555555555u >> (64 - bits));
  }
  DataWriter writer;
  Bytes expected;
  for (const auto v : values) {
    writer.writeVarint(v);
    const Bytes plain = plainVarint(v);
    expected.insert(expected.end(), plain.begin(), plain.end());
  }
  EXPECT_EQ(toHex(writer.takeData()), toHex(expected));

  DataWriter fields;
  Bytes expectedFields;
  for (const auto v : values) {
    fields.writeUInt64(1, v);
    fields.writeFixed32(2, 0xA1B2C3D4u);
    fields.writeUInt64(3, v);
    fields.writeString(4, "xyz");
    fields.writeBool(5, true);
    // The pieces follow the five writes above: tag 08, the value, tag 15 with its four bytes low
    // byte first, tag 18, the value again, then the string and the boolean.
    for (const auto& piece : {hex("08"), plainVarint(v), hex("15 d4 c3 b2 a1 18"), plainVarint(v),
                              hex("22 03 78 79 7a 28 01")}) {
      expectedFields.insert(expectedFields.end(), piece.begin(), piece.end());
    }
  }
  EXPECT_EQ(toHex(fields.takeData()), toHex(expectedFields));
}

// Strings of every short length are copied in words; the bytes around them stay as
// written.
TEST(DataWriterTest, ShortStringsOfEveryLength) {
  const std::string text = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (std::size_t length = 0; length <= 20; ++length) {
    DataWriter writer;
    writer.writeString(1, std::string_view(text).substr(0, length));
    // This field directly follows the string, so leftovers of a word copy that ran past its end
    // would show up here.
    writer.writeInt32(2, 7);
    Bytes expected{0x0a, static_cast<std::uint8_t>(length)};
    expected.insert(expected.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
    expected.insert(expected.end(), {0x10, 0x07});
    EXPECT_EQ(toHex(writer.takeData()), toHex(expected)) << length;
  }
}

TEST(DataWriterTest, TakeDataEmptiesTheWriterForReuse) {
  DataWriter writer(4);
  // One tag byte, one length byte and 100 characters make the 102 bytes expected below.
  writer.writeString(1, std::string(100, 'x'));  // outgrows the reserve
  const Bytes first = writer.takeData();
  EXPECT_EQ(first.size(), 102u);
  EXPECT_EQ(writer.size(), 0u);
  writer.writeInt32(1, 1);
  EXPECT_EQ(toHex(writer.takeData()), "08 01");
  EXPECT_EQ(writer.takeData().size(), 0u);
}

}  // namespace
}  // namespace platform::protobuf
