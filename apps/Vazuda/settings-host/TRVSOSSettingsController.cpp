#include "apps/Vazuda/settings-host/TRVSOSSettingsController.h"

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/shell/TRVAppHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/dispatch/Queue.h"
#include "platform/health/SMHealthStore.h"
#include "platform/settings/BPSDevice.h"
#include "platform/settings/companion/BPSSetupViewControllers.h"
#include "platform/settings/list/PSHeaderFooterView.h"
#include "platform/sos/SOSService.h"
#include "platform/ui/Application.h"

namespace vazuda {

namespace ps = platform::settings;
using platform::Value;

namespace {

constexpr const char* kTable = "SOSSettings";
constexpr const char* kContactsGroupID = "SOS_CONTACTS_GROUP_ID";
constexpr const char* kLongPressGroupID = "LONG_PRESS_TRIGGERS_SOS_GROUP_ID";
constexpr const char* kLongPressID = "LONG_PRESS_TRIGGERS_SOS_ID";
constexpr const char* kDestinationKey = "TRVEmergencySOSFormattedDestination";
constexpr const char* kMedicalIDURL = "x-orvek-health:MedicalID";

std::string text(const std::string& key) { return TRVLocalizedString(key, kTable); }

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> TRVRangeOfReplacementString(const std::string& replacement,
                                                                               const std::string& format) {
  const auto at = format.find("%@");
  if (at == std::string::npos) return std::nullopt;
  return std::pair{platform::ui::utf16Length(format.substr(0, at)), platform::ui::utf16Length(replacement)};
}

TRVSOSVazudaSettingsAddContactViewController::TRVSOSVazudaSettingsAddContactViewController() {
  setTitle(TRVLocalizedString("SOS_TITLE", kTable));
  std::weak_ptr<bool> alive = alive_;
  contactsObserver_ = platform::ui::NSNotificationCenter::defaultCenter().addObserverForName(
      kTRVSOSContactsChangedNotification, nullptr, [this, alive](const platform::ui::NSNotification&) {
        platform::dispatch::Queue::main()->async([this, alive] {
          if (alive.lock()) updateSOSContactsList();
        });
      });
  if (useMedicalEmergencyContacts()) updateSOSContactsList();
}

TRVSOSVazudaSettingsAddContactViewController::~TRVSOSVazudaSettingsAddContactViewController() {
  platform::ui::NSNotificationCenter::defaultCenter().removeObserver(contactsObserver_);
}

void TRVSOSVazudaSettingsAddContactViewController::registerClass() {
  platform::bundle::ClassRegistry::shared().registerClass<platform::ui::UIViewController>(
      "TRVSOSVazudaSettingsAddContactViewController",
      [] { return std::make_shared<TRVSOSVazudaSettingsAddContactViewController>(); });
}

ps::ZPSDomainAccessor& TRVSOSVazudaSettingsAddContactViewController::domain() {
  if (!domain_) domain_ = std::make_unique<ps::ZPSDomainAccessor>(kTRVSOSDomain);
  return *domain_;
}

bool TRVSOSVazudaSettingsAddContactViewController::useMedicalEmergencyContacts() {
  if (!useMedical_) {
    auto watch = ZRAppRegistry::sharedInstance()->getActivePairedDevice();
    const bool supports = ps::BPSDeviceHasCapabilityForString(kTRVMedicalContactsCapability, watch.get());
    useMedical_ = supports && platform::sos::SOSUtilities::isAllowedToMessageSOSContacts();
    mgb_vazuda_log().log("SOS contacts from the Medical ID: %@", *useMedical_ ? "YES" : "NO");
  }
  return *useMedical_;
}

void TRVSOSVazudaSettingsAddContactViewController::updateSOSContactsList() {
  if (!useMedicalEmergencyContacts()) return;
  auto store = platform::health::SMHealthStore::create();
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

bool TRVSOSVazudaSettingsAddContactViewController::longPressTriggersEmergencySOS() {
  (void)domain().synchronize();
  bool exists = false;
  const bool on = domain().boolForKey(kTRVLongPressTriggersSOSKey, &exists);
  return exists ? on : true;
}

void TRVSOSVazudaSettingsAddContactViewController::setLongPressTriggersEmergencySOS(bool on) {
  if (domain().setBool(kTRVLongPressTriggersSOSKey, on).ok()) {
    (void)domain().synchronize();
    syncManager_.synchronizeVeskDomain(kTRVSOSDomain, {kTRVLongPressTriggersSOSKey});
  } else {
    mgb_vazuda_log().log("The emergency call setting could not be stored");
  }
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

void TRVSOSVazudaSettingsAddContactViewController::performAction(std::string_view name, ps::PSSpecifier& specifier) {
  if (name == "learnMore") {
    learnMore();
    return;
  }
  TRVDarkListController::performAction(name, specifier);
}

ps::PSSpecifierArray TRVSOSVazudaSettingsAddContactViewController::loadSpecifiers() {
  const bool medical = useMedicalEmergencyContacts();
  const std::vector<platform::health::SMEmergencyContact> contacts =
      medical ? emergencyContacts_ : platform::sos::SOSLegacyContactsManager::SOSLegacyContacts();
  ps::PSSpecifierArray rows;
  auto group = ps::PSSpecifier::groupSpecifierWithName(contacts.empty() ? std::string()
                                                       : medical   ? text("SOS_EMERGENCY_CONTACTS_HEADER")
                                                                   : text("SOS_CONTACTS_HEADER"));
  group->setIdentifier(kContactsGroupID);
  // The footer's link tells what the contacts are for.
  const std::string format = text("SOS_CONTACTS_GROUP_FOOTER");
  const std::string link = text("SOS_ADD_EMERGENCY_CONTACT_LINK");
  std::string footer = format;
  if (const auto at = format.find("%@"); at != std::string::npos) footer.replace(at, 2, link);
  group->setProperty(ps::PSFooterCellClassGroupKey, Value("PSFooterHyperlinkView"));
  group->setProperty(ps::PSFooterHyperlinkViewTitleKey, Value(footer));
  if (auto range = TRVRangeOfReplacementString(link, format)) {
    group->setProperty(ps::PSFooterHyperlinkViewLinkRangeKey,
                       Value(platform::Array{Value(static_cast<std::int64_t>(range->first)),
                                             Value(static_cast<std::int64_t>(range->second))}));
  }
  group->setObject(ps::PSFooterHyperlinkViewTargetKey,
                   std::weak_ptr<ps::PSSpecifierTarget>(std::dynamic_pointer_cast<ps::PSSpecifierTarget>(shared_from_this())));
  group->setProperty(ps::PSFooterHyperlinkViewActionKey, Value("learnMore"));
  rows.push_back(group);
  for (std::size_t i = 0; i < contacts.size(); ++i) {
    auto row = std::make_shared<ps::PSSpecifier>(contacts[i].name, ps::PSTitleValueCell);
    row->setIdentifier("SOS_CONTACT_" + std::to_string(i));
    row->setProperty(kDestinationKey, Value(contacts[i].phoneNumber));
    row->setGetter([](const ps::PSSpecifier& s) { return s.property(kDestinationKey); });
    rows.push_back(row);
  }
  // The contacts are edited in the Medical ID.
  auto edit = std::make_shared<ps::PSSpecifier>(text("SOS_EDIT_CONTACTS_IN_HEALTH"), ps::PSButtonCell);
  edit->setIdentifier("SOS_EDIT_CONTACTS_ID");
  std::weak_ptr<bool> alive = alive_;
  edit->setButtonAction([this, alive](ps::PSSpecifier&) {
    if (alive.lock()) openHealthApp();
  });
  rows.push_back(edit);

  const bool longPress = longPressTriggersEmergencySOS();
  auto pressGroup = ps::PSSpecifier::emptyGroupSpecifier();
  pressGroup->setIdentifier(kLongPressGroupID);
  pressGroup->setProperty(ps::PSFooterTextGroupKey, Value(text(longPress ? "PRESS_AND_HOLD_FOOTER_ON" : "PRESS_AND_HOLD_FOOTER_OFF")));
  rows.push_back(pressGroup);
  auto press = std::make_shared<ps::PSSpecifier>(text("LONG_PRESS_TRIGGERS_SOS"), ps::PSSwitchCell);
  press->setIdentifier(kLongPressID);
  press->setGetter([this, alive](const ps::PSSpecifier&) { return alive.lock() ? Value(longPressTriggersEmergencySOS()) : Value(); });
  press->setSetter([this, alive](const Value& v, ps::PSSpecifier&) {
    if (alive.lock()) setLongPressTriggersEmergencySOS(v.boolValue());
  });
  rows.push_back(press);
  return rows;
}

}  // namespace vazuda
