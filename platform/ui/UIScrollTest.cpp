/*
 * Scrolls a view down and back up in fixed steps, laying it out synchronously at each offset, and
 * reports the totals to the application. The horizontal offset keeps its starting value
 * throughout.
 */
#include "platform/ui/UIScrollTest.h"

#include <algorithm>

#include "platform/ui/Application.h"

namespace platform::ui {

void UIPerformScrollTest(UIScrollView& view, const std::string& testName, std::int32_t iterations, std::int32_t delta) {
  auto& app = UIApplication::sharedApplication();
  app.startedTest(testName);
  view.layoutIfNeeded();
  const CGPoint start = view.contentOffset();
  const double end = std::max(0.0, view.contentSize().height - view.bounds().height());
  // A step of zero or less would never let the loops below end, so it becomes 1.
  const double step = delta > 0 ? delta : 1;
  std::int64_t steps = 0;
  for (std::int32_t i = 0; i < iterations; ++i) {
    // With content 1000 high, bounds 400 and a step of 250, end is 600: this loop visits 250 and
    // 500, the next one 350 and 100, which makes 4 steps per iteration.
    for (double y = step; y <= end; y += step, ++steps) {
      view.setContentOffset({start.x, y});
      view.layoutIfNeeded();
    }
    for (double y = end - step; y > 0; y -= step, ++steps) {
      view.setContentOffset({start.x, y});
      view.layoutIfNeeded();
    }
    view.setContentOffset(start);
    view.layoutIfNeeded();
  }
  // A negative count runs no iterations, so it is reported as 0.
  app.finishedTest(testName, Dictionary{{"iterations", Value(static_cast<std::int64_t>(std::max(iterations, 0)))},
                                        {"steps", Value(steps)},
                                        {"contentHeight", Value(end)}});
}

}  // namespace platform::ui
