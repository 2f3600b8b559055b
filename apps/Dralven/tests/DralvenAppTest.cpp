// Dralven driven without a finger: the keypad's display, naming, redial and codes on the
// virtual clock, with no bus; the call itself against telephonyd and carrier-sim on a
// private bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "apps/Dralven/app/DralvenApplication.h"
#include "apps/Dralven/common/PHPreferences.h"
#include "apps/Dralven/common/PhoneBadge.h"
#include "apps/Dralven/tests/DralvenAppFixture.h"
#include "apps/Dralven/tests/PhoneTestData.h"
#include "platform/apps/RHVSystemService.h"
#include "platform/base/UserDefaults.h"
#include "platform/contacts/ContactStore.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/messaging/RVXIDQuery.h"
#include "platform/messaging/RVXServiceAvailability.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"
#include "platform/telephony/CHCallHistory.h"
#include "platform/testing/ChildProcess.h"
#include "platform/dispatch/Queue.h"
#include "platform/reachability/SCNetworkReachability.h"
#include "platform/telephony/CTCallCenter.h"
#include "platform/telephony/RadiosPreferences.h"
#include "platform/telephony/CTCellularPlanManager.h"
#include "platform/telephony/TUCallCapabilities.h"
#include "platform/telephony/TUPhoneNumber.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/testing/Driver.h"
#include "platform/base/testing/WaitUntil.h"

