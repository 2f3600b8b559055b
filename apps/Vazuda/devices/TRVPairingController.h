// A wrist device's own screen: its name and the unpair button, with the confirmation
// before the unpair request goes to the registry.
#pragma once

#include "apps/Vazuda/shell/TRVDarkListController.h"
#include <memory>
#include <string>

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "platform/settings/list/PSListController.h"
#include "platform/ui/Notifications.h"

namespace vazuda {

class TRVPairingController : public TRVDarkListController {
 public:
  TRVPairingController();
  ~TRVPairingController() override;
  std::string className() const override { return "TRVPairingController"; }
  ZRDevice device() const;
  // The unpair button may be used: the device is paired and the registry ready.
  bool unpairEnabled() const;
  void unpairTapped();
  void unpairConfirmed();

  // The cellular-plans question before an unpair: (cancelled, plans exist or may, keep).
  using PlansAnswer = std::function<void(bool cancelled, bool plans, bool keep)>;
  static void promptWhetherToPreserveCellPlansPriorToUnpairForWatch(const ZRDevice& watch,
                                                                    platform::ui::UIViewController* presenter,
                                                                    PlansAnswer completion);
  // Answers once on the main queue: (has plans, uncertain); a query that takes longer
  // than kPlanQueryTimeout is uncertain and its late answer is dropped.
  static void checkIfWatchHasPlan(const ZRDevice& watch, std::function<void(bool hasPlans, bool uncertain)> answer);
  static constexpr double kPlanQueryTimeout = 10;

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  void unpairKeepingPlans(const ZRDevice& watch, bool keepPlans);
  std::uint64_t statusToken_ = 0;
};

}  // namespace vazuda
