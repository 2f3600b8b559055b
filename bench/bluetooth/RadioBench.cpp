// Throughput of the simulated radio: a 1 MiB characteristic write with response, and a
// 16 MiB transfer over a scalable pipe in messages of 64 KiB or 1 MiB, between a phone and
// a wrist device on an in-process radio; beside them the same bytes over a bare Unix
// socket pair (written in 64 KiB pieces by one thread, read by a reader thread that stays
// for the run), the figure the radio is measured against. The write's ratio_to_bare_pair
// compares the two in one run. Each pipe message crosses four queues, so small messages
// pay for the hand-overs.
//
// BM_RadioSimWrite1MiBPaired is the goal's figure: the same write as the daemons make it,
// from this process through radio-sim on a private bus to a wrist device in a process of
// its own (this program again, run with --wrist-on-bus), beside a bare socket pair between
// two processes moving the same megabyte in 64 KiB writes, the reader answering one byte
// when it has it all (as the write's response does). The rate as a share of the bare
// pair's is the median of 21 paired rounds, printed with its spread; the goal is at least 0.5.
// A round times four writes one after the other, each issued from the phone's queue when
// the one before is answered, as a daemon writing a run of values does, and the bench's
// thread waits once for the four: the bare pair's writer, likewise, does everything on one
// thread, so neither side pays a hand-off to and from the timing thread for each write.
//
// BM_RadioSimSmallWriteFloorPaired: the write's hops alone, with no bulk bytes: a 512-byte
// write with response through radio-sim to the same wrist process (the request, its way on to
// the wrist, the wrist's response and the answer, each on the client's own socket to
// radio-sim past the bus daemon), beside the same bare pair of a megabyte. Its ratio is the
// most the megabyte's write could reach on this road even if its bytes cost nothing.
//
// BM_PlainSdBus1MiBPaired / BM_PlainDirectSdBus1MiBPaired: the essential step of that write,
// bare. The megabyte crosses the bus twice (this process to radio-sim, radio-sim to the wrist),
// so each round sends two plain sd-bus calls carrying it as a byte array to another process
// (ipc_bench_plain_server, answering one byte), through the bus daemon as the radio's line
// goes, or on a socket of their own past it, beside the same bare socket pair: the most a
// write over sd-bus could reach of the goal.
//
// BM_BytesBesideTheBusFloorPaired: what the write's bytes cost on their way beside the bus
// daemon, with no hop at all, as the write made it while radio-sim sent the bytes on in a
// file of its own: each round makes a sealed file of the megabyte and reads it back into
// fresh memory, twice, beside the same bare socket pair (whose pages are warm from round to
// round).
//
// BM_OneSealedFileFloorPaired: the bytes' cost on the sealed-file road with radio-sim
// handing the wrist the very file it came in: the megabyte written once into a sealed file
// and read by the receiver into fresh memory, beside the same bare pair.
//
// BM_OneStreamFloorPaired: the bytes' cost as the write now makes it, through a socket pair
// beside the bus: the phone streams the megabyte and radio-sim hands the stream on to the
// wrist unread, so each round moves it once through a socket pair of its own (a writer
// thread, the reader into fresh memory), beside the same bare pair. With the write's hops
// (BM_RadioSimSmallWriteFloorPaired) this is the write's essential work. The phone writes the
// bytes while its request makes the hops, but the wrist reads them only once the request has
// come through, so the write costs at least the hops and the wrist's read one after the other.
//
// BM_RadioSimHopsThenBytesFloorPaired: those two one after the other in each round, the hops
// and then the megabyte once through its own pair: the write's essential work with nothing of
// it overlapping (the write itself overlaps the phone's part of the bytes with the hops).
#include <benchmark/benchmark.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../common/PairedRounds.h"
#include "../common/PlainEcho.h"

#include "platform/bluetooth/CentralManager.h"
#include "platform/bluetooth/PairingAgent.h"
#include "platform/bluetooth/PeripheralManager.h"
#include "platform/bluetooth/ScalablePipeManager.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/Descriptor.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/testing/ChildProcess.h"