namespace dralven_app {

using namespace dralven;
namespace ui = platform::ui;

namespace {

using dralven::testing::addContact;

std::string shown(ui::testing::AppDriver& d, const std::string& id) {
  auto* label = d.findAs<ui::UILabel>("id:" + id);
  return label ? label->text() : std::string("(none)");
}

void typeKeys(ui::testing::AppDriver& d, const std::string& keys) {
  for (char k : keys) ASSERT_TRUE(d.tap(std::string("id:key.") + k)) << k;
}

bool asked(const std::vector<std::string>& requests, const std::string& name) {
  return std::find(requests.begin(), requests.end(), name) != requests.end();
}

DVKeypadViewController& keypad() { return *DralvenApplication::shared()->rootViewController()->baseViewController()->keypad(); }

}  // namespace

// The app's screens, with telephonyd's service in process and no bus.
class DralvenAppTest : public dralven::testing::DralvenAppFixture {};

TEST_F(DralvenAppTest, TheKeypadFormatsAsTypedAndNamesTheContactAfterThePause) {
  ui::testing::AppDriver d;
  addContact("Tamsin", "Orrel", "(201) 555-0123");
  d.launch(kDralvenApplicationClass, kDralvenApplicationClass);
  typeKeys(d, "201555");
  EXPECT_EQ(shown(d, "display"), "201-555");
  typeKeys(d, "0123");
  EXPECT_EQ(shown(d, "display"), "(201) 555-0123");
  EXPECT_EQ(shown(d, "display.name"), "");  // not before the pause
  d.advance(0.25);
  ASSERT_TRUE(d.runUntil([&] { return !keypad().shownName().empty(); }));
  EXPECT_EQ(shown(d, "display.name"), "Tamsin Orrel mobile");
  // An unknown number offers to be added.
  ASSERT_TRUE(d.tap("id:delete"));
  typeKeys(d, "9");
  d.advance(0.25);
  ASSERT_TRUE(d.runUntil([&] { auto* b = d.find("id:add-number"); return b && !b->isHidden(); }));
  ASSERT_TRUE(d.tap("id:add-number"));
  d.finishTransitions();
  ASSERT_FALSE(d.alerts().empty());
  EXPECT_EQ(d.alerts().back().actions.front().first, "Create New Contact");
}

// Under the number: nothing on an empty display, the add-number button for a number nobody
// has (at once, before any name could be found, and for a code), the name once one is found,
// and nothing again once the display is empty.
TEST_F(DralvenAppTest, UnderTheNumberStandsNothingTheAddNumberButtonOrTheName) {
  using State = DialerController::UnderNumberState;
  ui::testing::AppDriver d;
  addContact("Tamsin", "Orrel", "(201) 555-0123");
  d.launch(kDralvenApplicationClass, kDralvenApplicationClass);
  auto addNumberShown = [&] {
    auto* b = d.find("id:add-number");
    return b && !b->isHidden();
  };
  EXPECT_EQ(keypad().underNumberState(), State::Nothing);
  EXPECT_FALSE(addNumberShown());
  typeKeys(d, "2");
  EXPECT_EQ(keypad().underNumberState(), State::AddNumber);
  EXPECT_TRUE(addNumberShown());
  typeKeys(d, "015550123");
  d.advance(0.25);
  ASSERT_TRUE(d.runUntil([&] { return keypad().underNumberState() == State::Name; }));
  EXPECT_FALSE(addNumberShown());
  EXPECT_EQ(shown(d, "display.name"), "Tamsin Orrel mobile");
  ASSERT_TRUE(d.tap("id:delete"));
  d.advance(0.25);
  ASSERT_TRUE(d.runUntil([&] { return keypad().underNumberState() == State::AddNumber; }));
  EXPECT_TRUE(addNumberShown());
  EXPECT_EQ(shown(d, "display.name"), "");
  // Emptied: nothing; a code is no one's number, and may be added all the same.
  for (int i = 0; i < 12 && !keypad().text().empty(); ++i) ASSERT_TRUE(d.tap("id:delete"));
  EXPECT_EQ(keypad().underNumberState(), State::Nothing);
  EXPECT_FALSE(addNumberShown());
  typeKeys(d, "*#3");
  d.advance(0.25);
  d.runUntilIdle();
  EXPECT_EQ(keypad().underNumberState(), State::AddNumber);
}

TEST_F(DralvenAppTest, CallDialsATelURLAndAnEmptyDisplayRecallsTheLastNumber) {
  ui::testing::AppDriver d;
  d.launch(kDralvenApplicationClass, kDralvenApplicationClass);
  // No telephonyd here: the URL's open is recorded all the same.
  ui::UIApplication::registerURLSchemeHandler("tel", [](const std::string&, std::function<void(bool)> done) {
    platform::dispatch::Queue::main()->async([done] { done(true); });
  });
  typeKeys(d, "5550100142");
  ASSERT_TRUE(d.tap("id:call"));
  EXPECT_EQ(d.application().openedURLs().back(), "tel:5550100142?origin=1");
  EXPECT_EQ(PHPreferencesGetValue(kPHDialerSavedNumberKey).stringValue(), "5550100142");
  // Relaunched: the empty display recalls it on the first press, and dials on the second.
  ui::UIApplication::sharedApplication().deliverURL("x:");  // nothing
  keypad().viewWillDisappear(false);
  EXPECT_EQ(keypad().text(), "");
  // While a call is in progress the empty display recalls nothing and dials nothing.
  const std::size_t before = d.application().openedURLs().size();
  platform::telephony::CTCallCenter::sharedCenter().setCallsInProgress(1);
  ASSERT_TRUE(d.tap("id:call"));
  EXPECT_EQ(keypad().text(), "");
  EXPECT_EQ(d.application().openedURLs().size(), before);
  platform::telephony::CTCallCenter::sharedCenter().setCallsInProgress(0);
  ASSERT_TRUE(d.tap("id:call"));
  EXPECT_EQ(shown(d, "display"), "(555) 010-0142");
  const std::size_t opened = d.application().openedURLs().size();
  ASSERT_TRUE(d.tap("id:call"));
  EXPECT_EQ(d.application().openedURLs().size(), opened + 1);
  // Typing clears the number kept for redial.
  typeKeys(d, "1");
  EXPECT_TRUE(PHPreferencesGetValue(kPHDialerSavedNumberKey).isNull());
}

TEST_F(DralvenAppTest, APINChangeCodeIsNeverDialledSavedOrShownAgain) {
  ui::testing::AppDriver d;
  d.launch(kDralvenApplicationClass, kDralvenApplicationClass);
  std::vector<std::string> dialled;
  ui::UIApplication::registerURLSchemeHandler("tel", [&](const std::string& url, std::function<void(bool)> done) {
    dialled.push_back(url);
    platform::dispatch::Queue::main()->async([done] { done(true); });
  });
  typeKeys(d, "**04*1234*4321*4321#");
  EXPECT_EQ(keypad().text(), "");
  EXPECT_TRUE(dialled.empty());
  EXPECT_TRUE(PHPreferencesGetValue(kPHDialerSavedNumberKey).isNull());
  ASSERT_TRUE(d.tap("id:call"));  // nothing to recall
  EXPECT_EQ(keypad().text(), "");
  // The field-test code opens the field-test application: no call, nothing kept.
  keypad().paste("*7264#80917#*");
  ASSERT_TRUE(d.tap("id:call"));
  EXPECT_TRUE(dialled.empty());
  EXPECT_TRUE(PHPreferencesGetValue(kPHDialerSavedNumberKey).isNull());
  auto opens = platform::apps::RHVSystemService::sharedService()->openRequests();
  ASSERT_FALSE(opens.empty());
  EXPECT_EQ(opens.back().bundleIdentifier, "com.orvek.fieldtest");
  while (!keypad().text().empty()) ASSERT_TRUE(d.tap("id:delete"));
  // A paste keeps what can be dialled only, however long.
  keypad().paste("1-800-FLOWERS");
  EXPECT_EQ(keypad().text(), "18003569377");
  keypad().paste(std::string(100 * 1024, '7'));
  EXPECT_EQ(keypad().text().size(), platform::telephony::kTUMaximumNumberLength);
}

TEST_F(DralvenAppTest, PreferencesRefuseADomainThatNamesNoFileAndARemovalPostsAChange) {
  ui::testing::AppDriver d;
  EXPECT_FALSE(PHPreferencesSetValueInDomain("k", platform::Value(1), "../escape"));
  EXPECT_TRUE(PHPreferencesGetValueInDomain("k", "../escape").isNull());
  platform::Dictionary seen;
  auto token = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      kPhoneApplicationPreferencesChangedNotification, nullptr, [&](const ui::NSNotification& n) { seen = n.userInfo; });
  ASSERT_TRUE(PHPreferencesSetValue("k", platform::Value()));
  EXPECT_EQ(seen["key"].stringValue(), "k");
  EXPECT_TRUE(seen["value"].isNull());
  ui::NSNotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(DralvenAppTest, BadgeTextsAndTheirWayToTheTabOfTheirClass) {
  struct Case {
    bool exact;
    std::uint64_t count;
    std::optional<std::string> text;
  } cases[] = {{true, 0, std::nullopt},          {false, 0, " "},
               {true, 12, "12"},                 {false, 12, "12+"},
               {true, 2147483647, std::nullopt}, {false, 2147483647, " "}};
  for (const Case& c : cases) EXPECT_EQ(PHLocalizedBadgeString(c.exact, c.count), c.text) << c.count;
  // The largest believed count shows, in the locale's digits (with its grouping, if any).
  auto largest = PHLocalizedBadgeString(true, 2147483646);
  ASSERT_TRUE(largest.has_value());
  std::string digits;
  for (char ch : *largest)
    if (ch >= '0' && ch <= '9') digits += ch;
  EXPECT_EQ(digits, "2147483646");

  ui::testing::AppDriver d;
  d.launch(kDralvenApplicationClass, kDralvenApplicationClass);
  auto& center = ui::NSNotificationCenter::defaultCenter();
  const std::size_t before = center.postCount(kPhoneBadgeChangedNotification);
  PhoneBadgeChanged("NoSuchController");
  EXPECT_EQ(center.postCount(kPhoneBadgeChangedNotification), before);
  EXPECT_FALSE(keypad().tabBarItem().badgeValue().has_value());
  const std::size_t rootBefore = center.postCount(kRootViewControllerApplicationBadgeChangedNotification);
  PHRegisterBadgeProducer(kDVKeypadClass, [] { return PhoneBadge{false, 3}; });
  PhoneBadgeChanged(kDVKeypadClass);
  EXPECT_EQ(keypad().tabBarItem().badgeValue(), std::optional<std::string>("3+"));
  // The tabs updated, the car's lists are told to read their counts again.
  EXPECT_EQ(center.postCount(kRootViewControllerApplicationBadgeChangedNotification), rootBefore + 1);
  PHRegisterBadgeProducer(kDVKeypadClass, [] { return kPhoneEmptyBadge; });
  PhoneBadgeChanged(kDVKeypadClass);
  EXPECT_FALSE(keypad().tabBarItem().badgeValue().has_value());
}

// Holding 1 in airplane mode: without calls over Wi-Fi, or without a network, the alert
// says why and no URL is opened; with both, the mailbox is called.
TEST_F(DralvenAppTest, HoldingOneInAirplaneModeShowsTheNetworkAlertUnlessWiFiCanCarryTheCall) {
  namespace tel = platform::telephony;
  namespace reach = platform::reachability;
  ui::testing::AppDriver d;
  d.launch(kDralvenApplicationClass, kDralvenApplicationClass);
  ui::UIApplication::registerURLSchemeHandler("tel", [](const std::string&, std::function<void(bool)> done) {
    platform::dispatch::Queue::main()->async([done] { done(true); });
  });
  ASSERT_TRUE(tel::RadiosPreferences::setAirplaneMode(true).ok());
  // Calls over Wi-Fi: unset (a device without them), off or on.
  const struct {
    std::optional<bool> overWiFi;
    std::optional<std::uint32_t> network;
    bool called;
  } cases[] = {{std::nullopt, reach::kSCNetworkReachabilityFlagsReachable, false},
               {false, reach::kSCNetworkReachabilityFlagsReachable, false},
               {true, std::nullopt, false},
               {true, 0, false},
               {true, reach::kSCNetworkReachabilityFlagsReachable, true}};
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::UserDefaults::shared()
                    .setAppValue(tel::kTUCanAttemptTelephonyCallsWithoutCellularConnectionKey,
                                 c.overWiFi ? platform::Value(*c.overWiFi) : platform::Value(), tel::kCTSettingsDomain)
                    .ok());
    reach::SCNetworkReachabilitySetFlags(c.network);
    const std::size_t opened = d.application().openedURLs().size();
    const std::size_t alerts = d.alerts().size();
    ASSERT_TRUE(d.longPress("id:key.1", 1));
    d.finishTransitions();
    EXPECT_EQ(d.application().openedURLs().size(), opened + (c.called ? 1 : 0)) << c.overWiFi.value_or(false);
    if (c.called) {
      EXPECT_EQ(d.alerts().size(), alerts);
      continue;
    }
    ASSERT_EQ(d.alerts().size(), alerts + 1) << c.overWiFi.value_or(false);
    EXPECT_EQ(d.alerts().back().title, std::optional<std::string>("Airplane Mode"));
    ASSERT_TRUE(d.pickAlertAction("OK"));
    d.finishTransitions();
    EXPECT_EQ(keypad().text(), "");
  }
  // Airplane mode off: the mailbox is called, whatever the network's flags.
  ASSERT_TRUE(tel::RadiosPreferences::setAirplaneMode(false).ok());
  reach::SCNetworkReachabilitySetFlags(std::nullopt);
  const std::size_t opened = d.application().openedURLs().size();
  ASSERT_TRUE(d.longPress("id:key.1", 1));
  EXPECT_EQ(d.application().openedURLs().size(), opened + 1);
}

