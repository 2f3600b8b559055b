/*
 * Builds phase-detect work buffers in memory: raw focus samples, the 6-byte per-cell records
 * derived from them, and context blocks with fields at fixed byte offsets. pdafFrame picks the
 * sample arrangement, draws samples row by row, computes each cell's estimate from the rounded
 * samples and passes it to afeRecord, then has context and putWindow describe the same geometry.
 * The Window given to putWindow also drives the row addresses, so data and description stay in
 * step. Two generators run side by side, one for sample noise and one for the records, so a change
 * in either sequence leaves the other alone.
 */
#include "tools/isp-sim/PdafFixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ispsim {

namespace {

// The scratch memory begins here; the word just before it, at 569160, holds the scratch size.
constexpr std::size_t kContextBytes = 569164;
constexpr std::uint32_t kCellsX = 16, kCellsY = 8;

void put16(platform::Data& d, std::size_t at, std::uint16_t v) { std::memcpy(d.data() + at, &v, 2); }
void putF(platform::Data& d, std::size_t at, float v) { std::memcpy(d.data() + at, &v, 4); }

// A small deterministic stream, so every run sends the same frame.
struct Stream {
  std::uint32_t state;
  std::uint32_t next() {
    state = state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after few steps, so they are dropped.
    return state >> 8;
  }
  int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint32_t>(hi - lo + 1)); }
};

std::uint16_t sample(double u, double y, Stream& noise) {
  const double edge = 7.5 + 0.25 * y;
  const double level = 1800 + 1200 * std::tanh((u - edge) / 1.5) + 300 * std::sin(1.3 * u + 0.7 * y) + noise.range(-20, 20);
  // The low four bits are a fraction. The level spans at most 280 to 3,320 (1800 ± 1200 ± 300 ±
  // 20), so the product stays below 65,536.
  return static_cast<std::uint16_t>(std::clamp(level, 0.0, 4095.0) * 16);
}

// Rounds the four fraction bits away, halves upward: 24, which is 1.5, gives 32 >> 4 = 2.
int rounded(std::uint16_t v) { return (v + 8) >> 4; }

// The hardware's flags and weights of a cell; the estimate is filled in by the caller.
void afeRecord(platform::Data& afe, std::size_t at, int estimate, std::uint32_t cell, Stream& s) {
  std::uint16_t flags = 0;
  // Drawn even for cells that later clear it, so each record takes four draws and one cell's flags
  // don't shift the next cell's values.
  std::uint16_t nibble = static_cast<std::uint16_t>(s.range(0, 15));
  if (cell % 9 == 4) flags |= 4;
  if (cell % 10 == 3) {
    flags |= 1;
    nibble = 0;  // the firmware never weights a flat cell
  }
  if (cell % 7 == 5) flags |= 2;
  const int g = s.range(-3000, 3000);
  const int dir = s.range(0, 7);
  // The signed estimate sits in the upper 13 bits: −1 with flag 4 becomes 0xFFFC. Sample
  // differences stay near ±3,040 at most, inside −4,096 to 4,095.
  put16(afe, at, static_cast<std::uint16_t>((static_cast<unsigned>(estimate) << 3) | flags));
  put16(afe, at + 2, static_cast<std::uint16_t>((static_cast<unsigned>(g) << 3) | static_cast<unsigned>(dir)));
  put16(afe, at + 4, static_cast<std::uint16_t>((s.range(0, 4095) << 4) | nibble));
}

struct Window {
  std::uint32_t fpcOffset, stride0, stride1, afeX, afeY, startX, startY, endX, endY;
  std::int32_t initH, initV;
};

