// The raw Bayer view against numpy's packing of RAW10, RAW12 and RAW14 rows, and the
// adaptive lens shading on synthetic raw frames: the temperature of the light whose red
// fall-off they carry, the scheduling waits, and the frames it must not analyse.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "daemons/camera-isp/device/J58ISPImageCompensator.h"
#include "daemons/camera-isp/device/J58ISPLensShading.h"

namespace {

using namespace J58ISP;

// Writes the program into the caller's directory, runs it and returns what it printed. Standard
// error is merged in, so a Python traceback shows up in the failure message. A pipe that cannot be
// opened counts as status -1 and fails the test as well.
std::string oracle(const std::string& program, const std::filesystem::path& work) {
  const auto script = work / "oracle.py";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // script before Python opens it.
  std::ofstream(script) << program;
  FILE* pipe = ::popen(("/usr/bin/python3 " + script.string() + " 2>&1").c_str(), "r");
  std::string output;
  char line[4096];
  while (pipe && std::fgets(line, sizeof(line), pipe)) output += line;
  const int status = pipe ? ::pclose(pipe) : -1;
  EXPECT_EQ(status, 0) << "the oracle needs python3-numpy (scripts/bootstrap):\n" << output;
  return output;
}

TEST(BayerArrayTest, AveragesShiftEachSampleOrTheSumAndWindowsStayInside) {
  // 2 x 2 quads; site 0 holds 15, 16, 31, 32.
  std::uint16_t samples[16] = {15, 0, 16, 0, 0, 0, 0, 0, 31, 0, 32, 0, 0, 0, 0, 0};
  // Rows are 4 samples apart and the last argument is a shift of 4 bits.
  BayerArray view(samples, 4, 2, 2, 4);
  // Each sample is shifted before the sum: 0 + 1 + 1 + 2 = 4, over 4 quads gives 1.
  EXPECT_FLOAT_EQ(view.Average(BayerArray::kTopLeft), 1.0f);
  float tl, tr, bl, br;
  view.Average(tl, tr, bl, br);
  // Here the sum is shifted instead: 15 + 16 + 31 + 32 = 94, 94 >> 4 = 5, and 5 / 4 = 1.25.
  EXPECT_FLOAT_EQ(tl, 1.25f);
  EXPECT_FLOAT_EQ(br, 0.0f);
  std::vector<std::uint16_t> big(10 * 10, 1);
  BayerArray five(big.data(), 10, 5, 5, 0);
  BayerArray out(samples, 4, 2, 2, 4);
  // With true as the last argument the window must fit: it would start at quad 2 and reach 2 + 4 =
  // 6 of only 5. With false the same window is taken at its full width.
  EXPECT_FALSE(five.DefineSubBayerArray(2, 2, 4, 4, out, true));
  EXPECT_EQ(out.width(), 2u) << "left as it was";
  EXPECT_TRUE(five.DefineSubBayerArray(2, 2, 4, 4, out, false));
  EXPECT_EQ(out.width(), 4u);
  EXPECT_FALSE(five.DefineSubBayerArray(-1, 0, 1, 1, out, true));
  // An empty view averages to 0 instead of dividing by its zero count of quads.
  EXPECT_FLOAT_EQ(BayerArray().Average(BayerArray::kTopLeft), 0.0f);
}

TEST(BayerArrayTest, PackedPixelsEqualNumpysRaw10Raw12AndRaw14Packing) {
  // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
  char dir[] = "/tmp/bayer-oracle-XXXXXX";
  const std::filesystem::path work = ::mkdtemp(dir);
  // Three rows of 40 pixels per depth; rows padded to an odd length so a row's start is
  // not a multiple of 4.
  const std::string output = oracle(R"(
import numpy as np
rng = np.random.default_rng(7)
for bits, group, size in ((10, 4, 5), (12, 2, 3), (14, 4, 7)):
    values = rng.integers(0, 1 << bits, size=(3, 40), dtype=np.int64)
    rows = []
    for row in values:
        g = row.reshape(-1, group)
        high = (g >> (bits - 8)).astype(np.uint8)
        low = g & ((1 << (bits - 8)) - 1)
        if bits == 10:
            tail = (low[:, 0] | low[:, 1] << 2 | low[:, 2] << 4 | low[:, 3] << 6).astype(np.uint8)[:, None]
        elif bits == 12:
            tail = (low[:, 0] | low[:, 1] << 4).astype(np.uint8)[:, None]
        else:
            packed = low[:, 0] | low[:, 1] << 6 | low[:, 2] << 12 | low[:, 3] << 18
            tail = np.stack([packed & 255, packed >> 8 & 255, packed >> 16 & 255], axis=1).astype(np.uint8)
        body = np.concatenate([high, tail], axis=1).ravel()
        rows.append(np.concatenate([body, np.zeros(3, np.uint8)]))
    print(bits, len(rows[0]), ' '.join(str(b) for r in rows for b in r), ' '.join(str(v) for v in values.ravel()))
)",
                                    work);
  std::filesystem::remove_all(work);
  std::istringstream lines(output);
  std::string line;
  int depths = 0;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    int bits = 0;
    std::size_t rowBytes = 0;
    in >> bits >> rowBytes;
    // The 8 zero bytes after the last row keep a load wider than a byte inside the buffer at the
    // final pixels.
    std::vector<std::uint8_t> bytes(3 * rowBytes + 8, 0);
    for (std::size_t i = 0; i < 3 * rowBytes; ++i) {
      // Read through an int, because extracting into a uint8_t would take one character, not a
      // number.
      int b;
      in >> b;
      bytes[i] = static_cast<std::uint8_t>(b);
    }
    ASSERT_NE(rowBytes % 4, 0u) << "the rows start off a multiple of 4";
    // The view's own size, stride and shift can stay 0: GetPackedPixel is given the depth and the
    // row length with each call.
    BayerArray view(reinterpret_cast<const std::uint16_t*>(bytes.data()), 0, 0, 0, 0);
    for (std::uint64_t y = 0; y < 3; ++y) {
      for (std::uint64_t x = 0; x < 40; ++x) {
        int expected;
        in >> expected;
        ASSERT_EQ(view.GetPackedPixel(x, y, static_cast<std::uint16_t>(bits), rowBytes), expected) << bits << " bits, " << x << ", " << y;
      }
    }
    ++depths;
  }
  // Without this count an oracle that printed nothing would skip the loop and pass.
  EXPECT_EQ(depths, 3) << output;
  std::uint8_t some[16] = {1, 2, 3};
  const BayerArray view(reinterpret_cast<const std::uint16_t*>(some), 0, 0, 0, 0);
  // A depth other than the three packed ones reads as 0, even though the first byte here is 1.
  EXPECT_EQ(view.GetPackedPixel(0, 0, 8, 16), 0);
  EXPECT_EQ(view.GetPackedPixel(0, 0, 16, 16), 0);
}

