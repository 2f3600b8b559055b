/*
 * Checks the XML and binary property list codecs, and the framed records built on the binary form.
 * Round trips send everyType() through mustEncode and mustDecode, then compare with == and with
 * shape(). For input that a writer would not produce, binaryPlist() assembles files byte by byte
 * from raw objects, and xmlArrayNest() builds deep XML. The expectError overloads check domain and
 * code: damaged input must give kErrorCorrupt, while content with no place in the model or the
 * format gives kErrorUnsupportedType.
 */
#include "platform/base/PropertyList.h"
#include "platform/base/FramedRecords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace platform::plist {
namespace {

constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kUInt64Max = std::numeric_limits<std::uint64_t>::max();

// Type, value and key order in one string: Value's equality treats 5 and 5u alike and
// ignores key order, and both matter here.
std::string shape(const Value& v) {
  switch (v.type()) {
    case ValueType::Array: {
      std::string out = "[";
      // Every item is followed by a comma, so expected strings end in ",]" or ",}" unless the
      // container is empty.
      for (const Value& item : *v.asArray()) out += shape(item) + ",";
      return out + "]";
    }
    case ValueType::Dictionary: {
      std::string out = "{";
      for (const auto& [key, item] : *v.asDictionary()) out += key + ":" + shape(item) + ",";
      return out + "}";
    }
    default: return std::string(valueTypeName(v.type())) + "(" + v.description() + ")";
  }
}

Data allBytes() {
  Data d;
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never reach 256.
  for (int i = 0; i < 256; ++i) d.push_back(static_cast<std::uint8_t>(i));
  return d;
}

// Whole-second dates only, so that both formats carry the fixture unchanged.
Value everyType() {
  Dictionary d;
  d.set("zulu", "keys are deliberately not in alphabetical order");
  d.set("yes", true);
  d.set("no", false);
  // The round-trip test reads kInt64Min at index 3 and kUInt64Max at index 5, so add new numbers
  // at the end. The last one, 2^63, is the smallest value that needs the unsigned type.
  d.set("integers", Array{0, -1, 42, kInt64Min, kInt64Max, kUInt64Max,
                          static_cast<std::uint64_t>(kInt64Max) + 1});
  // 3.0 is whole but must come back as a double, which shape() shows.
  d.set("reals", Array{0.1, -2.5e-300, 1e300, 3.0, std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()});
  // Markup characters, a CDATA end and a comment start must all survive as plain text. XML readers
  // turn a literal carriage return into a line feed, so the final \r survives only if it is
  // written escaped.
  d.set("strings", Array{"", "plain", "<&>\"' ]]> <!--", "h\u00e9llo \U0001F600 \u4e2d", "tab\tnew\nline\r"});
  d.set("data", Array{Data{}, allBytes()});
  // Dates count seconds from the start of 2001, so -978307200 is the start of 1970, and
  // -4000000000 falls in the 1870s.
  d.set("dates", Array{Date{0}, Date{-978307200}, Date{789012345}, Date{-4000000000.0}});
  d.set("nested", Dictionary{{"empty array", Array{}},
                             {"empty dict", Dictionary{}},
                             {"deep", Array{Array{Dictionary{{"k", Array{1, "two", 3.5}}}}}}});
  d.set("", "empty key");
  d.set("alpha", 1);
  return Value(std::move(d));
}

Value mustDecode(const Data& bytes) {
  auto result = decode(bytes);
  // A failure is reported here and the caller goes on with a null Value, so one fault may show up
  // as a second mismatch in the calling test.
  EXPECT_TRUE(result.ok()) << result.error().description();
  return result.ok() ? *result : Value();
}

Data mustEncode(const Value& v, Format format) {
  auto result = encode(v, format);
  EXPECT_TRUE(result.ok()) << result.error().description();
  return result.ok() ? *result : Data();
}

void expectError(const Result<Value>& r, std::int64_t code, const std::string& label) {
  // ASSERT leaves only this helper, not the calling test, so a loop over cases still runs the
  // rest. It must come before error() is read.
  ASSERT_FALSE(r.ok()) << label << " decoded to " << r->description();
  EXPECT_EQ(r.error().domain(), kErrorDomain) << label;
  EXPECT_EQ(r.error().code(), code) << label << ": " << r.error().description();
}

void expectError(const Result<Data>& r, std::int64_t code, const std::string& label) {
  ASSERT_FALSE(r.ok()) << label;
  EXPECT_EQ(r.error().domain(), kErrorDomain) << label;
  EXPECT_EQ(r.error().code(), code) << label << ": " << r.error().description();
}

// ---- Binary property lists assembled by hand --------------------------------------------

void appendBigEndian(Data& out, std::uint64_t v, std::size_t size) {
  // Shifts out the highest byte first: 0x0102 with size 2 gives 01 02. Testing i before lowering
  // it keeps the unsigned counter from wrapping at 0. Keep size at 8 or less, since a shift by 64
  // or more is undefined.
  for (std::size_t i = size; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Taking int lets callers mix hex values, characters and computed indexes such as i + 1 without a
// narrowing error. Only the low 8 bits of each are kept.
Data bytes(std::initializer_list<int> list) {
  Data d;
  for (int b : list) d.push_back(static_cast<std::uint8_t>(b));
  return d;
}

Data bigEndian(std::uint64_t v, std::size_t size) {
  Data d;
  appendBigEndian(d, v, size);
  return d;
}

Data concat(std::initializer_list<Data> parts) {
  Data d;
  for (const Data& p : parts) d.insert(d.end(), p.begin(), p.end());
  return d;
}

// Objects are laid out in order; references inside them must use refSize bytes.
Data binaryPlist(const std::vector<Data>& objects, std::size_t refSize = 1, std::uint64_t top = 0) {
  // These 8 bytes put the first object at offset 8, a position that the damage tests rely on.
  Data out = dataFromString("bplist00");
  std::vector<std::uint64_t> offsets;
  for (const Data& o : objects) {
    offsets.push_back(out.size());
    out.insert(out.end(), o.begin(), o.end());
  }
  const std::uint64_t tableOffset = out.size();
  // No object starts past the table, so a width that holds tableOffset holds each entry. A table
  // at 15 needs 1 byte per entry, and one at 300 needs 2.
  const std::size_t offsetSize = tableOffset < 0x100 ? 1 : tableOffset < 0x10000 ? 2 : 4;
  for (std::uint64_t o : offsets) appendBigEndian(out, o, offsetSize);
  // The trailer is 32 bytes: 6 zeros, 2 one-byte sizes and three 8-byte numbers. Tests find its
  // fields by counting back from the end of the file.
  Data trailer(6, 0);
  trailer.push_back(static_cast<std::uint8_t>(offsetSize));
  trailer.push_back(static_cast<std::uint8_t>(refSize));
  appendBigEndian(trailer, objects.size(), 8);
  appendBigEndian(trailer, top, 8);
  appendBigEndian(trailer, tableOffset, 8);
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

// Object i is an array holding object i+1; the last one is empty.
// Arrays nested `depth` deep, built without quadratic copying.
Value nestedArrays(std::size_t depth) {
  // This is the first level, so the loop adds depth - 1 more. A depth of 0 also gives one empty
  // array.
  Value v = Value(Array{});
  for (std::size_t i = 1; i < depth; ++i) {
    Array outer;
    outer.push_back(std::move(v));
    v = Value(std::move(outer));
  }
  return v;
}

Data binaryArrayChain(std::size_t depth) {
  std::vector<Data> objects;
  // 0xA1 marks an array of one item, followed by a 4-byte reference to the next object. A depth of
  // 3 gives 0 -> 1 -> 2, with 2 empty. Writing i + 1 < depth rather than i < depth - 1 avoids
  // wrapping when depth is 0.
  for (std::size_t i = 0; i + 1 < depth; ++i) objects.push_back(concat({bytes({0xA1}), bigEndian(i + 1, 4)}));
  objects.push_back(bytes({0xA0}));
  // References need 4 bytes because the longest chain has 200000 objects, more than 2 bytes can
  // number.
  return binaryPlist(objects, 4);
}

std::string xmlArrayNest(std::size_t depth, const std::string& between = "") {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
  // The text in between goes after each opening tag, so a closing tag hidden in it comes straight
  // after the real opening one.
  for (std::size_t i = 0; i < depth; ++i) s += "<array>" + between;
  for (std::size_t i = 0; i < depth; ++i) s += "</array>";
  return s + "</plist>\n";
}

// ---- Round trips ------------------------------------------------------------------------

class PropertyListFormats : public ::testing::TestWithParam<Format> {};

TEST_P(PropertyListFormats, RoundTripKeepsEveryTypeValueAndKeyOrder) {
  const Value original = everyType();
  const Value decoded = mustDecode(mustEncode(original, GetParam()));
  EXPECT_EQ(decoded, original);
  // Needed besides ==, which would let a changed integer type or key order through.
  EXPECT_EQ(shape(decoded), shape(original));
  // The extremes keep their signedness: -1 and UINT64_MAX share their bits.
  EXPECT_EQ(decoded["integers"].at(3).type(), ValueType::Int);
  EXPECT_EQ(decoded["integers"].at(5).type(), ValueType::UInt);
  EXPECT_EQ(decoded["integers"].at(5).uint64Value(), kUInt64Max);
}

TEST_P(PropertyListFormats, RoundTripsTopLevelScalars) {
  const std::vector<Value> scalars = {Value(true), Value(-7), Value(kUInt64Max), Value(2.5), Value("text"),
                                      Value(dataFromString("\x01\x02")), Value(Date{86400})};
  for (const Value& v : scalars) {
    const Value decoded = mustDecode(mustEncode(v, GetParam()));
    EXPECT_EQ(shape(decoded), shape(v));
  }
}

TEST_P(PropertyListFormats, WritesControlCharactersOnlyWhereTheFormatCarriesThem) {
  // XML 1.0 has no way to write U+0007 or U+001B, not even as a character reference, so that
  // writer must refuse the array. Binary strings carry both.
  const Value v(Array{"bell\x07", "escape\x1b"});
  auto result = encode(v, GetParam());
  if (GetParam() == Format::Xml) {
    expectError(result, kErrorUnsupportedType, "control character in XML");
  } else {
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(mustDecode(*result), v);
  }
}

// Runs each TEST_P above once per format, with Xml or Binary in the test name in place of an
// index.
INSTANTIATE_TEST_SUITE_P(, PropertyListFormats, ::testing::Values(Format::Xml, Format::Binary),
                         [](const auto& info) { return info.param == Format::Xml ? "Xml" : "Binary"; });

// The writer sizes its offsets to the largest one: 1, 2, 3 and 4 bytes below 256 B,
// 64 KiB, 16 MiB and 4 GiB. Objects after a large blob sit at offsets of the full width.
TEST(PropertyList, BinaryRoundTripsAtEveryOffsetWidth) {
  // A blob of 65536 bytes pushes the objects after it past offset 0xFFFF, so 2 bytes no longer do.
  // The last size does the same for the limit of 3 bytes, 16 MiB.
  const std::vector<std::pair<std::size_t, int>> sizes = {
      {16, 1}, {1000, 2}, {65'536, 3}, {100'000, 3}, {(std::size_t{16} << 20) + 10, 4}};
  for (const auto& [blobSize, width] : sizes) {
    Data blob(blobSize, 0x5a);
    const Value original(Dictionary{{"blob", Value(std::move(blob))},
                                    {"name", Value("after the blob")},
                                    {"when", Value(Date{12345.5})},
                                    {"list", Value(Array{Value(1), Value("two")})}});
    const Data bytes = mustEncode(original, Format::Binary);
    // Keeps the subtraction below from wrapping around on a short result.
    ASSERT_GE(bytes.size(), 32u);
    // Byte 6 of the 32-byte trailer holds the offset width.
    EXPECT_EQ(bytes[bytes.size() - 32 + 6], width) << blobSize;
    auto decoded = decode(bytes);
    ASSERT_TRUE(decoded.ok()) << blobSize << ": " << decoded.error().description();
    EXPECT_EQ(*decoded, original) << blobSize;
  }
}

TEST(PropertyList, BinaryDatesKeepFractionsSignAndRangeExactly) {
  // Negative fractions, sub-microsecond parts and dates past 2038 or before 1901 are
  // where a seconds-and-microseconds view of the date goes wrong.
  Array dates;
  for (double s : {-1.5, -0.5, 0.25, 1234567.123456789, -4e9 - 0.75, 4e9, 1e12, -7e10})
    dates.push_back(Value(Date{s}));
  const Value decoded = mustDecode(mustEncode(Value(dates), Format::Binary));
  ASSERT_TRUE(decoded.isArray());
  // The loop below indexes both arrays by the size of one, so the sizes must match first.
  ASSERT_EQ(decoded.asArray()->size(), dates.size());
  // The numbers are compared directly, because the printed form of a date stops at milliseconds.
  // Exact equality is fair here: the binary format stores the same 64-bit double.
  for (std::size_t i = 0; i < dates.size(); ++i)
    EXPECT_EQ(decoded.at(i).asDate()->secondsSinceReferenceDate, dates[i].asDate()->secondsSinceReferenceDate);
}

// ---- Reading what other writers wrote ---------------------------------------------------

TEST(PropertyList, ReadsXmlFromAnotherWriterInFileOrder) {
  // The <array> inside the comment must not count as an element. The base64 text AAEC/w== decodes
  // to 00 01 02 ff once the tabs and line breaks around it are ignored.
  const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist>
<plist version="1.0">
<!-- a comment with <array> in it -->
<dict>
	<key>Name</key>
	<string>Watch &amp; band</string>
	<key>Build</key>
	<integer>-20</integer>
	<key>Serial</key>
	<integer>18446744073709551615</integer>
	<key>Ratio</key>
	<real>0.5</real>
	<key>Paired</key>
	<date>2001-01-02T00:00:00Z</date>
	<key>Blob</key>
	<data>
	AAEC/w==
	</data>
	<key>Flags</key>
	<array>
		<true/>
		<false/>
	</array>
	<key>Empty</key>
	<dict/>
</dict>
</plist>
)";
  const Value v = mustDecode(dataFromString(xml));
  EXPECT_EQ(shape(v),
            "{Name:string(\"Watch & band\"),Build:integer(-20),Serial:unsigned integer(18446744073709551615),"
            "Ratio:double(0.5),Paired:date(2001-01-02T00:00:00.000Z),Blob:data(<000102ff>),"
            "Flags:[bool(true),bool(false),],Empty:{},}");
}

TEST(PropertyList, ReadsHandAssembledBinary) {
  // The high half of each marker gives the kind and the low half a count or a power of two. 0xA6
  // is an array of 6 references, 0x13 an integer of 2^3 = 8 bytes, read as signed, and 0x14 one of
  // 16 bytes, whose upper half of zeros lets UINT64_MAX stay positive.
  const Data file = binaryPlist({
      bytes({0xA6, 1, 2, 3, 4, 5, 6}),
      concat({bytes({0x13}), bigEndian(static_cast<std::uint64_t>(kInt64Min), 8)}),
      concat({bytes({0x14}), bigEndian(0, 8), bigEndian(kUInt64Max, 8)}),
      concat({bytes({0x33}), bigEndian(0xBFF8000000000000ULL, 8)}),  // -1.5
      bytes({0x52, 'a', 'b'}),
      bytes({0x61, 0x00, 0xE9}),  // UTF-16 "é"
      bytes({0x10, 0x7F}),
  });
  const Value v = mustDecode(file);
  EXPECT_EQ(shape(v), "[integer(-9223372036854775808),unsigned integer(18446744073709551615),"
                      "date(2000-12-31T23:59:58.500Z),string(\"ab\"),string(\"\u00e9\"),integer(127),]");
  EXPECT_EQ(v.at(2).asDate()->secondsSinceReferenceDate, -1.5);
}

TEST(PropertyList, ReadsSharedObjectsAsCopies) {
  // Writers share equal objects; each reference reads as its own copy.
  const Data file = binaryPlist({bytes({0xA3, 1, 1, 2}), bytes({0x51, 'x'}), bytes({0xA2, 1, 1})});
  EXPECT_EQ(shape(mustDecode(file)), "[string(\"x\"),string(\"x\"),[string(\"x\"),string(\"x\"),],]");
}

// ---- Refusing damaged input -------------------------------------------------------------

TEST(PropertyList, RejectsEmptyGarbageAndWrongMagic) {
  const Data valid = mustEncode(everyType(), Format::Binary);
  Data wrongVersion = valid;
  // Index 7 is the last digit of "bplist00", which now reads "bplist01".
  wrongVersion[7] = '1';
  Data wrongMagic = valid;
  wrongMagic[0] = 'B';
  const std::vector<std::pair<std::string, Data>> cases = {
      {"empty", {}},
      {"one byte", bytes({0})},
      {"text", dataFromString("this is not a property list")},
      {"magic only", dataFromString("bplist00")},
      {"magic and zeros", concat({dataFromString("bplist00"), Data(40, 0)})},
      {"binary version 01", wrongVersion},
      {"binary with damaged magic", wrongMagic},
      {"random bytes", bytes({0x8f, 0x00, 0xff, 0x13, 0x37, 0xa5, 0x5a, 0x00, 0x01, 0xfe})},
      {"xml without plist", dataFromString("<?xml version=\"1.0\"?><foo/>")},
      {"xml unclosed", dataFromString("<plist><array><string>x</string>")},
      {"xml bad entity", dataFromString("<plist><string>a&#0;b</string></plist>")},
  };
  for (const auto& [label, input] : cases) expectError(decode(input), kErrorCorrupt, label);
  // A null pointer with length 0 must be refused like any empty input.
  expectError(decode(nullptr, 0), kErrorCorrupt, "null pointer");
}

TEST(PropertyList, RejectsBinaryTruncatedAtEveryLength) {
  const Data valid = mustEncode(everyType(), Format::Binary);
  // The loop stops one byte short of the full size, because the whole file is valid.
  for (std::size_t cut = 0; cut < valid.size(); ++cut) {
    // A buffer of exactly the cut length, so that any read past it is caught.
    Data truncated(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(cut));
    expectError(decode(truncated), kErrorCorrupt, "cut at " + std::to_string(cut));
  }
}

TEST(PropertyList, RejectsTruncatedXml) {
  const Data valid = mustEncode(everyType(), Format::Xml);
  const std::string text = stringFromData(valid);
  // The reader tolerates a missing </plist>, not an unclosed container.
  const std::size_t lastClose = text.rfind("</dict>");
  ASSERT_NE(lastClose, std::string::npos);
  // The root is a dictionary, so the last </dict> closes it. Cutting 3 characters into that tag
  // leaves "</d" and an open root.
  for (std::size_t cut : {valid.size() / 4, valid.size() / 2, valid.size() * 3 / 4, lastClose + 3}) {
    Data truncated(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(cut));
    expectError(decode(truncated), kErrorCorrupt, "cut at " + std::to_string(cut));
  }
}

TEST(PropertyList, RejectsBinaryWithDamagedTrailerOffsetsOrReferences) {
  // Layout: the array at 8, the string at 11, the integer at 13, the offset table of three 1-byte
  // entries at 15 and the trailer at 18. The positions in the cases below follow from this, so
  // changing an object moves them.
  const Data base = binaryPlist({bytes({0xA2, 1, 2}), bytes({0x51, 'x'}), bytes({0x10, 0x05})});
  // Shows that the undamaged file reads, so each refusal below comes from the replaced bytes.
  ASSERT_EQ(shape(mustDecode(base)), "[string(\"x\"),integer(5),]");
  const std::size_t t = base.size() - 32;  // trailer
  // Overwrites bytes in a copy without changing its length. There is no bounds check, so at plus
  // the length of the replacement must stay within the file.
  auto with = [&](std::size_t at, std::initializer_list<int> replacement) {
    Data d = base;
    std::size_t i = at;
    for (int b : replacement) d[i++] = static_cast<std::uint8_t>(b);
    return d;
  };
  // Within the trailer, t + 6 is the offset size, t + 7 the reference size, t + 8 the object
  // count, t + 16 the top object and t + 24 the table offset. The last three are 8 bytes,
  // big-endian, so t + 15, t + 23 and t + 31 are their low bytes. t - 3 is the table entry of
  // object 0.
  const std::vector<std::pair<std::string, Data>> cases = {
      {"offset size 0", with(t + 6, {0})},
      {"offset size 9", with(t + 6, {9})},
      {"offset size 3 past the table", with(t + 6, {3})},
      {"reference size 9", with(t + 7, {9})},
      {"reference size 0", with(t + 7, {0})},
      {"no objects", with(t + 15, {0})},
      {"object count past the table", with(t + 8, {0, 0, 0, 0, 0, 0, 1, 0})},
      {"object count overflowing", with(t + 8, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})},
      {"top object out of range", with(t + 23, {3})},
      {"table offset past the end", with(t + 24, {0, 0, 0, 0, 0, 0, 0x10, 0})},
      {"table offset inside the magic", with(t + 31, {2})},
      {"object offset past the objects", with(t - 3, {0xf0})},
      {"reference out of range", with(8 + 1, {9})},
      {"array count past the end", with(8, {0xAF, 0x10, 0x7f})},
      {"string length past the end", with(11, {0x5F, 0x10, 0xff})},
      {"extended count not an integer", with(11, {0x5F, 0x51, 0x01})},
  };
  for (const auto& [label, input] : cases) expectError(decode(input), kErrorCorrupt, label);
}

TEST(PropertyList, RejectsCyclesAndSharedObjectBlowUp) {
  // Reference 0 points back at the array itself, so following it would never end.
  expectError(decode(binaryPlist({bytes({0xA1, 0})})), kErrorCorrupt, "array holding itself");
  expectError(decode(binaryPlist({bytes({0xA1, 1}), bytes({0xD1, 2, 0}), bytes({0x51, 'k'})})), kErrorCorrupt,
              "dictionary holding its parent");
  // Each level holds the next one twice: 60 levels would expand to 2^60 nodes.
  std::vector<Data> objects;
  // Objects 0 to 58 each name the next one twice and object 59 is empty. The file stays tiny and
  // has no cycle, so a check for cycles alone would let it through.
  for (int i = 0; i < 59; ++i) objects.push_back(bytes({0xA2, i + 1, i + 1}));
  objects.push_back(bytes({0xA0}));
  expectError(decode(binaryPlist(objects)), kErrorCorrupt, "doubling chain");
}

TEST(PropertyList, NestingDeeperThanTheLimitIsRefused) {
  EXPECT_TRUE(decode(dataFromString(xmlArrayNest(kMaxNestingDepth))).ok());
  expectError(decode(dataFromString(xmlArrayNest(kMaxNestingDepth + 1))), kErrorCorrupt, "xml one too deep");
  expectError(decode(dataFromString(xmlArrayNest(1000000))), kErrorCorrupt, "xml very deep");
  // Closing tags hidden in comments or CDATA must not mask the real depth.
  expectError(decode(dataFromString(xmlArrayNest(2000, "<!--</array>-->"))), kErrorCorrupt, "closings in comments");
  // A count of tags in the raw text would swing between 0 and 1 here, although the arrays nest
  // 2000 deep.
  expectError(decode(dataFromString(xmlArrayNest(2000, "<![CDATA[</array>]]>"))), kErrorCorrupt, "closings in CDATA");

  EXPECT_TRUE(decode(binaryArrayChain(kMaxNestingDepth)).ok());
  expectError(decode(binaryArrayChain(kMaxNestingDepth + 1)), kErrorCorrupt, "binary one too deep");
  // Must come back as an error result; a reader that recursed through every level could run out of
  // stack first.
  expectError(decode(binaryArrayChain(200000)), kErrorCorrupt, "binary very deep");
}

TEST(PropertyList, RejectsUidsAndStringsThatAreNotUnicode) {
  // A UID object gives kErrorUnsupportedType, unlike the malformed strings below, which give
  // kErrorCorrupt.
  expectError(decode(binaryPlist({bytes({0x80, 0x01})})), kErrorUnsupportedType, "top-level UID");
  expectError(decode(binaryPlist({bytes({0xD1, 1, 2}), bytes({0x53, 'r', 'e', 'f'}), bytes({0x80, 0x07})})),
              kErrorUnsupportedType, "UID in a dictionary");
  // Strings that are not Unicode: an ASCII-marked one holding bytes that are not UTF-8,
  // and UTF-16 with unpaired surrogates.
  expectError(decode(binaryPlist({bytes({0x52, 0xff, 0xfe})})), kErrorCorrupt, "invalid UTF-8");
  expectError(decode(binaryPlist({bytes({0x61, 0xd8, 0x3d})})), kErrorCorrupt, "lone high surrogate");
  // Two units, de00 then d83d: the low surrogate comes first, so they form no pair. The next check
  // has the same units in the right order and gets U+1F600.
  expectError(decode(binaryPlist({bytes({0x62, 0xde, 0x00, 0xd8, 0x3d})})), kErrorCorrupt, "surrogates reversed");
  EXPECT_EQ(mustDecode(binaryPlist({bytes({0x62, 0xd8, 0x3d, 0xde, 0x00})})), Value("\U0001F600"));
}

TEST(PropertyList, RejectsNulInKeysAndInXml) {
  // libplist aborts the process on a key holding NUL, and cuts XML text short at one.
  expectError(decode(binaryPlist({bytes({0xD1, 1, 2}), bytes({0x53, 'a', 0, 'b'}), bytes({0x09})})), kErrorCorrupt,
              "ASCII key with NUL");
  // The value, 0x09, is a plain true, so only the key can cause the refusal. Its two UTF-16 units
  // are 'a' and NUL.
  expectError(decode(binaryPlist({bytes({0xD1, 1, 2}), bytes({0x62, 0, 'a', 0, 0}), bytes({0x09})})), kErrorCorrupt,
              "UTF-16 key with NUL");
  // The length of 35 counts the NUL; without it the string would end after the 'a' and test
  // unclosed XML instead.
  expectError(decode(dataFromString(std::string("<plist><string>a\0b</string></plist>", 35))), kErrorCorrupt,
              "XML with NUL");
  // A string value may hold U+0000 when read; the writers cannot carry it.
  const Value v = mustDecode(binaryPlist({bytes({0x62, 0, 'a', 0, 0})}));
  // The expected string is two bytes long, so a NUL dropped on reading would show.
  EXPECT_EQ(v, Value(std::string("a\0", 2)));
  expectError(encode(v, Format::Binary), kErrorUnsupportedType, "string with NUL");
}

// ---- Refusing values on writing ---------------------------------------------------------

TEST(PropertyList, EncodeRefusesWhatPropertyListsCannotHold) {
  // One level past the limit. EncodeAcceptsTheDeepestAllowedNesting covers the limit itself, so
  // the two tests pin it from both sides.
  const Value deep = nestedArrays(kMaxNestingDepth + 1);
  const std::vector<std::pair<std::string, Value>> cases = {
      {"null", Value()},
      {"uuid", Value(Uuid::random())},
      {"uuid in an array", Value(Array{1, Value(Uuid())})},
      {"null in a dictionary", Value(Dictionary{{"a", 1}, {"b", Value()}})},
      {"string with NUL", Value(std::string("a\0b", 3))},
      {"invalid UTF-8 string", Value("\xff\xfe")},
      {"truncated UTF-8 sequence", Value("ab\xe0")},
      {"UTF-8 surrogate", Value("\xed\xa0\x80")},
      {"invalid UTF-8 key", Value(Dictionary{{"\xc3", 1}})},
      {"nested too deep", deep},
  };
  // Every case must fail in both formats with the same code, also when the refused value sits
  // inside an array or a dictionary.
  for (Format format : {Format::Xml, Format::Binary})
    for (const auto& [label, value] : cases) expectError(encode(value, format), kErrorUnsupportedType, label);

  // The XML writer cannot put these dates into four-digit years.
  for (double seconds : {1e300, -1e300, std::nan("")}) {
    // Neither a huge year nor NaN can be written as calendar text, while the binary form just
    // stores the double.
    expectError(encode(Value(Date{seconds}), Format::Xml), kErrorUnsupportedType, "xml date");
    EXPECT_TRUE(encode(Value(Date{seconds}), Format::Binary).ok());
  }
  // The last second that fits: one more would need the year 10000.
  EXPECT_TRUE(encode(Value(Date{252423993599.0}), Format::Xml).ok());  // 9999-12-31T23:59:59Z
}

TEST(PropertyList, EncodeAcceptsTheDeepestAllowedNesting) {
  const Value deep = nestedArrays(kMaxNestingDepth);
  for (Format format : {Format::Xml, Format::Binary}) EXPECT_EQ(mustDecode(mustEncode(deep, format)), deep);
}

}  // namespace
}  // namespace platform::plist