// A video-call service's call from the keypad's call-type menu asks for the data network
// first: without it the network alert is shown and nothing dialled, but for a telephone
// call in progress on a carrier that carries no data beside voice, where the call is tried
// over Wi-Fi when the video-call service may go there.
TEST_F(DralvenAppTest, AVideoCallServicesCallWithoutADataNetworkIsTriedOnlyBesideAVoiceOnlyCarriersCall) {
  namespace tel = platform::telephony;
  namespace reach = platform::reachability;
  ui::testing::AppDriver d;
  d.launch(kDralvenApplicationClass, kDralvenApplicationClass);
  ui::UIApplication::registerURLSchemeHandler("tel", [](const std::string&, std::function<void(bool)> done) {
    platform::dispatch::Queue::main()->async([done] { done(true); });
  });
  auto setting = [](const char* key, std::optional<bool> value) {
    ASSERT_TRUE(platform::UserDefaults::shared()
                    .setAppValue(key, value ? platform::Value(*value) : platform::Value(), tel::kCTSettingsDomain)
                    .ok());
  };
  const struct {
    const char* name;
    std::optional<std::uint32_t> network;
    std::int64_t callsUp;
    std::optional<bool> simultaneousVoiceAndData, wifi;
    bool called;
  } cases[] = {
      {"a data network", reach::kSCNetworkReachabilityFlagsReachable, 0, std::nullopt, std::nullopt, true},
      {"no data network, no call", 0, 0, false, true, false},
      {"no data network beside a voice-only carrier's call", 0, 1, false, std::nullopt, true},
      {"no data network beside a call on a carrier with data", 0, 1, std::nullopt, true, false},
      {"a voice-only carrier's call, no Wi-Fi for the service", 0, 1, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A placed call may have cleared the display.
    if (keypad().text().empty()) typeKeys(d, "2015550199");
    reach::SCNetworkReachabilitySetFlags(c.network);
    tel::CTCallCenter::sharedCenter().setCallsInProgress(c.callsUp);
    setting(tel::kTUCarrierSupportsSimultaneousVoiceAndDataKey, c.simultaneousVoiceAndData);
    setting(tel::kTULorviAllowsWiFiKey, c.wifi);
    const std::size_t opened = d.application().openedURLs().size();
    const std::size_t alerts = d.alerts().size();
    ASSERT_TRUE(d.longPress("id:call", 1));
    d.finishTransitions();
    // The row is enabled once the messaging service says the number is registered.
    ASSERT_TRUE(d.runUntil([&] { return d.pickAlertAction("Audio Call"); }));
    d.finishTransitions();
    ASSERT_TRUE(d.runUntil([&] { return DialerController::lastCallOutcome().has_value(); }));
    EXPECT_EQ(d.application().openedURLs().size(), opened + (c.called ? 1 : 0));
    if (c.called) {
      EXPECT_NE(d.application().openedURLs().back().find("provider=com.orvek.videocall"), std::string::npos)
          << d.application().openedURLs().back();
      continue;
    }
    ASSERT_EQ(d.alerts().size(), alerts + 1);
    EXPECT_EQ(d.alerts().back().title, std::optional<std::string>("No Network Connection"));
    ASSERT_TRUE(d.pickAlertAction("OK"));
    d.finishTransitions();
  }
  tel::CTCallCenter::sharedCenter().setCallsInProgress(0);
  reach::SCNetworkReachabilitySetFlags(std::nullopt);
}

// The application is made with the services it is handed: the keypad's call goes to that
// telephonyd, the mailbox's state is asked of that voicemail service, and neither is
// looked for on the bus (TearDown).
TEST_F(DralvenAppTest, TheCallsAndTheMailboxGoToTheServicesTheAppWasHanded) {
  ui::testing::AppDriver d;
  d.launch(kDralvenApplicationClass, kDralvenApplicationClass);
  ASSERT_TRUE(d.runUntil([&] { return asked(voicemailRequests(), "requestInitialState"); }));
  typeKeys(d, "5550100142");
  ASSERT_TRUE(d.tap("id:call"));
  ASSERT_TRUE(d.runUntil([&] { return asked(telephonyRequests(), "dial"); }));
  EXPECT_EQ(d.application().openedURLs().back(), "tel:5550100142?origin=1");
}

// The voicemail tab's greeting screen fetches through the client the application was made
// with, as its messages do, not through one of its own on the bus (TearDown).
TEST_F(DralvenAppTest, TheGreetingIsAskedOfTheVoicemailServiceTheAppWasHanded) {
  ui::testing::AppDriver d;
  d.launch(kDralvenApplicationClass, kDralvenApplicationClass);
  auto& tabs = *DralvenApplication::shared()->rootViewController()->baseViewController();
  ASSERT_TRUE(tabs.switchToTab(PHVoicemailNavigationController::kTabViewType));
  d.finishTransitions();
  ASSERT_TRUE(tabs.voicemail()->showGreeting());
  d.finishTransitions();
  EXPECT_TRUE(d.runUntil([&] { return asked(voicemailRequests(), "retrieveVoicemailGreeting"); }));
}

TEST(DralvenAppBusTest, ACallFromTheKeypadReachesCarrierSimAndLandsInTheHistory) {
  platform::ipc::testing::PrivateBus bus;
  ASSERT_TRUE(bus.start().ok());
  {
    platform::testing::ChildProcess carrier;
    ASSERT_TRUE(carrier.start({CARRIER_SIM_PATH, "--configure"}));
    ui::testing::AppDriver::Options options;
    ui::testing::AppDriver d(options);
    DralvenApplication::registerClass();
    d.launch(kDralvenApplicationClass, kDralvenApplicationClass);
    typeKeys(d, "5550100142");
    ASSERT_TRUE(d.tap("id:call"));
    const std::string history = bus.deviceRoot() + platform::telephony::kCHCallHistoryPath;
    EXPECT_TRUE(platform::testing::waitUntil([&] {
      auto store = platform::telephony::CHCallHistoryStore::open(history);
      if (!store.ok()) return false;
      auto calls = (*store)->recentCalls();
      return calls.ok() && calls->size() == 1 && (*calls)[0].callerID == "5550100142";
    }, 20));
    // Holding 1 alone calls voicemail, at the number the network registered.
    while (!keypad().text().empty()) ASSERT_TRUE(d.tap("id:delete"));
    ASSERT_TRUE(d.longPress("id:key.1", 1));
    EXPECT_TRUE(platform::testing::waitUntil([&] {
      auto store = platform::telephony::CHCallHistoryStore::open(history);
      if (!store.ok()) return false;
      auto calls = (*store)->recentCalls();
      return calls.ok() && calls->size() == 2 && (*calls)[0].callerID == "+15550100123";
    }, 20));
    EXPECT_EQ(keypad().text(), "");
    carrier.stop();
  }
  bus.stop();
}

TEST_F(DralvenAppTest, TheCallTypeMenuOffersTheVideoCallServiceAsTheDeviceShowsItsCallsThenTheNetwork) {
  namespace tel = platform::telephony;
  namespace rvx = platform::messaging;
  ui::testing::AppDriver d;
  const auto capable = [](const char* key, bool on) {
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(key, platform::Value(on), tel::kCTSettingsDomain).ok());
  };
  // The rows each device makes of the providers; another provider's rows wait disabled.
  const std::vector<DVCallProvider> providers{
      {tel::kTUVideoCallProviderIdentifier, "Lorvi", true}, {"com.example.nivra", "Nivra", true}, {"com.example.quell", "Quell", false},
      {tel::kTUTelephonyProviderIdentifier, "", false}};
  struct Case {
    bool audio, video;
    std::vector<std::string> titles;
  };
  for (const Case& c : {Case{true, true, {"Audio Call", "Video Call", "Nivra Audio", "Nivra Video", "Quell Audio", "Voice Call"}},
                        Case{false, true, {"Video Call", "Nivra Audio", "Nivra Video", "Quell Audio", "Voice Call"}},
                        Case{false, false, {"Nivra Audio", "Nivra Video", "Quell Audio", "Voice Call"}}}) {
    capable(tel::kTUSupportsDisplayingLorviAudioCallsKey, c.audio);
    capable(tel::kTUSupportsDisplayingLorviVideoCallsKey, c.video);
    std::vector<std::string> titles;
    for (const auto& row : DVKeypadViewController::callTypeMenuRows(providers)) {
      titles.push_back(row.title);
      EXPECT_EQ(row.enabled, row.provider == tel::kTUTelephonyProviderIdentifier) << row.title;
      EXPECT_EQ(row.video, row.title.find("Video") != std::string::npos) << row.title;
    }
    EXPECT_EQ(titles, c.titles) << c.audio << c.video;
  }
  capable(tel::kTUSupportsDisplayingLorviAudioCallsKey, true);
  capable(tel::kTUSupportsDisplayingLorviVideoCallsKey, true);
  // On the keypad: the video-call rows come on as the messaging service answers for the
  // number: registered for calls, not for video calls.
  ASSERT_TRUE(rvx::RVXIDQueryController::setIDStatus(rvx::RVXServiceNameCalling, "+12015550188", rvx::kRVXIDStatusValid));
  ASSERT_TRUE(rvx::RVXIDQueryController::setIDStatus(rvx::RVXServiceNameVideoCall, "+12015550188", rvx::kRVXIDStatusInvalid));
  d.launch(kDralvenApplicationClass, kDralvenApplicationClass);
  ui::UIApplication::registerURLSchemeHandler("tel", [](const std::string&, std::function<void(bool)> done) {
    platform::dispatch::Queue::main()->async([done] { done(true); });
  });
  ASSERT_TRUE(d.longPress("id:call"));
  d.finishTransitions();
  EXPECT_TRUE(d.alerts().empty());  // nothing typed, nothing to call
  typeKeys(d, "2015550188");
  ASSERT_TRUE(d.longPress("id:call"));
  d.finishTransitions();
  auto* menu = dynamic_cast<ui::UIAlertController*>(keypad().presentedViewController().get());
  ASSERT_NE(menu, nullptr);
  std::vector<std::string> titles;
  for (auto& a : menu->actions()) titles.push_back(a->title());
  EXPECT_EQ(titles, (std::vector<std::string>{"Audio Call", "Video Call", "Voice Call", "Cancel"}));
  ASSERT_TRUE(d.runUntil([&] { return menu->actions()[0]->enabled; }));
  d.runUntilIdle();
  EXPECT_FALSE(menu->actions()[1]->enabled);
  EXPECT_FALSE(d.pickAlertAction("Video Call"));
  // The shown rows follow: the audio row's button is enabled, the video row's is not.
  const auto rowButton = [&](const std::string& title) -> ui::UIButton* {
    ui::UIView* v = d.find("text:" + title);
    while (v && !dynamic_cast<ui::UIButton*>(v)) v = v->superview();
    return dynamic_cast<ui::UIButton*>(v);
  };
  ASSERT_NE(rowButton("Audio Call"), nullptr);
  EXPECT_TRUE(rowButton("Audio Call")->isEnabled());
  EXPECT_FALSE(rowButton("Video Call")->isEnabled());
  const std::size_t opened = d.application().openedURLs().size();
  // The video-call service's call goes over the data network, which is up.
  platform::reachability::SCNetworkReachabilitySetFlags(platform::reachability::kSCNetworkReachabilityFlagsReachable);
  ASSERT_TRUE(d.pickAlertAction("Audio Call"));
  d.finishTransitions();
  ASSERT_EQ(d.application().openedURLs().size(), opened + 1);
  EXPECT_EQ(d.application().openedURLs().back(), "tel:2015550188?provider=com.orvek.videocall&origin=1");
  platform::reachability::SCNetworkReachabilitySetFlags(std::nullopt);
  platform::notify::setCenter(nullptr);
}

