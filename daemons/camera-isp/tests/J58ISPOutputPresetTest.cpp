// The output preset tables: each sensor finds its own table (and 0x237 its variant's), an
// unknown sensor none; every table has one default row, distinct identifiers and buffer
// heights of whole 16-row blocks; lookups by identifier and by the default.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "daemons/camera-isp/device/J58ISPOutputPresets.h"

namespace {

using namespace J58ISP;

struct TableCase {
  std::uint32_t sensor;
  bool variant;
  const J58ISPOutputPreset* table;
  std::uint32_t count;
};

template <std::size_t N>
TableCase tableCase(std::uint32_t sensor, const J58ISPOutputPreset (&table)[N], bool variant = false) {
  return {sensor, variant, table, static_cast<std::uint32_t>(N)};
}

const std::vector<TableCase>& everyTable() {
  static const std::vector<TableCase> cases = {
      tableCase(0x149, j58ispOutputPreset_IMX149),
      tableCase(0x164, j58ispOutputPreset_IMX164),
      tableCase(0x190, j58ispOutputPreset_IMX190),
      tableCase(0x192, j58ispOutputPreset_IMX192),
      tableCase(0x229, j58ispOutputPreset_IMX229_J44Plus),
      tableCase(0x237, j58ispOutputPreset_IMX237_Glimfish, true),
      tableCase(0x237, j58ispOutputPreset_IMX237),
      tableCase(0x247, j58ispOutputPreset_IMX247),
      tableCase(0x248, j58ispOutputPreset_IMX248),
      tableCase(0x303, j58ispOutputPreset_IMX303),
      tableCase(0x313, j58ispOutputPreset_IMX313),
      tableCase(0x314, j58ispOutputPreset_IMX314),
      tableCase(0x343, j58ispOutputPreset_IMX343),
      tableCase(0x353, j58ispOutputPreset_IMX353),
      tableCase(0x354, j58ispOutputPreset_IMX354),
      tableCase(0xD56, j58ispOutputPreset_VD56G0),
      tableCase(0x1190, j58ispOutputPreset_IMX1190),
      tableCase(0x5690, j58ispOutputPreset_OV5690),
      tableCase(0x9760, j58ispOutputPreset_OV9760),
      tableCase(0x9762, j58ispOutputPreset_OV9762),
  };
  return cases;
}

TEST(J58ISPOutputPresetTest, EachSensorFindsItsOwnTableAndAnUnknownSensorNone) {
  for (const auto& c : everyTable()) {
    std::uint32_t count = 99;
    EXPECT_EQ(getOutputPresets(c.sensor, &count, 0, c.variant), c.table) << std::hex << c.sensor << " variant " << c.variant;
    EXPECT_EQ(count, c.count) << std::hex << c.sensor << " variant " << c.variant;
    // The version is not consulted, and outside 0x237 neither is the variant.
    EXPECT_EQ(getOutputPresets(c.sensor, nullptr, 7, c.sensor == 0x237 ? c.variant : !c.variant), c.table) << std::hex << c.sensor;

    std::set<std::uint32_t> identifiers;
    int defaults = 0;
    for (std::uint32_t i = 0; i < c.count; ++i) {
      const J58ISPOutputPreset& row = c.table[i];
      const auto where = [&] { return testing::Message() << std::hex << c.sensor << std::dec << " preset " << row.presetId; };
      EXPECT_TRUE(identifiers.insert(row.presetId).second) << where() << ": twice";
      EXPECT_NE(row.presetId, kJ58ISPDefaultOutputPreset) << where();
      defaults += row.isDefault() ? 1 : 0;
      EXPECT_EQ((row.outputHeight + row.bottomExtension) % 16, 0u) << where();
      EXPECT_LT(row.bottomExtension, 16u) << where();
      EXPECT_GE(row.cropWidth, row.outputWidth) << where() << ": no output is wider than its crop";
      EXPECT_GE(row.presetClass, 3u) << where();
      EXPECT_LE(row.presetClass, 5u) << where();
      EXPECT_EQ(row.relatedPreset, -1) << where();
    }
    EXPECT_EQ(defaults, 1) << std::hex << c.sensor << " variant " << c.variant;
  }
  EXPECT_EQ(getOutputPresets(0x237, nullptr, 0, true), j58ispOutputPreset_IMX237_Glimfish);
  EXPECT_EQ(getOutputPresets(0x237, nullptr, 0, false), j58ispOutputPreset_IMX237);

  // Unknown: no sensor at all, a setfile's module code, a model number not written in hex.
  for (const std::uint32_t sensor : {0x0u, 0x9151u, 248u, 0x2480u, 0xFFFFFFFFu}) {
    std::uint32_t count = 99;
    EXPECT_EQ(getOutputPresets(sensor, &count, 0, false), nullptr) << std::hex << sensor;
    EXPECT_EQ(count, 0u) << std::hex << sensor;
    EXPECT_EQ(GetOutputPresetForOutputSize(sensor, kJ58ISPDefaultOutputPreset, 0, false), nullptr) << std::hex << sensor;
  }
}

TEST(J58ISPOutputPresetTest, APresetIsFoundByItsIdentifierAndTheDefaultBy255) {
  struct Row {
    std::uint32_t id, width, height, extension, mode, x, y, cropWidth, cropHeight;
    std::uint32_t secondaryFlag = 0, secondaryWidth = 0, secondaryHeight = 0;
  };
  const struct {
    std::uint32_t sensor;
    bool variant;
    std::uint32_t preset;
    const J58ISPOutputPreset* table;  // where the row must be; null for none
    Row row;
  } cases[] = {
      {0x248, false, 255, j58ispOutputPreset_IMX248, {4, 1280, 720, 0, 0, 8, 8, 1280, 720}},
      {0x248, false, 4, j58ispOutputPreset_IMX248, {4, 1280, 720, 0, 0, 8, 8, 1280, 720}},
      {0x248, false, 0, j58ispOutputPreset_IMX248, {0, 640, 480, 0, 0, 8, 8, 1280, 720}},
      {0x248, false, 1, nullptr, {}},
      {0x248, false, 127, nullptr, {}},  // another sensor's preset
      {0xD56, false, 255, j58ispOutputPreset_VD56G0, {127, 1104, 1312, 0, 0, 0, 0, 1104, 1312}},
      {0xD56, false, 142, j58ispOutputPreset_VD56G0, {142, 1104, 1312, 0, 2, 0, 0, 1104, 1312, 1, 1104, 1312}},
      {0xD56, false, 4, nullptr, {}},
      {0x354, false, 255, j58ispOutputPreset_IMX354, {121, 3840, 2324, 12, 0, 8, 8, 3840, 2324}},
      {0x354, false, 5, j58ispOutputPreset_IMX354, {5, 1920, 1080, 8, 2, 8, 90, 3840, 2160}},
      {0x0, false, 255, nullptr, {}},
      {0x0, false, 0, nullptr, {}},
  };
  for (const auto& c : cases) {
    const J58ISPOutputPreset* got = GetOutputPresetForOutputSize(c.sensor, c.preset, 0, c.variant);
    const auto where = testing::Message() << std::hex << c.sensor << std::dec << " preset " << c.preset;
    if (!c.table) {
      EXPECT_EQ(got, nullptr) << where;
      continue;
    }
    ASSERT_NE(got, nullptr) << where;
    std::uint32_t count = 0;
    getOutputPresets(c.sensor, &count, 0, c.variant);
    EXPECT_TRUE(got >= c.table && got < c.table + count) << where << ": a row of the sensor's own table";
    const Row& r = c.row;
    EXPECT_EQ(std::vector<std::uint32_t>({got->presetId, got->outputWidth, got->outputHeight, got->bottomExtension,
                                          got->sensorMode, got->cropX, got->cropY, got->cropWidth, got->cropHeight,
                                          got->secondaryStage[0], got->secondaryStage[1], got->secondaryStage[2]}),
              std::vector<std::uint32_t>({r.id, r.width, r.height, r.extension, r.mode, r.x, r.y, r.cropWidth, r.cropHeight,
                                          r.secondaryFlag, r.secondaryWidth, r.secondaryHeight}))
        << where;
    EXPECT_EQ(got->isDefault(), c.preset == kJ58ISPDefaultOutputPreset || got == c.table) << where;
  }
  // Each table's default is a row of that table, and 0x237's two defaults are each their own.
  for (const auto& t : everyTable()) {
    const J58ISPOutputPreset* got = GetOutputPresetForOutputSize(t.sensor, kJ58ISPDefaultOutputPreset, 0, t.variant);
    ASSERT_NE(got, nullptr) << std::hex << t.sensor;
    EXPECT_TRUE(got >= t.table && got < t.table + t.count) << std::hex << t.sensor << " variant " << t.variant;
    EXPECT_TRUE(got->isDefault());
  }
}

}  // namespace
