/*
 * Keeps a local copy of the music sync service's state and changes it through that service. A
 * setter edits state_ first, raises changes_, sends the change and posts an in-process
 * notification, so the interface need not wait for the answer. refresh() fetches the whole state
 * as a dictionary, replaces the copy and posts a notification for each group of keys that differs.
 * mutex_ guards the state, the change count and the connection, and is released before a service
 * call is made because client() takes it too.
 */
#include "platform/media/musicsync/ZMSMusicSync.h"

#include <algorithm>
#include <cmath>

#include "platform/log/Log.h"
#include "platform/ui/Notifications.h"

namespace platform::media {

namespace {

log::Logger& syncLog() { return log::Logger::get("com.orvek.amp.musicsync", "Cantelo"); }

// Keeps positive integers only: 5, 0, -2, 9 becomes 5, 9. Anything but an array gives an empty
// list.
std::vector<std::int64_t> integers(const Value& value) {
  std::vector<std::int64_t> out;
  if (const Array* array = value.asArray()) {
    for (const auto& element : *array) {
      if (auto n = element.asInt64(); n && *n > 0) out.push_back(*n);
    }
  }
  return out;
}

Array toArray(const std::vector<std::int64_t>& values) {
  Array out;
  for (auto v : values) out.emplace_back(v);
  return out;
}

std::optional<ipc::Client<ZMSMusicSyncService>>& sharedOverride() {
  static std::optional<ipc::Client<ZMSMusicSyncService>> client;
  return client;
}

}  // namespace

// Builds a state from whatever the dictionary holds: list elements of the wrong type are skipped,
// and a missing progress dictionary leaves the default progress. The method does not fail, so a
// partial answer still yields a usable value.
ZMSMusicSyncState ZMSMusicSyncState::fromDictionary(const Dictionary& state) {
  ZMSMusicSyncState out;
  out.pinnedPlaylists = integers(state[kPinnedPlaylistsKey]);
  out.pinnedAlbums = integers(state[kPinnedAlbumsKey]);
  // A negative identifier becomes 0, the same floor that setWorkoutPlaylistID() applies before it
  // stores and sends one.
  out.workoutPlaylistID = std::max<std::int64_t>(0, state[kWorkoutPlaylistIDKey].int64Value());
  if (const Array* containers = state[kContainersKey].asArray()) {
    for (const auto& element : *containers) {
      const Dictionary* c = element.asDictionary();
      if (!c) continue;
      out.musicContainers.push_back({(*c)[kContainerIDKey].int64Value(), (*c)[kContainerOmittedKey].int64Value(),
                                     (*c)[kContainerQuotaBehaviorKey].int64Value()});
    }
  }
  out.addedSongsSize = state[kAddedSongsSizeKey].int64Value();
  out.nominatedSongsSize = state[kNominatedSongsSizeKey].uint64Value();
  out.musicStorageLimitInBytes = state[kStorageLimitKey].uint64Value();
  if (const Dictionary* p = state[kProgressKey].asDictionary()) {
    out.progress.syncState = (*p)[kSyncStateKey].int64Value();
    out.progress.estimatedSyncProgress = (*p)[kEstimatedProgressKey].doubleValue();
    out.progress.numberOfAssetItems = (*p)[kAssetItemsKey].int64Value();
    out.progress.numberOfAssetItemsSynced = (*p)[kAssetItemsSyncedKey].int64Value();
    out.progress.numberOfAssetItemsNeedingDownload = (*p)[kAssetItemsNeedingDownloadKey].int64Value();
    out.progress.activeSyncSessionIdentifier = (*p)[kActiveSessionKey].stringValue();
  }
  out.subscriptionStatus = state[kSubscriptionStatusKey].int64Value();
  if (const Array* recommendations = state[kRecommendationsKey].asArray()) {
    for (const auto& element : *recommendations) {
      const Dictionary* r = element.asDictionary();
      // Selections are matched and sent by identifier, so a recommendation without one could not
      // be kept and is left out.
      if (!r || (*r)[kRecommendationIDKey].stringValue().empty()) continue;
      out.recommendations.push_back({(*r)[kRecommendationIDKey].stringValue(), (*r)[kRecommendationTitleKey].stringValue(),
                                     (*r)[kRecommendationSubtitleKey].stringValue(),
                                     (*r)[kRecommendationSelectedKey].boolValue()});
    }
  }
  // The key's presence is the signal, whatever value it carries.
  out.hasCachedRecommendations = state.contains(kCachedRecommendationsKey);
  out.defaults.assetSyncType = state[kAssetSyncTypeKey].int64Value();
  out.defaults.assetSyncPlaylistPersistentID = state[kAssetSyncPlaylistIDKey].int64Value();
  out.defaults.assetSyncLimit = state[kAssetSyncLimitKey].uint64Value();
  out.defaults.assetSyncLimitType = state[kAssetSyncLimitTypeKey].int64Value();
  return out;
}

// Writes the same keys that fromDictionary() reads. refresh() finds changes by comparing two of
// these dictionaries, so a new field must be added here as well as there, or a change to it goes
// unnoticed.
Dictionary ZMSMusicSyncState::toDictionary() const {
  Dictionary out;
  out.set(kPinnedPlaylistsKey, toArray(pinnedPlaylists));
  out.set(kPinnedAlbumsKey, toArray(pinnedAlbums));
  out.set(kWorkoutPlaylistIDKey, Value(workoutPlaylistID));
  Array containers;
  for (const auto& c : musicContainers) {
    containers.emplace_back(Dictionary{{kContainerIDKey, Value(c.persistentID)},
                                       {kContainerOmittedKey, Value(c.incrementalTracksOmittedForQuota)},
                                       {kContainerQuotaBehaviorKey, Value(c.quotaBehavior)}});
  }
  out.set(kContainersKey, std::move(containers));
  out.set(kAddedSongsSizeKey, Value(addedSongsSize));
  out.set(kNominatedSongsSizeKey, Value(nominatedSongsSize));
  out.set(kStorageLimitKey, Value(musicStorageLimitInBytes));
  out.set(kProgressKey, Dictionary{{kSyncStateKey, Value(progress.syncState)},
                                   {kEstimatedProgressKey, Value(progress.estimatedSyncProgress)},
                                   {kAssetItemsKey, Value(progress.numberOfAssetItems)},
                                   {kAssetItemsSyncedKey, Value(progress.numberOfAssetItemsSynced)},
                                   {kAssetItemsNeedingDownloadKey, Value(progress.numberOfAssetItemsNeedingDownload)},
                                   {kActiveSessionKey, Value(progress.activeSyncSessionIdentifier)}});
  out.set(kSubscriptionStatusKey, Value(subscriptionStatus));
  Array recs;
  for (const auto& r : recommendations) {
    recs.emplace_back(Dictionary{{kRecommendationIDKey, Value(r.identifier)},
                                 {kRecommendationTitleKey, Value(r.title)},
                                 {kRecommendationSubtitleKey, Value(r.subtitle)},
                                 {kRecommendationSelectedKey, Value(r.selected)}});
  }
  out.set(kRecommendationsKey, std::move(recs));
  // Written only when true: fromDictionary() looks at presence alone, so a stored false would read
  // back as true.
  if (hasCachedRecommendations) out.set(kCachedRecommendationsKey, Value(true));
  out.set(kAssetSyncTypeKey, Value(defaults.assetSyncType));
  out.set(kAssetSyncPlaylistIDKey, Value(defaults.assetSyncPlaylistPersistentID));
  out.set(kAssetSyncLimitKey, Value(defaults.assetSyncLimit));
  out.set(kAssetSyncLimitTypeKey, Value(defaults.assetSyncLimitType));
  return out;
}

ZMSMusicSync& ZMSMusicSync::shared() {
  static ZMSMusicSync* client = new ZMSMusicSync();
  return *client;
}

ZMSMusicSync::ZMSMusicSync(ipc::Client<ZMSMusicSyncService> client) : client_(std::move(client)) {}

// Swaps the shared instance's client and forgets what it knew. With no state held, the next
// successful refresh() counts every group as changed, as on a first run.
void ZMSMusicSync::setSharedClientForTesting(std::optional<ipc::Client<ZMSMusicSyncService>> client) {
  sharedOverride() = client;
  auto& shared = ZMSMusicSync::shared();
  std::lock_guard lock(shared.mutex_);
  shared.client_ = std::move(client);
  // With no connection beside it, client() hands out the given client as it is. If none was given,
  // the next call there opens a real connection.
  shared.connection_.reset();
  shared.state_ = {};
  shared.hasState_ = false;
}

// Returns the current client, connecting first when there is none or when its connection has been
// invalidated. It takes mutex_ itself, so calling it with the lock held would deadlock. The client
// is returned by value, and callers use their copy after the lock is released.
ipc::Client<ZMSMusicSyncService> ZMSMusicSync::client() {
  std::lock_guard lock(mutex_);
  if (client_ && (!connection_ || !connection_->isInvalidated())) return *client_;
  connection_ = ipc::Connection::create(kMusicSyncServiceName);
  client_.emplace(connection_);
  // Resumed before the client is handed out, so that no caller gets one whose connection has not
  // been started.
  connection_->resume();
  return *client_;
}

// Returns a copy, so the caller can go through it without the lock while a setter or refresh()
// changes the original.
ZMSMusicSyncState ZMSMusicSync::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

bool ZMSMusicSync::hasState() const {
  std::lock_guard lock(mutex_);
  return hasState_;
}

bool ZMSMusicSync::isPlaylistPinned(std::int64_t id) const {
  auto pins = pinnedPlaylists();
  return std::find(pins.begin(), pins.end(), id) != pins.end();
}

bool ZMSMusicSync::isAlbumPinned(std::int64_t id) const {
  auto pins = pinnedAlbums();
  return std::find(pins.begin(), pins.end(), id) != pins.end();
}

// Goes through the main queue even when called from it, so observers run after the posting code
// has moved on, and not under its locks. inProcess is true for changes made by this client's
// setters and false for those that refresh() found in the service's answer.
void ZMSMusicSync::post(const std::string& name, bool inProcess) {
  dispatch::Queue::main()->async([name, inProcess] {
    ui::NSNotificationCenter::defaultCenter().postNotificationName(
        name, nullptr, Dictionary{{kIsInProcessNotificationKey, Value(inProcess)}});
  });
}

// Fetches the service's state, replaces the local copy and posts what differs. done, if given, is
// called on the main queue with success or the error; when an answer is dropped as outdated, done
// moves on to the repeated request and is not called for the first.
void ZMSMusicSync::refresh(Done done) {
  std::uint64_t asked = 0;
  {
    std::lock_guard lock(mutex_);
    // Noted before the question is sent, so that a setter running while the answer is on its way
    // shows up as a different count.
    asked = changes_;
  }
  client().call(ZMSMusicSyncService::kState, [this, asked, done = std::move(done)](Result<Dictionary> answer) mutable {
    if (answer) {
      // An answer to a question asked before a change made here does not hold that change:
      // taking it would undo the change in this client while the service keeps it. The
      // service answers in order, so asking again brings the state with the change.
      std::unique_lock lock(mutex_);
      // For example, asked is 4 and setPinned() raises changes_ to 5 before the answer comes: 5 is
      // not 4, so the answer is dropped and the next request starts from 5.
      if (changes_ != asked) {
        // refresh() locks the same mutex, which is not recursive, so it has to be released first.
        lock.unlock();
        refresh(std::move(done));
        return;
      }
    }
    if (!answer) {
      syncLog().error("Reading the music sync state failed: %{public}@", answer.error().description());
      // A failed read leaves state_ and hasState_ as they were and posts no notification.
      if (done) dispatch::Queue::main()->async([done, error = answer.error()] { done(error); });
      return;
    }
    ZMSMusicSyncState fresh = ZMSMusicSyncState::fromDictionary(*answer);
    ZMSMusicSyncState old;
    bool had = false;
    {
      std::lock_guard lock(mutex_);
      old = std::move(state_);
      had = hasState_;
      state_ = fresh;
      hasState_ = true;
    }
    const Dictionary before = old.toDictionary(), after = fresh.toDictionary();
    auto changed = [&](std::initializer_list<const char*> keys) {
      // The first state ever received counts as a change in every group, so all five notifications
      // go out, even for groups that hold only defaults.
      if (!had) return true;
      for (const char* key : keys) {
        if (!(before[key] == after[key])) return true;
      }
      return false;
    };
    // Pins, the workout playlist and the containers share one notification, so an observer has to
    // reread all of them. The song sizes and the storage limit belong to no group here; a change
    // in those alone posts nothing.
    if (changed({kPinnedPlaylistsKey, kPinnedAlbumsKey, kWorkoutPlaylistIDKey, kContainersKey}))
      post(ZMSyncDefaultsPinningSelectionsDidChangeNotification, false);
    if (changed({kRecommendationsKey, kCachedRecommendationsKey})) post(ZMSMusicRecommendationsDidUpdateNotification, false);
    if (changed({kProgressKey})) post(ZMSSyncManagerSyncStateDidChangeNotification, false);
    if (changed({kSubscriptionStatusKey})) post(ZMSSubscriptionStatusDidChangeNotification, false);
    if (changed({kAssetSyncTypeKey, kAssetSyncPlaylistIDKey, kAssetSyncLimitKey, kAssetSyncLimitTypeKey}))
      post(ZMSyncDefaultsSyncSettingsDidChangeNotification, false);
    // Queued behind the notifications above, once the new state is in place, so done can read it
    // through state().
    if (done) dispatch::Queue::main()->async([done] { done(ok()); });
  });
}

// Pins or unpins locally, then tells the service. Any kind other than kPinKindAlbum is treated
// locally as a playlist, and an identifier of 0 or less is ignored altogether.
void ZMSMusicSync::setPinned(const std::string& kind, std::int64_t id, bool pinned) {
  if (id <= 0) return;
  {
    std::lock_guard lock(mutex_);
    // Raised under the same lock as the edit, so refresh() cannot see the one without the other.
    ++changes_;
    auto& pins = kind == kPinKindAlbum ? state_.pinnedAlbums : state_.pinnedPlaylists;
    auto at = std::find(pins.begin(), pins.end(), id);
    // Pinning 7 in the list 3, 7 leaves it alone, and pinning 9 gives 3, 7, 9. A repeated pin
    // changes nothing here but is still sent and announced.
    if (pinned && at == pins.end()) pins.push_back(id);
    if (!pinned && at != pins.end()) pins.erase(at);
  }
  client().call(ZMSMusicSyncService::kSetPinned, kind, id, pinned, [kind, id](Status status) {
    // A failure is only logged. The local change is not rolled back; it stays until a later
    // refresh() brings the service's own state.
    if (!status) syncLog().error("Pinning %{public}@ %lld failed: %{public}@", kind, id, status.error().description());
  });
  post(ZMSyncDefaultsPinningSelectionsDidChangeNotification, true);
}

void ZMSMusicSync::setWorkoutPlaylistID(std::int64_t id) {
  {
    std::lock_guard lock(mutex_);
    ++changes_;
    // An identifier of -5 is kept as 0, and the same 0 is sent below, so both sides hold one
    // value.
    state_.workoutPlaylistID = std::max<std::int64_t>(0, id);
  }
  client().call(ZMSMusicSyncService::kSetWorkoutPlaylistID, std::max<std::int64_t>(0, id), [](Status status) {
    if (!status) syncLog().error("Setting the workout playlist failed: %{public}@", status.error().description());
  });
  post(ZMSyncDefaultsPinningSelectionsDidChangeNotification, true);
}

// Answers from the state already held and does not ask the service, so the list is only as recent
// as the last refresh(). The completion always runs through the given queue, never inside this
// call.
void ZMSMusicSync::fetchRecommendations(std::shared_ptr<dispatch::Queue> queue,
                                        std::function<void(std::vector<ZMSRecommendation>)> completion) {
  auto recommendations = state().recommendations;
  queue->async([completion = std::move(completion), recommendations = std::move(recommendations)] {
    completion(recommendations);
  });
}

// Sends a dictionary of identifier to selected flag and copies the flags into the recommendations
// held here. One that is not held is still sent but is not added locally. Unlike the other
// setters, this one posts no notification.
void ZMSMusicSync::persistRecommendationsSelections(const std::vector<ZMSRecommendation>& recommendations) {
  Dictionary selections;
  {
    std::lock_guard lock(mutex_);
    ++changes_;
    for (const auto& r : recommendations) {
      selections.set(r.identifier, Value(r.selected));
      for (auto& kept : state_.recommendations) {
        if (kept.identifier == r.identifier) kept.selected = r.selected;
      }
    }
  }
  client().call(ZMSMusicSyncService::kPersistRecommendationSelections, selections, [](Status status) {
    if (!status) syncLog().error("Keeping the suggestion failed: %{public}@", status.error().description());
  });
}

// Common path of the asset sync setters. Only the keys present in values change, so a setter for
// one default leaves the others alone. A new default needs its own line in the loop, or it would
// reach the service but not the local copy.
void ZMSMusicSync::writeDefaults(Dictionary values) {
  {
    std::lock_guard lock(mutex_);
    ++changes_;
    for (const auto& [key, value] : values) {
      if (key == kAssetSyncTypeKey) state_.defaults.assetSyncType = value.int64Value();
      if (key == kAssetSyncPlaylistIDKey) state_.defaults.assetSyncPlaylistPersistentID = value.int64Value();
      if (key == kAssetSyncLimitKey) state_.defaults.assetSyncLimit = value.uint64Value();
      if (key == kAssetSyncLimitTypeKey) state_.defaults.assetSyncLimitType = value.int64Value();
    }
  }
  client().call(ZMSMusicSyncService::kSetSyncDefaults, values, [](Status status) {
    if (!status) syncLog().error("Writing the sync defaults failed: %{public}@", status.error().description());
  });
  post(ZMSyncDefaultsSyncSettingsDidChangeNotification, true);
}

void ZMSMusicSync::setAssetSyncType(std::int64_t type) { writeDefaults(Dictionary{{kAssetSyncTypeKey, Value(type)}}); }

void ZMSMusicSync::setAssetSyncPlaylistPersistentID(std::int64_t id) {
  writeDefaults(Dictionary{{kAssetSyncPlaylistIDKey, Value(id)}});
}

// The limit and its type travel in one dictionary, so they change under one lock, in one service
// call and with one notification. Two separate writes would let an observer see the new number
// with the old type.
void ZMSMusicSync::setAssetSyncLimit(std::uint64_t limit, std::int64_t limitType) {
  writeDefaults(Dictionary{{kAssetSyncLimitKey, Value(limit)}, {kAssetSyncLimitTypeKey, Value(limitType)}});
}

// Goes straight to the service and leaves state_ untouched. On failure the completion gets an
// empty optional rather than the error, so callers can tell that the usage is unknown but not why.
void ZMSMusicSync::fetchDeviceUsage(std::shared_ptr<dispatch::Queue> queue,
                                    std::function<void(std::optional<Dictionary>)> completion) {
  client().call(ZMSMusicSyncService::kFetchDeviceUsage,
                [queue = std::move(queue), completion = std::move(completion)](Result<Dictionary> answer) {
                  std::optional<Dictionary> usage;
                  if (answer) usage = *answer;
                  queue->async([completion, usage] { completion(usage); });
                });
}

}  // namespace platform::media
