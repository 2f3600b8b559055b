/*
 * Turns one frame's metadata record into the capture dictionary handed to clients. A static table
 * of rows says, for each key index, which descriptor it reads, which conversion applies and which
 * option, client or gate fields must allow it; rows that need more than one conversion point to a
 * compute function. The table is resolved against the field layout once per process, then
 * AddCaptureKeys walks either the client's selection or all indices and lets produce make each
 * value. All rows of one build share a KeyContext, which also caches the two results that several
 * rows need. Throughout, an empty optional means that the key is left out, so a short record or an
 * absent descriptor shrinks the dictionary and does not fail the build.
 */
#include "daemons/camera-isp/device/J58ISPMetadataKeys.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "daemons/camera-isp/device/J58ISPMetadataFields.h"

namespace J58ISP {

namespace {

using MetadataValue = platform::Value;

// What every row function receives. It holds references to the arguments of AddCaptureKeys, so it
// must not outlive that call. The two mutable members are caches filled through a const reference
// without a lock, which works because each build makes its own context on its own stack.
struct KeyContext {
  const J58ISPFrameMetadata& record;
  const J58ISPMetaDataOptionsStruct& options;
  const CaptureKeyInputs& inputs;
  const CaptureKeyFrame& frame;
  // Made once per build, the first time a row asks.
  mutable std::optional<std::optional<AdditionalMetadataParameters>> derived;
  // Unset means not read yet, while an empty array means that the read was tried and did not give
  // all 16 scores. Two rows of the table use the same scores.
  mutable std::optional<platform::Array> focusScores;
};

// How produce turns a row into a value. The numeric kinds and Bool, PlusOne and NonZeroOne convert
// the row's first named field; Rect takes four named fields; U16At, U32At and Data read at the
// row's raw offset without a named field; Custom leaves everything to the row's compute function.
enum class Conv { Int32, Int16, Int64, Float, Double, Bool, PlusOne, NonZeroOne, Rect, U16At, U32At, Data, Custom };
using Compute = std::optional<MetadataValue> (*)(const KeyContext&);

using KeyFor = const char* (*)(const KeyContext&);

// One dictionary key and the conditions under which it appears. The rows are written with
// designated initialisers, which C++ requires in declaration order, so moving a member here means
// reordering the rows that name it.
struct KeyRow {
  // The key's place in the supported-keys numbering. It must be unique and below
  // kSupportedMetadataKeyCount, otherwise table() refuses the row and reports it.
  std::uint16_t index;
  const char* key;
  // The descriptor that must be present in the record, and the one in which the field and gate
  // names are looked up; kAny waives the presence check.
  std::uint8_t descriptor;
  Conv conv;
  // Used by the Float and Double conversions alone; the integer ones ignore it, so a divisor on an
  // Int32 row would have no effect.
  double divisor = 1;
  // Rect rows fill all four in the order x, y, width, height. The single-value conversions read
  // the first entry.
  std::array<const char*, 4> fields{};
  // Byte offset from the start of the descriptor, for U16At, U32At and Data.
  std::uint32_t offset = 0;
  // Byte count of a Data row. The block is copied whole or left out, never shortened.
  std::uint32_t length = 0;
  // Fields that must be readable and nonzero, all of them, before the row is converted. They are
  // looked up in the row's own descriptor, so a kAny row cannot use them and has to test in its
  // compute function.
  std::array<const char*, 2> gates{};
  // Byte position inside the options struct that must be nonzero; -1 means that no option controls
  // the row.
  int option = -1;
  // The key is produced for clients flagged as internal and for no others, even if it was selected
  // by name.
  bool internalOnly = false;
  // Must be set on a Custom row, since produce calls it without a null test.
  Compute compute = nullptr;
  // A row whose key depends on the record (the histograms shared by two channels).
  KeyFor keyFor = nullptr;
};

// A field's value, widened as its type says.
struct Number {
  // Floating-point fields are truncated here: a stored 0.5 gives integer 0 and real 0.5. Code that
  // tests a field for zero through this member therefore treats such a value as zero.
  std::int64_t integer = 0;
  // The same value as a double; 64-bit integers above 2^53 lose their low bits here, so exact uses
  // read the integer member.
  double real = 0;
};

// Reads a field at the width its layout row declares and hands it back in both forms. A null row,
// which is what an unresolved name gives, and a read that the record refuses both come back empty,
// so callers need a single test for either case.
std::optional<Number> readField(const J58ISPFrameMetadata& record, std::uint32_t descriptor, const metadata::FieldRow* row) {
  using metadata::Type;
  if (row == nullptr) return std::nullopt;
  // Takes the optional of any width that read returns, so the switch below needs one short line
  // per type.
  auto as = [&](auto value) -> std::optional<Number> {
    if (!value) return std::nullopt;
    return Number{static_cast<std::int64_t>(*value), static_cast<double>(*value)};
  };
  switch (row->type) {
    case Type::U8: return as(record.read<std::uint8_t>(descriptor, row->offset));
    case Type::U16: return as(record.read<std::uint16_t>(descriptor, row->offset));
    case Type::I16: return as(record.read<std::int16_t>(descriptor, row->offset));
    case Type::U32: return as(record.read<std::uint32_t>(descriptor, row->offset));
    case Type::I32: return as(record.read<std::int32_t>(descriptor, row->offset));
    case Type::U64: return as(record.read<std::uint64_t>(descriptor, row->offset));
    case Type::F32: return as(record.read<float>(descriptor, row->offset));
    case Type::F64: return as(record.read<double>(descriptor, row->offset));
  }
  return std::nullopt;
}

// The computed rows name their fields as string literals, a few hundred look-ups a frame:
// each literal is looked up by its name once on a thread and then found by its address.
const metadata::FieldRow* literalField(std::uint32_t descriptor, const char* name) {
  // One cache entry; a null name marks a free slot. The row may be null in a used slot, so a name
  // the layout lacks is also remembered and not searched again.
  struct Slot {
    const char* name = nullptr;
    std::uint32_t descriptor = 0;
    const metadata::FieldRow* row = nullptr;
  };
  // Must stay a power of two, because the index is wrapped with a mask of kSlots - 1.
  constexpr std::size_t kSlots = 512;
  // Each thread has its own cache, so no lock is needed and each thread pays for the first look-up
  // of a name itself.
  thread_local std::array<Slot, kSlots> cache{};
  // The address loses its low three bits, which vary little between literals, and the descriptor
  // is mixed in because the same literal, such as aeAGC, is looked up in descriptor 2 and in
  // descriptor 34 and must land on different rows.
  std::size_t at = ((reinterpret_cast<std::uintptr_t>(name) >> 3) + descriptor * 131u) & (kSlots - 1);
  // Linear probing, wrapping at the end of the array. The limit of 16 bounds the cost when the
  // neighbourhood is full; nothing is ever evicted.
  for (int probe = 0; probe < 16; ++probe, at = (at + 1) & (kSlots - 1)) {
    Slot& slot = cache[at];
    // Compares addresses, not text. A name built in a reusable buffer could match a slot filled
    // for different text, which is why callers must pass literals. Equal literals at two addresses
    // merely take two slots.
    if (slot.name == name && slot.descriptor == descriptor) return slot.row;
    if (slot.name == nullptr) {
      slot = {name, descriptor, metadata::findField(descriptor, name)};
      return slot.row;
    }
  }
  // All probed slots belong to other names: the answer is still right, just searched by name on
  // every call.
  return metadata::findField(descriptor, name);
}

// `name` is a string literal (see literalField).
std::optional<Number> named(const KeyContext& c, std::uint32_t descriptor, const char* name) {
  return readField(c.record, descriptor, literalField(descriptor, name));
}

// Rows whose value is more than one field's conversion.
std::optional<MetadataValue> exposureBias(const KeyContext& c) {
  // The bias is a ratio in 256ths, turned into stops by log2: 512 gives +1, 256 gives 0 and 128
  // gives -1. A bracketed frame adds its own stop offset, also in 256ths, so a stop of 256 with a
  // bias of 512 gives 2.
  const auto bracketing = named(c, 2, "bracketingCapture");
  const auto stats = named(c, 2, "AEStatsUpdated");
  const auto bias = named(c, 2, "expBias");
  if (!bracketing || !bias) return std::nullopt;
  // A bias of 0 has no logarithm: the key is left out rather than carry -inf.
  if (bias->integer <= 0) return std::nullopt;
  const double base = std::log2(bias->real / 256.0);
  // A bracketed frame is reported even when the exposure statistics were not updated; the test on
  // stats below applies to ordinary frames.
  if (bracketing->integer != 0) {
    const auto stop = named(c, 2, "bracketingCaptureEVStop");
    if (!stop) return std::nullopt;
    return MetadataValue(stop->real / 256.0 + base);
  }
  if (!stats || stats->integer == 0) return std::nullopt;
  return MetadataValue(base);
}

std::optional<MetadataValue> focusStatus(const KeyContext& c) {
  const auto stats = named(c, 3, "AFStatsUpdated");
  const auto state = named(c, 3, "focusingState");
  if (!stats || stats->integer == 0 || !state) return std::nullopt;
  // State 1 becomes 3, state 2 stays 2, and everything else becomes 4. secondaryMetadata repeats
  // this mapping for the other camera, so the two must change together.
  return MetadataValue(state->integer == 1 ? 3 : state->integer == 2 ? 2 : 4);
}

std::optional<MetadataValue> meteringMode(const KeyContext& c) {
  const auto stats = named(c, 2, "AEStatsUpdated");
  const auto mode = named(c, 2, "meteringMode");
  if (!stats || stats->integer == 0 || !mode) return std::nullopt;
  // Indexed by the record's mode. Modes 1 and 3 share the value 5, so the mapping cannot be
  // reversed; a mode outside 0 to 3 is reported as 0 and the key still appears.
  static const int kModes[4] = {1, 5, 3, 5};
  return MetadataValue(mode->integer >= 0 && mode->integer < 4 ? kModes[mode->integer] : 0);
}

std::optional<MetadataValue> focusRegionType(const KeyContext& c) {
  const auto type = named(c, 3, "roiType");
  // A type of -1 leaves the key out, whereas any other value outside 0 to 3 is reported as 0.
  if (!type || type->integer == -1) return std::nullopt;
  return MetadataValue(type->integer >= 0 && type->integer <= 3 ? static_cast<int>(type->integer) : 0);
}

std::optional<MetadataValue> contextMode(const KeyContext& c) {
  const auto mode = named(c, 0, "contextMode");
  // Unlike the metering mode, an unknown value here drops the key instead of being mapped to a
  // default.
  if (!mode || mode->integer < 0 || mode->integer > 2) return std::nullopt;
  return MetadataValue(static_cast<int>(mode->integer));
}

std::optional<MetadataValue> infraredLightSource(const KeyContext& c) {
  const auto mode = named(c, 28, "subMode");
  if (!mode) return std::nullopt;
  // Submode 0 gives 0, 4096 gives 1 and any other submode gives 2. structuredLight and floodActive
  // split the submodes in the same way.
  return MetadataValue(mode->integer == 0 ? 0 : mode->integer == 4096 ? 1 : 2);
}

std::optional<MetadataValue> hallMean(const KeyContext& c, const char* name) {
  const auto mode = named(c, 0, "sphereMode");
  const auto mean = named(c, 0, name);
  // Mode 4 is the one stabiliserMode reports as Off; the mean position is left out then. An
  // unreadable mode also drops the key, since the mean could not be qualified.
  if (!mode || mode->integer == 4 || !mean) return std::nullopt;
  return MetadataValue(static_cast<std::int32_t>(mean->integer));
}
std::optional<MetadataValue> hallMeanX(const KeyContext& c) { return hallMean(c, "sphereMeanX"); }
std::optional<MetadataValue> hallMeanY(const KeyContext& c) { return hallMean(c, "sphereMeanY"); }

std::optional<MetadataValue> focalLength(const KeyContext& c) {
  // The optics come from the caller and not from the record, so they may be null even when the
  // frame is complete.
  if (!c.inputs.optics) return std::nullopt;
  return MetadataValue(c.inputs.optics->values[2]);
}

// Scales the focal length by the ratio of the 35 mm frame's diagonal, sqrt(36² + 24²) = 43.2666,
// to the diagonal of the sensor area in use. With a 4000 x 3000 crop the pixel diagonal is 5000;
// with values[5] = 1 and no binning that becomes 5, so a focal length of 5 gives 43.27.
std::optional<MetadataValue> focalLength35mm(const KeyContext& c) {
  const auto* optics = c.inputs.optics;
  const auto w = named(c, 0, "totalCropWidth");
  const auto h = named(c, 0, "totalCropHeight");
  const auto mode = named(c, 0, "configMode");
  if (!optics || !w || !h || !mode) return std::nullopt;
  // Binned modes count their crop in pixels that each cover two sensor pixels per side, so the
  // diagonal is doubled to get back to the physical size.
  double binning = 1;
  switch (mode->integer) {
    case 0: case 10: case 11: binning = 1; break;
    case 1: case 4: case 7: binning = 2; break;
    // An unknown mode is logged and treated as unbinned; the key is still produced.
    default: std::fprintf(stderr, "Unexpected binning mode 0x%08x \n", static_cast<unsigned>(mode->integer)); break;
  }
  // The sum of squares is held in 32 bits, which is enough while both sides are at most 46340
  // pixels.
  const std::uint32_t square = static_cast<std::uint32_t>(w->integer * w->integer + h->integer * h->integer);
  const double diagonal = std::sqrt(static_cast<double>(square)) * binning * (optics->values[5] / 1000);
  if (diagonal == 0) return std::nullopt;  // an empty crop has no 35 mm equivalent
  return MetadataValue(optics->values[2] * 43.266615305567875 / diagonal);
}

// The exposure values are reported when descriptors 0, 1 and 2 are all there. The rows that depend
// on this are kAny rows, so produce does not check a descriptor for them.
bool exposurePathPresent(const KeyContext& c) {
  return c.record.section(0) && c.record.section(1) && c.record.section(2);
}

std::optional<MetadataValue> fNumber(const KeyContext& c) {
  if (!c.inputs.optics || !exposurePathPresent(c)) return std::nullopt;
  return MetadataValue(c.inputs.optics->values[1]);
}

// The aperture value is the APEX one, 2 log2 of the f-number (focal length over f-number
// would be the pupil's diameter).
std::optional<MetadataValue> apertureValue(const KeyContext& c) {
  // Written as a negated comparison so that NaN is refused along with zero and negative f-numbers.
  // An f-number of 2 gives 2, and 4 gives 4.
  if (!c.inputs.optics || !exposurePathPresent(c) || !(c.inputs.optics->values[1] > 0)) return std::nullopt;
  return MetadataValue(2 * std::log2(c.inputs.optics->values[1]));
}

// readOutTime x (crop height / output height) x (crop height / raw height), the ratios in
// single precision; an infinite product saturates and an undefined one gives 0.
std::optional<MetadataValue> rollingShutterSkew(const KeyContext& c, const char* cropHeight) {
  // With a read-out of 20000, a crop and output height of 3000 each, and 3000 of 4000 raw rows,
  // the ratios are 1 and 0.75 and the skew is 15000. The caller chooses the crop-height field, so
  // both scalers share this code.
  const auto readOut = named(c, 0, "readOutTime");
  const auto crop = named(c, 0, cropHeight);
  const auto outHeight = named(c, 0, "fesOutHeight");
  const auto fesCrop = named(c, 0, "fesCropHeight");
  const auto raw = named(c, 0, "rawHeight");
  if (!readOut || !crop || !outHeight || !fesCrop || !raw) return std::nullopt;
  const float r1 = static_cast<float>(crop->real) / static_cast<float>(outHeight->real);
  const float r2 = static_cast<float>(fesCrop->real) / static_cast<float>(raw->real);
  const double product = readOut->real * static_cast<double>(r1) * static_cast<double>(r2);
  std::uint32_t skew = 0;
  // The order matters: NaN compares false with everything, so it has to be caught before the range
  // tests, and the range has to be settled before the cast, because converting an out-of-range
  // double to an unsigned integer is undefined. A zero output height gives infinity or NaN and
  // ends in one of these branches.
  if (std::isnan(product) || product <= 0) skew = 0;
  else if (product >= 4294967295.0) skew = 4294967295u;
  else skew = static_cast<std::uint32_t>(product);
  return MetadataValue(static_cast<unsigned>(skew));
}
std::optional<MetadataValue> frameSkew(const KeyContext& c) { return rollingShutterSkew(c, "cropHeightScaler"); }
std::optional<MetadataValue> secondaryFrameSkew(const KeyContext& c) { return rollingShutterSkew(c, "cropHeightScaler1"); }

std::optional<MetadataValue> focusFaceRectangle(const KeyContext& c) {
  // Read by raw offset: a 32-bit word that holds 65535 when there is no rectangle to report,
  // followed by four 16-bit values at 0xa0, 0xa2, 0xa4 and 0xa6.
  const auto window = c.record.read<std::uint32_t>(3, 0x9c);
  if (!window || *window == 65535) return std::nullopt;
  double v[4];
  for (int i = 0; i < 4; ++i) {
    const auto n = c.record.read<std::uint16_t>(3, 0xa0 + 2 * static_cast<std::size_t>(i));
    if (!n) return std::nullopt;
    v[i] = *n;
  }
  // The numbers go out as stored, without division by the image size.
  return MetadataValue(platform::Dictionary{{"X", v[0]}, {"Y", v[1]}, {"Width", v[2]}, {"Height", v[3]}});
}

// The synchronized-streams keys exist only for a frame whose sync tag has its top bit set.
bool synchronized(const KeyContext& c) {
  const auto tag = named(c, 0, "syncTag");
  // The tag is narrowed to 32 bits and then read as signed, so that the test for a negative number
  // is a test of bit 31 whatever width the field has. An unreadable tag counts as not
  // synchronized.
  return tag && static_cast<std::int32_t>(static_cast<std::uint32_t>(tag->integer)) < 0;
}
std::optional<MetadataValue> syncCaptureId(const KeyContext& c) {
  if (!synchronized(c)) return std::nullopt;
  // The low 24 bits are the identifier: tag 0x80000005 gives 5. The second look-up is dereferenced
  // without a test because synchronized has just read the same field.
  return MetadataValue(static_cast<int>(named(c, 0, "syncTag")->integer & 0xFFFFFF));
}
std::optional<MetadataValue> syncIsMaster(const KeyContext& c) {
  const auto master = named(c, 0, "masterCam");
  if (!synchronized(c) || !master) return std::nullopt;
  return MetadataValue(master->integer != 0);
}
std::optional<MetadataValue> syncZoom(const KeyContext& c, const char* name) {
  const auto zoom = named(c, 0, name);
  if (!synchronized(c) || !zoom) return std::nullopt;
  // Zoom is stored in 1024ths, so 2048 gives 2.0.
  return MetadataValue(static_cast<float>(zoom->real) / 1024.0f);
}
std::optional<MetadataValue> syncZoom0(const KeyContext& c) { return syncZoom(c, "wideCamZoomFactorScaler0"); }
std::optional<MetadataValue> syncZoom1(const KeyContext& c) { return syncZoom(c, "wideCamZoomFactorScaler1"); }

// The mean of the motion samples' bias, taken signed: unsigned, two samples of -1 would
// come out near +32768.
std::optional<MetadataValue> motionBias(const KeyContext& c) {
  // The caller must have asked for motion data, although the table row carries no option number;
  // the test is made here by member name.
  if (c.options.motionData == 0) return std::nullopt;
  constexpr std::size_t kSampleSize = 100;
  std::uint32_t descriptor = 13;
  std::optional<std::uint16_t> count;
  // Start of the samples in descriptor 13; the fallback to descriptor 21 below has them at byte 8
  // and the count at byte 2 instead of 4. signalProcessorMotionData uses the same two layouts, so
  // an offset changed here has to change there.
  std::size_t samples = 0x47c0;
  if (c.record.section(13)) {
    count = c.record.read<std::uint16_t>(13, 4);
  } else if (c.record.section(21)) {
    descriptor = 21;
    count = c.record.read<std::uint16_t>(21, 2);
    samples = 0x8;
  }
  // When descriptor 13 is present but has no samples, the key is left out; descriptor 21 is not
  // tried as a second chance.
  if (!count || *count == 0) return std::nullopt;
  // The count comes from the record, so it is capped before it drives the loop.
  const std::uint32_t n = std::min<std::uint32_t>(*count, 110);
  // 110 signed 32-bit values cannot overflow a 64-bit sum.
  std::int64_t sum = 0;
  for (std::uint32_t k = 0; k < n; ++k) {
    const auto bias = c.record.read<std::int32_t>(descriptor, samples + kSampleSize * k + 80);
    if (!bias) return std::nullopt;
    sum += *bias;
  }
  // The bias is in 65536ths: two samples of -65536 and -131072 average to -98304 and give -1.5.
  return MetadataValue(static_cast<float>(static_cast<double>(sum) / n / 65536.0));
}

// Builds a block of a 32-bit bin count followed by that many 32-bit bins, so a reader can tell the
// size from the data. With 256 bins it is 4 + 1024 = 1028 bytes. A disabled histogram or a count
// above 256 leaves the key out.
std::optional<MetadataValue> lumaHistogram(const KeyContext& c) {
  const auto enabled = c.record.read<std::uint16_t>(37, 0);
  const auto bins = c.record.read<std::uint16_t>(37, 2);
  if (!enabled || *enabled == 0 || !bins || *bins > 256) return std::nullopt;
  const std::size_t bytes = 4u * *bins;
  // The bins start at 0xc. This test must precede the copy, because memcpy works on the raw
  // section pointer and has no bounds check of its own.
  if (c.record.sectionRoom(37) < 0xc + bytes) return std::nullopt;
  platform::Data block(4 + bytes);
  const std::uint32_t n = *bins;
  std::memcpy(block.data(), &n, 4);
  std::memcpy(block.data() + 4, c.record.section(37) + 0xc, bytes);
  return MetadataValue(std::move(block));
}

std::optional<MetadataValue> bounded(const KeyContext& c, std::uint32_t descriptor, std::size_t offset, std::size_t length) {
  // The block is copied whole or not at all. Every Data row passes through here, along with
  // several compute functions, so this is the one check that keeps their fixed offsets inside the
  // buffer.
  if (c.record.sectionRoom(descriptor) < offset + length) return std::nullopt;
  const std::uint8_t* at = c.record.section(descriptor) + offset;
  return MetadataValue(platform::Data(at, at + length));
}

platform::Dictionary rectangle(double x, double y, double width, double height) {
  return platform::Dictionary{{"X", x}, {"Y", y}, {"Width", width}, {"Height", height}};
}
platform::Dictionary point(double x, double y) { return platform::Dictionary{{"X", x}, {"Y", y}}; }

std::optional<MetadataValue> rawMetadata(const KeyContext& c) {
  // Without a selection the client asks for the raw record through option byte 0; a
  // selection that names the key asks for it itself.
  if (!c.inputs.selectedKeys && c.options.rawMetadata == 0) return std::nullopt;
  // Copies the complete record from its header on, not a single descriptor.
  return MetadataValue(platform::Data(c.record.header(), c.record.header() + c.record.size()));
}

std::optional<MetadataValue> presentationTime(const KeyContext& c) {
  if (!c.inputs.presentationTime) return std::nullopt;
  return *c.inputs.presentationTime;
}

std::optional<MetadataValue> sensorTemperature(const KeyContext& c) {
  const auto t = named(c, 0, "sensorTemperature");
  // Both 0 and -1 are taken to mean that no temperature was read.
  if (!t || t->integer == 0 || t->integer == -1) return std::nullopt;
  return MetadataValue(static_cast<std::int32_t>(t->integer));
}

std::optional<MetadataValue> shutterSpeedValue(const KeyContext& c) {
  // The field name contains the micro sign as two UTF-8 bytes and must match the layout table byte
  // for byte. The escape ends at the s because s is not a hexadecimal digit.
  const auto shutter = named(c, 2, "aeShutterTime (\xC2\xB5s)");
  if (!shutter || shutter->real <= 0) return std::nullopt;  // no logarithm of a zero exposure
  // Time is in microseconds and the result is the APEX time value: 8000 µs is 1/125 s and gives
  // about 6.97, and one second gives 0.
  return MetadataValue(-std::log2(shutter->real / 1000000.0));
}

std::optional<MetadataValue> stabiliserHealth(const KeyContext& c) {
  const auto errX = named(c, 0, "sphereCtrlErrX");
  const auto errY = named(c, 0, "sphereCtrlErrY");
  const auto current = named(c, 0, "sphereMeanCurrent");
  const auto offX = named(c, 0, "sphereExternalOffsetX");
  const auto offY = named(c, 0, "sphereExternalOffsetY");
  // The five readings are reported together or not at all, so a reader of the dictionary never has
  // to test for single entries.
  if (!errX || !errY || !current || !offX || !offY) return std::nullopt;
  return MetadataValue(platform::Dictionary{
      {"MaximumTrackingErrorX", static_cast<std::int32_t>(errX->integer)},
      {"MaximumTrackingErrorY", static_cast<std::int32_t>(errY->integer)},
      {"AverageCurrentConsumption", static_cast<int>(static_cast<std::int16_t>(current->integer))},
      {"ExternalForceOffsetX", static_cast<std::int32_t>(offX->integer)},
      {"ExternalForceOffsetY", static_cast<std::int32_t>(offY->integer)},
  });
}

std::optional<MetadataValue> stabiliserMode(const KeyContext& c) {
  const auto mode = named(c, 0, "sphereMode");
  if (!mode) return std::nullopt;
  switch (mode->integer) {
    case 0: return MetadataValue("Inactive");
    case 1: return MetadataValue("Active");
    case 2: return MetadataValue("Lock");
    case 3: return MetadataValue("CentreLock");
    case 4: return MetadataValue("Off");
    // The video mode splits in two by a second field; when that field cannot be read the plain
    // name is used.
    case 5: {
      const auto boost = named(c, 0, "sphereBoostMode");
      return MetadataValue(boost && boost->integer != 0 ? "HighRangeVideo" : "Video");
    }
    case 7: return MetadataValue("CentreSagLock");
    case 9: return MetadataValue("StillPreviewActive");
    default: {
      // Room for the longest case: UnknownMode(-2147483648) is 24 characters plus the terminator.
      // snprintf would cut a longer text instead of writing past the end.
      char text[38];
      std::snprintf(text, sizeof(text), "UnknownMode(%d)", static_cast<int>(static_cast<std::int32_t>(mode->integer)));
      return MetadataValue(text);
    }
  }
}

// The 16 signed window scores, once per build.
const platform::Array* focusScoreArray(const KeyContext& c) {
  if (!c.focusScores) {
    platform::Array scores;
    for (std::size_t i = 0; i < 16; ++i) {
      const auto score = c.record.read<std::int64_t>(3, 0x1c + 8 * i);
      // The first unreadable score ends the loop, and the size test after it throws away the
      // partial list, so a reader sees all 16 scores or none.
      if (!score) break;
      scores.push_back(MetadataValue(static_cast<long long>(*score)));
    }
    if (scores.size() != 16) scores.clear();
    // Storing the empty list too is what keeps a failed read from being repeated by the second
    // row.
    c.focusScores = std::move(scores);
  }
  // The pointer leads into the context's cache and is good for as long as the context lives.
  return c.focusScores->empty() ? nullptr : &*c.focusScores;
}
std::optional<MetadataValue> focusScores(const KeyContext& c) {
  if (const platform::Array* scores = focusScoreArray(c)) return MetadataValue(*scores);
  return std::nullopt;
}

// The metering grid holds at most 32 x 16 tiles; larger counts would copy past it.
std::optional<MetadataValue> exposureMatrix(const KeyContext& c) {
  const auto valid = named(c, 2, "avgWindowEvalBrightnessValid");
  const auto x = named(c, 2, "numTilesX");
  const auto y = named(c, 2, "numTilesY");
  if (!valid || valid->integer == 0 || !x || !y) return std::nullopt;
  // Each count is clamped to its own limit before the product, so a damaged count in one direction
  // cannot be made up for by the other.
  const std::size_t tiles = static_cast<std::size_t>(std::min<std::int64_t>(x->integer, 32)) *
                            static_cast<std::size_t>(std::min<std::int64_t>(y->integer, 16));
  // Two bytes per tile: a full grid of 512 tiles copies 1024 bytes, and a 16 x 12 grid copies 384.
  return bounded(c, 2, 0x254, tiles * 2);
}

std::optional<MetadataValue> exposureLimitRatio(const KeyContext& c) {
  const auto mode = named(c, 2, "aeMode");
  const auto ratio = named(c, 2, "panoAEExpRatio");
  // The ratio is meaningful to report in exposure mode 1 alone; in any other mode the key is left
  // out.
  if (!mode || mode->integer != 1 || !ratio) return std::nullopt;
  return MetadataValue(static_cast<std::int32_t>(ratio->integer));
}

std::optional<MetadataValue> validBufferRectangle(const KeyContext& c) {
  const auto still = named(c, 1, "validBufRectStill.width");
  static constexpr const char* kStill[4] = {"validBufRectStill.x", "validBufRectStill.y", "validBufRectStill.width",
                                            "validBufRectStill.height"};
  static constexpr const char* kPreview[4] = {"validBufRectPreviewPrimary.x", "validBufRectPreviewPrimary.y",
                                              "validBufRectPreviewPrimary.width", "validBufRectPreviewPrimary.height"};
  // A nonzero still width selects the still rectangle. A width that is 0 or unreadable falls back
  // to the primary preview rectangle, whose four fields must then all be readable.
  const char* const* names = still && still->integer != 0 ? kStill : kPreview;
  double v[4];
  for (int i = 0; i < 4; ++i) {
    const auto n = named(c, 1, names[i]);
    if (!n) return std::nullopt;
    v[i] = n->real;
  }
  return MetadataValue(rectangle(v[0], v[1], v[2], v[3]));
}

// The component histogram sits after the statistics area's low-resolution statistics and
// colour histogram; the offset is the firmware's, so the whole block is checked against the
// buffer.
std::optional<MetadataValue> pseudoLumaHistogram(const KeyContext& c) {
  const auto area = c.record.read<std::uint32_t>(11, 0x2a8);
  const auto lrs = named(c, 11, "lrsEnabled");
  const auto lrsHeight = named(c, 11, "lrsHeight");
  const auto colour = named(c, 11, "colorHistEnabled");
  const auto binSize = named(c, 11, "binSize");
  if (!area || !lrs || !lrsHeight || !colour || !binSize) return std::nullopt;
  // The start is read from the record and then moved past each optional block that is enabled, so
  // the order of these additions follows the layout of the area.
  std::size_t at = *area;
  // Rounds up to a multiple of 64: a height of 100 becomes 163, and clearing the low six bits
  // leaves 128. A height of 128 stays 128.
  if (lrs->integer != 0) at += static_cast<std::size_t>((lrsHeight->integer + 63) & 0x1FFC0);
  if (colour->integer != 0) at += 4096;
  // The bin size halves the count at each step: 0 gives 256 bins, 1 gives 128 and 2 gives 64. The
  // remainder by 32 keeps the shift below the width of the operand, beyond which it would be
  // undefined; from 9 on the count is 0.
  const std::size_t bins = 256u >> (static_cast<std::uint32_t>(binSize->integer) % 32);
  // Twelve bytes per bin, so 256 bins need 3072 bytes.
  return bounded(c, 11, at, bins * 12);
}

// Gathers the inputs of CalculateAdditionalMetadataParameters from descriptors 0, 1 and 2, for the
// four keys that each report one member of the result. A single unreadable input leaves out all
// four.
std::optional<AdditionalMetadataParameters> derivedParameters(const KeyContext& c) {
  // The outer optional says whether this was tried, the inner one whether it worked.
  if (c.derived) return *c.derived;
  // Records a failure in advance, so that each early return below leaves it in the cache and later
  // rows do not repeat some eighteen look-ups.
  c.derived.emplace(std::nullopt);
  if (!exposurePathPresent(c)) return std::nullopt;
  const auto n = [&](std::uint32_t d, const char* name) { return named(c, d, name); };
  const auto sensor = n(0, "sensorID"), ow = n(1, "width"), oh = n(1, "height"), rw = n(0, "rawWidth"), rh = n(0, "rawHeight");
  const auto bw = n(0, "binWidth"), bh = n(0, "binHeight"), bright = n(2, "curSceneBrightnessEstimate"), agc = n(2, "aeAGC");
  const auto shutter = n(2, "aeShutterTime (\xC2\xB5s)"), cg = n(0, "conversionGain"), rn1 = n(0, "readNoise_1x");
  const auto rn8 = n(0, "readNoise_8x"), dn = n(0, "DnPerLuxSec"), isp = n(2, "ispDGain"), sdg = n(2, "sensorDGain");
  const auto iso = n(0, "ISOBase"), range = n(0, "rangeExpansionGain");
  if (!sensor || !ow || !oh || !rw || !rh || !bw || !bh || !bright || !agc || !shutter || !cg || !rn1 || !rn8 || !dn || !isp ||
      !sdg || !iso || !range) {
    return std::nullopt;
  }
  // Units are settled here: the shutter time goes from microseconds to seconds, and the conversion
  // gain, read noises and DnPerLuxSec from 65536ths to plain numbers. The gains stay in 256ths
  // because the calculation divides them itself.
  c.derived.emplace(CalculateAdditionalMetadataParameters(
      static_cast<std::uint32_t>(sensor->integer), ow->real, oh->real, rw->real, rh->real, bw->integer != 0 || bh->integer != 0,
      bright->real, agc->real, shutter->real / 1000000.0, cg->real / 65536, rn1->real / 65536, rn8->real / 65536,
      dn->real / 65536, isp->real, sdg->real, static_cast<double>(iso->integer & 0xFFFF), range->real));
  return *c.derived;
}

// A derived value that is not a number (a zero gain or size) is left out.
std::optional<MetadataValue> finite(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  return MetadataValue(value);
}
// Stands in for a gate: the brightness and SNR rows are not tied to one descriptor, so the table
// cannot test this field for them. The ISO row skips this test and is reported without fresh
// statistics.
bool aeStatsUpdated(const KeyContext& c) {
  const auto stats = named(c, 2, "AEStatsUpdated");
  return stats && stats->integer != 0;
}
std::optional<MetadataValue> brightnessValue(const KeyContext& c) {
  const auto d = aeStatsUpdated(c) ? derivedParameters(c) : std::nullopt;
  return d ? finite(d->brightnessValue) : std::nullopt;
}
std::optional<MetadataValue> snr(const KeyContext& c) {
  const auto d = aeStatsUpdated(c) ? derivedParameters(c) : std::nullopt;
  return d ? finite(d->snr) : std::nullopt;
}
std::optional<MetadataValue> normalisedSnr(const KeyContext& c) {
  const auto d = aeStatsUpdated(c) ? derivedParameters(c) : std::nullopt;
  return d ? finite(d->normalisedSnr) : std::nullopt;
}
std::optional<MetadataValue> isoSpeedRating(const KeyContext& c) {
  const auto d = derivedParameters(c);
  return d ? finite(d->isoSpeedRating) : std::nullopt;
}

template <typename T>
T loadAt(const std::uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

// The face-detection record's faces, each with the detection time in host time.
std::optional<MetadataValue> detectedFaces(const KeyContext& c) {
  const std::uint8_t* f = c.frame.faces;
  const std::size_t size = c.frame.faceBytes;
  // The header-size test also keeps the subtraction in the count below from wrapping around.
  if (f == nullptr || c.frame.cameraTime == nullptr || size < kFaceRecordHeaderSize) return std::nullopt;
  const std::uint64_t when = hostTimeOfIspTime(*c.frame.cameraTime, loadAt<std::uint64_t>(f + 8), c.frame.clockFactor);
  // The smallest of three limits wins: the count the header claims, the whole entries that fit in
  // the buffer, and kMaxFaces. A claim of 10 with room for 4 yields 4 faces.
  const std::uint32_t count = std::min<std::uint32_t>(
      {loadAt<std::uint32_t>(f + 24), static_cast<std::uint32_t>((size - kFaceRecordHeaderSize) / kFaceEntrySize), kMaxFaces});
  const bool eyes = loadAt<std::uint32_t>(f + 36) != 0;
  const bool blinks = loadAt<std::uint32_t>(f + 40) != 0;
  const bool smiles = loadAt<std::uint32_t>(f + 44) != 0;
  const bool normalised = c.options.faceCoordinates != 0;
  const double w = c.inputs.imageWidth, h = c.inputs.imageHeight;
  // Pixel rectangles over the image's size, or the firmware's thousandths.
  auto rectAt = [&](const std::uint8_t* e, std::size_t pixels, std::size_t thousandths) -> std::optional<platform::Dictionary> {
    if (normalised) {
      return rectangle(loadAt<std::uint16_t>(e + thousandths) / 1000.0, loadAt<std::uint16_t>(e + thousandths + 2) / 1000.0,
                       loadAt<std::uint16_t>(e + thousandths + 4) / 1000.0, loadAt<std::uint16_t>(e + thousandths + 6) / 1000.0);
    }
    // Without an image size the pixel form cannot be scaled, so the rectangle is left out while
    // the face keeps its identifier, angles and confidence.
    if (w <= 0 || h <= 0) return std::nullopt;
    return rectangle(loadAt<std::int32_t>(e + pixels) / w, loadAt<std::int32_t>(e + pixels + 4) / h,
                     loadAt<std::uint32_t>(e + pixels + 8) / w, loadAt<std::uint32_t>(e + pixels + 12) / h);
  };
  platform::Array faces;
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint8_t* e = f + kFaceRecordHeaderSize + kFaceEntrySize * k;
    platform::Dictionary face{
        {"FaceID", loadAt<std::int32_t>(e + 100)},
        {"Timestamp", static_cast<long long>(when)},
        {"RollAngle", loadAt<std::int32_t>(e + 88)},
        {"YawAngle", loadAt<std::int32_t>(e + 92)},
        {"ConfidenceLevel", loadAt<std::int32_t>(e + 96)},
    };
    if (auto r = rectAt(e, 0, 48)) face.set("Rect", std::move(*r));
    // Bytes 24 and 28 are the width and height of the pixel rectangle that starts at 16. An eye
    // with an empty pixel rectangle is left out in both coordinate forms; the right eye below
    // follows the same rule.
    if (eyes && loadAt<std::uint32_t>(e + 24) != 0 && loadAt<std::uint32_t>(e + 28) != 0) {
      if (auto r = rectAt(e, 16, 56)) face.set("LeftEyeRect", std::move(*r));
    }
    if (eyes && loadAt<std::uint32_t>(e + 40) != 0 && loadAt<std::uint32_t>(e + 44) != 0) {
      if (auto r = rectAt(e, 32, 64)) face.set("RightEyeRect", std::move(*r));
    }
    // A level of 0 is treated as nothing detected and gives no entry, even with the flag set; the
    // blink levels below do likewise.
    if (smiles && loadAt<std::int32_t>(e + 72) != 0) face.set("SmileLevel", loadAt<std::int32_t>(e + 72));
    const std::pair<const char*, std::size_t> blinkLevels[] = {{"BlinkLevel", 76}, {"LeftEyeBlinkLevel", 80}, {"RightEyeBlinkLevel", 84}};
    for (const auto& [name, at] : blinkLevels) {
      if (blinks && loadAt<std::int32_t>(e + at) != 0) face.set(name, loadAt<std::int32_t>(e + at));
    }
    faces.push_back(std::move(face));
  }
  return MetadataValue(std::move(faces));
}

// Repacks the samples: each 36-byte record sample shrinks to 16 bytes, its first 8 followed by the
// 8 at offset 24. The output starts with four zero bytes and the sample count, so two samples give
// 8 + 32 = 40 bytes.
std::optional<MetadataValue> stabiliserHallData(const KeyContext& c) {
  const auto count = c.record.read<std::uint16_t>(13, 2);
  if (!count) return std::nullopt;
  // 510 samples of 36 bytes after the 8-byte header end at 18368, which is 0x47c0, where the
  // motion samples of the same descriptor start. A larger cap would read motion data as hall data.
  const std::uint32_t n = std::min<std::uint32_t>(*count, 510);
  // Tested against the capped count, and before the raw copies below. A buffer that is too short
  // drops the whole key.
  if (c.record.sectionRoom(13) < 0x8 + 36u * n) return std::nullopt;
  const std::uint8_t* samples = c.record.section(13) + 0x8;
  platform::Data block(8 + 16 * static_cast<std::size_t>(n), 0);
  std::memcpy(block.data() + 4, &n, 4);
  for (std::uint32_t k = 0; k < n; ++k) {
    std::memcpy(block.data() + 8 + 16 * k, samples + 36 * k, 8);
    std::memcpy(block.data() + 16 + 16 * k, samples + 36 * k + 24, 8);
  }
  return MetadataValue(std::move(block));
}

// Picks descriptor 13 or, without it, 21, then packs each 100-byte sample into 40 bytes behind an
// 8-byte header that holds the count in its second word. One sample gives 48 bytes.
std::optional<MetadataValue> signalProcessorMotionData(const KeyContext& c) {
  std::uint32_t descriptor = 13;
  std::size_t samplesAt = 0x47c0;
  std::optional<std::uint16_t> count;
  if (c.record.section(13)) {
    count = c.record.read<std::uint16_t>(13, 4);
  } else {
    descriptor = 21;
    samplesAt = 0x8;
    count = c.record.read<std::uint16_t>(21, 2);
  }
  if (!count) return std::nullopt;
  const std::uint32_t n = std::min<std::uint32_t>(*count, 110);
  if (c.record.sectionRoom(descriptor) < samplesAt + 100u * n) return std::nullopt;
  const std::uint8_t* samples = c.record.section(descriptor) + samplesAt;
  // The fill with zeros matters: bytes 10 and 11 of each entry are not written below, nor are the
  // first four bytes of the header, and they would otherwise carry leftovers.
  platform::Data block(8 + 40 * static_cast<std::size_t>(n), 0);
  std::memcpy(block.data() + 4, &n, 4);
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint8_t* s = samples + 100 * k;
    std::uint8_t* o = block.data() + 8 + 40 * k;
    std::memcpy(o, s + 8, 8);
    // Two bytes go to offset 8 and the next copy starts at 12, which keeps the 24 bytes after it
    // on a four-byte boundary within the block.
    std::memcpy(o + 8, s + 18, 2);
    std::memcpy(o + 12, s + 20, 24);
    std::memcpy(o + 36, s + 44, 4);
  }
  return MetadataValue(std::move(block));
}

// The same 1024 bytes are published under one of two names, depending on which source the
// histogram unit was set to. An unreadable selector counts as the non-RGBY source.
// lumaHistogramKey does the same for the fourth histogram.
const char* greenHistogramKey(const KeyContext& c) {
  const auto rgby = named(c, 1, "bHistSelSrcRGBY");
  return rgby && rgby->integer != 0 ? "GreenChannelHistogram" : "GreenRedChannelHistogram";
}
const char* lumaHistogramKey(const KeyContext& c) {
  const auto rgby = named(c, 1, "bHistSelSrcRGBY");
  return rgby && rgby->integer != 0 ? "LumaChannelHistogram" : "GreenBlueChannelHistogram";
}
// The four histograms lie back to back, 1024 bytes each, from 0xc: red there, this one at 0x40c,
// blue at 0x80c and the last at 0xc0c. Red and blue need no computed name and are plain Data rows.
std::optional<MetadataValue> greenHistogram(const KeyContext& c) { return bounded(c, 1, 0x40c, 1024); }
std::optional<MetadataValue> lumaChannelHistogram(const KeyContext& c) { return bounded(c, 1, 0xc0c, 1024); }

bool structuredLight(const KeyContext& c) {
  const auto mode = named(c, 28, "subMode");
  // The mask clears bit 12, so submode 4096 counts as flood light and not as structured light, and
  // 0 counts as neither.
  return mode && (mode->integer & 0xEFFF) != 0;
}
std::optional<MetadataValue> projectorTemperature(const KeyContext& c, const char* name) {
  const auto t = named(c, 28, name);
  if (!t) return std::nullopt;
  // Temperatures are in 32nds: 1600 gives 50.0.
  return MetadataValue(static_cast<float>(t->real) / 32.0f);
}
std::optional<MetadataValue> structuredActive(const KeyContext& c) {
  return structuredLight(c) ? projectorTemperature(c, "tempActNTC") : std::nullopt;
}
std::optional<MetadataValue> structuredIdle(const KeyContext& c) {
  return structuredLight(c) ? projectorTemperature(c, "tempIdleNTC") : std::nullopt;
}
std::optional<MetadataValue> floodActive(const KeyContext& c) {
  const auto mode = named(c, 28, "subMode");
  return mode && mode->integer == 4096 ? projectorTemperature(c, "tempTolvey") : std::nullopt;
}
std::optional<MetadataValue> hardwareEventBit(const KeyContext& c, std::int64_t mask) {
  const auto events = named(c, 0, "hwEvents");
  // The rows that use this are tied to descriptor 28, so produce has not checked descriptor 0,
  // where the events live; both conditions are tested here.
  if (!c.record.section(0) || !structuredLight(c) || !events) return std::nullopt;
  return MetadataValue((events->integer & mask) != 0);
}
// The occlusion key reacts to bit 12 or bit 13 and the test key to bit 13 alone, so an event word
// of 0x2000 sets both and 0x1000 sets just this one.
std::optional<MetadataValue> structuredOccluded(const KeyContext& c) { return hardwareEventBit(c, 0x3000); }
std::optional<MetadataValue> structuredTest(const KeyContext& c) { return hardwareEventBit(c, 0x2000); }

std::optional<MetadataValue> photometer(const KeyContext& c) {
  const auto state = named(c, 2, "flickerDetectorState");
  if (!state) return std::nullopt;
  platform::Array signals;
  // Two signals, stored as separate arrays: frequencies at 1968 and 1972, confidences at 1976 and
  // 1978. If one value cannot be read, the whole key is dropped.
  for (int i = 0; i < 2; ++i) {
    const auto frequency = c.record.read<std::uint32_t>(2, 1968 + 4 * static_cast<std::size_t>(i));
    const auto confidence = c.record.read<std::uint16_t>(2, 1976 + 2 * static_cast<std::size_t>(i));
    if (!frequency || !confidence) return std::nullopt;
    // The frequency is in 65536ths, so 7864320 gives 120.0.
    signals.push_back(platform::Dictionary{{"Frequency", *frequency / 65536.0}, {"Confidence", static_cast<double>(*confidence)}});
  }
  // A detector state outside 1 to 3 is reported as status 0, with the signals still attached.
  const int status = state->integer >= 1 && state->integer <= 3 ? static_cast<int>(state->integer) : 0;
  return MetadataValue(platform::Dictionary{{"Status", status}, {"DetectedSignals", std::move(signals)}});
}

bool depthValid(const KeyContext& c) {
  // The depth descriptor can be present with stale or unfilled contents, so its own flag has to be
  // nonzero before its values replace those of another source.
  const auto valid = named(c, 44, "valid");
  return c.record.section(44) && valid && valid->integer != 0;
}

// Up to three sources; each present one replaces the one before.
std::optional<MetadataValue> practicalFocalLength(const KeyContext& c) {
  std::optional<MetadataValue> value;
  const auto aps = named(c, 0, "apsMode");
  const auto pfl = named(c, 0, "apsPFL");
  // This source is in 65536ths and is multiplied by 1000: 262144 is 4.0 and gives 4000. The two
  // sources below are taken as they are stored.
  if (c.record.section(0) && aps && aps->integer != 0 && pfl) value = MetadataValue(static_cast<float>(pfl->real) / 65536.0f * 1000.0f);
  if (depthValid(c)) {
    if (const auto efl = named(c, 44, "irIntrinsicsEFL")) value = MetadataValue(static_cast<float>(efl->real));
  }
  if (c.record.section(48)) {
    if (const auto efl = named(c, 48, "intrinsicsEFL")) value = MetadataValue(static_cast<float>(efl->real));
  }
  return value;
}

// Same rule as the focal length: descriptor 30 first, then the depth descriptor, then 48, the last
// readable pair winning. A source with just one of its coordinates changes nothing, so x and y
// never come from different sources. The first source is in millionths, the others are used
// unscaled.
std::optional<MetadataValue> opticalCentre(const KeyContext& c) {
  std::optional<MetadataValue> value;
  if (c.record.section(30)) {
    const auto x = named(c, 30, "cxyX");
    const auto y = named(c, 30, "cxyY");
    if (x && y) value = MetadataValue(point(x->real / 1000000.0, y->real / 1000000.0));
  }
  if (depthValid(c)) {
    const auto x = named(c, 44, "irIntrinsicsPPX");
    const auto y = named(c, 44, "irIntrinsicsPPY");
    if (x && y) value = MetadataValue(point(x->real, y->real));
  }
  if (c.record.section(48)) {
    const auto x = named(c, 48, "intrinsicsPPCurrentConfig[0]");
    const auto y = named(c, 48, "intrinsicsPPCurrentConfig[1]");
    if (x && y) value = MetadataValue(point(x->real, y->real));
  }
  return value;
}

std::optional<MetadataValue> distortionCentre(const KeyContext& c) {
  const auto x = named(c, 30, "distCxyX");
  const auto y = named(c, 30, "distCxyY");
  if (!x || !y) return std::nullopt;
  return MetadataValue(point(x->real / 1000000.0, y->real / 1000000.0));
}

// Three rectangles of four thousandths; an empty one is skipped.
std::optional<platform::Array> regions(const KeyContext& c, std::uint32_t descriptor, std::size_t at) {
  // An unreadable value returns no list at all, while three empty rectangles return an empty list;
  // focusRegion then leaves the key out in the first case and publishes an empty array in the
  // second.
  platform::Array list;
  for (std::size_t i = 0; i < 3; ++i) {
    std::uint16_t v[4];
    for (std::size_t j = 0; j < 4; ++j) {
      // Eight bytes per rectangle, so with a start of 0xd24 the three lie at 0xd24, 0xd2c and
      // 0xd34.
      const auto n = c.record.read<std::uint16_t>(descriptor, at + 8 * i + 2 * j);
      if (!n) return std::nullopt;
      v[j] = *n;
    }
    if (v[2] == 0 || v[3] == 0) continue;
    list.push_back(rectangle(v[0] / 1000.0, v[1] / 1000.0, v[2] / 1000.0, v[3] / 1000.0));
  }
  return list;
}
std::optional<MetadataValue> focusRegion(const KeyContext& c) {
  if (auto list = regions(c, 3, 0xd24)) return MetadataValue(std::move(*list));
  return std::nullopt;
}

std::optional<MetadataValue> lensOcclusion(const KeyContext& c) {
  const auto valid = named(c, 0, "fodValidData");
  const auto result = named(c, 0, "fodResult");
  // Needs a synchronized frame as well as the valid flag, like the other synchronized-streams
  // keys.
  if (!synchronized(c) || !valid || valid->integer == 0 || !result) return std::nullopt;
  return MetadataValue(static_cast<std::int32_t>(result->integer));
}

// Builds a dictionary of the other camera's values out of descriptor 34, under the same key names
// and with the same conversions as the primary keys. Everything is read first and tested in one
// condition, so the code after it can dereference freely; one unreadable value drops the whole
// dictionary. A new field belongs in both places.
std::optional<MetadataValue> secondaryMetadata(const KeyContext& c) {
  const auto n = [&](const char* name) { return named(c, 34, name); };
  const auto agc = n("aeAGC"), isp = n("ispDGain"), sdg = n("sensorDGain"), range = n("rangeExpansionGain");
  const auto state = n("focusingState"), aps = n("apsMode"), distance = n("apsObjectDistance"), shutter = n("aeShutterTime");
  const auto ow = n("outputWidth"), oh = n("outputHeight"), rw = n("rawWidth"), rh = n("rawHeight");
  const auto bright = n("curSceneBrightnessEstimate"), cg = n("conversionGain"), rn1 = n("readNoise_1x"), rn8 = n("readNoise_8x");
  const auto dn = n("DnPerLuxSec"), iso = n("ISOBase"), stop = n("bracketingCaptureEVStop"), bias = n("expBias");
  const auto limits = n("aeLimitsReached"), motion = n("motionDataStatus"), lux = n("luxLevel"), flash = n("flashCaptureSequence");
  const auto stable = n("aeStable"), position = n("afCurrentPosition");
  // These values are read by byte offset instead of by name; the offsets have to follow any change
  // to the layout of descriptor 34.
  const auto method = c.record.read<std::int32_t>(34, 0x54), regionType = c.record.read<std::int32_t>(34, 0x58);
  const auto efl = c.record.read<std::int32_t>(34, 0x74), meanX = c.record.read<std::int32_t>(34, 0x78);
  const auto meanY = c.record.read<std::int32_t>(34, 0x7c), mode = c.record.read<std::int32_t>(34, 0x80);
  const auto infrared = c.record.read<std::uint16_t>(34, 0x84);
  const auto focusRegions = regions(c, 34, 0x5c);
  if (!agc || !isp || !sdg || !range || !state || !aps || !distance || !shutter || !ow || !oh || !rw || !rh || !bright || !cg ||
      !rn1 || !rn8 || !dn || !iso || !stop || !bias || !limits || !motion || !lux || !flash || !stable || !position || !method ||
      !regionType || !efl || !meanX || !meanY || !mode || !infrared || !focusRegions) {
    return std::nullopt;
  }
  const auto i32 = [](const std::optional<Number>& v) { return static_cast<std::int32_t>(v->integer); };
  const double seconds = shutter->real / 1000000.0;
  platform::Dictionary d;
  d.set("AGC", i32(agc));
  d.set("ISPDGain", i32(isp));
  d.set("SensorDGain", i32(sdg));
  d.set("SignalProcessorDigitalGainRangeExpansionFactor", static_cast<float>(range->real) / 256.0f);
  d.set("FocusStatus", state->integer == 1 ? 3 : state->integer == 2 ? 2 : 4);
  // Without a position-sensor mode the distance is left out, as the apsMode gate does for the
  // primary key.
  if (aps->integer != 0) d.set("FocusDistance", static_cast<float>(distance->real) / 256.0f);
  d.set("ExposureTime", seconds);
  // Called directly and not through derivedParameters, whose cache belongs to the primary camera.
  // The 0 and the false stand in for two parameters that the calculation does not use.
  const auto p = CalculateAdditionalMetadataParameters(0, ow->real, oh->real, rw->real, rh->real, false, bright->real, agc->real,
                                                       seconds, cg->real / 65536, rn1->real / 65536, rn8->real / 65536,
                                                       dn->real / 65536, isp->real, sdg->real,
                                                       static_cast<double>(iso->integer & 0xFFFF), range->real);
  if (std::isfinite(p.normalisedSnr)) d.set("NormalisedSNR", p.normalisedSnr);
  d.set("BaseISO", i32(iso));
  // A bias of 0 has no logarithm, as in the primary dictionary.
  if (bias->integer > 0) d.set("ExposureBias", stop->real / 256.0 + std::log2(bias->real / 256.0));
  d.set("ConversionGain", i32(cg));
  d.set("ReadNoiseAtUnityGain", i32(rn1));
  d.set("ReadNoiseAtGain8", i32(rn8));
  d.set("ExposureAverage", i32(bright));
  d.set("ExposureLimitsReached", i32(limits));
  d.set("SignalProcessorMotionDataStatus", i32(motion));
  d.set("LuxLevel", i32(lux));
  d.set("FlashCaptureSequence", i32(flash));
  d.set("ExposureStable", i32(stable));
  d.set("FocusPosition", i32(position));
  d.set("FocusingMethod", *method);
  d.set("FocusRegion", *focusRegions);
  // The region type follows focusRegionType: -1 leaves it out, and other values outside 0 to 3
  // become 0.
  if (*regionType != -1) d.set("FocusRegionType", *regionType >= 0 && *regionType <= 3 ? *regionType : 0);
  // 65536ths times 1000, which equals the primary row's divisor of 65536 / 1000: 262144 gives
  // 4000.
  d.set("EffectiveFocalLength", static_cast<float>(*efl) / 65536.0f * 1000.0f);
  // Mode 4 drops the mean displacements, as hallMean does for the primary camera.
  if (*mode != 4) {
    d.set("StabiliserHallDataAverageDisplacementX", *meanX);
    d.set("StabiliserHallDataAverageDisplacementY", *meanY);
  }
  d.set("InfraredLightSource", *infrared == 0 ? 0 : *infrared == 4096 ? 1 : 2);
  return MetadataValue(std::move(d));
}

std::optional<MetadataValue> averageLocalToneMapping(const KeyContext& c) {
  // The curve is published for bracketed and pre-bracketing frames, for capture types 1 and 2, and
  // for flash captures; ordinary frames go without it. Descriptor 0 is consulted when descriptor 2
  // has not already settled the question.
  bool wanted = false;
  if (c.record.section(2)) {
    const auto bracketing = named(c, 2, "bracketingCapture");
    const auto pre = named(c, 2, "preBracketing");
    wanted = (bracketing && bracketing->integer != 0) || (pre && pre->integer != 0);
  }
  if (!wanted && c.record.section(0)) {
    const auto type = named(c, 0, "captureType");
    const auto flash = named(c, 0, "flashCapture");
    wanted = (type && (type->integer == 1 || type->integer == 2)) || (flash && flash->integer != 0);
  }
  // The room for all 33 two-byte points is checked once here, which is why the loop below can
  // dereference each read without a test.
  if (!wanted || c.record.sectionRoom(8) < 0x282 + 66) return std::nullopt;
  platform::Array curve;
  for (std::size_t i = 0; i < 33; ++i) curve.push_back(static_cast<int>(*c.record.read<std::uint16_t>(8, 0x282 + 2 * i)));
  return MetadataValue(std::move(curve));
}

// The face entries the descriptor claims, as many as the buffer holds.
std::optional<MetadataValue> dcnFaces(const KeyContext& c) {
  const auto count = c.record.read<std::uint16_t>(35, 4);
  if (!count) return std::nullopt;
  platform::Array faces;
  // The claimed count needs no cap of its own: the first entry whose rectangle does not fit ends
  // the loop, and the faces read up to then are kept. Entries are 44 bytes apart and start at byte
  // 8.
  for (std::size_t k = 0; k < *count; ++k) {
    const std::size_t at = 0x8 + 44 * k;
    const auto x = c.record.read<float>(35, at + 0x14), y = c.record.read<float>(35, at + 0x18);
    const auto w = c.record.read<float>(35, at + 0x1c), h = c.record.read<float>(35, at + 0x20);
    if (!x || !y || !w || !h) break;
    faces.push_back(rectangle(*x, *y, *w, *h));
  }
  return MetadataValue(std::move(faces));
}

// Packs a 48-byte header and the points. Four doubles fill bytes 0 to 31, four shorts 32 to 39, a
// sum 40 to 43 and the count 44 to 47; the points follow at 8 bytes each. Three points give 72
// bytes.
std::optional<MetadataValue> keypoints(const KeyContext& c) {
  const auto count = c.record.read<std::uint32_t>(27, 0xf0);
  if (!count || *count > 4096) return std::nullopt;
  // Covers the fixed reads below too, since they all end before 0xf4. The product is taken in 64
  // bits.
  if (c.record.sectionRoom(27) < 0xf4 + 8ull * *count) return std::nullopt;
  const std::uint8_t* d = c.record.section(27);
  platform::Data block(48 + 8 * static_cast<std::size_t>(*count), 0);
  const double head[4] = {static_cast<double>(loadAt<std::int32_t>(d + 0x8)), static_cast<double>(loadAt<std::int32_t>(d + 0xc)),
                          static_cast<double>(loadAt<std::uint32_t>(d + 0x10)), static_cast<double>(loadAt<std::uint32_t>(d + 0x14))};
  std::memcpy(block.data(), head, 32);
  const std::size_t shorts[4] = {0xa6, 0xa8, 0xb2, 0xb4};
  for (std::size_t i = 0; i < 4; ++i) std::memcpy(block.data() + 32 + 2 * i, d + shorts[i], 2);
  std::uint32_t grid = 0;
  // Adds up 25 16-bit counters; the sum is at most 25 x 65535 and fits the 32-bit field.
  for (std::size_t i = 0; i < 25; ++i) grid += loadAt<std::uint16_t>(d + 0xb6 + 2 * i);
  std::memcpy(block.data() + 40, &grid, 4);
  std::memcpy(block.data() + 44, &*count, 4);
  std::memcpy(block.data() + 48, d + 0xf4, 8 * static_cast<std::size_t>(*count));
  return MetadataValue(std::move(block));
}

// [R^T | -R^T t] of the colour camera's extrinsics, row after row, in single precision.
std::optional<MetadataValue> extrinsicMatrix(const KeyContext& c) {
  // Nine doubles, narrowed to single precision before the arithmetic so that the products below
  // are rounded as floats.
  float r[9];
  for (std::size_t i = 0; i < 9; ++i) {
    const auto v = c.record.read<double>(44, 0x9c + 8 * i);
    if (!v) return std::nullopt;
    r[i] = static_cast<float>(*v);
  }
  float t[3];
  const char* names[3] = {"colorExtrinsicsLocationX", "colorExtrinsicsLocationY", "colorExtrinsicsLocationZ"};
  for (int i = 0; i < 3; ++i) {
    const auto v = named(c, 44, names[i]);
    if (!v) return std::nullopt;
    t[i] = static_cast<float>(v->real);
  }
  float m[12];
  for (int row = 0; row < 3; ++row) {
    float moved = 0;
    for (int col = 0; col < 3; ++col) {
      // Swapping row and column in the index transposes the rotation; for a rotation matrix the
      // transpose is its inverse, so the result undoes the stored transform. With an identity
      // rotation and a location of (1, 2, 3), the last column is (-1, -2, -3).
      m[4 * row + col] = r[3 * col + row];
      moved += (r[3 * col + row] * -1.0f) * t[col];
    }
    m[4 * row + 3] = moved;
  }
  // Twelve floats of four bytes, three rows of four.
  platform::Data block(48);
  std::memcpy(block.data(), m, 48);
  return MetadataValue(std::move(block));
}

std::optional<MetadataValue> userEngaged(const KeyContext& c) {
  const auto word = c.record.read<std::uint32_t>(40, 0);
  if (!word) return std::nullopt;
  // Bit 17 of the first word of the descriptor carries the answer; the other bits are ignored.
  return MetadataValue(((*word >> 17) & 1) != 0);
}

// Puts a 16-bit entry count in front of the table: 2 + 257 x 2 = 516 bytes. Both tone curves share
// this form and differ in descriptor and offset.
std::optional<MetadataValue> toneTable(const KeyContext& c, std::uint32_t descriptor, std::size_t at) {
  if (c.record.sectionRoom(descriptor) < at + 514) return std::nullopt;
  platform::Data block(516);
  const std::uint16_t entries = 257;
  std::memcpy(block.data(), &entries, 2);
  std::memcpy(block.data() + 2, c.record.section(descriptor) + at, 514);
  return MetadataValue(std::move(block));
}
std::optional<MetadataValue> globalToneCurve(const KeyContext& c) { return toneTable(c, 8, 0x24); }
std::optional<MetadataValue> globalLocalToneTable(const KeyContext& c) { return toneTable(c, 19, 0x5a18); }

std::optional<MetadataValue> localToneTables(const KeyContext& c) {
  const auto n = [&](const char* name) { return named(c, 19, name); };
  const auto padded = n("isDataPadded"), stride = n("stride"), yPadded = n("lutsCountYPadded"), xPadded = n("lutsCountXPadded");
  const auto x = n("lutsCountX"), y = n("lutsCountY"), entries = n("lutEntries"), top = n("topPadding");
  const auto bottom = n("bottomPadding"), left = n("leftPadding");
  const auto extra = c.record.read<std::uint16_t>(19, 0x5a16);
  if (!padded || !stride || !yPadded || !xPadded || !x || !y || !entries || !top || !bottom || !left || !extra) return std::nullopt;
  const bool isPadded = padded->integer != 0;
  // A padded grid gives its row size in bytes as the stride; an unpadded one has it computed as
  // tables per row times entries times two bytes. With 8 tables across, 6 down and 65 entries, a
  // row is 1040 bytes and the grid 6240.
  const std::size_t rowSize = isPadded ? static_cast<std::size_t>(stride->integer)
                                       : static_cast<std::size_t>(x->integer) * static_cast<std::size_t>(entries->integer) * 2;
  const std::size_t length = isPadded ? static_cast<std::size_t>(yPadded->integer) * rowSize
                                      : rowSize * static_cast<std::size_t>(y->integer);
  // The sizes come from the record, so the total is limited twice, by a fixed maximum and by what
  // the buffer holds, before the raw copy.
  if (length > 23040 || c.record.sectionRoom(19) < 0x6 + length) return std::nullopt;
  // Nine 16-bit words describe the grid that follows: a leading 1, the columns, the rows, the row
  // size, the entries per table and four paddings. An unpadded grid reports its unpadded counts
  // and zero for all paddings, so a reader can use the same formula for both.
  const std::uint16_t head[9] = {1,
                                 static_cast<std::uint16_t>(isPadded ? xPadded->integer : x->integer),
                                 static_cast<std::uint16_t>(isPadded ? yPadded->integer : y->integer),
                                 static_cast<std::uint16_t>(rowSize),
                                 static_cast<std::uint16_t>(entries->integer),
                                 static_cast<std::uint16_t>(isPadded ? top->integer : 0),
                                 static_cast<std::uint16_t>(isPadded ? bottom->integer : 0),
                                 static_cast<std::uint16_t>(isPadded ? left->integer : 0),
                                 static_cast<std::uint16_t>(isPadded ? *extra : 0)};
  platform::Data block(18 + length);
  std::memcpy(block.data(), head, 18);
  std::memcpy(block.data() + 18, c.record.section(19) + 0x6, length);
  return MetadataValue(std::move(block));
}

std::optional<MetadataValue> multiBandNoiseReduction(const KeyContext& c) {
  const auto useCase = named(c, 7, "currNRUseCase");
  if (!useCase || useCase->integer > 2) return std::nullopt;
  // Each use case has a 16-byte entry, so cases 0, 1 and 2 read at 0xf4, 0x104 and 0x114; the test
  // above keeps larger cases from reading beyond them.
  const auto mode = c.record.read<std::int32_t>(7, 0xf4 + 16 * static_cast<std::size_t>(useCase->integer));
  if (!mode) return std::nullopt;
  // Just the value 1 counts as enabled; other nonzero values give false.
  return MetadataValue(*mode == 1);
}

std::optional<MetadataValue> positionSensorMode(const KeyContext& c) {
  const auto mode = named(c, 0, "apsMode");
  // A mode outside 0 to 8 drops the key instead of being passed on.
  if (!mode || mode->integer < 0 || mode->integer > 8) return std::nullopt;
  return MetadataValue(static_cast<std::int32_t>(mode->integer));
}

std::optional<MetadataValue> depthInputCrop(const KeyContext& c) {
  const auto rw = named(c, 0, "rawWidth"), rh = named(c, 0, "rawHeight");
  const auto x = named(c, 30, "cropWindowPDEX"), y = named(c, 30, "cropWindowPDEY");
  const auto w = named(c, 30, "cropWindowPDEWidth"), h = named(c, 30, "cropWindowPDEHeight");
  // Over a raw size of 0 the rectangle would be no number at all.
  if (!c.record.section(0) || !rw || !rh || rw->integer == 0 || rh->integer == 0 || !x || !y || !w || !h) return std::nullopt;
  // The crop becomes a fraction of the raw frame: x = 1000 in a raw width of 4000 gives 0.25. The
  // window comes from descriptor 30 and the raw size from descriptor 0, which is why the latter is
  // checked here and not by produce.
  return MetadataValue(rectangle(x->real / rw->real, y->real / rh->real, w->real / rw->real, h->real / rh->real));
}

std::optional<MetadataValue> alwaysFalse(const KeyContext&) { return MetadataValue(false); }
// A constant, yet its row is tied to descriptor 0, so the key appears when that descriptor is
// present.
std::optional<MetadataValue> driverName(const KeyContext&) { return MetadataValue("OrvekJ58CameraInterface"); }

// Marks a row that is not tied to one descriptor. produce then skips its presence test, and the
// compute function has to check what it reads.
constexpr std::uint8_t kAny = 0xff;

// The table of keys. The order of the rows has no effect, since table() files them by index and a
// full dictionary is filled in index order. A plain row works like this: ZoomFactor reads
// zoomFactorScaler0 from descriptor 0 as Float with divisor 1024, so a stored 1536 gives 1.5. The
// divisor 65536.0 / 1000 scales and multiplies by 1000 in one step. Names that do not resolve,
// repeated indices and indices out of range are collected by table() and can be read through
// unresolvedCaptureKeyFields().
const KeyRow kKeyRows[] = {
    {.index = 2, .key = "OverflowOccurred", .descriptor = kAny, .conv = Conv::Custom, .compute = alwaysFalse},
    {.index = 3, .key = "CameraDriverName", .descriptor = 0, .conv = Conv::Custom, .compute = driverName},
    {.index = 5, .key = "FocalLength", .descriptor = 0, .conv = Conv::Custom, .compute = focalLength},
    {.index = 6, .key = "FocalLengthIn35mmFilm", .descriptor = 0, .conv = Conv::Custom, .compute = focalLength35mm},
    {.index = 8, .key = "FrameRollingShutterSkew", .descriptor = 0, .conv = Conv::Custom, .compute = frameSkew},
    {.index = 54, .key = "FocusFaceRectangle", .descriptor = 3, .conv = Conv::Custom, .compute = focusFaceRectangle},
    {.index = 148, .key = "SynchronizedStreamsCaptureIdentifier", .descriptor = 0, .conv = Conv::Custom, .compute = syncCaptureId},
    {.index = 149, .key = "SynchronizedStreamsIsMasterFlag", .descriptor = 0, .conv = Conv::Custom, .compute = syncIsMaster},
    {.index = 150, .key = "SynchronizedStreamsSourceZoomFactor", .descriptor = 0, .conv = Conv::Custom, .compute = syncZoom0},
    {.index = 151, .key = "SynchronizedStreamsSourceSecondaryScalerZoomFactor", .descriptor = 0, .conv = Conv::Custom, .compute = syncZoom1},
    {.index = 200, .key = "MotionDataBiasErrorEstimate", .descriptor = kAny, .conv = Conv::Custom, .compute = motionBias},
    {.index = 230, .key = "LumaHistogram", .descriptor = 37, .conv = Conv::Custom, .compute = lumaHistogram},
    {.index = 238, .key = "SecondaryScalerFrameRollingShutterSkew", .descriptor = 0, .conv = Conv::Custom, .compute = secondaryFrameSkew},
    {.index = 32, .key = "LowLightBinnedModeActive", .descriptor = 0, .conv = Conv::Custom, .compute = alwaysFalse},
    {.index = 33, .key = "SensorContextMode", .descriptor = 0, .conv = Conv::Custom, .compute = contextMode},
    {.index = 47, .key = "ExposureBias", .descriptor = 2, .conv = Conv::Custom, .compute = exposureBias},
    {.index = 49, .key = "FocusStatus", .descriptor = 3, .conv = Conv::Custom, .compute = focusStatus},
    {.index = 104, .key = "MeteringMode", .descriptor = 2, .conv = Conv::Custom, .compute = meteringMode},
    {.index = 111, .key = "AdaptiveLuxValue", .descriptor = 1, .conv = Conv::U32At, .offset = 0x100c},
    {.index = 125, .key = "FNumber", .descriptor = kAny, .conv = Conv::Custom, .compute = fNumber},
    {.index = 126, .key = "ApertureValue", .descriptor = kAny, .conv = Conv::Custom, .compute = apertureValue},
    {.index = 171, .key = "InfraredLightSource", .descriptor = 28, .conv = Conv::Custom, .compute = infraredLightSource},
    {.index = 194, .key = "FocusRegionType", .descriptor = 3, .conv = Conv::Custom, .compute = focusRegionType},
    {.index = 232, .key = "StabiliserHallDataAverageDisplacementX", .descriptor = 0, .conv = Conv::Custom, .compute = hallMeanX},
    {.index = 233, .key = "StabiliserHallDataAverageDisplacementY", .descriptor = 0, .conv = Conv::Custom, .compute = hallMeanY},
    {.index = 4, .key = "SensorIdentifier", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"sensorID"}, .gates = {}},
    {.index = 7, .key = "RollingShutterSkew", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"readOutTime"}, .gates = {}},
    {.index = 10, .key = "GlobalShutterFlag", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"flashCapture"}, .gates = {}},
    {.index = 11, .key = "TotalStrobeCurrent", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"strobeCurrentMax"}, .gates = {"flashCapture"}},
    {.index = 12, .key = "MainStrobeCurrent", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"strobeCurrentMain"}, .gates = {"flashCapture"}},
    {.index = 13, .key = "StrobeColourTemperatureEstimate", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"strobeCCTEstimate"}, .gates = {"flashCapture"}},
    {.index = 14, .key = "FlashCaptureSequence", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"flashCaptureSequence"}, .gates = {}},
    {.index = 15, .key = "BinningGainFactor", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"binningGainFactor"}, .gates = {}},
    {.index = 16, .key = "BinningMode", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"binningMode"}, .gates = {}},
    {.index = 17, .key = "RawSensorWidth", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"rawWidth"}, .gates = {}},
    {.index = 18, .key = "RawSensorHeight", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"rawHeight"}, .gates = {}},
    {.index = 19, .key = "RawCropRectangle", .descriptor = 0, .conv = Conv::Rect, .fields = {"cropXScaler", "cropYScaler", "cropWidthScaler", "cropHeightScaler"}, .gates = {}},
    {.index = 20, .key = "TotalSensorCropRectangle", .descriptor = 0, .conv = Conv::Rect, .fields = {"totalCropX", "totalCropY", "totalCropWidth", "totalCropHeight"}, .gates = {}},
    {.index = 21, .key = "ZoomFactor", .descriptor = 0, .conv = Conv::Float, .divisor = 1024, .fields = {"zoomFactorScaler0"}, .gates = {}},
    {.index = 22, .key = "SecondaryScalerZoomFactor", .descriptor = 0, .conv = Conv::Float, .divisor = 1024, .fields = {"zoomFactorScaler1"}, .gates = {}},
    {.index = 24, .key = "ConfigurationMode", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"configMode"}, .gates = {}},
    {.index = 25, .key = "WellCapacity", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"wellCapacity"}, .gates = {}},
    {.index = 26, .key = "ConversionGain", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"conversionGain"}, .gates = {}},
    {.index = 27, .key = "ReadNoiseAtUnityGain", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"readNoise_1x"}, .gates = {}},
    {.index = 28, .key = "ReadNoiseAtGain8", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"readNoise_8x"}, .gates = {}},
    {.index = 29, .key = "BaseISO", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"ISOBase"}, .gates = {}},
    {.index = 30, .key = "DigitalNumbersPerLuxSecond", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"DnPerLuxSec"}, .gates = {}},
    {.index = 31, .key = "SignalProcessorDigitalGainRangeExpansionFactor", .descriptor = 0, .conv = Conv::Float, .divisor = 256, .fields = {"rangeExpansionGain"}, .gates = {}},
    {.index = 34, .key = "HDRExposureRatio", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"hdrRatio"}, .gates = {}},
    {.index = 35, .key = "SignalProcessorMotionDataStatus", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"motionDataStatus"}, .gates = {}},
    {.index = 37, .key = "StabiliserStatus", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"sphereStatus"}, .gates = {}, .option = 5},
    {.index = 39, .key = "SensorBlackLevel", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"sensorBlackLevel"}, .gates = {}},
    {.index = 45, .key = "PreBracketingFrame", .descriptor = 2, .conv = Conv::Int32, .divisor = 1, .fields = {"preBracketing"}, .gates = {}},
    {.index = 46, .key = "BracketedCaptureSequenceNumber", .descriptor = 2, .conv = Conv::PlusOne, .divisor = 1, .fields = {"bracketingCaptureCount"}, .gates = {"bracketingCapture"}},
    {.index = 48, .key = "FocusStable", .descriptor = 3, .conv = Conv::NonZeroOne, .divisor = 1, .fields = {"scanSettled"}, .gates = {}},
    {.index = 52, .key = "AverageFocusScore", .descriptor = 3, .conv = Conv::Int64, .divisor = 1, .fields = {"currAFScore"}, .gates = {"AFStatsUpdated"}, .option = 1},
    {.index = 53, .key = "FocusingMethod", .descriptor = 3, .conv = Conv::Int32, .divisor = 1, .fields = {"focusingMethod"}, .gates = {}},
    {.index = 55, .key = "FocusWindowEdgeSumArray", .descriptor = 3, .conv = Conv::Data, .offset = 0xa8, .length = 256, .gates = {}},
    {.index = 57, .key = "FocusActuatorMoving", .descriptor = 3, .conv = Conv::Int32, .divisor = 1, .fields = {"afFocusMoving"}, .gates = {}},
    {.index = 58, .key = "ManualFocusCommandIdentifier", .descriptor = 3, .conv = Conv::Int32, .divisor = 1, .fields = {"manualFocusCommandTag"}, .gates = {}},
    {.index = 59, .key = "WhiteBalanceRedGain", .descriptor = 7, .conv = Conv::U16At, .offset = 0x58, .gates = {}},
    {.index = 60, .key = "WhiteBalanceGreenGain", .descriptor = 7, .conv = Conv::U16At, .offset = 0x5a, .gates = {}},
    {.index = 61, .key = "WhiteBalanceBlueGain", .descriptor = 7, .conv = Conv::U16At, .offset = 0x5c, .gates = {}},
    {.index = 62, .key = "MotionSumOfTheGreenRedChannel", .descriptor = 7, .conv = Conv::Int32, .divisor = 1, .fields = {"motionSumGr"}, .gates = {}},
    {.index = 63, .key = "MotionSumOfTheRedChannel", .descriptor = 7, .conv = Conv::Int32, .divisor = 1, .fields = {"motionSumR"}, .gates = {}},
    {.index = 64, .key = "MotionSumOfTheBlueChannel", .descriptor = 7, .conv = Conv::Int32, .divisor = 1, .fields = {"motionSumB"}, .gates = {}},
    {.index = 65, .key = "MotionSumOfTheGreenBlueChannel", .descriptor = 7, .conv = Conv::Int32, .divisor = 1, .fields = {"motionSumGb"}, .gates = {}},
    {.index = 66, .key = "GlobalMotion", .descriptor = 7, .conv = Conv::Int32, .divisor = 1, .fields = {"motionAvg"}, .gates = {}},
    {.index = 67, .key = "MotionHistoryOfTheGreenRedChannel", .descriptor = 7, .conv = Conv::Int32, .divisor = 1, .fields = {"historySumGr"}, .gates = {}},
    {.index = 68, .key = "MotionHistoryOfTheRedChannel", .descriptor = 7, .conv = Conv::Int32, .divisor = 1, .fields = {"historySumR"}, .gates = {}},
    {.index = 69, .key = "MotionHistoryOfTheBlueChannel", .descriptor = 7, .conv = Conv::Int32, .divisor = 1, .fields = {"historySumB"}, .gates = {}},
    {.index = 70, .key = "MotionHistoryOfTheGreenBlueChannel", .descriptor = 7, .conv = Conv::Int32, .divisor = 1, .fields = {"historySumGb"}, .gates = {}},
    {.index = 71, .key = "GlobalMotionHistory", .descriptor = 7, .conv = Conv::Int32, .divisor = 1, .fields = {"historySumAvg"}, .gates = {}},
    {.index = 72, .key = "AdaptedFilterStrength", .descriptor = 7, .conv = Conv::Int32, .divisor = 1, .fields = {"filterStrength"}, .gates = {}},
    {.index = 73, .key = "PreviousGlobalMotionAdjusted", .descriptor = 7, .conv = Conv::Int32, .divisor = 1, .fields = {"tnrPreviousGlobalMotionAdjusted"}, .gates = {}},
    {.index = 74, .key = "MotionTableUpdated", .descriptor = 7, .conv = Conv::Int32, .divisor = 1, .fields = {"motionLUTUpdated"}, .gates = {}},
    {.index = 75, .key = "LumaTableUpdated", .descriptor = 7, .conv = Conv::Int32, .divisor = 1, .fields = {"lumaLUTUpdated"}, .gates = {}},
    {.index = 76, .key = "TemporalNoiseReductionActive", .descriptor = 7, .conv = Conv::Bool, .divisor = 1, .fields = {"tfEnabled"}, .gates = {}},
    {.index = 77, .key = "HighlightRecoveryEnabled", .descriptor = 7, .conv = Conv::Int32, .divisor = 1, .fields = {"hrEnable"}, .gates = {}},
    {.index = 78, .key = "LocalToneMappingEnabled", .descriptor = 8, .conv = Conv::Int32, .divisor = 1, .fields = {"ltmEnable"}, .gates = {}},
    {.index = 79, .key = "LocalToneMappingLocked", .descriptor = 8, .conv = Conv::Bool, .divisor = 1, .fields = {"ltmLocked"}, .gates = {}},
    {.index = 80, .key = "WhiteBalanceStable", .descriptor = 4, .conv = Conv::Int32, .divisor = 1, .fields = {"stable"}, .gates = {}},
    {.index = 82, .key = "RelativeEntropy", .descriptor = 4, .conv = Conv::Int32, .divisor = 1, .fields = {"relativeEntropy"}, .gates = {}},
    {.index = 83, .key = "WhiteBalanceLocked", .descriptor = 4, .conv = Conv::Bool, .divisor = 1, .fields = {"AWBLocked"}, .gates = {}},
    {.index = 84, .key = "ComputedWhiteBalanceRedGain", .descriptor = 4, .conv = Conv::U16At, .offset = 0xc, .gates = {}},
    {.index = 85, .key = "ComputedWhiteBalanceGreenGain", .descriptor = 4, .conv = Conv::U16At, .offset = 0xe, .gates = {}},
    {.index = 86, .key = "ComputedWhiteBalanceBlueGain", .descriptor = 4, .conv = Conv::U16At, .offset = 0x10, .gates = {}},
    {.index = 87, .key = "GrayWorldRedGain", .descriptor = 4, .conv = Conv::Int32, .divisor = 1, .fields = {"grayworldWBGain[0]"}, .gates = {}},
    {.index = 88, .key = "GrayWorldGreenGain", .descriptor = 4, .conv = Conv::Int32, .divisor = 1, .fields = {"grayworldWBGain[1]"}, .gates = {}},
    {.index = 89, .key = "GrayWorldBlueGain", .descriptor = 4, .conv = Conv::Int32, .divisor = 1, .fields = {"grayworldWBGain[2]"}, .gates = {}},
    {.index = 90, .key = "ManualWhiteBalanceCommandIdentifier", .descriptor = 4, .conv = Conv::Int32, .divisor = 1, .fields = {"manualAWBGainCommandTag"}, .gates = {}},
    {.index = 91, .key = "GamutVolumeIndex", .descriptor = 4, .conv = Conv::Int32, .divisor = 1, .fields = {"gamutSizeIndex"}, .gates = {}},
    {.index = 92, .key = "ExposureStable", .descriptor = 2, .conv = Conv::Int32, .divisor = 1, .fields = {"AE stable"}, .gates = {"AEStatsUpdated"}},
    {.index = 93, .key = "ExposureAverage", .descriptor = 2, .conv = Conv::Int32, .divisor = 1, .fields = {"curSceneBrightnessEstimate"}, .gates = {"AEStatsUpdated"}},
    {.index = 94, .key = "ExposureTarget", .descriptor = 2, .conv = Conv::Int32, .divisor = 1, .fields = {"targetSceneBrightness"}, .gates = {"AEStatsUpdated"}},
    {.index = 95, .key = "ExposurePatternScene", .descriptor = 2, .conv = Conv::Int32, .divisor = 1, .fields = {"patternScene"}, .gates = {"AEStatsUpdated"}},
    {.index = 96, .key = "ExposureCentreMean", .descriptor = 2, .conv = Conv::Int32, .divisor = 1, .fields = {"centerMean"}, .gates = {"AEStatsUpdated"}},
    {.index = 97, .key = "ExposurePatternMean", .descriptor = 2, .conv = Conv::Int32, .divisor = 1, .fields = {"patternMean"}, .gates = {"AEStatsUpdated"}},
    {.index = 98, .key = "ExposureAdjustedMinimumWeight", .descriptor = 2, .conv = Conv::Int32, .divisor = 1, .fields = {"adjustedMinWeight"}, .gates = {"AEStatsUpdated"}},
    {.index = 99, .key = "ExposureOverallAverageLuma", .descriptor = 2, .conv = Conv::Int32, .divisor = 1, .fields = {"overallAverageLuma"}, .gates = {"AEStatsUpdated"}},
    {.index = 100, .key = "FullyExposed", .descriptor = 2, .conv = Conv::Int32, .divisor = 1, .fields = {"fullyExposed"}, .gates = {"AEStatsUpdated"}},
    {.index = 101, .key = "ExposureLimitsReached", .descriptor = 2, .conv = Conv::Int32, .divisor = 1, .fields = {"aeLimitsReached"}, .gates = {"AEStatsUpdated"}},
    {.index = 102, .key = "OneFrameExposureMode", .descriptor = 2, .conv = Conv::Int32, .divisor = 1, .fields = {"oneFrameAEMode"}, .gates = {"AEStatsUpdated"}},
    {.index = 103, .key = "LuxLevel", .descriptor = 2, .conv = Conv::Int32, .divisor = 1, .fields = {"luxLevel"}, .gates = {"AEStatsUpdated"}},
    {.index = 106, .key = "FaceExposureDebugData", .descriptor = 2, .conv = Conv::Data, .offset = 0x654, .length = 48, .gates = {"AEStatsUpdated"}},
    {.index = 107, .key = "ExposureLocked", .descriptor = 2, .conv = Conv::Bool, .divisor = 1, .fields = {"AELocked"}, .gates = {"AEStatsUpdated"}},
    {.index = 109, .key = "ExposureBiasCommandIdentifier", .descriptor = 2, .conv = Conv::Int32, .divisor = 1, .fields = {"expBiasCommandTag"}, .gates = {"AEStatsUpdated"}},
    {.index = 110, .key = "ManualExposureCommandIdentifier", .descriptor = 2, .conv = Conv::Int32, .divisor = 1, .fields = {"manualExposureGainCommandTag"}, .gates = {"AEStatsUpdated"}},
    {.index = 113, .key = "DynamicToneCurveUpdated", .descriptor = 5, .conv = Conv::Bool, .divisor = 1, .fields = {"curveUpdate"}, .gates = {}},
    {.index = 114, .key = "DynamicToneCurveLevel", .descriptor = 5, .conv = Conv::Int16, .divisor = 1, .fields = {"level"}, .gates = {}},
    {.index = 115, .key = "DynamicToneCurveBlack", .descriptor = 5, .conv = Conv::Int16, .divisor = 1, .fields = {"black"}, .gates = {}},
    {.index = 116, .key = "DynamicToneCurveScale", .descriptor = 5, .conv = Conv::Int16, .divisor = 1, .fields = {"scale"}, .gates = {}},
    {.index = 117, .key = "DynamicToneCurveS0", .descriptor = 5, .conv = Conv::Int16, .divisor = 1, .fields = {"s0"}, .gates = {}},
    {.index = 118, .key = "DynamicToneCurveS1", .descriptor = 5, .conv = Conv::Int16, .divisor = 1, .fields = {"s1"}, .gates = {}},
    {.index = 119, .key = "WhiteWeight", .descriptor = 5, .conv = Conv::Int16, .divisor = 1, .fields = {"whiteWeight"}, .gates = {}},
    {.index = 120, .key = "Linearity", .descriptor = 5, .conv = Conv::Int16, .divisor = 1, .fields = {"linearityWhite"}, .gates = {}},
    {.index = 121, .key = "MaximumAdjustment", .descriptor = 5, .conv = Conv::Int16, .divisor = 1, .fields = {"maxAdjustment"}, .gates = {}},
    {.index = 122, .key = "DynamicToneCurveLocked", .descriptor = 5, .conv = Conv::Bool, .divisor = 1, .fields = {"ToneCurveLocked"}, .gates = {}},
    {.index = 124, .key = "FocusMapUpdate", .descriptor = 22, .conv = Conv::Data, .offset = 0, .length = 280, .gates = {}},
    {.index = 135, .key = "VideoStabilisationOutputVectors", .descriptor = 20, .conv = Conv::Data, .offset = 0, .length = 1736, .gates = {}},
    {.index = 136, .key = "LocalHistograms", .descriptor = 15, .conv = Conv::Data, .offset = 0xc, .length = 6144, .gates = {"localHistEnable"}},
    {.index = 137, .key = "RedChannelHistogram", .descriptor = 1, .conv = Conv::Data, .offset = 0xc, .length = 1024, .gates = {"bHistEnabled"}},
    {.index = 140, .key = "BlueChannelHistogram", .descriptor = 1, .conv = Conv::Data, .offset = 0x80c, .length = 1024, .gates = {"bHistEnabled"}},
    {.index = 143, .key = "HistogramImageDataType", .descriptor = 1, .conv = Conv::Int32, .divisor = 1, .fields = {"bHistSelSrcRGBY"}, .gates = {"bHistEnabled"}},
    {.index = 144, .key = "HistogramBinMode", .descriptor = 1, .conv = Conv::Int32, .divisor = 1, .fields = {"sizeHistSelBin"}, .gates = {"bHistEnabled"}},
    {.index = 145, .key = "FocusNowCommandIdentifier", .descriptor = 3, .conv = Conv::Int32, .divisor = 1, .fields = {"focusNowCommandTag"}, .gates = {}},
    {.index = 152, .key = "FocusLensPosition", .descriptor = 0, .conv = Conv::Float, .divisor = 256, .fields = {"apsPosition"}, .gates = {"apsMode"}},
    {.index = 153, .key = "EffectiveFocalLength", .descriptor = 0, .conv = Conv::Float, .divisor = 65536.0 / 1000, .fields = {"apsEFL"}, .gates = {"apsMode"}},
    {.index = 154, .key = "FocusDistance", .descriptor = 0, .conv = Conv::Float, .divisor = 256, .fields = {"apsObjectDistance"}, .gates = {"apsMode"}},
    {.index = 155, .key = "MetaDataProjectorIndex", .descriptor = 28, .conv = Conv::Int32, .divisor = 1, .fields = {"index"}, .gates = {}},
    {.index = 156, .key = "MetaDataProjectorMode", .descriptor = 28, .conv = Conv::Int32, .divisor = 1, .fields = {"mode"}, .gates = {}},
    {.index = 157, .key = "MetaDataProjectorSubMode", .descriptor = 28, .conv = Conv::Int32, .divisor = 1, .fields = {"subMode"}, .gates = {}},
    {.index = 158, .key = "MetaDataProjectorProbeMode", .descriptor = 28, .conv = Conv::Int32, .divisor = 1, .fields = {"probeMode"}, .gates = {}},
    {.index = 159, .key = "MetaDataProjectorPulseWidth", .descriptor = 28, .conv = Conv::Int32, .divisor = 1, .fields = {"width"}, .gates = {}},
    {.index = 160, .key = "MetaDataProjectorPowerLow", .descriptor = 28, .conv = Conv::Int32, .divisor = 1, .fields = {"curr0"}, .gates = {}},
    {.index = 161, .key = "MetaDataProjectorPowerHigh", .descriptor = 28, .conv = Conv::Int32, .divisor = 1, .fields = {"curr1"}, .gates = {}},
    {.index = 162, .key = "MetaDataProjectorPowerFlood", .descriptor = 28, .conv = Conv::Int32, .divisor = 1, .fields = {"curr2"}, .gates = {}},
    {.index = 163, .key = "MetaDataProjectorPowerProbeA", .descriptor = 28, .conv = Conv::Int32, .divisor = 1, .fields = {"curr3"}, .gates = {}},
    {.index = 164, .key = "MetaDataProjectorPowerProbeB", .descriptor = 28, .conv = Conv::Int32, .divisor = 1, .fields = {"curr4"}, .gates = {}},
    {.index = 165, .key = "NTCTemperatureIdle", .descriptor = 28, .conv = Conv::Float, .divisor = 32, .fields = {"tempIdleNTC"}, .gates = {}},
    {.index = 166, .key = "NTCTemperatureActive", .descriptor = 28, .conv = Conv::Float, .divisor = 32, .fields = {"tempActNTC"}, .gates = {}},
    {.index = 167, .key = "NTCTemperatureStandby", .descriptor = 28, .conv = Conv::Float, .divisor = 32, .fields = {"tempStbNTC"}, .gates = {}},
    {.index = 168, .key = "DIETemperatureIdle", .descriptor = 28, .conv = Conv::Float, .divisor = 32, .fields = {"tempIdleDIE"}, .gates = {}},
    {.index = 169, .key = "DIETemperatureActive", .descriptor = 28, .conv = Conv::Float, .divisor = 32, .fields = {"tempActDIE"}, .gates = {}},
    {.index = 170, .key = "DIETemperatureStandby", .descriptor = 28, .conv = Conv::Float, .divisor = 32, .fields = {"tempStbDIE"}, .gates = {}},
    {.index = 177, .key = "PowerSupplyTemperature1", .descriptor = 33, .conv = Conv::Float, .divisor = 32, .fields = {"temp1"}, .gates = {}},
    {.index = 178, .key = "PowerSupplyTemperature2", .descriptor = 33, .conv = Conv::Float, .divisor = 32, .fields = {"temp2"}, .gates = {}},
    {.index = 179, .key = "PowerSupplyTemperature3", .descriptor = 33, .conv = Conv::Float, .divisor = 32, .fields = {"temp3"}, .gates = {}},
    {.index = 180, .key = "PowerSupplyTemperature4", .descriptor = 33, .conv = Conv::Float, .divisor = 32, .fields = {"temp4"}, .gates = {}},
    {.index = 181, .key = "PowerSupplyVoltage1", .descriptor = 33, .conv = Conv::Int32, .divisor = 1, .fields = {"volt1"}, .gates = {}},
    {.index = 182, .key = "PowerSupplyVoltage2", .descriptor = 33, .conv = Conv::Int32, .divisor = 1, .fields = {"volt2"}, .gates = {}},
    {.index = 183, .key = "PowerSupplyVoltage3", .descriptor = 33, .conv = Conv::Int32, .divisor = 1, .fields = {"volt3"}, .gates = {}},
    {.index = 184, .key = "PowerSupplyVoltage4", .descriptor = 33, .conv = Conv::Int32, .divisor = 1, .fields = {"volt4"}, .gates = {}},
    {.index = 187, .key = "APSTemperature", .descriptor = 0, .conv = Conv::Float, .divisor = 65536, .fields = {"apsTemperature"}, .gates = {"apsMode"}},
    {.index = 188, .key = "APSPositionOffset", .descriptor = 0, .conv = Conv::Float, .divisor = 256, .fields = {"apsPFLOffset"}, .gates = {"apsMode"}},
    {.index = 189, .key = "DistortionDynamicCorrectionParams", .descriptor = 30, .conv = Conv::Data, .offset = 0, .length = 96, .gates = {}},
    {.index = 190, .key = "GarnockRawBlackLevel", .descriptor = 7, .conv = Conv::Int16, .divisor = 1, .fields = {"ispFootRoomRAW14"}, .gates = {}},
    {.index = 198, .key = "DynamicDistortionFactor", .descriptor = 0, .conv = Conv::Float, .divisor = 65536, .fields = {"apsDDF"}, .gates = {"apsMode"}},
    {.index = 199, .key = "PinholeCameraFocalLength", .descriptor = 0, .conv = Conv::Float, .divisor = 65536.0 / 1000, .fields = {"focalLengthPinhole"}, .gates = {"apsMode"}},
    {.index = 201, .key = "EnrollmentState", .descriptor = 36, .conv = Conv::Int32, .divisor = 1, .fields = {"enrollStatus"}, .gates = {}, .internalOnly = true},
    {.index = 202, .key = "VerificationScore", .descriptor = 36, .conv = Conv::Float, .divisor = 1, .fields = {"overallScore"}, .gates = {}, .internalOnly = true},
    {.index = 204, .key = "KVZResizedData", .descriptor = 39, .conv = Conv::Data, .offset = 0x14, .length = 65536, .gates = {}, .internalOnly = true},
    {.index = 206, .key = "PSB8DepthBin0LastACC", .descriptor = 44, .conv = Conv::Int32, .divisor = 1, .fields = {"PSB8DepthBin0LastACC"}, .gates = {"valid"}},
    {.index = 207, .key = "ReferenceIndexUsed", .descriptor = 44, .conv = Conv::Int32, .divisor = 1, .fields = {"rfcIdx"}, .gates = {"valid"}},
    {.index = 208, .key = "UpscaleFactor", .descriptor = 44, .conv = Conv::Float, .divisor = 1, .fields = {"upscaleFactor"}, .gates = {"valid"}},
    {.index = 209, .key = "GMC-NumOfPoints", .descriptor = 44, .conv = Conv::Int16, .divisor = 1, .fields = {"gmcNumOfPoints"}, .gates = {"valid", "gmcValid"}},
    {.index = 210, .key = "GMC-RotationX", .descriptor = 44, .conv = Conv::Double, .divisor = 1, .fields = {"gmcRotX"}, .gates = {"valid", "gmcValid"}},
    {.index = 211, .key = "GMC-RotationY", .descriptor = 44, .conv = Conv::Double, .divisor = 1, .fields = {"gmcRotY"}, .gates = {"valid", "gmcValid"}},
    {.index = 212, .key = "GMC-RotationZ", .descriptor = 44, .conv = Conv::Double, .divisor = 1, .fields = {"gmcRotZ"}, .gates = {"valid", "gmcValid"}},
    {.index = 213, .key = "GMC-ScoreBefore", .descriptor = 44, .conv = Conv::Double, .divisor = 1, .fields = {"gmcScoreBefore"}, .gates = {"valid", "gmcValid"}},
    {.index = 214, .key = "GMC-ScoreAfter", .descriptor = 44, .conv = Conv::Double, .divisor = 1, .fields = {"gmcScoreAfter"}, .gates = {"valid", "gmcValid"}},
    {.index = 215, .key = "GMC-Result", .descriptor = 44, .conv = Conv::Int16, .divisor = 1, .fields = {"gmcResult"}, .gates = {"valid", "gmcValid"}},
    {.index = 216, .key = "FPD-Pass", .descriptor = 44, .conv = Conv::Int16, .divisor = 1, .fields = {"FPDPass"}, .gates = {"valid"}},
    {.index = 217, .key = "PPD-Pass", .descriptor = 44, .conv = Conv::Int16, .divisor = 1, .fields = {"PPDPass"}, .gates = {"valid", "PPDValid"}},
    {.index = 218, .key = "PPD-Errors", .descriptor = 44, .conv = Conv::Int16, .divisor = 1, .fields = {"PPDErrors"}, .gates = {"valid", "PPDValid"}},
    {.index = 219, .key = "RG-Width", .descriptor = 44, .conv = Conv::Int16, .divisor = 1, .fields = {"rgWidth"}, .gates = {"valid"}},
    {.index = 220, .key = "RG-Height", .descriptor = 44, .conv = Conv::Int16, .divisor = 1, .fields = {"rgHeight"}, .gates = {"valid"}},
    {.index = 221, .key = "FaceIR-Rect", .descriptor = 44, .conv = Conv::Rect, .fields = {"faceIRX", "faceIRY", "faceIRWidth", "faceIRHeight"}, .gates = {"valid", "faceIRValid"}},
    {.index = 222, .key = "FaceIR-Depth", .descriptor = 44, .conv = Conv::Int32, .divisor = 1, .fields = {"faceIRDepth"}, .gates = {"valid", "faceIRValid"}},
    {.index = 224, .key = "NacrelSystemStatus", .descriptor = 44, .conv = Conv::Int16, .divisor = 1, .fields = {"calibStatus"}, .gates = {"valid"}},
    {.index = 226, .key = "HardwareEvents", .descriptor = 0, .conv = Conv::Int32, .divisor = 1, .fields = {"hwEvents"}, .gates = {}},
    {.index = 235, .key = "GlobalMotionX", .descriptor = 2, .conv = Conv::Float, .divisor = 16384, .fields = {"motionFromStatsX"}, .gates = {}},
    {.index = 236, .key = "GlobalMotionY", .descriptor = 2, .conv = Conv::Float, .divisor = 16384, .fields = {"motionFromStatsY"}, .gates = {}},
    {.index = 237, .key = "SecondaryScalerTotalSensorCropRectangle", .descriptor = 0, .conv = Conv::Rect, .fields = {"totalCropXSecondary", "totalCropYSecondary", "totalCropWidthSecondary", "totalCropHeightSecondary"}, .gates = {}},
    {.index = 0, .key = "RawMetadata", .descriptor = kAny, .conv = Conv::Custom, .compute = rawMetadata},
    {.index = 1, .key = "OriginalPresentationTimeStamp", .descriptor = kAny, .conv = Conv::Custom, .compute = presentationTime},
    {.index = 9, .key = "FrameRate", .descriptor = 0, .conv = Conv::Double, .divisor = 256, .fields = {"frameRate"}},
    {.index = 23, .key = "SensorTemperature", .descriptor = 0, .conv = Conv::Custom, .compute = sensorTemperature},
    {.index = 36, .key = "StabiliserControllerHealth", .descriptor = 0, .conv = Conv::Custom, .option = 5, .compute = stabiliserHealth},
    {.index = 38, .key = "StabiliserMode", .descriptor = 0, .conv = Conv::Custom, .option = 5, .compute = stabiliserMode},
    {.index = 40, .key = "ExposureTime", .descriptor = 2, .conv = Conv::Double, .divisor = 1000000, .fields = {"aeShutterTime (\xC2\xB5s)"}},
    {.index = 41, .key = "ShutterSpeedValue", .descriptor = 2, .conv = Conv::Custom, .compute = shutterSpeedValue},
    {.index = 42, .key = "AGC", .descriptor = 2, .conv = Conv::Int32, .fields = {"aeAGC"}},
    {.index = 43, .key = "SensorDGain", .descriptor = 2, .conv = Conv::Int32, .fields = {"sensorDGain"}},
    {.index = 44, .key = "ISPDGain", .descriptor = 2, .conv = Conv::Int32, .fields = {"ispDGain"}},
    {.index = 50, .key = "FocusScoresArray", .descriptor = 3, .conv = Conv::Custom, .gates = {"AFStatsUpdated"}, .option = 1, .compute = focusScores},
    {.index = 51, .key = "FocusPeakSumArray", .descriptor = 3, .conv = Conv::Custom, .gates = {"AFStatsUpdated"}, .option = 1, .compute = focusScores},
    {.index = 56, .key = "FocusPosition", .descriptor = 3, .conv = Conv::Int32, .fields = {"Current focus position"}},
    {.index = 81, .key = "ColorTemperature", .descriptor = 4, .conv = Conv::Int32, .fields = {"CCTEstimate"}},
    {.index = 105, .key = "ExposureMatrix", .descriptor = 2, .conv = Conv::Custom, .gates = {"AEStatsUpdated"}, .compute = exposureMatrix},
    {.index = 108, .key = "ExposureLimitCurrentToBaseRatio", .descriptor = 2, .conv = Conv::Custom, .gates = {"AEStatsUpdated"}, .compute = exposureLimitRatio},
    {.index = 112, .key = "ValidBufferRectangle", .descriptor = 1, .conv = Conv::Custom, .compute = validBufferRectangle},
    {.index = 123, .key = "PseudoLumaHistogram", .descriptor = 11, .conv = Conv::Custom, .gates = {"compHistEnabled"}, .compute = pseudoLumaHistogram},
    {.index = 127, .key = "BrightnessValue", .descriptor = kAny, .conv = Conv::Custom, .compute = brightnessValue},
    {.index = 128, .key = "SNR", .descriptor = kAny, .conv = Conv::Custom, .compute = snr},
    {.index = 129, .key = "NormalisedSNR", .descriptor = kAny, .conv = Conv::Custom, .compute = normalisedSnr},
    {.index = 130, .key = "ISOSpeedRating", .descriptor = kAny, .conv = Conv::Custom, .compute = isoSpeedRating},
    {.index = 131, .key = "DetectedFacesArray", .descriptor = kAny, .conv = Conv::Custom, .compute = detectedFaces},
    {.index = 132, .key = "MotionDataFromTheSignalProcessor", .descriptor = 13, .conv = Conv::Data, .offset = 0, .length = 32448, .option = 4},
    {.index = 133, .key = "StabiliserHallData", .descriptor = 13, .conv = Conv::Custom, .option = 3, .compute = stabiliserHallData},
    {.index = 134, .key = "SignalProcessorMotionData", .descriptor = kAny, .conv = Conv::Custom, .option = 2, .compute = signalProcessorMotionData},
    {.index = 139, .key = "GreenChannelHistogram", .descriptor = 1, .conv = Conv::Custom, .gates = {"bHistEnabled"}, .compute = greenHistogram, .keyFor = greenHistogramKey},
    {.index = 142, .key = "LumaChannelHistogram", .descriptor = 1, .conv = Conv::Custom, .gates = {"bHistEnabled"}, .compute = lumaChannelHistogram, .keyFor = lumaHistogramKey},
    {.index = 172, .key = "StructuredLightActiveTemperature", .descriptor = 28, .conv = Conv::Custom, .compute = structuredActive},
    {.index = 173, .key = "FloodLightActiveTemperature", .descriptor = 28, .conv = Conv::Custom, .compute = floodActive},
    {.index = 174, .key = "StructuredLightIdleTemperature", .descriptor = 28, .conv = Conv::Custom, .compute = structuredIdle},
    {.index = 175, .key = "StructuredLightOccluded", .descriptor = 28, .conv = Conv::Custom, .compute = structuredOccluded},
    {.index = 176, .key = "StructuredLightTest", .descriptor = 28, .conv = Conv::Custom, .compute = structuredTest},
    {.index = 185, .key = "PhotometerInformation", .descriptor = 2, .conv = Conv::Custom, .compute = photometer},
    {.index = 186, .key = "PracticalFocalLength", .descriptor = kAny, .conv = Conv::Custom, .compute = practicalFocalLength},
    {.index = 191, .key = "OpticalCentre", .descriptor = kAny, .conv = Conv::Custom, .compute = opticalCentre},
    {.index = 192, .key = "DistortionOpticalCentre", .descriptor = 30, .conv = Conv::Custom, .compute = distortionCentre},
    {.index = 193, .key = "FocusRegion", .descriptor = 3, .conv = Conv::Custom, .compute = focusRegion},
    {.index = 195, .key = "SynchronizedStreamsLensOcclusionScore", .descriptor = 0, .conv = Conv::Custom, .compute = lensOcclusion},
    {.index = 196, .key = "SynchronizedStreamsSecondaryMetadata", .descriptor = 34, .conv = Conv::Custom, .gates = {"slaveDataValid"}, .compute = secondaryMetadata},
    {.index = 197, .key = "AverageLocalToneMapping", .descriptor = 8, .conv = Conv::Custom, .compute = averageLocalToneMapping},
    {.index = 203, .key = "FDDCNFacesArray", .descriptor = 35, .conv = Conv::Custom, .compute = dcnFaces},
    {.index = 205, .key = "Keypoints", .descriptor = 27, .conv = Conv::Custom, .compute = keypoints},
    {.index = 223, .key = "ExtrinsicMatrix", .descriptor = 44, .conv = Conv::Custom, .gates = {"valid"}, .compute = extrinsicMatrix},
    {.index = 225, .key = "IsUserEngaged", .descriptor = 40, .conv = Conv::Custom, .compute = userEngaged},
    {.index = 227, .key = "GlobalToneCurveTable", .descriptor = 8, .conv = Conv::Custom, .compute = globalToneCurve},
    {.index = 228, .key = "LocalToneMappingTables", .descriptor = 19, .conv = Conv::Custom, .gates = {"valid"}, .compute = localToneTables},
    {.index = 229, .key = "GlobalLocalToneMappingTable", .descriptor = 19, .conv = Conv::Custom, .gates = {"valid"}, .compute = globalLocalToneTable},
    {.index = 231, .key = "MultiBandNoiseReductionEnabled", .descriptor = 7, .conv = Conv::Custom, .compute = multiBandNoiseReduction},
    {.index = 234, .key = "AutofocusPositionSensorMode", .descriptor = 0, .conv = Conv::Custom, .option = 5, .compute = positionSensorMode},
    {.index = 239, .key = "DepthEngineInputCropRectangle", .descriptor = 30, .conv = Conv::Custom, .compute = depthInputCrop},
};
// Field names resolved to their rows once; the rows are static.
struct Resolved {
  // Same positions as the arrays in KeyRow. A null entry means either an unused place or a name
  // that was not found; readField answers nothing for null, so an unresolved field or gate drops
  // its key.
  std::array<const metadata::FieldRow*, 4> fields{};
  std::array<const metadata::FieldRow*, 2> gates{};
};

