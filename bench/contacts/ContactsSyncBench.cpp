// quivard's streaming full sync of 10,000 contacts to a wrist peer through the companion
// sync framework, and, beside it, the same encoded contact records sent as bare messages
// over the same link (an in-process loopback) and decoded by the peer. The goal: the
// framework's road reaches at least half the throughput of the bare one (compare the two
// records_per_s counters' medians; BM_FullSyncPairedWithBareMessages times the two in paired
// rounds, the goal's figure: at least 0.75). Three more show where the time goes: the same encoded
// records through the framework with nothing to work out on the phone (the framework's own
// ceiling), quivard's look-up of every contact one by one, and the streaming walk alone.
// BM_FullSyncPairedWithWindowedBareMessages sets the sync beside a bare sender held to the
// framework's window (100 records a message, at most 4 unacknowledged): what the window and
// its acknowledgements cost by themselves, as loaded as the machine is.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>
#include <string_view>
#include <vector>

#include "../common/PairedRounds.h"
#include "daemons/contacts-sync/FastSerializer/CNFastSerializer.h"
#include "daemons/contacts-sync/Source/CTVContactsInterface.h"
#include "daemons/contacts-sync/Source/CTVDatabaseFileManager.h"
#include "daemons/contacts-sync/Source/CTVSyncSession.h"
#include "platform/base/Files.h"
#include "platform/companion-sync/SYService.h"
#include "platform/contacts/ContactStore.h"
#include "platform/dispatch/Semaphore.h"

namespace {

namespace fs = std::filesystem;
namespace sy = platform::companionsync;
namespace cn = platform::contacts;
using namespace contactssync;

constexpr int kContacts = 10000;

struct Root {
  fs::path path;
  // The daemon's shared store interface, as its start makes it.
  std::shared_ptr<CTVContactsInterface> interface = CTVContactsInterface::create();
  // The daemon's pairing, as its start makes it.
  std::shared_ptr<const CTVDatabaseFileManager::Pairing> pairing;
  Root() {
    CTVContactsInterface::setSharedInstance(interface);
    // In memory when the machine has it: the framework flushes its disk buffer at every
    // message, and what is measured here is the sync's own work, not the disk's.
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "contacts-bench-XXXXXX").string();
    path = mkdtemp(pattern.data());
    setenv("DEVICE_ROOT", path.c_str(), 1);
    fs::create_directories(path / "pairing");
    pairing = std::make_shared<const CTVDatabaseFileManager::Pairing>(CTVDatabaseFileManager::Pairing{[p = path] {
      return std::optional<platform::registry::ZRPairingStore>({*platform::Uuid::parse("9C41D7E0-2F58-4B3A-A6D1-0E7B5C28F934"), p / "pairing"});
    }});
    CTVDatabaseFileManager::usePairing(pairing);
    auto store = cn::ContactStore::openDefault();
    cn::SaveRequest request;
    for (int i = 0; i < kContacts; ++i) {
      cn::CNContact c;
      c.identifier = "BENCH-" + std::to_string(i);
      c.givenName = "Person" + std::to_string(i);
      c.familyName = "Family" + std::to_string(i % 97);
      c.organizationName = "Works " + std::to_string(i % 13);
      c.phoneNumbers = {{"", cn::CNLabelPhoneNumberMobile, "+1 555 " + std::to_string(100000 + i)}};
      c.emailAddresses = {{"", cn::CNLabelWork, "person" + std::to_string(i) + "@example.org"}};
      request.addContact(c);
    }
    (void)(*store)->executeSaveRequest(request);
  }
  ~Root() { fs::remove_all(path); }
};

Root& root() {
  static Root r;
  return r;
}

// The wrist's side: decodes every record and answers that it applied the message.
class Peer : public sy::SYServiceDelegate, public sy::SYSessionDelegate, public std::enable_shared_from_this<Peer> {
 public:
  std::atomic<long> decoded{0};
  platform::dispatch::Semaphore ended{0};
  std::shared_ptr<CTVSerializer> serializer = std::make_shared<CTVSerializer>();
  bool serviceStartSession(const std::shared_ptr<sy::SYService>&, const std::shared_ptr<sy::SYSession>& session,
                           std::optional<platform::Error>*) override {
    session->setDelegate(weak_from_this());
    session->setSerializer(serializer);
    session->setSessionMetadata({{sy::SYSessionMetadataEncodingKey, platform::Value("fast")}});
    return true;
  }
  void syncSessionApplyChanges(const std::shared_ptr<sy::SYSession>&, const std::vector<std::shared_ptr<sy::SYChange>>& changes,
                               ApplyCompletion completion) override {
    for (const auto& change : changes) {
      auto* container = dynamic_cast<CTVSyContainer*>(change.get());
      if (container && container->pbObject() && container->pbObject()->dqSyncObject() &&
          CNFSDeserialize(*container->pbObject()->dqSyncObject()->fastEncodingData())) {
        ++decoded;
      }
    }
    completion(true, std::nullopt);
  }
  void serviceSessionEnded(const std::shared_ptr<sy::SYService>&, const std::shared_ptr<sy::SYSession>&,
                           const std::optional<platform::Error>&) override {
    ended.signal();
  }
};

