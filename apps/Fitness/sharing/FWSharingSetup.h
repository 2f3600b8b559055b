// The sharing tab's root and its set-up pages. Sharing needs a wrist device new enough (or
// friends already set up), the introduction seen once, and the cloud account on both the
// phone and the wrist device; until then the set-up screen stands in place of the list.
//
// Contract:
// - The three account flags live in the app's standard defaults and are written only when
//   they change; the wrist device is taken to have the account for 600 seconds after the
//   phone's account came on (the wrist device learns of it later). When that time ends the
//   wrist device is asked again and the page decided again, so a stale assumption never
//   keeps the list open.
// - An answer that cannot be had (the wrist device, friend-sim or the registry not
//   answering) changes nothing: it is never taken as "no account" or "too old".
// - A phone answer older than one already handled is dropped.
// - All state is read and written on the main queue; the sources may answer anywhere.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Fitness/sharing/FWFriendScreens.h"
#include "platform/activitysharing/ASActivitySharing.h"
#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Media.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIScrollView.h"

namespace fitness {

inline constexpr const char* kFWPhoneHasStratilAccountKey = "FWActivitySharingPhoneHasStratilAccountDefaultsKey";
inline constexpr const char* kFWWatchHasStratilAccountKey = "FWActivitySharingWatchHasStratilAccountDefaultsKey";
inline constexpr const char* kFWWatchAssumedToHaveStratilAccountKey = "FWActivitySharingWatchAssumedToHaveStratilAccountDefaultsKey";
inline constexpr const char* kFWWatchAssumedToHaveStratilAccountTimestampKey =
    "FWActivitySharingWatchAssumedToHaveStratilAccountTimesampDefaultsKey";
inline constexpr const char* kASDomain = "com.orvek.activitysharing";
inline constexpr const char* kASActivitySharingIsSetupUserDefaultsKey = "ASActivitySharingIsSetup";
// Posted system-wide when the phone's cloud account for sharing changes.
inline constexpr const char* kASStratilAccountStatusChangedNotificationKey = platform::activitysharing::kASAccountStatusDidChangeNotification;
// Posted system-wide when the paired wrist device changes.
inline constexpr const char* kASGatewayStatusChangedNotificationKey = "com.orvek.activitysharing.gateway-changed";
inline constexpr double kFWParityAssumptionSeconds = 600;
inline constexpr double kFWWatchRefetchSeconds = 3600;

inline constexpr const char* kFWPhoneCloudSettingsURL = "prefs:root=MORVIN";
inline constexpr const char* kFWCompanionLinkURL = "vazuda:root=GENERAL_LINK&path=LINK_WITH_NIMBRA_LINK";
inline constexpr const char* kFWCompanionSoftwareUpdateURL = "vazuda:root=GENERAL_LINK&path=SOFTWARE_UPDATE_LINK";

class FWFriendsSetupViewController;

// The set-up screen's sizes, in points, chosen once per process from the main screen's
// height: below 667, 667, above 667.
struct FWFriendsSetupLayout {
  double clipCenterY, clipWidth, clipHeight;
  double titleLeading, descriptionLeading, descriptionHorizontalInset, nextButtonLeading;
  double termsHorizontalInset;
};
FWFriendsSetupLayout FWFriendsSetupLayoutForScreenHeight(double height);

// The set-up screen's button: dimmed while held, back to full opacity over 0.2 s when let go.
class FWFriendsSetupButton : public platform::ui::UIButton {
 public:
  FWFriendsSetupButton() : UIButton(platform::ui::UIButtonType::System) {}
  std::string className() const override { return "FWFriendsSetupButton"; }
  void setHighlighted(bool highlighted) override;
};

// The full sharing terms: a black scrolling page with the sharing icon, a title and the
// text, closed by its Done button.
class FWFriendsSetupTermsAndConditionsViewController : public platform::ui::UIViewController {
 public:
  void loadView() override;
  void viewWillLayoutSubviews() override;
  // The Done button's action.
  void dismiss();
  std::vector<std::string> description() const;

 private:
  std::shared_ptr<platform::ui::UIScrollView> scroll_;
  std::shared_ptr<platform::ui::UILabel> title_, text_;
  std::shared_ptr<platform::ui::UIImageView> icon_;
};
// The texts of the set-up pages and the terms by key; an unknown key has no text.
const std::string& FWSharingSetupText(const std::string& key);
// Presents a new terms page in a navigation controller of its own from `presenting`.
void FWPresentFriendsSetupTermsAndConditions(platform::ui::UIViewController& presenting);

class FWFriendsSetupViewControllerDelegate {
 public:
  virtual ~FWFriendsSetupViewControllerDelegate() = default;
  virtual bool friendsSetupViewControllerShouldTransitionToStratilSignInPhase(FWFriendsSetupViewController&) = 0;
  virtual void friendsSetupViewControllerDidCompletePhase(FWFriendsSetupViewController&, long phase) = 0;
  virtual void friendsSetupViewControllerDidCompleteSetup(FWFriendsSetupViewController&) = 0;
};

// One black page: the clip, a title, the phase's description and one button.
class FWFriendsSetupViewController : public platform::ui::UIViewController {
 public:
  enum Phase : long { Introduction = 0, SignIn = 1, UpgradeWatch = 2 };
  FWFriendsSetupViewController();
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewDidLayoutSubviews() override;
  void setPhase(long phase, bool animated);
  long phase() const { return phase_; }
  void setDelegate(std::weak_ptr<FWFriendsSetupViewControllerDelegate> d) { delegate_ = std::move(d); }
  // The button's action.
  void nextButtonTapped();
  bool isPlayingClip() const { return playing_; }
  // The terms link's tap action.
  void termsLinkTapped();
  // Whether the phone's cloud account is one an organisation manages; its user name then.
  bool isManagedOrvekId(std::optional<std::string>* username) const;
  const FWFriendsSetupLayout& layout() const { return layout_; }
  std::vector<std::string> description() const;

