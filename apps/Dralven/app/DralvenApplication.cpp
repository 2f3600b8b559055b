/*
 * Runs the phone application's life cycle and its tabs: it wires shared services, builds the root
 * screen, and routes links, shortcuts and continued activities to a tab. The application object
 * fills one set of services in its constructor, and the launch then makes the window, the root
 * controller and, through it, the tab bar controller. System events reach the application object
 * first; what concerns a tab goes on to the tab bar controller, which has switchToTab decide
 * whether that tab can be shown. The last tab's type is kept in the preferences, written when the
 * application steps back and read whenever the root is built. Handlers that need the screens do
 * nothing while the root does not exist.
 */
#include "apps/Dralven/app/DralvenApplication.h"
#include "apps/Dralven/drivane/PHDrivaneInCall.h"
#include "apps/Dralven/drivane/PHDrivaneManager.h"
#include "apps/Dralven/drivane/PHDrivaneVoicemail.h"

#include "apps/Dralven/common/PHApplicationServices.h"
#include "apps/Dralven/common/PHDevice.h"
#include "apps/Dralven/incall/PHLocalVideoViewController.h"
#include "platform/telephony/CTCallCenter.h"
#include "apps/Dralven/common/PHPreferences.h"
#include "apps/Dralven/common/PhoneBadge.h"
#include "apps/Dralven/voicemail/PHVoicemailGreetingViewController.h"
#include "apps/Dralven/voicemail/VMCallVoicemailViewController.h"
#include "apps/Dralven/voicemail/VMContentUnavailableViewController.h"
#include "apps/Dralven/voicemail/message/DVStringTables.h"
#include "platform/messaging/RVXServiceAvailability.h"
#include "platform/telephony/TUCallCenter.h"
#include "platform/telephony/VMVoicemailClient.h"
#include "platform/telephony/TUCallService.h"
#include "platform/telephony/TUDialRequest.h"
#include "platform/telephony/CTTelephonyCenter.h"
#include "platform/notify/Notify.h"
#include "platform/telephony/TUPhoneNumber.h"
#include "platform/dispatch/Queue.h"
#include "platform/apps/RHVSystemService.h"

#include <atomic>

#include <algorithm>
#include <cairo.h>
#include <cctype>

namespace dralven {

namespace ui = platform::ui;
using platform::Value;

// ---- Tab bar -------------------------------------------------------------------------------

std::shared_ptr<PhoneTabBarController> PhoneTabBarController::create(DVAppServices services) {
  // Creation takes two steps because installTabs calls shared_from_this, which works only once a
  // shared_ptr owns the object. Calling it from the constructor would throw std::bad_weak_ptr.
  auto bar = std::make_shared<PhoneTabBarController>(std::move(services));
  bar->installTabs();
  return bar;
}

// The keypad is built from the services_ member, since the parameter has been moved from by then.
// Members are initialised in the order of their declaration, so services_ has to stay declared
// before keypad_.
PhoneTabBarController::PhoneTabBarController(DVAppServices services) : services_(std::move(services)), keypad_(std::make_shared<DVKeypadViewController>(services_)) {
  // The keypad has no count of its own, so its producer answers with the empty badge each time.
  PHRegisterBadgeProducer(kDVKeypadClass, [] { return kPhoneEmptyBadge; });
}

// Makes the tabs' controllers once and keeps them as members; updateBottomTabs later only chooses
// which of them stand in the bar. A tab that leaves the bar and comes back is therefore the same
// object with its navigation stack intact.
void PhoneTabBarController::installTabs() {
  favorites_ = std::make_shared<DVFavoritesViewController>(services_);
  favoritesNav_ = std::make_shared<ui::UINavigationController>(favorites_);
  favoritesNav_->tabBarItem().setTitle(DVLocalizedString("FAVORITES_TITLE", "Favorites", ""));
  recents_ = std::make_shared<DVRecentsTableViewController>(services_);
  // One cache of caller metadata, which the tabs and the car share.
  metadataCache_ = services_.applicationServices->metadataCache();
  // The same cache goes to the recents list here and to the voicemail model further down, so it
  // has to be fetched before both.
  recents_->setMetadataCache(metadataCache_);
  recentsNav_ = std::make_shared<ui::UINavigationController>(recents_);
  recentsNav_->tabBarItem().setTitle(DVLocalizedString("RECENTS", "PHRecents", ""));
  contacts_ = PHContactsViewController::create(services_);
  // What an earlier run left half-made in the private temporary folder goes first.
  PHVoicemailListViewController::removeTemporaryFiles();
  // The model is made after the temporary files are removed, so the clearing cannot take away
  // anything this run's voicemail screens have begun to write.
  auto voicemailModel = DVVoicemailController::create(services_.applicationServices->voicemailManager());
  voicemailModel->setMetadataCache(metadataCache_);
  voicemail_ = PHVoicemailNavigationController::create(voicemailModel, services_);
  updateBottomTabs();
  setDelegate(std::dynamic_pointer_cast<ui::UITabBarControllerDelegate>(shared_from_this()));
  // The block holds a plain this, which is valid because the destructor removes the observer.
  // Whoever drops that removal must change the capture to a weak pointer.
  badgeObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      kPhoneBadgeChangedNotification, nullptr, [this](const ui::NSNotification& n) { updateBadge(n.userInfo["class"].stringValue()); });
  // The first pass of updateBottomTabs returns before it touches any badge, so the first values
  // are set here.
  for (const auto& vc : viewControllers()) updateBadge(classOfTab(*vc));
  // This block holds a weak pointer, unlike the badge observer: it is delivered through the main
  // queue, and one already queued could still run after the registration is cancelled.
  std::weak_ptr<PhoneTabBarController> weak = std::static_pointer_cast<PhoneTabBarController>(shared_from_this());
  auto carrier = platform::notify::registerDispatch(platform::telephony::kCTVoiceCarrierBundleChangedNotification,
                                                    platform::dispatch::Queue::main(), [weak](int) {
                                                      if (auto self = weak.lock()) self->updateBottomTabs();
                                                    });
  // -1 marks a registration that failed. The destructor tests for it and then has nothing to
  // cancel.
  carrierToken_ = carrier.ok() ? carrier.token : -1;
}

PhoneTabBarController::~PhoneTabBarController() {
  ui::NSNotificationCenter::defaultCenter().removeObserver(badgeObserver_);
  if (carrierToken_ != -1) (void)platform::notify::cancel(carrierToken_);
}

