/*
 * Runs one set-up screen through its modes (checking, update, restore choice, wrist choice) while
 * two movies play on the face of a drawn watch. setMode drives it: it records the mode, tells the
 * registry, sets the title and picks the animation from the pair of old and new mode. The movies
 * load on their own path, and playback starts when both are loaded and the view has left the
 * hidden mode, whichever comes last. The user's choices go to a weakly held delegate, which also
 * supplies the services. Callbacks that may come after the view's end test a weak token before
 * they touch a member.
 */
#include "apps/Vazuda/setup/TRVKivraWristSelectionView.h"

#include <algorithm>
#include <cmath>

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/setup/TRVBackupManager.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "apps/Vazuda/support/MGBVazudaTelemetry.h"
#include "platform/registry/RegistryNames.h"
#include "platform/settings/BPSDevice.h"
#include "platform/ui/Application.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Notifications.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"

namespace vazuda {

using namespace platform::ui;

namespace {
// Between the device picture and the bottom of the screen.
// The pages after the pairing lay out by these, each by the phone's screen class.
struct PostPairLayout {
  static double value(double a, double b, double c, double d) { return platform::settings::BPSScreenValueGetRelevantValue(a, b, c, d); }
  static double detailEdgePadding() { return value(15, 43.5, 15, 49.5); }
  // The buttons share the text's edge padding except in the third screen class, where they are
  // drawn in to 72.
  static double buttonEdgePadding() { return value(detailEdgePadding(), detailEdgePadding(), 72, detailEdgePadding()); }
  static double verticalTitleInset() { return value(67, 72, 87, 87); }
  static double restoreImageVerticalInsetFromBottomOfScreen() { return value(143, 211.5, 203, 230.5); }
  static double restoreButtonInsetFromBottomOfImage() { return value(15, 40, 40, 40); }
  static double setupButtonInsetFromBottomOfImage() { return value(38, 69.9, 69, 69); }
  static double interButtonVerticalPadding() { return 8; }
  static double interButtonHorizontalGap() { return value(5, 5, 7.5, 7.5); }
  static double wristDetailLabelInsetFromBottomOfImage() { return value(12, 57, 44, 44); }
  static double skipUpdateInsetFromBottomOfScreen() { return value(30, 45, 43, 43); }
};
}  // namespace

// setMode hands these names to the registry as the pairing phase, so they are read outside this
// view and are more than log text. A number without a case gives the Unknown name.
std::string TRVKivraSetupModeName(unsigned mode) {
  switch (mode) {
    case TRVKivraSetupModeUIHidden: return "TRVKivraSetupModeUIHidden";
    case TRVKivraSetupModeIndeterminate: return "TRVKivraSetupModeIndeterminate";
    case TRVKivraSetupModeUpdate: return "TRVKivraSetupModeUpdate";
    case TRVKivraSetupModeRestoreChoice: return "TRVKivraSetupModeRestoreChoice";
    case TRVKivraSetupModeWristChoice: return "TRVKivraSetupModeWristChoice";
    default: return "TRVKivraSetupModeUnknown";
  }
}

// The frame is in the coordinates of the watch picture, to which the movies are added. Only size
// value 1 takes the first frame of each pair; any other value takes the second. Scales up to 2
// share one pair, larger ones the other: scale 3 with size 1 gives the frame at 42, 106.
CGRect TRVWristVideoFrame(double screenScale, std::int64_t sizeValue) {
  const bool small = sizeValue == 1;
  if (screenScale <= 2) return small ? CGRect{36.5, 88.5, 115.5, 144.5} : CGRect{39.5, 92, 109, 136};
  return small ? CGRect{42, 106, 135, 169} : CGRect{51, 116, 118, 147};
}

// Movies, overlay and mask are all looked up by this pattern, so a change here must be matched by
// the names of the assets and of the cached downloads. Base "Outro1", material 3, size 2,
// attributes 4 at scale 3 give "Outro1-3-2-4@3x".
std::string TRVOutroMovieName(const std::string& base, std::int64_t material, std::int64_t size, int attributes,
                              double screenScale) {
  return base + "-" + std::to_string(material) + "-" + std::to_string(size) + "-" + std::to_string(attributes) +
         (screenScale > 2 ? "@3x" : "@2x");
}

namespace {

// A movie of the app's device assets, beside its pictures.
std::filesystem::path bundledMovie(const std::string& name) {
  return UIImage::mainBundleResourcePath() / (TRVDeviceAssetPath(name) + ".mov");
}

// A movie with its duration loaded; nothing when it does not load.
void addItemWithURL(const std::filesystem::path& movie, std::function<void(std::shared_ptr<AVPlayerItem>)> completion) {
  auto asset = AVAsset::assetWithURL(movie);
  // The callback holds the asset itself, which keeps it alive until the load has ended. On a
  // failure the completion is never called, so a caller must not count on hearing back.
  asset->loadValuesAsynchronouslyForKeys({"duration"}, [asset, completion = std::move(completion)] {
    std::optional<platform::Error> error;
    const auto status = asset->statusOfValueForKey("duration", &error);
    if (status == AVKeyValueStatus::Failed) {
      mgb_setup_log().log("Failed to load duration property for asset: %@ with error: %@", asset->url().string(),
                          error ? error->description() : std::string("(none)"));
      return;
    }
    if (status == AVKeyValueStatus::Loaded) completion(AVPlayerItem::playerItemWithAsset(asset));
  });
}

std::shared_ptr<UIButton> choiceButton(UIView& owner, const std::string& title, CGRect frame, const char* identifier,
                                       std::function<void()> action) {
  auto button = UIButton::buttonWithType(UIButtonType::System);
  button->setTitle(title, UIControlStateNormal);
  // Only a starting frame: layoutSubviews places every one of these buttons once the view has a
  // size.
  button->setFrame(frame);
  button->setAccessibilityIdentifier(identifier);
  button->addTarget(&owner, [action = std::move(action)](UIControl&) { action(); }, UIControlEventTouchUpInside);
  owner.addSubview(button);
  return button;
}

}  // namespace

std::optional<std::filesystem::path> TRVDownloadedOutroMovie(const std::string& name) {
  namespace fs = std::filesystem;
  const fs::path link = MGBVazudaAssetsCacheDirectory() / (name + ".mov");
  std::error_code ec;
  // Only a link the download made counts, and only while what it names is there.
  if (!fs::is_symlink(fs::symlink_status(link, ec)) || ec) return std::nullopt;
  fs::path target = fs::read_symlink(link, ec);
  if (ec) return std::nullopt;
  // A relative target counts from the link's own folder, not from the working directory: the link
  // c/a.mov to m/b.mov gives c/m/b.mov.
  if (target.is_relative()) target = link.parent_path() / target;
  if (!fs::exists(target, ec) || ec) return std::nullopt;
  // The target is returned rather than the link, so a link that is changed later does not affect a
  // load that has begun.
  return target;
}

TRVKivraWristSelectionView::TRVKivraWristSelectionView(CGRect frame) : UIView(frame) {
  setBackgroundColor(UIColor::blackColor());
  setAccessibilityIdentifier("wristChoice");
  // The picture goes in first so that every label and button lies over it.
  watchView_ = std::make_shared<TRVWatchView>(TRVWatchViewStyleRowThumbnail);
  watchView_->setAccessibilityIdentifier("wristChoice.watch");
  addSubview(watchView_);
  // Muted and held at the end of each movie: the view moves the queue on itself.
  player_ = std::make_shared<AVQueuePlayer>();
  player_->muted = true;
  player_->allowsExternalPlayback = false;
  player_->actionAtItemEnd = AVPlayerActionAtItemEnd::None;
  const auto videoFrame = TRVWristVideoFrame(UIScreen::mainScreen().scale(),
                                             MGBVazudaWatchAttributeController::sharedDeviceController().size());
  // The watch is drawn around the movies' frame, in the case's material: they play on its face.
  const auto& watch = MGBVazudaWatchAttributeController::sharedDeviceController();
  watchView_->setScreenFrame(videoFrame);
  watchView_->overrideMaterial(watch.material(), watch.size());
  deviceInsignia_ = std::make_shared<UIView>(videoFrame);
  deviceInsignia_->setAccessibilityIdentifier("wristChoice.insignia");
  // Inside the insignia view the origin is zero, because that view already sits at the video
  // frame's place on the watch.
  playerView_ = std::make_shared<AVPlayerView>(CGRect{0, 0, videoFrame.size.width, videoFrame.size.height});
  playerView_->setPlayer(player_);
  deviceInsignia_->addSubview(playerView_);
  watchView_->addSubview(deviceInsignia_);
  // Called only now that the player, its view and the insignia view exist, since the load's
  // callbacks use them: the mask, for one, takes its frame from the insignia view.
  loadMovies();
  const auto& attributes = MGBVazudaWatchAttributeController::sharedDeviceController();
  // With hardware behaviour 0 there is no overlay, and overlay_ stays null; setMode checks for
  // that. Otherwise it is added after the player view so that it multiplies with the movie below
  // it, and stays invisible until the view leaves the hidden mode.
  if (attributes.hardwareBehavior() != 0) {
    const auto name = TRVOutroMovieName(TRVResourceNameForHardwareBehavior("overlay", attributes.hardwareBehavior()),
                                        attributes.material(), attributes.size(), 4, UIScreen::mainScreen().scale());
    overlay_ = std::make_shared<UIImageView>(UIImage::imageNamed(TRVDeviceAssetPath(name)));
    overlay_->setFrame(deviceInsignia_->bounds());
    overlay_->layer().compositingFilter = "multiply";
    overlay_->setAlpha(0);
    overlay_->setAccessibilityIdentifier("wristChoice.overlay");
    deviceInsignia_->addSubview(overlay_);
  }
  title_ = std::make_shared<UILabel>(CGRect{20, 140, 335, 80});
  title_->setNumberOfLines(0);
  title_->setTextAlignment(NSTextAlignment::Center);
  title_->setTextColor(UIColor::whiteColor());
  title_->setAccessibilityIdentifier("wristChoice.title");
  addSubview(title_);
  // The buttons are made with the view and outlive any handler that reaches them, so the
  // handlers hold the view by its own pointer, which the view's life bounds.
  setUpAsNew_ = choiceButton(*this, TRVWatchFormat("WRIST_CHOICE_SET_UP_AS_NEW_%@"), {20, 260, 335, 44}, "wristChoice.setUpAsNew",
                             [this] {
                               // The view moves to the wrist question first, so the delegate finds
                               // the new mode already set when it hears of the choice.
                               setMode(TRVKivraSetupModeWristChoice, true);
                               if (auto delegate = delegate_.lock()) delegate->selectedRestoreChoice();
                             });
  // Beside set-up-as-new only while the backup manager offers something to restore.
  restore_ = choiceButton(*this, TRVLocalizedString("RESTORE_BACKUP"), {20, 200, 335, 44}, "wristChoice.restore", [this] {
    if (!enabled_) return;
    if (auto delegate = delegate_.lock()) delegate->proceedToRestore();
  });
  // Both wrist buttons share this handler and differ only in the flag, true for the left arm. A
  // tap that arrives while the view is disabled is dropped, so it reports no choice.
  auto pick = [this](bool left) {
    if (!enabled_) return;
    if (auto delegate = delegate_.lock()) delegate->donePickedLeftArm(left);
  };
  headline_ = std::make_shared<UILabel>(CGRect{20, 220, 335, 40});
  headline_->setNumberOfLines(2);
  headline_->setTextAlignment(NSTextAlignment::Center);
  headline_->setTextColor(UIColor::whiteColor());
  headline_->setText(TRVLocalizedString("UPDATE_YOUR_WATCH_HEADLINE"));
  headline_->setAccessibilityIdentifier("wristChoice.updateHeadline");
  addSubview(headline_);
  updateDevice_ = choiceButton(*this, TRVLocalizedString("UPDATE_SOFTWARE"), {20, 280, 335, 44}, "wristChoice.update",
                               [this] { selectedUpdateDevice(); });
  skipUpdate_ = choiceButton(*this, TRVLocalizedString("SKIP_UPDATE"), {20, 340, 335, 44}, "wristChoice.skipUpdate",
                             [this] { selectedSkipUpdate(); });
  left_ = choiceButton(*this, TRVLocalizedString("WRIST_CHOICE_LEFT"), {20, 260, 335, 44}, "wristChoice.left", [pick] { pick(true); });
  right_ = choiceButton(*this, TRVLocalizedString("WRIST_CHOICE_RIGHT"), {20, 320, 335, 44}, "wristChoice.right", [pick] { pick(false); });
  indeterminateSpinner_ = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyle::White);
  indeterminateSpinner_->setFrame({{175, 320}, indeterminateSpinner_->sizeThatFits({})});
  indeterminateSpinner_->setAlpha(0);
  indeterminateSpinner_->setAccessibilityIdentifier("wristChoice.spinner");
  addSubview(indeterminateSpinner_);
  indeterminateExplanation_ = std::make_shared<UILabel>(CGRect{20, 260, 335, 44});
  indeterminateExplanation_->setNumberOfLines(0);
  indeterminateExplanation_->setTextAlignment(NSTextAlignment::Center);
  indeterminateExplanation_->setTextColor(UIColor::whiteColor());
  indeterminateExplanation_->setText(TRVLocalizedString("CHECKING_VERSION"));
  indeterminateExplanation_->setAlpha(0);
  indeterminateExplanation_->setAccessibilityIdentifier("wristChoice.checkingVersion");
  addSubview(indeterminateExplanation_);
  // Everything comes in by the steps of the mode changes.
  for (UIView* view : {static_cast<UIView*>(watchView_.get()), static_cast<UIView*>(title_.get()),
                       static_cast<UIView*>(headline_.get()), static_cast<UIView*>(setUpAsNew_.get()),
                       static_cast<UIView*>(restore_.get()), static_cast<UIView*>(updateDevice_.get()),
                       static_cast<UIView*>(skipUpdate_.get()), static_cast<UIView*>(left_.get()),
                       static_cast<UIView*>(right_.get())}) {
    view->setAlpha(0);
  }
  layoutForMode();
  // The backup service answers in its own time: a list that arrives while the restore
  // choice is up may bring the restore button.
  backupsObserver_ = NSNotificationCenter::defaultCenter().addObserverForName(
      kTRVBackupManagerBackupsDidChangeNotification, nullptr, [this](const NSNotification&) {
        // Other modes can ignore the notice, because setMode asks the manager afresh whenever the
        // restore choice is entered.
        if (mode_ != TRVKivraSetupModeRestoreChoice) return;
        askWhetherToOfferRestore();
        // Only once the choice shows: the set-up button says it has.
        if (setUpAsNew_->alpha() > 0) restore_->setAlpha(offersRestore_ ? 1 : 0);
      });
}

