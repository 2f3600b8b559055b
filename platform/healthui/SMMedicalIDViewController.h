// The health UI library's Medical ID screens: the viewer and the editor of the user's
// Medical ID (one class, in view or edit mode), and the organ donor registration screens
// with the availability switches they answer to.
//
// Contract:
// - The editor edits every field of the record: name, date of birth, height, weight, blood
//   type, organ donor status, medical conditions, allergies, medications, notes and the
//   emergency contacts (added and removed). Done checks the fields, then saves the record
//   through its health store itself and only then tells its delegate it saved. A field that
//   does not read, or a save the store refuses, keeps the editor open with every value as
//   typed and shows why (the label "medical-id-error"); nothing is reported as saved.
// - The viewer shows the record; with editing allowed its Edit opens an editor of its own
//   whose save shows in the viewer and whose Delete is told to the viewer's delegate.
// - Names and medical details are logged private.
// - The organ donor switches come from the device settings of kSMOrganDonationSettingsDomain,
//   read on every call and answered at once: "RegistrationAvailable" (yes unless set to no),
//   "StoreDemo" (no unless set), "Registrant" (the stored registration, a dictionary).
// - The registration screen stores its registrant before it calls its completion handler;
//   a registrant that could not be stored keeps the screen open and says so.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/health/SMMedicalIDData.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITextField.h"

namespace platform::health {
class SMHealthStore;
}

namespace platform::healthui {

class SMMedicalIDViewController;

class SMMedicalIDViewControllerDelegate {
 public:
  virtual ~SMMedicalIDViewControllerDelegate() = default;
  virtual void medicalIDViewControllerDidCancel(SMMedicalIDViewController&) {}
  // The record is stored by the time this is called (medicalIDData() is what was saved).
  virtual void medicalIDViewControllerDidSave(SMMedicalIDViewController&) {}
  virtual void medicalIDViewControllerDidDelete(SMMedicalIDViewController&) {}
  virtual void medicalIDViewControllerDidAppear(SMMedicalIDViewController&) {}
};

class SMMedicalIDViewController : public ui::UIViewController {
 public:
  SMMedicalIDViewController(bool editMode, bool inGuidrel, bool organDonationSignupAvailable);
  ~SMMedicalIDViewController() override;
  std::string className() const override { return "SMMedicalIDViewController"; }
  void setHealthStore(std::shared_ptr<health::SMHealthStore> store) { store_ = std::move(store); }
  void setDelegate(std::weak_ptr<SMMedicalIDViewControllerDelegate> d) { delegate_ = std::move(d); }
  void setMedicalIDData(health::SMMedicalIDData record);
  const health::SMMedicalIDData& medicalIDData() const { return record_; }
  void setShowsDeleteButton(bool shows) { showsDelete_ = shows; }
  void setAllowsEditing(bool allows) { allowsEditing_ = allows; }
  void setShowsHints(bool shows) { showsHints_ = shows; }
  void setTabImageName(std::string name) { imageName_ = std::move(name); }
  bool isEditMode() const { return editMode_; }
  bool inGuidrel() const { return inGuidrel_; }
  bool showsDeleteButton() const { return showsDelete_; }
  bool organDonationSignupAvailable() const { return signup_; }
  // Editor: a save under way, and why the last Done did not save (empty when it did).
  bool isSaving() const { return saving_; }
  const std::string& errorText() const { return errorText_; }

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;

  // The editor's field values read back into a record; an error text for a field that
  // does not read (kept for the user to mend).
  struct Edited {
    std::optional<health::SMMedicalIDData> record;
    std::string error;
  };
  Edited editedRecord() const;
  // "A+" ... "O-" for codes 1 to 8, empty for 0; and back (nullopt when not a blood type).
  static std::string bloodTypeText(std::int64_t code);
  static std::optional<std::int64_t> bloodTypeCode(const std::string& text);

 private:
  class NestedEditorDelegate;
  void buildViewer();
  void buildEditor();
  void clear();
  void done();
  void cancel();
  void openEditor();
  void showOrganDonor();
  void showContacts();
  void setError(const std::string& text);
  std::shared_ptr<ui::UILabel> addLabel(const std::string& text, double y, double height = 28);
  std::shared_ptr<ui::UITextField> addField(const char* title, const char* identifier, const std::string& value, double y);