// Everything derived from the rows, indexed by key number so that a build needs no search.
struct Table {
  // Points into the static rows; a null entry is a number without a row and is skipped.
  std::array<const KeyRow*, kSupportedMetadataKeyCount> byIndex{};
  std::array<Resolved, kSupportedMetadataKeyCount> resolved{};
  // Readable messages about refused rows and unknown names. The table is still usable when there
  // are some.
  std::vector<std::string> unresolved;
  // Maps key names to their numbers, for a selection whose caller supplied no map.
  platform::Dictionary supported;
};

const Table& table() {
  // Built on first use; C++ guarantees that threads arriving together wait for one initialisation.
  // Afterwards it is read without a lock, so it must stay unchanged.
  static const Table built = [] {
    Table t;
    for (const KeyRow& row : kKeyRows) {
      // The first row with a given index wins, and a later one is reported and ignored. The range
      // test comes first because it protects the array access after it.
      if (row.index >= kSupportedMetadataKeyCount || t.byIndex[row.index] != nullptr) {
        t.unresolved.push_back(std::string("row ") + std::to_string(row.index) + " twice or out of range");
        continue;
      }
      t.byIndex[row.index] = &row;
      Resolved& r = t.resolved[row.index];
      for (std::size_t i = 0; i < row.fields.size(); ++i) {
        if (!row.fields[i]) continue;
        r.fields[i] = metadata::findField(row.descriptor, row.fields[i]);
        if (!r.fields[i]) t.unresolved.push_back(std::string(row.key) + ": " + row.fields[i]);
      }
      for (std::size_t i = 0; i < row.gates.size(); ++i) {
        if (!row.gates[i]) continue;
        r.gates[i] = metadata::findField(row.descriptor, row.gates[i]);
        if (!r.gates[i]) t.unresolved.push_back(std::string(row.key) + ": " + row.gates[i]);
      }
    }
    std::optional<platform::Dictionary> slot;
    InitSupportedMetadataPropertiesDict(slot);
    t.supported = std::move(*slot);
    return t;
  }();
  return built;
}

