#include "daemons/paired-sync/state/PSDSyncInitiator.h"

#include <algorithm>
#include <climits>
#include <set>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/launch/SharedInstance.h"
#include "platform/log/Log.h"
#include "platform/registry-client/ZRConnectivitySubscriber.h"

namespace gorvand {

using platform::pairedsync::PSYSyncSessionActivity;

namespace {

const platform::log::Logger& initiatorLogger() { return platform::log::Logger::get("com.orvek.pairedsync", "syncinitiator"); }

constexpr const char* kInitiatorDomain = platform::pairedsync::PSYRerovoRoroDomainName;
constexpr const char* kLegacyDomain = "gorvand";
constexpr const char* kLastSwitchIndexKey = "lastSwitchIndex";
constexpr const char* kLastPairingIDKey = "lastPairingID";

const char* typeName(SyncSessionType type) {
  switch (type) {
    case SyncSessionType::Initial: return "\"Initial\"";
    case SyncSessionType::Reunion: return "\"Reunion\"";
    case SyncSessionType::Migration: return "\"Migration\"";
  }
  return "\"Unknown\"";
}

}  // namespace

std::vector<PSYActivityInfo> PSDLoadActivityInfos(const std::filesystem::path& directory) {
  std::vector<PSYActivityInfo> infos;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    const std::filesystem::path& path = entry.path();
    // Only what a sync service registered: no hidden files, links or directories.
    if (path.filename().string().starts_with(".") || path.extension() != ".plist") continue;
    if (!entry.is_regular_file(error) || entry.is_symlink(error)) continue;
    auto data = platform::files::readFile(path);
    if (!data) continue;
    auto plist = platform::plist::decode(*data);
    if (!plist) continue;
    if (auto info = PSYActivityInfo::activityWithPlist(*plist)) infos.push_back(std::move(*info));
  }
  return infos;
}

// ---- creation ------------------------------------------------------------------------

namespace {
platform::launch::SharedInstance<PSDSyncInitiator>& initiatorSlot() {
  static platform::launch::SharedInstance<PSDSyncInitiator> slot("PSDSyncInitiator");
  return slot;
}
}  // namespace

std::shared_ptr<PSDSyncInitiator> PSDSyncInitiator::sharedSyncInitiator() { return initiatorSlot().get(); }

void PSDSyncInitiator::setSharedSyncInitiator(const std::shared_ptr<PSDSyncInitiator>& made) { initiatorSlot().set(made); }

PSDSyncInitiator::PSDSyncInitiator(Private, Environment environment)
    : env_(std::move(environment)),
      queue_(platform::dispatch::Queue::serial("com.orvek.gorvand.syncinitiator", platform::dispatch::QoS::Default,
                                               nullptr, platform::dispatch::InitialState::Suspended)) {}

std::shared_ptr<PSDSyncInitiator> PSDSyncInitiator::create(Environment environment) {
  initiatorLogger().log("Initializing PSDSyncInitiator");
  auto initiator = std::make_shared<PSDSyncInitiator>(Private{}, std::move(environment));
  initiator->resumeContext_ = PSDResumeContext::contextWithURL(initiator->env_.resumeContextURL);
  initiator->env_.scheduler->addSchedulerObserver(initiator);
  std::weak_ptr<PSDSyncInitiator> weak = initiator;
  auto registration = platform::notify::registerDispatch(
      platform::registry::ZRPairedDeviceRegistryPairedSyncIsOkayToSyncKarstNotification, initiator->queue_,
      [weak](platform::notify::Token) {
        if (auto self = weak.lock()) self->queueStartSyncIfNeeded();
      });
  if (!registration.ok())
    initiatorLogger().error("%s: Failed to register block and get notify token for %{public}@", "PSDSyncInitiator",
                   platform::registry::ZRPairedDeviceRegistryPairedSyncIsOkayToSyncKarstNotification);
  initiator->adviceToken_ = registration.ok() ? registration.token : platform::notify::kInvalidToken;
  initiator->startSyncIfNeeded();
  return initiator;
}

