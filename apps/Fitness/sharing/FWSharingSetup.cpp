/*
 * Decides what the Sharing tab shows, the friend list or a set-up page, and draws the set-up
 * pages. The navigation controller keeps three account flags (phone, watch, watch assumed),
 * mirrors them in the defaults and starts from those cached values. Answers from the account
 * sources, system notifications and timers then change the flags on the main queue, and decide
 * turns them into a page. The set-up screen only shows a phase and reports taps to the navigation
 * controller, its delegate, which saves progress, opens settings or restores the list. The
 * controller's start must run once it is owned by a shared pointer, because its callbacks hold
 * weak references to it.
 */
#include "apps/Fitness/sharing/FWSharingSetup.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "apps/Fitness/core/FitnessConstants.h"
#include "apps/Fitness/history/FitnessHistory.h"
#include "platform/accounts/ACAccountStore.h"
#include "platform/accounts/ZSSManager.h"
#include "platform/base/UserDefaults.h"
#include "platform/bundle/Bundle.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRVersions.h"
#include "platform/registry/RegistryNames.h"
#include "platform/setupchannel/SetupChannel.h"
#include "platform/ui/AVAudioSession.h"
#include "platform/ui/Application.h"
#include "platform/ui/Media.h"
#include "platform/ui/Notifications.h"

