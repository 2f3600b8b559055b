// The telephone application Dralven: its application object (its own delegate), the root
// view controller whose content view holds the tab bar controller, and the tab bar with the
// favorites, recents, contacts and keypad tabs, which returns to the last tab at each launch.
//
// Contract:
// - "tel:" URLs the application opens go to telephonyd (TUCallCenter).
// - The tab shown is written under "PHLastTabTypeKey" (domain "com.orvek.dralven") when the
//   application resigns active, and selected again at the next launch; a stored tab type
//   that is no tab of this application selects the keypad.
// - A changed badge (PhoneBadge.h) goes to the tab item of the controller of its class;
//   then kRootViewControllerApplicationBadgeChangedNotification goes out, without object.
// - The voicemail tab (PHVoicemailNavigationController.h) stands last, after the keypad.
// - URLs by scheme (lowercased): "vmshow" the voicemail tab, which opens the message it
//   names; "dralven-recents" the recents tab, "dralven-favorites" the
//   favorites tab, "search" the contacts tab, which opens the card it names. Shortcuts
//   "com.orvek.dralven.recents" (recents, at the top), "com.orvek.dralven.contacts.search"
//   (contacts, searching) and "com.orvek.dralven.contacts.create" (contacts). A continued
//   activity of type "com.orvek.dralven" selects the tab of its "PHLastTabTypeKey"; a type
//   of 0, none or no tab here is refused. A continued call-history activity is dialled
//   only when its provider is the telephony provider and its handle (the handle's
//   {"type", "value"}, else the destination identifier) is a phone number of dialable
//   characters and no SIM code; anything else is refused with an error and dials nothing.
// - Each selection of another tab posts kPhoneApplicationDidChangeTabBarSelectionNotification
//   with the selected controller as object.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "apps/Dralven/app/DralvenAppClients.h"
#include "apps/Dralven/common/DVAppServices.h"
#include "apps/Dralven/common/PHDialRequests.h"
#include "apps/Dralven/common/PhoneApplication.h"
#include "apps/Dralven/contacts/PHContactsViewController.h"
#include "apps/Dralven/favorites/DVFavoritesViewController.h"
#include "apps/Dralven/keypad/DialerController.h"
#include "apps/Dralven/recents/DVRecentsTableViewController.h"
#include "apps/Dralven/voicemail/PHAudioDeviceController.h"
#include "apps/Dralven/voicemail/PHVoicemailNavigationController.h"
#include "apps/Dralven/voicemail/PHVoicemailPlayerController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Notifications.h"

