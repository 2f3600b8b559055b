/*
 * Plays the device's end of the media protocol: what the phone pushes becomes counters and held
 * values, and control words become requests to the phone. The constructor binds a handler to each
 * message type; handleMessage sets refusals aside and passes the rest to those handlers through
 * side_. control sends through the same endpoint, so the phone's reply comes back later by way of
 * handleMessage and is seen with "show", not in the answer to the command that asked. Both paths
 * meet in the fields guarded by mutex_.
 */
#include "tools/wrist-sim/media/MediaSide.h"

#include <algorithm>
#include <tuple>

#include "daemons/relays/media-relay/Common/ZMRRecords.h"
#include "platform/photos/PHJpeg.h"
#include "tools/wrist-sim/control/ControlCommand.h"

namespace wristsim {

using namespace mediarelay;

namespace {

// A PNG's size from its header chunk; 0 by 0 for anything else.
std::pair<int, int> pngSize(const platform::Data& png) {
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // 24 bytes cover the signature (8), the first chunk's length and type (4 each) and the width and
  // height (4 each), so the two reads below stay within the data.
  if (png.size() < 24 || !std::equal(kSignature, kSignature + 8, png.begin())) return {0, 0};
  auto word = [&](std::size_t at) {
    // PNG numbers have their high byte first: 00 00 01 2c reads as 300.
    return static_cast<int>((png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3]);
  };
  return {word(16), word(20)};
}

}  // namespace

MediaSide::MediaSide() {
  auto& end = side_.endpoint();
  end.on(P::kSetState, [this](peer::RequestFor<P::kSetState>, const ZMRPlivoraSetStateMessage& state) {
    std::lock_guard lock(mutex_);
    ++states_;
    // The four parts are kept as bytes because "media state" computes its digests from them; each
    // set-state message replaces them all.
    nowPlayingInfo_ = state.nowPlayingInfo;
    applicationInfo_ = state.applicationInfo;
    supportedCommands_ = state.supportedCommands;
    playbackQueue_ = ZMRFullPlaybackQueueFromPart(state.playbackQueue);
    // Cleared first, so a state whose info does not decode or has no title shows an empty title
    // rather than the previous one.
    title_.clear();
    if (auto info = ZMRDecodePart(nowPlayingInfo_); info && info->asDictionary()) {
      if (const auto* title = info->asDictionary()->get(kZMRInfoTitle).asString()) title_ = *title;
    }
  });
  end.on(P::kSetArtwork, [this](peer::RequestFor<P::kSetArtwork>, const ZMRPlivoraSetArtworkMessage& artwork) {
    std::lock_guard lock(mutex_);
    ++artworks_;
    // Zeroed before the JPEG is read: artwork that cannot be read still counts in artworks_ but
    // shows as 0x0, not with the size of the one before.
    artworkWidth_ = artworkHeight_ = 0;
    if (auto info = platform::photos::jpegInfo(artwork.jpegArtwork); info.ok()) {
      artworkWidth_ = info->width;
      artworkHeight_ = info->height;
    }
  });
  end.on(P::kSetIcon, [this](peer::RequestFor<P::kSetIcon>, const ZMRPlivoraSetIconMessage& icon) {
    std::lock_guard lock(mutex_);
    ++icons_;
    std::tie(iconWidth_, iconHeight_) = pngSize(icon.icon);
    // Stays empty when the application info does not decode or names no digest; the icon then
    // matches only if its own digest is empty too. The comparison is made when the icon arrives,
    // so a later set-state message does not change iconDigestSame_ until another icon comes.
    platform::Data held;
    if (auto info = ZMRDecodePart(applicationInfo_); info && info->asDictionary()) {
      if (const auto* digest = info->asDictionary()->get("iconDigest").asData()) held = *digest;
    }
    iconDigestSame_ = held == icon.originalDigest;
  });
  // The remote shows neither: taken so that they are read as the phone wrote them.
  end.on(P::kCloudAvailability, [](peer::RequestFor<P::kCloudAvailability>, const ZMRCloudAvailabilityMessage&) {});
  end.on(P::kSpecializedQueueInfo,
         [](peer::RequestFor<P::kSpecializedQueueInfo>, const ZMRSpecializedQueueInfoMessage&) {});
  // Commands are posted: every result counts, that of a command sent as garbage too.
  using Result = platform::Result<std::shared_ptr<ZMRSendCommandResultMessage>>;
  end.onAnswer(P::kSendCommand, [this](const peer::Envelope&, Result result) {
    // A failed result leaves both the count and the last error code as they were.
    if (!result.ok()) return;
    std::lock_guard lock(mutex_);
    ++results_;
    lastResult_ = (*result)->errorCode;
  });
}

void MediaSide::handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) {
  // The phone answers a type it does not take with an empty response of that type.
  if (message.isResponse && message.payload.empty() && message.type != P::kSendCommand.answerType()) {
    // An empty answer to a media command is not counted as a refusal; it goes on to side_ like any
    // other message.
    std::lock_guard lock(mutex_);
    ++refusals_;
    return;
  }
  (void)side_.take(message, outbox);
}