// The phone's side: quivard's streaming engine for every sending session.
class Phone : public sy::SYServiceDelegate, public std::enable_shared_from_this<Phone> {
 public:
  std::shared_ptr<CTVSyncController> controller = std::make_shared<CTVSyncController>();
  std::shared_ptr<CTVVorlaskSession> delegate;
  platform::dispatch::Semaphore ended{0};
  bool serviceStartSession(const std::shared_ptr<sy::SYService>&, const std::shared_ptr<sy::SYSession>& session,
                           std::optional<platform::Error>*) override {
    delegate = std::make_shared<CTVVorlaskSession>(controller);
    delegate->setProgressReporter(std::make_shared<CTVProgressReporter>(nullptr));
    controller->resetSyncState();
    session->setMaxConcurrentMessages(4);
    session->setFullSessionTimeout(10800);
    session->setPerMessageTimeout(600);
    session->setSerializer(std::make_shared<CTVSerializer>());
    session->setSessionMetadata(
        {{sy::SYSessionMetadataEncodingKey, platform::Value(platform::Array{platform::Value("vCard"), platform::Value("fast")})}});
    session->setDelegate(delegate);
    return true;
  }
  void serviceSessionEnded(const std::shared_ptr<sy::SYService>&, const std::shared_ptr<sy::SYSession>&,
                           const std::optional<platform::Error>&) override {
    ended.signal();
  }
};

// The framework's road: quivard's engine on the phone's service, the peer on the wrist's,
// over one loopback link; each run() is one full sync and answers its seconds.
struct FullSyncRoad {
  std::shared_ptr<Phone> phone = std::make_shared<Phone>();
  std::shared_ptr<Peer> peer = std::make_shared<Peer>();
  std::shared_ptr<sy::SYService> phoneService, wristService;
  long records = 0;

  bool start(const std::string& name) {
    auto& r = root();
    auto [phoneEnd, wristEnd] = sy::makeLoopbackTransportPair();
    phoneService = sy::SYService::initWithService(
        name, 0, true, {{sy::SYServiceOptionDiskBufferPath, platform::Value((r.path / (name + "-phone")).string())}},
        phoneEnd);
    wristService = sy::SYService::initWithService(
        name, 0, false, {{sy::SYServiceOptionDiskBufferPath, platform::Value((r.path / (name + "-wrist")).string())}},
        wristEnd);
    phoneService->setDelegate(phone, platform::dispatch::Queue::serial("bench.phone." + name));
    wristService->setDelegate(peer, platform::dispatch::Queue::serial("bench.wrist." + name));
    std::optional<platform::Error> error;
    return phoneService->resume(&error) && wristService->resume(&error);
  }
  // Nothing when the peer did not get every contact.
  std::optional<double> run() {
    const auto begin = std::chrono::steady_clock::now();
    peer->decoded = 0;
    phoneService->setNeedsResetSync();
    phone->ended.wait();
    peer->ended.wait();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    records += peer->decoded;
    if (peer->decoded != kContacts) return std::nullopt;
    return seconds;
  }
};

// The bare road: the records as the framework road encodes them (made before the clock
// runs), sent as bare messages over a loopback link and decoded by the peer.
struct BareRoad {
  std::vector<platform::Data> encoded;
  std::pair<std::shared_ptr<sy::SYLoopbackTransport>, std::shared_ptr<sy::SYLoopbackTransport>> ends =
      sy::makeLoopbackTransportPair();
  std::atomic<long> decoded{0};
  platform::dispatch::Semaphore all{0};
  long records = 0;