namespace fitness {

namespace ui = platform::ui;
using platform::UserDefaults;
using platform::Value;

namespace {

platform::log::Logger& setupSharingLog() { return platform::log::Logger::get("com.orvek.activitysharing", "default"); }

const std::string& text(const std::string& key) { return FWSharingSetupText(key); }

}  // namespace

// The "Localizable" texts of the set-up pages.
const std::string& FWSharingSetupText(const std::string& key) {
  // Built on first use and kept, so the references handed out stay valid for the life of the
  // process.
  static const std::map<std::string, std::string> texts = {
      {"SHARING_SETUP_TITLE", "Activity Sharing"},
      {"SHARING_SETUP_PRIMARY_DESCRIPTION", "Share your activity with friends and family, and cheer each other on."},
      {"SHARING_SETUP_PRIMARY_BUTTON_TITLE", "Get Started"},
      {"SHARING_SETUP_STRATIL_DESCRIPTION", "Sign in to your cloud account on the phone and on the watch to share activity."},
      {"SHARING_SETUP_STRATIL_BUTTON_TITLE", "Open Settings"},
      {"SHARING_SETUP_STRATIL_DESCRIPTION_RESTRICTED",
       "The cloud account %@ is managed by an organisation and cannot share activity. Sign in with a personal account."},
      {"SHARING_SETUP_STRATIL_DESCRIPTION_RESTRICTED_NO_USERNAME",
       "This cloud account is managed by an organisation and cannot share activity. Sign in with a personal account."},
      {"SHARING_SETUP_UPGRADE_WATCH_DESCRIPTION", "Update the software on your watch to share activity."},
      {"SHARING_SETUP_UPGRADE_WATCH_BUTTON_TITLE", "Update Watch"},
      {"SHARING_SETUP_TERMS_AND_CONDITIONS_DISCLAIMER", "Friends you share with see your rings, workouts and awards."},
      {"SHARING_SETUP_TERMS_AND_CONDITIONS_LINK", "See how your data is managed..."},
      {"SHARING_SETUP_ABOUT_TITLE", "About Activity Sharing"},
      {"SHARING_LIST_EMPTY", "Share your activity with friends."},
      {"MULTIPLE_DEVICES_SHARING_TODAY", "Today's activity comes from more than one of your devices."},
      {"MULTIPLE_DEVICES_SHARING_PAST", "This day's activity came from more than one of your devices."},
      {"SHARING_UPGRADE_CURRENT_WATCH", "Update the software on your watch to share this activity with your friends."},
      {"SHARING_LIST_PENDING", "Your invitations are on their way. Friends show here once they accept."},
      {"SHARING_TERMS_AND_CONDITIONS_ABBREVIATED", "Friends you share with see your rings, workouts and awards. %@"},
      {"SHARING_SETUP_FULL_DISCLAIMER",
       "Friends you share with see your daily rings, goals, workouts and awards from the moment they accept. They do "
       "not see where you worked out or your heart rate. You can hide your activity from a friend, mute their "
       "notifications or stop sharing with them at any time from their page."},
  };
  // An unknown key gives this empty string rather than the key itself, so a mistyped key shows up
  // as a blank label. It is static because the function returns a reference.
  static const std::string none;
  auto it = texts.find(key);
  return it == texts.end() ? none : it->second;
}

namespace {

std::shared_ptr<ui::UILabel> setupLabel(const std::string& key, double size, ui::UIColor color = ui::UIColor::whiteColor()) {
  auto l = std::make_shared<ui::UILabel>();
  l->setText(text(key));
  l->setFont(ui::UIFont::systemFontOfSize(size));
  l->setTextColor(color);
  // Zero lines means no limit, so the layout code can ask for the wrapped height with
  // sizeThatFits.
  l->setNumberOfLines(0);
  l->setTextAlignment(ui::NSTextAlignment::Center);
  return l;
}

double nowSeconds() { return platform::Date::now().unixTime(); }

bool readFlag(const char* key) { return UserDefaults::shared().getAppBooleanValue(key, kFitnessDefaultsDomain); }

void writeFlag(const char* key, bool value) {
  // A failed save is only logged. The caller's flag in memory has already changed, so the running
  // app goes on with the new value and a relaunch reads the old one.
  if (auto s = UserDefaults::shared().setAppValue(key, Value(value), kFitnessDefaultsDomain); !s.ok())
    setupSharingLog().error("The sharing account flag %{public}@ was not saved: %{public}@", key, s.error().description());
}

// The cached parity assumption counts only while it is fresh.
bool cachedAssumption(double now) {
  // The flag alone is not enough: it also needs a readable timestamp that is not too old. Without
  // the timestamp the assumption counts as absent.
  if (!readFlag(kFWWatchAssumedToHaveStratilAccountKey)) return false;
  bool valid = false;
  const double at =
      UserDefaults::shared().getAppDoubleValue(kFWWatchAssumedToHaveStratilAccountTimestampKey, kFitnessDefaultsDomain, &valid);
  // The age must be at least zero and strictly below the limit. A timestamp in the future, as
  // after the clock was set back, gives a negative age and counts as expired; so does an age
  // exactly at the limit.
  return valid && now - at >= 0 && now - at < kFWParityAssumptionSeconds;
}

// The minimum the sharing service asks of the wrist device's software.
constexpr platform::registry::ZRPackedVersion kSharingMinimumWatchVersion = platform::registry::kZRVersion4_0;

// The wrist device's settings service answers over the set-up channel; its cloud account is
// the primary one.
void installWatchAccountsTransport() {
  namespace pa = platform::accounts;
  namespace channel = platform::setupchannel;
  // Registers how account questions reach the watch. The reply is rebuilt as the dictionary that
  // fetchWatchAccountStatus reads, so the keys used here and there must stay the same.
  pa::ZSSManager::setAccountsInfoTransport([](pa::ZSSAccountsInfoHandler answer) {
    channel::SetupChannelClient::shared().requestAnswer(
        channel::SetupChannel::kAccountsInfo, channel::AccountsInfoRecord{}, [answer](const platform::Result<platform::Data>& data) {
          // A failed request and a reply that cannot be decoded both end as an empty optional, and
          // so as the same "no answer" error.
          auto decoded = data.ok() ? channel::decodeAccountsInfoRecord(*data) : std::nullopt;
          if (!decoded) {
            answer(std::nullopt, platform::Error::withDescription(pa::kZSSErrorDomain, pa::kZSSErrorNoAnswer,
                                                                  "The wrist device did not answer."));
            return;
          }
          platform::Array accounts;
          for (const auto& entry : decoded->accounts) {
            // The channel record carries no primary mark; it is derived from the account type. An
            // entry of another type is listed too, but never as primary.
            platform::Dictionary account{{pa::kZSSAccountTypeKey, Value(entry.accountType)},
                                         {pa::kZSSAccountUsernameKey, Value(entry.username)},
                                         {pa::kZSSAccountIsPrimaryNimbraAccountKey,
                                          Value(entry.accountType == pa::ACAccountTypeIdentifierOrvekAccount)}};
            // An unknown state leaves the key out instead of writing false, so the dictionary
            // keeps "not told" apart from "not authenticated".
            if (entry.authenticated) account.set(pa::kZSSAccountIsAuthenticatedKey, Value(*entry.authenticated));
            accounts.push_back(Value(std::move(account)));
          }
          answer(platform::Dictionary{{pa::kZSSAccountsKey, Value(std::move(accounts))}}, std::nullopt);
        });
  });
}

}  // namespace

// ---- the set-up screen

FWFriendsSetupLayout FWFriendsSetupLayoutForScreenHeight(double height) {
  // Only a height of exactly 667 takes the middle row; 667.5 already takes the last. The values
  // are positional, so a new field in the layout type must be added at the same place in all three
  // rows.
  if (height < 667) return {114, 128.25, 152.25, 33, 28, 14, 20, 24};
  if (height == 667) return {153.5, 171, 203, 48, 32, 27, 36, 25};
  return {171, 171, 203, 48, 32, 37, 36, 25};
}

namespace {
// Chosen when the first set-up screen is made and kept for the process's life.
const FWFriendsSetupLayout& processLayout() {
  static const FWFriendsSetupLayout layout = FWFriendsSetupLayoutForScreenHeight(ui::UIScreen::mainScreen().bounds().height());
  return layout;
}
}  // namespace

void FWFriendsSetupButton::setHighlighted(bool highlighted) {
  UIButton::setHighlighted(highlighted);
  if (highlighted) {
    // Pressing dims at once, without animation; only the release below fades.
    setAlpha(0.7);
    return;
  }
  std::weak_ptr<ui::UIView> weak = weak_from_this();
  // Starting from the current state lets a release during a running fade go on from the alpha on
  // screen. The weak reference keeps the animation from holding a button whose page is gone.
  ui::UIView::animateWithDuration(0.2, 0, ui::UIViewAnimationOptionBeginFromCurrentState, [weak] {
    if (auto self = weak.lock()) self->setAlpha(1);
  });
}

// The layout is copied from the one shared by the process, so a set-up screen made later uses the
// same measures as the first.
FWFriendsSetupViewController::FWFriendsSetupViewController() : layout_(processLayout()) { setTitle("Sharing Setup"); }

// Builds the views once. The frames given here are only starting values that viewDidLayoutSubviews
// replaces; the phase is applied last because setPhase writes to the labels and the button made
// above it.
void FWFriendsSetupViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  if (auto nav = navigationController()) nav->setNavigationBarHidden(true, false);
  view()->setBackgroundColor(ui::UIColor::blackColor());
  view()->setAccessibilityIdentifier("sharing.setup");
  const double width = view()->bounds().width();
  // The clip is decoration: a build without it shows the page without it.
  if (auto bundle = platform::bundle::Bundle::mainBundle()) {
    // An empty clipPath_ is the sign for "no clip" in the test below, and clip_ then stays null;
    // later steps test clip_ before they use it.
    if (auto path = bundle->pathForResource("CTS", "m4v")) clipPath_ = path->string();
  }
  if (clipPath_.empty()) {
    setupSharingLog().log("The set-up clip is not in the bundle; the page shows without it");
  } else {
    auto player = std::make_shared<ui::AVQueuePlayer>();
    player->insertItem(ui::AVPlayerItem::playerItemWithAsset(ui::AVAsset::assetWithURL(clipPath_)), nullptr);
    // Played once: it stops on its last still and nothing rewinds it.
    player->actionAtItemEnd = ui::AVPlayerActionAtItemEnd::Pause;
    clip_ = std::make_shared<ui::AVPlayerView>();
    clip_->setPlayer(std::move(player));
    view()->addSubview(clip_);
  }
  title_ = setupLabel("SHARING_SETUP_TITLE", 26);
  title_->setFrame({16, 240, width - 32, 34});
  view()->addSubview(title_);
  current_ = setupLabel("", 16);
  current_->setFrame({27, 284, width - 54, 90});
  view()->addSubview(current_);
  next_ = setupLabel("", 16);
  // Two labels share one place: current_ is the text on screen and next_ the text to come.
  // setPhase cross-fades them and swaps the pointers, so next_ is not added to the view here.
  next_->setFrame(current_->frame());
  button_ = std::make_shared<FWFriendsSetupButton>();
  button_->setBackgroundColor(ui::UIColor::colorWithRGBA(0.62, 0.98, 0.0, 1));
  button_->layer().cornerRadius = 9;
  button_->setFrame({27, 390, width - 54, 48});
  std::weak_ptr<FWFriendsSetupViewController> weak = FWWeakSelf(this);
  button_->addTarget(nullptr, [weak](ui::UIControl&) {
    // The strong reference taken here matters: finishing set-up makes the navigation controller
    // drop this screen while nextButtonTapped is still running, and self keeps it alive until the
    // call returns.
    if (auto self = weak.lock()) self->nextButtonTapped();
  }, ui::UIControlEventTouchUpInside);
  view()->addSubview(button_);
  terms_ = setupLabel("SHARING_SETUP_TERMS_AND_CONDITIONS_DISCLAIMER", 12, ui::UIColor::systemGrayColor());
  terms_->setFrame({12, view()->bounds().height() - 110, width - 24, 40});
  view()->addSubview(terms_);
  link_ = setupLabel("SHARING_SETUP_TERMS_AND_CONDITIONS_LINK", 12);
  link_->setFrame({12, view()->bounds().height() - 70, width - 24, 20});
  // Labels ignore touches by default, so without this the tap recognizer would never fire.
  link_->setUserInteractionEnabled(true);
  link_->addGestureRecognizer(std::make_shared<ui::UITapGestureRecognizer>([weak](ui::UIGestureRecognizer&) {
    if (auto self = weak.lock()) self->termsLinkTapped();
  }));
  view()->addSubview(link_);
  // A phase set before the view was loaded was only stored; this call shows it, without animation
  // as there is nothing to fade from.
  setPhase(phase_, false);
}

