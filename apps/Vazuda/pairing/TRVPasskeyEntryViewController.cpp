/*
 * Collects a numeric passkey through a hidden text field and mirrors it in a row of digit labels.
 * Each text change redraws the row, and a full-length entry stops the observation, goes to the
 * enteredPasskey hook and swaps the digits for a spinner; returnToPasskeyEntry undoes that for
 * another try. The secure pairing page builds on this: loading its view asks the registry to pair,
 * a notification from the registry makes the device the active watch, and the typed code goes back
 * to the registry.
 */
#include "apps/Vazuda/pairing/TRVPasskeyEntryViewController.h"

#include <cmath>

#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "platform/ui/Bars.h"

namespace vazuda {

using namespace platform::ui;

namespace {

// Shared by both directions of the swap between digits and spinner.
constexpr double kFadeSeconds = 0.25;

// Dash and digit labels both start out with the empty-position text; setCodeLength replaces it
// from the first text change on.
std::shared_ptr<UILabel> digitLabel(double fontSize) {
  auto label = std::make_shared<UILabel>(CGRect{});
  label->setTextColor(UIColor::whiteColor());
  label->setTextAlignment(NSTextAlignment::Center);
  label->setFont(UIFont::systemFontOfSize(fontSize));
  label->setText(TRVLocalizedString("EMPTY_DIGIT_DASH"));
  return label;
}

}  // namespace

// Index i in both vectors stands for the same position, and layoutSubviews and setCodeLength rely
// on the two having equal length.
TRVPinKeyView::TRVPinKeyView(CGRect frame) : UIView(frame) {
  for (std::size_t i = 0; i < expectedPinLength(); ++i) {
    dashLayers_.push_back(digitLabel(45));
    digitLayers_.push_back(digitLabel(36));
    addSubview(dashLayers_.back());
    addSubview(digitLayers_.back());
  }
}

// Sizes each position by one measured dash, so digits of different widths do not shift the row.
// With cells 45 wide and a dash 20 wide, the inset is 12.5 floored to 12, and the third position
// starts at 2 * 45 + 12 = 102.
void TRVPinKeyView::layoutSubviews() {
  UIView::layoutSubviews();
  UILabel measure(CGRect{});
  measure.setFont(UIFont::systemFontOfSize(45));
  measure.setText(TRVLocalizedString("DIGIT_DASH"));
  const CGSize size = measure.sizeThatFits({0, 0});
  const double cell = std::floor(bounds().width() / static_cast<double>(expectedPinLength()));
  const double inset = std::floor((cell - size.width) / 2);
  for (std::size_t i = 0; i < expectedPinLength(); ++i) {
    const CGRect frame{{cell * static_cast<double>(i) + inset, 0}, size};
    dashLayers_[i]->setFrame(frame);
    digitLayers_[i]->setFrame(frame);
  }
}

// Reads digits_, so setDigits has to come first. With digits 47 and length 2, the first two
// positions hide their dash and show 4 and 7, and the others show the empty dash. A length beyond
// the row is harmless because the loop stops at the last position.
void TRVPinKeyView::setCodeLength(std::size_t length) {
  for (std::size_t i = 0; i < expectedPinLength(); ++i) {
    const bool filled = i < length;
    dashLayers_[i]->setText(TRVLocalizedString(filled ? "DIGIT_DASH" : "EMPTY_DIGIT_DASH"));
    dashLayers_[i]->setHidden(filled);
    // The second test keeps substr within range when the length is larger than the stored digits.
    digitLayers_[i]->setText(filled && i < digits_.size() ? digits_.substr(i, 1) : std::string());
  }
}

TRVPasskeyEntryViewController::TRVPasskeyEntryViewController() {
  pinKeyView_ = std::make_shared<TRVPinKeyView>(CGRect{});
  passkeyField_ = std::make_shared<UITextField>(CGRect{});
  passkeyField_->textColor = UIColor::whiteColor();
  passkeyField_->font = UIFont::systemFontOfSize(20);
  passkeyField_->secureTextEntry = true;
  passkeyField_->keyboardType = UIKeyboardType::NumberPad;
  // The field only receives the keystrokes; pinKeyView_, laid out at the same height, is what the
  // user sees.
  passkeyField_->setHidden(true);
  instructionLabel_ = std::make_shared<UILabel>(CGRect{});
  instructionLabel_->setNumberOfLines(0);
  instructionLabel_->setTextColor(UIColor::whiteColor());
  instructionLabel_->setFont(UIFont::systemFontOfSize(20));
  instructionLabel_->setTextAlignment(NSTextAlignment::Center);
  instructionLabel_->setText(TRVWatchFormat("PINKEY_INSTRUCTIONS_%@"));
  activityView_ = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyle::White);
  // The spinner is transparent until a complete code has been entered.
  activityView_->setAlpha(0);
}

