// The clock application's world-clock cities with their abbreviations, a list of them
// and a one-field screen that sets a city's custom abbreviation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings/list/PSListController.h"
#include "platform/ui/UITextField.h"
#include "platform/watchface/clock/ZTKWorldClock.h"

extern "C" const char* const ZCBSWorldCityDisplayListChangedNotification;
// The system-notification callback; `observer` is the model.
extern "C" void handleTicklanePrefsChange(void* observer);

namespace horlane {

// The rules for an abbreviation (lengths in UTF-16 code units).
bool isValidCityAbbreviation(std::string_view text);
bool containsOnlyValidCityAbbreviationCharacters(std::string_view text);

class ZCBSWorldCityDisplayListModel {
 public:
  static ZCBSWorldCityDisplayListModel& sharedInstance();

  std::size_t count() const { return cities_->size(); }
  std::string cityDisplayNameForIndex(std::size_t index) const;
  std::string cityDisplayAbbreviationForIndex(std::size_t index) const;
  std::optional<platform::watchface::WorldClockCity> cityForIndex(std::size_t index) const;

  void handleAbbreviationStoreChange();
  void handleWorldCitiesChanged();

 private:
  ZCBSWorldCityDisplayListModel();
  void fetchCitiesAndNotify(bool notify);
  const platform::watchface::WorldClockCity* cachedCityAtIndex(std::size_t index) const;

  // Replaced whole, never changed in place.
  std::shared_ptr<const std::vector<platform::watchface::WorldClockCity>> cities_ =
      std::make_shared<std::vector<platform::watchface::WorldClockCity>>();
};

class ZCBSCityAbbreviationsListViewController : public platform::settings::PSListController {
 public:
  ZCBSCityAbbreviationsListViewController();
  ~ZCBSCityAbbreviationsListViewController() override;
  std::string className() const override { return "ZCBSCityAbbreviationsListViewController"; }
  void handleWorldCityListMutated() { reloadSpecifiers(); }

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  std::uint64_t observer_ = 0;
};

class ZCBSCityAbbreviationEntryViewController : public platform::settings::PSListController,
                                                public platform::ui::UITextFieldDelegate {
 public:
  std::string className() const override { return "ZCBSCityAbbreviationEntryViewController"; }
  void viewDidLoad() override;

  platform::Value customAbbreviation();
  void setCustomAbbreviation(const platform::Value& value);

  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView& table,
                                                                                platform::ui::NSIndexPath path) override;
  bool textFieldShouldChangeCharactersInRange(platform::ui::UITextField& field, platform::ui::NSRange range,
                                              const std::string& replacement) override;
  bool textFieldShouldEndEditing(platform::ui::UITextField&) override { return true; }
  void textFieldDidEndEditing(platform::ui::UITextField& field) override;
  bool textFieldShouldReturn(platform::ui::UITextField& field) override;
  void returnPressedAtEnd() override;

  const std::shared_ptr<platform::ui::UITextField>& abbrevEntry() const { return abbrevEntry_; }

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  std::size_t index() const;
  void resetAbbrevEntryField();

  std::shared_ptr<platform::ui::UITextField> abbrevEntry_;
  std::optional<platform::watchface::WorldClockCity> worldCity_;
};

}  // namespace horlane
