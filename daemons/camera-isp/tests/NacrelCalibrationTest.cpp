// The depth calibration's blob readers and its assembly: the record from the factory
// store or override files, the reference frames they extract, the recalibration and the
// cache, and the blobs that must be refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "daemons/camera-isp/nacrel/CalibrationManager.h"
#include "daemons/camera-isp/nacrel/DepthConfigurations.h"
#include "daemons/camera-isp/nacrel/PCECalibration.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/ispdriver/FactoryStore.h"
#include "tools/isp-sim/DepthData.h"

namespace nacrel_calibration {
namespace {

using namespace J58ISP;
namespace files = platform::files;

// Goes through memcpy because the record is a plain byte array, with no promise that a double in
// it is aligned. The eight bytes are taken in the host's own byte order.
double at(const std::uint8_t* record, std::size_t offset) {
  double value;
  std::memcpy(&value, record + offset, 8);
  return value;
}

// Writes as many bytes as the type of the value has, so the argument's type decides the field's
// width: a uint16_t fills two bytes, and a bare integer literal would fill an int's. Callers name
// the type where the argument would deduce another one. Nothing is grown or bounds-checked, so the
// buffer must already reach offset + sizeof(T).
template <typename T>
void put(platform::Data& data, std::size_t offset, T value) {
  std::memcpy(data.data() + offset, &value, sizeof(T));
}

// Keeps the blobs in memory until a test calls writeStore(). A test can therefore damage or
// replace single blobs first, or leave the store out to see what happens without one.
class NacrelCalibrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The flags live outside the fixture and would outlast a test. They are cleared before and
    // after each one, since one test below sets them to 2.
    SetDepthConfigurationFlags(0);
    blobs_ = ispsim::factoryBlobs();
  }
  void TearDown() override { SetDepthConfigurationFlags(0); }

  // Writes each blob as <tag>.bin and may be called again in the same test, either to replace
  // changed blobs or to bring back a deleted store. The ASSERT inside ends only this helper on a
  // failed write, not the calling test.
  void writeStore() {
    const auto folder = files::devicePath(platform::ispdriver::kFactoryStoreFolder);
    std::filesystem::create_directories(folder);
    for (const auto& [tag, bytes] : blobs_) {
      ASSERT_TRUE(files::writeAtomically(folder / (tag + ".bin"), bytes, files::DataProtection::None).ok());
    }
  }
  static std::filesystem::path nacrel(const std::string& name) { return files::devicePath(kNacrelFolder) / name; }
  static std::size_t filesIn(const std::filesystem::path& folder) {
    if (!std::filesystem::exists(folder)) return 0;
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
  }
  // The prf1 blob of one entry after a version-1 header.
  static platform::Data oneEntry(std::uint32_t type, std::uint32_t format, bool compressed, std::uint16_t frames,
                                 std::uint32_t payloadSize, std::uint16_t width, std::uint16_t height,
                                 const platform::Data& payload) {
    // The header is five bytes long, so the entry starts at byte 5. The refusal test relies on
    // that when it patches the blob at 5 + 14.
    platform::Data blob = {1, 0, 0, 0, 1};
    // The entry is packed without padding: type at 0, format at 4, the compressed flag at 8,
    // frames at 12, payload size at 14, width at 18 and height at 20, 22 bytes in all. The payload
    // size is a 32-bit field at an offset that is not a multiple of four.
    platform::Data entry(22, 0);
    put(entry, 0, type);
    put(entry, 4, format);
    put<std::uint32_t>(entry, 8, compressed ? 1 : 0);
    put(entry, 12, frames);
    put(entry, 14, payloadSize);
    put(entry, 18, width);
    put(entry, 20, height);
    blob.insert(blob.end(), entry.begin(), entry.end());
    // Each frame gets an eight-byte temperature: 20.0, 21.0 and so on. Even the 65535-frame case
    // carries all of its temperatures, 524280 bytes, so what it lacks is the pixels.
    for (std::uint16_t i = 0; i < frames; ++i) {
      platform::Data temperature(8);
      put(temperature, 0, 20.0 + i);
      blob.insert(blob.end(), temperature.begin(), temperature.end());
    }
    // The payload goes in as given, whatever payloadSize, width and height claim, which is how a
    // test builds a blob whose fields disagree with its contents.
    blob.insert(blob.end(), payload.begin(), payload.end());
    return blob;
  }

