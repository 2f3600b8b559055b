#include "daemons/app-install/Companion/Daemon/BXLDaemon.h"

#include <atomic>
#include <cstring>

#include "daemons/app-install/Shared/BXLError.h"
#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/notify/Notify.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry/RegistryNames.h"

namespace braxil {

using platform::Dictionary;
using platform::Error;
using platform::Value;
namespace ipc = platform::ipc;
namespace messaging = platform::messaging;
namespace appcatalog = platform::appcatalog;

std::shared_ptr<BXLDaemon> BXLDaemon::create(std::shared_ptr<platform::dispatch::Queue> queue) {
  return std::make_shared<BXLDaemon>(Private{}, std::move(queue));
}

BXLDaemon::BXLDaemon(Private, std::shared_ptr<platform::dispatch::Queue> queue) : queue_(std::move(queue)) {}

void BXLDaemon::start() {
  for (const auto& folder : {BXLDataDirectoryURL(), BXLLogDirectoryURL()}) {
    if (auto made = platform::files::createDirectory(folder, platform::files::Intermediates::Create); !made) {
      BXLLog().error("Could not make %@: %@", folder.string(), made.error());
    }
  }
  catalogue_.emplace(BXLDataDirectoryURL() / "AvailableApps.plist");
  std::weak_ptr<BXLDaemon> weak = weak_from_this();
  installQueue_ = BXLInstallQueue::create([weak](const std::string& watch, double fraction, std::uint64_t phase) {
    if (auto self = weak.lock()) {
      self->tellObservers([&](auto& client) {
        client.send(BXLDeviceConnectionDelegate::kUpdateInstallProgress, watch, fraction, phase);
      });
    }
  });
  appSync_ = std::make_shared<messaging::RVXService>(kBXLAppSyncService);
  appSync_->addDelegate(weak_from_this(), queue_);
  for (const char* name : {appcatalog::kLSApplicationRegisteredNotification, appcatalog::kLSApplicationUnregisteredNotification}) {
    auto registration = platform::notify::registerDispatch(name, queue_, [weak](platform::notify::Token) {
      if (auto self = weak.lock()) self->refresh();
    });
    if (registration.status != platform::notify::StatusCode::Ok) BXLLog().error("Cannot follow %{public}@", std::string(name));
  }
  auto registry = platform::registry::ZRPairedDeviceRegistry::create();
  platform::Status observing = registry->startObservingChanges([weak](const std::string&) {
    if (auto self = weak.lock()) self->queue_->async([self] { self->refresh(); });
  });
  if (!observing) BXLLog().error("Cannot follow the registry: %@", observing.error());
  registry_ = registry;
  refresh();
  coordinator_ = platform::pairedsync::PSYSyncCoordinator::syncCoordinatorWithServiceName(kBXLPairedSyncService);
  coordinator_->setDelegate(weak_from_this(), queue_);
  performReunionSync("daemon start");
}

std::optional<BXLDaemon::ActiveDevice> BXLDaemon::activeDevice() {
  auto registry = std::static_pointer_cast<platform::registry::ZRPairedDeviceRegistry>(registry_);
  auto device = registry->getActiveDevice();
  if (!device) {
    BXLLog().error("The registry did not answer: %@", device.error());
    return std::nullopt;
  }
  if (!*device) return std::nullopt;
  auto id = (*device)->pairingID();
  auto store = (*device)->property(platform::registry::ZRDevicePropertyLocalPairingDataStorePath);
  const std::string* path = store.valueOrNull().asString();
  if (!id || !path || path->empty()) return std::nullopt;
  std::optional<std::string> osVersion;
  auto version = (*device)->property(platform::registry::ZRDevicePropertySystemVersion);
  if (const std::string* text = version.valueOrNull().asString()) osVersion = *text;
  return ActiveDevice{id->string(), *path, osVersion};
}

std::shared_ptr<BXLKivraState> BXLDaemon::stateFor(const std::string& pairingID) {
  std::lock_guard lock(mutex_);
  if (auto it = states_.find(pairingID); it != states_.end()) return it->second;
  return nullptr;
}

void BXLDaemon::refresh() {
  auto changes = catalogue_->rescan();
  if (changes.rebuild) {
    BXLLog().log("Posting BXLApplicationsUpdatedKarstNotification because database changed");
    (void)platform::notify::post(kBXLAppsUpdatedNotification);
    performReunionSync("database updated");
  }
  auto device = activeDevice();
  if (!device) {
    BXLLog().log("No active paired device; nothing to install");
    return;
  }
  auto state = stateFor(device->pairingID);
  if (!state) {
    std::weak_ptr<BXLDaemon> weak = weak_from_this();
    std::string pairingID = device->pairingID;
    BXLKivraState::Device about;
    about.isActive = [weak, pairingID] {
      auto self = weak.lock();
      auto active = self ? self->activeDevice() : std::nullopt;
      return active && active->pairingID == pairingID;
    };
    about.osVersion = [weak, pairingID]() -> std::optional<std::string> {
      auto self = weak.lock();
      auto active = self ? self->activeDevice() : std::nullopt;
      return active && active->pairingID == pairingID ? active->osVersion : std::nullopt;
    };
    state = BXLKivraState::create(
        device->pairingID, device->storePath,
        [weak](const Dictionary& changed) {
          if (auto self = weak.lock()) {
            self->tellObservers([&](auto& client) { client.send(BXLDeviceConnectionDelegate::kUpdatedInstallState, changed); });
          }
        },
        std::move(about));
    if (!state) {
      BXLLog().error("No install state for %@", device->pairingID);
      return;
    }
    std::lock_guard lock(mutex_);
    states_[device->pairingID] = state;
  }
  std::weak_ptr<BXLDaemon> weak = weak_from_this();
  auto processLater = [weak, state] {
    if (auto self = weak.lock()) self->queue_->async([self, state] { self->processPending(state); });
  };
  if (changes.appsChanged()) state->noteNewApps(changes.added, changes.updated, changes.removed, processLater);
  if (changes.trustChanged()) state->noteTrustChanged(changes.trustAdded, changes.trustRemoved, processLater);
  processPending(state);
}

void BXLDaemon::processPending(const std::shared_ptr<BXLKivraState>& state) {
  auto apps = state->apps();
  if (!sentinelResumed_) {
    sentinelResumed_ = true;
    if (auto resumed = BXLInstallQueue::sentinelApp()) {
      if (auto it = apps.find(resumed->second); it != apps.end() && it->second.status == kBXLInstallStatusInstallPending) {
        BXLLog().log("Resuming the install of %@ cut short before", resumed->second);
        install(state, it->second, 1, nullptr);
      }
    }
  }
  for (const auto& [watch, app] : apps) {
    if (app.status == kBXLInstallStatusInstallPending) install(state, app, 2, nullptr);
    if (app.status == kBXLInstallStatusRemovalPending) {
      (void)installQueue_->cancelInstall(watch);
      sendRemoval(state, app);
    }
  }
}

void BXLDaemon::install(const std::shared_ptr<BXLKivraState>& state, const BXLKivraApp& app, std::int64_t priority,
                        BXLInstallQueue::Completion extra) {
  {
    std::lock_guard lock(mutex_);
    if (!installing_.insert(app.watchAppBundleID).second && !extra) return;
  }
  std::weak_ptr<BXLDaemon> weak = weak_from_this();
  std::string watch = app.watchAppBundleID;
  std::string companion = app.companionAppBundleID;
  installQueue_->installApp(companion, watch, priority, static_cast<bool>(extra),
                            [weak, state, watch, companion, extra](const std::optional<Error>& error) {
                              if (auto self = weak.lock()) {
                                std::lock_guard lock(self->mutex_);
                                self->installing_.erase(watch);
                              }
                              // Only an app still waiting for its install takes the result.
                              auto now = state->app(watch);
                              if (now && now->status == kBXLInstallStatusInstallPending) {
                                if (error && error->is(kBXLErrorDomain, kBXLErrorCancelled)) {
                                  // Whatever of it reached the wrist device goes again.
                                  BXLLog().error("Install canceled. Triggering cleanup.");
                                  (void)state->setStatus(watch, companion, kBXLInstallStatusRemovalPending);
                                  if (auto self = weak.lock()) {
                                    self->queue_->async([self, state, watch] {
                                      if (auto app = state->app(watch)) self->sendRemoval(state, *app);
                                    });
                                  }
                                } else {
                                  (void)state->setStatus(watch, companion,
                                                         error ? kBXLInstallStatusInstallFailed : kBXLInstallStatusInstalled);
                                }
                              }
                              if (extra) extra(error);
                            });
}

void BXLDaemon::sendRemoval(const std::shared_ptr<BXLKivraState>& state, const BXLKivraApp& app) {
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, pending] : removals_) {
      if (pending.second == app.watchAppBundleID) return;
    }
  }
  Dictionary message{{"T", Value(std::uint64_t{3})}, {"BL", Value(platform::Array{Value(app.watchAppBundleID)})}};
  auto bytes = platform::plist::encode(Value(message), platform::plist::Format::Binary);
  if (!bytes) return;
  auto sent = appSync_->sendData(*bytes, {messaging::RVXDefaultPairedDevice}, 300,
                                 {{messaging::RVXSendMessageOptionWantsClientAcknowledgementKey, Value(true)}});
  if (!sent) {
    BXLLog().error("Could not send the removal of %@: %@", app.watchAppBundleID, sent.error());
    return;
  }
  std::lock_guard lock(mutex_);
  removals_[*sent] = {state->pairingID(), app.watchAppBundleID};
}

