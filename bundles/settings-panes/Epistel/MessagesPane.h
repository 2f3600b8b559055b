// The messages pane: how often an incoming message alerts on the wrist device, whether
// read receipts are sent and the dictation mode of replies; with mirroring on the wrist
// device follows the phone's values, which the pane sums up.
#pragma once

#include <cstdint>
#include <string>

#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/settings/companion/BPSNotificationAppController.h"

namespace epistel {

inline constexpr const char* kTextaroDomain = "com.orvek.Textaro";
inline constexpr const char* kTarregDomain = "com.orvek.tarreg";
inline constexpr std::int64_t kDefaultNumberOfSMSAlerts = 2;
inline constexpr const char* kIncomingMessageAlertCount = "IncomingMessageAlertCount";
inline constexpr const char* kIncomingMessageAlertFiltration = "IncomingMessageAlertFiltration";
inline constexpr const char* kIncomingMessageAlertFiltrationGroup = "SENDER_ALERT";
inline constexpr const char* kReadReceiptsEnabledKey = "ReadReceiptsEnabled";
inline constexpr const char* kDictationModeKey = "PRVeskDictationMode";

// Alerts per message, the first included, as the alert texts know them.
std::int64_t validateMirroredAlertCount(std::int64_t count);

class PRBSSettingsAppController : public platform::settings::BPSNotificationAppController {
 public:
  std::string className() const override { return "PRBSSettingsAppController"; }
  ~PRBSSettingsAppController() override;
  void viewDidLoad() override;
  std::string localizedPaneTitle() override;
  std::string applicationBundleIdentifier() override { return kTextaroDomain; }
  long alertType() override { return 2; }
  platform::settings::PSSpecifierArray applicationGroupSpecifiers() override;
  platform::settings::PSSpecifierArray notificationApplicationSpecifiers() override;
  platform::settings::PSSpecifierArray mirroredApplicationGroupSpecifiers() override;
  std::string localizedMirroringDetailFooter() override;
  void mirrorSettingsChanged(bool mirror) override;
  platform::Value readPreferenceValue(const platform::settings::PSSpecifier& row) override;
  void setPreferenceValue(const platform::Value& value, platform::settings::PSSpecifier& row) override;

  std::string alertStringFromAlertCount(std::int64_t count);

 private:
  platform::settings::PSSpecifierArray load(const char* name);

  std::optional<platform::settings::PSSpecifierArray> veskSpecifiers_, alertSpecifiers_, mirroredSpecifiers_;
  platform::settings::ZPSManager syncManager_;
  std::uint64_t foregroundObserver_ = 0;
};

}  // namespace epistel
