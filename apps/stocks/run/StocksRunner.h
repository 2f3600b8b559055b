// The stocks application's runner: the commands it answers without running the app, and
// the performance runner's launch.
#pragma once

#include <optional>
#include <vector>

namespace stocks {

// The command the arguments name, run, and its exit status: "--install" puts the
// application on the phone, "--list" prints the stocks list of the group file. None when
// they name none.
std::optional<int> runStocksCommand(int argc, char** argv);

// Takes "--launch-test NAME" out of the arguments and makes the launch the performance
// runner's, timed as NAME. The exit status, the reason on stderr, when NAME is missing.
std::optional<int> takeLaunchTest(std::vector<char*>& arguments);

}  // namespace stocks