void FWFriendsSetupViewController::termsLinkTapped() { FWPresentFriendsSetupTermsAndConditions(*this); }

void FWFriendsSetupViewController::viewDidAppear(bool animated) {
  UIViewController::viewDidAppear(animated);
  // Without a clip the audio session is left alone. With one, the ambient category is set before
  // play, so that the clip does not interrupt other apps' audio.
  if (!clip_) return;
  (void)ui::AVAudioSession::sharedInstance().setCategory(ui::AVAudioSessionCategoryAmbient);
  clip_->player()->play();
  playing_ = true;
}

// The clip on top, the title and the description below it by the layout's leadings, the
// disclaimer and its link above the tab bar, and the button between the description and
// the disclaimer. Baselines are placed with the labels' font metrics.
void FWFriendsSetupViewController::viewDidLayoutSubviews() {
  UIViewController::viewDidLayoutSubviews();
  // Nothing is placed until viewDidLoad has made the labels.
  if (!title_) return;
  const ui::CGRect bounds = view()->bounds();
  const double w = bounds.width(), midX = bounds.midX();
  const double unlimited = std::numeric_limits<double>::max();
  // Rounds to whole device pixels so that edges stay sharp: at scale 2, 100.3 becomes round(200.6)
  // / 2 = 100.5. A scale of zero would divide by zero, so the value is then passed through.
  const auto snap = [](double v) {
    const double scale = ui::UIScreen::mainScreen().scale();
    return scale > 0 ? std::round(v * scale) / scale : v;
  };
  // The lower edge of the usable area: the top of the tab bar, or the view's own bottom when there
  // is no tab bar or it lies further down.
  double tabTop = bounds.height();
  if (auto* tabs = navigationController() ? navigationController()->tabBarController() : tabBarController())
    tabTop = std::min(tabTop, tabs->tabBar().frame().minY());
  // Computed even when there is no clip, because the title hangs from its lower edge; the text
  // thus sits at the same height with and without the clip.
  const ui::CGRect clipFrame{snap(midX - layout_.clipWidth / 2), snap(layout_.clipCenterY - layout_.clipHeight / 2), layout_.clipWidth,
                             layout_.clipHeight};
  if (clip_) clip_->setFrame(clipFrame);
  // Title: its first baseline the title leading below the clip.
  const double titleBaseline = clipFrame.maxY() + layout_.titleLeading;
  const double titleHeight = title_->sizeThatFits({w, unlimited}).height;
  // A label's first baseline lies one ascender below its top, so the ascender is taken off: for a
  // baseline at 300 and an ascender of 24 the top is 276.
  title_->setFrame({0, snap(titleBaseline - title_->font().ascender()), w, titleHeight});
  const double b = layout_.nextButtonLeading;
  // The link: its left edge at half the inset (the right in right-to-left), its baseline 14
  // above the tab bar; the disclaimer's last baseline 16 above that.
  const double textWidth = w - layout_.termsHorizontalInset;
  const ui::CGSize linkSize = link_->sizeThatFits({textWidth, unlimited});
  const double linkBaseline = tabTop - 14;
  double linkX = layout_.termsHorizontalInset / 2;
  if (view()->effectiveUserInterfaceLayoutDirection() == ui::UIUserInterfaceLayoutDirection::RightToLeft)
    linkX = w - linkX - linkSize.width;
  link_->setFrame({snap(linkX), snap(linkBaseline - link_->font().ascender()), linkSize.width, linkSize.height});
  const double termsHeight = terms_->sizeThatFits({textWidth, unlimited}).height;
  // Works back from the wanted baseline to the top. The descender is a negative number: with the
  // link's baseline at 600, a height of 30 and a descender of -3, the top is 600 - 16 - 30 + 3 =
  // 557, the bottom 587 and the last baseline 584.
  terms_->setFrame({snap(midX - textWidth / 2), snap(linkBaseline - 16 - termsHeight - terms_->font().descender()), textWidth, termsHeight});
  // The descriptions stop where the button and the terms still fit.
  const double limitY = tabTop - (b + linkSize.height + termsHeight + 49);
  double lastBaseline = 0;
  // Both labels are placed, the hidden one too, so a cross-fade happens on the spot. The button
  // then follows the lower of the two last baselines, capped at limitY.
  for (const auto& l : {current_, next_}) {
    const double top = titleBaseline + layout_.descriptionLeading - l->font().ascender();
    const double width = w - 2 * layout_.descriptionHorizontalInset;
    // A long text is cut to the room left above limitY, and the outer max keeps the height from
    // going negative when the top already lies below that line.
    const double height = std::max(0.0, std::min(l->sizeThatFits({width, unlimited}).height, limitY - top));
    l->setFrame({snap(midX - width / 2), snap(top), width, height});
    lastBaseline = std::min(std::max(lastBaseline, l->frame().maxY() + l->font().descender()), limitY);
  }
  // The button b below the description, or centred between it and the disclaimer when
  // that is higher.
  double centerY = lastBaseline + b + 24.5;
  // For example, with the last baseline at 400, b at 20 and the disclaimer's top at 470, the
  // centre would be 444.5; the midpoint 435 is higher, so the button moves up to it.
  const double midpoint = (lastBaseline + terms_->frame().minY()) / 2;
  if (centerY > midpoint) centerY = midpoint;
  // 173 by 49 is the button's fixed size; the 24.5 used here and above is half its height, so the
  // three numbers must change together.
  button_->setFrame({snap(midX - 173.0 / 2), snap(centerY - 24.5), 173, 49});
}

