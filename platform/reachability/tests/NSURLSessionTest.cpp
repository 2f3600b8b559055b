// Server probes against a loopback server: answered, redirected, refused, timed out on
// the virtual clock, cancelled, and answered by the settings without a request; a request
// over https never follows a redirect to plain http.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/reachability/NSURLSession.h"
#include "platform/reachability/SCNetworkReachability.h"
#include "platform/testing/HttpsServer.h"
#include "platform/testing/LoopbackListener.h"

namespace platform::reachability {
namespace {

// A loopback HTTP server: "/hang" is read and never answered, "/moved" redirects to
// "/ok", every other path answers 204.
class LoopbackServer {
 public:
  // The listener is built after `mutex_`, `held_` and `requests_`, so these exist before a
  // connection can reach handle().
  LoopbackServer() : listener_([this](int c) { handle(c); }) {}
  ~LoopbackServer() {
    // The stop comes before the lock because handle() takes `mutex_` too: a stop that waited for a
    // running handler would never return with the mutex held.
    listener_.stop();
    std::lock_guard lock(mutex_);
    for (int held : held_) ::close(held);
  }
  std::string url(const std::string& path) const { return listener_.url(path); }
  std::size_t requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void handle(int c) {
    std::string in;
    char buf[2048];
    // A request may arrive in pieces, so reading goes on to the blank line that ends the headers.
    // A closed or failed connection ends the loop early, and what has come so far is parsed.
    while (in.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
    }
    // Cuts out what stands between the first two spaces: in "GET /ok HTTP/1.1" they are at 3 and
    // 7, so substr(4, 3) gives "/ok".
    const std::string path = in.substr(in.find(' ') + 1, in.find(' ', in.find(' ') + 1) - in.find(' ') - 1);
    {
      std::lock_guard lock(mutex_);
      // Counted before any reply goes out, so a client that has its answer is already in the
      // count, and a request to "/hang" can be seen to have arrived although it is never answered.
      ++requests_;
      if (path == "/hang") {
        // Keeping the socket open gives the client neither an answer nor a closed connection, so
        // only its own time-out or a cancel ends the wait. The destructor closes it.
        held_.push_back(c);
        return;
      }
    }
    const std::string reply = path == "/moved"
                                  ? "HTTP/1.1 302 Found\r\nLocation: " + url("/ok") + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                                  : "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
    (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(c);
  }
  std::mutex mutex_;
  std::vector<int> held_;
  std::size_t requests_ = 0;
  // Last: its thread calls handle(), so it stops before the members above go.
  platform::testing::LoopbackListener listener_;
};

// A port on loopback with nobody listening.
int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so bind() picks a free one and getsockname() reads it back. The socket never
  // listens and is closed before the number is returned, so a connection to that port is refused.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// What a completion handler reported. `calls` is a count rather than a flag, so that a second
// completion shows up as 2.
struct Outcome {
  int calls = 0;
  std::optional<NSURLResponse> response;
  std::optional<Error> error;
  bool onMainQueue = false;
};

class NSURLSessionTest : public ::testing::Test {
 protected:
  // Starts a request with a time-out of 10 seconds. The handler writes to `outcome` by reference,
  // so the Outcome must outlive the task's completion.
  std::shared_ptr<NSURLSessionDataTask> start(const std::string& url, Outcome& outcome) {
    auto task = session->dataTaskWithRequest(
        {url, NSURLRequestCachePolicy::ReloadIgnoringLocalCacheData, 10},
        [&outcome](const std::optional<NSURLResponse>& response, const std::optional<Error>& error) {
          ++outcome.calls;
          outcome.response = response;
          outcome.error = error;
          // Has to be asked inside the handler, since it depends on the queue that is running at
          // that moment.
          outcome.onMainQueue = dispatch::Queue::main()->isCurrent();
        });
    task->resume();
    return task;
  }
  bool wait(const Outcome& outcome) { return clock.runUntil([&] { return outcome.calls > 0; }, 20); }

