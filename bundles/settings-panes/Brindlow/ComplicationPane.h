// The complications pane: which of the wrist device's complications are included, in two
// groups sorted by name, moved between them in editing mode. The definitions, their flags
// and their order are the complication settings manager's; the pane is its delegate and
// keeps its list in the synced "com.orvek.complications" ("ComplicationSettings") when
// the host installed no other store.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/settings/list/PSListFamily.h"
#include "platform/watchface/ZCSSettingsManager.h"

namespace brindlow {

inline constexpr const char* kComplicationsDomain = "com.orvek.complications";
inline constexpr const char* kComplicationSettingsKey = "ComplicationSettings";
inline constexpr const char* kActiveGroupID = "ActiveGroup";
inline constexpr const char* kInactiveGroupID = "InactiveGroup";

class CCSComplicationController : public platform::settings::PSEditableListController,
                                  public platform::watchface::ZCSSettingsManagerDelegate {
 public:
  std::string className() const override { return "CCSComplicationController"; }
  CCSComplicationController();
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  platform::Value activeStateForSpecifier(const platform::settings::PSSpecifier& specifier);
  void setActiveState(bool active, platform::settings::PSSpecifier& specifier, bool save = true);
  std::size_t findIndexOfComplicationWithIdentifier(const std::string& identifier);
  std::size_t findIndexOfNthComplication(std::size_t n, bool active);
  void settingsManagerReloadedComplications(platform::watchface::ZCSSettingsManager& manager) override;

  platform::ui::UITableViewCellEditingStyle editingStyleForSpecifier(const platform::settings::PSSpecifier& specifier) override;
  std::optional<std::string> deleteConfirmationTitleForSpecifier(const platform::settings::PSSpecifier&) override;
  bool performDeletionActionForSpecifier(const std::shared_ptr<platform::settings::PSSpecifier>& specifier) override;
  void performInsertionActionForSpecifier(const std::shared_ptr<platform::settings::PSSpecifier>& specifier) override;
  long indentationLevelForSpecifier(const platform::settings::PSSpecifier&) override { return 0; }
  bool shouldIndentWhileEditingSpecifier(const platform::settings::PSSpecifier&) override { return false; }

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  void toggle(const std::shared_ptr<platform::settings::PSSpecifier>& specifier);
  platform::watchface::ZCSSettingsManager& manager_;
  platform::settings::PSSpecifierArray groupSpecifiers_;
  bool delegateSet_ = false;
};

}  // namespace brindlow
