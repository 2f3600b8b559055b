// braxilctl: asks braxild over its device-connection service.
//
//   braxilctl apps                       one line per wrist app of the active device:
//                                        "<wrist app> companion=<phone app> status=<n>"
//   braxilctl wait WRIST_APP STATUS [SECONDS]
//                                        observes until the app has that status (default
//                                        120 s); prints each progress and status change
//   braxilctl install WRIST_APP          asks for the install and waits for its end
//   braxilctl remove WRIST_APP
//   braxilctl always-install on|off      the user's choice for the active device: whether
//                                        the wrist apps of phone apps installed later are
//                                        installed on it without being asked for
//   braxilctl always-install             that choice, as braxild reads it: "on" or "off"
//   braxilctl install-all                every wrist app is to be installed on the device
//   braxilctl cancel-pending             installs waiting or under way are called off
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "daemons/app-install/client/BXLDeviceConnectionService.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/base/UserDefaults.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry/RegistryNames.h"

using namespace platform;
using braxil::BXLDeviceConnectionDelegate;
using braxil::BXLDeviceConnectionService;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: braxilctl apps | wait WRIST_APP STATUS [SECONDS] | install WRIST_APP | remove WRIST_APP | "
               "always-install [on|off] | install-all | cancel-pending\n");
  return 2;
}

std::optional<std::uint64_t> statusOf(ipc::Client<BXLDeviceConnectionService>& client, const std::string& watch) {
  auto apps = client.call(BXLDeviceConnectionService::kFetchInstalledApplications, std::string());
  if (!apps) return std::nullopt;
  return (*apps)[watch][braxil::kBXLInstallStatusKey].asUInt64();
}

// Written into the active device's synced install-state domain, where braxild reads it
// when it decides about a phone app that came.
int setAlwaysInstall(bool on) {
  auto registry = registry::ZRPairedDeviceRegistry::create();
  auto device = registry->getActiveDevice();
  if (!device || !*device) {
    std::fprintf(stderr, "braxilctl: no active paired device\n");
    return 1;
  }
  auto id = (*device)->pairingID();
  auto store = (*device)->property(registry::ZRDevicePropertyLocalPairingDataStorePath);
  const std::string* path = store.valueOrNull().asString();
  auto domain = id && path ? SyncedDomainAccessor::make("com.orvek.braxild.kivrastate", id->string(), *path) : std::nullopt;
  if (!domain) {
    std::fprintf(stderr, "braxilctl: the active device has no pairing data store\n");
    return 1;
  }
  Status set = domain->setValue("AlwaysInstall", Value(on));
  if (set) set = domain->synchronize();
  if (!set) {
    std::fprintf(stderr, "braxilctl: %s\n", set.error().localizedDescription().c_str());
    return 1;
  }
  std::printf("always-install %s\n", on ? "on" : "off");
  return 0;
}

