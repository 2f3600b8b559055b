/*
 * Turns message dictionaries into binary property lists and back, and finds a message's number by
 * walking the protocol's table for its name.
 */
#include "platform/companion-sync/SYPeerProtocol.h"

#include "platform/base/Error.h"
#include "platform/base/PropertyList.h"

namespace platform::companionsync {

Data SYWireMessage::encode() const {
  auto bytes = plist::encode(Value(values), plist::Format::Binary);
  // A dictionary that cannot be encoded gives empty data, not an error.
  return bytes.ok() ? std::move(bytes).value() : Data{};
}

Result<SYWireMessage> SYWireMessage::decode(const Data& bytes) {
  auto parsed = plist::decode(bytes);
  if (!parsed.ok()) return parsed.error();
  const Dictionary* dictionary = parsed->asDictionary();
  if (!dictionary) return Error::withDescription("platform.companionsync", 1, "the message is no dictionary");
  return SYWireMessage{*dictionary};
}

std::optional<std::uint16_t> SYMessageNumberOf(std::string_view kind) {
  std::optional<std::uint16_t> number;
  messaging::peer::forEachMessage<SYPeerProtocol>([&](const auto& message) {
    // The first match stays; an unknown kind leaves the number empty.
    if (!number && kind == message.name) number = message.type;
  });
  return number;
}

}  // namespace platform::companionsync
