// The shared cache as the services' clients meet it: a loopback server's answers with the
// freshness they carry, asked twice, on a virtual clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/testing/HttpsServer.h"
#include "platform/webservice/JsonServiceClient.h"
#include "platform/webservice/URLCache.h"

namespace {

using platform::testing::HttpsServer;
using platform::webservice::JsonServiceClient;
using platform::webservice::URLCache;

constexpr const char* kDomain = "com.orvek.cacheprobe";

// Members are built in the order they are declared and destroyed in reverse: the server takes the
// certificate declared above it, and the client goes first, while the server it talks to still
// exists. Keep that order when adding members.
class URLCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::testing::configureClient(certificate, server.url(""), "/var/anchors/cache-probe.pem", kDomain,
                                                   "ServerURL", "ServerAnchor"));
    client = std::make_unique<JsonServiceClient>(platform::webservice::JsonServiceSettings{
        kDomain, "ServerURL", "ServerAnchor", "the probe server", "ProbeErrorDomain", 1, 2});
  }
  // The shared cache belongs to the class, not to the fixture, so it would outlive the test.
  // TheMemoryCapacityBoundsWhatIsKept expects to start with none installed.
  void TearDown() override { URLCache::setSharedURLCache(nullptr); }

  // How often the server was asked for `path` after `asks` requests of it.
  std::size_t serverAsked(const std::string& path, int asks, const std::map<std::string, std::string>& query = {}) {
    for (int i = 0; i < asks; ++i) EXPECT_TRUE(client->getNow(path, query)) << path;
    // The count covers the server's whole life and leaves the query out, so expectations for one
    // path add up from call to call: two asks that both reach the server give 2, two more give 4.
    std::size_t count = 0;
    for (const auto& request : server.requests()) count += request.path == path;
    return count;
  }

  platform::testing::TemporaryDeviceRoot root{"urlcache"};
  platform::dispatch::testing::ManualClock clock;
  const platform::testing::TestCertificate certificate = platform::testing::TestCertificate::selfSigned("IP:127.0.0.1");
  HttpsServer server{certificate};
  std::unique_ptr<JsonServiceClient> client;
};

TEST_F(URLCacheTest, OnlyAnAnswerWithAFreshnessIsGivenAgain) {
  URLCache::setSharedURLCache(std::make_shared<URLCache>(512000, 0));
  // `asked` is what two asks cost the server: 1 when the second was answered from the cache, 2
  // when nothing was kept.
  const struct {
    const char* cacheControl;
    std::size_t asked;
  } cases[] = {
      {"max-age=60", 1}, {"public, Max-Age=60", 1}, {"max-age=0", 2},   {"no-store, max-age=60", 2},
      {"max-age=60, no-cache", 2}, {"max-age=6x", 2}, {"", 2},
  };
  // A new path for each case starts its count at zero.
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = "/quote" + std::to_string(n++);
    HttpsServer::Headers headers;
    if (*c.cacheControl) headers.emplace_back("Cache-Control", c.cacheControl);
    server.answer(path, 200, R"({"price":"101.25"})", headers);
    EXPECT_EQ(serverAsked(path, 2), c.asked) << "Cache-Control: " << c.cacheControl;
  }
  // An error answer is never kept, whatever it says.
  server.answer("/failing", 500, R"({"error":"down"})", {{"Cache-Control", "max-age=60"}});
  EXPECT_FALSE(client->getNow("/failing", {}));
  EXPECT_FALSE(client->getNow("/failing", {}));
  // Two cases cost one request, five cost two, and the failing path two: 2 + 10 + 2 = 14.
  EXPECT_EQ(server.requests().size(), 2u + 2u * 5u + 2u);
}

TEST_F(URLCacheTest, AKeptAnswerLastsItsMaxAgeAndEachQueryIsItsOwn) {
  URLCache::setSharedURLCache(std::make_shared<URLCache>(512000, 0));
  server.answer("/quote", 200, R"({"price":"101.25"})", {{"Cache-Control", "max-age=60"}});
  EXPECT_EQ(serverAsked("/quote", 2, {{"symbol", "KVLT"}}), 1u);
  EXPECT_EQ(serverAsked("/quote", 1, {{"symbol", "BRVN"}}), 2u);
  // At 59 seconds the answer for KVLT is still within its 60, so the count stays at 2; two seconds
  // later, at 61, it has run out and a third request goes out.
  clock.advance(59);
  EXPECT_EQ(serverAsked("/quote", 1, {{"symbol", "KVLT"}}), 2u);
  clock.advance(2);
  EXPECT_EQ(serverAsked("/quote", 1, {{"symbol", "KVLT"}}), 3u);
}

TEST_F(URLCacheTest, TheMemoryCapacityBoundsWhatIsKept) {
  server.answer("/a", 200, R"({"price":"1"})", {{"Cache-Control", "max-age=60"}});
  server.answer("/b", 200, R"({"price":"2"})", {{"Cache-Control", "max-age=60"}});
  server.answer("/large", 200, "{\"news\":\"" + std::string(2000, 'x') + "\"}", {{"Cache-Control", "max-age=60"}});
  // No memory keeps nothing, and the shared cache no application installed is such a one.
  EXPECT_EQ(URLCache::sharedURLCache()->memoryCapacity(), 0u);
  EXPECT_EQ(serverAsked("/a", 2), 2u);
  URLCache::setSharedURLCache(std::make_shared<URLCache>(0, 0));
  EXPECT_EQ(serverAsked("/a", 2), 4u);

  // Room for one small answer: the least recently used makes way, a larger one is not kept.
  const std::size_t one = server.url("/a").size() + std::string(R"({"price":"1"})").size();
  // The 10 spare bytes are fewer than a second answer needs, whose body alone has 13, so /a and /b
  // push each other out.
  auto cache = std::make_shared<URLCache>(one + 10, 0);
  URLCache::setSharedURLCache(cache);
  EXPECT_EQ(serverAsked("/a", 2), 5u);
  EXPECT_EQ(serverAsked("/b", 2), 1u);
  EXPECT_EQ(serverAsked("/a", 1), 6u);
  EXPECT_LE(cache->currentMemoryUsage(), one + 10);
  // A body of over 2000 bytes cannot fit, so both asks reach the server; the unchanged count on
  // the next line shows that /a was not pushed out for it.
  EXPECT_EQ(serverAsked("/large", 2), 2u);
  EXPECT_EQ(serverAsked("/a", 1), 6u);
  cache->removeAllCachedResponses();
  EXPECT_EQ(cache->currentMemoryUsage(), 0u);
  EXPECT_EQ(serverAsked("/a", 1), 7u);
}

}  // namespace
