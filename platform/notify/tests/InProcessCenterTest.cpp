// The notification contract on the in-process centre, driven by a manual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"

namespace platform::notify {
namespace {

// SetUp installs an in-process centre behind the free functions such as post() and check(), and
// TearDown removes it again, so a test must not rely on tokens or states from another one.
class InProcessCenterTest : public ::testing::Test {
 protected:
  void SetUp() override { center_ = useInProcess(); }
  void TearDown() override { setCenter(nullptr); }

  // Queued handlers wait until a test calls runUntilIdle(), which lets it look at things between a
  // post and its delivery.
  dispatch::testing::ManualClock clock_;
  std::shared_ptr<InProcessCenter> center_;
  std::shared_ptr<dispatch::Queue> queue_ = dispatch::Queue::serial("notify.test");
};

// A check consumes whatever was posted to its name since the token's previous check, so the
// answers here run false, then after two posts true, then false.
TEST_F(InProcessCenterTest, CheckReportsEachPostOnceAndOnlyForItsName) {
  auto a = registerCheck("com.orvek.test.a");
  auto b = registerCheck("com.orvek.test.b");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a.token, b.token);
  EXPECT_FALSE(check(a.token)) << "nothing was posted since the registration";

  EXPECT_EQ(post("com.orvek.test.a"), StatusCode::Ok);
  EXPECT_EQ(post("com.orvek.test.a"), StatusCode::Ok);
  EXPECT_TRUE(check(a.token));
  EXPECT_FALSE(check(a.token)) << "two posts before a check make one true";
  EXPECT_FALSE(check(b.token));
}

TEST_F(InProcessCenterTest, DispatchRunsTheHandlerOnItsQueueOncePerPost) {
  std::vector<Token> calls;
  // Starts true and is only ever and-ed, so a single call off the queue leaves it false for good.
  bool onQueue = true;
  auto r = registerDispatch("com.orvek.test.d", queue_, [&](Token token) {
    onQueue = onQueue && queue_->isCurrent();
    calls.push_back(token);
  });
  ASSERT_TRUE(r.ok());
  post("com.orvek.test.d");
  post("com.orvek.test.d");
  EXPECT_TRUE(calls.empty()) << "handlers run on their queue, not inside post()";
  clock_.runUntilIdle();
  EXPECT_EQ(calls, (std::vector<Token>{r.token, r.token}));
  EXPECT_TRUE(onQueue);
  // Running the handlers does not use up the pending check: the two posts still count as unseen
  // for this token.
  EXPECT_TRUE(check(r.token)) << "a dispatch registration answers check() too";
}

TEST_F(InProcessCenterTest, CancelStopsHandlersAlreadyQueued) {
  int calls = 0;
  auto kept = registerDispatch("com.orvek.test.c", queue_, [&](Token) { ++calls; });
  // The handlers add different amounts so the total tells which one ran: had the cancelled handler
  // run for the first post, calls would be 101 instead of 1.
  auto dropped = registerDispatch("com.orvek.test.c", queue_, [&](Token) { calls += 100; });
  post("com.orvek.test.c");
  EXPECT_EQ(cancel(dropped.token), StatusCode::Ok);
  clock_.runUntilIdle();
  EXPECT_EQ(calls, 1);
  post("com.orvek.test.c");
  clock_.runUntilIdle();
  EXPECT_EQ(calls, 2) << "the other token of the name keeps working";
  EXPECT_EQ(cancel(kept.token), StatusCode::Ok);
}

TEST_F(InProcessCenterTest, StateBelongsToTheNameAndOutlivesTokens) {
  auto writer = registerCheck("com.orvek.test.state");
  EXPECT_EQ(getState(writer.token).state, 0u) << "a name never set reads 0";
  // The largest value exposes any lost bit: a state cut to 32 bits would read back as 4294967295.
  EXPECT_EQ(setState(writer.token, UINT64_MAX), StatusCode::Ok);
  EXPECT_FALSE(check(writer.token)) << "setting a state posts nothing";
  cancel(writer.token);

  auto reader = registerCheck("com.orvek.test.state");
  auto read = getState(reader.token);
  EXPECT_EQ(read.status, StatusCode::Ok);
  EXPECT_EQ(read.state, UINT64_MAX) << "all 64 bits survive, after the setter's token is gone";
  auto other = registerCheck("com.orvek.test.other");
  EXPECT_EQ(getState(other.token).state, 0u);
}

TEST_F(InProcessCenterTest, InvalidTokensAndNamesAreRefused) {
  auto cancelled = registerCheck("com.orvek.test.gone");
  cancel(cancelled.token);
  // Three ways for a token to be bad: the reserved invalid value, one that was valid until
  // cancelled, and one this test never obtained.
  for (Token token : {kInvalidToken, cancelled.token, Token{12345}}) {
    SCOPED_TRACE(token);
    EXPECT_FALSE(check(token));
    EXPECT_EQ(setState(token, 1), StatusCode::InvalidToken);
    EXPECT_EQ(getState(token).status, StatusCode::InvalidToken);
    EXPECT_EQ(cancel(token), StatusCode::InvalidToken);
  }

  // The length is given because a plain C string would end at the zero byte and test the name "a"
  // instead.
  const std::string withNul("a\0b", 3);
  // The last two names are not well-formed UTF-8: 0xC3 needs a continuation byte and 0x28 is none,
  // and the three-byte one encodes a surrogate. The accented name checked after the loop is well
  // formed and accepted.
  for (std::string_view name : {std::string_view(""), std::string_view(withNul), std::string_view("\xC3\x28"),
                                std::string_view("\xED\xA0\x80")}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(name)));
    EXPECT_EQ(post(name), StatusCode::InvalidName);
    EXPECT_EQ(registerCheck(name).status, StatusCode::InvalidName);
    EXPECT_EQ(registerCheck(name).token, kInvalidToken);
    EXPECT_EQ(registerDispatch(name, queue_, [](Token) {}).status, StatusCode::InvalidName);
  }
  EXPECT_TRUE(isValidName("com.orvek.caf\xC3\xA9"));

  // The name is fine in both calls, so a missing queue or handler has to be told apart from a bad
  // name by its own status.
  EXPECT_EQ(registerDispatch("com.orvek.test.x", nullptr, [](Token) {}).status, StatusCode::InvalidRequest);
  EXPECT_EQ(registerDispatch("com.orvek.test.x", queue_, nullptr).status, StatusCode::InvalidRequest);
}

TEST_F(InProcessCenterTest, EventStreamDeliversLaunchEventsFirstThenPostsOfItsNames) {
  // Queued before anyone subscribes, so the centre has to keep the event and hand it over ahead of
  // later posts.
  center_->queueLaunchEvent("com.orvek.test.wake");
  std::vector<std::string> events;
  auto subscribed = center_->subscribeEvents({"com.orvek.test.wake", "com.orvek.test.more"}, queue_,
                                             [&](const std::string& name, const std::shared_ptr<void>&) { events.push_back(name); });
  ASSERT_TRUE(subscribed.ok());
  post("com.orvek.test.more");
  post("com.orvek.test.unrelated");
  clock_.runUntilIdle();
  EXPECT_EQ(events, (std::vector<std::string>{"com.orvek.test.wake", "com.orvek.test.more"}));

  center_->unsubscribeEvents(subscribed.id);
  post("com.orvek.test.more");
  clock_.runUntilIdle();
  EXPECT_EQ(events.size(), 2u);
}

}  // namespace
}  // namespace platform::notify
