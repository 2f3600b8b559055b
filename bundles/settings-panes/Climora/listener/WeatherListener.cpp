// The weather app's side of the weather pane's announcements, as a small process: it
// listens, from launch, for what the settings tell it and writes one line per
// announcement to its record file (and stdout), so that a run can show what it was told.
//
//   weather-listener RECORD-FILE      prints "ready" once it listens
#include <cstdio>
#include <fstream>
#include <string>

#include "bundles/settings-panes/Climora/WeatherData.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"
#include "platform/notify/PostedState.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: weather-listener RECORD-FILE\n");
    return 2;
  }
  const std::string record = argv[1];
  for (const char* name : {climora::kWeatherPrefPrefsToAppDidUpdate, climora::kWeatherPrefGroupPrefsDidUpdate}) {
    auto registration = platform::notify::registerDispatch(
        name, platform::dispatch::Queue::main(), [record, name = std::string(name)](platform::notify::Token) {
          // What the app does on it: reload its weather preferences.
          std::ofstream(record, std::ios::app) << "told " << name << " from=" << platform::notify::stateOf(name)
                                               << " reloaded weather preferences\n";
          std::printf("told %s\n", name.c_str());
          std::fflush(stdout);
        });
    if (registration.status != platform::notify::StatusCode::Ok) {
      std::fprintf(stderr, "weather-listener: cannot listen for %s\n", name);
      return 1;
    }
  }
  std::printf("ready\n");
  std::fflush(stdout);
  platform::dispatch::runMain();
}
