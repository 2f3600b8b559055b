// A reset sync of 1,000 wrist apps into dunmard's mirror: the coordinator session's begin,
// the reset request, the wrist device's session over the companion sync framework (loopback
// transport), the mapping of every record and the store's journalled commit; beside the same
// 1,000 encoded records carried over the bare loopback link in the framework's batches and
// written one file each with a plain atomic write.
//
//   build/release/bench/app-registry/bench_app_registry
#include <benchmark/benchmark.h>

#include <future>
#include <memory>

#include "daemons/app-registry/sync/ZADSyncController.h"
#include "daemons/app-registry/tests/AppRegistryTestSupport.h"
#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"

namespace {

namespace sy = platform::companionsync;
namespace ps = platform::pairedsync;
using namespace appregistry;
using platform::Error;
using platform::Value;

// Counts the app records alone. Each reset also carries one metadata record, so the wrist sends
// 1,001 changes while the closing check expects exactly 1,000 applications in the mirror.
constexpr int kApps = 1000;
constexpr const char* kUuid = "0A0B0C0D-1111-2222-3333-444455556666";

// The identifiers run from App0 to App999 on every call, whatever the sequence, so repeated rounds
// name the same apps instead of adding new ones. The sequence goes only into the metadata record,
// which comes last.
std::vector<std::shared_ptr<sy::SYChange>> wristRecords(std::uint32_t sequence) {
  std::vector<std::shared_ptr<sy::SYChange>> records;
  for (int i = 0; i < kApps; ++i) {
    records.push_back(testing::wristApp("com.orvek.wrist.App" + std::to_string(i), "App " + std::to_string(i)));
  }
  records.push_back(testing::wristMetadata(sequence, kUuid));
  return records;
}

// Turns the controller's completion callbacks into a future the bench thread can block on. Make a
// new one for each round, since both the finished flag and the promise serve once, and call
// result() a single time: a second get_future() on the same promise throws.
class Session final : public ZADCoordinatorSession {
 public:
  ps::SyncSessionType syncSessionType() const override { return ps::SyncSessionType::Initial; }
  std::uint32_t deviceVersion() const override { return 0x90000; }
  void reportProgress(double) override {}
  void syncDidComplete() override { finish(true); }
  void syncDidFailWithError(const Error&) override { finish(false); }
  bool isFinished() const override { return finished_; }
  std::future<bool> result() { return done_.get_future(); }