// A record with the metadata the analysis reads, and a BGGR raw frame of the sensor
// (1344 x 1008, 10 bits over a black level of 64) whose red carries the fall-off of a light.
struct Fixture {
  // The record starts out all zero; the constructor fills in only the fields the tests depend on,
  // and a test overwrites single fields through put before it builds its metadata.
  std::vector<std::uint8_t> record = std::vector<std::uint8_t>(8192, 0);
  platform::Data setfile = J58ISPDefaultSetfile(0x0164, 1344, 1008);
  // Points into setfile's own storage, so setfile must not be resized, and a copied Fixture would
  // still point into the original.
  const std::uint8_t* lsc = nullptr;
  std::size_t lscLength = 0;
  std::vector<std::uint16_t> raw;

  template <typename T>
  void put(std::size_t at, T value) {
    // A byte copy, so a field may sit at any offset whatever the alignment of T.
    std::memcpy(record.data() + at, &value, sizeof(T));
  }
  Fixture() {
    put<std::uint16_t>(0, 1908);
    put<std::uint32_t>(16, 5);
    // Where the record's sections begin. The puts below add a field's offset to one of these: 256,
    // 1024 or 5120.
    const std::uint32_t offsets[5] = {256, 0, 1024, 1536, 5120};
    for (int i = 0; i < 5; ++i) put<std::uint32_t>(20 + 4 * i, offsets[i]);
    put<std::uint32_t>(256 + 0x10, 2);
    put<std::uint32_t>(256 + 0x30, 7680);
    put<std::uint8_t>(256 + 0x2d, 10);
    put<std::int16_t>(256 + 0x44, 1);
    put<std::int16_t>(256 + 0x46, 1);
    put<std::uint32_t>(256 + 0x178, 64);
    put<std::uint32_t>(1024 + 0x24, 320);
    // Nonzero means the white balance has settled; the scheduling test clears it to make the
    // balance move.
    put<std::uint16_t>(5120 + 0x4, 1);
    for (int i = 0; i < 3; ++i) put<std::uint16_t>(5120 + 0xc + 2 * i, 4096);
    std::uint32_t at = 20;
    lsc = setfile.data() + at + 4;
    // Copies 4 bytes into an 8-byte size. That gives the right value because lscLength starts at 0
    // and the low half comes first on a little-endian machine. The data itself begins right after
    // the length.
    std::memcpy(&lscLength, setfile.data() + at, 4);
  }
  // Fills raw with a smooth scene whose red sites are darkened by the fall-off that the shared
  // table gives for this temperature. A test calls it before analyzeWith, which reads raw.
  void shade(double temperature, std::size_t width = 1344, std::size_t height = 1008) {
    ALSParameters p;
    float c[5];
    p.Interpolate_kTable(c, static_cast<float>(temperature));
    raw.assign(width * height, 0);
    for (std::size_t qy = 0; qy < height / 2; ++qy) {
      for (std::size_t qx = 0; qx < width / 2; ++qx) {
        const double lum = 300 + 120 * std::sin(qx / 37.0) * std::cos(qy / 29.0);
        // Distance in quads from (336, 252), the centre of the full 672 x 504 quad frame. The
        // centre stays there for other sizes too.
        const double d = std::hypot(static_cast<double>(qx) - 336.0, static_cast<double>(qy) - 252.0), A = d * d;
        // The gain polynomial with its highest power first: c[0]·d⁴ + c[1]·d³ + c[2]·d² + c[3]·d +
        // c[4].
        const double P = c[4] + c[3] * d + c[2] * A + c[1] * d * A + c[0] * A * A;
        // A hash of the position gives repeatable noise from 0 to 7; each site of the quad takes
        // its three bits from a different byte.
        const unsigned noise = static_cast<unsigned>((qx * 73856093u) ^ (qy * 19349663u));
        raw[2 * qy * width + 2 * qx] = static_cast<std::uint16_t>(64 + lum + (noise & 7));
        raw[2 * qy * width + 2 * qx + 1] = static_cast<std::uint16_t>(64 + lum + (noise >> 8 & 7));
        raw[(2 * qy + 1) * width + 2 * qx] = static_cast<std::uint16_t>(64 + lum + (noise >> 16 & 7));
        // Red is divided by the gain, so multiplying by P would flatten it again. The clamp keeps
        // the sample within 10 bits where P is small.
        raw[(2 * qy + 1) * width + 2 * qx + 1] = static_cast<std::uint16_t>(std::clamp(64 + lum / P + (noise >> 24 & 7), 0.0, 1023.0));
      }
    }
  }
};

