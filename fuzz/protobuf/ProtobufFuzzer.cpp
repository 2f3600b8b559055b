// Arbitrary bytes through the reader: as the example record, and as a raw walk over
// fields. Neither may crash or read outside the input; a record that reads must encode
// to bytes that read back to the same encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/protobuf/DataReader.h"
#include "platform/protobuf/tests/TestRecords.h"

namespace {

using platform::protobuf::DataReader;
using platform::protobuf::Tag;
using platform::protobuf::testing::TestDeviceProperty;

void readAsRecord(std::span<const std::uint8_t> input) {
  TestDeviceProperty record;
  if (!record.readFromData(input)) return;
  const auto encoded = record.data();
  // The memory budget goes by the input's size, and the encoding leaves out unknown
  // fields; reading it back is held to the encoding alone.
  TestDeviceProperty again;
  DataReader reader(encoded);
  reader.setBudget(SIZE_MAX);
  if (!again.readFrom(reader) || reader.hasError()) std::abort();
  // Bytes, not isEqual: a NaN read from the input is unequal to itself.
  if (again.data() != encoded) std::abort();
  const auto copy = record.copy();
  if (copy->data() != encoded || copy->hash() != record.hash()) std::abort();
  (void)record.description();
}

void walkFields(std::span<const std::uint8_t> input) {
  DataReader reader(input);
  std::size_t last = 0;
  while (reader.hasMore()) {
    const Tag tag = reader.readTag();
    if (reader.hasError() || !reader.skipField(tag)) break;
    if (reader.position() <= last || reader.position() > input.size()) std::abort();
    last = reader.position();
  }
  if (reader.position() > input.size()) std::abort();
}

void readEveryType(std::span<const std::uint8_t> input) {
  DataReader reader(input);
  while (reader.hasMore()) {
    (void)reader.readSInt64();
    (void)reader.readFloat();
    (void)reader.readString();
    (void)reader.readFixed64();
    (void)reader.readBool();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  readAsRecord(input);
  walkFields(input);
  readEveryType(input);
  return 0;
}
