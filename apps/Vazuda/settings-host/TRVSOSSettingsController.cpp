#include "apps/Vazuda/settings-host/TRVSOSSettingsController.h"

#include <algorithm>

#include "apps/Vazuda/registry/TRVPaneServices.h"
#include "apps/Vazuda/settings-host/TRVSettingsHostPlists.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/dispatch/Queue.h"
#include "platform/health/SMHealthStore.h"
#include "platform/settings/BPSDevice.h"
#include "platform/settings/PSPreferences.h"
#include "platform/settings/PSSpecifierLoading.h"
#include "platform/settings/companion/BPSSetupViewControllers.h"
#include "platform/settings/list/PSHeaderFooterView.h"
#include "platform/sos/SOSService.h"
#include "platform/ui/Application.h"

namespace vazuda {

namespace ps = platform::settings;
using platform::Value;

namespace {

constexpr const char* kSOSTable = "SOSSettings";
constexpr const char* kContactsGroupID = "SOS_CONTACTS_GROUP_ID";
constexpr const char* kLongPressGroupID = "LONG_PRESS_TRIGGERS_SOS_GROUP_ID";
constexpr const char* kLongPressRowID = "LONG_PRESS_TRIGGERS_SOS_ID";
constexpr const char* kDestinationKey = "TRVEmergencySOSFormattedDestination";
constexpr const char* kMedicalIDURL = "x-orvek-health:MedicalID";

std::string sosText(const std::string& key) { return TRVLocalizedString(key, kSOSTable); }

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> TRVRangeOfReplacementString(const std::string& replacement,
                                                                               const std::string& format) {
  const auto at = format.find("%@");
  if (at == std::string::npos) return std::nullopt;
  return std::pair{platform::ui::utf16Length(format.substr(0, at)), platform::ui::utf16Length(replacement)};
}

TRVSOSVazudaSettingsAddContactViewController::TRVSOSVazudaSettingsAddContactViewController() {
  setTitle(TRVLocalizedString("SOS_TITLE", kSOSTable));
  std::weak_ptr<bool> alive = alive_;
  contactsObserver_ = platform::ui::NSNotificationCenter::defaultCenter().addObserverForName(
      kTRVSOSContactsChangedNotification, nullptr, [this, alive](const platform::ui::NSNotification&) {
        platform::dispatch::Queue::main()->async([this, alive] {
          if (alive.lock()) updateSOSContactsList();
        });
      });
}

TRVSOSVazudaSettingsAddContactViewController::~TRVSOSVazudaSettingsAddContactViewController() {
  platform::ui::NSNotificationCenter::defaultCenter().removeObserver(contactsObserver_);
}

void TRVSOSVazudaSettingsAddContactViewController::registerClass() {
  platform::bundle::ClassRegistry::shared().registerClass<platform::ui::UIViewController>(
      "TRVSOSVazudaSettingsAddContactViewController",
      [] { return std::make_shared<TRVSOSVazudaSettingsAddContactViewController>(); });
}

bool TRVSOSVazudaSettingsAddContactViewController::useMedicalEmergencyContacts() {
  if (!useMedical_) {
    auto watch = TRVAppServicesForPane(this).registry()->getActivePairedDevice();
    const bool supports = ps::BPSDeviceHasCapabilityForString(kTRVMedicalContactsCapability, watch.get());
    useMedical_ = supports && platform::sos::SOSUtilities::isAllowedToMessageSOSContacts();
    mgb_vazuda_log().log("SOS contacts from the Medical ID: %@", *useMedical_ ? "YES" : "NO");
  }
  return *useMedical_;
}

void TRVSOSVazudaSettingsAddContactViewController::updateSOSContactsList() {
  if (!useMedicalEmergencyContacts()) return;
  const auto client = TRVAppServicesForPane(this).health;
  auto store = client ? platform::health::SMHealthStore::create(*client) : platform::health::SMHealthStore::create();
  std::weak_ptr<bool> alive = alive_;
  // The store answers on its own queue; the list changes on the main queue only.
  store->fetchMedicalIDData([this, alive, store](std::optional<platform::health::SMMedicalIDData> record,
                                                 std::optional<platform::Error> error) {
    if (error) mgb_vazuda_log().log("No Medical ID contacts: %@", *error);
    std::vector<platform::health::SMEmergencyContact> contacts;
    if (record) contacts = record->emergencyContacts;
    platform::dispatch::Queue::main()->async([this, alive, contacts = std::move(contacts)]() mutable {
      if (alive.lock()) setEmergencyContacts(std::move(contacts));
    });
  });
}

void TRVSOSVazudaSettingsAddContactViewController::setEmergencyContacts(std::vector<platform::health::SMEmergencyContact> contacts) {
  emergencyContacts_ = std::move(contacts);
  reloadSpecifiers();
}

void TRVSOSVazudaSettingsAddContactViewController::setPreferenceValue(const Value& value, ps::PSSpecifier& row) {
  if (!ps::PSWritePreferenceValue(value, row)) mgb_vazuda_log().log("The emergency call setting could not be stored");
  // The footer says what holding the button now does.
  reloadSpecifiers();
}

void TRVSOSVazudaSettingsAddContactViewController::openHealthApp() {
  platform::ui::UIApplication::sharedApplication().openURL(kMedicalIDURL);
}

void TRVSOSVazudaSettingsAddContactViewController::learnMore() {
  auto about = std::make_shared<ps::BPSAboutDetailViewController>();
  about->setTitle(TRVLocalizedString("ABOUT_SOS", "OptinDescriptions"));
  about->setHeaderGlyph("AboutSOS");
  about->setHeader(TRVLocalizedString("WHAT_IS_SOS_DESCRIPTION", "OptinDescriptions"));
  about->presentWithController(*this);
}

Value TRVSOSVazudaSettingsAddContactViewController::performGetter(std::string_view name, const ps::PSSpecifier& specifier) {
  if (name == "getContactDestination:") return specifier.property(kDestinationKey);
  return TRVDarkListController::performGetter(name, specifier);
}

void TRVSOSVazudaSettingsAddContactViewController::performAction(std::string_view name, ps::PSSpecifier& specifier) {
  if (name == "learnMore") {
    learnMore();
    return;
  }
  if (name == "openHealthApp") {
    openHealthApp();
    return;
  }
  TRVDarkListController::performAction(name, specifier);
}

ps::PSSpecifierArray TRVSOSVazudaSettingsAddContactViewController::loadSpecifiers() {
  auto self = std::dynamic_pointer_cast<ps::PSSpecifierTarget>(shared_from_this());
  platform::Result<ps::PSSpecifierPlist> loaded = [&]() -> platform::Result<ps::PSSpecifierPlist> {
    auto plist = TRVSettingsHostPropertyList(kSOSTable);
    if (!plist) return plist.error();
    return ps::SpecifiersFromPlist(*plist, self, nullptr);
  }();
  if (!loaded) {
    mgb_vazuda_log().log("No emergency call rows: %@", loaded.error());
    return {};
  }
  ps::PSSpecifierArray rows = std::move(loaded->specifiers);
  // The list carries keys of its table; the host's texts are looked up here.
  for (auto& row : rows) {
    if (!row->name().empty()) row->setName(sosText(row->name()));
    if (row->identifier() == kLongPressRowID) ps::PSBindSyncedSetting(*row, kTRVLongPressTriggersSOS);
  }

  const bool medical = useMedicalEmergencyContacts();
  // The Medical ID's contacts are asked for with the first rows, once the pane is in the
  // app's lists and so reaches the health service the app was handed.
  if (medical && !askedForContacts_) {
    askedForContacts_ = true;
    updateSOSContactsList();
  }
  const std::vector<platform::health::SMEmergencyContact> contacts =
      medical ? emergencyContacts_ : platform::sos::SOSLegacyContactsManager::SOSLegacyContacts();
  const auto groupAt = std::find_if(rows.begin(), rows.end(), [](const auto& row) { return row->identifier() == kContactsGroupID; });
  if (groupAt != rows.end()) {
    auto group = *groupAt;
    if (contacts.empty()) {
      group->setName({});
    } else if (medical) {
      group->setName(sosText("SOS_EMERGENCY_CONTACTS_HEADER"));
    }
    // The footer's link tells what the contacts are for.
    const std::string format = sosText("SOS_CONTACTS_GROUP_FOOTER");
    const std::string link = sosText("SOS_ADD_EMERGENCY_CONTACT_LINK");
    std::string footer = format;
    if (const auto at = format.find("%@"); at != std::string::npos) footer.replace(at, 2, link);
    group->setProperty(ps::PSFooterCellClassGroupKey, Value("PSFooterHyperlinkView"));
    group->setProperty(ps::PSFooterHyperlinkViewTitleKey, Value(footer));
    if (auto range = TRVRangeOfReplacementString(link, format)) {
      group->setProperty(ps::PSFooterHyperlinkViewLinkRangeKey,
                         Value(platform::Array{Value(static_cast<std::int64_t>(range->first)),
                                               Value(static_cast<std::int64_t>(range->second))}));
    }
    group->setObject(ps::PSFooterHyperlinkViewTargetKey, std::weak_ptr<ps::PSSpecifierTarget>(self));
    group->setProperty(ps::PSFooterHyperlinkViewActionKey, Value("learnMore"));

    ps::PSSpecifierArray contactRows;
    for (std::size_t i = 0; i < contacts.size(); ++i) {
      auto row = std::make_shared<ps::PSSpecifier>(contacts[i].name, ps::PSTitleValueCell);
      row->setIdentifier("SOS_CONTACT_" + std::to_string(i));
      row->setTarget(self);
      row->setProperty(kDestinationKey, Value(contacts[i].phoneNumber));
      row->setGetterName("getContactDestination:");
      if (medical) row->setObject(kTRVEmergencyContactObjectKey, contacts[i]);
      contactRows.push_back(std::move(row));
    }
    rows.insert(groupAt + 1, contactRows.begin(), contactRows.end());
  } else {
    mgb_vazuda_log().log("The emergency call rows have no contacts group");
  }

  if (auto pressGroup = std::find_if(rows.begin(), rows.end(), [](const auto& row) { return row->identifier() == kLongPressGroupID; });
      pressGroup != rows.end()) {
    (*pressGroup)->setProperty(ps::PSFooterTextGroupKey,
                               Value(sosText(longPressTriggersEmergencySOS() ? "PRESS_AND_HOLD_FOOTER_ON" : "PRESS_AND_HOLD_FOOTER_OFF")));
  }
  return rows;
}

}  // namespace vazuda
