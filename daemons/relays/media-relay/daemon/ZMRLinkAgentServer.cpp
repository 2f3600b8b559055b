/*
 * Mirrors the phone player's now-playing state, pushes it to the peer device and answers that
 * device's requests. Player changes run refresh methods that compare a fresh snapshot with the
 * held fields and, on a difference worth telling, set a bit and arm one coalescing timer, whose
 * handler sends the combined state. The playback queue is pushed against a base that advances when
 * a delivery report confirms an earlier message, so send records tie message identifiers to what
 * they carried. Now-playing and artwork fetches go through updaters that run one fetch at a time
 * on the refreshing queue. start() has to come first, because it creates the updaters and the
 * endpoint the other methods dereference.
 */
#include "daemons/relays/media-relay/daemon/ZMRLinkAgentServer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/appcatalog/LSIcons.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/launch/Transaction.h"
#include "platform/log/Log.h"
#include "platform/media/MediaPeerTransport.h"
#include "platform/photos/PHJpeg.h"
#include "platform/ui/Graphics.h"

namespace mediarelay {

using platform::Data;
using platform::Date;
using platform::Dictionary;
using platform::Value;
namespace peer = platform::messaging::peer;

namespace {

const platform::log::Logger& agentLog() { return platform::log::Logger::get("com.orvek.veskmusic", "VeskPlivora"); }


// A missing or non-numeric key reads as 0.0, so callers cannot tell an absent duration or rate
// from a real zero.
double number(const Dictionary& d, const char* key) { return d.get(key).asDouble().value_or(0.0); }

// A missing key and an empty string both come back empty; a caller that must tell them apart has
// to ask the dictionary itself.
std::string text(const Dictionary& d, const char* key) {
  const auto* s = d.get(key).asString();
  return s ? *s : std::string();
}

bool perfTestingEnabled() {
  // The domain is synchronized before each read and nothing is cached here. Callers test their
  // cheap conditions first, so ordinary commands and track updates do not reach this.
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(kZMRAgentDomain);
  return defaults.getAppBooleanValue("PerformanceTestingEnabled", kZMRAgentDomain);
}

}  // namespace

// Tells whether two infos differ in more than what moves with playback. Equal sizes plus a match
// for the compared keys of current count as no change; a null current is a change. A rate going
// from 1 to 0 is real, an elapsed time going from 10 to 42 is not.
bool ZMRIsRealChange(const Dictionary* current, const Dictionary& next) {
  if (!current || current->size() != next.size()) return true;
  for (const auto& key : current->keys()) {
    // Artwork bytes are skipped, but their digest is not in this list, so a new cover still counts
    // as a change without comparing the whole image.
    if (key == kZMRInfoDuration || key == kZMRInfoElapsedTime || key == kZMRInfoTimestamp || key == kZMRInfoArtworkData) {
      continue;
    }
    const Value* value = next.find(key);
    if (!value || !(*value == current->get(key))) return true;
  }
  return false;
}

// Decides whether an update that differs only in position is worth sending: it went backwards, the
// quiet period is over, or it is off the predicted position by more than 5 seconds. With elapsed
// 60 at rate 1, stamped 10 seconds ago in a 200-second track, 70 is expected: 72 stays quiet, 80
// is pushed.
bool ZMRPositionOnlyUpdateIsPushed(const Dictionary& current, const Dictionary& next, const Dictionary* firstSuppressed,
                                   Date now) {
  const double currentElapsed = number(current, kZMRInfoElapsedTime);
  const double nextElapsed = number(next, kZMRInfoElapsedTime);
  // A step back of whatever size is pushed at once, even one inside the 5-second tolerance below.
  if (nextElapsed < currentElapsed) return true;
  if (firstSuppressed) {
    if (auto stamp = firstSuppressed->get(kZMRInfoTimestamp).asDate()) {
      // Measured from the playback timestamp inside the first suppressed info, not from the moment
      // it was suppressed. The absolute value makes a stamp more than 30 seconds ahead of now
      // count as well.
      if (std::fabs(now.secondsSince(*stamp)) > 30.0) return true;
    }
  }
  double expected = 0.0;
  // Without a timestamp there is nothing to extrapolate from and expected stays 0, so a next
  // position above 5 seconds is pushed.
  if (auto stamp = current.get(kZMRInfoTimestamp).asDate()) {
    const float rate = static_cast<float>(number(current, kZMRInfoPlaybackRate));
    // The advance is clamped at 0: a negative rate or a stamp later than now leaves the prediction
    // at the held position instead of moving it back.
    expected = currentElapsed + std::max(0.0, static_cast<double>(rate) * now.secondsSince(*stamp));
  }
  // Playback cannot run past the end, so a stale stamp near the end of a track predicts the end
  // itself. A duration of 0 caps the prediction at 0.
  expected = std::min(expected, number(current, kZMRInfoDuration));
  return std::fabs(expected - nextElapsed) > 5.0;
}

// Decodes the JPEG, shrinks it so that the longer side is 312 pixels at most, and encodes it again
// at quality 75. A smaller picture keeps its size but is still re-encoded. Data that does not
// decode gives an empty result, not the original bytes.
Data ZMRArtworkForWrist(const Data& artwork) {
  constexpr int kMax = 312;
  auto decoded = platform::photos::decodeJpeg(artwork);
  if (!decoded.ok() || decoded->width <= 0 || decoded->height <= 0) return {};
  int width = decoded->width;
  int height = decoded->height;
  Data rgb = std::move(decoded->rgb);
  if (std::max(width, height) > kMax) {
    // One factor for both sides keeps the proportions: 1000 by 600 gives 0.312 and so 312 by 187.
    const double scale = static_cast<double>(kMax) / std::max(width, height);
    // The floor of 1 matters for very thin pictures: 4000 by 5 scales the short side to 0.39,
    // which rounds to 0 and would leave an empty bitmap.
    const int w = std::max(1, static_cast<int>(std::lround(width * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(height * scale)));
    Data out(static_cast<std::size_t>(w) * h * 3);
    // Each target pixel is the mean of the source pixels it covers.
    for (int y = 0; y < h; ++y) {
      // Integer bands that meet without gaps: shrinking 600 rows to 187, target row 0 covers
      // source rows 0 to 2 and row 1 covers 3 to 5, and the last band ends at the source height.
      // The max on the end keeps a band at least one row high, so the pixel count used as the
      // divisor below is not 0.
      const int y0 = y * height / h;
      const int y1 = std::max(y0 + 1, (y + 1) * height / h);
      for (int x = 0; x < w; ++x) {
        const int x0 = x * width / w;
        const int x1 = std::max(x0 + 1, (x + 1) * width / w);
        for (int c = 0; c < 3; ++c) {
          long sum = 0;
          for (int sy = y0; sy < y1; ++sy) {
            for (int sx = x0; sx < x1; ++sx) sum += rgb[(static_cast<std::size_t>(sy) * width + sx) * 3 + c];
          }
          out[(static_cast<std::size_t>(y) * w + x) * 3 + c] =
              static_cast<std::uint8_t>(sum / (static_cast<long>(y1 - y0) * (x1 - x0)));
        }
      }
    }
    // Buffer, width and height have to change together, because the encoder derives the extent of
    // the buffer from the two sizes.
    rgb = std::move(out);
    width = w;
    height = h;
  }
  auto jpeg = platform::photos::encodeJpeg(rgb.data(), width, height, 75);
  return jpeg.ok() ? *jpeg : Data{};
}

// Gives the icon of an installed application as PNG, or nothing when the identifier is empty or
// unknown, the application is a placeholder, or its icon is missing or does not decode as PNG.
std::optional<Data> ZMRApplicationIconPNG(const std::string& bundleIdentifier) {
  if (bundleIdentifier.empty()) return std::nullopt;
  auto proxy = platform::appcatalog::LSApplicationCatalog::applicationProxyForIdentifier(bundleIdentifier);
  if (!proxy || proxy->isPlaceholder) return std::nullopt;
  auto icon = platform::appcatalog::LSIconData(*proxy, 15);
  if (!icon || !platform::appcatalog::LSLooksLikePNG(*icon)) return std::nullopt;
  // The icon is decoded and written out again, so the bytes returned, and the digest later taken
  // of them, are those of the new encoding and not of the catalog's data.
  auto image = platform::ui::UIImage::imageWithPNGData(std::string(icon->begin(), icon->end()), 2.0);
  if (!image) return std::nullopt;
  const std::string png = image->pngData();
  if (png.empty()) return std::nullopt;
  return Data(png.begin(), png.end());
}

// Draws the PNG to fill a width by height canvas; the proportions are the caller's, nothing here
// preserves them. The caller also bounds the size, since the canvas is allocated as asked. Empty
// data means the picture could not be read or drawn.
Data ZMRResizedIconPNG(const Data& png, double width, double height) {
  auto image = platform::ui::UIImage::imageWithPNGData(std::string(png.begin(), png.end()), 2.0);
  if (!image) return {};
  platform::ui::UIGraphicsBeginImageContextWithOptions(platform::ui::CGSize{width, height}, false, 0);
  platform::ui::CGRect rect;
  rect.size = platform::ui::CGSize{width, height};
  image->drawInRect(rect);
  // The image must be taken before the context ends, and the context must end before the early
  // return below, or it would stay on the stack of contexts.
  auto resized = platform::ui::UIGraphicsGetImageFromCurrentImageContext();
  platform::ui::UIGraphicsEndImageContext();
  if (!resized) return {};
  const std::string out = resized->pngData();
  return Data(out.begin(), out.end());
}

// Instances have to be owned by a shared_ptr, because update() and run() call shared_from_this().
std::shared_ptr<ZMRPlivoraUpdater> ZMRPlivoraUpdater::create(std::shared_ptr<platform::dispatch::Queue> queue,
                                                             Block block) {
  return std::make_shared<ZMRPlivoraUpdater>(Private{}, std::move(queue), std::move(block));
}

ZMRPlivoraUpdater::ZMRPlivoraUpdater(Private, std::shared_ptr<platform::dispatch::Queue> queue, Block block)
    : queue_(std::move(queue)), block_(std::move(block)) {}

// Asks for a run of the block. Requests made during a run collapse into a single further run:
// three calls while a fetch is under way cause one more fetch, not three. running_ and pending_
// have no lock and are touched only in blocks on queue_, so that queue must be serial.
void ZMRPlivoraUpdater::update() {
  queue_->async([self = shared_from_this()] {
    if (self->running_) {
      self->pending_ = true;
      return;
    }
    self->running_ = true;
    self->run();
  });
}

void ZMRPlivoraUpdater::run() {
  // The block must call its completion on each of its paths: until then running_ stays true and
  // later updates merely set pending_. The completion may come from another thread, since it hops
  // back to queue_ before touching the flags, and it keeps the updater alive meanwhile.
  block_([self = shared_from_this()] {
    self->queue_->async([self] {
      if (!self->pending_) {
        self->running_ = false;
        return;
      }
      // Cleared before the next run starts, so that a request arriving during that run is noted
      // again and not lost.
      self->pending_ = false;
      self->run();
    });
  });
}

// Only constructs; start() is a separate step because it needs weak_from_this(), which is still
// empty inside a constructor.
std::shared_ptr<ZMRLinkAgentServer> ZMRLinkAgentServer::create(Environment config) {
  return std::make_shared<ZMRLinkAgentServer>(Private{}, std::move(config));
}

ZMRLinkAgentServer::ZMRLinkAgentServer(Private, Environment config) : config_(std::move(config)) {
  agentLog().log("[LinkAgent] Hello, world!");
  timer_ = platform::dispatch::TimerSource::create(config_.queue);
  // The fallback is a serial queue, as the updaters need; a queue supplied by the configuration
  // has to be serial too.
  if (!config_.refreshingQueue) {
    config_.refreshingQueue =
        platform::dispatch::Queue::serial(kZMRRefreshingQueueLabel, platform::dispatch::QoS::UserInitiated);
  }
}

// Wires everything up, then asks for a first refresh. The updaters, endpoint and delivery report
// are in place before the center starts handling messages and before the player is observed,
// because those callbacks use them at once. Callbacks hold the agent weakly, so they do not keep
// it alive.
void ZMRLinkAgentServer::start() {
  std::weak_ptr<ZMRLinkAgentServer> weak = weak_from_this();
  const auto refreshing = config_.refreshingQueue;
  nowPlayingUpdater_ = ZMRPlivoraUpdater::create(refreshing, [weak, refreshing](std::function<void()> completion) {
    auto self = weak.lock();
    // The completion is called even when the agent is gone; otherwise the updater would count this
    // run as unfinished for good.
    if (!self) return completion();
    agentLog().log("[LinkAgent] Beginning now playing refresh");
    auto transaction = platform::launch::createTransaction("NowPlayingRefresh");
    agentLog().log("[LinkAgent] Fetching now playing info");
    self->config_.player->fetchNowPlaying(
        [weak, refreshing, completion, transaction](
            const platform::Result<platform::media::NowPlayingSnapshot>& snapshot) mutable {
          if (auto self = weak.lock()) self->applyNowPlaying(snapshot);
          completion();
          // The completion has already queued its own step, so on the serial queue a pending
          // refresh starts and opens its transaction before this one is released. Back-to-back
          // refreshes therefore overlap, with no gap between their transactions.
          refreshing->async([transaction = std::move(transaction)]() mutable {
            agentLog().log("[LinkAgent] Ended now playing refresh");
            transaction.reset();
          });
        });
  });
  artworkUpdater_ = ZMRPlivoraUpdater::create(refreshing, [weak](std::function<void()> completion) {
    auto self = weak.lock();
    if (!self) return completion();
    self->refreshArtwork(std::move(completion));
  });
  timer_->setEventHandler([weak] {
    if (auto self = weak.lock()) self->eagerUpdateTimerFired();
  });
  timer_->start();
  endpoint_ = makeEndpoint(weak, config_.queue);
  platform::media::attachToCenter(*config_.center, endpoint_);
  config_.center->setDeliveryReport([weak, queue = config_.queue](const std::string& identifier, bool success,
                                                                   const std::optional<platform::Error>& error) {
    // The hop brings the report to the queue where states are sent and their records stored. On a
    // serial queue a report that arrives while send() is still returning is thus handled after its
    // record exists.
    queue->async([weak, identifier, success, error] {
      if (auto self = weak.lock()) self->deliveryReported(identifier, success, error);
    });
  });
  config_.center->startHandlingMessages();
  config_.player->setObserver([weak](platform::media::DemoPlayer::Change change, const std::vector<std::string>& items) {
    if (auto self = weak.lock()) self->playerChanged(change, items);
  });
  // The first fill runs on the agent's queue. The held fields start out empty, so whatever the
  // player already has shows up as a change and is sent.
  config_.queue->async([weak] {
    if (auto self = weak.lock()) {
      self->refreshApplication();
      self->refreshNowPlaying();
      self->refreshSpecializedQueues();
      self->refreshCloudAvailability();
    }
  });
}

// Builds the phone's side of the protocol and binds the request handlers to a weak agent, so the
// endpoint can outlive it. It uses nothing but its arguments, so an endpoint can be made without a
// started agent.
std::shared_ptr<peer::Endpoint<ZMRPeerProtocol>> ZMRLinkAgentServer::makeEndpoint(
    std::weak_ptr<ZMRLinkAgentServer> agent, std::shared_ptr<platform::dispatch::Queue> queue) {
  auto endpoint = std::make_shared<peer::Endpoint<P>>(peer::Side::Phone, std::move(queue));
  endpoint->on(P::kSendCommand, peer::weakly(agent, &ZMRLinkAgentServer::handleCommand));
  endpoint->on(P::kGetState, peer::weakly(agent, &ZMRLinkAgentServer::handleGetState));
  endpoint->on(P::kGetArtwork, peer::weakly(agent, &ZMRLinkAgentServer::handleGetArtwork));
  endpoint->on(P::kGetIcon, peer::weakly(agent, &ZMRLinkAgentServer::handleGetIcon));
  endpoint->on(P::kPrewarm, peer::weakly(agent, &ZMRLinkAgentServer::handlePrewarm));
  endpoint->on(P::kGetSpecializedQueueInfo, peer::weakly(agent, &ZMRLinkAgentServer::handleGetSpecializedQueueInfo));
  endpoint->on(P::kGetCloudAvailability, peer::weakly(agent, &ZMRLinkAgentServer::handleGetCloudAvailability));
  // Every command is answered once, one that cannot be read too; any other request that
  // cannot be read is only told in the log.
  using Command = std::remove_cvref_t<decltype(P::kSendCommand)>;
  endpoint->onUndecodable(P::kSendCommand, [](peer::Unreadable<Command> request) {
    agentLog().error("[LinkAgent] Refused a media remote command that could not be read");
    (void)request.respond(ZMRSendCommandResultMessage{kZMRCommandErrorInvalidRequest, {}});
  });
  peer::forEachMessage<P>([&](const auto& message) {
    // The command keeps the answering handler set above, and message types the phone does not
    // receive need none.
    if (message.type == P::kSendCommand.type || !peer::receives(peer::Side::Phone, message.sender)) return;
    endpoint->onUndecodable(message, [name = message.name](const auto&) {
      agentLog().error("[LinkAgent] Refused a %{public}@ request that could not be read", std::string(name));
    });
  });
  return endpoint;
}

// The info goes out as a message of its own, not as a reply. When there is none yet the device
// gets nothing now, and refreshSpecializedQueues() sends it once it is known.
void ZMRLinkAgentServer::handleGetSpecializedQueueInfo(RequestFor<P::kGetSpecializedQueueInfo>,
                                                       const ZMRRequestWithoutContent&) {
  if (specializedQueueInfo_) {
    sendSpecializedQueueInfo();
  } else {
    agentLog().error("[LinkAgent] Client asked for specialized queue info, but we don't have it");
  }
}

void ZMRLinkAgentServer::handleGetCloudAvailability(RequestFor<P::kGetCloudAvailability>,
                                                    const ZMRRequestWithoutContent&) {
  if (cloudAvailability_) {
    sendCloudAvailability();
  } else {
    agentLog().error("[LinkAgent] Client asked for cloud availability, but we don't have it");
  }
}

void ZMRLinkAgentServer::refreshSpecializedQueues() {
  auto snapshot = config_.player->nowPlaying();
  std::vector<std::int64_t> commands;
  // Only the system media application's commands count. With another application playing, or a
  // failed snapshot, the list stays empty; when no info can be made from it the held info is kept,
  // so switching players does not wipe what the device was told.
  if (snapshot.ok() && snapshot->application == platform::media::kSystemMediaApplication) {
    commands = snapshot->supportedCommands;
  }
  auto info = ZMRSpecializedQueueInfoFromSupportedCommands(commands);
  if (!info) {
    agentLog().error("[LinkAgent] The system music app's supported commands were empty; specialized queues not updated");
    return;
  }
  if (specializedQueueInfo_ == *info) return;
  agentLog().log("[LinkAgent] Specialized queue info changed, notifying client");
  // Stored before sending, because the send method reads the member, and so does a later resend.
  specializedQueueInfo_ = std::move(*info);
  sendSpecializedQueueInfo();
}

void ZMRLinkAgentServer::sendSpecializedQueueInfo() {
  if (!specializedQueueInfo_) return;
  auto id = endpoint_->send(P::kSpecializedQueueInfo, ZMRSpecializedQueueInfoMessage{*specializedQueueInfo_});
  if (id.ok()) {
    // Remembered so that a failed delivery of this very message can be recognised. A newer send
    // replaces it, and reports about older messages then no longer match.
    lastSpecializedQueueInfoMessage_ = *id;
  }
}

void ZMRLinkAgentServer::refreshCloudAvailability() {
  // For an active device at or above this version nothing is computed or sent, and the held value
  // stays as it was. Without a version callback the check is passed over.
  if (config_.activeDeviceVersion && config_.activeDeviceVersion() >= 0x40000) return;
  auto snapshot = config_.player->nowPlaying();
  if (!snapshot.ok()) return;
  // Type 0 means no network use, type 2 depends on the cellular setting, and other types allow it:
  // type 2 with cellular streaming off gives false, type 1 gives true.
  const bool network = snapshot->networkType == 0   ? false
                       : snapshot->networkType != 2 ? true
                                                    : snapshot->cellularStreamingAllowed;
  const ZMRCloudAvailabilityMessage availability{snapshot->canShowCloudMusic, network};
  if (cloudAvailability_ == availability) return;
  agentLog().log("[LinkAgent] Cloud availability changed, notifying client");
  cloudAvailability_ = availability;
  sendCloudAvailability();
}

void ZMRLinkAgentServer::sendCloudAvailability() {
  if (!cloudAvailability_) return;
  auto id = endpoint_->send(P::kCloudAvailability, *cloudAvailability_);
  if (id.ok()) {
    lastCloudAvailabilityMessage_ = *id;
  }
}

// Maps each kind of player change to the refreshes it can affect. Refreshes that compare with held
// state decide themselves whether to send; queue and metadata changes arm the timer directly.
void ZMRLinkAgentServer::playerChanged(platform::media::DemoPlayer::Change change,
                                       const std::vector<std::string>& items) {
  using Change = platform::media::DemoPlayer::Change;
  switch (change) {
    case Change::Network:
      refreshCloudAvailability();
      break;
    case Change::ItemMetadata: {
      bool current = false;
      for (const auto& id : items) {
        // Counted, not just marked, because a delivered state takes one off. An item changed once,
        // sent, and changed again before the report stands at 2, drops to 1 on delivery, and is
        // still listed in the next delta.
        ++invalidatedMetadata_[id];
        current = current || id == currentItemIdentifier_;
      }
      scheduleEagerUpdate(kQueue);
      if (current) {
        refreshNowPlaying();
      } else if (currentItemIdentifier_.empty()) {
        agentLog().log("[LinkAgent] Received a content item change without current nowPlayingItem");
      }
      break;
    }
    case Change::Item:
      refreshNowPlaying();
      break;
    case Change::PlaybackState:
      refreshApplication();
      refreshNowPlaying();
      break;
    case Change::Application:
      refreshApplication();
      refreshSpecializedQueues();
      refreshNowPlaying();
      break;
    case Change::SupportedCommands:
      refreshApplication();
      refreshSpecializedQueues();
      break;
    case Change::Queue:
      scheduleEagerUpdate(kQueue);
      break;
    case Change::Artwork:
      // The check for an empty identifier keeps an empty entry in items from matching when nothing
      // is playing.
      if (std::find(items.begin(), items.end(), currentItemIdentifier_) != items.end() &&
          !currentItemIdentifier_.empty()) {
        artworkUpdater_->update();
      } else if (currentItemIdentifier_.empty()) {
        agentLog().log("[LinkAgent] Received an artwork change without current nowPlayingItem");
      }
      break;
  }
}

void ZMRLinkAgentServer::refreshApplication() {
  auto snapshot = config_.player->nowPlaying();
  if (!snapshot.ok()) {
    // On failure the held application, commands and queue stay untouched, so the device keeps the
    // last good state.
    agentLog().error("[LinkAgent] Failed to fetch now playing application info with error: %{public}@",
                     snapshot.error().description());
    return;
  }
  // The catalog lookup and the re-encoding of the icon happen only when the application changes.
  // An application without an icon still gets a digest, that of empty data.
  if (snapshot->application != application_) {
    application_ = snapshot->application;
    auto icon = ZMRApplicationIconPNG(application_);
    iconData_ = icon ? *icon : Data{};
    iconDigest_ = ZMRCreateDigestForData(iconData_);
    auto proxy = application_.empty()
                     ? std::nullopt
                     : platform::appcatalog::LSApplicationCatalog::applicationProxyForIdentifier(application_);
    applicationName_ = proxy ? proxy->localizedName : std::string();
    agentLog().log("[LinkAgent] Got new now playing application %{public}@-%{public}@", application_, applicationName_);
  }
  playbackState_ = snapshot->playbackState;
  // Scheduled on every successful refresh, changed or not, whereas commands and queue below are
  // compared first.
  scheduleEagerUpdate(kApplication);
  if (snapshot->supportedCommands != supportedCommands_) {
    supportedCommands_ = snapshot->supportedCommands;
    scheduleEagerUpdate(kCommands);
  }
  if (snapshot->queue != queue_) {
    queue_ = snapshot->queue;
    scheduleEagerUpdate(kQueue);
  }
}

void ZMRLinkAgentServer::refreshNowPlaying() { nowPlayingUpdater_->update(); }

void ZMRLinkAgentServer::refreshArtwork(std::function<void()> completion) {
  // The current item is the agent queue's; the request names it as it is now.
  auto transaction = platform::launch::createTransaction("ArtworkRefresh");
  std::weak_ptr<ZMRLinkAgentServer> weak = weak_from_this();
  config_.queue->async([weak, completion = std::move(completion), transaction]() mutable {
    auto self = weak.lock();
    // Taken now, because the agent may be gone by the time finish runs. With no agent left there
    // is no queue to hop to, and the transaction goes away with the closures.
    const auto refreshing = self ? self->config_.refreshingQueue : nullptr;
    // Each path out must call this, since it carries the completion the artwork updater waits for.
    // As with now playing, the completion is called before the transaction's release is queued.
    auto finish = [completion, refreshing, transaction]() mutable {
      completion();
      if (!refreshing) return;
      refreshing->async([transaction = std::move(transaction)]() mutable {
        agentLog().log("[LinkAgent] Finished fetching artwork.");
        transaction.reset();
      });
    };
    if (!self || self->currentItemIdentifier_.empty()) {
      if (self) agentLog().log("[LinkAgent] No current item; no artwork to fetch");
      return finish();
    }
    // Copied, because the current item may change during the fetch; applyArtwork() compares this
    // name with the one current by then.
    const std::string identifier = self->currentItemIdentifier_;
    agentLog().log("[LinkAgent] Fetching artwork for %{public}@", identifier);
    self->config_.player->fetchItem(
        identifier, [weak, identifier, finish](
                        const platform::Result<std::optional<platform::media::DemoItem>>& item) mutable {
          if (auto self = weak.lock()) self->applyArtwork(identifier, item);
          finish();
        });
  });
}

void ZMRLinkAgentServer::applyArtwork(const std::string& identifier,
                                      const platform::Result<std::optional<platform::media::DemoItem>>& item) {
  if (!item.ok()) {
    agentLog().error("[LinkAgent] Failed to fetch now playing playback queue with error: %{public}@",
                     item.error().description());
    return;
  }
  // A late answer must not put one track's cover on another, so it is dropped when the item is
  // gone, is no longer current, or there is no info to attach it to.
  if (!*item || identifier != currentItemIdentifier_ || !currentInfo_) {
    agentLog().log("[LinkAgent] Skipped updating artwork because item has changed.");
    return;
  }
  const Data& artwork = (*item)->artwork;
  // Empty data stands for no artwork, the same value an absent digest reads as below, so having
  // none before and none now compares equal and sends nothing.
  const Data digest = artwork.empty() ? Data{} : ZMRCreateDigestForData(artwork);
  const Data* held = currentInfo_->get(kZMRInfoArtworkDigest).asData();
  if ((held ? *held : Data{}) == digest) return;
  if (artwork.empty()) {
    // Erased, not set to empty: applyNowPlaying() leaves both keys out for an item without
    // artwork, and ZMRIsRealChange() compares the number of keys, so leftover empty entries would
    // make the next snapshot look changed.
    currentInfo_->erase(kZMRInfoArtworkData);
    currentInfo_->erase(kZMRInfoArtworkDigest);
  } else {
    currentInfo_->set(kZMRInfoArtworkData, Value(artwork));
    currentInfo_->set(kZMRInfoArtworkDigest, Value(digest));
  }
  // The push about to go out carries the current position too, so the quiet period for
  // position-only updates starts afresh.
  previousIgnoredInfo_.reset();
  scheduleEagerUpdate(kNowPlaying);
}

void ZMRLinkAgentServer::applyNowPlaying(const platform::Result<platform::media::NowPlayingSnapshot>& snapshot) {
  if (!snapshot.ok()) {
    agentLog().error("[LinkAgent] Failed to fetch now playing playback queue with error: %{public}@",
                     snapshot.error().description());
    return;
  }
  // Stays empty when the player has no item, which differs from a filled info and so clears the
  // device's display data through an ordinary push.
  Dictionary next;
  if (snapshot->item) {
    const auto& item = *snapshot->item;
    next.set(kZMRInfoTitle, Value(item.title));
    next.set(kZMRInfoArtist, Value(item.artist));
    next.set(kZMRInfoAlbum, Value(item.album));
    next.set(kZMRInfoDuration, Value(item.duration));
    next.set(kZMRInfoElapsedTime, Value(snapshot->elapsed));
    next.set(kZMRInfoTimestamp, Value(snapshot->timestamp));
    next.set(kZMRInfoPlaybackRate, Value(snapshot->rate));
    if (!item.artwork.empty()) {
      next.set(kZMRInfoArtworkData, Value(item.artwork));
      next.set(kZMRInfoArtworkDigest, Value(ZMRCreateDigestForData(item.artwork)));
    }
    // The key is present for the system application and absent otherwise, never false, so a switch
    // also shows as a different number of keys.
    if (snapshot->application == platform::media::kSystemMediaApplication) next.set(kZMRInfoIsMusicApp, Value(true));
  }
  currentItemIdentifier_ = snapshot->item ? snapshot->item->identifier : std::string();
  // Has to come before currentInfo_ is replaced, because it compares the old track with the new
  // one.
  perfTrackChanged(next);
  const Dictionary* current = currentInfo_ ? &*currentInfo_ : nullptr;
  // A null current counts as a real change, so the branches below may dereference it.
  if (ZMRIsRealChange(current, next)) {
    currentInfo_ = std::move(next);
    previousIgnoredInfo_.reset();
    scheduleEagerUpdate(kNowPlaying);
  } else if (ZMRPositionOnlyUpdateIsPushed(*current, next, previousIgnoredInfo_ ? &*previousIgnoredInfo_ : nullptr,
                                           Date::now())) {
    agentLog().log("[LinkAgent] Allowing now-playing update with only elapsed time difference");
    currentInfo_ = std::move(next);
    previousIgnoredInfo_.reset();
    scheduleEagerUpdate(kNowPlaying);
  } else {
    agentLog().log("[LinkAgent] Suppressing now-playing update with only elapsed time difference");
    // Only the first suppressed info is kept, as the start of the 30-second window. With stamps T,
    // T+10 and T+20 suppressed, an update at T+31 is pushed; replacing it each time would move the
    // window along and frequent updates might never get through.
    if (!previousIgnoredInfo_) previousIgnoredInfo_ = next;
    // The held info advances even when nothing is sent, so a state request gets the fresh position
    // and the next prediction starts from this snapshot.
    currentInfo_ = std::move(next);
  }
  agentLog().log("[LinkAgent] Finished fetching now playing info.");
}

// Arms the timer only when this kind was not yet pending: a second kQueue before it fires leaves
// the deadline alone. The bits decide nothing else, since the update that follows carries all the
// parts.
void ZMRLinkAgentServer::scheduleEagerUpdate(unsigned kind) {
  const unsigned before = flags_.fetch_or(kind);
  if (!(before & kind)) timer_->scheduleOnce(config_.coalescingSeconds, 0.01);
}

// Encodes the held state into the four parts of a state message, with the queue in full. The
// device's digests are compared with digests of these very bytes, so a change of keys or encoding
// here makes every part it touches look different to the device.
ZMRPlivoraSetStateMessage ZMRLinkAgentServer::currentParts() const {
  ZMRPlivoraSetStateMessage parts;
  if (currentInfo_) {
    // The artwork itself travels on request; the info carries its digest.
    Dictionary info = *currentInfo_;
    info.erase(kZMRInfoArtworkData);
    parts.nowPlayingInfo = ZMREncodePart(Value(std::move(info)));
  }
  Dictionary application{{"companionBundleIdentifier", Value(application_)},
                         {"localizedDisplayName", Value(applicationName_)},
                         {"playbackState", Value(static_cast<std::int64_t>(playbackState_))},
                         {"iconDigest", Value(iconDigest_)}};
  parts.applicationInfo = ZMREncodePart(Value(std::move(application)));
  platform::Array commands;
  for (auto c : supportedCommands_) commands.push_back(Value(c));
  parts.supportedCommands = ZMREncodePart(Value(std::move(commands)));
  parts.playbackQueue = fullPlaybackQueueData();
  return parts;
}

Data ZMRLinkAgentServer::fullPlaybackQueueData() const {
  platform::Array queue;
  for (const auto& id : queue_) queue.push_back(Value(id));
  return ZMREncodePart(Value(std::move(queue)));
}

// Carries the whole list of queue identifiers, the items whose metadata went stale, and the digest
// of the last queue confirmed as delivered, which is empty before the first confirmation. The
// digest names the state the change is based on.
Data ZMRLinkAgentServer::deltaPlaybackQueueData() const {
  platform::Array queue;
  for (const auto& id : queue_) queue.push_back(Value(id));
  platform::Array invalidated;
  for (const auto& [id, count] : invalidatedMetadata_) invalidated.push_back(Value(id));
  const Data base = playbackQueueSentData_ ? ZMRCreateDigestForData(*playbackQueueSentData_) : Data{};
  return ZMREncodePart(Value(Dictionary{{kZMRQueueBaseDigest, Value(base)},
                                        {kZMRQueueItems, Value(std::move(queue))},
                                        {kZMRQueueInvalidatedMetadata, Value(std::move(invalidated))}}));
}

// Resends the two small messages when they were not delivered, and settles the record of a state
// message. Other errors cause no resend.
void ZMRLinkAgentServer::deliveryReported(const std::string& identifier, bool success,
                                          const std::optional<platform::Error>& error) {
  if (!success && error && error->domain() == platform::media::kMediaRemoteErrorDomain &&
      error->code() == platform::media::kMediaErrorNotDelivered) {
    // Compared with the last identifier only, so a message already replaced by a newer one is not
    // repeated; the resend carries the value held now and stores a new identifier.
    if (identifier == lastCloudAvailabilityMessage_) {
      sendCloudAvailability();
    } else if (identifier == lastSpecializedQueueInfoMessage_) {
      sendSpecializedQueueInfo();
    }
  }
  auto record = pendingSendRecords_.find(identifier);
  if (record == pendingSendRecords_.end()) return;
  if (success) {
    agentLog().log("[LinkAgent] Successfully delivered playback queue state");
    // Taken from the record, not from queue_, which may have changed since the message left.
    playbackQueueSentData_ = record->second.queueData;
    for (const auto& [id, count] : record->second.invalidated) {
      auto held = invalidatedMetadata_.find(id);
      if (held != invalidatedMetadata_.end() && --held->second <= 0) invalidatedMetadata_.erase(held);
    }
  }
  // Dropped on failure too. The base and the invalidated items then stay as they were, so the next
  // state message covers them again.
  pendingSendRecords_.erase(record);
}

void ZMRLinkAgentServer::sendState(ZMRPlivoraSetStateMessage parts, SendRecord record) {
  // A send that fails leaves no record, and the invalidated items stay counted for the next
  // attempt.
  if (auto identifier = endpoint_->send(P::kSetState, parts); identifier.ok()) {
    pendingSendRecords_[*identifier] = std::move(record);
  }
}

void ZMRLinkAgentServer::eagerUpdateTimerFired() {
  // Cleared before the state is read, so a change arriving while the message is built arms the
  // timer again.
  flags_.store(0);
  const std::string title = currentInfo_ ? text(*currentInfo_, kZMRInfoTitle) : std::string();
  const std::string artist = currentInfo_ ? text(*currentInfo_, kZMRInfoArtist) : std::string();
  agentLog().log("[LinkAgent] Pushing state %{public}@-%{public}@ of %{public}@ with %d supported commands",
                 title, artist, application_, static_cast<int>(supportedCommands_.size()));
  auto parts = currentParts();
  // The record is what this message carries, taken before it goes.
  SendRecord record{parts.playbackQueue, invalidatedMetadata_};
  // Swapped in after the record took the full queue, because the digest of the next base must be
  // made from the full encoding and not from a delta.
  parts.playbackQueue = deltaPlaybackQueueData();
  sendState(std::move(parts), std::move(record));
}

void ZMRLinkAgentServer::handleGetState(RequestFor<P::kGetState>, const ZMRPlivoraGetStateMessage& request) {
  const auto parts = currentParts();
  // The device sends digests of what it holds. Four matches mean it is up to date and gets no
  // message; one difference is enough to send all four parts, with the full queue in place of a
  // delta, which needs no common base.
  const bool match = ZMRCreateDigestForData(parts.nowPlayingInfo) == request.nowPlayingInfoDigest &&
                     ZMRCreateDigestForData(parts.applicationInfo) == request.applicationInfoDigest &&
                     ZMRCreateDigestForData(parts.supportedCommands) == request.supportedCommandsDigest &&
                     ZMRCreateDigestForData(parts.playbackQueue) == request.playbackQueueDigest;
  if (match) return;
  SendRecord record{parts.playbackQueue, invalidatedMetadata_};
  sendState(parts, std::move(record));
}

void ZMRLinkAgentServer::reply(const CommandRequest& request, std::uint32_t errorCode,
                               std::vector<std::int64_t> statuses) {
  // Joined for the log before the list is moved into the answer; 0 and 2 give "0,2".
  std::string joined;
  for (auto s : statuses) joined += (joined.empty() ? "" : ",") + std::to_string(s);
  agentLog().log("[LinkAgent] Replying to media remote command with error code %d, handlerReturnStatuses: [%{public}@].",
                 static_cast<int>(errorCode), joined);
  (void)request.respond(ZMRSendCommandResultMessage{errorCode, std::move(statuses)});
}

void ZMRLinkAgentServer::handleCommand(CommandRequest message, const ZMRSendCommandMessage& record) {
  const ZMRSendCommandMessage* request = &record;
  perfCommandReceived(request->command);
  // The device commands what the phone plays, nothing else: a destination it names must be
  // the now-playing application (or, for 122, the system media application).
  std::string destination = application_;
  // The fallback applies only while nothing is playing; with an application present, 122 must name
  // that one or none at all.
  if (request->command == 122 && destination.empty()) destination = platform::media::kSystemMediaApplication;
  // A command that names no destination goes to the application now playing.
  if (const auto* named = request->options.get(kZMRCommandOptionDestination).asString()) {
    if (*named != destination) {
      agentLog().error("[LinkAgent] Refused media remote command %d to %{public}@, which is not the now playing app",
                       static_cast<int>(request->command), *named);
      reply(message, kZMRCommandErrorNotNowPlayingApplication, {});
      return;
    }
  }
  const std::uint64_t sendOptions = request->options.get(kZMRCommandOptionSendOptions).asUInt64().value_or(0);
  const bool launching = (sendOptions & 1) || request->command == 0 || request->command == 2 || request->command == 122;
  agentLog().log("[LinkAgent] Sending media remote command %d to app with bundle ID %{public}@, launching: %{public}@",
                 static_cast<int>(request->command), destination, launching ? "YES" : "NO");
  // One answer, whichever comes first: the player's, or the time-out's.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  config_.player->sendCommand(request->command, destination,
                              [message, answered](std::uint32_t error, std::vector<std::int64_t> statuses) {
                                // exchange returns the former value, so whichever callback comes
                                // first sees false and answers, and the other sees true and stops.
                                // The flag is shared because both callbacks outlive this method.
                                if (answered->exchange(true)) return;
                                reply(message, error, std::move(statuses));
                              });
  // Not cancelled when the player answers in time: it still fires and finds the flag set. Neither
  // callback needs the agent, so the device gets its answer even if the agent is gone.
  config_.queue->after(config_.commandTimeoutSeconds, [message, answered] {
    if (answered->exchange(true)) return;
    agentLog().error("[LinkAgent] The player did not complete a media remote command in time");
    reply(message, kZMRCommandErrorTimedOut, {});
  });
}

void ZMRLinkAgentServer::handleGetArtwork(RequestFor<P::kGetArtwork>, const ZMRRequestWithoutContent&) {
  auto transaction = platform::launch::createTransaction("GetArtwork");
  Data artwork;
  Data digest;
  if (currentInfo_) {
    if (const auto* data = currentInfo_->get(kZMRInfoArtworkData).asData()) artwork = *data;
    // This is the digest of the original artwork, the one the info carries, not of the resized
    // JPEG, so the device can match the picture to the info. Without artwork both fields go out
    // empty.
    if (const auto* data = currentInfo_->get(kZMRInfoArtworkDigest).asData()) digest = *data;
  }
  Data jpeg;
  if (!artwork.empty()) {
    jpeg = ZMRArtworkForWrist(artwork);
    agentLog().log("[LinkAgent] Resized JPEG from %zd bytes to %zd bytes.", artwork.size(), jpeg.size());
  }
  (void)endpoint_->send(P::kSetArtwork, ZMRPlivoraSetArtworkMessage{std::move(jpeg), std::move(digest)});
}

void ZMRLinkAgentServer::handleGetIcon(RequestFor<P::kGetIcon>, const ZMRPlivoraGetIconMessage& record) {
  const ZMRPlivoraGetIconMessage* request = &record;
  Data icon;
  // The size comes from the device: a bitmap of any size it names would be drawn.
  const bool sane = std::isfinite(request->width) && std::isfinite(request->height) && request->width > 0 &&
                    request->height > 0 && request->width <= kZMRMaxIconPoints && request->height <= kZMRMaxIconPoints;
  // A refused size is still answered, with an empty icon beside the current digest and
  // application. Zero, negative, infinite and not-a-number sizes are refused along with those
  // above the limit.
  if (!sane) {
    agentLog().error("[LinkAgent] Refused to draw an icon of %{public}@ by %{public}@ points",
                     std::to_string(request->width), std::to_string(request->height));
  } else if (!iconData_.empty()) {
    icon = ZMRResizedIconPNG(iconData_, request->width, request->height);
  }
  agentLog().log("[LinkAgent] Sending a new icon with size %lu Bytes for %{public}@", icon.size(), application_);
  (void)endpoint_->send(P::kSetIcon, ZMRPlivoraSetIconMessage{std::move(icon), iconDigest_, application_});
}

void ZMRLinkAgentServer::handlePrewarm(RequestFor<P::kPrewarm>, const ZMRRequestWithoutContent&) {
  if (!config_.openSuspended) return;
  // Copied so that the block does not need the agent. It runs on a global queue, so the agent's
  // queue does not wait for the launch, and a failure is only logged.
  auto open = config_.openSuspended;
  platform::dispatch::Queue::global(platform::dispatch::QoS::Default)->async([open] {
    open(platform::media::kSystemMediaApplication, [](std::optional<platform::Error> error) {
      if (error) agentLog().error("[LinkAgent] Error prewarming system music app: %{public}@", error->description());
    });
  });
}

void ZMRLinkAgentServer::perfCommandReceived(std::int64_t command) {
  // Command 4 starts a measurement, and a repeat before the track changes restarts it. A stored
  // time of 0 means none is running.
  if (command != 4 || !perfTestingEnabled()) return;
  skipCommandReceived_ = static_cast<double>(platform::dispatch::nowNanoseconds()) * 1e-9;
}

void ZMRLinkAgentServer::perfTrackChanged(const Dictionary& next) {
  if (skipCommandReceived_ == 0 || !perfTestingEnabled()) return;
  // An unchanged title, artist and album means the skip has not taken effect, and the measurement
  // goes on. The contains check is needed because a missing title reads as empty and would
  // otherwise equal an untitled track.
  if (currentInfo_ && text(*currentInfo_, kZMRInfoTitle) == text(next, kZMRInfoTitle) &&
      currentInfo_->contains(kZMRInfoTitle) && text(*currentInfo_, kZMRInfoArtist) == text(next, kZMRInfoArtist) &&
      text(*currentInfo_, kZMRInfoAlbum) == text(next, kZMRInfoAlbum)) {
    return;
  }
  const double skipped = static_cast<double>(platform::dispatch::nowNanoseconds()) * 1e-9;
  Dictionary result{{"SkipToNextTrack",
                     Value(Dictionary{{"SkipCommandReceived", Value(Dictionary{{"timestamp", Value(skipCommandReceived_)}})},
                                      {"TrackChanged", Value(Dictionary{{"timestamp", Value(skipped)},
                                                                        {"deltaKey", Value("SkipCommandReceived")}})}})}};
  // Reset before the file is written, so one command gives one result even if writing fails.
  skipCommandReceived_ = 0;
  // A directory of the agent's own: a shared temporary folder would let any process plant
  // or read the file under the predictable name.
  std::error_code ignored;
  std::filesystem::create_directories(config_.resultsDirectory, ignored);
  ::chmod(config_.resultsDirectory.c_str(), 0700);
  char stamp[64];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
  // Milliseconds within a second, 0 to 999, taken from the clock of the measurement and not from
  // the one behind the stamp: 1234567890 ns gives 1234 ms and so 234. They help keep names apart
  // within one second.
  const auto ms = (platform::dispatch::nowNanoseconds() / 1000000) % 1000;
  char name[128];
  std::snprintf(name, sizeof name, "VeskMusic-SkipToNextTrack-PPT-Results_%s%03d.plist", stamp, static_cast<int>(ms));
  auto bytes = platform::plist::encode(Value(std::move(result)), platform::plist::Format::Xml);
  if (bytes.ok()) (void)platform::files::writeAtomically(config_.resultsDirectory / name, *bytes, platform::files::DataProtection::None);
}

}  // namespace mediarelay
