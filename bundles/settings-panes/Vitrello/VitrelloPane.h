// The health details pane: date of birth, biological sex, height, weight and (on a watch
// that has it) wheelchair use, the characteristics the wrist device's fitness features use.
// They live in the phone's health store (health-service); the pane writes no preference.
//
// Choosing wheelchair use "yes" asks once whether wheelchair data may go with diagnostics,
// the answer kept in the device-management policy.
//
// The pane shows what the store holds and changes nothing until Edit; then a tap on a row
// opens its picker below the rows (a second tap, Done or Cancel closes it), the picks stay
// in the pane, Done writes them and Cancel drops them. A picker opened for a row without a
// value starts at 162 cm, 159 lb or 30 years ago without picking it.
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
#include "platform/ui/UIDatePicker.h"
#include "platform/ui/UIPickerView.h"

namespace platform::health {
class SMHealthStore;
}

namespace vitrello {

inline constexpr const char* kBundleIdentifier = "com.orvek.Vitrello";
inline constexpr const char* kWheelchairCapability = "E5E86144-6C47-4545-8F52-A5D468C1DA85";
// The health store's characteristics by name.
// "yyyy-mm-dd", as every reader of the characteristics takes it; a {year, month, day}
// record an earlier pane wrote is still read.
inline constexpr const char* kDateOfBirthKey = "dateOfBirth";
inline constexpr const char* kBiologicalSexKey = "biologicalSex";
inline constexpr const char* kHeightKey = "heightCentimetres";
inline constexpr const char* kWeightKey = "weightKilograms";
inline constexpr const char* kWheelchairUseKey = "wheelchairUse";

std::string text(const std::string& key);


// The units the pane shows and picks in, each chosen apart from the locale: heights in
// centimetres where the locale is metric, else in feet and inches; weights in the unit a
// person's mass takes there (kilograms, pounds or stones), picked in whole units from 1 lb
// to 1000 lb rounded to that unit.
struct VitrelloUnits {
  bool metricHeight = true;
  std::string weightUnit = "kg";  // "kg", "lb" or "st"
  std::int64_t minWeight = 0, maxWeight = 454;
  static VitrelloUnits forLocale(const std::string& localeIdentifier);
  // Kilograms in one weight unit.
  double kilogramsPerUnit() const;
  // "171 cm", or "5 ft 7 in" (to the nearest inch).
  std::string heightText(double centimetres) const;
  // "68 kg", "150 lb", "11 st".
  std::string weightText(std::int64_t amount) const;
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

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath path) override;
  // A row takes a tap while editing: it opens or closes its picker.
  bool tableViewShouldHighlightRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath path) override;
  bool isEditingDetails() const { return editing_; }
  void toggleEdit();
  void cancel();
  // The store read again, unless values are being edited.
  void applicationWillEnterForeground();

  // What the pane shows for a row.
  std::string valueText(const std::string& key) const;
  const VitrelloUnits& units() const { return units_; }
  // The picker open now (none when closed) and the row it belongs to.
  platform::ui::UIView* openPicker() const;
  const std::string& openPickerKey() const { return openKey_; }

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  class Pickers;
  void updateUserCharacteristics();
  void writeEdits();
  // After a Done that turned wheelchair use on: the one-time question whether wheelchair data
  // may go with diagnostics, asked only while diagnostics are allowed and no answer is kept.
  void requestWheelchairDiagnosticsSubmissionIfNecessary();
  void updateButtons();
  void makePickers();
  void togglePicker(const std::string& key);
  void closePicker();
  // The picker at the value the row holds, or at the row's default when it holds none.
  void positionPicker(const std::string& key);
  platform::Value heldValue(const std::string& key) const;
  long rowsOf(platform::ui::UIPickerView& picker, long component) const;
  std::string titleOf(platform::ui::UIPickerView& picker, long row, long component) const;
  void picked(platform::ui::UIPickerView& picker, long row, long component);
  void birthdatePicked();

  std::shared_ptr<platform::health::SMHealthStore> store_;
  bool deviceSupportsWheelchair_ = false;
  bool editing_ = false;
  bool loading_ = true;
  bool requested_ = false;
  platform::Dictionary stored_;
  // Picks made while editing, by characteristic.
  std::map<std::string, platform::Value> edits_;
  std::size_t foregroundToken_ = 0;
  VitrelloUnits units_;
  std::shared_ptr<Pickers> pickerSource_;
  std::shared_ptr<platform::ui::UIPickerView> sexPicker_, heightPicker_, weightPicker_, wheelchairPicker_;
  std::shared_ptr<platform::ui::UIDatePicker> birthdatePicker_;
  std::string openKey_;
};

}  // namespace vitrello
