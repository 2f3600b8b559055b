#include "apps/Vazuda/setup/TRVKivraWristSelectionView.h"

#include <algorithm>
#include <cmath>

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/setup/TRVBackupManager.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "apps/Vazuda/support/MGBVazudaTelemetry.h"
#include "platform/registry/RegistryNames.h"
#include "platform/ui/Application.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Notifications.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"

namespace vazuda {

using namespace platform::ui;

namespace {
// Between the device picture and the bottom of the screen.
constexpr double kPictureInsetFromBottom = 20;
}  // namespace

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

CGRect TRVWristVideoFrame(double screenScale, std::int64_t sizeValue) {
  const bool small = sizeValue == 1;
  if (screenScale <= 2) return small ? CGRect{36.5, 88.5, 115.5, 144.5} : CGRect{39.5, 92, 109, 136};
  return small ? CGRect{42, 106, 135, 169} : CGRect{51, 116, 118, 147};
}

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
  if (target.is_relative()) target = link.parent_path() / target;
  if (!fs::exists(target, ec) || ec) return std::nullopt;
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
  deviceInsignia_ = std::make_shared<UIView>(videoFrame);
  deviceInsignia_->setAccessibilityIdentifier("wristChoice.insignia");
  playerView_ = std::make_shared<AVPlayerView>(CGRect{0, 0, videoFrame.size.width, videoFrame.size.height});
  playerView_->setPlayer(player_);
  deviceInsignia_->addSubview(playerView_);
  watchView_->addSubview(deviceInsignia_);
  loadMovies();
  const auto& attributes = MGBVazudaWatchAttributeController::sharedDeviceController();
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
                               setMode(TRVKivraSetupModeWristChoice, true);
                               if (auto delegate = delegate_.lock()) delegate->selectedRestoreChoice();
                             });
  // Beside set-up-as-new only while the backup manager offers something to restore.
  restore_ = choiceButton(*this, TRVLocalizedString("RESTORE_BACKUP"), {20, 200, 335, 44}, "wristChoice.restore", [this] {
    if (!enabled_) return;
    if (auto delegate = delegate_.lock()) delegate->proceedToRestore();
  });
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
        if (mode_ != TRVKivraSetupModeRestoreChoice) return;
        askWhetherToOfferRestore();
        // Only once the choice shows: the set-up button says it has.
        if (setUpAsNew_->alpha() > 0) restore_->setAlpha(offersRestore_ ? 1 : 0);
      });
}

TRVKivraWristSelectionView::~TRVKivraWristSelectionView() {
  if (endObserver_) NSNotificationCenter::defaultCenter().removeObserver(endObserver_);
  if (pullObserver_) NSNotificationCenter::defaultCenter().removeObserver(pullObserver_);
  NSNotificationCenter::defaultCenter().removeObserver(backupsObserver_);
  if (compatibilityObserver_) NSNotificationCenter::defaultCenter().removeObserver(compatibilityObserver_);
}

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

std::string TRVKivraWristSelectionView::perMaterialMovieName() {
  const auto& attributes = MGBVazudaWatchAttributeController::sharedDeviceController();
  return TRVOutroMovieName("Outro2", attributes.material(), attributes.size(), attributes.secondMovieAttributeSet(),
                           UIScreen::mainScreen().scale());
}

void TRVKivraWristSelectionView::loadSecondMovie() {
  std::weak_ptr<int> alive = alive_;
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
                   if (alive.expired() || secondIsPerMaterial_) return;
                   secondMovie_ = std::move(item);
                   setAssetsLoaded(true);
                 });
}

