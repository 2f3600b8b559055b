// The frame side of the device layer in process: the metadata record's bounds, named
// values and their renderings against a golden dump, the capture dictionary of a fixture
// frame, the lens shading against scipy, the colour bars against their tables, and the
// receiver's pools.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "daemons/camera-isp/device/J58ISPDevice.h"
#include "daemons/camera-isp/device/J58ISPFrameMetadata.h"
#include "daemons/camera-isp/device/J58ISPFrameReceiver.h"
#include "daemons/camera-isp/device/J58ISPGeneralProcessReceiver.h"
#include "daemons/camera-isp/device/J58ISPMetadataKeys.h"
#include "daemons/camera-isp/device/J58ISPTrace.h"
#include "platform/log/CaptureSink.h"
#include "daemons/camera-isp/device/J58ISPLensShading.h"
#include "daemons/camera-isp/device/J58ISPMotionManager.h"
#include "platform/base/UserDefaults.h"
#include "platform/motion/MotionCoprocessor.h"
#include "platform/location/CountryConfiguration.h"

namespace {

using namespace J58ISP;

// Values are copied in the host's byte order, so the records match the little-endian layout the
// tests spell out byte by byte. memcpy lets a field sit at any offset, such as the 64-bit counter
// at byte 4. A write past the end fails the test, but ASSERT_LE returns from put alone, and the
// caller carries on with that field unwritten.
template <typename T>
void put(std::vector<std::uint8_t>& b, std::size_t at, T value) {
  ASSERT_LE(at + sizeof(T), b.size());
  std::memcpy(b.data() + at, &value, sizeof(T));
}

// A record with every descriptor: input at 256, exposure at 1024, focus at 1536, white
// balance at 5120, the rest 16 bytes each from 5200.
std::vector<std::uint8_t> fixtureRecord(std::uint32_t descriptors = 49) {
  std::vector<std::uint8_t> r(8192, 0);
  // The formatter accepts 1908 in this field. The golden-dump test lowers it to 1907 and gets the
  // text for a record that could not be formatted, together with an empty dictionary.
  put<std::uint16_t>(r, 0, 1908);
  put<std::uint16_t>(r, 2, 3);
  put<std::uint64_t>(r, 4, 24000000ull * 100);  // 100 s of the 24 MHz counter
  put<std::uint32_t>(r, 12, 41);
  put<std::uint32_t>(r, 16, descriptors);
  // The limit keeps the offset table inside its own space. The last entry, i = 48, ends at byte 20
  // + 4 x 49 = 216, below the first descriptor at 256.
  for (std::uint32_t i = 0; i < std::min(descriptors, 49u); ++i) {
    const std::uint32_t offsets[5] = {256, 5184, 1024, 1536, 5120};
    // Descriptors from 5 on lie 16 bytes apart: number 5 at 5200, number 9 at 5264, number 48 at
    // 5888. Fields deeper than 16 bytes therefore fall on the space of later descriptors, so a
    // test that writes such a field should check that field only.
    put<std::uint32_t>(r, 20 + 4 * i, i < 5 ? offsets[i] : 5200 + 16 * (i - 5));
  }
  put<std::uint32_t>(r, 256 + 0x0, 0x0164);
  put<std::uint8_t>(r, 256 + 0x2e, 2);
  // The frame rate has 8 fractional bits: 7680 / 256 appears as FrameRate 30.0 in the capture
  // dictionary.
  put<std::uint32_t>(r, 256 + 0x30, 30 * 256);
  put<std::int16_t>(r, 256 + 0x150, 38);
  put<std::uint8_t>(r, 256 + 0x153, 1);
  // Exposure time in microseconds; the capture dictionary turns 16667 into 0.016667 s.
  put<std::uint32_t>(r, 1024 + 0x0, 16667);
  // The gain has 8 fractional bits, so 896 reads as 3.5. The text dump shows the fraction "3.5",
  // whereas the capture dictionary's AGC carries the raw 896.
  put<std::uint16_t>(r, 1024 + 0x4, 3 * 256 + 128);
  put<std::uint16_t>(r, 1024 + 0x6, 256);
  put<std::uint16_t>(r, 1024 + 0x8, 320);
  put<std::uint32_t>(r, 1024 + 0x10, 1);
  put<std::uint32_t>(r, 1024 + 0x14, 60u << 16);
  put<std::uint16_t>(r, 1536 + 0x1a, 612);
  put<std::uint16_t>(r, 1536 + 0x16, 1);
  put<std::uint16_t>(r, 1536 + 0xd3c, 1);
  put<std::uint32_t>(r, 5120 + 0x8, 2856);
  return r;
}

// A file that cannot be opened gives an empty string, so an absent golden file shows up as a
// failed comparison and not as an error of its own.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(J58ISPFrameMetadataTest, SectionsAreBoundedByTheCountTheOffsetsAndTheBuffer) {
  struct Case {
    const char* what;
    std::uint32_t count;
    std::size_t size;
    std::vector<std::uint32_t> present;
    std::vector<std::uint32_t> absent;
  };
  // The two short buffers cut at different places. With 32 bytes, offsets 0 to 2 can be read but
  // point to 256 and beyond, and offset 3 would start at byte 32, outside the buffer. With 64
  // bytes, eleven offsets fit (20 + 4 x 11 = 64), so index 11 is the first whose offset is itself
  // out of reach.
  const Case cases[] = {
      {"a count of 2 yields sections 0 and 1 only", 2, 8192, {0, 1}, {2, 3, 48}},
      {"a count of 60 yields at most 49", 60, 8192, {0, 48}, {}},
      {"a count past the buffer's offsets is cut", 49, 20 + 4 * 3, {}, {0, 1, 2, 3}},
      {"a huge count in a short buffer", 0xFFFFFFFFu, 64, {}, {0, 1, 11}},
  };
  for (const Case& c : cases) {
    // The offset table is filled for all 49 descriptors before the count is overwritten. A section
    // that comes back null is then due to the count or the buffer size under test, not to an empty
    // offset.
    auto r = fixtureRecord(49);
    put<std::uint32_t>(r, 16, c.count);
    // The record is told c.size, while the vector behind it stays 8192 bytes long. A read past the
    // stated size would find plausible data instead of crashing, and the null checks below would
    // catch it.
    J58ISPFrameMetadata record(r.data(), c.size);
    for (auto i : c.present) EXPECT_NE(record.section(i), nullptr) << c.what << ": " << i;
    for (auto i : c.absent) EXPECT_EQ(record.section(i), nullptr) << c.what << ": " << i;
  }
  // An offset of 0 leaves its section empty; one past the buffer too, and fields that
  // would end past it are not read.
  auto r = fixtureRecord();
  put<std::uint32_t>(r, 20 + 4 * 2, 0);
  put<std::uint32_t>(r, 20 + 4 * 3, 0x7FFFFF00u);
  // 8190 is inside the 8192-byte buffer, so the section exists, but only two bytes follow. A
  // 16-bit read at offset 0 just fits and a 32-bit read does not.
  put<std::uint32_t>(r, 20 + 4 * 4, 8190);
  J58ISPFrameMetadata record(r.data(), r.size());
  EXPECT_EQ(record.section(2), nullptr);
  EXPECT_EQ(record.section(3), nullptr);
  ASSERT_NE(record.section(4), nullptr);
  EXPECT_FALSE(record.read<std::uint32_t>(4, 0).has_value()) << "2 bytes left";
  EXPECT_TRUE(record.read<std::uint16_t>(4, 0).has_value());
  // Adding 2 to the largest size_t wraps to 1, so a bound written as offset + size <= length would
  // let this read through. The check has to hold without that sum.
  EXPECT_FALSE(record.read<std::uint16_t>(4, std::size_t(-1)).has_value()) << "no wrap-around";
  EXPECT_EQ(J58ISPFrameMetadata(nullptr, 100).header(), nullptr);
}

TEST(J58ISPFrameMetadataTest, NamedValuesRenderTheirFormats) {
  // A named value needs at least one of its parts; with all three absent none is created.
  EXPECT_FALSE(CreateNamedValue(std::nullopt, std::nullopt, std::nullopt));
  const NamedValue onlyName("n", std::nullopt);
  EXPECT_EQ(onlyName.Name(), "n");
  EXPECT_FALSE(onlyName.Value());
  EXPECT_EQ(onlyName.List(), nullptr);

  NamedValues values;
  AppendMetadataItem(values, "hex", std::int32_t{255}, kFormatHex);
  AppendMetadataItem(values, "yesno", std::int32_t{0}, kFormatYesNo);
  // On/off treats any non-zero number as on, here 3, and is not limited to 1.
  AppendMetadataItem(values, "onoff", std::uint8_t{3}, kFormatOnOff);
  // A format number outside those used above is no error: the integer comes out as plain decimal.
  AppendMetadataItem(values, "plain", std::int32_t{-42}, static_cast<EFormat>(9));
  // Hex output keeps the width of the integer's own type. An int16_t of -1 is 0xffff; widening it
  // to 32 bits first would print 0xffffffff.
  AppendMetadataItem(values, "short", std::int16_t{-1}, kFormatHex);
  AppendMetadataItem(values, "third", 1.0 / 3);
  AppendMetadataItem(values, "float", 2.5f);
  // Numbers in an array are shortened to five significant digits, 1.234567 to 1.2346, while the
  // lone 1.0 / 3 above keeps six. Trailing zeros go in both, so 2.0 prints as 2.
  const double triple[3] = {1.234567, 2.0, -0.000123456};
  AppendMetadataItem(values, "triple", triple);
  AppendMetadataItem(values, "text", std::string("as is"), kFormatHex);
  const char* expected[] = {"0xff", "no", "on", "-42", "0xffff", "0.333333", "2.5", "1.2346, 2, -0.00012346", "as is"};
  // The sizes are asserted first because the loop indexes expected by the position in values; an
  // extra item would otherwise read past the array.
  ASSERT_EQ(values.size(), std::size(expected));
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(Value(values.array()[i]), expected[i]) << i;
}

TEST(J58ISPFrameMetadataTest, TextPadsNamesTo38CharactersAndEndsTopLevelListsWithAnEmptyLine) {
  NamedValues inner;
  AppendMetadataItem(inner, std::string(10, 'a'), std::string("v"));
  // This name is longer than the 38-character column. It is neither cut nor padded, and the tab
  // still separates it from its value. The 10-character name above gets 28 spaces.
  AppendMetadataItem(inner, std::string(40, 'b'), std::string("w"));
  NamedValues top;
  AppendMetadataList(top, "Section", inner);
  std::string text;
  J58ISPAppendNamedValuesToCFString(text, 0, top.array(), false);
  // Rows of a nested list are indented by four spaces. The text ends in two newlines: the first
  // closes the last row, the second is the empty line after the top-level list.
  EXPECT_EQ(text, "Section\n    " + std::string(10, 'a') + std::string(28, ' ') + "\tv\n    " + std::string(40, 'b') + "\tw\n\n");
  std::string tagged;
  J58ISPAppendNamedValuesToCFString(tagged, 0, top.array(), true);
  EXPECT_EQ(tagged.substr(0, 32), "<name>Section</name><value>\n    ");
  // Padding is counted on the bare name and put after the closing tag, so tagged and plain output
  // use the same 28 spaces for a 10-character name.
  EXPECT_NE(tagged.find("<name>" + std::string(10, 'a') + "</name>" + std::string(28, ' ') + "\t<value>v</value>\n"),
            std::string::npos);
  // The 19 characters are the end of the last row, the empty line, and the closing tag of the
  // section's own value, in that order.
  EXPECT_EQ(tagged.substr(tagged.size() - 19), "</value>\n\n</value>\n");
}

TEST(J58ISPFrameMetadataTest, TheDumpOfARecordWithEveryDescriptorEqualsTheGoldenFile) {
  auto r = fixtureRecord();
  J58ISPFrameMetadata record(r.data(), r.size());
  const std::string dump = J58ISPCreateFrameMetaDataAsCFString(&record, false);
  const std::filesystem::path golden = std::filesystem::path(TEST_DATA_DIR) / "metadata-dump.golden.txt";
  // With UPDATE_GOLDEN set the file is rewritten from the current output, so the comparison below
  // then passes whatever the dump holds; the changed file has to be read by a person. The stream
  // is a temporary that closes at the end of the statement, so readFile sees the complete text.
  if (std::getenv("UPDATE_GOLDEN")) std::ofstream(golden) << dump;
  EXPECT_EQ(dump, readFile(golden));
  // Other versions and no record have their own texts.
  put<std::uint16_t>(r, 0, 1907);
  J58ISPFrameMetadata old(r.data(), r.size());
  EXPECT_EQ(J58ISPCreateFrameMetaDataAsCFString(&old, false), "Orvek J58 Metadata\nFrame metadata could not be formatted.\n");
  EXPECT_EQ(J58ISPCreateFrameMetaDataAsCFString(nullptr, false), "Orvek J58 Metadata\nNo additional frame metadata.\n");
  EXPECT_TRUE(J58ISPCreateFrameMetaDataAsCFDictionary(&old).empty());
}

