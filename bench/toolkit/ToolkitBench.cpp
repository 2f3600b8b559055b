// 100,000 inserts through the toolkit's key-value store beside the same inserts as bare
// SQLite prepared statements: the same table, the same SQL, one transaction, WAL, a file
// on disk. Both run in every iteration, in alternating order, so the ratio compares runs
// on the same machine at the same moment. "ratio" is the toolkit's rate over the bare
// rate (1.0: no cost at all); the toolkit's goal is at least 0.9.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "shared/toolkit/ZDTSQFile.h"
#include "shared/toolkit/ZDTSQKeyValueStore.h"

namespace {

namespace fs = std::filesystem;
constexpr int kInserts = 100'000;

std::string keyFor(int i) { return "event-" + std::to_string(i); }

double throughToolkit(const fs::path& path) {
  auto file = toolkit::ZDTSQFile::open(path.string());
  auto store = std::make_shared<toolkit::ZDTSQKeyValueStore>("kv");
  file->addSchema(store);
  auto start = std::chrono::steady_clock::now();
  file->inTransaction([&] {
    for (int i = 0; i < kInserts; ++i) store->setInteger(i, keyFor(i));
  });
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double bare(const fs::path& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  sqlite3_exec(db, "pragma journal_mode=wal", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "create table if not exists kv (key text unique, value text)", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "insert or replace into kv (key, value) values (?, ?)", -1, &insert, nullptr);
  auto start = std::chrono::steady_clock::now();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int i = 0; i < kInserts; ++i) {
    std::string key = keyFor(i);
    sqlite3_bind_text64(insert, 1, key.data(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    sqlite3_bind_int64(insert, 2, i);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
    sqlite3_clear_bindings(insert);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sqlite3_finalize(insert);
  sqlite3_close_v2(db);
  return seconds;
}

void BM_HundredThousandInserts(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "toolkit-bench-XXXXXX").string();
  fs::path folder = mkdtemp(pattern.data());
  double toolkitTotal = 0;
  double bareTotal = 0;
  int round = 0;
  for (auto _ : state) {
    fs::path a = folder / ("toolkit-" + std::to_string(round) + ".db");
    fs::path b = folder / ("bare-" + std::to_string(round) + ".db");
    double toolkitSeconds = 0;
    double bareSeconds = 0;
    if (round % 2 == 0) {
      toolkitSeconds = throughToolkit(a);
      bareSeconds = bare(b);
    } else {
      bareSeconds = bare(b);
      toolkitSeconds = throughToolkit(a);
    }
    ++round;
    toolkitTotal += toolkitSeconds;
    bareTotal += bareSeconds;
    state.SetIterationTime(toolkitSeconds);
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
  }
  fs::remove_all(folder);
  state.SetItemsProcessed(state.iterations() * kInserts);
  state.counters["toolkit_s"] = toolkitTotal / static_cast<double>(round);
  state.counters["bare_s"] = bareTotal / static_cast<double>(round);
  state.counters["ratio"] = bareTotal / toolkitTotal;
}
BENCHMARK(BM_HundredThousandInserts)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