void BXLDaemon::serviceAccountIdentifierHasBeenDeliveredWithContext(const std::shared_ptr<messaging::RVXService>&,
                                                                    const std::shared_ptr<messaging::RVXAccount>&,
                                                                    const std::string& identifier,
                                                                    const messaging::RVXMessageContext&) {
  std::pair<std::string, std::string> removal;
  {
    std::lock_guard lock(mutex_);
    auto it = removals_.find(identifier);
    if (it == removals_.end()) return;
    removal = it->second;
    removals_.erase(it);
  }
  auto state = stateFor(removal.first);
  auto app = state ? state->app(removal.second) : std::nullopt;
  if (app && app->status == kBXLInstallStatusRemovalPending) {
    (void)state->setStatus(app->watchAppBundleID, app->companionAppBundleID, kBXLInstallStatusNotInstalled);
  }
}

void BXLDaemon::syncCoordinatorBeginSyncSession(const std::shared_ptr<platform::pairedsync::PSYSyncCoordinator>&,
                                                const std::shared_ptr<platform::pairedsync::PSYServiceSyncSession>& session) {
  using platform::pairedsync::SyncSessionType;
  BXLLog().log("Beginning a %{public}@ sync session", platform::pairedsync::PSYSyncSessionTypeString(session->syncSessionType()));
  if (session->syncSessionType() == SyncSessionType::Migration) return session->syncDidComplete();
  refresh();
  if (session->syncSessionType() == SyncSessionType::Reunion) performReunionSync("reunion sync session");
  auto device = activeDevice();
  auto state = device ? stateFor(device->pairingID) : nullptr;
  if (!state) {
    BXLLog().error("No install state for the session's device; completing sync");
    return session->syncDidComplete();
  }
  std::vector<BXLKivraApp> needed;
  for (const auto& app : appcatalog::LSApplicationCatalog::enumerateApplications()) {
    if (app.applicationType == appcatalog::kLSUserApplicationType || app.counterpartIdentifiers.empty()) continue;
    const std::string& watch = app.counterpartIdentifiers.front();
    auto known = state->app(watch);
    if (known && (known->status == kBXLInstallStatusInstalled || known->status == kBXLInstallStatusAlwaysInstalled)) continue;
    if (state->setStatus(watch, app.bundleIdentifier, kBXLInstallStatusInstallPending)) {
      needed.push_back(BXLKivraApp{watch, app.bundleIdentifier, kBXLInstallStatusInstallPending});
    }
  }
  if (needed.empty()) {
    BXLLog().log("no more apps to install, completing sync");
    return session->syncDidComplete();
  }
  auto pending = std::make_shared<std::atomic<std::size_t>>(needed.size());
  for (const auto& app : needed) {
    install(state, app, 1, [session, pending, watch = app.watchAppBundleID](const std::optional<Error>& error) {
      if (error) BXLLog().error("Built-in app %@ was not installed: %@", watch, *error);
      if (--*pending == 0) {
        BXLLog().log("no more apps to install, completing sync");
        session->syncDidComplete();
      }
    });
  }
}

