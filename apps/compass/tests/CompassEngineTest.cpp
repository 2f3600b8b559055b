/*
 * Checks the arithmetic behind the two pages without an app, a clock or a screen: plain numbers go
 * in and the results are compared with values worked out by hand. For the compass, a field and a
 * gravity vector become an azimuth, and smoothing moves the shown angle towards a heading and
 * reports the impact to play. For the level, an attitude matrix becomes angles, and these in turn
 * give an orientation code, a deviation and the number shown. Bad input runs through all of it:
 * NaN, zero vectors and settings out of range must give a usable value or no value.
 */
#include "apps/compass/engine/CompassEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/motion/CMMotionManager.h"

namespace compass {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(CompassEngineTest, SmoothingUnwrapsNearTheDialAndPlaysTheMarksItPasses) {
  // A step moves the shown angle by (1 − filter) of the shortest way to the heading. From 359.6 to
  // 0.3 that way is 0.7, so at 0.85 the angle becomes 359.6 + 0.15 × 0.7 = 359.705. An impact
  // depends on the marks between the old and the new angle, so a jump from 10 to 50 still finds
  // 30.
  struct Case {
    const char* name;
    double shown, heading, filter;
    bool force, haptics;
    bool moved;
    double current;
    Impact impact;
  } cases[] = {
      {"359.6 toward 0.3 goes up, not round", 359.6, 0.3, 0.85, false, true, true, 359.705, Impact::None},
      {"within 0.1 nothing moves", 10.0, 10.05, 0.85, false, true, false, 10.0, Impact::None},
      {"within 0.1 a forced frame moves", 10.0, 10.05, 0.85, true, true, true, 10.0075, Impact::None},
      {"passing 30 ticks light", 29.9, 31, 0.85, false, true, true, 30.065, Impact::Light},
      {"filter 0: a jump past 30° in one step", 10, 50, 0, false, true, true, 50, Impact::Light},
      {"wrapping past north is heavy", 359.9, 1.0, 0, false, true, true, 1.0, Impact::Heavy},
      {"no haptics while off screen", 29.9, 31, 0.85, false, false, true, 30.065, Impact::None},
      {"a filter of 5 is taken as 0.99", 100, 110, 5, false, true, true, 100.1, Impact::None},
      {"NaN heading counts as 0, never NaN out", 10, kNaN, 0, false, true, true, 0, Impact::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HeadingStep s = smoothHeading(c.shown, c.heading, c.filter, c.force, c.haptics);
    EXPECT_EQ(s.moved, c.moved);
    EXPECT_NEAR(s.current, c.current, 1e-9);
    EXPECT_EQ(s.impact, c.impact);
  }
  // 28 → 31 smoothed frame by frame: exactly one light impact, as the angle passes 30.
  double shown = 28;
  int light = 0, heavy = 0;
  for (int frame = 0; frame < 200; ++frame) {
    const HeadingStep s = smoothHeading(shown, 31.4, 0.85, false, true);
    // Each result is the next starting point. Once within 0.1 the step returns the angle
    // unchanged, so the remaining frames add no impacts.
    shown = s.current;
    light += s.impact == Impact::Light;
    heavy += s.impact == Impact::Heavy;
  }
  EXPECT_EQ(light, 1);
  EXPECT_EQ(heavy, 0);
  EXPECT_NEAR(shown, 31.4, 0.1);
}

TEST(CompassEngineTest, AzimuthOfTheTopEdgeFaceUpUprightAndFaceDown) {
  namespace pm = platform::motion;
  for (double pitch : {0.0, 90.0, 180.0, 35.0}) {
    for (double heading : {0.0, 28.0, 90.0, 180.0, 270.0, 359.0}) {
      SCOPED_TRACE(testing::Message() << "pitch " << pitch << " heading " << heading);
      const pm::CMDeviceMotion m = pm::motionForAttitude(pm::CMAttitude::fromAngles(heading, pitch, 0, 0));
      auto a = magnetometerAzimuth({m.magneticField.field.x, m.magneticField.field.y, m.magneticField.field.z},
                                   {m.gravity.x, m.gravity.y, m.gravity.z});
      ASSERT_TRUE(a);
      // Face down, the top edge is taken to point the opposite way: 28 becomes 208, and 270
      // becomes 450 − 360 = 90.
      const double expected = pitch == 180 ? std::fmod(heading + 180, 360) : heading;
      // The azimuth is brought near the expected angle first, so that 359.98 against 0 counts as
      // 0.02 off and not as almost a full turn.
      EXPECT_NEAR(std::abs(unwrapDegreesNear(*a, expected) - expected), 0, 0.05);
    }
  }
  EXPECT_FALSE(magnetometerAzimuth({0, 0, 0}, {0, 0, -1})) << "a zero field has no direction";
  EXPECT_FALSE(magnetometerAzimuth({kNaN, 1, 0}, {0, 0, -1}));
  EXPECT_FALSE(magnetometerAzimuth({0, 0, -40}, {0, 0, -1})) << "a field along gravity has no direction";
}

TEST(CompassEngineTest, SettingsAreClamped) {
  EXPECT_EQ(clampHeadingFilter(5), 0.99);
  EXPECT_EQ(clampHeadingFilter(-1), 0);
  // A number out of range goes to the nearest limit, but a NaN has no nearest limit and takes the
  // default instead.
  EXPECT_EQ(clampHeadingFilter(kNaN), 0.85);
  EXPECT_EQ(clampZeroRange(90), 5);
  EXPECT_EQ(clampZeroRange(kNaN), 0.5);
}

TEST(CompassEngineTest, LevelAnglesNeverSeeAnArccosOutsideItsDomain) {
  Eigen::Matrix3d m = Eigen::Matrix3d::Identity();
  // Rounding can push a matrix entry just past 1, where the arccosine is NaN.
  m(2, 2) = 1.0000001;
  const LevelAngles flat = levelAngles(m);
  EXPECT_FALSE(std::isnan(flat.shift));
  EXPECT_NEAR(flat.shift * 180 / kPi, 90, 1e-9);
  m(2, 2) = kNaN;
  EXPECT_FALSE(std::isnan(levelAngles(m).shift));
  EXPECT_EQ(levelAngles(Eigen::Matrix3d::Zero()).tilt, 0);
}

TEST(CompassEngineTest, OrientationBandsAndDeviations) {
  // The current code matters between the bands: a rho of 30 stays 1 if it was 1 and stays 3 if it
  // was 3. The deviation is measured from the rest angle of the code, so 95 in code 3 gives 95 −
  // 90 = 5, and 170 in code 2 gives 170 − 180 = −10.
  struct Case {
    double rho, sigma;
    int current, code;
    double deviation;
  } cases[] = {
      {0, 41, 1, 5, -49},   {0, -41, 1, 6, 49},  {10, 0, 1, 1, 10},  {170, 0, 1, 2, -10}, {-170, 0, 1, 2, 10},
      {95, 0, 1, 3, 5},     {-95, 0, 1, 4, -5},  {30, 0, 1, 1, 30},  {30, 0, 3, 3, -60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "rho " << c.rho << " sigma " << c.sigma);
    const int code = levelOrientation(c.rho, c.sigma, c.current);
    EXPECT_EQ(code, c.code);
    EXPECT_NEAR(levelDeviation(code, c.rho, c.sigma), c.deviation, 1e-9);
  }
  // Each rest band is closed on one side: the boundaries fall to one neighbour, never the
  // opposite side.
  EXPECT_EQ(restOrientation(44.9), 1);
  EXPECT_EQ(restOrientation(45), 3);
  EXPECT_EQ(restOrientation(135), 2);
  EXPECT_EQ(restOrientation(-45), 4);
  EXPECT_EQ(restOrientation(-135), 2);
  // Outside the zero range the number is never 0: 0.7 shows 1, though 3.9 is cut to 3.
  EXPECT_EQ(levelDisplayDegrees(0.7, 0.5), 1);
  EXPECT_EQ(levelDisplayDegrees(-0.7, 0.5), -1);
  EXPECT_EQ(levelDisplayDegrees(3.9, 0.5), 3);
  EXPECT_EQ(levelDisplayDegrees(0.3, 0.5), 0);
  EXPECT_EQ(levelDisplayDegrees(kNaN, 0.5), 0);
}

TEST(CompassEngineTest, ElevationIsRoundedToTens) {
  EXPECT_EQ(elevationNumber(1234, true), 1230);
  EXPECT_EQ(elevationNumber(1235, true), 1240);
  // With false the result is in feet: 100 m is 328 feet, which rounds to 330.
  EXPECT_EQ(elevationNumber(100, false), 330);
  EXPECT_EQ(elevationNumber(kNaN, true), 0);
}

}  // namespace
}  // namespace compass
