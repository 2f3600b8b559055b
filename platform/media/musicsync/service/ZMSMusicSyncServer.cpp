/*
 * Holds musicsyncd's state as one dictionary, loads it from the state file at start and serves it
 * through handlers bound to an IPC service. A change works on a copy of the state, which replaces
 * the real one only after its checks pass, and is undone if it can't be written. The same write
 * records which wrist keys changed; they are then handed to the carrier, one hand-over at a time,
 * and leave the pending list once taken. State, file and the in-flight flag have no lock, so every
 * entry point must run on the server's queue.
 */
#include "platform/media/musicsync/service/ZMSMusicSyncServer.h"

#include <algorithm>
#include <chrono>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/log/Log.h"

namespace platform::media {

namespace {

log::Logger& serverLog() { return log::Logger::get("com.orvek.amp.musicsync", "musicsyncd"); }

Error invalid(const std::string& why) { return Error::withDescription(kMusicSyncErrorDomain, kErrorInvalidRequest, why); }

}  // namespace

ZMSMusicSyncServer::ZMSMusicSyncServer(std::shared_ptr<dispatch::Queue> queue, std::filesystem::path stateFile,
                                       WristCarrier carrier)
    : queue_(std::move(queue)), file_(std::move(stateFile)), carrier_(std::move(carrier)) {}

// Call it once a shared_ptr owns the server: the hand-over it may begin takes a weak pointer to
// it. With no file yet, the state just stays empty.
void ZMSMusicSyncServer::start() {
  if (!files::fileExists(file_)) return;
  auto bytes = files::readFile(file_);
  auto decoded = bytes ? plist::decode(*bytes) : Result<Value>(bytes.error());
  // A file that decodes to something other than a dictionary counts as damaged too.
  if (decoded && decoded->asDictionary()) {
    state_ = *decoded->asDictionary();
    carryPending();
    return;
  }
  serverLog().error("The music sync state is damaged; starting empty");
  (void)files::setAsideDamagedFile(file_);
}

// Compares the wrist keys of the two states and adds the names of those that differ to the list
// already in `next`. The list holds names only, so a hand-over sends the value current at that
// time: a limit set to 100 and then 1024 before anything is sent goes out once, as 1024.
void ZMSMusicSyncServer::markPending(const Dictionary& old, Dictionary& next) {
  Array pending = next[kPendingWristKeysKey].asArray() ? *next[kPendingWristKeysKey].asArray() : Array();
  for (const char* key : kWristKeys) {
    const Value* before = old.find(key);
    const Value* after = next.find(key);
    // When a key is missing on either side the pointers are compared, which are equal only if both
    // are null: absent in both is no change, while added or removed is one.
    const bool same = before && after ? *before == *after : before == after;
    if (same) continue;
    // A key still pending from an earlier change is listed once.
    if (std::find(pending.begin(), pending.end(), Value(key)) == pending.end()) pending.emplace_back(key);
  }
  if (pending.empty()) next.erase(kPendingWristKeysKey);
  else next.set(kPendingWristKeysKey, std::move(pending));
}

// Called at start, after each saved change and after each taken hand-over. It may be called at any
// time, since it does nothing while there is nothing to send or a hand-over is still out.
void ZMSMusicSyncServer::carryPending() {
  const Array* pending = state_[kPendingWristKeysKey].asArray();
  // One hand-over at a time: what changes meanwhile goes when it is answered.
  if (!carrier_ || carrying_ || !pending || pending->empty()) return;
  Dictionary values;
  for (const auto& key : *pending) {
    // A pending key without a value in the state can't be sent and is skipped; if that leaves
    // nothing, no hand-over begins and the flag stays clear.
    if (const Value* value = state_.find(key.stringValue())) values.set(key.stringValue(), *value);
  }
  if (values.empty()) return;
  carrying_ = true;
  std::weak_ptr<ZMSMusicSyncServer> weak = weak_from_this();
  // The carrier may answer on any queue, so the answer hops back to the server's queue before it
  // touches the state. The queue is captured by itself and the server weakly, so a late answer to
  // a server that is gone does nothing.
  carrier_(values, [weak, queue = queue_, values](bool taken) {
    queue->async([weak, values, taken] {
      auto self = weak.lock();
      if (!self) return;
      self->carrying_ = false;
      // No carryPending() here: trying again at once would loop for as long as no wrist device is
      // paired.
      if (!taken) {
        // Kept pending: the next change or the next start carries it again.
        serverLog().error("The wrist device's music keys were not taken; they stay pending");
        return;
      }
      // The list is read afresh, since changes may have been saved while the hand-over was out.
      const Array* now = self->state_[kPendingWristKeysKey].asArray();
      if (!now) return;
      Array left;
      for (const auto& key : *now) {
        const Value* sent = values.find(key.stringValue());
        const Value* current = self->state_.find(key.stringValue());
        // A key leaves the list when the value sent is still the current one, or when it has no
        // value now. If 100 was sent and the state says 1024 by now, the key stays and goes with
        // the next hand-over.
        if (!current || (sent && *sent == *current)) continue;
        left.push_back(key);
      }
      if (left.size() != now->size()) {
        Dictionary before = self->state_;
        if (left.empty()) self->state_.erase(kPendingWristKeysKey);
        else self->state_.set(kPendingWristKeysKey, std::move(left));
        // A failed write puts the old list back, so memory and file keep agreeing on what is
        // pending.
        if (!self->save()) self->state_ = std::move(before);
      }
      // Sends what was held back meanwhile; the flag must already be cleared, or this would return
      // at once.
      self->carryPending();
    });
  });
}

// Writes the whole state, pending list included. Only a failed write is turned into
// kErrorStateUnwritable; errors from making the directory or encoding pass through as they are.
Status ZMSMusicSyncServer::save() {
  if (Status made = files::createDirectory(file_.parent_path(), files::Intermediates::Create); !made) return made;
  auto bytes = plist::encode(Value(state_), plist::Format::Binary);
  if (!bytes) return bytes.error();
  if (Status written = files::writeAtomically(file_, *bytes, files::DataProtection::None); !written) {
    return Error::withDescription(kMusicSyncErrorDomain, kErrorStateUnwritable, written.error().description());
  }
  return ok();
}

// Every reply goes through here, so the test settings cover all methods. `reply` gets the
// configured failure or none, and runs at once, later on the queue, or never. Work placed inside
// `reply` is therefore skipped when the service is told to be silent.
void ZMSMusicSyncServer::answer(std::function<void(std::optional<Error>)> reply) {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kDefaultsDomain);
  if (defaults.getAppBooleanValue("MusicSyncSilent", kDefaultsDomain)) return;
  std::optional<Error> failure;
  // A code of 0 means no failure is asked for.
  if (auto code = defaults.getAppIntegerValue("MusicSyncFailure", kDefaultsDomain)) {
    failure = Error::withDescription(kMusicSyncErrorDomain, code, "failing as the device settings ask");
  }
  const double delay = defaults.getAppDoubleValue("MusicSyncAnswerDelay", kDefaultsDomain);
  if (delay > 0) {
    queue_->after(delay, [reply = std::move(reply), failure] { reply(failure); });
    return;
  }
  reply(failure);
}

