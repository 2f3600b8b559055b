// The compass UI library: the rotating-view base of the dial's layers, the dial
// background (tick ring, number ring, locked bearing and level crosshair) drawn with cairo,
// and the calibration alert.
//
// Contract:
// - setCompassHeading takes the heading in degrees, clockwise from north, in [0, 360);
//   compassHeading answers it negated, modulo 360, and angle the same rotation in radians
//   (−heading × π/180): a layer turned by `angle` keeps its north to the north.
// - The background draws only when asked: updateDisplay marks it for drawing (at most once
//   a frame, as the page calls it), and the drawing turns a cached picture of the rings;
//   generateNumberAtlas redraws that picture (after a change of locale or text size).
// - Main thread only.
#pragma once

#include <cairo.h>

#include <cfloat>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/View.h"

namespace platform::compassui {

inline constexpr double kCompassNoBearing = DBL_MAX;

class CompassRotatingView : public ui::UIView {
 public:
  explicit CompassRotatingView(ui::CGRect frame = {}) : UIView(frame) {}
  std::string className() const override { return "CompassRotatingView"; }
  virtual void setCompassHeading(double heading);
  double compassHeading() const;
  double angle() const;
  // The heading as given.
  double givenHeading() const { return heading_; }

 private:
  double heading_ = 0;
};

class CompassBackgroundView : public CompassRotatingView {
 public:
  explicit CompassBackgroundView(ui::CGRect frame, bool forCompass = true);
  ~CompassBackgroundView() override;
  std::string className() const override { return "CompassBackgroundView"; }
  void setTicRadius(double radius);
  double ticRadius() const { return ticRadius_; }
  // Whole degrees, or kCompassNoBearing.
  void setBearing(double bearing);
  double bearing() const { return bearing_; }
  // (−gravity x, gravity y); true when the crosshair moved (by more than 0.001).
  bool setCrosshairOffset(ui::CGSize offset);
  ui::CGSize crosshairOffset() const { return crosshair_; }
  void updateDisplay();
  void generateNumberAtlas();
  void drawRect(ui::CGContext& ctx, const ui::CGRect& rect) override;

  std::uint64_t displayCount() const { return displays_; }
  std::uint64_t atlasCount() const { return atlases_; }

 private:
  void ensureRings(double scale);
  bool forCompass_;
  double ticRadius_ = 100;
  double bearing_ = kCompassNoBearing;
  ui::CGSize crosshair_{0, 0};
  std::uint64_t displays_ = 0, atlases_ = 0;
  cairo_surface_t* rings_ = nullptr;
  double ringsScale_ = 0;
  double ringsRadius_ = 0;
};

class CompassCalibration {
 public:
  // The platform's compass-calibration alert; here it is recorded (and the count kept).
  static void showCalibrationAlert();
  static std::uint64_t alertsShown();
};

}  // namespace platform::compassui
