// The phone's media player as the media remote sees it: a demo player with a now-playing
// item, a queue, the now-playing application, its supported commands and the item's
// artwork. It plays nothing; commands move it along its queue.
//
//   auto player = platform::media::DemoPlayer::load(queue);
//   player->setObserver([](platform::media::DemoPlayer::Change change, const auto& items) { ... });
//   player->sendCommand(4, player->nowPlaying()->application, [](std::uint32_t error, auto statuses) {});
//
// Contract:
// - load() reads the device root's "/var/mobile/Library/Media/DemoPlayer.plist": a
//   dictionary with "Application" (bundle identifier), "SupportedCommands" (array of
//   command codes) and "Items" (array of dictionaries "Identifier", "Title", "Artist",
//   "Album", "Duration" seconds, "ArtworkPath" a JPEG file under the device root), and the
//   network: "NetworkType" (0 none, 1 Wi-Fi, 2 cellular; default 1),
//   "CellularStreamingAllowed" and "CanShowCloudMusic" (booleans, default true). A
//   missing or unreadable file gives an empty player (no item, no application).
// - Commands: 0 play, 1 pause, 2 toggle, 3 stop, 4 next item, 5 previous item. Each
//   completes once, on the player's queue, with error 0 and statuses {0}; a command to an
//   application other than the player's, or of another code, with kCommandErrorNoSuchPlayer
//   or kCommandErrorUnsupported. The observer hears of every change on the queue.
// - Settings of the domain "com.orvek.media", read when the call is made: "PlayerFetchFails"
//   (nowPlaying() fails), "PlayerCommandsFail" (commands complete with
//   kCommandErrorFailed), "PlayerCommandsSilent" (commands never complete),
//   "PlayerSilent" (no change is told to the observer).
// - Every command received is one media timeline event "media command <code>".
// - Queries that answer later, as the media library's do: fetchNowPlaying() answers the
//   state as it is when the answer is made, fetchItem() the item asked for (none when it
//   is not in the queue); both on the player's queue, after the number setting
//   "PlayerAnswerDelay" in seconds (none or 0: at the queue's next turn). A fetch while
//   "PlayerFetchFails" is set fails.
// - Position announcements: with the number setting "PositionAnnounceSeconds" (read at
//   load; none or 0: never) the player, while it plays, tells an Item change for the same
//   item every that many seconds, its elapsed time moved on with the playback rate (and
//   held at the item's duration), as a player re-announcing its now-playing info does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"

namespace platform::media {

inline constexpr const char* kSystemMediaApplication = "com.orvek.veskmusic";
inline constexpr std::uint32_t kCommandErrorNoSuchPlayer = 1;
inline constexpr std::uint32_t kCommandErrorUnsupported = 2;
inline constexpr std::uint32_t kCommandErrorFailed = 3;

struct DemoItem {
  std::string identifier;
  std::string title;
  std::string artist;
  std::string album;
  double duration = 0.0;
  Data artwork;  // JPEG, empty when none
};

struct NowPlayingSnapshot {
  std::optional<DemoItem> item;
  double elapsed = 0.0;   // at `timestamp`
  double rate = 0.0;      // 1 while playing
  Date timestamp;
  std::string application;
  std::uint32_t playbackState = 0;  // 1 playing, 2 paused, 3 stopped
  std::vector<std::int64_t> supportedCommands;
  std::vector<std::string> queue;  // identifiers, in order
  std::size_t position = 0;
  int networkType = 1;  // 0 none, 1 Wi-Fi, 2 cellular
  bool cellularStreamingAllowed = true;
  bool canShowCloudMusic = true;
};

class DemoPlayer : public std::enable_shared_from_this<DemoPlayer> {
 public:
  // ItemMetadata names the items whose metadata (artwork included) changed; Artwork, told
  // after it, those whose artwork changed.
  enum class Change { Item, PlaybackState, Application, SupportedCommands, Queue, ItemMetadata, Network, Artwork };
  using Observer = std::function<void(Change, const std::vector<std::string>& items)>;
  using CommandCompletion = std::function<void(std::uint32_t error, std::vector<std::int64_t> statuses)>;

  static std::shared_ptr<DemoPlayer> load(std::shared_ptr<dispatch::Queue> queue);
  static std::shared_ptr<DemoPlayer> withItems(std::shared_ptr<dispatch::Queue> queue, std::string application,
                                               std::vector<std::int64_t> supportedCommands,
                                               std::vector<DemoItem> items);

  void setObserver(Observer observer);
  Result<NowPlayingSnapshot> nowPlaying() const;
  void fetchNowPlaying(std::function<void(Result<NowPlayingSnapshot>)> done) const;
  void fetchItem(const std::string& identifier, std::function<void(Result<std::optional<DemoItem>>)> done) const;
  void sendCommand(std::int64_t command, const std::string& destination, CommandCompletion completion);
  // Changes the current item's artwork, as a library update would.
  void setArtwork(Data jpeg);
  // Changes the network and the cloud library's state, as the observers would tell.
  void setNetwork(int networkType, bool cellularStreamingAllowed, bool canShowCloudMusic);

  DemoPlayer(std::shared_ptr<dispatch::Queue> queue, std::string application,
             std::vector<std::int64_t> supportedCommands, std::vector<DemoItem> items);

 private:
  void tell(Change change, std::vector<std::string> items = {});
  void startPositionAnnouncements();
  void announcePosition();
  // The elapsed time moved on to now at the playback rate; with the lock held.
  void movePositionLocked();
  double answerDelay() const;

  const std::shared_ptr<dispatch::Queue> queue_;
  mutable std::mutex mutex_;
  Observer observer_;
  std::string application_;
  std::vector<std::int64_t> supportedCommands_;
  std::vector<DemoItem> items_;
  std::size_t position_ = 0;
  std::uint32_t state_ = 2;
  double elapsed_ = 0.0;
  Date timestamp_;
  int networkType_ = 1;
  bool cellularStreamingAllowed_ = true;
  bool canShowCloudMusic_ = true;
  std::shared_ptr<dispatch::TimerSource> positionTimer_;
};

}  // namespace platform::media
