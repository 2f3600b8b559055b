// zelmod's interactive messages beside the bare link's, in the same run.
//
// - BM_ZelmodRoundTrip: an application's session sends its wrist app a message and waits for
//   the reply: session, its socket straight to zelmod (the bus only finds zelmod and hands
//   the socket over), zelmod's client and central object, the link and back.
// - BM_BareLinkRoundTrip: a phone-side service sends the same record as a protobuf that
//   expects a response, straight on the link, and waits for the response.
// - BM_ZelmodBurst / BM_BareLinkBurst: 10,000 one-way messages as fast as flow control lets
//   the session send them, until every send result is in; the bare link's the same count of
//   sends until their reports. Counters: max_outstanding (never above 10), lost (0).
//
// - BM_ZelmodRoundTripPaired: the goal's figure: the round trip beside one bare link round
//   trip plus one plain sd-bus round trip of the same 64 bytes between this process and
//   another (ipc_bench_plain_server, through the bus daemon): the hop between a phone
//   application and the link. 21 paired rounds of 50 of each, the side that goes first
//   alternating; the median ratio (goal: at most 1.2) is printed with its spread.
// - BM_ZelmodBurstPaired: the burst beside the bare link's with the window zelmod keeps: a
//   send waits while 10 are unreported. 15 paired rounds of 2,000 messages; the rate as a
//   share of the bare link's (goal: at least 0.7), none lost, the window never exceeded.
// - BM_ZelmodBurstPairedWithPeerResponse: the same, the bare sends asking for a peer response
//   with the interactive time-out as zelmod's requests do, and held to the session's flow
//   control (stopped at 10 unreported, going on at 6): what those cost by themselves.
// - BM_ZelmodBurst{,Direct,Bare}HopCeiling: what the hop between the
//   application and zelmod leaves of the goal. A session's window of 10 spans the hop and the
//   link, so their times per message add up: each round times the bare link's windowed burst
//   alone and then followed by the same count of 64-byte messages, each answered, with at most
//   10 unanswered, to another process: plain sd-bus echoes through the bus daemon, or bare
//   records and answers on a socket pair, or plain sd-bus echoes on a socket of their own past
//   the bus daemon, as the session reaches zelmod. The link's share of the sum is the most zelmod could
//   reach with a free daemon of its own (median of 15 paired rounds, beside the goal's 0.7);
//   the direct socket's is the burst's floor, printed as such.
// - BM_ZelmodBurstQueuedHopCeiling: the floor with the hand-offs zelmod's design puts on the
//   hop: this library's connection to ipc_bench_server, whose requests run on its main queue,
//   the answers taken on a queue here before they wake the sender, stopped at 10 and going on
//   at 6 as a session is.
//
// The bench app's wrist app is in the install information zelmod's monitor reads: zelmod
// refuses at once the sends of an app that has none, and a burst whose sends fail is no
// burst. looks_per_message counts zelmod's looks at the session's process: one for the
// requests it reads together.
//
// The old goals: the round trip at most 1.5 times the bare link's, and the burst at half the
// bare link's rate or better. zelmod runs in this process on its main queue, over the link
// service's real sockets, with a system monitor that is told the pairing; the wrist device
// answers at once every request whose application asked for a reply.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/common/LoopbackLink.h"
#include "bench/common/MainQueueRun.h"
#include "bench/common/PairedRounds.h"
#include "bench/common/PlainEcho.h"
#include "bench/ipc/EchoService.h"
#include "daemons/app-connectivity/daemon/TethrixDaemon.h"
#include "daemons/app-connectivity/wire/ZelmodProto.h"
#include "daemons/app-install/client/BXLDeviceConnectionService.h"
#include "platform/apps/RHVApplications.h"
#include "platform/connectivity/TXSession.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/internal/PeerIdentifications.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/messaging/PeerEndpoint.h"
#include "platform/messaging/RVXService.h"
#include "platform/messaging/linkd/LinkServer.h"

