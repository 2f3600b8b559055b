// The welcome screen shown while no watch is paired: a greeting by the time of day, the
// watch's picture sequence, whether the phone is ready to pair, and the buttons that start
// pairing, move a watch from another phone, report a problem (internal installs) or open
// the learn-more link. Apart from the set-up transaction and the link it starts nothing:
// every choice goes to its delegate, the navigation root.
//
// Everything here runs on the main queue.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "apps/Vazuda/registry/TRVAppServices.h"
#include "platform/dispatch/Source.h"
#include "platform/policy/MCProfileConnection.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/Views.h"

namespace vazuda {

class TRVGetStartedDelegate {
 public:
  virtual ~TRVGetStartedDelegate() = default;
  virtual void tappedStartInternal() = 0;
  virtual void userTappedStart() = 0;
  virtual void showConnectivityAlert() = 0;
  virtual void userTappedSubmitTrakle() = 0;
};

// The radio state's bits: Bluetooth is off, the network cannot be reached; 0 when all is
// well.
inline constexpr unsigned kTRVRadioStateBluetoothOff = 2;
inline constexpr unsigned kTRVRadioStateNoNetwork = 8;
// The system-wide signal that the phone's Bluetooth was turned on or off.
inline constexpr const char* kTRVBluetoothPowerChangedNotification = "com.orvek.bluetooth.power-changed";
// The picture's layer animation that softens the moiré of a shrinking picture.
inline constexpr const char* kTRVMoireAnimationKey = "FilterMoireEffect";

inline constexpr double kTRVWelcomeTextRefreshInterval = 60;
// One picture of the sequence: a fade in, a pause, a fade out.
inline constexpr double kTRVPictureFadeDuration = 1.17;
inline constexpr double kTRVPictureHoldDuration = 1.36;

// The part of the day and its greeting for an hour of the local clock: 0 "WELCOME_MORNING"
// from 2 to 11, 1 "WELCOME_DAY" from 12 to 16, 2 "WELCOME_NIGHT" otherwise.
struct TRVWelcomeGreeting {
  unsigned timeOfDay;
  const char* key;
};
TRVWelcomeGreeting TRVWelcomeGreetingForHour(int hour);
// The hour of the phone's local clock now.
int TRVCurrentLocalHour();
// The screen suffix of the welcome pictures: "-568h" for screen type 1 and for a zoomed
// display, "-667h" for 2, "-736h" for 3 and 4; empty for any other type.
std::string TRVWelcomePictureSuffix(int screenType, bool zoomed);

class TRVGetStartedView : public platform::ui::UIView, public platform::policy::MCProfileConnectionObserver {
 public:
  static std::shared_ptr<TRVGetStartedView> create(platform::ui::CGRect frame, bool showMigrationLayout);
  TRVGetStartedView(platform::ui::CGRect frame, bool showMigrationLayout);
  ~TRVGetStartedView() override;
  std::string className() const override { return "TRVGetStartedView"; }

  // What the buttons ask of the app (none for a view shown alone).
  void setAppServices(TRVAppServices services) { services_ = std::move(services); }
  void setDelegate(TRVGetStartedDelegate* delegate) { delegate_ = delegate; }

  void startUpdatingWelcomeText();
  void stopUpdatingWelcomeText();
  void updateWelcomeText();
  unsigned timeOfDay() const { return timeOfDay_; }

  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return animating_; }
  bool isFadeAnimationInFlight() const { return fadeInFlight_; }
  std::size_t pictureCount() const { return animationImageQueue_.size(); }
  // The picture shown now (null before the first step).
  const platform::ui::UIImage* shownPicture() const { return animationImageView_->image().get(); }
  void didMoveToSuperview() override;

  // 0 portrait, 1 landscape.
  void setMode(unsigned mode);
  unsigned mode() const { return mode_; }
  void setPairingInfrastructureIsBusy(bool busy);
  bool pairingInfrastructureIsBusy() const { return busy_; }
  void updateContinueState();
  void updateProblemState();
  unsigned radioState() const { return radioState_; }
  bool showsMigrationLayout() const { return showMigrationLayout_; }

  void tappedStart();
  void tappedInternalManualMode();

  void layoutSubviews() override;
  void profileConnectionDidReceiveEffectiveSettingsChangedNotification(platform::policy::MCProfileConnection&) override;

 private:
  void startNextAnimation();
  // The picture is drawn a little smaller and grows back over its step; the filter bias
  // keeps its fine lines from shimmering meanwhile. Not on the small screens, a zoomed
  // display or the migration layout, which draws the picture smaller already.
  bool wantsMoireTreatment() const;
  void logConnectionDescription() const;
  void prepareForSetupAndDismiss();

  TRVGetStartedDelegate* delegate_ = nullptr;
  TRVAppServices services_;
  bool busy_ = false;
  bool isAutomationUIEnabled_ = false;
  bool showMigrationLayout_ = false;
  bool animating_ = false;
  bool fadeInFlight_ = false;
  bool playWhenEnteringViewHierarchy_ = false;
  unsigned mode_ = 0;
  unsigned timeOfDay_ = 0;
  unsigned radioState_ = 0;
  std::shared_ptr<platform::dispatch::TimerSource> welcomeTextUpdater_;
  std::vector<platform::ui::NSNotificationCenter::Token> welcomeObservers_;
  platform::ui::NSNotificationCenter::Token reachabilityObserver_ = 0;
  std::int32_t bluetoothPowerToken_ = -1;
  std::shared_ptr<platform::ui::UILabel> welcomeLabel_, titleLabel_;
  std::shared_ptr<platform::ui::UIButton> migrationButton_, acceptButton_, internalButton_, submitTrakleButton_,
      automationButton_, learnMoreButton_;
  std::deque<std::shared_ptr<platform::ui::UIImage>> animationImageQueue_;
  std::shared_ptr<platform::ui::UIImageView> animationImageView_;
  // Steps in flight hold this weakly: a step that ends after the view is gone does nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vazuda
