// Colours of the chart engine: gradients (QMGradientObject), the colour palette derived
// from a base, tint and secondary colour by blend recipes, and the point marker bitmaps.
//
// Contract:
// - A gradient is valid when it has at least one location and as many colours as
//   locations; a series draws only valid gradients.
// - QMColorPalette computes each derived colour once, by compositing on a one-pixel bitmap
//   and reading the premultiplied pixel back, then keeps it.
// - Marker bitmaps (styles 0 solid circle, 1 ring, 2 up arrow, 3 down arrow, 4 none) are
//   2r by 2r points at the given scale; style 4 gives none, a style above 4 a clear bitmap.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Viduva/Charts/QMChartContext.h"

namespace viduva {

class QMGradientObject {
 public:
  QMGradientObject(std::vector<UIColor> colors, std::vector<double> locations)
      : colors_(std::move(colors)), locations_(std::move(locations)) {}
  static std::shared_ptr<QMGradientObject> gradientWithTopColor(const UIColor& top, const UIColor& bottom) {
    return std::make_shared<QMGradientObject>(std::vector<UIColor>{top, bottom}, std::vector<double>{0, 1});
  }
  const std::vector<UIColor>& colors() const { return colors_; }
  const std::vector<double>& locations() const { return locations_; }
  bool isValid() const { return !locations_.empty() && colors_.size() == locations_.size(); }

 private:
  std::vector<UIColor> colors_;
  std::vector<double> locations_;
};

// `over` composited on `base` with the blend mode, the fill opacity and the alpha, read
// back from a one-pixel bitmap (un-premultiplied).
UIColor QMBlendColors(const UIColor& base, const UIColor& over, QMBlendMode mode, double fillOpacity, double alpha);

class QMColorPalette {
 public:
  QMColorPalette(UIColor base, UIColor tint, UIColor secondary, std::optional<UIColor> text = std::nullopt);
  const UIColor& baseColor() const { return base_; }
  const UIColor& tintColor() const { return tint_; }
  const UIColor& secondaryColor() const { return secondary_; }
  bool baseColorIsVeryLight() const { return veryLight_; }
  UIColor tint_20();
  UIColor tintOverlay_50();
  UIColor tintSoftLight_10();
  UIColor tintLinearDodgeAdd_10();
  UIColor secondaryColorBurn_20();
  UIColor secondaryOverlay_40();
  // Chart labels and the average line: the tint over the base, overlaid.
  UIColor chartLabelColor() { return tintOverlay_50(); }
  std::shared_ptr<QMGradientObject> chartGradient();

 private:
  UIColor cached(const std::string& name, const UIColor& over, QMBlendMode mode, double fill, double alpha);
  UIColor base_, tint_, secondary_;
  std::optional<UIColor> text_;
  bool veryLight_;
  std::map<std::string, UIColor> cache_;
  std::shared_ptr<QMGradientObject> gradient_;
};

struct QMChartSeriesPointMarker {
  static std::shared_ptr<UIImage> chartPointWithColor(const UIColor& color, double radius, double lineWidth,
                                                      std::int64_t style, double scale);
  static void drawSolidCircle(QMChartContext& ctx, const UIColor& color, const CGRect& rect);
  static void drawHollowCircle(QMChartContext& ctx, const UIColor& color, const CGRect& rect, double lineWidth);
  // The chevron; `flip` mirrors it top to bottom (an up arrow).
  static void drawArrow(QMChartContext& ctx, const UIColor& color, bool flip, const CGRect& rect, double lineWidth);
};

}  // namespace viduva
