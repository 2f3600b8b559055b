// A wrist device's own screen: its name and the unpair button, with the confirmation
// before the unpair request goes to the registry.
#pragma once

#include <memory>
#include <string>

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "platform/settings/list/PSListController.h"
#include "platform/ui/Notifications.h"

namespace vazuda {

class TRVPairingController : public platform::settings::PSListController {
 public:
  TRVPairingController();
  ~TRVPairingController() override;
  std::string className() const override { return "TRVPairingController"; }
  ZRDevice device() const;
  // The unpair button may be used: the device is paired and the registry ready.
  bool unpairEnabled() const;
  void unpairTapped();
  void unpairConfirmed();

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  std::uint64_t statusToken_ = 0;
};

}  // namespace vazuda