// The observers' blocks hold the view by a plain pointer, so every registration must end with the
// view. Three of them may never have been made or may be gone already, which a zero handle tells;
// the backups observer is made by the constructor in every case.
TRVKivraWristSelectionView::~TRVKivraWristSelectionView() {
  if (endObserver_) NSNotificationCenter::defaultCenter().removeObserver(endObserver_);
  if (pullObserver_) NSNotificationCenter::defaultCenter().removeObserver(pullObserver_);
  NSNotificationCenter::defaultCenter().removeObserver(backupsObserver_);
  if (compatibilityObserver_) NSNotificationCenter::defaultCenter().removeObserver(compatibilityObserver_);
}

// Loads the movies one after the other: the second load starts from the completion of the first.
// If the first movie fails to load, the second is never asked for and nothing plays.
void TRVKivraWristSelectionView::loadMovies() {
  const auto& attributes = MGBVazudaWatchAttributeController::sharedDeviceController();
  const auto first = TRVOutroMovieName("Outro1", attributes.material(), attributes.size(), 4, UIScreen::mainScreen().scale());
  // The view owns the load's callbacks only while it lives.
  std::weak_ptr<int> alive = alive_;
  addItemWithURL(bundledMovie(first), [this, alive](std::shared_ptr<AVPlayerItem> item) {
    if (alive.expired()) return;
    firstMovie_ = std::move(item);
    loadSecondMovie();
  });
}