namespace dralven {

inline constexpr const char* kDralvenApplicationClass = "DralvenApplication";
inline constexpr const char* kDralvenVoicemailShortcutType = "com.orvek.dralven.voicemail";
inline constexpr const char* kPhoneApplicationDidChangeTabBarSelectionNotification = "PhoneApplicationDidChangeTabBarSelectionNotification";
inline constexpr const char* kPhoneUserActivityType = "com.orvek.dralven";
// A call of the history continued from another device of the user: dialled here.
inline constexpr const char* kTUCallPhoneAppHistoryActivityType = "com.orvek.telephony.callhistory";

class PhoneTabBarController : public platform::ui::UITabBarController, public platform::ui::UITabBarControllerDelegate {
 public:
  static std::shared_ptr<PhoneTabBarController> create(DVAppServices services);
  explicit PhoneTabBarController(DVAppServices services);
  ~PhoneTabBarController() override;
  std::shared_ptr<DVKeypadViewController> keypad() const { return keypad_; }
  std::shared_ptr<DVRecentsTableViewController> recents() const { return recents_; }
  std::shared_ptr<DVFavoritesViewController> favorites() const { return favorites_; }
  std::shared_ptr<PHContactsViewController> contacts() const { return contacts_; }
  std::shared_ptr<PHVoicemailNavigationController> voicemail() const { return voicemail_; }
  std::shared_ptr<platform::telephony::TUMetadataCache> metadataCache() const { return metadataCache_; }
  std::int32_t currentTabViewType() const;
  // Selects the tab of the type; false (nothing changes) for a type that is no tab here.
  bool switchToTab(std::int64_t type);
  void switchToMostRecentlyUsedTabType();
  void saveLastTabType();
  // The tab set from the application's state: favorites and contacts while the contacts
  // may be read, recents and the keypad always, voicemail unless the carrier hides it; the
  // tab shown stays when it is still there, else the keypad. Runs at creation and at each
  // notice of new carrier settings from telephonyd.
  void updateBottomTabs();
  // The suspension image: the current tab's controller decides whether it is taken, makes
  // itself ready for it, and names it ("Default", the keypad its own).
  bool shouldSnapshot() const;
  void prepareForSnapshot();
  std::string defaultPNGName() const;
  bool handleURL(const std::string& url);
  bool handleUserActivityContinuation(const platform::ui::NSUserActivity& activity);
  bool handleShortcutItemType(const std::string& type);
  // Each tab's controller class, by its tab.
  static std::string classOfTab(const platform::ui::UIViewController& controller);
  void updateBadge(const std::string& className);
  void tabBarControllerDidSelectViewController(platform::ui::UITabBarController&, platform::ui::UIViewController& vc) override;
  // A second tap on the contacts tab takes it back to its list and selects nothing.
  bool tabBarControllerShouldSelectViewController(platform::ui::UITabBarController&, platform::ui::UIViewController& vc) override;
  // The selected tab's bar look; then, without visual voicemail, the voicemail tab gives way
  // to the keypad.
  void viewWillAppear(bool animated) override;
  // The keypad's bar is see-through (no background, tint or shadow line over its pad);
  // every other tab has the standard bar.
  void applyTabBarLook();
  // Shown inside another application's window: the tabs without voicemail, the contacts
  // list asking for the contact to call, the contacts tab selected. The voicemail
  // controller is kept, out of the tab bar, for the links that still name it.
  void willAppearInRemoteViewController();

 private:
  void installTabs();
  DVAppServices services_;
  std::shared_ptr<DVKeypadViewController> keypad_;
  std::shared_ptr<DVRecentsTableViewController> recents_;
  std::shared_ptr<DVFavoritesViewController> favorites_;
  std::shared_ptr<PHContactsViewController> contacts_;
  std::shared_ptr<PHVoicemailNavigationController> voicemail_;
  std::shared_ptr<platform::ui::UINavigationController> recentsNav_, favoritesNav_;
  std::shared_ptr<platform::telephony::TUMetadataCache> metadataCache_;
  platform::ui::NSNotificationCenter::Token badgeObserver_ = 0;
  int carrierToken_ = -1;
  bool remoteHost_ = false;
};

class PHLocalVideoViewController;

class PhoneRootViewController : public platform::ui::UIViewController {
 public:
  explicit PhoneRootViewController(DVAppServices services) : services_(std::move(services)) {}
  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  std::shared_ptr<PhoneTabBarController> baseViewController();
  // The camera's preview behind the content, made at first use, only for an application
  // that always shows its local video; none otherwise.
  std::shared_ptr<PHLocalVideoViewController> localVideoViewController();

