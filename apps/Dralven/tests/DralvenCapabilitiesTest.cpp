// What the application answers of its shell and calls: the fixed answers, the default
// action on a device with and without cellular calling, the call-history options as the
// video-call services come and go, and the recents list and contacts banner that follow;
// and the scroll position a tab keeps through a deactivation.
#include <gtest/gtest.h>

#include "apps/Dralven/app/DralvenApplication.h"
#include "apps/Dralven/common/PHPreferences.h"
#include "apps/Dralven/common/PhoneViewController.h"
#include "apps/Dralven/tests/PhoneTestData.h"
#include "platform/base/UserDefaults.h"
#include "platform/log/CaptureSink.h"
#include "platform/messaging/RVXServiceAvailability.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"
#include "platform/telephony/CTCellularPlanManager.h"
#include "platform/telephony/TUCallCapabilities.h"
#include "platform/ui/testing/Driver.h"

using namespace dralven;
namespace ui = platform::ui;
namespace tel = platform::telephony;
namespace rvx = platform::messaging;

namespace {

// Writes one capability into the settings domain that the telephony capabilities are read from.
// The ASSERT returns from this helper only, so after a failed write the calling test goes on with
// the earlier value.
void setCapability(const char* key, bool capable) {
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(key, platform::Value(capable), tel::kCTSettingsDomain).ok());
}

// Members are destroyed in reverse order, so the served history goes before the driver whose root
// it uses. TearDown runs earlier still, while both are alive.
class DralvenCapabilitiesTest : public ::testing::Test {
 protected:
  // The in-process centre is in place before the application launches, so that notifications are
  // delivered inside the test.
  void SetUp() override { center = platform::notify::useInProcess(); }
  void TearDown() override { platform::notify::setCenter(nullptr); }
  // Launching is left to each test so that it can write its call history first, or not launch at
  // all. The history is served before the launch because the application may ask for it while
  // starting.
  DralvenApplication& launch() {
    DralvenApplication::registerClass();
    history.serve();
    d.launch(kDralvenApplicationClass, kDralvenApplicationClass);
    d.runUntilIdle();
    return *DralvenApplication::shared();
  }
  ui::testing::AppDriver d;
  // The recents' telephonyd, over the driver's root.
  dralven::testing::ServedCallHistory history;
  std::shared_ptr<platform::notify::InProcessCenter> center;
};

// A phone application that answers nothing of its own.
class BarePhoneApplication : public PhoneApplication {};

}  // namespace

TEST_F(DralvenCapabilitiesTest, TheAnswersFollowTheDeviceAndTheServicesAvailableNow) {
  auto& app = launch();
  EXPECT_FALSE(app.contentViewCanRotate());
  EXPECT_TRUE(app.tabBarFillsScreen());
  EXPECT_FALSE(app.alwaysShowLocalVideo());
  EXPECT_TRUE(app.showsPhoneDialer() && app.showsPhoneVoicemail());
  EXPECT_EQ(app.userInterfaceStyle(), 0u);
  EXPECT_EQ(app.defaultAction(), kPhoneDefaultActionTelephonyCall);
  EXPECT_TRUE(PhoneApplication::defaultActionIsTelephonyCall());
  // The options are bits: 1 and 2 for audio and video calls of the video-call services, 4 for
  // telephony and 8 for other providers. With both services available and both capabilities on,
  // the sum is 15.
  EXPECT_EQ(app.callHistoryControllerOptions(), 15u);
  struct Case {
    std::int64_t calling, videoCall;
    bool audioCapable, videoCapable;
    std::uint64_t options;
  };
  // A service's bit needs an availability of exactly 1 and the matching capability. With calling
  // at 1 and video at 2 the answer is 15 - 2 = 13; with both at 0 it is 4 + 8 = 12.
  for (const auto& c : {Case{1, 1, true, true, 15}, Case{0, 0, true, true, 12}, Case{1, 2, true, true, 13},
                        Case{1, 1, true, false, 13}, Case{1, 1, false, true, 14}}) {
    // Each pass writes all four settings because they carry over from the pass before. The
    // application is asked straight afterwards, with no run of the loop between.
    ASSERT_TRUE(rvx::RVXServiceAvailabilityController::setAvailability(rvx::RVXServiceNameCalling, c.calling));
    ASSERT_TRUE(rvx::RVXServiceAvailabilityController::setAvailability(rvx::RVXServiceNameVideoCall, c.videoCall));
    setCapability(tel::kTUSupportsDisplayingLorviAudioCallsKey, c.audioCapable);
    setCapability(tel::kTUSupportsDisplayingLorviVideoCallsKey, c.videoCapable);
    EXPECT_EQ(app.callHistoryControllerOptions(), c.options) << c.calling << " " << c.videoCall << " " << c.audioCapable << c.videoCapable;
  }
  // A listener the service does not know has no answer.
  EXPECT_EQ(rvx::RVXServiceAvailabilityController::shared().availabilityForListenerID("com.orvek.elsewhere", rvx::RVXServiceNameCalling), 0);
  // Without cellular calling a number's tap is a video-call audio call, and the own number
  // is not offered in the contacts.
  EXPECT_TRUE(app.rootViewController()->baseViewController()->contacts()->shouldFetchTelephoneNumber());
  setCapability(tel::kTUSupportsPrimaryCallingKey, false);
  // The last row above left the audio capability off, and the answer is still the audio action, so
  // this choice follows the primary calling setting.
  EXPECT_EQ(app.defaultAction(), kPhoneDefaultActionLorviAudio);
  EXPECT_FALSE(PhoneApplication::defaultActionIsTelephonyCall());
  EXPECT_FALSE(app.rootViewController()->baseViewController()->contacts()->shouldFetchTelephoneNumber());
}

