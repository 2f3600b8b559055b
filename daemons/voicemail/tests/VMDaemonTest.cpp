/*
 * Checks the daemon in two ways: three small groups test entitlement, creating thread and name
 * routing on their own, and VMDaemonTest runs a daemon over the fixture's service with two
 * messages already stored. Notifications are not posted but handed straight to the manager's
 * executeHandlerForNotificationWithName. Their effects are then read from the lines in sent, the
 * rows in the store and the values given to the push sinks. Work may still sit on the main queue
 * after a call, so the clock is run until idle before the store or the pushes are judged.
 */
#include "daemons/voicemail/VMDaemon.h"

#include <thread>

#include "daemons/voicemail/tests/VMTestSupport.h"
#include "platform/log/CaptureSink.h"
#include "platform/telephony/CTTelephonyCenter.h"

namespace cubrand::vm_daemon {
namespace {

using platform::Dictionary;
using platform::Value;
using testing::VMServiceTest;
namespace tel = platform::telephony;

TEST(VMDaemonAdmissionTest, OnlyABooleanTrueEntitlementAdmitsAClient) {
  struct Case {
    Value value;
    bool admitted;
  } cases[] = {{Value(true), true},  {Value(false), false}, {Value(1), false},
               {Value("YES"), false}, {Value("true"), false}, {Value(), false}};
  // The integer 1 and the texts "YES" and "true" are the near misses: a lenient conversion inside
  // isEntitled would admit them and fail here. The empty Value() must be refused too, not treated
  // as a default yes.
  for (const auto& c : cases) EXPECT_EQ(VMDaemon::isEntitled(c.value), c.admitted) << c.value.description();
}

// cubrand makes its daemon on the main thread before the main queue runs: no fault then,
// one from any other thread.
TEST(VMDaemonThreadTest, OnlyADaemonMadeOffTheMainThreadIsReported) {
  // Both blocks search the log for this exact text. If the daemon's wording changes and this does
  // not, the first check passes without proving anything and only the second one notices.
  constexpr const char* kFault = "Cannot instantiate VMDaemon from a background thread.";
  auto center = platform::notify::useInProcess();
  platform::testing::TemporaryDeviceRoot root{"cubrand-thread"};
  auto service = tel::VMVoicemailService::create(platform::dispatch::Queue::main(), root.path() / "Voicemail");
  {
    // Each block has its own sink, so the count of 1 below cannot include anything logged while
    // the first daemon was made.
    platform::log::CaptureSink capture;
    auto daemon = VMDaemon::create(nullptr, {service});
    EXPECT_FALSE(capture.containsFormat(kFault));
  }
  {
    platform::log::CaptureSink capture;
    // The join comes before the count is read, so the daemon has been made and dropped by then,
    // and the references the lambda captured are still alive while it runs.
    std::thread([&] { (void)VMDaemon::create(nullptr, {service}); }).join();
    EXPECT_EQ(capture.countFormat(kFault), 1u);
  }
  // This test has no fixture, so it undoes its own setup: the service stops while the in-process
  // centre is still installed, the same order VMServiceTest::TearDown keeps.
  service->stop();
  platform::notify::setCenter(nullptr);
}

// Records which delegate method each name reached.
class RecordingDelegate : public VMTelephonyCenterNotificationManagerDelegate {
 public:
  // A list rather than a flag or a last value, so a name that reached two handlers, or one handler
  // twice, shows up as an extra entry.
  std::vector<std::string> calls;
  void handleCTDataServiceAvailabilityNotification(const std::optional<Dictionary>&) override { calls.push_back("data"); }
  void handleCTIndicatorsVoiceMailNotification(const std::optional<Dictionary>&) override { calls.push_back("indicator"); }
  void handleCTNewCarrierChangeNotification(const std::optional<Dictionary>&) override { calls.push_back("carrier"); }
  void handleCTNewOperatorChangeNotification(const std::optional<Dictionary>&) override { calls.push_back("operator"); }
  void handleCTRegistrationDataStatusChangedNotification(const std::optional<Dictionary>&) override { calls.push_back("regdata"); }
  void handleCTRegistrationStatusChangedNotification(const std::optional<Dictionary>&) override { calls.push_back("reg"); }
  void handleCTSettingRequestSuccessNotification(const std::optional<Dictionary>&) override { calls.push_back("setting"); }
  void handleCTSettingPhoneNumberChangedNotification(const std::optional<Dictionary>&) override { calls.push_back("number"); }
  void handleCTSMSReadyStateNotification(const std::optional<Dictionary>&) override { calls.push_back("sms"); }
  void handleCTVoicemailDatabaseResetNotification(const std::optional<Dictionary>&) override { calls.push_back("reset"); }
  void handleCTVoiceCarrierBundleChangedNotification(const std::optional<Dictionary>&) override { calls.push_back("bundle"); }
  // The tag carries the name, which lets the test see that the general handler receives it
  // unchanged.
  void handleNotificationWithName(const std::string& name, const std::optional<Dictionary>&) override { calls.push_back("other:" + name); }
};

TEST(VMDaemonRoutingTest, EachNameReachesItsOwnHandlerAndTheRestTheGeneralOne) {
  RecordingDelegate delegate;
  VMDTelephonyCenterNotificationManager manager(&delegate);
  namespace tel = platform::telephony;
  // Each name is paired with the tag its handler records. The last row has no handler of its own
  // and must arrive as "other:" followed by the name.
  const std::pair<const char*, const char*> table[] = {
      {tel::kCTDataServiceAvailabilityNotification, "data"},
      {tel::kCTIndicatorsVoiceMailNotification, "indicator"},
      {tel::kCTNewCarrierChangeNotification, "carrier"},
      {tel::kCTNewOperatorChangeNotification, "operator"},
      {tel::kCTRegistrationDataStatusChangedNotification, "regdata"},
      {tel::kCTRegistrationStatusChangedNotification, "reg"},
      {tel::kCTSettingRequestSuccessNotification, "setting"},
      {tel::kCTSettingPhoneNumberChangedNotification, "number"},
      {tel::kCTSMSReadyStateNotification, "sms"},
      {tel::kCTVoicemailDatabaseResetNotification, "reset"},
      {tel::kCTVoiceCarrierBundleChangedNotification, "bundle"},
      {tel::kVMSubscribedNotification, "other:com.orvek.voicemail.subscribed"},
  };
  for (const auto& [name, call] : table) {
    // Cleared for each row, so equality with a one-entry list proves exactly one call for that
    // name.
    delegate.calls.clear();
    manager.executeHandlerForNotificationWithName(name, Dictionary{});
    EXPECT_EQ(delegate.calls, std::vector<std::string>{call}) << name;
  }
  delegate.calls.clear();
  // An empty name is dropped altogether: had it gone to the general handler, calls would hold
  // "other:".
  manager.executeHandlerForNotificationWithName("", std::nullopt);
  EXPECT_TRUE(delegate.calls.empty());
}

class VMDaemonTest : public VMServiceTest {
 protected:
  void SetUp() override {
    // The service exists only after the base SetUp, and the daemon is built from it.
    VMServiceTest::SetUp();
    daemon = VMDaemon::create(nullptr, {service});
    leave("vm-1", "2015550101");
    leave("vm-2", "2015550102");
    // Runs whatever the two arrivals left on the queue, so their pushes and follow-up work cannot
    // leak into a test's own counts.
    clock.runUntilIdle();
  }
  void TearDown() override {
    // The daemon goes first, while the service it was given is still running; the base TearDown
    // then stops and releases that service.
    daemon.reset();
    VMServiceTest::TearDown();
  }
  std::size_t stored() { return (*service->store())->messages()->size(); }
  std::shared_ptr<VMDaemon> daemon;
};

TEST_F(VMDaemonTest, ADatabaseResetEmptiesTheStoreWhileAReloadPostedByAnyoneKeepsIt) {
  std::vector<std::pair<std::string, Value>> pushedA, pushedB;
  auto a = VMVoicemailServiceController::create(nullptr, service);
  auto b = VMVoicemailServiceController::create(nullptr, service);
  a->setPushSink([&](const std::string& m, const Value& v) { pushedA.emplace_back(m, v); });
  b->setPushSink([&](const std::string& m, const Value& v) { pushedB.emplace_back(m, v); });
  daemon->addClient(a);
  daemon->addClient(b);
  auto& manager = daemon->telephonyCenterNotificationManager();
  // Nothing for the registration notices; the reload name keeps the store and asks the
  // mailbox again.
  sent.clear();
  manager.executeHandlerForNotificationWithName(platform::telephony::kCTRegistrationStatusChangedNotification, Dictionary{});
  EXPECT_TRUE(sent.empty());
  manager.executeHandlerForNotificationWithName(platform::telephony::kVMReloadServiceNotification, std::nullopt);
  // Both messages from SetUp survive the reload, while the single VMHELLO shows that a sync was
  // started.
  EXPECT_EQ(stored(), 2u);
  EXPECT_EQ(sentCount("VMHELLO"), 1u);
  // One client leaves: the other still hears of the reset that empties the store.
  daemon->removeClient(a.get());
  // Removal goes by raw pointer, so a must stay alive until the call is over; it is released only
  // afterwards.
  EXPECT_EQ(daemon->clients().size(), 1u);
  a.reset();
  manager.executeHandlerForNotificationWithName(platform::telephony::kCTVoicemailDatabaseResetNotification, Dictionary{});
  clock.runUntilIdle();
  EXPECT_EQ(stored(), 0u);
  // An assertion that stops the test, because back() on an empty vector is undefined.
  ASSERT_FALSE(pushedB.empty());
  EXPECT_EQ(pushedB.back().first, "voicemailsUpdated");
  // A push carries the whole list as it stands after the change, so an emptied store is told as an
  // empty array, not by silence.
  EXPECT_TRUE(pushedB.back().second.asArray()->empty());
}

TEST_F(VMDaemonTest, AMessageIndicatorSyncsButOnlyWithItsUserInfo) {
  auto& manager = daemon->telephonyCenterNotificationManager();
  sent.clear();
  manager.executeHandlerForNotificationWithName(platform::telephony::kCTIndicatorsVoiceMailNotification, std::nullopt);
  EXPECT_EQ(sentCount("VMHELLO"), 0u);
  // An empty dictionary is enough: what counts is that user info is present, not what it holds.
  manager.executeHandlerForNotificationWithName(platform::telephony::kCTIndicatorsVoiceMailNotification, Dictionary{});
  EXPECT_EQ(sentCount("VMHELLO"), 1u);
  // The sync's end tells the server the store's flags, so a change it missed reaches it.
  auto all = (*service->store())->messages();
  // Sets bit 1 and clears nothing, directly in the store. This goes past the controller, so no
  // line tells the server about it yet.
  ASSERT_TRUE((*service->store())->changeFlags({all->back().identifier}, 1, 0).ok());
  service->networkLine("VMSYNCED");
  // One line for two stored messages: only the one whose flags were changed is reported when
  // VMSYNCED ends the sync.
  EXPECT_EQ(sentCount("VMFLAGS "), 1u);
  EXPECT_TRUE(service->isSubscribed());
  EXPECT_FALSE(service->isSyncInProgress());
}

}  // namespace
}  // namespace cubrand::vm_daemon
