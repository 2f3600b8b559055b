// Correlation of the two halves of the phase-detect signal: profiles across the region,
// four-times up-sampled, cross-correlation sums per chunk and shift, and the phase,
// confidence and contrast of each tile's neighbourhood and of the whole region.
#include <algorithm>
#include <cmath>

#include "daemons/camera-isp/PDAFPixelEngine/PDAFContext.h"

namespace PDAF::detail {

namespace {
// The scratch rows carry no alignment promise: samples go through these.
struct Samples {
  std::uint8_t* at;
  std::uint16_t operator[](std::uint64_t i) const { return ld<std::uint16_t>(at + 2 * i); }
  // Keeps the low 16 bits of v: a larger value wraps, it does not saturate.
  void set(std::uint64_t i, std::uint32_t v) const { st<std::uint16_t>(at + 2 * i, static_cast<std::uint16_t>(v)); }
};

// Writes 4·(n − 1) + 1 samples: the inputs land on multiples of four, with a rounded midpoint and
// two rounded quarter points between neighbours. The quarters are averaged from the already
// rounded midpoint, so they can differ from exact interpolation: 10 and 13 give 10, 11, 12, 13,
// 13. An n of 0 writes nothing, and n of 1 just copies the sample.
template <class In, class Out>
void upsample(std::uint32_t n, In p, Out out) {
  if (n == 0) return;
  out(0, p(0));
  for (std::uint32_t i = 0; i + 1 < n; ++i) {
    const std::uint32_t a = p(i), b = p(i + 1);
    const std::uint32_t m = (a + b + 1) >> 1;
    out(4ull * i + 1, (m + a + 1) >> 1);
    out(4ull * i + 2, m);
    out(4ull * i + 3, (m + b + 1) >> 1);
    out(4ull * i + 4, b);
  }
}
}  // namespace

// The caller provides room for 4·(n − 1) + 1 values in out; nothing here checks it.
void CorrProfileUpSample4x(std::uint32_t n, const std::uint16_t* p, std::uint16_t* out) {
  upsample(
      n, [&](std::uint64_t i) { return static_cast<std::uint32_t>(p[i]); },
      [&](std::uint64_t i, std::uint32_t v) { out[i] = static_cast<std::uint16_t>(v); });
}

// Scores the 17 shifts by normalised correlation, (n·ΣAB − ΣA·ΣB) / (√dA·√dB), and refines the
// best one to a fraction of a step. Works alike on one record or on many added together, since all
// its inputs are plain sums.
void CorrGetPhaseChunk(const CorrSum& sum, float& phase, float& confidence) {
  const std::int64_t n = sum.n;
  const std::int64_t dA = sub64(mul64(n, sum.sumA2), mul64(sum.sumA, sum.sumA));
  float scores[17];
  for (int e = 0; e < 17; ++e) {
    const std::int64_t sumB = sum.entries[e][0], sumAB = sum.entries[e][1], sumB2 = sum.entries[e][2];
    const std::int64_t dB = sub64(mul64(n, sumB2), mul64(sumB, sumB));
    // In exact arithmetic neither spread can be negative, so a negative one means the 64-bit
    // products wrapped; that shift then scores 0.
    if (dA < 0 || dB < 0) {
      scores[e] = 0;
      continue;
    }
    double denominator = std::sqrt(static_cast<double>(dA)) * std::sqrt(static_cast<double>(dB));
    // A flat signal has zero spread; dividing by 1 instead avoids a NaN that would upset the
    // comparisons below.
    if (denominator == 0) denominator = 1;
    scores[e] = static_cast<float>(static_cast<double>(sub64(mul64(n, sumAB), mul64(sumB, sum.sumA))) / denominator);
  }
  int best = 8;
  float bestScore = -1, low = 1;
  for (int e = 0; e < 17; ++e) {
    // The strict comparison keeps the first of equal scores.
    if (scores[e] > bestScore) {
      bestScore = scores[e];
      best = e;
    }
    low = std::min(low, scores[e]);
  }
  // Scores that differ by less than 0.02 give no usable peak, so phase and confidence are both 0.
  // An empty sum ends here too, as its scores are all 0.
  if (!(bestScore - low >= 0.02f)) {
    phase = 0;
    confidence = 0;
    return;
  }
  confidence = std::min(std::max(bestScore, 0.0f), 1.0f);
  float m;
  // A peak at either end lacks a neighbour on one side, so no parabola is fitted and the whole
  // step is taken.
  if (best == 0 || best == 16) {
    m = static_cast<float>(best - 8);
  } else {
    const float sm = scores[best - 1], s0 = scores[best], sp = scores[best + 1];
    const float xm = static_cast<float>(best - 1), x0 = static_cast<float>(best), xp = static_cast<float>(best + 1);
    // Vertex of the parabola through the peak and its neighbours. Scores 0.5, 0.9, 0.7 at entries
    // 9, 10, 11 give C = 0.6 and a vertex of 12.2 / 1.2 ≈ 10.17, hence m ≈ 2.17 and a phase of
    // about −4.33.
    const float C = xp * (s0 - sm) + x0 * (sm - sp) + xm * (sp - s0);
    const float vertex = C == 0 ? x0 : (xp * xp * (s0 - sm) + x0 * x0 * (sm - sp) + xm * xm * (sp - s0)) / (2 * C);
    m = vertex - 8;
  }
  phase = -2 * m;
}

namespace {

const char* const kEndText[2] = {"pidx==geometry.corr[0].profileCount", "pidx==geometry.corr[1].profileCount"};

// Each direction has space for 512 records, indexed by chunk + chunkCount · profile;
// validateDirection holds the product of both counts to that limit.
std::uint8_t* record(const Context& c, int direction, std::uint32_t index) {
  return c.base + kCorrRecords[direction] + static_cast<std::size_t>(index) * kCorrRecordSize;
}

// Layout: 17 entries of three 8-byte sums (408 bytes), then sumA, sumA2 and a 4-byte n, 428 bytes
// in all. As 428 is not a multiple of 8, the 64-bit fields of successive records cannot all be
// aligned, hence ld and st. storeRecord must keep the same offsets.
CorrSum loadRecord(const std::uint8_t* at) {
  CorrSum s;
  for (int e = 0; e < 17; ++e)
    for (int k = 0; k < 3; ++k) s.entries[e][k] = ld<std::int64_t>(at + 24 * e + 8 * k);
  s.sumA = ld<std::int64_t>(at + 408);
  s.sumA2 = ld<std::int64_t>(at + 416);
  s.n = ld<std::uint32_t>(at + 424);
  return s;
}

void storeRecord(std::uint8_t* at, const CorrSum& s) {
  for (int e = 0; e < 17; ++e)
    for (int k = 0; k < 3; ++k) st<std::int64_t>(at + 24 * e + 8 * k, s.entries[e][k]);
  st<std::int64_t>(at + 408, s.sumA);
  st<std::int64_t>(at + 416, s.sumA2);
  st<std::uint32_t>(at + 424, s.n);
}

// The scratch rows of one direction: profiles A and B, up-sampled A and B.
struct Scratch {
  std::uint8_t* rows[4] = {};
  std::uint64_t strides[4] = {};  // in samples
  // Strides count samples, so the factor 2 gives bytes. Row i + 2 is the up-sampled form of row i.
  Samples row(int which, std::uint32_t p) const { return {rows[which] + 2 * strides[which] * p}; }
};

// The chunk ends of one direction, as the records will use them.
template <class F>
void forEachChunk(const CorrGeometry& cg, F&& f) {
  std::uint32_t s = static_cast<std::uint16_t>(cg.chunkStart);
  for (std::uint32_t j = 0; j < cg.chunkCount; ++j) {
    const std::uint64_t end = std::min<std::uint64_t>((static_cast<std::uint64_t>(j) + 1) * cg.chunkLength, cg.chunkEnd);
    const std::uint32_t e = static_cast<std::uint16_t>(end);
    f(j, s, e);
    s = e;
  }
}

// Checks a direction's descriptors and chunk geometry against the context's memory before
// any scratch access: every row read or written lies inside its descriptor, every
// descriptor inside memory, every shifted index inside its up-sampled row.
Scratch validateDirection(const Context& c, int d) {
  const CorrGeometry& cg = c.geometry.corr[d];
  const Params& params = c.params;
  Scratch scratch;
  // The lower bound also keeps the profile loops from taking a remainder by zero.
  require(cg.profilesPerTile >= 1 && cg.profilesPerTile <= 4, "profilesPerTile <= 4");
  require(static_cast<std::uint64_t>(cg.chunkCount) * cg.profileCount <= 512, "chunkCount * profileCount <= 512");
  require(cg.profileSize >= 1, "profileSize > 0");
  const std::uint64_t upsampled = 4 * (static_cast<std::uint64_t>(cg.profileSize) - 1) + 1;
  for (int i = 0; i < 4; ++i) {
    const Descriptor& b = c.buffers[d][i];
    const std::uint64_t needed = i < 2 ? cg.profileSize : upsampled;
    require(static_cast<std::uint64_t>(b.offset) + b.size <= c.memoryByteSize, "offset <= pContext->memoryByteSize");
    require(b.stride % 2 == 0 && b.stride / 2 >= needed, "scratch stride holds a profile");
    require(static_cast<std::uint64_t>(b.stride) * cg.profileCount <= b.size, "scratch size holds every profile");
    scratch.rows[i] = c.memory() + b.offset;
    scratch.strides[i] = b.stride / 2;
  }
  // The limit is the row's stride, not its up-sampled length, so a shifted index may fall in the
  // padding after the last sample, which has been zeroed.
  const std::uint64_t room = std::min(scratch.strides[2], scratch.strides[3]);
  forEachChunk(cg, [&](std::uint32_t, std::uint32_t s, std::uint32_t e) {
    if (e <= s) return;
    require(static_cast<std::int64_t>(s) + params.shiftmin >= 0 &&
                static_cast<std::int64_t>(e) - 1 + params.shiftmax < static_cast<std::int64_t>(room),
            "chunks and shifts inside the up-sampled profiles");
  });
  return scratch;
}

// Sums each chunk of profile p over A as it stands and over B displaced by sigma. A's sums do not
// depend on the shift and are taken once. An empty chunk is stored as well, with n 0, so its slot
// does not keep an earlier record.
void chunkRecords(const Context& c, int d, std::uint32_t p, Samples ua, Samples ub) {
  const CorrGeometry& cg = c.geometry.corr[d];
  const Params& params = c.params;
  forEachChunk(cg, [&](std::uint32_t j, std::uint32_t s, std::uint32_t e) {
    CorrSum r;
    r.n = e - s;
    if (e != s) {
      for (std::uint32_t i = s; i < e; ++i) {
        r.sumA += ua[i];
        // Widened first, because the square of a 16-bit sample can exceed a 32-bit int.
        r.sumA2 += static_cast<std::int64_t>(ua[i]) * ua[i];
      }
      for (std::int32_t sigma = params.shiftmin; sigma <= params.shiftmax; ++sigma) {
        // Entries count from shiftmin: with shiftmin −8, shift 0 lands in entry 8, the centre
        // CorrGetPhaseChunk measures from.
        std::int64_t* entry = r.entries[sigma - params.shiftmin];
        for (std::uint32_t i = s; i < e; ++i) {
          const std::int64_t b = ub[static_cast<std::int64_t>(i) + sigma];
          entry[0] += b;
          entry[1] += b * ua[i];
          entry[2] += b * b;
        }
      }
    }
    storeRecord(record(c, d, j + cg.chunkCount * p), r);
  });
}

// Splits the two halves of a 1x1 profile: the odd phase's pixels carry the other half.
void split(Samples a, Samples b, std::uint32_t n, std::int32_t phase) {
  for (std::uint32_t k = 0; k < n; ++k, phase ^= 1) {
    const std::uint16_t h = a[k];
    const auto twice = static_cast<std::uint16_t>(2 * b[k]);
    const std::uint16_t t = h < twice ? static_cast<std::uint16_t>(twice - h) : 0;
    if (phase & 1) {
      a.set(k, t);
      b.set(k, h);
    } else {
      b.set(k, t);
    }
  }
}

void finishProfile(const Context& c, int d, const Scratch& scratch, std::uint32_t p, std::uint32_t n) {
  for (int i = 0; i < 2; ++i) {
    const Samples in = scratch.row(i, p), out = scratch.row(i + 2, p);
    upsample(
        n, [&](std::uint64_t k) { return static_cast<std::uint32_t>(in[k]); },
        [&](std::uint64_t k, std::uint32_t v) { out.set(k, v); });
  }
  chunkRecords(c, d, p, scratch.row(2, p), scratch.row(3, p));
  // Clearing must follow chunkRecords, which still reads the up-sampled rows; the whole stride is
  // zeroed, padding included.
  for (int i = 0; i < 4; ++i) std::memset(scratch.row(i, p).at, 0, scratch.strides[i] * 2);
}

void horizontalProfiles(const Context& c, Input inputs[2], const Scratch& scratch) {
  const Geometry& g = c.geometry;
  const CorrGeometry& cg = g.corr[0];
  require(g.roiCellCountX == cg.profileSize, "geometry.roi.cellCountX==geometry.corr[0].profileSize");
  // With no profiles the scratch rows were never validated and are still null, so nothing below
  // may run.
  if (cg.profileCount == 0) return;
  const bool twoByOne = g.type == 2;
  const char* rowEnd = twoByOne ? "cellInBuffer == 0" : "pixelInBuffer == 0";
  std::int64_t remaining = g.roiCellCountY;
  std::uint32_t p = 0;
  Segment segments[2];
  // Each profile takes its own number of cell rows, the last one whatever is left: 10 rows in
  // fours make profiles of 4, 4 and 2, and profileCount must then be 3. A row count of 0 cannot
  // loop forever, since p still grows until the check rejects it.
  for (; remaining > 0; ++p) {
    require(p < cg.profileCount, twoByOne ? "pidx == geometry.corr[0].profileCount" : kEndText[0]);
    const std::uint32_t r = cg.profileRows[p % cg.profilesPerTile];
    const Samples a = scratch.row(0, p), b = scratch.row(1, p);
    const std::int64_t rows = std::min<std::int64_t>(remaining, r);
    for (std::int64_t j = 0; j < rows; ++j) {
      const std::uint32_t n = rowSegments(g, inputs, false, segments, rowEnd, false);
      for (std::uint32_t s = 0; s < n; ++s)
        for (std::uint32_t i = 0; i < segments[s].count; ++i) {
          const std::uint8_t* f = segments[s].fpc + fpcBytesPerCell(g.type) * i;
          const std::uint32_t k = segments[s].first + i;
          // The shift leaves at most 1023 per cell, so 64 rows add up to at most 65472 and fit the
          // 16-bit sample.
          a.set(k, a[k] + (ld<std::uint16_t>(f) >> 6));
          b.set(k, b[k] + (ld<std::uint16_t>(f + (twoByOne ? 4 : 2)) >> 6));
        }
      for (int k = 0; k < 2; ++k)
        if (Input& in = inputs[k]; in.h.count > 0) in.h.fpc += twoByOne ? in.fpcStrideBytes[j & 1] : in.fpcStrideBytes[0] + in.fpcStrideBytes[1];
    }
    if (!twoByOne) split(a, b, cg.profileSize, g.inputs[0].initH);
    finishProfile(c, 0, scratch, p, cg.profileSize);
    remaining -= r;
  }
  require(p == cg.profileCount, twoByOne ? "pidx == geometry.corr[0].profileCount" : kEndText[0]);
}

// Runs along the columns, so the sample index is the region row y, and each profile walks the
// whole region height again over its own band of columns.
void verticalProfiles(const Context& c, const Input inputs[2], const Scratch& scratch) {
  const Geometry& g = c.geometry;
  const CorrGeometry& cg = g.corr[1];
  require(g.roiCellCountY == cg.profileSize, "geometry.roi.cellCountY==geometry.corr[1].profileSize");
  if (cg.profileCount == 0) return;
  std::int64_t remaining = g.roiCellCountX;
  std::uint32_t p = 0, column = 0;
  Segment segments[2];
  for (; remaining > 0; ++p) {
    require(p < cg.profileCount, kEndText[1]);
    const std::uint32_t r = cg.profileRows[p % cg.profilesPerTile];
    const auto columns = static_cast<std::uint32_t>(std::min<std::int64_t>(remaining, r));
    const Samples a = scratch.row(0, p), b = scratch.row(1, p);
    // A fresh copy of the iterators takes every profile back to the top row.
    Input rows[2] = {inputs[0], inputs[1]};
    for (std::uint32_t y = 0; y < g.roiCellCountY; ++y) {
      const std::uint32_t n = rowSegments(g, rows, true, segments, "pixelInBuffer == 0", false);
      for (std::uint32_t s = 0; s < n; ++s) {
        const Segment& seg = segments[s];
        // Intersects the band with the segment: columns 8 to 12 and a segment starting at 10 leave
        // 10 and 11. Without overlap the range is empty.
        const std::uint32_t from = std::max(column, seg.first), to = std::min(column + columns, seg.first + seg.count);
        for (std::uint32_t x = from; x < to; ++x) {
          const std::uint8_t* f = seg.fpc + 4 * (x - seg.first);
          a.set(y, a[y] + (ld<std::uint16_t>(f) >> 6));
          b.set(y, b[y] + (ld<std::uint16_t>(f + 2) >> 6));
        }
      }
      for (auto& in : rows)
        if (in.v.count > 0) in.v.fpc += in.fpcStrideBytes[0] + in.fpcStrideBytes[1];
    }
    split(a, b, cg.profileSize, g.inputs[0].initV & 1);
    finishProfile(c, 1, scratch, p, cg.profileSize);
    column += columns;
    remaining -= r;
  }
  require(p == cg.profileCount, kEndText[1]);
}

// Adds one record to a running sum and its contrast to a running total. Contrast is computed per
// record, so brightness differences between chunks do not count. Samples 10 and 20 in both halves
// with noiseScale 1 give (500 − 450) / 30 per half, which adds 3413.
void addRecord(CorrSum& sum, std::uint32_t& contrast, const CorrSum& r, const Params& params) {
  for (int e = 0; e < 17; ++e)
    for (int k = 0; k < 3; ++k) sum.entries[e][k] = add64(sum.entries[e][k], r.entries[e][k]);
  sum.sumA = add64(sum.sumA, r.sumA);
  sum.sumA2 = add64(sum.sumA2, r.sumA2);
  sum.n += r.n;
  // An empty record divides by 1 and contributes nothing.
  const float n = static_cast<float>(r.n), nn = r.n ? n : 1.0f;
  const float mA = static_cast<float>(r.sumA) / nn, mB = static_cast<float>(r.entries[8][0]) / nn;
  const float k = static_cast<float>(params.noiseScale);
  float dA = k * n * mA, dB = k * n * mB;
  if (dA == 0) dA = 1;
  if (dB == 0) dB = 1;
  const float cA = (static_cast<float>(r.sumA2) - mA * (n * mA)) / dA;
  const float cB = (static_cast<float>(r.entries[8][2]) - mB * (n * mB)) / dB;
  // toU32 turns a negative or undefined contrast into 0.
  contrast += toU32((cA + cB) * 1024.0f);
}

// Adds to sum and contrast without resetting them, so a caller can gather several tiles.
// Horizontal records take x as the chunk and y as the profile group; vertical ones swap the two.
void sumTileChunks(const Context& c, std::uint32_t x, std::uint32_t y, bool withVertical, CorrSum& sum,
                   std::uint32_t& contrast) {
  const CorrGeometry& h = c.geometry.corr[0];
  const std::uint64_t hEnd = std::min<std::uint64_t>((static_cast<std::uint64_t>(y) + 1) * h.profilesPerTile, h.profileCount);
  // Without this test an x past the last chunk would index into the next profile's records.
  if (x < h.chunkCount)
    for (std::uint64_t p = static_cast<std::uint64_t>(y) * h.profilesPerTile; p < hEnd; ++p)
      addRecord(sum, contrast, loadRecord(record(c, 0, static_cast<std::uint32_t>(x + h.chunkCount * p))), c.params);
  if (!withVertical) return;
  const CorrGeometry& v = c.geometry.corr[1];
  const std::uint64_t vEnd = std::min<std::uint64_t>((static_cast<std::uint64_t>(x) + 1) * v.profilesPerTile, v.profileCount);
  if (y < v.chunkCount)
    for (std::uint64_t p = static_cast<std::uint64_t>(x) * v.profilesPerTile; p < vEnd; ++p)
      addRecord(sum, contrast, loadRecord(record(c, 1, static_cast<std::uint32_t>(y + v.chunkCount * p))), c.params);
}

// Resets sum but not contrast, which the caller must start at 0.
void sumChunksAll(const Context& c, bool withVertical, CorrSum& sum, std::uint32_t& contrast) {
  sum = CorrSum{};
  for (int d = 0; d < (withVertical ? 2 : 1); ++d) {
    const CorrGeometry& cg = c.geometry.corr[d];
    if (cg.profileCount == 0) continue;
    for (std::uint32_t r = 0; r < cg.profileCount * cg.chunkCount; ++r)
      addRecord(sum, contrast, loadRecord(record(c, d, r)), c.params);
  }
}

// Writes a 12-byte result: confidence in thousandths (0.5 becomes 500), contrast, and the
// corrected phase cut to a saturated integer.
void storeResult(std::uint8_t* at, float confidence, std::uint32_t contrast, float phase, const Params& params) {
  st<std::uint32_t>(at, toU32(confidence * 1000.0f));
  st<std::uint32_t>(at + 4, contrast);
  st<std::int32_t>(at + 8, toI32((phase - params.phaseOffset) * params.phaseGain * params.phaseScale));
}

}  // namespace

void Correlate(const Context& c, const Buffer fpc[2], const Buffer afe[2]) {
  const Geometry& g = c.geometry;
  const Params& params = c.params;
  // The global result and the 128 tile results are adjacent and are cleared together, before the
  // enable test, so a disabled correlation reports zeros.
  std::memset(c.base + kCorrGlobal, 0, 12 + kTiles * 12);
  if (params.corrEnable == 0) return;
  require(g.type <= 2, "false");
  const bool vertical = g.type == 1;
  // validateDirection tests just the shifted indices; with shiftmin below 0 and shiftmax above it,
  // A's unshifted ones lie between those bounds. The span of 16 matches the 17 entries of a
  // record.
  require(params.shiftmin < 0, "shiftmin < 0");
  require(params.shiftmax > 0, "shiftmax > 0");
  require(static_cast<std::int64_t>(params.shiftmax) - params.shiftmin <= 16, "shiftmax - shiftmin <= 16");
  Scratch scratch[2];
  for (int d = 0; d < (vertical ? 2 : 1); ++d)
    if (g.corr[d].profileCount != 0) scratch[d] = validateDirection(c, d);
  // The profiles are built by adding to what the scratch holds, so it must start at zero. All
  // eight descriptors are cleared, used or not, hence the range check for those validateDirection
  // skipped.
  for (int d = 0; d < 2; ++d)
    for (int i = 0; i < 4; ++i) {
      const Descriptor& b = c.buffers[d][i];
      require(static_cast<std::uint64_t>(b.offset) + b.size <= c.memoryByteSize, "offset <= pContext->memoryByteSize");
      std::memset(c.memory() + b.offset, 0, b.size);
    }
  Input inputs[2];
  GetInputs(g, fpc, afe, inputs);
  horizontalProfiles(c, inputs, scratch[0]);
  // The horizontal pass moved just the h iterators; this one starts from the untouched v
  // iterators.
  if (vertical) verticalProfiles(c, inputs, scratch[1]);
  // Each tile from its 5 × 5 neighbourhood of chunks.
  for (std::uint32_t ty = 0; ty < g.countY; ++ty)
    for (std::uint32_t tx = 0; tx < g.countX; ++tx) {
      CorrSum sum;
      std::uint32_t contrast = 0;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          const std::int64_t x = static_cast<std::int64_t>(tx) + dx, y = static_cast<std::int64_t>(ty) + dy;
          // Neighbours outside the grid are skipped, not mirrored: tile (0, 0) sums 9 tiles where
          // an inner one sums 25.
          if (x < 0 || y < 0 || x >= g.countX || y >= g.countY) continue;
          sumTileChunks(c, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), vertical, sum, contrast);
        }
      float phase = 0, confidence = 0;
      CorrGetPhaseChunk(sum, phase, confidence);
      // The contrast needed falls as confidence rises: about 1000 just above 0.6, 820 at 0.8 and
      // 640 at 1.0. A tile that fails reports contrast 0 but keeps its confidence and phase.
      const bool valid =
          confidence > 0.6f && static_cast<float>(contrast) > 1000.0f - static_cast<float>(toU32((confidence - 0.6f) * 360.0f / 0.4f));
      const std::uint32_t t = ty * g.countX + tx;
      // The context has room for 128 tile results; later tiles are dropped.
      if (t < kTiles) storeResult(c.base + kCorrTiles + 12 * t, confidence, valid ? contrast : 0, phase, params);
    }
  CorrSum all;
  std::uint32_t contrast = 0;
  // The global result comes from all records directly, each counted once, and its contrast is
  // stored without the tile threshold.
  sumChunksAll(c, vertical, all, contrast);
  float phase = 0, confidence = 0;
  CorrGetPhaseChunk(all, phase, confidence);
  storeResult(c.base + kCorrGlobal, confidence, contrast, phase, params);
}

}  // namespace PDAF::detail
