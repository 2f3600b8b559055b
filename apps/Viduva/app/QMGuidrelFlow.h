// The onboarding flow of a first launch: welcome, the user's details, the Medical ID, and
// the get-started page whose button completes it.
//
// Contract:
// - The details page saves on Continue: the name record (only names entered: a stored
//   name is never erased by an empty field), the date of birth and sex in one write of
//   the characteristics record (a sex left "Not Set" keeps the stored one), and height and
//   weight samples only when changed. The record written is the stored one with these
//   two changed, read again first when Continue comes before the page had it; unread, it
//   is not written. The latest stored height and weight (in cm and kg) are read into
//   originalHeightInCm and originalWeightInKg and shown; a value equal to the stored one
//   writes no sample. One not yet read is read at Continue; one that could not be read
//   is written as entered.
// - On a phone with telephony the Medical ID page follows with the stored record updated
//   with the details, or a new one made from them; its "Create Medical ID" ("Update Medical
//   ID" once one is stored) opens the Medical ID editor. A Medical ID that could not be
//   read is not taken for none: nothing is created over it.
// - The organ donation page tells the metrics service each time it has appeared.
// - Completion stores "CompletedGuidrel" in the store-backed defaults and calls `done`;
//   kSMInternalSettingsKeyCompleteGuidrel follows in the app's own settings once the store
//   has taken its key. Until both are stored the flow is due again at the next launch.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Viduva/app/QMProfile.h"
#include "platform/health/SMMedicalIDData.h"
#include "platform/healthui/SMMedicalIDViewController.h"
#include "platform/healthui/SMSimpleDataEntry.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Table.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITextField.h"

namespace viduva {

inline constexpr const char* kQMCompletedGuidrelUserDefault = "CompletedGuidrel";
inline constexpr const char* kSMInternalSettingsKeyCompleteGuidrel = "CompleteGuidrel";
inline constexpr const char* kQMViduvaSettingsDomain = "com.orvek.Viduva";

// Whether the onboarding is due: asked for, and not completed on this phone.
bool QMGuidrelIsDue();

// The details the user enters, with what the store held before.
struct QMGuidrelFlowUserInfo {
  std::string firstName, lastName, dateOfBirth;  // "yyyy-MM-dd"
  std::int64_t sex = 0;
  std::optional<double> heightInCm, weightInKg;
  double originalHeightInCm = 0, originalWeightInKg = 0;
  std::int64_t originalSex = 0;
  // The Medical ID's name: the trimmed names, either alone, or none.
  std::string medicalIDName() const;
  platform::health::SMMedicalIDData medicalIDRepresentation() const;
  // The page's six items: the two names in the locale's order (family name first where it
  // comes first), then date of birth (today less 30 years to start from, no earlier than
  // 130 years back, no later than today), sex, height and weight. `today` is the day asked on.
  std::vector<std::shared_ptr<platform::healthui::SMSimpleDataEntryItem>> defaultDataEntryItems(
      const platform::ui::UIDatePickerDay& today) const;
  // An item's values taken in by their keys ("firstName", "dateOfBirthComponents", "sex",
  // "heightInCm", ...); a value no item holds (nil) clears the field.
  void takeValues(const platform::Dictionary& values);
};

// The Continue button under the details: its first baseline the bottom inset below the
// footer's top, its last 44 points above the footer's bottom, both scaled with the Title 3
// text size.
class QMGuidrelFlowContinueFooterView : public platform::ui::UIView {
 public:
  QMGuidrelFlowContinueFooterView(std::function<void()> action, double bottomInset, double width);
  std::string className() const override { return "QMGuidrelFlowContinueFooterView"; }
  platform::ui::UIButton& continueButton() const { return *button_; }
  void traitCollectionDidChange(const platform::ui::UITraitCollection& previous) override;
  void layoutSubviews() override;