  bool editMode_, inGuidrel_, signup_;
  bool showsDelete_ = false, allowsEditing_ = false, showsHints_ = false, saving_ = false;
  std::string imageName_, errorText_;
  health::SMMedicalIDData record_;
  std::shared_ptr<health::SMHealthStore> store_;
  std::weak_ptr<SMMedicalIDViewControllerDelegate> delegate_;
  std::shared_ptr<NestedEditorDelegate> nested_;
  std::vector<std::shared_ptr<ui::UIView>> shown_;
  std::vector<std::shared_ptr<ui::UIView>> contactViews_;
  std::shared_ptr<ui::UITextField> name_, birthday_, height_, weight_, blood_, conditions_, allergies_, medications_,
      notes_, contactName_, contactRelationship_, contactPhone_;
  std::int64_t organDonor_ = 0;
  double contactsTop_ = 0;
  std::vector<health::SMEmergencyContact> contacts_;
  std::vector<std::shared_ptr<ui::UIButton>> donorButtons_;
  std::shared_ptr<ui::UILabel> error_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Fills what the record lacks (name, date of birth) from the user's own contact card, read
// from the contacts store; without a card the record stays as it is. Blocks on the store's
// file: call it off the main thread.
void SMMedicalIDLoadDataFromMeCard(health::SMMedicalIDData& record);

inline constexpr const char* kSMOrganDonationSettingsDomain = "com.orvek.healthui.organdonation";
// The donor registry's own pages, opened in the web browser.
inline constexpr const char* kSMOrganDonationMicroSiteURL = "https://donor-registry.orvek.example/learn-more";

struct SMOrganDonationConnectionManager {
  static bool isOrganDonationRegistrationAvailable();
  static bool hasStoredRegistrant();
  static bool shouldShowStoreDemoOrganDonation();
  // The stored registration ({"name", "birthday", "email", "registered"}) or an empty one.
  static Dictionary storedRegistrant();
  // Takes in what another process (the settings) changed about the availability.
  static void refreshOrganDonationFeatureAvailability();
  static void openDonateLifeMicroSiteInWanderix();
};

// One event of the metrics service for each showing of an organ donation page: its
// "impressionSource" says where it was shown (0 the onboarding). False when the service
// refused it; nothing else depends on it.
inline constexpr const char* kSMOrganDonationFlowImpressionEvent = "com.orvek.healthui.organdonation.flowImpression";
bool SMOrganDonationSubmitFlowImpression(std::int64_t impressionSource);

// The registration with the donor registry: the registrant's name, date of birth and email,
// prefilled from the Medical ID when one is given. Register stores the registrant, then
// calls the completion handler (once).
class SMOrganDonationRegisterViewController : public ui::UIViewController {
 public:
  SMOrganDonationRegisterViewController();
  std::string className() const override { return "SMOrganDonationRegisterViewController"; }
  void setMedicalIDData(std::optional<health::SMMedicalIDData> record) { record_ = std::move(record); }
  void setRegistrationCompletionHandler(std::function<void()> handler) { completion_ = std::move(handler); }
  void setCompletionButtonTitle(std::string title) { buttonTitle_ = std::move(title); }
  const std::string& errorText() const { return errorText_; }
  void viewDidLoad() override;

 private:
  void registerTapped();
  std::optional<health::SMMedicalIDData> record_;
  std::function<void()> completion_;
  std::string buttonTitle_ = "Register", errorText_;
  std::shared_ptr<ui::UITextField> name_, birthday_, email_;
  std::shared_ptr<ui::UILabel> error_;
};

// For a user already registered elsewhere: confirms the registration and stores it.
class SMOrganDonationAlreadyDonorViewController : public ui::UIViewController {
 public:
  SMOrganDonationAlreadyDonorViewController() { setTitle("Organ Donation"); }
  std::string className() const override { return "SMOrganDonationAlreadyDonorViewController"; }
  void setMedicalIDData(std::optional<health::SMMedicalIDData> record) { record_ = std::move(record); }
  void setCompletionHandler(std::function<void()> handler) { completion_ = std::move(handler); }
  void setCompletionButtonTitle(std::string title) { buttonTitle_ = std::move(title); }
  void viewDidLoad() override;

 private:
  std::optional<health::SMMedicalIDData> record_;
  std::function<void()> completion_;
  std::string buttonTitle_ = "Done";
};

}  // namespace platform::healthui
