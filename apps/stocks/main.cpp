// The stocks application:
//
//   stocks <device-root> [--script FILE] [--snapshots DIR] [--window] [--screen WxH@S]
//          [--launch-test NAME]
//   stocks --install        puts the application on the phone (its bundle under DEVICE_ROOT),
//                           so that zelmod knows it and its wrist app
//   stocks --list           prints the stocks list of the group file, as the stocks pane reads it
//
// The options are the runner's (platform/ui/testing/Runner.h), and its scripts take the
// application's verbs as well (apps/stocks/run/ScriptVerbs.h). --launch-test is the
// performance runner's launch: the launch is timed as NAME, and reported ("test: finished
// NAME") once the key figures, the news and the chart have shown; such a launch keeps the
// quote server's answers as offline data (platform/stocks/QuoteClient.h). The quote
// service's server is the one its settings name (tools/quote-server --configure sets them).
#include <memory>
#include <vector>

#include "apps/stocks/app/StocksApplication.h"
#include "apps/stocks/run/ScriptVerbs.h"
#include "apps/stocks/run/StocksRunner.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/testing/Runner.h"
#include "platform/webservice/URLCache.h"

int main(int argc, char** argv) {
  if (auto status = stocks::runStocksCommand(argc, argv)) return *status;
  std::vector<char*> args(argv, argv + argc);
  if (auto status = stocks::takeLaunchTest(args)) return *status;
  stocks::StocksApplication::registerClass();
  stocks::addStocksScriptVerbs();
  const int status = platform::ui::testing::runApplication(static_cast<int>(args.size()), args.data(), [] {
    // Answers the quote server allows to be kept stay in memory for the process, none on disk.
    platform::webservice::URLCache::setSharedURLCache(
        std::make_shared<platform::webservice::URLCache>(stocks::kURLCacheMemoryCapacity, 0));
    static char name[] = "stocks";
    char* launchArguments[] = {name, nullptr};
    platform::ui::UIApplicationMain(1, launchArguments, stocks::kStocksApplicationClass, stocks::kStocksApplicationClass);
  }, "| --install");
  platform::dispatch::endWorkBeforeExit();
  return status;
}
