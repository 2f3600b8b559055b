#include "apps/Vazuda/setup/TRVKivraWristSelectionView.h"

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/setup/TRVBackupManager.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/registry/RegistryNames.h"
#include "platform/ui/Application.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Notifications.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"

namespace vazuda {

using namespace platform::ui;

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

// A movie of the app's device assets, beside its pictures, its duration loaded; nothing
// when it has none.
void addItemWithURL(const std::string& name, std::function<void(std::shared_ptr<AVPlayerItem>)> completion) {
  auto asset = AVAsset::assetWithURL(UIImage::mainBundleResourcePath() / (TRVDeviceAssetPath(name) + ".mov"));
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
  layoutForMode();
  // The backup service answers in its own time: a list that arrives while the restore
  // choice is up may bring the restore button.
  backupsObserver_ = NSNotificationCenter::defaultCenter().addObserverForName(
      kTRVBackupManagerBackupsDidChangeNotification, nullptr, [this](const NSNotification&) {
        if (mode_ != TRVKivraSetupModeRestoreChoice) return;
        askWhetherToOfferRestore();
        layoutForMode();
      });
}

TRVKivraWristSelectionView::~TRVKivraWristSelectionView() {
  if (endObserver_) NSNotificationCenter::defaultCenter().removeObserver(endObserver_);
  NSNotificationCenter::defaultCenter().removeObserver(backupsObserver_);
  if (compatibilityObserver_) NSNotificationCenter::defaultCenter().removeObserver(compatibilityObserver_);
}

void TRVKivraWristSelectionView::loadMovies() {
  const auto& attributes = MGBVazudaWatchAttributeController::sharedDeviceController();
  const double scale = UIScreen::mainScreen().scale();
  const auto first = TRVOutroMovieName("Outro1", attributes.material(), attributes.size(), 4, scale);
  // The per-material second movie comes only from downloaded assets; the app carries the
  // default material's.
  const auto second = TRVOutroMovieName("Outro2", 3, attributes.size(), 5, scale);
  // That movie is another material's: the mask hides what does not match this watch.
  if (auto mask = UIImage::imageNamed(TRVDeviceAssetPath(TRVOutroMovieName("generic-mask", attributes.material(),
                                                                           attributes.size(), 4, scale)))) {
    genericMask_ = std::make_shared<UIImageView>(std::move(mask));
    genericMask_->setFrame(deviceInsignia_->bounds());
    genericMask_->setAccessibilityIdentifier("wristChoice.genericMask");
  }
  // The view owns the load's callbacks only while it lives.
  std::weak_ptr<int> alive = alive_;
  addItemWithURL(first, [this, alive, second](std::shared_ptr<AVPlayerItem> item) {
    if (alive.expired()) return;
    firstMovie_ = std::move(item);
    addItemWithURL(second, [this, alive](std::shared_ptr<AVPlayerItem> item) {
      if (alive.expired()) return;
      secondMovie_ = std::move(item);
      setAssetsLoaded(true);
    });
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

void TRVKivraWristSelectionView::setMode(unsigned mode, bool) {
  if (mode == mode_) return;
  const unsigned old = mode_;
  mode_ = mode;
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
  if (old == TRVKivraSetupModeUIHidden) {
    maybePresentInsignia();
    // The overlay comes in as the first movie nears its end.
    if (overlay_) UIView::animateWithDuration(1.5, 4.7, 0, [this] { overlay_->setAlpha(1); });
    if (mode == TRVKivraSetupModeIndeterminate) scheduleIndeterminateTimer();
  } else if (old == TRVKivraSetupModeIndeterminate) {
    invalidateIndeterminateTimer();
    hideIndeterminateUI();
  }
  services().registry()->pairingClientDidEnterPhase(TRVKivraSetupModeName(mode));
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
  setUpAsNew_->setHidden(mode_ != TRVKivraSetupModeRestoreChoice);
  restore_->setHidden(mode_ != TRVKivraSetupModeRestoreChoice || !offersRestore_);
  left_->setHidden(mode_ != TRVKivraSetupModeWristChoice);
  right_->setHidden(mode_ != TRVKivraSetupModeWristChoice);
  for (UIView* view : {static_cast<UIView*>(headline_.get()), static_cast<UIView*>(updateDevice_.get()),
                       static_cast<UIView*>(skipUpdate_.get())}) {
    view->setHidden(mode_ != TRVKivraSetupModeUpdate);
  }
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
