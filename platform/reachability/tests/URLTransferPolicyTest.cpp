// The session's policies over a fake transport: how many redirects it follows, where a
// redirect may lead, the time-out on the virtual clock, and a server whose certificate
// the request's anchors do not vouch for.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/reachability/NSURLSession.h"

namespace platform::reachability {
namespace {

// answer() only compares this path with the policy's `anchorsFile`; it never opens it.
constexpr const char* kAnchors = "/anchors/loopback-test.pem";

// "/hop/N" redirects to "/hop/N+1" up to "/hop/<last>", which answers 200; "/hang" waits
// until the transfer is stopped; "/to-plain" redirects to plain http; "/pinned" answers
// only a request that trusts kAnchors.
URLTransferResult answer(const URLTransferRequest& request, const URLTransferPolicy& policy, const URLTransferStop& stop,
                         int last) {
  URLTransferResult result;
  const std::string base = "https://fake.test";
  // Drops the 17 characters of `base`, leaving for example "/hop/0". Request URLs must therefore
  // begin with `base`.
  const std::string path = request.url.substr(base.size());
  if (path.rfind("/hop/", 0) == 0) {
    // With `last` 5, "/hop/3" answers 302 towards "/hop/4", and "/hop/5" answers 200.
    const int n = std::stoi(path.substr(5));
    result.status = n < last ? 302 : 200;
    if (n < last) result.redirectURL = base + "/hop/" + std::to_string(n + 1);
  } else if (path == "/hang") {
    while (!stop()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Reached only after `stop` has answered true. The loop sleeps in real time while the test
    // moves the virtual clock, and it needs a `stop` that is set, since calling an empty
    // std::function throws.
    result.failure = URLTransferFailure::Stopped;
  } else if (path == "/to-plain") {
    result.status = 301;
    result.redirectURL = "http://fake.test/ok";
  } else if (path == "/pinned" && policy.anchorsFile != kAnchors) {
    result.failure = URLTransferFailure::Untrusted;
    result.message = "the certificate is not trusted";
  } else {
    result.status = 200;
  }
  return result;
}

// Runs each case with its own device root, clock, fake and session, so request counts and virtual
// time start afresh.
TEST(URLTransferPolicyTest, RedirectsTimeOutsAndAnchorsFollowTheSessionPolicy) {
  struct Case {
    const char* name;
    const char* path;
    int lastHop;             // for "/hop/0"
    const char* anchors;
    std::int64_t error;      // 0: answered
    std::size_t exchanges;
    const char* finalPath;   // of the answer
  };
  // Both hop cases make 6 exchanges, "/hop/0" to "/hop/5". With a last hop of 5 the sixth exchange
  // is the 200; with 6 it is one more redirect, which is past the limit of five and ends in an
  // error without a seventh exchange.
  const Case cases[] = {
      {"five redirects are followed", "/hop/0", 5, "", 0, 6, "/hop/5"},
      {"a sixth is not", "/hop/0", 6, "", NSURLErrorCannotConnectToHost, 6, nullptr},
      {"https is not left for plain http", "/to-plain", 0, "", NSURLErrorBadURL, 1, nullptr},
      {"a server the anchors do not vouch for is refused", "/pinned", 0, "", NSURLErrorCannotConnectToHost, 1, nullptr},
      {"the request's anchors are the transport's", "/pinned", 0, kAnchors, 0, 1, "/pinned"},
      {"an unanswered request times out on the virtual clock", "/hang", 0, "", NSURLErrorTimedOut, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::TemporaryDeviceRoot root;
    dispatch::testing::ManualClock clock{1'800'000'000};
    const int last = c.lastHop;
    auto fake = std::make_shared<FakeURLTransport>(
        [last](const URLTransferRequest& request, const URLTransferPolicy& policy, const URLTransferStop& stop) {
          return answer(request, policy, stop, last);
        });
    NSURLSessionConfiguration configuration;
    // The test keeps its own pointer to the fake, so it can count the requests the session made
    // through it.
    configuration.transport = fake;
    auto session = NSURLSession::sessionWithConfiguration(configuration);
    NSURLRequest request{std::string("https://fake.test") + c.path, NSURLRequestCachePolicy::ReloadIgnoringLocalCacheData, 10};
    request.extraAnchorsFile = c.anchors;
    int calls = 0;
    std::optional<NSURLResponse> response;
    std::optional<Error> error;
    auto task = session->dataTaskWithRequest(request, [&](const std::optional<NSURLResponse>& r, const std::optional<Error>& e) {
      ++calls;
      response = r;
      error = e;
    });
    task->resume();
    if (c.error == NSURLErrorTimedOut) {
      // The handler for "/hang" is still blocked here, so this wait relies on the fake recording a
      // request before its handler returns. Only then does the clock move: 9.5 seconds are short
      // of the request's 10, and 0.5 more reach it.
      ASSERT_TRUE(clock.runUntil([&] { return fake->requests().size() == 1; }, 20));
      clock.advance(9.5);
      EXPECT_EQ(calls, 0);
      clock.advance(0.5);
    }
    ASSERT_TRUE(clock.runUntil([&] { return calls > 0; }, 20));
    clock.runUntilIdle();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(fake->requests().size(), c.exchanges);
    if (c.error == 0) {
      ASSERT_TRUE(response);
      EXPECT_EQ(response->statusCode, 200);
      EXPECT_EQ(response->url, std::string("https://fake.test") + c.finalPath);
      EXPECT_FALSE(error);
    } else {
      EXPECT_FALSE(response);
      ASSERT_TRUE(error);
      EXPECT_EQ(error->code(), c.error);
      // The error names the URL first asked for, even when redirects were followed: the
      // sixth-redirect case stops at "/hop/5" but reports "/hop/0".
      EXPECT_EQ(error->userInfo().get(NSURLErrorFailingURLStringErrorKey).stringValue(), request.url);
    }
  }
}

}  // namespace
}  // namespace platform::reachability
