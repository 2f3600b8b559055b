// Dralven on a car screen without a finger or a car: the car's keys through the HID stand-in,
// the broadcaster's long press, how the car is worked, the manager's window across connects,
// the recents, keypad, favorites and voicemail screens on the car, the in-call views, and
// what hostile input leaves of the application.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

#include "apps/Dralven/app/DralvenApplication.h"
#include "apps/Dralven/drivane/PHDrivaneInCall.h"
#include "apps/Dralven/drivane/PHDrivaneManager.h"
#include "apps/Dralven/drivane/PHDrivaneVoicemail.h"
#include "apps/Dralven/keypad/PHDialerViews.h"
#include "apps/Dralven/tests/PhoneTestData.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/contacts/Contact.h"
#include "platform/contacts/TPFavoritesController.h"
#include "platform/dispatch/Queue.h"
#include "platform/telephony/CHCallHistory.h"
#include "platform/telephony/CTCallCenter.h"
#include "platform/telephony/RadiosPreferences.h"
#include "platform/telephony/TUCallCapabilities.h"
#include "platform/telephony/TUCallService.h"
#include "platform/telephony/CTCellularPlanManager.h"
#include "platform/telephony/TUDialRequest.h"
#include "platform/telephony/TUPhoneNumber.h"
#include "platform/ui/CarScreen.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/testing/Driver.h"

using namespace dralven;
namespace ui = platform::ui;
namespace tel = platform::telephony;

namespace {

// The car attached for one test, and detached with every stand-in setting put back after it.
struct Car {
  explicit Car(bool connect = true) {
    if (connect) ui::CarScreen::connect({800, 480});
  }
  ~Car() {
    ui::CarScreen::disconnect();
    ui::HIDEventSystem::setMode(ui::HIDEventSystem::Mode::Normal);
    ui::HIDEventSystem::setLag(0);
    ui::CarDevice::setSilent(false);
    tel::CTCallCenter::setCallsInProgress(0);
  }
};

// With a served history, the car's recents are telephonyd's in this process.
void launch(ui::testing::AppDriver& d, dralven::testing::ServedCallHistory* history = nullptr) {
  DralvenApplication::registerClass();
  if (history) history->serve();
  d.launch(kDralvenApplicationClass, kDralvenApplicationClass);
  // No telephonyd here: a dial's open is recorded and taken.
  ui::UIApplication::registerURLSchemeHandler("tel", [](const std::string&, std::function<void(bool)> done) {
    platform::dispatch::Queue::main()->async([done] { done(true); });
  });
  d.finishTransitions();
}

void press(ui::testing::AppDriver& d, std::int64_t page, std::int64_t usage, double hold = 0) {
  ui::HIDEventSystem::inject({page, usage, true});
  d.runUntilIdle();
  if (hold > 0) d.advance(hold);
  ui::HIDEventSystem::inject({page, usage, false});
  d.runUntilIdle();
}

// The buttons the broadcaster posted, in order.
struct Heard {
  Heard() {
    token = ui::NSNotificationCenter::defaultCenter().addObserverForName(
        kPHDrivaneHardwareControlEventNotification, nullptr, [this](const ui::NSNotification& n) {
          std::string b = n.userInfo.get(kPHDrivaneHardwareControlButtonNameKey).stringValue();
          if (const auto* v = n.userInfo.find(kPHDrivaneHardwareControlKeypadValueKey)) b += " " + v->stringValue();
          buttons.push_back(b);
        });
  }
  std::vector<std::string> buttons;
  std::uint64_t token = 0;
};

ui::CarWindow* carWindow() { return PHDrivaneManager::sharedDrivaneManager().drivaneWindow(); }

// The calls the car shows: the model the application handed the car's screens.
PHDrivaneCallModel& carCallModel() { return *PHDrivaneManager::sharedDrivaneManager().callModel(); }

PHDrivaneMainMenuContainerViewController& menu() {
  return *PHDrivaneManager::sharedDrivaneManager().rootContainerViewController()->mainMenuContainerViewController;
}

template <typename T>
std::shared_ptr<T> menuItem() {
  for (auto& c : menu().itemControllers) {
    if (auto t = std::dynamic_pointer_cast<T>(c)) return t;
  }
  return nullptr;
}

template <typename T>
std::shared_ptr<T> showTab(ui::testing::AppDriver& d) {
  auto item = menuItem<T>();
  if (!item) return nullptr;
  menu().selectedViewController->setSelectedViewController(item.get());
  d.runUntilIdle();
  d.finishTransitions();
  carWindow()->layoutIfNeeded();
  return item;
}

ui::UIView* findIn(ui::UIView& v, const std::string& id) {
  if (v.accessibilityIdentifier() == id && !v.isHidden()) return &v;
  for (auto& s : v.subviews()) {
    if (auto* f = findIn(*s, id)) return f;
  }
  return nullptr;
}

bool tapCar(ui::testing::AppDriver& d, const std::string& id) {
  auto* w = carWindow();
  w->layoutIfNeeded();
  ui::UIView* v = findIn(*w, id);
  if (!v) return false;
  const auto b = v->bounds();
  const auto c = v->convertPointToView({b.midX(), b.midY()}, nullptr);
  w->sendTouchSequence({ui::UITouch{ui::UITouchPhase::Began, c, 1, 1, nullptr}, ui::UITouch{ui::UITouchPhase::Ended, c, 1, 1.05, nullptr}});
  d.runUntilIdle();
  return true;
}

tel::CHRecentCall recentCall(const std::string& id, const std::string& caller, double date, bool read, const std::string& provider) {
  tel::CHRecentCall c;
  c.uniqueID = id;
  c.callerID = caller;
  c.provider = provider;
  c.date = date;
  c.status = read ? tel::CHCallStatus::Answered : tel::CHCallStatus::Missed;
  c.originated = false;
  c.read = read;
  return c;
}

// The colour a label draws its text in, and how well two colours read on each other (the
// usual contrast ratio of relative luminances, 1 to 21).
ui::UIColor shownTextColor(const ui::UILabel& l) {
  return l.isHighlighted() && l.highlightedTextColor() ? *l.highlightedTextColor() : l.textColor();
}
double contrast(const ui::UIColor& a, const ui::UIColor& b) {
  auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  auto luminance = [&](const ui::UIColor& c) { return 0.2126 * channel(c.red) + 0.7152 * channel(c.green) + 0.0722 * channel(c.blue); };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
// Every text of a car row, its accessory's (the time) among them.
std::vector<ui::UILabel*> rowTexts(ui::UITableViewCell& cell) {
  std::vector<ui::UILabel*> labels;
  for (auto* l : {cell.textLabel(), cell.detailTextLabel()}) {
    if (l && !l->text().empty()) labels.push_back(l);
  }
  if (auto* accessory = dynamic_cast<ui::UILabel*>(cell.accessoryView.get())) labels.push_back(accessory);
  return labels;
}

}  // namespace

TEST(DralvenCarScreenTest, TheCarsKeysNameTheirButtonsAndOtherKeysNameNothing) {
  struct Case {
    std::int64_t page, usage;
    std::optional<std::string> name, value;
  } cases[] = {
      {11, 0x20, kPHDrivaneHardwareControlButtonGreenTelephone, std::nullopt},
      {11, 0x21, kPHDrivaneHardwareControlButtonWhiteTelephone, std::nullopt},
      {11, 0x26, kPHDrivaneHardwareControlButtonRedTelephone, std::nullopt},
      {11, 0x2F, kPHDrivaneHardwareControlButtonMute, std::nullopt},
      {11, 0xB0, kPHDrivaneHardwareControlButtonKeypad, "0"},
      {11, 0xB9, kPHDrivaneHardwareControlButtonKeypad, "9"},
      {11, 0xBA, kPHDrivaneHardwareControlButtonKeypad, "*"},
      {11, 0xBB, kPHDrivaneHardwareControlButtonKeypad, "#"},
      {7, 0x2A, kPHDrivaneHardwareControlButtonDelete, std::nullopt},
      {7, 0x20, std::nullopt, std::nullopt},   // a keyboard key the car screen does not use
      {11, 0x2A, std::nullopt, std::nullopt},  // the delete usage on the telephony page
      {11, 0xBC, std::nullopt, std::nullopt},
      {12, 0x30, std::nullopt, std::nullopt},  // another page altogether
  };
  for (const auto& c : cases) {
    const auto b = PHDrivaneButtonForUsage(c.page, c.usage);
    ASSERT_EQ(b.has_value(), c.name.has_value()) << c.page << ":" << c.usage;
    if (!b) continue;
    EXPECT_EQ(b->name, *c.name);
    EXPECT_EQ(b->keypadValue, c.value);
  }
}

TEST(DralvenCarScreenTest, TheBroadcasterPostsOnReleaseAndTheWhiteKeysLongPressSwallowsItsRelease) {
  ui::testing::AppDriver d;
  Car car(false);
  Heard heard;
  PHDrivaneHardwareControlsBroadcaster broadcaster;
  ASSERT_TRUE(broadcaster.isListening());
  press(d, 11, 0x20);
  press(d, 11, 0xBA);
  press(d, 11, 0x21, 0.3);  // released before the half second
  EXPECT_EQ(heard.buttons, (std::vector<std::string>{kPHDrivaneHardwareControlButtonGreenTelephone,
                                                     std::string(kPHDrivaneHardwareControlButtonKeypad) + " *",
                                                     kPHDrivaneHardwareControlButtonWhiteTelephone}));
  heard.buttons.clear();
  // Held: the long press at 0.5 s; a mute pressed meanwhile is posted; the white release is not.
  ui::HIDEventSystem::inject({11, 0x21, true});
  d.runUntilIdle();
  d.advance(0.6);
  press(d, 11, 0x2F);
  ui::HIDEventSystem::inject({11, 0x21, false});
  d.runUntilIdle();
  EXPECT_EQ(heard.buttons, (std::vector<std::string>{kPHDrivaneHardwareControlButtonWhiteTelephoneLongPress,
                                                     kPHDrivaneHardwareControlButtonMute}));
  EXPECT_FALSE(broadcaster.eventTypeToIgnore().has_value());
  heard.buttons.clear();
  // Usage 0x21 on the keyboard page times a long press too; a key of another page does not
  // end the timing (the HID client never hears that page).
  ui::HIDEventSystem::inject({7, 0x21, true});
  ui::HIDEventSystem::inject({12, 0x30, true});
  d.runUntilIdle();
  d.advance(0.6);
  EXPECT_EQ(heard.buttons, std::vector<std::string>{kPHDrivaneHardwareControlButtonWhiteTelephoneLongPress});
  // A key released before the timer ends the timing: no long press follows.
  heard.buttons.clear();
  ui::HIDEventSystem::inject({11, 0x21, true});
  d.runUntilIdle();
  d.advance(0.2);
  press(d, 11, 0x26);
  d.advance(0.6);
  EXPECT_EQ(heard.buttons, std::vector<std::string>{kPHDrivaneHardwareControlButtonRedTelephone});
}

TEST(DralvenCarScreenTest, TheDiagnosticMonitorLogsTelephonyKeysOnItsQueueWithOneClient) {
  ui::testing::AppDriver d;
  Car car(false);
  EXPECT_EQ(PHHIDEventMonitor::stringFromIOHIDUsagePage(11), std::optional<std::string>("kHIDPage_Telephony"));
  EXPECT_EQ(PHHIDEventMonitor::stringFromIOHIDUsagePage(9), std::nullopt);
  EXPECT_EQ(PHHIDEventMonitor::stringFromIOHIDUsage(183), std::optional<std::string>("kHIDUsage_Tfon_PhoneKey7"));
  EXPECT_EQ(PHHIDEventMonitor::stringFromIOHIDUsage(42), std::optional<std::string>("kHIDUsage_KeyboardDeleteOrBackspace"));
  EXPECT_EQ(PHHIDEventMonitor::stringFromIOHIDUsage(188), std::nullopt);
  auto monitor = PHHIDEventMonitor::HIDEventMonitor();
  monitor->start();
  monitor->start();
  auto settle = [&] { monitor->dispatchQueue()->sync([] {}); };
  settle();
  EXPECT_EQ(ui::HIDEventSystem::clientCount(), 1u);
  ui::HIDEventSystem::inject({11, 0xB3, true});
  ui::HIDEventSystem::inject({7, 0x2A, true});  // not the telephony page: not monitored
  settle();
  std::size_t logged = 0;
  monitor->dispatchQueue()->sync([&] { logged = monitor->eventsLogged(); });
  EXPECT_EQ(logged, 1u);
  monitor->stop();
  settle();
  EXPECT_EQ(ui::HIDEventSystem::clientCount(), 0u);
  // Without an HID client the monitor starts nothing.
  ui::HIDEventSystem::setMode(ui::HIDEventSystem::Mode::Fail);
  monitor->start();
  settle();
  EXPECT_EQ(ui::HIDEventSystem::clientCount(), 0u);
}

TEST(DralvenCarScreenTest, HowTheCarIsWorkedFollowsItsInteractionModelsAndTouchLevel) {
  struct Case {
    std::int64_t models, touchLevel;
    bool hardware, touchOnly;
  } cases[] = {
      {1, 2, false, false}, {1, 1, false, true}, {3, 2, true, false}, {3, 1, false, false},
      {4, 1, true, false},  {4, 2, true, false}, {6, 1, true, false},  {0, 1, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PHDrivaneUtilities::hardwareMechanism(c.models, c.touchLevel), c.hardware) << c.models << "/" << c.touchLevel;
    EXPECT_EQ(PHDrivaneUtilities::touchOnlyMechanism(c.models, c.touchLevel), c.touchOnly) << c.models << "/" << c.touchLevel;
  }
  ui::testing::AppDriver d;
  Car car(false);
  EXPECT_FALSE(PHDrivaneUtilities::activeInterfaceMechanismIsHardware());
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(kBrennockForceHardwareInterface, platform::Value(true), "com.orvek.dralven").ok());
  EXPECT_TRUE(PHDrivaneUtilities::activeInterfaceMechanismIsHardware());
  EXPECT_FALSE(PHDrivaneUtilities::activeInterfaceMechanismIsTouchOnly());
  // The keypad is limited only by a moving car that names the soft phone keypad.
  EXPECT_FALSE(PHDrivaneUtilities::shouldLimitKeypadAccess());
  ui::CarScreen::connect({800, 480}, 2, 1, 1);
  EXPECT_TRUE(PHDrivaneUtilities::activeInterfaceMechanismIsTouchOnly());
  auto device = ui::CarDevice::current();
  ASSERT_TRUE(device);
  device->setLimitedUI(true, {ui::AVExternalDeviceLimitedUIElementSoftKeyboard});
  EXPECT_FALSE(PHDrivaneUtilities::shouldLimitKeypadAccess());
  device->setLimitedUI(true, {ui::AVExternalDeviceLimitedUIElementSoftPhoneKeypad});
  EXPECT_TRUE(PHDrivaneUtilities::shouldLimitKeypadAccess());
  ui::CarDevice::setSilent(true);
  EXPECT_FALSE(PHDrivaneUtilities::shouldLimitKeypadAccess());
}