  BareRoad() {
    (void)root();
    for (int i = 0; i < kContacts; ++i) {
      CTVContactsSyncObject object(CTVContactsPortableKey("BENCH-" + std::to_string(i)), 0, false);
      if (auto bytes = object.createProtobufWithOptions({{kCTVOptionEncoding, platform::Value("fast")}})) {
        encoded.push_back(std::move(*bytes));
      }
    }
    ends.second->setReceiver([this](const platform::Dictionary& message) {
      const platform::Data* data = message.get("d").asData();
      CTVPBSyncObject envelope;
      if (data && envelope.readFromData(*data) && envelope.dqSyncObject() &&
          CNFSDeserialize(*envelope.dqSyncObject()->fastEncodingData())) {
        if (++decoded == static_cast<long>(encoded.size())) all.signal();
      }
    });
    ends.first->setReceiver([](const platform::Dictionary&) {});
  }
  double run() {
    const auto begin = std::chrono::steady_clock::now();
    decoded = 0;
    for (const auto& bytes : encoded) ends.first->sendOwned(platform::Dictionary{{"d", platform::Value(bytes)}}, 60);
    all.wait();
    records += decoded;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  }
};

// The bare road held to the framework's flow: the same encoded records, 100 to a message,
// at most 4 messages unacknowledged, the peer decoding every record and acknowledging each
// message back over the link. What the framework's window and acknowledgements cost by
// themselves, beside the full sync: the step a full sync cannot skip.
struct WindowedBareRoad {
  static constexpr std::size_t kPerMessage = 100;
  static constexpr int kWindow = 4;
  std::vector<platform::Data> encoded;
  std::pair<std::shared_ptr<sy::SYLoopbackTransport>, std::shared_ptr<sy::SYLoopbackTransport>> ends =
      sy::makeLoopbackTransportPair();
  std::atomic<long> decoded{0};
  std::mutex mutex;
  std::condition_variable acknowledged;
  int inFlight = 0;
  long acks = 0;
  long records = 0;

  WindowedBareRoad() {
    (void)root();
    for (int i = 0; i < kContacts; ++i) {
      CTVContactsSyncObject object(CTVContactsPortableKey("BENCH-" + std::to_string(i)), 0, false);
      if (auto bytes = object.createProtobufWithOptions({{kCTVOptionEncoding, platform::Value("fast")}})) {
        encoded.push_back(std::move(*bytes));
      }
    }
    std::weak_ptr<sy::SYLoopbackTransport> back = ends.second;
    ends.second->setReceiver([this, back](const platform::Dictionary& message) {
      const platform::Array* batch = message.get("b").asArray();
      for (std::size_t i = 0; batch && i < batch->size(); ++i) {
        const platform::Data* data = (*batch)[i].asData();
        CTVPBSyncObject envelope;
        if (data && envelope.readFromData(*data) && envelope.dqSyncObject() &&
            CNFSDeserialize(*envelope.dqSyncObject()->fastEncodingData())) {
          ++decoded;
        }
      }
      if (auto end = back.lock()) end->sendOwned(platform::Dictionary{{"ack", platform::Value(true)}}, 60);
    });
    ends.first->setReceiver([this](const platform::Dictionary&) {
      {
        std::lock_guard lock(mutex);
        --inFlight;
        ++acks;
      }
      acknowledged.notify_all();
    });
  }
  // Nothing when the peer did not get every record or the acknowledgements stopped.
  std::optional<double> run() {
    const auto begin = std::chrono::steady_clock::now();
    decoded = 0;
    long messages = 0;
    {
      std::lock_guard lock(mutex);
      acks = 0;
      inFlight = 0;
    }
    for (std::size_t next = 0; next < encoded.size(); next += kPerMessage) {
      platform::Array batch;
      batch.reserve(kPerMessage);
      for (std::size_t i = next; i < std::min(encoded.size(), next + kPerMessage); ++i) batch.emplace_back(encoded[i]);
      {
        std::unique_lock lock(mutex);
        if (!acknowledged.wait_for(lock, std::chrono::seconds(30), [&] { return inFlight < kWindow; })) return std::nullopt;
        ++inFlight;
      }
      ends.first->sendOwned(platform::Dictionary{{"b", platform::Value(std::move(batch))}}, 60);
      ++messages;
    }
    std::unique_lock lock(mutex);
    if (!acknowledged.wait_for(lock, std::chrono::seconds(30), [&] { return acks == messages; })) return std::nullopt;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    records += decoded;
    if (decoded != static_cast<long>(encoded.size())) return std::nullopt;
    return seconds;
  }
};

