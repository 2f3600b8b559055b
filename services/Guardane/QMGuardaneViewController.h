// Guardane's view controller, one per host: shows the settings sheet or the document
// picker of a request in the host's window and carries out the authorization transaction
// with the health store on the user's behalf.
//
// Contract (main queue only):
// - A setter with a session identifier begins the transaction, unless one is active
//   already (a second setter shows its sheet but begins nothing: the first transaction
//   stays the one that ends); without an identifier the error line is logged, the sheet
//   is shown and no transaction is begun or ended.
// - The store's source is checked against the host's verified identity (and a prompt
//   session's bundle identifier against it too) before any sheet may write: a request of
//   another app finishes with kSMGuardaneErrorWrongHost and writes nothing.
// - The host is told once per sheet (reported); the transaction ends when the sheet
//   disappears, or with the code-5 error when the host goes away (state 3 or less).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/healthui/SMPrivacySheets.h"
#include "platform/ui/Controllers.h"

namespace guardane {

// The health store's domain and the code a transaction ends with when its host is gone.
inline constexpr const char* kQMHealthErrorDomain = "com.orvek.healthd";
inline constexpr std::int64_t kQMHostGoneErrorCode = 5;

struct QMAuthorizationRequestRecord {
  std::vector<std::string> typesRequiringReadAuthorization;
  std::vector<std::string> typesRequiringShareAuthorization;
  std::optional<platform::Uuid> sessionIdentifier;
};

struct QMObjectAuthorizationPromptSession {
  std::optional<platform::Uuid> sessionIdentifier;
  std::vector<platform::Uuid> samplesRequiringAuthorization;
  std::string bundleIdentifier;
};

// What the view-service mechanism gives the controller.
struct QMGuardaneHost {
  std::string bundleIdentifier;  // the host's verified identity
  std::function<void(const std::optional<platform::Error>&)> didFinishWithError;
  // Starts watching the host: the handler gets each state change (1 once it is gone).
  std::function<void(std::function<void(std::int64_t state)>)> monitorApplicationState;
  // The sheet changed on its own (an answer arrived): the host takes a new picture.
  std::function<void()> viewDidChange;
};

class QMGuardaneViewController : public platform::ui::UIViewController,
                                 public platform::healthui::SMAuthorizationSettingsViewControllerDelegate,
                                 public platform::healthui::SMDocumentPickerViewControllerDelegate {
 public:
  QMGuardaneViewController(std::shared_ptr<platform::healthui::SMAuthorizationStore> store, QMGuardaneHost host);
  ~QMGuardaneViewController() override;
  std::string className() const override { return "QMGuardaneViewController"; }

  // SMGuardaneRemoteViewController
  void setRequestRecord(QMAuthorizationRequestRecord record, std::string updateDescription, std::string shareDescription);
  void setPromptSession(QMObjectAuthorizationPromptSession session);

  void viewDidLoad() override;
  void viewDidDisappear(bool animated) override;

  void authorizationSettingsViewControllerDidFinish(platform::healthui::SMAuthorizationSettingsViewController&,
                                                    const std::optional<platform::Error>& error) override;
  void documentPickerViewControllerDidFinish(platform::healthui::SMDocumentPickerViewController&,
                                             const std::optional<platform::Error>& error) override;

  const std::optional<platform::Uuid>& sessionIdentifier() const { return sessionIdentifier_; }
  platform::healthui::SMAuthorizationSettingsViewController* authorizationSettingsController() const {
    return settings_.get();
  }
  platform::healthui::SMDocumentPickerViewController* documentPickerController() const { return picker_.get(); }
  platform::ui::UINavigationController* navigationController() const { return navigation_.get(); }
  // The mechanism's report of the host's state (also what the monitor hands on).
  void hostApplicationStateDidChange(std::int64_t state);

 private:
  void beginAuthorizationSessionWithIdentifier(const std::optional<platform::Uuid>& identifier);
  void configureApplicationStateMonitor();
  void hostDidTerminate();
  void configureNavigationController();
  void finishWithError(const std::optional<platform::Error>& error);
  void sourceArrived(const platform::Uuid& identifier, platform::healthui::SMSource source,
                     std::vector<std::pair<platform::Uuid, std::string>> documents);
  std::weak_ptr<QMGuardaneViewController> weakSelf();

  std::shared_ptr<platform::healthui::SMAuthorizationStore> healthStore_;
  QMGuardaneHost host_;
  std::shared_ptr<platform::ui::UINavigationController> navigation_;
  std::shared_ptr<platform::healthui::SMAuthorizationSettingsViewController> settings_;
  std::shared_ptr<platform::healthui::SMDocumentPickerViewController> picker_;
  std::optional<platform::Error> transactionError_;
  std::optional<QMObjectAuthorizationPromptSession> promptSession_;
  std::optional<platform::Uuid> sessionIdentifier_;
  bool monitoring_ = false;
  bool reported_ = false;  // the host was told about the sheet shown
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace guardane
