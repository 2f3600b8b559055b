// The glance rows of wrist apps. A glance is an app's summary screen on the wrist device;
// whether each one shows there is kept per device in the synced domain
// "com.orvek.glances": "installedGlances" (the identifiers the device offers) and
// "enabledGlances" (those it shows).
//
// loadSettings() reads both from the active device's copy. A pane asks for the row of its
// app's glance with glanceSpecifierForIdentifier(): a switch, "Show in Glances", or
// nothing when the device does not offer that glance. Flipping it writes
// "enabledGlances", asks the sync service to send it, and has the list-controller
// delegate reload the row. Main queue only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings/PSSpecifier.h"

namespace platform::settings {

class PSListController;

inline constexpr const char* BPSGlanceSettingsDomain = "com.orvek.glances";
inline constexpr const char* BPSInstalledGlancesKey = "installedGlances";
inline constexpr const char* BPSEnabledGlancesKey = "enabledGlances";

class BPSAppGlanceManager : public std::enable_shared_from_this<BPSAppGlanceManager> {
 public:
  // The list the rows belong to; held weakly, and cleared by a pane that goes away.
  void setListControllerDelegate(std::weak_ptr<PSListController> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<PSListController> listControllerDelegate() const { return delegate_.lock(); }

  void loadSettings();
  bool settingsLoaded() const { return loaded_; }
  const std::vector<std::string>& installedGlances() const { return installed_; }
  bool isGlanceEnabled(std::string_view identifier) const;
  void setGlanceEnabled(std::string_view identifier, bool enabled);

  // Loads the settings first when they were never loaded.
  std::shared_ptr<PSSpecifier> glanceSpecifierForIdentifier(std::string_view identifier);

 private:
  std::weak_ptr<PSListController> delegate_;
  bool loaded_ = false;
  std::vector<std::string> installed_;
  std::vector<std::string> enabled_;
};

}  // namespace platform::settings