void BM_FullSyncThroughTheFramework(benchmark::State& state) {
  FullSyncRoad road;
  if (!road.start("bench.contacts")) {
    state.SkipWithError("the services do not start");
    return;
  }
  for (auto _ : state) {
    if (!road.run()) state.SkipWithError("the peer did not get every contact");
  }
  state.counters["records_per_s"] = benchmark::Counter(static_cast<double>(road.records), benchmark::Counter::kIsRate);
}

void BM_SameRecordsAsBareMessages(benchmark::State& state) {
  BareRoad road;
  for (auto _ : state) road.run();
  state.counters["records_per_s"] = benchmark::Counter(static_cast<double>(road.records), benchmark::Counter::kIsRate);
}

// The goal's figure: the full sync and the bare road in turns, 15 paired rounds of one of
// each (the side that goes first alternating); the full sync's rate as a share of the bare
// road's (goal: at least 0.75), the median of the rounds with its spread.
void BM_FullSyncPairedWithBareMessages(benchmark::State& state) {
  FullSyncRoad sync;
  BareRoad bare;
  if (!sync.start("bench.contacts.paired")) {
    state.SkipWithError("the services do not start");
    return;
  }
  // One of each first, untimed: the store's pages and the buffers warm.
  if (!sync.run()) return state.SkipWithError("the peer did not get every contact");
  bare.run();
  for (auto _ : state) {
    auto figures = bench::runPairedRounds(
        15, [&] { return sync.run(); }, [&]() -> std::optional<double> { return bare.run(); }, true);
    if (!figures) return state.SkipWithError("the peer did not get every contact");
    bench::reportPaired(state, "full sync of 10,000 contacts against the same records as bare messages", *figures, 0.75,
                        false);
  }
}

// The same full sync beside the windowed bare road, 15 paired rounds: the sync's rate as a
// share of a bare sender's that keeps the framework's window and acknowledgements.
void BM_FullSyncPairedWithWindowedBareMessages(benchmark::State& state) {
  FullSyncRoad sync;
  WindowedBareRoad bare;
  if (!sync.start("bench.contacts.windowed")) {
    state.SkipWithError("the services do not start");
    return;
  }
  if (!sync.run() || !bare.run()) return state.SkipWithError("a first run lost records");
  for (auto _ : state) {
    auto figures = bench::runPairedRounds(15, [&] { return sync.run(); }, [&] { return bare.run(); }, true);
    if (!figures) return state.SkipWithError("a road lost records or stalled");
    bench::reportPaired(state,
                        "full sync of 10,000 contacts against the same records as bare messages of 100, at most 4 "
                        "unacknowledged",
                        *figures, 0.75, false);
  }
}

// A record already encoded: the phone's side offers it and has nothing else to do.
class Prepared final : public CTVSyncObject {
 public:
  Prepared(std::string id, platform::Data bytes) : id_(std::move(id)), bytes_(std::move(bytes)) {}
  std::string objectIdentifier() const override { return id_; }
  std::optional<platform::Data> createProtobufWithOptions(const platform::Dictionary&) override { return bytes_; }

 private:
  std::string id_;
  platform::Data bytes_;
};

class PreparedPhone : public sy::SYServiceDelegate, public sy::SYSessionDelegate, public std::enable_shared_from_this<PreparedPhone> {
 public:
  std::vector<std::shared_ptr<CTVDiffableObject>> objects;
  std::size_t next = 0;
  platform::dispatch::Semaphore ended{0};
  bool serviceStartSession(const std::shared_ptr<sy::SYService>&, const std::shared_ptr<sy::SYSession>& session,
                           std::optional<platform::Error>*) override {
    next = 0;
    session->setMaxConcurrentMessages(4);
    session->setFullSessionTimeout(10800);
    session->setPerMessageTimeout(600);
    session->setSerializer(std::make_shared<CTVSerializer>());
    session->setSessionMetadata({{sy::SYSessionMetadataEncodingKey, platform::Value(platform::Array{platform::Value("fast")})}});
    session->setDelegate(weak_from_this());
    return true;
  }
  sy::SYChangeEnqueueResult syncSessionEnqueueChanges(const std::shared_ptr<sy::SYSession>&, const EnqueueBlock& enqueue,
                                                      std::optional<platform::Error>*) override {
    while (next < objects.size() && enqueue(objects[next])) ++next;
    return next == objects.size() ? sy::SYChangeEnqueueResult::AllEnqueued : sy::SYChangeEnqueueResult::More;
  }
  void serviceSessionEnded(const std::shared_ptr<sy::SYService>&, const std::shared_ptr<sy::SYSession>&,
                           const std::optional<platform::Error>&) override {
    ended.signal();
  }
};