// Shows a phase by filling the hidden label, fading it in over the old one and swapping the two.
// Before the view is loaded only the number is stored, and viewDidLoad calls again.
void FWFriendsSetupViewController::setPhase(long phase, bool animated) {
  phase_ = phase;
  if (!isViewLoaded()) return;
  std::string description, buttonTitle;
  switch (phase) {
    case Introduction:
      description = "SHARING_SETUP_PRIMARY_DESCRIPTION", buttonTitle = "SHARING_SETUP_PRIMARY_BUTTON_TITLE";
      break;
    case SignIn: {
      buttonTitle = "SHARING_SETUP_STRATIL_BUTTON_TITLE";
      std::optional<std::string> user;
      if (!isManagedOrvekId(&user)) {
        description = "SHARING_SETUP_STRATIL_DESCRIPTION";
      } else if (user && !user->empty()) {
        std::string restricted = text("SHARING_SETUP_STRATIL_DESCRIPTION_RESTRICTED");
        if (auto at = restricted.find("%@"); at != std::string::npos) restricted.replace(at, 2, *user);
        // The name has to be put into the text, so the label is filled directly. The description
        // key stays empty, which makes the general assignment after the switch leave this text
        // alone.
        next_->setText(restricted);
      } else {
        description = "SHARING_SETUP_STRATIL_DESCRIPTION_RESTRICTED_NO_USERNAME";
      }
      break;
    }
    case UpgradeWatch:
      description = "SHARING_SETUP_UPGRADE_WATCH_DESCRIPTION", buttonTitle = "SHARING_SETUP_UPGRADE_WATCH_BUTTON_TITLE";
      break;
    default:
      break;
  }
  if (!description.empty()) next_->setText(text(description));
  // The incoming label starts invisible and goes below the current one, which fades out above it.
  next_->setAlpha(0);
  view()->insertSubviewBelow(next_, current_.get());
  button_->setTitle(text(buttonTitle), ui::UIControlStateNormal);
  button_->setAccessibilityLabel(text(buttonTitle));
  auto fade = [this] {
    next_->setAlpha(1);
    current_->setAlpha(0);
  };
  // Runs after the fade: the pointers change roles, so current_ is again the visible label, and
  // the one just faded out leaves the view. Doing this before the fade would animate the wrong
  // labels.
  auto swap = [this](bool) {
    std::swap(current_, next_);
    next_->removeFromSuperview();
  };
  if (animated) {
    ui::UIView::animateWithDuration(0.35, fade, swap);
  } else {
    // Without animation the same two steps run directly, in the same order, so both ways end in
    // the same state.
    fade();
    swap(true);
  }
}

// A cloud account its organisation manages cannot share: the sign-in page says so.
bool FWFriendsSetupViewController::isManagedOrvekId(std::optional<std::string>* username) const {
  auto store = platform::accounts::ACAccountStore::make();
  auto account = store ? store->oa_primaryOrvekAccount() : nullptr;
  // No primary account counts as not managed, which leads to the ordinary sign-in text. The
  // username is written only when the answer is true, so the caller must test the result before it
  // reads the name.
  if (!account || !account->managed) return false;
  setupSharingLog().log("Orvek ID is a managed account, reverting to unsigned-in behavior");
  if (username) *username = account->username;
  return true;
}

void FWFriendsSetupViewController::nextButtonTapped() {
  // The delegate hears of the finished phase first. For the introduction it saves the set-up flag
  // here, before it is asked below whether sign-in is still needed.
  if (auto d = delegate_.lock()) d->friendsSetupViewControllerDidCompletePhase(*this, phase_);
  // The delegate may have moved the page on.
  if (phase_ != Introduction) return;
  auto d = delegate_.lock();
  if (!d) return;
  if (d->friendsSetupViewControllerShouldTransitionToStratilSignInPhase(*this)) {
    setPhase(SignIn, true);
  } else {
    // Must remain the last step, since the delegate takes this screen off the stack and lets go of
    // it.
    d->friendsSetupViewControllerDidCompleteSetup(*this);
  }
}

std::vector<std::string> FWFriendsSetupViewController::description() const {
  // Before the view is loaded there are no labels or button to read, so only the phase number is
  // given.
  if (!title_) return {"phase " + std::to_string(phase_)};
  return {"phase " + std::to_string(phase_), title_->text(), current_->text(), "button " + button_->titleForState(ui::UIControlStateNormal).value_or(""),
          std::string(playing_ ? "clip playing" : "no clip")};
}

// ---- the full terms

void FWPresentFriendsSetupTermsAndConditions(ui::UIViewController& presenting) {
  // Wrapped in its own navigation controller so that there is a bar to carry the Done button.
  auto nav = std::make_shared<ui::UINavigationController>(std::make_shared<FWFriendsSetupTermsAndConditionsViewController>());
  nav->modalPresentationStyle = ui::UIModalPresentationStyle::Popover;
  presenting.presentViewController(nav, true);
}

// Puts the title, icon and text into a scroll view, as the full text may be longer than the
// screen. Positions are left to viewWillLayoutSubviews, where the width is known.
void FWFriendsSetupTermsAndConditionsViewController::loadView() {
  UIViewController::loadView();
  scroll_ = std::make_shared<ui::UIScrollView>();
  scroll_->setBackgroundColor(ui::UIColor::blackColor());
  scroll_->indicatorStyle = ui::UIScrollViewIndicatorStyle::White;
  view()->addSubview(scroll_);
  title_ = std::make_shared<ui::UILabel>();
  title_->setText(text("SHARING_SETUP_ABOUT_TITLE"));
  title_->setNumberOfLines(0);
  title_->setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Title2));
  title_->setTextColor(ui::UIColor::whiteColor());
  // Without the icon among the app's images the page goes on without it.
  icon_ = std::make_shared<ui::UIImageView>(ui::UIImage::imageNamed("sharing-icon"));
  icon_->setTintColor(ui::UIColor::whiteColor());
  text_ = std::make_shared<ui::UILabel>();
  text_->setText(text("SHARING_SETUP_FULL_DISCLAIMER"));
  text_->setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Callout));
  text_->setTextColor(ui::UIColor::whiteColor());
  text_->setNumberOfLines(0);
  for (const auto& v : std::vector<std::shared_ptr<ui::UIView>>{title_, icon_, text_}) scroll_->addSubview(v);
  std::weak_ptr<FWFriendsSetupTermsAndConditionsViewController> weak = FWWeakSelf(this);
  navigationItem().setLeftBarButtonItem(std::make_shared<ui::UIBarButtonItem>(ui::UIBarButtonSystemItem::Done, [weak](ui::UIBarButtonItem&) {
    if (auto self = weak.lock()) self->dismiss();
  }));
}