std::shared_ptr<ipc::Service<ZMSMusicSyncService>> ZMSMusicSyncServer::makeService() {
  auto service = std::make_shared<ipc::Service<ZMSMusicSyncService>>();
  bind(*service);
  return service;
}

void ZMSMusicSyncServer::bind(ipc::Service<ZMSMusicSyncService>& service) {
  using S = ZMSMusicSyncService;
  std::weak_ptr<ZMSMusicSyncServer> weak = weak_from_this();
  // A change is checked, kept and written before it is answered; a refused one keeps nothing.
  auto change = [this, weak](auto request, const std::function<std::optional<Error>(Dictionary&)>& apply) {
    auto self = weak.lock();
    if (!self) return;
    Dictionary next = state_;
    if (auto refused = apply(next)) {
      // The refusal replaces a configured failure, though delay and silence still apply to it.
      answer([request, refused](std::optional<Error>) { request.fail(*refused); });
      return;
    }
    answer([this, self, request, next](std::optional<Error> failure) {
      if (failure) return request.fail(*failure);
      Dictionary old = std::move(state_);
      state_ = next;
      // Must come before save(), so that the change and its pending mark reach the disk in one
      // atomic write and a crash can't separate them.
      markPending(old, state_);
      if (Status saved = save(); !saved) {
        state_ = std::move(old);
        return request.fail(saved.error());
      }
      request.reply();
      // Comes after the reply, so a caller never waits for the wrist device.
      carryPending();
    });
  };
  service.on(S::kState, [this, weak](ipc::RequestFor<S::kState> request) {
    auto self = weak.lock();
    if (!self) return;
    answer([this, self, request](std::optional<Error> failure) {
      if (failure) return request.fail(*failure);
      Dictionary answer = state_;
      // Removed from a copy; the server's own list stays.
      answer.erase(kPendingWristKeysKey);
      request.reply(answer);
    });
  });
  service.on(S::kSetPinned, [change](ipc::RequestFor<S::kSetPinned> request, const std::string& kind, std::int64_t id,
                                      bool pinned) {
    change(request, [&](Dictionary& next) -> std::optional<Error> {
      if (kind != kPinKindPlaylist && kind != kPinKindAlbum) return invalid("unknown kind " + kind);
      if (id <= 0) return invalid("no persistent ID");
      const char* key = kind == kPinKindAlbum ? kPinnedAlbumsKey : kPinnedPlaylistsKey;
      Array pins = next[key].asArray() ? *next[key].asArray() : Array();
      // Pinning appends and repeating it changes nothing, which keeps the user's order: with 41
      // and 7 pinned, pinning 41 again leaves 41, 7. Unpinning an absent identifier succeeds as
      // well.
      auto at = std::find_if(pins.begin(), pins.end(), [&](const Value& v) { return v.int64Value() == id; });
      if (pinned && at == pins.end()) pins.emplace_back(id);
      if (!pinned && at != pins.end()) pins.erase(at);
      next.set(key, std::move(pins));
      return std::nullopt;
    });
  });
  service.on(S::kSetWorkoutPlaylistID, [change](ipc::RequestFor<S::kSetWorkoutPlaylistID> request, std::int64_t id) {
    change(request, [&](Dictionary& next) -> std::optional<Error> {
      // Unlike a pin, 0 is accepted here: it means no workout playlist.
      if (id < 0) return invalid("negative persistent ID");
      next.set(kWorkoutPlaylistIDKey, Value(id));
      return std::nullopt;
    });
  });
  service.on(S::kPersistRecommendationSelections,
              [change](ipc::RequestFor<S::kPersistRecommendationSelections> request, const Dictionary& selections) {
                change(request, [&](Dictionary& next) -> std::optional<Error> {
                  Array recs = next[kRecommendationsKey].asArray() ? *next[kRecommendationsKey].asArray() : Array();
                  // Edits a copy of the suggestions, so one bad entry refuses the whole request,
                  // even after earlier entries were applied to the copy.
                  for (const auto& [identifier, selected] : selections) {
                    if (!selected.asBool()) return invalid("a selection is not a boolean");
                    auto at = std::find_if(recs.begin(), recs.end(), [&](const Value& r) {
                      return r.asDictionary() && (*r.asDictionary())[kRecommendationIDKey].stringValue() == identifier;
                    });
                    if (at == recs.end()) return invalid("unknown suggestion " + identifier);
                    Dictionary updated = *at->asDictionary();
                    updated.set(kRecommendationSelectedKey, selected);
                    *at = Value(std::move(updated));
                  }
                  next.set(kRecommendationsKey, std::move(recs));
                  return std::nullopt;
                });
              });
  service.on(S::kSetSyncDefaults, [change](ipc::RequestFor<S::kSetSyncDefaults> request, const Dictionary& values) {
    change(request, [&](Dictionary& next) -> std::optional<Error> {
      if (values.empty()) return invalid("no values");
      for (const auto& [key, value] : values) {
        const bool known = key == kAssetSyncTypeKey || key == kAssetSyncPlaylistIDKey || key == kAssetSyncLimitKey ||
                           key == kAssetSyncLimitTypeKey;
        if (!known) return invalid("unknown sync default " + key);
        auto n = value.asInt64();
        if (!n || *n < 0) return invalid(key + " is not a count");
        // Both types accept just 0 and 1; the limit and the playlist identifier have no upper
        // bound here.
        if ((key == kAssetSyncTypeKey || key == kAssetSyncLimitTypeKey) && *n > 1) return invalid(key + " out of range");
        next.set(key, value);
      }
      return std::nullopt;
    });
  });
  service.on(S::kFetchDeviceUsage, [this, weak](ipc::RequestFor<S::kFetchDeviceUsage> request) {
    auto self = weak.lock();
    if (!self) return;
    answer([this, self, request](std::optional<Error> failure) {
      if (failure) return request.fail(*failure);
      Dictionary usage;
      // If the state has no storage figure, the answer is an empty dictionary, not an error.
      if (const Value* available = state_.find(kAvailableStorageKey)) usage.set(kAvailableStorageKey, *available);
      request.reply(usage);
    });
  });
}

bool ZMSMusicSyncServer::shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) {
  // Queue and exported service are set before resume(), so the first request already finds its
  // handlers and runs on the server's queue.
  connection->setQueue(queue_);
  ipc::Service<ZMSMusicSyncService>::exportOn(*connection, makeService());
  connection->resume();
  connections_.push_back(connection);
  return true;
}

}  // namespace platform::media
