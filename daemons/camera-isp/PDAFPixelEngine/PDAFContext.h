// The context block's fields as the engine's parts see them, and the arithmetic helpers
// they share: every field is copied in and out with memcpy (the firmware's buffers carry no
// alignment promise), saturating conversions are explicit, and the firmware's 32-bit sums
// wrap explicitly rather than overflow.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "daemons/camera-isp/PDAFPixelEngine/PDAFPixelEngine.h"

namespace PDAF::detail {

// A context that breaks a condition: processing stops and the condition's text is logged.
struct Rejected {
  const char* condition;
};
[[noreturn]] inline void reject(const char* condition) { throw Rejected{condition}; }
inline void require(bool holds, const char* condition) {
  if (!holds) reject(condition);
}

template <class T>
T ld(const std::uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}
template <class T>
void st(std::uint8_t* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

inline std::int32_t wrap32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }
inline std::int32_t add32(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int32_t mul32(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
inline std::int64_t wrap64(std::uint64_t v) { return static_cast<std::int64_t>(v); }
inline std::int64_t mul64(std::int64_t a, std::int64_t b) {
  return wrap64(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}
inline std::int64_t sub64(std::int64_t a, std::int64_t b) {
  return wrap64(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
inline std::int64_t add64(std::int64_t a, std::int64_t b) {
  return wrap64(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
inline std::int16_t sat16(std::int64_t v) {
  return static_cast<std::int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}
inline std::uint16_t satU16(std::int64_t v) { return static_cast<std::uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v); }
// Float to unsigned: negative and undefined values give 0, too large ones the maximum.
inline std::uint32_t toU32(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}
inline std::int32_t toI32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

inline constexpr std::size_t kStats = 348;
inline constexpr std::size_t kStatsSize = 489984;
inline constexpr std::size_t kFlowAccumSize = 404;
inline constexpr std::size_t kCorrRecords[2] = {348 + 128 * 404, 348 + 128 * 404 + 512 * 428};
inline constexpr std::size_t kCorrRecordSize = 428;
inline constexpr std::size_t kPreviousReference = 490332;
inline constexpr std::size_t kEdgeGlobal = 490336;
inline constexpr std::size_t kEdgeTiles = 490680;
inline constexpr std::size_t kFlatTiles = 534712;
inline constexpr std::size_t kOutputReference = 547000;
inline constexpr std::size_t kEdgeGlobalOut = 547004;
inline constexpr std::size_t kEdgeLocalOut = 547036;
inline constexpr std::size_t kFlatLocalOut = 555228;
inline constexpr std::size_t kCorrGlobal = 567516;
inline constexpr std::size_t kCorrTiles = 567528;
inline constexpr std::size_t kBuffers = 569064;
inline constexpr std::size_t kEdgeStatsSize = 172;
inline constexpr std::size_t kFlatStatsSize = 48;
inline constexpr std::size_t kEdgeOutSize = 16;
inline constexpr std::size_t kTiles = 128;

struct InputWindow {
  std::uint32_t fpcOffset = 0;
  std::uint32_t fpcStrideBytes[2] = {};
  std::uint32_t afeCellCountX = 0, afeCellCountY = 0;
  std::uint32_t cellStartX = 0, cellStartY = 0, cellEndX = 0, cellEndY = 0;
  std::int32_t initH = 0, initV = 0;
};

struct CorrGeometry {
  std::uint32_t profilesPerTile = 0;
  std::uint16_t profileRows[4] = {};
  std::uint32_t profileCount = 0, profileSize = 0, upsampleMargin = 0, upsampledSize = 0;
  std::uint32_t chunkStart = 0, chunkEnd = 0, chunkLength = 0, chunkCount = 0;
};

struct Geometry {
  std::uint32_t type = 0;
  InputWindow inputs[2];
  std::uint32_t roiCellCountX = 0, roiCellCountY = 0;
  std::uint16_t roiX = 0, roiY = 0;
  std::uint32_t tileCellCountX = 0, tileCellCountY = 0;
  std::uint16_t countX = 0, countY = 0, startX = 0, startY = 0, endX = 0, endY = 0;
  CorrGeometry corr[2];
};

struct Params {
  std::uint32_t reference = 0;
  float phaseOffset = 0, phaseGain = 0, phaseScale = 0;
  std::int8_t shift = 0;
  float strengthDivisor = 0;
  std::int32_t iirs[2] = {}, levels[2] = {};
  float asymGain = 0;
  std::uint64_t tileMask[2] = {};
  std::uint16_t flatMin[4] = {}, flatLimit[4] = {};
  std::uint32_t corrEnable = 0;
  std::int32_t shiftmin = 0, shiftmax = 0, noiseScale = 0;
};

struct Descriptor {
  std::uint32_t offset = 0, size = 0, stride = 0;
};

// The context as read at the start of a call.
struct Context {
  std::uint8_t* base = nullptr;
  std::uint32_t implementation = 0, operation = 0;
  Geometry geometry;
  Params params;
  Descriptor buffers[2][4];
  std::uint32_t memoryByteSize = 0;
  std::uint8_t* memory() const { return base + kContextSize; }
  std::uint32_t rectWidth() const { return static_cast<std::uint32_t>(geometry.endX - geometry.startX); }
  std::uint32_t rectHeight() const { return static_cast<std::uint32_t>(geometry.endY - geometry.startY); }
  std::uint32_t gridTiles() const { return static_cast<std::uint32_t>(geometry.countX) * geometry.countY; }
};

Context readContext(Buffer block);

// One row of an input as the engine walks it.
struct YIterator {
  std::int32_t count = 0;
  std::int32_t row = -1;
  std::int32_t phase = -1;
  std::int32_t afeCounter = 0;
  std::uint64_t fpc = 0;  // byte offsets in the input's buffers
  std::uint64_t afe = 0;
};

struct Input {
  std::uint32_t type = 0;
  std::int32_t cellCountY = 0;
  std::uint64_t fpcStrideBytes[2] = {};
  std::uint64_t afeRowBytes = 0;
  YIterator h, v;
  Buffer fpc, afe;
  void nextH();
  void nextV();
};

void GetInputs(const Geometry& geometry, const Buffer fpc[2], const Buffer afe[2], Input inputs[2]);

// The cells of one region row, input 0's part then input 1's, each checked against its
// buffers before any read.
struct Segment {
  std::uint32_t first = 0;  // index of the segment's first cell in the region row
  std::uint32_t count = 0;
  std::int32_t phase = 0;
  const std::uint8_t* fpc = nullptr;
  const std::uint8_t* afe = nullptr;
};
std::uint32_t fpcBytesPerCell(std::uint32_t type);
std::uint32_t afeBytesPerCell(std::uint32_t type);
// Fills up to two segments covering the row's roi.cellCountX cells; rejects with endText
// when the inputs' parts do not end exactly at the row's end.
std::uint32_t rowSegments(const Geometry& geometry, const Input inputs[2], bool vertical, Segment out[2],
                          const char* endText, bool withAfe = true);

void CheckAFE(const Context& context, const Buffer fpc[2], const Buffer afe[2], LogSink& sink);
void FlowAccumulateAndPostProcess(const Context& context, const Buffer fpc[2], const Buffer afe[2]);
void Correlate(const Context& context, const Buffer fpc[2], const Buffer afe[2]);

}  // namespace PDAF::detail