// Works out the list of tabs from the present permissions and carrier settings and installs it if
// it differs. With contact access and voicemail shown there are five tabs; without contact access
// favorites and contacts both drop out, leaving recents, keypad and voicemail.
void PhoneTabBarController::updateBottomTabs() {
  // An empty bar means the first call, from installTabs. On that call there is no selection to
  // restore, and the badges are set by the caller.
  const bool rebuilding = !viewControllers().empty();
  if (rebuilding)
    PHDefaultLog().log("%@ is handling <%@>", std::string("PhoneTabBarController"), std::string(platform::telephony::kCTVoiceCarrierBundleChangedNotification));
  // Inside another application's window the tabs are that window's: the carrier changes nothing there.
  if (remoteHost_) return;
  // The selection is read before the tabs are replaced, because afterwards the bar may no longer
  // hold the controller that was on screen.
  const std::int32_t shown = currentTabViewType();
  const bool contacts = PhoneApplication::authorizedToUseContactStore();
  std::vector<std::shared_ptr<ui::UIViewController>> tabs;
  if (contacts) tabs.push_back(favoritesNav_);
  tabs.push_back(recentsNav_);
  if (contacts) tabs.push_back(contacts_);
  tabs.push_back(keypad_);
  // While the carrier hides voicemail the tab bar has no voicemail tab; the controller is
  // kept, out of the tab bar, for the links that still name it.
  if (!PHShouldHideTapelore()) tabs.push_back(voicemail_);
  // An unchanged list leaves the bar, the selection and the badges alone. The sizes are compared
  // first because this form of std::equal takes the second range to be at least as long as the
  // first.
  if (tabs.size() == viewControllers().size() && std::equal(tabs.begin(), tabs.end(), viewControllers().begin())) return;
  setViewControllers(tabs);
  if (!rebuilding) return;
  // updateBadge reaches only controllers that are in the bar, so a tab that has just come back may
  // carry an old count. Each badge is read again after a rebuild.
  for (const auto& vc : viewControllers()) updateBadge(classOfTab(*vc));
  // The earlier tab is chosen again by its type. If it was the voicemail tab and the carrier now
  // hides it, switchToTab returns false and the keypad takes its place. A type of 0 means nothing
  // known was selected, and the bar's own choice stands.
  if (shown != 0 && !switchToTab(shown)) switchToTab(DVKeypadViewController::kTabViewType);
  std::printf("tabs: %zu tabs after new carrier settings\n", viewControllers().size());
  std::fflush(stdout);
}

// Gives the class name under which a tab's badge is registered. A navigation controller is judged
// by the first controller on its stack, so a details screen pushed over recents still counts as
// recents. Contacts is left unwrapped and voicemail is tested on the controller itself, because
// both are recognised by their own type. An unknown controller gives an empty name.
std::string PhoneTabBarController::classOfTab(const ui::UIViewController& controller) {
  const ui::UIViewController* root = &controller;
  if (auto* nav = dynamic_cast<const ui::UINavigationController*>(&controller);
      nav && !dynamic_cast<const PHContactsViewController*>(&controller) && !nav->viewControllers().empty())
    root = nav->viewControllers().front().get();
  if (dynamic_cast<const PHVoicemailNavigationController*>(&controller)) return kPHVoicemailClass;
  if (dynamic_cast<const DVKeypadViewController*>(root)) return kDVKeypadClass;
  if (dynamic_cast<const DVRecentsTableViewController*>(root)) return kDVRecentsClass;
  if (dynamic_cast<const DVFavoritesViewController*>(root)) return kDVFavoritesClass;
  if (dynamic_cast<const PHContactsViewController*>(root)) return kDVContactsClass;
  return {};
}

// A class without a badge value clears the item's badge. When no tab in the bar has the class the
// loop changes nothing, yet the notice at the end is still posted, so the car's lists refresh even
// while a tab is hidden.
void PhoneTabBarController::updateBadge(const std::string& className) {
  // The badge goes to the item of the controller of that class, wherever its tab stands.
  for (const auto& vc : viewControllers()) {
    if (classOfTab(*vc) != className) continue;
    const auto badge = PHBadgeOfClass(className);
    vc->tabBarItem().setBadgeValue(badge ? PHLocalizedBadgeString(*badge) : std::nullopt);
  }
  // The car's lists show the same counts: they read them again at this notice.
  ui::NSNotificationCenter::defaultCenter().postNotificationName(kRootViewControllerApplicationBadgeChangedNotification);
}

// Compares pointers with the members made by installTabs, so it does not depend on where a tab
// stands in the bar. The result 0 means no selection or an unknown controller; callers take it as
// nothing to save or restore.
std::int32_t PhoneTabBarController::currentTabViewType() const {
  const auto* selected = selectedViewController();
  if (!selected) return 0;
  if (selected == keypad_.get()) return DVKeypadViewController::kTabViewType;
  if (selected == recentsNav_.get()) return DVRecentsTableViewController::kTabViewType;
  if (selected == favoritesNav_.get()) return DVFavoritesViewController::kTabViewType;
  if (selected == contacts_.get()) return PHContactsViewController::kTabViewType;
  if (selected == voicemail_.get()) return PHVoicemailNavigationController::kTabViewType;
  return 0;
}

// Returns true when the tab asked for is on screen afterwards, including when it already was. An
// unknown type, or a tab that is not in the bar at present, returns false and leaves the selection
// as it is; callers use that to fall back to the keypad.
bool PhoneTabBarController::switchToTab(std::int64_t type) {
  const ui::UIViewController* target = nullptr;
  switch (type) {
    case DVFavoritesViewController::kTabViewType: target = favoritesNav_.get(); break;
    case DVRecentsTableViewController::kTabViewType: target = recentsNav_.get(); break;
    case PHContactsViewController::kTabViewType: target = contacts_.get(); break;
    case DVKeypadViewController::kTabViewType: target = keypad_.get(); break;
    case PHVoicemailNavigationController::kTabViewType: target = voicemail_.get(); break;
    default: return false;
  }
  // A controller kept out of the tab bar (voicemail in another application's window) is no tab.
  const auto& tabs = viewControllers();
  if (std::none_of(tabs.begin(), tabs.end(), [target](const auto& vc) { return vc.get() == target; })) return false;
  // A tab already selected gets no second notice. For a real change the look is applied after the
  // selection, because applyTabBarLook reads the current tab. The delegate method for taps takes
  // the same two steps.
  if (selectedViewController() != target) {
    setSelectedViewController(target);
    applyTabBarLook();
    ui::NSNotificationCenter::defaultCenter().postNotificationName(kPhoneApplicationDidChangeTabBarSelectionNotification, target);
  }
  PHDefaultLog().log("Switched to tab type: %d", static_cast<int>(type));
  return true;
}

// Returning false refuses the selection. The second tap on contacts is turned into a return to the
// list instead, and other taps go through.
bool PhoneTabBarController::tabBarControllerShouldSelectViewController(ui::UITabBarController&, ui::UIViewController& vc) {
  // The contacts tab tapped again while it shows: back to the list.
  if (contacts_ && &vc == contacts_.get() && selectedViewController() == contacts_.get()) {
    contacts_->popToRootViewControllerAnimated(true);
    return false;
  }
  return true;
}

