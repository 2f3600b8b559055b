/*
 * Draws transformed layers and shape paths with cairo. drawInContext places a layer by position,
 * transform and anchor point, lets drawContent paint its own ink, then recurses into the sublayers
 * in the same coordinates. A translucent or exclusive-or layer is first drawn into a group, so
 * that opacity or inversion applies once to the combined result.
 */
#include "platform/ui/CAShapeLayer.h"

#include <cairo.h>

namespace platform::ui {

void compositeExclusiveOr(cairo_t* cr, cairo_pattern_t* group, double opacity) {
  // The ink inverted, premultiplied: alpha − colour·alpha, i.e. white under the ink's
  // coverage with the ink taken away by difference.
  cairo_push_group(cr);
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_mask(cr, group);
  // Opaque red (1, 0, 0) becomes (0, 1, 1) here; the second difference, over white, yields red
  // again.
  cairo_set_operator(cr, CAIRO_OPERATOR_DIFFERENCE);
  cairo_set_source(cr, group);
  cairo_paint(cr);
  cairo_pattern_t* inverted = cairo_pop_group(cr);
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_DIFFERENCE);
  cairo_set_source(cr, inverted);
  cairo_paint_with_alpha(cr, opacity);
  cairo_restore(cr);
  cairo_pattern_destroy(inverted);
}

void CATransformedLayer::drawContent(cairo_t* cr) const {
  if (backgroundColor) {
    setSourceColor(cr, *backgroundColor);
    cairo_rectangle(cr, 0, 0, bounds.width(), bounds.height());
    cairo_fill(cr);
  }
}

void CATransformedLayer::drawInContext(cairo_t* cr) const {
  if (hidden || opacity <= 0) return;
  cairo_save(cr);
  cairo_translate(cr, position.x, position.y);
  if (!transform.isIdentity()) {
    cairo_matrix_t m{transform.a, transform.b, transform.c, transform.d, transform.tx, transform.ty};
    cairo_transform(cr, &m);
  }
  // Issued last, so it acts on points first: bounds of 100 by 40 with anchor (0.5, 0.5) shift by
  // (-50, -20), and the transform then turns about that point.
  cairo_translate(cr, -anchorPoint.x * bounds.width(), -anchorPoint.y * bounds.height());
  const bool exclusive = compositingFilter == kCAFilterXor;
  const bool group = exclusive || opacity < 1;
  if (group) cairo_push_group(cr);
  drawContent(cr);
  for (const auto& s : sublayers()) s->drawInContext(cr);
  if (group) {
    cairo_pattern_t* drawn = cairo_pop_group(cr);
    if (exclusive) {
      compositeExclusiveOr(cr, drawn, opacity);
    } else {
      cairo_set_source(cr, drawn);
      cairo_paint_with_alpha(cr, opacity);
    }
    cairo_pattern_destroy(drawn);
  }
  cairo_restore(cr);
}

void CAShapeLayer::drawContent(cairo_t* cr) const {
  CATransformedLayer::drawContent(cr);
  if (!path) return;
  CGContext ctx(cr);
  if (fillColor) {
    ctx.setFillColor(*fillColor);
    path->fillInContext(ctx);
  }
  if (strokeColor) {
    // A copy, so the layer's line width does not overwrite the path's own.
    UIBezierPath stroked = *path;
    stroked.setLineWidth(lineWidth);
    ctx.setStrokeColor(*strokeColor);
    stroked.strokeInContext(ctx);
  }
}

}  // namespace platform::ui
