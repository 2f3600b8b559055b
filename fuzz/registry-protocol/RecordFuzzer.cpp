// Arbitrary bytes through one peer record's readFrom (the record is chosen at build time
// by FUZZ_RECORD). Reading must never crash or read outside the input, and whatever it
// read, even from data it refused, must encode to bytes that read back to the same
// encoding; copies and merges into an empty record must encode alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "daemons/registry/protocol/ZRPBRecords.h"

#ifndef FUZZ_RECORD
#error "FUZZ_RECORD names the record class to fuzz"
#endif

namespace {
using Record = registry::protocol::FUZZ_RECORD;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Record record;
  (void)record.readFromData(std::span<const std::uint8_t>(data, size));

  // Bytes, not isEqual: a NaN read from the input is unequal to itself.
  const auto encoded = record.data();
  // The memory budget goes by the input's size, and the encoding leaves out unknown
  // fields; reading it back is held to the encoding alone.
  Record again;
  platform::protobuf::DataReader reader(encoded);
  reader.setBudget(SIZE_MAX);
  if (!again.readFrom(reader) || reader.hasError() || again.data() != encoded) std::abort();

  const auto copy = record.copy();
  if (copy->data() != encoded || copy->hash() != record.hash()) std::abort();
  Record merged;
  merged.mergeFrom(record);
  if (merged.data() != encoded) std::abort();
  Record target;
  record.copyTo(target);
  if (target.data() != encoded) std::abort();

  (void)record.description();
  return 0;
}