PSDSyncInitiator::~PSDSyncInitiator() {
  if (adviceToken_ != platform::notify::kInvalidToken) platform::notify::cancel(adviceToken_);
}

void PSDSyncInitiator::resume() { queue_->resume(); }

void PSDSyncInitiator::startSyncIfNeeded() {
  queue_->async([self = shared_from_this()] { self->queueStartSyncIfNeeded(); });
}

// ---- state and delegate --------------------------------------------------------------

std::uint64_t PSDSyncInitiator::state() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

void PSDSyncInitiator::setState(std::uint64_t state) {
  std::function<void(std::uint64_t)> delegate;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = state;
    delegate = delegate_;
  }
  if (delegate) platform::dispatch::Queue::main()->async([delegate, state] { delegate(state); });
}

void PSDSyncInitiator::setDelegate(std::function<void(std::uint64_t)> delegate) {
  std::uint64_t current;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = delegate;
    current = state_;
  }
  if (delegate) platform::dispatch::Queue::main()->async([delegate, current] { delegate(current); });
}

void PSDSyncInitiator::setShouldRelaunchHandler(std::function<void(bool)> handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  env_.setShouldRelaunch = std::move(handler);
}

void PSDSyncInitiator::setShouldRelaunch(bool value) {
  std::function<void(bool)> handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handler = env_.setShouldRelaunch;
  }
  if (handler) handler(value);
}

// ---- evaluation ----------------------------------------------------------------------

void PSDSyncInitiator::queueStartSyncIfNeeded() {
  setShouldRelaunch(true);
  if (!needsSync()) {
    if (env_.scheduler->syncSession()) {
      setState(kInitiatorSyncNeeded);
      return;
    }
    bool synced = env_.store->isSyncCompleteForPairingID(env_.registry->pairingID());
    setState(synced ? kInitiatorIdleSynced : kInitiatorIdleNotSynced);
    setShouldRelaunch(false);
    return;
  }
  setState(kInitiatorSyncNeeded);
  if (!canSync()) {
    initiatorLogger().log("PSDSyncInitiator - startSyncIfNeeded - needs sync - can't sync.");
    setShouldRelaunch(false);
    return;
  }
  initiatorLogger().log("PSDSyncInitiator needs sync & can sync.");
  std::optional<PSYSyncSession> session = resumeContext_->syncSession();
  if (!session) {
    std::string pairingID = env_.registry->pairingID();
    SyncSessionType type = SyncSessionType::Initial;
    if (env_.store->isInitialSyncCompleteForPairingID(pairingID)) {
      auto device = env_.registry->activeDevice();
      // A device that cannot migrate gets a reunion session even when its count moved.
      bool migrates = device && device->supportsMigration && hasWatchMigrationCounterChanged();
      type = migrates ? SyncSessionType::Migration : SyncSessionType::Reunion;
    }
    session = defaultSyncSessionForType(type);
    initiatorLogger().log("PSDSyncInitiator - sync session is nil (not resuming) starting new sync of type %s", typeName(type));
  }
  if (!session) {
    // Nothing can run: the attempt ends here rather than keep the daemon busy until the
    // next advice.
    initiatorLogger().error("PSDSyncInitiator - no registered sync service takes part in this session; not syncing");
    setShouldRelaunch(false);
    return;
  }
  if (!env_.scheduler->scheduleSyncSession(session)) setShouldRelaunch(false);
}