TRVPasskeyEntryViewController::~TRVPasskeyEntryViewController() { stopObservingTextChanges(); }

void TRVPasskeyEntryViewController::viewDidLoad() {
  // The delegate is this page, which only exists as a shared object once it loads.
  passkeyField_->setDelegate(std::dynamic_pointer_cast<UITextFieldDelegate>(shared_from_this()));
  view()->addSubview(instructionLabel_);
  view()->addSubview(passkeyField_);
  view()->addSubview(pinKeyView_);
  view()->addSubview(activityView_);
}

void TRVPasskeyEntryViewController::viewWillAppear(bool) {
  passkeyField_->becomeFirstResponder();
  observeTextChanges();
}

void TRVPasskeyEntryViewController::viewDidDisappear(bool) { stopObservingTextChanges(); }

void TRVPasskeyEntryViewController::observeTextChanges() {
  // One registration at a time, so a keystroke is not handled twice when both will-appear and
  // returnToPasskeyEntry ask for it.
  if (textObserver_) return;
  std::weak_ptr<UIViewController> weak = weak_from_this();
  textObserver_ = NSNotificationCenter::defaultCenter().addObserverForName(
      UITextFieldTextDidChangeNotification, passkeyField_.get(), [weak](const NSNotification&) {
        if (auto self = std::dynamic_pointer_cast<TRVPasskeyEntryViewController>(weak.lock())) self->textDidChange();
      });
}

void TRVPasskeyEntryViewController::stopObservingTextChanges() {
  if (!textObserver_) return;
  NSNotificationCenter::defaultCenter().removeObserver(*textObserver_);
  textObserver_.reset();
}

void TRVPasskeyEntryViewController::textDidChange() {
  const std::string text = passkeyField_->text();
  pinKeyView_->setDigits(text);
  pinKeyView_->setCodeLength(text.size());
  // Shorter and longer texts only update the display. Only an exact match is handed on.
  if (text.size() != TRVPinKeyView::expectedPinLength()) return;
  // Comes before the hand-over so that a later change to the field cannot submit the code again.
  stopObservingTextChanges();
  enteredPasskey(text);
  passkeyField_->resignFirstResponder();
  passkeyField_->setEnabled(false);
  // The animation holds the two views themselves, so it does not need the page to stay alive.
  auto activity = activityView_;
  auto pins = pinKeyView_;
  UIView::animateWithDuration(kFadeSeconds, [activity, pins] {
    activity->startAnimating();
    activity->setAlpha(1);
    pins->setAlpha(0);
  });
  if (auto item = navigationItem().rightBarButtonItem()) item->setEnabled(false);
}

// Clears the entry and brings the digits back. The observer was removed on submission, so
// textDidChange is called directly; with an empty text it redraws the dashes and returns before
// submitting.
void TRVPasskeyEntryViewController::returnToPasskeyEntry() {
  passkeyField_->setText("");
  textDidChange();
  auto activity = activityView_;
  auto pins = pinKeyView_;
  std::weak_ptr<UIViewController> weak = weak_from_this();
  UIView::animateWithDuration(
      kFadeSeconds,
      [activity, pins] {
        activity->setAlpha(0);
        pins->setAlpha(1);
      },
      [weak](bool) {
        auto self = std::dynamic_pointer_cast<TRVPasskeyEntryViewController>(weak.lock());
        if (!self) return;
        // Typing is taken up again only after the fade has finished. If the page is gone by then,
        // nothing is restored.
        self->observeTextChanges();
        self->activityView_->stopAnimating();
        self->passkeyField_->setEnabled(true);
        self->passkeyField_->becomeFirstResponder();
      });
}

// Field, digits and spinner share one top edge, so the swap happens in place. With a width of 320
// and instructions 48 high, that edge is 80 + 48 + 30 = 158, and a spinner 20 wide starts at 150.
void TRVPasskeyEntryViewController::viewWillLayoutSubviews() {
  const double width = view()->bounds().width();
  const CGSize fit = instructionLabel_->sizeThatFits({width - 36, 0});
  instructionLabel_->setFrame({{18, 80}, {width - 36, fit.height}});
  const double below = instructionLabel_->frame().maxY() + 30;
  passkeyField_->setFrame({{18, below}, {width - 36, 50}});
  pinKeyView_->setFrame({{25, below}, {width - 50, 50}});
  const CGSize spinner = activityView_->sizeThatFits({0, 0});
  activityView_->setFrame({{std::floor((width - spinner.width) / 2), below}, spinner});
}

}  // namespace vazuda

