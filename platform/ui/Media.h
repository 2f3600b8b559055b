// Movie playback without decoding: a movie file stands beside a sidecar "<file>.duration"
// (its length in seconds, as text) and, optionally, stills "<file>.first.png" and
// "<file>.last.png". Time runs on the main queue's clock, so playback follows the virtual
// clock in tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/ui/View.h"

namespace platform::ui {

class UIImage;

inline constexpr const char* kAVPlayerItemDidPlayToEndTimeNotification = "AVPlayerItemDidPlayToEndTimeNotification";
inline constexpr const char* kAVErrorDomain = "platform.ui.media";

enum class AVKeyValueStatus { Unknown = 0, Loading = 1, Loaded = 2, Failed = 3, Cancelled = 4 };

class AVAsset : public std::enable_shared_from_this<AVAsset> {
 public:
  static std::shared_ptr<AVAsset> assetWithURL(const std::filesystem::path& file);
  // A stream whose length its playlist told: loaded from the start, with no stills.
  static std::shared_ptr<AVAsset> assetWithStreamURL(const std::string& url, double seconds);
  const std::filesystem::path& url() const { return file_; }
  // Loads the keys on the main queue's next turn; only "duration" is known, others fail.
  void loadValuesAsynchronouslyForKeys(std::vector<std::string> keys, std::function<void()> completion);
  AVKeyValueStatus statusOfValueForKey(const std::string& key, std::optional<Error>* error = nullptr) const;
  void cancelLoading();
  // Zero until "duration" has loaded.
  double duration() const { return duration_; }
  // The still shown at the start or at the end, when there is one.
  std::shared_ptr<UIImage> firstFrame() const;
  std::shared_ptr<UIImage> lastFrame() const;

 private:
  explicit AVAsset(std::filesystem::path f) : file_(std::move(f)) {}
  std::filesystem::path file_;
  std::map<std::string, AVKeyValueStatus> status_;
  std::map<std::string, Error> errors_;
  double duration_ = 0;
  std::uint64_t generation_ = 0;
};

class AVPlayerItem {
 public:
  explicit AVPlayerItem(std::shared_ptr<AVAsset> asset) : asset_(std::move(asset)) {}
  static std::shared_ptr<AVPlayerItem> playerItemWithAsset(std::shared_ptr<AVAsset> a) {
    return std::make_shared<AVPlayerItem>(std::move(a));
  }
  const std::shared_ptr<AVAsset>& asset() const { return asset_; }
  double duration() const { return asset_ ? asset_->duration() : 0; }

 private:
  friend class AVQueuePlayer;
  std::shared_ptr<AVAsset> asset_;
  double time_ = 0;
};

enum class AVPlayerActionAtItemEnd { Advance = 0, Pause = 1, None = 2 };

class AVQueuePlayer : public std::enable_shared_from_this<AVQueuePlayer> {
 public:
  AVQueuePlayer() = default;
  ~AVQueuePlayer();
  const std::vector<std::shared_ptr<AVPlayerItem>>& items() const { return items_; }
  // After `after` (at the end when it is nothing or not queued). An item already queued
  // is refused.
  void insertItem(std::shared_ptr<AVPlayerItem> item, const AVPlayerItem* after);
  void removeItem(const AVPlayerItem* item);
  void removeAllItems();
  void advanceToNextItem();
  std::shared_ptr<AVPlayerItem> currentItem() const { return items_.empty() ? nullptr : items_.front(); }

  void play();
  void pause();
  float rate() const { return rate_; }
  // Seconds into the current item.
  double currentTime() const;
  // Clamped to the item; the completion gets true unless there is no item.
  void seekToTime(double seconds, std::function<void(bool)> completion = {});

  bool muted = false;
  bool allowsExternalPlayback = true;
  AVPlayerActionAtItemEnd actionAtItemEnd = AVPlayerActionAtItemEnd::Advance;

 private:
  void schedule();
  void reachedEnd(std::uint64_t generation);
  void settle();  // folds the running time into the item
  std::vector<std::shared_ptr<AVPlayerItem>> items_;
  float rate_ = 0;
  std::int64_t startedAt_ = 0;  // clock nanoseconds when the current run began
  std::uint64_t generation_ = 0;
};

// A view showing a player: the current item's first still until it has played to the
// end, then the last one.
class AVPlayerView : public UIView {
 public:
  explicit AVPlayerView(CGRect frame = {}) : UIView(frame) {}
  std::string className() const override { return "AVPlayerView"; }
  void setPlayer(std::shared_ptr<AVQueuePlayer> p) { player_ = std::move(p); setNeedsDisplay(); }
  const std::shared_ptr<AVQueuePlayer>& player() const { return player_; }
  // The still that would be drawn now.
  std::shared_ptr<UIImage> currentStill() const;
  void drawRect(CGContext& ctx, const CGRect& rect) override;

 private:
  std::shared_ptr<AVQueuePlayer> player_;
};

}  // namespace platform::ui
