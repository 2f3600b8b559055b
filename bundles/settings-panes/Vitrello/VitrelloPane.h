// The health details pane: date of birth, biological sex, height, weight and (on a watch
// that has it) wheelchair use, the characteristics the wrist device's fitness features use.
// They live in the phone's health store (health-service); the pane writes no preference.
//
// Choosing wheelchair use "yes" asks once whether wheelchair data may go with diagnostics,
// the answer kept in the device-management policy.
//
// The pane shows what the store holds and changes nothing until Edit; then a tap on a row
// opens its choices, the picks stay in the pane, Done writes them and Cancel drops them.
// Done writes only the characteristics picked anew, over what the store holds at that
// moment, in one write: the others stay as they are, whole. A store that cannot be read
// is shown as not set and never written over, and no weight of 0 is written. The store
// answers on its own queue; the pane takes the answers on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Value.h"
#include "platform/settings/list/PSListController.h"

namespace platform::health {
class SMHealthStore;
}

namespace vitrello {

inline constexpr const char* kBundleIdentifier = "com.orvek.Vitrello";
inline constexpr const char* kWheelchairCapability = "E5E86144-6C47-4545-8F52-A5D468C1DA85";
// The health store's characteristics by name.
inline constexpr const char* kDateOfBirthKey = "dateOfBirth";  // {year, month, day}
inline constexpr const char* kBiologicalSexKey = "biologicalSex";
inline constexpr const char* kHeightKey = "heightCentimetres";
inline constexpr const char* kWeightKey = "weightKilograms";
inline constexpr const char* kWheelchairUseKey = "wheelchairUse";

std::string text(const std::string& key);


// One row's choices while editing: the picked value is held by the pane.
class HPRFVitrelloChoiceController : public platform::settings::PSListController {
 public:
  struct Choices {
    std::vector<std::pair<platform::Value, std::string>> options;
    std::function<platform::Value()> current;
    // The option the list opens at when nothing is held.
    platform::Value openAt;
    std::function<void(const platform::Value&)> pick;
  };
  std::string className() const override { return "HPRFVitrelloChoiceController"; }
  void setSpecifier(std::shared_ptr<platform::settings::PSSpecifier> specifier) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath path) override;
  void viewWillAppear(bool animated) override;

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  std::shared_ptr<Choices> choices_;
  std::string openAt_;
};

// The wheelchair data question's page of more information: its text and a Done that
// dismisses the page and then runs onDismiss.
class HPRFTextViewController : public platform::ui::UIViewController {
 public:
  std::string className() const override { return "HPRFTextViewController"; }
  void viewDidLoad() override;
  void createTextView();
  void createDismissButton();
  void dismissButtonPressed();
  std::function<void()> onDismiss;
};

class HPRFVitrelloController : public platform::settings::PSListController {
 public:
  HPRFVitrelloController();
  ~HPRFVitrelloController() override;
  std::string className() const override { return "HPRFVitrelloController"; }

  void viewWillAppear(bool animated) override;
  bool isEditingDetails() const { return editing_; }
  void toggleEdit();
  void cancel();
  // The store read again, unless values are being edited.
  void applicationWillEnterForeground();

  // What the pane shows for a row.
  std::string valueText(const std::string& key) const;

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  void updateUserCharacteristics();
  void writeEdits();
  // After a Done that turned wheelchair use on: the one-time question whether wheelchair data
  // may go with diagnostics, asked only while diagnostics are allowed and no answer is kept.
  void requestWheelchairDiagnosticsSubmissionIfNecessary();
  void updateButtons();
  std::shared_ptr<HPRFVitrelloChoiceController::Choices> choicesFor(const std::string& key);

  std::shared_ptr<platform::health::SMHealthStore> store_;
  bool deviceSupportsWheelchair_ = false;
  bool editing_ = false;
  bool loading_ = true;
  bool requested_ = false;
  platform::Dictionary stored_;
  // Picks made while editing, by characteristic.
  std::map<std::string, platform::Value> edits_;
  std::size_t foregroundToken_ = 0;
};

}  // namespace vitrello