// Views the options struct as bytes, so that a row can name its option by number. The numbers in
// the rows are thus tied to the struct's layout: inserting or moving a member there silently
// changes which option controls which key. The index is not range-checked.
std::uint8_t optionByte(const J58ISPMetaDataOptionsStruct& options, int index) {
  std::uint8_t bytes[sizeof(options)];
  std::memcpy(bytes, &options, sizeof(options));
  return bytes[index];
}

// Makes the value of one row or nothing. The conditions are tested first, in the order descriptor,
// client, option, gates, so that a compute function can rely on all of them; then the row's
// conversion is applied. An empty result at any step means that the key is not set.
std::optional<MetadataValue> produce(const KeyContext& c, const KeyRow& row, const Resolved& r) {
  const J58ISPFrameMetadata& record = c.record;
  if (row.descriptor != kAny && record.section(row.descriptor) == nullptr) return std::nullopt;
  if (row.internalOnly && !c.inputs.internalClient) return std::nullopt;
  if (row.option >= 0 && optionByte(c.options, row.option) == 0) return std::nullopt;
  for (std::size_t i = 0; i < row.gates.size(); ++i) {
    if (!row.gates[i]) continue;
    const auto gate = readField(record, row.descriptor, r.gates[i]);
    // A gate that cannot be read closes the row just as a zero does. GMC-RotationX, for instance,
    // needs both valid and gmcValid to be nonzero.
    if (!gate || gate->integer == 0) return std::nullopt;
  }
  // From here on the row's fields, offset and divisor are ignored; the function decides
  // everything.
  if (row.conv == Conv::Custom) return row.compute(c);
  if (row.conv == Conv::U16At) {
    // Reads straight from the offset in the row, so no field name is checked for it at table
    // build.
    const auto v = record.read<std::uint16_t>(row.descriptor, row.offset);
    return v ? std::optional<MetadataValue>(MetadataValue(static_cast<int>(*v))) : std::nullopt;
  }
  if (row.conv == Conv::U32At) {
    const auto v = record.read<std::uint32_t>(row.descriptor, row.offset);
    // Published as a signed 32-bit number, so a stored value of 2^31 or more comes out negative.
    return v ? std::optional<MetadataValue>(MetadataValue(static_cast<std::int32_t>(*v))) : std::nullopt;
  }
  if (row.conv == Conv::Data) return bounded(c, row.descriptor, row.offset, row.length);
  if (row.conv == Conv::Rect) {
    double v[4];
    for (int i = 0; i < 4; ++i) {
      const auto n = readField(record, row.descriptor, r.fields[i]);
      // A rectangle needs all four of its fields; there is no partial one.
      if (!n) return std::nullopt;
      v[i] = n->real;
    }
    return MetadataValue(rectangle(v[0], v[1], v[2], v[3]));
  }
  const auto n = readField(record, row.descriptor, r.fields[0]);
  if (!n) return std::nullopt;
  switch (row.conv) {
    case Conv::Int32: return MetadataValue(static_cast<std::int32_t>(n->integer));
    // Narrowed to 16 bits with its sign before it is widened again: a stored 65535 is published as
    // -1.
    case Conv::Int16: return MetadataValue(static_cast<int>(static_cast<std::int16_t>(n->integer)));
    case Conv::Int64: return MetadataValue(static_cast<long long>(n->integer));
    // Divides in single precision, so a result can differ in its last digits from the Double
    // conversion of the same field.
    case Conv::Float: return MetadataValue(static_cast<float>(n->real) / static_cast<float>(row.divisor));
    case Conv::Double: return MetadataValue(n->real / row.divisor);
    // Tests both forms because a floating-point field such as 0.5 truncates to integer 0 and
    // should still count as true.
    case Conv::Bool: return MetadataValue(n->integer != 0 || n->real != 0);
    // Turns a count from 0 into a sequence number from 1.
    case Conv::PlusOne: return MetadataValue(static_cast<std::int32_t>(n->integer) + 1);
    case Conv::NonZeroOne: return MetadataValue(n->integer != 0 ? 1 : 0);
    default: return std::nullopt;
  }
}

}  // namespace

