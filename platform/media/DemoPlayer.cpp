/*
 * Keeps a simulated now-playing state, loads it from a property list and changes it by commands.
 * Commands, the position timer and the setters change the fields under mutex_, release it, and
 * then call tell, which posts the change to the observer on queue_. The fetch methods also answer
 * through queue_, after an optional delay, and read the state at that moment. Settings are read
 * afresh at each use, except the announcement interval, which is read once when the player is
 * made.
 */
#include "platform/media/DemoPlayer.h"

#include <algorithm>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/media/Media.h"

namespace platform::media {

namespace {

// Synchronizes the domain before each read, so a test can switch behaviour while the player
// exists.
bool demoSetting(const char* key) {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kMediaSettingsDomain);
  return defaults.getAppBooleanValue(key, kMediaSettingsDomain);
}

// Accepts values above 0 and below 3600. Anything else, a missing value and NaN included, gives
// 0.0, which the callers take as "not set": 2.5 stays 2.5, while -1 and 3600 become 0.0.
double numberSetting(const char* key) {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kMediaSettingsDomain);
  const auto value = defaults.copyAppValue(key, kMediaSettingsDomain).asDouble();
  return value && *value > 0 && *value < 3600 ? *value : 0.0;
}

// A missing key and a value that is not a string both give an empty text.
std::string text(const Dictionary& d, const char* key) {
  const auto* s = d.get(key).asString();
  return s ? *s : std::string();
}

}  // namespace

std::shared_ptr<DemoPlayer> DemoPlayer::load(std::shared_ptr<dispatch::Queue> queue) {
  std::string application;
  std::vector<std::int64_t> commands;
  std::vector<DemoItem> items;
  auto bytes = files::readFile(files::devicePath("/var/mobile/Library/Media/DemoPlayer.plist"));
  // A failed read becomes an error Result, so a missing file and an undecodable one take the same
  // path below and end in an empty player.
  auto value = bytes.ok() ? plist::decode(*bytes) : Result<Value>(Error::withDescription(kMediaSettingsDomain, 1, "none"));
  if (value.ok() && value->asDictionary()) {
    const Dictionary& root = *value->asDictionary();
    application = text(root, "Application");
    if (const auto* list = root.get("SupportedCommands").asArray()) {
      for (const auto& c : *list) {
        // Entries that are not integers are skipped and the rest of the list is kept.
        if (auto n = c.asInt64()) commands.push_back(*n);
      }
    }
    if (const auto* list = root.get("Items").asArray()) {
      for (const auto& entry : *list) {
        const auto* d = entry.asDictionary();
        if (!d) continue;
        DemoItem item{text(*d, "Identifier"), text(*d, "Title"), text(*d, "Artist"), text(*d, "Album"),
                      d->get("Duration").asDouble().value_or(0.0), {}};
        // Items are looked up by identifier, so one without it is dropped and later items move up
        // one place in the queue.
        if (item.identifier.empty()) continue;
        if (const std::string art = text(*d, "ArtworkPath"); !art.empty()) {
          // Only a file of the device root, whatever the path says.
          auto path = files::devicePath(art);
          if (!path.empty()) {
            // Artwork that cannot be read leaves the item in the queue with empty data.
            if (auto jpeg = files::readFile(path); jpeg.ok()) item.artwork = std::move(*jpeg);
          }
        }
        items.push_back(std::move(item));
      }
    }
  }
  auto player = withItems(std::move(queue), std::move(application), std::move(commands), std::move(items));
  if (value.ok() && value->asDictionary()) {
    const Dictionary& root = *value->asDictionary();
    player->networkType_ = static_cast<int>(root.get("NetworkType").asInt64().value_or(1));
    player->cellularStreamingAllowed_ = root.get("CellularStreamingAllowed").asBool().value_or(true);
    player->canShowCloudMusic_ = root.get("CanShowCloudMusic").asBool().value_or(true);
  }
  return player;
}

// The timer's handler needs weak_from_this(), which works once a shared_ptr owns the player. That
// is why announcements start here and not in the constructor.
std::shared_ptr<DemoPlayer> DemoPlayer::withItems(std::shared_ptr<dispatch::Queue> queue, std::string application,
                                                  std::vector<std::int64_t> supportedCommands,
                                                  std::vector<DemoItem> items) {
  auto player = std::make_shared<DemoPlayer>(std::move(queue), std::move(application), std::move(supportedCommands),
                                             std::move(items));
  player->startPositionAnnouncements();
  return player;
}

