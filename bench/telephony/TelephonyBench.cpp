// One call through the phone's call service, from the dial request to the notice that its
// history row is on disk: Call on Dralven's keypad (the dialer's request, the "tel:" open),
// the dial over the bus, telephonyd recording the call in progress, carrier-sim answering
// and ending it on the loopback socket, the history row in SQLite (WAL, synchronous=FULL)
// and the notice through the notification service. Beside it the baseline does the same
// essential work plainly in the same run: one bus round trip (the echo server), the same
// exchange with carrier-sim on a loopback socket of its own (DIAL, then the network's
// ANSWERED and ENDED), one SQLite insert with the same settings and one notice posted and
// heard. The goal: the keypad's road costs at most 1.5 times the baseline's (compare the
// medians; run with --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
// for paired rounds). A third row dials the same URL from the call center's client
// directly, without the application: what of the road is the service's.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "../ipc/EchoService.h"
#include "../common/WorldBench.h"
#include "platform/base/Files.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/notify/Notify.h"
#include "platform/telephony/CHCallHistory.h"
#include "platform/telephony/TUCallCenter.h"
#include "platform/testing/ChildProcess.h"
#include "platform/ui/testing/Driver.h"
#include "apps/Dralven/app/DralvenApplication.h"
#include "apps/Dralven/keypad/DialerController.h"

namespace {

namespace tel = platform::telephony;
namespace notify = platform::notify;

constexpr const char* kBaselineNotice = "com.orvek.bench.telephony.RowWritten";

// Counts the notices of one name.
struct Notices {
  std::mutex m;
  std::uint64_t count = 0;
  void heard() {
    std::lock_guard g(m);
    ++count;
  }
  std::uint64_t now() {
    std::lock_guard g(m);
    return count;
  }
};

struct World {
  platform::testing::ChildProcess carrier;
  std::shared_ptr<tel::TUCallCenter> center;
  std::unique_ptr<platform::ui::testing::AppDriver> driver;
  std::shared_ptr<platform::ipc::Connection> echoConnection;
  platform::ipc::Client<bench::EchoService> echo;
  std::shared_ptr<platform::dispatch::Queue> queue = platform::dispatch::Queue::serial("bench.telephony");
  Notices history, baseline;
  int network = -1;
  sqlite3* db = nullptr;
  std::string buffer;