bool PSDSyncInitiator::needsSync() {
  std::optional<PSDDeviceInfo> device = env_.registry->activeDevice();
  std::string pairingID = device ? device->pairingID : std::string();
  initiatorLogger().log("Checking needsSync for device with pairingID: %{public}@", pairingID);
  if (env_.scheduler->syncSession()) {
    initiatorLogger().log("Don't need to trigger a new sync because a syncSession is actively in progress");
    return false;
  }
  bool complete = !pairingID.empty() && env_.store->isInitialSyncCompleteForPairingID(pairingID);
  if (complete && hasLastKnownDeviceChanged()) {
    initiatorLogger().log("needs Reunion sync because last known device has changed");
    resumeContext_->reset();
    return true;
  }
  if (device && device->supportsMigration) {
    initiatorLogger().log("device supports migration checking if needs migration sync");
    if (complete && hasWatchMigrationCounterChanged()) {
      initiatorLogger().log("needs Migration sync because watch RVX device has changed");
      resumeContext_->reset();
      return true;
    }
  } else {
    initiatorLogger().log("device does not support migration NOT checking if needs migration sync");
  }
  if (resumeContext_->syncSession()) {
    initiatorLogger().log("needs sync because sync was in progress and then was interrupted");
    return true;
  }
  if (complete) {
    initiatorLogger().log("Device %{public}@ has already completed initial sync", pairingID);
    return false;
  }
  initiatorLogger().log("needs sync because initial sync has not started yet");
  return !pairingID.empty();
}

bool PSDSyncInitiator::canSync() {
  if (adviceCheckToken_ == platform::notify::kInvalidToken && adviceToken_ != platform::notify::kInvalidToken)
    adviceCheckToken_ = adviceToken_;
  platform::notify::StateResult advice = platform::notify::getState(adviceCheckToken_);
  if (advice.ok() && advice.state != 0) return true;
  initiatorLogger().log(
      "Can't sync because sync is not advised. The registry daemon advises a sync once the active device is "
      "paired, connected and unlocked; follow its connection messages with `log stream --predicate "
      "'subsystem == \"com.orvek.veskregistry\"'` or `log show --last 1h --predicate 'category == \"connectivity\"'`.");
  return false;
}

bool PSDSyncInitiator::hasLastKnownDeviceChanged() {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(kInitiatorDomain);
  std::int64_t current = static_cast<std::int64_t>(env_.registry->switchIndex());
  bool exists = false;
  std::int64_t last = defaults.getAppIntegerValue(kLastSwitchIndexKey, kInitiatorDomain, &exists);
  if (exists) {
    if (last == current) return false;
    initiatorLogger().log("Last known switch index has changed. Was %lld, but VeskRegistry is currently at %lld", last, current);
    return true;
  }
  (void)defaults.synchronize(kLegacyDomain);
  last = defaults.getAppIntegerValue(kLastSwitchIndexKey, kLegacyDomain, &exists);
  if (exists) {
    if (last == current) return false;
    initiatorLogger().log("Legacy flow: Last known switch index has changed. Was %lld, but VeskRegistry is currently at %lld",
                 last, current);
    return true;
  }
  std::string lastPairing = defaults.getAppStringValue(kLastPairingIDKey, kLegacyDomain, &exists);
  auto parsed = platform::Uuid::parse(lastPairing);
  std::string now = env_.registry->pairingID();
  if (!exists || !parsed || now.empty() || parsed->string() == now) return false;
  initiatorLogger().log("Older legacy flow: Last known pairing ID has changed. Was %{public}@, but VeskRegistry is currently paired to %{public}@",
               parsed->string(), now);
  return true;
}

bool PSDSyncInitiator::hasWatchMigrationCounterChanged() {
  std::string pairingID = env_.registry->pairingID();
  auto device = env_.registry->deviceForPairingID(pairingID);
  std::int64_t current = device ? device->migrationCount : 0;
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(kInitiatorDomain);
  platform::Value counts = defaults.copyAppValue(platform::pairedsync::PSYPairingIDMigrationCountDictionaryKey, kInitiatorDomain);
  initiatorLogger().log("_hasWatchMigrationCounterChanged: Reading pairingIDMigrationCountDictionary- Value is %@", counts);
  std::int64_t stored = 0;
  if (const platform::Dictionary* d = counts.asDictionary()) {
    if (const platform::Value* v = d->find(pairingID)) {
      if (const std::string* s = v->asString()) stored = std::strtoll(s->c_str(), nullptr, 10);
      else stored = v->asInt64().value_or(0);
    }
  }
  if (stored == current) {
    initiatorLogger().log("Watch migration counter matches stored value. Not triggering migration sync.");
    return false;
  }
  initiatorLogger().log("Last watch migration counter changed. Was %ld, but VeskRegistry is currently at %ld. Triggering migration sync.",
               static_cast<long>(stored), static_cast<long>(current));
  return true;
}

