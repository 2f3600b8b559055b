// Property list reading on arbitrary bytes. Whatever reads and can be written again must
// read back; binary, which carries every value exactly, must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/base/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace platform;
  auto decoded = plist::decode(data, size);
  if (!decoded.ok()) return 0;
  for (plist::Format format : {plist::Format::Xml, plist::Format::Binary}) {
    // Refusals are expected: XML cannot carry every date or control character, and
    // neither writer can put a NUL inside a string.
    auto encoded = plist::encode(*decoded, format);
    if (!encoded.ok()) {
      if (encoded.error().code() != plist::kErrorUnsupportedType) std::abort();
      continue;
    }
    auto again = plist::decode(*encoded);
    if (!again.ok()) std::abort();
    // Compared through the description so that a NaN equals itself.
    if (format == plist::Format::Binary && again->description() != decoded->description()) std::abort();
  }
  return 0;
}