void TRVKivraWristSelectionView::takeDownloadedMovie() {
  if (secondIsPerMaterial_ || secondMovieShown_) return;
  auto downloaded = TRVDownloadedOutroMovie(perMaterialMovieName());
  if (!downloaded) return;
  NSNotificationCenter::defaultCenter().removeObserver(pullObserver_);
  pullObserver_ = 0;
  std::weak_ptr<int> alive = alive_;
  addItemWithURL(*downloaded, [this, alive](std::shared_ptr<AVPlayerItem> item) {
    if (alive.expired() || secondMovieShown_) return;
    mgb_setup_log().log("Showing the downloaded movie %@", item->asset()->url().string());
    const auto& queued = player_->items();
    const bool wasQueued = secondMovie_ && std::find(queued.begin(), queued.end(), secondMovie_) != queued.end();
    if (wasQueued) player_->removeItem(secondMovie_.get());
    secondMovie_ = std::move(item);
    secondIsPerMaterial_ = true;
    genericMask_.reset();
    if (wasQueued) player_->insertItem(secondMovie_, firstMovie_.get());
    if (!assetsLoaded_ && firstMovie_) setAssetsLoaded(true);
  });
}

void TRVKivraWristSelectionView::setAssetsLoaded(bool loaded) {
  assetsLoaded_ = loaded;
  maybePresentInsignia();
}

void TRVKivraWristSelectionView::maybePresentInsignia() {
  if (!assetsLoaded_ || !firstMovie_ || !secondMovie_ || mode_ == TRVKivraSetupModeUIHidden) return;
  if (!endObserver_) {
    endObserver_ = NSNotificationCenter::defaultCenter().addObserverForName(
        kAVPlayerItemDidPlayToEndTimeNotification, nullptr, [this](const NSNotification& n) {
          if (n.object == firstMovie_.get() || n.object == secondMovie_.get()) playerItemDidReachEnd();
        });
  }
  player_->removeAllItems();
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
  endObserver_ = 0;
  player_->pause();
  // Held a frame short of the end: the second movie's last frame stays on the watch's face.
  if (secondMovie_ && secondMovie_->duration() > 0) player_->seekToTime(secondMovie_->duration() - 1.0 / 60);
  playerView_->setNeedsDisplay();
}

void TRVKivraWristSelectionView::showGenericMask() {
  if (genericMask_ && genericMask_->superview() != deviceInsignia_.get()) deviceInsignia_->addSubview(genericMask_);
}

void TRVKivraWristSelectionView::scheduleIndeterminateTimer() {
  invalidateIndeterminateTimer();
  const std::uint64_t timer = indeterminateTimer_;
  std::weak_ptr<int> alive = alive_;
  platform::dispatch::Queue::main()->after(2, [this, alive, timer] {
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
    if (!alive.expired()) indeterminateSpinner_->stopAnimating();
  });
}

TRVAppServices TRVKivraWristSelectionView::services() const {
  auto delegate = delegate_.lock();
  return delegate ? delegate->wristSelectionServices() : TRVAppServices{};
}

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
  if (compatibilityObserver_) return;
  compatibilityObserver_ = NSNotificationCenter::defaultCenter().addObserverForName(
      ZRPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification, nullptr, [this](const NSNotification& n) {
        const auto entered = n.userInfo.get(ZRPairedDeviceRegistryCompatibilityStateKey).int64Value() & 0xFFFF;
        mgb_setup_log().log("RevLock: enteredCompatibilityState: %@", std::to_string(entered));
        if (entered != platform::registry::ZRCompatibilityStateUpdate) return;
        mgb_setup_log().log("Issue defered user action: selectedUpdateChoice");
        if (auto delegate = delegate_.lock()) delegate->selectedUpdateChoice();
      });
}

void TRVKivraWristSelectionView::selectedSkipUpdate() { abortPairing(); }

void TRVKivraWristSelectionView::abortPairing() {
  if (compatibilityObserver_) NSNotificationCenter::defaultCenter().removeObserver(compatibilityObserver_);
  compatibilityObserver_ = 0;
  mgb_setup_log().log("User Reset Guidrel!");
  auto app = services().setupFlow;
  if (!app) return;
  app->resetSetupFlowAnimated(false, 8, {});
  app->dismissSetupFlowComplete(false, true);
}

