/*
 * Shows a contact list and a long-press switch, with rows rebuilt from current state on each load.
 * One cached decision picks the source of the contacts: the health store, asked asynchronously, or
 * the older list, read directly while the rows are built. Health store answers pass through the
 * main queue, where a generation number and a time limit decide whether they replace the contacts
 * and reload the list. The switch reads and writes its preference domain directly, then reloads so
 * that its footer agrees.
 */
#include "apps/Vazuda/settings-host/TRVEmergencySOSController.h"

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/shell/TRVAppHelpers.h"
#include "apps/Vazuda/shell/TRVPreferencesAppController.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/appcatalog/LSApplicationWorkspace.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/dispatch/Queue.h"
#include "platform/health/SMHealthStore.h"
#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/settings/list/PSHeaderFooterView.h"
#include "platform/sos/SOSService.h"
#include "platform/ui/Graphics.h"

namespace vazuda {

namespace ps = platform::settings;
using platform::Value;

namespace {

constexpr const char* kTable = "SOSSettings";
constexpr const char* kMedicalIDURL = "x-orvek-health:MedicalID";
// The health store's answer is waited for this long; a later one is not shown.
constexpr double kContactsTimeout = 5.0;

std::string text(const std::string& key) { return TRVLocalizedString(key, kTable); }

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> TRVRangeOfReplacementString(const std::string& replacement,
                                                                             const std::string& format) {
  // Only the first "%@" counts. The offset is measured in UTF-16 units and not bytes, because the
  // footer's link range is counted that way: for "Edit in %@." and "Health" the result is (8, 6),
  // while an "é" before the placeholder takes two bytes in UTF-8 but adds only 1 to the offset.
  const std::size_t at = format.find("%@");
  if (at == std::string::npos) return std::nullopt;
  return std::make_pair(platform::ui::utf16Length(format.substr(0, at)), platform::ui::utf16Length(replacement));
}

TRVSOSVazudaSettingsAddContactViewController::TRVSOSVazudaSettingsAddContactViewController() {
  setTitle(text("EMERGENCY_SOS"));
  // The weak pointer is taken when the notification arrives, not here, since no shared_ptr owns
  // the pane while its constructor runs. The hop to the main queue keeps the work on the pane's
  // state there, whichever thread posts.
  contactsObserver_ = platform::ui::NSNotificationCenter::defaultCenter().addObserverForName(
      kTRVSOSContactsChangedNotification, nullptr, [this](const platform::ui::NSNotification&) {
        // The observer goes with the pane, which the main queue outlives.
        platform::dispatch::Queue::main()->async([weak = weak_from_this()] {
          // weak_from_this() yields a pointer to a base type, hence the cast. A pane destroyed
          // before the queued block runs gives null, and the update is skipped.
          if (auto self = std::dynamic_pointer_cast<TRVSOSVazudaSettingsAddContactViewController>(weak.lock())) {
            self->updateSOSContactsList();
          }
        });
      });
}

TRVSOSVazudaSettingsAddContactViewController::~TRVSOSVazudaSettingsAddContactViewController() {
  platform::ui::NSNotificationCenter::defaultCenter().removeObserver(contactsObserver_);
}

void TRVSOSVazudaSettingsAddContactViewController::registerClass() {
  platform::bundle::ClassRegistry::shared().registerClass<platform::ui::UIViewController>(
      "TRVSOSVazudaSettingsAddContactViewController", [] {
        // Asking here also settles the choice of source before the first rows are built.
        auto pane = std::make_shared<TRVSOSVazudaSettingsAddContactViewController>();
        // The first request needs the pane owned (its answer holds it weakly).
        if (pane->useMedicalEmergencyContacts()) pane->updateSOSContactsList();
        return pane;
      });
}

bool TRVSOSVazudaSettingsAddContactViewController::useMedicalEmergencyContacts() {
  // The answer is worked out once and then kept, "no" included: a watch that becomes active later
  // does not change the source for this pane. Rows and requests therefore agree for the pane's
  // whole life.
  if (haveSetUseMedicalEmergencyContacts_) return useMedicalEmergencyContacts_;
  haveSetUseMedicalEmergencyContacts_ = true;
  auto app = TRVPreferencesAppController::shared();
  ZRDevice watch = app ? app->activeWatch() : nullptr;
  if (watch && watch->pairingID()) {
    // The registry's object for the same pairing ID is preferred to the one the app holds. If the
    // registry has none, the app's object is still used.
    if (auto current = ZRAppRegistry::sharedInstance()->deviceForPairingID(*watch->pairingID())) watch = current;
  }
  const auto capability = platform::Uuid::parse(kTRVMedicalContactsCapability);
  // No active watch, or a capability string that does not parse, counts as unsupported. The SOS
  // service below is then not asked at all.
  const bool supports = watch && capability && watch->supportsCapability(*capability);
  useMedicalEmergencyContacts_ = supports && platform::sos::SOSUtilities::isAllowedToMessageSOSContacts();
  mgb_vazuda_log().log("SOS contacts from the Medical ID: %@", useMedicalEmergencyContacts_ ? "YES" : "NO");
  return useMedicalEmergencyContacts_;
}

void TRVSOSVazudaSettingsAddContactViewController::updateSOSContactsList() {
  if (!useMedicalEmergencyContacts()) return;
  // Numbers the requests so that a slow answer cannot overwrite a newer one. If a second
  // notification comes while request 1 is open, generation_ becomes 2 and the answer to request 1
  // is dropped whenever it arrives.
  const std::uint64_t generation = ++generation_;
  const platform::Date asked = platform::Date::now();
  std::weak_ptr<TRVSOSVazudaSettingsAddContactViewController> weak =
      std::static_pointer_cast<TRVSOSVazudaSettingsAddContactViewController>(shared_from_this());
  auto store = platform::health::SMHealthStore::create();
  // The completion captures the store as well, which keeps it alive until the answer comes; the
  // local pointer ends with this function.
  store->fetchMedicalIDData([weak, generation, asked, store](std::optional<platform::health::SMMedicalIDData> data,
                                                             std::optional<platform::Error> error) {
    std::vector<platform::health::SMEmergencyContact> contacts;
    // Without data the list stays empty, and an empty list still replaces the contacts shown
    // before. An error is only logged; data that comes with one is used.
    if (data) contacts = data->emergencyContacts;
    if (error) mgb_vazuda_log().log("No Medical ID contacts: %@", *error);
    // generation_ and the contacts are touched inside this main-queue block, not on whatever
    // thread the health store answers from. The time limit is checked here too, so time spent
    // waiting in the queue counts toward the five seconds.
    platform::dispatch::Queue::main()->async([weak, generation, asked, contacts = std::move(contacts)] {
      auto self = weak.lock();
      // Only the latest request's answer, and only within its time.
      if (!self || generation != self->generation_ || platform::Date::now().secondsSince(asked) > kContactsTimeout) return;
      self->emergencyContacts_ = contacts;
      self->reloadSpecifiers();
    });
  });
}

Value TRVSOSVazudaSettingsAddContactViewController::longPressTriggersEmergencySOS() {
  ps::ZPSDomainAccessor domain(kTRVSOSDomain);
  (void)domain.synchronize();
  bool exists = false;
  const bool value = domain.boolForKey(kTRVLongPressTriggersSOSKey, &exists);
  // An absent key counts as on: only a key that exists and holds false gives false.
  return Value(!exists || value);
}

void TRVSOSVazudaSettingsAddContactViewController::setLongPressTriggersEmergencySOS(const Value& value) {
  ps::ZPSDomainAccessor domain(kTRVSOSDomain);
  // A value that cannot be read as a boolean is stored as true, matching the default for an absent
  // key. If the store fails, nothing is sent to the watch and the list is not reloaded.
  if (!domain.setObject(kTRVLongPressTriggersSOSKey, Value(value.boolValue(true))).ok()) {
    mgb_vazuda_log().error("Could not store %@", std::string(kTRVLongPressTriggersSOSKey));
    return;
  }
  (void)domain.synchronize();
  // Sent after the value is stored and synchronized, so that the watch is given the new value and
  // not the previous one.
  ps::ZPSManager().synchronizeVeskDomain(kTRVSOSDomain, {kTRVLongPressTriggersSOSKey});
  // The long-press group's footer follows the switch.
  reloadSpecifiers();
}

void TRVSOSVazudaSettingsAddContactViewController::openHealthApp() {
  platform::appcatalog::LSApplicationWorkspace::defaultWorkspace().openSensitiveURL(kMedicalIDURL);
}

void TRVSOSVazudaSettingsAddContactViewController::learnMore() {
  auto page = std::make_shared<platform::ui::UIViewController>();
  page->setTitle(TRVLocalizedString("ABOUT_SOS", "OptinDescriptions"));
  auto label = std::make_shared<platform::ui::UILabel>(platform::ui::CGRect{20, 100, 335, 300});
  // Zero lines means no limit, so the text wraps over as many lines as it needs.
  label->setNumberOfLines(0);
  label->setText(TRVLocalizedString("WHAT_IS_SOS_DESCRIPTION", "OptinDescriptions"));
  label->setAccessibilityIdentifier("sos.learnMore.text");
  page->view()->addSubview(label);
  // Without a navigation controller there is nowhere to push the page, and it is simply released.
  if (auto* navigation = navigationController()) navigation->pushViewController(page, true);
}

void TRVSOSVazudaSettingsAddContactViewController::performAction(std::string_view name, ps::PSSpecifier& specifier) {
  // The names are matched as text. "openHealthApp" must stay the same as the action name put on
  // the contacts footer in rowsWithContacts(); other names go to the base class.
  if (name == "learnMore") return learnMore();
  if (name == "openHealthApp") return openHealthApp();
  TRVDarkListController::performAction(name, specifier);
}

ps::PSSpecifierArray TRVSOSVazudaSettingsAddContactViewController::loadSpecifiers() {
  // Until the first health store answer arrives emergencyContacts_ is empty, so the list first
  // shows the group without contacts and is reloaded later.
  if (useMedicalEmergencyContacts()) return rowsWithContacts(emergencyContacts_, true);
  return rowsWithContacts(platform::sos::SOSLegacyContactsManager::SOSLegacyContacts(), false);
}

ps::PSSpecifierArray TRVSOSVazudaSettingsAddContactViewController::rowsWithContacts(
    const std::vector<platform::health::SMEmergencyContact>& contacts, bool medical) {
  auto group = std::make_shared<ps::PSSpecifier>(medical ? text("SOS_EMERGENCY_CONTACTS_HEADER") : text("SOS_CONTACTS_HEADER"),
                                                 ps::PSGroupCell);
  group->setIdentifier(kTRVSOSContactsGroupID);
  // With no contacts the header is blanked, while the footer with its link stays.
  if (contacts.empty()) group->setName("");
  // The footer's link opens the health app's Medical ID, where the contacts are edited.
  const std::string link = text("SOS_ADD_EMERGENCY_CONTACT_LINK");
  const std::string format = text("SOS_CONTACTS_GROUP_FOOTER");
  group->setProperty(ps::PSFooterCellClassGroupKey, Value("PSFooterHyperlinkView"));
  group->setProperty(ps::PSFooterHyperlinkViewTitleKey, Value(TRVFormat(format, {link})));
  // The range is taken from the unfilled format, where the placeholder still marks the link's
  // place. A translation without "%@" gets no link range.
  if (auto range = TRVRangeOfReplacementString(link, format)) {
    group->setProperty(ps::PSFooterHyperlinkViewLinkRangeKey,
                       Value(platform::Array{Value(static_cast<std::int64_t>(range->first)),
                                             Value(static_cast<std::int64_t>(range->second))}));
  }
  // The target is stored as a weak pointer so that the group does not keep alive the pane whose
  // list it belongs to.
  group->setObject(ps::PSFooterHyperlinkViewTargetKey,
                   std::weak_ptr<ps::PSSpecifierTarget>(std::dynamic_pointer_cast<ps::PSSpecifierTarget>(shared_from_this())));
  group->setProperty(ps::PSFooterHyperlinkViewActionKey, Value("openHealthApp"));
  ps::PSSpecifierArray rows{group};
  for (const auto& contact : contacts) {
    auto row = std::make_shared<ps::PSSpecifier>(contact.name, ps::PSTitleValueCell);
    row->setIdentifier("SOS_CONTACT_" + contact.phoneNumber);
    row->setProperty(kTRVEmergencySOSFormattedDestinationKey, Value(contact.phoneNumber));
    // The number is read from the row's own property, so this getter needs nothing from the pane.
    row->setGetter([](const ps::PSSpecifier& s) { return s.property(kTRVEmergencySOSFormattedDestinationKey); });
    rows.push_back(row);
  }
  // The footer text is chosen while the rows are built, which is why changing the switch has to
  // rebuild the list.
  const bool on = longPressTriggersEmergencySOS().boolValue(true);
  auto pressGroup = ps::PSSpecifier::emptyGroupSpecifier();
  pressGroup->setIdentifier(kTRVLongPressSOSGroupID);
  pressGroup->setProperty(ps::PSFooterTextGroupKey, Value(text(on ? "PRESS_AND_HOLD_FOOTER_ON" : "PRESS_AND_HOLD_FOOTER_OFF")));
  rows.push_back(pressGroup);
  auto press = std::make_shared<ps::PSSpecifier>(text("LONG_PRESS_TRIGGERS_SOS"), ps::PSSwitchCell);
  press->setIdentifier(kTRVLongPressSOSID);
  press->setGetter([](const ps::PSSpecifier&) { return longPressTriggersEmergencySOS(); });
  press->setSetter([this](const Value& v, ps::PSSpecifier&) { setLongPressTriggersEmergencySOS(v); });
  rows.push_back(press);
  return rows;
}

}  // namespace vazuda
