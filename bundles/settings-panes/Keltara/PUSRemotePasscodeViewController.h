// The screen shown while the user finishes a passcode action on the wrist device: the
// action's title and what to do there, and a cancel button. It never closes itself; the
// passcode pane dismisses it when the action ends.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/Controllers.h"
#include "platform/ui/UILabel.h"

namespace keltara {

class PUSRemotePasscodeViewControllerDelegate {
 public:
  virtual ~PUSRemotePasscodeViewControllerDelegate() = default;
  // `controller` is the page whose cancel button was pressed.
  virtual void remotePasscodeViewControllerDidCancel(platform::ui::UIViewController& controller) = 0;
};

// The key part of an action's texts ("CREATE" for 1 ...); empty for an action the pane
// never prompts for.
const char* PUSRemotePasscodeKeyPart(std::int64_t action);

class PUSRemotePasscodeInstructionViewController : public platform::ui::UIViewController {
 public:
  explicit PUSRemotePasscodeInstructionViewController(std::int64_t action);
  std::string className() const override { return "PUSRemotePasscodeInstructionViewController"; }

  std::int64_t action() const { return action_; }
  std::weak_ptr<PUSRemotePasscodeViewControllerDelegate> delegate() const { return delegate_; }
  void setDelegate(std::weak_ptr<PUSRemotePasscodeViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
  const std::shared_ptr<platform::ui::UILabel>& instructionLabel() const { return label_; }
  void setInstructionLabel(std::shared_ptr<platform::ui::UILabel> label) { label_ = std::move(label); }
  unsigned supportedInterfaceOrientations() const override { return platform::ui::UIInterfaceOrientationMaskPortrait; }

  void viewDidLoad() override;
  void viewWillLayoutSubviews() override;
  // The cancel button's action.
  void cancel();

 private:
  std::int64_t action_;
  std::weak_ptr<PUSRemotePasscodeViewControllerDelegate> delegate_;
  std::shared_ptr<platform::ui::UILabel> label_;
};

class PUSRemotePasscodeViewController : public platform::ui::UINavigationController {
 public:
  explicit PUSRemotePasscodeViewController(std::int64_t action);
  std::string className() const override { return "PUSRemotePasscodeViewController"; }

  void setPasscodeDelegate(std::weak_ptr<PUSRemotePasscodeViewControllerDelegate> delegate);
  std::weak_ptr<PUSRemotePasscodeViewControllerDelegate> passcodeDelegate() const { return delegate_; }
  const std::shared_ptr<PUSRemotePasscodeInstructionViewController>& instructionController() const { return page_; }

 private:
  PUSRemotePasscodeViewController(std::shared_ptr<PUSRemotePasscodeInstructionViewController> page);
  std::shared_ptr<PUSRemotePasscodeInstructionViewController> page_;
  std::weak_ptr<PUSRemotePasscodeViewControllerDelegate> delegate_;
};

}  // namespace keltara
