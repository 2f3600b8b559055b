// The stocks application launched by the testing driver on the virtual clock, against an
// in-process quote server, with a recording wrist session in place of zelmod's.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "apps/stocks/app/StocksApplication.h"
#include "apps/stocks/front/StocksViewController.h"
#include "apps/stocks/wrist/WatchSession.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/PropertyList.h"
#include "platform/stocks/QuoteClient.h"
#include "platform/stocks/StockManager.h"
#include "platform/stocks/StocksNames.h"
#include "platform/testing/HttpsServer.h"
#include "platform/ui/testing/Driver.h"

namespace stocks::testing {

// Starts the stocks application inside the test process for each test and records what it would
// send to a watch. SetUp brings up a local HTTPS server with canned answers, points the client at
// it, clears settings and shared objects, and installs the recorder as the default session. A test
// may then write a group file, calls launch, and reads the outcome from the recorder, the group
// file or the server's request list. The controller, stock manager, defaults and session are
// shared by the whole process, so SetUp and TearDown both reset them to keep one test's state out
// of the next.
class RecordingWatchSession : public WatchSession {
 public:
  bool paired = false, installed = false;
  WatchActivationState state = WatchActivationState::NotActivated;
  std::optional<std::uint32_t> version;
  // Filled in call order and only by sends that returned ok; a refused send leaves no entry.
  std::vector<platform::Dictionary> contexts, complications, userInfos;
  int activations = 0;

  bool isSupported() const override { return true; }
  bool isPaired() const override { return paired; }
  bool isWatchAppInstalled() const override { return installed; }
  WatchActivationState activationState() const override { return state; }
  // Counts the request and leaves state alone, so a test can look at the app between its request
  // and the answer that becomeActive delivers.
  void activate() override { ++activations; }
  platform::Status updateApplicationContext(const platform::Dictionary& c) override {
    if (state != WatchActivationState::Activated) return platform::Error("test", 1);
    contexts.push_back(c);
    return platform::ok();
  }
  platform::Status transferCurrentComplicationUserInfo(const platform::Dictionary& i) override {
    if (state != WatchActivationState::Activated) return platform::Error("test", 1);
    complications.push_back(i);
    return platform::ok();
  }
  platform::Status transferUserInfo(const platform::Dictionary& i) override {
    if (state != WatchActivationState::Activated) return platform::Error("test", 1);
    userInfos.push_back(i);
    return platform::ok();
  }
  std::optional<std::uint32_t> activeDeviceVersion() const override { return version; }
  // The session comes up, as zelmod's answer would bring it.
  void becomeActive() {
    // Set before the callback runs: a handler that sends at once would otherwise be refused by the
    // state check in the send methods.
    state = WatchActivationState::Activated;
    if (onActivationCompleted) onActivationCompleted(state);
  }
};

inline const char* kQuotes =
    R"({"exchanges":[{"name":"Orrin","streamInterval":45,"open":true},{"name":"Valmer","streamInterval":0,"open":false}],)"
    R"("quotes":[{"symbol":"KVLT","name":"Kavalt Industries","price":"101.25","change":"1.25","marketcap":"48210000000","exchange":"Orrin"},)"
    R"({"symbol":"BRVN","name":"Brevon Foods","price":"98.77","change":"-1.23","marketcap":"12650000000","exchange":"Orrin"},)"
    R"({"symbol":"TSLR","name":"Tessaly Rail","price":"20.05","change":"0.05","marketcap":"3980000000","exchange":"Valmer"},)"
    R"({"symbol":"ZEPH","name":"Zephra Air","price":"60.05","change":"-1.15","exchange":"Orrin"}]})";

class StocksAppTest : public ::testing::Test {
 protected:
  std::unique_ptr<platform::ui::testing::AppDriver> driver;
  platform::testing::TestCertificate certificate = platform::testing::TestCertificate::selfSigned("IP:127.0.0.1");
  std::unique_ptr<platform::testing::HttpsServer> server;
  std::shared_ptr<RecordingWatchSession> watch = std::make_shared<RecordingWatchSession>();
  std::string newsBody =
      R"J({"items":[{"headline":"Kavalt opens a plant","source":"Orrin Ledger","link":"https://news.orvek.invalid/KVLT/1","date":1800000000},)J"
      R"J({"headline":"A hostile link","link":"javascript:alert(1)"},{"headline":"A local file","link":"file:///etc/passwd"}]})J";

  // The screen of the next SetUp's driver.
  platform::ui::testing::AppDriver::Options driverOptions;

