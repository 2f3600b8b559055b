// The stocks application:
//
//   stocks <device-root> [--script FILE] [--snapshots DIR] [--window] [--screen WxH@S]
//          [--launch-test NAME]
//   stocks --install        puts the application on the phone (its bundle under DEVICE_ROOT),
//                           so that zelmod knows it and its wrist app
//   stocks --list           prints the stocks list of the group file, as the stocks pane reads it
//
// The options are the runner's (platform/ui/testing/Runner.h), and its scripts take the
// application's verbs as well (apps/stocks/app/ScriptVerbs.h). --launch-test is the
// performance runner's launch: the launch is timed as NAME, and reported ("test: finished
// NAME") once the key figures, the news and the chart have shown; such a launch keeps the
// quote server's answers as offline data (platform/stocks/QuoteClient.h). The quote
// service's server is the one its settings name (tools/quote-server --configure sets them).
#include <iostream>
#include <string>

#include <vector>

#include "apps/stocks/app/ScriptVerbs.h"
#include "apps/stocks/app/StocksApplication.h"
#include "platform/apps/RHVApplications.h"
#include "platform/dispatch/Queue.h"
#include "platform/stocks/StockManager.h"
#include "platform/stocks/StocksNames.h"
#include "platform/ui/testing/Runner.h"
#include "platform/webservice/URLCache.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--install") {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return 1;
    auto installed = platform::apps::RHVApplications::install(platform::stocks::kStocksAppIdentifier, self);
    std::cout << (installed ? std::string("installed ") + platform::stocks::kStocksAppIdentifier
                            : "install failed: " + installed.error().description())
              << std::endl;
    return installed ? 0 : 1;
  }
  if (argc == 2 && std::string(argv[1]) == "--list") {
    auto& manager = platform::stocks::StockManager::sharedManager();
    if (manager.loadError()) {
      std::cerr << manager.loadError()->description() << std::endl;
      return 1;
    }
    std::string line;
    for (const auto& stock : manager.stocksList()) line += (line.empty() ? "" : " ") + stock->symbol();
    std::cout << line << std::endl;
    return 0;
  }
  std::vector<char*> args(argv, argv + argc);
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (std::string(*it) != "--launch-test") continue;
    if (it + 1 == args.end()) {
      std::cerr << "--launch-test needs the launch's name" << std::endl;
      return 64;
    }
    stocks::StocksApplication::setLaunchedForTest(*(it + 1));
    args.erase(it, it + 2);
    break;
  }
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
