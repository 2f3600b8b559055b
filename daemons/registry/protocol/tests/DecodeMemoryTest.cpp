// What decoding a peer record costs in memory, counted by replacing the global allocator:
// a frame of tiny elements may not cost more than a small multiple of its size, however
// it is built, while ordinary property updates of any size still decode.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "daemons/registry/protocol/ZRPBRecords.h"
#include "daemons/registry/protocol/ZRPropertyPacking.h"

namespace {

// Live and peak bytes asked of the allocator, with a header in front of every block that
// remembers its size.
std::atomic<std::size_t> gLive{0};
std::atomic<std::size_t> gPeak{0};
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* allocate(std::size_t size) {
  void* block = std::malloc(size + kHeader);
  if (!block) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  const std::size_t live = gLive += size;
  std::size_t peak = gPeak.load();
  while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(block) + kHeader;
}

void release(void* pointer) {
  if (!pointer) return;
  void* block = static_cast<char*>(pointer) - kHeader;
  gLive -= *static_cast<std::size_t*>(block);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer) noexcept { release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { release(pointer); }

namespace registry::protocol::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

void appendVarint(Bytes& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

void appendLengthDelimited(Bytes& out, std::uint8_t tag, const Bytes& body) {
  out.push_back(tag);
  appendVarint(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
}

// A complete property update of one property whose value is an array of count copies of
// element (the encoding of one array value, tag included).
Bytes updateWithArray(const Bytes& element, std::size_t count) {
  Bytes value;
  value.reserve(element.size() * count);
  for (std::size_t i = 0; i < count; ++i) value.insert(value.end(), element.begin(), element.end());
  Bytes property{0x0a, 0x01, 0x61};  // name "a"
  appendLengthDelimited(property, 0x12, value);
  Bytes update{0x08, 0x01};  // thisIsAllOfThem
  appendLengthDelimited(update, 0x12, property);
  return update;
}

struct Cost {
  bool decoded;
  std::size_t peak;
};

// Peak bytes held while the record is decoded and unpacked, beyond what was held before.
Cost decodeAndUnpack(const Bytes& frame) {
  const std::size_t before = gLive.load();
  gPeak = before;
  bool decoded = false;
  {
    ZRPBPropertiesChanged update;
    decoded = update.readFromData(frame);
    if (decoded) (void)ZRPropertyPacking::unpackProperties(update.properties());
  }
  return Cost{decoded, gPeak.load() - before};
}

constexpr std::size_t kMultiple = 20;  // what a byte of input may cost, at most
constexpr std::size_t kAllowance = 2 << 20;

TEST(DecodeMemoryTest, FramesOfTinyElementsCostASmallMultipleOfTheirSize) {
  struct Case {
    const char* name;
    Bytes element;
  };
  const Case cases[] = {
      {"empty elements", {0x3a, 0x00}},
      {"elements holding an empty number", {0x3a, 0x02, 0x12, 0x00}},
      {"elements holding an empty key", {0x3a, 0x02, 0x32, 0x00}},
      {"elements with a one-byte string", {0x3a, 0x03, 0x0a, 0x01, 0x61}},
      {"elements with a string and data", {0x3a, 0x04, 0x0a, 0x00, 0x22, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes frame = updateWithArray(c.element, (4u << 20) / c.element.size());
    const Cost cost = decodeAndUnpack(frame);
    EXPECT_FALSE(cost.decoded) << "a hundred times its size is refused";
    EXPECT_LE(cost.peak, kMultiple * frame.size() + kAllowance) << cost.peak / frame.size() << " times the input";
  }
}

TEST(DecodeMemoryTest, OrdinaryUpdatesOfAnySizeStillDecode) {
  ZRPropertyDictionary properties;
  for (int i = 0; i < 20000; ++i) {
    properties.emplace("property-" + std::to_string(i), ZRPropertyValue("value of property " + std::to_string(i)));
  }
  const Bytes frame = ZRPropertyPacking::packProperties(properties, true)->data();
  const Cost cost = decodeAndUnpack(frame);
  EXPECT_TRUE(cost.decoded);
  EXPECT_LE(cost.peak, kMultiple * frame.size() + kAllowance);

  // An array of small numbers, the densest ordinary value, up to the allowance.
  const Cost numbers = decodeAndUnpack(updateWithArray({0x3a, 0x04, 0x12, 0x02, 0x08, 0x05}, 3000));
  EXPECT_TRUE(numbers.decoded);
}

// 100,000 empty elements are 200 KB of input: an ordinary frame, read whole, while the same
// elements over megabytes are still refused above.
TEST(DecodeMemoryTest, AFrameOfAHundredThousandEmptyElementsDecodes) {
  for (const std::size_t count : {std::size_t{100000}, std::size_t{120000}}) {
    SCOPED_TRACE(count);
    const Bytes frame = updateWithArray({0x3a, 0x00}, count);
    ZRPBPropertiesChanged update;
    ASSERT_TRUE(update.readFromData(frame));
    ASSERT_EQ(update.propertiesCount(), 1u);
    EXPECT_EQ(update.propertiesAtIndex(0)->value()->arrayValues().size(), count);
  }
}

}  // namespace
}  // namespace registry::protocol::testing
