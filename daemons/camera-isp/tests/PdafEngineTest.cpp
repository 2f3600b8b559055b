// The phase-detect engine on isp-sim's frames of the three layouts: its results against the
// checked-in expectations, its tile and correlation sums against numpy's cumulative sums and
// scipy's correlation (tests/pdaf_oracle.py), the vector kernels against the scalar ones, the
// pixel check's verdicts and log, and every rejected context as one table.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "daemons/camera-isp/PDAFPixelEngine/PDAFPixelEngine.h"
#include "tools/isp-sim/PdafFixture.h"

namespace PDAF {
namespace pdaf_engine_test {
namespace {

using ispsim::PdafFrame;
using ispsim::pdafFrame;
using ispsim::pdafPut32;

// Collects what the engine logs. Verdict lines end in a newline and rejected conditions do not, so
// all() adds one only where it is absent, while lines keeps the text exactly as it came for the
// comparisons.
struct Lines : LogSink {
  std::vector<std::string> lines;
  void line(const std::string& text) override { lines.push_back(text); }
  std::string all() const {
    std::string out;
    for (const auto& l : lines) out += l + (l.ends_with('\n') ? "" : "\n");
    return out;
  }
};

// Points into the frame's own bytes and owns nothing. A buffer must not be resized while a view of
// it is in use, and the reference is non-const because the engine writes its results back into the
// context.
Buffer view(platform::Data& d) { return {d.data(), d.size()}; }

std::uint32_t u32(const platform::Data& d, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, d.data() + at, 4);
  return v;
}
// memcpy matters here: the accumulators start at 348, which is a multiple of four but not of
// eight, so a direct 64-bit load could be misaligned.
std::int64_t i64(const platform::Data& d, std::size_t at) {
  std::int64_t v;
  std::memcpy(&v, d.data() + at, 8);
  return v;
}
std::uint16_t u16(const platform::Data& d, std::size_t at) {
  std::uint16_t v;
  std::memcpy(&v, d.data() + at, 2);
  return v;
}
void put16(platform::Data& d, std::size_t at, std::uint16_t v) { std::memcpy(d.data() + at, &v, 2); }

// The state and results a context carries back to the firmware, as one digest.
std::string digest(const platform::Data& context) {
  // The checked-in digests depend on this starting value and on the multiplier below. Changing
  // either one invalidates the expectations file without any change in the engine.
  std::uint64_t h = 1469598103934665603ull;
  // Covers 78732 bytes. The accumulators, which begin at 348, lie before this range, so a
  // difference confined to them does not show in the digest; the kernel comparison below checks
  // them byte by byte.
  for (std::size_t i = 490332; i < 569064; ++i) h = (h ^ context[i]) * 1099511628211ull;
  char text[32];
  // Sixteen digits with leading zeros, so that the text has a fixed length and matches the file as
  // a plain string.
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

// Runs a frame's command as the work item does; false when a context was rejected.
bool run(PdafFrame& f, LogSink* sink = nullptr) {
  auto& b = f.buffers;
  // The command code fixes the order of the buffers. Code 7 has fpc, afe and one context; code 8
  // adds a second context over the same inputs; code 10 has two pairs of fpc and afe before its
  // context.
  switch (f.code) {
    case 7: return PixelEngine::Process1(view(b[0]), view(b[1]), view(b[2]), sink);
    case 8: return PixelEngine::Process2(view(b[0]), view(b[1]), view(b[2]), view(b[3]), sink);
    case 10: return PixelEngine::ProcessDual1(view(b[0]), view(b[1]), view(b[2]), view(b[3]), view(b[4]), sink);
  }
  // An unknown code gives the same answer as a rejected context, so a frame with a wrong code
  // fails its test instead of passing unprocessed.
  return false;
}

// Runs a single context and returns the text of the condition it broke, or an empty string when it
// was processed. Unlike run(), this lets a test name the exact reason.
std::string runOne(PdafFrame& f, std::size_t contextIndex, LogSink* sink = nullptr) {
  // The second pair stays empty except for code 10, whose frames bring two inputs.
  Buffer fpc[2] = {view(f.buffers[0]), {}}, afe[2] = {view(f.buffers[1]), {}};
  if (f.code == 10) {
    fpc[1] = view(f.buffers[2]);
    afe[1] = view(f.buffers[3]);
  }
  Lines quiet;
  return PixelEngine::ProcessContext(fpc, afe, view(f.buffers[contextIndex]), sink ? sink : &quiet);
}

// Reads lines of the form "layout 0 context 1 <digest>". If the file cannot be opened the map
// stays empty, and each lookup then yields "missing", which fails the test instead of skipping it.
std::map<std::string, std::string> expectations() {
  std::map<std::string, std::string> out;
  std::ifstream in(std::string(TEST_DATA_DIR) + "/pdaf-expected.txt");
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // The key itself contains spaces, so the split is at the last one.
    const auto space = line.rfind(' ');
    out[line.substr(0, space)] = line.substr(space + 1);
  }
  return out;
}

TEST(PdafEngine, EachLayoutsFrameGivesTheCheckedInResults) {
  const auto expected = expectations();
  for (int layout = 0; layout < 3; ++layout) {
    PdafFrame f = pdafFrame(layout);
    Lines log;
    EXPECT_TRUE(run(f, &log)) << "layout " << layout << ":\n" << log.all();
    for (std::size_t k = f.firstContext; k < f.buffers.size(); ++k) {
      const std::string key = "layout " + std::to_string(layout) + " context " + std::to_string(k - f.firstContext);
      EXPECT_EQ(digest(f.buffers[k]), expected.count(key) ? expected.at(key) : "missing") << key;
    }
    // Only the first context is looked at in detail. These checks guard the expectations
    // themselves: a digest could have been recorded from a run that found nothing, while a
    // confidence above 600 means more than 0.6 was really reached.
    const platform::Data& c = f.buffers[f.firstContext];
    // The slanted edge is found: a confident correlation and weighted flow.
    EXPECT_GT(u32(c, 567516), 600u) << "layout " << layout << " correlation confidence ×1000";
    EXPECT_GT(u32(c, 547008), 0u) << "layout " << layout << " flow weight";
    EXPECT_EQ(u32(c, 547000), 100u) << "the reference of this frame";
    EXPECT_EQ(u32(c, 490332), 100u) << "kept for the next frame";
  }
}

// Runs each layout through both kernel sets and asks for identical bytes, then builds the two
// records on which the sets are known to differ and pins down how far the difference may go.
TEST(PdafEngine, VectorKernelsEqualTheScalarOnesButForTheTwoStatedCells) {
  for (int layout = 0; layout < 3; ++layout) {
    PdafFrame scalar = pdafFrame(layout), vector = pdafFrame(layout);
    for (std::size_t k = scalar.firstContext; k < scalar.buffers.size(); ++k) {
      // Word 12 of a context selects the kernels: 0 for scalar and 1 for vector. Both frames are
      // otherwise the same, so a difference in the output comes from the kernels.
      pdafPut32(scalar.buffers[k], 12, 0);
      pdafPut32(vector.buffers[k], 12, 1);
    }
    ASSERT_TRUE(run(scalar));
    ASSERT_TRUE(run(vector));
    for (std::size_t k = scalar.firstContext; k < scalar.buffers.size(); ++k)
      EXPECT_EQ(std::memcmp(scalar.buffers[k].data() + 348, vector.buffers[k].data() + 348, 569064 - 348), 0)
          << "layout " << layout;
  }
  // Cell 0 of layout 0 (tile 0, phase 1): its record rewritten to each differing case.
  struct Case {
    // One afe record is three 16-bit words, six bytes. The rows below rewrite the first record
    // only, and bit 0 of w0 later tells the two cases apart.
    const char* what;
    std::uint16_t w0, w1, w2;
  } cases[] = {
      {"word0 bit 0 with a weight nibble: flat for the scalar set, an edge of weight 5 for the vector set", 0x0081,
       0x0401, 0x1235},
      {"a magnitude of 4096 in word1: no strength for the scalar set, full for the vector set", 0x0080, 0x8001, 0x1234},
  };
  for (const auto& c : cases) {
    PdafFrame scalar = pdafFrame(0), vector = pdafFrame(0);
    for (PdafFrame* f : {&scalar, &vector}) {
      put16(f->buffers[1], 0, c.w0);
      put16(f->buffers[1], 2, c.w1);
      put16(f->buffers[1], 4, c.w2);
      pdafPut32(f->buffers[2], 12, f == &vector ? 1 : 0);
    }
    // Run through runOne() so that only context 2 is processed.
    ASSERT_TRUE(runOne(scalar, 2).empty());
    ASSERT_TRUE(runOne(vector, 2).empty());
    const platform::Data &s = scalar.buffers[2], &v = vector.buffers[2];
    // The weight differences are summed with their sign, giving the total weight gained. For the
    // strengths only the number of differing bins is counted, because the test does not fix the
    // amount.
    std::int64_t weightDiff = 0, strengthDiff = 0;
    // Fourteen bins of 24 bytes, with the weight sum first and the strength sum at +8. They end at
    // 348 + 336, where the 12-byte per-phase entries begin.
    for (int b = 0; b < 14; ++b) {
      weightDiff += i64(v, 348 + 24 * b) - i64(s, 348 + 24 * b);
      strengthDiff += i64(v, 348 + 24 * b + 8) != i64(s, 348 + 24 * b + 8);
    }
    if (c.w0 & 1) {
      // Entry 1 belongs to phase 1, the phase of cell 0. The subtraction is unsigned: if the
      // vector set had the extra flat cell, the result would wrap to 4294967295 and fail.
      EXPECT_EQ(u32(s, 348 + 336 + 12 * 1) - u32(v, 348 + 336 + 12 * 1), 1u) << c.what << ": one flat cell fewer";
      EXPECT_EQ(weightDiff, 5) << c.what;
    } else {
      EXPECT_EQ(weightDiff, 0) << c.what;
      EXPECT_EQ(strengthDiff, 1) << c.what << ": only that cell's bin";
    }
    EXPECT_EQ(u32(s, 348 + 384), u32(v, 348 + 384)) << "the pixel statistics agree";
  }
}

// Runs the oracle script on one case; its answer as rows of integers.
std::vector<std::vector<long long>> oracle(const std::string& input) {
  std::string path = ::testing::TempDir() + "pdaf-oracle-XXXXXX";
  // mkstemp replaces the six X in place, which is why it gets the string's own writable storage;
  // path holds the real name afterwards.
  const int fd = ::mkstemp(path.data());
  EXPECT_GE(fd, 0);
  // An ASSERT cannot be used in a function that returns a value. The empty answer makes the
  // caller's check of the row count fail instead.
  if (fd < 0) return {};
  EXPECT_EQ(::write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fd);
  // The shell feeds the case on standard input and joins the script's error output to the answer,
  // so a missing Python module is shown in the failure message below.
  std::FILE* pipe = ::popen(("/usr/bin/python3 " + std::string(PDAF_ORACLE) + " < " + path + " 2>&1").c_str(), "r");
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << "the oracle needs python3-numpy and python3-scipy (scripts/bootstrap):\n" << output;
  ::unlink(path.c_str());
  std::vector<std::vector<long long>> rows;
  std::istringstream in(output);
  // Each line becomes a row, and reading stops at the first field that is not a number. An error
  // text therefore gives empty or short rows, which the callers' size checks catch.
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::vector<long long> row;
    for (long long v; fields >> v;) row.push_back(v);
    rows.push_back(row);
  }
  return rows;
}

// Rebuilds the engine's inputs from the raw focus rows and lets an independent implementation sum
// them. Comparing the accumulators, not the final results, keeps rounding out of it: all values
// are integers and must match exactly.
TEST(PdafEngine, TileAndCorrelationSumsAgreeWithNumpyAndScipy) {
  PdafFrame f = pdafFrame(0);
  ASSERT_TRUE(runOne(f, 2).empty());
  const platform::Data& fpc = f.buffers[0];
  const platform::Data& c = f.buffers[2];
  // Layout 0's focus rows: offset 32, strides 64 and 96; PDP then PDC per cell.
  auto at = [](int row, int cell) { return 32 + (row / 2) * 160 + (row & 1) * 64 + 4 * cell; };
  std::ostringstream tiles;
  // The script gets all 256 PDC values row by row, without their low four bits. Row 3, cell 2, for
  // example, lies at 32 + 160 + 64 + 8 = 264, and its PDC two bytes further on.
  tiles << "tiles 16 16 8 4";
  for (int r = 0; r < 16; ++r)
    for (int x = 0; x < 16; ++x) tiles << ' ' << (u16(fpc, at(r, x) + 2) >> 4);
  const auto answer = oracle(tiles.str());
  ASSERT_EQ(answer.size(), 1u);
  // Eight tiles with three numbers each: the cell count, the sum and the sum of squares.
  ASSERT_EQ(answer[0].size(), 24u);
  for (int t = 0; t < 8; ++t) {
    // One tile's accumulator takes 404 bytes, the last field being the 64-bit square sum at 396.
    const std::size_t accum = 348 + 404 * static_cast<std::size_t>(t);
    EXPECT_EQ(u32(c, accum + 384), answer[0][3 * t]) << "tile " << t << " cells";
    EXPECT_EQ(i64(c, accum + 388), answer[0][3 * t + 1]) << "tile " << t << " PDC sum";
    EXPECT_EQ(i64(c, accum + 396), answer[0][3 * t + 2]) << "tile " << t << " PDC square sum";
  }
  // Profiles from the first focus row of each cell row, two cell rows each.
  std::ostringstream corr;
  // The rows follow plane by plane, first all PDP values and then all PDC values. Here six low
  // bits are dropped, not the four of the tile sums.
  corr << "corr 16 -8 8 8 52 16 4 1 8";
  for (int plane = 0; plane < 2; ++plane)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) corr << ' ' << (u16(fpc, at(2 * y, x) + 2 * plane) >> 6);
  const auto records = oracle(corr.str());
  ASSERT_EQ(records.size(), 16u);
  for (std::size_t r = 0; r < 16; ++r) {
    // The correlation records start after room for 128 tile accumulators, although this frame uses
    // only eight. A record is 428 bytes: 51 sums of eight bytes up to 408, then the sum of A, its
    // square sum at 416 and the count at 424.
    const std::size_t record = 348 + 128 * 404 + 428 * r;
    // The shifts from -8 to 8 are 17, with three sums each, which makes 51 after the three leading
    // fields.
    ASSERT_EQ(records[r].size(), 3u + 51u);
    EXPECT_EQ(u32(c, record + 424), records[r][0]) << "record " << r << " n";
    EXPECT_EQ(i64(c, record + 408), records[r][1]) << "record " << r << " sum A";
    EXPECT_EQ(i64(c, record + 416), records[r][2]) << "record " << r << " sum A²";
    for (std::size_t k = 0; k < 51; ++k)
      EXPECT_EQ(i64(c, record + 8 * k), records[r][3 + k]) << "record " << r << " shift sums " << k;
  }
}

