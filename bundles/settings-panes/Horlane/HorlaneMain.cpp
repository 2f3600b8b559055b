// The clock pane bundle's classes, registered when the host loads it.
#include "bundles/settings-panes/Horlane/CityAbbreviations.h"
#include "bundles/settings-panes/Horlane/ClockPane.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/watchface/clock/ZTKCompanionMonogramEntryViewController.h"

// Each class is entered under the string by which it is looked up later, together with the base
// type it is handed out as: the data source as a PSSpecifierDataSource, the screens as view
// controllers.
extern "C" const platform::bundle::Factory* PlatformBundleMain(platform::bundle::ClassRegistry* registry) {
  namespace ui = platform::ui;
  registry->registerClass<horlane::ZCBSMainMenuDataSource, platform::settings::PSSpecifierDataSource>(
      "ZCBSMainMenuDataSource");
  registry->registerClass<horlane::ZCBSCityAbbreviationsListViewController, ui::UIViewController>(
      "ZCBSCityAbbreviationsListViewController");
  registry->registerClass<horlane::ZCBSCityAbbreviationEntryViewController, ui::UIViewController>(
      "ZCBSCityAbbreviationEntryViewController");
  platform::watchface::ZTKCompanionMonogramEntryViewController::registerClass();
  // The caller gets the address of this one registration's factory, so the reference must outlive
  // the call.
  return &registry->registerClass<horlane::ZCBSMainMenuViewController, ui::UIViewController>("ZCBSMainMenuViewController");
}
