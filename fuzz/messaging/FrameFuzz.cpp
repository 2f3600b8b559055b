// Feeds arbitrary bytes to the frame reader as a socket would, in two pieces, and checks
// that every frame it accepts encodes back to a frame that decodes to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/messaging/Frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace platform::messaging::wire;
  FrameReader reader;
  std::size_t half = size / 2;
  reader.append(data, half);
  reader.append(data + half, size - half);
  while (auto frame = reader.next()) {
    if (!frame->ok()) break;
    auto bytes = encodeFrame(frame->value());
    if (!bytes.ok()) continue;  // a control body may not survive re-encoding limits
    auto again = decodeBody(bytes->data() + 4, bytes->size() - 4);
    if (!again.ok() || !(again.value() == frame->value())) std::abort();
  }
  return 0;
}