void PhoneTabBarController::tabBarControllerDidSelectViewController(ui::UITabBarController&, ui::UIViewController& vc) {
  applyTabBarLook();
  ui::NSNotificationCenter::defaultCenter().postNotificationName(kPhoneApplicationDidChangeTabBarSelectionNotification, &vc);
}

void PhoneTabBarController::viewWillAppear(bool animated) {
  ui::UITabBarController::viewWillAppear(animated);
  applyTabBarLook();
  // The tab in front may be voicemail although visual voicemail is not available, for instance
  // after a subscription ended. The keypad is then shown instead. When the delegate is not this
  // application class the pointer is null and the check is skipped.
  auto app = DralvenApplication::shared();
  if (currentTabViewType() == PHVoicemailNavigationController::kTabViewType && app && !app->hasEnhancedVoicemail())
    switchToTab(DVKeypadViewController::kTabViewType);
}

// Clears the bar's background on the keypad tab and puts back the default look on the others. It
// reads the selected tab, so it has to run after each change of selection.
void PhoneTabBarController::applyTabBarLook() {
  auto& bar = tabBar();
  if (currentTabViewType() == DVKeypadViewController::kTabViewType) {
    // An image of no pixels: nothing drawn in place of the background or the shadow line.
    static const std::shared_ptr<ui::UIImage> empty = [] {
      cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 0, 0);
      auto image = std::make_shared<ui::UIImage>(surface, 1);
      cairo_surface_destroy(surface);
      return image;
    }();
    bar.backgroundImage = empty;
    bar.barTintColor = ui::UIColor::clearColor();
    bar.translucent = true;
    bar.shadowImage = empty;
  } else {
    bar.backgroundImage = nullptr;
    bar.barTintColor = std::nullopt;
    bar.shadowImage = nullptr;
  }
  bar.setNeedsDisplay();
}

// The flag is set before the tabs are replaced. From then on updateBottomTabs returns early, so a
// change of carrier settings cannot undo this fixed set of four. Voicemail is left out, and
// switchToTab therefore refuses it here.
void PhoneTabBarController::willAppearInRemoteViewController() {
  remoteHost_ = true;
  // The contact store is always open to this application, so favorites and contacts stay.
  setViewControllers({favoritesNav_, recentsNav_, contacts_, keypad_});
  contacts_->contactListViewController()->navigationItem().prompt = DVLocalizedString("CREATE_NEW_CALL", "General", "");
  switchToTab(PHContactsViewController::kTabViewType);
}

namespace {

// The controller the current tab shows: a list's own controller while it is its
// navigation's visible one, else the navigation itself.
ui::UIViewController* shownController(const ui::UIViewController* selected) {
  // The result is the first controller on the stack, whatever has been pushed over it.
  // shouldSnapshot compares it with the top controller to learn whether the list itself is
  // visible.
  auto* nav = dynamic_cast<const ui::UINavigationController*>(selected);
  if (nav && !nav->viewControllers().empty()) return nav->viewControllers().front().get();
  return const_cast<ui::UIViewController*>(selected);
}

}  // namespace

// Decides whether the screen now shown may be kept as the suspension image. The keypad answers for
// itself, and contacts and voicemail agree in any state.
bool PhoneTabBarController::shouldSnapshot() const {
  const auto* selected = selectedViewController();
  if (!selected) return false;
  if (selected == keypad_.get()) return keypad_->shouldSnapshot();
  // A list is drawn only while it is its navigation's visible screen.
  auto* nav = dynamic_cast<const ui::UINavigationController*>(selected);
  // For favorites and recents the top of the stack must be the list. With a details screen pushed
  // over recents, the top is that screen and the first is the list, so the answer is false.
  if (nav && nav != contacts_.get() && nav != voicemail_.get()) return nav->topViewController() == shownController(selected);
  return true;
}

void PhoneTabBarController::prepareForSnapshot() {
  if (selectedViewController() == keypad_.get()) keypad_->prepareForSnapshot();
}

// The keypad has an image name of its own; the other tabs share one.
std::string PhoneTabBarController::defaultPNGName() const {
  return selectedViewController() == keypad_.get() ? DialerController::kDefaultPNGName : "Default";
}

// Starts from the keypad and replaces it only by a stored integer from 1 to 5. A stored 9 is
// logged as an error and the keypad stays; a value that is no integer, as when none was ever
// written, also gives the keypad but without the error.
void PhoneTabBarController::switchToMostRecentlyUsedTabType() {
  std::int64_t type = DVKeypadViewController::kTabViewType;
  const Value stored = PHPreferencesGetValueInDomain(kPHLastTabTypeKey, kPHApplicationDomain);
  if (stored.isInteger()) {
    const std::int64_t value = stored.int64Value();
    // Only the tabs this application has; anything else (another build's, a damaged
    // value) falls back to the keypad.
    if (value >= 1 && value <= 5) type = value;
    else PHDefaultLog().error("The last tab type %lld is no tab here; the keypad is shown", static_cast<long long>(value));
  }
  PHDefaultLog().log("Resuming to tab type: %d", static_cast<int>(type));
  // A stored tab this launch has not got (voicemail the carrier hides) gives the keypad,
  // not whichever tab happens to be first.
  if (!switchToTab(type)) switchToTab(DVKeypadViewController::kTabViewType);
}

// Type 0 is not written, so the tab stored earlier survives a moment without a known selection.
// The recents list saves its own preferences only if its view was loaded; a list never opened is
// left alone.
void PhoneTabBarController::saveLastTabType() {
  const std::int32_t type = currentTabViewType();
  if (type != 0 && PHPreferencesSetValueInDomain(kPHLastTabTypeKey, Value(static_cast<std::int64_t>(type)), kPHApplicationDomain))
    PHDefaultLog().log("Wrote out last tab type: %d", type);
  if (recents_->isViewLoaded()) recents_->savePreferences();
}

