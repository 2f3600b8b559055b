// telephonyd under many readers of the call history at once: a real telephonyd and
// carrier-sim on a private bus, a long history and 50 clients reading the whole of it again
// and again for a while.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/ipc/testing/PrivateBus.h"
#include "platform/telephony/CHCallHistory.h"
#include "platform/telephony/TUCallCenter.h"
#include "platform/testing/ChildProcess.h"

using namespace platform;
using namespace platform::telephony;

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
// As long a history as one reply of recentCalls carries: past about 180 calls the whole
// list no longer fits what the client may decode from one message.
constexpr int kCalls = 150;

// The whole history as one client reads it, waited for past the client's own time-out, so
// that a call never answered shows as the client's time-out error.
Result<std::vector<Dictionary>> readHistory(TUCallCenter& center) {
  std::mutex m;
  std::condition_variable cv;
  auto out = std::make_shared<std::optional<Result<std::vector<Dictionary>>>>();
  center.recentCalls(0, [&m, &cv, out](Result<std::vector<Dictionary>> r) {
    std::lock_guard g(m);
    out->emplace(std::move(r));
    cv.notify_all();
  });
  std::unique_lock l(m);
  if (!cv.wait_for(l, std::chrono::milliseconds(ipc::Connection::kDefaultSynchronousTimeout) + std::chrono::seconds(30),
                   [&] { return out->has_value(); }))
    return Error::withDescription("test", 1, "no answer, not even the client's time-out");
  return std::move(**out);
}

class TelephonydLoadTest : public ipc::testing::PrivateBusTest {};

// Every client is answered within its time-out with the whole history, and telephonyd's
// memory goes back near its resting size once the burst is over.
TEST_F(TelephonydLoadTest, FiftyClientsReadingTheWholeHistoryAreAllAnsweredAndMemoryReturns) {
  {
    // A long history, written before telephonyd starts, as a phone in use for years has.
    auto history = CHCallHistoryStore::open(bus_.deviceRoot() + kCHCallHistoryPath);
    ASSERT_TRUE(history.ok()) << history.error().description();
    const double from = platform::Date::now().unixTime() - kCalls * 3600.0;
    for (int i = 0; i < kCalls; ++i) {
      CHRecentCall call;
      call.uniqueID = "load-" + std::to_string(i);
      call.callerID = "+1555010" + std::to_string(1000 + i % 9000);
      call.date = from + i * 3600.0;
      call.duration = i % 300;
      call.status = i % 3 ? CHCallStatus::Answered : CHCallStatus::Missed;
      call.originated = i % 2 == 0;
      auto added = (*history)->addCall(call);
      ASSERT_TRUE(added.ok()) << added.error().description();
    }
  }
  platform::testing::ChildProcess carrier, telephonyd;
  ASSERT_TRUE(carrier.start({CARRIER_SIM_PATH, "--configure"}));
  ASSERT_TRUE(telephonyd.start({TELEPHONYD_PATH}));
  auto first = TUCallCenter::create();
  auto reference = readHistory(*first);
  ASSERT_TRUE(reference.ok()) << reference.error().description();
  ASSERT_EQ(reference->size(), static_cast<std::size_t>(kCalls));
  const long restingKB = platform::testing::processStatus(telephonyd.pid(), "VmRSS");
  ASSERT_GT(restingKB, 0);

  std::atomic<int> answered{0}, errors{0}, wrong{0};
  std::mutex firstLock;
  std::string firstError;
  const auto until = std::chrono::steady_clock::now() + kBurst;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      auto center = TUCallCenter::create();
      // Bounded by count as well as by time.
      for (int call = 0; call < 5000 && std::chrono::steady_clock::now() < until; ++call) {
        auto read = readHistory(*center);
        if (!read.ok()) {
          ++errors;
          std::lock_guard g(firstLock);
          if (firstError.empty()) firstError = read.error().description();
          continue;
        }
        ++answered;
        if (*read != *reference) ++wrong;
      }
    });
  }
  for (auto& t : clients) t.join();
  const long burstKB = platform::testing::processStatus(telephonyd.pid(), "VmRSS");
  std::printf("telephonyd: resting %ld kB, after the burst %ld kB; %d answers, %d errors\n", restingKB, burstKB,
              answered.load(), errors.load());
  EXPECT_EQ(errors.load(), 0) << firstError;
  EXPECT_EQ(wrong.load(), 0) << "an answer differed from the history read alone";
  EXPECT_GE(answered.load(), kClients);

  if (kMemoryIsMeasured) {
    long now = 0;
    for (int i = 0; i < 300; ++i) {  // at most 30 s
      now = platform::testing::processStatus(telephonyd.pid(), "VmRSS");
      if (now <= 2 * restingKB) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::printf("telephonyd: %ld kB once the burst is over\n", now);
    EXPECT_LE(now, 2 * restingKB) << "resting " << restingKB << " kB";
  }
  // The same process still serves.
  auto after = readHistory(*first);
  ASSERT_TRUE(after.ok()) << after.error().description();
  EXPECT_EQ(*after, *reference);
  EXPECT_TRUE(telephonyd.running());
}

}  // namespace
