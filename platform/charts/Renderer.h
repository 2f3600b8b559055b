// Draws a chart's description onto a drawing context.
//
// Contract:
// - Elements are drawn in the order the chart holds them; within an axis its line, then
//   for each tick its grid line and its label (stroked grid lines all at once before the
//   labels); within a series its shapes in index order.
// - The context's state (source, line width, path) is as it was when drawing ends; the
//   renderer keeps nothing between charts.
#pragma once

#include "platform/charts/Chart.h"
#include "platform/ui/Graphics.h"

namespace platform::charts {

void render(platform::ui::CGContext& ctx, const Chart& chart);
// The same onto a bare cairo context (an image being drawn).
void render(cairo_t* cr, const Chart& chart);

}  // namespace platform::charts