  bool start() {
    if (!carrier.start({CARRIER_SIM_PATH, "--configure"})) return false;
    std::string address = carrier.readyField("address");
    // The network answers at once and ends each call a moment after.
    const std::string ctl = std::string(CARRIER_SIM_PATH) + " ctl answer after 0 >/dev/null && " + CARRIER_SIM_PATH +
                            " ctl end-after 0.0005 >/dev/null";
    if (std::system(ctl.c_str()) != 0) return false;
    if (!notify::registerDispatch(tel::kCHRecentCallsChangedNotification, queue, [this](notify::Token) { history.heard(); }).ok())
      return false;
    if (!notify::registerDispatch(kBaselineNotice, queue, [this](notify::Token) { baseline.heard(); }).ok()) return false;
    center = tel::TUCallCenter::create();
    // Dralven on its keypad with the number typed: Call dials it again at each round.
    driver = std::make_unique<platform::ui::testing::AppDriver>();
    dralven::DralvenApplication::registerClass();
    driver->launch(dralven::kDralvenApplicationClass, dralven::kDralvenApplicationClass);
    driver->finishTransitions();
    for (char k : std::string("5550100142"))
      if (!driver->tap(std::string("id:key.") + k)) return false;
    echoConnection = platform::ipc::Connection::create(bench::kEchoServiceName);
    echo = platform::ipc::Client<bench::EchoService>(echoConnection);
    echoConnection->resume();
    // The baseline's own loopback connection to the same network.
    const auto colon = address.rfind(':');
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
    ::inet_pton(AF_INET, address.substr(0, colon).c_str(), &where.sin_addr);
    network = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(network, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) return false;
    int one = 1;
    ::setsockopt(network, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const auto path = platform::files::devicePath("/var/mobile/Library/Bench/baseline.sqlite");
    (void)platform::files::createDirectory(path.parent_path(), platform::files::Intermediates::Create);
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; CREATE TABLE calls (id INTEGER PRIMARY KEY, "
                     "unique_id TEXT UNIQUE, caller_id TEXT, duration REAL)", nullptr, nullptr, nullptr);
    return true;
  }

  bool readLine(std::string& line) {
    char chunk[512];
    for (;;) {
      if (auto nl = buffer.find('\n'); nl != std::string::npos) {
        line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        return true;
      }
      const ssize_t n = ::recv(network, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }
};

World* gWorld = nullptr;

// With the application in the process its main queue carries the bus's and the notices'
// replies: every row turns it alike while it waits, at the same pace.
bool turnUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    gWorld->driver->runUntilIdle();
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

bool heardBeyond(Notices& notices, std::uint64_t seen) {
  return turnUntil([&] { return notices.now() > seen; });
}

void BM_CallFromTheKeypad(benchmark::State& state) {
  auto& d = *gWorld->driver;
  for (auto _ : state) {
    const std::uint64_t seen = gWorld->history.now();
    if (!d.tap("id:call")) {
      state.SkipWithError("the keypad has no Call button");
      return;
    }
    if (!heardBeyond(gWorld->history, seen)) {
      state.SkipWithError("no history notice within 10 s");
      return;
    }
  }
  d.runUntilIdle();
}
BENCHMARK(BM_CallFromTheKeypad)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_CallThroughTelephonyd(benchmark::State& state) {
  for (auto _ : state) {
    const std::uint64_t seen = gWorld->history.now();
    gWorld->center->dialURL("tel:5550100142", [](platform::Result<std::int64_t>) {});
    if (!heardBeyond(gWorld->history, seen)) {
      state.SkipWithError("no history notice within 10 s");
      return;
    }
  }
}
BENCHMARK(BM_CallThroughTelephonyd)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BareRoundTripsSQLiteAndNotice(benchmark::State& state) {
  sqlite3_stmt* put = nullptr;
  sqlite3_prepare_v2(gWorld->db, "INSERT INTO calls (unique_id, caller_id, duration) VALUES (?, ?, ?)", -1, &put, nullptr);
  std::int64_t n = 0;
  for (auto _ : state) {
    auto echoed = gWorld->echo.call(bench::EchoService::kEcho, platform::Value(std::string("tel:5550100142")));
    if (!echoed.ok()) {
      state.SkipWithError(echoed.error().description().c_str());
      break;
    }
    const std::string id = platform::Uuid::random().string();
    const std::string dial = "DIAL " + id + " 5550100142\n";
    (void)!::send(gWorld->network, dial.data(), dial.size(), MSG_NOSIGNAL);
    std::string line;
    int heard = 0;
    while (heard < 2 && gWorld->readLine(line))
      if (line.find(id) != std::string::npos) ++heard;
    if (heard < 2) {
      state.SkipWithError("the network did not answer and end the call");
      break;
    }
    sqlite3_reset(put);
    sqlite3_bind_text(put, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(put, 2, "5550100142", -1, SQLITE_STATIC);
    sqlite3_bind_double(put, 3, static_cast<double>(++n));
    if (sqlite3_step(put) != SQLITE_DONE) {
      state.SkipWithError("the baseline's insert failed");
      break;
    }
    const std::uint64_t seen = gWorld->baseline.now();
    notify::post(kBaselineNotice);
    if (!heardBeyond(gWorld->baseline, seen)) {
      state.SkipWithError("no baseline notice within 10 s");
      break;
    }
  }
  sqlite3_finalize(put);
}
BENCHMARK(BM_BareRoundTripsSQLiteAndNotice)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::runBenchmarksInWorld(argc, argv, gWorld, [](World& world) {
    world.driver.reset();
    world.center.reset();
    ::close(world.network);
    sqlite3_close(world.db);
    world.carrier.stop();
  });
}
