// A 20 MiB wrist app's transfer beside a bare Unix socket pair moving the same zip bytes,
// in the same run.
//
// - BM_AppTransfer: the install operation's transfer path: the app folder made into a zip
//   stream as it goes (BXLStreamingZipSocketSender), each piece written as framed data
//   packets (Part of the socket framing) from the sender's client queue, read back packet by
//   packet by a reader thread until the shutdown packet that ends the stream.
// - BM_BareSocketPair: the same zip bytes, made once beforehand, written in pieces of the
//   framing's packet size from a writer thread and read by a reader thread until the end.
// - BM_ZipStreamOnly: the zip stream alone into a sink that only counts.
// - BM_AppTransferBesideBare: the first two in paired rounds, with their ratio.
// The app's contents are random, so the zip stream stores them rather than deflating: both
// move the same number of bytes.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "daemons/app-install/BraxilSender/BXLStreamingZipSocketSender.h"
#include "daemons/app-install/Shared/BXLError.h"
#include "daemons/app-install/Shared/BXLSocket.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/zip/SZStreamZip.h"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kAppBytes = 20u << 20;

const fs::path& appFolder() {
  static const fs::path folder = [] {
    fs::path root = fs::temp_directory_path() / ("bench-app-install-" + std::to_string(::getpid()));
    fs::create_directories(root / "Wrist.app/Assets");
    std::mt19937_64 random(42);
    std::vector<char> bytes(kAppBytes);
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      std::uint64_t r = random();
      std::memcpy(bytes.data() + i, &r, 8);
    }
    std::ofstream(root / "Wrist.app/Wrist", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size() - 4096));
    std::ofstream(root / "Wrist.app/Assets/face.bin", std::ios::binary).write(bytes.data(), 4096);
    std::ofstream(root / "Wrist.app/Info.plist") << "<plist version=\"1.0\"><dict/></plist>";
    std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("bench-app-install-" + std::to_string(::getpid()))); });
    return root / "Wrist.app";
  }();
  return folder;
}

const platform::Data& zipBytes() {
  static const platform::Data bytes = [] {
    platform::Data out;
    platform::zip::SZStreamSink sink;
    sink.write = [&out](const std::uint8_t* p, std::size_t n) -> platform::Status {
      out.insert(out.end(), p, p + n);
      return platform::ok();
    };
    (void)platform::zip::writeStreamingZip(appFolder(), sink);
    return out;
  }();
  return bytes;
}

// One transfer through the install operation's path; the bytes the reader got, or nothing
// when it failed.
std::optional<std::uint64_t> transferRound(const std::shared_ptr<platform::dispatch::Queue>& queue) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return std::nullopt;
  std::uint64_t received = 0;
  std::thread reader([&] {
    for (;;) {
      auto packet = braxil::BXLReadDataOrDictionary(pair[1]);
      if (!packet) break;
      if (const platform::Data* data = packet->asData()) received += data->size();
    }
  });
  platform::dispatch::Semaphore done(0);
  auto sender = braxil::BXLStreamingZipSocketSender::senderForURL(
      appFolder(), queue, [&](const std::uint8_t* bytes, std::size_t length) { return braxil::BXLWriteBytes(pair[0], bytes, length); });
  bool failed = false;
  sender->beginSendingWithCompletionBlock([&](const std::optional<platform::Error>& error) {
    failed = error.has_value();
    (void)braxil::BXLWriteShutdown(pair[0]);
    done.signal();
  });
  done.wait();
  reader.join();
  ::close(pair[0]);
  ::close(pair[1]);
  if (failed) return std::nullopt;
  return received;
}

// The same zip bytes through a bare socket pair; the bytes the reader got, or nothing.
std::optional<std::uint64_t> bareRound(const platform::Data& bytes) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return std::nullopt;
  std::uint64_t received = 0;
  std::thread reader([&] {
    std::vector<std::uint8_t> buffer(braxil::kBXLMaxPacketPayload);
    for (ssize_t n; (n = ::read(pair[1], buffer.data(), buffer.size())) > 0;) received += static_cast<std::uint64_t>(n);
  });
  for (std::size_t offset = 0; offset < bytes.size();) {
    std::size_t n = std::min<std::size_t>(braxil::kBXLMaxPacketPayload, bytes.size() - offset);
    ssize_t put = ::write(pair[0], bytes.data() + offset, n);
    if (put <= 0) break;
    offset += static_cast<std::size_t>(put);
  }
  ::shutdown(pair[0], SHUT_WR);
  reader.join();
  ::close(pair[0]);
  ::close(pair[1]);
  return received;
}

