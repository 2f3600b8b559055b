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
// The app's contents are random, so the zip stream stores them rather than deflating: both
// move the same number of bytes.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "daemons/app-install/BraxilSender/BXLStreamingZipSocketSender.h"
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

void BM_AppTransfer(benchmark::State& state) {
  appFolder();
  auto queue = platform::dispatch::Queue::serial("bench.install.operation");
  std::uint64_t moved = 0;
  for (auto _ : state) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return state.SkipWithError("socketpair failed");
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
    if (failed) return state.SkipWithError("the transfer failed");
    moved += received;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(moved));
}
BENCHMARK(BM_AppTransfer)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BareSocketPair(benchmark::State& state) {
  const platform::Data& bytes = zipBytes();
  std::uint64_t moved = 0;
  for (auto _ : state) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return state.SkipWithError("socketpair failed");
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
    moved += received;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(moved));
}
BENCHMARK(BM_BareSocketPair)->UseRealTime()->Unit(benchmark::kMillisecond);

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
