// The wrist-choice view that the pairing start page lays over itself once the wrist
// device answers: it waits while the pairing settles, offers to set the watch up as new
// and asks on which wrist it is worn. The choice ends the start page (Done with the left
// wrist; the crown-orientation page after the right one).
//
// Contract: main queue only. Each mode the view enters is reported to the registry as the
// pairing client's phase, under the mode's name. The delegate is held weakly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <functional>

#include "apps/Vazuda/devices/TRVWatchView.h"
#include "apps/Vazuda/registry/TRVAppServices.h"
#include "platform/ui/Media.h"
#include "platform/ui/UIActivityIndicatorView.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/Bars.h"
#include "platform/ui/View.h"
#include "platform/ui/Views.h"

namespace vazuda {

enum TRVKivraSetupMode : unsigned {
  TRVKivraSetupModeUIHidden = 0,
  TRVKivraSetupModeIndeterminate = 1,
  TRVKivraSetupModeUpdate = 2,
  TRVKivraSetupModeRestoreChoice = 3,
  TRVKivraSetupModeWristChoice = 4,
};

// Where the pairing movies play inside the device picture: by the screen's scale and the
// size value the watch named while it paired (1: the smaller case).
platform::ui::CGRect TRVWristVideoFrame(double screenScale, std::int64_t sizeValue);

// The pairing movies' resource names: base, case material, case size and attribute set,
// then the screen's scale suffix ("Outro1-2-44-4@2x").
std::string TRVOutroMovieName(const std::string& base, std::int64_t material, std::int64_t size, int attributes,
                              double screenScale);

// The registry's name of a mode ("TRVKivraSetupModeWristChoice" and so on).
std::string TRVKivraSetupModeName(unsigned mode);

// The downloaded movie of that name: what its link in the downloaded-asset cache names,
// while that is there; nothing for a plain file or a link to nothing.
std::optional<std::filesystem::path> TRVDownloadedOutroMovie(const std::string& name);

class TRVKivraWristSelectionViewDelegate {
 public:
  virtual ~TRVKivraWristSelectionViewDelegate() = default;
  // The app's services of the page that shows the view (none outside the app).
  virtual TRVAppServices wristSelectionServices() const { return {}; }
  virtual void donePickedLeftArm(bool left) = 0;
  // The user chose to restore the watch from one of the offered sources.
  virtual void proceedToRestore() {}
  // The view has moved on from the restore choice to the wrist choice.
  virtual void selectedRestoreChoice() {}
  // The user chose to update the watch, and the registry holds it for its update.
  virtual void selectedUpdateChoice() {}
};

class TRVKivraWristSelectionView : public platform::ui::UIView {
 public:
  explicit TRVKivraWristSelectionView(platform::ui::CGRect frame);
  ~TRVKivraWristSelectionView() override;
  std::string className() const override { return "TRVKivraWristSelectionView"; }
  void layoutSubviews() override;

  void setDelegate(std::weak_ptr<TRVKivraWristSelectionViewDelegate> delegate) { delegate_ = std::move(delegate); }
  unsigned mode() const { return mode_; }
  void setMode(unsigned mode, bool animated = false);
  // Off, the choices are shown but cannot be taken (no active watch yet to set up).
  void setEnabled(bool enabled);
  bool isEnabled() const { return enabled_; }
  // What the backup manager answered when the restore choice came up, asked again each
  // time its list of backups changes while the choice is shown.
  bool offersRestore() const { return offersRestore_; }
  // The bar item the page shows over the choice: it looks like the bar's own back button
  // (chevron and "Back" in the bar's tint) and runs `action`.
  static std::shared_ptr<platform::ui::UIBarButtonItem> backLookingBarButtonItem(std::function<void()> action);

  // The update mode's buttons. Update waits, with both buttons off, for the registry to
  // hold the watch for its update before it tells the delegate; Skip gives up the set-up.
  void selectedUpdateDevice();
  void selectedSkipUpdate();

