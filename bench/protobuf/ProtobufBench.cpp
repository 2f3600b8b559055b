// Our protocol-buffer reader and writer against the reference implementation, on the same
// records and the same raw varint streams. Compare each Ours/... figure with its
// Reference/... twin. BM_Paired/... times the serialize and decode shapes the two ways in
// 21 paired rounds (a batch of ours, then a batch of the reference's, the side that goes
// first alternating) and prints our rate as a share of the reference's, the median of the
// rounds with its spread (goal: at least 1.0 on every shape). The decode benchmarks'
// peak_per_byte counter is the most a decoding held at once, per input byte, on both sides;
// BM_Bare_SmallElementsRecords gives the same counter for merely holding what the small
// elements decode into; the property-change rows take the example record and the
// registry's own record at 2,500, 25,000 and 250,000 properties.
#include <benchmark/benchmark.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <cstdlib>
#include <malloc.h>
#include <new>
#include <random>
#include <memory>
#include <string>
#include <vector>

#include "../common/PairedRounds.h"
#include "daemons/registry/protocol/ZRPBRecords.h"
#include "daemons/registry/protocol/ZRPropertyPacking.h"
#include "peer_records.pb.h"
#include "platform/protobuf/tests/Oracle.h"
#include "platform/protobuf/tests/TestRecords.h"

