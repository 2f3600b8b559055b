// On which wrist the watch is worn and on which side its crown sits: two booleans of the
// watch's synced domain "com.orvek.vesk", each choice sent to the watch as that one key.
#pragma once

#include <memory>
#include <string>

#include "apps/Vazuda/common/TRVDarkListController.h"
#include "apps/Vazuda/registry/TRVOrientationKeys.h"
#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/ui/Notifications.h"

namespace vazuda {

inline constexpr const char* kTRVOrientationSpecifierID = "ORIENTATION_LINK";

class TRVKivraOrientationController : public TRVDarkListController {
 public:
  TRVKivraOrientationController();
  ~TRVKivraOrientationController() override;
  std::string className() const override { return "TRVKivraOrientationController"; }
  static void registerClass();
  // "Left" or "Right" for the stored wrist.
  static std::string wristChoice();

  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath path) override;

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  platform::settings::ZPSDomainAccessor& domain();

  std::unique_ptr<platform::settings::ZPSDomainAccessor> domain_;
  platform::ui::NSNotificationCenter::Token unpairObserver_ = 0;
};

}  // namespace vazuda
