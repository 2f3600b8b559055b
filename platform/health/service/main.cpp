// health-service: the phone's health store. The bus starts it when a client looks up
// "com.orvek.healthd"; it serves until SIGTERM.
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "platform/health/plugins/HDPluginHost.h"
#include "platform/health/service/HDServer.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/launch/Daemon.h"

namespace {

// The registry client the plug-ins' snapshots and change notices share, made at its first
// use (only a daemon with plug-ins needs it), from whichever thread asks first.
class PairedDevices {
 public:
  std::shared_ptr<platform::registry::ZRPairedDeviceRegistry> registry() {
    std::lock_guard lock(mutex_);
    if (!registry_) registry_ = platform::registry::ZRPairedDeviceRegistry::create(std::chrono::seconds(5));
    return registry_;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<platform::registry::ZRPairedDeviceRegistry> registry_;
};

}  // namespace

int main() {
  platform::launch::DaemonSpec spec;
  spec.name = "health-service";
  std::shared_ptr<platform::health::HDServer> server;
  std::shared_ptr<platform::health::HDPluginHost> plugins;
  const auto devices = std::make_shared<PairedDevices>();
  spec.start = [&](platform::launch::DaemonContext&) {
    server = platform::health::HDServer::create(platform::health::HDServer::Environment::production());
    if (auto started = server->start(); !started) {
      std::fprintf(stderr, "health-service: %s\n", started.error().description().c_str());
      return 1;
    }
    // The plug-ins' work outlives main when a registry call is still under way at exit:
    // it holds weakly what main owns, and whatever it reaches stays alive until it returns
    // (weakly, too, so that no plug-in host holds itself through its own snapshots).
    const std::weak_ptr<PairedDevices> weakDevices = devices;
    plugins = platform::health::HDPluginHost::create(platform::health::kHDPluginsFolder, [weakDevices] {
      platform::health::HDPairedDeviceSnapshot snapshot;
      auto held = weakDevices.lock();
      if (!held) return snapshot;
      if (auto all = held->registry()->getAllDevices(); all.ok())
        for (const auto& device : *all)
          if (auto id = device->pairingID()) snapshot.deviceRecords.push_back(id->string());
      return snapshot;
    });
    const std::weak_ptr<platform::health::HDPluginHost> weakPlugins = plugins;
    plugins->queue()->async([weakPlugins, weakDevices] {
      auto host = weakPlugins.lock();
      if (!host || host->loadPlugins().empty()) return;
      auto held = weakDevices.lock();
      if (!held) return;
      (void)held->registry()->startObservingChanges([weakPlugins](const std::string&) {
        if (auto observed = weakPlugins.lock()) observed->pairedDevicesMayHaveChanged();
      });
    });
    return 0;
  };
  // For the programs that start it themselves (tests) rather than through the bus.
  spec.readinessLine = [] { return "ready pid=" + std::to_string(::getpid()); };
  return platform::launch::runDaemon(std::move(spec));
}
