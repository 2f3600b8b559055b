// The media remote's records, shared by the phone's agent and wrist-sim's remote. Each is
// a binary property list dictionary; a part of the set-state record is itself encoded
// data, and a digest is SHA-1 of a part.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace mediarelay {

enum ZMRMessageType : std::uint16_t {
  kZMRSendCommand = 1,
  kZMRGetState = 2,
  kZMRSendCommandResult = 3,
  kZMRSetState = 4,
  kZMRGetArtwork = 5,
  kZMRSetArtwork = 6,
  kZMRPrewarm = 7,
  kZMRCloudAvailability = 8,
  kZMRGetCloudAvailability = 9,
  kZMRSpecializedQueueInfo = 10,
  kZMRGetSpecializedQueueInfo = 11,
  kZMRGetIcon = 12,
  kZMRSetIcon = 13,
};

// Command options the agent reads.
inline constexpr const char* kZMRCommandOptionDestination = "kZMRCommandOptionDestinationAppDisplayID";
inline constexpr const char* kZMRCommandOptionSendOptions = "kZMRCommandOptionSendOptionsNumber";
// The agent's own answer to a request it cannot read or may not carry out.
inline constexpr std::uint32_t kZMRCommandErrorInvalidRequest = 100;
inline constexpr std::uint32_t kZMRCommandErrorNotNowPlayingApplication = 101;
inline constexpr std::uint32_t kZMRCommandErrorTimedOut = 102;

// Now-playing info keys.
inline constexpr const char* kZMRInfoTitle = "kZMRNowPlayingInfoTitle";
inline constexpr const char* kZMRInfoArtist = "kZMRNowPlayingInfoArtist";
inline constexpr const char* kZMRInfoAlbum = "kZMRNowPlayingInfoAlbum";
inline constexpr const char* kZMRInfoDuration = "kZMRNowPlayingInfoDuration";
inline constexpr const char* kZMRInfoElapsedTime = "kZMRNowPlayingInfoElapsedTime";
inline constexpr const char* kZMRInfoTimestamp = "kZMRNowPlayingInfoTimestamp";
inline constexpr const char* kZMRInfoPlaybackRate = "kZMRNowPlayingInfoPlaybackRate";
inline constexpr const char* kZMRInfoArtworkData = "kZMRNowPlayingInfoArtworkData";
inline constexpr const char* kZMRInfoIsMusicApp = "kZMRNowPlayingInfoIsMusicApp";
inline constexpr const char* kZMRInfoArtworkDigest = "ZMRAugmentedNowPlayingInfoArtworkDataDigest";

// The playback-queue part: in full, the array of item identifiers; as a change, a
// dictionary of the digest of the full queue it is a change against (empty: against
// nothing), the items in order and the items whose metadata changed since.
inline constexpr const char* kZMRQueueBaseDigest = "baseDigest";
inline constexpr const char* kZMRQueueItems = "items";
inline constexpr const char* kZMRQueueInvalidatedMetadata = "invalidatedMetadata";
// The full queue a received part describes, whichever form it has.
platform::Data ZMRFullPlaybackQueueFromPart(const platform::Data& part);

struct ZMRSendCommandMessage {
  std::int64_t command = 0;
  platform::Dictionary options;
  platform::Data encode() const;
  static platform::Result<ZMRSendCommandMessage> decode(const platform::Data& bytes);
};
struct ZMRSendCommandResultMessage {
  std::uint32_t errorCode = 0;
  std::vector<std::int64_t> handlerReturnStatuses;
  platform::Data encode() const;
  static platform::Result<ZMRSendCommandResultMessage> decode(const platform::Data& bytes);
};
struct ZMRPlivoraGetStateMessage {
  platform::Data nowPlayingInfoDigest, applicationInfoDigest, supportedCommandsDigest, playbackQueueDigest;
  platform::Data encode() const;
  static platform::Result<ZMRPlivoraGetStateMessage> decode(const platform::Data& bytes);
};
struct ZMRPlivoraSetStateMessage {
  platform::Data nowPlayingInfo, applicationInfo, supportedCommands, playbackQueue;
  platform::Data encode() const;
  static platform::Result<ZMRPlivoraSetStateMessage> decode(const platform::Data& bytes);
};
struct ZMRPlivoraSetArtworkMessage {
  platform::Data jpegArtwork;
  platform::Data originalDigest;
  platform::Data encode() const;
  static platform::Result<ZMRPlivoraSetArtworkMessage> decode(const platform::Data& bytes);
};