// Each way a field is shown, through the dump's dictionary: the field written into the
// fixture, then its text where the section (and sub-list) puts it.
TEST(J58ISPFrameMetadataTest, EveryDescriptorsFieldsAreShownAsTheirRowsSay) {
  // One row writes raw bytes at an absolute position of the record and names the path of
  // dictionary keys leading to the text. All path elements but the last are sections or sub-lists.
  struct Case {
    std::size_t at;
    std::vector<std::uint8_t> bytes;
    std::vector<const char*> path;
    const char* text;
  };
  const std::size_t input = 256, output = 5184, exposure = 1024, ycc = 5200 + 16 * 4;
  // Several rows fix how bytes are read. {0x80, 0x01} is 384, and 384 / 256 gives 1.5. {0xfe,
  // 0xff, 0xff, 0xff} is signed and gives -2. The serial number's bytes are shown in storage order
  // with the leading zero dropped. The firmware string ends at its zero byte, so the 'x' behind it
  // stays out. Metering row 31 starts 16 x 31 bytes into the table, at 16 weights of one byte per
  // row.
  const Case cases[] = {
      {input + 0x10, {3, 0, 0, 0}, {"Shared Input", "sensorFirstPix"}, "green-blue"},
      {input + 0x10, {9, 0, 0, 0}, {"Shared Input", "sensorFirstPix"}, "unknown"},
      {input + 0x1e, {0xff, 0xff}, {"Shared Input", "binHeight"}, "unknown"},
      {input + 0x2a, {2}, {"Shared Input", "flashCapture"}, "on"},
      {input + 0x4a, {1, 2, 3, 4, 5, 6, 7, 8}, {"Shared Input", "sensorSerialNum"}, "0x102030405060708"},
      {input + 0x140, {0x78, 0x56, 0x34, 0x12}, {"Shared Input", "setfileMainVersion"}, "0x78563412"},
      {input + 0x140, {0x78, 0x56, 0x34, 0x12}, {"Shared Input", "setFileHeader Integrator"}, "0x34"},
      {input + 0x140, {0x78, 0x56, 0x34, 0x12}, {"Shared Input", "setFileHeader sensor"}, "0x1"},
      {input + 0x60, {'f', 'w', '-', '7', 0, 'x'}, {"Shared Input", "fwVersion"}, "fw-7"},
      {exposure + 0x4, {0x80, 0x01}, {"Shared Auto Exposure", "aeAGC"}, "1.5"},
      {exposure + 0x28, {0xfe, 0xff, 0xff, 0xff}, {"Shared Auto Exposure", "dynamic scene metering parameters", "centerMean"}, "-2"},
      {exposure + 0x3c + 16 * 31, {7, 200}, {"Shared Auto Exposure", "dynamic scene metering parameters", "meteringWeights[32x16]", "row[31]"},
       "{  7 200   0   0   0   0   0   0   0   0   0   0   0   0   0   0 }"},
      {output + 0x9, {1}, {"Shared Output", "Histogram metadata", "bHistSelSrcRGBY"}, "RGBY"},
      {output + 0xc, {1}, {"Shared Output", "Histogram metadata", "data"}, "..."},
      {ycc + 172, {0xff, 0xff, 0xff, 0xff}, {"Shared YCC Proc", "nfTNRFilterStrength"}, "0xffffffff"},
  };
  for (const Case& c : cases) {
    // A fresh record for each row keeps the bytes of one case out of the next, which matters as
    // several rows write the same field.
    auto r = fixtureRecord();
    for (std::size_t i = 0; i < c.bytes.size(); ++i) r[c.at + i] = c.bytes[i];
    J58ISPFrameMetadata record(r.data(), r.size());
    const auto d = J58ISPCreateFrameMetaDataAsCFDictionary(&record);
    const platform::Dictionary* at = &d;
    // Walks down to the dictionary holding the last key. A step that is not a dictionary makes the
    // pointer null and ends the loop, so the assertion below reports the path instead of
    // dereferencing null. The pointers lead into d, which has to stay alive meanwhile.
    for (std::size_t i = 0; i + 1 < c.path.size() && at; ++i) at = at->get(c.path[i]).asDictionary();
    ASSERT_TRUE(at) << c.path.back();
    EXPECT_EQ(at->get(c.path.back()).stringValue(), c.text) << c.path.back();
  }
  // A metering row is 66 characters; the raw-processing configurations nest their strengths.
  auto r = fixtureRecord();
  J58ISPFrameMetadata record(r.data(), r.size());
  const auto d = J58ISPCreateFrameMetaDataAsCFDictionary(&record);
  const auto* weights = d.get("Shared Auto Exposure").asDictionary()->get("dynamic scene metering parameters").asDictionary()->get("meteringWeights[32x16]").asDictionary();
  ASSERT_TRUE(weights);
  EXPECT_EQ(weights->size(), 32u);
  // 66 is one brace, sixteen numbers three characters wide (48), fifteen spaces between them, then
  // a space and the closing brace: 1 + 48 + 15 + 2.
  EXPECT_EQ(weights->get("row[0]").stringValue().size(), 66u);
  const auto* raw = d.get("Shared RAW Proc").asDictionary();
  ASSERT_TRUE(raw && raw->get("mbnrConfig[2]").asDictionary());
  EXPECT_TRUE(raw->get("mbnrConfig[2]").asDictionary()->get("strength[4]").asDictionary()->contains("chroma"));
  // Names are unique within each section's list, and a count of 0 leaves the header alone.
  const auto formatted = CreateFormatedMetadata(record);
  ASSERT_TRUE(formatted);
  // 49 descriptors and the header make 50 lists.
  EXPECT_EQ(formatted->size(), 50u);
  for (const auto& entry : *formatted) {
    const NamedValueRef section = entry;
    std::set<std::string> seen;
    // Uniqueness matters because the conversion to a dictionary keeps the first of equal names: a
    // repeated row name would silently hide the later field. Unnamed items count as the empty
    // name, so two of them in one list would fail too.
    for (const auto& item : *List(section)) EXPECT_TRUE(seen.insert(Name(item).value_or("")).second) << *Name(section) << " " << *Name(item);
  }
  put<std::uint32_t>(r, 16, 0);
  J58ISPFrameMetadata empty(r.data(), r.size());
  const auto headerOnly = CreateFormatedMetadata(empty);
  ASSERT_TRUE(headerOnly);
  ASSERT_EQ(headerOnly->size(), 1u);
  const NamedValueRef header = (*headerOnly)[0];
  EXPECT_EQ(List(header)->size(), 5u);
  // A section that ends a few bytes in keeps only the rows that fit.
  auto shortRecord = fixtureRecord();
  // Exposure starts at 1024, so six bytes of it remain. aeAGC occupies bytes 4 and 5 and is kept;
  // ispDGain would need bytes 6 and 7 and is dropped.
  shortRecord.resize(1024 + 0x6);
  J58ISPFrameMetadata cut(shortRecord.data(), shortRecord.size());
  const auto cutDump = J58ISPCreateFrameMetaDataAsCFDictionary(&cut);
  const auto* cutExposure = cutDump.get("Shared Auto Exposure").asDictionary();
  ASSERT_TRUE(cutExposure);
  EXPECT_TRUE(cutExposure->contains("aeAGC"));
  EXPECT_FALSE(cutExposure->contains("ispDGain"));
}

TEST(J58ISPFrameMetadataTest, TheDictionaryKeepsTheFirstOfEqualNames) {
  auto r = fixtureRecord();
  J58ISPFrameMetadata record(r.data(), r.size());
  const auto d = J58ISPCreateFrameMetaDataAsCFDictionary(&record);
  ASSERT_TRUE(d.get("Shared Auto Exposure").asDictionary());
  // 3.5 is the fixture's 3 x 256 + 128 divided by 256, and 41 below is its frame counter.
  EXPECT_EQ(d.get("Shared Auto Exposure").asDictionary()->get("aeAGC").stringValue(), "3.5");
  EXPECT_EQ(d.get("Header").asDictionary()->get("frame counter").stringValue(), "41");
  platform::Dictionary twice;
  NamedValues list;
  AppendMetadataItem(list, "k", std::string("first"));
  AppendMetadataItem(list, "k", std::string("second"));
  AddMetadataToDictionary(twice, list.array());
  EXPECT_EQ(twice.get("k").stringValue(), "first");
}

// A face-detection record of `count` faces claimed and `room` entries written: face k at
// (100 (k + 1), 50) of 64 x 64 pixels, its eyes 16 x 8 (the second face's left eye empty),
// smiling 30 + k, detected at counter 100 s.
std::vector<std::uint8_t> faceRecord(std::uint32_t count, std::uint32_t room, std::uint32_t flags = 1) {
  std::vector<std::uint8_t> f(kFaceRecordHeaderSize + kFaceEntrySize * room, 0);
  put<std::uint64_t>(f, 8, 24000000ull * 100);
  put<std::uint32_t>(f, 24, count);
  put<std::uint32_t>(f, 36, flags);
  put<std::uint32_t>(f, 44, flags);
  for (std::uint32_t k = 0; k < room; ++k) {
    const std::size_t e = kFaceRecordHeaderSize + kFaceEntrySize * k;
    // Position and size are in pixels here; the same face is described again in thousandths from
    // byte 48 of the entry. The two do not agree on purpose of distinct values: pixel x is 100 and
    // the thousandths say 250, so a result shows which set was read.
    put<std::int32_t>(f, e + 0, static_cast<std::int32_t>(100 * (k + 1)));
    put<std::int32_t>(f, e + 4, 50);
    put<std::uint32_t>(f, e + 8, 64);
    put<std::uint32_t>(f, e + 12, 64);
    put<std::int32_t>(f, e + 16, 110);
    put<std::int32_t>(f, e + 20, 60);
    // A width of 0 makes the second face's left eye empty, and the dictionary must then carry no
    // LeftEyeRect for it.
    put<std::int32_t>(f, e + 24, k == 1 ? 0 : 16);
    put<std::int32_t>(f, e + 28, 8);
    put<std::int32_t>(f, e + 32, 140);
    put<std::int32_t>(f, e + 36, 60);
    put<std::int32_t>(f, e + 40, 16);
    put<std::int32_t>(f, e + 44, 8);
    put<std::uint16_t>(f, e + 48, 250);
    put<std::uint16_t>(f, e + 50, 125);
    put<std::uint16_t>(f, e + 52, 500);
    put<std::uint16_t>(f, e + 54, 1000);
    // Smile is 30 + k while the identifier below is k + 1, which is why the expected dictionary
    // computes the level as 29 + id.
    put<std::int32_t>(f, e + 72, static_cast<std::int32_t>(30 + k));
    put<std::int32_t>(f, e + 88, -5);
    put<std::int32_t>(f, e + 92, 12);
    put<std::int32_t>(f, e + 96, 700);
    put<std::int32_t>(f, e + 100, static_cast<std::int32_t>(k + 1));
  }
  return f;
}

TEST(J58ISPFrameMetadataTest, AFixtureFramesCaptureDictionaryHasItsKeysAndValuesAndLeavesTheRecordAsItWas) {
  auto r = fixtureRecord();
  // A full copy taken before any build, compared afterwards to prove that building a dictionary
  // writes nothing into the record.
  const auto before = r;
  const auto faces = faceRecord(2, 2);
  J58ISPFrameMetadata record(r.data(), r.size());
  // The camera time: host 500 s at counter 101 s, so the frame (counter 100 s) was at 499 s.
  const J58ISPCameraTimeStruct cameraTime{500000000000ull, 24000000ull * 101, 0};
  J58ISPMetaDataOptionsStruct options;
  // The image size turns pixels into fractions: x 100 / 1000 = 0.1, y 50 / 500 = 0.1, width 64 /
  // 1000 = 0.064 and height 64 / 500 = 0.128. The differing width and height would expose swapped
  // divisors.
  const CaptureKeyInputs inputs{.imageWidth = 1000, .imageHeight = 500};
  // 1e9 / 24e6 is the length of one counter tick in nanoseconds, about 41.67. The frame is
  // 24000000 ticks older than the camera time, which makes one second and places it at 499 s of
  // host time.
  const auto d = CaptureDictionary(record, faces.data(), faces.size(), 1e9 / 24e6, &cameraTime, options, inputs);
  auto face = [](int id, double x, const platform::Value& leftEye) {
    platform::Dictionary f{{"FaceID", id},
                           {"Timestamp", 499000000000ll},
                           {"RollAngle", -5},
                           {"YawAngle", 12},
                           {"ConfidenceLevel", 700},
                           {"Rect", platform::Dictionary{{"X", x}, {"Y", 0.1}, {"Width", 0.064}, {"Height", 0.128}}}};
    // A null Value stands for an eye that was not found. The key is then left out altogether, and
    // no empty rectangle takes its place.
    if (!leftEye.isNull()) f.set("LeftEyeRect", leftEye);
    f.set("RightEyeRect", platform::Dictionary{{"X", 0.14}, {"Y", 0.12}, {"Width", 0.016}, {"Height", 0.016}});
    f.set("SmileLevel", 29 + id);
    return platform::Value(f);
  };
  // Number types are part of the expectation, hence the suffixes on 41u and 499000000000ull.
  // ShutterSpeedValue is the negative base-2 logarithm of the exposure time, about 5.9 for 1/60 s.
  const platform::Dictionary expected{
      {"FrameNumber", 41u},
      {"CaptureHostTime", 499000000000ull},
      {"FrameRate", 30.0},
      {"SensorTemperature", 38},
      {"ExposureTime", 0.016667},
      {"ShutterSpeedValue", -std::log2(0.016667)},
      {"AGC", 896},
      {"SensorDGain", 320},
      {"ISPDGain", 256},
      {"FocusPosition", 612},
      {"ColorTemperature", 2856u},
      {"DetectedFacesArray",
       platform::Array{face(1, 0.1, platform::Dictionary{{"X", 0.11}, {"Y", 0.12}, {"Width", 0.016}, {"Height", 0.016}}),
                       face(2, 0.2, platform::Value())}},
  };
  // Only the listed keys are compared, so further keys in the dictionary do not fail this test;
  // the patterned-frame test pins the complete contents.
  for (const auto& [key, value] : expected) EXPECT_EQ(d.get(key), value) << key;
  EXPECT_EQ(r, before) << "the record is read-only";

  // Normalised coordinates are the firmware's thousandths; without the record's flags there
  // are no eyes and no smiles.
  J58ISPMetaDataOptionsStruct normalised;
  // With this option the rectangle comes from the entry's thousandths, 250, 125, 500 and 1000, and
  // the image size plays no part.
  normalised.faceCoordinates = 1;
  const auto plain = faceRecord(1, 1, 0);
  const auto n = CaptureDictionary(record, plain.data(), plain.size(), 1e9 / 24e6, &cameraTime, normalised, inputs);
  ASSERT_TRUE(n.get("DetectedFacesArray").asArray());
  const auto* first = n.get("DetectedFacesArray").asArray()->at(0).asDictionary();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->get("Rect"), platform::Value(platform::Dictionary{{"X", 0.25}, {"Y", 0.125}, {"Width", 0.5}, {"Height", 1.0}}));
  EXPECT_FALSE(first->contains("LeftEyeRect"));
  EXPECT_FALSE(first->contains("SmileLevel"));
  EXPECT_FALSE(first->contains("LeftEyeBlinkLevel"));

  // With blink levels, each level that is non-zero.
  auto blinking = faceRecord(1, 1, 0);
  // Blink levels have their own flag, set here without the eye and smile flags. Only the left
  // level at byte 80 of the entry is non-zero, so it is the only one of the blink keys to appear.
  put<std::uint32_t>(blinking, 40, 1);
  put<std::int32_t>(blinking, kFaceRecordHeaderSize + 80, 4);
  const auto b = CaptureDictionary(record, blinking.data(), blinking.size(), 1e9 / 24e6, &cameraTime, options, inputs);
  ASSERT_TRUE(b.get("DetectedFacesArray").asArray());
  const auto* blinker = b.get("DetectedFacesArray").asArray()->at(0).asDictionary();
  ASSERT_TRUE(blinker);
  EXPECT_FALSE(blinker->contains("BlinkLevel"));
  EXPECT_EQ(blinker->get("LeftEyeBlinkLevel"), platform::Value(4));
  EXPECT_FALSE(blinker->contains("RightEyeBlinkLevel"));

  // A face count past the buffer and past the limit: only what the buffer holds, at most 16.
  struct Case {
    std::uint32_t claimed, room;
    std::size_t faces;
  };
  // The number of faces is the smallest of the claim, the entries in the buffer and kMaxFaces:
  // 10000 claimed with 40 present gives the limit, with 2 present gives 2. A claim of 0 still
  // yields an array, an empty one.
  for (const Case& c : {Case{10000, 40, kMaxFaces}, Case{10000, 2, 2}, Case{0, 2, 0}}) {
    const auto many = faceRecord(c.claimed, c.room);
    const auto got = CaptureDictionary(record, many.data(), many.size(), 1, &cameraTime, options, inputs);
    ASSERT_TRUE(got.get("DetectedFacesArray").asArray()) << c.claimed << " in " << c.room;
    EXPECT_EQ(got.get("DetectedFacesArray").asArray()->size(), c.faces) << c.claimed << " in " << c.room;
  }
  // 40 bytes are less than the face header, so there is no array at all. A consumer can tell this
  // apart from a valid record without faces, which has an empty array.
  const auto stub = std::vector<std::uint8_t>(faces.begin(), faces.begin() + 40);
  EXPECT_FALSE(CaptureDictionary(record, stub.data(), stub.size(), 1, &cameraTime, options).contains("DetectedFacesArray"))
      << "a record shorter than its header";
  // A temperature of -1 or 0 is left out, and without camera time there is no host time and
  // no face.
  put<std::int16_t>(r, 256 + 0x150, -1);
  const auto cold = CaptureDictionary(record, faces.data(), faces.size(), 1, nullptr, options);
  EXPECT_FALSE(cold.contains("SensorTemperature"));
  EXPECT_FALSE(cold.contains("CaptureHostTime"));
  EXPECT_FALSE(cold.contains("DetectedFacesArray"));
}

