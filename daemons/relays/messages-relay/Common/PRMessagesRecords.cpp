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

std::optional<VeskMessagesProtoRemoveDynamicDictionaries> VeskMessagesProtoRemoveDynamicDictionaries::decode(
    const platform::Data& bytes) {
  pb::DataReader reader(bytes.data(), bytes.size());
  while (reader.hasMore()) {
    const auto tag = reader.readTag();
    if (reader.hasError() || !reader.skipField(tag)) return std::nullopt;
  }
  return VeskMessagesProtoRemoveDynamicDictionaries{};
}

}  // namespace messagesrelay