// The floor of the same essential work: the zip stream made from the folder as it goes, its
// pieces written straight to a bare socket pair (no framing, no queue) and read raw.
std::optional<std::uint64_t> zipBareRound() {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return std::nullopt;
  std::uint64_t received = 0;
  std::thread reader([&] {
    std::vector<std::uint8_t> buffer(braxil::kBXLMaxPacketPayload);
    for (ssize_t n; (n = ::read(pair[1], buffer.data(), buffer.size())) > 0;) received += static_cast<std::uint64_t>(n);
  });
  platform::zip::SZStreamSink sink;
  sink.write = [&](const std::uint8_t* bytes, std::size_t length) -> platform::Status {
    for (std::size_t offset = 0; offset < length;) {
      const ssize_t put = ::write(pair[0], bytes + offset, length - offset);
      if (put <= 0) return braxil::BXLPosixError(errno);
      offset += static_cast<std::size_t>(put);
    }
    return platform::ok();
  };
  const bool made = static_cast<bool>(platform::zip::writeStreamingZip(appFolder(), sink));
  ::shutdown(pair[0], SHUT_WR);
  reader.join();
  ::close(pair[0]);
  ::close(pair[1]);
  if (!made) return std::nullopt;
  return received;
}

void BM_AppTransfer(benchmark::State& state) {
  appFolder();
  auto queue = platform::dispatch::Queue::serial("bench.install.operation");
  std::uint64_t moved = 0;
  for (auto _ : state) {
    const auto received = transferRound(queue);
    if (!received) return state.SkipWithError("the transfer failed");
    moved += *received;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(moved));
}
BENCHMARK(BM_AppTransfer)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BareSocketPair(benchmark::State& state) {
  const platform::Data& bytes = zipBytes();
  std::uint64_t moved = 0;
  for (auto _ : state) {
    const auto received = bareRound(bytes);
    if (!received) return state.SkipWithError("socketpair failed");
    moved += *received;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(moved));
}
BENCHMARK(BM_BareSocketPair)->UseRealTime()->Unit(benchmark::kMillisecond);

// The transfer, the bare pair and the floor in rounds of one run, the order turning each
// round so a load that comes and goes weighs on all: "ratio" is the median over the rounds
// of the bare pair's time over the transfer's in the same round, its share of the bare
// throughput (goal: at least 0.5); "floor_ratio" the same of the floor's time, the zip
// stream made as it goes into a bare pair (what the transfer cannot do without);
// "transfer_ms", "bare_ms" and "floor_ms" the medians.
void BM_AppTransferBesideBare(benchmark::State& state) {
  appFolder();
  const platform::Data& bytes = zipBytes();
  auto queue = platform::dispatch::Queue::serial("bench.install.operation");
  std::vector<double> transfers, bares, floors, ratios, floorRatios;
  int round = 0;
  for (auto _ : state) {
    using Clock = std::chrono::steady_clock;
    double ms[3] = {};  // the transfer, the bare pair, the floor
    for (int step = 0; step < 3; ++step) {
      const int which = (step + round) % 3;
      const auto start = Clock::now();
      const auto received = which == 0 ? transferRound(queue) : which == 1 ? bareRound(bytes) : zipBareRound();
      ms[which] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (!received || *received != bytes.size()) return state.SkipWithError("a round did not move the whole stream");
    }
    ++round;
    transfers.push_back(ms[0]);
    bares.push_back(ms[1]);
    floors.push_back(ms[2]);
    if (ms[0] > 0) {
      ratios.push_back(ms[1] / ms[0]);
      floorRatios.push_back(ms[2] / ms[0]);
    }
    state.SetIterationTime(ms[0] / 1000.0);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  state.counters["transfer_ms"] = median(transfers);
  state.counters["bare_ms"] = median(bares);
  state.counters["floor_ms"] = median(floors);
  state.counters["ratio"] = median(ratios);
  state.counters["floor_ratio"] = median(floorRatios);
}
BENCHMARK(BM_AppTransferBesideBare)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// The zip stream alone, into a sink that only counts: what the archiver costs by itself.
void BM_ZipStreamOnly(benchmark::State& state) {
  appFolder();
  std::uint64_t moved = 0;
  std::uint64_t writes = 0;
  for (auto _ : state) {
    platform::zip::SZStreamSink sink;
    sink.write = [&](const std::uint8_t*, std::size_t n) -> platform::Status {
      moved += n;
      ++writes;
      return platform::ok();
    };
    if (!platform::zip::writeStreamingZip(appFolder(), sink)) return state.SkipWithError("the zip stream failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(moved));
  state.counters["writes"] = benchmark::Counter(static_cast<double>(writes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ZipStreamOnly)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
