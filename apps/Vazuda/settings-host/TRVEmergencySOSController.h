// My Watch's Emergency SOS: whom the watch messages after an emergency call, and whether
// holding its side button starts one.
//
// Contract:
// - The contacts are the Medical ID's emergency contacts when the watch supports them and
//   the phone's SOS service lets them be messaged (decided once per pane), else the older
//   SOS contact list. The pane only shows them; they are edited in the health app, which
//   the footer's link opens.
// - The Medical ID's contacts are asked of the health store when the pane is made and again
//   on every SOS contacts-changed notification; each answer replaces the rows (an answer
//   without contacts leaves the group with its footer alone).
// - The long-press switch writes its one key into the watch's "com.orvek.sos" synced domain
//   and has that key alone sent; absent, the watch starts a call on a long press.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apps/Vazuda/shell/TRVDarkListController.h"
#include "platform/health/SMMedicalIDData.h"
#include "platform/ui/Notifications.h"

namespace vazuda {

inline constexpr const char* kTRVSOSDomain = "com.orvek.sos";
inline constexpr const char* kTRVLongPressTriggersSOSKey = "longPressTriggersEmergencySOS";
inline constexpr const char* kTRVMedicalContactsCapability = "CCBCAB2C-F590-4386-BC88-BFBEE2C2F7F4";
inline constexpr const char* kTRVSOSContactsChangedNotification = "SOSContactsChangedNotification";
inline constexpr const char* kTRVSOSSpecifierID = "SOS_MODE_ID";
inline constexpr const char* kTRVSOSContactsGroupID = "SOS_CONTACTS_GROUP_ID";
inline constexpr const char* kTRVLongPressSOSGroupID = "LONG_PRESS_TRIGGERS_SOS_GROUP_ID";
inline constexpr const char* kTRVLongPressSOSID = "LONG_PRESS_TRIGGERS_SOS_ID";
inline constexpr const char* kTRVEmergencySOSFormattedDestinationKey = "TRVEmergencySOSFormattedDestination";

// The range of the text that replaces "%@" in `format`, in UTF-16 units: where "%@"
// stands, as long as `replacement`. Nothing when the format has no "%@".
std::optional<std::pair<std::size_t, std::size_t>> TRVRangeOfReplacementString(const std::string& replacement,
                                                                             const std::string& format);

class TRVSOSVazudaSettingsAddContactViewController : public TRVDarkListController {
 public:
  TRVSOSVazudaSettingsAddContactViewController();
  ~TRVSOSVazudaSettingsAddContactViewController() override;
  std::string className() const override { return "TRVSOSVazudaSettingsAddContactViewController"; }
  static void registerClass();

  bool useMedicalEmergencyContacts();
  const std::vector<platform::health::SMEmergencyContact>& emergencyContacts() const { return emergencyContacts_; }
  static platform::Value longPressTriggersEmergencySOS();
  void setLongPressTriggersEmergencySOS(const platform::Value& value);
  void openHealthApp();
  void learnMore();
  void performAction(std::string_view name, platform::settings::PSSpecifier& specifier) override;

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  void updateSOSContactsList();
  platform::settings::PSSpecifierArray rowsWithContacts(const std::vector<platform::health::SMEmergencyContact>& contacts,
                                                        bool medical);

  std::vector<platform::health::SMEmergencyContact> emergencyContacts_;
  bool useMedicalEmergencyContacts_ = false, haveSetUseMedicalEmergencyContacts_ = false;
  platform::ui::NSNotificationCenter::Token contactsObserver_ = 0;
  std::uint64_t generation_ = 0;
};

}  // namespace vazuda