  platform::testing::TemporaryDeviceRoot root_{"nacrel-calibration"};
  // Maps a tag to the blob's bytes. The tag is also the file name's stem, in the store as in the
  // override folder.
  std::map<std::string, platform::Data> blobs_;
};

TEST_F(NacrelCalibrationTest, TheFactoryStoreAssemblesTheRecordAndExtractsTheReferences) {
  writeStore();
  std::uint8_t record[kRecordSize];
  QDRCalibrationManager factory;
  ASSERT_TRUE(factory.read(record));
  const double pitch = ispsim::kPixelPitch;
  // The two camera blocks share one layout of 4264 bytes: A starts at 24 and B at 24 + 4264 =
  // 4288. An inner offset means the same in both, with the pitch first and the focal length eight
  // bytes in.
  EXPECT_EQ(at(record, 24), pitch);
  EXPECT_DOUBLE_EQ(at(record, 24 + 8), 560.0 * pitch) << "camera A's focal length is scaled by its pitch";
  EXPECT_DOUBLE_EQ(at(record, 24 + 32 + 10 * 8), 20.0 * pitch) << "version 2 tables: the mapped row first";
  EXPECT_DOUBLE_EQ(at(record, 4288 + 8), ispsim::kFactoryFocalB * pitch);
  // A 16-bit field read low byte first: 640 is 0x0280, so the bytes are 0x80 and then 0x02.
  EXPECT_EQ(record[4288 + 4256] | record[4288 + 4257] << 8, 640);
  EXPECT_EQ(record[4288 + 4128], 0x3C) << "version-3 intrinsics carry their further data";
  EXPECT_EQ(at(record, 8712), 0.5);
  EXPECT_DOUBLE_EQ(at(record, 8728), 1.25 * pitch);
  EXPECT_EQ(at(record, 8552 + 9 * 8), 25.0) << "extrinsics' translation";
  EXPECT_EQ(record[8], 0xD0) << "the version-3 reference descriptor";
  EXPECT_EQ(record[8704], 12);
  EXPECT_EQ(record[8706], 3);
  // The runtime section: camera A's operational copy, identity, the baseline.
  EXPECT_EQ(std::memcmp(record + 8744, record + 24, 4264), 0);
  // The copy of camera A ends at 8744 + 4264 = 13008, where the matrix begins. Nine doubles take
  // 72 bytes, which puts the baseline at 13080.
  EXPECT_EQ(at(record, 13008), 1.0);
  EXPECT_EQ(at(record, 13008 + 8), 0.0);
  EXPECT_EQ(at(record, 13080), 50.0);
  // read() succeeds for a record that check() still answers false for, so one result cannot stand
  // in for the other.
  EXPECT_FALSE(PCECalibration::check(record, kRecordSize));

  // Dense (compressed) and sparse (raw): the unknown entry between them was stepped over.
  for (const char* name : {"reference-dense__T_25.000000.bin", "reference-dense__T_40.500000.bin"}) {
    EXPECT_EQ(std::filesystem::file_size(nacrel(name)), 64u * 48u) << name;
  }
  EXPECT_EQ(std::filesystem::file_size(nacrel("reference-sparse__T_31.000000.bin")), 32u * 48u);
  auto list = platform::plist::decode(*files::readFile(nacrel("reference-dense.plist")));
  ASSERT_TRUE(list.ok());
  EXPECT_EQ((*list)["FormatDR"].int64Value(), 1);
  // The list's keys are the temperatures as text with six decimals, the same text that follows
  // __T_ in the file names. A change to the number format on one side would break the lookup.
  EXPECT_EQ((*list)["40.500000"].stringValue(), "reference-dense__T_40.500000.bin");
  EXPECT_EQ(files::readFile(nacrel("spotDB.bin"))->size(), 512u);
}

TEST_F(NacrelCalibrationTest, WithoutReadingReferencesNoFrameIsWrittenButTheValuesAreKept) {
  writeStore();
  std::uint8_t record[kRecordSize];
  QDRCalibrationManager factory;
  // The switch has to be set before read(). It suppresses the files only: the record's bytes at
  // 8704 and 8 are the ones the previous test sees with references on.
  factory.readReferences = false;
  ASSERT_TRUE(factory.read(record));
  EXPECT_EQ(record[8704], 12);
  EXPECT_EQ(record[8], 0xD0);
  EXPECT_FALSE(files::fileExists(nacrel("reference-dense.plist")));
  EXPECT_FALSE(files::fileExists(nacrel("reference-sparse__T_31.000000.bin")));
}