  // Members are built in this order and destroyed in reverse: the device root and the clock are in
  // place before the session is made, and both outlive the session and the server.
  platform::testing::TemporaryDeviceRoot root;
  dispatch::testing::ManualClock clock{1'800'000'000};
  std::shared_ptr<NSURLSession> session = NSURLSession::sessionWithConfiguration();
  LoopbackServer server;
};

TEST_F(NSURLSessionTest, AnswersRedirectsAndRefusalsReportTheirURLOnce) {
  Outcome answered, moved, refused;
  start(server.url("/ok"), answered);
  start(server.url("/moved"), moved);
  const std::string nobody = "http://127.0.0.1:" + std::to_string(closedPort()) + "/";
  start(nobody, refused);
  ASSERT_TRUE(wait(answered) && wait(moved) && wait(refused));
  // Lets whatever is still queued run, so that a second completion would be counted before the
  // checks for exactly one.
  clock.runUntilIdle();

  EXPECT_EQ(answered.calls, 1);
  ASSERT_TRUE(answered.response);
  EXPECT_FALSE(answered.error);
  EXPECT_EQ(answered.response->statusCode, 204);
  EXPECT_EQ(answered.response->url, server.url("/ok"));
  EXPECT_FALSE(answered.onMainQueue) << "completions run on the session's queue";

  ASSERT_TRUE(moved.response);
  EXPECT_EQ(moved.response->url, server.url("/ok")) << "the response names the final URL";

  EXPECT_EQ(refused.calls, 1);
  EXPECT_FALSE(refused.response);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->domain(), NSURLErrorDomain);
  EXPECT_EQ(refused.error->code(), NSURLErrorCannotConnectToHost);
  EXPECT_EQ(refused.error->userInfo().get(NSURLErrorFailingURLStringErrorKey).stringValue(), nobody);
}

// The request trusts the test server's self-signed certificate through its anchors file, so the
// first exchange succeeds in both cases and they differ only in the scheme that the Location
// header names.
TEST_F(NSURLSessionTest, ARequestOverHttpsFollowsRedirectsOnlyOverHttps) {
  const auto certificate = platform::testing::TestCertificate::selfSigned("IP:127.0.0.1");
  const std::string anchors = (root.path() / "anchors.pem").string();
  ASSERT_TRUE(certificate.writeAnchor(anchors).ok());
  platform::testing::HttpsServer secure(certificate, 204);
  // `server` is the fixture's plain http server; its request count, checked at the end, shows
  // whether this redirect was followed.
  secure.answer("/to-plain", 302, {}, {{"Location", server.url("/ok")}});
  secure.answer("/to-secure", 302, {}, {{"Location", secure.url("/ok")}});

  struct Case {
    const char* path;
    bool followed;
  };
  for (const Case& c : {Case{"/to-plain", false}, Case{"/to-secure", true}}) {
    SCOPED_TRACE(c.path);
    Outcome outcome;
    // Built here instead of through start(), because the request needs its own anchors and a
    // header.
    NSURLRequest request{secure.url(c.path), NSURLRequestCachePolicy::ReloadIgnoringLocalCacheData, 10};
    request.extraAnchorsFile = anchors;
    request.addValueForHTTPHeaderField("watch-1", "X-Example-Paired");
    auto task = session->dataTaskWithRequest(request, [&outcome](const std::optional<NSURLResponse>& response,
                                                                 const std::optional<Error>& error) {
      ++outcome.calls;
      outcome.response = response;
      outcome.error = error;
    });
    task->resume();
    ASSERT_TRUE(wait(outcome));
    clock.runUntilIdle();
    EXPECT_EQ(outcome.calls, 1);
    if (c.followed) {
      ASSERT_TRUE(outcome.response);
      EXPECT_EQ(outcome.response->statusCode, 204);
      EXPECT_EQ(outcome.response->url, secure.url("/ok"));
    } else {
      EXPECT_FALSE(outcome.response);
      // A redirect that may not be followed ends the task with an error, not with the 302 as its
      // response.
      EXPECT_TRUE(outcome.error);
    }
  }
  EXPECT_EQ(server.requests(), 0u) << "nothing, headers least of all, went out in the clear";
}

TEST_F(NSURLSessionTest, AServerThatNeverAnswersTimesOutOnTheVirtualClock) {
  Outcome hung;
  start(server.url("/hang"), hung);
  // Virtual time moves only after the request has arrived, so the time-out hits an exchange that
  // is really waiting. Of the 10 seconds set by start(), 9.5 leave the task pending and the next
  // 0.5 reach the limit exactly.
  ASSERT_TRUE(clock.runUntil([&] { return server.requests() == 1; }, 20)) << "the request reached the server";
  clock.advance(9.5);
  EXPECT_EQ(hung.calls, 0);
  clock.advance(0.5);
  ASSERT_EQ(hung.calls, 1);
  ASSERT_TRUE(hung.error);
  EXPECT_EQ(hung.error->code(), NSURLErrorTimedOut);
  EXPECT_EQ(hung.error->userInfo().get(NSURLErrorFailingURLStringErrorKey).stringValue(), server.url("/hang"));
  clock.advance(60);
  EXPECT_EQ(hung.calls, 1) << "the abandoned transfer reports nothing more";
}

TEST_F(NSURLSessionTest, CancelEndsTheTaskOnce) {
  Outcome cancelled;
  auto task = start(server.url("/hang"), cancelled);
  // Nothing waits for the request to reach the server, so the cancel may come before or after it
  // is sent; the second cancel must not produce another completion.
  task->cancel();
  task->cancel();
  clock.runUntilIdle();
  ASSERT_EQ(cancelled.calls, 1);
  EXPECT_EQ(cancelled.error->code(), NSURLErrorCancelled);
  // Goes past the 10 second time-out of start(), so a timer that survived the cancel would show as
  // a second call.
  clock.advance(20);
  EXPECT_EQ(cancelled.calls, 1);
}

TEST_F(NSURLSessionTest, TheSettingsAnswerListedServersWithoutARequest) {
  Dictionary answers;
  answers.set(server.url("/up"), Value(true));
  answers.set(server.url("/down"), Value(false));
  // The fixture made the session before this is written, so the test also needs the settings to be
  // looked up after the session's creation.
  ASSERT_TRUE(UserDefaults::shared().setAppValue(kNSURLSessionAnswersKey, Value(answers), kSCReachabilitySettingsDomain).ok());
  Outcome up, down, unlisted;
  start(server.url("/up"), up);
  start(server.url("/down"), down);
  start(server.url("/ok"), unlisted);
  ASSERT_TRUE(wait(up) && wait(down) && wait(unlisted));
  ASSERT_TRUE(up.response);
  // The loopback server answers 204 for this path, so a 200 can only have come from the settings.
  EXPECT_EQ(up.response->statusCode, 200);
  ASSERT_TRUE(down.error);
  EXPECT_EQ(down.error->code(), NSURLErrorNotConnectedToInternet);
  EXPECT_EQ(down.error->userInfo().get(NSURLErrorFailingURLStringErrorKey).stringValue(), server.url("/down"));
  ASSERT_TRUE(unlisted.response) << "servers the settings do not list are asked";
  // Only "/ok" was asked for over the network; the two listed URLs added nothing to the count.
  EXPECT_EQ(server.requests(), 1u);
}

}  // namespace
}  // namespace platform::reachability