TEST_F(DralvenCapabilitiesTest, AQuestionLeftToTheSubclassIsAFaultAnsweredNo) {
  BarePhoneApplication bare;
  // The sink is in place before the questions are asked, since the check below reads what they
  // logged.
  platform::log::CaptureSink capture;
  EXPECT_FALSE(bare.tabBarFillsScreen());
  EXPECT_FALSE(bare.showsLorviVideoRecents());
  // Even with no subclass answer the default action is a telephony call, whereas the options come
  // back with no bit set.
  EXPECT_EQ(bare.defaultAction(), kPhoneDefaultActionTelephonyCall);
  EXPECT_EQ(bare.callHistoryControllerOptions(), 0u);
  const auto messages = capture.messages();
  // The message names the method that was asked, so each unanswered question can be told apart in
  // the log.
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Subclass of PhoneApplication should implement tabBarFillsScreen"), messages.end());
}

TEST_F(DralvenCapabilitiesTest, TheRecentsDropVideoCallsWhileTheVideoCallServiceIsAway) {
  auto video = dralven::testing::call("v1", "2015550142", 2000, tel::CHCallStatus::Answered, true, 30);
  video.provider = "com.orvek.videocall";
  video.mediaType = tel::kCHMediaTypeVideo;
  auto other = dralven::testing::call("o1", "2015550143", 1500, tel::CHCallStatus::Answered, true, 10);
  other.provider = "com.orvek.chatter";
  // The history is written before the launch, one call for each kind of provider: telephony, video
  // call and other.
  dralven::testing::writeHistory({dralven::testing::call("t1", "2015550141", 1000, tel::CHCallStatus::Answered, true, 20), video, other});
  auto& app = launch();
  auto model = app.rootViewController()->baseViewController()->recents()->recentsController();
  // The list is filled asynchronously. Waiting for all three calls keeps the first load from being
  // counted as a change by the observer added next.
  ASSERT_TRUE(d.runUntil([&] { return model->recentCalls().size() == 3; }));
  std::vector<const void*> changes;
  const auto token = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      kPHRecentsControllerRecentCallsDidChangeNotification, model.get(), [&](const ui::NSNotification& n) { changes.push_back(n.object); });
  ASSERT_TRUE(rvx::RVXServiceAvailabilityController::setAvailability(rvx::RVXServiceNameVideoCall, 0));
  d.runUntilIdle();
  // 15 less the video bit 2 is 13. The remaining calls stay newest first, dated 1500 and then
  // 1000.
  EXPECT_EQ(model->callHistoryOptions(), 13u);
  ASSERT_EQ(model->recentCalls().size(), 2u);
  EXPECT_EQ(model->recentCalls()[0].callerID(), "2015550143");
  EXPECT_EQ(model->recentCalls()[1].callerID(), "2015550141");
  EXPECT_EQ(changes.size(), 1u);
  // The same availability again changes nothing; the service back brings the call back.
  ASSERT_TRUE(rvx::RVXServiceAvailabilityController::setAvailability(rvx::RVXServiceNameVideoCall, 0));
  d.runUntilIdle();
  EXPECT_EQ(changes.size(), 1u);
  ASSERT_TRUE(rvx::RVXServiceAvailabilityController::setAvailability(rvx::RVXServiceNameVideoCall, 1));
  d.runUntilIdle();
  EXPECT_EQ(model->recentCalls().size(), 3u);
  // The block holds a reference to the local changes vector, so it must be removed before the test
  // returns.
  ui::NSNotificationCenter::defaultCenter().removeObserver(token);
  struct Case {
    const char* provider;
    std::uint64_t option;
  };
  // An empty provider counts as telephony, as does the voicemail one, and a provider the table
  // does not know falls under 8.
  for (const auto& c : {Case{"", 4}, Case{tel::kTUTelephonyProviderIdentifier, 4}, Case{"com.orvek.telephony.voicemail", 4},
                        Case{"com.orvek.videocall", 2}, Case{"com.orvek.chatter", 8}})
    EXPECT_EQ(PHRecentsController::callHistoryOptionOfProvider(c.provider), c.option) << c.provider;
}