TEST_F(DralvenAppTest, APasteOfLettersNoContactHasIsNamedAsPastedAndReplacesTheNumber) {
  ui::testing::AppDriver d;
  addContact("Tamsin", "Orrel", "(201) 555-0123");
  d.launch(kDralvenApplicationClass, kDralvenApplicationClass);
  typeKeys(d, "99");
  keypad().paste("1-800-FLOWERS");
  EXPECT_EQ(keypad().text(), "18003569377");
  ASSERT_TRUE(d.runUntil([&] { return !keypad().shownName().empty(); }));
  EXPECT_EQ(shown(d, "display.name"), "\u201c1-800-FLOWERS\u201d");
  // Letters that spell a contact's number name the contact; full-width digits and signs
  // are their ASCII forms, and what cannot be dialled never reaches the display.
  keypad().paste("(201) 555-01BE");
  ASSERT_TRUE(d.runUntil([&] { return keypad().shownName() == "Tamsin Orrel mobile"; }));
  keypad().paste("\uff12\uff10\uff11 \uff15\uff15\uff15\u2013\uff10\uff11\uff12\uff13\uff03");
  EXPECT_EQ(keypad().text(), "2015550123#");
  EXPECT_EQ(DialerController::dialStringForPaste("a\u00e9Z \uff41\uff0b\uff0c\uff1b\uff0a!"), "29" "2+,;*");
  bool letters = true;
  EXPECT_EQ(DialerController::dialStringForPaste("+1 (201)", &letters), "+1201");
  EXPECT_FALSE(letters);
  EXPECT_EQ(DialerController::dialStringForPaste(std::string("1\0" "2", 3)), "12");
  // However long the text pasted, its name shows the start of it.
  keypad().paste(std::string(200, 'Q'));
  ASSERT_TRUE(d.runUntil([&] { return keypad().shownName().rfind("\u201cQQQ", 0) == 0; }));
  EXPECT_LT(keypad().shownName().size(), 80u);
}

