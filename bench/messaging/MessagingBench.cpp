// Throughput of the link beside a bare Unix socket pair moving the same bytes in the same
// run.
//
// - BM_SendThroughLink: a phone-side service sends to a wrist device on the peer socket,
//   through the link engine behind its real Unix sockets (in this process, with the engine
//   on its own queue). Each iteration sends a batch and waits until every send has been
//   reported delivered, so the figure includes the device's acknowledgements.
// - BM_FileThroughLink: one file sent with sendResourceAtURL, read from disk by the
//   sender and written to disk by the device, until its delivery report.
// - BM_BareSocketPair / BM_BareSocketPairFile: the same bytes (a batch of length-prefixed
//   messages; the file's bytes in chunks of the link's chunk size) through one socket
//   pair, from a writer thread to a reader thread, until the reader has them all.
//
// The machine is shared, so a figure alone says little: each iteration of a link
// benchmark also moves its bytes through a bare pair, timed apart, and the counters
// bare_pair_bytes_per_second (its median round) and ratio_to_bare_pair compare the two
// within one run (the goals: 0.4 for 64 KiB messages, 0.5 for the file).
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bench/common/LoopbackLink.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/messaging/Frame.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/messaging/PeerEndpoint.h"
#include "platform/messaging/RVXService.h"
#include "platform/messaging/linkd/LinkServer.h"

namespace {

using namespace platform;
using namespace platform::messaging;

constexpr int kBatch = 256;
constexpr std::size_t kFileSize = 64u << 20;

class Counter : public RVXServiceDelegate {
 public:
  std::atomic<int> remaining{0};
  std::atomic<int> failures{0};
  dispatch::Semaphore done;
  void serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<RVXService>&, const std::shared_ptr<RVXAccount>&,
                                                  const std::string&, bool success,
                                                  const std::optional<Error>&) override {
    if (!success) ++failures;
    if (--remaining == 0) done.signal();
  }
};

// The link service in this process, a wrist device on its peer socket and a phone-side
// service on its phone socket.
struct Link {
  bench::LoopbackLink link;
  std::filesystem::path& root = link.root;
  std::shared_ptr<PeerEndpoint>& peer = link.peer;
  std::shared_ptr<LinkConnection> connection;
  std::shared_ptr<RVXService> service;
  std::shared_ptr<Counter> counter = std::make_shared<Counter>();

  bool start() {
    if (!link.start("rvx-bench")) return false;
    if (!peer->setResourceDirectory(root / "incoming").ok()) return false;
    connection = LinkConnection::create(link.phone);
    service = std::make_shared<RVXService>("com.orvek.bench", connection);
    service->addDelegate(counter, dispatch::Queue::serial("bench.client"));
    return true;
  }