namespace {

using namespace platform;
using namespace platform::bluetooth;

constexpr std::size_t kWriteBytes = 1 << 20;
constexpr std::size_t kPipeBytes = 16 << 20;
constexpr std::size_t kChunk = 64 << 10;
constexpr double kWait = 30.0;

const Uuid kService = *Uuid::parse("9AA4730F-B25C-4CC3-B821-C931559FC196");
const Uuid kCharacteristic = *Uuid::parse("1F9636E6-CA97-4C30-BC5F-C477D6A6CF32");

// The wrist's side: takes every write, counts the pipe's bytes.
class Wrist : public SJPeripheralManagerDelegate, public SJScalablePipeManagerDelegate {
 public:
  void peripheralManagerDidUpdateState(SJPeripheralManager& m) override {
    if (m.state() == SJManagerState::PoweredOn) ready.signal();
  }
  void peripheralManagerDidAddService(SJPeripheralManager&, const std::shared_ptr<SJService>&,
                                      const std::optional<Error>&) override {
    ready.signal();
  }
  void peripheralManagerDidStartAdvertising(SJPeripheralManager&, const std::optional<Error>&) override {
    ready.signal();
  }
  void peripheralManagerDidReceiveWriteRequests(SJPeripheralManager& m,
                                                const std::vector<std::shared_ptr<SJATTRequest>>& requests) override {
    m.respondToRequest(requests.front(), kSJATTSuccess);
  }
  void scalablePipeManagerDidUpdateState(SJScalablePipeManager& m) override {
    if (m.state() == SJManagerState::PoweredOn) ready.signal();
  }
  void scalablePipeManagerDidRegisterEndpoint(SJScalablePipeManager&, const std::string&,
                                              const std::optional<Error>&) override {
    ready.signal();
  }
  void scalablePipeManagerPipeDidConnect(SJScalablePipeManager&, const std::shared_ptr<SJPipe>& p) override {
    pipe = p;
    p->setDataHandler([this](const Data& data) {
      if ((received += data.size()) >= expected) done.signal();
    });
    ready.signal();
  }
  dispatch::Semaphore ready, done;
  std::shared_ptr<SJPipe> pipe;
  std::size_t received = 0;
  std::size_t expected = 0;
};

// The phone's side: finds and connects the wrist, writes, sends on the pipe.
class Phone : public SJCentralManagerDelegate, public SJPeripheralDelegate, public SJScalablePipeManagerDelegate {
 public:
  void centralManagerDidUpdateState(SJCentralManager& m) override {
    if (m.state() == SJManagerState::PoweredOn) ready.signal();
  }
  void centralManagerDidDiscoverPeripheral(SJCentralManager&, const std::shared_ptr<SJPeripheral>& p, const Dictionary&,
                                           std::int64_t) override {
    if (peripheral) return;
    peripheral = p;
    ready.signal();
  }
  void centralManagerDidConnectPeripheral(SJCentralManager&, const std::shared_ptr<SJPeripheral>&) override {
    ready.signal();
  }
  void peripheralDidDiscoverServices(const std::shared_ptr<SJPeripheral>&, const std::optional<Error>&) override {
    ready.signal();
  }
  void peripheralDidDiscoverCharacteristicsForService(const std::shared_ptr<SJPeripheral>&,
                                                      const std::shared_ptr<SJService>& s,
                                                      const std::optional<Error>&) override {
    characteristic = s->characteristicWithUuid(kCharacteristic);
    ready.signal();
  }
  void peripheralDidWriteValueForCharacteristic(const std::shared_ptr<SJPeripheral>& p,
                                                const std::shared_ptr<SJCharacteristic>& c,
                                                const std::optional<Error>& e) override {
    failed = failed || e.has_value();
    // A run of writes goes on from the answer to the one before, as a daemon writing a run
    // of values issues the next from its queue; a failed write ends the run.
    if (!failed && chained > 1) {
      --chained;
      return p->writeValue(*chainedValue, c, SJWriteType::WithResponse);
    }
    chained = 0;
    written.signal();
  }
  void scalablePipeManagerDidUpdateState(SJScalablePipeManager& m) override {
    if (m.state() == SJManagerState::PoweredOn) ready.signal();
  }
  void scalablePipeManagerDidRegisterEndpoint(SJScalablePipeManager&, const std::string&,
                                              const std::optional<Error>&) override {
    ready.signal();
  }
  void scalablePipeManagerPipeDidConnect(SJScalablePipeManager&, const std::shared_ptr<SJPipe>& p) override {
    pipe = p;
    ready.signal();
  }
  dispatch::Semaphore ready, written;
  std::shared_ptr<SJPeripheral> peripheral;
  std::shared_ptr<SJCharacteristic> characteristic;
  std::shared_ptr<SJPipe> pipe;
  bool failed = false;
  // The writes of a run still to answer, and their value; touched on the phone's queue only.
  int chained = 0;
  const Data* chainedValue = nullptr;
};

// A phone and a wrist on one in-process radio, connected, bonded and with a pipe.
struct Pair {
  std::shared_ptr<dispatch::Queue> phoneQueue = dispatch::Queue::serial("bench.phone");
  std::shared_ptr<dispatch::Queue> wristQueue = dispatch::Queue::serial("bench.wrist");
  std::shared_ptr<InProcessRadio> radio = InProcessRadio::create();
  std::shared_ptr<Host> phoneHost = Host::create(radio, "phone");
  std::shared_ptr<Host> wristHost = Host::create(radio, "wrist");
  std::shared_ptr<Phone> phone = std::make_shared<Phone>();
  std::shared_ptr<Wrist> wrist = std::make_shared<Wrist>();
  std::shared_ptr<SJPeripheralManager> peripheralManager;
  std::shared_ptr<SJCentralManager> central;
  std::shared_ptr<SJScalablePipeManager> phonePipes, wristPipes;
  bool ok = false;

