#include "daemons/relays/media-relay/Common/ZMRRecords.h"

#include <algorithm>

#include "platform/base/PropertyList.h"
#include "platform/crypto/Digest.h"

namespace mediarelay {

using platform::Data;
using platform::Dictionary;
using platform::Value;

namespace {

Data encodeDictionary(Dictionary d) {
  auto bytes = platform::plist::encode(Value(std::move(d)), platform::plist::Format::Binary);
  return bytes.ok() ? *bytes : Data{};
}

std::optional<Dictionary> decodeDictionary(const Data& data) {
  if (data.empty()) return std::nullopt;
  auto value = platform::plist::decode(data);
  if (!value.ok() || !value->asDictionary()) return std::nullopt;
  return *value->asDictionary();
}

Data dataOf(const Dictionary& d, const char* key) {
  const auto* data = d.get(key).asData();
  return data ? *data : Data{};
}

Value array(const std::vector<std::int64_t>& numbers) {
  platform::Array list;
  for (auto n : numbers) list.push_back(Value(n));
  return Value(std::move(list));
}

}  // namespace

Data ZMREncode(const ZMRSendCommandMessage& m) {
  return encodeDictionary({{"command", Value(m.command)}, {"options", Value(m.options)}});
}
Data ZMREncode(const ZMRSendCommandResultMessage& m) {
  return encodeDictionary({{"errorCode", Value(static_cast<std::int64_t>(m.errorCode))},
                           {"handlerReturnStatuses", array(m.handlerReturnStatuses)}});
}
Data ZMREncode(const ZMRPlivoraGetStateMessage& m) {
  return encodeDictionary({{"nowPlayingInfoDigest", Value(m.nowPlayingInfoDigest)},
                           {"applicationInfoDigest", Value(m.applicationInfoDigest)},
                           {"supportedCommandsDigest", Value(m.supportedCommandsDigest)},
                           {"playbackQueueDigest", Value(m.playbackQueueDigest)}});
}
Data ZMREncode(const ZMRPlivoraSetStateMessage& m) {
  return encodeDictionary({{"nowPlayingInfo", Value(m.nowPlayingInfo)},
                           {"applicationInfo", Value(m.applicationInfo)},
                           {"supportedCommands", Value(m.supportedCommands)},
                           {"playbackQueue", Value(m.playbackQueue)}});
}
Data ZMREncode(const ZMRPlivoraSetArtworkMessage& m) {
  return encodeDictionary({{"jpegArtwork", Value(m.jpegArtwork)}, {"originalDigest", Value(m.originalDigest)}});
}

Data ZMREncode(const ZMRCloudAvailabilityMessage& m) {
  return encodeDictionary({{"canShowCloudMusic", Value(m.canShowCloudMusic)},
                           {"hasProperNetworkConditionsToPlayMedia", Value(m.hasProperNetworkConditionsToPlayMedia)}});
}
std::optional<ZMRCloudAvailabilityMessage> ZMRDecodeCloudAvailability(const Data& data) {
  auto d = decodeDictionary(data);
  if (!d) return std::nullopt;
  return ZMRCloudAvailabilityMessage{d->get("canShowCloudMusic").asBool().value_or(false),
                                     d->get("hasProperNetworkConditionsToPlayMedia").asBool().value_or(false)};
}
std::optional<Data> ZMRSpecializedQueueInfoFromSupportedCommands(const std::vector<std::int64_t>& commands) {
  if (commands.empty()) return std::nullopt;
  std::vector<std::int64_t> queues;
  for (auto c : commands) {
    if (c >= 100) queues.push_back(c);
  }
  std::sort(queues.begin(), queues.end());
  return encodeDictionary({{"specializedQueueCommands", array(queues)}});
}

Data ZMREncode(const ZMRPlivoraGetIconMessage& m) {
  return encodeDictionary({{"width", Value(m.width)}, {"height", Value(m.height)}});
}
Data ZMREncode(const ZMRPlivoraSetIconMessage& m) {
  return encodeDictionary({{"icon", Value(m.icon)},
                           {"originalDigest", Value(m.originalDigest)},
                           {"bundleIdentifier", Value(m.bundleIdentifier)}});
}
std::optional<ZMRPlivoraGetIconMessage> ZMRDecodeGetIcon(const Data& data) {
  auto d = decodeDictionary(data);
  if (!d) return std::nullopt;
  auto width = d->get("width").asDouble();
  auto height = d->get("height").asDouble();
  if (!width || !height) return std::nullopt;
  return ZMRPlivoraGetIconMessage{*width, *height};
}
std::optional<ZMRPlivoraSetIconMessage> ZMRDecodeSetIcon(const Data& data) {
  auto d = decodeDictionary(data);
  if (!d) return std::nullopt;
  const auto* bundle = d->get("bundleIdentifier").asString();
  return ZMRPlivoraSetIconMessage{dataOf(*d, "icon"), dataOf(*d, "originalDigest"), bundle ? *bundle : std::string()};
}

std::optional<ZMRSendCommandMessage> ZMRDecodeSendCommand(const Data& data) {
  auto d = decodeDictionary(data);
  if (!d) return std::nullopt;
  auto command = d->get("command").asInt64();
  if (!command) return std::nullopt;
  ZMRSendCommandMessage m{*command, {}};
  if (const auto* options = d->get("options").asDictionary()) m.options = *options;
  return m;
}
std::optional<ZMRSendCommandResultMessage> ZMRDecodeSendCommandResult(const Data& data) {
  auto d = decodeDictionary(data);
  if (!d) return std::nullopt;
  auto code = d->get("errorCode").asInt64();
  if (!code) return std::nullopt;
  ZMRSendCommandResultMessage m{static_cast<std::uint32_t>(*code), {}};
  if (const auto* list = d->get("handlerReturnStatuses").asArray()) {
    for (const auto& v : *list) m.handlerReturnStatuses.push_back(v.asInt64().value_or(0));
  }
  return m;
}
std::optional<ZMRPlivoraGetStateMessage> ZMRDecodeGetState(const Data& data) {
  auto d = decodeDictionary(data);
  if (!d) return std::nullopt;
  return ZMRPlivoraGetStateMessage{dataOf(*d, "nowPlayingInfoDigest"), dataOf(*d, "applicationInfoDigest"),
                                   dataOf(*d, "supportedCommandsDigest"), dataOf(*d, "playbackQueueDigest")};
}
std::optional<ZMRPlivoraSetStateMessage> ZMRDecodeSetState(const Data& data) {
  auto d = decodeDictionary(data);
  if (!d) return std::nullopt;
  return ZMRPlivoraSetStateMessage{dataOf(*d, "nowPlayingInfo"), dataOf(*d, "applicationInfo"),
                                   dataOf(*d, "supportedCommands"), dataOf(*d, "playbackQueue")};
}
std::optional<ZMRPlivoraSetArtworkMessage> ZMRDecodeSetArtwork(const Data& data) {
  auto d = decodeDictionary(data);
  if (!d) return std::nullopt;
  return ZMRPlivoraSetArtworkMessage{dataOf(*d, "jpegArtwork"), dataOf(*d, "originalDigest")};
}

Data ZMREncodePart(const Value& value) {
  if (value.isNull()) return {};
  auto bytes = platform::plist::encode(value, platform::plist::Format::Binary);
  return bytes.ok() ? *bytes : Data{};
}

std::optional<Value> ZMRDecodePart(const Data& data) {
  if (data.empty()) return std::nullopt;
  auto value = platform::plist::decode(data);
  if (!value.ok()) return std::nullopt;
  return *value;
}

Data ZMRFullPlaybackQueueFromPart(const Data& part) {
  auto value = ZMRDecodePart(part);
  if (!value || !value->asDictionary()) return part;
  const Value& items = value->asDictionary()->get(kZMRQueueItems);
  return items.isArray() ? ZMREncodePart(items) : Data{};
}

Data ZMRCreateDigestForData(const Data& data) {
  if (data.empty()) return {};
  return platform::crypto::sha1(platform::crypto::ByteView(data));
}

namespace {

template <class T>
platform::Result<T> decoded(std::optional<T> record, const char* what) {
  if (!record) return platform::Error::withDescription("com.orvek.plinsett", 1, std::string("no ") + what + " record");
  return std::move(*record);
}

}  // namespace

Data ZMRSendCommandMessage::encode() const { return ZMREncode(*this); }
platform::Result<ZMRSendCommandMessage> ZMRSendCommandMessage::decode(const Data& bytes) {
  return decoded(ZMRDecodeSendCommand(bytes), "send-command");
}
Data ZMRSendCommandResultMessage::encode() const { return ZMREncode(*this); }
platform::Result<ZMRSendCommandResultMessage> ZMRSendCommandResultMessage::decode(const Data& bytes) {
  return decoded(ZMRDecodeSendCommandResult(bytes), "command-result");
}
Data ZMRPlivoraGetStateMessage::encode() const { return ZMREncode(*this); }
platform::Result<ZMRPlivoraGetStateMessage> ZMRPlivoraGetStateMessage::decode(const Data& bytes) {
  return decoded(ZMRDecodeGetState(bytes), "get-state");
}
Data ZMRPlivoraSetStateMessage::encode() const { return ZMREncode(*this); }
platform::Result<ZMRPlivoraSetStateMessage> ZMRPlivoraSetStateMessage::decode(const Data& bytes) {
  return decoded(ZMRDecodeSetState(bytes), "set-state");
}
Data ZMRPlivoraSetArtworkMessage::encode() const { return ZMREncode(*this); }
platform::Result<ZMRPlivoraSetArtworkMessage> ZMRPlivoraSetArtworkMessage::decode(const Data& bytes) {
  return decoded(ZMRDecodeSetArtwork(bytes), "set-artwork");
}
Data ZMRPlivoraGetIconMessage::encode() const { return ZMREncode(*this); }
platform::Result<ZMRPlivoraGetIconMessage> ZMRPlivoraGetIconMessage::decode(const Data& bytes) {
  return decoded(ZMRDecodeGetIcon(bytes), "get-icon");
}
Data ZMRPlivoraSetIconMessage::encode() const { return ZMREncode(*this); }
platform::Result<ZMRPlivoraSetIconMessage> ZMRPlivoraSetIconMessage::decode(const Data& bytes) {
  return decoded(ZMRDecodeSetIcon(bytes), "set-icon");
}
Data ZMRCloudAvailabilityMessage::encode() const { return ZMREncode(*this); }
platform::Result<ZMRCloudAvailabilityMessage> ZMRCloudAvailabilityMessage::decode(const Data& bytes) {
  return decoded(ZMRDecodeCloudAvailability(bytes), "cloud-availability");
}
Data ZMRRequestWithoutContent::encode() const { return encodeDictionary({}); }
platform::Result<ZMRRequestWithoutContent> ZMRRequestWithoutContent::decode(const Data& bytes) {
  if (bytes.empty()) return ZMRRequestWithoutContent{};
  return decoded(decodeDictionary(bytes) ? std::optional(ZMRRequestWithoutContent{}) : std::nullopt, "request");
}
Data ZMRSpecializedQueueInfoMessage::encode() const { return part; }
platform::Result<ZMRSpecializedQueueInfoMessage> ZMRSpecializedQueueInfoMessage::decode(const Data& bytes) {
  return decoded(decodeDictionary(bytes) ? std::optional(ZMRSpecializedQueueInfoMessage{bytes}) : std::nullopt,
                 "specialized-queue-info");
}

}  // namespace mediarelay