void BXLDaemon::dumpState() {
  BXLLog().log("Got USR2; dumping state");
  auto device = activeDevice();
  if (auto state = device ? stateFor(device->pairingID) : nullptr) state->dumpCurrentStateToLog();
}

void BXLDaemon::performReunionSync(const std::string& reason) {
  if (reunionSyncRunning_) {
    BXLLog().log("Reunion sync already running; not starting one for %@", reason);
    return;
  }
  auto bytes = platform::plist::encode(Value(Dictionary{{"T", Value(std::uint64_t{1})}}), platform::plist::Format::Binary);
  if (!bytes) return;
  auto sent = appSync_->sendData(*bytes, {messaging::RVXDefaultPairedDevice}, 200,
                                 {{messaging::RVXSendMessageOptionExpectsPeerResponseKey, Value(true)},
                                  {messaging::RVXSendMessageOptionTimeoutKey, Value(120.0)}});
  if (!sent) {
    BXLLog().error("Could not send the reunion request (%@): %@", reason, sent.error());
    return;
  }
  BXLLog().log("Reunion sync started for %@ (%@)", reason, *sent);
  reunionSyncRunning_ = true;
  reunionRequest_ = *sent;
}

void BXLDaemon::serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<messaging::RVXService>&,
                                                           const std::shared_ptr<messaging::RVXAccount>&,
                                                           const std::string& identifier, bool success,
                                                           const std::optional<Error>& error) {
  if (success || identifier != reunionRequest_) return;
  BXLLog().error("The reunion request was not delivered: %@", error ? error->description() : std::string("no reason"));
  reunionSyncRunning_ = false;
  reunionRequest_.clear();
}

