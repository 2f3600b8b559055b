// The stocks application:
//
//   stocks <device-root> [--script FILE] [--snapshots DIR] [--window] [--screen WxH@S]
//   stocks --install        puts the application on the phone (its bundle under DEVICE_ROOT),
//                           so that zelmod knows it and its wrist app
//   stocks --list           prints the stocks list of the group file, as the stocks pane reads it
//
// The options are the runner's (platform/ui/testing/Runner.h). The quote service's server
// is the one its settings name (tools/quote-server --configure sets them).
#include <iostream>
#include <string>

#include "apps/stocks/app/StocksApplication.h"
#include "platform/apps/RHVApplications.h"
#include "platform/dispatch/Queue.h"
#include "platform/stocks/StockManager.h"
#include "platform/stocks/StocksNames.h"
#include "platform/ui/testing/Runner.h"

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
  stocks::StocksApplication::registerClass();
  const int status = platform::ui::testing::runApplication(argc, argv, [] {
    static char name[] = "stocks";
    char* launchArguments[] = {name, nullptr};
    platform::ui::UIApplicationMain(1, launchArguments, stocks::kStocksApplicationClass, stocks::kStocksApplicationClass);
  }, "| --install");
  platform::dispatch::endWorkBeforeExit();
  return status;
}