  // The device picture, and inside it the plain view the movies play in.
  TRVWatchView& watchView() { return *watchView_; }
  platform::ui::UIView& deviceInsignia() { return *deviceInsignia_; }
  const std::shared_ptr<platform::ui::AVQueuePlayer>& player() const { return player_; }
  // Both movies are ready: they play once the view has left its hidden mode, the first
  // then the second, which stays on its last frame. The second is the watch's own
  // material's when its download is on the phone (also one that ends before that movie
  // shows), else the default material's under the generic mask.
  bool assetsLoaded() const { return assetsLoaded_; }
  const std::shared_ptr<platform::ui::AVPlayerItem>& secondMovie() const { return secondMovie_; }
  void setAssetsLoaded(bool loaded);
  // A watch of a hardware behaviour of its own has its overlay multiplied over the movies,
  // faded in once the first movie nears its end; none for the others.
  platform::ui::UIImageView* overlay() const { return overlay_.get(); }
  // The default material's second movie is shown under the generic mask, laid over it once
  // that movie plays; none when the app has no mask for the watch.
  platform::ui::UIImageView* genericMask() const { return genericMask_.get(); }
  // While the pairing settles (mode 1), after two seconds a spinner and "checking the
  // version" show until the view moves on.
  platform::ui::UIActivityIndicatorView& indeterminateSpinner() const { return *indeterminateSpinner_; }
  platform::ui::UILabel& indeterminateExplanation() const { return *indeterminateExplanation_; }

 private:
  void abortPairing();
  std::uint64_t compatibilityObserver_ = 0;
  void layoutForMode();
  void askWhetherToOfferRestore();

  std::uint64_t backupsObserver_ = 0;
  bool backupsAsked_ = false;
  TRVAppServices services() const;
  std::weak_ptr<TRVKivraWristSelectionViewDelegate> delegate_;
  unsigned mode_ = TRVKivraSetupModeUIHidden;
  bool enabled_ = true;
  bool offersRestore_ = false;
  std::shared_ptr<TRVWatchView> watchView_;
  std::shared_ptr<platform::ui::UIView> deviceInsignia_;
  std::shared_ptr<platform::ui::AVQueuePlayer> player_;
  std::shared_ptr<platform::ui::AVPlayerView> playerView_;
  std::shared_ptr<platform::ui::AVPlayerItem> firstMovie_, secondMovie_;
  bool assetsLoaded_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::uint64_t endObserver_ = 0;
  void loadMovies();
  void loadSecondMovie();
  void takeDownloadedMovie();
  static std::string perMaterialMovieName();
  std::uint64_t pullObserver_ = 0;
  bool secondIsPerMaterial_ = false;
  // The second movie has begun to show: it is no longer swapped.
  bool secondMovieShown_ = false;
  void showInsigniaAnimated(bool animated);
  void showOptionsAnimated(bool animated);
  void moveForwardToWristChoice(bool animated);
  void moveBackwardsToRestoreChoice(bool animated);
  std::vector<platform::ui::UIView*> updateViews() const;
  // Set up as new, with restore beside it while a restore is offered.
  std::vector<platform::ui::UIView*> restoreChoiceViews() const;
  void maybePresentInsignia();
  void playerItemDidReachEnd();
  void moveOutroToInsignia();
  void showGenericMask();
  void scheduleIndeterminateTimer();
  void invalidateIndeterminateTimer();
  void showIndeterminateUI();
  void hideIndeterminateUI();
  std::shared_ptr<platform::ui::UIImageView> overlay_, genericMask_;
  std::shared_ptr<platform::ui::UIActivityIndicatorView> indeterminateSpinner_;
  std::shared_ptr<platform::ui::UILabel> indeterminateExplanation_;
  // A timer that ran out after being invalidated finds another number here.
  std::uint64_t indeterminateTimer_ = 0;
  std::shared_ptr<platform::ui::UILabel> title_, headline_;
  std::shared_ptr<platform::ui::UIButton> setUpAsNew_, restore_, left_, right_, updateDevice_, skipUpdate_;
};

}  // namespace vazuda
