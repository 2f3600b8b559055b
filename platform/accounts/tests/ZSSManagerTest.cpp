// The wrist device's settings client: one answer per question, always on its callback
// queue and never inside the call, whatever the transport does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/accounts/ZSSManager.h"

namespace platform::accounts::zss_manager {
namespace {

struct Answer {
  std::optional<Dictionary> reply;
  std::optional<Error> error;
  bool onCallbackQueue = false;
};

class ZSSManagerTest : public ::testing::Test {
 protected:
  void TearDown() override { ZSSManager::setAccountsInfoTransport(nullptr); }
  // Asks once and waits for the answer; counts any second answer.
  Answer ask() {
    auto queue = dispatch::Queue::serial("zss.test.callbacks");
    ZSSManager manager(queue);
    std::promise<Answer> promise;
    auto answers = std::make_shared<std::atomic<int>>(0);
    std::atomic<bool> returned{false};
    const auto caller = std::this_thread::get_id();
    manager.getAccountsInfo([&, answers, queue](const std::optional<Dictionary>& reply, const std::optional<Error>& error) {
      if (answers->fetch_add(1) == 0) {
        // The callback queue may well run the answer before the call has returned, on its
        // own thread: only the caller's thread before the return is inside the call.
        EXPECT_FALSE(std::this_thread::get_id() == caller && !returned) << "answered inside the call";
        promise.set_value({reply, error, dispatch::Queue::current() == queue.get()});
      }
    });
    returned = true;
    auto future = promise.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    Answer answer = future.get();
    queue->sync([] {});
    EXPECT_EQ(answers->load(), 1);
    return answer;
  }
};

TEST_F(ZSSManagerTest, WithoutATransportTheQuestionIsAnsweredWithAnError) {
  const Answer answer = ask();
  ASSERT_TRUE(answer.error);
  EXPECT_TRUE(answer.error->is(kZSSErrorDomain, kZSSErrorNoTransport));
  EXPECT_FALSE(answer.reply);
  EXPECT_TRUE(answer.onCallbackQueue);
}

TEST_F(ZSSManagerTest, ATransportAnsweringInsideItsCallAndTwiceIsHeardOnceOnTheCallbackQueue) {
  ZSSManager::setAccountsInfoTransport([](ZSSAccountsInfoHandler answer) {
    answer(Dictionary{{kZSSAccountsKey, Value(Array{Value(Dictionary{{kZSSAccountTypeKey, Value("t")}})})}}, std::nullopt);
    answer(std::nullopt, Error(kZSSErrorDomain, kZSSErrorNoAnswer));
  });
  const Answer answer = ask();
  EXPECT_FALSE(answer.error);
  ASSERT_TRUE(answer.reply);
  ASSERT_TRUE(answer.reply->find(kZSSAccountsKey));
  EXPECT_EQ(answer.reply->find(kZSSAccountsKey)->asArray()->size(), 1u);
  EXPECT_TRUE(answer.onCallbackQueue);
}

}  // namespace
}  // namespace platform::accounts::zss_manager