TEST(PdafEngine, ThePixelCheckCountsDisagreementsBeyondOneAndLogsAtMost21) {
  {
    // Layout 0's frame plants three; ±1 is agreement, +2 one more.
    PdafFrame f = pdafFrame(0);
    Lines log;
    ASSERT_TRUE(runOne(f, 3, &log).empty());
    // One line for each of the three planted disagreements, then the verdict. The verdict's 256
    // pixels are the region's 16 by 16.
    ASSERT_EQ(log.lines.size(), 4u) << log.all();
    EXPECT_EQ(log.lines.back(), "FAIL (AFE) [04x02] [+0320+0240, 0016x0016] 000256 PIXELS, 000003 ERRORS\n");
    EXPECT_NE(log.lines[0].find("----  #0000  (0016x0016+0005+0002) PDP/PDC"), std::string::npos) << log.lines[0];
    // A fresh, unprocessed frame serves as the reference for the comparison after the loop,
    // because f has already been through the engine.
    const auto before = pdafFrame(0).buffers[3];
    for (int delta : {1, -1, 2}) {
      PdafFrame g = pdafFrame(0);
      // The estimate sits above the low three bits of word 0, so one unit is 8: a delta of 2 adds
      // 16 to the raw word. The first record is not one of the planted errors, so its change is
      // counted separately.
      put16(g.buffers[1], 0, static_cast<std::uint16_t>(u16(g.buffers[1], 0) + delta * 8));
      Lines out;
      ASSERT_TRUE(runOne(g, 3, &out).empty());
      EXPECT_NE(out.lines.back().find(delta == 2 ? "000004 ERRORS" : "000003 ERRORS"), std::string::npos)
          << delta << ": " << out.lines.back();
    }
    // Only the accumulators are touched by a check.
    EXPECT_EQ(std::memcmp(before.data() + 490332, f.buffers[3].data() + 490332, 569064 - 490332), 0);
  }
  {
    PdafFrame f = pdafFrame(0);
    // Adding 40 moves an estimate by five units, well past the tolerance. The 25 changed cells and
    // the three planted ones give 28 errors, all of them counted although the detail lines stop at
    // 21.
    for (int cell = 0; cell < 25; ++cell) put16(f.buffers[1], 6 * cell, static_cast<std::uint16_t>(u16(f.buffers[1], 6 * cell) + 40));
    Lines log;
    ASSERT_TRUE(runOne(f, 3, &log).empty());
    ASSERT_EQ(log.lines.size(), 22u) << "21 detail lines and the verdict";
    EXPECT_NE(log.lines.back().find("FAIL"), std::string::npos);
    EXPECT_NE(log.lines.back().find("000028 ERRORS"), std::string::npos) << log.lines.back();
  }
  for (int layout : {1, 2}) {
    // The other layouts' estimates all agree: the check reads the same afe rows the firmware
    // wrote (type 1's interleaved horizontal and vertical rows, type 2's right records).
    PdafFrame f = pdafFrame(layout);
    // Word 16 chooses what a context does; 1 turns the frame's ordinary context into a pixel
    // check.
    pdafPut32(f.buffers[f.firstContext], 16, 1);
    Lines log;
    ASSERT_TRUE(runOne(f, f.firstContext, &log).empty()) << log.all();
    EXPECT_NE(log.all().find("PASS (AFE)"), std::string::npos) << layout << ": " << log.all();
  }
  {
    // Type 1 from cell row 2: its afe rows start at 2 and 7.
    PdafFrame f = pdafFrame(1);
    platform::Data& c = f.buffers[2];
    pdafPut32(c, 16, 1);
    // The three values have to move together. The data starts 2 × 144 bytes later, cellStartY
    // becomes 2 and the row count drops from 8 to 6. Each cell row covers two focus rows, so the
    // verdict shows 16 by 12, or 192 pixels.
    pdafPut32(c, 24, 16 + 2 * 144);  // the region's fpc starts two cell rows in
    pdafPut32(c, 24 + 24, 2);        // cellStartY
    pdafPut32(c, 116, 6);
    Lines log;
    ASSERT_TRUE(runOne(f, 2, &log).empty()) << log.all();
    EXPECT_NE(log.all().find("PASS (AFE) [04x02] [+0320+0240, 0016x0012] 000192 PIXELS, 000000 ERRORS"),
              std::string::npos)
        << log.all();
  }
}

