// Table lookups and the radial undistortion: linear interpolation against scipy's
// (tests/gmc_oracle.py) over uniform and uneven tables, searches of both kinds, and the
// stated cases of the nearest and cubic kernels.
#include <gtest/gtest.h>

#include "daemons/camera-isp/tests/GmcOracle.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "daemons/camera-isp/GMC/GMC_Standalone/GMC_Controller.h"
#include "daemons/camera-isp/GMC/MathLibs/MathUtils/Interp.h"

namespace GMC {
namespace {

using GMC::testing::oracle;

// Builds a one-row table whose length is that of the list, so tables and queries can be written
// inline.
MatrixNxPts<1> row(std::initializer_list<double> values) {
  MatrixNxPts<1> m(static_cast<std::uint32_t>(values.size()));
  std::uint32_t i = 0;
  for (double v : values) m(0, i++) = v;
  return m;
}

TEST(InterpolationTest, LinearLookupsMatchScipyInsideAndBeyondTheTable) {
  std::mt19937 random(12);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  struct Table {
    MatrixNxPts<1> x, v;
    bool uniform;
  };
  std::vector<Table> tables;
  // Two entries make the shortest table, with a single segment; 100 and 101 cover an even and an
  // odd length for the search.
  for (std::uint32_t L : {2u, 5u, 100u, 101u, 256u}) {
    for (bool uniform : {true, false}) {
      Table t{MatrixNxPts<1>(L), MatrixNxPts<1>(L), uniform};
      double x = -1.0;
      for (std::uint32_t i = 0; i < L; ++i) {
        // The even step 0.25 is exact in binary, so those tables carry no rounding in x. The
        // uneven steps are at least 0.05, which keeps x strictly ascending and every segment wider
        // than zero.
        x += uniform ? 0.25 : 0.05 + u(random);
        t.x(0, i) = x;
        t.v(0, i) = std::sin(x) * 10 + u(random);
      }
      tables.push_back(t);
    }
  }
  std::ostringstream cases;
  cases.precision(17);
  std::vector<MatrixNxPts<1>> queries;
  for (const auto& t : tables) {
    const double lo = t.x(0, 0), hi = t.x(0, t.x.Cols() - 1);
    MatrixNxPts<1> q(40);
    // Queries run from 1 below the table to 1 above it, so both extrapolations are exercised. The
    // first three are then replaced by exact table entries, where a search could pick either
    // neighbouring segment.
    for (std::uint32_t i = 0; i < 40; ++i) q(0, i) = lo - 1.0 + (hi - lo + 2.0) * u(random);
    q(0, 0) = lo;
    q(0, 1) = hi;
    q(0, 2) = t.x(0, t.x.Cols() / 2);
    queries.push_back(q);
    cases << "interp " << t.x.Cols() << " 40";
    for (std::uint32_t i = 0; i < t.x.Cols(); ++i) cases << ' ' << t.x(0, i);
    for (std::uint32_t i = 0; i < t.x.Cols(); ++i) cases << ' ' << t.v(0, i);
    for (std::uint32_t i = 0; i < 40; ++i) cases << ' ' << q(0, i);
    cases << '\n';
  }
  const auto expected = oracle(cases.str());
  ASSERT_EQ(expected.size(), tables.size());
  for (std::size_t c = 0; c < tables.size(); ++c) {
    MatrixNxPts<1> out;
    Algo::Interp1WithExtrap(tables[c].x, tables[c].v, queries[c], MathLibs::Linear, &out, tables[c].uniform);
    for (std::uint32_t i = 0; i < 40; ++i) EXPECT_NEAR(out(0, i), expected[c][i], 1e-9) << "table " << c << " query " << i;
    // The sorted variant gives the same values for ascending queries.
    MatrixNxPts<1> sorted = queries[c], sortedOut;
    sorted.SortInplace();
    // Sorting moves the queries away from the oracle's order, so this result is compared with the
    // general routine on the same sorted queries instead. The table is passed there as not
    // uniform, even when it is.
    Interp1SortedWithExtrap(LinearInterpolator{}, tables[c].x, tables[c].v, sorted, &sortedOut);
    MatrixNxPts<1> direct;
    Algo::Interp1WithExtrap(tables[c].x, tables[c].v, sorted, MathLibs::Linear, &direct, false);
    for (std::uint32_t i = 0; i < 40; ++i) EXPECT_NEAR(sortedOut(0, i), direct(0, i), 1e-12) << c;
  }
}

TEST(InterpolationTest, StatedCases) {
  MatrixNxPts<1> out;
  // The last segment's slope carries on: 20 + 10 · (3 − 2) = 30.
  Algo::Interp1WithExtrap(row({0, 1, 2}), row({0, 10, 20}), row({3}), MathLibs::Linear, &out, false);
  EXPECT_DOUBLE_EQ(out(0, 0), 30.0);
  Algo::Interp1WithExtrap(row({0, 1, 2}), row({0, 10, 20}), row({-1, 3}), MathLibs::Linear, &out, true);
  EXPECT_DOUBLE_EQ(out(0, 0), -10.0);
  Algo::Interp1WithExtrap(row({0, 1}), row({5, 7}), row({0.5, 0.49, 5}), MathLibs::Nearest, &out, false);
  EXPECT_EQ(out(0, 0), 7.0) << "ties go up";
  EXPECT_EQ(out(0, 1), 5.0);
  EXPECT_EQ(out(0, 2), 7.0);
  // Cubic on a straight line reproduces it, also beyond the ends.
  Algo::Interp1WithExtrap(row({0, 1, 2, 3, 4}), row({1, 3, 5, 7, 9}), row({-1, 0.5, 2.25, 3.9, 6}), MathLibs::Cubic, &out,
                          true);
  const double line[] = {-1, 2, 5.5, 8.8, 13};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(out(0, i), line[i], 1e-12) << i;
  // x = (0, 1, 3), v = x at q = 2: t = 0.5 in the second segment.
  Algo::Interp1WithExtrap(row({0, 1, 3}), row({0, 1, 3}), row({2, 2}), MathLibs::Cubic, &out, false);
  // The point past the end is extended in a line, 2 · 3 − 1 = 5. At t = 0.5 the kernel gives (−0 +
  // 9 · 1 + 9 · 3 − 5) / 16 = 1.9375, not 2, because it ignores the uneven spacing.
  EXPECT_DOUBLE_EQ(out(0, 0), 1.9375);  // p = (0, 1, 3, 5)
  // Searches: entry 40 found at 40 in 100 and in 101 entries.
  for (std::uint32_t L : {100u, 101u}) {
    MatrixNxPts<1> x(L);
    for (std::uint32_t i = 0; i < L; ++i) x(0, i) = i * 2.0;
    std::uint32_t index = 0;
    Algo::BinSearchNearestLowest(x, 0, 80.0, &index);
    EXPECT_EQ(index, 40u) << L;
    // 81 lies between entries 40 (80) and 41 (82); the lower one is the answer.
    Algo::BinSearchNearestLowest(x, 0, 81.0, &index);
    EXPECT_EQ(index, 40u) << L;
  }
}

TEST(InterpolationTest, UndistortionKeepsThePrincipalPointAndCopiesWhenOff) {
  _GMC_Params params;
  // Principal point over pitch gives pixels: 0.64 / 0.002 = 320 and 0.48 / 0.002 = 240. The test
  // does not switch undistortion on, so the first call relies on that being the default.
  params.asmPixelPitch = params.opPixelPitch = 0.002;
  params.asmPrincipalX = params.opPrincipalX = 0.64;
  params.asmPrincipalY = params.opPrincipalY = 0.48;
  params.distortionTable.Resize(256);
  for (std::uint32_t i = 0; i < 256; ++i) {
    params.distortionTable(0, i) = i * 0.004;         // mapped radii
    params.distortionTable(1, i) = i * 0.004 * 1.01;  // looked-up radii: 1 % barrel
  }
  MatrixNxPts<2> p(2);
  p(0, 0) = 320, p(1, 0) = 240;  // the principal point
  p(0, 1) = 420, p(1, 1) = 240;
  MatrixNxPts<3> o1(2), o2(2);
  GMC_Undistort(p, p, params, &o1, &o2);
  // This point has radius 0, where a ratio of mapped to measured radius would be 0/0; it has to
  // come back unchanged.
  EXPECT_DOUBLE_EQ(o1(0, 0), 320.0);
  EXPECT_DOUBLE_EQ(o1(1, 0), 240.0);
  // The point is 100 pixels out, a radius of 0.2 in table units. Found in row 1, it maps to 0.2 /
  // 1.01 in row 0, which is 99.0099 pixels, so x becomes 419.0099.
  EXPECT_NEAR(o1(0, 1), 320 + 100 / 1.01, 1e-9) << "looked up in row 1, replaced by row 0";
  params.undistortEnabled = false;
  GMC_Undistort(p, p, params, &o1, &o2);
  EXPECT_EQ(o2(0, 1), 420.0);
}

}  // namespace
}  // namespace GMC