void DemoPlayer::startPositionAnnouncements() {
  const double every = numberSetting("PositionAnnounceSeconds");
  if (every <= 0) return;
  positionTimer_ = dispatch::TimerSource::create(queue_);
  // The player owns the timer and the timer its handler, so a strong reference here would keep the
  // player alive for good.
  std::weak_ptr<DemoPlayer> weak = weak_from_this();
  positionTimer_->setEventHandler([weak] {
    if (auto self = weak.lock()) self->announcePosition();
  });
  positionTimer_->scheduleRepeating(every, every, 0.05);
  positionTimer_->start();
}

// Brings elapsed_ up to now; the caller holds mutex_. With 10 s elapsed, a duration of 12 s and 3
// s since the last timestamp, a playing item lands on 12, not 13. A clock that was set back adds
// nothing, and a duration of 0 means no upper limit.
void DemoPlayer::movePositionLocked() {
  const Date now = Date::now();
  if (state_ == 1) {
    elapsed_ += std::max(0.0, now.secondsSinceReferenceDate - timestamp_.secondsSinceReferenceDate);
    if (position_ < items_.size() && items_[position_].duration > 0) {
      elapsed_ = std::min(elapsed_, items_[position_].duration);
    }
  }
  // Moves on even while paused, so paused time is not added once playback resumes.
  timestamp_ = now;
}

void DemoPlayer::announcePosition() {
  {
    std::lock_guard lock(mutex_);
    if (state_ != 1 || position_ >= items_.size()) return;
    movePositionLocked();
  }
  // Called after the lock is released, because tell takes the same non-recursive mutex.
  tell(Change::Item);
}

double DemoPlayer::answerDelay() const { return numberSetting("PlayerAnswerDelay"); }

void DemoPlayer::fetchNowPlaying(std::function<void(Result<NowPlayingSnapshot>)> done) const {
  // A pending answer does not keep the player alive; if the player is gone by then, done still
  // gets an error.
  std::weak_ptr<const DemoPlayer> weak = weak_from_this();
  queue_->after(answerDelay(), [weak, done = std::move(done)] {
    auto self = weak.lock();
    if (!self) {
      done(Error::withDescription(kMediaSettingsDomain, 2, "The player went away"));
      return;
    }
    done(self->nowPlaying());
  });
}

void DemoPlayer::fetchItem(const std::string& identifier,
                           std::function<void(Result<std::optional<DemoItem>>)> done) const {
  std::weak_ptr<const DemoPlayer> weak = weak_from_this();
  queue_->after(answerDelay(), [weak, identifier, done = std::move(done)] {
    auto self = weak.lock();
    if (!self) {
      done(Error::withDescription(kMediaSettingsDomain, 2, "The player went away"));
      return;
    }
    // Read when the answer is made, not when it was asked for, so a change during the delay
    // counts.
    if (demoSetting("PlayerFetchFails")) {
      done(Error::withDescription(kMediaSettingsDomain, 2, "The player did not answer"));
      return;
    }
    std::optional<DemoItem> found;
    {
      std::lock_guard lock(self->mutex_);
      for (const auto& item : self->items_) {
        // The search does not stop at a match, so of several items with one identifier the last is
        // returned.
        if (item.identifier == identifier) found = item;
      }
    }
    // Runs without the lock, so done may call back into the player. An unknown identifier is a
    // success with an empty optional, not an error.
    done(std::move(found));
  });
}

DemoPlayer::DemoPlayer(std::shared_ptr<dispatch::Queue> queue, std::string application,
                       std::vector<std::int64_t> supportedCommands, std::vector<DemoItem> items)
    : queue_(std::move(queue)), application_(std::move(application)),
      supportedCommands_(std::move(supportedCommands)), items_(std::move(items)), timestamp_(Date::now()) {}

