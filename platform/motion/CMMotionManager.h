// The phone's motion sensors as the apps poll them: device motion (attitude, gravity and
// the calibrated magnetic field) at the interval asked, in one of three reference frames.
//
// There are no sensors here: the records come from a timeline file that the device
// settings name, or from the generator steps that file holds (a turn from one heading to
// another over N frames, a tilt by X degrees), so tests and the demo play a phone that
// turns and tilts as they say.
//
// Device settings, domain kCMSettingsDomain ("com.orvek.coremotion"):
//   "Timeline"          path of the timeline file (below); absent: the phone lies still,
//                       face up, pointing north
//   "Fails"             bool: device motion is not available at all (deviceMotion() none)
//   "Silent"            bool: updates start but no record ever comes
//   "LagSeconds"        number: every record comes this much later than its time
//   "CalibrationLost"   bool: the magnetometer reports calibration level 0 (none)
//
// Timeline file (JSON): {"steps": [STEP, ...]}, each step lasting "frames" frames of
// 1/60 s (default 1) or "seconds"; after the last step the last record stays. A step is
//   {"heading": H, "pitch": P, "roll": R, "spin": S}   an attitude, degrees: heading
//        clockwise from north, pitch raising the top edge, roll about the long axis,
//        spin in the screen's plane; all default 0 (face up, top edge north)
//   {"turn": [A, B], ...}   the heading moves evenly from A to B over the step's frames
//        (the other angles as above; B may pass 360 or go below 0: a turn through north)
//   {"tilt": X, ...}        pitch X degrees (a flat phone tilted by X)
//   {"gravity": [x,y,z], "field": [x,y,z], "accuracy": N, "matrix": [m11..m33]}  a raw
//        record as the sensors would give it; what it leaves out is taken from the
//        attitude of the same step
//   {"none": true}          no device motion for the step
//
// Contract:
// - The device's motion time starts when the first manager of the process starts
//   updates, so two managers (two pages) read the same moment of one timeline.
// - Time is platform/dispatch's clock: tests move it with the virtual clock.
// - deviceMotion() answers the record of this moment (by the interval: the record last due
//   at a multiple of deviceMotionUpdateInterval), or none while updates are stopped, not
//   available or silent. Records are copies; the manager keeps no reference to them.
// - A timeline that cannot be read is reported once on stderr and the phone lies still.
// - Main thread only (as the apps use it).
#pragma once

#include <Eigen/Dense>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"

namespace platform::motion {

inline constexpr const char* kCMSettingsDomain = "com.orvek.coremotion";
inline constexpr const char* kCMTimelineKey = "Timeline";
inline constexpr const char* kCMFailsKey = "Fails";
inline constexpr const char* kCMSilentKey = "Silent";
inline constexpr const char* kCMLagSecondsKey = "LagSeconds";
inline constexpr const char* kCMCalibrationLostKey = "CalibrationLost";
inline constexpr double kCMFrameSeconds = 1.0 / 60;

struct CMAcceleration {
  double x = 0, y = 0, z = 0;
};
struct CMMagneticField {
  double x = 0, y = 0, z = 0;
};

enum CMMagneticFieldCalibrationAccuracy : int {
  CMMagneticFieldCalibrationAccuracyUncalibrated = -1,
  CMMagneticFieldCalibrationAccuracyLow = 0,
  CMMagneticFieldCalibrationAccuracyMedium = 1,
  CMMagneticFieldCalibrationAccuracyHigh = 2,
};

struct CMCalibratedMagneticField {
  CMMagneticField field;
  int accuracy = CMMagneticFieldCalibrationAccuracyUncalibrated;
};

enum CMAttitudeReferenceFrame : unsigned {
  CMAttitudeReferenceFrameXArbitraryZVertical = 1,
  CMAttitudeReferenceFrameXArbitraryCorrectedZVertical = 2,
  CMAttitudeReferenceFrameXMagneticNorthZVertical = 4,
  CMAttitudeReferenceFrameXTrueNorthZVertical = 8,
};

// The rotation matrix takes a vector from the reference frame (x north, y west, z up)
// into the device's frame (x right, y toward the top edge, z out of the screen): its
// third column is "up" as the device sees it.
class CMAttitude {
 public:
  CMAttitude() : matrix_(Eigen::Matrix3d::Identity()) {}
  explicit CMAttitude(const Eigen::Matrix3d& m) : matrix_(m) {}
  // Degrees, as the timeline's steps: heading clockwise from north, pitch, roll, spin.
  static CMAttitude fromAngles(double heading, double pitch, double roll, double spin);
  const Eigen::Matrix3d& rotationMatrix() const { return matrix_; }
  // This attitude relative to `reference`: the reference's device frame becomes the
  // reference frame (R · Rrefᵀ).
  void multiplyByInverseOfAttitude(const CMAttitude& reference);

 private:
  Eigen::Matrix3d matrix_;
};

struct CMDeviceMotion {
  CMAttitude attitude;
  CMAcceleration gravity;  // in g, device frame
  CMCalibratedMagneticField magneticField;  // µT, device frame
  double timestamp = 0;  // seconds of the device's motion time
};

// The record a phone in this attitude gives: gravity and the earth's field (20 µT north,
// 40 µT down) seen from the device, at calibration `accuracy`.
CMDeviceMotion motionForAttitude(const CMAttitude& attitude, int accuracy = CMMagneticFieldCalibrationAccuracyHigh);

// One record per frame of 1/60 s, from a timeline file's text.
class CMMotionTimeline {
 public:
  static Result<CMMotionTimeline> parse(std::string_view json);
  static Result<CMMotionTimeline> load(const std::string& path);
  std::size_t frameCount() const { return frames_.size(); }
  // The record of frame `index` (the last one past the end); none for a "none" step.
  std::optional<CMDeviceMotion> frame(std::size_t index) const;

 private:
  std::vector<std::optional<CMDeviceMotion>> frames_;
};

class CMMotionManager {
 public:
  CMMotionManager();
  ~CMMotionManager();
  CMMotionManager(const CMMotionManager&) = delete;
  CMMotionManager& operator=(const CMMotionManager&) = delete;

  double deviceMotionUpdateInterval = 0.01;
  bool showsDeviceMovementDisplay = false;
  bool isDeviceMotionAvailable() const;
  bool isDeviceMotionActive() const { return active_; }
  CMAttitudeReferenceFrame attitudeReferenceFrame() const { return frame_; }
  void startDeviceMotionUpdatesUsingReferenceFrame(CMAttitudeReferenceFrame frame);
  void stopDeviceMotionUpdates();
  std::optional<CMDeviceMotion> deviceMotion() const;

  // For tests: forgets the process's motion time, so the next start begins the timeline.
  static void resetMotionTime();

 private:
  bool active_ = false;
  CMAttitudeReferenceFrame frame_ = CMAttitudeReferenceFrameXArbitraryZVertical;
  bool silent_ = false, calibrationLost_ = false;
  double lag_ = 0;
  std::shared_ptr<const CMMotionTimeline> timeline_;
};

}  // namespace platform::motion