TEST(PdafEngine, ProcessingTheSameContextTwiceCarriesItsStateOver) {
  PdafFrame once = pdafFrame(0);
  ASSERT_TRUE(runOne(once, 2).empty());
  // Level 1 starts from level 0 (its strengths were empty); the second run filters in
  // quarters: (old × 4 + current × 12) >> 4, with old set here to 100.
  int bin = -1;
  // Finds the first bin of level 0 in tile 0 that holds any strength, so the test does not depend
  // on where the frame's edge happens to fall.
  for (int b = 0; b < 14 && bin < 0; ++b)
    if (u32(once.buffers[2], 490336 + 56 + 4 * b) > 0) bin = b;
  // Without a filled bin the index would be -1 and the offsets below would point before the array.
  ASSERT_GE(bin, 0);
  const std::uint32_t current = u32(once.buffers[2], 490336 + 56 + 4 * bin);
  // A level takes 172 bytes, so this is the same bin one level up. With a current strength of 200,
  // say, the filter would give (400 + 2400) >> 4 = 175.
  pdafPut32(once.buffers[2], 490336 + 172 + 56 + 4 * bin, 100);
  ASSERT_TRUE(runOne(once, 2).empty());
  EXPECT_EQ(u32(once.buffers[2], 490336 + 172 + 56 + 4 * bin), (100 * 4 + current * 12) >> 4);

  // A new reference moves the stored phases: with the old value kept whole (16 sixteenths),
  // level 1's phases come back 2 lower for reference 100 → 102.
  PdafFrame f = pdafFrame(0);
  platform::Data& c = f.buffers[2];
  // 16 is the largest weight accepted; the rejection table shows 17 being refused. At that weight
  // the new measurement has no share, so a changed phase can come only from the new reference.
  pdafPut32(c, 284, 16);
  ASSERT_TRUE(runOne(f, 2).empty());
  // A full copy, because the second run works on the same context and overwrites the stored state.
  const platform::Data first = c;
  pdafPut32(c, 256, 102);
  ASSERT_TRUE(runOne(f, 2).empty());
  int moved = 0;
  for (int t = 0; t < 8; ++t)
    for (int b = 0; b < 14; ++b) {
      // The per-tile state begins at 490680, two 172-byte levels after 490336. Level 1 follows 128
      // tile slots of level 0. Within a slot the strengths start at 56 and the phases at 56 + 14 ×
      // 4 = 112.
      const std::size_t at = 490680 + 172 * (128 + static_cast<std::size_t>(t));
      // A bin without strength has no phase to move and is left out.
      if (u32(first, at + 56 + 4 * b) == 0) continue;
      EXPECT_EQ(static_cast<std::int32_t>(u32(c, at + 112 + 4 * b)), static_cast<std::int32_t>(u32(first, at + 112 + 4 * b)) - 2);
      ++moved;
    }
  // If all bins were empty the loop would compare nothing, and the test would pass without having
  // shown anything.
  EXPECT_GT(moved, 0);
  EXPECT_EQ(u32(c, 547000), 102u);
}

