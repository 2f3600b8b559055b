/*
 * Checks the motion simulation from the angle arithmetic up to polled managers. The manager tests
 * write a timeline or a setting first, then start a manager, because settings are read at the
 * start, and then step a manual clock between polls. Attitudes are judged by the heading recovered
 * from the matrix, which covers the whole way from step to record.
 */
#include "platform/motion/CMMotionManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"

namespace platform::motion {
namespace {

constexpr double kPi = 3.14159265358979323846;

double headingOfTopEdge(const CMDeviceMotion& m) {
  // The top edge (device y) in the reference frame is the matrix's second row.
  const Eigen::Matrix3d& r = m.attitude.rotationMatrix();
  // The row holds the top edge's north part in column 0 and its west part in column 1, so the
  // negated second value is east. atan2(east, north) grows clockwise from north: pointing east
  // gives atan2(1, 0), 90 degrees. Negative results are moved up into 0 to 360.
  double h = std::atan2(-r(1, 1), r(1, 0)) * 180 / kPi;
  return h < 0 ? h + 360 : h;
}

class MotionTest : public ::testing::Test {
 protected:
  // The time origin belongs to the process, not to a manager. Left in place, it would make the
  // next test begin somewhere inside its timeline.
  void SetUp() override { CMMotionManager::resetMotionTime(); }
  void TearDown() override { CMMotionManager::resetMotionTime(); }
  // Stores only the path; the file is read when a manager starts, so call this before starting. A
  // failed ASSERT here leaves the helper, not the calling test.
  void useTimeline(const std::string& json) {
    const auto path = root_.path() / "timeline.json";
    std::ofstream(path) << json;
    ASSERT_TRUE(UserDefaults::shared().setAppValue(kCMTimelineKey, Value(path.string()), kCMSettingsDomain).ok());
  }
  void set(const char* key, Value v) { ASSERT_TRUE(UserDefaults::shared().setAppValue(key, std::move(v), kCMSettingsDomain).ok()); }
  platform::testing::TemporaryDeviceRoot root_;
  // Stands still until advanced, so repeated polls in one test see the same moment.
  dispatch::testing::ManualClock clock_{1'800'000'000};
};

TEST_F(MotionTest, AttitudeGivesGravityAndFieldInTheDeviceFrame) {
  struct Case {
    const char* name;
    double heading, pitch;
    CMAcceleration gravity;
  } cases[] = {
      {"face up", 0, 0, {0, 0, -1}},
      {"upright", 0, 90, {0, -1, 0}},
      {"face up, east", 90, 0, {0, 0, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CMDeviceMotion m = motionForAttitude(CMAttitude::fromAngles(c.heading, c.pitch, 0, 0));
    EXPECT_NEAR(m.gravity.x, c.gravity.x, 1e-12);
    EXPECT_NEAR(m.gravity.y, c.gravity.y, 1e-12);
    EXPECT_NEAR(m.gravity.z, c.gravity.z, 1e-12);
    // The matrix's third column is "up" as the device sees it.
    EXPECT_NEAR(m.attitude.rotationMatrix()(2, 2), -c.gravity.z, 1e-12);
    EXPECT_NEAR(headingOfTopEdge(m), c.heading, 1e-9);
  }
  // Face up pointing north: the field's horizontal part runs along the top edge.
  const CMDeviceMotion north = motionForAttitude(CMAttitude());
  (void)north;
  const CMDeviceMotion flat = motionForAttitude(CMAttitude::fromAngles(0, 0, 0, 0));
  // Lying flat to the north, the 20 northward falls on the device's y and the 40 downward on its
  // negative z.
  EXPECT_NEAR(flat.magneticField.field.y, 20, 1e-12);
  EXPECT_NEAR(flat.magneticField.field.z, -40, 1e-12);
}

TEST_F(MotionTest, TheInverseOfAnAttitudeReZeroesIt) {
  CMAttitude held = CMAttitude::fromAngles(10, 2, 0, 0);
  CMAttitude now = held;
  now.multiplyByInverseOfAttitude(held);
  EXPECT_TRUE(now.rotationMatrix().isApprox(Eigen::Matrix3d::Identity(), 1e-12));
  CMAttitude tilted = CMAttitude::fromAngles(10, 5, 0, 0);
  // Both attitudes share heading 10, so the heading cancels and a pure 3 degree turn about the
  // device's x remains. Element (2, 2) is then the cosine of that angle.
  tilted.multiplyByInverseOfAttitude(held);
  // Three degrees more of pitch, relative to the held attitude.
  EXPECT_NEAR(std::acos(tilted.rotationMatrix()(2, 2)) * 180 / kPi, 3, 1e-9);
}

TEST_F(MotionTest, ATurnMovesEvenlyFrameByFrameAndTheLastRecordStays) {
  // Six frames: 28, 28, then 28, 29, 30, 31, since a turn includes both its ends. The last two
  // expected values lie past the end.
  useTimeline(R"({"steps": [{"heading": 28, "frames": 2}, {"turn": [28, 31], "frames": 4}]})");
  CMMotionManager manager;
  // Matches the interval to the frame, so each advance shows the next one. The default 0.01 would
  // round 1/60 s down to 0.01 s, which is still frame 0.
  manager.deviceMotionUpdateInterval = kCMFrameSeconds;
  EXPECT_FALSE(manager.deviceMotion());
  manager.startDeviceMotionUpdatesUsingReferenceFrame(CMAttitudeReferenceFrameXMagneticNorthZVertical);
  const double expected[] = {28, 28, 28, 29, 30, 31, 31, 31};
  for (double h : expected) {
    auto m = manager.deviceMotion();
    ASSERT_TRUE(m);
    EXPECT_NEAR(headingOfTopEdge(*m), h, 1e-9);
    clock_.advance(kCMFrameSeconds);
  }
  // A second manager started later reads the same moment of the device's time.
  CMMotionManager other;
  // Eight frames have passed by now, so the shared origin gives 31; an origin of its own would
  // give 28.
  other.deviceMotionUpdateInterval = 0.01;
  other.startDeviceMotionUpdatesUsingReferenceFrame(CMAttitudeReferenceFrameXArbitraryZVertical);
  EXPECT_NEAR(headingOfTopEdge(*other.deviceMotion()), 31, 1e-9);
  manager.stopDeviceMotionUpdates();
  EXPECT_FALSE(manager.deviceMotion());
}

TEST_F(MotionTest, SettingsMakeItFailStaySilentLagOrLoseCalibration) {
  // Heading 10 lasts exactly one second, then 20 holds.
  useTimeline(R"({"steps": [{"heading": 10, "frames": 60}, {"heading": 20}]})");
  {
    set(kCMLagSecondsKey, Value(0.5));
    CMMotionManager m;
    m.startDeviceMotionUpdatesUsingReferenceFrame(CMAttitudeReferenceFrameXMagneticNorthZVertical);
    // Motion time is 0 and the lag takes it to -0.5, before the first record. Half a second later
    // it is 0, and one more second brings it to 1.0, which is frame 60 and heading 20.
    EXPECT_FALSE(m.deviceMotion());
    clock_.advance(0.5);
    ASSERT_TRUE(m.deviceMotion());
    EXPECT_NEAR(headingOfTopEdge(*m.deviceMotion()), 10, 1e-9);
    clock_.advance(1.0);
    EXPECT_NEAR(headingOfTopEdge(*m.deviceMotion()), 20, 1e-9);
    set(kCMLagSecondsKey, Value(0));
  }
  {
    set(kCMCalibrationLostKey, Value(true));
    // Each block makes a new manager after changing its setting, and the setting is put back at
    // the block's end so that effects do not add up.
    CMMotionManager m;
    m.startDeviceMotionUpdatesUsingReferenceFrame(CMAttitudeReferenceFrameXMagneticNorthZVertical);
    // The step names no accuracy and would give High; the setting overrides it.
    EXPECT_EQ(m.deviceMotion()->magneticField.accuracy, CMMagneticFieldCalibrationAccuracyLow);
    set(kCMCalibrationLostKey, Value(false));
  }
  {
    set(kCMSilentKey, Value(true));
    CMMotionManager m;
    m.startDeviceMotionUpdatesUsingReferenceFrame(CMAttitudeReferenceFrameXMagneticNorthZVertical);
    // Silence differs from failure: the manager counts as active yet yields no record, while the
    // failing one below never becomes active.
    EXPECT_TRUE(m.isDeviceMotionActive());
    EXPECT_FALSE(m.deviceMotion());
    set(kCMSilentKey, Value(false));
  }
  {
    set(kCMFailsKey, Value(true));
    CMMotionManager m;
    EXPECT_FALSE(m.isDeviceMotionAvailable());
    m.startDeviceMotionUpdatesUsingReferenceFrame(CMAttitudeReferenceFrameXMagneticNorthZVertical);
    EXPECT_FALSE(m.isDeviceMotionActive());
    EXPECT_FALSE(m.deviceMotion());
  }
}

TEST_F(MotionTest, RawRecordsAndBadTimelines) {
  auto raw = CMMotionTimeline::parse(
      R"({"steps": [{"gravity": [0, 0, 0], "field": [0, 0, 0], "accuracy": 0, "matrix": [1,0,0, 0,1,0, 0,0,1.0000001]}, {"none": true}]})");
  ASSERT_TRUE(raw.ok()) << raw.error().description();
  EXPECT_EQ(raw->frame(0)->gravity.z, 0);
  EXPECT_EQ(raw->frame(0)->magneticField.accuracy, 0);
  // The element slightly above 1 must come through without being normalized. No true rotation
  // holds such a value, and its acos is NaN.
  EXPECT_GT(raw->frame(0)->attitude.rotationMatrix()(2, 2), 1);
  EXPECT_FALSE(raw->frame(1));
  // Covers a missing "steps" array, an empty one, and wrong lengths, types and ranges. The count
  // 1e12 must be refused before frames are built, or the parse would try to store that many
  // records.
  for (const char* bad : {"", "[]", R"({"steps": []})", R"({"steps": [{"frames": 0}]})", R"({"steps": [{"turn": [1]}]})",
                          R"({"steps": [{"heading": "north"}]})", R"({"steps": [{"accuracy": 7}]})",
                          R"({"steps": [{"frames": 1e12}]})"}) {
    EXPECT_FALSE(CMMotionTimeline::parse(bad).ok()) << bad;
  }
  // A timeline that cannot be read leaves the phone lying still, face up to the north.
  set(kCMTimelineKey, Value((root_.path() / "missing.json").string()));
  CMMotionManager m;
  m.startDeviceMotionUpdatesUsingReferenceFrame(CMAttitudeReferenceFrameXMagneticNorthZVertical);
  // The failed load does not stop the start: updates are active and records come without a
  // timeline.
  ASSERT_TRUE(m.deviceMotion());
  EXPECT_NEAR(m.deviceMotion()->gravity.z, -1, 1e-12);
}

}  // namespace
}  // namespace platform::motion