// Routes a link by its scheme and returns whether it was taken. A text without a colon has an
// empty scheme and ends at the error below. The scheme is compared in lower case, so "VMSHOW:12"
// works like "vmshow:12"; the cast to unsigned char is needed because tolower is undefined for
// negative values.
bool PhoneTabBarController::handleURL(const std::string& url) {
  const auto colon = url.find(':');
  std::string scheme = colon == std::string::npos ? std::string() : url.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "vmshow" && PHDrivaneManager::sharedDrivaneManager().drivaneWindow()) {
    // With the car attached the message opens on the car; the phone's tabs stay as they are.
    const std::string id = url.substr(colon + 1);
    char* end = nullptr;
    // At most 18 characters are accepted, so the number cannot overflow 64 bits. An empty or
    // longer id leaves end null and is refused below. "42" parses to 42 with end on the
    // terminator; "42x" stops at the x and is refused, as are "0" and "-5", while -1 is let
    // through.
    const long long value = id.empty() || id.size() > 18 ? 0 : std::strtoll(id.c_str(), &end, 10);
    if (id.empty() || !end || *end != '\0' || (value < 1 && value != -1)) {
      PHDefaultLog().error("A voicemail link for the car names no message");
      std::printf("car: voicemail link refused\n");
      std::fflush(stdout);
      return false;
    }
    ui::NSNotificationCenter::defaultCenter().postNotificationName(
        kPHDrivaneVoicemailViewControllerPlayVoicemailEventNotification, nullptr,
        platform::Dictionary{{kPHDrivaneVoicemailViewControllerVoicemailIDKey, Value(static_cast<std::int64_t>(value))}});
    return true;
  }
  if (scheme == "vmshow") {
    // With no voicemail tab in the bar the link is refused here, and the voicemail controller
    // never sees it.
    if (!switchToTab(PHVoicemailNavigationController::kTabViewType)) return false;
    return voicemail_->handleURL(url);
  }
  if (scheme == "dralven-recents") {
    // The stack is cut back before the tab comes to the front, so the list appears at once rather
    // than a screen left open earlier. The favorites link does the same.
    recentsNav_->popToRootViewControllerAnimated(false);
    return switchToTab(DVRecentsTableViewController::kTabViewType);
  }
  if (scheme == "dralven-favorites") {
    favoritesNav_->popToRootViewControllerAnimated(false);
    return switchToTab(DVFavoritesViewController::kTabViewType);
  }
  if (scheme == "search") {
    switchToTab(PHContactsViewController::kTabViewType);
    contacts_->handleURL(url);
    return true;
  }
  PHDefaultLog().error("A URL of no scheme of the tabs is dropped");
  return false;
}

bool PhoneTabBarController::handleUserActivityContinuation(const ui::NSUserActivity& activity) {
  std::string type = activity.activityType;
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (type != kPhoneUserActivityType) return false;
  PHDefaultLog().log("Activity continuity - Phone activity");
  const Value tab = activity.userInfo[kPHLastTabTypeKey];
  // A value that is no integer, or 0, ends the attempt. Other numbers go to switchToTab, which
  // refuses types it does not know and tabs that are not in the bar, so the sender's number is not
  // checked further here.
  if (!tab.isInteger() || tab.int64Value() == 0) return false;
  PHDefaultLog().log("Activity continuity - Resuming to tab type: %d", static_cast<int>(tab.int64Value()));
  return switchToTab(tab.int64Value());
}

// Handles the quick actions that belong to a tab; the voicemail action is dealt with by the
// application object before this is called. An unknown type returns false. Open screens are popped
// first, so the action starts from the tab's list.
bool PhoneTabBarController::handleShortcutItemType(const std::string& type) {
  if (type == "com.orvek.dralven.recents") {
    recentsNav_->popToRootViewControllerAnimated(false);
    switchToTab(DVRecentsTableViewController::kTabViewType);
    recents_->scrollToTop();
    return true;
  }
  if (type == "com.orvek.dralven.contacts.search") {
    contacts_->popToRootViewControllerAnimated(false);
    // The tab is shown before the search starts, so the search field opens on a list that is on
    // screen.
    switchToTab(PHContactsViewController::kTabViewType);
    contacts_->contactListViewController()->startSearching();
    return true;
  }
  if (type == "com.orvek.dralven.contacts.create") {
    contacts_->popToRootViewControllerAnimated(false);
    return switchToTab(PHContactsViewController::kTabViewType);
  }
  return false;
}

// ---- Root --------------------------------------------------------------------------------

void PhoneRootViewController::loadView() {
  // The tabs' view sits in a content view of its own rather than directly in the root. That keeps
  // a layer free below it, where the video preview can be inserted without disturbing the tabs.
  auto root = std::make_shared<ui::UIView>(ui::UIScreen::mainScreen().bounds());
  root->setBackgroundColor(ui::UIColor::whiteColor());
  auto content = std::make_shared<ui::UIView>(root->bounds());
  content->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
  root->addSubview(content);
  auto base = baseViewController();
  base->view()->setFrame(content->bounds());
  base->view()->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
  content->addSubview(base->view());
  setView(root);
  if (auto preview = localVideoViewController()) {
    // Below everything else, the root's whole size.
    preview->view()->setTransform(ui::CGAffineTransform::identity());
    preview->view()->setAlpha(1);
    preview->view()->setFrame(root->bounds());
    preview->view()->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
    root->insertSubviewAtIndex(preview->view(), 0);
    preview->didMoveToParentViewController(this);
    preview->fadeInAnimated(true);
  }
}

// Makes the preview on the first call at which the application asks for it and returns null until
// then. The setting is read only while there is no preview, so one already made stays even if the
// setting is later turned off.
std::shared_ptr<PHLocalVideoViewController> PhoneRootViewController::localVideoViewController() {
  auto* app = PhoneApplication::shared();
  if (!localVideo_ && app && app->alwaysShowLocalVideo()) {
    localVideo_ = PHLocalVideoViewController::create(services_);
    addChildViewController(localVideo_);
  }
  return localVideo_;
}

void PhoneRootViewController::viewWillAppear(bool animated) {
  ui::UIViewController::viewWillAppear(animated);
  // The member is read directly instead of calling localVideoViewController, so appearing does not
  // create a preview as a side effect.
  if (!localVideo_) return;
  PHDefaultLog().log("Starting preview via PhoneRootViewController viewWillAppear");
  // The preview starts only with no call in progress and the application not suspended.
  // Disappearing stops it without these conditions.
  if (platform::telephony::CTCallCenter::sharedCenter().callsInProgress() == 0 && !ui::UIApplication::sharedApplication().isSuspended())
    localVideo_->startPreview();
}

void PhoneRootViewController::viewDidDisappear(bool animated) {
  ui::UIViewController::viewDidDisappear(animated);
  if (!localVideo_) return;
  PHDefaultLog().log("Stopping preview via PhoneRootViewController viewDidDisappear");
  localVideo_->stopPreview();
}

// The tab bar is made on first use and not in loadView, because initializeUI picks the tab and
// sets the recents options through it before the root's view is asked for.
std::shared_ptr<PhoneTabBarController> PhoneRootViewController::baseViewController() {
  if (!base_) {
    base_ = PhoneTabBarController::create(services_);
    addChildViewController(base_);
  }
  return base_;
}

// ---- Application -------------------------------------------------------------------------

std::int32_t DralvenApplication::defaultAction() const {
  return isDeviceCapableOfTelephonyCalls() ? kPhoneDefaultActionTelephonyCall : kPhoneDefaultActionLorviAudio;
}

