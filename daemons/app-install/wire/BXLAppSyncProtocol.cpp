/*
 * Turns the dictionaries of the app-sync and socket links into property-list bytes and back, and
 * reads the type number a message carries inside itself. Both links encode to binary, but only the
 * app-sync side insists on binary when decoding. Decoding reports failure as an error, while
 * encoding reports it as empty bytes.
 */
#include "daemons/app-install/wire/BXLAppSyncProtocol.h"
#include "daemons/app-install/wire/BXLSocketProtocol.h"

#include <cstring>
#include <limits>

#include "platform/base/Error.h"
#include "platform/base/PropertyList.h"

namespace braxil {

using platform::Data;
using platform::Value;

bool BXLIsBinaryPropertyList(const Data& bytes) {
  // The array also holds a terminating zero, so exactly 8 bytes are compared, and the size test
  // comes first to keep the read within shorter input.
  static const char kBinary[] = "bplist00";
  return bytes.size() >= 8 && std::memcmp(bytes.data(), kBinary, 8) == 0;
}

Data BXLAppSyncRecord::encode() const {
  auto bytes = platform::plist::encode(Value(values), platform::plist::Format::Binary);
  // A dictionary that cannot be encoded yields empty Data, so a caller that must tell failure
  // apart has to test for emptiness.
  return bytes.ok() ? std::move(bytes).value() : Data{};
}

platform::Result<BXLAppSyncRecord> BXLAppSyncRecord::decode(const Data& bytes) {
  if (!BXLIsBinaryPropertyList(bytes)) {
    return platform::Error::withDescription("braxil.appsync", 1, "the message is no binary property list");
  }
  auto parsed = platform::plist::decode(bytes);
  if (!parsed.ok()) return parsed.error();
  const platform::Dictionary* dictionary = parsed->asDictionary();
  if (!dictionary) return platform::Error::withDescription("braxil.appsync", 2, "the message is no dictionary");
  return BXLAppSyncRecord{*dictionary};
}

std::optional<std::uint16_t> BXLAppSyncTypeOf(const platform::Dictionary& message) {
  auto type = message["T"].asUInt64();
  // The reply type is no message's: a message that names it names nothing.
  if (!type || *type >= kBXLAppSyncReplyType) return std::nullopt;
  return static_cast<std::uint16_t>(*type);
}

Data BXLSocketRecord::encode() const {
  auto bytes = platform::plist::encode(Value(values), platform::plist::Format::Binary);
  return bytes.ok() ? std::move(bytes).value() : Data{};
}

platform::Result<BXLSocketRecord> BXLSocketRecord::decode(const Data& bytes) {
  auto parsed = platform::plist::decode(bytes);
  if (!parsed.ok()) return parsed.error();
  const platform::Dictionary* dictionary = parsed->asDictionary();
  if (!dictionary) return platform::Error::withDescription("braxil.socket", 1, "the message is no dictionary");
  return BXLSocketRecord{*dictionary};
}

std::optional<std::uint16_t> BXLSocketTypeOf(const platform::Dictionary& message) {
  auto type = message["type"].asUInt64();
  // The bound keeps the cast from wrapping: 65536 would otherwise become type 0. Unlike the
  // app-sync reader, this one accepts 0xffff itself.
  if (!type || *type > 0xffff) return std::nullopt;
  return static_cast<std::uint16_t>(*type);
}

}  // namespace braxil
