// The stocks application's commands besides the app, and the performance runner's launch.
#include "apps/stocks/run/StocksRunner.h"

#include <filesystem>
#include <iostream>
#include <string>

#include "apps/stocks/app/StocksApplication.h"
#include "platform/apps/RHVApplications.h"
#include "platform/stocks/StockManager.h"
#include "platform/stocks/StocksNames.h"

namespace stocks {

// Only an exact pair of program name and command counts; with further arguments the result is none
// and main goes on to start the application.
std::optional<int> runStocksCommand(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--install") {
    std::error_code ec;
    // The link names the running executable itself, however the program was called, so the install
    // does not depend on argv[0] or the working directory.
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
    // The separator goes before every symbol but the first: A and B give "A B", and an empty list
    // prints an empty line.
    for (const auto& stock : manager.stocksList()) line += (line.empty() ? "" : " ") + stock->symbol();
    std::cout << line << std::endl;
    return 0;
  }
  return std::nullopt;
}

std::optional<int> takeLaunchTest(std::vector<char*>& arguments) {
  for (auto it = arguments.begin(); it != arguments.end(); ++it) {
    if (std::string(*it) != "--launch-test") continue;
    if (it + 1 == arguments.end()) {
      std::cerr << "--launch-test needs the launch's name" << std::endl;
      return 64;
    }
    stocks::StocksApplication::setLaunchedForTest(*(it + 1));
    // Name and value leave together, so the runner's own parsing sees neither: "stocks ROOT
    // --launch-test cold --window" becomes "stocks ROOT --window". The erase invalidates the
    // iterator, so the loop must end here; a second --launch-test would stay in the list.
    arguments.erase(it, it + 2);
    break;
  }
  return std::nullopt;
}

}  // namespace stocks
