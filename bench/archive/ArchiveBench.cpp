// Archiving and secure unarchiving of a device history the size the registry keeps: five
// devices of forty properties each, with a change entry per property.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "fuzz/archive/ArchiveSampleHistory.h"

namespace {

using namespace archive_sample;

// Both benchmarks build their history from these two sizes, 5 × 40 = 200 properties, so their
// figures describe the same data.
constexpr std::size_t kDevices = 5;
constexpr std::size_t kProperties = 40;

void BM_ArchiveDeviceHistory(benchmark::State& state) {
  auto history = makeSampleHistory(kDevices, kProperties);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto data = KeyedArchiver::archivedData(*history);
    // A failed archive ends the whole program, so no figure is reported for work that was not
    // done.
    if (!data.ok()) std::abort();
    bytes = data->size();
    benchmark::DoNotOptimize(data);
  }
  state.counters["archiveBytes"] = static_cast<double>(bytes);
  // Throughput counts archive bytes, not the size of the objects in memory; the unarchiving
  // benchmark does the same, which makes the two rates comparable.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ArchiveDeviceHistory);

void BM_UnarchiveDeviceHistory(benchmark::State& state) {
  // Archived once before the loop, so only decoding is timed.
  auto data = KeyedArchiver::archivedData(*makeSampleHistory(kDevices, kProperties));
  if (!data.ok()) std::abort();
  const ClassSet allowed = ClassSet::of<SampleHistory>();
  for (auto _ : state) {
    auto history = KeyedUnarchiver::unarchiveObject<SampleHistory>(*data, allowed);
    // ok() is tested first because the result is dereferenced next. The device count then catches
    // an archive that decodes but comes back incomplete.
    if (!history.ok() || (*history)->devices.size() != kDevices) std::abort();
    benchmark::DoNotOptimize(history);
  }
  state.counters["archiveBytes"] = static_cast<double>(data->size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data->size()));
}
BENCHMARK(BM_UnarchiveDeviceHistory);

}  // namespace

BENCHMARK_MAIN();
