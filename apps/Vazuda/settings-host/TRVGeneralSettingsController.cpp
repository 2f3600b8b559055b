/*
 * Assembles the general settings list, in which most rows only name a detail controller class to
 * open. Rows are made afresh on each load, so the update badge and the simulator filter follow the
 * state at that moment, and two notifications trigger such a reload. When a row is opened,
 * controllerForSpecifier() first registers the detail classes and then leaves the creation to the
 * base class. The class name on a row and the one its controller registers must therefore agree.
 */
#include "apps/Vazuda/settings-host/TRVGeneralSettingsController.h"

#include <set>
#include <string>

#include "apps/Vazuda/settings-host/TRVAboutDataSource.h"
#include "apps/Vazuda/settings-host/TRVBackgroundAppRefreshController.h"
#include "apps/Vazuda/settings-host/TRVDisplayAndBrightnessController.h"
#include "apps/Vazuda/settings-host/TRVInternationalController.h"
#include "apps/Vazuda/settings-host/TRVLegalController.h"
#include "apps/Vazuda/settings-host/TRVPrivacyController.h"
#include "apps/Vazuda/settings-host/TRVResetController.h"
#include "apps/Vazuda/settings-host/TRVSOSSettingsController.h"
#include "apps/Vazuda/settings-host/TRVKivraOrientationController.h"
#include "apps/Vazuda/settings-host/TRVMirroredSettingsControllers.h"
#include "apps/Vazuda/settings-host/TRVUsageController.h"
#include "apps/Vazuda/settings-host/TRVSoftwareUpdateController.h"
#include "apps/Vazuda/settings-host/TRVWristRaiseController.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/common/TRVAppNames.h"
#include "apps/Vazuda/registry/TRVPaneServices.h"