 private:
  void applySize();
  double width_, bottomInset_, scaledInset_ = 0, scaled44_ = 44;
  std::shared_ptr<platform::ui::UIButton> button_;
};

class QMGuidrelFlowPage : public platform::ui::UIViewController {
 public:
  QMGuidrelFlowPage(std::shared_ptr<QMProfile> profile, std::function<void()> done)
      : profile_(std::move(profile)), done_(std::move(done)) {}

 protected:
  std::shared_ptr<platform::ui::UIButton> button(const std::string& title, double y, std::function<void()> action);
  std::shared_ptr<QMProfile> profile_;
  std::function<void()> done_;
};

class QMGuidrelFlowOnboardingViewController : public QMGuidrelFlowPage {
 public:
  using QMGuidrelFlowPage::QMGuidrelFlowPage;
  void viewDidLoad() override;
};

class QMGuidrelFlowUserInfoViewController : public QMGuidrelFlowPage,
                                            public platform::ui::UITableViewDataSource,
                                            public platform::ui::UITableViewDelegate,
                                            public platform::healthui::SMSimpleDataEntryItemDelegate,
                                            public platform::healthui::SMSimpleDataEntryToolbarDelegate {
 public:
  using QMGuidrelFlowPage::QMGuidrelFlowPage;
  ~QMGuidrelFlowUserInfoViewController() override;
  void viewDidLoad() override;
  void traitCollectionDidChange(const platform::ui::UITraitCollection& previous) override;
  const std::vector<std::shared_ptr<platform::healthui::SMSimpleDataEntryItem>>& dataEntryItems() const { return items_; }
  platform::ui::UITableView& tableView() const { return *table_; }
  QMGuidrelFlowContinueFooterView* footerView() const { return footer_.get(); }
  // The item editing now, none when none is.
  platform::healthui::SMSimpleDataEntryItem* editingItem() const;
  // The keyboard toolbar of the item last begun, none after Done or Continue.
  platform::ui::UIToolbar* shownToolbar() const { return shownToolbar_.get(); }

  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long) override { return static_cast<long>(items_.size()); }
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView&,
                                                                                platform::ui::NSIndexPath p) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;
  void dataEntryItemDidUpdateValue(platform::healthui::SMSimpleDataEntryItem&, const platform::Dictionary& values) override;
  void dataEntryItemDidBeginEditing(platform::healthui::SMSimpleDataEntryItem& item) override;
  void dataEntryItemPreviousTapped(platform::healthui::SMSimpleDataEntryItem& item) override;
  void dataEntryItemNextTapped(platform::healthui::SMSimpleDataEntryItem& item) override;
  void dataEntryItemDoneTapped(platform::healthui::SMSimpleDataEntryItem& item) override;
  const QMGuidrelFlowUserInfo& info() const { return info_; }
  bool loaded() const { return loaded_; }
  // Whether the stored height and weight have been read (found or not; not after a failure).
  bool measurementsLoaded() const { return heightRead_ && weightRead_; }
  // How many Continues have had their height and weight settled: stored, not needed or refused.
  int measurementSaves() const { return measurementSaves_; }

 private:
  void continueTapped();
  void applyTextSize();
  void endEditing();
  long indexOf(const platform::healthui::SMSimpleDataEntryItem& item) const;
  void editItemAt(long index);
  // Gives the Medical ID page the record it starts from, once the store has answered: the
  // stored one with the details entered here (saved first), a new one where none is stored,
  // nothing where it could not be read.
  void handOverMedicalID();
  void showSex();
  void readMeasurements();
  // The height and weight samples that differ from the stored ones, saved in one write.
  void saveMeasurements(std::optional<double> heightInCm, std::optional<double> weightInKg);
  QMGuidrelFlowUserInfo info_;
  bool heightRead_ = false, weightRead_ = false;
  int measurementSaves_ = 0;
  platform::Dictionary storedCharacteristics_;
  std::optional<platform::health::SMMedicalIDData> existing_;
  bool medicalIDAnswered_ = false, medicalIDRead_ = false, loaded_ = false;
  std::weak_ptr<class QMGuidrelFlowMedicalIDViewController> handOverTo_;
  platform::health::SMMedicalIDData handOverTemplate_;
  std::shared_ptr<platform::ui::UITextField> first_, last_, birth_, height_, weight_;
  std::shared_ptr<platform::healthui::SMSimpleDataEntryMultipleChoiceItem> sexItem_;
  std::vector<std::shared_ptr<platform::healthui::SMSimpleDataEntryItem>> items_;
  std::shared_ptr<platform::ui::UITableView> table_;
  std::shared_ptr<QMGuidrelFlowContinueFooterView> footer_;
  std::shared_ptr<platform::ui::UIToolbar> shownToolbar_;
  std::optional<platform::ui::UIContentSizeCategory> sizeCategory_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The Medical ID page: its first button opens the Medical ID editor, which saves the record