#include "apps/Vazuda/support/MGBVazudaSupport.h"

namespace vazuda {

TRVSecurePairingPasskeyEntryViewController::TRVSecurePairingPasskeyEntryViewController(ZRDevice device,
                                                                                       TRVAppServices services)
    : device_(std::move(device)), services_(std::move(services)) {}

TRVSecurePairingPasskeyEntryViewController::~TRVSecurePairingPasskeyEntryViewController() {
  // Still set only if the passcode notification never arrived, since gotPinAndDevice removes the
  // observer itself.
  if (passcodeObserver_) NSNotificationCenter::defaultCenter().removeObserver(*passcodeObserver_);
}

// Registers the observer before asking for the pairing, so a notification posted straight away is
// not missed. The reply to the request is only logged; what moves the page forward is the
// notification.
void TRVSecurePairingPasskeyEntryViewController::viewDidLoad() {
  TRVPasskeyEntryViewController::viewDidLoad();
  std::weak_ptr<UIViewController> weak = weak_from_this();
  passcodeObserver_ = NSNotificationCenter::defaultCenter().addObserverForName(
      kZRPairedDeviceRegistryDeviceNeedsPasscode, nullptr, [weak](const NSNotification& note) {
        auto self = std::dynamic_pointer_cast<TRVSecurePairingPasskeyEntryViewController>(weak.lock());
        if (self) self->gotPinAndDevice(note.userInfo);
      });
  services_.registry()->companionPasscodePairWithDevice(
      device_, {}, [](const std::optional<platform::Error>& error) {
        if (error) mgb_vazuda_log().log("(NEW RZW) Pair Failed %@", *error);
        else mgb_vazuda_log().log("(NEW RZW) Pair Began");
      });
  // Without a back button, the Cancel button is the way out that the page offers, and it resets
  // the set-up.
  navigationItem().setHidesBackButton(true);
  navigationItem().setRightBarButtonItem(
      std::make_shared<UIBarButtonItem>(UIBarButtonSystemItem::Cancel, [weak](UIBarButtonItem&) {
        auto self = std::dynamic_pointer_cast<TRVSecurePairingPasskeyEntryViewController>(weak.lock());
        if (self) self->pressedCancel();
      }));
}

// Handles one notification only: the observer goes first, so a repeated one does not update the
// active watch again. A device named by UUID in the user info is used if the registry knows it;
// otherwise device_ stands in. The record found is not stored, so enteredPasskey still sends
// device_.
void TRVSecurePairingPasskeyEntryViewController::gotPinAndDevice(const platform::Dictionary& userInfo) {
  if (passcodeObserver_) {
    NSNotificationCenter::defaultCenter().removeObserver(*passcodeObserver_);
    passcodeObserver_.reset();
  }
  // The registry's passcode in the user info stays unread: the digits come from the user.
  ZRDevice device = device_;
  if (const platform::Value* named = userInfo.find(kZRPairedDeviceRegistryDevice)) {
    if (auto id = named->asUuid()) {
      if (auto known = services_.registry()->deviceForPairingID(*id)) device = known;
    }
  }
  // Material and size from the advertised name are not read yet: only the pairing goes on.
  if (device && device->pairingID()) mgb_vazuda_log().log("Attempt to pair with: %@", device->pairingID()->string());
  if (services_.watch) services_.watch->updateActiveWatch(device);
}

void TRVSecurePairingPasskeyEntryViewController::enteredPasskey(const std::string& passkey) {
  // Read as a number: a leading zero is not kept.
  services_.registry()->notifyPasscode(MGBIntegerValue(passkey), device_);
  // The block captures nothing from the page, so the notification is posted even if the page has
  // gone, and whatever becomes of the passcode.
  platform::dispatch::Queue::main()->after(0.25, [] {
    NSNotificationCenter::defaultCenter().postNotificationName(kTRVDeviceAlternatePathBeganConnectingNotification);
  });
}

// Resets the whole set-up flow instead of popping this page, and does nothing when the services
// carry no set-up flow.
void TRVSecurePairingPasskeyEntryViewController::pressedCancel() {
  if (services_.setupFlow) services_.setupFlow->resetSetupFlowAnimated(true, kTRVSecurePasskeyCancelResetEvent, {});
}

}  // namespace vazuda
