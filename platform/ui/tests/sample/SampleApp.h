// A small application for the tests: a navigation controller over a grouped table of
// wrist devices with a greeting button in the table header, an "Add" bar button that
// asks with an alert, and a detail page per row.
#pragma once

#include <string>
#include <vector>

namespace sample {

// Registers the class "SampleApp" (the application and its own delegate).
void registerSampleApp();
// UIApplicationMain with that class.
void launchSampleApp();
// What the app did, in order ("greet", "add", "row Alpha watch", ...); the executable
// also prints each as "action: <what>".
std::vector<std::string>& actionLog();

}  // namespace sample
