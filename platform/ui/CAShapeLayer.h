// Layers placed by position and anchor point and turned by a transform, as a compositor
// places them, and shape layers that fill a path; either may be composited by exclusive
// or (compositingFilter "xor").
//
// Contract:
// - A CATransformedLayer draws at `position` (in its superlayer's or owning view's
//   coordinates): the point `anchorPoint` (unit coordinates of `bounds`) of the layer sits
//   there, and `transform` turns and shifts the layer about that point. So "shift by s
//   along the layer's own y, then rotate by a" is transform = makeTranslation(0, s)
//   .concat(makeRotation(a)).
// - Exclusive-or compositing inverts what lies below wherever the layer has ink, and a
//   coloured ink shows in its own colour over white: it is cairo's difference operator
//   applied with the ink's inverted colour. Two inked layers on top of each other cancel.
// - Main thread only, as every layer.
#pragma once

#include <optional>

#include "platform/ui/Graphics.h"
#include "platform/ui/View.h"

typedef struct _cairo_pattern cairo_pattern_t;

namespace platform::ui {

inline constexpr const char* kCAFilterXor = "xor";
// Filters that blend a layer's drawing with what lies below it: added to it, overlaid on
// it, or lighting it softly.
inline constexpr const char* kCAFilterPlusLighter = "plusL";
inline constexpr const char* kCAFilterOverlay = "overlayBlendMode";
inline constexpr const char* kCAFilterSoftLight = "softLightBlendMode";

class CATransformedLayer : public CALayer {
 public:
  CGRect bounds{0, 0, 0, 0};
  CGPoint position{0, 0};
  CGPoint anchorPoint{0.5, 0.5};
  CGAffineTransform transform;
  bool allowsEdgeAntialiasing = false;
  void drawInContext(cairo_t* cr) const override;

 protected:
  // The layer's own ink, in its bounds' coordinates.
  virtual void drawContent(cairo_t* cr) const;
};

class CAShapeLayer : public CATransformedLayer {
 public:
  std::optional<UIBezierPath> path;
  std::optional<UIColor> fillColor = UIColor::blackColor();
  std::optional<UIColor> strokeColor;
  double lineWidth = 1;

 protected:
  void drawContent(cairo_t* cr) const override;
};

// Paints `group` (a pattern of what a layer or view drew) onto the target by exclusive or.
void compositeExclusiveOr(cairo_t* cr, cairo_pattern_t* group, double opacity);

}  // namespace platform::ui
