/*
 * Runs the contacts tab: it shows the device's own number in a banner over the list, reopens the
 * last contact card and opens contacts from search URLs. Notifications about the SIM, the locale
 * and the preferences lead either to a new fetch of the number or straight to applyBanner(), which
 * alone decides what the banner shows. Replies and system notifications arrive later on the main
 * queue, so they check a shared flag before touching the tab.
 */
#include "apps/Dralven/contacts/PHContactsViewController.h"

#include "apps/Dralven/common/PHPhoneNumbers.h"

#include <cstdio>

#include "apps/Dralven/common/PHPreferences.h"
#include "apps/Dralven/common/PhoneApplication.h"
#include "apps/Dralven/voicemail/message/DVStringTables.h"
#include "platform/contacts/ContactStore.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"
#include "platform/notify/PostedState.h"
#include "platform/telephony/CTTelephonyCenter.h"
#include "platform/telephony/TUCallCenter.h"
#include "platform/telephony/TUPhoneNumber.h"

namespace dralven {

namespace ui = platform::ui;
using platform::Value;

// Tabs are to be made through here: the constructor alone sets up the observers but installs no
// list, sets no card handler, restores no contact and starts no first fetch.
std::shared_ptr<PHContactsViewController> PHContactsViewController::create(DVAppServices services) {
  auto tab = std::make_shared<PHContactsViewController>(std::move(services));
  tab->installList();
  tab->onShowCard = [](const platform::contacts::CNContact& c) {
    std::printf("contacts: card %s\n", platform::contactsui::CNDisplayNameOfContact(c).c_str());
    std::fflush(stdout);
    // restoreSavedContact() tests the same switch, so an identifier is neither stored nor used
    // while it is off.
    if (PHPreferencesGetValue(kPHContactsSaveAndLoadStateKey).boolValue())
      (void)PHPreferencesSetValue(kPHContactsSavedDQUIDKey, Value(c.identifier));
  };
  tab->restoreSavedContact();
  tab->fetchTelephoneNumber();
  return tab;
}

PHContactsViewController::PHContactsViewController(DVAppServices services) : services_(std::move(services)) {
  setTitle(DVLocalizedString("CONTACTS_TITLE", "General", ""));
  tabBarItem().setTitle(title());
  preferencesObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      kPhoneApplicationPreferencesChangedNotification, nullptr, [this](const ui::NSNotification& n) {
        // The notification covers every preference; only the hide-my-number key affects the
        // banner. Changing it redraws from the number already held, without a new fetch.
        if (n.userInfo["key"].stringValue() != kPHHideMyNumberKey) return;
        PHDefaultLog().log("%@ is handling <%@>", kDVContactsClass, n.name);
        applyBanner();
      });
  // The own number is asked again when it may read differently: a new number of the SIM, or
  // another locale to format it in.
  localeObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      kPhoneApplicationLocaleChangedNotification, nullptr, [this](const ui::NSNotification&) { fetchTelephoneNumber(); });
  // The callbacks hold the flag weakly and look at it before using this. A block still waiting on
  // the main queue when the tab is destroyed finds the flag gone or false and returns. The check
  // and the use are not one step, so this depends on the tab being destroyed on the main queue
  // too.
  std::weak_ptr<bool> alive = alive_;
  auto observe = [this, alive](const char* name) {
    auto r = platform::notify::registerDispatch(name, platform::dispatch::Queue::main(), [this, alive](int) {
      auto live = alive.lock();
      if (!live || !*live || !shouldFetchTelephoneNumber()) return;
      PHDefaultLog().log("Contacts Phone Number: PhoneNumber notification handled - fetching telephone number");
      fetchTelephoneNumber();
    });
    // A registration that failed is kept as -1, which the destructor skips.
    return r.ok() ? r.token : -1;
  };
  numberToken_ = observe(platform::telephony::kCTSettingPhoneNumberChangedNotification);
  availableToken_ = observe(platform::telephony::kCTSettingPhoneNumberAvailableNotification);
  // A SIM taken out takes the number with it; one put in tells its number as it registers.
  auto sim = platform::notify::registerDispatch(platform::telephony::kCTSIMSupportSIMStatusChangeNotification,
                                                platform::dispatch::Queue::main(), [this, alive](int) {
                                                  auto live = alive.lock();
                                                  if (!live || !*live) return;
                                                  // The callback's argument is not used; the SIM
                                                  // status is read from the state posted under the
                                                  // same name. Any status other than "not inserted" is
                                                  // left to the two number notifications above.
                                                  const auto status = platform::notify::stateOf(platform::telephony::kCTSIMSupportSIMStatusChangeNotification);
                                                  if (status != platform::telephony::kCTSIMSupportSIMStatusNotInsertedState) return;
                                                  PHDefaultLog().log("Contacts Phone Number: the SIM was taken out - fetching telephone number");
                                                  fetchTelephoneNumber();
                                                });
  simToken_ = sim.ok() ? sim.token : -1;
}

// The flag is cleared first, so a callback that has locked it, and so keeps it alive, still reads
// false. The two in-app observers capture this without the flag, so their removal here is what
// ends their calls.
PHContactsViewController::~PHContactsViewController() {
  *alive_ = false;
  ui::NSNotificationCenter::defaultCenter().removeObserver(preferencesObserver_);
  ui::NSNotificationCenter::defaultCenter().removeObserver(localeObserver_);
  for (int token : {numberToken_, availableToken_, simToken_})
    if (token >= 0) (void)platform::notify::cancel(token);
}

