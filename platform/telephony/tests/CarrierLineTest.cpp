// The carrier line from its one definition: every verb reads at the end that receives it
// with the arguments it was composed with, and a line it does not take is dropped with a
// log line before any handler sees it; the voicemail service's end binds every verb of
// the mailbox link it receives.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/CaptureSink.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"
#include "platform/telephony/CTCellularPlanManager.h"
#include "platform/telephony/CarrierLine.h"
#include "platform/telephony/CarrierLink.h"
#include "platform/telephony/TUCallService.h"
#include "platform/testing/LoopbackListener.h"
#include "platform/telephony/VMVoicemailService.h"
#include "platform/telephony/service/TDBaseband.h"
#include "platform/telephony/service/TDServer.h"

namespace {

namespace tel = platform::telephony;
namespace carrier = platform::telephony::carrier;
using carrier::CarrierLine;

// Arguments for a verb: `count` invented words, the last with spaces when it takes the rest.
std::vector<std::string> argumentsFor(const carrier::Verb& verb, std::size_t count) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back("w" + std::to_string(i));
  if (verb.rest && !out.empty() && count == verb.most) out.back() = "Lirra Vosk tty=1";
  return out;
}

TEST(CarrierLineTest, EachVerbIsWrittenOnceForItsSenderAndLink) {
  std::set<std::tuple<std::string, carrier::From, carrier::Link>> seen;
  for (const carrier::Verb& verb : CarrierLine::kVerbs) {
    EXPECT_TRUE(seen.emplace(verb.name, verb.from, verb.link).second) << verb.name;
    EXPECT_LE(verb.fewest, verb.most) << verb.name;
    EXPECT_FALSE(verb.rest && verb.most == carrier::kAny) << verb.name;
  }
}

// Both ends of both links, each bound from the table: every verb arrives with what it was
// composed with, at its fewest and its most arguments; one argument short or over is
// dropped with its reason, unhandled.
TEST(CarrierLineTest, EveryVerbReadsAtTheOtherEndAndAMalformedOneIsDropped) {
  for (auto link : {carrier::Link::Call, carrier::Link::Mailbox}) {
    for (auto from : {carrier::From::Phone, carrier::From::Network}) {
      std::vector<std::string> dropped;
      std::vector<std::vector<std::string>> handled;
      carrier::Binding end(from, link, [&](const std::string& line, const std::string& why) { dropped.push_back(line + ": " + why); });
      for (const carrier::Verb& verb : CarrierLine::kVerbs)
        if (verb.from == from && verb.link == link) end.on(verb, [&](const std::vector<std::string>& a) { handled.push_back(a); });
      EXPECT_TRUE(end.unbound().empty());
      for (const carrier::Verb& verb : CarrierLine::kVerbs) {
        if (verb.from != from || verb.link != link) continue;
        SCOPED_TRACE(verb.name);
        std::vector<std::size_t> counts{verb.fewest};
        if (verb.most != carrier::kAny && verb.most != verb.fewest) counts.push_back(verb.most);
        for (std::size_t count : counts) {
          handled.clear();
          const auto args = argumentsFor(verb, count);
          EXPECT_TRUE(end.dispatch(carrier::compose(verb, args)));
          ASSERT_EQ(handled.size(), 1u);
          EXPECT_EQ(handled[0], args);
        }
        handled.clear();
        dropped.clear();
        std::vector<std::string> malformed;
        if (verb.fewest > 0) malformed.push_back(carrier::compose(verb, argumentsFor(verb, verb.fewest - 1)));
        if (verb.most != carrier::kAny && !verb.rest) malformed.push_back(carrier::compose(verb, argumentsFor(verb, verb.most + 1)));
        for (const auto& line : malformed) EXPECT_FALSE(end.dispatch(line)) << line;
        EXPECT_TRUE(handled.empty());
        EXPECT_EQ(dropped.size(), malformed.size());
        for (const auto& d : dropped) EXPECT_NE(d.find("arguments that do not read"), std::string::npos) << d;
      }
      dropped.clear();
      EXPECT_FALSE(end.dispatch("NOSUCHVERB w0"));
      ASSERT_EQ(dropped.size(), 1u);
      EXPECT_NE(dropped[0].find("no such verb"), std::string::npos);
    }
  }
}

