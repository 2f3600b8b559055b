// The page a wrist app's row opens: the switch that shows the app on the watch or takes it
// off (an install or a removal through the install service), with a footer while the
// service works on it, and the phone app's own settings for the watch when it has them.
//
// Contract:
// - The switch is on for states 1 and 2. A change shows the user's choice with the footer
//   "installing" or "removing" until the service answers: an accepted answer (1 or 2 for an
//   install, 4 or 5 for a removal) waits for the service's state report for the app; any
//   other answer settles the switch at once on the state reported.
// - A beta app that is neither installing nor installed shows an instruction row instead.
// - The switch is enabled when it is on and removals are allowed, or off and installs are.
#pragma once

#include <memory>
#include <string>

#include "apps/Vazuda/registry/TRVInstallService.h"
#include "platform/settings/list/PSListFamily.h"

namespace vazuda {

inline constexpr const char* kTRVShowsOnKivraID = "SHOWS_ON_KIVRA";
inline constexpr const char* kTRVShowOnKivraGroupID = "SHOW_ON_KIVRA_GROUP_ID";

class TRVMarionelAppListController : public platform::settings::PSAppListController {
 public:
  TRVMarionelAppListController();
  ~TRVMarionelAppListController() override;
  std::string className() const override { return "TRVMarionelAppListController"; }
  static void registerClass();
  bool showsOnKivraEnabled() const override { return true; }

  platform::Value puppetAppShows(const platform::settings::PSSpecifier& specifier);
  void setPuppetAppShows(const platform::Value& value, platform::settings::PSSpecifier& specifier);
  void updateInstallStateForApplication(const std::string& appID, std::int64_t state);

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  class Observer;
  std::int64_t state() const;
  void resetAfterMarionelResponseWithState(std::int64_t state);
  void restrictShowOnWatchSpecifierIfNecessary(platform::settings::PSSpecifier& row);

  std::shared_ptr<Observer> observer_;
  std::shared_ptr<TRVInstallService> installService_;
};

}  // namespace vazuda
