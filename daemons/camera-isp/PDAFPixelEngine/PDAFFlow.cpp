// Flow accumulation (every focus row of the region into per-tile bins) and its
// post-processing into tile, whole-region, filtered and grouped results.
#include <algorithm>
#include <cmath>

#include "daemons/camera-isp/PDAFPixelEngine/PDAFContext.h"

namespace PDAF::detail {

namespace {

// Running totals of one tile, filled by FlowAccumulate and rescaled in place by FlowPostProcess.
// Estimates are summed here as magnitudes. Their sign is carried by the bin a cell falls into and
// is put back later through kBinToSign.
struct FlowAccum {
  std::int64_t bins[14][3];  // weight, strength, estimate
  std::uint32_t flat[4][3];  // count, PDC sum, PDP sum
  std::uint32_t pixelCount;
  std::uint64_t pdcSum;
  std::uint64_t pdcSquareSum;
};

// Writes the totals packed, 404 bytes per tile. The 64-bit pdcSum lands at offset 388, which is
// not a multiple of 8, so a plain copy of the struct would not give this layout where the compiler
// pads before that field.
void storeAccum(std::uint8_t* at, const FlowAccum& a) {
  for (int b = 0; b < 14; ++b)
    for (int k = 0; k < 3; ++k) st<std::int64_t>(at + 24 * b + 8 * k, a.bins[b][k]);
  for (int p = 0; p < 4; ++p)
    for (int k = 0; k < 3; ++k) st<std::uint32_t>(at + 336 + 12 * p + 4 * k, a.flat[p][k]);
  st<std::uint32_t>(at + 384, a.pixelCount);
  st<std::uint64_t>(at + 388, a.pdcSum);
  st<std::uint64_t>(at + 396, a.pdcSquareSum);
}

// Statistics of one tile or of a sum of tiles. For a single tile the flag is 1 when it is flat and
// 0 when not. In a sum built by addToSum it is the number of flat tiles that were left out. A bin
// with strength 0 has no meaningful phase, and the code below tests strength before it uses a
// stored phase.
struct EdgeStats {
  std::uint32_t count[14] = {};
  std::uint32_t strength[14] = {};
  std::int32_t phase[14] = {};
  std::uint8_t flag = 0;
};

EdgeStats loadEdge(const std::uint8_t* at) {
  EdgeStats e;
  for (int b = 0; b < 14; ++b) {
    e.count[b] = ld<std::uint32_t>(at + 4 * b);
    e.strength[b] = ld<std::uint32_t>(at + 56 + 4 * b);
    e.phase[b] = ld<std::int32_t>(at + 112 + 4 * b);
  }
  e.flag = at[168];
  return e;
}

void storeEdge(std::uint8_t* at, const EdgeStats& e) {
  for (int b = 0; b < 14; ++b) {
    st(at + 4 * b, e.count[b]);
    st(at + 56 + 4 * b, e.strength[b]);
    st(at + 112 + 4 * b, e.phase[b]);
  }
  at[168] = e.flag;
  // Clears the tail of the 172-byte record so that no old bytes stay behind the flag.
  at[169] = at[170] = at[171] = 0;
}

// The shift, sign and factor tables are indexed by the bin order that holds after FlowPostProcess
// has mirrored bins 0 to 6. Direction class d then sits at 6 - d and at 7 + d, which is why the
// shifts and factors read the same from both ends.
constexpr int kBinToShift0[14] = {5, 5, 4, 3, 2, 2, 2, 2, 2, 2, 3, 4, 5, 5};
constexpr int kBinToSign[14] = {-1, -1, -1, -1, -1, -1, -1, 1, 1, 1, 1, 1, 1, 1};
constexpr int kBinToShift1[14] = {0, 0, 2, 4, 6, 6, 6, 6, 6, 6, 4, 2, 0, 0};
constexpr std::uint32_t kBinToFactor[14] = {4, 4, 3, 2, 1, 1, 1, 1, 1, 1, 2, 3, 4, 4};
// Share of a bin that counts for the low side in edgeToOutput. The high side gets 1 minus this
// value, so the two shares of a bin add up to 1.
constexpr float kAsymFilter[14] = {1, 1, 1, 1, 1, 1, 0.75f, 0.5f, 0.25f, 0.125f, 0, 0, 0, 0};
// Number of flat phases in use, indexed by the geometry type.
constexpr int kFlatPhases[3] = {2, 4, 2};

// The left shift of the per-pixel weight, saturating as a 16-bit value does.
std::int16_t shiftSaturating(std::int32_t t, int shift) {
  if (t == 0) return 0;
  // Limiting the shift to 32 keeps the 64-bit product in range and changes no result, because a
  // nonzero value shifted by 16 or more is already outside 16 bits. With t = 3, a shift of 4 gives
  // 48 and a shift of 14 gives 49152, which saturates to 32767.
  const int s = std::min(shift, 32);
  return sat16(static_cast<std::int64_t>(t) * (std::int64_t{1} << s));
}

void addEdge(FlowAccum& acc, int bin, std::int64_t weight, std::int64_t strength, std::int64_t estimate) {
  acc.bins[bin][0] += weight;
  acc.bins[bin][1] += strength;
  acc.bins[bin][2] += estimate;
}

// Called for each cell, skipped ones included, so the brightness sums describe the whole tile and
// not just its usable cells. The two sums and the count are what the variance in FlowPostProcess
// is made from.
void addPixel(FlowAccum& acc, std::uint16_t pdc) {
  const std::uint32_t v = pdc >> 4;
  acc.pixelCount += 1;
  acc.pdcSum += v;
  acc.pdcSquareSum += static_cast<std::uint64_t>(v) * v;
}

// One cell's afe record into its bin, as the scalar kernels do it. Returns false for a
// flat cell (the caller adds its brightness) and for a skipped one (skip set).
enum class CellKind { Skip, Flat, Edge };

CellKind edgeScalar(std::uint16_t w0, std::uint16_t w1, std::uint16_t w2, int shift, int& bin, std::int64_t& weight,
                    std::int64_t& strength, std::int64_t& estimate) {
  if (w0 & 4) return CellKind::Skip;
  // The low three bits of w1 select the direction; the remaining bits are a signed value. Bit 1 of
  // w0 makes a cell flat for directions 0 to 5 only, while bit 0 does so for all of them.
  const int dir = w1 & 7;
  if ((w0 & 1) || ((w0 & 2) && dir < 6)) return CellKind::Flat;
  const std::int32_t w = (w2 & 15) + 1, s = w2 >> 4;
  const std::int32_t g = static_cast<std::int16_t>(w1) >> 3, a = static_cast<std::int16_t>(w0) >> 3;
  const std::int32_t G = std::abs(g), A = std::abs(a);
  // Directions 6 and 7 use half the scale of the others. The mask turns a magnitude of 4096, which
  // only the value -4096 has, into 0; edgeVectorLane saturates in that case instead.
  const std::int32_t m = dir < 6 ? (G & 4095) << 3 : (G & 4095) << 2;
  // A weight of 1 is halved to 0, so such a cell adds to the bin's weight but nothing to its
  // strength or estimate.
  const std::int32_t W = s * (w >> 1);
  // Example: w2 = 0x647 gives w = 8 and s = 100, so W = 400. With g = 1000 and direction 0, m =
  // 8000 and t = 6400000 >> 16 = 97. A shift of 2 makes T = 388, the strength 388 * 8000 >> 15 =
  // 94 and, for a = 500, the estimate 388 * 4000 >> 15 = 47.
  const std::int32_t t = static_cast<std::int32_t>((2 * static_cast<std::int64_t>(W) * m) >> 16);
  const std::int32_t T = shiftSaturating(t, shift);
  // Directions 5 and 6 share class 5 and direction 7 becomes class 6, so the eight directions give
  // classes 0 to 6. Adding 7 when g and a have the same sign keeps the bin within 0 to 13; zero
  // counts as positive.
  const int dirClass = dir < 6 ? dir : dir - 1;
  bin = ((g >= 0) == (a >= 0)) ? dirClass + 7 : dirClass;
  weight = w;
  strength = (static_cast<std::int64_t>(T) * m) >> 15;
  estimate = (static_cast<std::int64_t>(T) * ((A & 4095) << 3)) >> 15;
  return CellKind::Edge;
}

// The 8-wide kernels' arithmetic for one lane: a weight F of 0xFFFF skips, 0 is flat.
std::uint16_t edgeVectorLane(std::uint16_t w0, std::uint16_t w1, std::uint16_t w2, int shift, int& bin,
                             std::int64_t& strength, std::int64_t& estimate) {
  // No real weight can be mistaken for this marker, since F is at most 16.
  if (w0 & 4) return 0xFFFF;
  const int dir = w1 & 7;
  // Bit 0 of w0 only withholds the extra 1 here. Such a cell is flat when its low four bits are 0
  // and otherwise still an edge, whereas edgeScalar treats it as flat in both cases. The two
  // implementations can therefore give different totals for the same input.
  std::uint16_t F = static_cast<std::uint16_t>((w2 & 15) + ((w0 & 1) ? 0 : 1));
  if ((w0 & 2) && dir < 6) F = 0;
  if (F == 0) return 0;
  const std::int32_t s = w2 >> 4;
  const std::int32_t g = static_cast<std::int16_t>(w1) >> 3, a = static_cast<std::int16_t>(w0) >> 3;
  // Below a magnitude of 4096 the later halving gives the same m as edgeScalar: 1000 becomes 16000
  // and then 8000. At 4096 the value saturates to 65535, so m is 32767 and not 0.
  const std::uint16_t g16 = satU16(static_cast<std::int64_t>(std::abs(g)) << 4);
  const std::uint16_t a16 = satU16(static_cast<std::int64_t>(std::abs(a)) << 4);
  const std::int32_t m = dir < 6 ? g16 >> 1 : g16 >> 2;
  const std::int32_t aq = a16 >> 1;
  const std::int32_t W = s * (F >> 1);
  const std::int16_t t = sat16((2 * static_cast<std::int64_t>(W) * m) >> 16);
  const std::int16_t T = shiftSaturating(t, shift);
  const int dirClass = dir < 6 ? dir : dir - 1;
  bin = ((g >= 0) == (a >= 0)) ? dirClass + 7 : dirClass;
  strength = (static_cast<std::int64_t>(T) * m) >> 15;
  estimate = (static_cast<std::int64_t>(T) * aq) >> 15;
  return F;
}

struct Sample {
  std::uint16_t pdp, pdc, pdpAlt;  // pdpAlt: R0 for the second flat phase of type 2
  std::uint16_t w0, w1, w2;
};

// Gathers what both kernels need from cell i of a segment. For types 0 and 1, pdpAlt stays 0 and
// addFlat does not read it.
Sample sampleOf(std::uint32_t type, const Segment& seg, std::uint32_t i) {
  Sample s{};
  if (type == 2) {
    const std::uint8_t* f = seg.fpc + 8 * i;
    const std::uint8_t* a = seg.afe + 12 * i + 6;  // the right record
    s.pdp = ld<std::uint16_t>(f);                   // L0
    s.pdc = ld<std::uint16_t>(f + 2);               // L1
    s.pdpAlt = ld<std::uint16_t>(f + 4);            // R0
    s.w0 = ld<std::uint16_t>(a);
    s.w1 = ld<std::uint16_t>(a + 2);
    s.w2 = ld<std::uint16_t>(a + 4);
  } else {
    const std::uint8_t* f = seg.fpc + 4 * i;
    const std::uint8_t* a = seg.afe + 6 * i;
    s.pdp = ld<std::uint16_t>(f);
    s.pdc = ld<std::uint16_t>(f + 2);
    s.w0 = ld<std::uint16_t>(a);
    s.w1 = ld<std::uint16_t>(a + 2);
    s.w2 = ld<std::uint16_t>(a + 4);
  }
  return s;
}

// A type-2 cell fills two slots at once, L0 and R0 each paired with the same L1, and ignores the
// phase argument. In the other types a cell fills the one slot its phase names.
void addFlat(std::uint32_t type, FlowAccum& acc, int phase, const Sample& s) {
  if (type == 2) {
    acc.flat[0][0] += 1;
    acc.flat[0][1] += s.pdc >> 4;
    acc.flat[0][2] += s.pdp >> 4;
    acc.flat[1][0] += 1;
    acc.flat[1][1] += s.pdc >> 4;
    acc.flat[1][2] += s.pdpAlt >> 4;
  } else {
    acc.flat[phase][0] += 1;
    acc.flat[phase][1] += s.pdc >> 4;
    acc.flat[phase][2] += s.pdp >> 4;
  }
}

// One region row into the accumulators of its tile row.
void accumulateRow(const Context& context, const Segment* segments, std::uint32_t n, bool vertical,
                   FlowAccum* tileRow) {
  const Geometry& g = context.geometry;
  const int shift = context.params.shift;
  for (std::uint32_t si = 0; si < n; ++si) {
    const Segment& seg = segments[si];
    // In a horizontal row the phase alternates from cell to cell, counted from the start of the
    // segment: a segment with phase 1 gives 1, 0, 1, 0. A vertical row keeps one phase, 2 or 3,
    // throughout. The mask keeps the index within the four flat slots.
    auto phaseOf = [&](std::uint32_t i) {
      if (g.type == 2) return 0;
      return vertical ? (seg.phase & 3) : ((seg.phase ^ static_cast<int>(i & 1)) & 3);
    };
    if (context.implementation == 0) {
      for (std::uint32_t i = 0; i < seg.count; ++i) {
        // seg.first is the segment's position in the region row, so a tile that straddles the seam
        // between two inputs collects cells from both.
        FlowAccum& acc = tileRow[(seg.first + i) / g.tileCellCountX];
        const Sample s = sampleOf(g.type, seg, i);
        addPixel(acc, s.pdc);
        int bin = 0;
        std::int64_t weight = 0, strength = 0, estimate = 0;
        switch (edgeScalar(s.w0, s.w1, s.w2, shift, bin, weight, strength, estimate)) {
          case CellKind::Skip: break;
          case CellKind::Flat: addFlat(g.type, acc, phaseOf(i), s); break;
          case CellKind::Edge: addEdge(acc, bin, weight, strength, estimate); break;
        }
      }
      continue;
    }
    // Eight cells per step: lane values first, then added cell by cell in order.
    for (std::uint32_t start = 0; start < seg.count; start += 8) {
      // The last step may be short: 19 cells are taken as 8, 8 and 3.
      const std::uint32_t lanes = std::min<std::uint32_t>(8, seg.count - start);
      Sample s[8];
      std::uint16_t F[8];
      int bin[8] = {};
      std::int64_t strength[8] = {}, estimate[8] = {};
      for (std::uint32_t l = 0; l < lanes; ++l) s[l] = sampleOf(g.type, seg, start + l);
      for (std::uint32_t l = 0; l < lanes; ++l)
        F[l] = edgeVectorLane(s[l].w0, s[l].w1, s[l].w2, shift, bin[l], strength[l], estimate[l]);
      for (std::uint32_t l = 0; l < lanes; ++l) {
        FlowAccum& acc = tileRow[(seg.first + start + l) / g.tileCellCountX];
        // The brightness is added before the skip test, in the same order as in the scalar branch.
        addPixel(acc, s[l].pdc);
        if (F[l] == 0xFFFF) continue;
        if (F[l] == 0)
          addFlat(g.type, acc, phaseOf(start + l), s[l]);
        else
          addEdge(acc, bin[l], F[l], strength[l], estimate[l]);
      }
    }
  }
}

// Walks the region row by row and adds to the accumulators, which must be zero on entry. They are
// indexed by position within the tile rectangle, not within the whole grid, and ProcessContext has
// already limited that rectangle to kTiles entries.
void FlowAccumulate(const Context& context, const Buffer fpc[2], const Buffer afe[2], FlowAccum* accums) {
  const Geometry& g = context.geometry;
  require(g.tileCellCountX > 0 && g.tileCellCountY > 0, "tile cells per tile > 0");
  require(context.params.shift >= 0, "pContext->params.flow.shift >= 0");
  // Every cell's tile lies in this frame's rectangle and every rectangle tile in the grid.
  const std::uint64_t tilesX = (static_cast<std::uint64_t>(g.roiCellCountX) + g.tileCellCountX - 1) / g.tileCellCountX;
  const std::uint64_t tilesY = (static_cast<std::uint64_t>(g.roiCellCountY) + g.tileCellCountY - 1) / g.tileCellCountY;
  require(g.endX >= g.startX && g.endY >= g.startY && tilesX <= context.rectWidth() && tilesY <= context.rectHeight(),
          "the tile rectangle covers the region");
  require(g.endX <= g.countX && g.endY <= g.countY, "the tile rectangle lies in the tile grid");
  Input inputs[2];
  GetInputs(g, fpc, afe, inputs);
  // GetInputs rejects an unknown type only for a window that has cells. This check catches the
  // case where both windows are empty, before kFlatPhases is indexed by the type.
  require(g.type <= 2, "false");
  Segment segments[2];
  const std::uint32_t width = context.rectWidth();
  // A region without cells has nothing in its rows; its row count, which no buffer then
  // bounds, is not walked.
  const std::uint32_t rows = g.roiCellCountX == 0 ? 0 : g.roiCellCountY;
  for (std::uint32_t y = 0; y < rows; ++y) {
    FlowAccum* tileRow = accums + static_cast<std::size_t>(y / g.tileCellCountY) * width;
    if (g.type == 0) {
      // A type-0 cell row is made of two horizontal focus rows, and both go to the same tile row.
      for (int r = 0; r < 2; ++r) {
        const auto n = rowSegments(g, inputs, false, segments, "pixelInBuffer == 0");
        accumulateRow(context, segments, n, false, tileRow);
        for (auto& in : inputs) in.nextH();
      }
    } else if (g.type == 1) {
      // Type 1 pairs one horizontal with one vertical focus row. They have separate iterators, so
      // each must be advanced once per cell row by its own method.
      auto n = rowSegments(g, inputs, false, segments, "pixelInBuffer == 0");
      accumulateRow(context, segments, n, false, tileRow);
      for (auto& in : inputs) in.nextH();
      n = rowSegments(g, inputs, true, segments, "pixelInBuffer == 0");
      accumulateRow(context, segments, n, true, tileRow);
      for (auto& in : inputs) in.nextV();
    } else {
      const auto n = rowSegments(g, inputs, false, segments, "pixelInBuffer == 0");
      accumulateRow(context, segments, n, false, tileRow);
      for (auto& in : inputs) in.nextH();
    }
  }
}

// Level 0 holds the current statistics and level 1 the ones filtered over time. Both live in the
// context block, which is how level 1 carries over from one call to the next.
std::uint8_t* edgeTile(const Context& c, int level, std::uint32_t t) {
  return c.base + kEdgeTiles + (static_cast<std::size_t>(level) * kTiles + t) * kEdgeStatsSize;
}
std::uint8_t* flatTile(const Context& c, int level, std::uint32_t t) {
  return c.base + kFlatTiles + (static_cast<std::size_t>(level) * kTiles + t) * kFlatStatsSize;
}
std::uint8_t* edgeGlobal(const Context& c, int level) { return c.base + kEdgeGlobal + level * kEdgeStatsSize; }

// Turns the strength-weighted phase sums of addToSum into averages, rounding halves away from
// zero: 7 / 2 gives 4 and -7 / 2 gives -4. Call it once per sum, after the last tile has been
// added.
void normalize(EdgeStats& e) {
  for (int b = 0; b < 14; ++b) {
    const std::uint32_t n = e.strength[b];
    if (n == 0) continue;
    const std::int64_t half = n >> 1;
    const std::int64_t p = e.phase[b];
    e.phase[b] = wrap32((p + (p < 0 ? -half : half)) / static_cast<std::int64_t>(n));
  }
}

// A sum of tiles: flat tiles are counted in the byte, the others' phases weighted by strength.
void addToSum(EdgeStats& sum, const EdgeStats& tile) {
  if (tile.flag) {
    sum.flag = static_cast<std::uint8_t>(sum.flag + 1);
    return;
  }
  for (int b = 0; b < 14; ++b) {
    sum.count[b] += tile.count[b];
    sum.strength[b] += tile.strength[b];
    sum.phase[b] = add32(sum.phase[b], mul32(tile.phase[b], static_cast<std::int32_t>(tile.strength[b])));
  }
}

void edgeToOutput(const Params& params, const EdgeStats& e, std::uint8_t* out) {
  float lo = 0, hi = 0;
  for (int b = 0; b < 14; ++b) {
    lo += kAsymFilter[b] * static_cast<float>(e.count[b]);
    hi += (1 - kAsymFilter[b]) * static_cast<float>(e.count[b]);
  }
  // Runs from -1, all low, to 1, all high. With lo = 30 and hi = 60 it is 0.5, t becomes 0.75 and,
  // at a gain of 1, wHi = 0.875 and wLo = 0.125. Differences up to 0.2 are ignored, and from 0.6
  // on the effect is full.
  const float asym = lo > hi ? hi / (lo == 0 ? 1 : lo) - 1 : 1 - lo / (hi == 0 ? 1 : hi);
  const float a = std::fabs(asym);
  const float t = a <= 0.2f ? 0.0f : a >= 0.6f ? 1.0f : (a - 0.2f) / 0.40000004f;
  const float wHi = ((asym < 0 ? -t : t) * params.asymGain + 1) * 0.5f;
  const float wLo = 1 - wHi;
  std::uint32_t sumW = 0, sumV = 0, sumCount = 0;
  std::int32_t sumWP = 0, sumVP = 0;
  // The outermost bins 0 and 13 take part in the asymmetry above but not in the phase.
  for (int b = 1; b <= 12; ++b) {
    // Confidence grows with the square root of the count and is capped: 256 cells give 0.5, and
    // 1024 or more give 1.
    const float q = std::min(std::sqrt(static_cast<float>(e.count[b]) / 1024.0f), 1.0f);
    const float base = q * static_cast<float>(e.strength[b]) * static_cast<float>(kBinToFactor[b]);
    const std::uint32_t W = toU32(base);
    const std::uint32_t V = toU32(base * (wLo * kAsymFilter[b] + wHi * (1 - kAsymFilter[b])));
    sumW += W;
    sumV += V;
    sumCount += e.count[b];
    sumWP = add32(sumWP, mul32(static_cast<std::int32_t>(W), e.phase[b]));
    sumVP = add32(sumVP, mul32(static_cast<std::int32_t>(V), e.phase[b]));
  }
  // The factor 16 gives the output phase four fractional bits. The limits 160 and 320 below are in
  // the same unit, so they stand for phases of 10 and 20.
  const std::int32_t numP = mul32(sumWP, 16), numPa = mul32(sumVP, 16);
  const std::int32_t p = sumW ? wrap32(static_cast<std::int64_t>(numP) / static_cast<std::int64_t>(sumW)) : numP;
  const std::int32_t pa = sumV ? wrap32(static_cast<std::int64_t>(numPa) / static_cast<std::int64_t>(sumV)) : numPa;
  std::memset(out, 0, kEdgeOutSize);
  // Written before the early return, so a result without weight still reports its flag and is zero
  // elsewhere.
  out[12] = e.flag;
  if (sumW == 0) return;
  std::int32_t phase = p;
  const std::int64_t magnitude = std::abs(static_cast<std::int64_t>(pa));
  if (sumV != 0 && magnitude > 160) {
    if (magnitude >= 320) {
      phase = pa;
    } else {
      // Between the limits the plain average p fades into the asymmetry-weighted pa. A magnitude
      // of 240 gives k = 512, an even mix of the two.
      const std::int64_t k = (magnitude * 1024 - 163840) / 160;
      phase = wrap32((static_cast<std::int64_t>(pa) * k + static_cast<std::int64_t>(p) * (1024 - k)) >> 10);
    }
  }
  st<std::uint32_t>(out, (sumCount + 8) >> 4);
  st<std::uint32_t>(out + 4, sumW);
  st<std::int32_t>(out + 8, phase);
}

// Keeps f sixteenths of the old value: with f = 12, old 100 and current 200 give 2000 >> 4 = 125.
// The unsigned 16 - f needs f to be at most 16, which FlowPostProcess requires before filtering.
std::uint32_t iir(std::uint32_t old, std::uint32_t current, std::uint32_t f) {
  return (old * f + current * (16 - f)) >> 4;
}
std::int32_t iirSigned(std::int32_t old, std::int32_t current, std::int32_t f) {
  return add32(mul32(old, f), mul32(current, 16 - f)) >> 4;
}

// A bin without stored strength takes over the current values directly, so a new bin does not have
// to climb from zero. The flag is not smoothed.
void filterEdge(EdgeStats& level, const EdgeStats& current, std::int32_t f) {
  for (int b = 0; b < 14; ++b) {
    if (level.strength[b] != 0) {
      level.count[b] = iir(level.count[b], current.count[b], static_cast<std::uint32_t>(f));
      level.strength[b] = iir(level.strength[b], current.strength[b], static_cast<std::uint32_t>(f));
      level.phase[b] = iirSigned(level.phase[b], current.phase[b], f);
    } else {
      level.count[b] = current.count[b];
      level.strength[b] = current.strength[b];
      level.phase[b] = current.phase[b];
    }
  }
  level.flag = current.flag;
}

void FlowPostProcess(const Context& c, FlowAccum* accums) {
  const Geometry& g = c.geometry;
  const Params& params = c.params;
  const std::uint32_t n = c.gridTiles();
  // 1. Unused tiles.
  require(n <= kTiles, "unusedTileCount >= 0");
  for (int level = 0; level < 2; ++level) {
    std::memset(edgeTile(c, level, n), 0, (kTiles - n) * kEdgeStatsSize);
    std::memset(flatTile(c, level, n), 0, (kTiles - n) * kFlatStatsSize);
  }
  // A negative setting switches level 1 off and also erases its history, so when it is switched on
  // again filterEdge starts from the current values.
  if (params.iirs[1] < 0) {
    std::memset(edgeTile(c, 1, 0), 0, kTiles * kEdgeStatsSize);
    std::memset(flatTile(c, 1, 0), 0, kTiles * kFlatStatsSize);
    std::memset(edgeGlobal(c, 1), 0, kEdgeStatsSize);
  }
  // 2. Stored phases follow the reference.
  const std::int32_t previous = ld<std::int32_t>(c.base + kPreviousReference);
  const auto reference = static_cast<std::int32_t>(params.reference);
  if (previous >= 0 && previous != reference) {
    // Phases are stored relative to the reference. When it moves from 500 to 480, d is 20 and a
    // stored phase of 5 becomes 25, so both still mean 505. A negative previous value means there
    // is nothing to convert from.
    const std::int32_t d = wrap32(static_cast<std::int64_t>(previous) - reference);
    auto rebase = [&](std::uint8_t* at) {
      EdgeStats e = loadEdge(at);
      for (int b = 0; b < 14; ++b)
        if (e.strength[b] != 0) e.phase[b] = add32(e.phase[b], d);
      storeEdge(at, e);
    };
    for (int level = 0; level < 2; ++level) {
      for (std::uint32_t t = 0; t < n; ++t) rebase(edgeTile(c, level, t));
      rebase(edgeGlobal(c, level));
    }
  }
  st<std::int32_t>(c.base + kPreviousReference, reference);
  // 3. Bin reorder and rescale.
  const std::uint32_t rectTiles = c.rectWidth() * c.rectHeight();
  // The phase offset as a fixed-point number with 12 fractional bits.
  const std::int64_t o = static_cast<std::int64_t>(toI32(static_cast<double>(params.phaseOffset) * 4096.0));
  for (std::uint32_t t = 0; t < rectTiles; ++t) {
    FlowAccum& a = accums[t];
    // Mirrors bins 0 to 6 around bin 3, which stays in place, to reach the order the tables
    // expect. It must happen before the first table lookup below.
    for (int b = 0; b < 3; ++b)
      for (int k = 0; k < 3; ++k) std::swap(a.bins[b][k], a.bins[6 - b][k]);
    for (int b = 0; b < 14; ++b) {
      const std::int64_t strength = a.bins[b][1], estimate = a.bins[b][2];
      const std::uint64_t s1 = static_cast<std::uint64_t>(kBinToShift1[b]);
      a.bins[b][1] = wrap64(static_cast<std::uint64_t>(strength) << s1);
      const std::int64_t scaled = mul64(wrap64(static_cast<std::uint64_t>(estimate) << kBinToShift0[b]), kBinToSign[b]);
      // Subtracts the offset in proportion to the unshifted strength, since s1 is applied to both
      // terms afterwards. With strength 1000 and an offset of 0.5, o is 2048 and the amount
      // removed is 500.
      const std::int64_t removed = add64(mul64(strength, o), 2048) >> 12;
      a.bins[b][2] = wrap64(static_cast<std::uint64_t>(sub64(scaled, removed)) << s1);
    }
    storeAccum(c.base + kStats + t * kFlowAccumSize, a);
  }
  // 4. Tile statistics.
  const float phaseFactor = params.phaseGain * params.phaseScale;
  for (std::uint32_t ty = 0; ty < c.rectHeight(); ++ty)
    for (std::uint32_t tx = 0; tx < c.rectWidth(); ++tx) {
      const FlowAccum& a = accums[ty * c.rectWidth() + tx];
      // Converts a position in the rectangle to one in the grid. With startX = 2, startY = 1 and
      // countX = 8, the rectangle's tile (3, 0) is grid tile 13.
      const std::uint32_t index = (g.startY + ty) * g.countX + g.startX + tx;
      EdgeStats e;
      std::uint32_t weighted = 0, counted = 0;
      for (int b = 0; b < 14; ++b) {
        const std::int64_t strength = a.bins[b][1];
        const std::uint32_t S = toU32(static_cast<float>(strength) / params.strengthDivisor);
        // Leaves the bin all zero, count included, and keeps the division below away from a zero
        // divisor.
        if (S == 0 || strength == 0) continue;
        e.count[b] = static_cast<std::uint32_t>(a.bins[b][0]);
        e.strength[b] = S;
        const std::int64_t numerator = mul64(a.bins[b][2], 256);
        // The quotient carries 8 fractional bits, removed again by the division by 256. INT64_MIN
        // / -1 does not fit in 64 bits, so that pair is handled apart.
        const std::int64_t ratio = (strength == -1 && numerator == INT64_MIN) ? numerator : numerator / strength;
        e.phase[b] = toI32(std::round(phaseFactor * static_cast<float>(ratio) / 256.0f));
      }
      for (int b = 0; b < 14; ++b) {
        weighted += kBinToFactor[b] * e.strength[b];
        counted += e.count[b];
      }
      // A tile without cells or without brightness is flat by definition, and the variance below
      // would have nothing to divide by.
      if (a.pixelCount == 0 || a.pdcSum == 0) {
        e.flag = 1;
      } else {
        const std::uint32_t avg = weighted * 16 / std::max<std::uint32_t>(counted, 1);
        int entry = 3;
        // Picks the first threshold above the average: minima of 50, 100 and 200 with an average
        // of 120 choose entry 2, and entry 3 applies if none is above. 0xFFFF matches any average;
        // read as signed it would be -1 and match none.
        for (int k = 0; k < 3; ++k)
          if (params.flatMin[k] == 0xFFFF || static_cast<std::int64_t>(static_cast<std::int16_t>(params.flatMin[k])) > avg) {
            entry = k;
            break;
          }
        const std::uint64_t square = a.pdcSum * a.pdcSum;
        // Variance relative to the squared mean, in ten-thousandths. Two pixels of 90 and 110 give
        // (20200 * 2 - 40000) * 10000 / 40000 = 100, or one percent. A negative limit turns this
        // test off.
        const std::uint64_t variance = square ? (a.pdcSquareSum * a.pixelCount - square) * 10000 / square : 0;
        const std::int64_t limit = static_cast<std::int16_t>(params.flatLimit[entry]);
        e.flag = (limit >= 0 && variance <= static_cast<std::uint64_t>(limit)) ? 1 : 0;
      }
      storeEdge(edgeTile(c, 0, index), e);
      std::uint8_t* flat = flatTile(c, 0, index);
      // The stored layout is transposed: four counts, then four PDC sums, then four PDP sums.
      for (int p = 0; p < 4; ++p)
        for (int k = 0; k < 3; ++k) st<std::uint32_t>(flat + 16 * k + 4 * p, a.flat[p][k]);
    }
  // 5. Whole region, level 0.
  EdgeStats global;
  // Runs over the whole grid, while step 4 wrote only the tiles of the rectangle. Grid tiles
  // outside it still take part with their stored values if their mask bit is set; tile 70 is bit 6
  // of the second word.
  for (std::uint32_t t = 0; t < n; ++t)
    if ((params.tileMask[t / 64] >> (t % 64)) & 1) addToSum(global, loadEdge(edgeTile(c, 0, t)));
  normalize(global);
  storeEdge(edgeGlobal(c, 0), global);
  // 6. This frame's results start empty.
  std::memset(c.base + kEdgeGlobalOut, 0, kCorrTiles + kTiles * 12 - kEdgeGlobalOut);
  st<std::int32_t>(c.base + kOutputReference, ld<std::int32_t>(c.base + kPreviousReference));
  require(params.iirs[0] == 0, "pContext->params.flow.iirs [0] == 0");
  require(params.levels[0] == 1, "pContext->params.flow.levels[0] == 1");
  // 7. Levels.
  const int flatPhases = kFlatPhases[g.type];
  for (int level = 0; level < 2; ++level) {
    const std::int32_t f = params.iirs[level];
    // A level that is switched off keeps the zeroed output of step 6.
    if (f < 0) continue;
    require(f <= 16, "iir <= (1 << IIRSHIFT)");
    if (f > 0) {
      EdgeStats e = loadEdge(edgeGlobal(c, level));
      filterEdge(e, loadEdge(edgeGlobal(c, 0)), f);
      storeEdge(edgeGlobal(c, level), e);
      for (std::uint32_t ty = 0; ty < c.rectHeight(); ++ty)
        for (std::uint32_t tx = 0; tx < c.rectWidth(); ++tx) {
          const std::uint32_t t = (g.startY + ty) * g.countX + g.startX + tx;
          EdgeStats tile = loadEdge(edgeTile(c, level, t));
          filterEdge(tile, loadEdge(edgeTile(c, 0, t)), f);
          storeEdge(edgeTile(c, level, t), tile);
          std::uint8_t* flat = flatTile(c, level, t);
          const std::uint8_t* current = flatTile(c, 0, t);
          for (int p = 0; p < flatPhases; ++p) {
            // Decided from the stored count before the inner loop overwrites it at k = 0; tested
            // later, the sums would follow the new count.
            const bool filtered = ld<std::uint32_t>(flat + 4 * p) != 0;
            for (int k = 0; k < 3; ++k) {
              const std::uint32_t now = ld<std::uint32_t>(current + 16 * k + 4 * p);
              const std::uint32_t was = ld<std::uint32_t>(flat + 16 * k + 4 * p);
              st<std::uint32_t>(flat + 16 * k + 4 * p, filtered ? iir(was, now, static_cast<std::uint32_t>(f)) : now);
            }
          }
        }
    }
    edgeToOutput(params, loadEdge(edgeGlobal(c, level)), c.base + kEdgeGlobalOut + level * kEdgeOutSize);
    for (int grouping = 0; grouping < 2; ++grouping) {
      const std::int32_t v = params.levels[grouping];
      std::uint8_t* out = c.base + kEdgeLocalOut + (static_cast<std::size_t>(level) * 2 + grouping) * kTiles * kEdgeOutSize;
      if (v < 1) continue;
      if (v == 1) {
        for (std::uint32_t t = 0; t < n; ++t) edgeToOutput(params, loadEdge(edgeTile(c, level, t)), out + t * kEdgeOutSize);
        continue;
      }
      const std::uint32_t w = std::min<std::uint32_t>(static_cast<std::uint32_t>(v), g.countX);
      const std::uint32_t h = std::min<std::uint32_t>(static_cast<std::uint32_t>(v), g.countY);
      // Groups overlap and move one tile at a time. With 8 columns and v = 3, bx runs from 0 to 5.
      // Each result is stored at the index of the group's top-left tile, so the slots in the last
      // columns and rows stay zero.
      for (std::uint32_t by = 0; by + h <= g.countY; ++by)
        for (std::uint32_t bx = 0; bx + w <= g.countX; ++bx) {
          EdgeStats sum;
          for (std::uint32_t y = by; y < by + h; ++y)
            for (std::uint32_t x = bx; x < bx + w; ++x) addToSum(sum, loadEdge(edgeTile(c, level, y * g.countX + x)));
          normalize(sum);
          edgeToOutput(params, sum, out + (by * g.countX + bx) * kEdgeOutSize);
        }
    }
    std::uint8_t* flatOut = c.base + kFlatLocalOut + static_cast<std::size_t>(level) * kTiles * kFlatStatsSize;
    for (std::uint32_t t = 0; t < n; ++t) {
      const std::uint8_t* flat = flatTile(c, level, t);
      for (int p = 0; p < flatPhases; ++p)
        for (int k = 0; k < 3; ++k)
          st<std::uint32_t>(flatOut + t * kFlatStatsSize + 16 * k + 4 * p, ld<std::uint32_t>(flat + 16 * k + 4 * p));
    }
  }
}

}  // namespace

void FlowAccumulateAndPostProcess(const Context& context, const Buffer fpc[2], const Buffer afe[2]) {
  // The zero start matters because FlowAccumulate only adds.
  FlowAccum accums[kTiles] = {};
  FlowAccumulate(context, fpc, afe, accums);
  FlowPostProcess(context, accums);
}

}  // namespace PDAF::detail