// Replacing the observer does not recall changes already posted: each of those carries its own
// copy of the old one.
void DemoPlayer::setObserver(Observer observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

Result<NowPlayingSnapshot> DemoPlayer::nowPlaying() const {
  if (demoSetting("PlayerFetchFails")) return Error::withDescription(kMediaSettingsDomain, 2, "The player did not answer");
  std::lock_guard lock(mutex_);
  NowPlayingSnapshot snapshot;
  if (position_ < items_.size()) snapshot.item = items_[position_];
  // Not moved on to the present here; it belongs to the timestamp beside it. A reader adds the
  // time since then multiplied by the rate: 10 s at rate 1, read 3 s later, means 13 s.
  snapshot.elapsed = elapsed_;
  snapshot.rate = state_ == 1 ? 1.0 : 0.0;
  snapshot.timestamp = timestamp_;
  snapshot.application = application_;
  snapshot.playbackState = state_;
  snapshot.supportedCommands = supportedCommands_;
  for (const auto& item : items_) snapshot.queue.push_back(item.identifier);
  snapshot.position = position_;
  snapshot.networkType = networkType_;
  snapshot.cellularStreamingAllowed = cellularStreamingAllowed_;
  snapshot.canShowCloudMusic = canShowCloudMusic_;
  return snapshot;
}

// Must be called without mutex_ held. The observer is copied under the lock and called from the
// queue, so it may use the player itself.
void DemoPlayer::tell(Change change, std::vector<std::string> items) {
  if (demoSetting("PlayerSilent")) return;
  Observer observer;
  {
    std::lock_guard lock(mutex_);
    observer = observer_;
  }
  if (observer) queue_->async([observer, change, items = std::move(items)] { observer(change, items); });
}

void DemoPlayer::sendCommand(std::int64_t command, const std::string& destination, CommandCompletion completion) {
  recordTimelineEvent("media command " + std::to_string(command));
  // The command is already on the timeline at this point, but it changes nothing and its
  // completion is dropped.
  if (demoSetting("PlayerCommandsSilent")) return;
  auto finish = [this, completion](std::uint32_t error) {
    queue_->async([completion, error] { completion(error, {error == 0 ? 0 : 1}); });
  };
  if (demoSetting("PlayerCommandsFail")) return finish(kCommandErrorFailed);
  std::vector<Change> changes;
  {
    std::lock_guard lock(mutex_);
    // Without an application every command is refused, even one whose destination is also empty.
    if (destination != application_ || application_.empty()) {
      finish(kCommandErrorNoSuchPlayer);
      return;
    }
    // The position as it stands before the command changes the rate or the item.
    movePositionLocked();
    const std::uint32_t before = state_;
    const std::size_t was = position_;
    switch (command) {
      case 0: state_ = 1; break;
      case 1: state_ = 2; break;
      // Paused and stopped both turn into playing.
      case 2: state_ = state_ == 1 ? 2 : 1; break;
      case 3: state_ = 3; break;
      // At the last item nothing moves and no change is told, yet the command still completes with
      // 0; the same holds for going back from the first.
      case 4: if (position_ + 1 < items_.size()) ++position_; break;
      case 5: if (position_ > 0) --position_; break;
      default: finish(kCommandErrorUnsupported); return;
    }
    if (position_ != was) {
      // The timestamp was set to now just above, so the new item starts at 0 from this moment.
      elapsed_ = 0.0;
      changes.push_back(Change::Item);
    }
    if (state_ != before) changes.push_back(Change::PlaybackState);
  }
  // Changes are collected under the lock and told after it, and are posted before the completion.
  for (auto change : changes) tell(change);
  finish(0);
}

void DemoPlayer::setArtwork(Data jpeg) {
  std::string identifier;
  {
    std::lock_guard lock(mutex_);
    // With no current item the picture is discarded and nobody is told.
    if (position_ >= items_.size()) return;
    items_[position_].artwork = std::move(jpeg);
    // Copied while the lock is held, since items_ may not be read after it is released.
    identifier = items_[position_].identifier;
  }
  tell(Change::ItemMetadata, {identifier});
  tell(Change::Artwork, {identifier});
}

}  // namespace platform::media

namespace platform::media {

// Stores the values unchecked and tells the observer even when they equal the old ones.
void DemoPlayer::setNetwork(int networkType, bool cellularStreamingAllowed, bool canShowCloudMusic) {
  {
    std::lock_guard lock(mutex_);
    networkType_ = networkType;
    cellularStreamingAllowed_ = cellularStreamingAllowed;
    canShowCloudMusic_ = canShowCloudMusic;
  }
  tell(Change::Network);
}

}  // namespace platform::media
