// The drawing context the portrait charts draw through: the chart engine's canvas, a cairo
// bitmap of a size in points at a scale or a recording of the same calls for tests.
#pragma once

#include "platform/charts/Canvas.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Graphics.h"

namespace viduva {

using platform::ui::CGPoint;
using platform::ui::CGRect;
using platform::ui::CGSize;
using platform::ui::UIColor;
using platform::ui::UIImage;

using QMBlendMode = platform::charts::BlendMode;
using QMLineCap = platform::charts::LineCap;
using QMChartContext = platform::charts::Canvas;
using QMCairoChartContext = platform::charts::CairoCanvas;
using QMRecordingChartContext = platform::charts::RecordingCanvas;

class QMGradientObject;

}  // namespace viduva