TEST(CarrierLineTest, ComposedLinesAreTheBytesOnTheLine) {
  EXPECT_EQ(carrier::compose(CarrierLine::kHello), "HELLO");
  EXPECT_EQ(carrier::compose(CarrierLine::kDial, {"c-1", "+15550100142"}), "DIAL c-1 +15550100142");
  EXPECT_EQ(carrier::compose(CarrierLine::kMerge, {"c-1", "c-2", "c-3"}), "MERGE c-1 c-2 c-3");
  // The rest of the line is the last argument, spaces kept.
  EXPECT_EQ(carrier::arguments(CarrierLine::kIncoming, "in-4 5550100142 tty=2 Dorin  Amsel"),
            (std::vector<std::string>{"in-4", "5550100142", "tty=2 Dorin  Amsel"}));
  EXPECT_EQ(carrier::arguments(CarrierLine::kFlags, "vm-3   5"), (std::vector<std::string>{"vm-3", "5"}));
}

// The voicemail service as cubrand runs it, fed the mailbox server's lines: every verb it
// receives is bound, and each malformed one is dropped with its log line, changing nothing.
class CarrierLineServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    center_ = platform::notify::useInProcess();
    service = tel::VMVoicemailService::create(platform::dispatch::Queue::main(), root.path() / "Voicemail");
    service->setLineSink([](const std::string&) { return true; });
    service->addObserver([this](const std::string& name, const platform::Dictionary&) { posted.push_back(name); });
  }
  void TearDown() override {
    service->stop();
    service.reset();
    platform::notify::setCenter(nullptr);
  }
  platform::testing::TemporaryDeviceRoot root{"carrier-line"};
  std::shared_ptr<platform::notify::InProcessCenter> center_;
  std::shared_ptr<tel::VMVoicemailService> service;
  std::vector<std::string> posted;
};