void putWindow(platform::Data& c, int k, const Window& w) {
  // Windows are 44 bytes from offset 24, so k can be 0 or 1: a third would overwrite the cell
  // counts at 112.
  const std::size_t at = 24 + 44 * static_cast<std::size_t>(k);
  const std::uint32_t fields[11] = {w.fpcOffset, w.stride0, w.stride1, w.afeX, w.afeY, w.startX, w.startY, w.endX, w.endY,
                                    static_cast<std::uint32_t>(w.initH), static_cast<std::uint32_t>(w.initV)};
  for (int i = 0; i < 11; ++i) pdafPut32(c, at + 4 * i, fields[i]);
}

// Writes one direction's 56-byte block. layOut reads count, size, margin and upsampled back from
// it, so it must be filled first.
void putCorr(platform::Data& c, std::size_t at, std::uint32_t perTile, std::uint16_t rows, std::uint32_t count,
             std::uint32_t size, std::uint32_t upsampled, std::uint32_t chunkEnd, std::uint32_t chunkCount) {
  pdafPut32(c, at, perTile);
  for (int i = 0; i < 4; ++i) put16(c, at + 8 + 4 * i, rows);
  pdafPut32(c, at + 24, count);
  pdafPut32(c, at + 28, size);
  pdafPut32(c, at + 32, 2);  // margin
  pdafPut32(c, at + 36, upsampled);
  pdafPut32(c, at + 40, 8);  // the first chunk starts one full negative shift in
  pdafPut32(c, at + 44, chunkEnd);
  pdafPut32(c, at + 48, 16);
  pdafPut32(c, at + 52, chunkCount);
}

// The scratch profiles of both directions in the context's memory, 16-byte rows.
void layOut(platform::Data& c) {
  // 569,164 leaves 12 over 16, so the first profile starts 4 bytes into the scratch memory, at
  // 569,168, a multiple of 16.
  std::uint64_t offset = 16 - kContextBytes % 16;
  for (int d = 0; d < 2; ++d) {
    const std::size_t g = 144 + 56 * static_cast<std::size_t>(d);
    std::uint32_t count, size, margin, upsampled;
    std::memcpy(&count, c.data() + g + 24, 4);
    std::memcpy(&size, c.data() + g + 28, 4);
    std::memcpy(&margin, c.data() + g + 32, 4);
    std::memcpy(&upsampled, c.data() + g + 36, 4);
    for (int i = 0; i < 4; ++i) {
      const std::uint64_t samples = i < 2 ? size : upsampled + 4ull * margin;
      // For 16 samples the stride is 62 & ~15 = 48 bytes; for 64 up-sampled ones with 8 margin
      // samples in total it is 158 & ~15 = 144.
      const std::uint64_t stride = (i < 2 ? (samples + 15) * 2 : (samples + 7) * 2) & ~std::uint64_t{15};
      // A direction whose block was left zero gets no descriptor, which is the case for the second
      // one unless the type is 1.
      if ((i < 2 ? size : upsampled) == 0) continue;
      // Eight 12-byte descriptors end exactly at 569160, the scratch size word. With both
      // directions in use the profiles end at 4 + 1,536 + 1,792 = 3,332 of the 4,096 bytes.
      const std::size_t at = 569064 + 12 * (4 * static_cast<std::size_t>(d) + i);
      pdafPut32(c, at, static_cast<std::uint32_t>(offset));
      pdafPut32(c, at + 4, static_cast<std::uint32_t>(count * stride));
      pdafPut32(c, at + 8, static_cast<std::uint32_t>(stride));
      offset += count * stride;
    }
  }
}

