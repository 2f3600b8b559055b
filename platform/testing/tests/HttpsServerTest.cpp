// The loopback HTTPS server as a client meets it (libcurl, as the programs use): files and
// routes, the requests it keeps, the faults it plays, and its certificate as the only
// anchor that makes a client trust it.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/testing/HttpsServer.h"

namespace platform::testing {
namespace {

namespace fs = std::filesystem;

// Made once, on the first call, and shared by the tests of this process. The servers and the
// anchor file written in SetUp must come from this same certificate, or the handshakes would fail.
const TestCertificate& certificate() {
  static const TestCertificate made = TestCertificate::selfSigned("IP:127.0.0.1");
  return made;
}

// What one fetch came to; status stays 0 when no HTTP response arrived, so check code first.
struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
};

// Gives each test its own folder and a client, fetch(), that trusts the shared certificate unless
// told otherwise.
class HttpsServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test processes running side by side out of each
    // other's files.
    dir_ = fs::temp_directory_path() / ("https-server-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    anchor_ = dir_ / "anchors" / "test.pem";
    ASSERT_TRUE(certificate().writeAnchor(anchor_).ok());
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload does not throw for a file system error, so a failed clean-up does
    // not fail the test.
    fs::remove_all(dir_, ignored);
  }
  // `anchor` empty: the system's anchors only.
  Fetched fetch(const std::string& url, const std::string& body = {}, long timeoutMs = 20000,
                const fs::path& anchor = {}) {
    Fetched out;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Three cases: an empty `anchor` means the fixture's own anchor file, "-" leaves libcurl's
    // default anchors in place, and anything else is the path of the file to trust.
    const std::string anchorPath = anchor.empty() ? anchor_.string() : anchor.string();
    if (anchorPath != "-") curl_easy_setopt(curl, CURLOPT_CAINFO, anchorPath.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    // fetch also runs on a second thread, where libcurl's signal-based time-outs must not be used.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The paths go as written, "..", too, so the server meets them.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_slist* headers = curl_slist_append(nullptr, "X-Sample-Token: abc 123");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // A body turns the request into a POST. libcurl keeps only the pointer, so `body` has to live
    // until the transfer is done.
    if (!body.empty()) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    // The unary plus turns the lambda into a plain function pointer, which the variadic
    // curl_easy_setopt needs. Returning a count other than the one received would make libcurl
    // abort the transfer.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* sink) {
      static_cast<std::string*>(sink)->append(data, size * count);
      return size * count;
    });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
    out.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    // The list is not copied by libcurl, so it can be freed only after the transfer.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return out;
  }
  fs::path dir_;
  fs::path anchor_;
};

TEST_F(HttpsServerTest, ServesRoutesAndFilesAndKeepsEachRequestWithItsHeaders) {
  HttpsServer server(certificate());
  std::ofstream(dir_ / "readme.html") << "<p>Read me</p>";
  fs::create_directories(dir_ / "docs" / "en");
  std::ofstream(dir_ / "docs" / "en" / "license.txt") << "License text";
  // Lies beside docs, not in it, so only a path that climbs out of the served directory could
  // reach it.
  std::ofstream(dir_ / "secret.txt") << "not for the client";
  server.serveFile("/readme", dir_ / "readme.html", "text/html");
  server.serveDirectory("/docs/", dir_ / "docs");
  server.route("/echo", [](const HttpsServer::Request& request) {
    return HttpsServer::Response{201, {{"X-Echo", request.query}}, "got " + request.body};
  });
  server.answer("/down", 503, "maintenance");

  // The two ".." rows try the climb plainly and percent-encoded, since a check made before
  // decoding would miss the second. Both files exist on disk except absent.txt, so a 404 for
  // secret.txt means refusal, not absence.
  const struct {
    std::string path;
    long status;
    std::string body;
  } cases[] = {
      {"/readme", 200, "<p>Read me</p>"},
      {"/docs/en/license.txt", 200, "License text"},
      {"/docs/../secret.txt", 404, ""},
      {"/docs/%2e%2e/secret.txt", 404, ""},
      {"/docs/en/absent.txt", 404, ""},
      {"/down", 503, "maintenance"},
      {"/elsewhere", 404, ""},
  };
  for (const auto& c : cases) {
    const Fetched got = fetch(server.url(c.path));
    ASSERT_EQ(got.code, CURLE_OK) << c.path << ": " << curl_easy_strerror(got.code);
    EXPECT_EQ(got.status, c.status) << c.path;
    EXPECT_EQ(got.body, c.body) << c.path;
  }
  const std::string large(5000, 'x');  // large enough that the client asks to continue first
  const Fetched echoed = fetch(server.url("/echo?round=2"), large);
  EXPECT_EQ(echoed.status, 201);
  EXPECT_EQ(echoed.body, "got " + large);

  const auto requests = server.requests();
  // Seven cases and the POST make eight: requests answered with 404 are kept too.
  ASSERT_EQ(requests.size(), std::size(cases) + 1);
  const auto& post = requests.back();
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.path, "/echo");
  EXPECT_EQ(post.query, "round=2");
  EXPECT_EQ(post.body, large);
  // Sent as "X-Sample-Token" and asked for in lower case, which shows that the lookup ignores
  // case.
  EXPECT_EQ(post.header("x-sample-token"), "abc 123");
  EXPECT_EQ(post.header("Content-Length"), std::to_string(large.size()));
  EXPECT_FALSE(post.header("X-Absent"));
  EXPECT_EQ(requests.front().method, "GET");
}

