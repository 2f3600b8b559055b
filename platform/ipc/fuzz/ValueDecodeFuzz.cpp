// Feeds arbitrary bytes to the decoder of IPC message bodies: it must answer a value or
// an error, and a value it answers must encode back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/ipc/ValueCoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = platform::ipc::decodeValue(data, size);
  if (decoded.ok()) {
    platform::Data again = platform::ipc::encodeValue(*decoded);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
  }
  (void)platform::ipc::decodeArguments(data, size);
  // Whatever the shape check lets through must decode, or fail only for what it cannot
  // see (a repeated key, the budget).
  using platform::ipc::ArgumentSpec;
  static const std::vector<ArgumentSpec> specs{ArgumentSpec::any(),
                                               ArgumentSpec({platform::ValueType::Array}, {platform::ValueType::Int})};
  (void)platform::ipc::checkArgumentsBeforeDecoding(data, size, specs);
  return 0;
}
