// Arbitrary bytes as a packed property value and as a property update. Unpacking must
// never crash or read outside the input (short UUIDs included); what it gives must pack
// and unpack again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "daemons/registry/protocol/ZRPropertyPacking.h"

namespace {

using registry::protocol::ZRPBPropertiesChanged;
using registry::protocol::ZRPropertyPacking;
using registry::protocol::ZRPropertyValue;

void asValue(std::span<const std::uint8_t> input) {
  const auto unpacked = ZRPropertyPacking::decodePropertyValue(input);
  if (!unpacked) return;
  const auto packed = ZRPropertyPacking::packPropertyValue(unpacked.value());
  if (!packed) std::abort();  // every received kind can be sent back
  const auto bytes = packed->data();
  const auto again = ZRPropertyPacking::decodePropertyValue(bytes);
  if (!again) std::abort();
  const auto repacked = ZRPropertyPacking::packPropertyValue(again.value());
  if (!repacked || repacked->data() != bytes) std::abort();
  (void)unpacked.value().toValue();
  (void)unpacked.value().description();
}

void asUpdate(std::span<const std::uint8_t> input) {
  ZRPBPropertiesChanged changed;
  (void)changed.readFromData(input);
  const auto properties = ZRPropertyPacking::unpackProperties(changed.properties());
  const auto packed = ZRPropertyPacking::packProperties(properties, true, platform::Date{0});
  if (!packed) std::abort();
  const auto again = ZRPropertyPacking::unpackProperties(packed->properties());
  if (ZRPropertyPacking::packProperties(again, true, platform::Date{0})->data() != packed->data()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  asValue(input);
  asUpdate(input);
  return 0;
}