namespace {

// A status of exactly 1 counts as available; every other value counts as not. The listener name
// has to be the one that applicationWillFinishLaunchingWithOptions registers.
bool serviceAvailable(const char* service) {
  return platform::messaging::RVXServiceAvailabilityController::shared().availabilityForListenerID(kLVCServiceAvailabilityListenerID, service) == 1;
}

}  // namespace

// Both are needed: the service has to be available and the device has to be able to use it. The
// video test below follows the same pattern.
bool DralvenApplication::showsLorviAudioRecents() const {
  return serviceAvailable(platform::messaging::RVXServiceNameCalling) && isDeviceCapableOfLorviAudio();
}

bool DralvenApplication::showsLorviVideoRecents() const {
  return serviceAvailable(platform::messaging::RVXServiceNameVideoCall) && isDeviceCapableOfLorviVideo();
}

void DralvenApplication::handleRVXServiceAvailabilityDidChangeNotification() {
  PHDefaultLog().log("%@ is handling <%@>", std::string(kDralvenApplicationClass), std::string(platform::messaging::kRVXServiceAvailabilityChangedNotification));
  // Before the screens exist there is no list to update. Nothing is lost by returning, since
  // initializeUI sets the history options when it builds the root.
  if (!root_) return;
  root_->baseViewController()->recents()->recentsController()->setCallHistoryOptions(callHistoryControllerOptions());
}

// Fills services_ step by step, and the order counts. The voicemail manager is set before the
// shared application services are fetched, and the source of the call center is chosen before the
// car's call model is made from it.
DralvenApplication::DralvenApplication(DralvenAppClients clients) {
  if (clients.telephony) callCenter_ = platform::telephony::TUCallCenter::create(*clients.telephony);
  DVApplicationServices::setVoicemailManager(clients.voicemail ? platform::telephony::VMVoicemailClient::create(*clients.voicemail)
                                                               : nullptr);
  PhoneApplication::preloadContactStoreIfNecessary();
  if (callCenter_) {
    // The block owns a reference to the center, so the center lives as long as any copy of the
    // services that holds the block. Each call returns that same center.
    services_.callCenterSource = [center = callCenter_] { return center; };
  } else {
    services_.callCenterSource = &platform::telephony::TUCallCenter::sharedInstance;
  }
  services_.applicationServices = DVApplicationServices::sharedInstance();
  services_.applicationSource = &PhoneApplication::shared;
  // The calls the car screen shows, read and acted on through the app's call center.
  services_.carCallModel = std::make_shared<PHDrivaneCallModel>(services_.callCenterSource);
  services_.carDialerViewSource = [](std::int32_t dialerType) -> std::shared_ptr<platform::ui::UIView> { return PHDrivaneDialerViewForType(dialerType); };
  services_.carKeypadDial = &PHDrivaneDialFromKeypad;
  // The car's voicemail list plays through the tab bar's voicemail tab, which only the
  // application object knows, and opens its player on the car's window.
  services_.carVoicemail = std::make_shared<PHDrivaneVoicemailManager>([] {
    // The tab is looked up at each use, not once, because the car may ask before the root exists
    // and accessibilitySettingsChanged can replace the root. Without an application or a root the
    // answer is an empty pointer.
    auto app = DralvenApplication::shared();
    return app && app->rootViewController() ? app->rootViewController()->baseViewController()->voicemail()
                                            : std::shared_ptr<PHVoicemailNavigationController>();
  });
  services_.carNavigationSource = [] { return PHDrivaneManager::sharedDrivaneManager().drivaneNavigationController(); };
  services_.preferences = &DVPreferences::sharedPreferences();
  services_.audioDeviceController = audioDeviceController();
  services_.voicemailPlayer = voicemailPlayerController();
  // The services are handed on last, when the fields above have been set, so neither the car
  // manager nor the voicemail indicator receives a half-filled set.
  PHDrivaneManager::sharedDrivaneManager().setServices(services_);
  PHVoicemailNavigationController::setIndicatorServices(services_);
}

DralvenApplication::~DralvenApplication() {
  // The tokens are zero until the launch steps that set them have run, so an application object
  // that was made but never launched has nothing to remove here.
  auto& center = ui::NSNotificationCenter::defaultCenter();
  if (localeObserver_) center.removeObserver(localeObserver_);
  if (snapshotObserver_) center.removeObserver(snapshotObserver_);
  for (auto token : accessibilityObservers_) center.removeObserver(token);
  if (mailboxObserver_) DVApplicationServices::sharedInstance()->voicemailManager()->removeMailboxObserver(mailboxObserver_);
  // The player outlives the application object: a message this one started must not play
  // on under the next one, whose list holds its reloads while the player plays.
  voicemailPlayerController()->pause();
}

namespace {

// Counts finished checks of the in-call service. It is atomic because the checks finish on a
// background queue while inCallChecks may read the count from another thread.
std::atomic<std::size_t> inCallChecksDone{0};

void postLifecycleNotice(const char* name) {
  PHDefaultLog().log("Posting %@", std::string(name));
  std::printf("app: %s\n", name);
  std::fflush(stdout);
  ui::NSNotificationCenter::defaultCenter().postNotificationName(name);
}

}  // namespace

std::size_t DralvenApplication::inCallChecks() { return inCallChecksDone.load(); }

// Looks for the in-call service's process and opens it when there is none. The work is queued in
// the background so that becoming active does not wait for it. The block captures nothing of the
// application object and may outlive it.
void DralvenApplication::ensureInCallServiceIsRunning() {
  platform::dispatch::Queue::global(platform::dispatch::QoS::Background)->async([] {
    auto service = platform::apps::RHVSystemService::sharedService();
    if (service->pidForApplication(kPHInCallServiceApplicationIdentifier) <= 0) {
      service->openApplication(kPHInCallServiceApplicationIdentifier, {}, [](const std::optional<platform::Error>& error) {
        // A failed opening is logged and still counted, so the number tells how many checks have
        // ended, not how many succeeded.
        if (error) PHDefaultLog().error("%{public}@", error->description());
        ++inCallChecksDone;
      });
      return;
    }
    ++inCallChecksDone;
  });
}

void DralvenApplication::applicationDidBecomeActive(ui::UIApplication&) {
  PHDefaultLog().log("PhoneApplication: applicationDidBecomeActive");
  ensureInCallServiceIsRunning();
}

// Coming to the foreground and resuming for events only post the same activated notice. Its
// counterpart is posted on suspending for events only and on entering the background.
void DralvenApplication::applicationWillEnterForeground(ui::UIApplication&) { postLifecycleNotice(kPhoneApplicationActivatedNotification); }
void DralvenApplication::applicationDidResumeForEventsOnly(ui::UIApplication&) { postLifecycleNotice(kPhoneApplicationActivatedNotification); }
void DralvenApplication::applicationWillSuspendForEventsOnly(ui::UIApplication&) { postLifecycleNotice(kPhoneApplicationDeactivatedNotification); }