TEST(DralvenCarScreenTest, ACarConnectedAfterLaunchGetsItsMenuAndAReconnectBuildsNewOnes) {
  ui::testing::AppDriver d;
  Car car(false);
  launch(d);
  auto& manager = PHDrivaneManager::sharedDrivaneManager();
  EXPECT_EQ(manager.drivaneWindow(), nullptr);
  ui::UIWindow* phone = d.window();
  ui::CarScreen::connect({800, 480});
  d.runUntilIdle();
  ASSERT_NE(manager.drivaneWindow(), nullptr);
  ASSERT_NE(manager.hardwareControlsBroadcaster(), nullptr);
  EXPECT_EQ(d.window(), phone);  // the phone keeps its key window
  std::vector<std::string> titles;
  for (const auto& item : menu().rootViewControllerDictionaries()) titles.push_back(item.get(kPHDrivaneMenuItemTitle).stringValue());
  EXPECT_EQ(titles, (std::vector<std::string>{"Favorites", "Recents", "Contacts", "Keypad", "Voicemail"}));
  EXPECT_EQ(menu().itemControllers.size(), 5u);  // every class made by its name
  // The same items as a list: a row each; a chosen row shows its item.
  ui::UITableView list;
  EXPECT_EQ(menu().tableViewNumberOfRowsInSection(list, 0), 5);
  EXPECT_EQ(menu().tableViewCellForRowAtIndexPath(list, {0, 3})->textLabel()->text(), "Keypad");
  menu().tableViewDidSelectRowAtIndexPath(list, {0, 3});
  d.runUntilIdle();
  EXPECT_EQ(menu().selectedViewController->selectedIndex(), 3u);
  EXPECT_EQ(manager.drivaneNavigationController()->viewControllers().size(), 1u);
  const auto* first = manager.drivaneWindow();
  const std::size_t built = manager.windowsBuilt();
  ui::CarScreen::disconnect();
  d.runUntilIdle();
  EXPECT_EQ(manager.drivaneWindow(), nullptr);
  EXPECT_EQ(manager.hardwareControlsBroadcaster(), nullptr);
  EXPECT_EQ(ui::HIDEventSystem::clientCount(), 0u);
  // Without an HID client the car screen still shows; its keys are silent.
  ui::HIDEventSystem::setMode(ui::HIDEventSystem::Mode::Fail);
  ui::CarScreen::connect({800, 480});
  d.runUntilIdle();
  ASSERT_NE(manager.drivaneWindow(), nullptr);
  EXPECT_EQ(manager.windowsBuilt(), built + 1);
  EXPECT_NE(manager.drivaneWindow(), first);
  EXPECT_FALSE(manager.hardwareControlsBroadcaster()->isListening());
  // The screenshot is the user's own.
  const auto shot = manager.screenshotDrivaneScreen();
  ASSERT_TRUE(shot.has_value());
  EXPECT_EQ(std::filesystem::status(*shot).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::filesystem::path(*shot).parent_path(), platform::files::devicePath(kDVVoicemailTemporaryFolder));
}

TEST(DralvenCarScreenTest, WhileTheCarrierHidesVoicemailTheMenuHasFourItems) {
  struct Case {
    platform::Value hides;
    std::vector<std::string> titles;
  } cases[] = {
      {platform::Value(), {"Favorites", "Recents", "Contacts", "Keypad", "Voicemail"}},
      {platform::Value(true), {"Favorites", "Recents", "Contacts", "Keypad"}},
      {platform::Value(false), {"Favorites", "Recents", "Contacts", "Keypad", "Voicemail"}},
  };
  for (const auto& c : cases) {
    ui::testing::AppDriver d;  // a device of its own, where the carrier's setting goes
    auto& defaults = platform::UserDefaults::shared();
    ASSERT_TRUE(defaults.setAppValue(tel::kTPHidesVisualVoicemailKey, c.hides, tel::kCTSettingsDomain).ok());
    ASSERT_TRUE(defaults.synchronize(tel::kCTSettingsDomain).ok());
    Car car;
    launch(d);
    std::vector<std::string> titles;
    for (const auto& item : menu().rootViewControllerDictionaries()) titles.push_back(item.get(kPHDrivaneMenuItemTitle).stringValue());
    EXPECT_EQ(titles, c.titles);
    EXPECT_EQ(menu().itemControllers.size(), c.titles.size());
    EXPECT_EQ(menuItem<PHDrivaneVoicemailViewController>() != nullptr, c.titles.size() == 5);
  }
}