// The name of the second movie for this watch's own material. The first look-up and the later one
// after a download both use it, so they look for the same file.
std::string TRVKivraWristSelectionView::perMaterialMovieName() {
  const auto& attributes = MGBVazudaWatchAttributeController::sharedDeviceController();
  return TRVOutroMovieName("Outro2", attributes.material(), attributes.size(), attributes.secondMovieAttributeSet(),
                           UIScreen::mainScreen().scale());
}

void TRVKivraWristSelectionView::loadSecondMovie() {
  std::weak_ptr<int> alive = alive_;
  // A movie already downloaded is preferred, and the early return means that neither the mask nor
  // the download observer is set up for it.
  if (auto downloaded = TRVDownloadedOutroMovie(perMaterialMovieName())) {
    addItemWithURL(*downloaded, [this, alive](std::shared_ptr<AVPlayerItem> item) {
      if (alive.expired()) return;
      mgb_setup_log().log("Showing the downloaded movie %@", item->asset()->url().string());
      secondMovie_ = std::move(item);
      secondIsPerMaterial_ = true;
      setAssetsLoaded(true);
    });
    return;
  }
  const auto& attributes = MGBVazudaWatchAttributeController::sharedDeviceController();
  const double scale = UIScreen::mainScreen().scale();
  // The app carries only the default material's movie; the mask hides what does not match
  // this watch.
  if (auto mask = UIImage::imageNamed(TRVDeviceAssetPath(TRVOutroMovieName("generic-mask", attributes.material(),
                                                                           attributes.size(), 4, scale)))) {
    genericMask_ = std::make_shared<UIImageView>(std::move(mask));
    genericMask_->setFrame(deviceInsignia_->bounds());
    genericMask_->setAccessibilityIdentifier("wristChoice.genericMask");
  }
  // The watch's own movie may still be on its way: a download that ends before the second
  // movie shows brings it in its place.
  if (!pullObserver_) {
    pullObserver_ = NSNotificationCenter::defaultCenter().addObserverForName(
        kMGBVazudaAssetsDidPullNotification, nullptr, [this](const NSNotification&) { takeDownloadedMovie(); });
  }
  addItemWithURL(bundledMovie(TRVOutroMovieName("Outro2", 3, attributes.size(), attributes.secondMovieAttributeSet(), scale)),
                 [this, alive](std::shared_ptr<AVPlayerItem> item) {
                   // The downloaded movie may have finished loading while this one was still under
                   // way. It has then taken the second place, and the bundled one is thrown away.
                   if (alive.expired() || secondIsPerMaterial_) return;
                   secondMovie_ = std::move(item);
                   setAssetsLoaded(true);
                 });
}