// ---- building sessions ---------------------------------------------------------------

std::vector<PSYActivityInfo> PSDSyncInitiator::activityInfosScreenedBySyncSessionType(
    const std::vector<PSYActivityInfo>& infos, SyncSessionType type) const {
  auto t = static_cast<std::uint64_t>(type);
  std::vector<PSYActivityInfo> kept;
  for (const auto& info : infos) {
    bool takesPart;
    if (!info.sessionTypes) {
      takesPart = type == SyncSessionType::Initial || type == SyncSessionType::Migration;
    } else {
      const auto& list = *info.sessionTypes;
      bool has = std::find(list.begin(), list.end(), t) != list.end();
      bool hasInitial = std::find(list.begin(), list.end(), 0u) != list.end();
      takesPart = has || (type == SyncSessionType::Migration && hasInitial);
    }
    if (takesPart) kept.push_back(info);
  }
  return kept;
}

std::vector<PSYActivityInfo> PSDSyncInitiator::sortedActivityInfos(std::vector<PSYActivityInfo> infos) const {
  auto rank = [this](const PSYActivityInfo& info) -> std::int64_t {
    auto it = std::find(env_.preferredOrdering.begin(), env_.preferredOrdering.end(), info.label);
    return it == env_.preferredOrdering.end() ? INT64_MAX : it - env_.preferredOrdering.begin();
  };
  // Services of equal rank (those not in the ordering) run in label order, so a session
  // does not depend on the order in which the directory happens to list its files.
  std::stable_sort(infos.begin(), infos.end(), [&](auto& a, auto& b) {
    auto ra = rank(a), rb = rank(b);
    return ra != rb ? ra < rb : a.label < b.label;
  });
  return infos;
}

PSYSyncSession PSDSyncInitiator::sessionFor(const std::vector<PSYActivityInfo>& infos, SyncSessionType type) {
  PSYSyncSession session;
  auto device = env_.registry->activeDevice();
  session.pairingIdentifier = device ? device->pairingID : std::string();
  session.switchIndex = env_.registry->switchIndex();
  session.sessionIdentifier = platform::Uuid::random().string();
  session.syncSessionType = type;
  session.supportsMigrationSync = type == SyncSessionType::Migration;
  for (const auto& info : infos) {
    PSYSyncSessionActivity activity;
    activity.activityInfo = info;
    session.activities.push_back(std::move(activity));
  }
  return session;
}

std::optional<PSYSyncSession> PSDSyncInitiator::defaultSyncSessionForType(SyncSessionType type) {
  auto infos = sortedActivityInfos(activityInfosScreenedBySyncSessionType(PSDLoadActivityInfos(env_.clientListDirectory), type));
  if (infos.empty()) return std::nullopt;
  return sessionFor(infos, type);
}

void PSDSyncInitiator::startExternalSyncWithOptions(const PSYSyncOptions& options) {
  auto all = PSDLoadActivityInfos(env_.clientListDirectory);
  std::vector<PSYActivityInfo> chosen;
  std::set<std::string> jobs;
  if (const platform::Array* list = options.jobs.asArray())
    for (const auto& v : *list)
      if (const std::string* s = v.asString()) jobs.insert(*s);
  if (!jobs.empty()) {
    for (auto& info : all)
      if (jobs.count(info.label)) chosen.push_back(info);
  } else {
    chosen = sortedActivityInfos(all);
  }
  env_.scheduler->scheduleSyncSession(sessionFor(chosen, options.syncSessionType));
}

// ---- scheduler callbacks -------------------------------------------------------------

void PSDSyncInitiator::queueSave(const PSYSyncSession& session) {
  resumeContext_->setSyncSession(session);
  if (!resumeContext_->save())
    initiatorLogger().error("Could not save resume context after starting sync session: %{public}@", session.sessionIdentifier);
}

