// Dispensa's root view controller: takes the shared items (XML, or zip archives of XML),
// keeps the clinical documents that pass preflight and validation, offers them in the
// document picker and saves the chosen ones to the health store.
//
// Contract (main queue only, but for the item loads, which run on a worker queue and hand
// their findings back in order):
// - The finish step runs once, after the last item load finished (at once without any).
// - An archive that does not read or passes a limit (entries, size) is refused whole: none
//   of its documents is offered; it is logged and the next items go on.
// - Saving stores the chosen documents in one write (all or none) and the request
//   completes once the store answered; every alert's button that does not show the
//   picker completes it too. The request completes once.
// - Counters go to the metrics service under kSMCDACounter* keys.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/health/SMHealthTypes.h"
#include "platform/healthui/SMPrivacySheets.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/UIActivityIndicatorView.h"

namespace dispensa {

inline constexpr const char* kSMCDACounterOffered = "com.orvek.healthd.cda.import.offered";
inline constexpr const char* kSMCDACounterValidated = "com.orvek.healthd.cda.import.validated";
inline constexpr const char* kSMCDACounterEmpty = "com.orvek.healthd.cda.import.empty";
inline constexpr const char* kSMCDACounterPasswordProtected = "com.orvek.healthd.cda.import.password-protected";
inline constexpr const char* kSMCDACounterAccepted = "com.orvek.healthd.cda.import.accepted";
inline constexpr const char* kSMCDACounterSaved = "com.orvek.healthd.cda.import.saved";
inline constexpr const char* kSMCDACounterFailed = "com.orvek.healthd.cda.import.failed";

// The health UI's texts of the share sheet, by key.
std::string SMLocalizedCDAString(const std::string& key);

struct SMShareItem {
  std::vector<std::string> types;
  std::optional<std::string> path;  // a shared file
  std::optional<platform::Data> data;
};

class SMLoadingShareViewController : public platform::ui::UIViewController {
 public:
  std::string className() const override { return "SMLoadingShareViewController"; }
  void viewDidLoad() override;
  void finishedLoading();
  platform::ui::UIActivityIndicatorView* activityIndicatorView() const { return indicator_.get(); }

 private:
  std::shared_ptr<platform::ui::UIActivityIndicatorView> indicator_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class SMShareExtensionViewController : public platform::ui::UINavigationController {
 public:
  using Save = std::function<void(std::vector<platform::health::SMSample>, std::function<void(std::optional<platform::Error>)>)>;
  using Complete = std::function<void(std::optional<platform::Error>)>;
  // `work` runs the item loads (a serial worker queue by default).
  SMShareExtensionViewController(std::vector<SMShareItem> items, Save save, Complete complete,
                                 std::shared_ptr<platform::dispatch::Queue> work = nullptr);
  ~SMShareExtensionViewController() override;
  std::string className() const override { return "SMShareExtensionViewController"; }

  void viewDidLoad() override;

  const std::vector<platform::health::SMSample>& documentsForPreview() const { return documents_; }
  std::int64_t incomingDocumentCount() const { return incoming_; }
  std::int64_t passwordProtectedZipCount() const { return passwordProtected_; }
  platform::healthui::SMDocumentPickerViewController* documentPickerController() const { return picker_.get(); }
  platform::ui::UIBarButtonItem* importButton() const { return import_.get(); }
  bool hasDecided() const { return decided_; }
  // Why each shared document that is not offered was refused, one line each, in the order met.
  const std::vector<std::string>& refusals() const { return refusals_; }
  bool hasCompleted() const { return completed_; }

  // Runs when what the sheet shows changed on its own (the decision made, a save answered).
  std::function<void()> onChange;

  void saveDocumentsAction();
  void dismissShareExtension(std::optional<platform::Error> error = std::nullopt);

 private:
  void fetchShareData();
  void extractZipContent(const std::string& path);
  void prepareXMLData(const platform::Data& data, const std::string& name);
  static bool preflightForCDA(const platform::Data& data);
  // What keeps the data from being a clinical document to offer: the key of the reason's
  // text, or nothing when it passes.
  static std::optional<std::string> preflightRefusal(const platform::Data& data);
  void onMain(std::function<void(SMShareExtensionViewController&)> work);
  void shareProviderFinished();
  void allShareProvidersFinished();
  void postDocumentPreview();
  void importAlertWithMessage(const std::string& message, std::function<void()> done);

  std::vector<SMShareItem> items_;
  Save save_;
  Complete complete_;
  std::shared_ptr<platform::dispatch::Queue> work_;
  std::shared_ptr<SMLoadingShareViewController> loading_;
  std::vector<platform::health::SMSample> documents_;
  std::int64_t loadingCount_ = 0, incoming_ = 0, passwordProtected_ = 0;
  std::shared_ptr<platform::healthui::SMDocumentPickerViewController> picker_;
  std::shared_ptr<platform::ui::UIBarButtonItem> import_;
  bool decided_ = false, saving_ = false, completed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::vector<std::string> refusals_;
  // Of refusals_, those of XML that is no clinical document at all (an archive's index, a
  // style sheet): named only when nothing could be offered.
  std::vector<bool> notDocument_;
};

}  // namespace dispensa
