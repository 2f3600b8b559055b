// The compass's arithmetic, apart from any view: the smoothed heading with its haptic
// marks, the magnetometer's azimuth, the level's angles, orientations and deviation, the
// place look-up policy and the elevation number. Plain functions and small values; no
// clock, no platform.
//
// Angles are degrees wherever they are shown and radians inside the geometry, as the
// names say. Every function answers something finite for any input: a NaN or an infinity
// in gives the documented fallback, never a NaN out.
#pragma once

#include <Eigen/Dense>

#include <cstdint>
#include <optional>

namespace compass {

inline constexpr double kPi = 3.14159265358979323846;

// Brings `angle` (radians) into (−π, π], then moves it by 2π to lie within π of `reference`.
double unwrapRadiansNear(double angle, double reference);
// The same in degrees: into (−180, 180], then within 180 of `reference`.
double unwrapDegreesNear(double angle, double reference);

// The heading filter (the weight of the old angle) as the defaults give it, made safe:
// [0, 0.99]; not a number: the registered 0.85. At 1 or more the dial would never move,
// and outside [0, 1] it would swing or run away.
double clampHeadingFilter(double filter);
// The level's zero range in degrees: [0, 5]; not a number: the registered 0.5.
double clampZeroRange(double range);

// The heading of the top edge from the calibrated field and gravity (device frame),
// degrees in [0, 360), in single precision; none when the vectors give no direction (a
// zero field, gravity along the field) or hold a non-finite value.
std::optional<double> magnetometerAzimuth(const Eigen::Vector3d& field, const Eigen::Vector3d& gravity);

enum class Impact { None, Light, Heavy };

struct HeadingStep {
  bool moved = false;        // the smoothed angle changed (the dial and labels follow)
  bool steady = false;       // within 2° of the shown angle: the screen may sleep
  double previous = 0, current = 0;  // degrees, [0, 360)
  Impact impact = Impact::None;
};

// One frame of smoothing: `shown` is the dial's angle, `heading` the new reading. The
// reading is unwrapped near the shown angle, so the dial never swings the long way; a
// change under 0.1° is ignored unless forced. Passing north plays the heavy impact,
// passing a 30° mark (or moving more than 30°) the light one, when haptics are on.
HeadingStep smoothHeading(double shown, double heading, double filter, bool force, bool haptics);

// The level.
struct LevelAngles {
  double rotation = 0;  // ρ, radians
  double shift = 0;     // σ, radians
  double tilt = 0;      // f
};
// From the attitude's third column; entries past ±1 are clamped, non-finite ones count
// as 0, so the arccos never sees an argument outside [−1, 1].
LevelAngles levelAngles(const Eigen::Matrix3d& matrix);
// The orientation code (1 upright, 2 upside down, 3 and 4 on the sides, 5 and 6 flat) for
// ρ and σ in degrees; `current` stays when no band matches.
int levelOrientation(double rotationDegrees, double shiftDegrees, int current);
// The deviation shown for a code, degrees; 0 outside 1..6.
double levelDeviation(int code, double rotationDegrees, double shiftDegrees);
// The rest orientation (1..4) of the tick marks for ρ in degrees, each band closed on one
// side so that ±45° and ±135° fall to one neighbour; its angle in radians.
int restOrientation(double rotationDegrees);
double restAngle(int restOrientation);
// The whole degrees the level shows for a deviation.
std::int64_t levelDisplayDegrees(double deviation, double zeroRange);

// The elevation number: metres or feet, rounded to the nearest 10, halves away from zero.
std::int64_t elevationNumber(double metres, bool metric);

}  // namespace compass