// Swaps the watch's own movie in for the bundled one, as long as the second movie has not come on
// screen. A notice that comes before the wanted file is there changes nothing and leaves the
// observer waiting for the next.
void TRVKivraWristSelectionView::takeDownloadedMovie() {
  if (secondIsPerMaterial_ || secondMovieShown_) return;
  auto downloaded = TRVDownloadedOutroMovie(perMaterialMovieName());
  if (!downloaded) return;
  NSNotificationCenter::defaultCenter().removeObserver(pullObserver_);
  pullObserver_ = 0;
  std::weak_ptr<int> alive = alive_;
  addItemWithURL(*downloaded, [this, alive](std::shared_ptr<AVPlayerItem> item) {
    // Tested again after the load: the first movie may have ended in the meantime, and a movie
    // already showing is not replaced.
    if (alive.expired() || secondMovieShown_) return;
    mgb_setup_log().log("Showing the downloaded movie %@", item->asset()->url().string());
    const auto& queued = player_->items();
    // The bundled movie is in the queue only if playback has been set up. If not, changing
    // secondMovie_ is enough, because maybePresentInsignia fills the queue from the members.
    const bool wasQueued = secondMovie_ && std::find(queued.begin(), queued.end(), secondMovie_) != queued.end();
    if (wasQueued) player_->removeItem(secondMovie_.get());
    secondMovie_ = std::move(item);
    secondIsPerMaterial_ = true;
    // The mask belongs to the bundled movie and would cover parts of this one. It can simply be
    // dropped here, since it is added to the view only once the second movie shows.
    genericMask_.reset();
    // Put back right behind the first movie, so that the first plays on undisturbed and the
    // advance at its end reaches the new item.
    if (wasQueued) player_->insertItem(secondMovie_, firstMovie_.get());
    // If the bundled movie has not loaded yet, this is the moment at which both places are filled
    // and playback may begin.
    if (!assetsLoaded_ && firstMovie_) setAssetsLoaded(true);
  });
}

void TRVKivraWristSelectionView::setAssetsLoaded(bool loaded) {
  assetsLoaded_ = loaded;
  maybePresentInsignia();
}