// Derives brightness, ISO and signal-to-noise from the exposure values of a frame. Zero or very
// small inputs are replaced in the first lines to keep the divisions and logarithms usable, but
// not every input is covered: a zero digital sensor gain or size can still give infinity or NaN.
// Callers are expected to test each member with isfinite before publishing it.
AdditionalMetadataParameters CalculateAdditionalMetadataParameters(
    std::uint32_t /*sensorId*/, double outputWidth, double outputHeight, double rawWidth, double rawHeight, bool /*binned*/,
    double sceneBrightness, double analogGain, double exposureSeconds, double conversionGain, double readNoise1x,
    double readNoise8x, double dnPerLuxSecond, double ispDigitalGain, double sensorDigitalGain, double baseIso,
    double rangeExpansionGain) {
  // Values below 5 are all set to 4, so 4.9 gives 4 while 5 stays 5.
  const double b = sceneBrightness < 5 ? 4 : sceneBrightness;
  const double a = analogGain == 0 ? 128 : analogGain;
  const double d = ispDigitalGain == 0 ? 128 : ispDigitalGain;
  // The three gains are in 256ths, and each division by 256 takes out one of these scales: three
  // gains of 256 give 1.0, and an analog gain of 512 with the other two at 256 gives 2.0.
  const double gain = d * (sensorDigitalGain * a / 256 / 256) / 256;
  const double e = exposureSeconds > 0 ? exposureSeconds : 0.0001;
  AdditionalMetadataParameters p;
  p.brightnessValue = std::log2(b / (e * gain * dnPerLuxSecond) / 67.2);
  // The range expansion is also in 256ths and is divided out again: base 100, gain 2 and an
  // expansion of 512 give 100.
  p.isoSpeedRating = baseIso * gain / (rangeExpansionGain / 256);
  double noise = readNoise8x;
  if (a < 256) {
    noise = readNoise1x;
  } else if (a <= 2048) {
    // Blends the two noise figures between gains of 256 and 2048 without a step at either end. At
    // 256 the weights are 1792 and 0 over 1792, which is the 1x figure; at 2048 they are 0 and
    // 14336 over 14336, the 8x figure; at 1024 they are 1/7 and 6/7. Above 2048 the 8x figure
    // stands.
    noise = ((2048 - a) * readNoise1x + (8 * a - 2048) * readNoise8x) / (7 * a);
  }
  // The signal is brought back to what it was before the gains, because the noise term below adds
  // the signal itself as the variance of photon noise to the square of the read noise.
  const double signal = b / gain / conversionGain;
  const double w = std::log10(signal / std::sqrt(signal + noise * noise));
  // Decibels: a signal of 100 without read noise gives 100 / 10 = 10 and so 20.
  p.normalisedSnr = 20 * w;
  // Corrects for the change of size from raw to output. An output of half the raw width and height
  // has a quarter of the area, the root is 0.5, and the SNR rises by about 6 dB; at equal sizes
  // both figures agree.
  p.snr = 20 * w - 20 * std::log10(std::sqrt(outputWidth * outputHeight / (rawWidth * rawHeight)));
  return p;
}