  ~Link() {
    service.reset();
    if (connection) connection->close();
    if (peer) peer->disconnect();
    link.server.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

// `count` writes of `size` bytes (each after a 4-byte length when `framed`) from this
// thread to a reader thread through one socket pair; move() returns when the reader has
// them all.
class BarePair {
 public:
  BarePair(std::size_t size, int count, bool framed)
      : perWrite_(size + (framed ? 4 : 0)), perRound_(perWrite_ * static_cast<std::size_t>(count)), count_(count),
        message_(perWrite_, 0x5A) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_) != 0) return;
    reader_ = std::thread([this] {
      std::vector<std::uint8_t> buffer(std::max<std::size_t>(perWrite_, 64 * 1024));
      std::size_t got = 0;
      while (!stop_.load()) {
        ssize_t n = ::read(pair_[1], buffer.data(), buffer.size());
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        while (got >= perRound_) {
          got -= perRound_;
          received_.signal();
        }
      }
    });
  }
  ~BarePair() {
    if (!reader_.joinable()) return;
    stop_ = true;
    ::shutdown(pair_[0], SHUT_RDWR);
    reader_.join();
    ::close(pair_[0]);
    ::close(pair_[1]);
  }
  bool ready() const { return reader_.joinable(); }

  bool move() {
    for (int i = 0; i < count_; ++i) {
      for (std::size_t done = 0; done < message_.size();) {
        ssize_t n = ::write(pair_[0], message_.data() + done, message_.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
      }
    }
    return received_.wait(60.0);
  }

  // Seconds for one move().
  double timedMove() {
    auto start = std::chrono::steady_clock::now();
    if (!move()) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

 private:
  int pair_[2] = {-1, -1};
  std::size_t perWrite_, perRound_;
  int count_;
  Data message_;
  std::atomic<bool> stop_{false};
  dispatch::Semaphore received_;
  std::thread reader_;
};

// Sets the comparison counters from the seconds the link took over the run and the
// median round of the bare pair (a round right after the link's may find the caches and
// the processors still busy with it; the median keeps such rounds, and lucky ones, out).
void compare(benchmark::State& state, std::int64_t bytes, double linkSeconds, std::vector<double> bareRounds) {
  if (linkSeconds <= 0 || bareRounds.empty()) return;
  std::sort(bareRounds.begin(), bareRounds.end());
  const double median = bareRounds[bareRounds.size() / 2];
  const double bareSeconds = median * static_cast<double>(state.iterations());
  state.counters["bare_pair_bytes_per_second"] = benchmark::Counter(static_cast<double>(bytes) / bareSeconds);
  state.counters["ratio_to_bare_pair"] = bareSeconds / linkSeconds;
}

void BM_SendThroughLink(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  Link link;
  if (!link.start()) {
    state.SkipWithError("cannot start the link");
    return;
  }
  const RVXProtobuf message(Data(size, 0x5A), 1, false);
  const std::set<std::string> destinations = {RVXDefaultPairedDevice};
  BarePair bare(size, kBatch, true);
  double linkSeconds = 0;
  std::vector<double> bareRounds;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    link.counter->remaining = kBatch;
    for (int i = 0; i < kBatch; ++i) (void)link.service->sendProtobuf(message, destinations, 200, {});
    if (!link.counter->done.wait(60.0)) {
      state.SkipWithError("sends were not reported in time");
      break;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    linkSeconds += seconds;
    double bareTime = bare.ready() ? bare.timedMove() : -1;
    if (bareTime > 0) bareRounds.push_back(bareTime);
  }
  if (link.counter->failures > 0) state.SkipWithError("some sends failed");
  const std::int64_t bytes = state.iterations() * kBatch * static_cast<std::int64_t>(size);
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(bytes);
  compare(state, bytes, linkSeconds, bareRounds);
}
BENCHMARK(BM_SendThroughLink)->Arg(16)->Arg(1024)->Arg(64 * 1024)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FileThroughLink(benchmark::State& state) {
  Link link;
  if (!link.start()) {
    state.SkipWithError("cannot start the link");
    return;
  }
  const auto path = link.root / "bench.bin";
  {
    std::ofstream out(path, std::ios::binary);
    Data block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 131);
    for (std::size_t done = 0; done < kFileSize; done += block.size())
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
  }
  BarePair bare(wire::kResourceChunkLength, static_cast<int>(kFileSize / wire::kResourceChunkLength), false);
  double linkSeconds = 0;
  std::vector<double> bareRounds;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    link.counter->remaining = 1;
    auto sent = link.service->sendResourceAtURL(path, {{"kind", Value("bench")}}, {RVXDefaultPairedDevice}, 200, {});
    if (!sent.ok() || !link.counter->done.wait(60.0)) {
      state.SkipWithError("the file was not reported in time");
      break;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    linkSeconds += seconds;
    double bareTime = bare.ready() ? bare.timedMove() : -1;
    if (bareTime > 0) bareRounds.push_back(bareTime);
  }
  if (link.counter->failures > 0) state.SkipWithError("a file failed");
  const std::int64_t bytes = state.iterations() * static_cast<std::int64_t>(kFileSize);
  state.SetBytesProcessed(bytes);
  compare(state, bytes, linkSeconds, bareRounds);
}
BENCHMARK(BM_FileThroughLink)->UseManualTime()->Unit(benchmark::kMillisecond);

void bareSocketPair(benchmark::State& state, std::size_t size, int count, bool framed) {
  BarePair pair(size, count, framed);
  if (!pair.ready()) {
    state.SkipWithError("socketpair failed");
    return;
  }
  for (auto _ : state) {
    if (!pair.move()) {
      state.SkipWithError("the reader did not get the bytes in time");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size) * count);
}

void BM_BareSocketPair(benchmark::State& state) {
  bareSocketPair(state, static_cast<std::size_t>(state.range(0)), kBatch, true);
}
BENCHMARK(BM_BareSocketPair)->Arg(16)->Arg(1024)->Arg(64 * 1024)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BareSocketPairFile(benchmark::State& state) {
  bareSocketPair(state, wire::kResourceChunkLength, static_cast<int>(kFileSize / wire::kResourceChunkLength), false);
}
BENCHMARK(BM_BareSocketPairFile)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