void FWFriendsSetupTermsAndConditionsViewController::viewWillLayoutSubviews() {
  UIViewController::viewWillLayoutSubviews();
  const double w = view()->bounds().width();
  const double unlimited = std::numeric_limits<double>::max();
  // A missing icon measures zero, so the title moves up instead of leaving a gap: its top is at 16
  // + 0 + 16 = 32, against 92 with an icon 60 high.
  const ui::CGSize iconSize = icon_->image() ? icon_->image()->size() : ui::CGSize{0, 0};
  const bool rightToLeft = view()->effectiveUserInterfaceLayoutDirection() == ui::UIUserInterfaceLayoutDirection::RightToLeft;
  icon_->setFrame({rightToLeft ? w - iconSize.width - 10 : 10, 16, iconSize.width, iconSize.height});
  const double titleHeight = title_->sizeThatFits({w - 32, unlimited}).height;
  title_->setFrame({16, 16 + iconSize.height + 16, w - 32, titleHeight});
  const double textHeight = text_->sizeThatFits({w - 32, unlimited}).height;
  text_->setFrame({16, title_->frame().maxY() + 16, w - 32, textHeight});
  scroll_->setFrame(view()->bounds());
  // The height ends 16 below the text, so that it can be scrolled fully into view with the same
  // margin as at the sides.
  scroll_->setContentSize({w, text_->frame().maxY() + 16});
}

void FWFriendsSetupTermsAndConditionsViewController::dismiss() {
  if (auto nav = navigationController()) {
    // The wrapping navigation controller is what was presented, so its presenter is asked to
    // dismiss it; this page itself was not presented.
    if (auto* presenting = nav->presentingViewController()) presenting->dismissViewControllerAnimated(true);
  }
}

std::vector<std::string> FWFriendsSetupTermsAndConditionsViewController::description() const {
  if (!title_) return {"terms: not loaded"};
  return {title_->text(), text_->text(), std::string(icon_->image() ? "icon" : "no icon")};
}

// ---- where the answers come from

void FWPairedWatchMeetsMinimumVersion(std::function<void(std::optional<bool>)> answer) {
  // The registry is asked over the bus: never on the main queue.
  platform::dispatch::Queue::global(platform::dispatch::QoS::Utility)->async([answer] {
    // This call may wait on the bus. The answer is given on this background queue, and
    // checkMinimumVersion moves it to the main one before it touches any state.
    auto device = platform::registry::ZRPairedDeviceRegistry::sharedInstance()->getActivePairedDevice();
    if (!device.ok()) {
      setupSharingLog().error("The paired watch's version cannot be read: %{public}@", device.error().description());
      answer(std::nullopt);
      return;
    }
    // No active watch tells nothing of a watch's version: the cached answer stands.
    if (!*device) {
      answer(std::nullopt);
      return;
    }
    const auto version = platform::registry::ZRBrelixVersionForRemoteDevice(**device);
    // Only this path gives a definite yes or no. The empty answers above make the caller keep the
    // version flag it has, so a passing registry failure does not bring up the upgrade page.
    answer(platform::registry::ZRVersionIsGreaterThanOrEqual(version, kSharingMinimumWatchVersion));
  });
}

FWSharingAccountSources FWDefaultSharingAccountSources(std::shared_ptr<ASFriendListSectionManager> manager) {
  FWSharingAccountSources s;
  // The sources are stored in the navigation controller and hold the manager weakly, so they do
  // not extend its life. Once it is gone a phone question gets no answer, and the phone flag stays
  // as it was.
  std::weak_ptr<ASFriendListSectionManager> weak = manager;
  s.phoneAccount = [weak](FWSharingAccountSources::PhoneAnswer answer) {
    auto m = weak.lock();
    if (!m) return;
    m->client()->fetchAccountStatus(std::move(answer));
  };
  // The transport must be in place before the first watch question, so it is installed while the
  // sources are being made.
  installWatchAccountsTransport();
  s.watchAccounts = [](FWSharingAccountSources::WatchAnswer answer) {
    // One manager for the process, made at the first question; being static, it outlives the
    // request it is working on.
    static auto zss = std::make_shared<platform::accounts::ZSSManager>();
    zss->getAccountsInfo([answer](const std::optional<platform::Dictionary>& reply, const std::optional<platform::Error>& error) {
      answer(reply, error);
    });
  };
  s.watchMeetsMinimumVersion = FWPairedWatchMeetsMinimumVersion;
  s.now = nowSeconds;
  s.afterOnMain = [](double seconds, std::function<void()> block) { platform::dispatch::Queue::main()->after(seconds, std::move(block)); };
  return s;
}

// ---- the tab's root

FWActivitySharingNavigationController::FWActivitySharingNavigationController(std::shared_ptr<FWFriendListViewController> list,
                                                                             std::shared_ptr<ASFriendListSectionManager> manager,
                                                                             FWSharingAccountSources sources)
    : UINavigationController(list), list_(std::move(list)), manager_(std::move(manager)), sources_(std::move(sources)) {
  // The base class is built before the members, so it has taken its copy of list before the move
  // into list_ empties the parameter.
  tabBarItem().setTitle("Sharing");
  navigationBar().barStyle = ui::UIBarStyle::BlackTranslucent;
}

FWActivitySharingNavigationController::~FWActivitySharingNavigationController() {
  // Ends the registrations made by observe. A handler already queued finds its weak reference
  // empty and does nothing.
  for (auto t : tokens_) platform::notify::cancel(t);
}

bool FWActivitySharingNavigationController::activitySharingIsSetup() {
  (void)UserDefaults::shared().synchronize(kASDomain);
  // Read from the defaults on each call and not kept in a member, so a change made elsewhere
  // counts at the next decide.
  const bool value = UserDefaults::shared().getAppBooleanValue(kASActivitySharingIsSetupUserDefaultsKey, kASDomain);
  setupSharingLog().log("Checking defaults for fitness friends setup: %zd", static_cast<long>(value));
  return value;
}

void FWActivitySharingNavigationController::setActivitySharingIsSetup(bool value) {
  setupSharingLog().log("Setting defaults for fitness friends setup: %zd", static_cast<long>(value));
  // If the save fails, the next decide still reads the old value; for a first set-up that means
  // the introduction is shown again.
  if (auto s = UserDefaults::shared().setAppValue(kASActivitySharingIsSetupUserDefaultsKey, Value(value), kASDomain); !s.ok())
    setupSharingLog().error("The sharing set-up flag was not saved: %{public}@", s.error().description());
  (void)UserDefaults::shared().synchronize(kASDomain);
}

void FWActivitySharingNavigationController::setPhoneActive(bool value) {
  // The three setters write to the defaults only on a real change. They do not choose a page
  // themselves: the caller sets the flags it needs and then calls decide once.
  if (value == phoneActive_) return;
  phoneActive_ = value;
  writeFlag(kFWPhoneHasStratilAccountKey, value);
}