void TRVKivraWristSelectionView::askWhetherToOfferRestore() {
  const bool offered = TRVBackupManager::sharedBackupManager().shouldOfferToRestore(services().registry());
  if (offered == offersRestore_ && backupsAsked_) return;
  backupsAsked_ = true;
  offersRestore_ = offered;
  mgb_setup_log().log("Restore offered: %@", offersRestore_ ? "YES" : "NO");
}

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
    backupsAsked_ = false;
    askWhetherToOfferRestore();
  }
  layoutForMode();
  const auto to = mode;
  if (old == TRVKivraSetupModeUIHidden) {
    showInsigniaAnimated(animated);
    // The overlay comes in as the first movie nears its end.
    if (overlay_) UIView::animateWithDuration(1.5, 4.7, 0, [this] { overlay_->setAlpha(1); });
    if (to == TRVKivraSetupModeIndeterminate) scheduleIndeterminateTimer();
    else showOptionsAnimated(animated);
  } else if (old == TRVKivraSetupModeIndeterminate &&
             (to == TRVKivraSetupModeUpdate || to == TRVKivraSetupModeRestoreChoice || to == TRVKivraSetupModeWristChoice)) {
    UIView::animateWithDuration(animated ? 0.35 : 0, [this] { title_->setAlpha(1); });
    invalidateIndeterminateTimer();
    hideIndeterminateUI();
    showOptionsAnimated(animated);
  } else if ((old == TRVKivraSetupModeUpdate || old == TRVKivraSetupModeRestoreChoice) && to == TRVKivraSetupModeWristChoice) {
    moveForwardToWristChoice(animated);
  } else if (old == TRVKivraSetupModeWristChoice && to == TRVKivraSetupModeRestoreChoice) {
    moveBackwardsToRestoreChoice(animated);
  } else if (old == TRVKivraSetupModeUpdate && to == TRVKivraSetupModeRestoreChoice) {
    for (UIView* view : updateViews()) view->setAlpha(0);
    watchView_->setAlpha(1);
    title_->setAlpha(1);
    for (UIView* view : restoreChoiceViews()) view->setAlpha(1);
  } else {
    mgb_setup_log().log("Unsupported State Change from %lu to %lu!", static_cast<unsigned long>(old), static_cast<unsigned long>(mode));
  }
}

std::vector<UIView*> TRVKivraWristSelectionView::updateViews() const {
  return {headline_.get(), updateDevice_.get(), skipUpdate_.get()};
}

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
  maybePresentInsignia();
}

void TRVKivraWristSelectionView::showOptionsAnimated(bool animated) {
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
    for (UIView* view : {setUpAsNew_.get(), restore_.get()}) view->setAlpha(0);
    for (UIView* view : updateViews()) view->setAlpha(0);
  });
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
  UIView::animateWithDuration(animated ? 0.35 : 0, animated ? 0.25 : 0, 0, [this, back] {
    watchView_->setAlpha(1);
    title_->setAlpha(1);
    for (UIView* view : back) view->setAlpha(1);
  });
}

void TRVKivraWristSelectionView::layoutSubviews() {
  UIView::layoutSubviews();
  // The picture holds the movies' frame with the same margin on either side and below,
  // centred under the choices near the bottom of the screen.
  const CGRect movies = deviceInsignia_->frame();
  const CGSize picture{2 * movies.minX() + movies.width(), movies.maxY() + movies.minX()};
  const CGRect b = bounds();
  watchView_->setFrame({std::floor((b.width() - picture.width) / 2), b.height() - picture.height - kPictureInsetFromBottom,
                        picture.width, picture.height});
}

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
    default: break;
  }
  title_->setText(text);
}

std::shared_ptr<UIBarButtonItem> TRVKivraWristSelectionView::backLookingBarButtonItem(std::function<void()> action) {
  auto item = std::make_shared<UIBarButtonItem>(TRVLocalizedString("BACK"), UIBarButtonItemStyle::Plain);
  item->accessibilityIdentifier = "wristChoice.back";
  auto button = std::make_shared<UIBarButtonView>(item, true);
  button->addTarget(button.get(), [action = std::move(action)](UIControl&) {
    if (action) action();
  }, UIControlEventTouchUpInside);
  button->setFrame({{0, 0}, button->sizeThatFits({})});
  return std::make_shared<UIBarButtonItem>(button);
}

}  // namespace vazuda