TEST_F(NacrelCalibrationTest, BlobsThatClaimMoreThanTheyHoldAreRefusedBeforeAnythingIsAllocated) {
  // Eight bytes fill a 4 by 2 frame at one byte per pixel. The cases that use that size are
  // therefore right about their dimensions and must be refused for the one thing they get wrong.
  const platform::Data frame8(8, 0x11);
  // Each row spoils one blob and leaves the others good, so a refusal can be put down to that
  // blob. The 4 by 4 rows need 16 bytes and get eight, once raw and once after inflating. The
  // entry of type 7 could be stepped over like the unknown one in the factory blob, but it claims
  // 4096 bytes with only eight left.
  struct Case {
    const char* what;
    const char* tag;
    platform::Data blob;
  } cases[] = {
      {"pcic one byte long", "pcic", [] { auto b = ispsim::factoryBlobs()["pcic"]; b.push_back(0); return b; }()},
      {"pcic of an unknown version", "pcic", [] { auto b = ispsim::factoryBlobs()["pcic"]; b[0] = 4; return b; }()},
      {"pcii cut short", "pcii", [] { auto b = ispsim::factoryBlobs()["pcii"]; b.resize(b.size() - 8); return b; }()},
      {"a payload of 4 GiB", "prf1", oneEntry(2, 1, false, 1, 0xFFFFFFFFu, 4, 2, frame8)},
      {"65535 frames of 65535 x 65535 pixels", "prf1", oneEntry(2, 1, false, 0xFFFF, 8, 0xFFFF, 0xFFFF, frame8)},
      {"a raw payload of the wrong size", "prf1", oneEntry(2, 1, false, 1, 8, 4, 4, frame8)},
      {"a compressed payload that inflates short", "prf1",
       oneEntry(2, 1, true, 1, 0, 4, 4, ispsim::compressXz(frame8))},
      {"a compressed payload that is no stream", "prf1", oneEntry(2, 1, true, 1, 8, 4, 2, frame8)},
      {"a format beyond the table", "prf1", oneEntry(0, 4, false, 1, 8, 4, 2, frame8)},
      {"an unknown entry claiming more than is left", "prf1", oneEntry(7, 0, false, 1, 4096, 4, 2, frame8)},
  };
  for (auto& c : cases) {
    // Starts from good blobs again, otherwise the damage of the previous case would stay in and
    // could cause this refusal.
    blobs_ = ispsim::factoryBlobs();
    if (std::string(c.tag) == "prf1" && c.blob.size() > 27) {
      // The entry's payload size field follows what the blob holds unless the case lies.
      const std::uint32_t claimed = c.blob[5 + 14] | c.blob[5 + 15] << 8 | c.blob[5 + 16] << 16 |
                                    static_cast<std::uint32_t>(c.blob[5 + 17]) << 24;
      // A claimed size of 0 asks for the true one, since the length of the xz stream is not known
      // when the table is written. It is what remains after the 5-byte header, the 22-byte entry
      // and one 8-byte temperature.
      if (claimed == 0) put<std::uint32_t>(c.blob, 5 + 14, static_cast<std::uint32_t>(c.blob.size() - 5 - 22 - 8));
    }
    blobs_[c.tag] = c.blob;
    writeStore();
    std::uint8_t record[kRecordSize];
    QDRCalibrationManager factory;
    EXPECT_FALSE(factory.read(record)) << c.what;
    // The cases share one device root, so a list written by an earlier case would show up here as
    // well.
    EXPECT_FALSE(files::fileExists(nacrel("reference-dense.plist"))) << c.what;
  }
}

TEST_F(NacrelCalibrationTest, AHugeOverrideBlobIsNotReadAndTheFactoryStoreServes) {
  writeStore();
  const auto override = files::devicePath(std::string(kOverrideBlobFolder) + "/pcic.bin");
  std::filesystem::create_directories(override.parent_path());
  { std::FILE* f = std::fopen(override.c_str(), "wb"); ASSERT_NE(f, nullptr); std::fclose(f); }
  // 4 GiB is 2^32 bytes, one more than a 32-bit size can hold; cut to 32 bits it would look like
  // an empty file.
  std::filesystem::resize_file(override, 4ull << 30);  // sparse: no disk is used
  FileInput huge("pcic");
  EXPECT_FALSE(huge.isValid());
  std::uint8_t record[kRecordSize];
  // An empty registry means there is no recalibration to apply, so the record comes from the blobs
  // alone.
  ASSERT_TRUE(PCECalibration::fill(record, {}));
  EXPECT_DOUBLE_EQ(at(record, 24 + 8), 560.0 * ispsim::kPixelPitch);
}

