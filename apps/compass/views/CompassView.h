// The dial of the compass page: the background of the compass UI library with its tick
// ring and crosshair, the red wedge from a locked bearing to the heading, the letters with
// the bearing number, and the north marker, all centred on one point. A tap locks the
// heading as the bearing; a second tap releases it.
#pragma once

#include <cfloat>
#include <map>
#include <memory>
#include <string>

#include "platform/compassui/CompassRotatingView.h"
#include "platform/ui/CAShapeLayer.h"
#include "platform/ui/UILabel.h"

namespace compass {

using platform::compassui::CompassBackgroundView;
using platform::compassui::CompassRotatingView;
using platform::compassui::kCompassNoBearing;

// Radii for a dial of width W, each rounded to a whole point.
struct CompassRadii {
  double tic, letters, bearingNumber, marker, wedgeInner, wedgeOuter;
  static CompassRadii forWidth(double width);
};

// The device class whose fonts are made smaller (0.85): the device settings say so.
double compassFontFactor();

class CompassBearingView : public CompassRotatingView {
 public:
  explicit CompassBearingView(platform::ui::CGRect frame, const CompassRadii& radii);
  std::string className() const override { return "CompassBearingView"; }
  void setBearing(double bearing);
  double bearing() const { return bearing_; }
  double innerRadius() const { return innerRadius_; }
  double outerRadius() const { return outerRadius_; }
  void setCompassHeading(double heading) override;
  void layoutSubviews() override;
  // The wedge's angles in radians (clockwise from +x, y down), and whether it is drawn.
  double startAngle() const { return startAngle_; }
  double endAngle() const { return endAngle_; }
  bool showsWedge() const;

 private:
  void updateLayer();
  std::shared_ptr<platform::ui::CAShapeLayer> wedge_;
  double bearing_ = kCompassNoBearing;
  double innerRadius_, outerRadius_;
  double startAngle_ = 3 * 3.14159265358979323846 / 2, endAngle_ = 3 * 3.14159265358979323846 / 2;
};

class CompassTriangleView : public CompassRotatingView {
 public:
  explicit CompassTriangleView(platform::ui::CGRect frame) : CompassRotatingView(frame) {}
  std::string className() const override { return "CompassTriangleView"; }
  void setTriangleRadius(double r);
  double triangleRadius() const { return radius_; }
  void setCompassHeading(double heading) override;
  void layoutSubviews() override;
  platform::ui::UIView* marker() const { return marker_.get(); }

 private:
  void ensureMarker();
  std::shared_ptr<platform::ui::UIView> marker_;
  double radius_ = 0;
};

class CompassLabelsView : public CompassRotatingView {
 public:
  explicit CompassLabelsView(platform::ui::CGRect frame) : CompassRotatingView(frame) {}
  std::string className() const override { return "CompassLabelsView"; }
  void setDirectionLabelRadius(double r);
  void setBearingLabelRadius(double r) { bearingRadius_ = r; }
  void setBearing(double bearing) { setBearingAnimated(bearing, false); }
  void setBearingAnimated(double bearing, bool animated);
  double bearing() const { return bearing_; }
  void setCompassHeading(double heading) override;
  void layoutSubviews() override;
  platform::ui::UILabel* bearingLabel();
  platform::ui::UILabel* directionLabel(const std::string& letter);

 private:
  void ensureLabels();
  void updateVisibility(bool animated);
  std::map<std::string, std::shared_ptr<platform::ui::UILabel>> directions_;
  std::shared_ptr<platform::ui::UILabel> bearingLabel_;
  double directionRadius_ = 0, bearingRadius_ = 0, bearing_ = kCompassNoBearing;
};

class CompassView : public CompassRotatingView {
 public:
  explicit CompassView(platform::ui::CGRect frame);
  std::string className() const override { return "CompassView"; }
  // Builds the stack; called once after the view is owned by a shared pointer.
  void build();
  CompassBackgroundView* backgroundView() const { return background_.get(); }
  CompassLabelsView* labelsView() const { return labels_.get(); }
  CompassBearingView* bearingView() const { return bearingView_.get(); }
  CompassTriangleView* triangleView() const { return triangle_.get(); }
  void setCompassHeading(double heading) override;
  double dialHeading() const { return heading_; }
  void setCrosshairOffset(platform::ui::CGSize offset);
  void updateDisplayIfNeeded();
  void tappedCompass();
  bool hasBearing() const { return hasBearing_; }
  bool needsDisplay() const { return needsDisplay_; }
  void layoutSubviews() override;

 private:
  std::shared_ptr<CompassBackgroundView> background_;
  std::shared_ptr<CompassLabelsView> labels_;
  std::shared_ptr<CompassTriangleView> triangle_;
  std::shared_ptr<CompassBearingView> bearingView_;
  double heading_ = 0;
  bool hasBearing_ = false, needsDisplay_ = false;
};

}  // namespace compass
