/*
 * Builds the welcome page in its constructor, then keeps it current from outside signals: a timer
 * and app notifications for the greeting, Bluetooth and reachability notifications for readiness.
 * Readiness has two parts, the busy flag set from outside and the radio bits recomputed by
 * updateProblemState(); tappedStart() needs both clear before it opens the set-up transaction and
 * tells the delegate. The pictures run as a loop of main queue steps in which each step schedules
 * the next. Delayed blocks and notification handlers test the weak alive_ flag before they touch
 * the view.
 */
#include "apps/Vazuda/shell/TRVGetStartedView.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/shell/TRVBluetoothPowerMonitor.h"
#include "apps/Vazuda/shell/TRVPreferencesAppController.h"
#include "apps/Vazuda/shell/TRVReachabilityMonitor.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/base/Value.h"
#include "platform/bundle/Localization.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"
#include "platform/settings/BPSDevice.h"
#include "platform/settings/PSHost.h"
#include "platform/settings/companion/BPSCompanionExtras.h"
#include "platform/settings/companion/BPSStyle.h"
#include "platform/ui/Application.h"

namespace vazuda {

using namespace platform::ui;
namespace ps = platform::settings;
namespace policy = platform::policy;

namespace {

constexpr unsigned kPictureCount = 4;
constexpr double kAutomationPillWidth = 270;
// One picture takes 2 * 1.17 + 1.36 = 3.70 seconds from the start of its fade in to the end of its
// fade out.
constexpr double kPictureStepDuration = 2 * kTRVPictureFadeDuration + kTRVPictureHoldDuration;

double perScreen(double a, double b, double c, double d) { return ps::BPSScreenValueGetRelevantValue(a, b, c, d); }

bool displayIsZoomed() {
  const auto& screen = UIScreen::mainScreen();
  return screen.nativeScale() > screen.scale();
}

// Only an explicit No forbids pairing; any other answer counts as allowed.
bool pairingAllowed() {
  return policy::MCProfileConnection::sharedConnection().effectiveBoolValueForSetting(policy::MCFeaturePairedWatchAllowed) !=
         policy::MCBoolNo;
}

// With no preferred language the page is laid out left to right.
bool rightToLeft() {
  const auto languages = platform::bundle::preferredLanguages();
  return !languages.empty() && ps::PSLocaleLanguageDirection(languages.front()) == 2;
}

std::shared_ptr<UILabel> makeLabel(const std::string& text, double fontSize, const char* identifier) {
  auto label = TRVPageLabel(text, {}, identifier);
  label->setBackgroundColor(UIColor::clearColor());
  label->setFont(ps::BPSRegularFontWithSize(fontSize));
  return label;
}

// The height is in effect unlimited, so only the width limits the fit and a long text can wrap.
CGSize fitted(const UIView& view, double width) { return view.sizeThatFits({width, 10000}); }

}  // namespace

// Night wraps around midnight: 17 to 23 and 0 to 1 fall through to the last line, so 1 is still
// night and 2 is already morning.
TRVWelcomeGreeting TRVWelcomeGreetingForHour(int hour) {
  if (hour >= 2 && hour <= 11) return {0, "WELCOME_MORNING"};
  if (hour >= 12 && hour <= 16) return {1, "WELCOME_DAY"};
  return {2, "WELCOME_NIGHT"};
}

int TRVCurrentLocalHour() {
  // floor() rounds down before 1970 too, where a plain cast would round towards zero.
  const std::time_t now = static_cast<std::time_t>(std::floor(platform::Date::now().unixTime()));
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_hour;
}

// Zoom is tested before the type, so a zoomed screen of type 3 gets "-568h" and not "-736h".
std::string TRVWelcomePictureSuffix(int screenType, bool zoomed) {
  if (zoomed) return "-568h";
  switch (screenType) {
    case 1: return "-568h";
    case 2: return "-667h";
    case 3:
    case 4: return "-736h";
    default: return "";
  }
}

// The observer is added here because it needs a shared pointer to the view, which does not exist
// yet while the constructor runs. A view made without create() is not told of profile changes.
std::shared_ptr<TRVGetStartedView> TRVGetStartedView::create(CGRect frame, bool showMigrationLayout) {
  auto view = std::make_shared<TRVGetStartedView>(frame, showMigrationLayout);
  policy::MCProfileConnection::sharedConnection().addObserver(std::static_pointer_cast<policy::MCProfileConnectionObserver>(view));
  return view;
}

TRVGetStartedView::TRVGetStartedView(CGRect frame, bool showMigrationLayout)
    : UIView(frame), showMigrationLayout_(showMigrationLayout) {
  setBackgroundColor(UIColor::blackColor());

  // The pictures for this screen; one that is missing is left out of the sequence.
  const std::string suffix = TRVWelcomePictureSuffix(ps::BPSCurrentScreenType(), displayIsZoomed());
  // An empty suffix skips the loop, so the queue stays empty and startAnimating() does nothing.
  for (unsigned k = 0; k < kPictureCount && !suffix.empty(); ++k) {
    const std::string name = TRVDeviceAssetPath("openingWatch" + std::to_string(k) + suffix);
    if (auto image = UIImage::imageNamed(name)) {
      animationImageQueue_.push_back(std::move(image));
    } else {
      mgb_setup_log().log("Missing Image (%@)", name);
    }
  }
  // The view holds a picture from the start because layoutSubviews() works from its intrinsic
  // size; alpha 0 keeps it unseen until the first fade in.
  animationImageView_ = std::make_shared<UIImageView>(animationImageQueue_.empty() ? nullptr : animationImageQueue_.back());
  animationImageView_->setAlpha(0);
  animationImageView_->setAccessibilityIdentifier("getStarted.picture");
  addSubview(animationImageView_);

  const TRVWelcomeGreeting greeting = TRVWelcomeGreetingForHour(TRVCurrentLocalHour());
  // Remembered so that updateWelcomeText() touches the label only when the hour crosses into
  // another part of the day.
  timeOfDay_ = greeting.timeOfDay;
  welcomeLabel_ = makeLabel(TRVLocalizedString(greeting.key), perScreen(25, 27, 27, 27), "getStarted.welcome");
  addSubview(welcomeLabel_);
  titleLabel_ = makeLabel(TRVLocalizedString("READY_TO_START"), perScreen(15, 18, 18, 18), "getStarted.title");
  addSubview(titleLabel_);

  // A watch of this account on another phone can move here: its button comes first, above
  // the start, which then reads as a new pairing.
  if (showMigrationLayout_) {
    migrationButton_ = TRVPageButton(TRVLocalizedString("MIGRATION_START"), {}, "getStarted.migrate");
    migrationButton_->setTintColor(UIColor::whiteColor());
    migrationButton_->addTarget(this, [this](UIControl&) {
      // services_ is read at the tap, so services set after construction are used; without a
      // set-up flow the tap does nothing.
      if (services_.setupFlow) services_.setupFlow->presentMigrationFlowIfPossible();
    }, UIControlEventTouchUpInside);
    addSubview(migrationButton_);
  }
  acceptButton_ = TRVPageButton(TRVLocalizedString(showMigrationLayout_ ? "MIGRATION_START_NEW_PAIRING" : "YES_START"), {},
                                "getStarted.start");
  acceptButton_->setTintColor(UIColor::whiteColor());
  acceptButton_->addTarget(this, [this](UIControl&) { tappedStart(); }, UIControlEventTouchUpInside);
  addSubview(acceptButton_);
  // A simulated set-up cannot pair: the start stays off whatever the profile says.
  acceptButton_->setEnabled(!TRVSuppressUIForSim() && pairingAllowed());

  if (MGBIsInternalInstall()) {
    internalButton_ = TRVPageButton("Internal Pairing", {}, "getStarted.internal");
    internalButton_->addTarget(this, [this](UIControl&) {
      // delegate_ is a plain pointer that the view does not own: whoever sets it must clear it
      // before the delegate goes away. While it is null the tap does nothing.
      if (delegate_) delegate_->tappedStartInternal();
    }, UIControlEventTouchUpInside);
    addSubview(internalButton_);
    submitTrakleButton_ = UIButton::buttonWithType(UIButtonType::Custom);
    submitTrakleButton_->setAccessibilityIdentifier("getStarted.submitTrakle");
    submitTrakleButton_->setAccessibilityLabel(TRVLocalizedString("SUBMIT_TRAKLE"));
    if (auto glyph = UIImage::imageNamed("TrakleGlyph")) {
      submitTrakleButton_->setImage(glyph, UIControlStateNormal);
    } else {
      submitTrakleButton_->setTitle(TRVLocalizedString("SUBMIT_TRAKLE"), UIControlStateNormal);
    }
    submitTrakleButton_->setTintColor(UIColor::whiteColor());
    submitTrakleButton_->addTarget(this, [this](UIControl&) {
      if (delegate_) delegate_->userTappedSubmitTrakle();
    }, UIControlEventTouchUpInside);
    addSubview(submitTrakleButton_);
  }

  isAutomationUIEnabled_ = TRVShowInternalAutomationUI();
  // When this is skipped automationButton_ stays null, and so do the migration and internal
  // buttons when they are not made; layoutSubviews() tests each before it places it.
  if (isAutomationUIEnabled_ && !TRVSuppressUIForSim()) {
    // The automation aids start the internal pairing, as the harness drives it.
    automationButton_ = UIButton::buttonWithType(UIButtonType::System);
    automationButton_->setAccessibilityIdentifier("getStarted.automation");
    // A pill of no width draws nothing, and a button without a face cannot be tapped.
    automationButton_->setImage(ps::BPSPillButtonImage("Automation", 1, 0, kAutomationPillWidth), UIControlStateNormal);
    automationButton_->setImage(ps::BPSPillButtonImage("Automation", 1, 1, kAutomationPillWidth), UIControlStateSelected);
    automationButton_->setTintColor(UIColor::whiteColor());
    automationButton_->addTarget(this, [this](UIControl&) { tappedInternalManualMode(); }, UIControlEventTouchUpInside);
    addSubview(automationButton_);
  }

  learnMoreButton_ = UIButton::buttonWithType(UIButtonType::System);
  learnMoreButton_->setAccessibilityIdentifier("getStarted.learnMore");
  learnMoreButton_->setTitle(TRVLocalizedString("LEARN_MORE"), UIControlStateNormal);
  learnMoreButton_->setTitleColor(ps::BPSSetupTintColor(), UIControlStateNormal);
  learnMoreButton_->addTarget(this, [](UIControl&) {
    // The link is optional, and without one the tap does nothing.
    if (auto link = TRVWatchMarketingLinkURL()) UIApplication::sharedApplication().openURL(*link);
  }, UIControlEventTouchUpInside);
  addSubview(learnMoreButton_);

  // Bluetooth turned on or off anywhere on the phone: the readiness is read again.
  {
    // The handler holds the flag weakly, so a block already queued when the view goes away finds
    // it expired and leaves the dead view alone.
    std::weak_ptr<bool> alive = alive_;
    const auto registration = platform::notify::registerDispatch(
        kTRVBluetoothPowerChangedNotification, platform::dispatch::Queue::main(), [this, alive](platform::notify::Token) {
          if (alive.lock()) updateContinueState();
        });
    // A failure is only logged. tappedStart() reads the radio state itself, so the page then lacks
    // just the refresh between taps.
    if (registration.ok()) {
      bluetoothPowerToken_ = registration.token;
    } else {
      mgb_setup_log().error("Cannot watch Bluetooth power: %@", platform::notify::statusCodeName(registration.status));
    }
  }
  if (!TRVAppBool("__SkipReachabilityChecks")) {
    std::weak_ptr<bool> alive = alive_;
    reachabilityObserver_ = NSNotificationCenter::defaultCenter().addObserverForName(
        kTRVReachabilityMonitorChangedNotification, nullptr, [this, alive](const NSNotification&) {
          if (alive.lock()) updateContinueState();
        });
  }

  startUpdatingWelcomeText();
  // The bits alone are enough here: busy_ starts false and the title already reads READY_TO_START.
  updateProblemState();
}

TRVGetStartedView::~TRVGetStartedView() {
  // Dropped first, so that a callback arriving during the teardown or after it sees the flag
  // expired before it can reach members that are going away.
  alive_.reset();
  policy::MCProfileConnection::sharedConnection().removeObserver(this);
  stopUpdatingWelcomeText();
  // The token is still 0 when the reachability observer was never added.
  if (reachabilityObserver_) NSNotificationCenter::defaultCenter().removeObserver(reachabilityObserver_);
  if (bluetoothPowerToken_ != platform::notify::kInvalidToken) (void)platform::notify::cancel(bluetoothPowerToken_);
}

// ---- the greeting

void TRVGetStartedView::startUpdatingWelcomeText() {
  // Stopping first makes a second call replace the observers and the timer instead of doubling
  // them.
  stopUpdatingWelcomeText();
  std::weak_ptr<bool> alive = alive_;
  // One handler serves all three notifications. A suspended app gets no timer ticks, so without
  // them the greeting could stay out of date for up to a minute after the app returns or the clock
  // jumps.
  auto refresh = [this, alive](const NSNotification&) {
    if (alive.lock()) updateWelcomeText();
  };
  for (const char* name : {UIApplicationWillEnterForegroundNotification, UIApplicationDidBecomeActiveNotification,
                           UIApplicationSignificantTimeChangeNotification}) {
    welcomeObservers_.push_back(NSNotificationCenter::defaultCenter().addObserverForName(name, nullptr, refresh));
  }
  welcomeTextUpdater_ = platform::dispatch::TimerSource::create(platform::dispatch::Queue::main());
  welcomeTextUpdater_->setEventHandler([this, alive] {
    if (alive.lock()) updateWelcomeText();
  });
  welcomeTextUpdater_->scheduleRepeating(kTRVWelcomeTextRefreshInterval, kTRVWelcomeTextRefreshInterval);
  welcomeTextUpdater_->start();
}

// May be called twice or before any start: the list is then empty and the timer null.
void TRVGetStartedView::stopUpdatingWelcomeText() {
  for (auto token : welcomeObservers_) NSNotificationCenter::defaultCenter().removeObserver(token);
  welcomeObservers_.clear();
  if (welcomeTextUpdater_) welcomeTextUpdater_->cancel();
  welcomeTextUpdater_.reset();
}

void TRVGetStartedView::updateWelcomeText() {
  const TRVWelcomeGreeting greeting = TRVWelcomeGreetingForHour(TRVCurrentLocalHour());
  // Within the same part of the day the label is left alone.
  if (greeting.timeOfDay != timeOfDay_) {
    // From 11:59 to 12:00 the part of the day goes from 0 to 1 and the text changes. The label's
    // frame was fitted to the old text, hence the new layout.
    welcomeLabel_->setText(TRVLocalizedString(greeting.key));
    setNeedsLayout();
  }
  timeOfDay_ = greeting.timeOfDay;
}

// ---- the picture sequence

void TRVGetStartedView::startAnimating() {
  // animating_ is the wish to run, fadeInFlight_ says that a step is under way. After a stop and a
  // start within one step, startNextAnimation() declines because of the flight, and the end of
  // that step carries the loop on. There is never a second loop beside the first.
  if (animating_ || animationImageQueue_.empty()) return;
  animating_ = true;
  startNextAnimation();
}

void TRVGetStartedView::stopAnimating() {
  // The picture on screen finishes its step; none follows.
  animating_ = false;
  // Otherwise a later move into a superview would still act on the old request.
  playWhenEnteringViewHierarchy_ = false;
}

void TRVGetStartedView::didMoveToSuperview() {
  UIView::didMoveToSuperview();
  if (!playWhenEnteringViewHierarchy_) return;
  // Cleared before the start, because startNextAnimation() sets it again if there is still no
  // superview. Clearing it afterwards would lose that request.
  playWhenEnteringViewHierarchy_ = false;
  startNextAnimation();
}

void TRVGetStartedView::startNextAnimation() {
  // The loop ends here. The last step calls this after stopAnimating() as well and finds
  // animating_ false. A view that is not hidden but has no superview leaves a note for
  // didMoveToSuperview(), so nothing has to poll meanwhile.
  if (!animating_ || fadeInFlight_ || !superview() || isHidden()) {
    if (!superview() && !isHidden()) playWhenEnteringViewHierarchy_ = true;
    return;
  }
  // The queue is rotated, not used up: 0 1 2 3 shows 0 and becomes 1 2 3 0, and pictureCount()
  // stays the same. front() needs a queue that is not empty, which startAnimating() makes sure of
  // before it sets animating_.
  auto image = animationImageQueue_.front();
  animationImageQueue_.pop_front();
  animationImageQueue_.push_back(image);
  animationImageView_->setImage(image);
  if (wantsMoireTreatment()) {
    // The laid-out frame is kept so the growth can end exactly on it. Taking 4 percent off each
    // side, a 200 by 300 picture starts at 184 by 276, moved in by 8 and 12.
    const CGRect frame = animationImageView_->frame();
    const double dx = frame.width() * 0.04, dy = frame.height() * 0.04;
    animationImageView_->setFrame({frame.minX() + dx, frame.minY() + dy, frame.width() - 2 * dx, frame.height() - 2 * dy});
    CALayer& layer = animationImageView_->layer();
    layer.minificationFilter = "trilinear";
    // A higher bias samples blurrier levels, which the smaller picture needs more. It falls slowly
    // at first, from 0.65 to 0.55 over 60 percent of the step (2.22 of 3.70 seconds), and then
    // quickly to 0.09 as the picture nears full size. Each value needs its own key time.
    auto bias = CAKeyframeAnimation::animationWithKeyPath("minificationFilterBias");
    bias->values = {0.65, 0.55, 0.4, 0.2, 0.15, 0.09};
    bias->keyTimes = {0, 0.6, 0.85, 0.95, 0.99, 1};
    bias->duration = kPictureStepDuration;
    // Adding under the same key replaces the previous step's animation, so they do not pile up on
    // the layer.
    layer.addAnimation(bias, kTRVMoireAnimationKey);
    UIView::animateWithDuration(kPictureStepDuration, [view = animationImageView_, frame] { view->setFrame(frame); });
  }
  // Stays set for the whole step, the pause included, and is cleared only by the last block below.
  fadeInFlight_ = true;
  // The steps run on the dispatch clock, not from the animations' completions: a test
  // that finishes every running transition at once then ends one step, not the loop.
  UIView::animateWithDuration(kTRVPictureFadeDuration, [view = animationImageView_] { view->setAlpha(1); });
  std::weak_ptr<bool> alive = alive_;
  auto main = platform::dispatch::Queue::main();
  // The fade out begins at 1.17 + 1.36 = 2.53 seconds and ends at 3.70, when the next block runs.
  // The picture is therefore swapped while the view is transparent.
  main->after(kTRVPictureFadeDuration + kTRVPictureHoldDuration, [this, alive] {
    if (!alive.lock()) return;
    UIView::animateWithDuration(kTRVPictureFadeDuration, [view = animationImageView_] { view->setAlpha(0); });
  });
  main->after(kPictureStepDuration, [this, alive] {
    if (!alive.lock()) return;
    // Must be cleared before the call, or startNextAnimation() would take this step as still
    // running and the loop would end.
    fadeInFlight_ = false;
    startNextAnimation();
  });
}

bool TRVGetStartedView::wantsMoireTreatment() const {
  return ps::BPSCurrentScreenType() != 1 && !displayIsZoomed() && !showMigrationLayout_;
}

// ---- readiness

void TRVGetStartedView::setMode(unsigned mode) {
  if (mode == mode_) return;
  mode_ = mode;
  setNeedsLayout();
}

void TRVGetStartedView::setPairingInfrastructureIsBusy(bool busy) {
  busy_ = busy;
  mgb_setup_log().log("setPairingInfrastructureIsBusy: %d ", static_cast<int>(busy));
  updateContinueState();
}

void TRVGetStartedView::updateContinueState() {
  // While busy the radio bits keep their last values. The call that clears busy_ comes through
  // here too and reads them anew.
  if (busy_) {
    titleLabel_->setText(TRVLocalizedString("WAITING_FOR_ZR"));
  } else {
    updateProblemState();
    titleLabel_->setText(TRVLocalizedString("READY_TO_START"));
  }
  setNeedsLayout();
}

void TRVGetStartedView::updateProblemState() {
  // Built from zero each time, so a problem that has passed drops out. With Bluetooth off and no
  // network the state is 2 | 8 = 10.
  radioState_ = 0;
  if (TRVPhoneBluetoothIsOff()) {
    mgb_setup_log().log("Bluetooth NOT available!");
    radioState_ |= kTRVRadioStateBluetoothOff;
  }
  if (!TRVReachabilityMonitor::sharedMonitor().isNetworkReachable()) {
    mgb_setup_log().log("Network NOT available!");
    radioState_ |= kTRVRadioStateNoNetwork;
  }
  logConnectionDescription();
}

void TRVGetStartedView::logConnectionDescription() const {
  if (radioState_ == 0) return;
  // With both bits set only the network is named.
  mgb_setup_log().log("Showing Problem Message: (%@)",
                      (radioState_ & kTRVRadioStateNoNetwork) ? "PROBLEM_NO_REACHABILITY" : "PROBLEM_NO_BT");
}

void TRVGetStartedView::profileConnectionDidReceiveEffectiveSettingsChangedNotification(policy::MCProfileConnection&) {
  acceptButton_->setEnabled(pairingAllowed());
}

// ---- the choices

void TRVGetStartedView::tappedStart() {
  logConnectionDescription();
  // A registry that did not answer is asked again when the user starts: otherwise the tap
  // would do nothing until the registry happened to announce a change.
  if (busy_) {
    auto registry = services_.registry();
    if (registry->status() == ZRRegistryStatusInvalid) registry->refresh();
  }
  // busy_ is tested again instead of returning from the block above: should refresh() clear it
  // before it returns, this same tap goes on to start.
  if (busy_) return;
  // Read again now: a state read before the reachability monitor first answered would
  // refuse a start on a phone that is online.
  updateProblemState();
  if (radioState_ != 0) {
    if (delegate_) delegate_->showConnectivityAlert();
    return;
  }
  prepareForSetupAndDismiss();
}

void TRVGetStartedView::prepareForSetupAndDismiss() {
  // The transaction is opened before the delegate hears of the tap, so what the delegate starts
  // falls inside it.
  if (services_.setupFlow) services_.setupFlow->beginSetupTransaction();
  if (delegate_) delegate_->userTappedStart();
}

// Checks the radio as tappedStart() does, but not busy_, and opens no set-up transaction itself.
void TRVGetStartedView::tappedInternalManualMode() {
  updateProblemState();
  mgb_setup_log().log("Automation start on the get started page");
  if (!delegate_) return;
  if (radioState_ != 0) {
    delegate_->showConnectivityAlert();
  } else {
    delegate_->tappedStartInternal();
  }
}

// ---- layout

void TRVGetStartedView::layoutSubviews() {
  // Both arrangements hang on startFrame. Mode 1 puts the picture on the left and a column of
  // texts and buttons beside it; any other mode stacks them centred. The order of the steps
  // matters, as later frames are worked out from earlier ones.
  UIView::layoutSubviews();
  const double W = bounds().width(), H = bounds().height();
  const double P = perScreen(36, 50, 70, 70);
  const double buttonWidth = perScreen(288, 288, 270, 270);
  const CGSize picture = animationImageView_->intrinsicContentSize();
  // A view without an intrinsic size reports -1, which would give frames of negative size; zero
  // makes the picture simply take no room.
  const CGSize natural{std::max(0.0, picture.width), std::max(0.0, picture.height)};
  const CGSize start = fitted(*acceptButton_, buttonWidth);
  const bool rtl = rightToLeft();
  CGRect startFrame;
  if (mode_ == 1) {
    const NSTextAlignment alignment = rtl ? NSTextAlignment::Right : NSTextAlignment::Left;
    welcomeLabel_->setTextAlignment(alignment);
    titleLabel_->setTextAlignment(alignment);
    const CGRect pictureFrame{40, 35, natural.width, natural.height};
    animationImageView_->setFrame(pictureFrame);
    const double right = pictureFrame.maxX();
    // Centres the button in the space right of the picture. With W 568, a picture 200 wide and a
    // button 100 wide, right is 240 and x is 240 + floor(228 / 2) = 354.
    startFrame = {right + std::floor((W - right - start.width) / 2), 220, start.width, start.height};
    const CGSize welcome = fitted(*welcomeLabel_, start.width);
    welcomeLabel_->setFrame({startFrame.minX(), 94, start.width, welcome.height});
    const CGSize title = fitted(*titleLabel_, start.width);
    // Reads the greeting's bottom edge, so the greeting has to be placed first.
    titleLabel_->setFrame({startFrame.minX(), welcomeLabel_->frame().maxY() + 12, start.width, title.height});
    double moreY = startFrame.maxY() + 25;
    if (automationButton_) {
      const CGSize aids = fitted(*automationButton_, W - 50);
      automationButton_->setFrame({startFrame.minX(), startFrame.maxY() + 2, aids.width, aids.height});
      // Pushes the link down only when the automation button needs the room: with the start ending
      // at 264 and a pill 50 high, moreY goes from 289 to 264 + 2 + 50 + 8 = 324.
      moreY = std::max(moreY, automationButton_->frame().maxY() + 8);
    }
    const CGSize more = fitted(*learnMoreButton_, W);
    // The link lines up with the start button's leading edge, which is its right edge in a
    // right-to-left language. The picture stays on the left either way.
    learnMoreButton_->setFrame({rtl ? startFrame.maxX() - more.width : startFrame.minX(), moreY, more.width, more.height});
  } else {
    welcomeLabel_->setTextAlignment(NSTextAlignment::Center);
    titleLabel_->setTextAlignment(NSTextAlignment::Center);
    // The title test and the start button keep to the picture's natural rectangle even when
    // the migration layout draws it smaller.
    const CGRect pictureFrame{(W - natural.width) / 2, perScreen(112, 175, 192, 192), natural.width, natural.height};
    if (showMigrationLayout_) {
      // The smaller picture keeps the same top, so a fifth of the natural height comes free above
      // the start button, where the migration button goes: 60 points for a picture 300 high.
      const CGSize small{natural.width * 0.8, natural.height * 0.8};
      animationImageView_->setFrame({(W - small.width) / 2, pictureFrame.minY(), small.width, small.height});
    } else {
      animationImageView_->setFrame(pictureFrame);
    }
    const CGSize welcome = fitted(*welcomeLabel_, W - 50);
    welcomeLabel_->setFrame({25, perScreen(64, 70, 90, 90), W - 50, welcome.height});
    const CGSize title = fitted(*titleLabel_, W - 2 * P);
    CGRect titleFrame{P, perScreen(99, 111, 129, 129), W - 2 * P, title.height};
    // A title that would run into the picture gets nearly the full width. The height is still the
    // one fitted to the narrower width, which is enough, since wider text needs no more lines.
    if (titleFrame.intersects(pictureFrame)) titleFrame = {5, titleFrame.minY(), W - 10, title.height};
    titleLabel_->setFrame(titleFrame);
    // floor() keeps the x on a whole point: with W 375 and a button 288 wide, 43.5 becomes 43.
    startFrame = {std::floor((W - start.width) / 2), pictureFrame.maxY() + perScreen(0, 20, 30, 30), start.width, start.height};
    double moreY = startFrame.maxY() + perScreen(20, 20, 35, 35);
    if (automationButton_) {
      const CGSize aids = fitted(*automationButton_, W - 50);
      automationButton_->setFrame({std::floor((W - aids.width) / 2), startFrame.maxY() + 8, aids.width, aids.height});
      // The link goes below the automation start rather than over it.
      moreY = std::max(moreY, automationButton_->frame().maxY() + 8);
    }
    const CGSize more = fitted(*learnMoreButton_, W - 2 * P);
    learnMoreButton_->setFrame({std::floor((W - more.width) / 2), moreY, more.width, more.height});
    if (migrationButton_) {
      const CGSize migrate = fitted(*migrationButton_, buttonWidth);
      migrationButton_->setFrame({startFrame.minX(), startFrame.minY() - migrate.height - 10, migrate.width, migrate.height});
    }
  }
  // Set once for both arrangements. Until here the button's own frame is still that of the
  // previous layout, so the code above uses startFrame instead.
  acceptButton_->setFrame(startFrame);
  if (internalButton_) {
    const CGSize internal = fitted(*internalButton_, W - 50);
    // Reads frames set in the branches above, so it has to follow them.
    const double below = std::max(learnMoreButton_->frame().maxY(), automationButton_ ? automationButton_->frame().maxY() : 0.0);
    internalButton_->setFrame({std::floor((W - internal.width) / 2), below + 8, internal.width, internal.height});
  }
  if (submitTrakleButton_) {
    const CGSize report = fitted(*submitTrakleButton_, W);
    // Sits in the lower right corner, 8 points from the side and 58 from the bottom: a 30 by 30
    // button in 375 by 667 goes to x 337, y 579.
    submitTrakleButton_->setFrame({W - (report.width + 8), H - (report.height + 8 + 50), report.width, report.height});
  }
}

}  // namespace vazuda