// Reached both when the second movie has loaded and when the view leaves the hidden mode. The call
// that comes too early returns here, and the later one starts playback with a queue built from
// nothing.
void TRVKivraWristSelectionView::maybePresentInsignia() {
  if (!assetsLoaded_ || !firstMovie_ || !secondMovie_ || mode_ == TRVKivraSetupModeUIHidden) return;
  if (!endObserver_) {
    // Registered for any sender and filtered in the block, because secondMovie_ may be exchanged
    // while the registration stands.
    endObserver_ = NSNotificationCenter::defaultCenter().addObserverForName(
        kAVPlayerItemDidPlayToEndTimeNotification, nullptr, [this](const NSNotification& n) {
          if (n.object == firstMovie_.get() || n.object == secondMovie_.get()) playerItemDidReachEnd();
        });
  }
  player_->removeAllItems();
  // When the wrist question is already up, the first movie is skipped and the second is moved
  // straight to its end, so the watch's face shows the outcome without the whole run.
  if (mode_ == TRVKivraSetupModeWristChoice) {
    secondMovieShown_ = true;
    player_->insertItem(secondMovie_, nullptr);
    player_->play();
    if (secondMovie_->duration() > 0) player_->seekToTime(secondMovie_->duration());
    showGenericMask();
  } else {
    player_->insertItem(firstMovie_, nullptr);
    player_->insertItem(secondMovie_, firstMovie_.get());
    player_->play();
  }
  playerView_->setNeedsDisplay();
}

// The player does nothing by itself at the end of an item, so the step from the first movie to the
// second is made here. The shown flag is set before the advance, which shuts out a late exchange
// by takeDownloadedMovie. The end of the second movie leads to the still picture.
void TRVKivraWristSelectionView::playerItemDidReachEnd() {
  if (player_->currentItem() == firstMovie_) {
    secondMovieShown_ = true;
    player_->advanceToNextItem();
    showGenericMask();
    playerView_->setNeedsDisplay();
    return;
  }
  moveOutroToInsignia();
}

void TRVKivraWristSelectionView::moveOutroToInsignia() {
  if (endObserver_) NSNotificationCenter::defaultCenter().removeObserver(endObserver_);
  // Zero stands for no registration: a later maybePresentInsignia then registers again, and the
  // destructor does not remove the same observer twice.
  endObserver_ = 0;
  player_->pause();
  // Held a frame short of the end: the second movie's last frame stays on the watch's face.
  if (secondMovie_ && secondMovie_->duration() > 0) player_->seekToTime(secondMovie_->duration() - 1.0 / 60);
  playerView_->setNeedsDisplay();
}

void TRVKivraWristSelectionView::showGenericMask() {
  // There is no mask when the watch's own movie is used or no mask picture was found. The
  // superview test keeps a second call from adding it again.
  if (genericMask_ && genericMask_->superview() != deviceInsignia_.get()) deviceInsignia_->addSubview(genericMask_);
}

// Shows the spinner two seconds from now unless something cancels it. A queued block cannot be
// taken back, so a counter serves as the timer's identity: from 4 it goes to 5 and the block
// remembers 5; a mode change that raises it to 6 makes the block do nothing.
void TRVKivraWristSelectionView::scheduleIndeterminateTimer() {
  invalidateIndeterminateTimer();
  const std::uint64_t timer = indeterminateTimer_;
  std::weak_ptr<int> alive = alive_;
  platform::dispatch::Queue::main()->after(2, [this, alive, timer] {
    // The token is tested first, because the counter is a member and must not be read once the
    // view is gone.
    if (!alive.expired() && timer == indeterminateTimer_) showIndeterminateUI();
  });
}

void TRVKivraWristSelectionView::invalidateIndeterminateTimer() { ++indeterminateTimer_; }

void TRVKivraWristSelectionView::showIndeterminateUI() {
  invalidateIndeterminateTimer();
  indeterminateSpinner_->startAnimating();
  UIView::animateWithDuration(0.35, 0, UIViewAnimationOptionBeginFromCurrentState, [this] {
    indeterminateExplanation_->setAlpha(1);
    indeterminateSpinner_->setAlpha(1);
  });
}

void TRVKivraWristSelectionView::hideIndeterminateUI() {
  std::weak_ptr<int> alive = alive_;
  UIView::animateWithDuration(0.25, 0, UIViewAnimationOptionBeginFromCurrentState, [this] {
    indeterminateExplanation_->setAlpha(0);
    indeterminateSpinner_->setAlpha(0);
  }, [this, alive](bool) {
    // The spinner turns until the fade has ended; stopping it at the start would show it frozen or
    // gone while it is still visible.
    if (!alive.expired()) indeterminateSpinner_->stopAnimating();
  });
}

// Asked of the delegate at every use rather than kept here. With the delegate gone, a default set
// of services is returned.
TRVAppServices TRVKivraWristSelectionView::services() const {
  auto delegate = delegate_.lock();
  return delegate ? delegate->wristSelectionServices() : TRVAppServices{};
}

