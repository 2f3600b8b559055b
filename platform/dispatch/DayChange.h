// The calendar day changing, as the processes that draw dates hear of it: at local
// midnight by the wall clock, and after a jump of the wall clock into another day (seen
// within the hour). Follows the virtual clock of ManualClock.h in tests.
#pragma once

#include <functional>
#include <memory>

#include "platform/dispatch/Queue.h"

namespace platform::dispatch {

// Calls `block` on `queue` once for each change of the local calendar day from now on, for
// as long as the returned token is held.
std::shared_ptr<void> observeCalendarDayChanges(std::shared_ptr<Queue> queue, std::function<void()> block);

}  // namespace platform::dispatch
