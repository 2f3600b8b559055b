/*
 * Runs the engine on packed context blocks that hold both the settings and the results. The public
 * entry points check their pointers, bundle one or two fpc/afe pairs and hand each context to
 * ProcessContext, which either compares the afe data with the fpc samples or runs the flow stage
 * followed by Correlate. Both paths read rows the same way: GetInputs places the iterators,
 * rowSegments checks and exposes the current row, and nextH or nextV moves on. A condition that
 * does not hold throws Rejected, which ProcessContext turns into a log line and a non-exception
 * result. SetupBuffers is separate and writes the buffer table that readContext loads on later
 * calls.
 */
#include "daemons/camera-isp/PDAFPixelEngine/PDAFPixelEngine.h"

#include <algorithm>
#include <cstdio>

#include "daemons/camera-isp/PDAFPixelEngine/PDAFContext.h"
#include "platform/log/Log.h"

namespace PDAF {

namespace detail {

// Decodes the block from fixed byte offsets and checks nothing, so callers must first make sure it
// holds at least kContextSize bytes. Some wide fields, such as the 64-bit tile mask at 300, are
// not naturally aligned in the block and are therefore read through ld.
Context readContext(Buffer block) {
  Context c;
  c.base = block.data;
  const std::uint8_t* b = block.data;
  c.implementation = ld<std::uint32_t>(b + 12);
  c.operation = ld<std::uint32_t>(b + 16);
  Geometry& g = c.geometry;
  g.type = ld<std::uint32_t>(b + 20);
  for (int k = 0; k < 2; ++k) {
    // The two window records are 44 bytes each and end at 112, where the region fields begin.
    const std::uint8_t* w = b + 24 + 44 * k;
    InputWindow& in = g.inputs[k];
    in.fpcOffset = ld<std::uint32_t>(w);
    in.fpcStrideBytes[0] = ld<std::uint32_t>(w + 4);
    in.fpcStrideBytes[1] = ld<std::uint32_t>(w + 8);
    in.afeCellCountX = ld<std::uint32_t>(w + 12);
    in.afeCellCountY = ld<std::uint32_t>(w + 16);
    in.cellStartX = ld<std::uint32_t>(w + 20);
    in.cellStartY = ld<std::uint32_t>(w + 24);
    in.cellEndX = ld<std::uint32_t>(w + 28);
    in.cellEndY = ld<std::uint32_t>(w + 32);
    in.initH = ld<std::int32_t>(w + 36);
    in.initV = ld<std::int32_t>(w + 40);
  }
  g.roiCellCountX = ld<std::uint32_t>(b + 112);
  g.roiCellCountY = ld<std::uint32_t>(b + 116);
  g.roiX = ld<std::uint16_t>(b + 120);
  g.roiY = ld<std::uint16_t>(b + 122);
  g.tileCellCountX = ld<std::uint32_t>(b + 124);
  g.tileCellCountY = ld<std::uint32_t>(b + 128);
  g.countX = ld<std::uint16_t>(b + 132);
  g.countY = ld<std::uint16_t>(b + 134);
  g.startX = ld<std::uint16_t>(b + 136);
  g.startY = ld<std::uint16_t>(b + 138);
  g.endX = ld<std::uint16_t>(b + 140);
  g.endY = ld<std::uint16_t>(b + 142);
  for (int d = 0; d < 2; ++d) {
    const std::uint8_t* r = b + 144 + 56 * d;
    CorrGeometry& cg = g.corr[d];
    cg.profilesPerTile = ld<std::uint32_t>(r);
    // The row numbers are 16 bits wide but lie 4 bytes apart.
    for (int i = 0; i < 4; ++i) cg.profileRows[i] = ld<std::uint16_t>(r + 8 + 4 * i);
    cg.profileCount = ld<std::uint32_t>(r + 24);
    cg.profileSize = ld<std::uint32_t>(r + 28);
    cg.upsampleMargin = ld<std::uint32_t>(r + 32);
    cg.upsampledSize = ld<std::uint32_t>(r + 36);
    cg.chunkStart = ld<std::uint32_t>(r + 40);
    cg.chunkEnd = ld<std::uint32_t>(r + 44);
    cg.chunkLength = ld<std::uint32_t>(r + 48);
    cg.chunkCount = ld<std::uint32_t>(r + 52);
  }
  Params& p = c.params;
  p.reference = ld<std::uint32_t>(b + 256);
  p.phaseOffset = ld<float>(b + 260);
  p.phaseGain = ld<float>(b + 264);
  p.phaseScale = ld<float>(b + 268);
  p.shift = ld<std::int8_t>(b + 272);
  p.strengthDivisor = ld<float>(b + 276);
  p.iirs[0] = ld<std::int32_t>(b + 280);
  p.iirs[1] = ld<std::int32_t>(b + 284);
  p.levels[0] = ld<std::int32_t>(b + 288);
  p.levels[1] = ld<std::int32_t>(b + 292);
  p.asymGain = ld<float>(b + 296);
  p.tileMask[0] = ld<std::uint64_t>(b + 300);
  p.tileMask[1] = ld<std::uint64_t>(b + 308);
  for (int i = 0; i < 4; ++i) {
    // Minimum and limit are interleaved, so entry i of both sits in one 4-byte group.
    p.flatMin[i] = ld<std::uint16_t>(b + 316 + 4 * i);
    p.flatLimit[i] = ld<std::uint16_t>(b + 318 + 4 * i);
  }
  p.corrEnable = ld<std::uint32_t>(b + 332);
  p.shiftmin = ld<std::int32_t>(b + 336);
  p.shiftmax = ld<std::int32_t>(b + 340);
  p.noiseScale = ld<std::int32_t>(b + 344);
  for (int d = 0; d < 2; ++d)
    for (int i = 0; i < 4; ++i) {
      const std::uint8_t* at = b + kBuffers + 12 * (4 * d + i);
      // The three words are offset, byte size and stride, in the order SetupBuffers writes them.
      c.buffers[d][i] = {ld<std::uint32_t>(at), ld<std::uint32_t>(at + 4), ld<std::uint32_t>(at + 8)};
    }
  c.memoryByteSize = ld<std::uint32_t>(b + kMemoryByteSizeOffset);
  return c;
}

namespace {

// The afe row of the horizontal and vertical focus rows of a type-1 cell row.
std::uint64_t horizontalRow1x1(std::uint64_t y) { return y < 2 ? y : 2 * y - 2; }

// Checks one window and places its iterators on the first row. It does not check that the rows fit
// the buffers; rowSegments does that for each row as it is used.
void GetInput(const Geometry& geometry, const InputWindow& window, Buffer fpc, Buffer afe, Input& input) {
  input = Input{};
  input.type = geometry.type;
  const bool empty = window.cellStartX >= window.cellEndX || window.cellStartY >= window.cellEndY;
  // An empty window needs no buffers and leaves the counts at 0, which is how the single-input
  // entry points can pass an empty second buffer.
  if (empty) return;
  require(fpc.data != nullptr, "fpc != nullptr");
  require(afe.data != nullptr, "afe != nullptr");
  input.fpc = fpc;
  input.afe = afe;
  // Capped so that the value fits the signed field.
  input.cellCountY = static_cast<std::int32_t>(std::min<std::uint32_t>(window.cellEndY - window.cellStartY, 1u << 30));
  // The strides are whole samples; beyond 2 GiB a row would leave any mapped buffer.
  require(window.fpcStrideBytes[0] / 2 > 0 && window.fpcStrideBytes[0] < (1u << 31), "input.fpcStrides[0] > 0");
  require(window.fpcStrideBytes[1] / 2 > 0 && window.fpcStrideBytes[1] < (1u << 31), "input.fpcStrides[1] > 0");
  input.fpcStrideBytes[0] = window.fpcStrideBytes[0];
  input.fpcStrideBytes[1] = window.fpcStrideBytes[1];
  const std::uint64_t count = window.cellEndX - window.cellStartX;
  require(count < (1u << 30), "input.afeStride > 0");
  const std::uint64_t cellsX = window.afeCellCountX;
  YIterator& h = input.h;
  h.count = static_cast<std::int32_t>(count);
  h.row = 0;
  // fpcOffset already points at the window's first cell, while the afe position has to be worked
  // out from cellStartX and cellStartY below.
  h.fpc = window.fpcOffset;
  switch (geometry.type) {
    case 0:
      require(window.initH == 0 || window.initH == 1, "geometry.initH == 0 || geometry.initH == 1");
      require(window.initV == -1, "geometry.initV == -1");
      h.phase = window.initH;
      // Each cell row of type 0 has two afe rows of 6 bytes per cell, hence 12 bytes per cell and
      // start row.
      h.afe = 6 * static_cast<std::uint64_t>(window.cellStartX) + 12 * cellsX * window.cellStartY;
      input.afeRowBytes = 6 * cellsX;
      break;
    case 1: {
      require(window.initH == 0 || window.initH == 1, "geometry.initH == 0 || geometry.initH == 1");
      require(window.initV == 2 || window.initV == 3, "geometry.initV == 2 || geometry.initV == 3");
      require(window.afeCellCountY >= 4, "input.afeCellCountY >= 4");
      // Keeps a - 1 - cellStartY below from going under zero.
      require(window.cellStartY < window.afeCellCountY, "input.cellStartY < input.afeCellCountY");
      const std::uint64_t a = window.afeCellCountY;
      h.phase = window.initH;
      h.afe = 6 * static_cast<std::uint64_t>(window.cellStartX) + 6 * cellsX * horizontalRow1x1(window.cellStartY);
      // Number of single-row steps before the spacing becomes two. From row 0 it is 2, giving rows
      // 0, 1, 2, 4; from row 1 it is 1, giving 1, 2, 4.
      h.afeCounter = std::max<std::int32_t>(2 - static_cast<std::int32_t>(window.cellStartY), 0);
      YIterator& v = input.v;
      v.count = h.count;
      v.row = 1;
      v.phase = window.initV;
      // The first vertical focus row lies one fpc line below the first horizontal one.
      v.fpc = static_cast<std::uint64_t>(window.fpcOffset) + window.fpcStrideBytes[0];
      // Mirror image of the horizontal pattern: with a = 6 and start row 0 it is 11 - 8 = 3.
      const std::uint64_t verticalRow = 2 * a - 1 - horizontalRow1x1(a - 1 - window.cellStartY);
      v.afe = 6 * static_cast<std::uint64_t>(window.cellStartX) + 6 * cellsX * verticalRow;
      // Number of two-row steps before the spacing drops to one. With a = 6 and start row 0 it is
      // 3, giving rows 3, 5, 7, 9 and then 10, 11. Near the bottom the value would be negative and
      // is held at 0.
      const std::int64_t counter = static_cast<std::int64_t>(a) - window.cellStartY - 3;
      v.afeCounter = counter >= 0 ? static_cast<std::int32_t>(std::min<std::int64_t>(counter, 1 << 30)) : 0;
      input.afeRowBytes = 6 * cellsX;
      break;
    }
    case 2:
      require(window.initH == 0, "geometry.initH == 0");
      require(window.initV == -1, "geometry.initV == -1");
      h.phase = 0;
      // Type 2 keeps a left and a right record per cell, 12 bytes together, in a single afe row.
      h.afe = 12 * static_cast<std::uint64_t>(window.cellStartX) + 12 * cellsX * window.cellStartY;
      input.afeRowBytes = 12 * cellsX;
      break;
    default:
      reject("false");
  }
  // Fails when the window's afe grid has no columns.
  require(input.afeRowBytes > 0, "input.afeStride > 0");
}

}  // namespace

// Moves to the next horizontal focus row. Type 0 visits every line, so it alternates between the
// two strides and flips the phase each time. Type 1 jumps over the vertical line in between by
// adding both strides and keeps its phase.
void Input::nextH() {
  if (h.count == 0) return;
  switch (type) {
    case 0:
      h.fpc += fpcStrideBytes[h.row & 1];
      h.afe += afeRowBytes;
      h.row += 1;
      h.phase ^= 1;
      break;
    case 2:
      h.fpc += fpcStrideBytes[h.row & 1];
      h.afe += afeRowBytes;
      h.row += 1;
      break;
    case 1:
      h.fpc += fpcStrideBytes[0] + fpcStrideBytes[1];
      // Still among the topmost rows, where horizontal afe rows are adjacent.
      if (h.afeCounter > 0) {
        h.afe += afeRowBytes;
        h.afeCounter -= 1;
      } else {
        h.afe += 2 * afeRowBytes;
      }
      h.row += 2;
      break;
    default:
      reject("false");
  }
}

// Moves to the next vertical focus row, which exists for type 1 only. The afe steps are the
// reverse of those in nextH: two rows at first, then one for the last rows. The phase switches
// between 2 and 3.
void Input::nextV() {
  require(type == 1, "false");
  if (v.count == 0) return;
  v.fpc += fpcStrideBytes[0] + fpcStrideBytes[1];
  if (v.afeCounter > 0) {
    v.afe += 2 * afeRowBytes;
    v.afeCounter -= 1;
  } else {
    v.afe += afeRowBytes;
  }
  v.row += 2;
  v.phase ^= 1;
}

// Treats the two windows as parts of one region placed side by side. A part that has cells must be
// as tall as the region, and the widths must add up to the region's width, for example 60 + 40 for
// 100 cells.
void GetInputs(const Geometry& geometry, const Buffer fpc[2], const Buffer afe[2], Input inputs[2]) {
  for (int k = 0; k < 2; ++k) GetInput(geometry, geometry.inputs[k], fpc[k], afe[k], inputs[k]);
  std::int64_t cellsH = 0, cellsV = 0;
  for (int k = 0; k < 2; ++k) {
    if (inputs[k].h.count != 0)
      require(inputs[k].cellCountY == static_cast<std::int32_t>(geometry.roiCellCountY),
              "inputs[k].cellCountY == (signed)geometry.roi.cellCountY");
    if (inputs[k].v.count != 0)
      require(inputs[k].cellCountY == static_cast<std::int32_t>(geometry.roiCellCountY),
              "inputs[k].cellCountY == (signed)geometry.roi.cellCountY");
    cellsH += inputs[k].h.count;
    cellsV += inputs[k].v.count;
  }
  // A sum of 0 passes here even if the region is wider; the first rowSegments call then rejects
  // it, since no cells were taken.
  require(cellsH == 0 || cellsH == static_cast<std::int32_t>(geometry.roiCellCountX),
          "(cellCountXH == 0) || (cellCountXH == (signed)geometry.roi.cellCountX)");
  require(cellsV == 0 || cellsV == static_cast<std::int32_t>(geometry.roiCellCountX),
          "(cellCountXV == 0) || (cellCountXV == (signed)geometry.roi.cellCountX)");
}

// Four 16-bit samples per cell in type 2, two in the others.
std::uint32_t fpcBytesPerCell(std::uint32_t type) { return type == 2 ? 8 : 4; }
std::uint32_t afeBytesPerCell(std::uint32_t type) { return type == 2 ? 12 : 6; }

// Splits the current region row into at most one segment per input, input 0 first, and returns how
// many were filled. It only reads the iterators, so the caller must advance them afterwards.
// Segments point into the caller's buffers and are valid only as long as those are.
std::uint32_t rowSegments(const Geometry& geometry, const Input inputs[2], bool vertical, Segment out[2],
                          const char* endText, bool withAfe) {
  std::uint32_t segments = 0, taken = 0;
  for (int k = 0; k < 2 && taken < geometry.roiCellCountX; ++k) {
    const YIterator& it = vertical ? inputs[k].v : inputs[k].h;
    if (it.count <= 0) continue;
    const std::uint32_t count = std::min<std::uint32_t>(static_cast<std::uint32_t>(it.count), geometry.roiCellCountX - taken);
    const std::uint64_t fpcBytes = static_cast<std::uint64_t>(count) * fpcBytesPerCell(geometry.type);
    const std::uint64_t afeBytes = static_cast<std::uint64_t>(count) * afeBytesPerCell(geometry.type);
    // Comparing the offset first and then the length with what remains avoids an addition that
    // could overflow.
    require(it.fpc <= inputs[k].fpc.size && fpcBytes <= inputs[k].fpc.size - it.fpc, "fpc row inside its buffer");
    if (withAfe)
      require(it.afe <= inputs[k].afe.size && afeBytes <= inputs[k].afe.size - it.afe, "afe row inside its buffer");
    Segment& s = out[segments++];
    s.first = taken;
    s.count = count;
    s.phase = it.phase;
    s.fpc = inputs[k].fpc.data + it.fpc;
    // Without afe the pointer is null and that buffer's bounds are not checked, so such a caller
    // must not read it.
    s.afe = withAfe ? inputs[k].afe.data + it.afe : nullptr;
    taken += count;
    // A row ends exactly at the end of the last input's part.
    if (count != static_cast<std::uint32_t>(it.count)) reject(endText);
  }
  // Also catches inputs that end before the region row does. A region of width 0 passes with no
  // segments.
  require(taken == geometry.roiCellCountX, endText);
  return segments;
}

// Recomputes from the fpc samples what each afe record should hold and reports deviations of more
// than 1. Mismatches only show up in the log: the call itself still succeeds, and only malformed
// geometry or buffers make it throw.
void CheckAFE(const Context& context, const Buffer fpc[2], const Buffer afe[2], LogSink& sink) {
  const Geometry& g = context.geometry;
  Input inputs[2];
  GetInputs(g, fpc, afe, inputs);
  require(g.type <= 2, "false");
  const std::uint32_t perCell = g.type == 2 ? 2 : 1, focusRows = g.type == 2 ? 1 : 2;
  const std::uint64_t width = static_cast<std::uint64_t>(perCell) * g.roiCellCountX;
  const std::uint64_t height = static_cast<std::uint64_t>(focusRows) * g.roiCellCountY;
  std::uint32_t errors = 0;
  char line[256];
  // Rounds to the nearest multiple of 16 and divides by it: 23 gives 1 and 24 gives 2.
  auto round4 = [](std::uint16_t v) { return static_cast<std::int32_t>((static_cast<std::uint32_t>(v) + 8) >> 4); };
  // Drops the three low bits, which the flow kernels read as flags, and keeps the sign.
  auto afeOf = [](std::uint16_t w0) { return static_cast<std::int16_t>(w0) >> 3; };
  auto checkRow = [&](bool vertical, std::uint64_t rowIndex) {
    Segment segments[2];
    const std::uint32_t n = rowSegments(g, inputs, vertical, segments, "pixelInBuffer == 0");
    for (std::uint32_t s = 0; s < n; ++s) {
      const Segment& seg = segments[s];
      for (std::uint32_t i = 0; i < seg.count; ++i) {
        const std::uint8_t* f = seg.fpc + fpcBytesPerCell(g.type) * i;
        const std::uint8_t* a = seg.afe + afeBytesPerCell(g.type) * i;
        const std::uint32_t pixel = perCell * (seg.first + i);
        if (g.type != 2) {
          const std::int32_t phase = vertical ? seg.phase : seg.phase ^ static_cast<std::int32_t>(i & 1);
          const std::int32_t pdp = round4(ld<std::uint16_t>(f)), pdc = round4(ld<std::uint16_t>(f + 2));
          // An odd phase swaps the operands. With pdp = 100 and pdc = 130, phase 0 expects 30 and
          // phase 1 expects -30.
          const std::int32_t ref = (phase & 1) ? pdp - pdc : pdc - pdp;
          const std::int32_t value = afeOf(ld<std::uint16_t>(a));
          if (value - ref < -1 || value - ref > 1) {
            // Prints the first 21 mismatches, numbered 0 to 20, while the count goes on for the
            // summary.
            if (errors <= 20) {
              std::snprintf(line, sizeof line,
                            "----  #%04d  (%04dx%04d+%04d+%04d) PDP/PDC = %4d/%4d  AFE/REF = %+7d/%+7d %d\n", errors,
                            static_cast<int>(width), static_cast<int>(height), pixel, static_cast<int>(rowIndex), pdp,
                            pdc, value, ref, phase);
              sink.line(line);
            }
            ++errors;
          }
        } else {
          const std::int32_t l0 = round4(ld<std::uint16_t>(f)), l1 = round4(ld<std::uint16_t>(f + 2));
          const std::int32_t r0 = round4(ld<std::uint16_t>(f + 4)), r1 = round4(ld<std::uint16_t>(f + 6));
          // The left value is a plain difference, the right one is taken against the rounded mean
          // of L0 and R0. With l0 = 100 and r0 = 110 the mean is 105 and refR is 5.
          const std::int32_t refL = l1 - l0, refR = r0 - ((l0 + r0 + 1) >> 1);
          const std::int32_t afeL = afeOf(ld<std::uint16_t>(a)), afeR = afeOf(ld<std::uint16_t>(a + 6));
          if (afeL - refL < -1 || afeL - refL > 1 || afeR - refR < -1 || afeR - refR > 1) {
            if (errors <= 20) {
              std::snprintf(line, sizeof line,
                            "----  #%04d  (%04dx%04d+%04d+%04d) L = [%4d, %4d] R = [%4d, %4d]  "
                            "AFEL/REFL/AFER/REFR = %+7d/%+7d/%+7d/%+7d\n",
                            errors, static_cast<int>(width), static_cast<int>(height), pixel,
                            static_cast<int>(rowIndex), l0, l1, r0, r1, afeL, refL, afeR, refR);
              sink.line(line);
            }
            ++errors;
          }
        }
      }
    }
  };
  // A region without cells has nothing to check in its rows, whose count no buffer then bounds.
  if (width != 0 && g.type == 1) {
    for (std::uint32_t y = 0; y < g.roiCellCountY; ++y) {
      // The two focus rows of cell row y are reported as rows 2y and 2y + 1 of the image.
      checkRow(false, 2ull * y);
      for (auto& in : inputs) in.nextH();
      checkRow(true, 2ull * y + 1);
      for (auto& in : inputs) in.nextV();
    }
  } else if (width != 0) {
    for (std::uint64_t r = 0; r < height; ++r) {
      checkRow(false, r);
      for (auto& in : inputs) in.nextH();
    }
  }
  // Written once per call, also when there were no cells, in which case it reads PASS with 0
  // pixels.
  std::snprintf(line, sizeof line, "%s (%s) [%02dx%02d] [+%04d+%04d, %04dx%04d] %06d PIXELS, %06d ERRORS\n",
                errors ? "FAIL" : "PASS", "AFE", static_cast<int>(context.rectWidth()),
                static_cast<int>(context.rectHeight()), g.roiX, g.roiY, static_cast<int>(width),
                static_cast<int>(height), static_cast<int>(width * height), errors);
  sink.line(line);
}

}  // namespace detail

namespace {

using namespace detail;

// Default sink that forwards to the platform log. It strips trailing newlines, which the lines
// from CheckAFE carry and the rejection texts do not need.
class DaemonLog : public LogSink {
 public:
  void line(const std::string& text) override {
    std::string shown = text;
    while (!shown.empty() && shown.back() == '\n') shown.pop_back();
    platform::log::Logger::get("com.orvek.isp", "PDAFPixelEngine").log("%{public}s", shown);
  }
};

LogSink& sinkOr(LogSink* sink) {
  // Created on first use and shared by all calls that pass no sink of their own.
  static DaemonLog daemonLog;
  return sink ? *sink : daemonLog;
}

// The checks the entry points make of their arguments; a failure rejects every context.
bool arguments(std::initializer_list<std::pair<const void*, const char*>> checks, LogSink& sink) {
  // Stops at the first null pointer, so the order of the list decides which text is logged.
  for (const auto& [pointer, text] : checks)
    if (pointer == nullptr) {
      sink.line(text);
      return false;
    }
  return true;
}

// Goes on after a failed context, so later ones are still processed. The result is false if at
// least one was rejected and does not tell which.
bool run(const Buffer fpc[2], const Buffer afe[2], std::initializer_list<Buffer> contexts, LogSink* sink) {
  bool accepted = true;
  for (const Buffer& context : contexts)
    if (!PixelEngine::ProcessContext(fpc, afe, context, sink).empty()) accepted = false;
  return accepted;
}

}  // namespace

// Returns an empty string on success and the text of the failed condition otherwise. Only Rejected
// is caught here; other exceptions reach the caller.
std::string PixelEngine::ProcessContext(const Buffer fpc[2], const Buffer afe[2], Buffer block, LogSink* sink) {
  LogSink& out = sinkOr(sink);
  try {
    require(block.data != nullptr, "pContext0 != nullptr");
    // Must come before readContext, which reads fixed offsets, and before the subtraction below,
    // which would otherwise wrap around.
    require(block.size >= kContextSize, "pContext->memoryByteSize fits the context buffer");
    const Context context = readContext(block);
    require(context.memoryByteSize <= block.size - kContextSize, "pContext->memoryByteSize fits the context buffer");
    const Geometry& g = context.geometry;
    // FlowAccumulateAndPostProcess keeps kTiles accumulators and indexes them by position in this
    // rectangle, so a larger one would run past the array.
    require(static_cast<std::int64_t>(g.endX - g.startX) * (g.endY - g.startY) <= static_cast<std::int64_t>(kTiles),
            "(pContext->geometry.tile.endX - pContext->geometry.tile.startX) * (pContext->geometry.tile.endY - "
            "pContext->geometry.tile.startY) <= NTILES");
    // Happens before the implementation and operation are checked, so a context turned down from
    // here on, or one that only runs the afe check, has its earlier statistics cleared too.
    std::memset(block.data + kStats, 0, kStatsSize);
    require(context.implementation < 2, "false");
    if (context.operation == 1) {
      CheckAFE(context, fpc, afe, out);
      return {};
    }
    require(context.operation == 0, "false");
    // Flow has to run first: its post-processing clears the result area up to the end of the
    // entries at kCorrTiles.
    FlowAccumulateAndPostProcess(context, fpc, afe);
    Correlate(context, fpc, afe);
    return {};
  } catch (const Rejected& rejected) {
    out.line(rejected.condition);
    return rejected.condition;
  }
}

// Takes one input pair. The second pair is left empty, which works as long as the context's second
// window has no cells; otherwise GetInput rejects the context.
bool PixelEngine::Process1(Buffer fpc, Buffer afe, Buffer context, LogSink* sink) {
  if (!arguments({{context.data, "pContext0 != nullptr"}, {fpc.data, "fpc[0] != nullptr"}, {afe.data, "afe[0] != nullptr"}},
                 sinkOr(sink)))
    return false;
  const Buffer fpcs[2] = {fpc, {}}, afes[2] = {afe, {}};
  return run(fpcs, afes, {context}, sink);
}

// Runs two contexts in turn over the same input. Only context0 is checked up front; a null
// context1 is rejected by ProcessContext after context0 has been processed.
bool PixelEngine::Process2(Buffer fpc, Buffer afe, Buffer context0, Buffer context1, LogSink* sink) {
  if (!arguments({{context0.data, "pContext0 != nullptr"}, {fpc.data, "fpc[0] != nullptr"}, {afe.data, "afe[0] != nullptr"}},
                 sinkOr(sink)))
    return false;
  const Buffer fpcs[2] = {fpc, {}}, afes[2] = {afe, {}};
  return run(fpcs, afes, {context0, context1}, sink);
}

// As Process2, with a third context after the other two. Each context gives its own result, and
// the return value combines them.
bool PixelEngine::Process3(Buffer fpc, Buffer afe, Buffer context0, Buffer context1, Buffer context2, LogSink* sink) {
  if (!arguments({{context0.data, "pContext0 != nullptr"}, {fpc.data, "fpc[0] != nullptr"}, {afe.data, "afe[0] != nullptr"}},
                 sinkOr(sink)))
    return false;
  const Buffer fpcs[2] = {fpc, {}}, afes[2] = {afe, {}};
  return run(fpcs, afes, {context0, context1, context2}, sink);
}

namespace {
// Both input pairs must be present here, even if a context uses only one of its windows.
bool dualArguments(Buffer fpc0, Buffer afe0, Buffer fpc1, Buffer afe1, Buffer context0, LogSink* sink) {
  return arguments({{context0.data, "pContext0 != nullptr"},
                    {fpc0.data, "fpc[0] != nullptr"},
                    {afe0.data, "afe[0] != nullptr"},
                    {fpc1.data, "fpc[1] != nullptr"},
                    {afe1.data, "afe[1] != nullptr"}},
                   sinkOr(sink));
}
}  // namespace

// The order of the pairs matters: input k is read through window k of the context, and rowSegments
// puts input 0 at the left of the region row.
bool PixelEngine::ProcessDual1(Buffer fpc0, Buffer afe0, Buffer fpc1, Buffer afe1, Buffer context, LogSink* sink) {
  if (!dualArguments(fpc0, afe0, fpc1, afe1, context, sink)) return false;
  const Buffer fpcs[2] = {fpc0, fpc1}, afes[2] = {afe0, afe1};
  return run(fpcs, afes, {context}, sink);
}

bool PixelEngine::ProcessDual2(Buffer fpc0, Buffer afe0, Buffer fpc1, Buffer afe1, Buffer context0, Buffer context1,
                               LogSink* sink) {
  if (!dualArguments(fpc0, afe0, fpc1, afe1, context0, sink)) return false;
  const Buffer fpcs[2] = {fpc0, fpc1}, afes[2] = {afe0, afe1};
  return run(fpcs, afes, {context0, context1}, sink);
}

// The three contexts share both input pairs and run in argument order.
bool PixelEngine::ProcessDual3(Buffer fpc0, Buffer afe0, Buffer fpc1, Buffer afe1, Buffer context0, Buffer context1,
                               Buffer context2, LogSink* sink) {
  if (!dualArguments(fpc0, afe0, fpc1, afe1, context0, sink)) return false;
  const Buffer fpcs[2] = {fpc0, fpc1}, afes[2] = {afe0, afe1};
  return run(fpcs, afes, {context0, context1, context2}, sink);
}

// Lays out four buffers for each of the two directions d and stores their offset, size and stride
// in the block. The geometry and memoryByteSize must be filled in beforehand, and the call must be
// repeated when they change.
bool PixelEngine::SetupBuffers(Buffer block, LogSink* sink) {
  LogSink& out = sinkOr(sink);
  if (block.data == nullptr || block.size < kContextSize) {
    out.line("pContext != nullptr");
    return false;
  }
  const Context context = readContext(block);
  // Offsets count from the end of the context, so this start makes that end plus the offset a
  // multiple of 16. A remainder of 4 gives 12; a remainder of 0 gives 16, not 0.
  std::uint64_t offset = 16 - (kContextSize % 16);
  std::uint32_t laid[2][4][3] = {};
  for (int d = 0; d < 2; ++d) {
    const CorrGeometry& cg = context.geometry.corr[d];
    // A size of 0 leaves the matching entries zero and takes no space.
    if (cg.profileSize != 0) {
      // Stride in bytes for 16-bit samples, a multiple of 16 with at least 8 samples to spare. For
      // a profileSize of 100 it is 230 rounded down to 224 bytes, or 112 samples.
      const std::uint64_t stride = ((static_cast<std::uint64_t>(cg.profileSize) + 15) * 2) & ~std::uint64_t{15};
      for (int i = 0; i < 2; ++i) {
        laid[d][i][0] = static_cast<std::uint32_t>(offset);
        laid[d][i][1] = static_cast<std::uint32_t>(cg.profileCount * stride);
        laid[d][i][2] = static_cast<std::uint32_t>(stride);
        offset += cg.profileCount * stride;
      }
    }
    if (cg.upsampledSize != 0) {
      // Here the length includes four margins and is rounded up to a multiple of 16 bytes without
      // guaranteed spare room. A size of 200 with a margin of 4 gives 446 rounded down to 432
      // bytes, exactly 216 samples.
      const std::uint64_t stride =
          ((static_cast<std::uint64_t>(cg.upsampledSize) + 4ull * cg.upsampleMargin + 7) * 2) & ~std::uint64_t{15};
      for (int i = 2; i < 4; ++i) {
        laid[d][i][0] = static_cast<std::uint32_t>(offset);
        laid[d][i][1] = static_cast<std::uint32_t>(cg.profileCount * stride);
        laid[d][i][2] = static_cast<std::uint32_t>(stride);
        offset += cg.profileCount * stride;
      }
    }
  }
  // Tested before anything is written, so on failure the block keeps the table it had.
  if (offset > context.memoryByteSize) {
    out.line("offset <= pContext->memoryByteSize");
    return false;
  }
  for (int d = 0; d < 2; ++d)
    for (int i = 0; i < 4; ++i)
      for (int f = 0; f < 3; ++f) st<std::uint32_t>(block.data + kBuffers + 12 * (4 * d + i) + 4 * f, laid[d][i][f]);
  return true;
}

}  // namespace PDAF