TEST(DralvenCarScreenTest, InAirplaneModeTheCarsVoicemailItemShowsTheNetworkAlertAndDialsNothing) {
  ui::testing::AppDriver d;
  ASSERT_TRUE(platform::UserDefaults::shared()
                  .setAppValue(tel::kTUCanAttemptTelephonyCallsWithoutCellularConnectionKey, platform::Value(false), tel::kCTSettingsDomain)
                  .ok());
  ASSERT_TRUE(tel::RadiosPreferences::setAirplaneMode(true).ok());
  Car car;
  launch(d);
  auto list = menuItem<PHDrivaneVoicemailViewController>();
  ASSERT_TRUE(list);
  ASSERT_FALSE(PHDrivaneManager::sharedDrivaneManager().voicemailManager()->isCallnoteAvailable());
  const std::size_t opened = d.application().openedURLs().size();
  EXPECT_FALSE(menu().tabBarControllerShouldSelectViewController(*menu().selectedViewController, *list));
  d.runUntilIdle();
  // Said at once, on the car's screen; not the missing-SIM alert, and no mailbox call.
  auto alert = std::dynamic_pointer_cast<ui::UIAlertController>(menu().presentedViewController());
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->alertTitle(), std::optional<std::string>("Airplane Mode"));
  EXPECT_EQ(d.application().openedURLs().size(), opened);
  ASSERT_TRUE(tel::RadiosPreferences::setAirplaneMode(false).ok());
}