// A roomy record for the capture keys: descriptor i at 256 + 0x1800 i, the noise-reduction
// block (17) last with its full 16388 bytes, so no two descriptors overlap.
struct KeyRecord {
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(256 + 0x1800 * 49 + kTnrDebugSize, 0);
  // Descriptor 17 is placed behind all the regular slots, at 256 + 0x1800 x 49 = 301312, because
  // its 16388 bytes exceed the 6144 of a slot. Being last also lets a test shorten it by cutting
  // the end of the buffer. Its regular slot stays unused.
  static std::size_t base(std::uint32_t d) { return d == 17 ? 256 + 0x1800 * 49 : 256 + 0x1800 * d; }
  // Writes just the version, the count and the 49 offsets. The zeros everywhere else are the clean
  // state from which a test switches on single fields.
  KeyRecord() {
    put<std::uint16_t>(bytes, 0, 1908);
    put<std::uint32_t>(bytes, 16, 49);
    for (std::uint32_t i = 0; i < 49; ++i) put<std::uint32_t>(bytes, 20 + 4 * i, static_cast<std::uint32_t>(base(i)));
  }
  template <typename T>
  void set(std::uint32_t d, std::size_t offset, T value) { put<T>(bytes, base(d) + offset, value); }
  // Each call builds a new dictionary from the bytes as they are now, without faces and without
  // camera time. A test can therefore change a field and call again to see its effect alone.
  platform::Dictionary keys(const CaptureKeyInputs& inputs = {}, J58ISPMetaDataOptionsStruct options = {}) const {
    J58ISPFrameMetadata record(bytes.data(), bytes.size());
    return CaptureDictionary(record, nullptr, 0, 1, nullptr, options, inputs);
  }
};

TEST(J58ISPCaptureKeysTest, TheTablesKeysCarryTheirFieldsConvertedAndWaitForTheirConditions) {
  KeyRecord r;
  r.set<std::uint32_t>(0, 0x14, 30000);            // readOutTime
  r.set<std::uint16_t>(0, 0x1bc, 2048);            // zoomFactorScaler0
  r.set<std::uint16_t>(0, 0x28c, 8);               // totalCrop x, y, width, height
  r.set<std::uint16_t>(0, 0x28e, 6);
  r.set<std::uint16_t>(0, 0x290, 4000);
  r.set<std::uint16_t>(0, 0x292, 3000);
  r.set<std::uint16_t>(0, 0x17c, 900);             // strobeCurrentMax, only with a flash
  r.set<std::uint32_t>(0, 0x18c, 3);               // contextMode 3 has no context value
  r.set<std::uint16_t>(2, 0x24c, 512);             // expBias: log2(2) = 1
  r.set<std::uint16_t>(2, 0x24e, 7);               // meteringMode past the table gives 0
  r.set<std::uint32_t>(2, 0x10, 1);                // AE stable, only with AEStatsUpdated
  r.set<std::uint32_t>(4, 0x8, 5000);              // CCTEstimate
  r.set<std::int32_t>(36, 0x4, 2);                 // enrollStatus
  auto d = r.keys();
  EXPECT_EQ(d.get("RollingShutterSkew"), platform::Value(30000));
  // The zoom factor has 10 fractional bits: 2048 / 1024 = 2.0, compared as a float.
  EXPECT_EQ(d.get("ZoomFactor"), platform::Value(2.0f));
  EXPECT_EQ(d.get("TotalSensorCropRectangle"),
            platform::Value(platform::Dictionary{{"X", 8.0}, {"Y", 6.0}, {"Width", 4000.0}, {"Height", 3000.0}}));
  EXPECT_EQ(d.get("CameraDriverName"), platform::Value("OrvekJ58CameraInterface"));
  EXPECT_EQ(d.get("OverflowOccurred"), platform::Value(false));
  EXPECT_EQ(d.get("ColorTemperature"), platform::Value(5000u));
  // Several of these fields are already set above. Their keys are absent because a condition
  // fails, not because the value is 0: no flash, no fresh exposure statistics, no optics, or a
  // client that is not internal.
  for (const char* absent : {"TotalStrobeCurrent", "SensorContextMode", "ExposureStable", "MeteringMode", "ExposureBias",
                             "EnrollmentState", "VerificationScore", "KVZResizedData", "FNumber", "ApertureValue"}) {
    EXPECT_FALSE(d.contains(absent)) << absent;
  }

  // With a flash, fresh exposure statistics and bracketing the gated keys appear.
  r.set<std::uint8_t>(0, 0x2a, 1);
  // This marks the exposure statistics as updated, and it releases three keys at once:
  // ExposureStable, MeteringMode and ExposureBias.
  r.set<std::uint16_t>(2, 0xa, 1);
  d = r.keys();
  EXPECT_EQ(d.get("TotalStrobeCurrent"), platform::Value(900));
  EXPECT_EQ(d.get("ExposureStable"), platform::Value(1));
  EXPECT_EQ(d.get("MeteringMode"), platform::Value(0));
  EXPECT_EQ(d.get("ExposureBias"), platform::Value(1.0));
  r.set<std::uint8_t>(2, 0xc, 1);                   // bracketingCapture
  // The bracketing step is signed with 8 fractional bits, -512 / 256 = -2 stops. Added to log2(512
  // / 256) = 1 it gives the expected bias of -1.
  r.set<std::int16_t>(2, 0x6b4, -512);              // bracketingCaptureEVStop: -2 stops
  EXPECT_EQ(r.keys().get("ExposureBias"), platform::Value(-1.0));
  // log2(0) is minus infinity, so the key is dropped although bracketing is still on and its step
  // is valid.
  r.set<std::uint16_t>(2, 0x24c, 0);
  EXPECT_FALSE(r.keys().contains("ExposureBias")) << "no logarithm of 0";

  // The aperture value is 2 log2 of the f-number, not the focal length over it.
  J58ISPCameraOpticalModuleStruct optics;
  // Slot 1 comes out as the f-number and slot 2 as the focal length. Slot 5 enters the 35 mm
  // conversion below as the 0.001 factor.
  optics.values[1] = 2.0;
  optics.values[2] = 4.2;
  optics.values[5] = 1.0;
  d = r.keys({.optics = &optics});
  EXPECT_EQ(d.get("FNumber"), platform::Value(2.0));
  EXPECT_EQ(d.get("ApertureValue"), platform::Value(2.0));
  EXPECT_EQ(d.get("FocalLength"), platform::Value(4.2));
  // The 4000 x 3000 crop has a diagonal of 5000 pixels, 5 mm at 0.001 mm each. 43.27 mm is the
  // diagonal of a 36 x 24 mm film frame, so 4.2 mm becomes about 36.3 mm.
  EXPECT_NEAR(d.get("FocalLengthIn35mmFilm").doubleValue(), 4.2 * 43.266615305567875 / (5000 * 0.001), 1e-9);

  // Face-identification results go to an internal client only.
  d = r.keys({.internalClient = true});
  EXPECT_EQ(d.get("EnrollmentState"), platform::Value(2));
  EXPECT_TRUE(d.contains("VerificationScore"));
  ASSERT_TRUE(d.get("KVZResizedData").asData());
  EXPECT_EQ(d.get("KVZResizedData").asData()->size(), 65536u);

  // The noise-reduction block is one key of 16388 bytes; in a buffer that ends sooner it
  // carries what the buffer holds, and data keys that would run past it are left out.
  ASSERT_TRUE(d.get("TNRDebug").asData());
  EXPECT_EQ(d.get("TNRDebug").asData()->size(), kTnrDebugSize);
  // Entries are counted by walking the dictionary, since a lookup by name would return one value
  // and not reveal a second entry with the same name.
  EXPECT_EQ(std::count_if(d.begin(), d.end(), [](const auto& e) { return e.first == "TNRDebug"; }), 1);
  auto shortBytes = r.bytes;
  // Cuts the buffer 100 bytes into descriptor 17, which all other descriptors precede. The
  // noise-reduction key shrinks to these 100 bytes.
  shortBytes.resize(KeyRecord::base(17) + 100);
  // Descriptor 22 is moved to start 10 bytes into what remains, which leaves it 90 bytes. Its data
  // key needs 280 and is dropped whole, in contrast to the noise-reduction block, which is
  // delivered in part.
  put<std::uint32_t>(shortBytes, 20 + 4 * 22, static_cast<std::uint32_t>(KeyRecord::base(17) + 10));  // focus map: 280 bytes wanted
  J58ISPFrameMetadata cut(shortBytes.data(), shortBytes.size());
  const auto cutKeys = CaptureDictionary(cut, nullptr, 0, 1, nullptr, {});
  EXPECT_EQ(cutKeys.get("TNRDebug").asData()->size(), 100u);
  EXPECT_FALSE(cutKeys.contains("FocusMapUpdate"));
  EXPECT_TRUE(r.keys().contains("FocusMapUpdate"));
  EXPECT_GE(captureKeyCount() + 13, 180u);
}

// The generic request's record: its two inputs, third buffer and outputs where the firmware
// reads them, and nothing at all for a request that lacks what it needs.
TEST(J58ISPGeneralProcessTest, AGenericRequestsRecordHoldsItsInputsAndOutputsAndAnIncompleteOneHasNone) {
  namespace camera = platform::camera;
  J58ISPGeneralProcessFrameReceiverRequest r;
  // The value exceeds 16 bits, so the record's field keeps only the low half: 0x10007 becomes 7.
  r.operation = 0x10007;
  // The buffers all differ in size or format, so a surface identifier or data size written to the
  // wrong slot is noticed.
  r.genericFirst = SurfaceBuffer::create({64, 32, 0, 0, camera::kPixelFormatL008, 16, 16});
  r.genericSecond = SurfaceBuffer::create({32, 32, 0, 0, camera::kPixelFormatL008, 16, 16});
  r.third = SurfaceBuffer::create({16, 16, 0, 0, camera::kPixelFormatL008, 16, 16});
  r.outputs[0] = SurfaceBuffer::create({48, 24, 0, 0, camera::kPixelFormatL008, 16, 16});
  r.outputs[1] = SurfaceBuffer::create({40, 20, 0, 0, camera::kPixelFormat420v, 64, 64});
  // Out-of-range and fractional values go into the second output on purpose of position: -3.7 is
  // cut toward zero to -3, and 1e12 is held at 2147483647, the largest signed 32-bit number.
  r.regions[1][0] = -3.7;
  r.regions[1][3] = 1e12;
  r.outputParameters[1] = 0x12345;
  r.outputCount = 2;
  r.identifier = 9;
  // Surface creation can fail; the pointers are checked here because the comparisons below
  // dereference them.
  ASSERT_TRUE(r.genericFirst && r.genericSecond && r.third && r.outputs[0] && r.outputs[1]);
  const platform::Data a = J58ISPGeneralProcessGenericArguments(r);
  ASSERT_EQ(a.size(), 1144u);
  auto u32 = [&](std::size_t at) { std::uint32_t v; std::memcpy(&v, a.data() + at, 4); return v; };
  auto u16 = [&](std::size_t at) { std::uint16_t v; std::memcpy(&v, a.data() + at, 2); return v; };
  EXPECT_EQ(u16(0), 0u);
  EXPECT_EQ(u16(4), 7u) << "the operation goes as 16 bits";
  EXPECT_EQ(u32(8), r.genericFirst->surfaceId());
  EXPECT_EQ(u32(12), r.genericFirst->dataSize());
  EXPECT_EQ(u32(56), r.genericSecond->surfaceId());
  EXPECT_EQ(u32(60), r.genericSecond->dataSize());
  EXPECT_EQ(u32(104), r.third->surfaceId());
  EXPECT_EQ(u32(152), 2u);
  // Output entries start at byte 156 and take 48 bytes each, so the second is at 204. Checking the
  // second entry also proves the step between them.
  const std::size_t e = 156 + 48;
  EXPECT_EQ(u32(e), r.outputs[1]->surfaceId());
  EXPECT_EQ(u32(e + 12), r.outputs[1]->planeBytesPerRow(0));
  EXPECT_EQ(u32(e + 20), 0u) << "420v is frame format 0";
  EXPECT_EQ(static_cast<std::int32_t>(u32(e + 24)), -3) << "regions are truncated";
  EXPECT_EQ(static_cast<std::int32_t>(u32(e + 36)), 2147483647) << "and held to 32 bits";
  EXPECT_EQ(u16(e + 40), 40u);
  EXPECT_EQ(u16(e + 42), 20u);
  EXPECT_EQ(u16(e + 44), 0x2345u);
  EXPECT_EQ(a[e + 46], 0) << "420v is video range";
  // The same byte in the first entry, whose L008 format yields 1 where 420v yields 0.
  EXPECT_EQ(a[156 + 46], 1);
  EXPECT_EQ(u32(1136), 9u);
  // The plain record does not take a generic request (no image, no data buffer).
  EXPECT_TRUE(J58ISPGeneralProcessArguments(r).empty());

  // spoil is a plain function pointer, which works because the lambdas in the table capture
  // nothing. Each one breaks exactly one requirement.
  struct Case {
    const char* what;
    void (*spoil)(J58ISPGeneralProcessFrameReceiverRequest&);
  };
  // Twenty entries of 48 bytes end at 156 + 960 = 1116, inside the 1144-byte record with its
  // identifier at 1136. A 21st would run to 1164, so that count must be turned away before any
  // entry is written.
  const Case cases[] = {
      {"no first input", [](J58ISPGeneralProcessFrameReceiverRequest& q) { q.genericFirst.reset(); }},
      {"no second input", [](J58ISPGeneralProcessFrameReceiverRequest& q) { q.genericSecond.reset(); }},
      {"no outputs", [](J58ISPGeneralProcessFrameReceiverRequest& q) { q.outputCount = 0; }},
      {"21 outputs", [](J58ISPGeneralProcessFrameReceiverRequest& q) { q.outputCount = 21; }},
      {"an empty output slot", [](J58ISPGeneralProcessFrameReceiverRequest& q) { q.outputs[1].reset(); }},
  };
  for (const Case& c : cases) {
    // The copy shares the surfaces with r. Resetting a pointer in it drops only the copy's
    // reference, and r stays complete for the next case.
    auto spoilt = r;
    c.spoil(spoilt);
    EXPECT_TRUE(J58ISPGeneralProcessGenericArguments(spoilt).empty()) << c.what;
  }
}