platform::Data context(std::uint32_t type, std::uint32_t implementation, std::uint32_t operation) {
  platform::Data c(kContextBytes + kPdafScratchBytes, 0);
  pdafPut32(c, 12, implementation);
  pdafPut32(c, 16, operation);
  pdafPut32(c, 20, type);
  pdafPut32(c, 112, kCellsX);
  pdafPut32(c, 116, kCellsY);
  put16(c, 120, 320);
  put16(c, 122, 240);
  pdafPut32(c, 124, 4);
  pdafPut32(c, 128, 4);
  const std::uint16_t tiles[6] = {4, 2, 0, 0, 4, 2};
  for (int i = 0; i < 6; ++i) put16(c, 132 + 2 * static_cast<std::size_t>(i), tiles[i]);
  putCorr(c, 144, 2, 2, kCellsY / 2, kCellsX, 64, 52, 4);
  if (type == 1) putCorr(c, 200, 2, 2, kCellsX / 2, kCellsY, 32, 20, 2);
  pdafPut32(c, 256, 100);  // reference
  putF(c, 260, 0.25f);     // phase offset, gain, scale
  putF(c, 264, 1.5f);
  putF(c, 268, 2.0f);
  c[272] = 2;              // weight shift
  putF(c, 276, 4.0f);      // strength divisor
  pdafPut32(c, 280, 0);    // level 0 unfiltered, level 1 in quarters
  pdafPut32(c, 284, 4);
  pdafPut32(c, 288, 1);    // per tile, then 2 × 2 windows
  pdafPut32(c, 292, 2);
  putF(c, 296, 0.5f);
  for (std::size_t at = 300; at < 316; ++at) c[at] = 0xFF;
  const std::uint16_t limits[8] = {100, 5000, 200, 3000, 0xFFFF, 1000, 0, 500};
  for (int i = 0; i < 8; ++i) put16(c, 316 + 2 * static_cast<std::size_t>(i), limits[i]);
  pdafPut32(c, 332, 1);
  pdafPut32(c, 336, static_cast<std::uint32_t>(-8));
  pdafPut32(c, 340, 8);
  pdafPut32(c, 344, 4);
  pdafPut32(c, 490332, static_cast<std::uint32_t>(-1));  // no earlier frame
  pdafPut32(c, 569160, kPdafScratchBytes);
  layOut(c);
  return c;
}

}  // namespace

void pdafPut32(platform::Data& context, std::size_t offset, std::uint32_t value) {
  std::memcpy(context.data() + offset, &value, 4);
}