 private:
  void finish(bool ok) {
    // The exchange lets the first outcome win. A later callback returns here, because setting the
    // promise a second time would throw.
    if (finished_.exchange(true)) return;
    done_.set_value(ok);
  }
  std::atomic<bool> finished_{false};
  std::promise<bool> done_;
};

class Coordinator final : public ZADCoordinator {
 public:
  // Returns a copy of the pointer made under the mutex, since the bench thread replaces the active
  // session between rounds.
  std::shared_ptr<ZADCoordinatorSession> activeSyncSession() const override {
    std::lock_guard lock(mutex);
    return active;
  }
  bool limitsPush() const override { return false; }
  mutable std::mutex mutex;
  std::shared_ptr<ZADCoordinatorSession> active;
};

// Must be owned by a shared_ptr before a session starts: weak_from_this() would otherwise give an
// empty delegate.
class Wrist : public sy::SYServiceDelegate, public sy::SYSessionDelegate, public std::enable_shared_from_this<Wrist> {
 public:
  std::vector<std::shared_ptr<sy::SYChange>> changes;
  std::size_t cursor = 0;
  bool serviceStartSession(const std::shared_ptr<sy::SYService>&, const std::shared_ptr<sy::SYSession>& session,
                           std::optional<Error>*) override {
    session->setDelegate(weak_from_this());
    session->setSerializer(std::make_shared<ZARSYStoreSerializer>());
    session->setSessionMetadata(platform::Dictionary{{"changeCount", Value(static_cast<std::int64_t>(changes.size()))}});
    // Each session sends the whole list again, so the cursor left at the end by the round before
    // goes back to the start.
    cursor = 0;
    return true;
  }
  // Any incoming message is taken as the reset request; its bytes are not looked at. It is
  // acknowledged first, and then the service is told to start the reset.
  void serviceIncomingData(const std::shared_ptr<sy::SYService>& s, const platform::Data&,
                           std::function<void(bool, const std::optional<Error>&)> completion) override {
    completion(true, std::nullopt);
    s->setNeedsResetSync();
  }
  // The cursor moves only past changes the block accepts. If it takes indexes 0 to 99 of 1,001 and
  // refuses index 100, the cursor stays at 100, the answer is More, and the next call offers index
  // 100 again.
  sy::SYChangeEnqueueResult syncSessionEnqueueChanges(const std::shared_ptr<sy::SYSession>&, const EnqueueBlock& enqueue,
                                                      std::optional<Error>*) override {
    while (cursor < changes.size() && enqueue(changes[cursor])) ++cursor;
    return cursor < changes.size() ? sy::SYChangeEnqueueResult::More : sy::SYChangeEnqueueResult::AllEnqueued;
  }
};

void BM_ResetSyncOf1000WristApps(benchmark::State& state) {
  platform::log::setMinimumLevel(platform::log::Level::Error);
  platform::testing::TemporaryDeviceRoot root("app-registry-bench");
  auto notify = platform::notify::useInProcess();
  auto [phoneEnd, wristEnd] = sy::makeLoopbackTransportPair();
  auto coordinator = std::make_shared<Coordinator>();
  ZADSyncController::Environment env;
  env.store = ZADApplicationStore::initWithURL(root.path() / "VeskAppRegistry");
  env.coordinator = coordinator;
  env.transport = phoneEnd;
  env.serviceOptions = {{sy::SYServiceOptionDiskBufferPath, (root.path() / "phone").string()}};
  auto controller = ZADSyncController::create(env);
  auto wrist = std::make_shared<Wrist>();
  auto service = sy::SYService::initWithService(kAppRegistrySyncService, 0, true,
                                                {{sy::SYServiceOptionDiskBufferPath, (root.path() / "wrist").string()}},
                                                wristEnd);
  service->setDelegate(wrist, platform::dispatch::Queue::serial("bench.wrist"));
  std::optional<Error> error;
  if (!service->resume(&error)) {
    state.SkipWithError("the wrist service does not resume");
    return;
  }
  std::uint32_t sequence = 1;
  for (auto _ : state) {
    // Building the records and installing the session stay outside the measured time.
    state.PauseTiming();
    wrist->changes = wristRecords(++sequence);
    auto session = std::make_shared<Session>();
    {
      std::lock_guard lock(coordinator->mutex);
      // Installed before beginSyncSession, so that the coordinator already answers with this
      // round's session when the sync starts.
      coordinator->active = session;
    }
    auto result = session->result();
    state.ResumeTiming();
    controller->beginSyncSession(session);
    // Blocks until the session reports completion or failure, so the measured time spans the whole
    // sync and not just the call that starts it.
    if (!result.get()) state.SkipWithError("the session failed");
  }
  if (env.store->snapshot(true).applications.size() != kApps) state.SkipWithError("the mirror is incomplete");
  platform::notify::setCenter(nullptr);
}
BENCHMARK(BM_ResetSyncOf1000WristApps)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same records over the bare link: batches of kSYChangesPerMessage encoded envelopes,
// each written on arrival to its own file with a plain atomic write, then acknowledged.
void BM_SameRecordsOverTheBareLinkWithAtomicWrites(benchmark::State& state) {
  platform::log::setMinimumLevel(platform::log::Level::Error);
  platform::testing::TemporaryDeviceRoot root("app-registry-bench-bare");
  auto [sender, receiver] = sy::makeLoopbackTransportPair();
  ZARSYStoreSerializer serializer;
  const auto folder = root.path() / "records";
  std::mutex mutex;
  // Points to the promise of the batch in flight and is guarded by the mutex. It is null between
  // batches, when an acknowledgement is simply dropped.
  std::promise<void>* acked = nullptr;
  receiver->setReceiver([&](const platform::Dictionary& message) {
    const platform::Array* records = message.get("records").asArray();
    for (std::size_t i = 0; records && i < records->size(); ++i) {
      const platform::Data* bytes = (*records)[i].asData();
      auto change = bytes ? serializer.changeFromData(*bytes, sy::SYChangeType::Add) : nullptr;
      // A record that does not decode is passed over, and the batch is still acknowledged, so the
      // sender does not wait forever on it.
      if (!change) continue;
      const auto dir = folder / change->objectIdentifier();
      (void)platform::files::createDirectory(dir, platform::files::Intermediates::Create);
      (void)platform::files::writeAtomically(dir / "Application.dat", *bytes, platform::files::DataProtection::None);
    }
    // Sent after the loop, so the sender's wait includes the file writes as well as the link.
    receiver->send(platform::Dictionary{{"ack", Value(true)}}, 60);
  });
  sender->setReceiver([&](const platform::Dictionary&) {
    std::lock_guard lock(mutex);
    if (acked) acked->set_value();
  });
  const auto records = wristRecords(1);
  std::vector<platform::Array> batches;
  // Encoding happens once, before the timed loop. The inner bound lets the last batch run short:
  // at a batch size of 100, say, 1,001 records would make ten full batches and one of a single
  // record.
  for (std::size_t i = 0; i < records.size(); i += sy::kSYChangesPerMessage) {
    platform::Array batch;
    for (std::size_t k = i; k < std::min(records.size(), i + sy::kSYChangesPerMessage); ++k) {
      batch.emplace_back(*serializer.dataFromChange(*records[k]));
    }
    batches.push_back(std::move(batch));
  }
  for (auto _ : state) {
    for (const auto& batch : batches) {
      std::promise<void> done;
      {
        // Set before sending, as the acknowledgement may arrive before send returns.
        std::lock_guard lock(mutex);
        acked = &done;
      }
      sender->send(platform::Dictionary{{"records", Value(batch)}}, 60);
      done.get_future().wait();
      // The receiver sets the promise while holding this mutex, so taking it here waits until that
      // callback is done with `done`, which is destroyed at the end of this pass.
      std::lock_guard lock(mutex);
      acked = nullptr;
    }
  }
}
BENCHMARK(BM_SameRecordsOverTheBareLinkWithAtomicWrites)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
