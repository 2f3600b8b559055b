// The weather app's runner: its own script verbs and the commands it answers without
// running the app.
#pragma once

#include <optional>

namespace weather {

// The command the arguments name, run, and its exit status: "--list" prints the saved
// cities and the active one, as the weather pane reads them. None when they name none.
std::optional<int> runWeatherCommand(int argc, char** argv);

// The app's verbs beside the runner's (apps/weather/main.cpp lists them).
void addWeatherScriptVerbs();

}  // namespace weather
