/*
 * Two list controllers build their rows from the synced wrist preferences and the phone's stock
 * list file, and both write a pick back along the same path. A radio group's setter stores one
 * key, posts a notification whose state tells which setting changed, and then asks for the stocks
 * app to be started. The controllers call wakeExtensionForWatchApp before they read or write the
 * preferences. Its version test is the opposite of the one in launchStocksApp, so at most one of
 * the two acts for a given watch.
 */
#include "bundles/settings-panes/Bourselin/StocksPane.h"

#include <atomic>

#include "platform/apps/RHVApplications.h"
#include "platform/apps/RHVProcessAssertion.h"
#include "platform/apps/RHVSystemService.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/bundle/Bundle.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/notify/PostedState.h"
#include "platform/settings/BPSDevice.h"
#include "platform/settings/companion/BPSActiveWatch.h"
#include "platform/ui/Notifications.h"

namespace bourselin {

namespace ps = platform::settings;
using platform::Value;

namespace {

constexpr const char* kBundleIdentifier = "com.orvek.Bourselin";
constexpr const char* kTable = "Bourselin";
// The position in this array is the number that gets stored, from 0 for CURRENT_PRICE to 3 for
// MARKET_CAP, and each string serves as both row identifier and text key. A new order would change
// what stored numbers mean, and a new entry also needs the range in complicationDisplayMode and
// the loop in loadSpecifiers widened.
constexpr const char* kModes[] = {"CURRENT_PRICE", "POINTS_CHANGE", "PERCENTAGE_CHANGE", "MARKET_CAP"};

// When the bundle isn't found the key itself is shown, so a row never depends on the lookup to
// have a name.
std::string text(const std::string& key) {
  auto bundle = platform::bundle::Bundle::bundleWithIdentifier(kBundleIdentifier);
  return bundle ? bundle->localizedString(key, "", kTable) : key;
}

bool hasNewGlanceModel() {
  auto watch = ps::BPSActiveWatch();
  return ps::BPSDeviceHasCapabilityForString(ps::BPSNewGlanceModelCapabilityKey, watch.get());
}

const platform::log::Logger& logger() { return platform::log::Logger::get("com.orvek.stocks", "vazuda-settings"); }

// One count for both controllers, since the wake is a static method. It is atomic and nothing here
// sets it back.
std::atomic<int> wakes{0};

// The change told to the stocks app, with what it was about as the name's state.
void announce(std::uint64_t type) { platform::notify::postWithState(kStocksPrefsChangedNotification, type); }

}  // namespace

// The accessor is synchronized before each read because the two controllers hold separate
// StocksWatchPreferences; this is how the first pane picks up what the chooser wrote. A failed
// synchronize doesn't stop the read.
std::string StocksWatchPreferences::defaultStockSymbol() {
  (void)accessor_.synchronize();
  return accessor_.stringForKey(kDefaultStockSymbolKey);
}

void StocksWatchPreferences::setDefaultStockSymbol(const std::string& symbol) { write(kDefaultStockSymbolKey, Value(symbol)); }

std::int64_t StocksWatchPreferences::complicationDisplayMode() {
  (void)accessor_.synchronize();
  const std::int64_t mode = accessor_.integerForKey(kComplicationDisplayModeKey);
  // A number outside 0 to 3 reads as 0, so a stored 7 gives CURRENT_PRICE. That keeps exactly one
  // row ticked in loadSpecifiers, whatever the domain holds.
  return mode >= 0 && mode <= 3 ? mode : 0;
}

void StocksWatchPreferences::setComplicationDisplayMode(std::int64_t mode) { write(kComplicationDisplayModeKey, Value(mode)); }

void StocksWatchPreferences::write(const char* key, Value value) {
  (void)accessor_.setSyncedValues({{key, std::move(value)}});
}

// Each step that fails, from a missing container to a property list without a "stocks" array, ends
// in an empty list and not in an error. The chooser then has its mirror row alone, and
// defaultStockChoice falls back to the mirror's text.
std::vector<Stock> StocksSPSettingsDefaultStockController::stocksList() {
  std::vector<Stock> out;
  const auto container = platform::files::devicePath(StocksGroupContainer(kStocksAppGroup));
  if (container.empty() || !platform::files::isDirectory(container)) return out;
  auto bytes = platform::files::readFile(container / kStocksGroupPreferencesFile);
  if (!bytes) return out;
  auto plist = platform::plist::decode(*bytes);
  if (!plist || !plist->asDictionary()) return out;
  const platform::Array* stocks = plist->asDictionary()->get("stocks").asArray();
  if (!stocks) return out;
  for (const Value& element : *stocks) {
    const platform::Dictionary* stock = element.asDictionary();
    if (!stock) continue;
    const std::string* symbol = stock->get(kStockSymbolKey).asString();
    // An element needs a symbol that isn't empty, as the symbol becomes the row's identifier and
    // the stored value. A missing name is no reason to skip it: the symbol is shown instead.
    if (symbol && !symbol->empty()) {
      out.push_back(Stock{*symbol, stock->get(kStockListNameKey).stringValue(*symbol)});
    }
    // Tested after the append, so the loop ends once the 20th stock is in. Skipped elements don't
    // count: 2 unusable ones followed by 25 good ones still give 20.
    if (out.size() > 19) break;
  }
  return out;
}

bool StocksSPSettingsDefaultStockController::wakeExtensionForWatchApp() {
  const auto atLeast = ps::BPSActiveWatchRunsAtLeast("2.0.0");
  // An empty answer about the version ends the method just as a new enough watch does. For "1.2"
  // the answer is false and the wake is counted; for "2.0" it is true and launchStocksApp takes
  // over.
  if (!atLeast || *atLeast) return false;
  ++wakes;
  logger().log("Waking the extension of %{public}@", std::string(kStocksWatchAppIdentifier));
  return true;
}

int StocksSPSettingsDefaultStockController::extensionWakes() { return wakes.load(); }

bool StocksSPSettingsDefaultStockController::launchStocksApp() {
  const auto atLeast = ps::BPSActiveWatchRunsAtLeast("2.0.0");
  if (!atLeast || !*atLeast) return false;
  platform::Dictionary options{{platform::apps::RHVOpenApplicationOptionKeyActivateSuspended, Value(true)}};
  // The open is asynchronous. The true returned below means only that the request was made; a
  // failure arrives later in the callback and is logged.
  platform::apps::RHVSystemService::sharedService()->openApplication(
      kStocksAppIdentifier, options, [](const std::optional<platform::Error>& error) {
        if (error) {
          logger().error("Couldn't launch Stocks app: %@", *error);
          return;
        }
        auto assertion = platform::apps::RHVProcessAssertion::create(
            kStocksAppIdentifier, 1, 9, "Stocks vazuda settings Stocks app assertion", nullptr);
        // The queued block holds a reference to the assertion, which would otherwise lose its last
        // one when this callback returns. After 10 s the block gives it up by invalidating it.
        platform::dispatch::Queue::main()->after(10.0, [assertion] { assertion->invalidate(); });
      });
  return true;
}

StocksSPSettingsDefaultStockController::StocksSPSettingsDefaultStockController() = default;

StocksSPSettingsDefaultStockController::~StocksSPSettingsDefaultStockController() {
  // Zero means viewDidLoad never registered an observer.
  if (activeObserver_) platform::ui::NSNotificationCenter::defaultCenter().removeObserver(activeObserver_);
}

StocksWatchPreferences& StocksSPSettingsDefaultStockController::watchPreferences() {
  if (!preferences_) preferences_ = std::make_unique<StocksWatchPreferences>();
  return *preferences_;
}

void StocksSPSettingsDefaultStockController::viewDidLoad() {
  PSListController::viewDidLoad();
  setTitle(text("DEFAULT_STOCK"));
  // The observer gets a weak pointer, because a strong one would keep the controller alive and the
  // destructor that removes the observer would never run. shared_from_this needs a shared owner,
  // so this can't move to the constructor.
  std::weak_ptr<StocksSPSettingsDefaultStockController> weak =
      std::dynamic_pointer_cast<StocksSPSettingsDefaultStockController>(shared_from_this());
  // The phone's list may have changed while the app was away.
  activeObserver_ = platform::ui::NSNotificationCenter::defaultCenter().addObserverForName(
      platform::ui::UIApplicationDidBecomeActiveNotification, nullptr, [weak](const platform::ui::NSNotification&) {
        if (auto self = weak.lock()) self->reloadSpecifiers();
      });
}

void StocksSPSettingsDefaultStockController::returnPressedAtEnd() {}

// The symbol is stored before the change is announced, so that a listener reading the domain on
// the notification can find the new value.
void StocksSPSettingsDefaultStockController::setDefaultStockSymbol(const std::string& symbol) {
  wakeExtensionForWatchApp();
  watchPreferences().setDefaultStockSymbol(symbol);
  announce(kStocksChangeTypeStock);
  launchStocksApp();
}

ps::PSSpecifierArray StocksSPSettingsDefaultStockController::loadSpecifiers() {
  wakeExtensionForWatchApp();
  const std::string stored = watchPreferences().defaultStockSymbol();
  ps::PSSpecifierArray rows;
  auto group = ps::PSSpecifier::groupSpecifierWithName(text("DEFAULT_STOCK"));
  group->setIdentifier("DEFAULT_STOCK_GROUP");
  group->setProperty(ps::PSIsRadioGroupKey, true);
  group->setProperty(ps::PSFooterTextGroupKey, text(hasNewGlanceModel() ? "MIRROR_HANDRA_HELP_COMPLICATION" : "MIRROR_HANDRA_HELP"));
  std::weak_ptr<StocksSPSettingsDefaultStockController> weak =
      std::dynamic_pointer_cast<StocksSPSettingsDefaultStockController>(shared_from_this());
  // The value passed in is the picked row's PSValueKey, a stock's symbol or the mirror's marker.
  // The reload waits for a later turn of the main queue, since it builds a new group in place of
  // the one whose setter is still running; the controller may be gone by then, so the weak pointer
  // is locked again.
  group->setSetter([weak](const Value& value, ps::PSSpecifier&) {
    auto self = weak.lock();
    if (!self) return;
    self->setDefaultStockSymbol(value.stringValue());
    platform::dispatch::Queue::main()->async([weak] {
      if (auto again = weak.lock()) again->reloadSpecifiers();
    });
  });
  rows.push_back(group);
  auto mirror = std::make_shared<ps::PSTextFieldSpecifier>(text("MIRROR_HANDRA"), ps::PSListItemCell);
  // Identifier and value are the fixed marker, and only the label is localized, so the stored
  // choice doesn't depend on the phone's language.
  mirror->setIdentifier(kMirrorHandraSymbol);
  mirror->setProperty(ps::PSValueKey, Value(kMirrorHandraSymbol));
  rows.push_back(mirror);
  // The mirror is ticked unless a listed stock matches. This covers an empty symbol, the marker
  // itself and a stock since removed from the phone's list. Should a symbol be listed twice, the
  // later row takes the tick.
  std::shared_ptr<ps::PSSpecifier> checked = mirror;
  for (const Stock& stock : stocksList()) {
    auto row = std::make_shared<ps::PSTextFieldSpecifier>(stock.listName, ps::PSListItemCell);
    row->setIdentifier(stock.symbol);
    row->setProperty(ps::PSValueKey, Value(stock.symbol));
    rows.push_back(row);
    if (stock.symbol == stored) checked = row;
  }
  group->setObject(ps::PSRadioGroupCheckedSpecifierKey, std::weak_ptr<ps::PSSpecifier>(checked));
  return rows;
}

StocksSPSettingsController::~StocksSPSettingsController() {
  // The manager is shared and could outlive this controller, so its delegate is cleared here.
  if (manager_) manager_->setListControllerDelegate({});
}

StocksWatchPreferences& StocksSPSettingsController::watchPreferences() {
  if (!preferences_) preferences_ = std::make_unique<StocksWatchPreferences>();
  return *preferences_;
}

void StocksSPSettingsController::viewDidLoad() {
  PSListController::viewDidLoad();
  setTitle(localizedPaneTitle());
}

void StocksSPSettingsController::viewWillAppear(bool animated) {
  PSListController::viewWillAppear(animated);
  // Reloading on each appearance brings the stock's name up to date on return from the chooser.
  // The manager exists only after the first loadSpecifiers, hence the test.
  if (manager_) manager_->loadSettings();
  reloadSpecifiers();
}

std::string StocksSPSettingsController::localizedPaneTitle() { return text("STOCKS_TITLE"); }

// Gives the list name for the stored symbol, for instance "Ticker 2" for "TK2". A symbol that is
// no longer listed shows as the mirror, but stays stored as it is.
Value StocksSPSettingsController::defaultStockChoice() {
  StocksSPSettingsDefaultStockController::wakeExtensionForWatchApp();
  const std::string symbol = watchPreferences().defaultStockSymbol();
  if (!symbol.empty()) {
    for (const Stock& stock : StocksSPSettingsDefaultStockController::stocksList()) {
      if (stock.symbol == symbol) return Value(stock.listName);
    }
  }
  return Value(text("MIRROR_HANDRA"));
}

void StocksSPSettingsController::setComplicationDisplayDefault(std::int64_t mode) {
  StocksSPSettingsDefaultStockController::wakeExtensionForWatchApp();
  watchPreferences().setComplicationDisplayMode(mode);
  announce(kStocksChangeTypeComplication);
  StocksSPSettingsDefaultStockController::launchStocksApp();
}

ps::PSSpecifierArray StocksSPSettingsController::loadSpecifiers() {
  // Made on the first load and kept over later reloads. The delegate needs shared_from_this, which
  // isn't available during construction.
  if (!manager_) {
    manager_ = std::make_shared<ps::BPSAppGlanceManager>();
    manager_->setListControllerDelegate(std::dynamic_pointer_cast<PSListController>(shared_from_this()));
  }
  const bool newModel = hasNewGlanceModel();
  ps::PSSpecifierArray rows;
  // Only a watch without the new glance model gets the glance row, and a manager that returns no
  // specifier for the app just leaves it out.
  if (!newModel) {
    if (auto glance = manager_->glanceSpecifierForIdentifier(kStocksAppIdentifier)) rows.push_back(glance);
  }
  auto limit = ps::PSSpecifier::emptyGroupSpecifier();
  limit->setIdentifier("STOCKS_LIMIT_GROUP");
  limit->setProperty(ps::PSFooterTextGroupKey, text("STOCKS_LIMIT_TEXT"));
  rows.push_back(limit);
  auto note = ps::PSSpecifier::emptyGroupSpecifier();
  note->setIdentifier("DEFAULT_STOCK_NOTE_GROUP");
  note->setProperty(ps::PSFooterTextGroupKey, text(newModel ? "DEFAULT_STOCK_TEXT_COMPLICATION" : "DEFAULT_STOCK_TEXT"));
  rows.push_back(note);
  auto self = std::dynamic_pointer_cast<StocksSPSettingsController>(shared_from_this());
  std::weak_ptr<StocksSPSettingsController> weak = self;
  // The chooser is named by its class as a string, which has to match the name registered in
  // PlatformBundleMain.
  auto stock = ps::PSSpecifier::preferenceSpecifierNamed(text("DEFAULT_STOCK"), self, "", "",
                                                          "StocksSPSettingsDefaultStockController", ps::PSLinkListCell);
  stock->setIdentifier("DEFAULT_STOCK");
  stock->setGetter([weak](const ps::PSSpecifier&) {
    auto s = weak.lock();
    return s ? s->defaultStockChoice() : Value();
  });
  rows.push_back(stock);
  auto shows = ps::PSSpecifier::groupSpecifierWithName(text("COMPLICATION_SHOWS"));
  shows->setIdentifier("COMPLICATION_SHOWS");
  shows->setProperty(ps::PSIsRadioGroupKey, true);
  // A strong pointer in this closure would form a cycle, as the controller's list holds the group
  // that holds the setter.
  shows->setSetter([weak](const Value& value, ps::PSSpecifier&) {
    if (auto s = weak.lock()) s->setComplicationDisplayDefault(value.int64Value());
  });
  rows.push_back(shows);
  StocksSPSettingsDefaultStockController::wakeExtensionForWatchApp();
  const std::int64_t mode = watchPreferences().complicationDisplayMode();
  for (std::int64_t i = 0; i < 4; ++i) {
    auto row = std::make_shared<ps::PSTextFieldSpecifier>(text(kModes[i]), ps::PSListItemCell);
    row->setIdentifier(kModes[i]);
    row->setProperty(ps::PSValueKey, Value(i));
    rows.push_back(row);
    if (i == mode) shows->setObject(ps::PSRadioGroupCheckedSpecifierKey, std::weak_ptr<ps::PSSpecifier>(row));
  }
  return rows;
}

}  // namespace bourselin

// Both classes are registered, but the returned factory is the main pane's. The chooser is reached
// by its name alone.
extern "C" const platform::bundle::Factory* PlatformBundleMain(platform::bundle::ClassRegistry* registry) {
  registry->registerClass<bourselin::StocksSPSettingsDefaultStockController, platform::ui::UIViewController>(
      "StocksSPSettingsDefaultStockController");
  return &registry->registerClass<bourselin::StocksSPSettingsController, platform::ui::UIViewController>(
      "StocksSPSettingsController");
}
