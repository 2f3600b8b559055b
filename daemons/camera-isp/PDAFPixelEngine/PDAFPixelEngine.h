// The phase-detect autofocus statistics of one frame, computed on behalf of the camera
// firmware. Everything the engine reads (geometry, parameters, the state kept between
// frames) and writes (accumulators, results, scratch profiles) lives in the context block
// the firmware sends; the engine keeps no state and allocates nothing.
//
// Context block (little-endian, fixed offsets shared with the firmware):
//   12 implementation (0 scalar, 1 vector kernels)   16 operation (0 statistics, 1 pixel check)
//   20 geometry (236 bytes)   256 params (92 bytes)   348 stats (489,984 bytes, cleared per call)
//   490332 previousReference   490336 edgeGlobal[2]   490680 edgeTiles[2][128]
//   534712 flatTiles[2][128]   547000 outputReference   547004 edgeGlobalOut[2]
//   547036 edgeLocalOut[2][2][128]   555228 flatLocalOut[2][128]   567516 corrGlobal
//   567528 corrTiles[128]   569064 scratch descriptors[2][4] (offset, size, stride)
//   569160 memoryByteSize   569164 memory
//
// Contract:
// - Every entry point takes each buffer with its length. A context whose geometry, scratch
//   descriptors or row walk would reach outside its fpc/afe buffers or its own memory is
//   rejected before the access: its processing stops, the failed condition is logged, and
//   the entry point reports false. Its outputs are then not to be used.
// - The multi-context forms process every context in order, also after a rejection.
// - The vector kernel set gives the scalar set's accumulators except for cells whose
//   word0 bit 0 is set with a non-zero weight nibble, and for magnitudes of exactly 4096.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace PDAF {

inline constexpr std::size_t kContextSize = 569164;  // without the scratch memory
inline constexpr std::size_t kMemoryByteSizeOffset = 569160;

// A buffer as the firmware mapped it.
struct Buffer {
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// Where the engine's log lines go; the daemon's log unless a caller (a test) says otherwise.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void line(const std::string& text) = 0;
};

class PixelEngine {
 public:
  static bool Process1(Buffer fpc, Buffer afe, Buffer context, LogSink* sink = nullptr);
  static bool Process2(Buffer fpc, Buffer afe, Buffer context0, Buffer context1, LogSink* sink = nullptr);
  static bool Process3(Buffer fpc, Buffer afe, Buffer context0, Buffer context1, Buffer context2,
                       LogSink* sink = nullptr);
  static bool ProcessDual1(Buffer fpc0, Buffer afe0, Buffer fpc1, Buffer afe1, Buffer context,
                           LogSink* sink = nullptr);
  static bool ProcessDual2(Buffer fpc0, Buffer afe0, Buffer fpc1, Buffer afe1, Buffer context0, Buffer context1,
                           LogSink* sink = nullptr);
  static bool ProcessDual3(Buffer fpc0, Buffer afe0, Buffer fpc1, Buffer afe1, Buffer context0, Buffer context1,
                           Buffer context2, LogSink* sink = nullptr);
  // Lays out the scratch profiles in the context's memory, as the firmware does for the
  // contexts it sends (the daemon receives them laid out). The alignment padding is taken
  // as if memory began 16-byte aligned in the firmware's space.
  static bool SetupBuffers(Buffer context, LogSink* sink = nullptr);

  // One context with both inputs' buffers (the second's null for the single forms); the
  // condition that rejected it, or an empty text.
  static std::string ProcessContext(const Buffer fpc[2], const Buffer afe[2], Buffer context, LogSink* sink);
};

// The arithmetic pieces the engine is built from, reachable for their own tests.
namespace detail {
// Four-times linear up-sampling of n samples into 4(n - 1) + 1.
void CorrProfileUpSample4x(std::uint32_t n, const std::uint16_t* in, std::uint16_t* out);
// Phase and confidence of one correlation sum: 17 shift entries (sum B, sum A·B, sum B²),
// then sum A, sum A², n.
struct CorrSum {
  std::int64_t entries[17][3] = {};
  std::int64_t sumA = 0;
  std::int64_t sumA2 = 0;
  std::uint32_t n = 0;
};
void CorrGetPhaseChunk(const CorrSum& sum, float& phase, float& confidence);
}  // namespace detail

}  // namespace PDAF