void BXLDaemon::serviceAccountIdentifierResponseDidTimeOut(const std::shared_ptr<messaging::RVXService>&,
                                                           const std::shared_ptr<messaging::RVXAccount>&,
                                                           const std::string& identifier, const Error&) {
  if (identifier != reunionRequest_) return;
  BXLLog().error("No reunion response in time");
  reunionSyncRunning_ = false;
  reunionRequest_.clear();
}

void BXLDaemon::serviceAccountIncomingData(const std::shared_ptr<messaging::RVXService>&,
                                           const std::shared_ptr<messaging::RVXAccount>&, const platform::Data& data,
                                           const std::string& fromID, const messaging::RVXMessageContext& context) {
  static const char kBinary[] = "bplist00";
  if (data.size() < 8 || std::memcmp(data.data(), kBinary, 8) != 0) {
    return BXLLog().error("Dropping an app sync message from %@ that is no binary property list", fromID);
  }
  auto parsed = platform::plist::decode(data);
  const Dictionary* message = parsed ? parsed->asDictionary() : nullptr;
  auto type = message ? (*message)["T"].asUInt64() : std::nullopt;
  if (!type) return BXLLog().error("Dropping an app sync message from %@ without a type", fromID);
  auto device = activeDevice();
  auto state = device ? stateFor(device->pairingID) : nullptr;
  auto identifiers = [](const Value& list, bool elements) {
    std::vector<std::string> ids;
    if (const platform::Array* array = list.asArray()) {
      for (const Value& entry : *array) {
        const std::string* id = elements ? entry["B"].asString() : entry.asString();
        if (id) ids.push_back(*id);
      }
    }
    return ids;
  };
  switch (*type) {
    case 2:
      if (!context.incomingResponseIdentifier.empty() && context.incomingResponseIdentifier == reunionRequest_) {
        reunionSyncRunning_ = false;
        reunionRequest_.clear();
      }
      return applyReunion(*message);
    case 4:
      if (!state) return;
      for (const auto& id : identifiers((*message)["IA"], true)) {
        auto app = state->app(id);
        if (app && (app->status == kBXLInstallStatusInstallPending || app->status == kBXLInstallStatusInstallFailed)) {
          (void)state->setStatus(id, app->companionAppBundleID, kBXLInstallStatusInstalled);
        }
      }
      return;
    case 5:
      if (!state) return;
      for (const auto& id : identifiers((*message)["BL"], false)) {
        auto app = state->app(id);
        if (app && app->status == kBXLInstallStatusRemovalPending) {
          (void)state->setStatus(id, app->companionAppBundleID, kBXLInstallStatusNotInstalled);
        }
      }
      return;
    default:
      BXLLog().error("Unhandled app sync message type %llu", static_cast<unsigned long long>(*type));
  }
}

