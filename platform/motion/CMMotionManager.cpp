/*
 * Plays device motion by calculation at each poll, with no thread or callback. Parsing expands a
 * timeline's steps into a flat list of records, one per frame, so that a moment maps to a record
 * by index. Starting a manager reads the settings, loads its own copy of the timeline and, on the
 * first start in the process, fixes the shared time origin. deviceMotion() then goes from clock to
 * motion time, less the lag, down to a multiple of the interval, and from there to a frame.
 */
#include "platform/motion/CMMotionManager.h"

#include <cmath>
#include <cstdio>
#include <set>

#include "platform/base/Files.h"
#include "platform/base/Json.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Clock.h"

namespace platform::motion {
namespace {

constexpr double kPi = 3.14159265358979323846;
double radians(double degrees) { return degrees * kPi / 180; }

Eigen::Matrix3d aboutX(double a) { return Eigen::AngleAxisd(a, Eigen::Vector3d::UnitX()).toRotationMatrix(); }
Eigen::Matrix3d aboutY(double a) { return Eigen::AngleAxisd(a, Eigen::Vector3d::UnitY()).toRotationMatrix(); }
Eigen::Matrix3d aboutZ(double a) { return Eigen::AngleAxisd(a, Eigen::Vector3d::UnitZ()).toRotationMatrix(); }

// The earth's field in the reference frame: north and down.
const Eigen::Vector3d kEarthField{20, 0, -40};

Error timelineError(const std::string& why) { return Error::withDescription("platform.motion", 1, why); }

// Refuses NaN and infinity as well as non-numbers, because callers round the result, turn it into
// frame counts or feed it to trigonometry.
std::optional<double> number(const Value& v) {
  auto d = v.asDouble();
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return d;
}

// The motion time of the process: when the first manager started.
std::optional<std::int64_t>& motionOrigin() {
  static std::optional<std::int64_t> origin;
  return origin;
}

// Subtracts whole nanoseconds before scaling, so the large clock value costs no precision. Before
// any start it answers 0.
double motionSeconds() {
  if (!motionOrigin()) return 0;
  return static_cast<double>(dispatch::nowNanoseconds() - *motionOrigin()) / 1e9;
}

}  // namespace

CMAttitude CMAttitude::fromAngles(double heading, double pitch, double roll, double spin) {
  // The device lying face up with its top edge north: x east, y north, z up.
  Eigen::Matrix3d base;
  // Each column is a device axis in reference coordinates, where y points west: device x becomes
  // (0, -1, 0), east; device y becomes (1, 0, 0), north; z stays up.
  base << 0, 1, 0,  //
      -1, 0, 0,     //
      0, 0, 1;
  // The rightmost turn acts first: spin, roll and pitch about the device's axes, then heading
  // about the vertical. Another order gives other attitudes once angles combine. Heading is
  // negated because a positive turn about "up" runs counter-clockwise: heading 90 takes north (1,
  // 0, 0) to east (0, -1, 0).
  const Eigen::Matrix3d deviceToReference =
      aboutZ(-radians(heading)) * base * aboutX(radians(pitch)) * aboutY(radians(roll)) * aboutZ(radians(spin));
  // The product leads from device to reference. A rotation's transpose is its inverse, which gives
  // the direction CMAttitude stores.
  return CMAttitude(deviceToReference.transpose());
}

void CMAttitude::multiplyByInverseOfAttitude(const CMAttitude& reference) {
  // The transpose stands for the inverse, which holds only for true rotations. Eigen evaluates the
  // product into a temporary first, so matrix_ may stand on both sides.
  matrix_ = matrix_ * reference.matrix_.transpose();
}

CMDeviceMotion motionForAttitude(const CMAttitude& attitude, int accuracy) {
  CMDeviceMotion m;
  m.attitude = attitude;
  // Down in a frame whose z points up. Upright, at pitch 90, it comes out as (0, -1, 0): toward
  // the bottom edge.
  const Eigen::Vector3d g = attitude.rotationMatrix() * Eigen::Vector3d(0, 0, -1);
  const Eigen::Vector3d f = attitude.rotationMatrix() * kEarthField;
  m.gravity = {g.x(), g.y(), g.z()};
  m.magneticField.field = {f.x(), f.y(), f.z()};
  m.magneticField.accuracy = accuracy;
  return m;
}

// All or nothing: the first bad step ends the parse with an error naming that step, counted from
// 1. JSON null counts as an absent key throughout.
Result<CMMotionTimeline> CMMotionTimeline::parse(std::string_view json) {
  auto decoded = json::decode(json);
  if (!decoded.ok()) return timelineError("the timeline is no JSON: " + decoded.error().description());
  const Array* steps = (*decoded)["steps"].asArray();
  if (!steps) return timelineError("the timeline has no \"steps\" array");
  constexpr std::size_t kMostFrames = 60 * 60 * 60;  // an hour
  CMMotionTimeline timeline;
  std::size_t index = 0;
  for (const Value& step : *steps) {
    ++index;
    const std::string where = "step " + std::to_string(index) + ": ";
    if (!step.isDictionary()) return timelineError(where + "not an object");
    double frames = 1;
    // "frames" wins when both lengths are given, and "seconds" is then not even checked. Fractions
    // of a frame are dropped: 2.9 gives 2.
    if (!step["frames"].isNull()) {
      auto n = number(step["frames"]);
      if (!n || *n < 1) return timelineError(where + "\"frames\" must be a number of at least 1");
      frames = std::floor(*n);
    } else if (!step["seconds"].isNull()) {
      auto s = number(step["seconds"]);
      if (!s || *s <= 0) return timelineError(where + "\"seconds\" must be a positive number");
      // Half a second gives 30 frames. One millisecond would round to 0 and is raised to 1, so
      // every step occupies at least one frame.
      frames = std::max(1.0, std::round(*s / kCMFrameSeconds));
    }
    // Compared as doubles and before anything is appended: a huge count is refused before it is
    // cast to an integer or takes memory. Exactly 216000 frames still pass.
    if (frames + static_cast<double>(timeline.frames_.size()) > kMostFrames) return timelineError(where + "the timeline is longer than an hour");
    auto angle = [&](const char* key) -> Result<double> {
      if (step[key].isNull()) return 0.0;
      auto v = number(step[key]);
      if (!v) return timelineError(where + "\"" + key + "\" must be a finite number");
      return *v;
    };
    // Empty entries keep later steps at their proper time. The remaining keys of such a step are
    // skipped unchecked.
    if (step["none"].boolValue()) {
      for (std::size_t i = 0; i < static_cast<std::size_t>(frames); ++i) timeline.frames_.push_back(std::nullopt);
      continue;
    }
    auto heading = angle("heading"), pitch = angle("pitch"), roll = angle("roll"), spin = angle("spin"), tilt = angle("tilt");
    for (auto* r : {&heading, &pitch, &roll, &spin, &tilt})
      if (!r->ok()) return r->error();
    // Without a "turn" both ends are equal and the interpolation below holds the heading still.
    // With one, its ends replace "heading".
    double from = *heading, to = *heading;
    if (!step["turn"].isNull()) {
      const Array* turn = step["turn"].asArray();
      if (!turn || turn->size() != 2 || !number((*turn)[0]) || !number((*turn)[1]))
        return timelineError(where + "\"turn\" must be [from, to]");
      from = *number((*turn)[0]);
      to = *number((*turn)[1]);
    }
    // Tilt adds to pitch: pitch 10 with tilt 5 gives 15.
    const double p = *pitch + *tilt;
    // Raw values, taken as they are: a test may give what no sensor would.
    auto vector = [&](const char* key) -> Result<std::optional<Eigen::Vector3d>> {
      // Two layers: the Result tells whether the key was well formed, the optional inside it
      // whether it was there at all.
      if (step[key].isNull()) return std::optional<Eigen::Vector3d>{};
      const Array* a = step[key].asArray();
      if (!a || a->size() != 3) return timelineError(where + "\"" + key + "\" must be [x, y, z]");
      Eigen::Vector3d out;
      // An element that is no number becomes NaN, not an error; only the array's length is
      // enforced.
      for (int i = 0; i < 3; ++i) out[i] = (*a)[static_cast<std::size_t>(i)].asDouble().value_or(std::nan(""));
      return std::optional<Eigen::Vector3d>(out);
    };
    auto gravity = vector("gravity"), field = vector("field");
    if (!gravity.ok()) return gravity.error();
    if (!field.ok()) return field.error();
    std::optional<Eigen::Matrix3d> matrix;
    if (!step["matrix"].isNull()) {
      const Array* a = step["matrix"].asArray();
      if (!a || a->size() != 9) return timelineError(where + "\"matrix\" must hold 9 numbers");
      Eigen::Matrix3d m;
      // Row by row: element 5 lands in row 1, column 2.
      for (int i = 0; i < 9; ++i) m(i / 3, i % 3) = (*a)[static_cast<std::size_t>(i)].asDouble().value_or(std::nan(""));
      matrix = m;
    }
    int accuracy = CMMagneticFieldCalibrationAccuracyHigh;
    if (!step["accuracy"].isNull()) {
      auto a = step["accuracy"].asInt64();
      if (!a || *a < -1 || *a > 2) return timelineError(where + "\"accuracy\" must be -1, 0, 1 or 2");
      accuracy = static_cast<int>(*a);
    }
    const auto n = static_cast<std::size_t>(frames);
    for (std::size_t i = 0; i < n; ++i) {
      // Runs from 0 to 1 with both ends included: [28, 31] over 4 frames gives 28, 29, 30, 31. A
      // single frame would divide by zero and takes the end heading instead.
      const double t = n > 1 ? static_cast<double>(i) / static_cast<double>(n - 1) : 1.0;
      CMDeviceMotion m = motionForAttitude(CMAttitude::fromAngles(from + (to - from) * t, p, *roll, *spin), accuracy);
      // Raw values replace single parts after the record is built, so they come last. A "matrix"
      // alone leaves gravity and field as the step's angles gave them.
      if (matrix) m.attitude = CMAttitude(*matrix);
      if (*gravity) m.gravity = {(**gravity).x(), (**gravity).y(), (**gravity).z()};
      if (*field) m.magneticField.field = {(**field).x(), (**field).y(), (**field).z()};
      timeline.frames_.push_back(m);
    }
  }
  if (timeline.frames_.empty()) return timelineError("the timeline has no steps");
  return timeline;
}

Result<CMMotionTimeline> CMMotionTimeline::load(const std::string& path) {
  auto data = files::readFile(path);
  if (!data) return timelineError("cannot read the timeline " + path);
  return parse(stringFromData(*data));
}

std::optional<CMDeviceMotion> CMMotionTimeline::frame(std::size_t index) const {
  // Must come first, as size() - 1 would wrap around on an empty list. If the last step is a
  // "none" step, there is no motion from then on.
  if (frames_.empty()) return std::nullopt;
  return frames_[std::min(index, frames_.size() - 1)];
}

CMMotionManager::CMMotionManager() = default;
CMMotionManager::~CMMotionManager() = default;

bool CMMotionManager::isDeviceMotionAvailable() const {
  // A setting changed by another process (a test, the demo) counts from the next look.
  (void)UserDefaults::shared().synchronize(kCMSettingsDomain);
  return !UserDefaults::shared().getAppBooleanValue(kCMFailsKey, kCMSettingsDomain);
}

void CMMotionManager::startDeviceMotionUpdatesUsingReferenceFrame(CMAttitudeReferenceFrame frame) {
  frame_ = frame;
  // This call also synchronizes the settings domain, so it has to precede the reads below. Those
  // values are kept until the next start; a later change does not reach a running manager.
  if (!isDeviceMotionAvailable()) {
    active_ = false;
    return;
  }
  auto& settings = UserDefaults::shared();
  silent_ = settings.getAppBooleanValue(kCMSilentKey, kCMSettingsDomain);
  calibrationLost_ = settings.getAppBooleanValue(kCMCalibrationLostKey, kCMSettingsDomain);
  const double lag = settings.getAppDoubleValue(kCMLagSecondsKey, kCMSettingsDomain);
  // NaN, infinite and negative lags count as no lag.
  lag_ = std::isfinite(lag) && lag > 0 ? lag : 0;
  // Dropped before loading, so a failed load does not leave the timeline of an earlier start
  // playing.
  timeline_.reset();
  const std::string path = settings.getAppStringValue(kCMTimelineKey, kCMSettingsDomain);
  if (!path.empty()) {
    auto loaded = CMMotionTimeline::load(path);
    if (loaded.ok()) {
      timeline_ = std::make_shared<const CMMotionTimeline>(std::move(*loaded));
    } else {
      static std::set<std::string> reported;
      // insert() reports true only for a path not seen before, which limits the message to one per
      // path for the whole process.
      if (reported.insert(path).second) std::fprintf(stderr, "motion: %s\n", loaded.error().description().c_str());
    }
  }
  // Later starts keep the origin, and stopping does not clear it, so a restarted manager joins the
  // timeline where it is by then.
  if (!motionOrigin()) motionOrigin() = dispatch::nowNanoseconds();
  active_ = true;
}

void CMMotionManager::stopDeviceMotionUpdates() { active_ = false; }

std::optional<CMDeviceMotion> CMMotionManager::deviceMotion() const {
  if (!active_ || silent_) return std::nullopt;
  // A zero, negative or NaN interval falls back to one frame, which also keeps the division below
  // valid.
  const double interval = deviceMotionUpdateInterval > 0 ? deviceMotionUpdateInterval : kCMFrameSeconds;
  double t = motionSeconds() - lag_;
  if (t < 0) return std::nullopt;
  // The record last due at a multiple of the interval (with slack for a clock counted in whole nanoseconds).
  t = std::floor(t / interval + 1e-6) * interval;
  std::optional<CMDeviceMotion> m;
  if (timeline_) {
    // With an interval of 0.01, t = 0.0249 has become 0.02, which is 1.2 frames and so frame 1.
    // The slack keeps a quotient just under a whole number from falling back one frame.
    m = timeline_->frame(static_cast<std::size_t>(std::floor(t / kCMFrameSeconds + 1e-6)));
  } else {
    m = motionForAttitude(CMAttitude());
  }
  if (!m) return std::nullopt;
  m->timestamp = t;
  // Applied last, to this copy, so it overrides the step's own accuracy and leaves the timeline
  // unchanged.
  if (calibrationLost_) m->magneticField.accuracy = CMMagneticFieldCalibrationAccuracyLow;
  return m;
}

// A manager still active then reads motion time 0 until some manager starts again.
void CMMotionManager::resetMotionTime() { motionOrigin().reset(); }

}  // namespace platform::motion
