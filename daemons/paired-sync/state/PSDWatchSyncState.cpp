/*
 * Condenses a sync session into what its watchers need and passes it on in two ways. One observer
 * derives two small records from a session update, writes the changed ones to the device's synced
 * domain and asks for those keys to be copied to the wrist device. The other serves a single
 * client connection: it puts the scheduler's events and an entitled client's requests on its own
 * serial queue, so that both see the same order and the same last sent session. Separately, a
 * keep-alive file is created and deleted, with a flag that saves repeated disk checks.
 */
#include "daemons/paired-sync/state/PSDWatchSyncState.h"

#include <cmath>

#include "platform/base/Files.h"
#include "platform/log/Log.h"
#include "platform/prefsync/ZPSSyncService.h"

namespace gorvand {

using platform::Array;
using platform::Dictionary;
using platform::Value;
using platform::pairedsync::SyncSessionState;

namespace {

const platform::log::Logger& progressLogger() { return platform::log::Logger::get("com.orvek.pairedsync", "progress"); }

// Absent and empty lists both read as none, which matches the writers below that leave out an
// empty list. Elements that are not text are skipped, so ["a", 5] gives one label, while [5] gives
// a list that is present but empty.
std::optional<std::vector<std::string>> labelsFrom(const Value& value) {
  const Array* array = value.asArray();
  if (!array || array->empty()) return std::nullopt;
  std::vector<std::string> labels;
  for (const Value& v : *array)
    if (const std::string* s = v.asString()) labels.push_back(*s);
  return labels;
}

Value labelsValue(const std::vector<std::string>& labels) {
  Array array;
  for (const auto& label : labels) array.push_back(Value(label));
  return Value(std::move(array));
}

}  // namespace

PSYWatchProgressState watchProgressStateFor(SyncSessionState state) {
  switch (state) {
    case SyncSessionState::NotStarted: return PSYWatchProgressState::Inactive;
    case SyncSessionState::Running: return PSYWatchProgressState::Active;
    case SyncSessionState::Complete: return PSYWatchProgressState::Complete;
  }
  return PSYWatchProgressState::Unknown;
}

// ---- records -------------------------------------------------------------------------

Value PSYWatchSyncState::plistRepresentation() const {
  Dictionary d;
  d.set("version", Value(version));
  d.set("syncProgressState", Value(static_cast<std::uint64_t>(syncProgressState)));
  d.set("globalProgress", Value(globalProgress));
  if (activityLabel) d.set("activityLabel", Value(*activityLabel));
  return Value(std::move(d));
}

// Reading is lenient: what is not a dictionary gives a default record, and a missing or mistyped
// number gives 0.
PSYWatchSyncState PSYWatchSyncState::initWithPlistRepresentation(const Value& plist) {
  PSYWatchSyncState state;
  const Dictionary* d = plist.asDictionary();
  if (!d) return state;
  auto number = [&](const char* key) { const Value* v = d->find(key); return v ? v->asUInt64().value_or(0) : 0; };
  state.version = number("version");
  state.syncProgressState = static_cast<PSYWatchProgressState>(number("syncProgressState"));
  if (const Value* v = d->find("globalProgress")) state.globalProgress = v->asInt64().value_or(0);
  if (const Value* v = d->find("activityLabel"); v && v->asString()) state.activityLabel = *v->asString();
  return state;
}

Value PSYWatchSyncClientState::plistRepresentation() const {
  Dictionary d;
  d.set("version", Value(version));
  // The session state goes under the key syncProgressState, as in the other record; the reader
  // must use the same key, not the field's name.
  d.set("syncProgressState", Value(static_cast<std::uint64_t>(syncSessionState)));
  d.set("syncSessionType", Value(static_cast<std::uint64_t>(syncSessionType)));
  d.set("migrationSync", Value(migrationSync));
  if (activeActivityLabels && !activeActivityLabels->empty()) d.set("activeActivityLabels", labelsValue(*activeActivityLabels));
  if (completedActivityLabels && !completedActivityLabels->empty())
    d.set("completedActivityLabels", labelsValue(*completedActivityLabels));
  return Value(std::move(d));
}

PSYWatchSyncClientState PSYWatchSyncClientState::initWithPlistRepresentation(const Value& plist) {
  PSYWatchSyncClientState state;
  const Dictionary* d = plist.asDictionary();
  if (!d) return state;
  auto number = [&](const char* key) { const Value* v = d->find(key); return v ? v->asUInt64().value_or(0) : 0; };
  state.version = number("version");
  state.syncSessionState = static_cast<PSYWatchProgressState>(number("syncProgressState"));
  state.syncSessionType = static_cast<PSYWatchSessionType>(number("syncSessionType"));
  if (const Value* v = d->find("migrationSync")) state.migrationSync = v->asBool().value_or(false);
  if (const Value* v = d->find("activeActivityLabels")) state.activeActivityLabels = labelsFrom(*v);
  if (const Value* v = d->find("completedActivityLabels")) state.completedActivityLabels = labelsFrom(*v);
  return state;
}

PSYWatchSyncState watchSyncStateFromSyncSession(const PSYSyncSession& session) {
  PSYWatchSyncState state;
  if (session.syncSessionType != SyncSessionType::Initial && session.syncSessionType != SyncSessionType::Migration) {
    // The wrist device shows a reunion as done: it has nothing to wait for.
    state.globalProgress = 100;
    state.syncProgressState = PSYWatchProgressState::Complete;
    return state;
  }
  if (const auto* first = session.firstIncompleteActivity()) state.activityLabel = first->label();
  state.syncProgressState = watchProgressStateFor(session.syncSessionState);
  if (state.syncProgressState == PSYWatchProgressState::Complete) {
    state.globalProgress = 100;
  } else {
    // Rounded to whole percent: a progress of 0.426 gives 43, and 0.996 already gives 100 while
    // the state is still active, so 100 alone does not mean complete. The test below turns
    // negative values and NaN into 0 before the conversion, as converting NaN to an integer is
    // undefined.
    double percent = std::round(session.sessionProgress() * 100.0);
    state.globalProgress = percent > 0 ? static_cast<std::int64_t>(percent) : 0;
  }
  return state;
}

PSYWatchSyncClientState watchSyncClientStateFromSyncSession(const PSYSyncSession& session) {
  PSYWatchSyncClientState state;
  state.syncSessionState = watchProgressStateFor(session.syncSessionState);
  // An initial sync and a migration both map to Full; the migration flag tells them apart.
  state.syncSessionType =
      session.syncSessionType == SyncSessionType::Reunion ? PSYWatchSessionType::Reunion : PSYWatchSessionType::Full;
  state.migrationSync = session.syncSessionType == SyncSessionType::Migration;
  // Labels are given only while the session runs, so a client state before the start or after the
  // end carries neither list.
  if (state.syncSessionState != PSYWatchProgressState::Active) return state;
  if (const auto* first = session.firstIncompleteActivity())
    state.activeActivityLabels = std::vector<std::string>{first->label()};
  std::vector<std::string> completed;
  for (const auto& activity : session.completedActivities()) completed.push_back(activity.label());
  if (!completed.empty()) state.completedActivityLabels = std::move(completed);
  return state;
}

// ---- the wrist device's copy ---------------------------------------------------------

PSDWatchSyncStateObserver::PSDWatchSyncStateObserver(DomainFor domainFor, CopyKeys copyKeys)
    : domainFor_(std::move(domainFor)), copyKeys_(std::move(copyKeys)) {}

std::shared_ptr<PSDWatchSyncStateObserver> PSDWatchSyncStateObserver::standard(
    std::shared_ptr<PSDSyncStateManager> store) {
  return std::make_shared<PSDWatchSyncStateObserver>(
      [store](const std::string& pairingID) { return store->domainAccessorForPairingID(pairingID); },
      [](const platform::SyncedDomainAccessor& domain, const std::vector<std::string>& keys) {
        // The status arrives in a callback, so the names it logs are copied out of the domain
        // beforehand rather than taken from a reference that may end with this call.
        platform::prefsync::ZPSSyncClient::shared().synchronizeKeys(
            domain, keys, [domain = domain.domain(), pairing = domain.pairingID()](platform::Status status) {
              if (!status.ok())
                progressLogger().error("The synced-preferences service did not take the keys of %{public}@ for %{public}@: "
                               "%{public}@",
                               domain, pairing, status.error().localizedDescription());
            });
      });
}

void PSDWatchSyncStateObserver::schedulerDidUpdateSyncSession(PSDScheduler&, const PSYSyncSessionUpdate& update) {
  const PSYSyncSession& session = update.updatedSession;
  PSYWatchSyncState state = watchSyncStateFromSyncSession(session);
  PSYWatchSyncClientState clientState = watchSyncClientStateFromSyncSession(session);
  // The records are compared with those last written, since a session update need not change
  // either. If only the percentage moves from 42 to 43, the client state stays equal and just the
  // first key is written and copied.
  bool stateChanged = syncState_ != state;
  bool clientStateChanged = syncClientState_ != clientState;
  if (!stateChanged && !clientStateChanged) return;
  auto domain = domainFor_ ? domainFor_(session.pairingIdentifier) : std::nullopt;
  // The remembered records are set further down, past this return, so without a domain the next
  // update still counts as changed and tries again.
  if (!domain) {
    progressLogger().error("No synced domain for pairing %{public}@; the wrist device's sync state is not updated",
                   session.pairingIdentifier);
    return;
  }
  std::vector<std::string> keys;
  std::vector<std::pair<std::string, platform::Value>> values;
  if (stateChanged) {
    syncState_ = state;
    values.emplace_back(kWatchSyncStateKey, state.plistRepresentation());
    keys.push_back(kWatchSyncStateKey);
  }
  if (clientStateChanged) {
    syncClientState_ = clientState;
    values.emplace_back(kWatchSyncClientStateKey, clientState.plistRepresentation());
    keys.push_back(kWatchSyncClientStateKey);
  }
  // Both keys in one flushed write: this runs on the scheduler's queue, between one
  // activity's end and the next one's start.
  (void)domain->setValues(values);
  (void)domain->synchronize();
  // Requested after the flush, so that the new values are in the domain when the service is told
  // of the keys.
  if (copyKeys_) copyKeys_(*domain, keys);
}

// ---- the progress service ------------------------------------------------------------

PSDSyncSessionObserver::PSDSyncSessionObserver(bool entitled, std::int64_t pid, CurrentSession currentSession,
                                               ObserverClient client, SyncedDevices syncedDevices)
    : entitled_(entitled),
      pid_(pid),
      currentSession_(entitled ? std::move(currentSession) : nullptr),
      client_(std::move(client)),
      syncedDevices_(std::move(syncedDevices)),
      queue_(platform::dispatch::Queue::serial("com.orvek.syncsessionobserver")) {
  progressLogger().log("PSDSyncSessionObserver: init called");
  // For such a client the constructor keeps no session source, so the requests must test the
  // entitlement before they use it: calling an empty std::function throws. The observer is made
  // all the same, to answer with a refusal.
  if (!entitled_) progressLogger().error("Client %{public}@ is not entitled to be a progress observer", pid_);
}

// Ties one observer to one connection. The connection's service holds the observer, while the
// observer holds the connection and the scheduler weakly, so it keeps neither of them alive.
std::shared_ptr<PSDSyncSessionObserver> PSDSyncSessionObserver::attach(
    const std::shared_ptr<platform::ipc::Connection>& connection, std::shared_ptr<PSDScheduler> scheduler,
    SyncedDevices syncedDevices) {
  bool entitled = connection->valueForEntitlement(kProgressObserverEntitlement).asBool().value_or(false);
  std::weak_ptr<platform::ipc::Connection> weakConnection = connection;
  std::weak_ptr<PSDScheduler> weakScheduler = scheduler;
  auto observer = std::make_shared<PSDSyncSessionObserver>(
      entitled, connection->processIdentifier(),
      [weakScheduler]() -> std::optional<PSYSyncSession> {
        auto s = weakScheduler.lock();
        return s ? s->syncSession() : std::nullopt;
      },
      ObserverClient::weak(connection), std::move(syncedDevices));
  connection->setInvalidationHandler([weakConnection] {
    progressLogger().log("PSDSyncSessionObserver: invalidation handler called");
    // Dropping the exported object releases the service and, with it, the service's hold on the
    // observer.
    if (auto c = weakConnection.lock()) c->setExportedObject(nullptr);
  });
  platform::ipc::Service<Provider>::exportOn(*connection, makeService(observer));
  // Only an entitled client hears of sessions. It is registered before its first request
  // is read, so that a check-in answered finds it registered: a session starting then is
  // either announced to it or already the one its check-in reports.
  if (entitled && scheduler) scheduler->addSchedulerObserver(observer);
  connection->resume();
  return observer;
}

std::shared_ptr<platform::ipc::Service<PSDSyncSessionObserver::Provider>> PSDSyncSessionObserver::makeService(
    std::shared_ptr<PSDSyncSessionObserver> observer) {
  namespace ipc = platform::ipc;
  auto service = std::make_shared<ipc::Service<Provider>>();
  service->on(Provider::kCheckin, [observer](ipc::RequestFor<Provider::kCheckin> request) {
    observer->checkin([request](bool entitled) { request.reply(entitled); });
  });
  service->on(Provider::kRequestActiveSyncSession, [observer](ipc::RequestFor<Provider::kRequestActiveSyncSession> request) {
    observer->requestActiveSyncSession(
        [request](std::optional<platform::Dictionary> session, std::optional<std::vector<std::string>> synced,
                  std::optional<platform::Error> error) {
          request.reply(std::move(session), std::move(synced), std::move(error));
        });
  });
  return service;
}

namespace {
std::optional<platform::Dictionary> dictionaryOf(const std::optional<PSYSyncSession>& session) {
  if (!session) return std::nullopt;
  Value value = session->toValue();
  return value.isDictionary() ? std::optional<platform::Dictionary>(*value.asDictionary()) : std::nullopt;
}
}  // namespace

void PSDSyncSessionObserver::remember(const std::optional<PSYSyncSession>& session) { lastSentSession_ = session; }

void PSDSyncSessionObserver::checkin(std::function<void(bool)> reply) {
  if (!entitled_) {
    reply(false);
    return;
  }
  queue_->async([self = shared_from_this(), reply = std::move(reply)] {
    // The reply goes first, then a catch-up if needed. A client that connects in mid-session has
    // been sent nothing, so the running session differs from the remembered none and is sent as an
    // update; if a notice with the same session was queued first, the two are equal and nothing is
    // repeated.
    reply(true);
    std::optional<PSYSyncSession> current = self->currentSession_();
    // Nothing sent yet counts as "no session": a client that missed nothing gets nothing.
    if (current == self->lastSentSession_) return;
    self->client_.send(platform::pairedsync::PSYSyncSessionObserverHLN::kUpdateSyncSession, dictionaryOf(current));
    self->remember(current);
  });
}

// An entitled client gets the session, if there is one, with the synced devices and no error;
// another gets the error alone, at once on the calling thread. The list is present but empty when
// no source of synced devices was given.
void PSDSyncSessionObserver::requestActiveSyncSession(ActiveSessionReply reply) {
  if (!entitled_) {
    auto error = platform::Error::withDescription(
        platform::pairedsync::PSYErrorDomain, platform::pairedsync::PSYErrorMissingEntitlement,
        "Client for pid " + std::to_string(pid_) + " is missing entitlement " + kProgressObserverEntitlement);
    reply(std::nullopt, std::nullopt, error);
    return;
  }
  queue_->async([self = shared_from_this(), reply = std::move(reply)] {
    std::optional<PSYSyncSession> current = self->currentSession_();
    std::vector<std::string> synced;
    if (self->syncedDevices_)
      for (const auto& id : self->syncedDevices_()) synced.push_back(id);
    reply(dictionaryOf(current), std::move(synced), std::nullopt);
    // The reply counts as sent, so a check-in that follows does not repeat the same session.
    self->remember(current);
  });
}

void PSDSyncSessionObserver::schedulerWillStartSyncSession(PSDScheduler&, const PSYSyncSession& session) {
  queue_->async([self = shared_from_this(), session] {
    // This message is given a dictionary rather than an optional one, so an empty dictionary
    // stands in if the session yields none.
    self->client_.send(platform::pairedsync::PSYSyncSessionObserverHLN::kSyncSessionWillStart,
                       dictionaryOf(session).value_or(platform::Dictionary{}));
    self->remember(session);
  });
}

void PSDSyncSessionObserver::schedulerDidUpdateSyncSession(PSDScheduler&, const PSYSyncSessionUpdate& update) {
  queue_->async([self = shared_from_this(), session = update.updatedSession] {
    self->client_.send(platform::pairedsync::PSYSyncSessionObserverHLN::kUpdateSyncSession, dictionaryOf(session));
    self->remember(session);
  });
}

void PSDSyncSessionObserver::schedulerDidClearSyncSession(PSDScheduler&, const std::optional<PSYSyncSession>& session,
                                                          std::function<void()> block) {
  // The block is called on this queue after the notice has been handed over, so what the scheduler
  // does in it follows the notice. It is called untested and must not be empty.
  queue_->async([self = shared_from_this(), session, block = std::move(block)] {
    self->client_.send(platform::pairedsync::PSYSyncSessionObserverHLN::kInvalidateSyncSession, dictionaryOf(session));
    block();
  });
}

// ---- keep-alive file -----------------------------------------------------------------

namespace {
// True once the file was found absent or was removed by this process, which lets repeated deletes
// return without touching the disk. Code here that may bring the file back must set it to false.
bool knownDeleted = false;
}

std::filesystem::path KeepAliveManager::path() {
  return platform::files::devicePath("/var/mobile/Library/PairedSyncKeepAlive");
}

void KeepAliveManager::createPathFile() {
  std::error_code error;
  if (std::filesystem::exists(path(), error)) {
    // Whoever made it, it is there now and the next delete must look.
    knownDeleted = false;
    return;
  }
  progressLogger().log("Creating KeepAlive file");
  (void)platform::files::createDirectory(path().parent_path(), platform::files::Intermediates::Create);
  // The file has no content: the code here looks at nothing but its existence. Failure is an error
  // only if the file is still missing, as another process may have created it in between.
  auto written = platform::files::writeAtomically(path(), {}, platform::files::DataProtection::None);
  if (!written && !std::filesystem::exists(path(), error))
    progressLogger().error("Failed to create KeepAlive file with error: %{public}@", written.error().description());
  knownDeleted = false;
}

// A first delete removes the file and sets the flag, a second returns at once, and after a
// createPathFile() the next one looks at the disk again.
void KeepAliveManager::deletePathFile() {
  if (knownDeleted) return;
  std::error_code error;
  if (!std::filesystem::exists(path(), error)) {
    knownDeleted = true;
    return;
  }
  progressLogger().log("Deleting KeepAlive file");
  // A removal that fails because the file is already gone is not logged; the flag stays false, and
  // the next call finds the file absent and sets it.
  auto removed = platform::files::removeItem(path());
  if (removed) {
    knownDeleted = true;
  } else if (std::filesystem::exists(path(), error)) {
    progressLogger().error("Failed to delete KeepAlive file with error: %{public}@", removed.error().description());
  }
}

void KeepAliveManager::resetForTesting() { knownDeleted = false; }

}  // namespace gorvand