class AdaptiveLensShadingTest : public ::testing::Test {
 protected:
  float analyzeWith(AdaptiveLensShading& als, int algorithm, std::size_t width, std::size_t height);
  Fixture f_;
};

// compensate() sends its commands to a device; the analysis alone takes the record first.
float AdaptiveLensShadingTest::analyzeWith(AdaptiveLensShading& als, int algorithm, std::size_t width, std::size_t height) {
  // Built afresh on each call, so it reflects every put the test has made so far.
  J58ISPFrameMetadata m(f_.record.data(), f_.record.size());
  als.setRecordForAnalysis(f_.lsc, f_.lscLength);
  // The samples are 16 bits wide, so a row takes width * 2 bytes.
  return als.analyze(algorithm, reinterpret_cast<const std::uint8_t*>(f_.raw.data()), width, height, width * 2, m);
}

TEST_F(AdaptiveLensShadingTest, TheAnalysisFindsTheLightWhoseFalloffTheRawFrameCarries) {
  struct Case {
    double light;
    int algorithm;
    float expected;
  };
  // The results are compared exactly. A 2856 K light has to come out as 3000, not as its own
  // temperature.
  const Case cases[] = {{6500, 2, 6500}, {2856, 2, 3000}, {4000, 1, 4000}, {7500, 1, 7500}};
  for (const Case& c : cases) {
    f_.shade(c.light);
    // A new object per case, so no earlier result can influence the next.
    AdaptiveLensShading als;
    EXPECT_EQ(analyzeWith(als, c.algorithm, 1344, 1008), c.expected) << c.light << " K, algorithm " << c.algorithm;
    EXPECT_GE(als.usableCount(), 80u);
  }
}