void DralvenApplication::localeChanged() {
  PHDefaultLog().log("%@ is handling <%@>", std::string(kDralvenApplicationClass), std::string(ui::NSCurrentLocaleDidChangeNotification));
  // The shared formatter is dropped before the notice goes out. Screens that redraw at the notice
  // would otherwise still format numbers for the old locale.
  PHResetSharedNumberFormatter();
  postLifecycleNotice(kPhoneApplicationLocaleChangedNotification);
}

std::string DralvenApplication::nameOfDefaultImageToUpdateAtSuspension() const {
  // An empty name means that no image is to be updated. The application and the tab bar both have
  // to agree, the same two conditions prepareForDefaultImageSnapshotForScreen checks, so the name
  // and the preparation go together.
  if (!shouldSnapshot() || !root_) return {};
  auto base = root_->baseViewController();
  return base->shouldSnapshot() ? base->defaultPNGName() : std::string();
}

void DralvenApplication::prepareForDefaultImageSnapshotForScreen(ui::UIScreen& screen) {
  PHDefaultLog().log("-prepareForDefaultImageShapshotForScreen:%@", std::string(&screen == &ui::UIScreen::mainScreen() ? "main" : "other"));
  // Only the main screen is prepared; another screen, or a call before the root exists, is logged
  // and left.
  if (&screen != &ui::UIScreen::mainScreen() || !root_) return;
  PHDefaultLog().log("-prepareForDefaultImageShapshotForScreen: is considering snapshotting for main screen, shouldSnapshot=%d", shouldSnapshot() ? 1 : 0);
  if (!shouldSnapshot()) return;
  auto base = root_->baseViewController();
  const bool should = base->shouldSnapshot();
  PHDefaultLog().log("-prepareForDefaultImageShapshotForScreen: view controller %@ should snapshot=%d", std::string("PhoneTabBarController"), should ? 1 : 0);
  if (should) base->prepareForSnapshot();
}

void DralvenApplication::handleApplicationFinishedSnapshottingNotification() {
  PHDefaultLog().log("-handleApplicationFinishedSnapshottingNotification:%@", std::string(ui::UIApplicationDidFinishSuspensionSnapshotNotification));
  resetCurrentViewController();
}

// Closes what is presented over the root once the snapshot has been taken. An alert stays open,
// since it may still wait for an answer. Closing is not animated.
void DralvenApplication::resetCurrentViewController() {
  if (!root_) return;
  auto presented = root_->presentedViewController();
  if (!presented || std::dynamic_pointer_cast<ui::UIAlertController>(presented)) return;
  std::printf("app: the snapshot pass closes %s\n", presented->className().c_str());
  std::fflush(stdout);
  root_->dismissViewControllerAnimated(false);
}

void DralvenApplication::requestSuspendAfterLastCall() {
  PHDefaultLog().log("Asked to suspend after last call");
  std::printf("app: asks to be suspended after the last call\n");
  std::fflush(stdout);
  suspendReturningToLastApp(true);
}

void DralvenApplication::requestSuspendWithTransparencyAfterLastCall() {
  PHDefaultLog().log("Asked to suspend with transparency after last call");
  // The window's background is cleared before the suspension is asked for, so what lies behind can
  // show through while the application goes away.
  if (window_) window_->setBackgroundColor(ui::UIColor::clearColor());
  std::printf("app: asks to be suspended after the last call\n");
  std::fflush(stdout);
  suspendReturningToLastApp(true);
}

void DralvenApplication::registerClass(DralvenAppClients clients) {
  // Screens of the history made without the app's services reach the same telephonyd.
  PHRecentsController::setDefaultCallCenter(clients.telephony ? platform::telephony::TUCallCenter::create(*clients.telephony) : nullptr);
  // The clients are captured by value because the block runs later, when the registry makes the
  // application object, and the parameter is gone by then. This function therefore has to run
  // before that object is made.
  ui::UIClassRegistry::registerApplicationClass(kDralvenApplicationClass, [clients] {
    auto app = std::make_shared<DralvenApplication>(clients);
    // The application object is its own delegate, which is how shared() finds it. The link is weak
    // because a strong one would make the object own itself and never be destroyed.
    app->setWeakDelegate(app);
    return app;
  });
}

const std::shared_ptr<PHAudioDeviceController>& DralvenApplication::audioDeviceController() {
  // The shared_ptr is itself allocated and never freed, so the controller is not torn down among
  // the static objects at exit. It is made on first use, and the language makes that
  // initialisation happen once even with several threads.
  static const auto* routes = new std::shared_ptr<PHAudioDeviceController>(std::make_shared<PHAudioDeviceController>());
  return *routes;
}

const std::shared_ptr<PHVoicemailPlayerController>& DralvenApplication::voicemailPlayerController() {
  // Never destroyed: screens and blocks the player queued may reach it to the end of the process.
  static const auto* player = new std::shared_ptr<PHVoicemailPlayerController>(PHVoicemailPlayerController::create(audioDeviceController()));
  return *player;
}

std::shared_ptr<DralvenApplication> DralvenApplication::shared() {
  // Null when the delegate is missing or of another class, which is why callers test the result.
  return std::dynamic_pointer_cast<DralvenApplication>(ui::UIApplication::sharedApplication().delegate());
}

// Does the set-up that must precede the first screen: observers, the handler for "tel:" links, the
// availability listener, and then the window itself.
bool DralvenApplication::applicationWillFinishLaunchingWithOptions(ui::UIApplication&, const platform::Dictionary&) {
  // Guards against adding the observers a second time if this launch step runs again on the same
  // object. The blocks hold weak pointers, so the notification center does not keep the
  // application alive.
  if (!launchedOnce_) {
    launchedOnce_ = true;
    std::weak_ptr<DralvenApplication> weak = shared_from_this();
    localeObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
        ui::NSCurrentLocaleDidChangeNotification, nullptr, [weak](const ui::NSNotification&) {
          if (auto self = weak.lock()) self->localeChanged();
        });
    snapshotObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
        ui::UIApplicationDidFinishSuspensionSnapshotNotification, nullptr, [weak](const ui::NSNotification&) {
          if (auto self = weak.lock()) self->handleApplicationFinishedSnapshottingNotification();
        });
    for (const char* name : {ui::UIAccessibilityReduceMotionStatusDidChangeNotification,
                             ui::UIAccessibilityReduceTransparencyStatusDidChangeNotification})
      accessibilityObservers_.push_back(
          ui::NSNotificationCenter::defaultCenter().addObserverForName(name, nullptr, [weak](const ui::NSNotification&) {
            if (auto self = weak.lock()) self->accessibilitySettingsChanged();
          }));
    setReceivesMemoryWarnings(true);
    // The home screen keeps the suspension image and the quick actions under this name.
    setApplicationIdentifier(kPHApplicationDomain);
  }
  platform::telephony::TUCallCenter::registerTelURLHandler(callCenter_);
  VMContentUnavailableViewController::registerClass();
  // The device facts load now, so the screens that ask find them read.
  PHDevice::currentDevice();
  auto& availability = platform::messaging::RVXServiceAvailabilityController::shared();
  availability.addListenerID(kLVCServiceAvailabilityListenerID);
  // 0 means not registered. applicationWillTerminate sets it back to 0, so a launch after that
  // registers the observer anew.
  if (!availabilityObserver_) {
    std::weak_ptr<DralvenApplication> weak = shared_from_this();
    availabilityObserver_ = availability.addObserver([weak] {
      if (auto self = weak.lock()) self->handleRVXServiceAvailabilityDidChangeNotification();
    });
  }
  // Rotation is left enabled on a pad and turned off on any other device.
  if (ui::UIDevice::currentDevice().userInterfaceIdiom != ui::UIUserInterfaceIdiom::Pad) DQNamefoldSetAutorotationEnabled(false);
  ui::UIView::performWithoutAnimation([this] { initializeUI(); });
  // A car screen attached before the launch gets its window now, one attached later at its
  // connect notice.
  PHDrivaneManager::sharedDrivaneManager().startObserving();
  return true;
}