// What decoding keeps, counted for both sides alike (the reference implementation allocates
// its messages and strings through operator new too): the usable size of every block, live
// and at its peak, while a measurement is on. Timed loops run with it off.
namespace {

bool gCounting = false;
std::int64_t gLive = 0;
std::int64_t gPeak = 0;

void* allocate(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (!block) throw std::bad_alloc();
  if (gCounting) {
    gLive += static_cast<std::int64_t>(malloc_usable_size(block));
    if (gLive > gPeak) gPeak = gLive;
  }
  return block;
}

void release(void* block) {
  if (block && gCounting) gLive -= static_cast<std::int64_t>(malloc_usable_size(block));
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer) noexcept { release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { release(pointer); }

namespace {

using platform::Data;
using platform::protobuf::DataReader;
using platform::protobuf::DataWriter;
using platform::protobuf::testing::fromOracle;
using platform::protobuf::testing::TestDeviceProperty;
using platform::protobuf::testing::TestScalars;
using platform::protobuf::testing::TestScalarsList;
using platform::protobuf::testing::toOracle;

// A property update as a peer sends it: a few dozen properties, each with a name, a
// revision, a small value and a time stamp, some with an embedded scalars record.
std::shared_ptr<TestDeviceProperty> propertyUpdate() {
  auto update = std::make_shared<TestDeviceProperty>();
  update->setComplete(true);
  update->setBornOn(7.5e8);
  for (int i = 0; i < 32; ++i) {
    auto p = std::make_shared<TestDeviceProperty>();
    p->setName("com.example.property." + std::to_string(i));
    p->setRevision(1000 + i * 37);
    p->setPayload(Data(16, static_cast<std::uint8_t>(i)));
    p->setBornOn(7.5e8 + i);
    if (i % 2 == 0) {
      auto s = std::make_shared<TestScalars>();
      s->i32.set(-i);
      s->u64.set(std::uint64_t{1} << (i + 20));
      s->flag.set(true);
      s->real32.set(0.5f * static_cast<float>(i));
      p->setScalars(s);
    }
    update->addChildren(p);
  }
  return update;
}

std::shared_ptr<TestScalars> flatScalars() {
  auto s = std::make_shared<TestScalars>();
  s->i32.set(-123456);
  s->i64.set(1234567890123);
  s->u32.set(4000000000u);
  s->u64.set(~std::uint64_t{0});
  s->s32.set(-77);
  s->s64.set(-9999999999);
  s->flag.set(true);
  s->kind.set(2);
  s->f32.set(123);
  s->f64.set(456);
  s->sf32.set(-5);
  s->sf64.set(-6);
  s->real32.set(1.25f);
  s->real64.set(2.5);
  s->text = "a short text";
  s->blob = Data(24, 0x42);
  return s;
}

// A record of one 4 KiB bytes field, and one of seven numbers.
std::shared_ptr<TestScalars> blobRecord() {
  auto s = std::make_shared<TestScalars>();
  s->blob = Data(4096, 0x5a);
  return s;
}

std::shared_ptr<TestScalars> sevenNumbers() {
  auto s = std::make_shared<TestScalars>();
  s->i32.set(-42);
  s->i64.set(1234567890123);
  s->u32.set(70000);
  s->u64.set(std::uint64_t{1} << 40);
  s->s32.set(-300);
  s->s64.set(-9999999999);
  s->real64.set(2.5);
  return s;
}

// A property-change record as the registry's peers send them in bulk: count properties,
// each as in propertyUpdate().
std::shared_ptr<TestDeviceProperty> propertyChange(int count) {
  auto update = std::make_shared<TestDeviceProperty>();
  update->setComplete(true);
  update->setBornOn(7.5e8);
  for (int i = 0; i < count; ++i) {
    auto p = std::make_shared<TestDeviceProperty>();
    p->setComplete(i % 3 != 0);
    p->setName("com.example.property." + std::to_string(i));
    p->setRevision(1000 + i * 37);
    p->setPayload(Data(16, static_cast<std::uint8_t>(i)));
    p->setBornOn(7.5e8 + i);
    if (i % 2 == 0) {
      auto s = std::make_shared<TestScalars>();
      s->i32.set(-i);
      s->u64.set(std::uint64_t{1} << (i % 40 + 20));
      s->flag.set(true);
      s->real32.set(0.5f * static_cast<float>(i));
      p->setScalars(s);
    }
    update->addChildren(p);
  }
  return update;
}

// A property whose children are many small elements: one-letter names.
std::shared_ptr<TestDeviceProperty> smallElements() {
  auto update = std::make_shared<TestDeviceProperty>();
  update->setComplete(true);
  for (int i = 0; i < 10000; ++i) {
    auto p = std::make_shared<TestDeviceProperty>();
    p->setComplete(i % 2 == 0);
    p->setName(std::string(1, static_cast<char>('a' + i % 26)));
    update->addChildren(p);
  }
  return update;
}

// Sets the bytes that one decoding of input keeps (held by what decode returns) and holds
// at its peak, per input byte, as counters beside the timing.
template <typename Decode>
void countMemory(benchmark::State& state, std::size_t inputSize, Decode&& decode) {
  gLive = gPeak = 0;
  gCounting = true;
  auto kept = decode();
  gCounting = false;
  const double size = static_cast<double>(inputSize);
  state.counters["kept_per_byte"] = static_cast<double>(gLive) / size;
  state.counters["peak_per_byte"] = static_cast<double>(gPeak) / size;
  benchmark::DoNotOptimize(kept);
}

template <typename Record>
void encodeOurs(benchmark::State& state, const Record& record) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto data = record.data();
    bytes += data.size();
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

template <typename Message>
void encodeReference(benchmark::State& state, const Message& message) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto data = message.SerializePartialAsString();
    bytes += data.size();
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

template <typename Record>
void decodeOurs(benchmark::State& state, const std::vector<std::uint8_t>& bytes) {
  countMemory(state, bytes.size(), [&] {
    auto record = std::make_unique<Record>();
    if (!record->readFromData(bytes)) state.SkipWithError("undecodable");
    return record;
  });
  for (auto _ : state) {
    Record record;
    const bool ok = record.readFromData(bytes);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

template <typename Message>
void decodeReference(benchmark::State& state, const std::vector<std::uint8_t>& data) {
  const std::string bytes(data.begin(), data.end());
  countMemory(state, bytes.size(), [&] {
    auto message = std::make_unique<Message>();
    if (!message->ParsePartialFromString(bytes)) state.SkipWithError("undecodable");
    return message;
  });
  for (auto _ : state) {
    Message message;
    const bool ok = message.ParsePartialFromString(bytes);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_Ours_EncodePropertyUpdate(benchmark::State& state) {
  encodeOurs(state, *propertyUpdate());
}

void BM_Reference_EncodePropertyUpdate(benchmark::State& state) {
  fixture::DeviceProperty message;
  toOracle(*propertyUpdate(), message);
  encodeReference(state, message);
}

void BM_Ours_DecodePropertyUpdate(benchmark::State& state) {
  const auto bytes = propertyUpdate()->data();  // the source record gone, as a reader has it
  decodeOurs<TestDeviceProperty>(state, bytes);
}

void BM_Reference_DecodePropertyUpdate(benchmark::State& state) {
  const auto bytes = propertyUpdate()->data();  // the source record gone, as a reader has it
  decodeReference<fixture::DeviceProperty>(state, bytes);
}

void BM_Ours_EncodeScalars(benchmark::State& state) {
  const auto record = flatScalars();
  DataWriter writer(256);
  for (auto _ : state) {
    writer.clear();
    record->writeTo(writer);
    benchmark::DoNotOptimize(writer.bytes().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * writer.size()));
}

void BM_Reference_EncodeScalars(benchmark::State& state) {
  fixture::Scalars message;
  toOracle(*flatScalars(), message);
  std::string out(256, '\0');
  std::size_t size = 0;
  for (auto _ : state) {
    size = message.ByteSizeLong();
    message.SerializeWithCachedSizesToArray(reinterpret_cast<std::uint8_t*>(out.data()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_Ours_DecodeScalars(benchmark::State& state) {
  const auto bytes = flatScalars()->data();  // the source record gone, as a reader has it
  decodeOurs<TestScalars>(state, bytes);
}

void BM_Reference_DecodeScalars(benchmark::State& state) {
  const auto bytes = flatScalars()->data();  // the source record gone, as a reader has it
  decodeReference<fixture::Scalars>(state, bytes);
}

void BM_Ours_EncodeBlob4K(benchmark::State& state) { encodeOurs(state, *blobRecord()); }

void BM_Reference_EncodeBlob4K(benchmark::State& state) {
  fixture::Scalars message;
  toOracle(*blobRecord(), message);
  encodeReference(state, message);
}

void BM_Ours_EncodeSevenNumbers(benchmark::State& state) { encodeOurs(state, *sevenNumbers()); }

void BM_Reference_EncodeSevenNumbers(benchmark::State& state) {
  fixture::Scalars message;
  toOracle(*sevenNumbers(), message);
  encodeReference(state, message);
}

void BM_Ours_DecodeSmallElements(benchmark::State& state) {
  const auto bytes = smallElements()->data();  // the source record gone, as a reader has it
  decodeOurs<TestDeviceProperty>(state, bytes);
}

void BM_Reference_DecodeSmallElements(benchmark::State& state) {
  const auto bytes = smallElements()->data();  // the source record gone, as a reader has it
  decodeReference<fixture::DeviceProperty>(state, bytes);
}

void BM_Ours_DecodePropertyChange(benchmark::State& state) {
  const auto bytes = propertyChange(static_cast<int>(state.range(0)))->data();
  decodeOurs<TestDeviceProperty>(state, bytes);
}

void BM_Reference_DecodePropertyChange(benchmark::State& state) {
  const auto bytes = propertyChange(static_cast<int>(state.range(0)))->data();
  decodeReference<fixture::DeviceProperty>(state, bytes);
}

// The registry's property-change record as a wrist device sends it in bulk: count
// properties with reverse-domain names, their values a mix of numbers, flags, texts and
// small data, as a device's state is.
std::vector<std::uint8_t> registryPropertiesChanged(int count) {
  using registry::protocol::ZRPropertyNumber;
  using registry::protocol::ZRPropertyValue;
  registry::protocol::ZRPropertyDictionary properties;
  for (int i = 0; i < count; ++i) {
    std::string name = "com.example.device.property-" + std::to_string(i);
    switch (i % 4) {
      case 0: properties.emplace(std::move(name), ZRPropertyValue(ZRPropertyNumber::int64(1000 + i))); break;
      case 1: properties.emplace(std::move(name), ZRPropertyValue(ZRPropertyNumber::boolean(i % 3 == 0))); break;
      case 2: properties.emplace(std::move(name), ZRPropertyValue("value " + std::to_string(i))); break;
      default: properties.emplace(std::move(name), ZRPropertyValue(Data(8, static_cast<std::uint8_t>(i)))); break;
    }
  }
  return registry::protocol::ZRPropertyPacking::packProperties(properties, true)->data();
}

void BM_Ours_DecodeRegistryPropertiesChanged(benchmark::State& state) {
  decodeOurs<registry::protocol::ZRPBPropertiesChanged>(state,
                                                        registryPropertiesChanged(static_cast<int>(state.range(0))));
}

void BM_Reference_DecodeRegistryPropertiesChanged(benchmark::State& state) {
  decodeReference<peer::ZRPBPropertiesChanged>(state, registryPropertiesChanged(static_cast<int>(state.range(0))));
}

// 100,000 elements with nothing in them: two bytes of input each, a record each to keep.
std::vector<std::uint8_t> emptyElements() {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 100000; ++i) {
    bytes.push_back(0x0a);
    bytes.push_back(0x00);
  }
  return bytes;
}

void BM_Ours_DecodeEmptyElements(benchmark::State& state) {
  decodeOurs<TestScalarsList>(state, emptyElements());
}

void BM_Reference_DecodeEmptyElements(benchmark::State& state) {
  decodeReference<fixture::ScalarsList>(state, emptyElements());
}

// What the 10,000 one-letter elements cost to hold with no decoding at all: the records a
// reader has to make for them (each in one block with its shared count, a slot each in a
// vector made at its size), per byte of the same input. Ours cannot keep less than this
// while a record keeps its fields in place and its elements behind shared pointers.
void BM_Bare_SmallElementsRecords(benchmark::State& state) {
  const auto source = smallElements();
  const std::size_t inputSize = source->data().size();
  const auto make = [&] {
    auto update = std::make_unique<TestDeviceProperty>();
    update->setComplete(true);
    TestDeviceProperty::Children children;
    children.reserve(source->childrenCount());
    for (const auto& child : source->children()) {
      auto p = std::make_shared<TestDeviceProperty>();
      p->setComplete(child->complete());
      p->setName(child->name());
      children.push_back(std::move(p));
    }
    update->setChildren(std::move(children));
    return update;
  };
  countMemory(state, inputSize, make);
  state.counters["record_bytes"] = static_cast<double>(sizeof(TestDeviceProperty));
  for (auto _ : state) {
    auto kept = make();
    benchmark::DoNotOptimize(kept);
  }
}

// Raw streams of 4096 varints of mixed lengths (1 to 10 bytes).
std::vector<std::uint64_t> varintValues() {
  std::mt19937_64 random(42);
  std::vector<std::uint64_t> values(4096);
  for (auto& v : values) v = random() >> (random() % 64);
  return values;
}

void BM_Ours_WriteVarints(benchmark::State& state) {
  const auto values = varintValues();
  DataWriter writer(values.size() * 10);
  for (auto _ : state) {
    writer.clear();
    for (auto v : values) writer.writeVarint(v);
    benchmark::DoNotOptimize(writer.bytes().data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}

void BM_Reference_WriteVarints(benchmark::State& state) {
  const auto values = varintValues();
  std::vector<std::uint8_t> buffer(values.size() * 10);
  for (auto _ : state) {
    google::protobuf::io::ArrayOutputStream array(buffer.data(), static_cast<int>(buffer.size()));
    google::protobuf::io::CodedOutputStream out(&array);
    for (auto v : values) out.WriteVarint64(v);
    out.Trim();
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}

std::vector<std::uint8_t> varintStream() {
  DataWriter writer;
  for (auto v : varintValues()) writer.writeVarint(v);
  return writer.takeData();
}

void BM_Ours_ReadVarints(benchmark::State& state) {
  const auto bytes = varintStream();
  for (auto _ : state) {
    DataReader reader(bytes);
    std::uint64_t sum = 0;
    while (reader.hasMore()) sum += reader.readVarint();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 4096));
}

void BM_Reference_ReadVarints(benchmark::State& state) {
  const auto bytes = varintStream();
  for (auto _ : state) {
    google::protobuf::io::CodedInputStream in(bytes.data(), static_cast<int>(bytes.size()));
    std::uint64_t sum = 0;
    std::uint64_t v = 0;
    while (in.ReadVarint64(&v)) sum += v;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 4096));
}

// A round of `count` runs of `body`, timed; answers seconds per run.
template <typename Body>
std::optional<double> timeBatch(int count, Body&& body) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / count;
}

template <typename Ours, typename Reference>
void pairedShape(benchmark::State& state, const char* what, int batch, Ours&& ours, Reference&& reference) {
  // A batch of each first, untimed: caches and the allocator warm.
  (void)timeBatch(batch, ours);
  (void)timeBatch(batch, reference);
  for (auto _ : state) {
    auto figures = bench::runPairedRounds(
        21, [&] { return timeBatch(batch, ours); }, [&] { return timeBatch(batch, reference); }, true);
    if (figures) bench::reportPaired(state, what, *figures, 1.0, false);
  }
}

void BM_Paired_EncodeScalars(benchmark::State& state) {
  const auto record = flatScalars();
  DataWriter writer(256);
  fixture::Scalars message;
  toOracle(*record, message);
  std::string out(256, '\0');
  pairedShape(
      state, "EncodeScalars, our rate as a share of the reference's", 20000,
      [&] {
        writer.clear();
        record->writeTo(writer);
        benchmark::DoNotOptimize(writer.bytes().data());
      },
      [&] {
        (void)message.ByteSizeLong();
        message.SerializeWithCachedSizesToArray(reinterpret_cast<std::uint8_t*>(out.data()));
        benchmark::DoNotOptimize(out.data());
      });
}

// A record encoded whole, ours through data() against the reference's serialization of the
// same fields into a new string.
void pairedEncodeWhole(benchmark::State& state, const char* label, int rounds, const TestScalars& record) {
  fixture::Scalars message;
  toOracle(record, message);
  pairedShape(
      state, label, rounds,
      [&] {
        auto data = record.data();
        benchmark::DoNotOptimize(data.data());
      },
      [&] {
        auto data = message.SerializePartialAsString();
        benchmark::DoNotOptimize(data.data());
      });
}

void BM_Paired_EncodeBlob4K(benchmark::State& state) {
  pairedEncodeWhole(state, "EncodeBlob4K, our rate as a share of the reference's", 10000, *blobRecord());
}

void BM_Paired_WriteVarints(benchmark::State& state) {
  const auto values = varintValues();
  DataWriter writer(values.size() * 10);
  std::vector<std::uint8_t> buffer(values.size() * 10);
  pairedShape(
      state, "WriteVarints, our rate as a share of the reference's", 200,
      [&] {
        writer.clear();
        for (auto v : values) writer.writeVarint(v);
        benchmark::DoNotOptimize(writer.bytes().data());
      },
      [&] {
        google::protobuf::io::ArrayOutputStream array(buffer.data(), static_cast<int>(buffer.size()));
        google::protobuf::io::CodedOutputStream out(&array);
        for (auto v : values) out.WriteVarint64(v);
        out.Trim();
        benchmark::DoNotOptimize(buffer.data());
      });
}

void BM_Paired_EncodeSevenNumbers(benchmark::State& state) {
  pairedEncodeWhole(state, "EncodeSevenNumbers, our rate as a share of the reference's", 20000, *sevenNumbers());
}

// The same into a buffer kept from one record to the next, as a stream writes them.
void BM_Paired_WriteSevenNumbers(benchmark::State& state) {
  const auto record = sevenNumbers();
  DataWriter writer(256);
  fixture::Scalars message;
  toOracle(*record, message);
  std::string out(256, '\0');
  pairedShape(
      state, "WriteSevenNumbers, our rate as a share of the reference's", 20000,
      [&] {
        writer.clear();
        record->writeTo(writer);
        benchmark::DoNotOptimize(writer.bytes().data());
      },
      [&] {
        (void)message.ByteSizeLong();
        message.SerializeWithCachedSizesToArray(reinterpret_cast<std::uint8_t*>(out.data()));
        benchmark::DoNotOptimize(out.data());
      });
}

// Decoding shapes, each into a fresh record as a reader makes one per frame.
template <typename Record, typename Message>
void pairedDecode(benchmark::State& state, const char* what, int batch, const std::vector<std::uint8_t>& data) {
  const std::string text(data.begin(), data.end());
  pairedShape(
      state, what, batch,
      [&] {
        Record record;
        const bool ok = record.readFromData(data);
        benchmark::DoNotOptimize(ok);
      },
      [&] {
        Message message;
        const bool ok = message.ParsePartialFromString(text);
        benchmark::DoNotOptimize(ok);
      });
}

void BM_Paired_DecodeSevenNumbers(benchmark::State& state) {
  pairedDecode<TestScalars, fixture::Scalars>(state, "DecodeSevenNumbers, our rate as a share of the reference's",
                                              20000, sevenNumbers()->data());
}

void BM_Paired_DecodeBlob4K(benchmark::State& state) {
  pairedDecode<TestScalars, fixture::Scalars>(state, "DecodeBlob4K, our rate as a share of the reference's", 10000,
                                              blobRecord()->data());
}

void BM_Paired_DecodeScalars(benchmark::State& state) {
  pairedDecode<TestScalars, fixture::Scalars>(state, "DecodeScalars, our rate as a share of the reference's", 20000,
                                              flatScalars()->data());
}

void BM_Paired_DecodePropertyUpdate(benchmark::State& state) {
  pairedDecode<TestDeviceProperty, fixture::DeviceProperty>(
      state, "DecodePropertyUpdate, our rate as a share of the reference's", 500, propertyUpdate()->data());
}

BENCHMARK(BM_Ours_EncodePropertyUpdate);
BENCHMARK(BM_Reference_EncodePropertyUpdate);
BENCHMARK(BM_Ours_DecodePropertyUpdate);
BENCHMARK(BM_Reference_DecodePropertyUpdate);
BENCHMARK(BM_Ours_EncodeScalars);
BENCHMARK(BM_Reference_EncodeScalars);
BENCHMARK(BM_Ours_DecodeScalars);
BENCHMARK(BM_Reference_DecodeScalars);
BENCHMARK(BM_Ours_EncodeBlob4K);
BENCHMARK(BM_Reference_EncodeBlob4K);
BENCHMARK(BM_Ours_EncodeSevenNumbers);
BENCHMARK(BM_Reference_EncodeSevenNumbers);
BENCHMARK(BM_Ours_DecodePropertyChange)->Arg(2500)->Arg(25000)->Arg(250000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference_DecodePropertyChange)->Arg(2500)->Arg(25000)->Arg(250000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_DecodeRegistryPropertiesChanged)->Arg(2500)->Arg(25000)->Arg(250000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference_DecodeRegistryPropertiesChanged)
    ->Arg(2500)
    ->Arg(25000)
    ->Arg(250000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_DecodeEmptyElements);
BENCHMARK(BM_Reference_DecodeEmptyElements);
BENCHMARK(BM_Ours_DecodeSmallElements);
BENCHMARK(BM_Reference_DecodeSmallElements);
BENCHMARK(BM_Bare_SmallElementsRecords);
BENCHMARK(BM_Ours_WriteVarints);
BENCHMARK(BM_Reference_WriteVarints);
BENCHMARK(BM_Ours_ReadVarints);
BENCHMARK(BM_Reference_ReadVarints);
BENCHMARK(BM_Paired_EncodeScalars)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Paired_EncodeBlob4K)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Paired_WriteVarints)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Paired_EncodeSevenNumbers)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Paired_WriteSevenNumbers)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Paired_DecodeSevenNumbers)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Paired_DecodeScalars)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Paired_DecodeBlob4K)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Paired_DecodePropertyUpdate)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