namespace platform::plist {
namespace {

TEST(PropertyListXml, WritesThePlainDocumentTypeAndReadsItBack) {
  Value record(Dictionary{{"name", "Kivra"}, {"count", 3}});
  auto xml = encode(record, Format::Xml);
  ASSERT_TRUE(xml.ok());
  std::string text(xml->begin(), xml->end());
  EXPECT_NE(text.find("<!DOCTYPE plist>"), std::string::npos) << text;
  // The document type carries no public identifier, only the name plist.
  EXPECT_EQ(text.find("PUBLIC"), std::string::npos) << text;
  auto back = decode(*xml);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, record);
}

}  // namespace
}  // namespace platform::plist

namespace platform::plist {
namespace {

// A reader of a file of framed records takes every whole record, tells a record that is no
// dictionary apart, and stops where a killed writer left one cut short, at any byte of it.
TEST(FramedRecordsTest, AReaderTakesEachWholeRecordAndStopsAtOneCutShort) {
  // The second record has more entries than the first, so the two cannot be mistaken for each
  // other in the checks below.
  const Dictionary first{{"entry", Value("a1")}}, second{{"entry", Value("b2")}, {"n", Value(std::int64_t{7})}};
  Data file = framedRecord(first);
  const std::size_t firstEnd = file.size();
  const Data two = framedRecord(second);
  file.insert(file.end(), two.begin(), two.end());
  auto one = nextFramedRecord(file, 0);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->record, first);
  EXPECT_EQ(one->next, firstEnd);
  // next is the offset where the following record starts, so a reader walks the file by passing it
  // back in.
  auto next = nextFramedRecord(file, one->next);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->record, second);
  EXPECT_EQ(next->next, file.size());
  // The end of the file and an offset past it both give nothing, so a reading loop ends here
  // without a check of its own.
  EXPECT_FALSE(nextFramedRecord(file, file.size()));
  EXPECT_FALSE(nextFramedRecord(file, file.size() + 3));
  // Starts one byte into the second record and stops one short of its end, so the cut falls in the
  // length prefix as well as in the body.
  for (std::size_t cut = firstEnd + 1; cut < file.size(); ++cut) {
    EXPECT_FALSE(nextFramedRecord(Data(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)), firstEnd))
        << "cut at " << cut;
  }
  // Whole but not a dictionary: the reader says so and still knows where it ends.
  auto text = encode(Value("no record"), Format::Binary);
  ASSERT_TRUE(text);
  // The frame is a 4-byte big-endian length followed by the encoded value. Only the last length
  // byte is filled in, so the encoded text must stay shorter than 256 bytes.
  Data odd{0, 0, 0, static_cast<std::uint8_t>(text->size())};
  odd.insert(odd.end(), text->begin(), text->end());
  auto notRecord = nextFramedRecord(odd, 0);
  ASSERT_TRUE(notRecord);
  EXPECT_FALSE(notRecord->record);
  // next is set although record is empty, so a reader can step over this frame and carry on.
  EXPECT_EQ(notRecord->next, odd.size());
}

}  // namespace
}  // namespace platform::plist
