#include "daemons/relays/update-relay/Common/SUBPeerProtocol.h"

#include "daemons/relays/update-relay/Common/SUBRecords.h"
#include "platform/base/PropertyList.h"

namespace updaterelay {

using platform::Data;
using platform::Error;
using platform::Value;

Data SUBMessageRecord::encode() const {
  auto bytes = platform::plist::encode(Value(values), platform::plist::Format::Binary);
  return bytes.ok() ? std::move(bytes).value() : Data{};
}

platform::Result<SUBMessageRecord> SUBMessageRecord::decode(const Data& bytes) {
  auto parsed = platform::plist::decode(bytes);
  if (!parsed.ok()) return parsed.error();
  const platform::Dictionary* dictionary = parsed->asDictionary();
  if (!dictionary) return Error::withDescription(SUBErrorDomain, 1, "the message is no dictionary");
  return SUBMessageRecord{*dictionary};
}

std::optional<std::uint16_t> SUBMessageNumberOf(std::string_view messageType) {
  std::optional<std::uint16_t> number;
  peer::forEachMessage<SUBPeerProtocol>([&](const auto& message) {
    if (!number && messageType == message.name) number = message.type;
  });
  return number;
}

}  // namespace updaterelay