  bool step(dispatch::Semaphore& s) { return s.wait(kWait); }

  Pair() {
    wristQueue->sync([&] { peripheralManager = SJPeripheralManager::create(wrist, wristQueue, wristHost); });
    if (!step(wrist->ready)) return;
    wristQueue->sync([&] {
      auto service = SJService::create(kService, true);
      service->setCharacteristics(
          {SJCharacteristic::create(kCharacteristic, kSJPropertyWrite, std::nullopt, kSJPermissionWriteable)});
      peripheralManager->addService(service);
    });
    if (!step(wrist->ready)) return;
    wristQueue->sync([&] {
      peripheralManager->startAdvertising({{kSJAdvertisementDataServiceUUIDsKey, Value(Array{Value(kService)})}});
    });
    if (!step(wrist->ready)) return;
    phoneQueue->sync([&] { central = SJCentralManager::create(phone, phoneQueue, phoneHost); });
    if (!step(phone->ready)) return;
    phoneQueue->sync([&] { central->scanForPeripheralsWithServices(std::vector<Uuid>{kService}); });
    if (!step(phone->ready)) return;
    phoneQueue->sync([&] {
      central->stopScan();
      phone->peripheral->setDelegate(phone);
      central->connectPeripheral(phone->peripheral);
    });
    if (!step(phone->ready)) return;
    phoneQueue->sync([&] { phone->peripheral->discoverServices(std::vector<Uuid>{kService}); });
    if (!step(phone->ready)) return;
    phoneQueue->sync([&] { phone->peripheral->discoverCharacteristics(std::nullopt, phone->peripheral->services()[0]); });
    if (!step(phone->ready) || !phone->characteristic) return;

    // Pipes run between bonded devices: bond with keys both sides answer for themselves.
    phoneQueue->sync([&] { phonePipes = SJScalablePipeManager::create(phone, phoneQueue, phoneHost); });
    wristQueue->sync([&] { wristPipes = SJScalablePipeManager::create(wrist, wristQueue, wristHost); });
    if (!step(phone->ready) || !step(wrist->ready)) return;
    phoneQueue->sync([&] { phonePipes->registerEndpoint("bench", 1, 1); });
    wristQueue->sync([&] { wristPipes->registerEndpoint("bench", 0, 1); });
    if (!step(phone->ready) || !step(wrist->ready)) return;
    const Data key = dataFromString("0123456789abcdef");
    wristQueue->sync([&] {
      peripheralManager->sharedPairingAgent()->setOOBPairingEnabled(
          std::make_shared<SJPeer>(phoneHost->identifier(), "phone"), true, key);
    });
    phoneQueue->sync([&] {
      auto agent = central->sharedPairingAgent();
      agent->setOOBPairingEnabled(phone->peripheral, true, key);
      agent->pairPeer(phone->peripheral);
    });
    if (!step(phone->ready) || !step(wrist->ready)) return;
    ok = phone->pipe && wrist->pipe;
  }
};

Pair& pair() {
  static Pair* instance = new Pair();  // lives to the end of the process
  return *instance;
}

// A bare Unix socket pair with its reader thread, kept across rounds as a link's would
// be: one round writes `total` bytes in 64 KiB writes and ends when the reader has them.
class BareSocketPair {
 public:
  BareSocketPair() {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) return;
    reader_ = std::thread([this] {
      std::vector<std::uint8_t> buffer(kChunk);
      for (;;) {
        ssize_t n = ::read(fds_[1], buffer.data(), buffer.size());
        if (n <= 0) return;
        if (received_.fetch_sub(static_cast<std::size_t>(n)) == static_cast<std::size_t>(n)) arrived_.signal();
      }
    });
  }
  ~BareSocketPair() {
    if (!reader_.joinable()) return;
    ::shutdown(fds_[0], SHUT_RDWR);
    reader_.join();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  BareSocketPair(const BareSocketPair&) = delete;
  BareSocketPair& operator=(const BareSocketPair&) = delete;

  // Seconds for one round; negative when there is no pair or the bytes did not arrive.
  double round(std::size_t total) {
    if (!reader_.joinable()) return -1;
    auto start = std::chrono::steady_clock::now();
    received_ = total;
    for (std::size_t sent = 0; sent < total;) {
      ssize_t n = ::write(fds_[0], chunk_.data(), std::min(chunk_.size(), total - sent));
      if (n <= 0) return -1;
      sent += static_cast<std::size_t>(n);
    }
    if (!arrived_.wait(kWait)) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

 private:
  int fds_[2] = {-1, -1};
  const Data chunk_ = Data(kChunk, 0x3C);
  std::atomic<std::size_t> received_{0};
  dispatch::Semaphore arrived_;
  std::thread reader_;
};

// The machine is shared, so each round of the write is followed by a round of the same
// megabyte through a bare socket pair, and ratio_to_bare_pair compares their medians
// within one run (the goal: at least 0.5); a busy spell then falls on both alike.
void BM_RadioCharacteristicWrite1MiB(benchmark::State& state) {
  auto& p = pair();
  if (!p.ok) return state.SkipWithError("the radio pair did not come up");
  const Data value(kWriteBytes, 0x5A);
  BareSocketPair bare;
  std::vector<double> writes, bares;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    p.phoneQueue->async([&] { p.phone->peripheral->writeValue(value, p.phone->characteristic, SJWriteType::WithResponse); });
    if (!p.phone->written.wait(kWait) || p.phone->failed) return state.SkipWithError("the write failed");
    writes.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.SetIterationTime(writes.back());
    double seconds = bare.round(kWriteBytes);
    if (seconds < 0) return state.SkipWithError("no socket pair");
    bares.push_back(seconds);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kWriteBytes));
  if (writes.empty()) return;
  auto median = [](std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  state.counters["ratio_to_bare_pair"] = median(bares) / median(writes);
}
BENCHMARK(BM_RadioCharacteristicWrite1MiB)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RadioPipe16MiB(benchmark::State& state) {
  auto& p = pair();
  if (!p.ok) return state.SkipWithError("the radio pair did not come up");
  // The sending block runs on the phone's queue and may still be in its loop when the
  // wrist has counted the last byte, so it shares the message instead of borrowing it, and
  // each round waits for it to finish before the next round or the return.
  auto message = std::make_shared<const Data>(static_cast<std::size_t>(state.range(0)), 0xA5);
  for (auto _ : state) {
    p.wristQueue->sync([&] {
      p.wrist->received = 0;
      p.wrist->expected = kPipeBytes;
    });
    p.phoneQueue->async([pipe = p.phone->pipe, message] {
      for (std::size_t sent = 0; sent < kPipeBytes; sent += message->size()) pipe->send(*message);
    });
    bool arrived = p.wrist->done.wait(kWait);
    p.phoneQueue->sync([] {});
    if (!arrived) return state.SkipWithError("the transfer did not arrive");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPipeBytes));
}
BENCHMARK(BM_RadioPipe16MiB)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same bytes from one thread to another over a bare Unix socket pair.
void BM_UnixSocketPair(benchmark::State& state) {
  const std::size_t total = static_cast<std::size_t>(state.range(0));
  BareSocketPair bare;
  for (auto _ : state) {
    double seconds = bare.round(total);
    if (seconds < 0) return state.SkipWithError("no socket pair");
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}
BENCHMARK(BM_UnixSocketPair)->Arg(kWriteBytes)->Arg(kPipeBytes)->UseManualTime()->Unit(benchmark::kMillisecond);

// The wrist device of the cross-process write: a peripheral with the characteristic on
// radio-sim, advertising; "ready" once it is, then it answers writes until it is ended.
int runWristOnBus() {
  auto queue = dispatch::Queue::serial("bench.wrist");
  auto wrist = std::make_shared<Wrist>();
  auto host = Host::create(BusRadio::create(), "benchwrist");
  std::shared_ptr<SJPeripheralManager> manager;
  queue->sync([&] { manager = SJPeripheralManager::create(wrist, queue, host); });
  if (!wrist->ready.wait(kWait)) return 1;
  queue->sync([&] {
    auto service = SJService::create(kService, true);
    service->setCharacteristics(
        {SJCharacteristic::create(kCharacteristic, kSJPropertyWrite, std::nullopt, kSJPermissionWriteable)});
    manager->addService(service);
  });
  if (!wrist->ready.wait(kWait)) return 1;
  queue->sync([&] { manager->startAdvertising({{kSJAdvertisementDataServiceUUIDsKey, Value(Array{Value(kService)})}}); });
  if (!wrist->ready.wait(kWait)) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) ::pause();
}

