// Six-digit passkey entry: the user types into a hidden secure field and sees one dash or
// digit per position; at the sixth digit the page hands the passkey to enteredPasskey()
// and waits behind a spinner until returnToPasskeyEntry().
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Controllers.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/Views.h"

namespace vazuda {

class TRVPinKeyView : public platform::ui::UIView {
 public:
  explicit TRVPinKeyView(platform::ui::CGRect frame = {});
  std::string className() const override { return "TRVPinKeyView"; }
  static constexpr std::size_t expectedPinLength() { return 6; }
  void layoutSubviews() override;
  // Positions below `length` show their digit (or nothing past the digits' end); the
  // rest show an empty dash.
  void setCodeLength(std::size_t length);
  void setDigits(std::string digits) { digits_ = std::move(digits); }
  const std::string& digits() const { return digits_; }
  const std::vector<std::shared_ptr<platform::ui::UILabel>>& dashLayers() const { return dashLayers_; }
  const std::vector<std::shared_ptr<platform::ui::UILabel>>& digitLayers() const { return digitLayers_; }

 private:
  std::vector<std::shared_ptr<platform::ui::UILabel>> dashLayers_;
  std::vector<std::shared_ptr<platform::ui::UILabel>> digitLayers_;
  std::string digits_;
};

class TRVPasskeyEntryViewController : public platform::ui::UIViewController,
                                      public platform::ui::UITextFieldDelegate {
 public:
  TRVPasskeyEntryViewController();
  ~TRVPasskeyEntryViewController() override;
  std::string className() const override { return "TRVPasskeyEntryViewController"; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void viewWillLayoutSubviews() override;

  void textDidChange();
  // The six digits; subclasses pair with them.
  virtual void enteredPasskey(const std::string& /*passkey*/) {}
  void returnToPasskeyEntry();

  const std::shared_ptr<platform::ui::UILabel>& instructionLabel() const { return instructionLabel_; }
  const std::shared_ptr<platform::ui::UITextField>& passkeyField() const { return passkeyField_; }
  const std::shared_ptr<TRVPinKeyView>& pinKeyView() const { return pinKeyView_; }
  const std::shared_ptr<platform::ui::UIActivityIndicatorView>& activityView() const { return activityView_; }

 private:
  void observeTextChanges();
  void stopObservingTextChanges();

  std::shared_ptr<platform::ui::UILabel> instructionLabel_;
  std::shared_ptr<platform::ui::UITextField> passkeyField_;
  std::shared_ptr<TRVPinKeyView> pinKeyView_;
  std::shared_ptr<platform::ui::UIActivityIndicatorView> activityView_;
  std::optional<platform::ui::NSNotificationCenter::Token> textObserver_;
};

}  // namespace vazuda

#include "apps/Vazuda/registry/TRVAppServices.h"
#include "apps/Vazuda/registry/ZRAppRegistry.h"

namespace vazuda {

inline constexpr const char* kTRVDeviceAlternatePathBeganConnectingNotification =
    "TRVDeviceAlternatePathBeganConnectingNotification";
// Reset event of a passkey page cancelled by the user.
inline constexpr unsigned kTRVSecurePasskeyCancelResetEvent = 18;

// The secure path's passkey page for one discovered wrist: it asks the registry to pair
// and sends the typed passkey; the passkey the registry hands over is never shown or
// logged.
class TRVSecurePairingPasskeyEntryViewController : public TRVPasskeyEntryViewController {
 public:
  explicit TRVSecurePairingPasskeyEntryViewController(ZRDevice device, TRVAppServices services);
  ~TRVSecurePairingPasskeyEntryViewController() override;
  std::string className() const override { return "TRVSecurePairingPasskeyEntryViewController"; }
  void viewDidLoad() override;
  void enteredPasskey(const std::string& passkey) override;
  void pressedCancel();
  void gotPinAndDevice(const platform::Dictionary& userInfo);
  const ZRDevice& device() const { return device_; }

 private:
  ZRDevice device_;
  TRVAppServices services_;
  std::optional<platform::ui::NSNotificationCenter::Token> passcodeObserver_;
};

}  // namespace vazuda