TEST_F(HttpsServerTest, AnswersGarbageSlowlyOrNeverWhenAsked) {
  HttpsServer server(certificate());
  server.answer("/data", 200, std::string(200, 'd'));
  server.answer("/junk", 200, "fine");
  server.setBehaviour(HttpsServer::Behaviour::Garbage, "/junk");
  const Fetched junk = fetch(server.url("/junk"));
  EXPECT_NE(junk.code, CURLE_OK) << "garbage is no answer";

  // Even a pause after every byte would add up to 200 x 5 ms = 1 s, far below fetch's limit of 20
  // s.
  server.setSlowPause(std::chrono::milliseconds(5));
  server.setBehaviour(HttpsServer::Behaviour::Slowly, "/data");
  const Fetched slow = fetch(server.url("/data"));
  ASSERT_EQ(slow.code, CURLE_OK) << curl_easy_strerror(slow.code);
  EXPECT_EQ(slow.body, std::string(200, 'd')) << "slowly, but whole";

  // Never: the client's own time-out ends it; the request was still recorded.
  server.setBehaviour(HttpsServer::Behaviour::Never);
  // No path was given to setBehaviour, so it covers this one, which has no route. The short limit
  // of 300 ms keeps the test quick.
  const Fetched never = fetch(server.url("/anything"), {}, 300);
  EXPECT_EQ(never.code, CURLE_OPERATION_TIMEDOUT);
  // The third request after /junk and /data, so the one answered with garbage counts as well.
  ASSERT_TRUE(server.waitForRequests(3, 10.0));
  EXPECT_EQ(server.requests().back().path, "/anything");

  // A request held for ever does not hold the server up, and the server's end ends it.
  auto holding = std::make_unique<HttpsServer>(certificate());
  // A server of its own, held by pointer, so that the test can destroy it while a request is still
  // open.
  holding->setBehaviour(HttpsServer::Behaviour::Never, "/held");
  holding->answer("/data", 200, "ok");
  Fetched heldResult;
  // The URL is built here, before the thread starts, so the thread never touches `holding`, which
  // is reset while it runs.
  std::thread held([&, url = holding->url("/held")] { heldResult = fetch(url, {}, 20000); });
  // Without this wait /data could be fetched before /held arrived, and would prove nothing.
  EXPECT_TRUE(holding->waitForRequests(1, 10.0));
  EXPECT_EQ(fetch(holding->url("/data")).status, 200);
  // Must come before the join: it is the server's end that should release the client, not its 20 s
  // limit. heldResult is read only once the thread has been joined.
  holding.reset();
  held.join();
  EXPECT_NE(heldResult.code, CURLE_OK);
}

TEST_F(HttpsServerTest, OnlyAClientThatTakesTheAnchorTrustsTheServer) {
  HttpsServer server(certificate(), 200);
  // No route is set in this test; the 200 given to the constructor is the status such a path gets.
  EXPECT_EQ(fetch(server.url("/"), {}, 20000, "-").code, CURLE_PEER_FAILED_VERIFICATION);
  // Made for the same address, so the refusal comes from the unknown certificate and not from a
  // name mismatch.
  const auto other = TestCertificate::selfSigned("IP:127.0.0.1");
  ASSERT_TRUE(other.writeAnchor(dir_ / "other.pem").ok());
  EXPECT_EQ(fetch(server.url("/"), {}, 20000, dir_ / "other.pem").code, CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_EQ(fetch(server.url("/")).status, 200);
  EXPECT_EQ(server.failedHandshakes(), 2);
  // Both refused clients gave up during the handshake, so only the third fetch became a request.
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace platform::testing