// The factory store is not written here, so the override folder has to supply each blob by itself.
// The 600.0 put at byte 4 of pcii comes out, times the pitch, as camera A's focal length.
TEST_F(NacrelCalibrationTest, OverrideFilesComeBeforeTheFactoryStore) {
  for (const auto& [tag, bytes] : blobs_) {
    const auto path = files::devicePath(std::string(kOverrideBlobFolder) + "/" + tag + ".bin");
    std::filesystem::create_directories(path.parent_path());
    auto changed = bytes;
    if (tag == "pcii") put(changed, 4, 600.0);
    ASSERT_TRUE(files::writeAtomically(path, changed, files::DataProtection::None).ok());
  }
  std::uint8_t record[kRecordSize];
  ASSERT_TRUE(PCECalibration::fill(record, {}));
  EXPECT_DOUBLE_EQ(at(record, 24 + 8), 600.0 * ispsim::kPixelPitch);
}

TEST_F(NacrelCalibrationTest, ARecalibrationIsAppliedOnceAndADamagedOneNever) {
  writeStore();
  platform::Data recalibration = ispsim::recalibrationRecord();
  // Captures the recalibration by reference and copies it on each call. Assigning the variable
  // later is enough to make the same registry hand out a new one.
  const PCECalibration::Registry registry = [&](const std::string& entry, const std::string& property) {
    return entry == "isp" && property == "nacrel-calibration-data" ? std::optional(recalibration) : std::nullopt;
  };
  const double pitch = ispsim::kPixelPitch;
  std::uint8_t record[kRecordSize];

  ASSERT_TRUE(PCECalibration::fill(record, registry));
  EXPECT_DOUBLE_EQ(at(record, 4288 + 8), ispsim::kRecalibratedFocalB * pitch);
  EXPECT_DOUBLE_EQ(at(record, 8552 + 9 * 8), 25.2) << "the extrinsics are the recalibration's";
  EXPECT_EQ(record[0], 5);
  EXPECT_EQ(*files::readFile(nacrel("Recalibration.bin")), recalibration);
  const auto cached = files::readFile(PCECalibration::cachePath());
  ASSERT_TRUE(cached.ok());
  EXPECT_EQ(std::memcmp(cached->data(), record, kRecordSize), 0);

  // The same again: the cache is used, nothing is reassembled (the store is gone).
  std::filesystem::remove_all(files::devicePath(platform::ispdriver::kFactoryStoreFolder));
  // A separate buffer, so that the comparison cannot succeed merely because the first record was
  // left in place.
  std::uint8_t again[kRecordSize];
  ASSERT_TRUE(PCECalibration::fill(again, registry));
  EXPECT_EQ(std::memcmp(again, record, kRecordSize), 0);

  // A new one whose checksum is wrong: recorded, the cache dropped, camera B keeps its
  // factory values.
  writeStore();
  recalibration = ispsim::recalibrationRecord(true);
  // A damaged recalibration does not make fill() fail. The extrinsics go back too, from 25.2 to
  // 25.0, so none of it is half applied.
  ASSERT_TRUE(PCECalibration::fill(record, registry));
  EXPECT_EQ(*files::readFile(nacrel("Recalibration.bin")), recalibration);
  EXPECT_DOUBLE_EQ(at(record, 4288 + 8), ispsim::kFactoryFocalB * pitch);
  EXPECT_EQ(at(record, 8552 + 9 * 8), 25.0);
}

TEST_F(NacrelCalibrationTest, NoCalibrationAnywhereWritesNoCache) {
  std::uint8_t record[kRecordSize];
  EXPECT_FALSE(PCECalibration::fill(record, {}));
  // A cache left behind by a failed fill() could be served later, when a store has become
  // available.
  EXPECT_FALSE(files::fileExists(PCECalibration::cachePath()));
}