// Both buttons go off at the first tap and come back on when setMode next enters the update mode.
// If the registry is already in the update state the delegate is told at once; otherwise the
// choice is kept until the notification of that state arrives.
void TRVKivraWristSelectionView::selectedUpdateDevice() {
  updateDevice_->setEnabled(false);
  skipUpdate_->setEnabled(false);
  // Read from the active record, paired or not: a choice made after the registry entered the
  // update state must not wait for a notice that has come already.
  const auto state = compatibilityStateOfTheActiveRecord(*services().registry());
  if (state == platform::registry::ZRCompatibilityStateUpdate) {
    mgb_setup_log().log("User Selected selectedUpdateChoice");
    if (auto delegate = delegate_.lock()) delegate->selectedUpdateChoice();
    return;
  }
  mgb_setup_log().log("ZR State was (%@)... Waiting for Update State before taking action.", std::to_string(state));
  // One waiting registration is enough; a second would report the same choice twice.
  if (compatibilityObserver_) return;
  compatibilityObserver_ = NSNotificationCenter::defaultCenter().addObserverForName(
      ZRPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification, nullptr, [this](const NSNotification& n) {
        // Only the low sixteen bits are compared: 0x20003 would count as 3.
        const auto entered = n.userInfo.get(ZRPairedDeviceRegistryCompatibilityStateKey).int64Value() & 0xFFFF;
        mgb_setup_log().log("RevLock: enteredCompatibilityState: %@", std::to_string(entered));
        if (entered != platform::registry::ZRCompatibilityStateUpdate) return;
        mgb_setup_log().log("Issue defered user action: selectedUpdateChoice");
        if (auto delegate = delegate_.lock()) delegate->selectedUpdateChoice();
      });
}

void TRVKivraWristSelectionView::selectedSkipUpdate() { abortPairing(); }

void TRVKivraWristSelectionView::abortPairing() {
  // The waiting update choice is given up first, so that a notification arriving during the reset
  // cannot still send it to the delegate.
  if (compatibilityObserver_) NSNotificationCenter::defaultCenter().removeObserver(compatibilityObserver_);
  compatibilityObserver_ = 0;
  mgb_setup_log().log("User Reset Guidrel!");
  auto app = services().setupFlow;
  if (!app) return;
  // The flow is reset before it is dismissed, and the reset runs without animation because the
  // screen is about to go.
  app->resetSetupFlowAnimated(false, 8, {});
  app->dismissSetupFlowComplete(false, true);
}

void TRVKivraWristSelectionView::askWhetherToOfferRestore() {
  const bool offered = TRVBackupManager::sharedBackupManager().shouldOfferToRestore(services().registry());
  // An unchanged answer is ignored, except for the first one after the flag was cleared, which is
  // logged and laid out in any case. The layout depends on the answer: the set-up button moves
  // below the restore button when there is one.
  if (offered == offersRestore_ && backupsAsked_) return;
  backupsAsked_ = true;
  offersRestore_ = offered;
  mgb_setup_log().log("Restore offered: %@", offersRestore_ ? "YES" : "NO");
  setNeedsLayout();
}

// The only way from one mode to the next. The new mode is recorded before anything else, because
// the title, the playback and the layout read it; the registry is told before the views change.
// Asking for the current mode does nothing, so no animation runs twice.
void TRVKivraWristSelectionView::setMode(unsigned mode, bool animated) {
  if (mode == mode_) return;
  const unsigned old = mode_;
  mode_ = mode;
  services().registry()->pairingClientDidEnterPhase(TRVKivraSetupModeName(mode));
  mgb_setup_log().log("State Change from %lu to %lu!", static_cast<unsigned long>(old), static_cast<unsigned long>(mode));
  if (mode == TRVKivraSetupModeUpdate) {
    updateDevice_->setEnabled(true);
    skipUpdate_->setEnabled(true);
  }
  // Out of the update mode the deferred update choice no longer stands.
  if (old == TRVKivraSetupModeUpdate && compatibilityObserver_) {
    NSNotificationCenter::defaultCenter().removeObserver(compatibilityObserver_);
    compatibilityObserver_ = 0;
  }
  if (mode == TRVKivraSetupModeRestoreChoice) {
    // Nothing newer than the watch being set up is restored onto it.
    auto& backups = TRVBackupManager::sharedBackupManager();
    // The watch being set up is the registry's active device before its pairing ends.
    if (auto watch = TRVActivePairedDevice(services().registry())) {
      const auto version = watch->property(platform::registry::ZRDevicePropertySystemVersion).valueOrNull();
      if (version.isString()) backups.setMinBrelixVersion(version.stringValue());
    }
    // Clearing the flag makes the question count as new each time the choice is entered. It is put
    // after the version limit is set, so that the manager answers with the limit in place.
    backupsAsked_ = false;
    askWhetherToOfferRestore();
  }
  layoutForMode();
  const auto to = mode;
  if (old == TRVKivraSetupModeUIHidden) {
    showInsigniaAnimated(animated);
    // The overlay comes in as the first movie nears its end.
    if (overlay_) UIView::animateWithDuration(1.5, 4.7, 0, [this] { overlay_->setAlpha(1); });
    // The check gets two seconds before the spinner and its text appear, so a quick answer never
    // makes them flash up.
    if (to == TRVKivraSetupModeIndeterminate) scheduleIndeterminateTimer();
    else showOptionsAnimated(animated);
  } else if (old == TRVKivraSetupModeIndeterminate &&
             (to == TRVKivraSetupModeUpdate || to == TRVKivraSetupModeRestoreChoice || to == TRVKivraSetupModeWristChoice)) {
    // showInsigniaAnimated held the title back while the check lasted, so it is brought in here.
    // The timer is cancelled as well, or a block still queued would bring the spinner over the
    // choices.
    UIView::animateWithDuration(animated ? 0.35 : 0, [this] { title_->setAlpha(1); });
    invalidateIndeterminateTimer();
    hideIndeterminateUI();
    showOptionsAnimated(animated);
  } else if ((old == TRVKivraSetupModeUpdate || old == TRVKivraSetupModeRestoreChoice) && to == TRVKivraSetupModeWristChoice) {
    moveForwardToWristChoice(animated);
  } else if (old == TRVKivraSetupModeWristChoice && to == TRVKivraSetupModeRestoreChoice) {
    moveBackwardsToRestoreChoice(animated);
  } else if (old == TRVKivraSetupModeUpdate && to == TRVKivraSetupModeRestoreChoice) {
    // This change is made at once, whatever the animated flag says. The picture and title are set
    // too, so the result does not depend on how far an earlier fade has got.
    for (UIView* view : updateViews()) view->setAlpha(0);
    watchView_->setAlpha(1);
    title_->setAlpha(1);
    for (UIView* view : restoreChoiceViews()) view->setAlpha(1);
  } else {
    // For other pairs, such as from the restore choice back to the update, no view is shown or
    // hidden. The mode, the registry's phase and the title have changed by then all the same.
    mgb_setup_log().log("Unsupported State Change from %lu to %lu!", static_cast<unsigned long>(old), static_cast<unsigned long>(mode));
  }
}