TEST(PdafEngine, CorrelationArithmetic) {
  const std::uint16_t two[] = {0, 8};
  // Two samples become 4 × (2 - 1) + 1 = 5: three values are put between neighbours and nothing is
  // added after the last one. From 0 to 8 the step is 2.
  std::uint16_t up[5] = {};
  detail::CorrProfileUpSample4x(2, two, up);
  EXPECT_EQ(std::vector<int>(up, up + 5), (std::vector<int>{0, 2, 4, 6, 8}));

  // Sums of a profile against itself moved by `shift` samples, over whole periods (32
  // samples), so the scores on either side of the best are equal.
  auto sums = [](const std::vector<int>& a, int shift) {
    // Entry e compares the profile with itself at an offset of shift + e - 8, so entry 8 is the
    // unshifted position. With i from 16 to 47 and shifts up to 8 either way, the index runs from
    // 0 to 63 and just fits the 64 samples.
    detail::CorrSum s;
    for (int i = 16; i < 48; ++i) {
      s.n += 1;
      s.sumA += a[i];
      s.sumA2 += a[i] * a[i];
      for (int e = 0; e < 17; ++e) {
        const int b = a[i + shift + e - 8];
        s.entries[e][0] += b;
        s.entries[e][1] += b * a[i];
        s.entries[e][2] += b * b;
      }
    }
    return s;
  };
  std::vector<int> wave;
  // The two waves have periods of 32 and 16 samples, so both fit whole into the 32 summed ones.
  // The offset of 300 exceeds the combined amplitude of 260, which keeps the values positive.
  for (int i = 0; i < 64; ++i) wave.push_back(300 + static_cast<int>(std::lround(200 * std::sin(i * M_PI / 16) + 60 * std::cos(i * M_PI / 8 + 1))));
  struct Case {
    // A profile moved by 8 matches itself where 8 + e - 8 = 0, at entry 0, and the phase comes out
    // as 16. Moved by -8 it matches at entry 16 and gives -16, so one entry is worth two units of
    // phase. At either end a neighbour is missing, and the entry is taken as it is. The flat
    // profile has no variance to divide by and must give 0 and not NaN.
    const char* what;
    std::vector<int> profile;
    int shift;
    float phase, confidence;
  } cases[] = {
      {"identical profiles", wave, 0, 0.0f, 1.0f},
      {"the best score at entry 0 is not interpolated", wave, 8, 16.0f, 1.0f},
      {"the best score at entry 16", wave, -8, -16.0f, 1.0f},
      {"a flat profile has no phase", std::vector<int>(64, 300), 0, 0.0f, 0.0f},
  };
  for (const auto& c : cases) {
    // Neither value is an expected result, so an output that the function leaves unwritten fails
    // the comparison.
    float phase = -99, confidence = -99;
    detail::CorrGetPhaseChunk(sums(c.profile, c.shift), phase, confidence);
    EXPECT_NEAR(phase, c.phase, 1e-3) << c.what;
    EXPECT_NEAR(confidence, c.confidence, 1e-3) << c.what;
  }
}

