#include "daemons/relays/messages-relay/Common/PRMessagesRecords.h"

#include "platform/protobuf/DataReader.h"
#include "platform/protobuf/DataWriter.h"

namespace messagesrelay {

namespace pb = platform::protobuf;

platform::Data VeskMessagesProtoSyncDeviceSalt::encode() const {
  pb::DataWriter writer(deviceSalt ? deviceSalt->size() + 8 : 8);
  if (deviceSalt) writer.writeBytes(1, *deviceSalt);
  return writer.takeData();
}

std::optional<VeskMessagesProtoSyncDeviceSalt> VeskMessagesProtoSyncDeviceSalt::decode(const platform::Data& bytes) {
  VeskMessagesProtoSyncDeviceSalt record;
  pb::DataReader reader(bytes.data(), bytes.size());
  while (reader.hasMore()) {
    const auto tag = reader.readTag();
    if (reader.hasError()) return std::nullopt;
    if (tag.fieldNumber == 1 && tag.wireType == pb::WireType::LengthDelimited) {
      record.deviceSalt = reader.readBytes();
    } else if (!reader.skipField(tag)) {
      return std::nullopt;
    }
    if (reader.hasError()) return std::nullopt;
  }
  return record;
}

namespace {
// Reads every field: `field` takes the ones it knows (true) and the rest are skipped.
template <typename Field>
bool readFields(const platform::Data& bytes, Field&& field) {
  pb::DataReader reader(bytes.data(), bytes.size());
  while (reader.hasMore()) {
    const auto tag = reader.readTag();
    if (reader.hasError()) return false;
    if (!field(reader, tag) && !reader.skipField(tag)) return false;
    if (reader.hasError()) return false;
  }
  return true;
}
bool is(const pb::Tag& tag, std::uint32_t number, pb::WireType type) {
  return tag.fieldNumber == number && tag.wireType == type;
}
}  // namespace

std::optional<VeskMessagesProtoRemoveDynamicDictionaries> VeskMessagesProtoRemoveDynamicDictionaries::decode(
    const platform::Data& bytes) {
  if (!readFields(bytes, [](pb::DataReader&, const pb::Tag&) { return false; })) return std::nullopt;
  return VeskMessagesProtoRemoveDynamicDictionaries{};
}

std::optional<VeskMessagesProtoFetchCurrentLocation> VeskMessagesProtoFetchCurrentLocation::decode(
    const platform::Data& bytes) {
  if (!readFields(bytes, [](pb::DataReader&, const pb::Tag&) { return false; })) return std::nullopt;
  return VeskMessagesProtoFetchCurrentLocation{};
}

platform::Data VeskMessagesProtoChatMuteDidChange::encode() const {
  pb::DataWriter writer(32);
  if (chatGUID) writer.writeString(1, *chatGUID);
  if (unmuteTime) writer.writeDouble(2, *unmuteTime);
  return writer.takeData();
}

std::optional<VeskMessagesProtoChatMuteDidChange> VeskMessagesProtoChatMuteDidChange::decode(const platform::Data& bytes) {
  VeskMessagesProtoChatMuteDidChange record;
  const bool read = readFields(bytes, [&](pb::DataReader& reader, const pb::Tag& tag) {
    if (is(tag, 1, pb::WireType::LengthDelimited)) record.chatGUID = reader.readString();
    else if (is(tag, 2, pb::WireType::Fixed64)) record.unmuteTime = reader.readDouble();
    else return false;
    return true;
  });
  if (!read) return std::nullopt;
  return record;
}

namespace {
using Location = VeskMessagesProtoDidFetchCurrentLocation;
std::optional<double> Location::* const kLocationDoubles[] = {
    &Location::locationLatitude,           &Location::locationLongitude, &Location::locationAltitude,
    &Location::locationHorizontalAccuracy, &Location::locationVerticalAccuracy, &Location::locationCourse,
    &Location::locationSpeed,              &Location::locationTimestamp};
}  // namespace

platform::Data VeskMessagesProtoDidFetchCurrentLocation::encode() const {
  pb::DataWriter writer(96);
  for (std::uint32_t i = 0; i < 8; ++i) {
    if (const auto& value = this->*kLocationDoubles[i]) writer.writeDouble(i + 1, *value);
  }
  if (errorCode) writer.writeInt32(9, *errorCode);
  if (errorDomain) writer.writeString(10, *errorDomain);
  return writer.takeData();
}

std::optional<VeskMessagesProtoDidFetchCurrentLocation> VeskMessagesProtoDidFetchCurrentLocation::decode(
    const platform::Data& bytes) {
  Location record;
  const bool read = readFields(bytes, [&](pb::DataReader& reader, const pb::Tag& tag) {
    if (tag.fieldNumber >= 1 && tag.fieldNumber <= 8 && tag.wireType == pb::WireType::Fixed64) {
      record.*kLocationDoubles[tag.fieldNumber - 1] = reader.readDouble();
    } else if (is(tag, 9, pb::WireType::Varint)) {
      record.errorCode = reader.readInt32();
    } else if (is(tag, 10, pb::WireType::LengthDelimited)) {
      record.errorDomain = reader.readString();
    } else {
      return false;
    }
    return true;
  });
  if (!read) return std::nullopt;
  return record;
}

}  // namespace messagesrelay
