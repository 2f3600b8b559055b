// The clients of other processes that the application object is made with. The app's
// executable gives none, and each service is then reached on the session bus as before; a
// test that runs the app with no bus hands it in-process ones (a FakeService's client).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "apps/Vazuda/registry/TRVInstallService.h"
#include "apps/Vazuda/registry/ZRAppRegistryInterface.h"
#include "platform/paired-sync/PSYInitialSyncStateObserver.h"
#include "platform/ui/Graphics.h"
#include "platform/appcatalog/ZARApplicationWorkspace.h"
#include "platform/backup/ZBManager.h"
#include "platform/bluetooth/Radio.h"
#include "platform/health/SMHealthService.h"
#include "platform/ipc/Client.h"
#include "platform/prefsync/ZPSSyncService.h"
#include "platform/softwareupdate/SUBCompanionUpdateService.h"
#include "platform/storeclient/install/SSSystemAppInstallRequest.h"

namespace vazuda {

// Where the set-up's finish page asks about the watch's initial sync, made for the page that
// hears the answers.
using TRVInitialSyncStateMaker = std::function<std::shared_ptr<platform::pairedsync::PSYInitialSyncStateQueries>(
    std::weak_ptr<platform::pairedsync::PSYInitialSyncStateObserverDelegate>)>;

// A wrist app's icon by identifier and icon variant, or nothing; bounded by the time-out
// given. Called off the main queue.
using TRVIconFetcher = std::function<std::shared_ptr<platform::ui::UIImage>(const std::string& appID, std::int32_t variant,
                                                                            double timeoutSeconds)>;

struct TRVAppClients {
  // The registry client the app and everything it makes run on, asked at each use and
  // handed started. None: the process's, the registry daemon's client (the app's launch
  // starts it without waiting for its first read).
  std::function<std::shared_ptr<ZRAppRegistryInterface>()> registry;
  // The backup service, for the set-up's offer to restore. None: a connection of its own
  // for each request.
  std::optional<platform::ipc::Client<platform::backup::ZBServerInterface>> backup;
  // The phone's Bluetooth device, for the problem report's transfer. None: the process's
  // own, on the radio service.
  std::shared_ptr<platform::bluetooth::Host> radio;
  // The synced-preferences service, for the set-up's wrist choices and the settings panes'
  // keyed syncs (the process's sync client serves them through it while the app lives).
  // None: the service on the bus.
  std::optional<platform::ipc::Client<platform::prefsync::ZPSSyncService>> syncedPreferences;
  // The update relay, for the software-update pane. None: the relay on the bus.
  platform::softwareupdate::SUBCompanionUpdateManager::Connector updateRelay;
  // The app registry's workspace, for the background-refresh pane's list of the watch's
  // apps. None: the workspace on the bus.
  std::optional<platform::ipc::Client<platform::appcatalog::ZARWorkspaceServiceInterface>> workspace;
  // The health service, for the emergency-call pane's Medical ID contacts. None: the
  // service on the bus.
  std::optional<platform::ipc::Client<platform::health::SMHealthServiceInterface>> health;
  // The store service, for the partner app's purchases (the set-up's offer and My Watch's
  // row). None: a connection of its own for each purchase.
  std::optional<platform::ipc::Client<platform::storeclient::SSStoreServiceInterface>> store;
  // The wrist-app install service, for the root list's wrist apps and their installs and
  // removals. None: the install daemon's client.
  std::shared_ptr<TRVInstallService> installService;
  // The sync coordinator's answers about the initial sync, for the set-up's finish page.
  // None: the coordinator's observer, on the bus.
  TRVInitialSyncStateMaker initialSyncState;
  // The wrist-app icon service, for the icons of the root list's rows. None: the icon
  // service's client.
  TRVIconFetcher iconFetcher;
};

}  // namespace vazuda