void BXLDaemon::applyReunion(const Dictionary& response) {
  auto device = activeDevice();
  auto state = device ? stateFor(device->pairingID) : nullptr;
  if (!state) return;
  std::set<std::string> onWrist;
  if (const platform::Array* installed = response["IA"].asArray()) {
    for (const Value& entry : *installed) {
      if (const std::string* id = entry["B"].asString()) onWrist.insert(*id);
    }
  }
  BXLLog().log("Reunion: the wrist device holds %zu apps", onWrist.size());
  if (state->needsReunionSync()) state->setNeedsReunionSync(false);
  for (const auto& [watch, app] : state->apps()) {
    bool held = onWrist.count(watch) > 0;
    if (held && app.status != kBXLInstallStatusInstalled && app.status != kBXLInstallStatusAlwaysInstalled &&
        app.status != kBXLInstallStatusRemovalPending) {
      (void)state->setStatus(watch, app.companionAppBundleID, kBXLInstallStatusInstalled);
    } else if (!held && (app.status == kBXLInstallStatusInstalled || app.status == kBXLInstallStatusAlwaysInstalled)) {
      (void)state->setStatus(watch, app.companionAppBundleID, kBXLInstallStatusInstallPending);
    } else if (!held && app.status == kBXLInstallStatusRemovalPending) {
      (void)state->setStatus(watch, app.companionAppBundleID, kBXLInstallStatusNotInstalled);
    }
  }
  // Phone apps the wrist device lacks and nothing was decided for (a rebuilt catalogue
  // reports none of them): installed when the user has every app installed.
  bool alwaysInstall = state->alwaysInstallApps();
  auto known = state->apps();
  BXLStatusItems fresh;
  for (const auto& [watch, app] : catalogue_->allAvailableApps()) {
    if (app.isBuiltIn || onWrist.count(watch) || known.count(watch)) continue;
    if (!app.isTrusted || !app.isCompatibleWithOSVersion(device->osVersion)) continue;
    fresh[watch] = BXLKivraApplicationInstallStatusItem{alwaysInstall ? kBXLInstallStatusInstallPending : kBXLInstallStatusNotInstalled,
                                                        app.companionAppBundleID};
  }
  (void)state->setInstallStatusForApps(fresh);
  processPending(state);
}

Dictionary BXLDaemon::installedApplications(const std::shared_ptr<BXLKivraState>& state) {
  // Every app the catalogue or the device's state knows: the catalogue's client form of it
  // (when the phone still has it), with the state's status beside.
  Dictionary result;
  auto records = state->appStates();
  std::map<std::string, BXLApplication> catalogue;
  if (catalogue_) catalogue = catalogue_->allAvailableApps();
  std::set<std::string> watches;
  for (const auto& [watch, record] : records) watches.insert(watch);
  for (const auto& [watch, app] : catalogue) watches.insert(watch);
  for (const auto& watch : watches) {
    auto record = records.find(watch);
    std::uint64_t status = record == records.end() ? 0 : record->second.installStatus();
    std::int64_t exported = BXLExportedAppStateForStatus(status);
    Dictionary entry;
    std::string companion;
    if (auto app = catalogue.find(watch); app != catalogue.end()) {
      entry = app->second.externalDictionary(exported, record == records.end() ? std::nullopt : record->second.uniqueInstallID());
      companion = app->second.companionAppBundleID;
    }
    if (record != records.end() && record->second.companionAppBundleID()) companion = *record->second.companionAppBundleID();
    entry.set(kBXLCompanionAppKey, Value(companion));
    entry.set(kBXLInstallStateKey, Value(exported));
    entry.set(kBXLInstallStatusKey, Value(status));
    result.set(watch, Value(std::move(entry)));
  }
  return result;
}

void BXLDaemon::tellObservers(const std::function<void(ipc::Client<BXLDeviceConnectionDelegate>&)>& message) {
  std::vector<std::shared_ptr<ipc::Connection>> live;
  {
    std::lock_guard lock(mutex_);
    for (auto it = observers_.begin(); it != observers_.end();) {
      if (auto connection = it->second.lock(); connection && !connection->isInvalidated()) {
        live.push_back(connection);
        ++it;
      } else {
        it = observers_.erase(it);
      }
    }
    if (observers_.empty()) observerTransaction_.reset();
  }
  for (const auto& connection : live) {
    auto client = ipc::Client<BXLDeviceConnectionDelegate>::weak(connection);
    message(client);
  }
}

