// My Watch > General > Emergency SOS: whom the watch messages after an emergency call
// (shown only; they are edited in the health app's Medical ID) and whether holding the
// side button starts the call. That choice is the watch's boolean
// "longPressTriggersEmergencySOS" of its synced domain "com.orvek.sos" (on when never
// set), sent to the watch as that one key.
//
// The contacts are the Medical ID's emergency contacts when the watch takes them and the
// phone may message them; else the older SOS contact list. The choice is made once per pane.
// The rows are the settings host's property list "SOSSettings" with one row per contact
// after its contacts group.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Vazuda/common/TRVDarkListController.h"
#include "platform/health/SMMedicalIDData.h"
#include "platform/settings/SyncedSetting.h"
#include "platform/ui/Notifications.h"

namespace vazuda {

inline constexpr const char* kTRVSOSDomain = "com.orvek.sos";
inline constexpr const char* kTRVLongPressTriggersSOSKey = "longPressTriggersEmergencySOS";
inline const platform::settings::SyncedSetting<bool> kTRVLongPressTriggersSOS{kTRVSOSDomain, kTRVLongPressTriggersSOSKey, true};
inline constexpr const char* kTRVSOSSpecifierID = "SOS_MODE_ID";
inline constexpr const char* kTRVSOSContactsChangedNotification = "SOSContactsChangedNotification";
// The watch's capability of messaging the Medical ID's emergency contacts.
inline constexpr const char* kTRVMedicalContactsCapability = "CCBCAB2C-F590-4386-BC88-BFBEE2C2F7F4";
// A Medical ID contact's row carries the contact itself (an SMEmergencyContact).
inline constexpr const char* kTRVEmergencyContactObjectKey = "TRVEmergencyContactObj";

// Where the link text goes in a footer format: the UTF-16 place of "%@" and the link's
// length (nothing without "%@").
std::optional<std::pair<std::size_t, std::size_t>> TRVRangeOfReplacementString(const std::string& replacement,
                                                                               const std::string& format);

class TRVSOSVazudaSettingsAddContactViewController : public TRVDarkListController {
 public:
  TRVSOSVazudaSettingsAddContactViewController();
  ~TRVSOSVazudaSettingsAddContactViewController() override;
  std::string className() const override { return "TRVSOSVazudaSettingsAddContactViewController"; }
  static void registerClass();

  bool useMedicalEmergencyContacts();
  bool longPressTriggersEmergencySOS() { return kTRVLongPressTriggersSOS.get(); }
  void openHealthApp();
  void learnMore();
  // The Medical ID's contacts as last received.
  const std::vector<platform::health::SMEmergencyContact>& emergencyContacts() const { return emergencyContacts_; }
  void setEmergencyContacts(std::vector<platform::health::SMEmergencyContact> contacts);

  // The accessors and actions the rows of "SOSSettings" name; the switch is a synced row.
  platform::Value performGetter(std::string_view name, const platform::settings::PSSpecifier& specifier) override;
  void setPreferenceValue(const platform::Value& value, platform::settings::PSSpecifier& row) override;
  void performAction(std::string_view name, platform::settings::PSSpecifier& specifier) override;

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  void updateSOSContactsList();

  std::vector<platform::health::SMEmergencyContact> emergencyContacts_;
  std::optional<bool> useMedical_;
  bool askedForContacts_ = false;
  platform::ui::NSNotificationCenter::Token contactsObserver_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vazuda
