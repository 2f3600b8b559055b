/*
 * Simulates playback with clock arithmetic and one live timer. The player stores the front item's
 * position and the moment it was last brought up to date, and works out the current time from
 * those and the rate. Playing, seeking and advancing re-arm the timer through schedule(), whose
 * generation number makes older timers do nothing. When the live timer fires, reachedEnd() posts
 * the notification and then applies actionAtItemEnd. The view asks the player for its time to
 * choose a still.
 */
#include "platform/ui/Media.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Notifications.h"

namespace platform::ui {

namespace {
std::filesystem::path beside(const std::filesystem::path& file, const char* suffix) {
  return std::filesystem::path(file.string() + suffix);
}
}  // namespace

// ---- assets

std::shared_ptr<AVAsset> AVAsset::assetWithURL(const std::filesystem::path& file) {
  return std::shared_ptr<AVAsset>(new AVAsset(file));
}

// The status is settled here, without a load. A length that is NaN, infinite, zero or negative
// becomes 0 and marks the key Failed, and a player then arms no end timer for it.
std::shared_ptr<AVAsset> AVAsset::assetWithStreamURL(const std::string& url, double seconds) {
  auto asset = std::shared_ptr<AVAsset>(new AVAsset(url));
  asset->duration_ = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
  asset->status_["duration"] = asset->duration_ > 0 ? AVKeyValueStatus::Loaded : AVKeyValueStatus::Failed;
  return asset;
}

void AVAsset::loadValuesAsynchronouslyForKeys(std::vector<std::string> keys, std::function<void()> completion) {
  // Marked before the queued work runs, so that cancelLoading() can find these keys in the
  // meantime.
  for (auto& k : keys) status_[k] = AVKeyValueStatus::Loading;
  std::uint64_t generation = generation_;
  auto self = shared_from_this();
  dispatch::Queue::main()->async([self, keys = std::move(keys), completion = std::move(completion), generation] {
    // The numbers differ after cancelLoading(), and the statuses it set must then stay.
    if (self->generation_ == generation) {
      for (auto& k : keys) {
        if (k != "duration") {
          self->status_[k] = AVKeyValueStatus::Failed;
          self->errors_[k] = Error::withDescription(kAVErrorDomain, 1, "unknown key " + k);
          continue;
        }
        std::ifstream in(beside(self->file_, ".duration"));
        double seconds = NAN;
        if (!(in >> seconds) || !std::isfinite(seconds) || seconds <= 0) {
          self->status_[k] = AVKeyValueStatus::Failed;
          self->errors_[k] = Error::withDescription(kAVErrorDomain, 2, "no duration for " + self->file_.string());
          continue;
        }
        self->duration_ = seconds;
        self->status_[k] = AVKeyValueStatus::Loaded;
      }
    }
    // Cancelled loads still call back, with the keys marked cancelled.
    if (completion) completion();
  });
}

void AVAsset::cancelLoading() {
  // Voids every queued load of this asset; keys already Loaded or Failed keep their status.
  ++generation_;
  for (auto& [k, s] : status_)
    if (s == AVKeyValueStatus::Loading) s = AVKeyValueStatus::Cancelled;
}

AVKeyValueStatus AVAsset::statusOfValueForKey(const std::string& key, std::optional<Error>* error) const {
  auto it = status_.find(key);
  if (error) {
    auto e = errors_.find(key);
    *error = e == errors_.end() ? std::nullopt : std::optional<Error>(e->second);
  }
  return it == status_.end() ? AVKeyValueStatus::Unknown : it->second;
}

std::shared_ptr<UIImage> AVAsset::firstFrame() const { return UIImage::imageWithContentsOfFile(beside(file_, ".first.png")); }
std::shared_ptr<UIImage> AVAsset::lastFrame() const { return UIImage::imageWithContentsOfFile(beside(file_, ".last.png")); }

// ---- player

AVQueuePlayer::~AVQueuePlayer() = default;

void AVQueuePlayer::insertItem(std::shared_ptr<AVPlayerItem> item, const AVPlayerItem* after) {
  if (!item || std::find(items_.begin(), items_.end(), item) != items_.end()) return;
  bool wasEmpty = items_.empty();
  auto it = std::find_if(items_.begin(), items_.end(), [&](auto& i) { return i.get() == after; });
  items_.insert(it == items_.end() ? items_.end() : it + 1, std::move(item));
  // Inserting behind a front item leaves that item and its timer alone. In an empty queue the new
  // item starts at once if the rate is still 1.
  if (wasEmpty) {
    startedAt_ = dispatch::nowNanoseconds();
    schedule();
  }
}

void AVQueuePlayer::removeItem(const AVPlayerItem* item) {
  if (!currentItem() || currentItem().get() != item) {
    std::erase_if(items_, [&](auto& i) { return i.get() == item; });
    return;
  }
  advanceToNextItem();
}

void AVQueuePlayer::removeAllItems() {
  items_.clear();
  ++generation_;
}

void AVQueuePlayer::advanceToNextItem() {
  if (items_.empty()) return;
  items_.erase(items_.begin());
  if (auto c = currentItem()) c->time_ = 0;
  startedAt_ = dispatch::nowNanoseconds();
  schedule();
}

// Has to run before the rate changes, since the elapsed time is multiplied by the rate in force.
// With 2 s stored and 3 s passed at rate 1, the item then holds 5 s. At rate 0 only the start
// moves, so paused time is not counted.
void AVQueuePlayer::settle() {
  auto item = currentItem();
  std::int64_t now = dispatch::nowNanoseconds();
  if (item && rate_ > 0) item->time_ = std::min(item->duration(), item->time_ + (now - startedAt_) / 1e9 * rate_);
  startedAt_ = now;
}

double AVQueuePlayer::currentTime() const {
  auto item = currentItem();
  if (!item) return 0;
  if (rate_ <= 0) return item->time_;
  return std::min(item->duration(), item->time_ + (dispatch::nowNanoseconds() - startedAt_) / 1e9 * rate_);
}

void AVQueuePlayer::play() {
  settle();
  rate_ = 1;
  schedule();
}

void AVQueuePlayer::pause() {
  settle();
  rate_ = 0;
  ++generation_;
}

void AVQueuePlayer::seekToTime(double seconds, std::function<void(bool)> completion) {
  auto item = currentItem();
  if (item) {
    settle();
    item->time_ = std::clamp(std::isfinite(seconds) ? seconds : 0.0, 0.0, item->duration());
    schedule();
  }
  if (completion) {
    bool ok = item != nullptr;
    dispatch::Queue::main()->async([completion, ok] { completion(ok); });
  }
}

void AVQueuePlayer::schedule() {
  // Raised even when no timer follows, so that an earlier timer cannot end an item whose position
  // or place in the queue has changed.
  std::uint64_t generation = ++generation_;
  auto item = currentItem();
  if (!item || rate_ <= 0 || item->duration() <= 0) return;
  // Turns item seconds into clock seconds: a 10 s item at 4 s and rate 1 gets a timer in 6 s.
  double left = std::max(0.0, (item->duration() - currentTime()) / rate_);
  if (left <= 0) return;  // already at the end: nothing more to play
  auto weak = weak_from_this();
  dispatch::Queue::main()->after(left, [weak, generation] {
    if (auto self = weak.lock()) self->reachedEnd(generation);
  });
}

void AVQueuePlayer::reachedEnd(std::uint64_t generation) {
  if (generation != generation_) return;
  auto item = currentItem();
  if (!item) return;
  settle();
  // Rounding could leave the position just short of the duration; observers should see the exact
  // end.
  item->time_ = item->duration();
  NSNotificationCenter::defaultCenter().postNotificationName(kAVPlayerItemDidPlayToEndTimeNotification, item.get());
  if (currentItem() != item) return;  // an observer moved on already
  switch (actionAtItemEnd) {
    case AVPlayerActionAtItemEnd::Advance:
      advanceToNextItem();
      break;
    case AVPlayerActionAtItemEnd::Pause:
      rate_ = 0;
      break;
    // The rate stays up, but the position is capped at the duration and no new timer is set here.
    case AVPlayerActionAtItemEnd::None:
      break;
  }
}

// ---- view

std::shared_ptr<UIImage> AVPlayerView::currentStill() const {
  auto item = player_ ? player_->currentItem() : nullptr;
  if (!item || !item->asset()) return nullptr;
  // Its last frame (a sixtieth of a second) shows the last still: a movie held a frame
  // short of its end shows how it ends.
  constexpr double kLastFrame = 1.0 / 60 + 1e-9;
  // For a 10 s item the last still starts at about 9.983 s. The extra nanosecond absorbs rounding
  // when the player is held exactly one frame short. An item with no length keeps its first still.
  bool atEnd = item->duration() > 0 && player_->currentTime() >= item->duration() - kLastFrame;
  return atEnd ? item->asset()->lastFrame() : item->asset()->firstFrame();
}

void AVPlayerView::drawRect(CGContext& ctx, const CGRect& rect) {
  UIView::drawRect(ctx, rect);
  if (auto still = currentStill()) still->drawInRect(ctx.cairo(), bounds());
}

}  // namespace platform::ui
