// JSON reading on arbitrary text; whatever reads must also write and read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/base/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace platform;
  auto decoded = json::decode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!decoded.ok()) return 0;
  for (bool pretty : {false, true}) {
    auto encoded = json::encode(*decoded, pretty);
    if (!encoded.ok()) std::abort();
    auto again = json::decode(*encoded);
    if (!again.ok() || !(*again == *decoded)) std::abort();
  }
  return 0;
}
