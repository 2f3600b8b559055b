// The calendar pane: which calendars the wrist device shows (the phone's choice, or a
// custom one kept as the sync hashes of the calendars NOT shown in the synced
// "com.orvek.datebrook"), and the calendar alerts per alert kind with their sound and tap
// policies.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/Value.h"
#include "platform/calendar/CalendarDatabase.h"
#include "platform/settings/companion/BPSNotificationAppController.h"
#include "platform/settings/list/PSListController.h"

namespace datavern {

inline constexpr const char* kDatebrookDomain = "com.orvek.datebrook";
inline constexpr const char* kCustomDeselectedCalendarHashesKey = "CustomDeselectedCalendarHashes";
inline constexpr const char* kLastViewTypeKey = "LastViewType";
inline constexpr const char* kLastViewedDateKey = "LastViewedDate";
inline constexpr const char* kLastSuspendTimeKey = "LastSuspendTime";
inline constexpr const char* kMirrorRowID = "CALENDARS_MIRROR_MY_COMPANION_ID";
inline constexpr const char* kCustomRowID = "CALENDARS_CUSTOM_ID";
inline constexpr const char* kSubsectionIDKey = "SpecifierUserInfoSubsectionID";
inline constexpr const char* kShowAlertStringKey = "SpecifierUserInfoShowAlertString";
inline constexpr std::int64_t kCalendarAlertType = 10;

std::string text(const std::string& key);

// The synced calendar preferences of the active watch. Getters synchronize before they
// read; setters write, then synchronize; only the custom hashes are sent to the watch.
class VeskCalendarPreferences {
 public:
  static VeskCalendarPreferences& sharedPreferences();

  std::int64_t lastViewMode();
  void setLastViewMode(std::int64_t mode);
  platform::Value lastViewedDate();
  void setLastViewedDate(platform::Value date);
  platform::Value lastSuspendTime();
  void setLastSuspendTime(platform::Value time);
  // Nothing: the watch mirrors the phone's choice.
  std::optional<std::vector<std::int64_t>> customDeselectedCalendarHashes();
  void setCustomDeselectedCalendarHashes(const std::optional<std::vector<std::int64_t>>& hashes);

  // The UUIDs of the event calendars the watch shows.
  static std::set<std::string> currentSelectedCalendarsForEventStore(platform::calendar::CalendarDatabase& store);
  static std::set<std::string> selectedCalendarsFromAllCalendars(const std::vector<platform::calendar::Calendar>& all,
                                                                 const std::vector<std::int64_t>& deselected);
  static std::vector<std::string> calendarIDsForHashes(const std::vector<std::int64_t>& hashes,
                                                       const std::vector<platform::calendar::Calendar>& calendars);
};

class ZCALSettingsController : public platform::settings::BPSNotificationAppController {
 public:
  std::string className() const override { return "ZCALSettingsController"; }
  std::string applicationBundleIdentifier() override { return kDatebrookDomain; }
  std::string localizedPaneTitle() override { return text("PANE_TITLE"); }
  bool caresAboutSubsections() override { return true; }
  platform::settings::PSSpecifierArray notificationApplicationSpecifiers() override;
  platform::settings::PSSpecifierArray applicationGroupSpecifiers() override;
  std::string localizedMirroringDetailFooter() override;
  void mirrorSettingsChanged(bool mirror) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath path) override;

  bool usingCustomCalendars();
  void setUsingCustomCalendars(bool custom);
  bool showAlertsForSubsectionId(const std::string& subsection);
  void setShowAlertsForSubsectionId(bool show, const std::string& subsection);

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  platform::settings::PSSpecifierArray alertRows_;
};

// One alert kind's page: show alerts, and while they show, sound and taps.
class ZCALSubsectionSettingsController : public platform::settings::PSListController {
 public:
  std::string className() const override { return "ZCALSubsectionSettingsController"; }
  std::string subsectionId() const;

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  std::shared_ptr<ZCALSettingsController> pane() const;
};

// The custom choice of calendars: every event calendar with a check mark; Done stores the
// calendars left unchecked and goes back.
class ZCALCalendarsSelectionController : public platform::settings::PSListController {
 public:
  std::string className() const override { return "ZCALCalendarsSelectionController"; }
  void viewDidLoad() override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath path) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView& table,
                                                                                platform::ui::NSIndexPath path) override;
  void calendarChooserSelectionDidChange(std::set<std::string> selected) { selected_ = std::move(selected); }
  void calendarChooserDidFinish();
  const std::set<std::string>& selectedCalendars() const { return selected_; }

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  void save();

  std::unique_ptr<platform::calendar::CalendarDatabase> store_;
  std::set<std::string> selected_;
};

}  // namespace datavern