namespace vazuda {

namespace ps = platform::settings;
using platform::Value;

TRVGeneralSettingsController::TRVGeneralSettingsController() {
  setTitle(TRVLocalizedString("GENERAL", "Settings"));
  // Both notifications rebuild the whole list, because loadSpecifiers() is where the badge is
  // decided. The callbacks hold a bare pointer to this pane, so their tokens are kept for removal.
  for (const char* name : {kTRVBadgeUpdateNotification, kTRVActiveDeviceEssentialPropertiesChanged}) {
    observers_.push_back(platform::ui::NSNotificationCenter::defaultCenter().addObserverForName(
        name, nullptr, [this](const platform::ui::NSNotification&) { reloadSpecifiers(); }));
  }
}

TRVGeneralSettingsController::~TRVGeneralSettingsController() {
  // Without this the notification center would go on calling into a destroyed pane.
  for (auto token : observers_) platform::ui::NSNotificationCenter::defaultCenter().removeObserver(token);
}

ps::PSSpecifierArray TRVGeneralSettingsController::loadSpecifiers() {
  // A group specifier opens a section, and the rows after it belong to that section until the next
  // group. The order of the push_back calls is therefore the layout of the page, and moving a row
  // past a group moves it to another section.
  ps::PSSpecifierArray rows{ps::PSSpecifier::emptyGroupSpecifier()};
  auto about = std::make_shared<ps::PSSpecifier>(TRVLocalizedString("ABOUT", "General"), ps::PSLinkCell);
  about->setIdentifier(kTRVAboutSpecifierID);
  about->setDetailControllerClass("TRVAboutController");
  // The about page takes its content from a data source class, also given by name. The wake screen
  // row below does the same.
  about->setProperty(ps::PSDataSourceClassKey, Value(kTRVAboutDataSourceClass));
  rows.push_back(about);
  auto update = std::make_shared<ps::PSSpecifier>(TRVLocalizedString("SOFTWARE_UPDATE", "General"), ps::PSLinkCell);
  update->setIdentifier(kSoftwareUpdateSpecifierID);
  update->setDetailControllerClass("TRVSoftwareUpdateController");
  // The shell service may be absent, in which case the row has no badge. The number is fixed at 1:
  // it says that an update is there, not how many. No badge has to be cleared when the update
  // goes, since the next load makes a new row.
  if (auto shell = TRVAppServicesForPane(this).shell; shell && shell->hasUpdateAvailable()) {
    update->setProperty(ps::PSBadgeNumberKey, Value(std::int64_t{1}));
  }
  rows.push_back(update);
  rows.push_back(ps::PSSpecifier::emptyGroupSpecifier());
  auto orientation = std::make_shared<ps::PSSpecifier>(TRVLocalizedString("ORIENTATION", "General"), ps::PSLinkListCell);
  orientation->setIdentifier(kTRVOrientationSpecifierID);
  orientation->setDetailControllerClass("TRVKivraOrientationController");
  // The choice is asked for each time the row wants its value, not copied while the list is built.
  // The call is static, so the closure captures nothing and does not depend on this pane's
  // lifetime.
  orientation->setGetter([](const ps::PSSpecifier&) { return Value(TRVKivraOrientationController::wristChoice()); });
  rows.push_back(orientation);
  auto wake = std::make_shared<ps::PSSpecifier>(TRVLocalizedString("WAKE_SCREEN", "General"), ps::PSLinkCell);
  wake->setIdentifier(kTRVWristRaiseSpecifierID);
  wake->setDetailControllerClass("TRVWristRaiseController");
  wake->setProperty(ps::PSDataSourceClassKey, Value("TRVWristRaiseDataSource"));
  rows.push_back(wake);
  auto display = std::make_shared<ps::PSSpecifier>(TRVLocalizedString("DISPLAY_AND_BRIGHTNESS", "General"), ps::PSLinkCell);
  display->setIdentifier(kTRVDisplaySpecifierID);
  // Has to be spelled exactly as in that class's registerClass(), because the compiler does not
  // check the string. The same holds for the other detail class names here.
  display->setDetailControllerClass("TRVDisplayAndBrightnessController");
  rows.push_back(display);
  auto international = std::make_shared<ps::PSSpecifier>(TRVLocalizedString("LANGUAGE_AND_REGION", "General"), ps::PSLinkCell);
  international->setIdentifier(kTRVInternationalSpecifierID);
  international->setDetailControllerClass("TRVInternationalController");
  rows.push_back(international);
  // What the watch takes over from the phone.
  rows.push_back(ps::PSSpecifier::emptyGroupSpecifier());
  auto airplane = std::make_shared<ps::PSSpecifier>(TRVLocalizedString("AIRPLANE_MODE", "General"), ps::PSLinkCell);
  airplane->setIdentifier(kTRVAirplaneModeSpecifierID);
  airplane->setDetailControllerClass("TRVAirplaneModeController");
  rows.push_back(airplane);
  auto dnd = std::make_shared<ps::PSSpecifier>(TRVLocalizedString("DO_NOT_DISTURB", "General"), ps::PSLinkCell);
  dnd->setIdentifier(kTRVDoNotDisturbSpecifierID);
  dnd->setDetailControllerClass("TRVDNDController");
  rows.push_back(dnd);
  auto sos = std::make_shared<ps::PSSpecifier>(TRVLocalizedString("SOS_TITLE", "SOSSettings"), ps::PSLinkCell);
  sos->setIdentifier(kTRVSOSSpecifierID);
  // This class's registered factory also starts the first request for contacts when it applies, so
  // opening the row is what sets that request going.
  sos->setDetailControllerClass("TRVSOSVazudaSettingsAddContactViewController");
  rows.push_back(sos);
  // The watch's accounts, on a page of the account sign-in (registered by class name).
  rows.push_back(ps::PSSpecifier::emptyGroupSpecifier());
  auto accounts = std::make_shared<ps::PSSpecifier>(TRVOrvekIDPageTitle(), ps::PSLinkCell);
  accounts->setIdentifier(kTRVOrvekIDSpecifierID);
  // This class is not among those registered in controllerForSpecifier(), so its registration has
  // to come from elsewhere before the row is opened.
  accounts->setDetailControllerClass(kTRVOrvekIDControllerClass);
  rows.push_back(accounts);
  rows.push_back(ps::PSSpecifier::emptyGroupSpecifier());
  auto usage = std::make_shared<ps::PSSpecifier>(TRVLocalizedString("USAGE", "General"), ps::PSLinkCell);
  usage->setIdentifier(kTRVUsageSpecifierID);
  usage->setDetailControllerClass("TRVUsageController");
  rows.push_back(usage);
  auto refresh = std::make_shared<ps::PSSpecifier>(TRVLocalizedString("BACKGROUND_APP_REFRESH", "General"), ps::PSLinkCell);
  refresh->setIdentifier(kTRVBackgroundAppRefreshSpecifierID);
  refresh->setDetailControllerClass("TRVBackgroundAppRefreshController");
  rows.push_back(refresh);
  auto privacy = std::make_shared<ps::PSSpecifier>(TRVLocalizedString("PRIVACY", "General"), ps::PSLinkCell);
  privacy->setIdentifier(kTRVPrivacySpecifierID);
  privacy->setDetailControllerClass("TRVPrivacyController");
  rows.push_back(privacy);
  auto legal = std::make_shared<ps::PSSpecifier>(TRVLocalizedString("LEGAL", "General"), ps::PSLinkCell);
  legal->setIdentifier(kTRVLegalSpecifierID);
  legal->setDetailControllerClass("TRVLegalController");
  rows.push_back(legal);
  rows.push_back(ps::PSSpecifier::emptyGroupSpecifier());
  auto reset = std::make_shared<ps::PSSpecifier>(TRVLocalizedString("RESET", "General"), ps::PSLinkCell);
  reset->setIdentifier(kTRVResetSpecifierID);
  reset->setDetailControllerClass("TRVResetController");
  rows.push_back(reset);
  // A simulated set-up has no update, radio modes, usage, profiles or reset to offer.
  if (TRVSuppressUIForSim()) {
    // These are identifiers, not titles, and several are written out rather than taken from the
    // constants used above. If such a constant changes, its string here must change too, or the
    // row will show up in a simulated set-up. The emergency row goes as well, since
    // kTRVSOSSpecifierID is "SOS_MODE_ID".
    static const std::set<std::string> hidden = {kSoftwareUpdateSpecifierID, "AIRPLANE_AND_DND_GROUP_ID", "AIRPLANE_MODE_ID",
                                                 "DO_NOT_DISTURB_ID", "SOS_MODE_ID", "USAGE_LINK", "PROFILES", "RESET"};
    // Filtering after the list is complete keeps the remaining rows in order, and an identifier
    // that no row carries has no effect.
    std::erase_if(rows, [](const auto& row) { return hidden.count(row->identifier()) > 0; });
  }
  return rows;
}

// Rows know their controllers only by class name, so the classes are registered before the base
// class gets the specifier. This runs for whichever row is opened and registers the whole set each
// time. A new row with its own detail class needs a line here unless that class is registered
// elsewhere, as the accounts page is.
std::shared_ptr<platform::ui::UIViewController> TRVGeneralSettingsController::controllerForSpecifier(
    const std::shared_ptr<ps::PSSpecifier>& specifier) {
  TRVKivraOrientationController::registerClass();
  TRVSoftwareUpdateController::registerClass();
  TRVWristRaiseController::registerClass();
  TRVAirplaneModeController::registerClass();
  TRVDNDController::registerClass();
  TRVDisplayAndBrightnessController::registerClass();
  TRVAboutController::registerClass();
  TRVUsageController::registerClass();
  TRVInternationalController::registerClass();
  TRVPrivacyController::registerClass();
  TRVLegalController::registerClass();
  TRVResetController::registerClass();
  TRVSOSVazudaSettingsAddContactViewController::registerClass();
  TRVBackgroundAppRefreshController::registerClass();
  return TRVListController::controllerForSpecifier(specifier);
}

}  // namespace vazuda