namespace {

using namespace platform;
using namespace platform::messaging;
namespace tx = platform::connectivity;

constexpr const char* kApp = "com.example.benchapp";
constexpr const char* kBareService = "com.orvek.bench.bare";
constexpr int kBurst = 10000;

class BareDelegate : public RVXServiceDelegate {
 public:
  dispatch::Semaphore answered;
  std::atomic<int> reports{0};
  dispatch::Semaphore allReported;
  std::atomic<int> wanted{0};
  // The windowed burst: sends unreported, and a wake-up when one is reported.
  std::mutex windowMutex;
  std::condition_variable windowChanged;
  int unreported = 0;
  void serviceAccountIncomingUnhandledProtobuf(const std::shared_ptr<RVXService>&, const std::shared_ptr<RVXAccount>&,
                                               const std::shared_ptr<RVXProtobuf>&, const std::string&,
                                               const RVXMessageContext&) override {
    answered.signal();
  }
  void serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<RVXService>&, const std::shared_ptr<RVXAccount>&,
                                                  const std::string&, bool, const std::optional<Error>&) override {
    {
      std::lock_guard lock(windowMutex);
      --unreported;
    }
    windowChanged.notify_all();
    if (++reports == wanted.load()) allReported.signal();
  }
};

struct World {
  bench::LoopbackLink link;
  std::filesystem::path& root = link.root;
  std::shared_ptr<PeerEndpoint>& peer = link.peer;
  std::shared_ptr<LinkConnection> connection;
  std::shared_ptr<zelmod::ZelmodSystemMonitor> monitor;
  std::shared_ptr<zelmod::TethrixDaemon> daemon;
  std::shared_ptr<RVXService> bare;
  std::shared_ptr<BareDelegate> bareDelegate = std::make_shared<BareDelegate>();
  std::shared_ptr<tx::TXSession> session;
  std::mutex mutex;
  std::condition_variable changed;
  int replies = 0, results = 0, outstanding = 0, maxOutstanding = 0;
  // Sends whose result was an error: a burst with any is no burst of messages sent.
  int failures = 0;
  bool allowed = true;
  // How many times sending was allowed again: a word that comes while a send is still
  // returning is not lost.
  int allowances = 0;
  bool stated = false;