 private:
  FWFriendsSetupLayout layout_;
  long phase_ = Introduction;
  std::weak_ptr<FWFriendsSetupViewControllerDelegate> delegate_;
  std::shared_ptr<platform::ui::UILabel> title_, current_, next_, terms_, link_;
  std::shared_ptr<FWFriendsSetupButton> button_;
  std::string clipPath_;
  std::shared_ptr<platform::ui::AVPlayerView> clip_;
  bool playing_ = false;
};

// Where the tab's answers come from; the app's are FWDefaultSharingAccountSources().
struct FWSharingAccountSources {
  using PhoneAnswer = std::function<void(platform::Result<bool>)>;
  using WatchAnswer = std::function<void(std::optional<platform::Dictionary>, std::optional<platform::Error>)>;
  std::function<void(PhoneAnswer)> phoneAccount;
  std::function<void(WatchAnswer)> watchAccounts;
  // Whether the paired wrist device's software is new enough for sharing; none when the
  // registry cannot tell.
  std::function<void(std::function<void(std::optional<bool>)>)> watchMeetsMinimumVersion;
  std::function<double()> now;
  std::function<void(double seconds, std::function<void()>)> afterOnMain;
};
FWSharingAccountSources FWDefaultSharingAccountSources(std::shared_ptr<ASFriendListSectionManager> manager);
// Whether the registry's active wrist device runs a system that shares activity; none when
// there is no active device or its record cannot be read. Asked off the main queue; the
// answer comes on another queue.
void FWPairedWatchMeetsMinimumVersion(std::function<void(std::optional<bool>)> answer);

class FWActivitySharingNavigationController : public platform::ui::UINavigationController,
                                               public FWFriendsSetupViewControllerDelegate {
 public:
  FWActivitySharingNavigationController(std::shared_ptr<FWFriendListViewController> list,
                                        std::shared_ptr<ASFriendListSectionManager> manager, FWSharingAccountSources sources);
  ~FWActivitySharingNavigationController() override;
  // Shows the first page from the cached flags, then asks the phone and the wrist device.
  void start();
  // "introduction", "sign-in", "upgrade" or "list".
  std::string page() const;
  bool isSetupViewControllerVisible() const;
  std::shared_ptr<FWFriendsSetupViewController> setupViewController() const { return setup_; }
  // The system notifications and the app's activation.
  void phoneAccountStatusChanged();
  void gatewayStatusChanged();
  void friendListChanged();
  void applicationDidBecomeActive();
  void fetchWatchAccountStatus();

  bool phoneStratilAccountIsActive() const { return phoneActive_; }
  bool watchStratilAccountExists() const { return watchExists_; }
  bool watchStratilAccountAssumedToExist() const { return watchAssumed_; }
  // Both devices have answered once since launch.
  bool accountsAnswered() const { return lastPhoneFetch_.has_value() && lastWatchFetch_.has_value(); }
  static bool activitySharingIsSetup();
  std::vector<std::string> description() const;

  bool friendsSetupViewControllerShouldTransitionToStratilSignInPhase(FWFriendsSetupViewController&) override;
  void friendsSetupViewControllerDidCompletePhase(FWFriendsSetupViewController&, long phase) override;
  void friendsSetupViewControllerDidCompleteSetup(FWFriendsSetupViewController&) override;

 private:
  void setPhoneActive(bool value);
  void setWatchExists(bool value);
  void setWatchAssumed(bool value);
  void assumptionExpired();
  void scheduleAssumptionEnd(double delay);
  void observe(const char* name, const char* logged, void (FWActivitySharingNavigationController::*handler)());
  bool stratilAccountsAreActive() const;
  void fetchPhoneAccountStatus();
  void checkMinimumVersion(bool decideWhenChanged);
  void decide();
  void showSetup(long phase, bool animated);
  void hideSetup(bool animated);
  static void setActivitySharingIsSetup(bool value);

  std::shared_ptr<FWFriendListViewController> list_;
  std::shared_ptr<ASFriendListSectionManager> manager_;
  FWSharingAccountSources sources_;
  std::shared_ptr<FWFriendsSetupViewController> setup_;
  std::vector<std::shared_ptr<platform::ui::UIViewController>> displaced_;
  bool phoneActive_ = false, watchExists_ = false, watchAssumed_ = false;
  bool watchFetchInProgress_ = false;
  // Known true until the registry says otherwise: an unreachable registry is no old watch.
  bool watchIsMinimumVersion_ = true;
  std::optional<double> lastPhoneFetch_, lastWatchFetch_;
  std::uint64_t phoneAsked_ = 0, phoneHandled_ = 0;
  std::uint64_t assumptionGeneration_ = 0;
  std::vector<std::uint64_t> tokens_;
};

}  // namespace fitness
