// A voicemail client's first look through cubrand: a new connection to the voicemail
// service (cubrand's first request starts it once), its initial state with the
// capabilities' keyed archive and the list of 500 messages read from the store, decoded on
// the client's side. Beside it the baseline does the same essential work plainly in the same
// run: a new connection to the echo server on the same bus, one typed round trip of the same
// bytes (the archive and the 500 dictionaries), the archive decoded, and the plain SQLite
// read of the same rows. The goal: cubrand's road costs at most 1.5 times the baseline's
// (compare the medians; run with --benchmark_repetitions=10
// --benchmark_enable_random_interleaving=true for paired rounds).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>

#include "../ipc/EchoService.h"
#include "../common/WorldBench.h"
#include "platform/base/Files.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/telephony/VMAudio.h"
#include "platform/telephony/VMServerHLN.h"
#include "platform/telephony/VMVoicemailCapabilities.h"
#include "platform/telephony/VMVoicemailStore.h"

namespace {

namespace tel = platform::telephony;
namespace ipc = platform::ipc;
constexpr int kMessages = 500;

struct World {
  std::filesystem::path folder;
  platform::Data capabilities;
  platform::Array messages;  // as cubrand sends them

  bool start() {
    folder = platform::files::devicePath(tel::kVMVoicemailFolder);
    auto store = tel::VMVoicemailStore::open(folder);
    if (!store.ok()) return false;
    const auto audio = *tel::VMEncodeAMR(tel::VMTone(440, 0.2));
    for (int i = 0; i < kMessages; ++i) {
      tel::VMVoicemail m;
      m.remoteUID = "vm-" + std::to_string(i);
      m.sender = "20155501" + std::to_string(10 + i % 90);
      m.date = 1.8e9 + i;
      m.transcript = "a message left at the harbour office, number " + std::to_string(i);
      if (!(*store)->addMessage(m, audio).ok()) return false;
    }
    auto all = (*store)->messages();
    if (!all.ok()) return false;
    for (const auto& m : *all) messages.push_back(platform::Value(m.dictionary()));
    capabilities = *tel::VMVoicemailCapabilities(true, true, false, 0, 180, 4, 15, true).archived();
    return true;
  }
};

World* gWorld = nullptr;

void BM_FirstLookThroughCubrand(benchmark::State& state) {
  for (auto _ : state) {
    auto connection = ipc::Connection::create(tel::kVMServiceName);
    ipc::Client<tel::VMServerHLNInterface> client(connection);
    connection->resume();
    auto initial = client.call(tel::VMServerHLNInterface::kRequestInitialState);
    if (!initial.ok() || std::get<1>(*initial).size() != kMessages) {
      state.SkipWithError(initial.ok() ? "cubrand listed another number of messages" : initial.error().description().c_str());
      return;
    }
    // The capabilities are read with the answer: one that did not decode refused it.
    benchmark::DoNotOptimize(std::get<0>(*initial));
    connection->invalidate();
  }
}
BENCHMARK(BM_FirstLookThroughCubrand)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BareRoundTripAndSQLiteRead(benchmark::State& state) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((gWorld->folder / "voicemail.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    state.SkipWithError("the store does not open");
    return;
  }
  const platform::Value payload(platform::Array{platform::Value(gWorld->capabilities), platform::Value(gWorld->messages),
                                                platform::Value(true), platform::Value(true), platform::Value(false)});
  for (auto _ : state) {
    auto connection = ipc::Connection::create(bench::kEchoServiceName);
    ipc::Client<bench::EchoService> echo(connection);
    connection->resume();
    // The rows as cubrand reads them.
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, remote_uid, sender, date, duration, flags, transcript FROM messages ORDER BY date DESC, id DESC",
                       -1, &q, nullptr);
    int rows = 0;
    while (sqlite3_step(q) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(q, 1));
      benchmark::DoNotOptimize(sqlite3_column_text(q, 6));
      ++rows;
    }
    sqlite3_finalize(q);
    auto echoed = echo.call(bench::EchoService::kEcho, payload);
    if (!echoed.ok() || rows != kMessages) {
      state.SkipWithError("the baseline's round trip or read failed");
      break;
    }
    auto caps = tel::VMVoicemailCapabilities::unarchived(*echoed->at(0).asData());
    benchmark::DoNotOptimize(caps);
    connection->invalidate();
  }
  sqlite3_close(db);
}
BENCHMARK(BM_BareRoundTripAndSQLiteRead)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return bench::runBenchmarksInWorld(argc, argv, gWorld); }
