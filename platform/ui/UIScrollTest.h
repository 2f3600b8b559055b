// The platform's scroll performance test on a scroll view (a table, a list): the content is
// scrolled from its top to its end and back by a fixed step, the given number of times, with
// a layout pass at every step, between the application's startedTest and finishedTest.
//
// Contract:
// - The offset is back where it started when the test finishes.
// - The results name the iterations, the steps laid out and the content height passed.
// - A view whose content fits its bounds still runs (no steps): the test always finishes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/UIScrollView.h"

namespace platform::ui {

void UIPerformScrollTest(UIScrollView& view, const std::string& testName, std::int32_t iterations, std::int32_t delta);

}  // namespace platform::ui