std::vector<UIView*> TRVKivraWristSelectionView::updateViews() const {
  return {headline_.get(), updateDevice_.get(), skipUpdate_.get()};
}

// The views that belong to the restore choice at this moment. The answer follows offersRestore_,
// so a caller that needs one fixed set across an animation must keep the list.
std::vector<UIView*> TRVKivraWristSelectionView::restoreChoiceViews() const {
  if (offersRestore_) return {setUpAsNew_.get(), restore_.get()};
  return {setUpAsNew_.get()};
}

void TRVKivraWristSelectionView::showInsigniaAnimated(bool animated) {
  UIView::animateWithDuration(animated ? 0.35 : 0, animated ? 0.15 : 0, 0, [this] {
    // While the pairing settles the title waits for the view to move on.
    if (mode_ != TRVKivraSetupModeIndeterminate) title_->setAlpha(1);
  });
  UIView::animateWithDuration(animated ? 0.2 : 0, [this] { watchView_->setAlpha(1); });
  // The mode is no longer hidden here, so movies that finished loading earlier can start now.
  maybePresentInsignia();
}

void TRVKivraWristSelectionView::showOptionsAnimated(bool animated) {
  // The mode is taken now rather than read in the animation block, so the block shows the options
  // of the change it was made for.
  const unsigned mode = mode_;
  UIView::animateWithDuration(animated ? 0.35 : 0, animated ? 0.25 : 0, 0, [this, mode] {
    if (mode == TRVKivraSetupModeUpdate) {
      for (UIView* view : updateViews()) view->setAlpha(1);
    } else if (mode == TRVKivraSetupModeWristChoice) {
      left_->setAlpha(1);
      right_->setAlpha(1);
    } else {
      for (UIView* view : restoreChoiceViews()) view->setAlpha(1);
    }
  });
}

void TRVKivraWristSelectionView::moveForwardToWristChoice(bool animated) {
  UIView::animateWithDuration(animated ? 0.25 : 0, [this] {
    // Both restore buttons are named outright instead of through restoreChoiceViews: the restore
    // button may still be visible although it is no longer offered. The update views go too, so
    // one path serves both modes it can come from.
    for (UIView* view : {setUpAsNew_.get(), restore_.get()}) view->setAlpha(0);
    for (UIView* view : updateViews()) view->setAlpha(0);
  });
  // The steps overlap when animated: the old choices are gone at 0.25 seconds, the title fades in
  // from 0.25 to 0.6, and the wrist buttons from 0.35 to 0.7. Without animation all durations and
  // delays are zero.
  UIView::animateWithDuration(animated ? 0.35 : 0, animated ? 0.25 : 0, 0, [this] { title_->setAlpha(1); });
  UIView::animateWithDuration(animated ? 0.35 : 0, animated ? 0.35 : 0, 0, [this] {
    left_->setAlpha(1);
    right_->setAlpha(1);
  });
}

void TRVKivraWristSelectionView::moveBackwardsToRestoreChoice(bool animated) {
  // Asked before anything moves: the buttons that come back are those offered now.
  const auto back = restoreChoiceViews();
  UIView::animateWithDuration(animated ? 0.25 : 0, [this] {
    left_->setAlpha(0);
    right_->setAlpha(0);
  });
  // The delay equals the length of the fade above, so the old buttons are gone before the others
  // appear in the same area.
  UIView::animateWithDuration(animated ? 0.35 : 0, animated ? 0.25 : 0, 0, [this, back] {
    watchView_->setAlpha(1);
    title_->setAlpha(1);
    for (UIView* view : back) view->setAlpha(1);
  });
}

