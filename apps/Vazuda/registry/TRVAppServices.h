// The app's services as a screen is handed them when it is made: the watch the app shows,
// the set-up flow's host, the shell around the settings panes and the registry client. The app's composition root (shell/) fills
// them; a screen made without them (a test's own screen) holds none, and its registry is
// the process's.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "apps/Vazuda/common/TRVAppHost.h"
#include "apps/Vazuda/common/TRVGlobalAlerts.h"
#include "apps/Vazuda/registry/TRVInstallService.h"
#include "apps/Vazuda/registry/ZRAppRegistryInterface.h"
#include "platform/appcatalog/ZARApplicationWorkspace.h"
#include "platform/health/SMHealthService.h"
#include "platform/ipc/Client.h"
#include "platform/softwareupdate/SUBCompanionUpdateService.h"

namespace vazuda {

struct TRVAppServices {
  std::shared_ptr<TRVActiveWatch> watch;
  std::shared_ptr<TRVSetupFlowHost> setupFlow;
  // The registry client the app runs on, asked at each use: a test that connects the app
  // to another bus replaces it underneath.
  std::function<std::shared_ptr<ZRAppRegistryInterface>()> registryClient;
  std::shared_ptr<TRVAppShell> shell = nullptr;
  // The app-wide alerts of the active watch, which the set-up's last pages follow.
  std::shared_ptr<TRVGlobalAlerts> globalAlerts = nullptr;
  // The update relay the app was handed (TRVAppClients); none: the relay on the bus.
  platform::softwareupdate::SUBCompanionUpdateManager::Connector updateRelay = nullptr;
  // The app registry's workspace the app was handed (TRVAppClients); none: the one on the bus.
  std::optional<platform::ipc::Client<platform::appcatalog::ZARWorkspaceServiceInterface>> workspace = std::nullopt;
  // The health service the app was handed (TRVAppClients); none: the service on the bus.
  std::optional<platform::ipc::Client<platform::health::SMHealthServiceInterface>> health = std::nullopt;
  // The wrist-app install service the app runs on (the install daemon's client unless the
  // app was handed another); none: a screen without the app installs nothing.
  std::shared_ptr<TRVInstallService> installService = nullptr;

  std::shared_ptr<ZRAppRegistryInterface> registry() const {
    if (registryClient) {
      if (auto client = registryClient()) return client;
    }
    return ZRAppRegistryInterface::sharedInstance();
  }
  // The active watch, or none without an app.
  TRVActiveWatch::Device activeWatch() const { return watch ? watch->activeWatch() : nullptr; }
};

}  // namespace vazuda