// The command's work: main ends the queues' work once it has returned.
int runCommand(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  if (args[0] == "always-install" && args.size() == 2 && (args[1] == "on" || args[1] == "off")) {
    return setAlwaysInstall(args[1] == "on");
  }
  // Held by the handlers too: an update can still be delivered on the connection's queue
  // after this function has returned, and must not find its counter gone.
  struct Updates {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t count = 0;
  };
  auto updates = std::make_shared<Updates>();
  auto connection = ipc::Connection::create(braxil::kBXLDeviceConnectionServiceName);
  connection->setQueue(dispatch::Queue::serial("com.orvek.braxilctl"));
  auto observer = std::make_shared<ipc::Service<BXLDeviceConnectionDelegate>>();
  observer->on(BXLDeviceConnectionDelegate::kUpdatedInstallState, [updates](Dictionary info) {
    for (const auto& [watch, status] : info) std::printf("status %s %llu\n", watch.c_str(), (unsigned long long)status.uint64Value());
    std::fflush(stdout);
    std::lock_guard lock(updates->mutex);
    ++updates->count;
    updates->changed.notify_all();
  });
  observer->on(BXLDeviceConnectionDelegate::kUpdateInstallProgress, [](std::string watch, double fraction, std::uint64_t phase) {
    std::printf("progress %s phase=%llu fraction=%.2f\n", watch.c_str(), (unsigned long long)phase, fraction);
    std::fflush(stdout);
  });
  ipc::Service<BXLDeviceConnectionDelegate>::exportOn(*connection, observer);
  ipc::Client<BXLDeviceConnectionService> client(connection, std::chrono::seconds(60));
  connection->resume();

  if (args[0] == "apps" && args.size() == 1) {
    auto apps = client.call(BXLDeviceConnectionService::kFetchInstalledApplications, std::string());
    if (!apps) {
      std::fprintf(stderr, "braxilctl: %s\n", apps.error().localizedDescription().c_str());
      return 1;
    }
    for (const auto& [watch, info] : (*apps)) {
      std::printf("%s companion=%s status=%llu\n", watch.c_str(), info[braxil::kBXLCompanionAppKey].stringValue().c_str(),
                  (unsigned long long)info[braxil::kBXLInstallStatusKey].uint64Value());
    }
    return 0;
  }
  if (args[0] == "wait" && (args.size() == 3 || args.size() == 4)) {
    std::uint64_t wanted = std::strtoull(args[2].c_str(), nullptr, 10);
    double seconds = args.size() == 4 ? std::strtod(args[3].c_str(), nullptr) : 120;
    client.send(BXLDeviceConnectionService::kEnableObservers);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      std::uint64_t seen;
      {
        std::lock_guard lock(updates->mutex);
        seen = updates->count;
      }
      auto status = statusOf(client, args[1]);
      if (status && *status == wanted) {
        std::printf("reached %s %llu\n", args[1].c_str(), (unsigned long long)wanted);
        return 0;
      }
      std::unique_lock lock(updates->mutex);
      // An update, or a second to ask again (the daemon may have restarted meanwhile).
      updates->changed.wait_for(lock, std::chrono::seconds(1), [&] { return updates->count != seen; });
      if (std::chrono::steady_clock::now() > deadline) {
        std::fprintf(stderr, "braxilctl: %s did not reach %llu\n", args[1].c_str(), (unsigned long long)wanted);
        return 1;
      }
    }
  }
  if (args[0] == "install" && args.size() == 2) {
    client.send(BXLDeviceConnectionService::kEnableObservers);
    auto result = client.call(BXLDeviceConnectionService::kInstallApplication, args[1], Dictionary{}, std::string());
    if (!result) {
      std::fprintf(stderr, "braxilctl: %s\n", result.error().localizedDescription().c_str());
      return 1;
    }
    std::printf("install %s result=%llu\n", args[1].c_str(), (unsigned long long)(*result));
    return 0;
  }
  if (args[0] == "always-install" && args.size() == 1) {
    auto on = client.call(BXLDeviceConnectionService::kGetAlwaysInstall, std::string());
    if (!on) {
      std::fprintf(stderr, "braxilctl: %s\n", on.error().localizedDescription().c_str());
      return 1;
    }
    std::printf("%s\n", *on ? "on" : "off");
    return 0;
  }
  if ((args[0] == "install-all" || args[0] == "cancel-pending") && args.size() == 1) {
    client.send(args[0] == "install-all" ? BXLDeviceConnectionService::kInstallAllApplications
                                         : BXLDeviceConnectionService::kCancelPendingInstallations);
    // Messages of one connection are served in order: once this answers, the request ran.
    auto served = client.call(BXLDeviceConnectionService::kGetAlwaysInstall, std::string());
    if (!served) {
      std::fprintf(stderr, "braxilctl: %s\n", served.error().localizedDescription().c_str());
      return 1;
    }
    std::printf("%s done\n", args[0].c_str());
    return 0;
  }
  if (args[0] == "remove" && args.size() == 2) {
    auto result = client.call(BXLDeviceConnectionService::kRemoveApplication, args[1], std::string());
    if (!result) {
      std::fprintf(stderr, "braxilctl: %s\n", result.error().localizedDescription().c_str());
      return 1;
    }
    std::printf("remove %s result=%llu\n", args[1].c_str(), (unsigned long long)(*result));
    return 0;
  }
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  const int status = runCommand(argc, argv);
  // No worker may run a block while the exit handlers destroy the statics it uses.
  platform::dispatch::endWorkBeforeExit();
  return status;
}
