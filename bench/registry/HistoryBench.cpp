// What one change costs the registry as its history grows: recording the diff, answering
// a client's catch-up (the diff since its last index) and encoding the history for its
// next save. The daemon trims the history to its kept window before every save, so none
// of these should grow with the number of changes ever made.
#include <benchmark/benchmark.h>

#include "daemons/registry/core/history/ZRHistoryStore.h"
#include "platform/registry/Registry.h"

namespace {

namespace reg = platform::registry;
using platform::Value;

std::shared_ptr<const reg::ZRDeviceCollectionDiff> rename(const platform::Uuid& id, std::int64_t n) {
  return reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
      {{id, reg::ZRDeviceDiffType::set(
                {{reg::ZRDevicePropertyName, reg::ZRDevicePropertyDiffType::set(Value("name " + std::to_string(n)))}})}});
}

// A history of `changes` changes to three records, kept as the daemon keeps it.
std::shared_ptr<reg::ZRDeviceCollectionHistory> grownHistory(std::int64_t changes, const quellind::ZRHistoryStore& store,
                                                             const std::vector<platform::Uuid>& ids) {
  auto history = reg::ZRDeviceCollectionHistory::create();
  for (std::int64_t i = 0; i < changes; ++i) {
    history->applyDiff(rename(ids[static_cast<std::size_t>(i) % ids.size()], i));
    if (i % 64 == 63) (void)store.encodeForSave(*history);
  }
  (void)store.encodeForSave(*history);
  return history;
}

void BM_ChangeCatchUpAndSaveEncoding(benchmark::State& state) {
  const quellind::ZRHistoryStore store("/nonexistent");
  const std::vector<platform::Uuid> ids = {platform::Uuid::random(), platform::Uuid::random(), platform::Uuid::random()};
  auto history = grownHistory(state.range(0), store, ids);
  std::int64_t n = state.range(0);
  std::size_t encoded = 0;
  for (auto _ : state) {
    history->applyDiff(rename(ids[0], n++));
    // A client a few changes behind asks for what it missed.
    auto base = (*history)[history->nextIndex() - 5];
    auto diff = reg::ZRMutableDeviceCollection::diffFrom(base ? base->state().get() : nullptr,
                                                         *history->deviceCollection());
    benchmark::DoNotOptimize(diff);
    auto bytes = store.encodeForSave(*history);
    encoded = bytes ? bytes->size() : 0;
  }
  state.counters["entries_kept"] = static_cast<double>(history->entryCount());
  state.counters["working_set"] = static_cast<double>(history->workingSetSize());
  state.counters["saved_bytes"] = static_cast<double>(encoded);
}
BENCHMARK(BM_ChangeCatchUpAndSaveEncoding)->Arg(250)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
