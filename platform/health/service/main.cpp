// health-service: the phone's health store. The bus starts it when a client looks up
// "com.orvek.healthd"; it serves until SIGTERM.
#include <unistd.h>

#include <cstdio>

#include "platform/base/Files.h"
#include "platform/health/plugins/HDPluginHost.h"
#include "platform/health/service/HDServer.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/launch/Daemon.h"

int main() {
  platform::launch::DaemonSpec spec;
  spec.name = "health-service";
  std::shared_ptr<platform::health::HDServer> server;
  std::shared_ptr<platform::health::HDPluginHost> plugins;
  std::shared_ptr<platform::registry::ZRPairedDeviceRegistry> registry;
  spec.start = [&](platform::launch::DaemonContext&) {
    server = platform::health::HDServer::create(platform::files::devicePath(platform::health::kSMHealthDatabasePath));
    if (auto started = server->start(); !started) {
      std::fprintf(stderr, "health-service: %s\n", started.error().description().c_str());
      return 1;
    }
    // The plug-ins load off the main thread: a slow registry keeps no request waiting.
    plugins = platform::health::HDPluginHost::create(platform::health::kHDPluginsFolder, [&registry] {
      platform::health::HDPairedDeviceSnapshot snapshot;
      if (!registry) registry = platform::registry::ZRPairedDeviceRegistry::create(std::chrono::seconds(5));
      if (auto devices = registry->getAllDevices(); devices.ok())
        for (const auto& device : *devices)
          if (auto id = device->pairingID()) snapshot.deviceRecords.push_back(id->string());
      return snapshot;
    });
    plugins->queue()->async([&plugins, &registry] {
      if (plugins->loadPlugins().empty()) return;
      if (!registry) registry = platform::registry::ZRPairedDeviceRegistry::create(std::chrono::seconds(5));
      (void)registry->startObservingChanges([&plugins](const std::string&) { plugins->pairedDevicesMayHaveChanged(); });
    });
    return 0;
  };
  // For the programs that start it themselves (tests) rather than through the bus.
  spec.readinessLine = [] { return "ready pid=" + std::to_string(::getpid()); };
  return platform::launch::runDaemon(std::move(spec));
}
