// Encode and decode of a paired-device record in both property list formats, and JSON
// for comparison (without the data blobs and dates JSON cannot carry).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "platform/base/Json.h"
#include "platform/base/PropertyList.h"

namespace {

using namespace platform;

Data blob(std::size_t size, std::uint8_t seed) {
  Data d(size);
  // The sum is taken in std::size_t and cut to its low eight bits, so it wraps: with seed 7 the
  // bytes run 7, 38, 69, and index 9 gives 286, stored as 30. Since 31 is odd, 256 bytes pass
  // before the pattern repeats, and each run encodes identical data.
  for (std::size_t i = 0; i < size; ++i) d[i] = static_cast<std::uint8_t>(seed + i * 31);
  return d;
}

// About thirty keys, the shape a device registry keeps per paired device.
Value deviceRecord(bool withBinaryTypes) {
  Dictionary d;
  d.set("pairingID", "6F1C2B8E-3A4D-4F5E-9B7C-0D1E2F3A4B5C");
  d.set("name", "Wrist of the bench");
  d.set("productType", "Wrist7,3");
  d.set("modelNumber", "MKUQ3");
  d.set("serialNumber", "FH7XK2LMQ1");
  d.set("systemVersion", "10.1.1");
  d.set("systemBuildVersion", "21S71");
  d.set("hardwareRevision", 3);
  d.set("chipID", 0x8301);
  d.set("boardID", 0x1A);
  d.set("isPaired", true);
  d.set("isActive", true);
  d.set("isArchived", false);
  d.set("isCellularEnabled", true);
  d.set("batteryLevel", 0.83);
  // The cast comes before the shift because 32 << 30 is 34,359,738,368, too large for a 32-bit
  // int.
  d.set("storageCapacity", static_cast<std::uint64_t>(32) << 30);
  d.set("storageAvailable", static_cast<std::uint64_t>(19) << 30);
  d.set("screenWidth", 396);
  d.set("screenHeight", 484);
  d.set("screenScale", 2.0);
  d.set("regionCode", "LL/A");
  d.set("localIdentifier", 1720354);
  d.set("compatibilityIndex", 9);
  Array capabilities;
  for (const char* c : {"health", "ecg", "spo2", "fall-detection", "esim", "always-on", "nfc", "uwb"})
    capabilities.push_back(c);
  d.set("capabilities", std::move(capabilities));
  Array syncStates;
  for (int i = 0; i < 12; ++i) {
    // Entry 4, for example, gets version 13, needsReset true and pendingChanges 4, 5, 6;
    // needsReset holds for entries 0, 4 and 8.
    Dictionary s{{"service", "com.example.sync." + std::to_string(i)},
                 {"version", i * 3 + 1},
                 {"needsReset", i % 4 == 0},
                 {"pendingChanges", Array{i, i + 1, i + 2}}};
    // Set apart from the initializer list so that the JSON variant can leave the date out; entries
    // lie 3600 apart.
    if (withBinaryTypes) s.set("lastSync", Value(Date{789000000.0 + i * 3600}));
    syncStates.push_back(Value(std::move(s)));
  }
  d.set("syncStates", std::move(syncStates));
  d.set("migrationHistory", Array{Dictionary{{"from", "9.6"}, {"to", "10.0"}, {"ok", true}},
                                  Dictionary{{"from", "10.0"}, {"to", "10.1.1"}, {"ok", true}}});
  d.set("bluetoothAddress", "A4:83:E7:12:9F:0C");
  d.set("wifiAddress", "A4:83:E7:12:9F:0D");
  // The three blobs total 5328 bytes, which the XML format has to carry as base64 text, about a
  // third larger.
  if (withBinaryTypes) {
    d.set("pairedDate", Value(Date{789012345.0}));
    d.set("lastSeenDate", Value(Date{790000000.5}));
    d.set("pairingKey", Value(blob(32, 7)));
    d.set("certificate", Value(blob(1200, 11)));
    d.set("thumbnail", Value(blob(4096, 13)));
  }
  return Value(std::move(d));
}

void encodeBench(benchmark::State& state, plist::Format format) {
  // Built once ahead of the loop, so that only encoding is timed.
  const Value record = deviceRecord(true);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = plist::encode(record, format);
    // A failed encode stops the whole run, as timing an error path would give a meaningless
    // figure.
    if (!out.ok()) std::abort();
    bytes = out->size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  // Throughput counts encoded output, whose size depends on the format, so compare formats by time
  // per iteration instead.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void decodeBench(benchmark::State& state, plist::Format format) {
  const auto encoded = plist::encode(deviceRecord(true), format);
  if (!encoded.ok()) std::abort();
  for (auto _ : state) {
    // No format is passed, so decode has to recognise it from the bytes. The decoded tree is also
    // destroyed within each timed iteration.
    auto value = plist::decode(*encoded);
    if (!value.ok()) std::abort();
    benchmark::DoNotOptimize(value);
  }
  state.counters["bytes"] = static_cast<double>(encoded->size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * encoded->size()));
}

void BM_PlistEncodeXml(benchmark::State& state) { encodeBench(state, plist::Format::Xml); }
void BM_PlistEncodeBinary(benchmark::State& state) { encodeBench(state, plist::Format::Binary); }
void BM_PlistDecodeXml(benchmark::State& state) { decodeBench(state, plist::Format::Xml); }
void BM_PlistDecodeBinary(benchmark::State& state) { decodeBench(state, plist::Format::Binary); }

void BM_JsonEncode(benchmark::State& state) {
  // This record lacks the blobs and all 14 dates, so its times cover less work than the property
  // list ones.
  const Value record = deviceRecord(false);
  for (auto _ : state) {
    auto out = json::encode(record);
    if (!out.ok()) std::abort();
    benchmark::DoNotOptimize(out);
  }
}

void BM_JsonDecode(benchmark::State& state) {
  const auto text = json::encode(deviceRecord(false));
  if (!text.ok()) std::abort();
  for (auto _ : state) {
    auto value = json::decode(*text);
    if (!value.ok()) std::abort();
    benchmark::DoNotOptimize(value);
  }
  state.counters["bytes"] = static_cast<double>(text->size());
}

BENCHMARK(BM_PlistEncodeXml);
BENCHMARK(BM_PlistEncodeBinary);
BENCHMARK(BM_PlistDecodeXml);
BENCHMARK(BM_PlistDecodeBinary);
BENCHMARK(BM_JsonEncode);
BENCHMARK(BM_JsonDecode);

}  // namespace

// Stands outside the unnamed namespace because it defines main, which must be global.
BENCHMARK_MAIN();