void FWActivitySharingNavigationController::setWatchExists(bool value) {
  if (value == watchExists_) return;
  watchExists_ = value;
  writeFlag(kFWWatchHasStratilAccountKey, value);
}

void FWActivitySharingNavigationController::setWatchAssumed(bool value) {
  // Setting the same value again returns before the timestamp is written, so repeating an
  // assumption does not prolong it.
  if (value == watchAssumed_) return;
  watchAssumed_ = value;
  writeFlag(kFWWatchAssumedToHaveStratilAccountKey, value);
  if (auto s = UserDefaults::shared().setAppValue(kFWWatchAssumedToHaveStratilAccountTimestampKey, Value(sources_.now()),
                                                  kFitnessDefaultsDomain);
      !s.ok())
    setupSharingLog().error("The parity assumption's time was not saved: %{public}@", s.error().description());
  // Scheduled for false too. That outdates a timer left from an earlier assumption, and when the
  // time is up the watch is asked for its real state.
  scheduleAssumptionEnd(kFWParityAssumptionSeconds);
}

void FWActivitySharingNavigationController::assumptionExpired() {
  // Read through the freshness test, so an assumption whose time has run out comes back as false
  // even though its stored flag is still true.
  const bool cached = cachedAssumption(sources_.now());
  setupSharingLog().log("No longer assuming parity between phone and watch, resetting assumption to value from cache: %d",
                   static_cast<int>(cached));
  // The defaults follow, so a relaunch starts from the same flags; then the wrist device's
  // own answer replaces what was assumed for it.
  if (watchAssumed_ != cached) {
    watchAssumed_ = cached;
    writeFlag(kFWWatchAssumedToHaveStratilAccountKey, cached);
  }
  // The page is decided at once from the flags at hand; the watch's answer arrives later and
  // decides again if it differs.
  decide();
  fetchWatchAccountStatus();
}

bool FWActivitySharingNavigationController::stratilAccountsAreActive() const {
  setupSharingLog().log("Deriving account status from: [phone=%d], [watch=%d], [watch(assumed)=%d]", static_cast<int>(phoneActive_),
                   static_cast<int>(watchExists_), static_cast<int>(watchAssumed_));
  // The phone is always required; the watch counts when its account was seen or is assumed. Phone
  // 1, watch 0, assumed 1 is active; phone 0 is inactive whatever the other two say.
  return phoneActive_ && (watchExists_ || watchAssumed_);
}

// Brings the tab up in a fixed order: flags from the cache, a first page from those flags, the
// observers, then fresh questions. The first page thus waits for no answer, and a change announced
// while the questions are under way is not missed.
void FWActivitySharingNavigationController::start() {
  phoneActive_ = readFlag(kFWPhoneHasStratilAccountKey);
  watchExists_ = readFlag(kFWWatchHasStratilAccountKey);
  watchAssumed_ = cachedAssumption(sources_.now());
  setupSharingLog().log("Initializing account status from cache: [phone=%d], [watch=%d], [watch(assumed)=%d]",
                   static_cast<int>(phoneActive_), static_cast<int>(watchExists_), static_cast<int>(watchAssumed_));
  if (watchAssumed_) {
    // The cached assumption still ends when its time is up.
    bool valid = false;
    const double at =
        UserDefaults::shared().getAppDoubleValue(kFWWatchAssumedToHaveStratilAccountTimestampKey, kFitnessDefaultsDomain, &valid);
    // Only the rest of the time is waited for: an assumption made 100 seconds before launch ends
    // 100 seconds earlier than a new one would.
    scheduleAssumptionEnd(kFWParityAssumptionSeconds - (sources_.now() - at));
  }
  // The watch's version comes before the set-up flag: too old a version with an empty friend list
  // leads to the upgrade page even if set-up was finished earlier.
  if (!watchIsMinimumVersion_ && manager_->friends().empty()) {
    showSetup(FWFriendsSetupViewController::UpgradeWatch, false);
  } else if (activitySharingIsSetup()) {
    decide();
  } else {
    showSetup(FWFriendsSetupViewController::Introduction, false);
  }
  observe(kASStratilAccountStatusChangedNotificationKey, "Received phone status changed notification",
          &FWActivitySharingNavigationController::phoneAccountStatusChanged);
  setupSharingLog().log("Registered a callback for Stratil address changed notifications");
  observe(kASGatewayStatusChangedNotificationKey, "Received Watch pairing changed notification",
          &FWActivitySharingNavigationController::gatewayStatusChanged);
  // The registry announces each change of its devices, an updated wrist device's version among them.
  observe(platform::registry::ZRDevicesUpdateCounterNotifyNotification, "Received paired devices changed notification",
          &FWActivitySharingNavigationController::gatewayStatusChanged);
  setupSharingLog().log("Registered a callback for Watch pairing changed notifications");
  checkMinimumVersion(true);
  fetchPhoneAccountStatus();
  fetchWatchAccountStatus();
}

void FWActivitySharingNavigationController::observe(const char* name, const char* logged,
                                                    void (FWActivitySharingNavigationController::*handler)()) {
  std::weak_ptr<FWActivitySharingNavigationController> weak = FWWeakSelf(this);
  // Handlers are delivered on the main queue, where the flags live, so they need no locks.
  auto r = platform::notify::registerDispatch(name, platform::dispatch::Queue::main(), [weak, logged, handler](platform::notify::Token) {
    auto self = weak.lock();
    if (!self) return;
    setupSharingLog().log(logged);
    ((*self).*handler)();
  });
  // A failed registration leaves no token to cancel. The tab then works without that notification
  // and learns of changes from its other questions.
  if (r.ok()) tokens_.push_back(r.token);
}

void FWActivitySharingNavigationController::scheduleAssumptionEnd(double delay) {
  // A block handed to afterOnMain is not taken back; it is outdated by number instead. If timers 1
  // and 2 are both pending, the first wakes, finds the counter at 2 and does nothing.
  const auto generation = ++assumptionGeneration_;
  std::weak_ptr<FWActivitySharingNavigationController> weak = FWWeakSelf(this);
  sources_.afterOnMain(delay, [weak, generation] {
    auto self = weak.lock();
    // A renewed assumption runs to its own end.
    if (self && generation == self->assumptionGeneration_) self->assumptionExpired();
  });
}

void FWActivitySharingNavigationController::phoneAccountStatusChanged() { fetchPhoneAccountStatus(); }

// A pairing change leads only to a version check; the page moves if that check gives a different
// result.
void FWActivitySharingNavigationController::gatewayStatusChanged() { checkMinimumVersion(true); }