TEST(PdafEngine, ARegionWithoutCellsIsDoneWithoutWalkingItsRowCount) {
  // No buffer bounds the row count of a region whose inputs take no cells: a count near
  // 2^32 gives what a count of 8 gives, without a walk over every row.
  for (int layout = 0; layout < 3; ++layout) {
    const PdafFrame frame = pdafFrame(layout);
    for (std::size_t k = frame.firstContext; k < frame.buffers.size(); ++k) {
      // Works on its own copy of the frame, so the two calls differ in the row count alone.
      const auto empty = [&](std::uint32_t rows) {
        PdafFrame f = frame;
        auto& c = f.buffers[k];
        // The context holds two input windows, at 24 and 68. Both are emptied by moving cellEndX
        // to cellStartX, and the region's cell count at 112 is set to 0 to agree with them;
        // otherwise the context would be rejected.
        for (std::size_t window : {24u, 68u}) pdafPut32(c, window + 28, u32(c, window + 20));  // cellEndX = cellStartX
        pdafPut32(c, 112, 0);
        pdafPut32(c, 116, rows);
        pdafPut32(c, 128, 0xFFFFFFFFu);  // one tile row
        pdafPut32(c, 332, 0);            // no correlation
        const std::string rejected = runOne(f, k);
        // The prefix makes a rejection recognisable, since a digest is made of hex digits only.
        return rejected.empty() ? digest(c) : "rejected: " + rejected;
      };
      const std::string few = empty(8);
      // Checked first, because two identical rejections would satisfy the comparison below. A walk
      // over 2^32 rows would show as a test that takes very long, not as a wrong digest.
      EXPECT_EQ(few.find("rejected"), std::string::npos) << few;
      EXPECT_EQ(empty(0xFFFFFFFFu), few) << "layout " << layout << " context " << k;
    }
  }
}