// The title and headline are stacked from the top, the watch is placed from the bottom, and the
// choices hang from the watch's lower edge. The watch must therefore be placed before any button,
// and the restore button before the set-up button.
void TRVKivraWristSelectionView::layoutSubviews() {
  UIView::layoutSubviews();
  using L = PostPairLayout;
  const CGRect b = bounds();
  const double W = b.width(), H = b.height();
  // Without a real size there is nothing to fit text into; the frames stay as they are until a
  // later pass.
  if (W < 1 || H < 1) return;
  const double d = L::detailEdgePadding();
  const double textWidth = std::max(1.0, W - 2 * d);
  constexpr double kButtonHeight = 44;
  // Rounded down to whole points: a picture 156 wide on a width of 375 starts at 109, not at
  // 109.5.
  auto centred = [W](double width) { return std::floor((W - width) / 2); };
  auto fittedHeight = [textWidth](UIView& v) { return std::ceil(v.sizeThatFits({textWidth, 10000}).height); };
  title_->setFrame({d, L::verticalTitleInset(), textWidth, fittedHeight(*title_)});
  headline_->setFrame({d, title_->frame().maxY() + 5, textWidth, fittedHeight(*headline_)});
  // The watch whose face the movies play on, the choices below it.
  const CGSize picture = watchView_->sizeThatFits({});
  // The inset is the room left under the picture. With H 667, a picture 200 high and an inset of
  // 203, the top is at 264 and the lower edge at 464.
  watchView_->setFrame({centred(picture.width), H - picture.height - L::restoreImageVerticalInsetFromBottomOfScreen(), picture.width,
                        picture.height});
  const double below = watchView_->frame().maxY();
  restore_->setFrame({d, below + L::restoreButtonInsetFromBottomOfImage(), textWidth, kButtonHeight});
  // Alone when nothing is offered to restore, else under the restore button.
  const double setUpY = offersRestore_ ? restore_->frame().maxY() + L::interButtonVerticalPadding()
                                       : below + L::setupButtonInsetFromBottomOfImage();
  // In that example, with insets of 40 and 69, the restore button spans 504 to 548 and this one
  // starts at 556; with nothing to restore it starts at 533.
  setUpAsNew_->setFrame({d, setUpY, textWidth, kButtonHeight});
  updateDevice_->setFrame({d, below + L::restoreButtonInsetFromBottomOfImage(), textWidth, kButtonHeight});
  const double skipHeight = kButtonHeight;
  // Fixed to the bottom of the screen rather than to the picture, unlike the other buttons.
  skipUpdate_->setFrame({d, H - skipHeight - L::skipUpdateInsetFromBottomOfScreen(), textWidth, skipHeight});
  const double edge = L::buttonEdgePadding(), gap = L::interButtonHorizontalGap();
  // The two wrist buttons share what the edges and the gap leave. With W 375, an edge of 72 and a
  // gap of 7.5, (375 - 144 - 7.5) / 2 = 111.75 becomes 111, so the right one starts at 190.5. The
  // lower bound of 1 keeps the width positive on a very narrow view.
  const double wristWidth = std::max(1.0, std::floor((W - 2 * edge - gap) / 2));
  left_->setFrame({edge, below + L::restoreButtonInsetFromBottomOfImage(), wristWidth, kButtonHeight});
  right_->setFrame({left_->frame().maxX() + gap, left_->frame().minY(), wristWidth, kButtonHeight});
  indeterminateExplanation_->setFrame(
      {d, below + L::wristDetailLabelInsetFromBottomOfImage(), textWidth, fittedHeight(*indeterminateExplanation_)});
  const CGSize spinner = indeterminateSpinner_->sizeThatFits({});
  indeterminateSpinner_->setFrame(
      {centred(spinner.width), indeterminateExplanation_->frame().maxY() + 2 * gap, spinner.width, spinner.height});
}

// Covers the restore and wrist choices only. The update buttons are switched by
// selectedUpdateDevice and setMode, so enabling the view does not revive them after a tap. The
// flag is kept as well because button handlers test it themselves.
void TRVKivraWristSelectionView::setEnabled(bool enabled) {
  enabled_ = enabled;
  for (auto* button : {setUpAsNew_.get(), restore_.get(), left_.get(), right_.get()}) button->setEnabled(enabled);
}

void TRVKivraWristSelectionView::layoutForMode() {
  std::string text;
  switch (mode_) {
    case TRVKivraSetupModeIndeterminate: text = TRVLocalizedString("WRIST_CHOICE_PAIRING"); break;
    case TRVKivraSetupModeUpdate: text = TRVLocalizedString("WRIST_CHOICE_UPDATE"); break;
    case TRVKivraSetupModeRestoreChoice: text = TRVLocalizedString("WRIST_CHOICE_RESTORE"); break;
    case TRVKivraSetupModeWristChoice: text = TRVLocalizedString("WRIST_CHOICE_QUESTION"); break;
    // The hidden mode, like an unknown one, leaves the title empty.
    default: break;
  }
  title_->setText(text);
}

// Makes a back button for a page that wants its own action on it. One item carries the text and
// identifier for the drawn button; the item returned wraps that button as its view. With an empty
// action a tap does nothing.
std::shared_ptr<UIBarButtonItem> TRVKivraWristSelectionView::backLookingBarButtonItem(std::function<void()> action) {
  auto item = std::make_shared<UIBarButtonItem>(TRVLocalizedString("BACK"), UIBarButtonItemStyle::Plain);
  item->accessibilityIdentifier = "wristChoice.back";
  auto button = std::make_shared<UIBarButtonView>(item, true);
  button->addTarget(button.get(), [action = std::move(action)](UIControl&) {
    if (action) action();
  }, UIControlEventTouchUpInside);
  // The button gets its size from its own content before it is wrapped, as no layout pass of this
  // view covers it.
  button->setFrame({{0, 0}, button->sizeThatFits({})});
  return std::make_shared<UIBarButtonItem>(button);
}

}  // namespace vazuda
