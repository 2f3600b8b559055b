// The app's services as a screen is handed them when it is made: the watch the app shows,
// the set-up flow's host, the shell around the settings panes and the registry client. The app's composition root (shell/) fills
// them; a screen made without them (a test's own screen) holds none, and its registry is
// ZRNoAppRegistry(): no watch, no request taken.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "apps/Vazuda/common/TRVAppHost.h"
#include "apps/Vazuda/common/TRVGlobalAlerts.h"
#include "apps/Vazuda/registry/TRVAppClients.h"
#include "apps/Vazuda/registry/TRVInstallService.h"
#include "apps/Vazuda/registry/TRVSyncedChoices.h"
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
  // to another bus replaces it underneath. None (or none any more, the app gone): no
  // registry.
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
  // The set-up's choices on their way to the active watch's synced preferences, the app's
  // own; none: a screen without the app writes no choice.
  std::shared_ptr<TRVSyncedChoices> syncedChoices = nullptr;
  // The app's client of the sync coordinator, for the finish page's questions about the
  // initial sync; none: a page without the app cannot ask.
  TRVInitialSyncStateMaker initialSyncState = nullptr;
  // The wrist-app icon service the app runs on; none: a row without the app shows only the
  // icons drawn here.
  TRVIconFetcher iconFetcher = nullptr;

  std::shared_ptr<ZRAppRegistryInterface> registry() const {
    if (registryClient) {
      if (auto client = registryClient()) return client;
    }
    return ZRNoAppRegistry();
  }
  // Writes a choice for the registry's active watch through the app's synced choices.
  void writeSyncedChoice(const std::string& domain, const std::string& key, platform::Value value) const {
    if (syncedChoices) syncedChoices->write(registry(), domain, key, std::move(value));
  }
  // The active watch, or none without an app.
  TRVActiveWatch::Device activeWatch() const { return watch ? watch->activeWatch() : nullptr; }
};

}  // namespace vazuda