TEST(PdafEngine, ContextsBreakingAConditionAreRejected) {
  // Each row changes a valid frame just enough to break the named condition, and the text must
  // match the engine's letter by letter. For the tiles, 16 × 9 = 144 exceeds the 128 slots, and a
  // grid of 12 × 11 = 132 leaves a negative number unused. Three rows expect "false", the text for
  // a selector value the engine does not know.
  struct Case {
    const char* condition;
    std::function<void(PdafFrame&)> change;
  } cases[] = {
      {"(pContext->geometry.tile.endX - pContext->geometry.tile.startX) * (pContext->geometry.tile.endY - "
       "pContext->geometry.tile.startY) <= NTILES",
       [](PdafFrame& f) { put16(f.buffers[2], 140, 16), put16(f.buffers[2], 142, 9); }},
      {"unusedTileCount >= 0", [](PdafFrame& f) { put16(f.buffers[2], 132, 12), put16(f.buffers[2], 134, 11); }},
      {"pContext->params.flow.iirs [0] == 0", [](PdafFrame& f) { pdafPut32(f.buffers[2], 280, 1); }},
      {"pContext->params.flow.levels[0] == 1", [](PdafFrame& f) { pdafPut32(f.buffers[2], 288, 2); }},
      {"iir <= (1 << IIRSHIFT)", [](PdafFrame& f) { pdafPut32(f.buffers[2], 284, 17); }},
      {"shiftmin < 0", [](PdafFrame& f) { pdafPut32(f.buffers[2], 336, 0); }},
      {"shiftmax > 0", [](PdafFrame& f) { pdafPut32(f.buffers[2], 340, 0); }},
      // The span of the most negative shift does not fit the condition's 32 bits.
      {"shiftmax - shiftmin <= 16", [](PdafFrame& f) { pdafPut32(f.buffers[2], 336, 0x80000000u); }},
      {"false", [](PdafFrame& f) { pdafPut32(f.buffers[2], 20, 3); }},
      {"false", [](PdafFrame& f) { pdafPut32(f.buffers[2], 16, 2); }},
      {"false", [](PdafFrame& f) { pdafPut32(f.buffers[2], 12, 2); }},
      {"(cellCountXH == 0) || (cellCountXH == (signed)geometry.roi.cellCountX)",
       [](PdafFrame& f) { pdafPut32(f.buffers[2], 112, 15); }},
      {"geometry.initV == -1", [](PdafFrame& f) { pdafPut32(f.buffers[2], 64, 0); }},
      {"geometry.initH == 0 || geometry.initH == 1", [](PdafFrame& f) { pdafPut32(f.buffers[2], 60, 2); }},
      {"input.fpcStrides[1] > 0", [](PdafFrame& f) { pdafPut32(f.buffers[2], 32, 1); }},
      {"inputs[k].cellCountY == (signed)geometry.roi.cellCountY", [](PdafFrame& f) { pdafPut32(f.buffers[2], 116, 7); }},
      {"pContext->params.flow.shift >= 0", [](PdafFrame& f) { f.buffers[2][272] = 0xFF; }},
      // Outside input: every extent is checked against its buffer before it is read.
      {"fpc row inside its buffer", [](PdafFrame& f) { f.buffers[0].resize(f.buffers[0].size() - 34); }},
      {"afe row inside its buffer", [](PdafFrame& f) { f.buffers[1].resize(f.buffers[1].size() - 1); }},
      {"fpc row inside its buffer", [](PdafFrame& f) { pdafPut32(f.buffers[2], 24, 0xFFFFFFF0u); }},
      {"the tile rectangle covers the region", [](PdafFrame& f) { pdafPut32(f.buffers[2], 124, 2); }},
      {"the tile rectangle lies in the tile grid", [](PdafFrame& f) { put16(f.buffers[2], 136, 1), put16(f.buffers[2], 140, 5); }},
      {"offset <= pContext->memoryByteSize", [](PdafFrame& f) { pdafPut32(f.buffers[2], 569064 + 24, 4000); }},
      {"scratch size holds every profile", [](PdafFrame& f) { pdafPut32(f.buffers[2], 569064 + 4, 96); }},
      {"chunks and shifts inside the up-sampled profiles", [](PdafFrame& f) { pdafPut32(f.buffers[2], 184, 4); }},
      {"chunks and shifts inside the up-sampled profiles",
       [](PdafFrame& f) { pdafPut32(f.buffers[2], 188, 70), pdafPut32(f.buffers[2], 192, 20); }},
      {"chunkCount * profileCount <= 512", [](PdafFrame& f) { pdafPut32(f.buffers[2], 196, 200); }},
      {"pidx==geometry.corr[0].profileCount", [](PdafFrame& f) { pdafPut32(f.buffers[2], 168, 3); }},
      {"geometry.roi.cellCountX==geometry.corr[0].profileSize", [](PdafFrame& f) { pdafPut32(f.buffers[2], 172, 15); }},
      {"pContext->memoryByteSize fits the context buffer", [](PdafFrame& f) { pdafPut32(f.buffers[2], 569160, 4097); }},
  };
  for (const auto& c : cases) {
    // A new frame for each row, so that changes do not add up and an earlier broken condition
    // cannot hide a later one.
    PdafFrame f = pdafFrame(0);
    // Runs before runOne() takes its views, because some rows shorten a buffer and a view made
    // earlier would keep the old size.
    c.change(f);
    Lines log;
    EXPECT_EQ(runOne(f, 2, &log), c.condition);
    // Exactly one line: processing stops at the first broken condition, and the logged text is the
    // returned one.
    EXPECT_EQ(log.lines, std::vector<std::string>{c.condition});
  }
  // A 16 × 8 rectangle is the largest accepted.
  PdafFrame f = pdafFrame(0);
  // The grid at 132 and 134 grows together with the rectangle at 140 and 142, since the rectangle
  // must lie inside it. 16 × 8 = 128 uses every slot.
  put16(f.buffers[2], 132, 16), put16(f.buffers[2], 134, 8), put16(f.buffers[2], 140, 16), put16(f.buffers[2], 142, 8);
  EXPECT_EQ(runOne(f, 2), "");
  // Null buffers are refused by the entry points; the multi-context forms go on after a rejection.
  Lines log;
  EXPECT_FALSE(PixelEngine::Process1({}, view(f.buffers[1]), view(f.buffers[2]), &log));
  EXPECT_EQ(log.lines, std::vector<std::string>{"fpc[0] != nullptr"});
  PdafFrame two = pdafFrame(0);
  // Only the first context is spoiled. Context 3 is the pixel check, so its verdict must be the
  // last line logged, while the return value still reports the rejection.
  pdafPut32(two.buffers[2], 20, 3);
  EXPECT_FALSE(run(two, &log));
  EXPECT_NE(log.lines.back().find("ERRORS"), std::string::npos) << "the second context still ran";
}

}  // namespace
}  // namespace pdaf_engine_test
}  // namespace PDAF