// The keys computed from several fields: the rolling-shutter skew and its saturation, the
// face window, the synchronized streams' tag, the motion bias taken signed and the luma
// histogram's bound.
TEST(J58ISPCaptureKeysTest, ComputedKeysFollowTheirFormulasAndBounds) {
  KeyRecord r;
  r.set<std::uint32_t>(0, 0x14, 1000);   // readOutTime
  r.set<std::uint16_t>(0, 0x3a, 1080);   // cropHeightScaler
  r.set<std::uint16_t>(0, 0x19e, 1080);  // fesOutHeight
  r.set<std::uint16_t>(0, 0x19a, 1500);  // fesCropHeight
  r.set<std::uint16_t>(0, 0x1a, 3000);   // rawHeight
  // 1000 x (1080 / 1080) x 1500 / 3000 = 500: the read-out time scaled by the ratio of the two
  // heights and by the part of the raw height that was read.
  EXPECT_EQ(r.keys().get("FrameRollingShutterSkew"), platform::Value(500u));
  // A zero divisor gives 1080 / 0, infinity, which must be held at the largest 32-bit value.
  // Converting an infinite floating-point number to an integer directly is undefined in C++.
  r.set<std::uint16_t>(0, 0x19e, 0);
  EXPECT_EQ(r.keys().get("FrameRollingShutterSkew"), platform::Value(4294967295u)) << "an infinite ratio saturates";
  // Now the ratio is 0 / 0, not a number. It compares false with every limit, so clamping alone
  // would not catch it, and the result has to be 0 by a separate rule.
  r.set<std::uint16_t>(0, 0x3a, 0);
  EXPECT_EQ(r.keys().get("FrameRollingShutterSkew"), platform::Value(0u)) << "an undefined one gives 0";

  r.set<std::uint32_t>(3, 0x9c, 65535);
  EXPECT_FALSE(r.keys().contains("FocusFaceRectangle"));
  // With all bits set in this word the rectangle appears, while 65535 above suppresses it. The
  // width of 40 shows that the fields are then taken over as they are, zeros included.
  r.set<std::uint32_t>(3, 0x9c, 0xFFFFFFFFu);
  r.set<std::uint16_t>(3, 0xa4, 40);
  EXPECT_EQ(r.keys().get("FocusFaceRectangle"),
            platform::Value(platform::Dictionary{{"X", 0.0}, {"Y", 0.0}, {"Width", 40.0}, {"Height", 0.0}}));

  r.set<std::uint32_t>(0, 0x1f8, 5);
  EXPECT_FALSE(r.keys().contains("SynchronizedStreamsCaptureIdentifier"));
  EXPECT_FALSE(r.keys().contains("SynchronizedStreamsIsMasterFlag"));
  // Bit 31 says that the tag is valid and is removed from the value, leaving 5. Without it neither
  // key appears; with it the master flag is reported even when it is false.
  r.set<std::uint32_t>(0, 0x1f8, 0x80000005u);
  EXPECT_EQ(r.keys().get("SynchronizedStreamsCaptureIdentifier"), platform::Value(5));
  EXPECT_EQ(r.keys().get("SynchronizedStreamsIsMasterFlag"), platform::Value(false));

  r.set<std::uint16_t>(13, 4, 2);  // motionSampleCount
  // Motion samples start at 0x47c0 and are 100 bytes apart; both get -1 at byte 80. The field is
  // signed with 16 fractional bits, so the result is -1 / 65536. Read as unsigned it would be
  // nearly 65536.
  r.set<std::int32_t>(13, 0x47c0 + 80, -1);
  r.set<std::int32_t>(13, 0x47c0 + 100 + 80, -1);
  J58ISPMetaDataOptionsStruct motion;
  motion.motionData = 1;
  EXPECT_FALSE(r.keys().contains("MotionDataBiasErrorEstimate")) << "only with the motion-data option";
  EXPECT_EQ(r.keys({}, motion).get("MotionDataBiasErrorEstimate"), platform::Value(-1.0f / 65536));

  r.set<std::uint16_t>(37, 0, 1);
  // 256 is the largest bin count accepted. The data is a 4-byte head and 256 bins of 4 bytes, 1028
  // in all, with the last bin at byte 1024. One more bin drops the key entirely; the histogram is
  // not shortened.
  r.set<std::uint16_t>(37, 2, 256);
  r.set<std::uint32_t>(37, 0xc + 4 * 255, 77);
  const auto d = r.keys();
  ASSERT_TRUE(d.get("LumaHistogram").asData());
  EXPECT_EQ(d.get("LumaHistogram").asData()->size(), 1028u);
  EXPECT_EQ((*d.get("LumaHistogram").asData())[4 + 4 * 255], 77);
  r.set<std::uint16_t>(37, 2, 257);
  EXPECT_FALSE(r.keys().contains("LumaHistogram"));
}

// A client's selection: the selected keys the device supports, in order, and nothing else;
// the supported-properties dictionary holds each of the 241 keys once.
TEST(J58ISPCaptureKeysTest, ASelectionYieldsOnlyItsSupportedKeysInItsOrder) {
  std::optional<platform::Dictionary> supported;
  InitSupportedMetadataPropertiesDict(supported);
  // A second call on a filled dictionary must leave it with the same keys, each once; the size
  // check below would reveal repeats.
  InitSupportedMetadataPropertiesDict(supported);
  ASSERT_TRUE(supported);
  EXPECT_EQ(supported->size(), kSupportedMetadataKeyCount);
  EXPECT_EQ(supported->get("FocusStable"), platform::Value(48));
  // Values are zero-based indices, so 240 belongs to the last of the 241 keys.
  EXPECT_EQ(supported->get("PDPCleanedBuffer"), platform::Value(240));
  // The device fills its own once, and a selection goes through whichever is given.
  const J58ISP::J58ISPDevice device{platform::ispdriver::Service{"OrvekJ58CamIn", "/nonexistent.sock"}};
  ASSERT_TRUE(device.supportedMetadataProperties());
  EXPECT_EQ(*device.supportedMetadataProperties(), *supported);

  KeyRecord r;
  // Descriptor 1 carries the histograms. Its byte 9 stays 0, which selects RGGB, and that choice
  // decides the key under which the green histogram is delivered.
  r.set<std::uint8_t>(1, 8, 1);  // bHistEnabled, the source RGGB
  struct Case {
    const char* what;
    platform::Array selection;
    bool cleaned;
    std::vector<std::string> keys;
  };
  // In the green-histogram row the key asked for and the key delivered differ, so a selection does
  // not simply filter finished entries by name. FrameNumber and TNRDebug show that a key produced
  // without a selection can still be refused when a client names it.
  const Case cases[] = {
      {"focus stable and an unknown key", {"FocusStable", "NoSuchKey"}, false, {"FocusStable"}},
      {"the green-blue motion history alone", {"MotionHistoryOfTheGreenBlueChannel"}, false, {"MotionHistoryOfTheGreenBlueChannel"}},
      {"the selection's order", {"WhiteBalanceStable", "ExposureTime"}, false, {"WhiteBalanceStable", "ExposureTime"}},
      {"an empty selection with the cleaned-buffer option", {}, true, {"PDPCleanedBuffer"}},
      {"keys outside the supported ones", {"FrameNumber", "TNRDebug"}, false, {}},
      {"a key only another index produces", {"GreenRedChannelHistogram", "ExternalForceOffsetX"}, false, {}},
      {"the green histogram of an RGGB source, under the green-red key", {"GreenChannelHistogram"}, false, {"GreenRedChannelHistogram"}},
      {"the raw record, asked for by name", {"RawMetadata"}, false, {"RawMetadata"}},
  };
  for (const Case& c : cases) {
    J58ISPMetaDataOptionsStruct options;
    options.cleanedBuffer = c.cleaned ? 1 : 0;
    const auto d = r.keys({.selectedKeys = &c.selection, .supported = device.supportedMetadataProperties()}, options);
    // The names are gathered in the dictionary's own order and compared as a list, so a wrong
    // order fails as well as a wrong set.
    std::vector<std::string> got;
    for (const auto& [key, value] : d) got.push_back(key);
    EXPECT_EQ(got, c.keys) << c.what;
  }
}

// Every index has its row but the five that other rows produce, and every field a row
// names is in the descriptor tables.
TEST(J58ISPCaptureKeysTest, EveryKeyHasARowAndEveryRowsFieldsExist) {
  // 241 supported keys less the five produced by other rows leaves 236 rows. A new key needs a
  // row, or the constant 5 here has to change with it.
  EXPECT_EQ(captureKeyCount(), kSupportedMetadataKeyCount - 5);
  // Comparing with an empty list makes a failure print the names of the fields that could not be
  // found.
  EXPECT_EQ(unresolvedCaptureKeyFields(), std::vector<std::string>{});
}

// The structured values: each case sets a few fields on a clean record and compares one
// key's value (null: the key is left out).
TEST(J58ISPCaptureKeysTest, StructuredValuesAreBuiltAsTheirLayoutsSayAndBoundedByTheirLimits) {
  using platform::Value;
  using Rect = platform::Dictionary;
  // Packs floats into a byte block, four bytes each in host order, the form in which the matrix
  // keys are delivered.
  auto floats = [](std::initializer_list<float> v) {
    platform::Data d(v.size() * 4);
    std::memcpy(d.data(), std::data(v), d.size());
    return Value(d);
  };
  J58ISPMetaDataOptionsStruct stabiliser;
  stabiliser.stabiliser = 1;
  // A null expected value means that the key must be absent, which is stricter than a key with an
  // empty value. The options default to all off, so rows that need the stabiliser say so.
  struct Case {
    const char* what;
    std::function<void(KeyRecord&)> set;
    const char* key;
    Value expected;
    J58ISPMetaDataOptionsStruct options{};
  };
  // The rows come in pairs where a limit or a choice is involved: one just inside and one just
  // outside, or the preferred source set together with the one it overrides. Reading such a pair
  // together shows the rule.
  const std::vector<Case> cases = {
      {"sphere mode 6", [](KeyRecord& r) { r.set<std::uint32_t>(0, 0x1ac, 6); }, "StabiliserMode", Value("UnknownMode(6)"), stabiliser},
      {"sphere mode 5 boosted", [](KeyRecord& r) { r.set<std::uint32_t>(0, 0x1ac, 5); r.set<std::uint32_t>(0, 464, 1); },
       "StabiliserMode", Value("HighRangeVideo"), stabiliser},
      {"sphere mode 5", [](KeyRecord& r) { r.set<std::uint32_t>(0, 0x1ac, 5); }, "StabiliserMode", Value("Video"), stabiliser},
      {"sphere mode without the stabiliser option", [](KeyRecord& r) { r.set<std::uint32_t>(0, 0x1ac, 1); }, "StabiliserMode", Value()},
      {"stabiliser health",
       [](KeyRecord& r) {
         r.set<std::uint32_t>(0, 448, 7);
         r.set<std::uint32_t>(0, 452, 8);
         r.set<std::int16_t>(0, 456, -3);
         r.set<std::uint32_t>(0, 484, 11);
         r.set<std::uint32_t>(0, 488, 12);
       },
       "StabiliserControllerHealth",
       Value(platform::Dictionary{{"MaximumTrackingErrorX", 7}, {"MaximumTrackingErrorY", 8}, {"AverageCurrentConsumption", -3},
                                  {"ExternalForceOffsetX", 11}, {"ExternalForceOffsetY", 12}}),
       stabiliser},
      {"an identity extrinsic at (1, 2, 3)",
       [](KeyRecord& r) {
         r.set<std::uint16_t>(44, 2, 1);
         // The rotation is nine doubles from 0x9c, and 4 x i picks elements 0, 4 and 8, its
         // diagonal. The translation follows at 228, which is 0x9c + 72. The result is a 3 x 4
         // matrix of floats whose last column is the translation negated.
         for (int i = 0; i < 3; ++i) r.set<double>(44, 0x9c + 8 * (4 * i), 1.0);
         r.set<double>(44, 228, 1.0);
         r.set<double>(44, 236, 2.0);
         r.set<double>(44, 244, 3.0);
       },
       "ExtrinsicMatrix", floats({1, 0, 0, -1, 0, 1, 0, -2, 0, 0, 1, -3})},
      {"4097 keypoints", [](KeyRecord& r) { r.set<std::uint32_t>(27, 0xf0, 4097); }, "Keypoints", Value()},
      {"no keypoints", [](KeyRecord& r) { r.set<std::uint32_t>(27, 0x8, static_cast<std::uint32_t>(-2)); }, "Keypoints",
       [] {
         // Without any keypoint the block is still there, as 48 bytes. The signed field at 0x8 is
         // converted to a double and opens the block.
         platform::Data d(48, 0);
         const double first = -2;
         std::memcpy(d.data(), &first, 8);
         return Value(d);
       }()},
      {"a tone table of 23042 bytes",
       [](KeyRecord& r) { r.set<std::uint16_t>(19, 0, 1); r.set<std::uint16_t>(19, 2, 41); r.set<std::uint16_t>(19, 4, 281);
                          // 41 x 281 entries of two bytes make 23042 bytes, two more than the next
                          // case, which is the largest that passes. The key is left out and the
                          // table is not cut.
                          r.set<std::uint16_t>(19, 23054, 1); },
       "LocalToneMappingTables", Value()},
      {"a tone table of 23040 bytes, unpadded",
       [](KeyRecord& r) { r.set<std::uint16_t>(19, 0, 1); r.set<std::uint16_t>(19, 2, 16); r.set<std::uint16_t>(19, 4, 80);
                          // 16 x 80 x 9 entries of two bytes make exactly 23040. The table begins
                          // at byte 6 of the descriptor, and the 3 in its last byte shows that the
                          // copy reaches the end.
                          r.set<std::uint16_t>(19, 23054, 9); r.set<std::uint16_t>(19, 23056, 5); r.set<std::uint8_t>(19, 0x6 + 23039, 3); },
       "LocalToneMappingTables",
       [] {
         platform::Data d(18 + 23040, 0);
         // The 18-byte head repeats the grid and the table count and adds 288, the bytes in one
         // row: 16 x 9 x 2. The table follows without a gap.
         const std::uint16_t head[9] = {1, 16, 80, 288, 9, 0, 0, 0, 0};
         std::memcpy(d.data(), head, 18);
         d.back() = 3;
         return Value(d);
       }()},
      {"a 255 x 255 metering grid, cut to 32 x 16",
       [](KeyRecord& r) { r.set<std::uint16_t>(2, 10, 1); r.set<std::uint8_t>(2, 0x250, 255); r.set<std::uint8_t>(2, 0x251, 255);
                          // The descriptor claims 255 in both directions, far more than the table
                          // holds. The size is limited to 32 x 16 values of two bytes, 1024 bytes,
                          // and the key is still delivered.
                          r.set<std::uint16_t>(2, 0x252, 1); },
       "ExposureMatrix", Value(platform::Data(32 * 16 * 2, 0))},
      {"the green histogram of an RGGB source",
       [](KeyRecord& r) { r.set<std::uint8_t>(1, 8, 1); r.set<std::uint8_t>(1, 0x40c, 9); }, "GreenRedChannelHistogram",
       [] { platform::Data d(1024, 0); d[0] = 9; return Value(d); }()},
      {"the green histogram of an RGBY source, under its own key",
       [](KeyRecord& r) { r.set<std::uint8_t>(1, 8, 1); r.set<std::uint8_t>(1, 9, 1); }, "GreenRedChannelHistogram", Value()},
      {"the practical focal length: the last of three sources",
       [](KeyRecord& r) { r.set<std::int32_t>(0, 592, 1); r.set<std::int32_t>(0, 528, 65536); r.set<std::uint16_t>(44, 2, 1);
                          // All three sources are filled, with 65536 (1.0 at 16 fractional bits),
                          // 3.5 and 4.25. Only the last one, from descriptor 48, may show.
                          r.set<double>(44, 108, 3.5); r.set<double>(48, 0, 4.25); },
       "PracticalFocalLength", Value(4.25f)},
      {"the optical centre: the depth engine's over the distortion block's",
       [](KeyRecord& r) { r.set<std::int32_t>(30, 32, 500000); r.set<std::uint16_t>(44, 2, 1); r.set<double>(44, 116, 320.5);
                          // Writing 0 into the offset table removes descriptor 48, so that it
                          // cannot supply the centre itself and the choice is between the other
                          // two sources. The distortion block counts in millionths: its 500000 is
                          // the 0.5 of the next case.
                          r.set<double>(44, 124, 240.5); put<std::uint32_t>(r.bytes, 20 + 4 * 48, 0); },
       "OpticalCentre", Value(platform::Dictionary{{"X", 320.5}, {"Y", 240.5}})},
      {"the optical centre of the distortion block alone",
       [](KeyRecord& r) { r.set<std::int32_t>(30, 32, 500000); put<std::uint32_t>(r.bytes, 20 + 4 * 48, 0); },
       "OpticalCentre", Value(platform::Dictionary{{"X", 0.5}, {"Y", 0.0}})},
      {"the photometer's two signals",
       [](KeyRecord& r) { r.set<std::uint16_t>(2, 1984, 2); r.set<std::uint32_t>(2, 1968, 100u << 16); r.set<std::uint16_t>(2, 1976, 80);
                          // Frequencies have 16 fractional bits, so 120 is stored shifted left by
                          // 16; confidences are plain integers. The following case has a state of
                          // 9, which is reported as status 0 with two zero signals, not as a
                          // missing key.
                          r.set<std::uint32_t>(2, 1972, 120u << 16); r.set<std::uint16_t>(2, 1978, 5); },
       "PhotometerInformation",
       Value(platform::Dictionary{{"Status", 2},
                                  {"DetectedSignals", platform::Array{platform::Dictionary{{"Frequency", 100.0}, {"Confidence", 80.0}},
                                                                      platform::Dictionary{{"Frequency", 120.0}, {"Confidence", 5.0}}}}})},
      {"a photometer state out of range", [](KeyRecord& r) { r.set<std::uint16_t>(2, 1984, 9); }, "PhotometerInformation",
       Value(platform::Dictionary{{"Status", 0},
                                  {"DetectedSignals", platform::Array{platform::Dictionary{{"Frequency", 0.0}, {"Confidence", 0.0}},
                                                                      platform::Dictionary{{"Frequency", 0.0}, {"Confidence", 0.0}}}}})},
      {"the focus regions, empty ones skipped",
       [](KeyRecord& r) { r.set<std::uint16_t>(3, 0xd24 + 8 + 0, 250); r.set<std::uint16_t>(3, 0xd24 + 8 + 4, 500);
                          // Regions are 8 bytes with their fields in thousandths: 250, 500 and 100
                          // become 0.25, 0.5 and 0.1. The next region has a width of 300 but no
                          // height, so it counts as empty and is skipped.
                          r.set<std::uint16_t>(3, 0xd24 + 8 + 6, 100); r.set<std::uint16_t>(3, 0xd24 + 16 + 4, 300); },
       "FocusRegion", Value(platform::Array{Rect{{"X", 0.25}, {"Y", 0.0}, {"Width", 0.5}, {"Height", 0.1}}})},
      {"the noise reduction of use case 1",
       [](KeyRecord& r) { r.set<std::uint8_t>(7, 0xf3, 1); r.set<std::int32_t>(7, 0xf4 + 16, 1); }, "MultiBandNoiseReductionEnabled",
       Value(true)},
      {"a noise-reduction use case past the three", [](KeyRecord& r) { r.set<std::uint8_t>(7, 0xf3, 3); },
       "MultiBandNoiseReductionEnabled", Value()},
      {"the average tone curve only for a flash capture",
       [](KeyRecord& r) { r.set<std::uint16_t>(8, 0x282 + 64, 77); }, "AverageLocalToneMapping", Value()},
      {"the user's attention, bit 17", [](KeyRecord& r) { r.set<std::uint32_t>(40, 0, 1u << 17); }, "IsUserEngaged", Value(true)},
      {"the secondary camera without valid data", [](KeyRecord& r) { r.set<std::int32_t>(34, 72, 1); },
       "SynchronizedStreamsSecondaryMetadata", Value()},
      {"a depth crop over a raw size of 0", [](KeyRecord& r) { r.set<std::uint16_t>(30, 12, 8); }, "DepthEngineInputCropRectangle",
       Value()},
  };
  for (const Case& c : cases) {
    // A new record per row: the settings of one case would otherwise satisfy or block the
    // conditions of another.
    KeyRecord r;
    c.set(r);
    const auto d = r.keys({}, c.options);
    if (c.expected.isNull()) {
      EXPECT_FALSE(d.contains(c.key)) << c.what;
    } else {
      EXPECT_EQ(d.get(c.key), c.expected) << c.what;
    }
  }

  // The secondary camera's dictionary: its gains, focus, infrared source, no focus region
  // type when none is set and no hall means with the stabiliser off.
  KeyRecord r;
  r.set<std::uint16_t>(34, 0, 1);
  r.set<std::uint16_t>(34, 44, 300);
  r.set<std::int32_t>(34, 72, 1);
  r.set<std::int32_t>(34, 52, 20000);
  r.set<std::uint16_t>(34, 0x84, 4096);
  r.set<std::int32_t>(34, 0x58, -1);
  r.set<std::int32_t>(34, 0x80, 4);
  // The dictionary is kept in a variable because secondary points into it; taking the pointer from
  // a temporary would leave it dangling.
  const auto withSecondary = r.keys();
  const auto* secondary = withSecondary.get("SynchronizedStreamsSecondaryMetadata").asDictionary();
  ASSERT_TRUE(secondary);
  EXPECT_EQ(secondary->get("AGC"), Value(300));
  EXPECT_EQ(secondary->get("FocusStatus"), Value(3));
  EXPECT_EQ(secondary->get("ExposureTime"), Value(0.02));
  EXPECT_EQ(secondary->get("InfraredLightSource"), Value(1));
  EXPECT_FALSE(secondary->contains("FocusRegionType"));
  EXPECT_FALSE(secondary->contains("StabiliserHallDataAverageDisplacementX"));
  EXPECT_FALSE(secondary->contains("ExposureBias")) << "no logarithm of a zero bias";

  // A flash capture brings the average tone curve: 33 entries.
  r.set<std::uint8_t>(0, 42, 1);
  // The curve is 16-bit values from 0x282, so byte 64 is index 32, the last of the 33. Finding 77
  // at the back shows that the count and the element width are both right.
  r.set<std::uint16_t>(8, 0x282 + 64, 77);
  const auto withCurve = r.keys();
  const auto* curve = withCurve.get("AverageLocalToneMapping").asArray();
  ASSERT_TRUE(curve);
  ASSERT_EQ(curve->size(), 33u);
  EXPECT_EQ(curve->back(), Value(77));
}

