// wrist-apps: what the phone knows of the paired wrist device's apps: the registry dunmard
// mirrored (through its workspace service) and the icons trogand cached for the pairing.
//
//   wrist-apps [--wait SECONDS]
//
// With --wait it waits, at most that long, until the mirror lists an app and the cache holds
// an icon. Exit status 0 when both answered, 1 otherwise.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/appcatalog/LSIcons.h"
#include "platform/appcatalog/ZARApplicationWorkspace.h"
#include "platform/dispatch/Queue.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"

namespace {

namespace ac = platform::appcatalog;

std::filesystem::path pairingStore() {
  auto path = platform::registry::ZRPairedDeviceRegistry::create()->pairingStorePath();
  return path.ok() && path.value() ? std::filesystem::path(*path.value()) : std::filesystem::path();
}

// The command's work: main ends the queues' work once it has returned.
int runCommand(int argc, char** argv) {
  double wait = 0;
  if (argc == 3 && std::string(argv[1]) == "--wait") {
    wait = std::atof(argv[2]);
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: wrist-apps [--wait SECONDS]\n");
    return 2;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait);
  std::optional<ac::ZARWorkspaceInfo> info;
  std::vector<ac::LSIconKey> icons;
  std::string problem;
  auto workspace = ac::ZARApplicationWorkspace::create();
  do {
    auto answer = workspace->getWorkspaceInfo(ac::ZARHiddenApps::Include);
    if (answer.ok()) {
      info = std::move(answer).value();
    } else {
      problem = answer.error().description();
    }
    const auto store = pairingStore();
    icons = store.empty() ? std::vector<ac::LSIconKey>{} : ac::LSPairedDeviceIconCache::cachedIcons(store);
    if (info && !info->applications.empty() && !icons.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (std::chrono::steady_clock::now() < deadline);

  if (!info) {
    std::fprintf(stderr, "wrist-apps: the workspace service does not answer: %s\n", problem.c_str());
    return 1;
  }
  std::printf("apps %zu sequence %llu\n", info->applications.size(),
              static_cast<unsigned long long>(info->sequenceNumber.value_or(0)));
  for (const auto& app : info->applications) {
    std::printf("app %s \"%s\"%s\n", app.applicationIdentifier().c_str(), app.localizedDisplayName().c_str(),
                app.isHidden() ? " hidden" : "");
  }
  std::map<std::string, std::string> variants;
  for (const auto& key : icons) {
    auto& list = variants[key.bundleIdentifier];
    list += (list.empty() ? "" : ",") + std::to_string(key.variant);
  }
  std::printf("icons %zu\n", icons.size());
  for (const auto& [bundle, list] : variants) std::printf("icon %s variants %s\n", bundle.c_str(), list.c_str());
  return !info->applications.empty() && !icons.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int status = runCommand(argc, argv);
  // No worker may run a block while the exit handlers destroy the statics it uses.
  platform::dispatch::endWorkBeforeExit();
  return status;
}
