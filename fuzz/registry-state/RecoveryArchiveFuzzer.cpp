// A pairing's recovery file, decoded as its recovery manager decodes it at load
// (ZRRecoveryArchive::decode, both layouts), then read as a recovery run reads it: every
// step's kind and what it waits for. Whatever decoded must encode again and decode to the
// same steps.
#include <cstdint>
#include <cstdlib>

#include "daemons/registry/recovery/ZRRecoveryArchive.h"
#include "daemons/registry/recovery/ZRRecoveryStepKinds.h"
#include "fuzz/support/FuzzScratch.h"

using namespace quellind;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto contents = ZRRecoveryArchive::decode(platform::Data(data, data + size));
  if (!contents) return 0;
  for (const auto& step : contents->steps) {
    if (!step) std::abort();
    (void)ZRRecoveryStepKinds::dependenciesOf(step->className());
    (void)step->arguments();
  }
  auto encoded = ZRRecoveryArchive::encode(*contents);
  if (!encoded.ok()) std::abort();
  auto again = ZRRecoveryArchive::decode(encoded.value());
  if (!again || again->steps.size() != contents->steps.size() || again->deviceID != contents->deviceID ||
      again->requested != contents->requested)
    std::abort();
  return 0;
}