void FWActivitySharingNavigationController::friendListChanged() {
  // Friends make the tab eligible whatever the watch's version: only then does the list
  // change the page.
  if (!watchIsMinimumVersion_) decide();
}

void FWActivitySharingNavigationController::checkMinimumVersion(bool decideWhenChanged) {
  std::weak_ptr<FWActivitySharingNavigationController> weak = FWWeakSelf(this);
  sources_.watchMeetsMinimumVersion([weak, decideWhenChanged](std::optional<bool> meets) {
    platform::dispatch::Queue::main()->async([weak, meets, decideWhenChanged] {
      auto self = weak.lock();
      // An empty answer means the version could not be told and leaves the flag alone. An
      // unchanged one is dropped as well, so repeated notifications do not rebuild the page.
      if (!self || !meets || *meets == self->watchIsMinimumVersion_) return;
      self->watchIsMinimumVersion_ = *meets;
      if (decideWhenChanged) self->decide();
    });
  });
}

void FWActivitySharingNavigationController::fetchPhoneAccountStatus() {
  setupSharingLog().log("Asking for phone account");
  // Questions are numbered because several may be under way at once. If 3 and 4 are out and 4 is
  // answered first, phoneHandled_ becomes 4 and the late answer 3 is dropped; in the usual order
  // both are taken.
  const auto asked = ++phoneAsked_;
  std::weak_ptr<FWActivitySharingNavigationController> weak = FWWeakSelf(this);
  sources_.phoneAccount([weak, asked](platform::Result<bool> status) {
    // A failure changes nothing: the last known state stands, and the question's number is not
    // marked as handled.
    if (!status.ok()) {
      setupSharingLog().error("Failed to fetch phone account info with error: %{public}@", status.error().description());
      return;
    }
    const bool active = *status;
    platform::dispatch::Queue::main()->async([weak, asked, active] {
      setupSharingLog().log("Successfully fetched phone account info from healthstore: %d", static_cast<int>(active));
      auto self = weak.lock();
      if (!self) return;
      // Answers may pass each other; the state follows the latest question answered.
      if (asked < self->phoneHandled_) {
        setupSharingLog().log("An older phone account answer came after a newer one; it is dropped");
        return;
      }
      self->phoneHandled_ = asked;
      // The first answer after launch only corrects the cached phone flag. The watch's flags
      // follow the phone only from the second answer on, when a real change during this run can be
      // told from an outdated cache.
      if (self->lastPhoneFetch_) {
        if (!self->phoneActive_ && active) {
          setupSharingLog().log("Phone status is transitioning to active");
          // A phone that has just signed in is taken to speak for the watch as well, so sharing
          // becomes active without waiting for it. The assumption ends by its timer, and the watch
          // is then asked.
          self->setWatchAssumed(true);
          self->setWatchExists(true);
        } else if (self->phoneActive_ && !active) {
          setupSharingLog().log("Phone status is transitioning to inactive");
          self->setWatchAssumed(false);
          self->setWatchExists(false);
        }
      }
      if (active != self->phoneActive_) {
        // Comes after the transition tests, which compare the answer with the old phoneActive_;
        // set earlier, neither of them would ever match. By the time of decide all three flags are
        // up to date.
        self->setPhoneActive(active);
        self->decide();
      }
      self->lastPhoneFetch_ = self->sources_.now();
    });
  });
}

void FWActivitySharingNavigationController::fetchWatchAccountStatus() {
  // One watch question at a time. A second request is dropped, not queued, as the answer on its
  // way will serve it.
  if (watchFetchInProgress_) {
    setupSharingLog().log("ZSS fetch already in progress");
    return;
  }
  setupSharingLog().log("Asking ZSS for watch accounts");
  watchFetchInProgress_ = true;
  std::weak_ptr<FWActivitySharingNavigationController> weak = FWWeakSelf(this);
  sources_.watchAccounts([weak](std::optional<platform::Dictionary> info, std::optional<platform::Error> error) {
    platform::dispatch::Queue::main()->async([weak, info, error] {
      auto self = weak.lock();
      if (!self) return;
      // Cleared before the early returns below, so a failed or ignored answer does not block the
      // next question.
      self->watchFetchInProgress_ = false;
      // A failure is not read as "no account": the watch flag and the time of the last fetch stay
      // as they were.
      if (error || !info) {
        setupSharingLog().error("Failed to fetch watch accounts info with error: %{public}@",
                           error ? error->description() : std::string("no answer"));
        return;
      }
      setupSharingLog().log("Successfully fetched watch account info from ZSS");
      bool exists = false;
      const auto* accounts = info->find(platform::accounts::kZSSAccountsKey);
      const auto* list = accounts ? accounts->asArray() : nullptr;
      // A reply without a usable account list is treated as an empty list, so exists stays false.
      // Entries that are not dictionaries are skipped.
      for (const auto& entry : list ? *list : platform::Array{}) {
        const auto* account = entry.asDictionary();
        if (!account) continue;
        const bool authenticated = account->get(platform::accounts::kZSSAccountIsAuthenticatedKey).boolValue();
        const bool primary = account->get(platform::accounts::kZSSAccountIsPrimaryNimbraAccountKey).boolValue();
        setupSharingLog().log("ZSS found account: %@, primary=%d, authenticated=%d",
                         account->get(platform::accounts::kZSSAccountUsernameKey).stringValue(), static_cast<int>(primary),
                         static_cast<int>(authenticated));
        // One account must be both primary and authenticated; a primary account that is signed out
        // and another that is signed in do not add up to one.
        if (primary && authenticated) {
          exists = true;
          break;
        }
      }
      // While the assumption holds, the watch may not have caught up with the phone, so its answer
      // must not overrule it. The return also leaves lastWatchFetch_ alone, so this answer does
      // not count as a successful fetch.
      if (self->watchAssumed_) {
        setupSharingLog().log("Currently assuming parity between phone and watch, ignoring this result");
        return;
      }
      if (exists != self->watchExists_) {
        setupSharingLog().log("Watch Stratil status changed to %zd; handling.", static_cast<long>(exists));
        self->setWatchExists(exists);
        self->decide();
      }
      self->lastWatchFetch_ = self->sources_.now();
    });
  });
}

