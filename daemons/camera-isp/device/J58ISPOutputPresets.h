// The firmware's output presets of each sensor: which sizes a camera can deliver, from
// which sensor mode and crop, and which one the sensor starts in.
//
// Contract:
// - A table is chosen by the sensor identifier of the module parameters (the model number
//   written as hexadecimal digits, 0x248 for the IMX248); the variant flag tells the two
//   tables of 0x237 apart and matters for no other sensor. The version is not consulted.
// - An unknown sensor has no table: null and a count of 0.
// - The tables are constant and live as long as the process; a lookup hands out a pointer
//   into them and never copies.
#pragma once

#include <cstdint>

namespace J58ISP {

// One row of a preset table, in the firmware's field order.
struct J58ISPOutputPreset {
  std::uint32_t presetId;
  std::uint32_t outputWidth;
  std::uint32_t outputHeight;
  // Rows below the picture, so that the buffer's height is a multiple of 16.
  std::uint32_t bottomExtension;
  std::uint32_t sensorMode;
  std::uint32_t cropX;
  std::uint32_t cropY;
  std::uint32_t cropWidth;
  std::uint32_t cropHeight;
  // The optional second scaler: a flag, the intermediate width and height, then further
  // sizes and flags. The device layer only carries it.
  std::uint32_t secondaryStage[9];
  // The second flag marks the sensor's default preset; the others are only carried.
  std::uint8_t flags[4];
  std::uint32_t presetClass;
  // Identifier of a related preset, or -1.
  std::int32_t relatedPreset;

  bool isDefault() const { return flags[1] != 0; }
};

// Asks for the sensor's default preset instead of a numbered one.
inline constexpr std::uint32_t kJ58ISPDefaultOutputPreset = 255;

// The sensor's table and its entry count; null and 0 for an unknown sensor. `count` may be
// null when only the table is wanted.
const J58ISPOutputPreset* getOutputPresets(std::uint32_t sensorId, std::uint32_t* count, std::uint32_t version,
                                           bool variant);

// The first row of the sensor's table with the preset identifier, or with the default flag
// for kJ58ISPDefaultOutputPreset; null when there is none.
const J58ISPOutputPreset* GetOutputPresetForOutputSize(std::uint32_t sensorId, std::uint32_t preset,
                                                       std::uint32_t version, bool variant);

extern const J58ISPOutputPreset j58ispOutputPreset_IMX149[19];
extern const J58ISPOutputPreset j58ispOutputPreset_IMX164[25];
extern const J58ISPOutputPreset j58ispOutputPreset_IMX190[23];
extern const J58ISPOutputPreset j58ispOutputPreset_IMX192[13];
extern const J58ISPOutputPreset j58ispOutputPreset_IMX229_J44Plus[12];
extern const J58ISPOutputPreset j58ispOutputPreset_IMX237_Glimfish[21];
extern const J58ISPOutputPreset j58ispOutputPreset_IMX237[18];
extern const J58ISPOutputPreset j58ispOutputPreset_IMX247[24];
extern const J58ISPOutputPreset j58ispOutputPreset_IMX248[2];
extern const J58ISPOutputPreset j58ispOutputPreset_IMX303[23];
extern const J58ISPOutputPreset j58ispOutputPreset_IMX313[23];
extern const J58ISPOutputPreset j58ispOutputPreset_IMX314[15];
extern const J58ISPOutputPreset j58ispOutputPreset_IMX343[27];
extern const J58ISPOutputPreset j58ispOutputPreset_IMX353[27];
extern const J58ISPOutputPreset j58ispOutputPreset_IMX354[17];
extern const J58ISPOutputPreset j58ispOutputPreset_VD56G0[2];
extern const J58ISPOutputPreset j58ispOutputPreset_IMX1190[3];
extern const J58ISPOutputPreset j58ispOutputPreset_OV5690[19];
extern const J58ISPOutputPreset j58ispOutputPreset_OV9760[11];
extern const J58ISPOutputPreset j58ispOutputPreset_OV9762[11];

}  // namespace J58ISP