PdafFrame pdafFrame(int layout) {
  PdafFrame frame;
  Stream noise{static_cast<std::uint32_t>(17 + layout)}, flags{static_cast<std::uint32_t>(91 + layout)};
  if (layout == 0 || layout == 1) {
    const std::uint32_t type = static_cast<std::uint32_t>(layout);
    const Window w = type == 0 ? Window{32, 64, 96, kCellsX, kCellsY, 0, 0, kCellsX, kCellsY, 1, -1}
                               : Window{16, 80, 64, kCellsX, kCellsY, 0, 0, kCellsX, kCellsY, 0, 2};
    const std::uint32_t focusRows = 2 * kCellsY;
    platform::Data fpc(w.fpcOffset + kCellsY * (w.stride0 + w.stride1), 0);
    platform::Data afe(6ull * kCellsX * 2 * kCellsY, 0);
    for (std::uint32_t r = 0; r < focusRows; ++r) {
      const std::uint32_t y = r / 2;
      const bool vertical = type == 1 && (r & 1);
      const std::size_t rowAt = w.fpcOffset + y * (w.stride0 + w.stride1) + (r & 1) * w.stride0;
      std::uint32_t afeRow;
      if (type == 0) {
        afeRow = r;
      } else {
        // Interleaves the two kinds of row: horizontal y = 0 to 7 goes to 0, 1, 2, 4, 6, 8, 10, 12
        // and vertical to 3, 5, 7, 9, 11, 13, 14, 15, so every record row is filled once.
        auto h = [](std::uint32_t v) { return v < 2 ? v : 2 * v - 2; };
        afeRow = vertical ? 2 * kCellsY - 1 - h(kCellsY - 1 - y) : h(y);
      }
      for (std::uint32_t x = 0; x < kCellsX; ++x) {
        const double u = vertical ? y * 2.0 + 0.5 * x : x;
        const std::uint16_t pdp = sample(u + 0.75, y, noise), pdc = sample(u - 0.75, y, noise);
        put16(fpc, rowAt + 4 * x, pdp);
        put16(fpc, rowAt + 4 * x + 2, pdc);
        int phase;
        // Just the lowest bit of phase counts; it alternates like a chessboard from initH, so at r
        // = 0, x = 0 with initH = 1 the estimate is pdp − pdc.
        if (type == 0) phase = w.initH ^ static_cast<int>(r & 1) ^ static_cast<int>(x & 1);
        else if (vertical) phase = w.initV ^ static_cast<int>(y & 1);
        else phase = w.initH ^ static_cast<int>(x & 1);
        int ref = (phase & 1) ? rounded(pdp) - rounded(pdc) : rounded(pdc) - rounded(pdp);
        const std::uint32_t cell = r * kCellsX + x;
        if (type == 0 && (cell == 37 || cell == 90 || cell == 201)) ref += 2;  // the hardware's disagreements
        afeRecord(afe, 6ull * (afeRow * kCellsX + x), ref, cell, flags);
      }
    }
    platform::Data statistics = context(type, 0, 0);
    putWindow(statistics, 0, w);
    frame.buffers = {fpc, afe, statistics};
    frame.firstContext = 2;
    if (type == 0) {
      // The second context is a full copy with the operation word changed to 1, scratch
      // descriptors included.
      platform::Data check = statistics;
      pdafPut32(check, 16, 1);
      frame.buffers.push_back(check);
      frame.code = 8;
    } else {
      frame.code = 7;
    }
    return frame;
  }
  if (layout == 2) {
    constexpr std::uint32_t half = kCellsX / 2;
    const Window w{8, 64, 80, half, kCellsY, 0, 0, half, kCellsY, 0, -1};
    platform::Data fpcs[2], afes[2];
    for (int k = 0; k < 2; ++k) {
      fpcs[k].assign(w.fpcOffset + (kCellsY / 2) * (w.stride0 + w.stride1), 0);
      afes[k].assign(12ull * half * kCellsY, 0);
      for (std::uint32_t y = 0; y < kCellsY; ++y) {
        const std::size_t rowAt = w.fpcOffset + (y / 2) * (w.stride0 + w.stride1) + (y & 1) * w.stride0;
        for (std::uint32_t x = 0; x < half; ++x) {
          const double u = k * half + x;
          const std::uint16_t l0 = sample(u - 0.75, y, noise), l1 = sample(u - 0.25, y, noise);
          const std::uint16_t r0 = sample(u + 0.75, y, noise), r1 = sample(u + 0.25, y, noise);
          const std::uint16_t samples[4] = {l0, l1, r0, r1};
          for (int i = 0; i < 4; ++i) put16(fpcs[k], rowAt + 8 * x + 2 * static_cast<std::size_t>(i), samples[i]);
          // refR compares r0 with the mean of l0 and r0 rounded up: l0 = 7, r0 = 10 gives 10 − 9 =
          // 1.
          const int refL = rounded(l1) - rounded(l0), refR = rounded(r0) - ((rounded(l0) + rounded(r0) + 1) >> 1);
          // Counted over the full width of 16, so the second input carries on the first one's flag
          // pattern instead of repeating it.
          const std::uint32_t cell = y * kCellsX + k * half + x;
          afeRecord(afes[k], 12ull * (y * half + x), refL, cell, flags);
          afeRecord(afes[k], 12ull * (y * half + x) + 6, refR, cell, flags);
        }
      }
    }
    platform::Data statistics = context(2, 1, 0);
    putWindow(statistics, 0, w);
    Window second = w;
    second.fpcOffset = 8;
    putWindow(statistics, 1, second);
    frame.buffers = {fpcs[0], afes[0], fpcs[1], afes[1], statistics};
    frame.firstContext = 4;
    frame.code = 10;
  }
  return frame;
}

}  // namespace ispsim
