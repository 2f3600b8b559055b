/*
 * Runs the language and region pane by editing two keys in the watch's global preferences. A
 * single query made when the view loads brings in the lists of what the watch accepts, and
 * handleLocalesInfo stores them, fills the calendar row and replays a tap that was waiting. Row
 * getters read the stored identifiers through the two selectors and turn them into names in the
 * phone's language. Setters go the other way: the pane calls a selector, which calls back into the
 * pane for validation and calendar rules, writes the domain and then posts a notification. Those
 * rules rest on the fetched lists, so rows do not open before the reply is in.
 */
#include "apps/Vazuda/settings-host/TRVInternationalController.h"

#include <algorithm>
#include <set>

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/settings-host/TRVAboutDataSource.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "platform/bundle/Bundle.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/bundle/Localization.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/settings/companion/BPSCompanionExtras.h"
#include "platform/ui/Bars.h"

namespace vazuda {

namespace ps = platform::settings;
namespace ui = platform::ui;
namespace zss = platform::watchsettings;
namespace loc = platform::bundle;
using platform::Value;

namespace {

constexpr const char* kInternationalTable = "International";
constexpr const char* kNumberingID = "NUMBERING_SYSTEM";
// Parent chains are short ("sr_Latn_RS" has three links); a bound keeps odd data finite.
constexpr int kMaxParentSteps = 8;

platform::log::Logger& internationalLog() { return platform::log::Logger::get("com.orvek.Vazuda", "international"); }

std::string internationalText(const std::string& key) { return TRVLocalizedString(key, kInternationalTable); }

// Names in the rows are shown in this language, not the watch's. front() needs the phone's
// preferred list to hold at least one entry.
std::string phoneLanguage() { return loc::preferredLanguages().front(); }

// Cuts at the first separator of either identifier form: "sr-Latn-RS" gives "sr" and
// "en_US@numbers=latn" gives "en". With no separator find_first_of gives npos, and substr then
// keeps the whole string.
std::string baseLanguage(const std::string& language) { return language.substr(0, language.find_first_of("-_@")); }

std::string regionOf(const std::string& identifier) { return loc::componentsFromLocaleIdentifier(identifier).region; }

// A language identifier keeps the "-" form ("en-GB").
std::string languageIdentifierFromComponents(loc::LocaleComponents components) {
  // Keywords go first, as a language carries no "@calendar=..." part; then "en_GB" becomes
  // "en-GB".
  components.keywords.clear();
  std::string out = loc::localeIdentifierFromComponents(components);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// Strips the "@" part so that an identifier can be looked up in maps keyed by plain locale:
// "ar_EG@numbers=latn" becomes "ar_EG".
std::string withoutKeywords(const std::string& identifier) {
  auto components = loc::componentsFromLocaleIdentifier(identifier);
  components.keywords.clear();
  return loc::localeIdentifierFromComponents(components);
}

// Tolerant reading of the watch's reply: a missing key or a value that is not an array gives an
// empty list, and items that are empty or not strings are skipped.
std::vector<std::string> strings(const platform::Dictionary& from, const char* key) {
  std::vector<std::string> out;
  const Value* list = from.find(key);
  if (!list || !list->asArray()) return out;
  for (const Value& item : *list->asArray()) {
    if (const std::string* s = item.asString(); s && !s->empty()) out.push_back(*s);
  }
  return out;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The first letter in upper case, as a stand-alone name is written.
std::string capitalized(const std::string& name) {
  if (name.empty()) return name;
  // Finds where the first UTF-8 character ends. Continuation bytes have the form 10xxxxxx, so
  // masking with 0xC0 leaves 0x80; for a name starting with the two bytes C3 A9 the loop stops at
  // length 2.
  std::size_t length = 1;
  while (length < name.size() && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) ++length;
  const std::string first = name.substr(0, length);
  // Works on a one-byte a to z: "français" becomes "Français". A name that begins with a
  // multi-byte character comes back unchanged.
  if (first.size() == 1 && first[0] >= 'a' && first[0] <= 'z') return static_cast<char>(first[0] - 'a' + 'A') + name.substr(1);
  return name;
}

// Folds the first character to lower case and sees whether that changed it: "English" is true,
// "français" false. A script without case folds to itself and so counts as false.
bool beginsUpperCase(const std::string& name) {
  if (name.empty()) return false;
  std::size_t length = 1;
  while (length < name.size() && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) ++length;
  const std::string first = name.substr(0, length);
  return loc::foldCase(first) != first;
}

}  // namespace

// ---- the watch's global domain

ps::ZPSDomainAccessor& TRVKivraGlobalDomain::domain() {
  // Built on first use and again on the first use after drop(), which destroys the accessor. A
  // reference taken from here must therefore not be kept across an unpairing.
  if (!domain_) domain_ = std::make_unique<ps::ZPSDomainAccessor>(kTRVGlobalDomain);
  return *domain_;
}

platform::Status TRVKivraGlobalDomain::set(const std::vector<std::pair<std::string, Value>>& values) {
  return domain().setSyncedValues(values);
}

// ---- the language selector

std::vector<std::string> TRVLanguageSelector::orvekLanguages() const {
  auto& domain = pane_.kivraGlobalDomain().domain();
  (void)domain.synchronize();
  std::vector<std::string> out;
  // Absent, not an array, or an array without one usable string all end in the same empty list,
  // which is replaced below.
  if (auto stored = domain.arrayForKey(kTRVOrvekLanguagesKey)) {
    for (const Value& item : *stored) {
      if (const std::string* s = item.asString(); s && !s->empty()) out.push_back(*s);
    }
  }
  // The result is never empty. kivraLanguage and setLanguageWithNewRegion depend on this, since
  // they call front() without a check.
  if (out.empty()) out.push_back("en");
  return out;
}

std::vector<std::string> TRVLanguageSelector::systemLanguages() const { return pane_.systemLanguages(); }

std::string TRVLanguageSelector::deviceLanguageIdentifier() const {
  return loc::bestLocalization(systemLanguages(), orvekLanguages(), "");
}

// Filters the preferred list down to what the watch can show, keeping its order. With system
// languages "en" and "zh-Hans" and preferred "en-GB" and "fr", "en-GB" has no exact match but its
// base "en" does, so it comes out as "en-GB" with keepVariant and as "en" without; "fr" is
// dropped. The result can be empty, which the caller has to handle.
std::vector<std::string> TRVLanguageSelector::effectiveSystemLanguagesWithUnsupportedVariant(
    bool keepVariant, const std::vector<std::string>& preferred) const {
  std::vector<std::string> system = systemLanguages();
  // The pane's list is empty until the reply comes and after a failed one. Without this substitute
  // no preferred language would pass the filter.
  if (system.empty()) system = ps::PSLanguageSelector::shared().systemLanguages();
  std::vector<std::string> bases;
  for (const auto& language : system) {
    if (!contains(bases, baseLanguage(language))) bases.push_back(baseLanguage(language));
  }
  std::vector<std::string> out;
  for (const auto& language : preferred) {
    if (contains(system, language)) {
      out.push_back(language);
    } else if (const std::string base = baseLanguage(language); contains(system, base) || contains(bases, base)) {
      out.push_back(keepVariant ? language : base);
    }
  }
  return out;
}

platform::Status TRVLanguageSelector::setLanguage(const std::string& language) {
  // A reader of Chinese or Japanese falls back on the form of it the phone prefers.
  static const std::vector<std::string> fallbacks = {"zh-Hans", "zh-Hant", "zh-HK", "ja"};
  std::optional<std::string> fallback;
  for (const auto& preferred : loc::preferredLanguages()) {
    const std::string base = baseLanguage(preferred);
    // Only the first Chinese or Japanese entry in the phone's order counts: the loop skips other
    // languages and breaks after handling one.
    if (base != "zh" && base != "ja") continue;
    fallback = loc::bestLocalization(fallbacks, {preferred}, "");
    break;
  }
  // Choosing the very language that would be the fallback must not store it twice.
  if (fallback && *fallback == language) fallback.reset();
  setLanguage(language, fallback);
  return platform::ok();
}

// Replaces the whole stored list with the language followed by its fallback. If both are empty an
// empty array is written, which orvekLanguages reads back as "en".
void TRVLanguageSelector::setLanguage(const std::string& language, const std::optional<std::string>& fallback) {
  platform::Array languages;
  if (!language.empty()) languages.push_back(Value(language));
  if (fallback && !fallback->empty()) languages.push_back(Value(*fallback));
  auto& domain = pane_.kivraGlobalDomain();
  // The change is announced only after a successful write, so listeners are not told of a language
  // that was not stored.
  if (!domain.set({{kTRVOrvekLanguagesKey, Value(std::move(languages))}}).ok()) return;
  (void)platform::notify::post(kTRVWatchLanguageChangedNotification);
}

// ---- the region selector

std::string TRVLocaleSelector::currentLocaleIdentifier() const {
  auto& domain = pane_.kivraGlobalDomain().domain();
  (void)domain.synchronize();
  const Value stored = domain.objectForKey(kTRVOrvekLocaleKey);
  if (stored.isNull()) return "en_US";
  return stored.isString() ? stored.stringValue() : std::string();
}

std::string TRVLocaleSelector::currentRegionCode() const { return regionOf(currentLocaleIdentifier()); }

std::vector<std::string> TRVLocaleSelector::availableLocaleIdentifiers() const { return pane_.availableLocaleIdentifiers(); }

// The set both sorts and removes duplicates: "fr_FR", "en_GB" and "cy_GB" give "FR" and "GB".
// Identifiers without a region add nothing, and the list is empty while the pane has no locales.
std::vector<std::string> TRVLocaleSelector::availableRegionCodes() const {
  std::set<std::string> regions;
  for (const auto& identifier : availableLocaleIdentifiers()) {
    if (std::string region = regionOf(identifier); !region.empty()) regions.insert(region);
  }
  return {regions.begin(), regions.end()};
}

// Only writes the key. Clock keys and the notification are left to the caller, which is how
// setLocale and setLocaleOnly differ.
void TRVLocaleSelector::updateLocale(const std::string& identifier) {
  auto& domain = pane_.kivraGlobalDomain();
  (void)domain.set({{kTRVOrvekLocaleKey, Value(identifier)}});
}

// Null values remove both forced-clock keys in one write, so neither a forced 12-hour nor a forced
// 24-hour clock outlives a change of locale.
void TRVLocaleSelector::resetTimeFormat() {
  auto& domain = pane_.kivraGlobalDomain();
  (void)domain.set({{kTRVForce12HourKey, Value()}, {kTRVForce24HourKey, Value()}});
}

void TRVLocaleSelector::postLocaleChangedNotification() { (void)platform::notify::post(kTRVWatchLocaleChangedNotification); }

// The notification comes last, so that a listener reading the domain in answer to it finds the new
// locale with the clock keys already cleared.
void TRVLocaleSelector::setLocale(const std::string& identifier) {
  updateLocale(identifier);
  resetTimeFormat();
  postLocaleChangedNotification();
}

// For changes that must leave a forced 12- or 24-hour clock alone, such as a new numbering system.
void TRVLocaleSelector::setLocaleOnly(const std::string& identifier) {
  updateLocale(identifier);
  postLocaleChangedNotification();
}

// Puts the new base language into the current identifier and keeps its region. From
// "en_US@numbers=arab", choosing "fr-CA" gives "fr_US", provided the watch accepts a French
// locale. Validation may put in another stored language instead. An unchanged identifier is
// neither written nor announced, and the clock keys then stay too.
void TRVLocaleSelector::setLocaleFromLanguageIdentifier(const std::string& language) {
  const std::string current = currentLocaleIdentifier();
  auto components = loc::componentsFromLocaleIdentifier(current);
  components.language = baseLanguage(language);
  auto validated = loc::componentsFromLocaleIdentifier(pane_.validateLocale(loc::localeIdentifierFromComponents(components)));
  // A numbering system picked under the old language would otherwise be carried into the new one.
  validated.keywords.erase("numbers");
  const std::string identifier = pane_.canonicalLocaleIdentifierWithValidCalendarForComponents(validated);
  if (identifier != current) setLocale(identifier);
}

platform::Status TRVLocaleSelector::setLocaleFromRegionCode(const std::string& region) {
  // Likely subtags make the script explicit before the region is replaced. "zh_TW" becomes
  // "zh_Hant_TW", so moving to CN gives "zh_Hant_CN"; without this step it would be "zh_CN", which
  // implies Simplified.
  auto components = loc::componentsFromLocaleIdentifier(loc::localeIdentifierByAddingLikelySubtags(currentLocaleIdentifier()));
  components.region = region;
  const std::string identifier = pane_.canonicalLocaleIdentifierWithValidCalendarForComponents(components);
  // Must run before setLocale. It compares the stored language's region with the current one, and
  // after the write below the old region could no longer be read.
  pane_.setLanguageWithNewRegion(region);
  setLocale(identifier);
  return platform::ok();
}

// The default calendar is stored as the absence of the keyword. Under "en_US" with a gregorian
// default, "japanese" writes "en_US@calendar=japanese" and "gregorian" brings it back to "en_US".
// Choosing what is already stored changes no component, so nothing is written and the clock keys
// survive.
void TRVLocaleSelector::setLocaleFromCalendarID(const std::string& calendar) {
  const std::string current = currentLocaleIdentifier();
  auto components = loc::componentsFromLocaleIdentifier(current);
  const auto before = components;
  if (calendar == pane_.defaultCalendarForLocaleID(current)) {
    components.keywords.erase("calendar");
  } else {
    components.keywords["calendar"] = calendar;
  }
  if (components != before) setLocale(loc::localeIdentifierFromComponents(components));
}

// ---- the pane

TRVInternationalController::TRVInternationalController()
    : languageSelector_(*this), localeSelector_(*this), nssManager_(TRVMakeWatchSettings()) {
  setTitle(TRVLocalizedString("LANGUAGE_AND_REGION", "General"));
  // A watch that goes takes its copy of the domain with it.
  unpairObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      ZRPairedDeviceRegistryDeviceDidUnpairNotification, nullptr, [this](const ui::NSNotification&) { globalDomain_.drop(); });
}

TRVInternationalController::~TRVInternationalController() {
  // The observer's block captures a bare this, so it has to be removed before the pane is gone.
  ui::NSNotificationCenter::defaultCenter().removeObserver(unpairObserver_);
}

// Lets the pane be created from its class name alone, which is why the factory takes no arguments.
void TRVInternationalController::registerClass() {
  platform::bundle::ClassRegistry::shared().registerClass<ui::UIViewController>(
      "TRVInternationalController", [] { return std::make_shared<TRVInternationalController>(); });
}

void TRVInternationalController::viewDidLoad() {
  TRVDarkListController::viewDidLoad();
  // The view loading again does not repeat the query. Later queries come from a tap on a row after
  // a failure.
  if (asked_) return;
  asked_ = true;
  queryKivraForLocalesInfo();
}

void TRVInternationalController::queryKivraForLocalesInfo() {
  // The reply may come after the pane has been closed. A weak pointer lets it be dropped then, and
  // does not keep the pane alive while waiting.
  std::weak_ptr<TRVInternationalController> weak = std::dynamic_pointer_cast<TRVInternationalController>(shared_from_this());
  nssManager_->getLocalesInfo([weak](std::optional<platform::Dictionary> info, std::optional<platform::Error> error) {
    if (auto self = weak.lock()) self->handleLocalesInfo(info, error);
  });
}

void TRVInternationalController::handleLocalesInfo(const std::optional<platform::Dictionary>& info,
                                                   const std::optional<platform::Error>& error) {
  // Set on failure as well, so it means "answered", not "lists filled". Code that needs the lists
  // has to look at errorHasOccurred_ too, as the tap handler does.
  hasFetchedLocalesInfo_ = true;
  // A copy of the pointer, so the row stays at hand after the spinner stops and can be opened at
  // the end of this method.
  auto waiting = spinner_.row();
  spinner_.stop(*this);
  if (!info || error) {
    errorHasOccurred_ = true;
    internationalLog().log("Error has occured: %@", error ? error->description() : std::string("no locales info"));
    // Data from an earlier reply must not outlive a failure. With the lists empty, calendar()
    // falls back to gregorian and numberingSystemsValues offers nothing.
    systemLanguages_.clear();
    availableLocaleIdentifiers_.clear();
    supportedCalendars_.clear();
    defaultCalendars_.clear();
    {
      std::lock_guard lock(numberingMutex_);
      numberingSystems_.clear();
    }
    ps::BPSPresentKivraUnreachableAlertWithDismissalHandler({});
    return;
  }
  errorHasOccurred_ = false;
  systemLanguages_ = strings(*info, zss::kZSSLocalesInfoSystemLanguagesKey);
  availableLocaleIdentifiers_ = strings(*info, zss::kZSSLocalesInfoAvailableLocaleIdentifiers);
  supportedCalendars_ = strings(*info, zss::kZSSLocalesInfoSupportedCalendars);
  defaultCalendars_.clear();
  if (const Value* calendars = info->find(zss::kZSSLocalesInfoDefaultCalendars); calendars && calendars->asDictionary()) {
    for (const auto& [key, value] : *calendars->asDictionary()) {
      if (const std::string* calendar = value.asString()) defaultCalendars_[key] = *calendar;
    }
  }
  // Built aside and moved in under the lock, so a reader in numberingSystems() sees either the old
  // map or the new one, never a part of it. A key whose array holds no usable string still gets an
  // empty list, and the lookup by locale then stops at it instead of going on to the parent.
  std::map<std::string, std::vector<std::string>> systems;
  if (const Value* numbering = info->find(zss::kZSSLocalesInfoDefaultNumberingSystems); numbering && numbering->asDictionary()) {
    for (const auto& [key, value] : *numbering->asDictionary()) {
      if (!value.asArray()) continue;
      auto& list = systems[key];
      for (const Value& item : *value.asArray()) {
        if (const std::string* s = item.asString(); s && !s->empty()) list.push_back(*s);
      }
    }
  }
  {
    std::lock_guard lock(numberingMutex_);
    numberingSystems_ = std::move(systems);
  }
  // This row may have been built before the reply, when supportedCalendars_ was still empty, so
  // its choices are filled in here. A calendar without a display name is shown by its identifier.
  if (auto row = specifierForID("CALENDAR")) {
    platform::Array values, titles;
    for (const auto& calendar : supportedCalendars_) {
      std::string name = loc::displayNameForCalendar(calendar, phoneLanguage());
      values.push_back(Value(calendar));
      titles.push_back(Value(name.empty() ? calendar : name));
    }
    row->setValues(std::move(values), std::move(titles));
  }
  // Replays the tap that was held back. Both flags are already set, so the handler now passes its
  // guard and opens the row. The index path is looked up only now, as the row may have moved or
  // gone since the tap.
  if (waiting && table()) {
    if (auto path = indexPathForSpecifier(*waiting)) tableViewDidSelectRowAtIndexPath(*table(), *path);
  }
  reloadNumberingSystemSpecifier();
}

// Hands out a copy, so that callers can walk it without holding the lock.
std::map<std::string, std::vector<std::string>> TRVInternationalController::numberingSystems() const {
  std::lock_guard lock(numberingMutex_);
  return numberingSystems_;
}

void TRVInternationalController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath path) {
  auto row = specifierAtIndexPath(path);
  if (!row) return;
  // No row opens without the watch's lists. While the first query is still out, a tap only starts
  // the spinner; after a failure it also sends a new query.
  if (!hasFetchedLocalesInfo_ || errorHasOccurred_) {
    table.deselectRowAtIndexPath(path, true);
    spinner_.start(*this, row);
    if (errorHasOccurred_) queryKivraForLocalesInfo();
    return;
  }
  spinner_.stop(*this);
  // The language row has its own route: it presents a sheet with Cancel and Done, while other rows
  // go through the base class.
  if (row->identifier() == "LANGUAGE") {
    table.deselectRowAtIndexPath(path, true);
    showLanguageSheet(row);
    return;
  }
  TRVDarkListController::tableViewDidSelectRowAtIndexPath(table, path);
}

std::shared_ptr<ui::UIViewController> TRVInternationalController::controllerForSpecifier(
    const std::shared_ptr<ps::PSSpecifier>& specifier) {
  if (specifier && specifier->identifier() == "LOCALE") {
    // Built by hand because its constructor needs this pane's selector, which creation by class
    // name could not pass. The pane owns that selector and so has to outlive the list's use of it.
    auto regions = std::make_shared<TRVLocaleController>(localeSelector_);
    regions->setParentController(std::static_pointer_cast<ui::UIViewController>(shared_from_this()));
    regions->setRootController(rootController());
    regions->setSpecifier(specifier);
    regions->setTitle(specifier->name());
    return regions;
  }
  return TRVDarkListController::controllerForSpecifier(specifier);
}

std::shared_ptr<ps::PSSpecifier> TRVInternationalController::numberingSystemSpecifier() {
  // The row is made once and kept, so later calls update the same object that may already be in
  // the table. Its callbacks hold the pane weakly; as the pane owns the row, a strong pointer
  // would keep both alive for good.
  if (!numberingRow_) {
    std::weak_ptr<TRVInternationalController> weak = std::dynamic_pointer_cast<TRVInternationalController>(shared_from_this());
    numberingRow_ = std::make_shared<ps::PSSpecifier>(internationalText("NUMBERING_SYSTEM"), ps::PSLinkListCell);
    numberingRow_->setIdentifier(kNumberingID);
    numberingRow_->setGetter([weak](const ps::PSSpecifier&) {
      auto self = weak.lock();
      return self ? Value(self->numberingSystem()) : Value();
    });
    numberingRow_->setSetter([weak](const Value& value, ps::PSSpecifier&) {
      auto self = weak.lock();
      if (const std::string* system = value.asString(); self && system) self->setNumberingSystem(*system);
    });
  }
  // Each value with its title; a value the data has no name for is not offered.
  platform::Array values, titles;
  // Choices are rebuilt on every call, as they depend on the current locale. Values and titles are
  // pushed together so that their indexes stay paired.
  for (const auto& system : numberingSystemsValues()) {
    std::string name = loc::displayNameForNumberingSystem(system, phoneLanguage());
    if (name.empty()) continue;
    values.push_back(Value(system));
    titles.push_back(Value(std::move(name)));
  }
  numberingRow_->setValues(std::move(values), std::move(titles));
  return numberingRow_;
}

ps::PSSpecifierArray TRVInternationalController::loadSpecifiers() {
  std::weak_ptr<TRVInternationalController> weak = std::dynamic_pointer_cast<TRVInternationalController>(shared_from_this());
  // Turns a const getter of the pane into a row getter. If the pane is already gone the row gets a
  // null value instead of a call on a dead object.
  auto read = [weak](std::string (TRVInternationalController::*getter)() const) {
    return [weak, getter](const ps::PSSpecifier&) {
      auto self = weak.lock();
      return self ? Value(((*self).*getter)()) : Value();
    };
  };
  ps::PSSpecifierArray rows{ps::PSSpecifier::emptyGroupSpecifier()};
  auto language = std::make_shared<ps::PSSpecifier>(internationalText("LANGUAGE"), ps::PSLinkCell);
  language->setIdentifier("LANGUAGE");
  language->setGetter(read(&TRVInternationalController::kivraLanguage));
  rows.push_back(language);
  auto region = std::make_shared<ps::PSSpecifier>(internationalText("REGION"), ps::PSLinkCell);
  region->setIdentifier("LOCALE");
  region->setDetailControllerClass("TRVLocaleController");
  region->setGetter(read(&TRVInternationalController::countryForCurrentLocale));
  rows.push_back(region);
  // One numbering system is no choice, so the row needs at least two. Before the reply it is left
  // out, and reloadNumberingSystemSpecifier adds it later.
  if (hasFetchedLocalesInfo_ && numberingSystemsValues().size() >= 2) rows.push_back(numberingSystemSpecifier());
  rows.push_back(ps::PSSpecifier::emptyGroupSpecifier());
  auto calendarRow = std::make_shared<ps::PSSpecifier>(internationalText("CALENDAR"), ps::PSLinkListCell);
  calendarRow->setIdentifier("CALENDAR");
  calendarRow->setGetter(read(&TRVInternationalController::calendar));
  calendarRow->setSetter([weak](const Value& value, ps::PSSpecifier&) {
    auto self = weak.lock();
    if (const std::string* calendar = value.asString(); self && calendar) self->setCalendar(*calendar);
  });
  platform::Array values, titles;
  for (const auto& calendar : supportedCalendars_) {
    std::string name = loc::displayNameForCalendar(calendar, phoneLanguage());
    values.push_back(Value(calendar));
    titles.push_back(Value(name.empty() ? calendar : name));
  }
  calendarRow->setValues(std::move(values), std::move(titles));
  rows.push_back(calendarRow);
  return rows;
}

// Brings the table in line with the current locale: removes the row when fewer than two systems
// remain, inserts it after the region row when it is new, and otherwise only refreshes it. The
// specifier is fetched before the reload because fetching it is what renews its choices.
void TRVInternationalController::reloadNumberingSystemSpecifier() {
  const bool wanted = numberingSystemsValues().size() >= 2;
  auto existing = specifierForID(kNumberingID);
  if (!wanted) {
    if (existing) removeSpecifier(existing, true);
    return;
  }
  auto row = numberingSystemSpecifier();
  if (!existing) {
    if (auto locale = specifierForID("LOCALE")) insertSpecifierAfterSpecifier(row, locale, true);
  }
  reloadSpecifier(row);
}

// ---- language

bool TRVInternationalController::capitalizeLanguageNamesFor(const std::string& tableValue, const std::string& ownLanguageName) {
  // A table value other than empty or "0" forces capitals. Otherwise the language's own name
  // decides: "English" gives true, "français" false.
  if (!tableValue.empty() && tableValue != "0") return true;
  return beginsUpperCase(ownLanguageName);
}

bool TRVInternationalController::capitalizeLanguageNames() {
  // Worked out once per process, so a change of the phone's language while the app runs does not
  // alter it. The language is named in itself here, to see how it writes such names.
  static const bool capitalize = [] {
    const std::string own = loc::preferredLanguages().front();
    return capitalizeLanguageNamesFor(internationalText("ForceCapitalizationInLanguageLists"), loc::displayNameForLanguage(own, own));
  }();
  return capitalize;
}

std::string TRVInternationalController::kivraLanguage() const {
  const auto stored = languageSelector_.orvekLanguages();
  const auto effective = languageSelector_.effectiveSystemLanguagesWithUnsupportedVariant(true, stored);
  // If the watch supports none of the stored languages the first stored one is shown anyway; that
  // list always has an entry.
  std::string language = effective.empty() ? stored.front() : effective.front();
  const std::string region = regionOf(language);
  // A region equal to the locale's is left out of the name. With "en-GB" stored, a locale of
  // "en_GB" shows plain English, while under "en_US" the name keeps its region.
  if (!region.empty() && region == localeSelector_.currentRegionCode()) language = baseLanguage(language);
  std::string name = loc::displayNameForLanguage(language, phoneLanguage());
  if (name.empty()) return language;
  return capitalizeLanguageNames() ? capitalized(name) : name;
}

void TRVInternationalController::setKivraLanguage(const std::string& language) {
  // An empty choice is ignored, so the stored language and locale stay as they were. Otherwise the
  // languages are written first, because validateLocale, reached through the next call, looks in
  // the stored list for a substitute. The rows are rebuilt at the end, since a new language can
  // change which numbering systems apply.
  if (language.empty()) return;
  (void)languageSelector_.setLanguage(language);
  localeSelector_.setLocaleFromLanguageIdentifier(language);
  reloadSpecifiers();
}

void TRVInternationalController::showLanguageSheet(const std::shared_ptr<ps::PSSpecifier>& row) {
  auto list = std::make_shared<TRVInternationalLanguageController>(*this, row);
  list->setParentController(std::static_pointer_cast<ui::UIViewController>(shared_from_this()));
  list->setRootController(rootController());
  list->setSpecifier(row);
  auto sheet = std::make_shared<TRVInternationalLanguageSetupController>(list);
  presentViewController(sheet, true);
}

std::string TRVInternationalController::countryForCurrentLocale() const {
  std::string region = localeSelector_.currentRegionCode();
  // The region is empty for an identifier such as "en", or when the stored locale is not a string.
  if (region.empty()) region = "US";
  return loc::displayNameForRegion(region, phoneLanguage());
}

// Only the language is checked against the watch's locales, not the region. With "en_US" and
// "fr_FR" available and "de" and "fr" stored, "de_US" comes back as "fr_US": the first stored
// language the watch accepts is put in and the rest is kept. If none fits, or the list is empty,
// the current locale is returned in canonical form.
std::string TRVInternationalController::validateLocale(const std::string& identifier) const {
  auto accepted = [&](const std::string& language) {
    return std::any_of(availableLocaleIdentifiers_.begin(), availableLocaleIdentifiers_.end(),
                       [&](const std::string& available) { return baseLanguage(available) == language; });
  };
  auto components = loc::componentsFromLocaleIdentifier(identifier);
  if (accepted(components.language)) return identifier;
  for (const auto& stored : languageSelector_.orvekLanguages()) {
    if (accepted(baseLanguage(stored))) {
      components.language = baseLanguage(stored);
      return loc::localeIdentifierFromComponents(components);
    }
  }
  return loc::canonicalLocaleIdentifier(localeSelector_.currentLocaleIdentifier());
}

// ---- region

void TRVInternationalController::setLanguageWithNewRegion(const std::string& region) {
  const auto stored = languageSelector_.orvekLanguages();
  auto first = loc::componentsFromLocaleIdentifier(stored.front());
  const std::string current = localeSelector_.currentRegionCode();
  // The language follows the region only if it has none or matched the old one. Moving from GB to
  // AU turns "en-GB" into "en-AU" and "en" into "en-AU", but "en-GB" under a US locale stays. A
  // language already in the new region needs no write.
  if ((!first.region.empty() && first.region != current) || first.region == region) return;
  first.region = region;
  (void)languageSelector_.setLanguage(languageIdentifierFromComponents(first));
}

// ---- calendars

std::string TRVInternationalController::defaultCalendarForLocaleID(const std::string& identifier) const {
  const auto components = loc::componentsFromLocaleIdentifier(identifier);
  if (!components.region.empty()) {
    // A rule for the whole region, keyed like "*_TH", wins over an entry for the exact locale.
    // That one is looked up without keywords, so a calendar already chosen cannot affect the
    // default.
    if (auto found = defaultCalendars_.find("*_" + components.region); found != defaultCalendars_.end()) return found->second;
  }
  loc::LocaleComponents plain{components.language, components.script, components.region, components.variant, {}};
  auto found = defaultCalendars_.find(loc::localeIdentifierFromComponents(plain));
  return found != defaultCalendars_.end() ? found->second : kTRVGregorianCalendar;
}

std::string TRVInternationalController::calendar() const {
  const std::string current = localeSelector_.currentLocaleIdentifier();
  const auto components = loc::componentsFromLocaleIdentifier(current);
  auto stored = components.keywords.find("calendar");
  std::string calendar = stored != components.keywords.end() ? stored->second : defaultCalendarForLocaleID(current);
  // The row must show one of its own choices, so a calendar the watch does not list is shown as
  // gregorian. The stored locale is not changed by this.
  return contains(supportedCalendars_, calendar) ? calendar : kTRVGregorianCalendar;
}

void TRVInternationalController::setCalendar(const std::string& calendar) {
  localeSelector_.setLocaleFromCalendarID(calendar);
  reloadSpecifiers();
}

// Edits the caller's components as well as returning the identifier, which is built again after
// each edit. A calendar keyword equal to the default is dropped as redundant. Without a keyword, a
// default the watch does not support has to be overridden in writing: if TH defaults to "buddhist"
// and that is not listed, "th_TH" becomes "th_TH@calendar=gregorian".
std::string TRVInternationalController::canonicalLocaleIdentifierWithValidCalendarForComponents(
    loc::LocaleComponents& components) const {
  std::string identifier = loc::localeIdentifierFromComponents(components);
  const std::string defaultCalendar = defaultCalendarForLocaleID(identifier);
  auto calendar = components.keywords.find("calendar");
  if (calendar != components.keywords.end()) {
    if (calendar->second == defaultCalendar) {
      components.keywords.erase(calendar);
      identifier = loc::localeIdentifierFromComponents(components);
    }
  } else if (defaultCalendar != kTRVGregorianCalendar && !contains(supportedCalendars_, defaultCalendar)) {
    components.keywords["calendar"] = kTRVGregorianCalendar;
    identifier = loc::localeIdentifierFromComponents(components);
  }
  return identifier;
}

// ---- numbering systems

std::vector<std::string> TRVInternationalController::numberingSystemsValues() const {
  const auto systems = numberingSystems();
  // Walks from the exact locale towards its parents and takes the first entry found: "ar_EG" is
  // tried before "ar". The walk ends at "root", at an empty identifier or after the step limit,
  // and the result is then empty.
  std::string identifier = withoutKeywords(localeSelector_.currentLocaleIdentifier());
  for (int step = 0; step < kMaxParentSteps && !identifier.empty() && identifier != "root"; ++step) {
    if (auto found = systems.find(identifier); found != systems.end()) return found->second;
    const std::string parent = loc::parentLocaleIdentifier(identifier);
    // A parent equal to its child would only repeat the same lookup.
    if (parent == identifier) break;
    identifier = parent;
  }
  return {};
}

// Systems without a display name are skipped, so this list can be shorter than
// numberingSystemsValues and must not be matched to it by index.
std::vector<std::string> TRVInternationalController::numberingSystemsTitles() const {
  std::vector<std::string> titles;
  for (const auto& system : numberingSystemsValues()) {
    if (std::string name = loc::displayNameForNumberingSystem(system, phoneLanguage()); !name.empty()) titles.push_back(name);
  }
  return titles;
}

std::string TRVInternationalController::numberingSystem() const {
  const std::string current = localeSelector_.currentLocaleIdentifier();
  const auto components = loc::componentsFromLocaleIdentifier(current);
  // An explicit "numbers" keyword wins; the platform's default for the locale is used only without
  // one.
  if (auto stored = components.keywords.find("numbers"); stored != components.keywords.end()) return stored->second;
  return loc::defaultNumberingSystemForLocale(current);
}

// The choice lives in the locale identifier itself: picking "latn" under "ar_EG" stores
// "ar_EG@numbers=latn". Only this row is reloaded, as the others do not depend on it.
void TRVInternationalController::setNumberingSystem(const std::string& system) {
  const std::string current = localeSelector_.currentLocaleIdentifier();
  auto components = loc::componentsFromLocaleIdentifier(current);
  const auto before = components;
  if (system == loc::defaultNumberingSystemForLocale(current)) {
    components.keywords.erase("numbers");
  } else {
    components.keywords["numbers"] = system;
  }
  // The clock keys stay as they are.
  if (components != before) localeSelector_.setLocaleOnly(loc::localeIdentifierFromComponents(components));
  reloadSpecifierID(kNumberingID);
}

// ---- the language sheet

TRVInternationalLanguageController::TRVInternationalLanguageController(TRVInternationalController& pane,
                                                                       std::shared_ptr<ps::PSSpecifier> row)
    : PSInternationalLanguageController(pane.languageSelector()),
      pane_(std::dynamic_pointer_cast<TRVInternationalController>(pane.shared_from_this())),
      row_(std::move(row)) {
  setTitle(internationalText("SET_LANGUAGE"));
  navigationItem().setTitle(internationalText("SET_LANGUAGE"));
  // The button is held by this controller's own navigation item, so its handler takes a bare this;
  // a shared pointer would make the controller keep itself alive.
  navigationItem().setLeftBarButtonItem(std::make_shared<ui::UIBarButtonItem>(ui::UIBarButtonSystemItem::Cancel, [this](ui::UIBarButtonItem&) {
    cancel();
  }));
  navigationItem().setRightBarButtonItem(std::make_shared<ui::UIBarButtonItem>(ui::UIBarButtonSystemItem::Done, [this](ui::UIBarButtonItem&) {
    (void)commit();
  }));
}

// The language is written before the sheet is dismissed. With nothing chosen, or with the pane
// already gone, Done only closes the sheet.
platform::Status TRVInternationalLanguageController::commit() {
  auto pane = pane_.lock();
  if (pane && row_ && pendingLanguage()) pane->setKivraLanguage(*pendingLanguage());
  cancel();
  return platform::ok();
}

void TRVInternationalLanguageController::cancel() {
  // The sheet is closed by the controller that presented it. Outside a presented navigation
  // controller this does nothing.
  if (auto* sheet = navigationController(); sheet && sheet->presentingViewController()) {
    sheet->presentingViewController()->dismissViewControllerAnimated(true);
  }
}

// The base class is initialised before list_, so it takes its copy of root before the pointer is
// moved from.
TRVInternationalLanguageSetupController::TRVInternationalLanguageSetupController(
    std::shared_ptr<TRVInternationalLanguageController> root)
    : UINavigationController(root), list_(std::move(root)) {}

}  // namespace vazuda
