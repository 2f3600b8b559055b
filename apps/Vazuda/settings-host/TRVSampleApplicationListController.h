// The example for authors of notification panes: a pane for a made-up app that adds a
// group of its own rows (a switch and a link list) above the mirroring rows, keeps its
// settings in a preference domain of its own and gives a mirroring footer. A resource
// list may name it; no row of the app opens it.
#pragma once

#include <string>

#include "platform/settings/companion/BPSNotificationAppController.h"

namespace vazuda {

inline constexpr const char* kTRVSampleAppDomain = "com.orvek.vesk-sample-app";
inline constexpr const char* kTRVSampleFeatureKey = "MyAwesomeFeatureKey";
inline constexpr const char* kTRVSampleLinkListKey = "MyLinkListKey";

class TRVSampleApplicationListController : public platform::settings::BPSNotificationAppController {
 public:
  std::string className() const override { return "TRVSampleApplicationListController"; }
  static void registerClass();

  std::string applicationBundleIdentifier() override { return "com.orvek.foo-app"; }
  std::string localizedPaneTitle() override { return "Great Test App"; }
  std::string localizedMirroringDetailFooter() override;
  platform::settings::PSSpecifierArray applicationGroupSpecifiers() override;

  platform::Value awesomeFeatureEnabled() const;
  void setAwesomeFeatureEnabled(const platform::Value& value);
  platform::Value linkListSelection() const;
  void setLinkListSelection(const platform::Value& value);
};

}  // namespace vazuda