// Held, the delete button deletes one character at 0.6 s and then one every 0.04 s, until
// the display is empty or the finger goes; lifting it after the repeat began deletes
// nothing more, and a tap deletes one.
TEST_F(DralvenAppTest, HoldingDeleteRepeatsUntilTheFingerGoesOrTheDisplayIsEmpty) {
  ui::testing::AppDriver d;
  d.launch(kDralvenApplicationClass, kDralvenApplicationClass);
  const struct {
    const char* what;
    double held;        // seconds between touch down and its end
    unsigned end;       // how the touch ends
    const char* left;
  } cases[] = {
      {"a tap", 0, ui::UIControlEventTouchUpInside, "201555017"},
      {"lifted before the repeat", 0.5, ui::UIControlEventTouchUpInside, "201555017"},
      {"lifted after three repeats", 0.7, ui::UIControlEventTouchUpInside, "2015550"},
      {"dragged off after the first", 0.62, ui::UIControlEventTouchDragOutside, "201555017"},
      {"held to the end", 3, ui::UIControlEventTouchUpInside, ""},
  };
  for (const auto& c : cases) {
    keypad().paste("2015550177");
    ASSERT_EQ(keypad().text(), "2015550177");
    auto* del = d.findAs<ui::UIButton>("id:delete");  // shown only while there is something to delete
    ASSERT_TRUE(del) << c.what;
    del->sendActionsForControlEvents(ui::UIControlEventTouchDown);
    d.advance(c.held);
    EXPECT_EQ(keypad().isRepeatingDelete(), c.held > 0.6 && c.held < 1) << c.what;
    del->sendActionsForControlEvents(c.end);
    d.advance(1);
    EXPECT_EQ(keypad().text(), c.left) << c.what;
    EXPECT_FALSE(keypad().isRepeatingDelete()) << c.what;
    while (!keypad().text().empty()) keypad().deleteLastDigit();
  }
}