// itself; a save moves on, Cancel stays. The editor edits the newest record known: the one
// read from the store (at creation and whenever the app comes back to the foreground),
// else the one handed over by the details page, else an empty one. While the store could
// not be read and nothing was handed over, no editor is offered: an empty record saved
// over a stored one would lose it.
class QMGuidrelFlowMedicalIDViewController : public QMGuidrelFlowPage,
                                             public platform::healthui::SMMedicalIDViewControllerDelegate {
 public:
  // `fetchNow` false: the caller hands the record over later and reads the store with
  // fetch() once its save is done, so the page never takes the record from before it for
  // the newest.
  QMGuidrelFlowMedicalIDViewController(std::shared_ptr<QMProfile> profile, std::function<void()> done,
                                       std::optional<platform::health::SMMedicalIDData> record, bool fetchNow = true);
  ~QMGuidrelFlowMedicalIDViewController() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  void medicalIDViewControllerDidCancel(platform::healthui::SMMedicalIDViewController&) override;
  void medicalIDViewControllerDidSave(platform::healthui::SMMedicalIDViewController&) override;

  bool medicalIDIsNew() const { return medicalIDIsNew_; }
  const std::optional<platform::health::SMMedicalIDData>& fetchedMedicalIDData() const { return fetched_; }
  const std::shared_ptr<platform::ui::UINavigationController>& medicalIDEditor() const { return editor_; }
  int fetches() const { return fetches_; }
  void fetch();
  void setHandedRecord(std::optional<platform::health::SMMedicalIDData> record);

 private:
  void showEditor();
  void updateButton();
  void moveOn(bool animated);
  std::optional<platform::health::SMMedicalIDData> handed_, fetched_;
  bool medicalIDIsNew_ = true, readFailed_ = false, readOnce_ = false;
  int fetches_ = 0;
  std::shared_ptr<platform::ui::UIButton> showMedicalIDButton_;
  std::shared_ptr<platform::ui::UILabel> unreadable_;
  std::shared_ptr<platform::ui::UINavigationController> editor_;
  std::optional<std::uint64_t> foregroundToken_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Offered after the Medical ID page while the donor registry takes registrations and none is
// stored: sign up, tell that one is a donor already, or not now; each moves on.
class QMGuidrelFlowOrganDonationViewController : public QMGuidrelFlowPage {
 public:
  QMGuidrelFlowOrganDonationViewController(std::shared_ptr<QMProfile> profile, std::function<void()> done,
                                           std::optional<platform::health::SMMedicalIDData> record)
      : QMGuidrelFlowPage(std::move(profile), std::move(done)), record_(std::move(record)) {}
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  // The page after the Medical ID page: this one when it applies, else get started.
  static std::shared_ptr<QMGuidrelFlowPage> pageAfterMedicalID(std::shared_ptr<QMProfile> profile, std::function<void()> done,
                                                              std::optional<platform::health::SMMedicalIDData> record);

 private:
  void moveOn();
  std::optional<platform::health::SMMedicalIDData> record_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class QMGuidrelFlowGetStartedViewController : public QMGuidrelFlowPage {
 public:
  using QMGuidrelFlowPage::QMGuidrelFlowPage;
  void viewDidLoad() override;
};

}  // namespace viduva
