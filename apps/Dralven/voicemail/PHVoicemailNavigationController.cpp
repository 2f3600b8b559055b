/*
 * Runs the voicemail tab: it picks the root screen, stacks the greeting, deleted and blocked lists
 * above it, and feeds the tab's badge. create() is the way in, because the indicator services, the
 * root screen and the weak references must be set up in that order around the constructor. Model
 * notifications then drive refreshBadge(), updateUIState() and checkMailboxUsage(). A null inbox_
 * means the call-voicemail screen is the root, and a set setup_ means set-up is under way; several
 * methods stop early on either. The badge lives in file-wide state, so it can be read without a
 * tab object.
 */
#include "apps/Dralven/voicemail/PHVoicemailNavigationController.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <functional>
#include <mutex>
#include <cstdio>

#include "apps/Dralven/common/PHPreferences.h"
#include "apps/Dralven/common/PhoneApplication.h"
#include "apps/Dralven/voicemail/PHVoicemailGreetingViewController.h"
#include "apps/Dralven/voicemail/PHVoicemailNoContentViewController.h"
#include "apps/Dralven/voicemail/PHVoicemailSetupViewController.h"
#include "apps/Dralven/voicemail/VMCallVoicemailViewController.h"
#include "apps/Dralven/voicemail/DVVoicemailMessageManager.h"
#include "apps/Dralven/voicemail/message/DVStringTables.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Bars.h"
#include "platform/telephony/VMVoicemailClient.h"
#include "platform/telephony/CTTelephonyCenter.h"
#include "platform/telephony/TUCallCenter.h"
#include "platform/notify/Notify.h"
#include "platform/ui/Application.h"