TEST_F(NacrelCalibrationTest, FactoryStoreErrorsFailAClassUnlessTolerated) {
  writeStore();
  const auto folder = files::devicePath(platform::ispdriver::kFactoryStoreFolder);
  // The error file lies beside an intact pfcl.bin. With flags 0 its presence alone fails the
  // class; with flags 2 the value 1180 is still read from the blob.
  ASSERT_TRUE(files::writeAtomically(folder / "pfcl.error", platform::Data{'b', 'a', 'd'}, files::DataProtection::None).ok());
  std::uint16_t power = 0;
  {
    QDRCalibrationManager factory;
    EXPECT_FALSE(factory.read_tiverna(&power));
  }
  SetDepthConfigurationFlags(2);
  QDRCalibrationManager factory;
  ASSERT_TRUE(factory.read_tiverna(&power));
  EXPECT_EQ(power, 1180);
  // A class name containing a path yields no data, even while error files are tolerated.
  EXPECT_EQ(platform::ispdriver::readFactoryClass("../x").data, std::nullopt);
}

TEST_F(NacrelCalibrationTest, TheNvmPayloadIsCachedAndPreferredAfterwards) {
  writeStore();
  auto first = PCECalibration::readNVMBuffer();
  // Makes sure there is a payload at all; without it, two empty results would compare equal
  // further down.
  ASSERT_TRUE(first);
  EXPECT_EQ(std::string(first->begin(), first->end()), "NVM-007");
  std::filesystem::remove_all(files::devicePath(platform::ispdriver::kFactoryStoreFolder));
  EXPECT_EQ(PCECalibration::readNVMBuffer(), first);
}

// 0x29B1 is the published check value of this CRC for the nine digits. Its register starts at
// 0xFFFF, which is why empty input returns that value, and a null pointer is fine when the length
// is zero.
TEST(NacrelChecksumTest, IsTheCcittFalseCrc) {
  const std::string check = "123456789";
  EXPECT_EQ(PCECalibration::checksum(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0x29B1);
  EXPECT_EQ(PCECalibration::checksum(nullptr, 0), 0xFFFF);
}

// The double at 8736 decides. While both it and the one at 8728 are zero, initRuntime() fills 8728
// with camera B's focal length; once 8736 holds 0.5, a zero at 8728 is kept as a real value.
TEST(NacrelRuntimeTest, CameraBSecondAuxiliaryFallsBackToItsFocalLength) {
  std::uint8_t record[kRecordSize] = {};
  const double efl = 2.75;
  std::memcpy(record + 4288 + 8, &efl, 8);
  PCECalibration::initRuntime(record);
  EXPECT_EQ(at(record, 8728), efl);
  const double kept = 0.5;
  std::memcpy(record + 8736, &kept, 8);
  // The first initRuntime() has stored 2.75 here, so it is zeroed again; otherwise the second call
  // would have nothing to fall back from.
  std::memset(record + 8728, 0, 8);
  PCECalibration::initRuntime(record);
  EXPECT_EQ(at(record, 8728), 0.0) << "a version-3 auxiliary pair stays as it is";
}

// Preset 4 equals Count() and means that no preset matches. Size alone is not enough: 360 by 640
// gives preset 2 when registered and 4 when not. Asking for the width of preset 4 returns 0
// instead of reading past the table.
TEST(DepthPresetTest, SizesAndRegistrationPickThePreset) {
  struct Case {
    const DepthConfigurations& set;
    std::uint32_t width, height;
    bool registered;
    std::uint32_t preset;
  } cases[] = {
      {DepthFrontConfigurations, 360, 640, true, 2},
      {DepthFrontConfigurations, 360, 640, false, 4},
      {DepthFrontConfigurations, 552, 656, false, 0},
      {DepthRearConfigurations, 160, 90, false, 3},
      {DepthRearConfigurations, 320, 240, true, 4},
      {DepthRearConfigurations, 640, 480, false, 4},
  };
  for (const auto& c : cases) EXPECT_EQ(c.set.getPreset(c.width, c.height, c.registered), c.preset) << c.width << "x" << c.height;
  EXPECT_EQ(DepthFrontConfigurations.getWidthOfPreset(3), 480u);
  EXPECT_EQ(DepthRearConfigurations.getHeightOfPreset(1), 120u);
  EXPECT_EQ(DepthFrontConfigurations.getWidthOfPreset(4), 0u);
  EXPECT_TRUE(DepthFrontConfigurations.getRegistrationOfPreset(3));
  EXPECT_FALSE(DepthRearConfigurations.getRegistrationOfPreset(2));
  EXPECT_EQ(DepthConfigurations::Count(), 4u);
}

}  // namespace
}  // namespace nacrel_calibration
