// The PIN sheet: a page that asks for the wrist device's passcode, shown modally in a
// DevicePINSetupController when a row names a setup custom class (PSSetupCustomClassKey)
// and "mode" 3.
//
// The pane takes digits only, up to pinLength(); a full PIN goes to the delegate's
// didAcceptEnteredPIN and the sheet closes. Cancel closes it without one. Either way the
// delegate then hears devicePINControllerDidDismissPINPane. The PIN is handed on and
// forgotten: it is never logged or kept after the sheet closes.
#pragma once

#include <memory>
#include <string>

#include "platform/bundle/Bundle.h"
#include "platform/settings/PSSpecifier.h"
#include "platform/settings/list/PSListFamily.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Views.h"

namespace platform::settings {

inline constexpr const char* PSSetupCustomClassKey = "customControllerClass";
inline constexpr const char* PSPINModeKey = "mode";
// Mode 3: enter the device's existing passcode.
inline constexpr long kDevicePINModeEnter = 3;

class DevicePINController;

class DevicePINControllerDelegate {
 public:
  virtual ~DevicePINControllerDelegate() = default;
  virtual void didAcceptEnteredPIN(DevicePINController& controller, const std::string& pin) = 0;
  virtual void devicePINControllerDidDismissPINPane(DevicePINController& controller) = 0;
};

class DevicePINPane : public ui::UIView {
 public:
  DevicePINPane();
  std::string className() const override { return "DevicePINPane"; }
  ui::UITextField& field() { return *field_; }
  ui::UILabel& titleLabel() { return *title_; }
  void layoutSubviews() override;

 private:
  std::shared_ptr<ui::UILabel> title_;
  std::shared_ptr<ui::UITextField> field_;
};

class DevicePINController : public ui::UIViewController, public ui::UITextFieldDelegate {
 public:
  DevicePINController();
  std::string className() const override { return "DevicePINController"; }

  void setSpecifier(std::shared_ptr<PSSpecifier> specifier);
  const std::shared_ptr<PSSpecifier>& specifier() const { return specifier_; }
  long mode() const { return mode_; }
  void setDelegate(std::weak_ptr<DevicePINControllerDelegate> delegate) { delegate_ = std::move(delegate); }

  // Where the sheet's texts come from.
  virtual std::string stringsTable() const { return "DevicePIN"; }
  virtual std::shared_ptr<bundle::Bundle> stringsBundle() const;
  virtual std::size_t pinLength() const { return 4; }

  // The pane: the row's edit pane class when registered (for the DevicePINPane role),
  // else the standard one.
  DevicePINPane& pane();
  void loadView() override;
  void viewWillAppear(bool animated) override;
  void cancel();

  bool textFieldShouldChangeCharactersInRange(ui::UITextField& field, ui::NSRange range,
                                              const std::string& replacement) override;

 private:
  void fieldChanged();
  void finish();

  std::shared_ptr<PSSpecifier> specifier_;
  std::weak_ptr<DevicePINControllerDelegate> delegate_;
  std::shared_ptr<DevicePINPane> pane_;
  long mode_ = kDevicePINModeEnter;
  bool finished_ = false;
};

class DevicePINSetupController : public PSSetupController {
 public:
  using PSSetupController::PSSetupController;
  std::string className() const override { return "DevicePINSetupController"; }
};

// The sheet for a row, with `delegate` told of the PIN: the row's setup custom class
// (for the DevicePINController role) when registered, else the standard controller.
std::shared_ptr<DevicePINSetupController> PSMakePINSheet(const std::shared_ptr<PSSpecifier>& specifier,
                                                         std::weak_ptr<DevicePINControllerDelegate> delegate);

template <class Controller>
void PSRegisterPINControllerClass(const std::string& name,
                                  bundle::ClassRegistry& registry = bundle::ClassRegistry::shared()) {
  registry.registerClass<Controller, DevicePINController, ui::UIViewController>(name);
}

}  // namespace platform::settings