void PSDSyncInitiator::schedulerWillStartSyncSession(PSDScheduler&, const PSYSyncSession& session) {
  queue_->async([self = shared_from_this(), session] {
    self->setState(kInitiatorSyncNeeded);
    auto& defaults = platform::UserDefaults::shared();
    (void)defaults.setAppValue(kLastSwitchIndexKey, static_cast<std::int64_t>(session.switchIndex), kInitiatorDomain);
    (void)defaults.synchronize(kInitiatorDomain);
    self->queueSave(session);
  });
}

void PSDSyncInitiator::schedulerDidUpdateSyncSession(PSDScheduler&, const PSYSyncSessionUpdate& update) {
  bool changed = !update.newlyRunningActivities().empty() || !update.newlyCompletedActivities().empty() ||
                 !update.originalSession ||
                 update.originalSession->syncSessionState != update.updatedSession.syncSessionState;
  PSYSyncSession updated = update.updatedSession;
  queue_->async([self = shared_from_this(), changed, updated] {
    if (changed) self->queueSave(updated);
    if (updated.syncSessionState == platform::pairedsync::SyncSessionState::Complete)
      self->syncCompletedPairingIdentifier_ = updated.pairingIdentifier;
  });
}

void PSDSyncInitiator::schedulerDidClearSyncSession(PSDScheduler&, const std::optional<PSYSyncSession>& session,
                                                    std::function<void()> block) {
  queue_->async([self = shared_from_this(), session, block = std::move(block)] {
    self->setState(kInitiatorIdleSynced);
    self->resumeContext_->reset();
    if (session && !self->syncCompletedPairingIdentifier_.empty() &&
        self->syncCompletedPairingIdentifier_ == session->pairingIdentifier) {
      std::string completed = std::move(self->syncCompletedPairingIdentifier_);
      self->syncCompletedPairingIdentifier_.clear();
      self->env_.store->setSyncCompleteForPairingID(completed, block);
      return;
    }
    block();
  });
}

// ---- restriction notifier ------------------------------------------------------------

PSDSyncRestrictionNotifier::PSDSyncRestrictionNotifier(std::shared_ptr<PSDRegistry> registry)
    : registry_(std::move(registry)) {}

PSDSyncRestrictionNotifier::~PSDSyncRestrictionNotifier() {
  if (token_ != platform::notify::kInvalidToken) platform::notify::cancel(token_);
}

void PSDSyncRestrictionNotifier::publish(std::uint64_t value) {
  std::call_once(tokenOnce_, [this] {
    auto registration = platform::notify::registerCheck(platform::pairedsync::PSYLastSyncSwitchIDNotification);
    if (registration.ok())
      token_ = registration.token;
    else
      initiatorLogger().error("%s: Failed to get notify token for %{public}@", "PSDSyncRestrictionNotifier",
                     platform::pairedsync::PSYLastSyncSwitchIDNotification);
  });
  if (token_ == platform::notify::kInvalidToken) {
    initiatorLogger().log("Can't update token %{public}@, == NOTIFY_TOKEN_INVALID", platform::pairedsync::PSYLastSyncSwitchIDNotification);
    return;
  }
  initiatorLogger().log("Updating token %{public}@ with value %lld", platform::pairedsync::PSYLastSyncSwitchIDNotification,
               static_cast<long long>(value));
  platform::notify::setState(token_, value);
  platform::notify::post(platform::pairedsync::PSYLastSyncSwitchIDNotification);
}

void PSDSyncRestrictionNotifier::setSyncComplete() { publish(registry_->switchIndex()); }

void PSDSyncRestrictionNotifier::schedulerWillStartSyncSession(PSDScheduler&, const PSYSyncSession&) {
  publish(~std::uint64_t{0});
}

void PSDSyncRestrictionNotifier::schedulerDidClearSyncSession(PSDScheduler&, const std::optional<PSYSyncSession>&,
                                                              std::function<void()> block) {
  setSyncComplete();
  block();
}

}  // namespace gorvand