TEST_F(CarrierLineServiceTest, TheMailboxVerbsAreBoundAndMalformedOnesDroppedWithALogLine) {
  EXPECT_TRUE(service->unboundCarrierVerbs().empty());
  const char* kMailboxDrop = "A line of the mailbox does not read and is dropped";
  const char* kVoicemailDrop = "A voicemail line does not read and is dropped";
  struct Case {
    const char* line;
    const char* log;
  };
  const Case cases[] = {
      {"MAILBOX", kMailboxDrop},
      {"MAILBOX setup now", kMailboxDrop},
      {"USAGE", kMailboxDrop},
      {"USAGE 40 50", kMailboxDrop},
      {"GREETING", kMailboxDrop},
      {"GREETING ok again", kMailboxDrop},
      {"GREETINGIS", kMailboxDrop},
      {"GREETINGIS - -", kMailboxDrop},
      {"VMPASSWORD", kMailboxDrop},
      {"VMPASSWORD ok twice", kMailboxDrop},
      {"VOICEMAIL vm-1 5550100150 0 -", kVoicemailDrop},
      {"VOICEMAIL vm-1 5550100150 0 - AAAA 0.9,0 extra", kVoicemailDrop},
      {"DIAL c-1 5550100150", kMailboxDrop},
      {"\x01 garbage", kMailboxDrop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    platform::log::CaptureSink capture;
    posted.clear();
    service->networkLine(c.line);
    EXPECT_EQ(capture.countFormat(c.log), 1u);
    EXPECT_TRUE(posted.empty());
  }
  // A well-formed one of the same verbs still reads.
  service->networkLine("MAILBOX setup");
  EXPECT_EQ(posted, std::vector<std::string>{tel::kVMServiceNewService});
}

// telephonyd fed the network's call-link lines: every verb it receives is bound (the
// baseband's, routed to it before the binding, aside), each malformed line is dropped with
// its one log line and nothing else, and lines read today with spaces to spare still read.
TEST(CarrierLineServerTest, TheCallVerbsAreBoundAndMalformedOnesDroppedWithALogLine) {
  platform::testing::TemporaryDeviceRoot root{"carrier-line-server"};
  auto center = platform::notify::useInProcess();
  auto server = tel::TDServer::create({root.path() / "CallHistory.db", root.path() / "Calls.plist"});
  EXPECT_EQ(server->unboundCarrierVerbs(), (std::vector<std::string>{"BBRESULT", "BBMETRIC", "BBTRIGGER"}));
  const char* kDrop = "A line of the network does not read (verb %{public}@) and is dropped";
  const std::string longName(65, 'n');
  const std::string lines[] = {
      "ANSWERED",         "ANSWERED c-1 extra",  "ENDED",          "BUSY c-1 c-2",         "FAILED",
      "NOANSWER  c-1",    "ELSEWHERE",           "DATAUSAGE c-1",  "OPERATOR",             "OPERATOR Wenlo Mobile",
      "OPERATOR " + longName, "SMSREADY 2",      "SMSREADY",       "SETTINGOK",            "SETTINGOK " + longName,
      "VMRESET now",      "BUNDLE",              "BUNDLE " + std::string(33, '4'), "MWI", "SIMPIN",
      "REGISTERED 5550100142", "INCOMING in-1",  " MWI 3",         "NOSUCHVERB w0",        "DIAL c-1 5550100150",
      "SIM",              "SIM removed",
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    platform::log::CaptureSink capture;
    server->networkLine(line);
    EXPECT_EQ(capture.countFormat(kDrop), 1u);
    EXPECT_EQ(capture.records().size(), 1u);
  }
  // An empty line is no message at all.
  {
    platform::log::CaptureSink capture;
    server->networkLine("");
    EXPECT_TRUE(capture.records().empty());
  }
  // Words the network has always been free to add, or a space at the end, still read.
  for (const std::string line : {"MWI 3 new since noon", "VMRESET ", "MWI  "}) {
    SCOPED_TRACE(line);
    platform::log::CaptureSink capture;
    server->networkLine(line);
    EXPECT_EQ(capture.countFormat(kDrop), 0u);
    EXPECT_EQ(capture.records().size(), 1u);
  }
  server->stop();
  platform::notify::setCenter(nullptr);
}

// telephonyd's baseband manager fed the modem's lines: its verbs are bound from the same
// table, a line whose count of arguments does not fit (or a verb of no one) is dropped
// with the baseband's one log line, and one that fits but does not read with its own.
TEST(CarrierLineServerTest, TheModemVerbsAreBoundAndMalformedOnesDroppedWithALogLine) {
  auto baseband = tel::TDBaseband::create(platform::dispatch::Queue::serial("carrier-line-baseband"),
                                          [](const std::string&) { return true; });
  EXPECT_TRUE(baseband->unboundCarrierVerbs().empty());
  struct Case {
    const char* line;
    const char* log;  // none: it reads
  };
  const char* kDrop = "A baseband line of the network does not read and is dropped";
  const Case cases[] = {
      {"BBRESULT 1", kDrop},
      {"BBMETRIC 1 2", kDrop},
      {"BBMETRIC 1 2 - extra", kDrop},
      {"BBNOSUCH 1", kDrop},
      {"BBRESULT seven 0 done", "A baseband result does not read and is dropped"},
      {"BBRESULT 9 0 done", "The modem answered a command that is not waiting (%llu)"},
      {"BBMETRIC id 2 -", "A metric report does not read and is dropped"},
      {"BBMETRIC 0x10 2 !!", "A metric report's payload is no base64 and is dropped"},
      {"BBTRIGGER nokey", "A trigger event does not read and is dropped"},
      {"BBMETRIC 0x10 2 -", nullptr},
      {"BBTRIGGER  Reason=i:3", nullptr},
      {"BBTRIGGER", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    platform::log::CaptureSink capture;
    baseband->networkLine(c.line);
    if (c.log) {
      EXPECT_EQ(capture.countFormat(c.log), 1u);
      EXPECT_EQ(capture.records().size(), 1u);
    } else {
      EXPECT_TRUE(capture.records().empty());
    }
  }
}

}  // namespace

// The one link to the carrier: lines arrive in order on the owner's queue, a line over the
// limit is dropped with its log line and the next one still arrives, and an address that is
// not loopback is refused with its log line.
namespace link_test {

struct Received {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> lines;
  bool closed = false;
};

TEST(CarrierLinkTest, LinesOverTheLimitAreDroppedAndTheRestArriveInOrder) {
  platform::testing::TemporaryDeviceRoot root{"carrier-link"};
  std::promise<int> accepted;
  platform::testing::LoopbackListener network([&](int fd) { accepted.set_value(fd); });
  ASSERT_TRUE(platform::UserDefaults::shared()
                  .setAppValue(tel::kTUNetworkAddressKey, platform::Value("127.0.0.1:" + std::to_string(network.port())),
                               tel::kCTSettingsDomain)
                  .ok());
  platform::log::CaptureSink capture;
  auto received = std::make_shared<Received>();
  auto link = tel::CarrierLink::connect(
      tel::CarrierLink::Options{&platform::log::Logger::get("com.orvek.test", "carrier"), "network", 16},
      platform::dispatch::Queue::serial("carrier-link-test"),
      [received](const std::string& line) {
        std::lock_guard guard(received->lock);
        received->lines.push_back(line);
        received->changed.notify_all();
      },
      [received](const tel::CarrierLink*) {
        std::lock_guard guard(received->lock);
        received->closed = true;
        received->changed.notify_all();
      });
  ASSERT_NE(link, nullptr);
  const int fd = accepted.get_future().get();
  EXPECT_TRUE(link->send("HELLO"));
  char hello[6] = {};
  ASSERT_EQ(::recv(fd, hello, 6, MSG_WAITALL), 6);
  EXPECT_EQ(std::string(hello, 6), "HELLO\n");
  const std::string out = "ENDED c-1\n" + std::string(17, 'x') + "\nENDED c-2\n" + std::string(40, 'y') + "\nENDED c-3\n";
  ASSERT_EQ(::send(fd, out.data(), out.size(), MSG_NOSIGNAL), static_cast<ssize_t>(out.size()));
  ::close(fd);
  std::unique_lock guard(received->lock);
  ASSERT_TRUE(received->changed.wait_for(guard, std::chrono::seconds(20), [&] { return received->closed; }));
  EXPECT_EQ(received->lines, (std::vector<std::string>{"ENDED c-1", "ENDED c-2", "ENDED c-3"}));
  EXPECT_EQ(capture.countFormat("A line of the %{public}@ of %{public}zu bytes is over %{public}zu and dropped") +
                capture.countFormat("A line of the %{public}@ is over %{public}zu bytes and dropped"),
            2u);
  network.stop();
}

TEST(CarrierLinkTest, AnAddressOffLoopbackIsNotFollowed) {
  platform::testing::TemporaryDeviceRoot root{"carrier-link"};
  ASSERT_TRUE(
      platform::UserDefaults::shared().setAppValue(tel::kTUNetworkAddressKey, platform::Value("192.0.2.7:4100"), tel::kCTSettingsDomain).ok());
  platform::log::CaptureSink capture;
  auto link = tel::CarrierLink::connect(tel::CarrierLink::Options{&platform::log::Logger::get("com.orvek.test", "carrier"), "network", 16},
                                        platform::dispatch::Queue::serial("carrier-link-test"), [](const std::string&) {},
                                        [](const tel::CarrierLink*) {});
  EXPECT_EQ(link, nullptr);
  EXPECT_EQ(capture.countFormat("The network address %{public}@ is not a loopback address"), 1u);
}

}  // namespace link_test