// A held star or octothorpe types a pause (or wait) where the key would have typed: never as
// the number's first character, and never at the end of a service code; a held zero a "+".
TEST_F(DralvenAppTest, AHeldKeysPauseTakesThePlaceOfTheCharacterJustTypedButNeverTheFirstNorInACode) {
  ui::testing::AppDriver d;
  d.launch(kDralvenApplicationClass, kDralvenApplicationClass);
  const struct {
    const char* what;
    const char* before;
    std::optional<std::size_t> cursorAfterShown;  // where the cursor goes in the shown number; none: at the end
    const char* key;
    const char* after;
  } cases[] = {
      {"at the end of a number", "2015550177", std::nullopt, "id:key.*", "2015550177,"},
      {"the octothorpe's wait", "2015550177", std::nullopt, "id:key.#", "2015550177;"},
      {"on an empty display", "", std::nullopt, "id:key.*", "*"},
      {"after a service code's star", "*12", std::nullopt, "id:key.#", "*12#"},
      {"inside the number", "2015550177", 5, "id:key.*", "201,5550177"},
      {"before the number's first character", "2015550177", 0, "id:key.*", "*2015550177"},
      {"a held zero", "", std::nullopt, "id:key.0", "+"},
  };
  for (const auto& c : cases) {
    keypad().setCursorAtDisplayedOffset(1000);
    while (!keypad().text().empty()) keypad().deleteLastDigit();
    if (*c.before) keypad().paste(c.before);
    if (c.cursorAfterShown) keypad().setCursorAtDisplayedOffset(*c.cursorAfterShown);
    ASSERT_TRUE(d.longPress(c.key, 1.2)) << c.what;
    d.runUntilIdle();
    EXPECT_EQ(keypad().text(), c.after) << c.what;
  }
}

}  // namespace dralven_app
