// The payment-card step: the pass framework's registration page for the paired device,
// wrapped as a set-up page. One registration controller owns that page for the whole app,
// so its preflight can start early and a new flow can drop it. Before the page shows, the
// flow holds while the preflight runs; a failed preflight, or one that does not answer
// within kTRVPaymentPreflightWait, skips the step.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "apps/Vazuda/setup/TRVGuidrelController.h"
#include "platform/passes/ZQBPaymentSetupAssistant.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Views.h"

namespace vazuda {

inline constexpr double kTRVPaymentPreflightWait = 10;

void TRVRegisterPaymentPages();

class QBPaymentSetupViewControllerDelegate {
 public:
  virtual ~QBPaymentSetupViewControllerDelegate() = default;
  virtual void viewControllerDidTerminateSetupFlow(platform::ui::UIViewController& page) = 0;
};

// The registration page: the phone's payment cards, each of which can be added to the watch
// (the payment-pass agent has the companion app set it up from the payment service, and
// the page ends once the card is stored for the watch), or set up later.
class QBPaymentSetupAssistantRegistrationViewController : public platform::ui::UIViewController {
 public:
  explicit QBPaymentSetupAssistantRegistrationViewController(
      std::shared_ptr<platform::passes::ZQBPaymentSetupAssistantRegistration> registration);
  std::string className() const override { return "QBPaymentSetupAssistantRegistrationViewController"; }
  void setDelegate(std::weak_ptr<QBPaymentSetupViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
  void preflightWithCompletion(std::function<void(bool)> completion) {
    registration_->preflightWithCompletion(std::move(completion));
  }
  const std::shared_ptr<platform::passes::ZQBPaymentSetupAssistantRegistration>& registration() const {
    return registration_;
  }
  void viewDidLoad() override;
  void terminate();
  void addCard(const std::string& uniqueID, const std::string& name);

 private:
  void provisioningAnswered(const std::string& name, bool added, const std::optional<platform::Error>& error);
  std::shared_ptr<platform::passes::ZQBPaymentSetupAssistantRegistration> registration_;
  std::vector<std::shared_ptr<platform::ui::UIButton>> buttons_;
  std::shared_ptr<platform::ui::UILabel> progress_, failed_;
  bool adding_ = false;
  std::weak_ptr<QBPaymentSetupViewControllerDelegate> delegate_;
};

class TRVPaymentRegistrationController : public QBPaymentSetupViewControllerDelegate,
                                         public std::enable_shared_from_this<TRVPaymentRegistrationController> {
 public:
  static std::shared_ptr<TRVPaymentRegistrationController> sharedController();
  void startRegistrationTransactionIfNeeded();
  void endRegistrationTransaction();
  void prewarmPaymentInfrastructure();
  void viewControllerDidTerminateSetupFlow(platform::ui::UIViewController& page) override;
  const std::shared_ptr<QBPaymentSetupAssistantRegistrationViewController>& registrationController() const {
    return registrationController_;
  }
  void setDelegate(std::weak_ptr<QBPaymentSetupViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }

 private:
  std::shared_ptr<QBPaymentSetupAssistantRegistrationViewController> registrationController_;
  std::weak_ptr<QBPaymentSetupViewControllerDelegate> delegate_;
};

class TRVPaymentSetupController : public TRVGuidrelController,
                                  public QBPaymentSetupViewControllerDelegate,
                                  public std::enable_shared_from_this<TRVPaymentSetupController> {
 public:
  TRVPaymentSetupController();
  static std::optional<bool> controllerNeedsToRunForGuidrelControllerDelegate(TRVGuidrelControllerDelegate& flow);
  void setDelegate(std::weak_ptr<platform::settings::BPSGuidrelControllerDelegate> delegate) override;
  std::shared_ptr<platform::ui::UIViewController> viewController() override { return registrationController_; }
  std::optional<bool> holdBeforeDisplaying() override;
  void didEstablishHold() override;
  std::optional<bool> controllerAllowsNavigatingBackTo() override { return false; }
  std::vector<std::string> guidrelSuperclassNames() const override { return {"TRVPaymentSetupController"}; }
  static std::string holdActivityIdentifier() { return "OrvekPayHoldActivity"; }
  void viewControllerDidTerminateSetupFlow(platform::ui::UIViewController& page) override;
  void preflightAnswered(bool canShow);

 private:
  void release(bool show);
  std::shared_ptr<QBPaymentSetupAssistantRegistrationViewController> registrationController_;
  bool asked_ = false, answered_ = false, canShow_ = false, released_ = false, attached_ = false;
};

}  // namespace vazuda