void PHContactsViewController::viewWillAppear(bool animated) {
  CNContactNavigationController::viewWillAppear(animated);
  // Applied at each appearance, so the banner follows a default action or preference that changed
  // while the tab was out of sight.
  applyBanner();
}

bool PHContactsViewController::shouldFetchTelephoneNumber() const {
  // Only where a number's tap places a telephony call; any stored value hides the number,
  // whatever it says.
  return PhoneApplication::defaultActionIsTelephonyCall() && PHPreferencesGetValue(kPHHideMyNumberKey).isNull();
}

// Starts a request and returns; the number reaches telephoneNumber_ later on the main queue. When
// no fetch is due, the old number is kept, but applyBanner() makes the same test and does not show
// it.
void PHContactsViewController::fetchTelephoneNumber() {
  if (!shouldFetchTelephoneNumber()) {
    PHDefaultLog().log("Contacts Phone Number: not fetching telephony number");
    return;
  }
  PHDefaultLog().log("Contacts Phone Number: fetching telephony number");
  std::weak_ptr<bool> alive = alive_;
  PHMyFormattedPhoneNumber(services_.callCenter(), [this, alive](platform::Result<std::string> status) {
    // Stays empty when the request fails. The empty value is still stored below, so a failure
    // takes an earlier number off the banner.
    std::string number;
    if (status.ok()) number = *status;
    else PHDefaultLog().error("Contacts Phone Number: the network status did not come: %{public}@", status.error().description());
    // The reply touches no member of the tab until it is on the main queue, where the flag is
    // checked and the banner changed.
    platform::dispatch::Queue::main()->async([this, alive, number] {
      auto live = alive.lock();
      if (!live || !*live) return;
      PHDefaultLog().log("Contacts Phone Number: fetched %{private}@", number);
      telephoneNumber_ = number;
      applyBanner();
    });
  });
}

void PHContactsViewController::applyBanner() {
  auto list = contactListViewController();
  // Both conditions are needed: a number that may be shown, and one that has arrived. Before the
  // first reply telephoneNumber_ is empty, so no blank banner appears.
  const bool shown = shouldFetchTelephoneNumber() && !telephoneNumber_.empty();
  // The label and the value are cleared along with the banner, so no earlier number stays behind
  // in the list controller.
  list->setMeContactBannerFootnoteLabel(shown ? std::optional<std::string>(DVLocalizedString("THIS_PHONE", "General", "")) : std::nullopt);
  list->setMeContactBannerFootnoteValue(shown ? std::optional<std::string>(telephoneNumber_) : std::nullopt);
  list->setShouldDisplayMeContactBanner(shown);
  if (shown) {
    std::printf("contacts: banner %s\n", list->bannerText().c_str());
    std::fflush(stdout);
  }
}

void PHContactsViewController::restoreSavedContact() {
  if (!PHPreferencesGetValue(kPHContactsSaveAndLoadStateKey).boolValue()) return;
  const Value saved = PHPreferencesGetValue(kPHContactsSavedDQUIDKey);
  if (!saved.isString()) return;
  // This lookup runs on the caller's thread, so it goes through openDefault() and not
  // contactStore(), whose connection is for the contact-store queue only.
  auto store = platform::contacts::ContactStore::openDefault();
  // A store that does not open passes its error on in the lookup's result type, so one branch
  // below logs both kinds of failure.
  auto found = store.ok() ? (*store)->contactWithIdentifier(saved.stringValue())
                          : platform::Result<std::optional<platform::contacts::CNContact>>(store.error());
  if (!found.ok()) {
    PHDefaultLog().error("Unable to fetch the saved contact: %{public}@", found.error().description());
    return;
  }
  // The lookup worked but the contact no longer exists. That is no error, and the tab simply stays
  // on its list.
  if (!*found) return;
  showCardForContact(**found, false);
}

std::optional<std::int64_t> PHContactsViewController::searchResultIdentifier(const std::string& url) {
  const auto colon = url.find(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string id = url.substr(colon + 1);
  while (id.rfind("/", 0) == 0) id.erase(0, 1);
  // Eighteen digits reach at most 999999999999999999, which fits in 64 bits, so std::stoll below
  // cannot throw for range. Empty text, which it would also reject with an exception, stops here.
  if (id.empty() || id.size() > 18) return std::nullopt;
  for (char c : id) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const std::int64_t value = std::stoll(id);
  // Zero passes the digit test, also when written "000", and is refused here.
  if (value <= 0) return std::nullopt;
  return value;
}

// Answers true only when a card was shown. A malformed URL, a missing application object and an
// unknown record all answer false and leave the screen as it is.
bool PHContactsViewController::handleURL(const std::string& url) {
  const auto id = searchResultIdentifier(url);
  PHDefaultLog().log("PHContactsViewController opening URL %{private}@", url);
  if (!id) {
    PHDefaultLog().error("A search URL without a positive record identifier is not opened");
    return false;
  }
  // The application's legacy contacts database: none without access, taken as empty.
  auto* app = services_.application();
  // namefold() may create the handle at this point, waiting for the main queue if called from
  // another thread.
  const auto person = app ? DQNamefoldGetPersonWithRecordID(app->namefold(), *id) : std::nullopt;
  PHDefaultLog().log("PHContactsViewController found a person to open for search: %{private}@",
                     person ? person->identifier : std::string("(none)"));
  if (!person) return false;
  showCardForContact(*person, false);
  return true;
}

}  // namespace dralven
