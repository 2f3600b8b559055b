// The stocks application's own verbs of the runner's scripts (platform/ui/testing/Runner.h):
//
//   runtest NAME [KEY=N...]   the performance scenario NAME with those integer options, as
//                             when the runner launches the application for it; the step
//                             waits until it finished or failed (40 s of real time at most)
//   reachability on|off...    the network's reachability changes, one notice a word, all in
//                             the same turn of the main queue (as the observer reports them)
//   firmpress Q | firmpress commit | firmpress -
//                             a firm press on the news row Q ("news:HEADLINE"): its page
//                             previewed, or no preview; pressing further opens it; "-" lets go
//   locale ID | locale -      the device's locale becomes ID (none with "-") and the change
//                             is announced, as the region settings do
#pragma once

namespace stocks {

void addStocksScriptVerbs();

}  // namespace stocks