// The derived exposure values: ISO from the gains and the base, the brightness value from
// the scene's brightness, and nothing from a zero gain.
TEST(J58ISPCaptureKeysTest, TheDerivedExposureValuesFollowTheirFormulas) {
  // The total gain of 2 times the base of 50 gives ISO 100. The brightness argument starts from
  // 1000 / (0.01 x 2 x 100) = 500, and log2(500 / 67.2) is about 2.9.
  const auto p = CalculateAdditionalMetadataParameters(0, 1920, 1080, 3840, 2160, false, 1000, 512, 0.01, 2, 1, 0.5, 100, 256,
                                                       256, 50, 256);
  // G = 256 x (256 x 512 / 256 / 256) / 256 = 2.
  EXPECT_DOUBLE_EQ(p.isoSpeedRating, 100);
  EXPECT_DOUBLE_EQ(p.brightnessValue, std::log2(1000 / (0.01 * 2 * 100) / 67.2));
  // At a gain of 512 the read noise lies between the two given figures: (1536 x 1 + 2048 x 0.5) /
  // 3584, about 0.71.
  const double noise = ((2048 - 512) * 1 + (8 * 512 - 2048) * 0.5) / (7 * 512.0);
  // 250 is the signal: 1000 divided by the analogue gain of 512 / 256 = 2 and by 2 again. The
  // noise under the root is the signal itself plus the square of the read noise.
  const double w = std::log10(250 / std::sqrt(250 + noise * noise));
  EXPECT_DOUBLE_EQ(p.normalisedSnr, 20 * w);
  // Subtracting 20 log10(0.5) raises the plain ratio by about 6 dB over the normalised one.
  EXPECT_DOUBLE_EQ(p.snr, 20 * w - 20 * std::log10(0.5));

  // The read noise: the unity-gain figure below an analogue gain of 256, the gain-8 figure
  // above 2048, and between them a blend that meets both ends.
  const std::pair<double, double> noiseAtGain[] = {{128, 1}, {255, 1}, {256, 1}, {1024, 4096.0 / 7168}, {2048, 0.5}, {4096, 0.5}};
  for (const auto& [gain, expected] : noiseAtGain) {
    const auto q = CalculateAdditionalMetadataParameters(0, 1920, 1080, 3840, 2160, false, 1000, gain, 0.01, 2, 1, 0.5, 100,
                                                         256, 256, 50, 256);
    const double signal = 1000 / (gain / 256) / 2;
    EXPECT_NEAR(q.normalisedSnr, 20 * std::log10(signal / std::sqrt(signal + expected * expected)), 1e-9) << gain;
  }

  KeyRecord r;
  r.set<std::uint32_t>(0, 360, 50);         // ISOBase
  r.set<std::uint16_t>(0, 388, 256);        // rangeExpansionGain
  r.set<std::uint16_t>(2, 4, 512);          // aeAGC
  r.set<std::uint16_t>(2, 6, 256);          // ispDGain
  r.set<std::uint16_t>(2, 8, 256);          // sensorDGain
  auto d = r.keys();
  // The gains multiply to 2 as in the direct call above, and with a base of 50 the rating is again
  // 100, now read from the record's fields.
  EXPECT_EQ(d.get("ISOSpeedRating"), platform::Value(100.0));
  EXPECT_FALSE(d.contains("BrightnessValue")) << "only with fresh exposure statistics";
  // The range expansion gain is a divisor. With 0 the result would be infinite, so the key is left
  // out.
  r.set<std::uint16_t>(0, 388, 0);
  EXPECT_FALSE(r.keys().contains("ISOSpeedRating")) << "a zero range expansion gives no number";
}

// The stabiliser and motion samples reach the client in host time, through a copy: the
// buffer keeps the firmware's stamps and two builds agree.
TEST(J58ISPCaptureKeysTest, MotionAndHallBlocksCarryHostTimesAndTheRecordStaysAsWritten) {
  KeyRecord r;
  r.set<std::uint16_t>(13, 2, 1);                               // one stabiliser sample
  r.set<std::uint16_t>(13, 4, 1);                               // one motion sample
  r.set<std::uint64_t>(13, 0x8, 24000000ull * 100);             // its counter time
  r.set<std::uint64_t>(13, 0x8 + 24, 0x1122334455667788ull);    // its position
  r.set<std::uint64_t>(13, 0x47c0, 24000000ull * 100);
  r.set<std::uint64_t>(13, 0x47c0 + 8, 1500000);                // coprocessor microseconds
  r.set<std::uint16_t>(13, 0x47c0 + 18, 0xBEEF);
  r.set<std::uint32_t>(13, 0x47c0 + 44, 0xCAFE);
  const auto before = r.bytes;
  // The samples are stamped one second of ticks before this pair, so their host time is 499 s.
  const J58ISPCameraTimeStruct cameraTime{500000000000ull, 24000000ull * 101, 0};
  // Pairs the coprocessor's microsecond clock with host nanoseconds: 1000000 there is 2 s here.
  // The sample at 1500000 is 0.5 s later, so it lands at 2.5 s.
  const J58ISPPembleTimeSyncInfoStruct sync{1000000, 2000000000ull};
  J58ISPMetaDataOptionsStruct options;
  options.hallData = 1;
  options.motionData = 1;
  options.rawMotion = 1;
  J58ISPFrameMetadata record(r.bytes.data(), r.bytes.size());
  const CaptureKeyInputs inputs{.timeSync = &sync};
  const auto d = CaptureDictionary(record, nullptr, 0, 1e9 / 24e6, &cameraTime, options, inputs);
  auto u64 = [](const platform::Data* b, std::size_t at) { std::uint64_t v = 0; std::memcpy(&v, b->data() + at, 8); return v; };
  const platform::Data* hall = d.get("StabiliserHallData").asData();
  ASSERT_TRUE(hall);
  // 24 bytes are an 8-byte head and one sample of 16: the converted time and the position, which
  // passes through unchanged.
  ASSERT_EQ(hall->size(), 24u);
  // The head is two 32-bit words, 0 and the count of 1. Read as one little-endian 64-bit number
  // the count falls in the upper half.
  EXPECT_EQ(u64(hall, 0), 1ull << 32) << "zero, then the count";
  EXPECT_EQ(u64(hall, 8), 499000000000ull);
  EXPECT_EQ(u64(hall, 16), 0x1122334455667788ull);
  const platform::Data* motion = d.get("SignalProcessorMotionData").asData();
  ASSERT_TRUE(motion);
  // One sample of 100 bytes shrinks to 40 behind the 8-byte head. The two marker values check that
  // the fields taken from bytes 18 and 44 of the sample arrive at bytes 16 and 44 of the block.
  ASSERT_EQ(motion->size(), 48u);
  EXPECT_EQ(u64(motion, 8), 2500000000ull) << "the coprocessor's 0.5 s after its sync, in host nanoseconds";
  EXPECT_EQ((*motion)[16] | (*motion)[17] << 8, 0xBEEF);
  EXPECT_EQ((*motion)[44] | (*motion)[45] << 8, 0xCAFE);
  const platform::Data* raw = d.get("MotionDataFromTheSignalProcessor").asData();
  ASSERT_TRUE(raw);
  EXPECT_EQ(u64(raw, 0x8), 499000000000ull) << "the whole block converted too";
  EXPECT_EQ(r.bytes, before) << "the record is read-only";
  // If the conversion wrote into the record, the second build would convert times that are host
  // times already, and the two dictionaries would differ.
  EXPECT_EQ(CaptureDictionary(record, nullptr, 0, 1e9 / 24e6, &cameraTime, options, inputs), d) << "a second build agrees";

  // Without camera time nothing is converted; a selection without these keys converts nothing.
  const auto cold = CaptureDictionary(record, nullptr, 0, 1e9 / 24e6, nullptr, options, inputs);
  // Without a clock pair the key still appears, but its stamp remains in counter ticks. A consumer
  // cannot tell this from the value itself.
  EXPECT_EQ(u64(cold.get("StabiliserHallData").asData(), 8), 24000000ull * 100);
}

// One line per leaf, in the dictionary's own order: its path, its type and its value (doubles
// to the last bit, byte blocks by length and a checksum), so that a change of a key, its
// place, its type or its value shows.
void describeLeaves(const platform::Value& value, const std::string& path, std::string& out) {
  char text[64];
  if (const auto* d = value.asDictionary()) {
    for (const auto& [key, v] : *d) describeLeaves(v, path + "/" + key, out);
    return;
  }
  if (const auto* a = value.asArray()) {
    for (std::size_t i = 0; i < a->size(); ++i) describeLeaves((*a)[i], path + "[" + std::to_string(i) + "]", out);
    return;
  }
  out += path + " " + platform::valueTypeName(value.type()) + " ";
  if (const auto* bytes = value.asData()) {
    std::uint64_t sum = 1469598103934665603ull;
    // Each byte is folded in by xor and then a multiplication that wraps at 64 bits, so the sum
    // depends on the order of the bytes as well as their values. Changing either constant
    // invalidates the checksums in the golden file.
    for (std::uint8_t b : *bytes) sum = (sum ^ b) * 1099511628211ull;
    std::snprintf(text, sizeof(text), "%zu %016llx", bytes->size(), static_cast<unsigned long long>(sum));
    out += text;
  } else if (value.type() == platform::ValueType::Double) {
    // Hexadecimal floating point writes the exact binary value, so a difference in the last bit,
    // which a decimal rendering could round away, changes the line.
    std::snprintf(text, sizeof(text), "%a", value.doubleValue());
    out += text;
  } else {
    out += value.description();
  }
  out += "\n";
}