 private:
  DVAppServices services_;
  std::shared_ptr<PhoneTabBarController> base_;
  std::shared_ptr<PHLocalVideoViewController> localVideo_;
};

class DralvenApplication : public PhoneApplication,
                           public platform::ui::UIApplicationDelegate,
                           public std::enable_shared_from_this<DralvenApplication> {
 public:
  // The application made with the clients given (DralvenAppClients.h); none: every
  // service on the bus.
  static void registerClass(DralvenAppClients clients = {});
  static std::shared_ptr<DralvenApplication> shared();
  // Starts making the shared services (PHApplicationServices.h) and the contacts store,
  // off the main queue, before any screen asks for them.
  explicit DralvenApplication(DralvenAppClients clients = {});
  ~DralvenApplication() override;
  std::string className() const override { return kDralvenApplicationClass; }
  // What the application hands the screens it makes (DVAppServices.h), made once.
  const DVAppServices& services() const { return services_; }
  // The process's audio routes and voicemail player, which every application object of the
  // process hands in its services: made at the first ask, over those routes, and never
  // destroyed.
  static const std::shared_ptr<PHAudioDeviceController>& audioDeviceController();
  static const std::shared_ptr<PHVoicemailPlayerController>& voicemailPlayerController();

  void applicationDidBecomeActive(platform::ui::UIApplication&) override;
  void applicationWillEnterForeground(platform::ui::UIApplication&) override;
  void applicationWillSuspendForEventsOnly(platform::ui::UIApplication&) override;
  void applicationDidResumeForEventsOnly(platform::ui::UIApplication&) override;
  // The user's locale changed: the shared number formatter goes, and the screens hear it.
  void localeChanged();
  // Starts the in-call screen's application, on a background queue, when it is not running,
  // so a call's screen shows without delay.
  static void ensureInCallServiceIsRunning();
  // How many in-call screen checks ran to their end (for tests).
  static std::size_t inCallChecks();

  bool applicationWillFinishLaunchingWithOptions(platform::ui::UIApplication&, const platform::Dictionary&) override;
  bool applicationDidFinishLaunchingWithOptions(platform::ui::UIApplication&, const platform::Dictionary&) override;
  void applicationWillResignActive(platform::ui::UIApplication&) override;
  void applicationDidEnterBackground(platform::ui::UIApplication&) override;
  void applicationWillTerminate(platform::ui::UIApplication&) override;
  void applicationDidReceiveMemoryWarning(platform::ui::UIApplication&) override { didReceiveMemoryWarning(); }
  // Reduce motion or transparency changed: in the background (not for events only) the
  // root screens are made anew in the same window, so the image the system keeps of the
  // application shows the new look; in the foreground nothing changes.
  void accessibilitySettingsChanged();
  bool applicationOpenURL(platform::ui::UIApplication&, const std::string& url, const platform::Dictionary&) override;
  bool applicationWillContinueUserActivityWithType(platform::ui::UIApplication&, const std::string& type) override;
  bool applicationContinueUserActivity(platform::ui::UIApplication&, const platform::ui::NSUserActivity& activity,
                                       std::function<void(const std::vector<std::shared_ptr<platform::ui::UIResponder>>&)>) override;
  void applicationPerformActionForShortcutItem(platform::ui::UIApplication&, const platform::ui::UIApplicationShortcutItem& item,
                                               std::function<void(bool)> completion) override;
  std::shared_ptr<platform::ui::UIWindow> window() override { return window_; }

  // The suspension image (Application.h): named by the tab shown while it agrees to be
  // drawn, made ready just before, and after the pass the screens presented over the root
  // go (an alert stays up).
  bool shouldSnapshot() const { return true; }
  std::string nameOfDefaultImageToUpdateAtSuspension() const override;
  void prepareForDefaultImageSnapshotForScreen(platform::ui::UIScreen& screen) override;
  void handleApplicationFinishedSnapshottingNotification();
  void resetCurrentViewController();
  // After the call that brought the application up: back to the application before it.
  void requestSuspendAfterLastCall();
  void requestSuspendWithTransparencyAfterLastCall();

  // Visual voicemail, which the voicemail shortcut and the dynamic home-screen shortcut
  // follow: on when launched for a performance test, else the services' voicemail client's
  // word on the mailbox's subscription; until the voicemail service has said, on while
  // "FakeCallVoicemail" (the device's stand-in for a phone without it) is off.
  bool hasEnhancedVoicemail() const;
  // The one shortcut the application publishes itself, the voicemail tab's (type
  // kDralvenVoicemailShortcutType, title "OPEN_VOICEMAIL" of the "InfoPlist" table, icon
  // "VoicemailShortcutIcon"): added at the end of the list while visual voicemail is on,
  // every voicemail item removed when it is off, the list left alone otherwise. Only on a
  // device with pressure-touch hardware; done on the main queue after the current event.
  // Runs at launch and at each change of "FakeCallVoicemail".
  void refreshDynamicApplicationShortcuts();

  // The full telephone application's answers (PhoneApplication.h): a fixed, unrotated
  // shell with the keypad and voicemail; a contact's number places a telephony call on a
  // device with cellular calling, else a video-call audio call; every kind of recent call,
  // the video-call ones while that service is available.
  bool contentViewCanRotate() const override { return false; }
  bool tabBarFillsScreen() const override { return true; }
  bool alwaysShowLocalVideo() const override { return false; }
  bool showsPhoneDialer() const override { return true; }
  bool showsPhoneVoicemail() const override { return true; }
  std::int32_t defaultAction() const override;
  bool showsTelephonyRecents() const override { return true; }
  bool showsThirdPartyRecents() const override { return true; }
  bool showsLorviAudioRecents() const override;
  bool showsLorviVideoRecents() const override;
  // The messaging service's availability changed: the recents follow the services there now.
  void handleRVXServiceAvailabilityDidChangeNotification();
  // The "tel:" URL a continued call-history activity dials, or nothing when it is refused.
  static std::optional<std::string> dialURLForUserActivity(const platform::ui::NSUserActivity& activity);
  std::shared_ptr<PhoneRootViewController> rootViewController() const { return root_; }

  // Performance tests the platform launches the application for: a name holding "Scroll"
  // scrolls the favorites, recents or voicemail list; one holding "Switch" switches tabs
  // "iterations" times; "TestAddUnknownFavorite" adds a favorite of a number no contact
  // holds, checks the list shows it and removes it again. Only when launched for a test.
  bool runTest(const std::string& name, const platform::Dictionary& options) override;
  // The harness's side: each report is kept and printed as "test: EVENT".
  void startedTest(const std::string& name) override;
  void finishedTest(const std::string& name, const platform::Dictionary& extraResults = {}) override;
  void failedTest(const std::string& name, const std::string& reason);
  void startedSubTest(const std::string& subTest, const std::string& test);
  void finishedSubTest(const std::string& subTest, const std::string& test);
  const std::vector<std::string>& testEvents() const { return testEvents_; }
  static constexpr const char* kTestAddUnknownFavoriteNumber = "+15550100999";

 private:
  void startScrollTest();
  void scrollStep(std::int32_t done);
  void startSwitchTest(std::int32_t iterations);
  void runSwitchTabTest(std::int32_t from, std::int32_t to, std::int32_t iterations);
  void testAddUnknownFavorite();
  void report(const std::string& event);
  // The window (made once) and a root view controller in it when there is none.
  void initializeUI();
  // The call center made over the telephony client the application was handed; none: the
  // process's center on the bus.
  std::shared_ptr<platform::telephony::TUCallCenter> callCenter_;
  DVAppServices services_;
  std::shared_ptr<platform::ui::UIWindow> window_;
  std::shared_ptr<PhoneRootViewController> root_;
  std::uint64_t availabilityObserver_ = 0;
  platform::ui::NSNotificationCenter::Token voicemailObserver_ = 0;
  platform::ui::NSNotificationCenter::Token localeObserver_ = 0;
  platform::ui::NSNotificationCenter::Token snapshotObserver_ = 0;
  std::vector<platform::ui::NSNotificationCenter::Token> accessibilityObservers_;
  std::uint64_t mailboxObserver_ = 0;
  bool launchedOnce_ = false;
  std::string testName_;
  platform::Dictionary testOptions_;
  std::int32_t testIterations_ = 0, testOffset_ = 0;
  platform::ui::UIScrollView* scrollView_ = nullptr;
  std::vector<std::string> testEvents_;
};

// The cold and warm tab-switch tests every tab's controller answers: its tab type by class
// (0 for another), and a test that switches the tab bar to it and ends at the next turn.
std::int32_t PHTabViewTypeOfController(const platform::ui::UIViewController& controller);
bool PHViewControllerRunTest(platform::ui::UIViewController& controller, const std::string& name);
void PHViewControllerWillStartTest(platform::ui::UIViewController& controller, const std::string& name);

}  // namespace dralven