struct ZMRPlivoraGetIconMessage {
  double width = 0;  // points
  double height = 0;
  platform::Data encode() const;
  static platform::Result<ZMRPlivoraGetIconMessage> decode(const platform::Data& bytes);
};
struct ZMRPlivoraSetIconMessage {
  platform::Data icon;  // PNG, empty when the application has none
  platform::Data originalDigest;
  std::string bundleIdentifier;
  platform::Data encode() const;
  static platform::Result<ZMRPlivoraSetIconMessage> decode(const platform::Data& bytes);
};

struct ZMRCloudAvailabilityMessage {
  bool canShowCloudMusic = false;
  bool hasProperNetworkConditionsToPlayMedia = false;
  bool operator==(const ZMRCloudAvailabilityMessage&) const = default;
  platform::Data encode() const;
  static platform::Result<ZMRCloudAvailabilityMessage> decode(const platform::Data& bytes);
};
// A request that carries nothing the phone reads (artwork, prewarm, the cloud availability
// and the specialized queues asked for): empty, or a property-list dictionary of any keys.
struct ZMRRequestWithoutContent {
  platform::Data encode() const;
  static platform::Result<ZMRRequestWithoutContent> decode(const platform::Data& bytes);
};
// The specialized queue info as it travels: the part itself, a property-list dictionary.
struct ZMRSpecializedQueueInfoMessage {
  platform::Data part;
  platform::Data encode() const;
  static platform::Result<ZMRSpecializedQueueInfoMessage> decode(const platform::Data& bytes);
};
platform::Data ZMREncode(const ZMRCloudAvailabilityMessage& m);
std::optional<ZMRCloudAvailabilityMessage> ZMRDecodeCloudAvailability(const platform::Data& data);
// The specialized queues the system media application offers: its supported commands from
// 100 on, in order, as a part; nothing for an empty command list.
std::optional<platform::Data> ZMRSpecializedQueueInfoFromSupportedCommands(const std::vector<std::int64_t>& commands);

platform::Data ZMREncode(const ZMRPlivoraGetIconMessage& m);
platform::Data ZMREncode(const ZMRPlivoraSetIconMessage& m);
std::optional<ZMRPlivoraGetIconMessage> ZMRDecodeGetIcon(const platform::Data& data);
std::optional<ZMRPlivoraSetIconMessage> ZMRDecodeSetIcon(const platform::Data& data);
platform::Data ZMREncode(const ZMRSendCommandMessage& m);
platform::Data ZMREncode(const ZMRSendCommandResultMessage& m);
platform::Data ZMREncode(const ZMRPlivoraGetStateMessage& m);
platform::Data ZMREncode(const ZMRPlivoraSetStateMessage& m);
platform::Data ZMREncode(const ZMRPlivoraSetArtworkMessage& m);
// Nothing for bytes that are no such record.
std::optional<ZMRSendCommandMessage> ZMRDecodeSendCommand(const platform::Data& data);
std::optional<ZMRSendCommandResultMessage> ZMRDecodeSendCommandResult(const platform::Data& data);
std::optional<ZMRPlivoraGetStateMessage> ZMRDecodeGetState(const platform::Data& data);
std::optional<ZMRPlivoraSetStateMessage> ZMRDecodeSetState(const platform::Data& data);
std::optional<ZMRPlivoraSetArtworkMessage> ZMRDecodeSetArtwork(const platform::Data& data);

// A part: a dictionary or array as a binary property list (empty data for an empty value).
platform::Data ZMREncodePart(const platform::Value& value);
std::optional<platform::Value> ZMRDecodePart(const platform::Data& data);
// SHA-1 of the data; empty for empty data.
platform::Data ZMRCreateDigestForData(const platform::Data& data);

}  // namespace mediarelay