  bool start() {
    if (!link.start("zelmod-bench")) return false;
    // The wrist app answers every request that asks for it, under the response type. The
    // application asks in the record: zelmod has the link wait for a reply to every
    // request, so the link's flag alone would have the wrist answer one-way messages too,
    // which the bare link's burst never gets.
    std::weak_ptr<PeerEndpoint> weakPeer = peer;
    peer->setDefaultHandler([weakPeer](const PeerEndpoint::Incoming& m) {
      auto p = weakPeer.lock();
      if (!p || m.type != zelmod::ZelmodPayloadSendTypeRequest || !m.expectsResponse) return;
      auto request = zelmod::ZelmodProtoMessageRequest::decode(m.payload);
      if (!request || !request->expectsResponse.value()) return;
      PeerEndpoint::Incoming answered = m;
      answered.type = zelmod::ZelmodPayloadSendTypeResponse;
      PeerEndpoint::SendParameters parameters;
      parameters.subService = m.subService;
      p->respond(answered, m.payload, parameters);
    });
    connection = LinkConnection::create(link.phone);
    LinkConnection::setCurrent(connection);

    const std::string pairing = Uuid::random().string();
    const std::string bluetooth = link.device.string();
    monitor = zelmod::ZelmodSystemMonitor::create(
        [pairing, bluetooth] {
          zelmod::ZelmodPairedList list;
          list.paired = true;
          list.pairingID = pairing;
          list.pairedDevicesPairingIDs = {pairing};
          list.pairingIDByBluetoothUUID[bluetooth] = pairing;
          return Result<zelmod::ZelmodPairedList>(list);
        },
        [](double) {},
        // The install service's word that the app has a wrist app, installed: zelmod refuses
        // at once the sends of an app that has none, which would time nothing of the path.
        [] {
          Dictionary wristApp{{"MNContainerAppBundleId", Value(kApp)},
                              {"TVTivolenVersion", Value(std::int64_t{2})},
                              {braxil::kBXLInstallStatusKey, Value(std::uint64_t{braxil::kBXLInstallStatusInstalled})},
                              {"MNApplicationUniqueID", Value(Uuid::random().string())},
                              {"MNPluginBundleIdKey", Value(std::string(kApp) + ".wrist.extension")}};
          return Result<Dictionary>(Dictionary{{std::string(kApp) + ".wrist", Value(std::move(wristApp))}});
        });
    daemon = zelmod::TethrixDaemon::create(zelmod::TethrixDaemon::Environment{monitor, false, nullptr});
    dispatch::Queue::main()->sync([&] {
      daemon->start();
      monitor->start();
    });
    bare = std::make_shared<RVXService>(kBareService, connection);
    bare->addDelegate(bareDelegate, dispatch::Queue::serial("bench.bare"));

    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    if (!apps::RHVApplications::install(kApp, self).ok()) return false;
    auto container = apps::RHVApplications::dataContainerForBundleIdentifier(kApp);
    if (!container) return false;
    session = tx::TXSession::create(*container, nullptr);
    // The waiting thread is woken only for what it waits for (a reply, sending allowed
    // again, the burst's last result), as the bare link's semaphores wake it only for its
    // answers: a wake-up per result would be the benchmark's own cost.
    session->handlers.response = [this](const tx::TXMessageResponse&) { bump([this] { return ++replies > 0; }); };
    session->handlers.sentMessage = [this](const std::string&, const std::optional<Error>& error) {
      bump([this, failed = error.has_value()] {
        --outstanding;
        if (failed) ++failures;
        return ++results >= kBurst;
      });
    };
    session->handlers.messageSendingAllowed = [this] {
      bump([this] {
        allowed = true;
        ++allowances;
        return true;
      });
    };
    // A member: the daemon pushes the state again later, after start() has returned.
    session->handlers.sessionState = [this](const tx::TXSessionState&) { bump([this] { return stated = true; }); };
    if (!session->activate().ok()) return false;
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return stated; });
  }

  // `f` changes the counts and answers whether a waiter cares.
  void bump(const std::function<bool()>& f) {
    bool wake;
    {
      std::lock_guard lock(mutex);
      wake = f();
    }
    if (wake) changed.notify_all();
  }

  ~World() {
    session.reset();
    bare.reset();
    dispatch::Queue::main()->sync([&] { daemon.reset(); });
    LinkConnection::setCurrent(nullptr);
    if (connection) connection->close();
    if (peer) peer->disconnect();
    link.server.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

World* gWorld = nullptr;

Data record(bool expectsResponse) {
  zelmod::ZelmodProtoMessageRequest request;
  request.version.set(1);
  request.clientData = Data(64, 0x42);
  request.expectsResponse.set(expectsResponse);
  return request.data();
}

bool zelmodRoundTrip(World& w) {
  int before;
  {
    std::lock_guard lock(w.mutex);
    before = w.replies;
  }
  if (!w.session->sendMessage(Data(64, 0x42), true).ok()) return false;
  std::unique_lock lock(w.mutex);
  return w.changed.wait_for(lock, std::chrono::seconds(10), [&] { return w.replies > before; });
}

bool bareRoundTrip(World& w, const Data& bytes) {
  auto sent = w.bare->sendProtobuf(RVXProtobuf(bytes, zelmod::ZelmodPayloadSendTypeRequest, false),
                                   {RVXDefaultPairedDevice}, 200,
                                   {{RVXSendMessageOptionExpectsPeerResponseKey, Value(true)},
                                    {RVXSendMessageOptionTimeoutKey, Value(15.0)}});
  return sent.ok() && w.bareDelegate->answered.wait(10.0);
}

// The session's burst of `count`, sending whenever flow control lets it; answers how many
// results never came or came as errors (-1 when sending was never allowed again). `maxOutstanding` keeps the
// most sent and unreported at once.
int zelmodBurst(World& w, int count, int& maxOutstanding) {
  {
    std::lock_guard lock(w.mutex);
    w.results = kBurst - count;  // the result handler wakes the waiter at kBurst
    w.failures = 0;
    w.outstanding = 0;
    w.maxOutstanding = 0;
    w.allowed = true;
  }
  for (int i = 0; i < count; ++i) {
    {
      std::unique_lock lock(w.mutex);
      if (!w.changed.wait_for(lock, std::chrono::seconds(30), [&] { return w.allowed; })) return -1;
    }
    int allowancesBefore;
    {
      std::lock_guard lock(w.mutex);
      allowancesBefore = w.allowances;
    }
    bool more = true;
    auto sent = w.session->sendMessage(Data(64, 0x42), false, &more);
    std::lock_guard lock(w.mutex);
    // Full: wait for the word that sending may go on, unless it came meanwhile.
    const bool stop = (!sent.ok() || !more) && w.allowances == allowancesBefore;
    if (stop) w.allowed = false;
    if (!sent.ok()) {
      --i;
      continue;
    }
    ++w.outstanding;
    w.maxOutstanding = std::max(w.maxOutstanding, w.outstanding);
  }
  std::unique_lock lock(w.mutex);
  const bool all = w.changed.wait_for(lock, std::chrono::seconds(60), [&] { return w.results >= kBurst; });
  maxOutstanding = std::max(maxOutstanding, w.maxOutstanding);
  if (!all) return kBurst - w.results;
  return w.failures;
}

void BM_ZelmodRoundTrip(benchmark::State& state) {
  World& w = *gWorld;
  for (auto _ : state) {
    if (!zelmodRoundTrip(w)) return state.SkipWithError("the session refused the send or no reply came");
  }
}
BENCHMARK(BM_ZelmodRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BareLinkRoundTrip(benchmark::State& state) {
  World& w = *gWorld;
  const Data bytes = record(true);
  for (auto _ : state) {
    if (!bareRoundTrip(w, bytes)) return state.SkipWithError("the link refused the send or no response came");
  }
}
BENCHMARK(BM_BareLinkRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ZelmodBurst(benchmark::State& state) {
  World& w = *gWorld;
  int lost = 0, maxOutstanding = 0;
  for (auto _ : state) {
    lost = zelmodBurst(w, kBurst, maxOutstanding);
    if (lost < 0) return state.SkipWithError("sending was never allowed again");
    if (lost > 0) return state.SkipWithError("sends were lost or failed");
  }
  state.counters["max_outstanding"] = maxOutstanding;
  state.counters["lost"] = lost;
  state.counters["messages_per_second"] =
      benchmark::Counter(static_cast<double>(kBurst) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ZelmodBurst)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BareLinkBurst(benchmark::State& state) {
  World& w = *gWorld;
  const Data bytes = record(false);
  for (auto _ : state) {
    w.bareDelegate->reports = 0;
    w.bareDelegate->wanted = kBurst;
    for (int i = 0; i < kBurst; ++i) {
      auto sent = w.bare->sendProtobuf(RVXProtobuf(bytes, zelmod::ZelmodPayloadSendTypeRequest, false),
                                       {RVXDefaultPairedDevice}, 200, {});
      if (!sent.ok()) return state.SkipWithError("the link refused the send");
    }
    if (!w.bareDelegate->allReported.wait(60.0)) return state.SkipWithError("reports missing");
  }
  state.counters["messages_per_second"] =
      benchmark::Counter(static_cast<double>(kBurst) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareLinkBurst)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- paired rounds -------------------------------------------------------------------

void BM_ZelmodRoundTripPaired(benchmark::State& state) {
  World& w = *gWorld;
  const Data bytes = record(true);
  const Data appBytes(64, 0x42);
  if (!zelmodRoundTrip(w) || !bareRoundTrip(w, bytes) || !bench::plainEcho(appBytes)) {
    return state.SkipWithError("a first round trip failed (is ipc_bench_plain_server built?)");
  }
  constexpr int kBatch = 50;
  for (auto _ : state) {
    auto figures = bench::runPairedRounds(
        21, [&] { return bench::timePerOperation(kBatch, [&] { return zelmodRoundTrip(w); }); },
        [&] {
          return bench::timePerOperation(kBatch, [&] { return bareRoundTrip(w, bytes) && bench::plainEcho(appBytes); });
        });
    if (!figures) return state.SkipWithError("a round trip failed");
    bench::reportPaired(state, "zelmod round trip against a bare link plus a plain sd-bus round trip", *figures, 1.2);
  }
}
BENCHMARK(BM_ZelmodRoundTripPaired)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr int kWindow = 10;
constexpr int kPairedBurst = 2000;

// The bare link's burst of `count` with at most kWindow sends unreported; with `options`
// as each send's (none, or the peer response zelmod asks for on every request). With a
// `resumeAt` below kWindow, a full window waits until no more than that many are left, as
// a session's flow control does (it stops at 10 and goes on at 6).
bool bareWindowedBurst(World& w, const Data& bytes, int count, int& maxOutstanding, const Dictionary& options = {},
                       int resumeAt = kWindow - 1) {
  BareDelegate& d = *w.bareDelegate;
  d.reports = 0;
  d.wanted = count;
  {
    // Every earlier send has been reported (each burst waits for all of its reports), and
    // the unwindowed burst's reports counted down from nothing.
    std::lock_guard lock(d.windowMutex);
    d.unreported = 0;
  }
  bool full = false;
  for (int i = 0; i < count; ++i) {
    {
      std::unique_lock lock(d.windowMutex);
      if (!d.windowChanged.wait_for(lock, std::chrono::seconds(30),
                                    [&] { return full ? d.unreported <= resumeAt : d.unreported < kWindow; })) {
        return false;
      }
      full = ++d.unreported >= kWindow;
      maxOutstanding = std::max(maxOutstanding, d.unreported);
    }
    auto sent = w.bare->sendProtobuf(RVXProtobuf(bytes, zelmod::ZelmodPayloadSendTypeRequest, false),
                                     {RVXDefaultPairedDevice}, 200, options);
    if (!sent.ok()) return false;
  }
  return d.allReported.wait(60.0);
}

// Zelmod's burst against a bare burst of the same record, per message, in paired rounds;
// false when a round lost messages or stalled.
bool pairedBursts(benchmark::State& state, const std::function<bool(const Data&, int& maxOutstanding)>& bare,
                  const std::string& label) {
  World& w = *gWorld;
  const Data bytes = record(false);
  int zelmodMax = 0, bareMax = 0;
  auto perMessage = [](const std::function<bool()>& burst) -> std::optional<double> {
    const auto start = std::chrono::steady_clock::now();
    if (!burst()) return std::nullopt;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kPairedBurst;
  };
  // zelmod's listener looks at the session's process once for the requests it reads together.
  std::uint64_t looks = 0, sent = 0;
  auto figures = bench::runPairedRounds(
      15,
      [&] {
        const auto before = ipc::internal::peerLooks();
        auto time = perMessage([&] { return zelmodBurst(w, kPairedBurst, zelmodMax) == 0; });
        looks += ipc::internal::peerLooks() - before;
        sent += kPairedBurst;
        return time;
      },
      [&] { return perMessage([&] { return bare(bytes, bareMax); }); }, true);
  if (!figures) {
    state.SkipWithError("a burst lost messages or stalled");
    return false;
  }
  state.counters["looks_per_message"] = static_cast<double>(looks) / static_cast<double>(sent);
  state.counters["max_outstanding"] = zelmodMax;
  state.counters["bare_max_outstanding"] = bareMax;
  bench::reportPaired(state, label, *figures, 0.7, false);
  return true;
}

void BM_ZelmodBurstPaired(benchmark::State& state) {
  for (auto _ : state) {
    const bool ran = pairedBursts(
        state, [](const Data& bytes, int& max) { return bareWindowedBurst(*gWorld, bytes, kPairedBurst, max); },
        "zelmod burst (per message) against the bare link with a window of 10");
    if (!ran) return;
    state.counters["lost"] = 0;
  }
}
BENCHMARK(BM_ZelmodBurstPaired)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// What the essential steps cost by themselves: the same bare windowed burst with each send
// asking for a peer response and with the interactive time-out, the two options zelmod's
// requests carry (the wrist app answers none of them, as it answers none of the burst's),
// and with the session's flow control: stopped at 10 unreported, going on at 6.
void BM_ZelmodBurstPairedWithPeerResponse(benchmark::State& state) {
  const Dictionary options{{RVXSendMessageOptionExpectsPeerResponseKey, Value(true)},
                           {RVXSendMessageOptionTimeoutKey, Value(15.0)}};
  constexpr int kResumeAt = 6;
  for (auto _ : state) {
    if (!pairedBursts(
            state,
            [&](const Data& bytes, int& max) {
              return bareWindowedBurst(*gWorld, bytes, kPairedBurst, max, options, kResumeAt);
            },
            "zelmod burst (per message) against the bare link asking for a peer response, stopped at 10 "
            "unreported and going on at 6"))
      return;
  }
}
BENCHMARK(BM_ZelmodBurstPairedWithPeerResponse)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// A child process that answers every 64-byte record on a socket pair with one byte: the
// bare crossing to another process and back. Only system calls run in the child.
class BareHop {
 public:
  static constexpr std::size_t kRecord = 64;
  BareHop() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      std::uint8_t buffer[kRecord * 16];
      std::uint8_t answers[16] = {};
      std::size_t partial = 0;
      for (;;) {
        ssize_t n = ::read(fds[1], buffer, sizeof buffer);
        if (n <= 0) ::_exit(0);
        partial += static_cast<std::size_t>(n);
        const std::size_t whole = partial / kRecord;
        partial %= kRecord;
        if (whole > 0 && ::write(fds[1], answers, whole) != static_cast<ssize_t>(whole)) ::_exit(0);
      }
    }
    ::close(fds[1]);
    if (pid_ < 0) {
      ::close(fds[0]);
      return;
    }
    fd_ = fds[0];
  }
  ~BareHop() {
    if (fd_ >= 0) ::close(fd_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  BareHop(const BareHop&) = delete;
  BareHop& operator=(const BareHop&) = delete;

  // `count` records, at most `window` unanswered; false when the child stopped answering.
  bool burst(int count, int window, int& maxOutstanding) {
    if (fd_ < 0) return false;
    const std::vector<std::uint8_t> record(kRecord, 0x42);
    std::uint8_t answers[16];
    int outstanding = 0;
    for (int sent = 0, answered = 0; answered < count;) {
      while (sent < count && outstanding < window) {
        if (::write(fd_, record.data(), record.size()) != static_cast<ssize_t>(record.size())) return false;
        ++sent;
        maxOutstanding = std::max(maxOutstanding, ++outstanding);
      }
      ssize_t n = ::read(fd_, answers, sizeof answers);
      if (n <= 0) return false;
      outstanding -= static_cast<int>(n);
      answered += static_cast<int>(n);
    }
    return true;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
};

// The hop between an application and zelmod with the queues zelmod's design puts on it: this
// library's connection, past the bus daemon, to ipc_bench_server, whose requests run on its
// main queue (as zelmod's listener's do) and whose answers run on this side's queue (as a
// session's handlers do) before they wake the sending thread; stopped at 10 unanswered and
// going on at 6, as a session's window.
class QueuedHop {
 public:
  QueuedHop() : queue_(dispatch::Queue::serial("bench.queued-hop")) {
    connection_ = ipc::Connection::create(bench::kEchoServiceName);
    connection_->setQueue(queue_);
    connection_->setPrefersDirectPeer(true);
    echo_ = ipc::Client<bench::EchoService>(connection_);
    connection_->resume();
  }
  ~QueuedHop() { connection_->invalidate(); }
  QueuedHop(const QueuedHop&) = delete;
  QueuedHop& operator=(const QueuedHop&) = delete;

  bool burst(int count, int& maxOutstanding) {
    const Value bytes(Data(64, 0x42));
    {
      std::lock_guard lock(mutex_);
      unanswered_ = 0;
      failed_ = false;
    }
    bool full = false;
    for (int i = 0; i < count; ++i) {
      {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(30), [&] {
              return failed_ || (full ? unanswered_ <= kGoOnAt : unanswered_ < kStopAt);
            }) ||
            failed_) {
          return false;
        }
        full = ++unanswered_ >= kStopAt;
        maxOutstanding = std::max(maxOutstanding, unanswered_);
      }
      echo_.call(bench::EchoService::kEcho, bytes, [this](Result<Value> answer) {
        {
          std::lock_guard lock(mutex_);
          --unanswered_;
          if (!answer) failed_ = true;
        }
        changed_.notify_all();
      });
    }
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return failed_ || unanswered_ == 0; }) && !failed_;
  }

 private:
  static constexpr int kStopAt = static_cast<int>(tx::TXSession::kMaxOutstandingMessages);
  static constexpr int kGoOnAt = static_cast<int>(tx::TXSession::kResumeOutstandingMessages);
  std::shared_ptr<dispatch::Queue> queue_;
  std::shared_ptr<ipc::Connection> connection_;
  ipc::Client<bench::EchoService> echo_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int unanswered_ = 0;
  bool failed_ = false;
};

// The bare link's windowed burst beside the same burst followed by `hop`'s, per message.
// With `floor`, the hop is the one zelmod's session takes and the figure is the burst's floor.
void hopCeiling(benchmark::State& state, const std::function<bool(int& maxOutstanding)>& hop, const std::string& label,
                const char* floor = nullptr) {
  World& w = *gWorld;
  const Data bytes = record(false);
  int linkMax = 0, hopMax = 0;
  if (!hop(hopMax)) return state.SkipWithError("the hop's first burst failed (is ipc_bench_plain_server built?)");
  auto perMessage = [](const std::function<bool()>& burst) -> std::optional<double> {
    const auto start = std::chrono::steady_clock::now();
    if (!burst()) return std::nullopt;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kPairedBurst;
  };
  std::vector<double> hops;
  for (auto _ : state) {
    auto figures = bench::runPairedRounds(
        15,
        [&]() -> std::optional<double> {
          auto link = perMessage([&] { return bareWindowedBurst(w, bytes, kPairedBurst, linkMax); });
          auto across = link ? perMessage([&] { return hop(hopMax); }) : std::nullopt;
          if (!across) return std::nullopt;
          hops.push_back(*across);
          return *link + *across;
        },
        [&] { return perMessage([&] { return bareWindowedBurst(w, bytes, kPairedBurst, linkMax); }); }, true);
    if (!figures) return state.SkipWithError("a burst failed");
    state.counters["hop_us"] = bench::medianOf(hops) * 1e6;
    state.counters["max_outstanding"] = std::max(linkMax, hopMax);
    bench::reportPaired(state, label, *figures, 0.7, false);
    std::printf("  the hop alone: %.4g us a message (median)\n", bench::medianOf(hops) * 1e6);
    if (floor) {
      std::printf("  the floor of BM_ZelmodBurstPaired: the same essential work (%s) reaches %.3f of the bare link; "
                  "goal 0.70\n",
                  floor, figures->ratio);
    }
  }
}

void BM_ZelmodBurstHopCeiling(benchmark::State& state) {
  const Data appBytes(64, 0x42);
  hopCeiling(
      state, [&](int& max) { return bench::plainWindowedEchoes(bench::plainBus(), appBytes, kPairedBurst, kWindow, max); },
      "bare link with a window of 10 against it followed by as many plain sd-bus echoes through the bus daemon");
}
BENCHMARK(BM_ZelmodBurstHopCeiling)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same hop as zelmod's session takes it: on a socket of its own, past the bus daemon.
void BM_ZelmodBurstDirectHopCeiling(benchmark::State& state) {
  const Data appBytes(64, 0x42);
  bench::PlainDirectEcho direct(PLAIN_ECHO_SERVER);
  hopCeiling(
      state, [&](int& max) { return bench::plainWindowedEchoes(direct.bus(), appBytes, kPairedBurst, kWindow, max); },
      "bare link with a window of 10 against it followed by as many plain sd-bus echoes on a direct socket",
      "the link's burst and the session's hop to zelmod, both bare");
}
BENCHMARK(BM_ZelmodBurstDirectHopCeiling)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same hop with the queues on it that zelmod's design sets: its main queue, the session's.
void BM_ZelmodBurstQueuedHopCeiling(benchmark::State& state) {
  QueuedHop hop;
  hopCeiling(
      state, [&](int& max) { return hop.burst(kPairedBurst, max); },
      "bare link with a window of 10 against it followed by as many echoes through this library's connection, "
      "answered on the main queue of another process and taken on a queue here, stopped at 10 and going on at 6",
      "the link's burst and the session's hop to zelmod with the main queue's and the session queue's hand-offs");
}
BENCHMARK(BM_ZelmodBurstQueuedHopCeiling)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ZelmodBurstBareHopCeiling(benchmark::State& state) {
  BareHop hop;
  hopCeiling(
      state, [&](int& max) { return hop.burst(kPairedBurst, kWindow, max); },
      "bare link with a window of 10 against it followed by as many bare records answered across a socket pair");
}
BENCHMARK(BM_ZelmodBurstBareHopCeiling)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The daemon's main queue runs on this thread; the benchmarks on another.
  return bench::runWithMainQueue(argc, argv, gWorld, "zelmod_bench: the link, zelmod or the session did not start");
}
