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
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Viduva/Charts/QMChartContext.h"

namespace viduva {

class QMGradientObject : public platform::charts::Gradient {
 public:
  using Gradient::Gradient;
  static std::shared_ptr<QMGradientObject> gradientWithTopColor(const UIColor& top, const UIColor& bottom) {
    return std::make_shared<QMGradientObject>(std::vector<UIColor>{top, bottom}, std::vector<double>{0, 1});
  }
};

// `over` composited on `base` with the blend mode, the fill opacity and the alpha, read
// back from a one-pixel bitmap (un-premultiplied).
UIColor QMBlendColors(const UIColor& base, const UIColor& over, QMBlendMode mode, double fillOpacity, double alpha);

// The designer's layering on a one-pixel bitmap: `base` filled normally, then `top` at
// `alpha` in `mode`, the pixel read back as stored (premultiplied channels kept).
UIColor QMColorByBlending(const UIColor& base, const UIColor& top, QMBlendMode mode, double alpha);
// `top` brought to a fill opacity over `base` (itself at an opacity of 1 or more).
UIColor QMColorAtFillOpacity(const UIColor& base, const UIColor& top, double fillOpacity);
// `top` at its fill opacity, overlaid on `base`.
UIColor QMColorByOverlay(const UIColor& base, const UIColor& top, double fillOpacity);

// Interface colours derived from a base (background), a tint, a secondary and an optional
// text colour. Each blend recipe brings its colour to its fill opacity over the base,
// blends that over the base in its mode, then takes the recipe's alpha as its alpha; each
// is computed once and kept.
class QMColorPalette {
 public:
  QMColorPalette(UIColor base, UIColor tint, UIColor secondary, std::optional<UIColor> text = std::nullopt);
  const UIColor& baseColor() const { return base_; }
  const UIColor& tintColor() const { return tint_; }
  const UIColor& secondaryColor() const { return secondary_; }
  const std::optional<UIColor>& textColor() const { return text_; }
  // A base with a grey level above 0.9.
  bool baseColorIsVeryLight() const { return veryLight_; }

  UIColor tintWithAlpha(double alpha) const { return tint_.colorWithAlphaComponent(alpha); }
  UIColor tintTextColorWithAlpha(double alpha) const { return text_.value_or(tint_).colorWithAlphaComponent(alpha); }
  UIColor tintLinearDodgeWithFillOpacity(double fill, double alpha) const;
  UIColor tintOverlayWithFillOpacity(double fill, double alpha) const;
  UIColor tintSoftLightWithFillOpacity(double fill, double alpha) const;
  UIColor secondaryColorOverlayWithFillOpacity(double fill, double alpha) const;
  UIColor secondaryColorBurnWithFillOpacity(double fill, double alpha) const;

  UIColor tint_20();
  UIColor tint_50();
  UIColor tintLinearDodgeAdd_4();
  UIColor tintLinearDodgeAdd_10();
  UIColor tintOverlay_20();
  UIColor tintOverlay_50();
  UIColor tintOverlay_80();
  UIColor tintOverlay_100();
  UIColor tintSoftLight_10();
  UIColor secondaryColorBurn_5();
  UIColor secondaryColorBurn_20();
  UIColor secondaryOverlay_20();
  UIColor secondaryOverlay_30();
  UIColor secondaryOverlay_40();
  UIColor secondaryOverlay_70();

  UIColor glyphColor() const { return tint_; }
  UIColor headerValueColor() const { return tint_; }
  UIColor highlightedStatsColor() const { return tint_; }
  UIColor currentStateChartPointColor() const { return tint_; }
  UIColor timePeriodSelectedTextColor() const { return tint_; }
  UIColor bloodPressureChartDefaultArrowColor() const { return tint_; }
  UIColor radioSelectorHighlightedTitleColor() const { return tint_; }
  UIColor headerTitleColor() const { return text_.value_or(tint_); }
  UIColor shareButtonTintColor() const { return text_.value_or(tint_); }
  UIColor infoButtonTintColor() const { return text_.value_or(tint_); }
  UIColor headerUnitsColor() { return tintOverlay_50(); }
  UIColor currentStateChartLabelColor() { return tintOverlay_50(); }
  UIColor chartUnhighlightedLabelColor() { return tintOverlay_50(); }
  UIColor bloodPressureChartDefaultTopColor() { return tintOverlay_50(); }
  UIColor chartHighlightedLabelColor() { return tintOverlay_80(); }
  UIColor unhighlightedStatsColor() { return tint_50(); }
  UIColor timePeriodUnselectedTextColor() { return tint_50(); }
  UIColor lineChartDefaultColor() { return tint_50(); }
  UIColor radioSelectorUnhighlightedTitleColor() { return tint_50(); }
  UIColor currentStateChartGutterColor() { return secondaryOverlay_30(); }
  UIColor radioSelectorPillColor() { return secondaryOverlay_30(); }
  // The tint overlaid on the gutter colour, which stands in for the base here.
  UIColor currentStateChartTargetRangeColor();
  UIColor timePeriodSelectedPillColor() { return secondaryOverlay_20(); }
  UIColor pieChartDefaultColor() { return secondaryOverlay_40(); }
  UIColor dividerPrimaryColor() { return secondaryColorBurn_20(); }
  UIColor bloodPressureBackgroundTextColor() { return secondaryColorBurn_20(); }
  UIColor dividerAccentColor() { return tintLinearDodgeAdd_10(); }
  UIColor bloodPressureBackgroundFillColor();
  UIColor lastUpdatedColor();
  UIColor doneButtonTintColor() const;
  // Chart labels and the average line.
  UIColor chartLabelColor() { return tintOverlay_50(); }
  // The line charts' fill: the overlaid tint fading out over the top three quarters.
  std::shared_ptr<QMGradientObject> lineChartDefaultGradient();
  std::shared_ptr<QMGradientObject> chartGradient() { return lineChartDefaultGradient(); }

 private:
  UIColor recipe(const UIColor& over, QMBlendMode mode, double fill, double alpha) const;
  UIColor cached(const std::string& name, const std::function<UIColor()>& make);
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
