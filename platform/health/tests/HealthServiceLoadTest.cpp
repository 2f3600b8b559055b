// health-service under many readers at once: a real service on a private bus, a store of
// 20,000 samples and 50 clients each reading all of them again and again for a while.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/health/SMHealthService.h"
#include "platform/health/SMHealthStore.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/testing/ChildProcess.h"

using namespace platform;
using namespace platform::health;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer's allocator keeps what is freed in quarantine, so memory that returns is
// measured only without one; its slower processes read for a shorter while.
constexpr bool kMemoryIsMeasured = false;
constexpr auto kBurst = std::chrono::seconds(8);
#else
constexpr bool kMemoryIsMeasured = true;
constexpr auto kBurst = std::chrono::seconds(30);
#endif
constexpr int kClients = 50;
constexpr int kSamples = 20000;

// One answer of a sample query (twenty pages), waited for well past the client's own
// time-out: a machine busy with other work slows the pages down, and the fault looked for
// is an answer that never comes.
struct Answer {
  bool done = false;
  std::vector<SMSample> samples;
  std::optional<Error> error;
};

Answer readAll(SMHealthStore& store) {
  std::mutex m;
  std::condition_variable cv;
  auto answer = std::make_shared<Answer>();
  auto query = std::make_shared<SMSampleQuery>(
      "HeartRate", SMPredicate{}, 0, SMSampleQuery::StartAscending,
      [&m, &cv, answer](SMSampleQuery&, std::vector<SMSample> samples, std::optional<Error> error) {
        std::lock_guard g(m);
        answer->samples = std::move(samples);
        answer->error = std::move(error);
        answer->done = true;
        cv.notify_all();
      });
  store.executeQuery(query);
  std::unique_lock l(m);
  const bool answered = cv.wait_for(l, std::chrono::milliseconds(ipc::Connection::kDefaultSynchronousTimeout) +
                                           std::chrono::seconds(270),
                                    [&] { return answer->done; });
  if (!answered) answer->error = Error::withDescription("test", 1, "no answer, not even the client's time-out");
  Answer out = std::move(*answer);
  l.unlock();
  store.stopQuery(query);
  return out;
}

std::vector<Uuid> uuidsOf(const std::vector<SMSample>& samples) {
  std::vector<Uuid> out;
  out.reserve(samples.size());
  for (const SMSample& s : samples) out.push_back(s.uuid);
  return out;
}

class HealthServiceLoadTest : public platform::ipc::testing::PrivateBusTest {};

// Every client is answered within its time-out with the whole list, in order, and the
// service's memory goes back near its resting size once the burst is over.
TEST_F(HealthServiceLoadTest, FiftyClientsReadingTwentyThousandSamplesAreAllAnsweredAndMemoryReturns) {
  platform::testing::ChildProcess service;
  ASSERT_TRUE(service.start({HEALTH_SERVICE_PATH}));
  auto writer = SMHealthStore::create();
  const double from = platform::Date::now().unixTime() - kSamples * 60.0;
  for (int batch = 0; batch < kSamples / 2000; ++batch) {
    std::vector<SMSample> samples;
    for (int i = batch * 2000; i < (batch + 1) * 2000; ++i)
      samples.push_back(SMSample::quantity("HeartRate", 50 + i % 90, "count/min", from + i * 60.0, from + i * 60.0 + 30));
    auto saved = writer->client().call(SMHealthServiceInterface::kSaveSamples, encodeSamples(samples));
    ASSERT_TRUE(saved.ok()) << saved.error().description();
  }
  const long restingKB = platform::testing::processStatus(service.pid(), "VmRSS");
  ASSERT_GT(restingKB, 0);

  // The list every reader must get, read once by the writer's client.
  const auto alone = std::chrono::steady_clock::now();
  const Answer reference = readAll(*writer);
  std::printf("health-service: one reader alone answered in %ld ms\n",
              static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - alone).count()));
  ASSERT_FALSE(reference.error) << reference.error->description();
  ASSERT_EQ(reference.samples.size(), static_cast<std::size_t>(kSamples));
  const std::vector<Uuid> expected = uuidsOf(reference.samples);
  for (std::size_t i = 1; i < reference.samples.size(); ++i)
    ASSERT_LE(reference.samples[i - 1].startDate, reference.samples[i].startDate);

  std::atomic<int> answered{0}, errors{0}, wrong{0};
  std::atomic<long> slowestMs{0};
  std::mutex firstLock;
  std::string firstError;
  const auto until = std::chrono::steady_clock::now() + kBurst;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      auto store = SMHealthStore::create();
      // Bounded by count as well as by time.
      for (int call = 0; call < 1000 && std::chrono::steady_clock::now() < until; ++call) {
        const auto asked = std::chrono::steady_clock::now();
        // Half read as the apps do, half as the tool and the export do: synchronous calls,
        // each failing with the client's time-out error when not answered within it.
        Answer a;
        if (c % 2 == 0) {
          a = readAll(*store);
        } else if (auto read = store->readSamples("HeartRate", SMPredicate{}, 0, SMSampleQuery::StartAscending); read.ok()) {
          a.samples = std::move(*read);
        } else {
          a.error = read.error();
        }
        const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - asked).count());
        for (long seen = slowestMs.load(); ms > seen && !slowestMs.compare_exchange_weak(seen, ms);) {
        }
        if (a.error) {
          ++errors;
          std::lock_guard g(firstLock);
          if (firstError.empty()) firstError = a.error->description();
          continue;
        }
        ++answered;
        if (a.samples.empty() || uuidsOf(a.samples) != expected || a.samples.front().value != reference.samples.front().value ||
            a.samples.back().endDate != reference.samples.back().endDate)
          ++wrong;
      }
    });
  }
  for (auto& t : clients) t.join();
  const long burstKB = platform::testing::processStatus(service.pid(), "VmRSS");
  // Figures for the log, not a limit: the client's own time-out is the limit.
  std::printf("health-service: resting %ld kB, after the burst %ld kB; %d answers, %d errors, slowest %ld ms\n",
              restingKB, burstKB, answered.load(), errors.load(), slowestMs.load());
  EXPECT_EQ(errors.load(), 0) << firstError;
  EXPECT_EQ(wrong.load(), 0) << "an answer differed from the list read alone";
  EXPECT_GE(answered.load(), kClients);

  if (kMemoryIsMeasured) {
    long now = 0;
    for (int i = 0; i < 300; ++i) {  // at most 30 s
      now = platform::testing::processStatus(service.pid(), "VmRSS");
      if (now <= 2 * restingKB) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::printf("health-service: %ld kB once the burst is over\n", now);
    EXPECT_LE(now, 2 * restingKB) << "resting " << restingKB << " kB";
  }
  // The same process still serves.
  const Answer after = readAll(*writer);
  ASSERT_FALSE(after.error) << after.error->description();
  EXPECT_EQ(uuidsOf(after.samples), expected);
  EXPECT_TRUE(service.running());
}

}  // namespace
