// The one renderer of the chart engine: a chart's description, and the canvas marks a face
// draws with, are drawn through a canvas (a bitmap, a recording, or a cairo context someone
// else made) by the code here; the other entry points wrap their context in a canvas.
//
// Contract:
// - Elements are drawn in the order the chart holds them; within an axis its line, then
//   for each tick its grid line and its label (stroked grid lines all at once before the
//   labels); within a series its shapes in index order.
// - The context's state (source, line width, path) is as it was when drawing ends; the
//   renderer keeps nothing between charts.
#pragma once

#include "platform/charts/Canvas.h"
#include "platform/charts/Chart.h"
#include "platform/ui/Graphics.h"

namespace platform::charts {

void render(Canvas& canvas, const Chart& chart);
// The same onto a view's context or a bare cairo context (an image being drawn).
void render(platform::ui::CGContext& ctx, const Chart& chart);
void render(cairo_t* cr, const Chart& chart);

// Where a tick's label stands (its top-left), for faces that keep labels as views of their own.
platform::ui::CGPoint labelOrigin(const Axis& axis, const AxisTick& tick);
// The rectangle a filled grid line covers at a tick (the axis has grid lines), for faces
// that keep their lines as views of their own.
platform::ui::CGRect gridLineRect(const Axis& axis, const AxisTick& tick);

}  // namespace platform::charts