void AddCaptureKeys(platform::Dictionary& dictionary, const J58ISPFrameMetadata& record,
                    const J58ISPMetaDataOptionsStruct& options, const CaptureKeyInputs& inputs, const CaptureKeyFrame& frame) {
  // Without a record nothing is added, not even the cleaned-buffer flag at the end.
  if (record.header() == nullptr) return;
  const Table& t = table();
  // The two empty initialisers are the caches; a fresh context per call keeps one frame's derived
  // values out of the next.
  const KeyContext context{record, options, inputs, frame, {}, {}};
  // Sets the key of one index, or leaves the dictionary alone when the index has no row or the row
  // gives no value. The key's name is worked out after the value, and from the record itself for
  // the histograms with two possible names.
  auto one = [&](std::size_t index) {
    const KeyRow* row = t.byIndex[index];
    if (row == nullptr) return;
    if (auto value = produce(context, *row, t.resolved[index])) dictionary.set(row->keyFor ? row->keyFor(context) : row->key, std::move(*value));
  };
  if (inputs.selectedKeys) {
    // The selected keys the device supports, in the selection's order; a key set twice keeps
    // its first place.
    for (const auto& key : *inputs.selectedKeys) {
      const auto name = key.asString();
      // Selection entries that are not strings are passed over, as are names that the map does not
      // know.
      if (!name) continue;
      // A map supplied by the caller takes the place of the built-in one entirely; the two are not
      // merged.
      const platform::Value* index = (inputs.supported ? *inputs.supported : t.supported).find(*name);
      if (index == nullptr) continue;
      const auto at = index->int64Value();
      // The number may come from the caller's map, so it is checked before it indexes the table;
      // the sign is tested first because the cast would turn -1 into a huge index.
      if (at >= 0 && static_cast<std::size_t>(at) < kSupportedMetadataKeyCount) one(static_cast<std::size_t>(at));
    }
  } else {
    // The frame's own number and capture time lead a full dictionary; room for every key at
    // once, so that the some 160 a frame has are not moved again as it grows.
    dictionary.reserve(dictionary.size() + kSupportedMetadataKeyCount + 4);
    dictionary.set("FrameNumber", static_cast<unsigned>(record.frameNumber()));
    // The capture time needs the camera's clock relation; a frame without one simply lacks the
    // key.
    if (frame.cameraTime) dictionary.set("CaptureHostTime", hostTimeOfIspTime(*frame.cameraTime, record.captureTime(), frame.clockFactor));
    for (std::size_t index = 0; index < kSupportedMetadataKeyCount; ++index) one(index);
    // The noise-reduction block goes in once per frame, and only the part the buffer holds.
    if (const std::uint8_t* tnr = record.section(17)) {
      dictionary.set("TNRDebug", platform::Data(tnr, tnr + std::min<std::size_t>(kTnrDebugSize, record.sectionRoom(17))));
    }
  }
  // Applies to both kinds of dictionary, so a selection receives this key without having named it.
  if (options.cleanedBuffer) dictionary.set("PDPCleanedBuffer", true);
}

// Counts the rows as written, including a row that table() would refuse.
std::size_t captureKeyCount() { return std::size(kKeyRows); }

// Empty when every name resolves and every index is unique and in range. Calling it builds the
// table if no frame has done so yet, which makes it usable as a check of the rows on their own.
std::vector<std::string> unresolvedCaptureKeyFields() { return table().unresolved; }

}  // namespace J58ISP