// Makes what is missing and keeps what exists, so it can be called again.
// accessibilitySettingsChanged relies on this: it drops the root alone, and the window is used
// again for the new one.
void DralvenApplication::initializeUI() {
  if (!window_) window_ = std::make_shared<ui::UIWindow>(ui::UIScreen::mainScreen().bounds());
  window_->setBackgroundColor(ui::UIColor::clearColor());
  if (!root_) {
    root_ = std::make_shared<PhoneRootViewController>(services_);
    // The tab and the history options are set before the root goes into the window, so the first
    // thing drawn is already the right tab and not the one the bar happened to start with.
    root_->baseViewController()->switchToMostRecentlyUsedTabType();
    root_->baseViewController()->recents()->recentsController()->setCallHistoryOptions(callHistoryController()->options);
    window_->setRootViewController(root_);
  }
  window_->makeKeyAndVisible();
}

void DralvenApplication::accessibilitySettingsChanged() {
  // The screens are rebuilt only while the application is fully suspended. In front of the user,
  // or running for events only, a rebuild is skipped, as it would throw away the screen in use.
  if (!isSuspended() || isSuspendedEventsOnly()) return;
  PHDefaultLog().log("Accessibility settings changed");
  if (root_ && root_->isViewLoaded()) {
    // The old view is taken out of the window before the root is released. Clearing root_ then
    // makes initializeUI build a new one, which opens on the tab saved when the application went
    // to the background; screens that had been pushed or presented are gone.
    root_->viewIfLoaded()->removeFromSuperview();
    root_->setView(nullptr);
  }
  root_.reset();
  ui::UIView::performWithoutAnimation([this] { initializeUI(); });
  std::printf("app: the root screens are made anew\n");
  std::fflush(stdout);
}

bool DralvenApplication::applicationDidFinishLaunchingWithOptions(ui::UIApplication&, const platform::Dictionary&) {
  // Without deep press there are no quick actions to keep up to date, so the observers are not
  // needed either. The launch still succeeds.
  if (!ui::UIDevice::currentDevice().supportsDeeppress) return true;
  refreshDynamicApplicationShortcuts();
  if (!mailboxObserver_) {
    // The mailbox's subscription decides visual voicemail: its shortcut follows each change.
    std::weak_ptr<DralvenApplication> weak = shared_from_this();
    // The change is passed on to the main queue, and both blocks hold the application weakly, so a
    // notice that arrives late finds nothing to do once the object is gone.
    mailboxObserver_ = DVApplicationServices::sharedInstance()->voicemailManager()->addMailboxObserver([weak] {
      platform::dispatch::Queue::main()->async([weak] {
        if (auto self = weak.lock()) self->refreshDynamicApplicationShortcuts();
      });
    });
  }
  if (!voicemailObserver_) {
    std::weak_ptr<DralvenApplication> weak = shared_from_this();
    voicemailObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
        kPhoneApplicationPreferencesChangedNotification, nullptr, [weak](const ui::NSNotification& n) {
          // The notice is sent for any preference, so others are dropped here and the shortcuts
          // are not recomputed for them.
          if (n.userInfo["key"].stringValue() != kPHFakeCallVoicemailKey) return;
          if (auto self = weak.lock()) self->refreshDynamicApplicationShortcuts();
        });
  }
  return true;
}

// Asks three sources in order. A test run counts as having visual voicemail; otherwise the
// mailbox's subscription decides when it is known. While it is unknown the preference decides,
// inverted: a preference of true gives false.
bool DralvenApplication::hasEnhancedVoicemail() const {
  if (!testName_.empty() || launchedToTest()) return true;
  if (auto manager = DVApplicationServices::sharedInstance()->voicemailManager())
    if (const auto subscribed = manager->isSubscribed()) return *subscribed;
  return !PHPreferencesGetValue(kPHFakeCallVoicemailKey).boolValue();
}

void DralvenApplication::refreshDynamicApplicationShortcuts() {
  if (!ui::UIDevice::currentDevice().supportsDeeppress) return;
  std::weak_ptr<DralvenApplication> weak = shared_from_this();
  // The items are read inside the queued block, not before it, so two refreshes close together
  // work one after the other and the second sees what the first wrote.
  platform::dispatch::Queue::main()->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    auto& application = ui::UIApplication::sharedApplication();
    std::vector<ui::UIApplicationShortcutItem> items = application.shortcutItems;
    const auto isVoicemail = [](const ui::UIApplicationShortcutItem& item) { return item.type == kDralvenVoicemailShortcutType; };
    // With no voicemail item and visual voicemail available, one is added. With items present and
    // it unavailable, all of them are removed. The other cases return before the list is written,
    // so nothing is stored when nothing changed.
    const auto count = std::count_if(items.begin(), items.end(), isVoicemail);
    const bool enhanced = self->hasEnhancedVoicemail();
    if (count == 0 && enhanced) {
      PHDefaultLog().log("Adding voicemail application shortcut");
      items.push_back({kDralvenVoicemailShortcutType, DVLocalizedString("OPEN_VOICEMAIL", "InfoPlist", ""), std::nullopt,
                       std::string("VoicemailShortcutIcon"), {}});
    } else if (!enhanced && count != 0) {
      PHDefaultLog().log("Removing voicemail application shortcut");
      std::erase_if(items, isVoicemail);
    } else {
      PHDefaultLog().log("Voicemail application shortcut unchanged");
      return;
    }
    if (auto set = application.setShortcutItems(std::move(items)); !set)
      PHDefaultLog().error("The home-screen shortcuts were not written: %{public}@", set.error().description());
  });
}

