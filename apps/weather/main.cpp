// The weather application:
//
//   weather <device-root> [--script FILE] [--snapshots DIR] [--window] [--screen WxH@S]
//   weather --list     prints the saved cities and the active one, as the weather pane reads them
//
// The options are the runner's (platform/ui/testing/Runner.h). Besides its verbs the
// scripts take the app's own:
//   pinch in|out [PROGRESS]   two fingers closing on the page (in) or spreading on the cards
//                             (out); with a progress (0..1) they stay there until "pinch end"
//                             (on past half-way, then lifted) or "pinch cancel" (back, then lifted)
//   drag NAME NAME [hold]     a long press on the first city's card, dragged to the second's
//                             place and lifted; with "hold" the finger stays until "drag end"
//   textsize small|large|xxl|accessibility   the user's text size
//   reducemotion on|off       the accessibility setting
//   interface                 the step's line says how often the interface was built and its cities
//   activity TYPE [KEY=VALUE...]   continues a user activity
//   preview NAME commit|cancel   a firm press on the city's card, then pressing on or letting go
//   texts                     the step's line lists what the screen shows
//   ready                     prints "ready" (for a test that starts the app as a helper)
//   backgrounds               the step's line counts the condition backgrounds pooled and made
//   diagnostics               the step's line shows the diagnostics overlay's text (one line)
//   runtest NAME [KEY=N...]   the test harness's performance run NAME, until it reports its end
// The weather service's server is the one its settings name (tools/weather-server --configure).
#include "apps/weather/app/WeatherApplication.h"
#include "apps/weather/run/WeatherRunner.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/testing/Runner.h"

int main(int argc, char** argv) {
  if (auto status = weather::runWeatherCommand(argc, argv)) return *status;
  weather::WeatherApplication::registerClass();
  weather::addWeatherScriptVerbs();
  const int status = platform::ui::testing::runApplication(argc, argv, [] {
    static char name[] = "weather";
    char* launchArguments[] = {name, nullptr};
    platform::ui::UIApplicationMain(1, launchArguments, weather::kWeatherApplicationClass, weather::kWeatherApplicationClass);
  }, "| --list");
  platform::dispatch::endWorkBeforeExit();
  return status;
}
