// The General list of the watch's settings: the software-update row, badged while the
// watch has an update waiting, and the watch orientation row showing the wrist chosen.
// It reloads when the badge changes.
#pragma once

#include <string>

#include "apps/Vazuda/common/TRVListController.h"
#include "platform/ui/Notifications.h"

namespace vazuda {

inline constexpr const char* kSoftwareUpdateSpecifierID = "SOFTWARE_UPDATE_LINK";

inline constexpr const char* kTRVBadgeUpdateNotification = "com.orvek.Vazuda.badgeUpdate";
inline constexpr const char* kTRVActiveDeviceEssentialPropertiesChanged = "TRVActiveDeviceEssentialPropertiesChanged";

class TRVGeneralSettingsController : public TRVListController {
 public:
  TRVGeneralSettingsController();
  ~TRVGeneralSettingsController() override;
  std::string className() const override { return "TRVGeneralSettingsController"; }
  std::shared_ptr<platform::ui::UIViewController> controllerForSpecifier(
      const std::shared_ptr<platform::settings::PSSpecifier>& specifier) override;

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  std::vector<platform::ui::NSNotificationCenter::Token> observers_;
};

}  // namespace vazuda