  void SetUp() override {
    // The options are read here, so a change made in a test's body comes too late for that test's
    // driver.
    driver = std::make_unique<platform::ui::testing::AppDriver>(driverOptions);
    server = std::make_unique<platform::testing::HttpsServer>(certificate);
    server->answer("/v1/quotes", 200, kQuotes);
    server->route("/v1/figures", [](const platform::testing::HttpsServer::Request& r) {
      // Takes what follows the first '=', so "symbol=BRVN" gives BRVN. Without an '=', npos + 1
      // wraps to 0 and the whole query is echoed as the symbol.
      const std::string symbol = r.query.substr(r.query.find('=') + 1);
      return platform::testing::HttpsServer::Response{
          200, {}, R"({"symbol":")" + symbol + R"(","companyName":"Kavalt Industries","open":"100.10","dividendYield":"2.675"})"};
    });
    // Reads newsBody at each request, so a test can replace it between two loads. The captured
    // this requires the server to go before the fixture does, which TearDown sees to.
    server->route("/v1/news", [this](const platform::testing::HttpsServer::Request&) {
      return platform::testing::HttpsServer::Response{200, {}, newsBody};
    });
    server->answer("/v1/chart", 200, R"({"points":[[1,"99.5"],[2,"100.25"],[3,"101.25"]]})");
    server->answer("/v1/search", 200, R"({"results":[{"symbol":"ZEPH","name":"Zephra Air","exchange":"Orrin"}]})");
    // Needs the server's address and so follows its creation.
    ASSERT_TRUE(platform::testing::configureClient(certificate, server->url(""), "/var/anchors/quote-server.pem",
                                                   platform::stocks::kStocksServiceDomain, platform::stocks::kQuoteServerURLKey,
                                                   platform::stocks::kQuoteServerAnchorKey));
    // Settings a test changed stay in the shared defaults' memory: start from none.
    for (const char* kind : {"Quote", "Figures", "Chart", "News", "Search", "Lookup"}) {
      for (const char* what : {"Error", "Delay", "Silent"}) {
        (void)platform::UserDefaults::shared().setAppValue(std::string(kind) + what, platform::Value(),
                                                           platform::stocks::kStocksServiceDomain);
      }
    }
    (void)platform::UserDefaults::shared().synchronize(platform::stocks::kStocksServiceDomain);
    StocksMainController::resetShared();
    platform::stocks::StockManager::resetShared();
    // Has to be in place before launch, so that the application finds the recorder. The fixture
    // keeps its own reference, and the records stay readable after TearDown clears this one.
    defaultWatchSession() = watch;
    StocksApplication::registerClass();
  }

  void TearDown() override {
    // What is still on its way comes in on this test's clock, and nothing stays loading. The
    // server goes first: a request it holds unanswered then fails at once, rather than at
    // the client's own time-out seconds later.
    server.reset();
    // Runs on the driver's clock, so the driver must still exist here. The result is not checked:
    // a request still open after 30 seconds does not fail the test.
    driver->runUntil([] { return platform::stocks::QuoteClient::shared().inFlight() == 0; }, 30);
    driver->runUntilIdle();
    platform::stocks::StockUpdateManager::sharedManager().failWithError(platform::Error("test", 0));
    platform::stocks::NewsUpdater::sharedNewsUpdater().cancel();
    // This test's controller and views end with it: no timer or observer of theirs lives on.
    controller().willResignActive();
    driver.reset();
    platform::ui::UIApplication::setSharedApplication(nullptr);
    StocksMainController::resetShared();
    platform::stocks::StockManager::resetShared();
    defaultWatchSession().reset();
    server.reset();
  }

  // Each symbol doubles as its list name. The extra dictionary is taken by value, so the caller's
  // own copy keeps its contents when the list is added.
  void writeList(const std::vector<std::string>& symbols, platform::Dictionary extra = {}) {
    platform::Array list;
    for (const auto& s : symbols) list.emplace_back(platform::Dictionary{{"symbol", platform::Value(s)}, {"listName", platform::Value(s)}});
    extra.set(platform::stocks::kStocksListKey, platform::Value(std::move(list)));
    const auto file = platform::stocks::StocksPreferences::groupFilePath();
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(platform::files::writeAtomically(file, *platform::plist::encode(platform::Value(extra), platform::plist::Format::Xml),
                                                 platform::files::DataProtection::None));
  }
  // A file that is absent, undecodable or not a dictionary gives an empty dictionary, so a test
  // cannot tell these cases apart by the result.
  platform::Dictionary groupFile() {
    auto bytes = platform::files::readFile(platform::stocks::StocksPreferences::groupFilePath());
    if (!bytes) return {};
    auto value = platform::plist::decode(*bytes);
    return value && value->asDictionary() ? *value->asDictionary() : platform::Dictionary{};
  }

  void launch() {
    driver->launch(kStocksApplicationClass, kStocksApplicationClass);
    settle();
  }
  // Runs until the quote server's answers are in.
  void settle() {
    driver->runUntilIdle();
    // Bounded, so an answer that never comes turns into a failure naming the loader that hangs.
    // The failure is not fatal, and the caller carries on.
    const bool settled = driver->runUntil([] { return !StocksMainController::sharedStocksController()->isLoading(); }, 20);
    if (!settled) {
      ADD_FAILURE() << "still loading: quotes " << platform::stocks::StockUpdateManager::sharedManager().isLoading() << " news "
                    << platform::stocks::NewsUpdater::sharedNewsUpdater().isLoading();
    }
    driver->runUntilIdle();
  }
  StocksMainController& controller() { return *StocksMainController::sharedStocksController(); }
  StocksViewController& front() { return *controller().frontSideViewController(); }
  // The cast is to a reference: an application of another class throws std::bad_cast instead of
  // yielding null.
  StocksApplication& app() { return dynamic_cast<StocksApplication&>(driver->application()); }
  // Compares the path alone, so requests for different symbols on one path count together.
  std::size_t asked(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server->requests()) n += r.path == path;
    return n;
  }
};

}  // namespace stocks::testing
