// health-requester: a third-party app that asks the health store for access. Its requests
// show Guardane's sheets in its own window (a vended view of the privacy view service),
// and it shows what each request ended with.
//
// Contract (main queue only):
// - One sheet at a time: a request while a sheet is up is ignored.
// - The sheet is dismissed once Guardane reports; the status label then reads "Finished"
//   or "Finished with error: <text>", and a records request adds how many documents the
//   store now lets it read and the titles of those a query of its records then gives.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/health/SMHealthStore.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Service.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/viewservice/UIViewService.h"
#include "extensions/Dispensa/client/SMShareExtensionService.h"
#include "services/Guardane/client/SMGuardaneService.h"

namespace healthrequester {

inline constexpr const char* kHRBundleIdentifier = "com.example.health-requester";
inline constexpr const char* kHROtherBundleIdentifier = "com.example.other-app";

class HRRequesterViewController : public platform::ui::UIViewController {
 public:
  HRRequesterViewController();
  ~HRRequesterViewController() override;
  std::string className() const override { return "HRRequesterViewController"; }
  static HRRequesterViewController* current();

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

  // The buttons.
  void requestTypes();
  // For `bundle`: the app's own identifier, or another app's (which Guardane refuses).
  void requestDocuments(const std::string& bundle);
  // Shares a file (a clinical document as XML, or a zip of them) through the share sheet to
  // the health app's share extension, whose sheet then shows in this window.
  bool shareDocument(const std::string& path);
  static std::shared_ptr<platform::ipc::Service<dispensa::SMShareExtensionHostInterface>> makeShareHostService(
      std::function<void(std::optional<platform::Error>)> didComplete, std::function<void()> viewDidChange);

  // What the app exports to Guardane: the sheet's report and its picture changing (on the
  // connection's queue).
  static std::shared_ptr<platform::ipc::Service<guardane::SMHealthPrivacyHostRemoteViewControllerInterface>> makeHostService(
      std::function<void(std::optional<platform::Error>)> didFinish, std::function<void()> viewDidChange);

  platform::ui::UIRemoteProcessViewController* sheet() const { return sheet_.get(); }
  const std::string& status() const { return status_; }
  std::size_t finishedCount() const { return finished_; }

 private:
  void showSheet(std::function<void(platform::ipc::Client<guardane::SMGuardaneRemoteViewControllerInterface>&)> configure);
  void sheetFinished(const std::optional<platform::Error>& error);
  void showOutcome(const std::optional<platform::Error>& error, const std::string& text);
  void readDocuments(const std::string& text);
  void openShareExtension(const std::string& path);
  void setStatus(std::string text);

  std::shared_ptr<platform::health::SMHealthStore> store_;
  std::shared_ptr<platform::ipc::Connection> connection_;
  platform::ipc::Client<guardane::SMGuardaneRemoteViewControllerInterface> client_;
  std::shared_ptr<platform::ui::UIRemoteProcessViewController> sheet_;
  std::shared_ptr<platform::ipc::Connection> shareConnection_;
  platform::ipc::Client<dispensa::SMShareExtensionInterface> shareClient_;
  std::vector<std::shared_ptr<platform::ui::UIView>> buttons_;
  std::shared_ptr<platform::ui::UILabel> label_;
  std::vector<platform::Uuid> askedDocuments_;
  std::string status_;
  std::size_t finished_ = 0;
  bool busy_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace healthrequester