// Asks the watch again when the app comes to the front, and skips the question only if its account
// is known to exist and was confirmed recently. A missing account is asked about on each
// activation, so a sign-in on the watch is noticed soon.
void FWActivitySharingNavigationController::applicationDidBecomeActive() {
  if (watchExists_ && lastWatchFetch_) {
    const double since = sources_.now() - *lastWatchFetch_;
    setupSharingLog().log("Application active, time since last fetch of watch stratil status: %f", since);
    if (since > kFWWatchRefetchSeconds) fetchWatchAccountStatus();
  } else if (watchExists_) {
    setupSharingLog().log("Application active, watch stratil status has never been successfully fetched");
    fetchWatchAccountStatus();
  } else {
    setupSharingLog().log("Application active, watch stratil status is inactive");
    fetchWatchAccountStatus();
  }
}

bool FWActivitySharingNavigationController::isSetupViewControllerVisible() const {
  // A set-up screen that is held but not on the stack does not count, so the stack itself is
  // searched.
  if (!setup_) return false;
  for (const auto& vc : viewControllers())
    if (vc == setup_) return true;
  return false;
}

// The one place that turns flags into a page. The version comes first, then the set-up flag, then
// the accounts. Where no branch matches, as with active accounts, finished set-up and the list
// showing, the page stays as it is.
void FWActivitySharingNavigationController::decide() {
  // Used to animate only changes that can be seen; a tab in the background switches directly.
  const bool visible = isViewLoaded() && view()->window() != nullptr;
  const bool active = stratilAccountsAreActive();
  setupSharingLog().log("Handling account status change (view currently visible: %d)", static_cast<int>(visible));
  bool anyFriends = false;
  // Only a friend with no invitation pending in either direction counts, so open invitations alone
  // do not lift the version requirement.
  for (const auto& f : manager_->friends()) anyFriends = anyFriends || (!f.invitedMe && !f.invitedByMe);
  const bool eligible = watchIsMinimumVersion_ || anyFriends;
  const bool shown = isSetupViewControllerVisible();
  if (!eligible) {
    setupSharingLog().log("Showing upgrade watch page.");
    showSetup(FWFriendsSetupViewController::UpgradeWatch, visible);
    return;
  }
  const bool setUp = activitySharingIsSetup();
  // A wrist device that became new enough leaves the upgrade page as if none were shown.
  const bool blocking = shown && setup_->phase() != FWFriendsSetupViewController::UpgradeWatch;
  // While set-up is unfinished, a set-up page that is already showing goes back to the
  // introduction, whether or not the accounts are active.
  if (shown && !setUp) {
    setupSharingLog().log("Showing introduction setup page.");
    showSetup(FWFriendsSetupViewController::Introduction, false);
  } else if (active && shown && setUp) {
    setupSharingLog().log("Hiding Nimbra signin page.");
    hideSetup(visible);
  } else if (active && !shown && !setUp) {
    setupSharingLog().log("Showing introduction setup page.");
    showSetup(FWFriendsSetupViewController::Introduction, false);
  } else if (!active && !blocking) {
    setupSharingLog().log("Showing Nimbra signin page.");
    showSetup(FWFriendsSetupViewController::SignIn, visible);
  }
}

void FWActivitySharingNavigationController::showSetup(long phase, bool animated) {
  // With a set-up page already on the stack only its phase changes. Going on would store that page
  // in displaced_, and hideSetup would later bring back set-up instead of the list.
  if (isSetupViewControllerVisible()) {
    setup_->setPhase(phase, false);
    return;
  }
  displaced_ = viewControllers();
  setup_ = std::make_shared<FWFriendsSetupViewController>();
  // The screen keeps its delegate weakly and this controller owns the screen, so the two do not
  // keep each other alive.
  setup_->setDelegate(std::static_pointer_cast<FWActivitySharingNavigationController>(FWWeakSelf(this).lock()));
  setup_->setPhase(phase, false);
  setViewControllers({setup_}, animated);
  setNavigationBarHidden(true, animated);
}

void FWActivitySharingNavigationController::hideSetup(bool animated) {
  if (!isSetupViewControllerVisible()) return;
  // Puts back what was on the stack before set-up, deeper pages included. If nothing was stored,
  // the friend list is the root to fall back on.
  auto restored = displaced_.empty() ? std::vector<std::shared_ptr<ui::UIViewController>>{list_} : displaced_;
  setViewControllers(restored, animated);
  setNavigationBarHidden(false, animated);
  displaced_.clear();
  // Clearing both means the next showSetup makes a new screen and stores the stack as it is then.
  setup_.reset();
}

bool FWActivitySharingNavigationController::friendsSetupViewControllerShouldTransitionToStratilSignInPhase(
    FWFriendsSetupViewController&) {
  // Asked when the introduction is finished: with active accounts set-up ends there, otherwise the
  // sign-in page follows.
  return !stratilAccountsAreActive();
}

void FWActivitySharingNavigationController::friendsSetupViewControllerDidCompletePhase(FWFriendsSetupViewController& sender,
                                                                                       long phase) {
  // A tap from a screen that has since been replaced is ignored, so it can neither save the flag
  // nor open settings.
  if (&sender != setup_.get()) return;
  auto open = [](const char* url) { ui::UIApplication::sharedApplication().openURL(url); };
  switch (phase) {
    case FWFriendsSetupViewController::Introduction:
      setActivitySharingIsSetup(true);
      break;
    case FWFriendsSetupViewController::SignIn:
      // The phone's account is dealt with first, and the watch's only once the phone has one. With
      // phone 0 and watch 0 the first tap opens the phone's settings, and a later one the
      // companion app.
      if (!phoneActive_) {
        open(kFWPhoneCloudSettingsURL);
      } else if (!watchExists_ && !watchAssumed_) {
        open(kFWCompanionLinkURL);
      }
      break;
    case FWFriendsSetupViewController::UpgradeWatch:
      open(kFWCompanionSoftwareUpdateURL);
      break;
    default:
      break;
  }
}

void FWActivitySharingNavigationController::friendsSetupViewControllerDidCompleteSetup(FWFriendsSetupViewController& sender) {
  if (&sender != setup_.get()) return;
  hideSetup(true);
}

std::string FWActivitySharingNavigationController::page() const {
  // Without a visible set-up screen the tab counts as showing the list, even if another page lies
  // on top of it.
  if (!isSetupViewControllerVisible()) return "list";
  switch (setup_->phase()) {
    case FWFriendsSetupViewController::Introduction:
      return "introduction";
    case FWFriendsSetupViewController::SignIn:
      return "sign-in";
    case FWFriendsSetupViewController::UpgradeWatch:
      return "upgrade";
    default:
      return "setup";
  }
}

std::vector<std::string> FWActivitySharingNavigationController::description() const {
  std::vector<std::string> out{"page " + page()};
  // The set-up screen's own lines follow the page name only while that screen is on the stack.
  if (isSetupViewControllerVisible())
    for (auto& l : setup_->description()) out.push_back(l);
  return out;
}

}  // namespace fitness