// A record whose every descriptor is filled with a pattern of small numbers, with faces,
// the clocks, the optics and every option: nearly every key of the table is made, and the
// whole dictionary, order included, equals the golden file, and a second build agrees.
TEST(J58ISPCaptureKeysTest, APatternedFramesWholeDictionaryEqualsTheGoldenFile) {
  KeyRecord r;
  // Starting at 256 leaves the header and the offset table intact. The values run from 0 to 60,
  // for example (256 x 37 + 11) % 61 = 28 at the first byte, so neighbouring bytes differ and a
  // field read one byte off gives another number.
  for (std::size_t i = 256; i < r.bytes.size(); ++i) r.bytes[i] = static_cast<std::uint8_t>((i * 37 + 11) % 61);
  put<std::uint32_t>(r.bytes, 12, 41);  // the frame's number
  r.set<std::uint16_t>(35, 4, 3);       // three face rectangles of the second detector, not thousands
  const auto faces = faceRecord(3, 3);
  const J58ISPCameraTimeStruct cameraTime{500000000000ull, 24000000ull * 101, 0};
  const J58ISPPembleTimeSyncInfoStruct sync{1000000, 2000000000ull};
  J58ISPCameraOpticalModuleStruct optics;
  // Eight different values, 1.5 to 8.5, so that two optics fields exchanged with each other would
  // show in the golden text.
  for (int i = 0; i < 8; ++i) optics.values[i] = 1.5 + i;
  // Inputs hold pointers to this value, the optics and the sync pair. They are named locals
  // because they have to outlive both builds below.
  const platform::Value presentation(platform::Dictionary{{"value", 499000000000ull}, {"timescale", 1000000000}});
  J58ISPMetaDataOptionsStruct options;
  options.rawMetadata = options.focusScores = options.motionData = options.hallData = 1;
  options.rawMotion = options.stabiliser = options.cleanedBuffer = 1;
  const CaptureKeyInputs inputs{.optics = &optics,
                                .internalClient = true,
                                .timeSync = &sync,
                                .imageWidth = 1920,
                                .imageHeight = 1080,
                                .presentationTime = &presentation};
  J58ISPFrameMetadata record(r.bytes.data(), r.bytes.size());
  const auto d = CaptureDictionary(record, faces.data(), faces.size(), 1e9 / 24e6, &cameraTime, options, inputs);
  std::string leaves;
  describeLeaves(platform::Value(d), "", leaves);
  const std::filesystem::path golden = std::filesystem::path(TEST_DATA_DIR) / "capture-dictionary.golden.txt";
  // As with the metadata dump, setting UPDATE_GOLDEN replaces the expectation by the current
  // output before it is compared.
  if (std::getenv("UPDATE_GOLDEN")) std::ofstream(golden) << leaves;
  EXPECT_EQ(leaves, readFile(golden));
  EXPECT_GT(d.size(), 150u);
  EXPECT_EQ(CaptureDictionary(record, faces.data(), faces.size(), 1e9 / 24e6, &cameraTime, options, inputs), d);
  // Every key is found by name, as consumers look them up.
  for (const auto& [key, value] : d) EXPECT_EQ(d.get(key), value) << key;
}

// The options dictionary picks the keys and the attachments; the raw buffers leave the
// frame unless the driver's attachment is asked for, and a frame handed on with it still
// builds.
TEST(J58ISPCaptureKeysTest, TheOptionsDictionaryChoosesKeysAndAttachments) {
  namespace camera = platform::camera;
  auto r = fixtureRecord();
  // Builds a frame the way the driver hands it over: the record sits in a one-row, 8-bit surface
  // attached under the raw-metadata key. The surface is returned too, so a test can attach it
  // elsewhere or compare identities.
  auto makeFrame = [&] {
    auto metadata = SurfaceBuffer::create({static_cast<int>(r.size()), 1, 0, 0, camera::kPixelFormatL008, 16, 16});
    auto frame = SurfaceBuffer::create({64, 64, 0, 0, camera::kPixelFormatL008, 16, 16});
    // EXPECT is used because this lambda returns a value, and ASSERT macros compile only in
    // functions returning void.
    EXPECT_TRUE(metadata && frame);
    metadata->lockBaseAddress();
    // Copies no more than either side holds, as the surface's data size need not equal the
    // record's.
    std::memcpy(metadata->baseAddress(), r.data(), std::min(r.size(), metadata->dataSize()));
    metadata->unlockBaseAddress();
    frame->setAttachment(kRawMetaDataKey, metadata, camera::Propagate::Yes);
    return std::pair(frame, metadata);
  };
  auto [plain, plainMeta] = makeFrame();
  auto second = SurfaceBuffer::create({64, 64, 0, 0, camera::kPixelFormatL008, 16, 16});
  // Both frames carry the same record buffer. One call has to write the dictionary to both and
  // take the raw buffer off both.
  second->setAttachment(kRawMetaDataKey, plainMeta, camera::Propagate::Yes);
  ASSERT_EQ(GenerateAndAttachVistaluneMetaDataDictionary(*plain, {}, 1, nullptr, second.get(), nullptr), 0u);
  EXPECT_TRUE(plain->valueAttachment(kMetadataDictionaryKey));
  EXPECT_TRUE(second->valueAttachment(kMetadataDictionaryKey));
  EXPECT_FALSE(plain->bufferAttachment(kRawMetaDataKey));
  EXPECT_FALSE(second->bufferAttachment(kRawMetaDataKey));
  // The first call removed the raw record from the frame, so a second one finds nothing to build
  // from and says so with an error code.
  EXPECT_EQ(GenerateAndAttachVistaluneMetaDataDictionary(*plain, {}, 1, nullptr, nullptr, nullptr), 0xE00002D9u);

  platform::Dictionary choice{{kSelectedMetadataKeysOption, platform::Array{"ColorTemperature", "AGC"}},
                              {kSelectedAttachmentKeysOption, platform::Array{kDriverMetadataDictionaryKey}}};
  J58ISPMetaDataOptionsStruct options;
  // The options hold a pointer to choice, so the change made to choice further down takes effect
  // without setting the options again.
  options.dictionary = &choice;
  auto [driver, driverMeta] = makeFrame();
  ASSERT_EQ(GenerateAndAttachVistaluneMetaDataDictionary(*driver, options, 1, nullptr, nullptr, nullptr), 0u);
  EXPECT_FALSE(driver->valueAttachment(kMetadataDictionaryKey)) << "only what the client named";
  // The very same buffer is now found under the driver's key: it was handed on, not copied.
  EXPECT_EQ(driver->bufferAttachment(kDriverMetadataDictionaryKey), driverMeta);
  choice.set(kSelectedAttachmentKeysOption, platform::Array{kMetadataDictionaryKey});
  // The second build runs on a frame that has been through one already. It succeeds because the
  // driver's attachment kept the record on the frame, unlike the plain frame above.
  ASSERT_EQ(GenerateAndAttachVistaluneMetaDataDictionary(*driver, options, 1, nullptr, nullptr, nullptr), 0u);
  const auto* d = driver->valueAttachment(kMetadataDictionaryKey)->asDictionary();
  ASSERT_TRUE(d);
  // The selected keys appear in the order the client listed them.
  EXPECT_EQ(d->keys(), (std::vector<std::string>{"ColorTemperature", "AGC"}));
}

// A dictionary build is bracketed by its trace points, as debug lines; below debug level
// nothing is written.
TEST(J58ISPTraceTest, ADictionaryBuildWritesItsStartAndEndTraceLinesAtDebugLevel) {
  namespace log = platform::log;
  // The minimum level is global to the process, so it is remembered here and restored at the end;
  // later tests would otherwise run at the level set last.
  const log::Level before = log::minimumLevel();
  auto r = fixtureRecord();
  // The assertion inside returns from the lambda only. The test body goes on, reaches the end and
  // restores the log level.
  auto buildOne = [&] {
    auto metadata = SurfaceBuffer::create({static_cast<int>(r.size()), 1, 0, 0, platform::camera::kPixelFormatL008, 16, 16});
    auto frame = SurfaceBuffer::create({64, 64, 0, 0, platform::camera::kPixelFormatL008, 16, 16});
    ASSERT_TRUE(metadata && frame);
    metadata->lockBaseAddress();
    std::memcpy(metadata->baseAddress(), r.data(), std::min(r.size(), metadata->dataSize()));
    metadata->unlockBaseAddress();
    frame->setAttachment(kRawMetaDataKey, metadata, platform::camera::Propagate::Yes);
    EXPECT_EQ(GenerateAndAttachVistaluneMetaDataDictionary(*frame, {}, 1, nullptr, nullptr, nullptr), 0u);
    EXPECT_TRUE(frame->valueAttachment(kMetadataDictionaryKey));
  };
  {
    log::setMinimumLevel(log::Level::Debug);
    log::CaptureSink capture;
    buildOne();
    const auto messages = capture.messages();
    // Start and end have consecutive codes, and their four arguments are all 0 for this build.
    // Only the presence of both lines is checked, not their order.
    EXPECT_NE(std::find(messages.begin(), messages.end(), "trace 0x31A02011 0 0 0 0"), messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(), "trace 0x31A02012 0 0 0 0"), messages.end());
  }
  {
    log::setMinimumLevel(log::Level::Info);
    log::CaptureSink capture;
    buildOne();
    // The list has to be completely empty: at Info level a successful build writes no line of its
    // own either.
    EXPECT_TRUE(capture.messages().empty());
  }
  log::setMinimumLevel(before);
}

// scipy's bilinear interpolation of the NVM at the grid points, then the gains toward the
// ideal fall-off, against the device layer's computation.
TEST(J58ISPLensShadingTest, GainsFromTheNvmEqualScipysBilinearInterpolation) {
  const std::uint32_t nx = 9, ny = 7;
  std::vector<std::uint8_t> planes(4 * nx * ny);
  float nodeX[kNvmMaxNodesX] = {}, nodeY[kNvmMaxNodesY] = {};
  // Node positions are fractions from 0 to 1, evenly spaced here. The arrays have their maximum
  // length and the entries past nx and ny stay 0.
  for (std::uint32_t i = 0; i < nx; ++i) nodeX[i] = static_cast<float>(i) / (nx - 1);
  for (std::uint32_t i = 0; i < ny; ++i) nodeY[i] = static_cast<float>(i) / (ny - 1);
  // The samples lie between 150 and 249, never 0, which matters because the gain divides by them.
  for (std::size_t i = 0; i < planes.size(); ++i) planes[i] = static_cast<std::uint8_t>(150 + (i * 37) % 100);
  // The grid spans half the image in each direction: 16 steps of 126 make 2016 and 12 steps make
  // 1512, so its last points fall on the edge of the area.
  const std::uint16_t width = 4032, height = 3024, countX = 17, countY = 13;
  std::vector<std::uint8_t> record(kLscGainTableOffset + 4u * countX * countY * 2, 0);
  put<std::uint16_t>(record, 14, width);
  put<std::uint16_t>(record, 16, height);
  for (int c = 0; c < 4; ++c) {
    // Each channel has an 18-byte block from byte 18: the grid spacing at +2 and +4, the index of
    // its first gain at +6, and the grid's columns and rows at +14 and +16. The index counts
    // 16-bit entries, so channel 1 starts at 17 x 13 = 221.
    const std::size_t d = 18 + 18 * c;
    put<std::uint16_t>(record, d + 2, 126);
    put<std::uint16_t>(record, d + 4, 126);
    put<std::uint16_t>(record, d + 6, static_cast<std::uint16_t>(c * countX * countY));
    put<std::uint16_t>(record, d + 14, countX);
    put<std::uint16_t>(record, d + 16, countY);
  }
  ASSERT_TRUE(LSCComputeFromNVMOrvek(record.data(), record.size(), planes.data(), nx, ny, 0, 85, nodeX, nodeY));

  char dir[] = "/tmp/lsc-oracle-XXXXXX";
  const std::filesystem::path work = ::mkdtemp(dir);
  const auto script = work / "oracle.py";
  // The script repeats the sizes, the spacing, the percentage and the sample formula of this test
  // as literals; a change on one side must be made on the other. The fourth root of 0.85 makes the
  // cos^4 curve fall to 85 % at the farthest grid point. The file is closed at the end of the
  // statement, before Python opens it.
  std::ofstream(script) << R"(
import numpy as np
from scipy.interpolate import RegularGridInterpolator
nx, ny, hw, hh, cx, cy, sp, pct = 9, 7, 2016, 1512, 17, 13, 126, 85
planes = np.array([150 + (i * 37) % 100 for i in range(4 * nx * ny)], dtype=float).reshape(4, ny, nx) / 250
xs = np.array([np.float32(np.float32(i / (nx - 1)) * np.float32(hw)) for i in range(nx)]).round()
ys = np.array([np.float32(np.float32(i / (ny - 1)) * np.float32(hh)) for i in range(ny)]).round()
px, py = np.arange(cx) * sp, np.arange(cy) * sp
centre_x, centre_y = (hw + 1) // 2, (hh + 1) // 2
gx, gy = np.meshgrid(px, py)
dist = np.hypot(gx - centre_x, gy - centre_y)
k = (pct / 100) ** 0.25
ideal = np.cos(np.arctan(dist * np.tan(np.arccos(k)) / dist.max())) ** 4
for c in range(4):
    f = RegularGridInterpolator((ys, xs), planes[c], method='linear', bounds_error=False, fill_value=None)
    measured = f(np.stack([gy.ravel(), gx.ravel()], axis=1)).reshape(cy, cx)
    print(' '.join(str(int(v)) for v in np.floor(8192 * ideal / measured + 0.5).ravel()))
)";
  // Error output is merged into the pipe, so a failed import or a traceback appears in the
  // assertion message.
  const std::string command = "/usr/bin/python3 " + script.string() + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char line[8192];
  while (std::fgets(line, sizeof(line), pipe)) output += line;
  // pclose returns the exit status, so a script that breaks off is reported here and not as a
  // puzzling difference in the gains.
  ASSERT_EQ(::pclose(pipe), 0) << "the oracle needs python3-numpy and python3-scipy (scripts/bootstrap):\n" << output;
  std::filesystem::remove_all(work);
  std::istringstream in(output);
  int worst = 0;
  // Values are printed channel by channel and row by row, the order of the gain table, so one
  // running index serves both.
  for (std::size_t i = 0; i < 4u * countX * countY; ++i) {
    int expected = 0;
    ASSERT_TRUE(in >> expected) << output;
    std::uint16_t got;
    std::memcpy(&got, record.data() + kLscGainTableOffset + 2 * i, 2);
    worst = std::max(worst, std::abs(got - expected));
  }
  // One step is allowed because the two computations round intermediate values differently.
  EXPECT_LE(worst, 1) << "gains within one step of 1/8192";
  std::uint16_t centre;
  // Byte 18 is the first field of channel 0's block. 8192 stands for a gain of 1, so a larger
  // value shows that the maximum was written back into the record.
  std::memcpy(&centre, record.data() + 18, 2);
  EXPECT_GT(centre, 8192) << "maxGain of GR";
}