std::string ownPath() {
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// The phone on radio-sim, connected to the wrist process and holding its characteristic.
struct BusPair {
  platform::testing::ChildProcess wristProcess;
  std::shared_ptr<dispatch::Queue> phoneQueue = dispatch::Queue::serial("bench.phone.bus");
  std::shared_ptr<Host> phoneHost;
  std::shared_ptr<Phone> phone = std::make_shared<Phone>();
  std::shared_ptr<SJCentralManager> central;
  bool ok = false;

  BusPair() {
    if (!wristProcess.start({ownPath(), "--wrist-on-bus"}, kWait)) return;
    phoneHost = Host::create(BusRadio::create(), "benchphone");
    phoneQueue->sync([&] { central = SJCentralManager::create(phone, phoneQueue, phoneHost); });
    if (!phone->ready.wait(kWait)) return;
    phoneQueue->sync([&] { central->scanForPeripheralsWithServices(std::vector<Uuid>{kService}); });
    if (!phone->ready.wait(kWait)) return;
    phoneQueue->sync([&] {
      central->stopScan();
      phone->peripheral->setDelegate(phone);
      central->connectPeripheral(phone->peripheral);
    });
    if (!phone->ready.wait(kWait)) return;
    phoneQueue->sync([&] { phone->peripheral->discoverServices(std::vector<Uuid>{kService}); });
    if (!phone->ready.wait(kWait)) return;
    phoneQueue->sync([&] { phone->peripheral->discoverCharacteristics(std::nullopt, phone->peripheral->services()[0]); });
    ok = phone->ready.wait(kWait) && phone->characteristic;
  }
  ~BusPair() {
    phoneQueue->sync([&] {
      if (central && phone->peripheral) central->cancelPeripheralConnection(phone->peripheral);
    });
    if (wristProcess.running()) wristProcess.stop();
  }
  // `count` writes with response, one after the other from the phone's queue, each issued
  // when the one before is answered; false when one failed or got no answer.
  bool write(const Data& value, int count = 1) {
    phoneQueue->async([this, &value, count] {
      phone->chained = count;
      phone->chainedValue = &value;
      phone->peripheral->writeValue(value, phone->characteristic, SJWriteType::WithResponse);
    });
    if (!phone->written.wait(kWait)) {
      // The run is left unanswered: end it before its value goes.
      phoneQueue->sync([this] { phone->chained = 0; });
      return false;
    }
    return !phone->failed;
  }
};

// A bare Unix socket pair between this process and a child: the child reads each round's
// bytes and answers one byte when it has them all.
class CrossProcessSocketPair {
 public:
  explicit CrossProcessSocketPair(std::size_t perRound) : perRound_(perRound) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      std::vector<std::uint8_t> buffer(kChunk);
      for (;;) {
        for (std::size_t got = 0; got < perRound_;) {
          ssize_t n = ::read(fds[1], buffer.data(), std::min(buffer.size(), perRound_ - got));
          if (n <= 0) ::_exit(0);
          got += static_cast<std::size_t>(n);
        }
        const std::uint8_t answer = 1;
        if (::write(fds[1], &answer, 1) != 1) ::_exit(0);
      }
    }
    ::close(fds[1]);
    if (pid_ < 0) {
      ::close(fds[0]);
      return;
    }
    fd_ = fds[0];
  }
  ~CrossProcessSocketPair() {
    if (fd_ >= 0) ::close(fd_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  CrossProcessSocketPair(const CrossProcessSocketPair&) = delete;
  CrossProcessSocketPair& operator=(const CrossProcessSocketPair&) = delete;

  bool round() {
    if (fd_ < 0) return false;
    for (std::size_t sent = 0; sent < perRound_;) {
      ssize_t n = ::write(fd_, chunk_.data(), std::min(chunk_.size(), perRound_ - sent));
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    std::uint8_t answer = 0;
    return ::read(fd_, &answer, 1) == 1;
  }

 private:
  std::size_t perRound_;
  pid_t pid_ = -1;
  int fd_ = -1;
  const Data chunk_ = Data(kChunk, 0x3C);
};

// `work` beside the bare pair's round of 1 MiB, four of each a round, in 21 paired rounds,
// against the goal of half the bare pair's rate; a first of each runs untimed (the child's
// and the air's first pages). `work(n)` does n of its operations, one after the other.
constexpr int kBatch = 4;

// A batch of `one` done count times.
template <typename One>
auto repeated(One one) {
  return [one](int count) {
    for (int i = 0; i < count; ++i) {
      if (!one()) return false;
    }
    return true;
  };
}

template <typename Work>
void againstTheBarePair(benchmark::State& state, const std::string& label, Work&& work) {
  CrossProcessSocketPair bare(kWriteBytes);
  if (!work(1) || !bare.round()) return state.SkipWithError("the first round failed");
  auto batch = [&]() -> std::optional<double> {
    const auto start = std::chrono::steady_clock::now();
    if (!work(kBatch)) return std::nullopt;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kBatch;
  };
  for (auto _ : state) {
    auto figures = bench::runPairedRounds(
        21, batch, [&] { return bench::timePerOperation(kBatch, [&] { return bare.round(); }); }, true);
    if (!figures) return state.SkipWithError("a round of the work or of the bare pair failed");
    bench::reportPaired(state, label, *figures, 0.5, false);
  }
}

void BM_RadioSimWrite1MiBPaired(benchmark::State& state) {
  BusPair p;
  if (!p.ok) return state.SkipWithError("the phone did not reach the wrist process through radio-sim");
  const Data value(kWriteBytes, 0x5A);
  againstTheBarePair(state, "1 MiB write through radio-sim against a bare socket pair across two processes",
                     [&](int count) { return p.write(value, count); });
  state.SetBytesProcessed(static_cast<std::int64_t>(21 * kBatch * kWriteBytes));
}
BENCHMARK(BM_RadioSimWrite1MiBPaired)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RadioSimSmallWriteFloorPaired(benchmark::State& state) {
  BusPair p;
  if (!p.ok) return state.SkipWithError("the phone did not reach the wrist process through radio-sim");
  const Data value(512, 0x5A);
  againstTheBarePair(state, "512-byte write through radio-sim against a bare socket pair of 1 MiB across two processes",
                     [&](int count) { return p.write(value, count); });
}
BENCHMARK(BM_RadioSimSmallWriteFloorPaired)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Two plain calls of `bytes` on `bus` beside the bare pair's round, in paired rounds.
void plainSdBusPaired(benchmark::State& state, sd_bus* bus, const std::string& label) {
  const Data value(kWriteBytes, 0x5A);
  againstTheBarePair(state, label, repeated([&] { return bench::plainTake(bus, value) && bench::plainTake(bus, value); }));
}

void BM_PlainSdBus1MiBPaired(benchmark::State& state) {
  plainSdBusPaired(state, bench::plainBus(),
                   "two plain sd-bus calls of 1 MiB through the bus daemon against a bare socket pair across two "
                   "processes");
}
BENCHMARK(BM_PlainSdBus1MiBPaired)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PlainDirectSdBus1MiBPaired(benchmark::State& state) {
  bench::PlainDirectEcho direct(PLAIN_ECHO_SERVER);
  plainSdBusPaired(state, direct.bus(),
                   "two plain sd-bus calls of 1 MiB on a direct socket against a bare socket pair across two processes");
}
BENCHMARK(BM_PlainDirectSdBus1MiBPaired)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The bytes written into a sealed file and read back by the receiver, with no hop.
bool throughASealedFile(const Data& value) {
  auto file = ipc::sealedBytes(value);
  if (!file) return false;
  auto back = ipc::readSealedBytes(*file, value.size(), value.size());
  if (!back) return false;
  benchmark::DoNotOptimize(back->data());
  return true;
}

void BM_BytesBesideTheBusFloorPaired(benchmark::State& state) {
  const Data value(kWriteBytes, 0x5A);
  againstTheBarePair(state, "1 MiB twice through a sealed file into fresh memory against a bare socket pair",
                     repeated([&] { return throughASealedFile(value) && throughASealedFile(value); }));
}
BENCHMARK(BM_BytesBesideTheBusFloorPaired)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OneSealedFileFloorPaired(benchmark::State& state) {
  const Data value(kWriteBytes, 0x5A);
  againstTheBarePair(state, "1 MiB written once into a sealed file and read by the receiver against a bare socket pair",
                     repeated([&] { return throughASealedFile(value); }));
}
BENCHMARK(BM_OneSealedFileFloorPaired)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The megabyte written into a socket pair of its own and read back into fresh memory.
bool throughAStream(const Data& value) {
  auto stream = ipc::streamedBytes(value, std::chrono::seconds(10));
  if (!stream) return false;
  auto back = ipc::readStreamedBytes(*stream, value.size(), value.size(), std::chrono::seconds(10));
  if (!back) return false;
  benchmark::DoNotOptimize(back->data());
  return true;
}

void BM_OneStreamFloorPaired(benchmark::State& state) {
  const Data value(kWriteBytes, 0x5A);
  againstTheBarePair(state, "1 MiB once through a socket pair of its own into fresh memory against a bare socket pair",
                     repeated([&] { return throughAStream(value); }));
}
BENCHMARK(BM_OneStreamFloorPaired)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The write's essential work one step after the other: its hops (the 512-byte write through
// radio-sim) and then its megabyte once through a socket pair of its own.
void BM_RadioSimHopsThenBytesFloorPaired(benchmark::State& state) {
  BusPair p;
  if (!p.ok) return state.SkipWithError("the phone did not reach the wrist process through radio-sim");
  const Data small(512, 0x5A);
  const Data value(kWriteBytes, 0x5A);
  auto bytes = repeated([&] { return throughAStream(value); });
  againstTheBarePair(state,
                     "512-byte write through radio-sim, then 1 MiB through a socket pair, against a bare socket pair",
                     [&](int count) { return p.write(small, count) && bytes(count); });
}
BENCHMARK(BM_RadioSimHopsThenBytesFloorPaired)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--wrist-on-bus") == 0) return runWristOnBus();
  benchmark::Initialize(&argc, argv);
  // The radios file their devices under the device root: the private bus makes a fresh one.
  return platform::ipc::testing::runOnPrivateBus([] {
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  });
}