std::optional<std::string> MediaSide::control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) {
  if (command.verb != ControlCommand::Verb::Media) return std::nullopt;
  const auto& words = command.arguments;
  if (words.empty()) return "error media needs state, artwork, command, send or show";
  // Gives the side this command's outbox before anything is sent through its endpoint.
  side_.use(outbox);
  auto& end = side_.endpoint();
  // Each sending branch puts the message's identifier here. A failed result and an empty
  // identifier are both reported as the link being down, at the end.
  platform::Result<std::string> sent = std::string();
  if (words[0] == "show" && words.size() == 1) {
    std::lock_guard lock(mutex_);
    return "ok states=" + std::to_string(states_) + " artworks=" + std::to_string(artworks_) +
           " artwork=" + std::to_string(artworkWidth_) + "x" + std::to_string(artworkHeight_) +
           " results=" + std::to_string(results_) + " result=" + std::to_string(lastResult_) +
           " refusals=" + std::to_string(refusals_) + " icons=" + std::to_string(icons_) +
           " icon=" + std::to_string(iconWidth_) + "x" + std::to_string(iconHeight_) +
           " iconDigest=" + (iconDigestSame_ ? "same" : "differs") + " title=" + title_;
  } else if (words[0] == "state" && words.size() == 1) {
    ZMRPlivoraGetStateMessage request;
    {
      // One lock around all four digests makes them describe the same set-state message. Before
      // the first such message they are digests of empty data, and the lock is released before the
      // send.
      std::lock_guard lock(mutex_);
      request = {ZMRCreateDigestForData(nowPlayingInfo_), ZMRCreateDigestForData(applicationInfo_),
                 ZMRCreateDigestForData(supportedCommands_), ZMRCreateDigestForData(playbackQueue_)};
    }
    sent = end.send(P::kGetState, request);
  } else if (words[0] == "artwork" && words.size() == 1) {
    sent = end.send(P::kGetArtwork, ZMRRequestWithoutContent{});
  } else if (words[0] == "icon" && words.size() == 3) {
    ZMRPlivoraGetIconMessage request;
    // stod throws for text that does not start with a number and for one out of range; both end in
    // the same error, with nothing sent.
    try {
      request.width = std::stod(words[1]);
      request.height = std::stod(words[2]);
    } catch (...) {
      return "error media icon needs a width and a height";
    }
    sent = end.send(P::kGetIcon, request);
  } else if (words[0] == "command" && (words.size() == 2 || words.size() == 3)) {
    ZMRSendCommandMessage request;
    try {
      request.command = std::stoll(words[1]);
    } catch (...) {
      return "error media command needs a number";
    }
    if (words.size() == 3) request.options.set(kZMRCommandOptionDestination, platform::Value(words[2]));
    sent = end.post(P::kSendCommand, request, true);
  } else if (words[0] == "send" && words.size() == 3 && words[2] == "garbage") {
    unsigned long number = 0;
    try {
      number = std::stoul(words[1]);
    } catch (...) {
      return "error media send needs a type number";
    }
    // The type travels in 16 bits: without this check 65536 would be cut to 0 by the cast below
    // and go out as another type.
    if (number > 0xffff) return "error media send needs a type number";
    // Past the definition on purpose: bytes no record reads, under any type.
    SendParameters parameters;
    // Asking for a response makes the phone's empty answer come back, where handleMessage counts
    // it in refusals_.
    parameters.expectsResponse = true;
    sent = outbox->send(kMediaRemoteService, static_cast<std::uint16_t>(number),
                        platform::Data{0xba, 0xad, 0xf0, 0x0d, 0x01, 0x02}, parameters);
  } else {
    return "error media needs state, artwork, icon W H, command CODE [APP], send TYPE garbage or show";
  }
  if (!sent.ok() || sent->empty()) return "error link down";
  return "ok " + *sent;
}

}  // namespace wristsim