std::shared_ptr<ipc::Service<BXLDeviceConnectionService>> BXLDaemon::makeService(std::weak_ptr<ipc::Connection> connection) {
  using S = BXLDeviceConnectionService;
  auto service = std::make_shared<ipc::Service<S>>();
  std::weak_ptr<BXLDaemon> weak = weak_from_this();
  auto stateOf = [weak](const std::string& pairingID) -> std::shared_ptr<BXLKivraState> {
    auto self = weak.lock();
    if (!self) return nullptr;
    std::string id = pairingID;
    if (id.empty()) {
      auto device = self->activeDevice();
      if (!device) return nullptr;
      id = device->pairingID;
    }
    return self->stateFor(id);
  };
  auto noState = [](const std::string& pairingID) {
    return BXL_ERROR(kBXLErrorNoSuchDevice, BXLFormat("No state for device %s", pairingID.c_str()));
  };
  service->on(S::kFetchInstalledApplications, [weak, stateOf, noState](ipc::RequestFor<S::kFetchInstalledApplications> request,
                                                                       std::string pairingID) {
    auto self = weak.lock();
    auto state = stateOf(pairingID);
    if (!self || !state) return request.replyError(noState(pairingID), Dictionary{});
    request.reply(self->installedApplications(state));
  });
  service->on(S::kFetchApplicationWithContainingApplicationBundleID,
              [stateOf](ipc::RequestFor<S::kFetchApplicationWithContainingApplicationBundleID> request, std::string companion) {
                Dictionary result;
                if (auto state = stateOf("")) {
                  for (const auto& [watch, app] : state->apps()) {
                    std::int64_t exported = BXLExportedAppStateForStatus(app.status);
                    if (app.companionAppBundleID == companion && exported != 0) result.set(watch, Value(exported));
                  }
                }
                request.reply(result);
              });
  service->on(S::kInstallApplication, [weak, stateOf, noState](ipc::RequestFor<S::kInstallApplication> request,
                                                               std::string watch, Dictionary, std::string pairingID) {
    auto self = weak.lock();
    auto state = stateOf(pairingID);
    if (!self || !state) return request.replyError(noState(pairingID), std::uint64_t{0});
    std::optional<std::string> companion;
    for (const auto& app : appcatalog::LSApplicationCatalog::enumerateApplications()) {
      if (!app.counterpartIdentifiers.empty() && app.counterpartIdentifiers.front() == watch) companion = app.bundleIdentifier;
    }
    if (!companion) {
      return request.replyError(BXL_ERROR(kBXLErrorNoSuchApp, BXLFormat("No Tivolen app is installed with the identifier %s",
                                                                        watch.c_str())),
                                std::uint64_t{0});
    }
    if (!appcatalog::LSApplicationCatalog::isTrusted(*companion)) {
      return request.replyError(BXL_ERROR(kBXLErrorNotTrusted, BXLFormat("%s is not trusted", companion->c_str())),
                                std::uint64_t{0});
    }
    (void)state->setStatus(watch, *companion, kBXLInstallStatusInstallPending);
    self->install(state, BXLKivraApp{watch, *companion, kBXLInstallStatusInstallPending}, 2,
                  [request](const std::optional<Error>& error) {
                    if (error && error->is(kBXLErrorDomain, kBXLErrorCancelled)) {
                      return request.replyError(*error, std::uint64_t{10});
                    }
                    if (error) return request.replyError(*error, std::uint64_t{0});
                    request.reply(std::uint64_t{1});
                  });
  });
  service->on(S::kRemoveApplication, [weak, stateOf, noState](ipc::RequestFor<S::kRemoveApplication> request,
                                                              std::string watch, std::string pairingID) {
    auto self = weak.lock();
    auto state = stateOf(pairingID);
    if (!self || !state) return request.replyError(noState(pairingID), std::uint64_t{0});
    auto app = state->app(watch);
    if (!app) {
      return request.replyError(BXL_ERROR(kBXLErrorNoSuchApp, BXLFormat("No wrist app %s", watch.c_str())), std::uint64_t{0});
    }
    // An install still to come or under way is called off instead; its end cleans up.
    if (self->installQueue_->cancelInstall(watch)) return request.reply(std::uint64_t{10});
    (void)state->setStatus(watch, app->companionAppBundleID, kBXLInstallStatusRemovalPending);
    self->sendRemoval(state, *state->app(watch));
    request.reply(std::uint64_t{4});
  });
  service->on(S::kFetchWatchAppBundleIDForCompanionAppBundleID,
              [weak](ipc::RequestFor<S::kFetchWatchAppBundleIDForCompanionAppBundleID> request, std::string companion) {
                auto self = weak.lock();
                auto app = self && self->catalogue_ ? self->catalogue_->kivraAppForCompanionAppBundleID(companion) : std::nullopt;
                if (!app) {
                  return request.replyError(
                      BXL_ERROR(kBXLErrorNoSuchApp,
                                BXLFormat("No watch app found for companion app bundle ID %s", companion.c_str())),
                      std::string());
                }
                request.reply(app->bundleIdentifier);
              });
  service->on(S::kGetAlwaysInstall, [stateOf](ipc::RequestFor<S::kGetAlwaysInstall> request, std::string pairingID) {
    auto state = stateOf(pairingID);
    request.reply(state ? state->alwaysInstallApps() : false);
  });
  service->on(S::kInstallAllApplications, [weak, stateOf] {
    auto self = weak.lock();
    auto state = stateOf("");
    if (!self || !state || !self->catalogue_) return BXLLog().error("No active device to install all apps on");
    auto device = self->activeDevice();
    BXLStatusItems items;
    for (const auto& [watch, app] : self->catalogue_->allAvailableApps()) {
      if (!app.isTrusted || app.isBuiltIn || !app.isCompatibleWithOSVersion(device ? device->osVersion : std::nullopt)) continue;
      items[watch] = {kBXLInstallStatusInstallPending, app.companionAppBundleID};
    }
    bool changed = state->setInstallStatusForApps(items, true, [](const std::string&, std::uint64_t current, std::uint64_t proposed) {
      return current == 1 || current == 2 || current == 3 ? current : proposed;
    });
    if (changed) self->processPending(state);
  });
  service->on(S::kCancelPendingInstallations, [weak, stateOf] {
    auto self = weak.lock();
    auto state = stateOf("");
    if (!self || !state) return BXLLog().error("No active device to cancel installs on");
    self->installQueue_->cancelAllPendingInstalls();
    (void)state->clearPendingInstallations();
  });
  service->on(S::kRetryPendingAppInstallations, [weak, connection](std::string pairingID) {
    auto self = weak.lock();
    if (!self) return;
    auto device = self->activeDevice();
    auto peer = connection.lock();
    std::string client = peer ? BXLFormat("pid %d", peer->processIdentifier()) : std::string("Unknown client");
    if (!device || (!pairingID.empty() && device->pairingID != pairingID)) {
      return BXLLog().error("pairingID %@ not the current device: %@", pairingID, client);
    }
    self->performReunionSync("retryPendingAppInstallations for " + client);
  });
  service->on(S::kEnableObservers, [weak, connection] {
    auto self = weak.lock();
    auto peer = connection.lock();
    if (!self || !peer) return;
    BXLLog().log("Enabling observers on %d", peer->processIdentifier());
    std::lock_guard lock(self->mutex_);
    self->observers_[peer.get()] = peer;
    if (!self->observerTransaction_) {
      self->observerTransaction_ = platform::launch::createKeepAliveTransaction("com.orvek.braxild.observerActive");
    }
  });
  service->on(S::kDisableObservers, [weak, connection] {
    auto self = weak.lock();
    auto peer = connection.lock();
    if (!self || !peer) return;
    std::lock_guard lock(self->mutex_);
    self->observers_.erase(peer.get());
    if (self->observers_.empty()) self->observerTransaction_.reset();
  });
  return service;
}

bool BXLDaemon::shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) {
  if (!connection->hasEntitlement(kBXLConnectEntitlement)) {
    BXLLog().error("Process %d is missing %@ entitlement so rejecting connection attempt.", connection->processIdentifier(),
                   std::string(kBXLConnectEntitlement));
    return false;
  }
  connection->setQueue(queue_);
  ipc::Service<BXLDeviceConnectionService>::exportOn(*connection, makeService(connection));
  connection->resume();
  return true;
}

}  // namespace braxil