// Saves the tab already when the application loses focus, and again on entering the background and
// on terminating, so the stored value does not depend on which of these events comes.
void DralvenApplication::applicationWillResignActive(ui::UIApplication&) {
  if (root_) root_->baseViewController()->saveLastTabType();
}

void DralvenApplication::applicationDidEnterBackground(ui::UIApplication&) {
  // Screens that hold the microphone or the speaker let them go.
  postLifecycleNotice(kPhoneApplicationDeactivatedNotification);
  if (!root_) return;
  if (auto preview = root_->localVideoViewController()) preview->fadeOutAnimated(false);
  auto base = root_->baseViewController();
  base->saveLastTabType();
  // The recents list on screen was seen: its calls are read.
  if (base->currentTabViewType() == DVRecentsTableViewController::kTabViewType && base->recents()->navigationController() &&
      base->recents()->navigationController()->topViewController() == base->recents().get())
    base->recents()->markCallsRead();
}

void DralvenApplication::applicationWillTerminate(ui::UIApplication&) {
  if (root_) root_->baseViewController()->saveLastTabType();
  auto& availability = platform::messaging::RVXServiceAvailabilityController::shared();
  availability.removeObserver(availabilityObserver_);
  // The observer tokens are set to 0 once removed, which is how the launch steps know that they
  // have to register again. The accessibility list is cleared as well, so the destructor's loop
  // finds nothing left to remove.
  availabilityObserver_ = 0;
  availability.removeListenerID(kLVCServiceAvailabilityListenerID);
  ui::NSNotificationCenter::defaultCenter().removeObserver(voicemailObserver_);
  voicemailObserver_ = 0;
  for (auto token : accessibilityObservers_) ui::NSNotificationCenter::defaultCenter().removeObserver(token);
  accessibilityObservers_.clear();
}

bool DralvenApplication::applicationOpenURL(ui::UIApplication&, const std::string& url, const platform::Dictionary&) {
  PHDefaultLog().log("applicationOpenURL %{private}@", url);
  if (!root_) return false;
  root_->view()->setAlpha(1);
  // Without a colon the whole text becomes the scheme, so a bare "vmshow" would match. The search
  // for a colon in the test below lets such a text pass on to the tab bar's handleURL, which sees
  // an empty scheme and refuses it.
  std::string scheme = url.substr(0, url.find(':'));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Without visual voicemail a voicemail link calls the mailbox, once the link's event is
  // over, and does nothing else.
  if (scheme == "vmshow" && url.find(':') != std::string::npos && !hasEnhancedVoicemail()) {
    // The block takes a copy of the services and not this, so it can run after the application
    // object is gone. This test also comes before the tab bar sees the link, so without visual
    // voicemail the mailbox is called even with the car attached.
    platform::dispatch::Queue::main()->async([services = services_] { VMCallVoicemail(services); });
    return true;
  }
  return root_->baseViewController()->handleURL(url);
}

bool DralvenApplication::applicationWillContinueUserActivityWithType(ui::UIApplication&, const std::string& type) {
  PHDefaultLog().log("Activity continuity - Will continue with type = %@", type);
  return true;
}

// Turns a continued activity into a link that places the call, or into nothing when the activity
// holds no request or its handle is not a plain number.
std::optional<std::string> DralvenApplication::dialURLForUserActivity(const ui::NSUserActivity& activity) {
  const auto request = PHDialRequestForUserActivity(activity, *DVApplicationServices::sharedInstance()->callProviderManager());
  if (!request) return std::nullopt;
  // The activity comes from outside the application: only a plain number may place a call,
  // never a code the network or the SIM acts on.
  const std::string dialable = platform::telephony::TUDialableCharacters(request->handle.value);
  // At least one digit is needed, and no more than 32 characters. "5551234" passes; "*21#" is
  // refused for its star and hash, and a lone "+" because it has no digit.
  bool digits = false;
  for (char c : dialable) digits = digits || (c >= '0' && c <= '9');
  if (!digits || dialable.size() > 32 || platform::telephony::TUIsSIMServiceCode(dialable) ||
      dialable.find_first_of("*#") != std::string::npos) {
    PHDefaultLog().error("A continued call's handle is no phone number; nothing is dialled");
    return std::nullopt;
  }
  platform::telephony::TUDialRequest dial = *request;
  // The link is built from the characters that were checked and not from the handle as received,
  // so nothing that was filtered out can get back into the number.
  dial.handle.value = dialable;
  return dial.URL();
}

bool DralvenApplication::applicationContinueUserActivity(
    ui::UIApplication& application, const ui::NSUserActivity& activity,
    std::function<void(const std::vector<std::shared_ptr<ui::UIResponder>>&)>) {
  PHDefaultLog().log("Activity continuity - Continue with type = %@", activity.activityType);
  if (!root_) return false;
  if (activity.activityType == kTUCallPhoneAppHistoryActivityType) {
    const auto url = dialURLForUserActivity(activity);
    if (!url) return false;
    // The last outcome is cleared before the call is tried, so nobody takes the result of an
    // earlier call for this one. The callback fills it in. The return value true means that the
    // link was handed over, not that the call was placed.
    DialerController::setLastCallOutcome(std::nullopt);
    application.openURL(*url, {}, [](bool placed) { DialerController::setLastCallOutcome(placed); });
    return true;
  }
  // Other types of activity carry a tab rather than a call, and the tab bar decides whether it can
  // show it.
  const bool handled = root_->baseViewController()->handleUserActivityContinuation(activity);
  if (!handled) PHDefaultLog().error("Activity continuity - Failed to continue with type = %@", activity.activityType);
  return handled;
}

// Performs a quick action from the home screen. Without a root there is no screen to act on, and
// the action is reported as not handled.
void DralvenApplication::applicationPerformActionForShortcutItem(ui::UIApplication&, const ui::UIApplicationShortcutItem& item,
                                                                 std::function<void(bool)> completion) {
  PHDefaultLog().log("Performing action for shortcut item: %@", item.type);
  bool handled = false;
  if (root_) {
    auto base = root_->baseViewController();
    // A sheet over the tab shown goes first.
    if (auto* selected = base->selectedViewController(); selected && selected->presentedViewController())
      selected->dismissViewControllerAnimated(false);
    if (item.type == kDralvenVoicemailShortcutType) {
      // The shortcut can still be on the home screen after visual voicemail has ended, so
      // availability is asked again here. The action then counts as not handled and the tab stays.
      if (hasEnhancedVoicemail()) handled = base->switchToTab(PHVoicemailNavigationController::kTabViewType);
      else PHDefaultLog().log("Voicemail shortcut was selected, but enhanced voicemail is unavailable");
    } else {
      handled = base->handleShortcutItemType(item.type);
    }
  }
  // The result is reported on every path, also when there is no root. The test is needed because
  // calling an empty std::function throws.
  if (completion) completion(handled);
}

}  // namespace dralven