TEST_F(DralvenCapabilitiesTest, AScrollPositionIsKeptAsTheUserSawItAndComesBackNeverAboveTheTop) {
  auto controller = std::make_shared<ui::UIViewController>();
  ui::UIScrollView scroll;
  platform::log::CaptureSink capture;
  // Not loaded yet: a contract broken, nothing stored.
  PHSaveOffsetDefaultForKey(*controller, "ScrollKeptKey", &scroll);
  // This matches the format string, while the loop below compares the finished messages with their
  // text filled in.
  EXPECT_TRUE(capture.containsFormat("** TUAssertion failure: %{public}@"));
  EXPECT_TRUE(PHPreferencesGetValue("ScrollKeptKey").isNull());
  controller->loadViewIfNeeded();
  // Each call breaks one precondition while the others hold, so each message can come from one
  // check only.
  PHSaveOffsetDefaultForKey(*controller, "", &scroll);
  PHLoadOffsetDefaultForKey(*controller, "ScrollKeptKey", nullptr);
  const auto messages = capture.messages();
  for (const char* m : {"** TUAssertion failure: View must be loaded before you call _saveOffsetDefaultForKey:withScrollView:",
                        "** TUAssertion failure: Passed nil key to _saveOffsetDefaultForKey:withScrollView:",
                        "** TUAssertion failure: Passed nil scrollView to _loadOffsetDefaultForKey:withScrollView:"})
    EXPECT_NE(std::find(messages.begin(), messages.end(), m), messages.end()) << m;
  // No stored value leaves the position alone.
  scroll.setContentOffset({0, 40});
  PHLoadOffsetDefaultForKey(*controller, "ScrollKeptKey", &scroll);
  EXPECT_EQ(scroll.contentOffset().y, 40);
  struct Case {
    double offset, inset, stored, restored;
  };
  // What is stored is the offset plus the top inset: -64 + 64 = 0 and 236 + 64 = 300. Loading uses
  // the stored value with a floor of 0, so -100 is stored as it is but comes back as 0.
  for (const auto& c : {Case{-64, 64, 0, 0}, Case{236, 64, 300, 300}, Case{-100, 0, -100, 0}}) {
    scroll.setContentInset({c.inset, 0, 0, 0});
    scroll.setContentOffset({0, c.offset});
    PHSaveOffsetDefaultForKey(*controller, "ScrollKeptKey", &scroll);
    EXPECT_EQ(PHPreferencesGetValue("ScrollKeptKey").doubleValue(), c.stored);
    // Moves the view away first, so that a load that did nothing would show. The x of 12 must come
    // back as 0.
    scroll.setContentOffset({12, 500});
    PHLoadOffsetDefaultForKey(*controller, "ScrollKeptKey", &scroll);
    EXPECT_EQ(scroll.contentOffset().x, 0);
    EXPECT_EQ(scroll.contentOffset().y, c.restored) << c.offset << " " << c.inset;
  }
}

TEST_F(DralvenCapabilitiesTest, TheRecentsListComesBackWhereTheUserLeftIt) {
  std::vector<tel::CHRecentCall> calls;
  for (int i = 0; i < 24; ++i)
    calls.push_back(dralven::testing::call("r" + std::to_string(i), "20155501" + std::to_string(10 + i), 1000 + i * 10, tel::CHCallStatus::Answered, true, 5));
  dralven::testing::writeHistory(calls);
  auto& app = launch();
  auto recents = app.rootViewController()->baseViewController()->recents();
  ASSERT_TRUE(d.application().deliverURL("dralven-recents:"));
  d.finishTransitions();
  // The rows have to be there before the list is scrolled, and 24 of them give it the length to
  // hold the offset.
  ASSERT_TRUE(d.runUntil([&] { return recents->rowCountForCurrentTableMode() == 24; }));
  auto& table = recents->tableView();
  // Saving adds the inset back, so taking it off here makes the stored value 180 whatever the
  // inset is.
  table.setContentOffset({0, 180 - table.contentInset().top});
  // Resigning active is what makes the list save its position.
  d.application().resignActive();
  d.runUntilIdle();
  EXPECT_EQ(PHPreferencesGetValue(kPHRecentsOffsetKey).doubleValue(), 180);
  // A new list (as at the next launch) restores the position from the stored value.
  auto again = std::make_shared<DVRecentsTableViewController>(app.services());
  // Nothing runs between this call and the check, so the position has to be restored while the
  // view loads.
  again->loadViewIfNeeded();
  EXPECT_EQ(again->tableView().contentOffset().y, 180);
}