// The bicubic path on unevenly spaced nodes: inside, each column and then the row through
// them is a cubic Hermite segment whose slopes are those of the parabola through the
// neighbouring nodes (scipy's CubicHermiteSpline evaluates it); next to the edges the
// bilinear rule (scipy's linear grid interpolation) stands in.
TEST(J58ISPLensShadingTest, BicubicGainsOnUnevenNodesEqualScipysHermiteSegments) {
  const std::uint32_t nx = 9, ny = 7;
  std::vector<std::uint8_t> planes(4 * nx * ny);
  // The spacing varies from 0.1 to 0.15 in x, and more in y. Slopes computed as if the nodes were
  // evenly spaced would therefore miss the reference.
  const float nodeXs[nx] = {0.0f, 0.1f, 0.22f, 0.35f, 0.5f, 0.62f, 0.75f, 0.9f, 1.0f};
  const float nodeYs[ny] = {0.0f, 0.15f, 0.3f, 0.5f, 0.68f, 0.85f, 1.0f};
  float nodeX[kNvmMaxNodesX] = {}, nodeY[kNvmMaxNodesY] = {};
  std::copy(std::begin(nodeXs), std::end(nodeXs), nodeX);
  std::copy(std::begin(nodeYs), std::end(nodeYs), nodeY);
  for (std::size_t i = 0; i < planes.size(); ++i) planes[i] = static_cast<std::uint8_t>(150 + (i * 53) % 100);
  const std::uint16_t width = 4032, height = 3024, countX = 17, countY = 13;
  std::vector<std::uint8_t> record(kLscGainTableOffset + 4u * countX * countY * 2, 0);
  put<std::uint16_t>(record, 14, width);
  put<std::uint16_t>(record, 16, height);
  for (int c = 0; c < 4; ++c) {
    const std::size_t d = 18 + 18 * c;
    put<std::uint16_t>(record, d + 2, 126);
    put<std::uint16_t>(record, d + 4, 126);
    put<std::uint16_t>(record, d + 6, static_cast<std::uint16_t>(c * countX * countY));
    put<std::uint16_t>(record, d + 14, countX);
    put<std::uint16_t>(record, d + 16, countY);
  }
  // Copied before the first computation, so both runs start from the same header and an empty
  // table.
  auto bilinear = record;
  // The seventh argument chooses the method: 1 for bicubic here, 0 for bilinear on the copy.
  ASSERT_TRUE(LSCComputeFromNVMOrvek(record.data(), record.size(), planes.data(), nx, ny, 1, 90, nodeX, nodeY));
  ASSERT_TRUE(LSCComputeFromNVMOrvek(bilinear.data(), bilinear.size(), planes.data(), nx, ny, 0, 90, nodeX, nodeY));
  int apart = 0;
  for (std::size_t i = kLscGainTableOffset; i + 1 < record.size(); i += 2) {
    apart = std::max(apart, std::abs((record[i] | record[i + 1] << 8) - (bilinear[i] | bilinear[i + 1] << 8)));
  }
  // Without this check the comparison below could not tell whether the cubic rule was used at all
  // or the bilinear one stood in everywhere.
  EXPECT_GT(apart, 50) << "the cubic path is taken and differs from the bilinear one";

  char dir[] = "/tmp/lsc-cubic-oracle-XXXXXX";
  const std::filesystem::path work = ::mkdtemp(dir);
  const auto script = work / "oracle.py";
  // A grid point takes the cubic rule only with two nodes on either side in both directions.
  // Column 5, for example, lies at 630 / 2016 = 0.3125, between nodes 2 and 3, and uses nodes 1 to
  // 4. As in the bilinear test, the literals have to follow the C++ values above.
  std::ofstream(script) << R"(
import numpy as np
from scipy.interpolate import RegularGridInterpolator, CubicHermiteSpline
f32 = np.float32
nodeX = np.array([0.0, 0.1, 0.22, 0.35, 0.5, 0.62, 0.75, 0.9, 1.0], dtype=f32)
nodeY = np.array([0.0, 0.15, 0.3, 0.5, 0.68, 0.85, 1.0], dtype=f32)
nx, ny, hw, hh, cx, cy, sp, pct = 9, 7, 2016, 1512, 17, 13, 126, 90
planes = np.array([150 + (i * 53) % 100 for i in range(4 * nx * ny)], dtype=float).reshape(4, ny, nx) / 250
xs = np.array([np.round(f32(nodeX[i] * f32(hw))) for i in range(nx)], dtype=float)
ys = np.array([np.round(f32(nodeY[i] * f32(hh))) for i in range(ny)], dtype=float)
px, py = np.arange(cx) * sp, np.arange(cy) * sp
centre_x, centre_y = (hw + 1) // 2, (hh + 1) // 2
gx, gy = np.meshgrid(px, py)
dist = np.hypot(gx - centre_x, gy - centre_y)
k = (pct / 100) ** 0.25
ideal = np.cos(np.arctan(dist * np.tan(np.arccos(k)) / dist.max())) ** 4
def first_above(v, nodes, half):
    for i, n in enumerate(nodes):
        if v < f32(n * f32(half)):
            return i
    return len(nodes)
def segment(p, q, at):
    d0, d1, d2 = q[1] - q[0], q[2] - q[1], q[3] - q[2]
    m1 = (p[1] - p[0]) / d0 - (p[2] - p[0]) / (d0 + d1) + (p[2] - p[1]) / d1
    m2 = (p[2] - p[1]) / d1 - (p[3] - p[1]) / (d1 + d2) + (p[3] - p[2]) / d2
    return float(CubicHermiteSpline([q[1], q[2]], [p[1], p[2]], [m1, m2])(at))
out = []
for c in range(4):
    linear = RegularGridInterpolator((ys, xs), planes[c], method='linear', bounds_error=False, fill_value=None)
    for y in py:
        for x in px:
            kx, ky = first_above(x, nodeX, hw), first_above(y, nodeY, hh)
            fx, fy = kx - 1, ky - 1
            if kx >= 2 and ky >= 2 and fx <= nx - 3 and fy <= ny - 3:
                qx = [float(nodeX[fx + i]) for i in (-1, 0, 1, 2)]
                qy = [float(nodeY[fy + i]) for i in (-1, 0, 1, 2)]
                cols = [segment([planes[c][fy + j][fx + i] for j in (-1, 0, 1, 2)], qy, y / hh) for i in (-1, 0, 1, 2)]
                measured = segment(cols, qx, x / hw)
            else:
                measured = float(linear([[y, x]])[0])
            out.append(measured)
measured = np.array(out).reshape(4, cy, cx)
print(' '.join(str(int(v)) for v in np.floor(8192 * ideal[None, :, :] / measured + 0.5).ravel()))
)";
  const std::string command = "/usr/bin/python3 " + script.string() + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char line[65536];
  while (std::fgets(line, sizeof(line), pipe)) output += line;
  ASSERT_EQ(::pclose(pipe), 0) << "the oracle needs python3-numpy and python3-scipy (scripts/bootstrap):\n" << output;
  std::filesystem::remove_all(work);
  std::istringstream in(output);
  int worst = 0;
  for (std::size_t i = 0; i < 4u * countX * countY; ++i) {
    int expected = 0;
    ASSERT_TRUE(in >> expected) << output;
    std::uint16_t got;
    std::memcpy(&got, record.data() + kLscGainTableOffset + 2 * i, 2);
    worst = std::max(worst, std::abs(got - expected));
  }
  EXPECT_LE(worst, 1) << "gains within one step of 1/8192";
}

TEST(J58ISPLensShadingTest, GridsThatDoNotFitLeaveTheRecordUnchanged) {
  // Room for four channels of ten gains, 5 columns by 2 rows, and not one entry more.
  std::vector<std::uint8_t> record(kLscGainTableOffset + 4 * 10 * 2, 0);
  for (int c = 0; c < 4; ++c) {
    put<std::uint16_t>(record, 18 + 18 * c + 6, static_cast<std::uint16_t>(c * 10));
    put<std::uint16_t>(record, 18 + 18 * c + 14, 5);
    put<std::uint16_t>(record, 18 + 18 * c + 16, 2);
  }
  put<std::uint16_t>(record, 14, 100);
  put<std::uint16_t>(record, 16, 100);
  const float nodes[kNvmMaxNodesX] = {0, 0.5f, 1};
  std::vector<std::uint8_t> planes(4 * 3 * 3, 200);
  auto tooBig = record;
  // The last channel now wants 15 gains from index 30 and would end at 45, past the table's 40.
  // The first three channels still fit, so the refusal has to come before any of them is written.
  put<std::uint16_t>(tooBig, 18 + 18 * 3 + 16, 3);  // GB's grid runs past the table
  const auto before = tooBig;
  EXPECT_FALSE(LSCComputeFromNVMOrvek(tooBig.data(), tooBig.size(), planes.data(), 3, 3, 0, 90, nodes, nodes));
  EXPECT_FALSE(LSCFlipOrvek(tooBig.data(), tooBig.size()));
  EXPECT_FALSE(LSCAverageGreenOrvek(tooBig.data(), tooBig.size()));
  // A single comparison after all three calls: none of them may have changed a byte.
  EXPECT_EQ(tooBig, before);
  EXPECT_FALSE(LSCComputeFromNVMOrvek(record.data(), record.size(), planes.data(), 16, 3, 0, 90, nodes, nodes)) << "16 columns";
  EXPECT_FALSE(LSCComputeFromNVMOrvek(record.data(), 40, planes.data(), 3, 3, 0, 90, nodes, nodes)) << "a short command";
  // Unity gains for mode 2 need no NVM; flipping twice restores the table.
  ASSERT_TRUE(LSCComputeFromNVMOrvek(record.data(), record.size(), nullptr, 0, 0, 2, 90, nodes, nodes));
  std::uint16_t g;
  std::memcpy(&g, record.data() + kLscGainTableOffset + 2 * 7, 2);
  EXPECT_EQ(g, 8192);
  // Marks the first gain of channel 0. After the flip it is found at index 9, the last of the 5 x
  // 2 grid, so both columns and rows are reversed.
  put<std::uint16_t>(record, kLscGainTableOffset, 1);
  auto flipped = record;
  ASSERT_TRUE(LSCFlipOrvek(flipped.data(), flipped.size()));
  std::memcpy(&g, flipped.data() + kLscGainTableOffset + 2 * 9, 2);
  EXPECT_EQ(g, 1);
  ASSERT_TRUE(LSCFlipOrvek(flipped.data(), flipped.size()));
  EXPECT_EQ(flipped, record);
}

// The arguments are the distance, the farthest distance and the percentage. The centre is 1, and
// at the farthest point the curve meets the percentage itself, which is what the gains are
// computed toward.
TEST(J58ISPLensShadingTest, TheIdealFalloffKeepsItsPercentageAtTheFarthestPoint) {
  EXPECT_DOUBLE_EQ(lscIdealFalloff(0, 100, 85), 1.0);
  EXPECT_NEAR(lscIdealFalloff(100, 100, 85), 0.85, 1e-12);
  EXPECT_NEAR(lscIdealFalloff(100, 100, 70), 0.70, 1e-12);
}

TEST(J58ISPTestPatternTest, PackedBarsFillThreeBandsAndFourStripsAndLeaveTheRest) {
  const int width = 1920, height = 1080;
  const std::size_t row = width * 2;
  // The frame is filled with 0x55 first, so rows the pattern must not reach can be recognised
  // afterwards.
  std::vector<std::uint8_t> frame(row * height, 0x55);
  InsertTestPattern(frame.data(), width, height, row, true, false);
  // One word is four bytes in the order Y, Cb, Y, Cr and covers two pixels, so a row of 1920
  // pixels has 960 words, numbered 0 to 959.
  const auto word = [&](int y, int j) { return std::vector<int>{frame[y * row + 4 * j], frame[y * row + 4 * j + 1], frame[y * row + 4 * j + 2], frame[y * row + 4 * j + 3]}; };
  // A band is 1080 / 24 = 45 rows high: rows 0 to 44 are the first, row 45 starts the second, and
  // row 90 starts the strips.
  for (int y : {0, 44}) EXPECT_EQ(word(y, 0), (std::vector<int>{235, 128, 235, 128})) << y;
  EXPECT_EQ(word(45, 0), (std::vector<int>{180, 128, 180, 128})) << "the 75 % band";
  const BarValue* bars = colourBars(true, false, true);
  for (int bar = 0; bar < 8; ++bar) {
    // Eight bars share 960 words, 120 each; the middle of a bar is sampled, away from its edges.
    const int j = bar * 120 + 60;
    EXPECT_EQ(word(0, j), (std::vector<int>{bars[bar].y, bars[bar].cb, bars[bar].y, bars[bar].cr})) << bar;
  }
  // The ramp runs over the video range, from 16 to 235. The full-range frame below runs from 0 to
  // 255.
  EXPECT_EQ(word(90, 0)[0], 16);
  EXPECT_EQ(word(90, 959)[0], 235);
  EXPECT_EQ(word(135, 959), (std::vector<int>{235, 128, 235, 128})) << "the white ramp's end";
  EXPECT_EQ(word(222, 959)[0], bars[6].y) << "the blue strip ends at row 222";
  EXPECT_EQ(frame[223 * row], 0x55) << "row 223 is untouched";
  std::vector<std::uint8_t> full(row * height, 0);
  InsertTestPattern(full.data(), width, height, row, false, true);
  EXPECT_EQ(full[90 * row], 0);
  EXPECT_EQ(full[90 * row + 4 * 959], 255);
  EXPECT_EQ(full[0], 255) << "SMPTE 170M full-range white";
  // A null frame is accepted and nothing is drawn; reaching the end of the test is the check.
  InsertTestPattern(nullptr, width, height, row, true, false);
}

TEST(J58ISPTestPatternTest, BiPlanarBarsPutTheirPairsInTheChromaPlane) {
  const int width = 64, height = 48;
  // The chroma plane has half the rows, each as wide in bytes as a luma row, because its samples
  // are interleaved Cb and Cr pairs.
  std::vector<std::uint8_t> luma(width * height, 1), chroma(width * height / 2, 1);
  InsertTestPattern_YCbCr_420_Y_UV(luma.data(), chroma.data(), width, height, width, width, true, false);
  const BarValue* bars = colourBars(true, false, true);
  for (int bar = 0; bar < 8; ++bar) {
    // Bars are 8 pixels wide. The even position is a Cb byte and the next one its Cr, so one x
    // serves for both planes.
    const int x = bar * 8 + 2;
    EXPECT_EQ(luma[x], bars[bar].y);
    EXPECT_EQ(luma[width + x], bars[bar].y);
    EXPECT_EQ(chroma[x], bars[bar].cb);
    EXPECT_EQ(chroma[x + 1], bars[bar].cr);
  }
  // Bands of (48 / 24 + 1) rounded down to even rows: 2 each.
  EXPECT_EQ(luma[2 * width], colourBars(true, false, false)[0].y);
  EXPECT_EQ(luma[4 * width], 16);
  // A null chroma plane must not be written through, even though the luma plane is valid.
  InsertTestPattern_YCbCr_420_Y_UV(luma.data(), nullptr, width, height, width, width, true, false);
}

