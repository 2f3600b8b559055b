// Serving the main queue from within one of its own blocks.
#pragma once

#include <functional>

namespace platform::dispatch {

// On the thread in runMain(), from within a main-queue block (or between its blocks):
// serves the main queue there, in order, until `done` holds (true), the seconds are up or
// stopMain() was called (false; runMain() then ends too once the block returns). For a
// block that must wait for what later blocks bring, as a window's scripted step waits for
// another process's answer. In manual mode it only answers `done`: the virtual clock is
// the caller's to run.
bool runMainUntil(const std::function<bool()>& done, double seconds);

}  // namespace platform::dispatch
