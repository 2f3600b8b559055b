// plinsett's agent: relays the phone's now-playing state and artwork to the paired wrist
// device and carries out the device's media commands.
//
// Contract:
// - Every change of the player is coalesced: one set-state message (all four parts) at
//   most 100 ms after the first change of each kind that was not yet pending. Updates that
//   only move the position along as expected are not pushed (positionOnlyUpdateIsPushed).
// - A get-state request whose four digests match the current parts gets no answer;
//   otherwise all four full parts.
// - A command goes to the now-playing application only: a request naming another
//   destination is refused (kZMRCommandErrorNotNowPlayingApplication), one that cannot be
//   read gets kZMRCommandErrorInvalidRequest, and one the player does not complete within
//   the command time-out gets kZMRCommandErrorTimedOut. Every request is answered once.
// - The device's messages are those of ZMRPeerProtocol, taken through the message center;
//   any other request that cannot be read serves nothing (no state, artwork, icon or
//   prewarm) and is logged.
// - A get-artwork request is answered with the artwork as a JPEG no larger than 312
//   pixels on its longer side, with the digest of the artwork as the player gave it.
// - The now-playing application's icon (its variant 15, at scale 2) is built once per
//   change of application; a get-icon request is answered with it redrawn at the size
//   asked for (sizes above kZMRMaxIconPoints, or not positive, get no icon), always with
//   the digest of the unresized icon, which the application info carries too.
// - The specialized queue info (from the system media application's commands) and, for a
//   device older than 4.0, the cloud availability are sent when they change and on
//   request (nothing while none is known); the latest message of each kind is sent again, with the data of the moment,
//   when its delivery is reported as kMediaErrorNotDelivered.
// - A prewarm request opens the system media application suspended; a failure is logged.
// - With "PerformanceTestingEnabled" set in the domain "com.orvek.plinsett", a next-track
//   command and the following change of track are written as a timing result into the
//   agent's own directory (not a shared temporary folder).
// - The playback queue travels as a change against the last queue the device is known to
//   hold, carrying the items whose metadata changed since; a set-state message's record
//   holds exactly the queue and items that message carried, so a change made while it is
//   on its way is never taken as delivered.
// - The now-playing and artwork refreshes ask the player and apply its answer on the agent
//   queue; one of each kind runs at a time, and one asked for while one runs makes one
//   more run after it. While a refresh is in flight the agent holds a transaction
//   ("NowPlayingRefresh", "ArtworkRefresh"), ended on the refreshing queue once the work
//   is done; a get-artwork request holds "GetArtwork" while it is handled. An artwork
//   answer for an item that is no longer the current one changes nothing.
// - All work, the playback queue's bookkeeping included, runs on the agent queue
//   "com.orvek.plinsett.ZMRLinkAgentServer"; the refreshes' blocks on the refreshing
//   queue "com.orvek.plinsett.ZMRLinkAgentServer.appstate".
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "daemons/relays/media-relay/Common/ZMRPeerProtocol.h"
#include "daemons/relays/media-relay/Common/ZMRRecords.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/media/DemoPlayer.h"
#include "platform/media/MediaMessageCenter.h"
#include "platform/messaging/peer/Endpoint.h"

namespace mediarelay {

inline constexpr const char* kZMRAgentQueueLabel = "com.orvek.plinsett.ZMRLinkAgentServer";
inline constexpr const char* kZMRAgentDomain = "com.orvek.plinsett";
inline constexpr const char* kZMRRefreshingQueueLabel = "com.orvek.plinsett.ZMRLinkAgentServer.appstate";

// Runs an update block on its queue, one at a time: an update asked for while one runs
// makes exactly one more run after it. The block calls its completion once, from any queue.
class ZMRPlivoraUpdater : public std::enable_shared_from_this<ZMRPlivoraUpdater> {
 public:
  using Block = std::function<void(std::function<void()> completion)>;
  static std::shared_ptr<ZMRPlivoraUpdater> create(std::shared_ptr<platform::dispatch::Queue> queue, Block block);
  void update();

  struct Private {};
  ZMRPlivoraUpdater(Private, std::shared_ptr<platform::dispatch::Queue> queue, Block block);

 private:
  void run();
  const std::shared_ptr<platform::dispatch::Queue> queue_;
  const Block block_;
  // On the queue.
  bool running_ = false;
  bool pending_ = false;
};

// The position-only rule: with `current` and `next` differing at most in duration, elapsed
// time, timestamp and artwork data, whether `next` is pushed. `firstSuppressed` is the
// first suppressed update since the last push.
bool ZMRPositionOnlyUpdateIsPushed(const platform::Dictionary& current, const platform::Dictionary& next,
                                   const platform::Dictionary* firstSuppressed, platform::Date now);
// Whether `next` differs from `current` in more than the position keys.
bool ZMRIsRealChange(const platform::Dictionary* current, const platform::Dictionary& next);
// The artwork as the wrist device gets it: a JPEG, longer side at most 312 pixels, quality
// 75; empty for bytes that are no JPEG.
platform::Data ZMRArtworkForWrist(const platform::Data& artwork);

inline constexpr double kZMRMaxIconPoints = 1024;
// The application's icon of variant 15 as a PNG at scale 2, or nothing.
std::optional<platform::Data> ZMRApplicationIconPNG(const std::string& bundleIdentifier);
// The icon redrawn at width by height points at the screen's scale, as a PNG; empty for
// data that is no PNG.
platform::Data ZMRResizedIconPNG(const platform::Data& png, double width, double height);

class ZMRLinkAgentServer : public std::enable_shared_from_this<ZMRLinkAgentServer> {
 public:
  struct Environment {
    std::shared_ptr<platform::dispatch::Queue> queue;
    std::shared_ptr<platform::media::DemoPlayer> player;
    std::shared_ptr<platform::media::MediaMessageCenter> center;
    double coalescingSeconds = 0.1;
    double commandTimeoutSeconds = 10.0;
    std::filesystem::path resultsDirectory;  // timing results
    // Opens an application suspended (the prewarm of the system media application); the
    // result runs once, with the failure if any.
    std::function<void(const std::string& bundleIdentifier, std::function<void(std::optional<platform::Error>)> result)>
        openSuspended;
    // The active paired device's packed system version (major in bits 16 and up); the
    // cloud availability goes only to devices older than 4.0.
    std::function<std::uint32_t()> activeDeviceVersion;
    // Where the refreshes' blocks run; one of its own when none is given.
    std::shared_ptr<platform::dispatch::Queue> refreshingQueue;