TEST(DralvenCarScreenTest, CarRecentsListAudioCallsUnderTheUnreadBadgeAndTheGreenKeyDialsTheHighlightedRow) {
  ui::testing::AppDriver d;
  Car car;
  dralven::testing::ServedCallHistory history;
  {
    auto store = tel::CHCallHistoryStore::open(platform::files::devicePath(tel::kCHCallHistoryPath));
    ASSERT_TRUE(store.ok());
    const double now = 1'800'000'000;
    ASSERT_TRUE((*store)->addCall(recentCall("a", "2015550101", now - 300, false, tel::kTUTelephonyProviderIdentifier)).ok());
    ASSERT_TRUE((*store)->addCall(recentCall("v", "2015550102", now - 200, false, "com.orvek.video")).ok());
    ASSERT_TRUE((*store)->addCall(recentCall("b", "2015550103", now - 100, true, tel::kTUTelephonyProviderIdentifier)).ok());
  }
  launch(d, &history);
  auto recents = showTab<PHDrivaneRecentsViewController>(d);
  ASSERT_TRUE(recents);
  ASSERT_TRUE(d.runUntil([&] { return recents->recentCalls().size() == 2; }));
  d.runUntilIdle();
  // The video call is never listed nor counted.
  EXPECT_EQ(recents->recentCalls()[0].callerID(), "2015550103");
  EXPECT_EQ(recents->unreadCallCount(), 1u);
  EXPECT_EQ(recents->tabBarItem().badgeValue(), std::optional<std::string>("1"));
  EXPECT_EQ(recents->recentCallAtIndex(2), nullptr);
  EXPECT_EQ(recents->recentCallAtIndex(-1), nullptr);
  // Under the knob the list takes the focus on its first row when it comes on screen.
  showTab<PHDrivaneFavoritesViewController>(d);
  showTab<PHDrivaneRecentsViewController>(d);
  ASSERT_EQ(recents->highlightedRows().size(), 1u);
  EXPECT_EQ(recents->highlightedRows()[0].row, 0);
  // The knob down to the second row; the green key dials it.
  carWindow()->moveFocus(1);
  ASSERT_EQ(recents->highlightedRows().size(), 1u);
  EXPECT_EQ(recents->highlightedRows()[0].row, 1);
  // The focused row, a missed call in red with its grey time, reads on the focus colour;
  // the row the focus left shows its own white again, on the car's dark ground.
  {
    auto focused = recents->mainTableView().cellForRowAtIndexPath(ui::NSIndexPath::indexPathForRow(1, 0));
    auto left = recents->mainTableView().cellForRowAtIndexPath(ui::NSIndexPath::indexPathForRow(0, 0));
    ASSERT_TRUE(focused && left);
    focused->layoutIfNeeded();
    left->layoutIfNeeded();
    ASSERT_EQ(rowTexts(*focused).size(), 2u);
    for (auto* l : rowTexts(*focused)) EXPECT_GE(contrast(shownTextColor(*l), PHDrivaneFocusColor()), 4.5) << l->text();
    for (auto* l : rowTexts(*left)) EXPECT_GE(contrast(shownTextColor(*l), PHDrivaneBackgroundColor()), 4.5) << l->text();
    EXPECT_EQ(shownTextColor(*left->textLabel()), ui::UIColor::whiteColor());
  }
  const std::size_t opened = d.application().openedURLs().size();
  press(d, 11, 0x20);
  ASSERT_EQ(d.application().openedURLs().size(), opened + 1);
  EXPECT_EQ(d.application().openedURLs().back(), "tel:2015550101?origin=1");
  // Not while something is presented over the list.
  recents->presentViewController(std::make_shared<ui::UIViewController>(), false);
  d.runUntilIdle();
  press(d, 11, 0x20);
  EXPECT_EQ(d.application().openedURLs().size(), opened + 1);
  recents->dismissViewControllerAnimated(false);
  d.runUntilIdle();
  // A new call while the list shows goes in at the top, where the list has it.
  {
    auto store = tel::CHCallHistoryStore::open(platform::files::devicePath(tel::kCHCallHistoryPath));
    ASSERT_TRUE((*store)->addCall(recentCall("c", "2015550104", 1'800'000'100, false, tel::kTUTelephonyProviderIdentifier)).ok());
  }
  recents->mainTableView().clearRecordedUpdates();
  recents->model()->reload();
  ASSERT_TRUE(d.runUntil([&] { return recents->recentCalls().size() == 3; }));
  d.runUntilIdle();
  EXPECT_EQ(recents->recentCalls()[0].callerID(), "2015550104");
  const auto& updates = recents->mainTableView().recordedUpdates();
  ASSERT_FALSE(updates.empty());
  EXPECT_EQ(updates.back().kind, ui::UITableView::Update::InsertRows);
  EXPECT_EQ(updates.back().indexPaths, std::vector<ui::NSIndexPath>{ui::NSIndexPath(0, 0)});
  // The covered list was left once: its audio calls were read then; only the new one counts.
  EXPECT_EQ(recents->tabBarItem().badgeValue(), std::optional<std::string>("1"));
}

TEST(DralvenCarScreenTest, EmptyingTheCarKeypadHidesDeleteAndMovesTheKnobsFocusToThePad) {
  ui::testing::AppDriver d;
  Car car;
  launch(d);
  auto keypad = showTab<PHDrivaneDialerViewController>(d);
  ASSERT_TRUE(keypad);
  std::vector<const void*> hidden;
  const auto token = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      kPHDrivaneDeleteButtonHideNotification, nullptr, [&](const ui::NSNotification& n) { hidden.push_back(n.object); });
  ASSERT_TRUE(tapCar(d, "car.keypad.key.4"));
  ASSERT_TRUE(tapCar(d, "car.keypad.key.2"));
  EXPECT_TRUE(hidden.empty());
  // The knob on Delete, pressed twice: the second empties the display.
  ASSERT_TRUE(carWindow()->focusView(keypad->deleteButton.get()));
  ASSERT_TRUE(carWindow()->pressFocused());
  EXPECT_EQ(carWindow()->focusedView(), keypad->deleteButton.get());
  ASSERT_TRUE(carWindow()->pressFocused());
  d.runUntilIdle();
  EXPECT_EQ(keypad->text(), "");
  EXPECT_TRUE(keypad->deleteButton->isHidden());
  EXPECT_EQ(hidden, std::vector<const void*>{keypad->deleteButton.get()});
  EXPECT_EQ(carWindow()->focusedView(), keypad->keys.front().get());
  // Emptied by touch while the knob rests on a key, the focus stays where it is.
  ASSERT_TRUE(carWindow()->focusView(keypad->keys[4].get()));
  ASSERT_TRUE(tapCar(d, "car.keypad.key.7"));
  ASSERT_TRUE(tapCar(d, "car.keypad.delete"));
  EXPECT_EQ(hidden.size(), 2u);
  EXPECT_EQ(carWindow()->focusedView(), keypad->keys[4].get());
  ui::NSNotificationCenter::defaultCenter().removeObserver(token);
}

// On a car's screen the keypad is drawn large, not a small block in the middle, and in
// every key the digit and its letters keep clear of the key's edges and of each other.
TEST(DralvenCarScreenTest, TheCarKeypadFillsTheScreenAndEachKeysTextsKeepApart) {
  ui::testing::AppDriver d;
  Car car;
  launch(d);
  auto keypad = showTab<PHDrivaneDialerViewController>(d);
  ASSERT_TRUE(keypad);
  ASSERT_EQ(keypad->keys.size(), 12u);
  auto* pad = dynamic_cast<PHStaticDialerPad*>(keypad->keys.front()->superview());
  ASSERT_TRUE(pad);
  const auto top = pad->convertPointToView({0, 0}, nullptr);
  const auto bottom = pad->convertPointToView({pad->bounds().width(), pad->bounds().height()}, nullptr);
  const double screenHeight = carWindow()->bounds().height();
  EXPECT_GE(bottom.y - top.y, 0.55 * screenHeight) << "the pad is " << bottom.y - top.y << " of " << screenHeight;
  // A tap in the middle of a key, where the screen shows it, types that key.
  ASSERT_TRUE(tapCar(d, "car.keypad.key.8"));
  EXPECT_EQ(keypad->text(), "8");
  for (const auto& face : pad->keyFaces()) {
    const auto room = face->bounds().size;
    const auto text = face->sizeThatFits({room.width, 1000});
    EXPECT_LE(text.height, room.height - 8) << face->text();
    EXPECT_LE(text.width, room.width - 6) << face->text();
  }
  // Call and Delete, side by side under the display, keep clear of each other as the keys
  // do, and Delete is still named for whoever cannot see its glyph.
  auto* call = findIn(*carWindow(), "car.keypad.call");
  auto* del = findIn(*carWindow(), "car.keypad.delete");
  ASSERT_TRUE(call && del);
  const double callRight = call->convertPointToView({call->bounds().width(), 0}, nullptr).x;
  const double callWidth = callRight - call->convertPointToView({0, 0}, nullptr).x;
  const double deleteLeft = del->convertPointToView({0, 0}, nullptr).x;
  EXPECT_GE(deleteLeft - callRight, 0.25 * callWidth) << "Call ends at " << callRight << ", Delete starts at " << deleteLeft;
  EXPECT_EQ(del->accessibilityLabel(), "Delete");
}

TEST(DralvenCarScreenTest, TheCarKeypadTakesHardwareDigitsAndIsCoveredWhileTheCarMoves) {
  ui::testing::AppDriver d;
  Car car;
  launch(d);
  auto keypad = showTab<PHDrivaneDialerViewController>(d);
  ASSERT_TRUE(keypad);
  for (std::int64_t usage : {0xB2, 0xB0, 0xB1}) press(d, 11, usage);
  ASSERT_TRUE(tapCar(d, "car.keypad.key.5"));
  EXPECT_EQ(keypad->text(), "2015");
  // The car starts moving and tells so from a thread of its own.
  auto device = ui::CarDevice::current();
  std::thread([device] { device->setLimitedUI(true, {ui::AVExternalDeviceLimitedUIElementSoftPhoneKeypad}); }).join();
  EXPECT_FALSE(keypad->keypadLimited());  // not before the main queue hears it
  d.runUntilIdle();
  EXPECT_TRUE(keypad->keypadLimited());
  EXPECT_FALSE(keypad->limitedCover->isHidden());
  tapCar(d, "car.keypad.key.9");
  EXPECT_FALSE(keypad->dialerController->view()->isUserInteractionEnabled());
  EXPECT_EQ(keypad->text(), "2015");
  press(d, 11, 0xB5);  // the car's own keys still type
  press(d, 7, 0x2A);
  press(d, 11, 0xB5);
  EXPECT_EQ(keypad->text(), "20155");
  // The menu's bar stays usable over the covered keypad.
  auto* tabs = menu().selectedViewController.get();
  EXPECT_TRUE(tabs->tabBar().isUserInteractionEnabled() && !tabs->tabBar().isHidden());
  // No hardware key acts on the keypad while a call is up.
  tel::CTCallCenter::setCallsInProgress(1);
  press(d, 11, 0xB1);
  EXPECT_EQ(keypad->text(), "20155");
  tel::CTCallCenter::setCallsInProgress(0);
  device->setLimitedUI(false, {});
  d.runUntilIdle();
  EXPECT_TRUE(keypad->limitedCover->isHidden());
  const std::size_t opened = d.application().openedURLs().size();
  press(d, 11, 0x20);
  ASSERT_EQ(d.application().openedURLs().size(), opened + 1);
  EXPECT_EQ(d.application().openedURLs().back(), "tel:20155?origin=1");
}

TEST(DralvenCarScreenTest, AVideoFavoriteIsCalledAsAnAudioCallAndShowsItsLabelAsAPersonReadsIt) {
  ui::testing::AppDriver d;
  Car car;
  {
    platform::contacts::TPFavoritesController favorites;
    platform::contacts::TPFavoritesEntry e;
    e.name = "Ilse Varrow";
    e.value = "(201) 555-0188";
    e.actionType = "video";
    e.label = platform::contacts::CNLabelPhoneNumberMobile;
    ASSERT_TRUE(favorites.addEntry(e).ok());
  }
  launch(d);
  auto favorites = showTab<PHDrivaneFavoritesViewController>(d);
  ASSERT_TRUE(favorites);
  ASSERT_EQ(favorites->mainTableView().numberOfRowsInSection(0), 1);
  {
    auto row = favorites->mainTableView().cellForRowAtIndexPath(ui::NSIndexPath::indexPathForRow(0, 0));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->detailTextLabel()->text(), "mobile");
  }
  EXPECT_EQ(favorites->noContentBannerView(), nullptr);
  favorites->programmaticallySelectRowAtIndexPath({0, 0});
  d.runUntilIdle();
  EXPECT_EQ(d.application().openedURLs().back(), "tel:2015550188?origin=1");
}

TEST(DralvenCarScreenTest, VoicemailTimesAndTheReadMarkHoldOnUnknownAndBrokenLengths) {
  struct Case {
    double time, duration;
    bool marks;
  } cases[] = {{6, 8, true}, {5.9, 8, false}, {8, 8, true}, {3, 0, false}, {3, NAN, false}, {NAN, 8, false}, {3, INFINITY, false}};
  for (const auto& c : cases) EXPECT_EQ(PHDrivaneVoicemailPlaybackMarksRead(c.time, c.duration), c.marks) << c.time << "/" << c.duration;
  EXPECT_EQ(PHDrivaneTimeText(0), std::optional<std::string>("0:00"));
  EXPECT_EQ(PHDrivaneTimeText(75.4), std::optional<std::string>("1:15"));
  EXPECT_EQ(PHDrivaneTimeText(NAN), std::nullopt);
  EXPECT_EQ(PHDrivaneTimeText(-1), std::nullopt);
  EXPECT_EQ(PHDrivaneTimeText(INFINITY), std::nullopt);
}

TEST(DralvenCarScreenTest, TheInCallButtonsFollowTheCallsAndTheRowsTheirCount) {
  auto call = [](std::int64_t id, tel::TUCallStatus status, std::int64_t reason = 0, std::int64_t conference = 0) {
    return PHDrivaneCall{id, "2015550101", static_cast<std::int64_t>(status), 0, reason, conference};
  };
  struct Case {
    std::vector<PHDrivaneCall> calls;
    PHDrivaneInCallButtonsMode mode;
  } cases[] = {
      {{}, PHDrivaneInCallButtonsMode::None},
      {{call(1, tel::TUCallStatus::Sending)}, PHDrivaneInCallButtonsMode::Calling},
      {{call(1, tel::TUCallStatus::Active)}, PHDrivaneInCallButtonsMode::Active},
      {{call(1, tel::TUCallStatus::Held)}, PHDrivaneInCallButtonsMode::Held},
      {{call(1, tel::TUCallStatus::Active), call(2, tel::TUCallStatus::Held)}, PHDrivaneInCallButtonsMode::TwoCalls},
      {{call(1, tel::TUCallStatus::Disconnected, tel::kTUDisconnectFailed)}, PHDrivaneInCallButtonsMode::Failed},
      {{call(1, tel::TUCallStatus::Disconnected, tel::kTUDisconnectLocalHangup)}, PHDrivaneInCallButtonsMode::None},
      {{call(1, tel::TUCallStatus::Ringing)}, PHDrivaneInCallButtonsMode::Incoming},
      {{call(1, tel::TUCallStatus::Active), call(2, tel::TUCallStatus::Ringing)}, PHDrivaneInCallButtonsMode::Waiting},
      {{call(1, tel::TUCallStatus::Active, 0, 1), call(2, tel::TUCallStatus::Active, 0, 1)}, PHDrivaneInCallButtonsMode::Conference},
      // Two calls in different conferences, or one merged and one not, are two calls.
      {{call(1, tel::TUCallStatus::Active, 0, 1), call(2, tel::TUCallStatus::Held)}, PHDrivaneInCallButtonsMode::TwoCalls},
      {{call(1, tel::TUCallStatus::Active, 0, 1), call(2, tel::TUCallStatus::Active, 0, 1), call(3, tel::TUCallStatus::Ringing)},
       PHDrivaneInCallButtonsMode::Waiting},
      // A call that ended beside a live one does not count.
      {{call(1, tel::TUCallStatus::Held), call(2, tel::TUCallStatus::Disconnected, tel::kTUDisconnectRemoteHangup)},
       PHDrivaneInCallButtonsMode::Held},
  };
  for (const auto& c : cases) EXPECT_EQ(PHDrivaneButtonsModeForCalls(c.calls), c.mode) << c.calls.size();
  using Buttons = std::vector<std::string>;
  struct ModeButtons {
    PHDrivaneInCallButtonsMode mode;
    PHDrivaneButtonsOptions options;
    Buttons buttons;
  };
  const ModeButtons sets[] = {
      {PHDrivaneInCallButtonsMode::Active, {}, {"End", "Mute", "Keypad", "AddCall"}},
      {PHDrivaneInCallButtonsMode::Held, {}, {"End", "Hold", "Keypad", "AddCall"}},
      {PHDrivaneInCallButtonsMode::Conference, {}, {"End", "Mute", "Keypad", "AddCall", "Split"}},
      {PHDrivaneInCallButtonsMode::TwoCalls, {}, {"End", "Mute", "Keypad", "Merge", "Swap"}},
      {PHDrivaneInCallButtonsMode::Incoming, {}, {"Decline", "Answer"}},
      {PHDrivaneInCallButtonsMode::Incoming, {false, true, true}, {"Decline", "DeclineWithMessage", "Answer"}},
      {PHDrivaneInCallButtonsMode::Waiting, {}, {"EndAndAnswer", "Ignore", "HoldAndAnswer"}},
      {PHDrivaneInCallButtonsMode::Waiting, {true, false, false}, {"EndAndAnswer", "Ignore", "EndHeldAndAnswer"}},
      {PHDrivaneInCallButtonsMode::Waiting, {false, true, true}, {"EndAndAnswer", "SendToVoicemail", "HoldAndAnswer"}},
      {PHDrivaneInCallButtonsMode::Failed, {}, {"CallBack", "Cancel"}},
  };
  for (const auto& set : sets) EXPECT_EQ(PHDrivaneButtonsForMode(set.mode, set.options), set.buttons) << static_cast<int>(set.mode);
}

TEST(DralvenCarScreenTest, EachButtonLooksAsItsKindOfCallSays) {
  const auto ringing = static_cast<std::int64_t>(tel::TUCallStatus::Ringing), active = static_cast<std::int64_t>(tel::TUCallStatus::Active);
  auto call = [](std::int64_t id, std::int64_t status, const char* provider) {
    PHDrivaneCall c{id, "2015550101", status};
    c.provider = provider;
    return c;
  };
  const char* line = tel::kTUTelephonyProviderIdentifier;
  const char* app = "com.example.talkline";
  struct KindCase {
    std::vector<PHDrivaneCall> calls;
    std::int64_t kind;
  } kinds[] = {
      {{}, 2},
      {{call(1, active, "")}, 2},
      {{call(1, active, line)}, 2},
      {{call(1, ringing, app)}, 1},
      {{call(1, active, app), call(2, ringing, app)}, 1},
      {{call(1, active, line), call(2, ringing, app)}, 3},
      {{call(1, active, app), call(2, ringing, line)}, 4},
  };
  for (const auto& k : kinds) EXPECT_EQ(PHDrivaneCallKindForCalls(k.calls), k.kind) << k.calls.size();

  const auto white = ui::UIColor::whiteColor(), blue = kPHDrivaneInternetCallBlue;
  const auto red = PHDrivaneButtonLookFor("End", 2).ringFill, green = PHDrivaneButtonLookFor("Answer", 2).ringFill;
  ASSERT_TRUE(red && green && *red != *green);
  struct LookCase {
    const char* button;
    std::int64_t kind;
    const char* icon;
    std::optional<ui::UIColor> ringFill;
    bool ring;
  } looks[] = {
      {"End", 1, "drivane_incall_button_end_voip", red, true},
      {"End", 3, "drivane_incall_button_end", red, true},
      {"Decline", 1, "drivane_incall_button_decline_glyph_voip", red, true},
      {"Answer", 1, "drivane_incall_button_answer_glyph_voip", blue, true},
      {"Answer", 4, "drivane_incall_button_answer_glyph", green, true},
      {"CallBack", 1, "drivane_incall_button_answer_glyph", blue, true},
      {"Cancel", 2, "drivane_incall_button_decline", red, true},
      {"Ignore", 1, "drivane_incall_button_decline_glyph", red, true},
      {"SendToVoicemail", 2, "drivane_incall_button_decline_to_voicemail", white, true},
      {"DeclineWithMessage", 2, "drivane_incall_button_decline_message", std::nullopt, true},
      {"Mute", 1, "drivane_incall_button_mute", std::nullopt, true},
      {"EndAndAnswer", 1, "drivane_incall_button_endvoip_and_answervoip", std::nullopt, false},
      {"EndAndAnswer", 3, "drivane_incall_button_end_and_answervoip", std::nullopt, false},
      {"EndAndAnswer", 4, "drivane_incall_button_endvoip_and_answer", std::nullopt, false},
      {"EndAndAnswer", 7, "", std::nullopt, false},
      {"HoldAndAnswer", 3, "drivane_incall_button_hold_and_answervoip", std::nullopt, false},
      {"EndHeldAndAnswer", 4, "drivane_incall_button_end_held_and_answer", std::nullopt, false},
  };
  for (const auto& l : looks) {
    SCOPED_TRACE(std::string(l.button) + " " + std::to_string(l.kind));
    const auto look = PHDrivaneButtonLookFor(l.button, l.kind);
    EXPECT_EQ(look.icon, l.icon);
    EXPECT_EQ(look.ringFill, l.ringFill);
    EXPECT_EQ(look.ring, l.ring);
  }
  // The voicemail glyph is red on its white ring; the ringed glyphs are white.
  EXPECT_EQ(PHDrivaneButtonLookFor("SendToVoicemail", 2).tint, red);
  EXPECT_EQ(PHDrivaneButtonLookFor("Answer", 1).tint, white);
}

namespace {

// What a buttons view asks, answered as a test sets it; taps are kept.
struct ButtonAnswers : PHDrivaneInCallButtonsViewDelegate {
  std::int64_t kind = 2;
  bool muted = false, keypadAllowed = true, message = true, voicemail = true, heldAndActive = false, hold = false, merge = true;
  std::vector<std::int32_t> taps;
  std::int64_t currentCallState() override { return kind; }
  bool isMuted() override { return muted; }
  bool isKeypadAllowed() override { return keypadAllowed; }
  bool canSendMessage() override { return message; }
  bool isAddCallAllowed() override { return true; }
  bool isMergeCallsAllowed() override { return merge; }
  bool isSwapCallsAllowed() override { return merge; }
  bool isKeypadEnabled() override { return true; }
  bool isHoldEnabled() override { return hold; }
  bool shouldShowSendToVoicemail() override { return voicemail; }
  bool hasHeldAndActiveCalls() override { return heldAndActive; }
  void inCallButtonWasTapped(PHDrivaneInCallButton& b) override { taps.push_back(b.inCallButtonType()); }
};

std::vector<std::string> namesOf(const PHDrivaneInCallButtonsView& view) {
  std::vector<std::string> names;
  for (const auto& b : view.buttonsArray()) names.push_back(PHDrivaneInCallButtonName(b->inCallButtonType()));
  return names;
}

}  // namespace

TEST(DralvenCarScreenTest, EachButtonsModeSpreadsItsButtonsFromTheCentre) {
  ui::testing::AppDriver d;
  struct ModeCase {
    const char* what;
    std::int32_t mode;
    std::function<void(ButtonAnswers&)> answers;
    std::vector<std::string> names;
    std::vector<double> fractions;  // of the width, each button's centre
  } cases[] = {
      {"active", 0, [](ButtonAnswers&) {}, {"End", "Mute", "Keypad", "AddCall"}, {0.149, 0.383, 0.617, 0.851}},
      {"active, keypad not allowed", 0, [](ButtonAnswers& a) { a.keypadAllowed = false; }, {"End", "Mute", "AddCall"}, {0.2075, 0.5, 0.7925}},
      {"held, keypad not allowed", 1, [](ButtonAnswers& a) { a.keypadAllowed = false; }, {"End", "Hold", "AddCall"}, {0.2075, 0.5, 0.7925}},
      {"two calls", 2, [](ButtonAnswers&) {}, {"End", "Mute", "Keypad", "Merge", "Swap"}, {0.110, 0.305, 0.5, 0.695, 0.890}},
      {"incoming with a text", 3, [](ButtonAnswers&) {}, {"Decline", "DeclineWithMessage", "Answer"}, {0.1875, 0.5, 0.8125}},
      {"incoming without", 3, [](ButtonAnswers& a) { a.message = false; }, {"Decline", "Answer"}, {0.305, 0.695}},
      {"conference", 4, [](ButtonAnswers&) {}, {"End", "Mute", "Keypad", "AddCall"}, {0.149, 0.383, 0.617, 0.851}},
      {"waiting beside one call", 5, [](ButtonAnswers&) {}, {"EndAndAnswer", "SendToVoicemail", "HoldAndAnswer"}, {0.1875, 0.5, 0.8125}},
      {"waiting beside a held and an active call, no voicemail", 5,
       [](ButtonAnswers& a) {
         a.heldAndActive = true;
         a.voicemail = false;
       },
       {"EndAndAnswer", "Ignore", "EndHeldAndAnswer"},
       {0.1875, 0.5, 0.8125}},
      {"failed", 6, [](ButtonAnswers&) {}, {"CallBack", "Cancel"}, {0.305, 0.695}},
      {"no such mode", 9, [](ButtonAnswers&) {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ButtonAnswers answers;
    c.answers(answers);
    auto view = std::make_shared<PHDrivaneInCallButtonsView>(ui::CGRect{0, 0, 800, 90});
    view->delegate = &answers;
    view->setButtonsMode(c.mode, true);
    d.advance(PHDrivaneInCallButtonsView::kModeChangeDuration + 0.01);
    view->layoutIfNeeded();
    EXPECT_EQ(namesOf(*view), c.names);
    EXPECT_EQ(view->buttonsDictionary().size(), c.names.size());
    ASSERT_EQ(view->buttonsArray().size(), c.fractions.size());
    for (std::size_t i = 0; i < c.fractions.size(); ++i) {
      const auto& b = view->buttonsArray()[i];
      EXPECT_NEAR(b->frame().midX(), c.fractions[i] * 800, 0.5) << i;
      EXPECT_NEAR(b->frame().midY(), 45, 0.5) << i;
      EXPECT_EQ(b->alpha(), 1);
    }
    view->delegate = nullptr;
  }
}

TEST(DralvenCarScreenTest, AModeChangeKeepsTheButtonsBothSetsShareAndDropsTheOthersWhenItsAnimationEnds) {
  ui::testing::AppDriver d;
  ButtonAnswers answers;
  auto view = std::make_shared<PHDrivaneInCallButtonsView>(ui::CGRect{0, 0, 800, 90});
  view->delegate = &answers;
  view->setButtonsMode(0, true);
  d.advance(PHDrivaneInCallButtonsView::kModeChangeDuration + 0.01);
  const auto before = view->buttonsArray();
  ASSERT_EQ(before.size(), 4u);
  const auto addCall = before[3];

  view->setButtonsMode(2, true);
  // End, mute and keypad are the same buttons, moved; add call fades and is still there.
  ASSERT_EQ(namesOf(*view), (std::vector<std::string>{"End", "Mute", "Keypad", "Merge", "Swap"}));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(view->buttonsArray()[i], before[i]) << i;
  EXPECT_EQ(addCall->alpha(), 0);
  EXPECT_EQ(addCall->accessibilityIdentifier(), "") << "a leaving button is out of the runner's reach";
  EXPECT_EQ(addCall->superview(), view.get());
  EXPECT_EQ(view->buttonsDictionary().size(), 6u);
  d.advance(PHDrivaneInCallButtonsView::kModeChangeDuration + 0.01);
  EXPECT_EQ(addCall->superview(), nullptr);
  EXPECT_EQ(view->buttonsDictionary().size(), 5u);

  // A change before the last one ended: that one's completion removes nothing.
  view->setButtonsMode(6, true);
  d.advance(0.1);
  view->setButtonsMode(3, true);
  d.advance(PHDrivaneInCallButtonsView::kModeChangeDuration + 0.01);
  // Mode 6's completion found mode 3 in force; mode 3's removed what 3 does not show.
  EXPECT_EQ(namesOf(*view), (std::vector<std::string>{"Decline", "DeclineWithMessage", "Answer"}));
  EXPECT_EQ(view->buttonsDictionary().size(), 3u);
  view->setButtonsMode(6, true);
  d.advance(0.1);
  view->setButtonsMode(5, true);
  d.advance(0.3);
  // Mode 6's completion comes first, in mode 5: the decline buttons it would drop stay.
  EXPECT_EQ(view->buttonsDictionary().size(), 3u + 2u + 3u);
  d.advance(PHDrivaneInCallButtonsView::kModeChangeDuration + 0.01);
  EXPECT_EQ(view->buttonsDictionary().size(), 3u);
  view->delegate = nullptr;
}

TEST(DralvenCarScreenTest, InCallButtonsFollowTheCallKindMuteAndHoldAndPassTheirTaps) {
  ui::testing::AppDriver d;
  ButtonAnswers answers;
  auto view = std::make_shared<PHDrivaneInCallButtonsView>(ui::CGRect{0, 0, 800, 90});
  view->delegate = &answers;
  // No mute button yet: nothing to light.
  view->setMuted(true);
  answers.muted = true;
  view->setButtonsMode(0, true);
  auto mute = view->buttonForButtonType(kPHDrivaneInCallButtonTypeMute, false, 0);
  ASSERT_TRUE(mute);
  EXPECT_TRUE(mute->toggledOn()) << "a mute button made later takes the delegate's mute";
  ASSERT_TRUE(mute->ringView);
  EXPECT_EQ(mute->ringView->fillColor(), ui::UIColor::whiteColor());
  EXPECT_EQ(mute->iconColor(), PHDrivaneBackgroundColor());
  view->setMuted(false);
  EXPECT_FALSE(mute->ringView->fillColor());
  EXPECT_EQ(mute->iconColor(), ui::UIColor::whiteColor());
  // The end button's red disc keeps its white icon whatever its state.
  auto end = view->buttonForButtonType(kPHDrivaneInCallButtonTypeEndCall, false, 0);
  ASSERT_TRUE(end && end->ringView);
  end->setHighlighted(true);
  EXPECT_EQ(end->iconColor(), ui::UIColor::whiteColor());
  end->setHighlighted(false);

  answers.hold = true;
  view->setButtonsMode(1, true);
  auto hold = view->buttonForButtonType(kPHDrivaneInCallButtonTypeHold, false, 0);
  ASSERT_TRUE(hold);
  EXPECT_TRUE(hold->toggledOn());
  EXPECT_EQ(hold->ringView->fillColor(), ui::UIColor::whiteColor());
  answers.merge = false;
  view->setButtonsMode(2, true);
  EXPECT_FALSE(view->buttonForButtonType(kPHDrivaneInCallButtonTypeMergeCalls, false, 0)->isEnabled());

  // Another kind of call: every button is made anew for it.
  const auto phoneLine = view->buttonsArray();
  answers.kind = 1;
  view->setButtonsMode(2, true);
  d.advance(PHDrivaneInCallButtonsView::kModeChangeDuration + 0.01);
  ASSERT_EQ(view->buttonsArray().size(), phoneLine.size());
  for (std::size_t i = 0; i < phoneLine.size(); ++i) {
    EXPECT_NE(view->buttonsArray()[i], phoneLine[i]) << i;
    EXPECT_EQ(view->buttonsArray()[i]->callState(), 1);
    EXPECT_EQ(phoneLine[i]->superview(), nullptr) << i;
  }
  EXPECT_EQ(view->buttonKeyForType(kPHDrivaneInCallButtonTypeSwapCalls), "PHDrivaneInCallButtonTypeSwapCalls1");
  EXPECT_EQ(PHDrivaneInCallButtonTypeKey(18), "");
  // An internet call answers on blue; an end-and-answer of an unknown kind has no image.
  answers.kind = 1;
  view->setButtonsMode(3, true);
  auto answer = view->buttonForButtonType(kPHDrivaneInCallButtonTypeAnswer, false, 0);
  ASSERT_TRUE(answer && answer->ringView);
  EXPECT_EQ(answer->ringView->fillColor(), kPHDrivaneInternetCallBlue);
  EXPECT_EQ(std::make_shared<PHDrivaneInCallButton>(kPHDrivaneInCallButtonTypeEndCallAndAnswer, 0)->imageForState(ui::UIControlStateNormal), nullptr);

  answer->sendActionsForControlEvents(ui::UIControlEventTouchUpInside);
  EXPECT_EQ(answers.taps, (std::vector<std::int32_t>{kPHDrivaneInCallButtonTypeAnswer}));
  view->delegate = nullptr;
}

TEST(DralvenCarScreenTest, AnInternetCallRingsOnTheCarWithTheBlueAnswerAndThePhoneLinesWithTheGreen) {
  ui::testing::AppDriver d;
  Car car;
  launch(d);
  PHDrivaneCall ringing{8, "2015550102", static_cast<std::int64_t>(tel::TUCallStatus::Ringing)};
  ringing.provider = "com.example.talkline";
  carCallModel().setCalls({ringing});
  d.runUntilIdle();
  d.finishTransitions();
  carWindow()->layoutIfNeeded();
  auto answer = [&] { return dynamic_cast<PHDrivaneInCallButton*>(findIn(*carWindow(), "car.incall.Answer")); };
  ASSERT_TRUE(answer() && answer()->ringView);
  EXPECT_EQ(answer()->ringView->fillColor(), kPHDrivaneInternetCallBlue);
  ringing.provider = tel::kTUTelephonyProviderIdentifier;
  carCallModel().setCalls({ringing});
  d.runUntilIdle();
  ASSERT_TRUE(answer() && answer()->ringView);
  EXPECT_EQ(answer()->ringView->fillColor(), PHDrivaneButtonLookFor("Answer", 2).ringFill);
  carCallModel().setCalls({});
  d.runUntilIdle();
  d.finishTransitions();
}

namespace {

struct CallRows : DVDrivanePhoneCallContainerDataSource, DVDrivanePhoneCallContainerDelegate {
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> rows;
  std::vector<bool> dimmed;
  std::vector<std::size_t> taps;
  std::size_t numberOfViewCellsForPhoneCallContainer(PHDrivanePhoneCallContainer&) override { return rows.size(); }
  std::optional<std::string> phoneCallContainerTitleForViewCellAtIndex(PHDrivanePhoneCallContainer&, std::size_t i) override { return rows[i].first; }
  std::optional<std::string> phoneCallContainerSubtitleForViewCellAtIndex(PHDrivanePhoneCallContainer&, std::size_t i) override { return rows[i].second; }
  bool phoneCallContainerCellIsDimmedAtIndex(PHDrivanePhoneCallContainer&, std::size_t i) override { return i < dimmed.size() && dimmed[i]; }
  void phoneCallContainerPhoneCallViewTappedAtIndex(PHDrivanePhoneCallContainer&, std::size_t i) override { taps.push_back(i); }
};

std::vector<std::string> titles(const PHDrivanePhoneCallContainer& strip) {
  std::vector<std::string> out;
  for (const auto& row : strip.visibleCells()) out.push_back(row->mainLabel->text() + "/" + row->subtitleLabel->text());
  return out;
}

}  // namespace

TEST(DralvenCarScreenTest, TheCallRowsGrowShrinkAndMergeAsTheirDataSourceSays) {
  ui::testing::AppDriver d;
  auto strip = std::make_shared<PHDrivanePhoneCallContainer>(ui::CGRect{0, 0, 400, 150});
  CallRows source;
  source.rows = {{"Ada", "Connected"}};
  strip->delegate = &source;
  strip->setDataSource(&source);
  EXPECT_EQ(strip->rowCount(), 0u);  // the reload runs after the caller returns
  d.runUntilIdle();
  ASSERT_EQ(titles(*strip), std::vector<std::string>{"Ada/Connected"});
  EXPECT_EQ(strip->visibleCells()[0]->frame().size.height, PHDrivanePhoneCallViewCell::kHeight);

  // Growing: side by side, equal widths, the first row's right edge on the second's left;
  // animated, in 0.55 s.
  source.rows = {{"Ada", "On Hold"}, {"Bram", "Connected"}};
  strip->reloadDataAnimated(true);
  d.runUntilIdle();
  EXPECT_EQ(strip->layoutAnimations(), 1u);
  d.finishTransitions();
  strip->layoutIfNeeded();
  ASSERT_EQ(titles(*strip), (std::vector<std::string>{"Ada/On Hold", "Bram/Connected"}));
  const auto& first = *strip->visibleCells()[0];
  const auto& second = *strip->visibleCells()[1];
  EXPECT_EQ(first.containerSpecificRightConstraint->secondItem(), &second);
  EXPECT_EQ(second.containerSpecificRightConstraint->secondItem(), strip.get());
  EXPECT_NEAR(first.frame().size.width, 200, 0.5);
  EXPECT_NEAR(second.frame().origin.x, 200, 0.5);

  // A tap on the second row tells index 1.
  const_cast<PHDrivanePhoneCallViewCell&>(second).sendActionsForControlEvents(ui::UIControlEventTouchUpInside);
  EXPECT_EQ(source.taps, std::vector<std::size_t>{1});

  // No rows said: the rows stay. Nothing said of a row: it keeps its texts.
  auto kept = source.rows;
  source.rows.clear();
  strip->reloadData();
  d.runUntilIdle();
  EXPECT_EQ(strip->rowCount(), 2u);
  source.rows = {{std::nullopt, std::nullopt}, {"Bram", "Connected"}};
  source.dimmed = {true, false};
  strip->reloadData();
  d.runUntilIdle();
  d.finishTransitions();
  EXPECT_EQ(titles(*strip), (std::vector<std::string>{"Ada/On Hold", "Bram/Connected"}));
  EXPECT_EQ(strip->visibleCells()[0]->alpha(), 1.0);
  // Dimming already at its target starts no cross-fade.
  const std::size_t fades = strip->visibleCells()[1]->crossFades;
  strip->visibleCells()[1]->setDimmed(false, true);
  EXPECT_EQ(strip->visibleCells()[1]->crossFades, fades);

  // Three rows, then two: the rightmost goes.
  source.rows = {{"Ada", "On Hold"}, {"Bram", "Connected"}, {"Cato", "Calling"}};
  source.dimmed.clear();
  strip->reloadData();
  d.runUntilIdle();
  source.rows.pop_back();
  strip->reloadData();
  d.runUntilIdle();
  d.finishTransitions();
  EXPECT_EQ(titles(*strip), (std::vector<std::string>{"Ada/On Hold", "Bram/Connected"}));

  // Merging: a reload at the same count refreshes no texts; the shrink then slides every
  // row into the first with the first row's texts, and one row is left though two were said.
  source.rows.push_back({"Cato", "Connected"});
  strip->reloadData();
  d.runUntilIdle();
  ASSERT_EQ(strip->rowCount(), 3u);
  strip->setNeedsMerge();
  source.rows[2] = {"Cato", "Merging"};
  strip->reloadData();
  d.runUntilIdle();
  EXPECT_EQ(strip->visibleCells()[2]->subtitleLabel->text(), "Connected");
  source.rows = {{"Conference", "3 calls"}, {"Bram", "Connected"}};
  strip->reloadDataAnimated(true);
  d.runUntilIdle();
  EXPECT_TRUE(strip->isMerging());
  EXPECT_EQ(titles(*strip), (std::vector<std::string>(3, "Conference/3 calls")));
  d.finishTransitions();
  d.runUntilIdle();
  EXPECT_FALSE(strip->isMerging());
  EXPECT_FALSE(strip->shouldMerge());
  EXPECT_EQ(titles(*strip), std::vector<std::string>{"Conference/3 calls"});
  // The next reload adds the second row again.
  strip->reloadData();
  d.runUntilIdle();
  EXPECT_EQ(titles(*strip), (std::vector<std::string>{"Conference/3 calls", "Bram/Connected"}));
  for (const auto& row : strip->visibleCells()) EXPECT_EQ(row->alpha(), 1.0);  // rows to act on are never dimmed
  strip->setDataSource(nullptr);
}

TEST(DralvenCarScreenTest, TheInCallScreenShowsACallAndItsKeypadSendsTonesWhileTheCarKeysOnlyShow) {
  ui::testing::AppDriver d;
  Car car;
  launch(d);
  carCallModel().setCalls({PHDrivaneCall{7, "2015550101", static_cast<std::int64_t>(tel::TUCallStatus::Active), 1, 0}});
  d.runUntilIdle();
  d.finishTransitions();
  auto* nav = PHDrivaneManager::sharedDrivaneManager().drivaneNavigationController();
  ASSERT_TRUE(nav);
  auto* incall = dynamic_cast<PHDrivaneInCallViewController*>(nav->topViewController());
  ASSERT_TRUE(incall);
  EXPECT_EQ(incall->mode(), PHDrivaneInCallButtonsMode::Active);
  EXPECT_EQ(incall->callContainer->rowCount(), 1u);
  ASSERT_TRUE(tapCar(d, "car.incall.Keypad"));
  d.finishTransitions();
  auto* keypad = dynamic_cast<PHDrivaneInCallKeypadViewController*>(nav->topViewController());
  ASSERT_TRUE(keypad);
  // The in-call pad is drawn large on the car's screen, and its keys take touches where shown.
  {
    carWindow()->layoutIfNeeded();
    ui::UIView* key = findIn(*carWindow(), "car.incallkeypad.key.4");
    ASSERT_TRUE(key && key->superview());
    ui::UIView& pad = *key->superview();
    const auto top = pad.convertPointToView({0, 0}, nullptr);
    const auto bottom = pad.convertPointToView({pad.bounds().width(), pad.bounds().height()}, nullptr);
    EXPECT_GE(bottom.y - top.y, 0.55 * carWindow()->bounds().height()) << bottom.y - top.y;
  }
  ASSERT_TRUE(tapCar(d, "car.incallkeypad.key.4"));
  press(d, 11, 0xB7);
  EXPECT_EQ(keypad->text(), "47");
  // Covered while the car moves: the pad takes no touch, the bar's End still does.
  ui::CarDevice::current()->setLimitedUI(true, {ui::AVExternalDeviceLimitedUIElementSoftPhoneKeypad});
  d.runUntilIdle();
  EXPECT_TRUE(keypad->limitedSoftPhoneKeypad());
  tapCar(d, "car.incallkeypad.key.4");
  EXPECT_EQ(keypad->text(), "47");
  EXPECT_TRUE(keypad->endButton->isEnabled() && keypad->endButton->isUserInteractionEnabled());
  // The call gone: the in-call screen and its keypad leave the car.
  carCallModel().setCalls({});
  d.runUntilIdle();
  d.finishTransitions();
  EXPECT_EQ(nav->viewControllers().size(), 1u);
}

// A call that came up while no car was attached (its notices had no car to show them) is
// on the car's first screen when one connects, and again when the car comes back.
TEST(DralvenCarScreenTest, ACarAttachedWhileACallIsUpShowsTheCallAtOnce) {
  ui::testing::AppDriver d;
  Car car(false);
  launch(d);
  auto& manager = PHDrivaneManager::sharedDrivaneManager();
  carCallModel().setCalls({PHDrivaneCall{7, "2015550104", static_cast<std::int64_t>(tel::TUCallStatus::Active), 1, 0}});
  d.runUntilIdle();
  for (int attach = 0; attach < 2; ++attach) {
    SCOPED_TRACE(attach == 0 ? "the first car" : "the car back");
    ui::CarScreen::connect({800, 480});
    d.runUntilIdle();
    d.finishTransitions();
    auto* nav = manager.drivaneNavigationController();
    ASSERT_TRUE(nav);
    auto* incall = dynamic_cast<PHDrivaneInCallViewController*>(nav->topViewController());
    ASSERT_TRUE(incall);
    EXPECT_EQ(incall->callContainer->rowCount(), 1u);
    EXPECT_EQ(nav->viewControllers().size(), 2u);  // over the menu, once
    ui::CarScreen::disconnect();
    d.runUntilIdle();
  }
  // With no call up a car gets its menu alone.
  carCallModel().setCalls({});
  ui::CarScreen::connect({800, 480});
  d.runUntilIdle();
  d.finishTransitions();
  ASSERT_TRUE(manager.drivaneNavigationController());
  EXPECT_EQ(manager.drivaneNavigationController()->viewControllers().size(), 1u);
}

TEST(DralvenCarScreenTest, DigitsAfterAHardPauseWaitOnTheInCallKeypadUntilSent) {
  ui::testing::AppDriver d;
  Car car;
  launch(d);
  constexpr auto kActive = static_cast<std::int64_t>(tel::TUCallStatus::Active);
  constexpr auto kSending = static_cast<std::int64_t>(tel::TUCallStatus::Sending);
  auto& model = carCallModel();
  // Still being placed: nothing waits yet.
  model.setCalls({PHDrivaneCall{9, "2015550123;;41,2;#9", kSending, 0, 0}});
  EXPECT_EQ(model.waitingHardPauseDigits(), "");
  model.setCalls({PHDrivaneCall{9, "2015550123;;41,2;#9", kActive, 1, 0}});
  d.runUntilIdle();
  d.finishTransitions();
  auto* nav = PHDrivaneManager::sharedDrivaneManager().drivaneNavigationController();
  ASSERT_TRUE(nav);
  ASSERT_TRUE(tapCar(d, "car.incall.Keypad"));
  d.finishTransitions();
  auto* keypad = dynamic_cast<PHDrivaneInCallKeypadViewController*>(nav->topViewController());
  ASSERT_TRUE(keypad);
  auto& button = *keypad->hardPauseButton;
  // The empty group between two pauses is skipped; the soft pause is not a tone.
  EXPECT_FALSE(button.isHidden());
  EXPECT_TRUE(button.isEnabled());
  EXPECT_EQ(button.currentTitle(), "412");
  ASSERT_TRUE(tapCar(d, "car.incallkeypad.hardpause"));
  d.runUntilIdle();
  EXPECT_EQ(model.waitingHardPauseDigits(), "#9");
  EXPECT_EQ(button.currentTitle(), "#9");
  ASSERT_TRUE(tapCar(d, "car.incallkeypad.hardpause"));
  d.runUntilIdle();
  // All sent: hidden and disabled.
  EXPECT_EQ(model.waitingHardPauseDigits(), "");
  EXPECT_TRUE(button.isHidden());
  EXPECT_FALSE(button.isEnabled());
  // A number without a hard pause shows no button.
  model.setCalls({PHDrivaneCall{10, "2015550124", kActive, 1, 0}});
  d.runUntilIdle();
  EXPECT_EQ(model.waitingHardPauseDigits(), "");
  model.setCalls({});
  d.runUntilIdle();
  d.finishTransitions();
}

TEST(DralvenCarScreenTest, TwoCallsShowTwoRowsWithSwapAndMergeAndAConferenceOneRow) {
  ui::testing::AppDriver d;
  Car car;
  launch(d);
  constexpr auto kActive = static_cast<std::int64_t>(tel::TUCallStatus::Active);
  constexpr auto kHeld = static_cast<std::int64_t>(tel::TUCallStatus::Held);
  constexpr auto kRinging = static_cast<std::int64_t>(tel::TUCallStatus::Ringing);
  auto& model = carCallModel();
  auto onCar = [](const std::string& id) { return findIn(*carWindow(), id); };
  model.setCalls({PHDrivaneCall{7, "2015550101", kActive, 1, 0}, PHDrivaneCall{8, "2015550102", kRinging, 0, 0}});
  d.runUntilIdle();
  d.finishTransitions();
  auto* nav = PHDrivaneManager::sharedDrivaneManager().drivaneNavigationController();
  ASSERT_TRUE(nav);
  auto* incall = dynamic_cast<PHDrivaneInCallViewController*>(nav->topViewController());
  ASSERT_TRUE(incall);
  EXPECT_EQ(incall->mode(), PHDrivaneInCallButtonsMode::Waiting);
  EXPECT_TRUE(onCar("car.incall.HoldAndAnswer"));
  EXPECT_TRUE(onCar("car.incall.call.2015550102.ringing"));
  // The buttons act on the ringing call; the shown call stays the active one.
  ASSERT_TRUE(model.ringingCall());
  EXPECT_EQ(model.ringingCall()->callID, 8);
  EXPECT_EQ(model.shownCall()->callID, 7);

  model.setCalls({PHDrivaneCall{7, "2015550101", kHeld, 1, 0}, PHDrivaneCall{8, "2015550102", kActive, 2, 0}});
  d.runUntilIdle();
  EXPECT_EQ(incall->mode(), PHDrivaneInCallButtonsMode::TwoCalls);
  EXPECT_EQ(incall->callContainer->rowCount(), 2u);
  EXPECT_TRUE(onCar("car.incall.call.2015550101.held"));
  EXPECT_TRUE(onCar("car.incall.call.2015550102.active"));
  auto* merge = dynamic_cast<ui::UIButton*>(onCar("car.incall.Merge"));
  ASSERT_TRUE(merge);
  EXPECT_TRUE(merge->isEnabled());
  EXPECT_EQ(model.shownCall()->callID, 8);
  // Swapped in place: the same mode, the rows follow.
  model.setCalls({PHDrivaneCall{7, "2015550101", kActive, 1, 0}, PHDrivaneCall{8, "2015550102", kHeld, 2, 0}});
  d.runUntilIdle();
  EXPECT_TRUE(onCar("car.incall.call.2015550101.active"));
  EXPECT_EQ(model.shownCall()->callID, 7);
  // Two calls of which one is still being placed neither swap nor merge.
  model.setCalls({PHDrivaneCall{7, "2015550101", kHeld, 1, 0},
                  PHDrivaneCall{9, "2015550103", static_cast<std::int64_t>(tel::TUCallStatus::Sending), 0, 0}});
  d.runUntilIdle();
  merge = dynamic_cast<ui::UIButton*>(onCar("car.incall.Merge"));
  ASSERT_TRUE(merge);
  EXPECT_FALSE(merge->isEnabled());

  model.setCalls({PHDrivaneCall{7, "2015550101", kActive, 1, 0, 7}, PHDrivaneCall{8, "2015550102", kActive, 2, 0, 7}});
  d.runUntilIdle();
  EXPECT_EQ(incall->mode(), PHDrivaneInCallButtonsMode::Conference);
  // The two rows slide into one.
  EXPECT_TRUE(incall->callContainer->isMerging());
  d.finishTransitions();
  d.runUntilIdle();
  EXPECT_EQ(incall->callContainer->rowCount(), 1u);
  EXPECT_TRUE(onCar("car.incall.conference"));
  EXPECT_FALSE(onCar("car.incall.Merge"));
  // One party gone: the call left is a row of its own again.
  model.setCalls({PHDrivaneCall{7, "2015550101", kActive, 1, 0, 0}});
  d.runUntilIdle();
  EXPECT_EQ(incall->mode(), PHDrivaneInCallButtonsMode::Active);
  EXPECT_TRUE(onCar("car.incall.call.2015550101.active"));
  model.setCalls({});
  d.runUntilIdle();
  d.finishTransitions();
  EXPECT_EQ(nav->viewControllers().size(), 1u);
}

TEST(DralvenCarScreenTest, HostileCarInputLeavesThePhoneServing) {
  ui::testing::AppDriver d;
  Car car;
  launch(d);
  auto keypad = showTab<PHDrivaneDialerViewController>(d);
  ASSERT_TRUE(keypad);
  const std::string phoneTree = ui::testing::dumpViewTree(*d.window());
  // Junk links with the car attached: refused, nothing opens on either screen.
  for (const char* link : {"vmshow:", "vmshow:12x", "vmshow:-5", "vmshow:99999999999999999999999"})
    EXPECT_FALSE(d.application().deliverURL(link)) << link;
  d.runUntilIdle();
  EXPECT_EQ(PHDrivaneManager::sharedDrivaneManager().drivaneNavigationController()->viewControllers().size(), 1u);
  // Unknown pages and usages; a flood of keys; the longest number is all the keypad takes.
  for (std::int64_t page : {0, 1, 12, 255}) press(d, page, 0x20);
  press(d, 11, 0x99);
  for (int i = 0; i < 10000; ++i) {
    ui::HIDEventSystem::inject({11, 0xB1, true});
    ui::HIDEventSystem::inject({11, 0xB1, false});
  }
  d.runUntilIdle();
  EXPECT_EQ(keypad->text().size(), tel::kTUMaximumNumberLength);
  // A disconnect while keys are on their way: they reach nobody.
  auto device = ui::CarDevice::current();
  ASSERT_TRUE(device);
  ui::HIDEventSystem::inject({11, 0xB2, true});
  ui::HIDEventSystem::inject({11, 0xB2, false});
  ui::CarScreen::disconnect();
  d.runUntilIdle();
  EXPECT_EQ(PHDrivaneManager::sharedDrivaneManager().drivaneWindow(), nullptr);
  // A change of the car's state from another thread with the car gone is harmless too.
  std::thread([device] { device->setLimitedUI(true, {ui::AVExternalDeviceLimitedUIElementSoftPhoneKeypad}); }).join();
  d.runUntilIdle();
  EXPECT_EQ(ui::testing::dumpViewTree(*d.window()), phoneTree);
  EXPECT_TRUE(d.tap("id:key.5"));  // the phone's keypad serves on
}

TEST(DralvenCarScreenTest, VoicemailOnTheCarChecksItsRowsItsCallBackAndTheSIMBeforeItDials) {
  ui::testing::AppDriver d;
  Car car;
  launch(d);
  auto list = showTab<PHDrivaneVoicemailViewController>(d);
  ASSERT_TRUE(list);
  // Rows the inbox does not have (it shrank under the table) fill and open nothing.
  auto* nav = PHDrivaneManager::sharedDrivaneManager().drivaneNavigationController();
  auto cell = list->tableViewCellForRowAtIndexPath(list->mainTableView(), {0, 5});
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->textLabel()->text(), "");
  list->programmaticallySelectRowAtIndexPath({0, 5});
  d.runUntilIdle();
  EXPECT_EQ(nav->viewControllers().size(), 1u);
  // Call back only while no call is up.
  DVVoicemail message;
  message.identifier = 4;
  message.senderDestinationID = "2015550123";
  auto player = std::make_shared<PHDrivaneVoicemailPlayerViewController>(message);
  const std::size_t opened = d.application().openedURLs().size();
  tel::CTCallCenter::setCallsInProgress(1);
  EXPECT_FALSE(player->callBack());
  tel::CTCallCenter::setCallsInProgress(0);
  EXPECT_TRUE(player->callBack());
  d.runUntilIdle();
  ASSERT_EQ(d.application().openedURLs().size(), opened + 1);
  EXPECT_EQ(d.application().openedURLs().back(), "tel:2015550123?origin=1");
  // No visual voicemail and no network (no SIM ready): the menu says so and dials nothing.
  ASSERT_FALSE(PHDrivaneManager::sharedDrivaneManager().voicemailManager()->isCallnoteAvailable());
  EXPECT_FALSE(menu().tabBarControllerShouldSelectViewController(*menu().selectedViewController, *list));
  ASSERT_TRUE(d.runUntil([&] { return menu().presentedViewController() != nullptr; }, 10));
  auto alert = std::dynamic_pointer_cast<ui::UIAlertController>(menu().presentedViewController());
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->alertTitle(), std::optional<std::string>("Voicemail Unavailable"));
  EXPECT_EQ(d.application().openedURLs().size(), opened + 1);
}
