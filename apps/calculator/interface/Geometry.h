// The calculator's layout vocabulary: lengths and rectangles snapped to the screen's pixel
// grid, a few operators on the geometry types, and the device facts read once.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/Geometry.h"
#include "platform/ui/Graphics.h"

namespace calculator {

using platform::ui::CGPoint;
using platform::ui::CGRect;
using platform::ui::CGSize;

// The main screen's scale, read at first use.
double UIScreenScale();
// The main screen's height in portrait ("reference" height), at first use.
double referenceScreenHeight();
// A reference height of at most 568 points.
bool isCompactDevice();
// Taller than 736 points: the alternate paddings apply.
bool isTallScreen();
// The bold-text setting as it was at first use.
bool isBoldTextEnabled();
// Tests that change the screen read the values afresh after this.
void resetDeviceValuesForTesting();

double roundedToScreenScale(double v);
double ceilToScreenScale(double v);
double floorToScreenScale(double v);
CGSize roundedToScreenScale(CGSize s);
CGSize ceilToScreenScale(CGSize s);
CGSize floorToScreenScale(CGSize s);
CGPoint roundedToScreenScale(CGPoint p);
CGPoint ceilToScreenScale(CGPoint p);
CGPoint floorToScreenScale(CGPoint p);
// The smallest grid-aligned rectangle holding the rectangle.
CGRect integralToScreenScale(const CGRect& r);

CGRect rectUnion(const CGRect& a, const CGRect& b);
CGSize sizeUnion(CGSize a, CGSize b);
CGPoint sizeCenter(CGSize s);

// Partial order of sizes: each comparison needs both components to agree.
bool sizeLess(CGSize a, CGSize b);
bool sizeLessEqual(CGSize a, CGSize b);
bool sizeGreater(CGSize a, CGSize b);
bool sizeGreaterEqual(CGSize a, CGSize b);

// Draws into a bitmap of the size at the screen's scale; nothing when no context comes.
std::shared_ptr<platform::ui::UIImage> drawInGraphicsContext(CGSize size, bool opaque,
                                                             const std::function<void(cairo_t*)>& draw);

// A filled pill: the rectangle with corners of half its shorter side.
void fillPill(cairo_t* cr, const CGRect& r, const platform::ui::UIColor& color);

}  // namespace calculator