    // The demo player, the messaging service and the system service (plinsett's main).
    static Environment production();
  };
  static std::shared_ptr<ZMRLinkAgentServer> create(Environment config);
  // Registers the handlers, starts the message center and takes the first state.
  void start();
  // The agent's end of ZMRPeerProtocol, every message the device sends bound to the agent
  // held weakly; a request that does not decode is answered (a command) or logged.
  static std::shared_ptr<platform::messaging::peer::Endpoint<ZMRPeerProtocol>> makeEndpoint(
      std::weak_ptr<ZMRLinkAgentServer> agent, std::shared_ptr<platform::dispatch::Queue> queue);

  struct Private {};
  ZMRLinkAgentServer(Private, Environment config);

 private:
  using P = ZMRPeerProtocol;
  template <const auto& M>
  using RequestFor = platform::messaging::peer::RequestFor<M>;
  using CommandRequest = RequestFor<P::kSendCommand>;

  enum Kind : unsigned { kNowPlaying = 1, kApplication = 2, kCommands = 4, kQueue = 8 };
  struct SendRecord {
    platform::Data queueData;
    std::map<std::string, int> invalidated;
  };
  void playerChanged(platform::media::DemoPlayer::Change change, const std::vector<std::string>& items);
  void deliveryReported(const std::string& identifier, bool success, const std::optional<platform::Error>& error);
  platform::Data fullPlaybackQueueData() const;
  platform::Data deltaPlaybackQueueData() const;
  void refreshNowPlaying();
  void applyNowPlaying(const platform::Result<platform::media::NowPlayingSnapshot>& snapshot);
  void refreshArtwork(std::function<void()> completion);
  void applyArtwork(const std::string& identifier,
                    const platform::Result<std::optional<platform::media::DemoItem>>& item);
  void refreshApplication();
  void scheduleEagerUpdate(unsigned kind);
  void eagerUpdateTimerFired();
  platform::media::MediaSendOptions stateOptions() const;
  ZMRPlivoraSetStateMessage currentParts() const;
  void handleGetState(RequestFor<P::kGetState> request, const ZMRPlivoraGetStateMessage& record);
  void handleCommand(CommandRequest request, const ZMRSendCommandMessage& record);
  void handleGetArtwork(RequestFor<P::kGetArtwork> request, const ZMRRequestWithoutContent& record);
  void handleGetIcon(RequestFor<P::kGetIcon> request, const ZMRPlivoraGetIconMessage& record);
  void handlePrewarm(RequestFor<P::kPrewarm> request, const ZMRRequestWithoutContent& record);
  void handleGetSpecializedQueueInfo(RequestFor<P::kGetSpecializedQueueInfo> request,
                                     const ZMRRequestWithoutContent& record);
  void handleGetCloudAvailability(RequestFor<P::kGetCloudAvailability> request, const ZMRRequestWithoutContent& record);
  void sendState(ZMRPlivoraSetStateMessage parts, SendRecord record);
  void refreshSpecializedQueues();
  void sendSpecializedQueueInfo();
  void refreshCloudAvailability();
  void sendCloudAvailability();
  static void reply(const CommandRequest& request, std::uint32_t errorCode, std::vector<std::int64_t> statuses);
  void perfCommandReceived(std::int64_t command);
  void perfTrackChanged(const platform::Dictionary& next);

  Environment config_;
  std::shared_ptr<platform::messaging::peer::Endpoint<ZMRPeerProtocol>> endpoint_;
  std::shared_ptr<platform::dispatch::TimerSource> timer_;
  std::shared_ptr<ZMRPlivoraUpdater> nowPlayingUpdater_;
  std::shared_ptr<ZMRPlivoraUpdater> artworkUpdater_;
  std::atomic<unsigned> flags_{0};
  // On the agent queue.
  std::optional<platform::Dictionary> currentInfo_;
  std::optional<platform::Dictionary> previousIgnoredInfo_;
  std::string currentItemIdentifier_;
  std::string application_;
  std::string applicationName_;
  platform::Data iconData_;
  platform::Data iconDigest_;
  std::uint32_t playbackState_ = 0;
  std::vector<std::int64_t> supportedCommands_;
  std::vector<std::string> queue_;
  double skipCommandReceived_ = 0;
  // The playback queue's bookkeeping: what the device is known to hold, the items whose
  // metadata changed since (counted once per change) and the sends awaiting their report.
  std::optional<platform::Data> playbackQueueSentData_;
  std::map<std::string, int> invalidatedMetadata_;
  std::map<std::string, SendRecord> pendingSendRecords_;
  std::optional<platform::Data> specializedQueueInfo_;
  std::optional<ZMRCloudAvailabilityMessage> cloudAvailability_;
  std::string lastSpecializedQueueInfoMessage_;
  std::string lastCloudAvailabilityMessage_;
};

}  // namespace mediarelay
