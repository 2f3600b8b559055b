// A keyed sync entry from a property list: whatever the bytes, it decodes or is refused,
// and what decodes comes back the same from its own dictionary.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/base/PropertyList.h"
#include "platform/prefsync/ZPSSyncService.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = platform::plist::decode(platform::Data(data, data + size));
  if (!decoded) return 0;
  const platform::Dictionary* dictionary = decoded->asDictionary();
  if (!dictionary) return 0;
  auto entry = platform::prefsync::ZPSSyncEntry::fromDictionary(*dictionary);
  if (!entry) return 0;
  auto again = platform::prefsync::ZPSSyncEntry::fromDictionary(entry->toDictionary());
  if (!again) std::abort();
  // Compared through the description, not ==: a NaN read from the input is unequal to itself.
  if (platform::Value(again->toDictionary()).description() != platform::Value(entry->toDictionary()).description()) {
    std::abort();
  }
  return 0;
}