TEST(J58ISPFramePoolTest, PoolsRefuseBadCountsFailAtTheirThresholdAndNameTheirFormats) {
  char dir[] = "/tmp/frame-pool-XXXXXX";
  const std::string root = ::mkdtemp(dir);
  ::setenv("DEVICE_ROOT", root.c_str(), 1);
  J58ISPFrameReceiverBufferPool pool(0, 64, 32, 0, 0, 0, false, 16, 16, 3, 0, 2, 0, "video");
  std::shared_ptr<SurfaceBuffer> buffer;
  // The same code is returned for a request and for a count change while the pool is inactive.
  EXPECT_EQ(pool.allocateBuffer(&buffer), 0xE00002BEu) << "not active";
  EXPECT_EQ(pool.ModifyBufferCount(1), 0xE00002BEu);
  ASSERT_EQ(pool.activatePool(), 0u);
  // Activating twice is accepted, whereas the second deactivation below reports an error.
  EXPECT_EQ(pool.activatePool(), 0u);
  EXPECT_EQ(pool.ModifyBufferCount(0), 0u);
  EXPECT_EQ(pool.ModifyBufferCount(-3), 0xE00002C2u);
  // The buffers are held in this vector so that none returns to the pool while the threshold of 3
  // is being tested.
  std::vector<std::shared_ptr<SurfaceBuffer>> out(3);
  for (auto& b : out) ASSERT_EQ(pool.allocateBuffer(&b), 0u);
  EXPECT_EQ(pool.allocateBuffer(&buffer), 0xE00002BDu) << "at the threshold the pool fails, it does not grow";
  // The argument is a change to the threshold, not a new total: 3 + 1 lets exactly the fourth
  // buffer through that failed above.
  ASSERT_EQ(pool.ModifyBufferCount(1), 0u);
  EXPECT_EQ(pool.allocateBuffer(&buffer), 0u) << "the new threshold";
  EXPECT_EQ(out[0]->pixelFormat(), platform::camera::kPixelFormat420v);
  // Deactivation succeeds while four buffers are still held by the test.
  EXPECT_EQ(pool.deactivatePool(), 0u);
  EXPECT_EQ(pool.deactivatePool(), 0xE00002E2u);

  const std::pair<std::uint32_t, std::uint32_t> formats[] = {
      {0, platform::camera::kPixelFormat420v}, {1, platform::camera::kPixelFormatYuvs}, {2, platform::camera::kPixelFormatBgg4},
      {3, platform::camera::kPixelFormat13_3}, {6, platform::camera::kPixelFormatL008}, {8, platform::camera::kPixelFormatL016}};
  for (const auto& [format, pixel] : formats) EXPECT_EQ(J58ISPPixelFormatForFrameFormat(format, false, 0), pixel) << format;
  EXPECT_EQ(J58ISPPixelFormatForFrameFormat(0, true, 0), platform::camera::kPixelFormat420fCode);
  // Flags change the Bayer order for format 2: 0x40 gives a different one from the default, and
  // 0x410 gives the default one again.
  EXPECT_EQ(J58ISPPixelFormatForFrameFormat(2, false, 0x40), platform::camera::kPixelFormatGrb4);
  EXPECT_EQ(J58ISPPixelFormatForFrameFormat(2, false, 0x410), platform::camera::kPixelFormatBgg4);
  // Lets go of the buffers before their device root is deleted.
  out.clear();
  buffer.reset();
  std::filesystem::remove_all(root);
}

// What a buffer's flags and a pool's range and flags give it: the Bayer order, reserve
// memory, the carried attributes, and the colour attachments every buffer of the pool
// carries (none on an 8-row data pool).
TEST(J58ISPPixelBufferTest, BuffersAndPoolsTakeTheirFormatSurfaceAndColourFromTheirFlags) {
  char dir[] = "/tmp/pixel-buffer-XXXXXX";
  const std::string root = ::mkdtemp(dir);
  ::setenv("DEVICE_ROOT", root.c_str(), 1);
  {
    // The final -1 means that no invalid value is given, so the attribute stays unset; the 7 of
    // the next buffer is stored. Here 0x410 leaves extendedPixelsFilled off, and 0x800 below turns
    // it on.
    auto bayer = J58ISPCreateCVBuffer(64, 32, 0, 0, 2, false, 64, 64, 3, true, 0x410, 90, 0.5f, -1);
    ASSERT_TRUE(bayer);
    EXPECT_EQ(bayer->pixelFormat(), platform::camera::kPixelFormatBgg4);
    const auto& a = bayer->attributes();
    EXPECT_TRUE(a.reserveMemory);
    EXPECT_FALSE(a.preallocatePages);
    EXPECT_FALSE(a.extendedPixelsFilled);
    EXPECT_EQ(a.cacheMode, 3u);
    EXPECT_EQ(a.rotation, 90);
    EXPECT_FLOAT_EQ(a.fixedPointOffset, 0.5f);
    EXPECT_FALSE(a.fixedPointInvalidValue.has_value());
    auto filled = J58ISPCreateCVBuffer(64, 32, 8, 0, 3, false, 64, 64, 0, false, 0x800, 0, 0, 7);
    ASSERT_TRUE(filled);
    EXPECT_TRUE(filled->attributes().extendedPixelsFilled);
    EXPECT_FALSE(filled->attributes().reserveMemory);
    EXPECT_EQ(filled->attributes().fixedPointInvalidValue, 7);
    EXPECT_FALSE(J58ISPCreateCVBuffer(0, 32, 0, 0, 0, false, 64, 64, 0, false, 0, 0, 0, -1)) << "an impossible size";

    using Colour = std::map<std::string, std::string>;
    // Full range alone adds the chroma location, as the row with flags 0 shows. The colour flags
    // add primaries, transfer function and matrix. With 8 rows nothing is attached, although that
    // row has the full range and the flags of the first.
    const struct {
      int height;
      bool fullRange;
      std::uint32_t flags;
      Colour colour;
    } pools[] = {
        {32, true, 0x10, {{"ChromaLocationTopField", "Center"}, {"ColorPrimaries", "P3 D65"}, {"TransferFunction", "ITU-R 709"}, {"YCbCrMatrix", "ITU-R 601"}}},
        {32, false, 0x20, {{"ColorPrimaries", "ITU-R 2020"}, {"TransferFunction", "ITU-R 709"}, {"YCbCrMatrix", "ITU-R 709"}}},
        {32, false, 0x30, {{"ColorPrimaries", "P3 D65"}, {"TransferFunction", "ITU-R 709"}, {"YCbCrMatrix", "ITU-R 709"}}},
        {32, true, 0, {{"ChromaLocationTopField", "Center"}}},
        {8, true, 0x10, {}},
        {32, false, 0, {}},
    };
    for (const auto& p : pools) {
      auto pool = J58ISPCreateCVBufferPool(64, p.height, 0, 0, 1, 2, p.fullRange, 64, 64, 0, false, p.flags, 0, 0, "video", -1);
      ASSERT_TRUE(pool);
      EXPECT_EQ(pool->total(), 2) << "made up front";
      EXPECT_EQ(pool->name(), "video");
      // Two rounds, so the colours are checked on more than the first buffer the pool hands out.
      for (int round = 0; round < 2; ++round) {
        auto b = pool->createBuffer(2);
        ASSERT_TRUE(b);
        Colour got;
        // All attachment keys are collected and the maps compared whole, so an unexpected
        // attachment fails as well as a missing one.
        for (const auto& key : b->attachmentKeys()) got[key] = b->valueAttachment(key)->stringValue();
        EXPECT_EQ(got, p.colour) << p.height << " rows, flags " << p.flags << ", round " << round;
      }
    }
    // The frame receiver's pools are made the same way.
    J58ISPFrameReceiverBufferPool video(0, 64, 32, 0, 0, 1, true, 64, 64, 2, 0, 1, 0x10, "video");
    ASSERT_EQ(video.activatePool(), 0u);
    std::shared_ptr<SurfaceBuffer> b;
    ASSERT_EQ(video.allocateBuffer(&b), 0u);
    // Format 1 with the full range gives Yuvf; the table in the pool test has Yuvs for the same
    // format in video range.
    EXPECT_EQ(b->pixelFormat(), platform::camera::kPixelFormatYuvf);
    ASSERT_TRUE(b->valueAttachment("ColorPrimaries"));
    EXPECT_EQ(b->valueAttachment("ColorPrimaries")->stringValue(), "P3 D65");
  }

  std::uint32_t width = 0, height = 0;
  // The height is fixed at 16 and the width is the size divided by 16, rounded up: 80896 / 16 =
  // 5056 exactly, and 17 bytes need 2.
  const std::pair<std::uint32_t, std::uint32_t> shapes[] = {{80896, 5056}, {17, 2}, {16, 1}};
  for (const auto& [size, expected] : shapes) {
    J58ISPGetYUVSBufferParamsForDataBufferSize(size, &width, &height);
    EXPECT_EQ(width, expected) << size;
    EXPECT_EQ(height, 16u);
  }
  std::uint32_t X = 0, Y = 0, W = 0, H = 0;
  // Horizontally the scale is 3840 / 1920 = 2, doubled again to 4; vertically it is 2160 / 1080 =
  // 2. That gives X = 8 + 2 + 10 x 4 = 50, Y = 8 + 4 + 20 x 2 = 52, and a size of 100 x 4 by 50 x
  // 2.
  ASSERT_EQ(CalculateTotalCrop(8, 8, 2, 4, 3840, 2160, 1920, 1080, true, 10, 20, 100, 50, &X, &Y, &W, &H), 0);
  EXPECT_EQ(std::vector<std::uint32_t>({X, Y, W, H}), (std::vector<std::uint32_t>{50, 52, 400, 100}));
  // The scaled size is 0 x 0 here. Dividing by it is avoided by taking a scale of 1, so the inner
  // rectangle comes back unchanged.
  ASSERT_EQ(CalculateTotalCrop(0, 0, 0, 0, 3840, 2160, 0, 0, false, 10, 20, 100, 50, &X, &Y, &W, &H), 0);
  EXPECT_EQ(std::vector<std::uint32_t>({X, Y, W, H}), (std::vector<std::uint32_t>{10, 20, 100, 50})) << "no scaling without a size";
  std::filesystem::remove_all(root);
}

}  // namespace

namespace {

TEST(FlickerHintTest, SixtyHertzCountriesByTheirFirstTwoLettersAndFiftyElsewhere) {
  char dir[] = "/tmp/flicker-hint-XXXXXX";
  const std::string root = ::mkdtemp(dir);
  ::setenv("DEVICE_ROOT", root.c_str(), 1);
  auto& defaults = platform::UserDefaults::shared();
  const char* domain = platform::location::kCountryConfigurationDomain;
  // Has to run before the loop stores a country: it checks the default that applies without one.
  EXPECT_EQ(J58ISP::FlickerFrequencyHintForCurrentLocation(), 50) << "no country known";
  // "USA" counts as "US" by its first two letters. The comparison respects case, so "us" gives 50,
  // and a single letter matches no country.
  const std::pair<const char*, int> cases[] = {{"US", 60}, {"JP", 60}, {"TW", 60}, {"USA", 60}, {"GB", 50}, {"DE", 50},
                                               {"CN", 50}, {"IN", 50}, {"us", 50}, {"U", 50}};
  for (const auto& [code, hint] : cases) {
    ASSERT_TRUE(defaults.setAppValue("CountryCode", platform::Value(code), domain).ok());
    EXPECT_EQ(J58ISP::FlickerFrequencyHintForCurrentLocation(), hint) << code;
  }
  // The code stored last is "U", which gave 50. The 60 therefore comes from the unreadable mark,
  // which differs from the 50 of an unset country.
  ASSERT_TRUE(defaults.setAppValue("CountryCodeUnreadable", platform::Value(true), domain).ok());
  EXPECT_EQ(J58ISP::FlickerFrequencyHintForCurrentLocation(), 60) << "a code whose text cannot be read";
  (void)defaults.removeAllKeys(domain);
  std::filesystem::remove_all(root);
}

}  // namespace

namespace {

// Gives each test its own device root and removes the settings it wrote. The defaults are shared
// by the whole process, so a switch left behind would change the coprocessor of the next test.
class MotionManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/motion-manager-XXXXXX";
    root_ = ::mkdtemp(dir);
    ::setenv("DEVICE_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    (void)platform::UserDefaults::shared().removeAllKeys("com.orvek.coremotion");
    std::filesystem::remove_all(root_);
  }
  // Writes a true switch to the motion domain. Tests call it before they construct a manager, so
  // the switch is in place when the manager brings up its coprocessor.
  void setting(const char* key) {
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(key, platform::Value(true), "com.orvek.coremotion").ok());
  }
  // A fixture member, so it outlives the managers: they are locals of the test bodies and keep a
  // pointer to it. It is built without a reachable service.
  J58ISP::J58ISPDevice device_{platform::ispdriver::Service{"OrvekJ58CamIn", "/nonexistent.sock"}};
  std::string root_;
};

TEST_F(MotionManagerTest, ACaptureModeIsCappedAtFourAndTheFeedIsSwitchedOn) {
  J58ISP::J58ISPMotionManager manager(&device_);
  // The coprocessor is looked at only after this wait; before it, a null pointer could just mean
  // that the start-up has not finished.
  manager.waitReady();
  ASSERT_NE(manager.coprocessor(), nullptr);
  EXPECT_TRUE(manager.coprocessor()->sidebandFusionEnabled());
  EXPECT_EQ(manager.SetCaptureMode(7), 0u);
  // The request for 7 succeeds and is lowered to 4, so the caller is not told of the change.
  EXPECT_EQ(manager.coprocessor()->captureMode(), 4u);
  EXPECT_EQ(manager.SetCaptureStarting(), 0u);
  EXPECT_EQ(manager.coprocessor()->captureStartingNotices(), 1);
  // No event yet: not ready, and the argument is left as it was.
  J58ISP::J58ISPPembleTimeSyncInfoStruct info{7, 9};
  EXPECT_EQ(manager.GetPembleTimeSyncInfo(&info), 0xE00002D8u);
  EXPECT_EQ(info.pembleTime, 7u);
  EXPECT_EQ(info.hostTime, 9u);
}

TEST_F(MotionManagerTest, AMissingCoprocessorOrCaptureModeIsReported) {
  setting("NoCaptureMode");
  {
    J58ISP::J58ISPMotionManager manager(&device_);
    manager.waitReady();
    // Here the coprocessor exists but has no capture mode, and both calls return the same code.
    // The second part of the test expects a different one when there is no coprocessor.
    EXPECT_EQ(manager.SetCaptureMode(2), 0xE00002C7u);
    EXPECT_EQ(manager.SetCaptureStarting(), 0xE00002C7u);
  }
  // Set only after the first manager has gone out of scope, so it acts on the second one alone.
  // The earlier switch is still in force.
  setting("CoprocessorFails");
  J58ISP::J58ISPMotionManager manager(&device_);
  manager.waitReady();
  EXPECT_EQ(manager.coprocessor(), nullptr);
  EXPECT_EQ(manager.SetCaptureMode(7), 0u) << "kept for a coprocessor that never comes";
  // Unlike the mode, a start notice is not kept for later, so without a coprocessor the call
  // reports an error.
  EXPECT_EQ(manager.SetCaptureStarting(), 0xE00002BEu);
}

}  // namespace