namespace dralven {

namespace ui = platform::ui;
namespace tel = platform::telephony;

namespace {

// refreshBadge() writes these two and badge() reads them on whatever thread asks. They belong to
// the process, not to one tab, so a second tab overwrites what the first one stored.
std::atomic<std::uint64_t> gUnread{0};
std::atomic<bool> gSubscribed{true};
// Held only for short reads and writes of the two values below. The call-center source and
// PhoneBadgeChanged are called after it is released, since badge() locks it too and a std::mutex
// cannot be locked twice by one thread.
std::mutex gIndicatorLock;
std::optional<PhoneBadge> gIndicatorBadge;  // set: the cache is valid
std::function<std::shared_ptr<platform::telephony::TUCallCenter>()> gIndicatorCenter;  // under gIndicatorLock

}  // namespace

void PHVoicemailNavigationController::setIndicatorServices(const DVAppServices& services) {
  std::lock_guard<std::mutex> hold(gIndicatorLock);
  // The last caller wins. A check already started keeps the copy of the source it took, so
  // replacing it here affects later checks only.
  gIndicatorCenter = services.callCenterSource;
}

std::shared_ptr<PHVoicemailNavigationController> PHVoicemailNavigationController::create(std::shared_ptr<DVVoicemailController> model, DVAppServices services) {
  // Comes before the constructor, which registers the badge producer and refreshes the badge, and
  // before services is moved away on the next line.
  setIndicatorServices(services);
  auto nav = std::make_shared<PHVoicemailNavigationController>(std::move(model), std::move(services));
  nav->installRoot();
  // The network's message-waiting indicator, as telephonyd posts it.
  std::weak_ptr<ui::UIViewController> indicatorWeak = nav;
  const auto registration = platform::notify::registerDispatch(
      tel::kCTIndicatorsVoiceMailNotification, platform::dispatch::Queue::main(), [indicatorWeak](platform::notify::Token) {
        // The handler holds only a weak reference, so a notification that arrives after the tab is
        // gone does nothing and the registration does not keep the tab alive.
        if (auto self = std::dynamic_pointer_cast<PHVoicemailNavigationController>(indicatorWeak.lock())) self->handleCTIndicatorsVoicemailNotification();
      });
  // A failed registration leaves the token at -1, which the destructor reads as nothing to cancel.
  if (registration.ok()) nav->indicatorToken_ = registration.token;
  if (nav->inbox_ && PHPreferencesGetValue(kPHFakeVoicemailSetupKey).boolValue()) {
    nav->showSetup();
  } else if (nav->inbox_ && nav->model_->voicemailClient()) {
    // The answer comes later, so the inbox is shown meanwhile and set-up replaces it if needed. A
    // failed status leaves the inbox in place. The work hops to the main queue because it changes
    // the screens, and setup_ is tested again there so that a set-up already showing is not
    // replaced.
    std::weak_ptr<ui::UIViewController> weak = nav;
    nav->model_->voicemailClient()->mailboxStatus([weak](platform::Result<platform::Dictionary> status) {
      platform::dispatch::Queue::main()->async([weak, status] {
        auto self = std::dynamic_pointer_cast<PHVoicemailNavigationController>(weak.lock());
        if (self && status.ok() && (*status)["needsSetup"].boolValue() && !self->setup_) self->showSetup();
      });
    });
  }
  return nav;
}

// Looked up afresh at each call, so a client given to setGreetingCenter() is used by the next
// set-up or greeting screen, not by one already open.
std::shared_ptr<tel::VMVoicemailClient> PHVoicemailNavigationController::greetingClient() const {
  if (greetingCenter_) return greetingCenter_;
  // The tab's own messages' client: the one the application was made with.
  if (model_ && model_->voicemailClient()) return model_->voicemailClient();
  return tel::VMVoicemailClient::sharedInstance();
}

void PHVoicemailNavigationController::showSetup() {
  auto center = greetingClient();
  auto setup = std::make_shared<PHVoicemailSetupViewController>(center, std::make_shared<DVVoicemailMessageManager>(model_));
  // setup_ owns the set-up screen and the screen owns this callback, so a strong reference to the
  // tab here would form a cycle and neither would be freed.
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  setup->onFinished = [weak] {
    auto self = std::dynamic_pointer_cast<PHVoicemailNavigationController>(weak.lock());
    if (!self) return;
    // Cleared first: showGreeting() returns null while setup_ is set. The inbox must then be the
    // root, so that leaving the greeting screen lands on it.
    self->setup_.reset();
    self->setViewControllers({self->inbox_}, false);
    self->showGreeting(true);
  };
  // From here until onFinished runs, links are dropped, the greeting button does nothing and
  // updateUIState() leaves the screens alone.
  setup_ = setup;
  setViewControllers({setup}, false);
}

void PHVoicemailNavigationController::installRoot() {
  // On this path inbox_ stays null, which is how showsCallVoicemail() and the guards in the other
  // methods recognise the call-voicemail screen.
  if (PHPreferencesGetValue(kPHFakeCallVoicemailKey).boolValue()) {
    setViewControllers({std::make_shared<VMCallVoicemailViewController>(std::make_shared<DVVoicemailMessageManager>(model_), services_)}, false);
  } else {
    inbox_ = std::make_shared<PHVoicemailListViewController>(model_, PHVoicemailFolder::Inbox, player_, services_);
    auto greeting = std::make_shared<ui::UIBarButtonItem>(DVLocalizedString("GREETING", "Voicemail", ""), ui::UIBarButtonItemStyle::Plain, [this](ui::UIBarButtonItem&) {
      showGreeting();
    });
    greeting->accessibilityIdentifier = "voicemail.greeting";
    inbox_->navigationItem().setLeftBarButtonItem(greeting);
    setViewControllers({inbox_}, false);
  }
}

// Returns null when there is no inbox or set-up is still showing; callers must allow for that.
// fromSetup is handed on to the screen.
std::shared_ptr<PHVoicemailGreetingViewController> PHVoicemailNavigationController::showGreeting(bool fromSetup) {
  if (!inbox_ || setup_) return nullptr;
  inbox_->collapseExpandedRow(false);
  // Going back to the root first means that a second call replaces an open greeting screen instead
  // of stacking another on it.
  popToRootViewControllerAnimated(false);
  auto store = PHVoicemailGreetingStoreForClient(greetingClient());
  auto screen = std::make_shared<PHVoicemailGreetingViewController>(store, services_, fromSetup);
  screen->greetingDelegate = this;
  pushViewController(screen, true);
  return screen;
}

void PHVoicemailNavigationController::voicemailGreetingViewControllerFinished(PHVoicemailGreetingViewController& screen) {
  // The delegate is cut before the pop, so this screen cannot report back again. The pop happens
  // only if the screen is on top; otherwise it would remove whatever other screen is there.
  screen.greetingDelegate = nullptr;
  if (topViewController() == &screen) popViewControllerAnimated(true);
}

// player_ is taken from the member services_, not from the parameter, which has already been moved
// from. This relies on services_ being declared before player_ in the class, since members are
// initialised in declaration order.
PHVoicemailNavigationController::PHVoicemailNavigationController(std::shared_ptr<DVVoicemailController> model, DVAppServices services)
    : UINavigationController(), services_(std::move(services)), model_(std::move(model)), player_(services_.voicemailPlayer->player()) {
  setTitle(DVLocalizedString("VOICEMAIL", "General", ""));
  tabBarItem().setTitle(title());
  // The producer captures nothing and calls a static method, so it does not depend on this tab's
  // lifetime.
  PHRegisterBadgeProducer(kPHVoicemailClass, [] { return badge(); });
  auto& center = ui::NSNotificationCenter::defaultCenter();
  // Passing the model as the object limits the three observers to notifications from this tab's
  // own model.
  modelObserver_ = center.addObserverForName(kDVVoicemailControllerMessagesDidChangeNotification, model_.get(),
                                             [this](const ui::NSNotification&) { refreshBadge(); });
  subscriptionObserver_ = center.addObserverForName(kDVVoicemailControllerSubscriptionStatusDidChangeNotification, model_.get(),
                                                    [this](const ui::NSNotification& n) {
                                                      PHDefaultLog().log("%@ is handling: %@", std::string(kPHVoicemailClass), n.name);
                                                      // The badge goes first, so that gSubscribed already
                                                      // holds the new state when the screens are switched.
                                                      refreshBadge();
                                                      updateUIState(false);
                                                    });
  usageObserver_ = center.addObserverForName(kDVVoicemailControllerStorageUsageDidChangeNotification, model_.get(),
                                             [this](const ui::NSNotification&) { checkMailboxUsage(); });
  playerToken_ = player_->addObserver([](vm::VMPlayerController& player, vm::VMPlayerController::Event event) {
    // Time changes arrive throughout playback and do not alter whether the screen must stay awake,
    // so they are left out early.
    if (event == vm::VMPlayerController::Event::kTimeChanged) return;
    // A message listened to with the phone held away keeps the screen on; nothing else does.
    const bool awake = player.isPlaying() && player.status() != vm::VMPlayerController::kStatusFailed;
    auto& app = ui::UIApplication::sharedApplication();
    // Acts only on a change, so the flag is set and the line printed once per switch rather than
    // at each player event.
    if (app.isIdleTimerDisabled() == awake) return;
    app.setIdleTimerDisabled(awake);
    std::printf("voicemail: %s\n", awake ? "the screen is kept awake while the message plays" : "the idle timer runs again");
    std::fflush(stdout);
  });
  // Brings the shared unread count and subscription flag in line with the model now, without
  // waiting for its first change.
  refreshBadge();
}

// The blocks given to the notification center capture this as a plain pointer, so they must be
// removed before the object goes. The shared player outlives the tab as long as others hold it, so
// its observer is removed as well.
PHVoicemailNavigationController::~PHVoicemailNavigationController() {
  if (indicatorToken_ >= 0) (void)platform::notify::cancel(indicatorToken_);
  player_->removeObserver(playerToken_);
  auto& center = ui::NSNotificationCenter::defaultCenter();
  center.removeObserver(modelObserver_);
  center.removeObserver(subscriptionObserver_);
  center.removeObserver(usageObserver_);
}

void PHVoicemailNavigationController::viewDidLoad() {
  UINavigationController::viewDidLoad();
  // Forced, because subscribedPreviousValue_ starts as true and a subscribed mailbox would
  // otherwise look unchanged and skip the first decision.
  updateUIState(true);
  checkMailboxUsage();
}

// noContent_ is kept for reuse once made, so its existence proves nothing; the screen counts as
// shown only while it is in the stack.
bool PHVoicemailNavigationController::showsOutOfOrder() const {
  const auto& stack = viewControllers();
  return noContent_ && std::find(stack.begin(), stack.end(), noContent_) != stack.end();
}

void PHVoicemailNavigationController::updateUIState(bool force) {
  // The call-voicemail screen and the set-up screen decide for themselves; this picks
  // between the lists and the out-of-order screen.
  if (!inbox_ || setup_) return;
  const bool subscribed = model_->isSubscribed();
  // Without force, a repeated notification with the same state ends here, so it cannot disturb the
  // screens the user has open.
  if (!force && subscribed == subscribedPreviousValue_) return;
  subscribedPreviousValue_ = subscribed;
  const auto& stack = viewControllers();
  if (subscribed) {
    // The stack is replaced only if the inbox is missing from it. A greeting screen or list open
    // above the inbox therefore stays.
    if (std::find(stack.begin(), stack.end(), inbox_) == stack.end()) setViewControllers({inbox_}, false);
    std::printf("voicemail: the inbox\n");
  } else {
    if (!noContent_) noContent_ = std::make_shared<PHVoicemailNoContentViewController>();
    inbox_->collapseExpandedRow(false);
    if (std::find(stack.begin(), stack.end(), noContent_) == stack.end()) setViewControllers({noContent_}, false);
    std::printf("voicemail: out of order (%s)\n", DVLocalizedString("VOICEMAIL_OUT_OF_ORDER_TITLE", "Voicemail", "").c_str());
  }
  std::fflush(stdout);
}

// Decides from the current usage and the last level the user confirmed. With nothing kept, 92
// shows the alert and its button stores 92; another check at 92 does nothing, while 95 warns again
// because 92 < 95. A drop to 91 clears the kept 92, so the next check at 91 or more warns afresh.
void PHVoicemailNavigationController::checkMailboxUsage() {
  // An alert that is held but no longer presented does not block the check.
  if (storageAlert_ && storageAlert_->presentingViewController()) {
    PHDefaultLog().log("_checkMailboxUsage - deferring mailbox usage check, since we're already showing a mailbox alert");
    return;
  }
  const std::uint64_t usage = model_->storageUsage();
  const platform::Value last = PHPreferencesGetValue(kQNLastWarnedUsageDefault);
  PHDefaultLog().log("_checkMailboxUsage - hasLastWarnedValue = %@, current mailbox usage = %lu", last.isNull() ? "NO" : "YES",
                     static_cast<unsigned long>(usage));
  if (usage < 90) {
    if (!last.isNull()) PHPreferencesSetValue(kQNLastWarnedUsageDefault, platform::Value());
    return;
  }
  // Zero stands in for a missing value only to make the comparisons below well defined; the
  // missing case itself is tested separately.
  const std::uint64_t warned = last.isNull() ? 0 : last.uint64Value();
  if (last.isNull() || warned < usage) {
    storageAlert_ = ui::UIAlertController::alertControllerWithTitle(
        DVLocalizedString("WARNING", "Voicemail", ""),
        DVLocalizedFormat("VOICEMAIL_ERROR_TITLE_CAPACITY_%lu_WARNING", "Voicemail", "", {platform::Value(usage)}), ui::UIAlertControllerStyle::Alert);
    std::weak_ptr<ui::UIViewController> weak = weak_from_this();
    storageAlert_->addAction(ui::UIAlertAction::actionWithTitle(DVLocalizedString("OK", "Voicemail", ""), ui::UIAlertActionStyle::Default,
                                                                [weak, usage](ui::UIAlertAction&) {
                                                                  // Stores the usage the alert was made for, not the
                                                                  // present one, and does so even if the tab has gone.
                                                                  PHPreferencesSetValue(kQNLastWarnedUsageDefault, platform::Value(usage));
                                                                  auto self = std::dynamic_pointer_cast<PHVoicemailNavigationController>(weak.lock());
                                                                  if (!self) return;
                                                                  // The alert has gone by the time the action runs.
                                                                  self->storageAlert_.reset();
                                                                  // Picks up a change that was deferred while the
                                                                  // alert showed. If 92 was confirmed and usage has
                                                                  // since reached 95, a second alert follows at once;
                                                                  // if it is still 92, nothing happens.
                                                                  self->checkMailboxUsage();
                                                                }));
    std::printf("voicemail: mailbox %lu%% full, warned\n", static_cast<unsigned long>(usage));
    std::fflush(stdout);
    presentViewController(storageAlert_, true);
  } else if (usage < warned) {
    PHPreferencesSetValue(kQNLastWarnedUsageDefault, platform::Value());
  }
}

// Answers at once and never waits for the network. When unsubscribed and nothing is cached, it
// returns the empty badge and starts a check that announces any different value later.
PhoneBadge PHVoicemailNavigationController::badge() {
  if (gSubscribed.load()) return PhoneBadge{true, gUnread.load()};
  {
    std::lock_guard<std::mutex> hold(gIndicatorLock);
    if (gIndicatorBadge) return *gIndicatorBadge;
    // Caching the empty badge before asking means that further calls made while the check runs
    // find a value and do not each start another one.
    gIndicatorBadge = kPhoneEmptyBadge;
  }
  // Called after the lock is released, since startIndicatorCheck() takes the same lock.
  startIndicatorCheck(kPhoneEmptyBadge);
  return kPhoneEmptyBadge;
}

// captured is the value badge() has just cached and returned; the answer is compared with it to
// decide whether anyone needs telling.
void PHVoicemailNavigationController::startIndicatorCheck(PhoneBadge captured) {
  std::function<std::shared_ptr<tel::TUCallCenter>()> source;
  {
    std::lock_guard<std::mutex> hold(gIndicatorLock);
    source = gIndicatorCenter;
  }
  // No services handed yet: nothing to ask, the badge stays empty.
  if (!source) return;
  platform::dispatch::Queue::global(platform::dispatch::QoS::Default)->async([captured, source] {
    auto center = source();
    if (!center) return;
    center->networkStatusRecord([captured](platform::Result<platform::telephony::TUNetworkStatus> status) {
      const bool available = status.ok() && status->voicemailWaiting.has_value();
      const std::int64_t said = available ? *status->voicemailWaiting : 0;
      // Keeps the number within the range of the 32-bit count: -2 becomes 0, 3 stays 3, and
      // anything above INT32_MAX becomes INT32_MAX.
      const auto count = static_cast<std::int32_t>(std::clamp<std::int64_t>(said, 0, INT32_MAX));
      PHDefaultLog().log("CTIndicatorsCopyVoicemailStatus returned available=%{public}@, count=%d", available ? "YES" : "NO", count);
      // A waiting count of 3 gives {true, 3} and a count of 0 gives {false, 0}. A failed status,
      // or one without a waiting value, gives the empty badge.
      const PhoneBadge pair = available ? PhoneBadge{count > 0, static_cast<std::uint64_t>(count)} : kPhoneEmptyBadge;
      // The cache already holds this value, so there is nothing to store or announce.
      if (pair == captured) return;
      platform::dispatch::Queue::main()->async([pair] {
        {
          std::lock_guard<std::mutex> hold(gIndicatorLock);
          gIndicatorBadge = pair;
        }
        // Comes after the lock is released, because the producer registered for this class calls
        // badge(), which locks it again.
        PhoneBadgeChanged(kPHVoicemailClass);
        std::printf("voicemail: badge %s from the network's voicemail indicator\n", PHLocalizedBadgeString(pair).value_or("none").c_str());
        std::fflush(stdout);
      });
    });
  });
}

void PHVoicemailNavigationController::handleCTIndicatorsVoicemailNotification() {
  PHDefaultLog().log("Handling CT indicators notification by invalidating badge count");
  const PhoneBadge before = badge();
  {
    std::lock_guard<std::mutex> hold(gIndicatorLock);
    // Dropping the cached value makes the next badge() call ask the network again. With a
    // subscription the badge comes from gUnread and this cache is not read.
    gIndicatorBadge.reset();
  }
  PhoneBadgeChanged(kPHVoicemailClass);
  const PhoneBadge after = badge();
  if (!setup_ && (before.count < after.count || !after.exact)) playVoicemailSound();
}

bool PHVoicemailNavigationController::playVoicemailSound() {
  // Heard only while the app is in front, shows the phone's voicemail, and the
  // notification service's override allows the tone; this platform's service has no
  // such override, so the tone stays silent.
  auto app = std::dynamic_pointer_cast<PhoneApplication>(ui::UIApplication::sharedApplication().delegate());
  if (ui::UIApplication::sharedApplication().applicationState() != ui::UIApplicationState::Active || !app || !app->showsPhoneVoicemail()) return false;
  PHDefaultLog().log("The notification behaviour override is not available: the new-voicemail tone is not played");
  return false;
}

void PHVoicemailNavigationController::refreshBadge() {
  // exchange() stores the new state and returns the old one, so a single step both updates the
  // flag and detects the switch.
  if (gSubscribed.exchange(model_->isSubscribed()) != model_->isSubscribed()) {
    // The badge's source changed: the indicator is asked again when it is the source.
    {
      std::lock_guard<std::mutex> hold(gIndicatorLock);
      gIndicatorBadge.reset();
    }
    PhoneBadgeChanged(kPHVoicemailClass);
  }
  const std::uint64_t unread = model_->messagesPassingTest([](const DVVoicemail& m) { return m.isInInbox() && !m.isRead(); }).size();
  // The new count is stored whatever the outcome. Going from 2 to 3 returns 2 and announces the
  // change; 3 again is silent, but only once the model has loaded. Before that, each refresh
  // announces the badge.
  if (unread == gUnread.exchange(unread) && model_->loaded()) return;
  PhoneBadgeChanged(kPHVoicemailClass);
  std::printf("voicemail: badge %s\n", PHLocalizedBadgeString(PhoneBadge{true, unread}).value_or("none").c_str());
  std::fflush(stdout);
}

bool PHVoicemailNavigationController::handleURL(const std::string& url) {
  const auto colon = url.find(':');
  // Takes what follows the first colon: "vmshow:42" gives "42". A link without a colon gives an
  // empty string, which the digit test refuses.
  const std::string specifier = colon == std::string::npos ? std::string() : url.substr(colon + 1);
  if (!inbox_ || setup_ || !model_->isSubscribed()) {
    PHDefaultLog().error("A voicemail link is dropped: the mailbox is not set up for visual voicemail");
    return false;
  }
  std::int64_t identifier = 0;
  // At most 18 digits are accepted, and the largest such number fits in 64 bits, so std::stoll
  // cannot overflow and throw. Signs and spaces fail the digit test.
  const bool digits = !specifier.empty() && specifier.size() <= 18 && specifier.find_first_not_of("0123456789") == std::string::npos;
  if (digits) identifier = std::stoll(specifier);
  popToRootViewControllerAnimated(false);
  // An identifier of 0 is treated like a malformed one and is not looked up.
  const auto message = digits && identifier > 0 ? model_->messageForIdentifier(identifier) : std::nullopt;
  if (!message || message->isDeleted()) {
    PHDefaultLog().error("A voicemail link names no message and is dropped");
    std::printf("voicemail: link names no message\n");
    std::fflush(stdout);
    return false;
  }
  std::shared_ptr<PHVoicemailListViewController> list = inbox_;
  if (message->isTrashed() || message->isBlocked()) {
    // A message that is both blocked and trashed opens in the blocked list. The list is pushed
    // without animation, so it is already in the stack when it is told to play.
    list = std::make_shared<PHVoicemailListViewController>(model_, message->isBlocked() ? PHVoicemailFolder::Blocked : PHVoicemailFolder::Deleted,
                                                            player_, services_);
    pushViewController(list, false);
  }
  std::printf("voicemail: link opens message %lld\n", static_cast<long long>(identifier));
  std::fflush(stdout);
  list->playMessage(*message);
  return true;
}

}  // namespace dralven