TEST_F(AdaptiveLensShadingTest, BrightScenesCapTheTemperatureAndUnusableFramesGiveNone) {
  f_.shade(6500);
  // The same 6500 K frame as in the test above; only this record field rises, from 320 to 25000,
  // and the answer drops to 4500.
  f_.put<std::uint32_t>(1024 + 0x24, 25000);
  AdaptiveLensShading bright;
  EXPECT_EQ(analyzeWith(bright, 2, 1344, 1008), 4500);
  // Put back, so the next check can fail for its own reason only.
  f_.put<std::uint32_t>(1024 + 0x24, 320);
  // A raw frame of 8 bits claimed with 10 linear bits: a negative shift, no analysis.
  f_.put<std::int16_t>(256 + 0x44, 0);
  AdaptiveLensShading shallow;
  EXPECT_EQ(analyzeWith(shallow, 2, 1344, 1008), -1);
  f_.put<std::int16_t>(256 + 0x44, 1);
  // A quarter-size frame leaves fewer than 80 grid points inside it.
  f_.shade(6500, 672, 504);
  AdaptiveLensShading small;
  EXPECT_EQ(analyzeWith(small, 2, 672, 504), -1);
  EXPECT_LT(small.usableCount(), 80u);
  AdaptiveLensShading none;
  EXPECT_EQ(analyzeWith(none, 4, 672, 504), -1) << "no such algorithm";
}

TEST_F(AdaptiveLensShadingTest, SchedulingAnalysesTheFirstFrameAndWaitsForAMovingWhiteBalance) {
  for (std::uint32_t rate : {7680u, 15360u}) {
    f_.put<std::uint32_t>(256 + 0x30, rate);
    J58ISPFrameMetadata stable(f_.record.data(), f_.record.size());
    AdaptiveLensShading als;
    EXPECT_TRUE(als.nextState(stable)) << "the first frame";
    EXPECT_TRUE(als.nextState(stable));
    // From here on the white balance counts as moving, and metadata built afterwards carries that.
    f_.put<std::uint16_t>(5120 + 0x4, 0);
    J58ISPFrameMetadata moving(f_.record.data(), f_.record.size());
    EXPECT_FALSE(als.nextState(moving));
    EXPECT_EQ(als.state(), 2);
    EXPECT_EQ(als.retryCountdown(), rate == 7680 ? 2 : 4);
    // Counts the further refusals after the one above. At the rate of 7680 two more frames are
    // refused and the third is analysed although the balance still moves; at 15360 it takes four.
    int waited = 0;
    while (!als.nextState(moving)) ++waited;
    EXPECT_EQ(waited, rate == 7680 ? 2 : 4);
    // Settled again, as the next rate's stable metadata needs it.
    f_.put<std::uint16_t>(5120 + 0x4, 1);
  }
  // Flash, bracketing and other context modes are neither analysed nor counted.
  f_.put<std::uint8_t>(256 + 0x2a, 1);
  J58ISPFrameMetadata flash(f_.record.data(), f_.record.size());
  AdaptiveLensShading als;
  EXPECT_FALSE(als.shouldCompensate(flash));
  // Still the starting state: the refused frame left no trace in the scheduling.
  EXPECT_EQ(als.state(), 0);
}

TEST(ALSParametersTest, EveryAnalysisReadsTheParametersMainMadeAndNoneIsLeftWithout) {
  {
    // The parameters this object falls back on must not become the shared ones, or the set made
    // below would be refused as a second one.
    AdaptiveLensShading early;
    ASSERT_NE(early.parameters(), nullptr) << "an analysis made before main set them must not read through nothing";
    EXPECT_EQ(early.parameters()->sMin, ALSParameters{}.sMin);
  }
  auto made = std::make_shared<ALSParameters>();
  // The shared set holds for the whole process, so no other test in this program may call
  // setShared before this one.
  ALSParameters::setShared(made);
  AdaptiveLensShading first, second;
  EXPECT_EQ(first.parameters(), made);
  EXPECT_EQ(second.parameters(), made) << "the firmware's tables one capture reads must be the ones every capture uses";
  ALSParameters::setShared(std::make_shared<ALSParameters>());
  EXPECT_EQ(ALSParameters::shared(), made) << "a second set must not replace the first";
}

TEST(ALSParametersTest, AMiddleTemperatureUsesTheMeanOfItsNeighbours) {
  ALSParameters p;
  float at5000[5];
  p.Interpolate_kTable(at5000, 5000);
  // 5000 lies between the temperatures of rows 1 and 2, and each of the five coefficients is
  // averaged on its own.
  for (int j = 0; j < 5; ++j) EXPECT_FLOAT_EQ(at5000[j], (p.kTable[1][j] + p.kTable[2][j]) / 2) << j;
  float below[5], above[5];
  p.Interpolate_kTable(below, 1000);
  p.Interpolate_kTable(above, 9000);
  // Temperatures outside the table take the end row, 0 or 3, and are not extrapolated.
  EXPECT_FLOAT_EQ(below[0], p.kTable[0][0]);
  EXPECT_FLOAT_EQ(above[2], p.kTable[3][2]);
}

}  // namespace