void BM_PreparedRecordsThroughTheFramework(benchmark::State& state) {
  auto& r = root();
  auto phone = std::make_shared<PreparedPhone>();
  for (int i = 0; i < kContacts; ++i) {
    const std::string id = "BENCH-" + std::to_string(i);
    CTVContactsSyncObject object(CTVContactsPortableKey(id), 0, false);
    if (auto bytes = object.createProtobufWithOptions({{kCTVOptionEncoding, platform::Value("fast")}})) {
      phone->objects.push_back(std::make_shared<Prepared>(id, std::move(*bytes)));
    }
  }
  auto [phoneEnd, wristEnd] = sy::makeLoopbackTransportPair();
  auto peer = std::make_shared<Peer>();
  auto phoneService = sy::SYService::initWithService(
      "bench.prepared", 0, true, {{sy::SYServiceOptionDiskBufferPath, platform::Value((r.path / "buffer-phone-2").string())}},
      phoneEnd);
  auto wristService = sy::SYService::initWithService(
      "bench.prepared", 0, false, {{sy::SYServiceOptionDiskBufferPath, platform::Value((r.path / "buffer-wrist-2").string())}},
      wristEnd);
  phoneService->setDelegate(phone, platform::dispatch::Queue::serial("bench.phone.prepared"));
  wristService->setDelegate(peer, platform::dispatch::Queue::serial("bench.wrist.prepared"));
  std::optional<platform::Error> error;
  if (!phoneService->resume(&error) || !wristService->resume(&error)) {
    state.SkipWithError("the services do not start");
    return;
  }
  long records = 0;
  for (auto _ : state) {
    peer->decoded = 0;
    phoneService->setNeedsResetSync();
    phone->ended.wait();
    peer->ended.wait();
    records += peer->decoded;
  }
  state.counters["records_per_s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
}

// quivard's walk: every contact read, compared and made ready to send, nothing sent.
void BM_StoreWalk(benchmark::State& state) {
  (void)root();
  auto controller = std::make_shared<CTVSyncController>();
  long records = 0;
  for (auto _ : state) {
    auto reality = controller->dqSyncManager()->reality();
    reality->forEach([&](const CTVContactsPortableKey& key, double) {
      reality->getSyncObjectForDiffKey_LOCKED(key, [&](std::shared_ptr<CTVDiffableObject> object) { records += object ? 1 : 0; });
    });
  }
  state.counters["records_per_s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
}

// The streaming session's walk alone: the readers read, decode and encode every contact as
// a full sync does, the comparison takes them in the store's order, nothing is sent. Beside
// the full sync it tells how much of it is the walk.
void BM_StreamingWalk(benchmark::State& state) {
  (void)root();
  auto controller = std::make_shared<CTVSyncController>();
  const platform::Dictionary options{{kCTVOptionEncoding, platform::Value("fast")}};
  long records = 0;
  for (auto _ : state) {
    auto reality = controller->dqSyncManager()->reality();
    reality->forEachObject([&](const CTVContactsPortableKey&, double, std::shared_ptr<CTVDiffableObject> object) {
      records += object && object->hasPrepared() ? 1 : 0;
      return true;
    },
    [&](CTVContactsSyncObject& object) {
      if (auto bytes = object.createUnstampedWithOptions(options)) {
        object.setPrepared(std::move(*bytes), false);
        object.setCarried(nullptr);
      }
    });
  }
  state.counters["records_per_s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
}

// Each road runs in several repetitions and reports their median (beside mean and spread):
// the machine these run on is shared, and one repetition slowed by a neighbour says little.
constexpr int kRepetitions = 7;
BENCHMARK(BM_FullSyncThroughTheFramework)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_SameRecordsAsBareMessages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_PreparedRecordsThroughTheFramework)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_StoreWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_StreamingWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_FullSyncPairedWithBareMessages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FullSyncPairedWithWindowedBareMessages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

// The repetitions of the roads are interleaved unless the command line says otherwise, so
// that the two compared roads meet the same moments of a busy machine.
int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  bool given = false;
  for (int i = 1; i < argc; ++i) given = given || std::string_view(argv[i]).starts_with("--benchmark_enable_random_interleaving");
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  if (!given) args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
