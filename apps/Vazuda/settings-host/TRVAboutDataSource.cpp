/*
 * Builds the About list for a paired watch from two kinds of data: properties read from the device
 * registry, and figures fetched later over the settings, carrier and cellular plan services. One
 * shared TRVAboutDataSource holds all of it; the list, name, SEID and EID controllers read through
 * that instance. Opening the list picks the active watch, builds the rows and then starts the
 * queries, whose answers return to store values and reload single rows by identifier. A generation
 * number, raised when the watch changes, lets late query answers for an earlier watch be dropped.
 */
#include "apps/Vazuda/settings-host/TRVAboutDataSource.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "apps/Vazuda/registry/TRVPaneServices.h"
#include "apps/Vazuda/settings-host/TRVLegalController.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "platform/appcatalog/LSApplicationWorkspace.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/settings/BPSDevice.h"
#include "platform/settings/PSHost.h"
#include "platform/settings/list/PSHeaderFooterView.h"
#include "platform/telephony/CTServerConnection.h"
#include "platform/telephony/ZPHCellularPlanManager.h"
#include "platform/ui/Graphics.h"
#include "platform/log/Log.h"
#include "platform/registry/RegistryNames.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Application.h"
#include "platform/ui/Notifications.h"

namespace vazuda {

namespace ps = platform::settings;
namespace reg = platform::registry;
namespace zss = platform::watchsettings;
using platform::Value;

namespace {

constexpr const char* kTable = "About";
constexpr const char* kCellularTable = "Tessaly";
const std::string kDash = "\u2014";

// Asks for the logger by subsystem and category at each call, so no static logger has to be set up
// before first use.
platform::log::Logger& aboutLog() { return platform::log::Logger::get("com.orvek.Vazuda", "about"); }

// Holds the one replaceable factory for settings managers. The function-local static is built at
// first use, so a replacement can be set during start-up whatever the order of static
// initialisation. The default hands its manager the main queue.
TRVWatchSettingsFactory& factory() {
  static TRVWatchSettingsFactory made = [] { return zss::ZSSManager::initWithQueue(platform::dispatch::Queue::main()); };
  return made;
}


// Compares watches by pairing ID, not by pointer, since the registry may hand out a new object for
// the same watch. A null device or a missing pairing ID counts as different, even when both
// arguments are the same object.
bool sameDevice(const ZRDevice& a, const ZRDevice& b) {
  return a && b && a->pairingID() && b->pairingID() && *a->pairingID() == *b->pairingID();
}

// The value callback runs each time the row is read, not once here, so reloading the row by its
// identifier is enough to show a changed figure.
std::shared_ptr<ps::PSSpecifier> valueRow(const std::string& titleKey, const std::string& identifier,
                                          std::function<Value()> value) {
  auto row = std::make_shared<ps::PSSpecifier>(TRVLocalizedString(titleKey, kTable), ps::PSTitleValueCell);
  row->setIdentifier(identifier);
  row->setGetter([value = std::move(value)](const ps::PSSpecifier&) { return value(); });
  return row;
}

// Without a shell there is nothing to present on, so the alert is skipped. Both a failed About
// query and a failed rename end here.
void showUnreachableAlert(const TRVAppServices& services) {
  if (!services.shell) return;
  using platform::ui::UIAlertController;
  auto alert = UIAlertController::alertControllerWithTitle(TRVLocalizedString("WATCH_UNREACHABLE_TITLE", "Software Update"),
                                                           TRVLocalizedString("WATCH_UNREACHABLE_MESSAGE", "Software Update"),
                                                           platform::ui::UIAlertControllerStyle::Alert);
  alert->addAction(platform::ui::UIAlertAction::actionWithTitle(TRVLocalizedString("OK", "Software Update"),
                                                                platform::ui::UIAlertActionStyle::Cancel));
  services.shell->presentAlertOverSettings(alert);
}

}  // namespace

// Affects managers made after this call. A data source that already has its settings_ keeps it
// until the active watch changes.
void TRVSetWatchSettingsFactory(TRVWatchSettingsFactory made) { factory() = std::move(made); }

// Puts a space before each index that is a multiple of group, except index 0, so there is no
// leading or trailing space: "123456789" with group 4 becomes "1234 5678 9". The early return for
// group 0 also keeps the division and the modulo below from dividing by zero.
std::string TRVInsertGroupSpaces(const std::string& text, std::size_t group) {
  if (group == 0 || text.size() <= group) return text;
  std::string out;
  // An upper bound on the spaces: eight characters in groups of four reserve two extra places and
  // use one.
  out.reserve(text.size() + text.size() / group);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i > 0 && i % group == 0) out.push_back(' ');
    out.push_back(text[i]);
  }
  return out;
}

// Groups the digits as 2, 6, 6 and the rest. The positions 2, 9 and 16 already count the spaces
// inserted before them, so they must be applied in rising order: "123456789012345" becomes "12
// 3456789012345", then "12 345678 9012345", then "12 345678 901234 5".
std::string TRVAboutIMEIString(const std::string& imei) {
  std::string out = imei;
  for (std::size_t at : {2u, 9u, 16u}) {
    // A space goes in only when a character follows it, so a 14-digit number, 16 characters long
    // after two insertions, gets no trailing space.
    if (out.size() > at) out.insert(at, 1, ' ');
  }
  return out;
}

std::shared_ptr<zss::ZSSManager> TRVMakeWatchSettings() { return factory()(); }

// Adds a comma between groups of three digits, whatever the locale: 1234567 gives "1,234,567".
std::string TRVAboutDecimalString(std::uint64_t value) {
  std::string digits = std::to_string(value);
  // Works from the right so that the positions still to come are not shifted by the commas already
  // inserted. For seven digits i is 4, then 1. The index is signed because one or two digits start
  // it below zero, where an unsigned value would wrap.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), ",");
  return digits;
}

// Uses decimal units, 1000 to the step, with one decimal place below ten and none from there on:
// 1500 gives "1.5 KB" and 12345678 gives "12 MB". The unit stops at TB, so larger values just grow
// in number.
std::string TRVAboutFileSizeString(std::uint64_t bytes) {
  static const char* units[] = {"bytes", "KB", "MB", "GB", "TB"};
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1000 && unit < 4) value /= 1000, ++unit;
  // The largest 64-bit count comes out as 18446744 TB, so 32 characters are ample.
  char text[32];
  std::snprintf(text, sizeof text, value < 10 ? "%.1f %s" : "%.0f %s", value, units[unit]);
  return text;
}

// activeDevice() reads services_, so services_ has to be initialised before device_, and members
// are initialised in the order the class declares them. With no active watch the telephony flag
// stays false and the device call is skipped.
TRVAboutDataSource::TRVAboutDataSource() : device_(activeDevice()) {
  pairedWatchHasTelephonyCapability_ = device_ && ps::BPSDeviceHasCapabilityForString(ps::BPSCellularDataCapabilityKey, device_.get());
}

// The shared row source ends with the process, after the application object may have gone:
// only the plan observer (held by the never-ending plan manager) is let go of here.
TRVAboutDataSource::~TRVAboutDataSource() { observeCellularPlans(false); }

// May be called repeatedly with the same argument: planObserver_ shows whether a registration
// exists, so opening the list again does not add a second observer, and switching off without one
// does nothing.
void TRVAboutDataSource::observeCellularPlans(bool cellular) {
  auto& plans = platform::telephony::ZPHCellularPlanManager::sharedInstance();
  if (!cellular) {
    if (planObserver_) plans.removePlanInfoDidChangeObserver(*planObserver_);
    planObserver_.reset();
    return;
  }
  if (planObserver_) return;
  // Called from the shared instance once it is owned: the observer holds it weakly.
  std::weak_ptr<TRVAboutDataSource> weak = std::dynamic_pointer_cast<TRVAboutDataSource>(shared_from_this());
  planObserver_ = plans.addPlanInfoDidChangeObserver([weak](const std::optional<platform::Error>& error) {
    // The notification is moved to the main queue, where the other answers are handled too, so the
    // members need no lock. The weak pointer is locked only there, because the source may go away
    // between the notification and the queued block.
    platform::dispatch::Queue::main()->async([weak, error] {
      if (auto self = weak.lock()) self->cellularPlanInfoDidChange(error);
    });
  });
}

// The source is created through the registry by class name, so the name given here must be the one
// sharedInstance() looks up.
void TRVAboutDataSource::registerClass() {
  platform::bundle::ClassRegistry::shared().registerClass<ps::PSSpecifierDataSource>(
      kTRVAboutDataSourceClass, [] { return std::make_shared<TRVAboutDataSource>(); });
}

// Registers first, so the lookup by name succeeds even when no controller has registered the class
// yet. The controllers in this module all reach the same instance through this call.
std::shared_ptr<TRVAboutDataSource> TRVAboutDataSource::sharedInstance() {
  registerClass();
  return std::dynamic_pointer_cast<TRVAboutDataSource>(ps::PSSpecifierDataSource::sharedInstanceForClassName(kTRVAboutDataSourceClass));
}

// Has three outcomes. With no active watch the last one stays on show; with the same watch only
// the device copy and its telephony flag are renewed and the fetched figures stay; with another
// watch everything fetched or chosen for the old one is cleared. A new per-watch member needs
// clearing here too.
void TRVAboutDataSource::followActiveDevice() {
  ZRDevice active = activeDevice();
  if (!active) return;
  if (sameDevice(active, device_)) {
    device_ = active;  // the registry's latest copy (its name, its capabilities)
    pairedWatchHasTelephonyCapability_ = ps::BPSDeviceHasCapabilityForString(ps::BPSCellularDataCapabilityKey, device_.get());
    return;
  }
  // Another watch: its own rows and figures, nothing of the one before.
  ++generation_;
  device_ = active;
  // The next query or rename makes a new manager for the new watch.
  settings_.reset();
  pendingName_.clear();
  // queryInFlight_ is cleared even if the old watch has not answered yet, so the new watch can be
  // asked at once. The old answer carries the former generation and returns before it touches
  // these flags.
  hasStartedFetchingAboutInfo_ = hasFetchedAboutInfo_ = errorOccurredFetchingAboutInfo_ = queryInFlight_ = false;
  numberOfApps_.reset(), numberOfSongs_.reset(), numberOfPhotos_.reset();
  storageAvailable_ = 0;
  showRegulatoryModelNumber_ = false;
  pairedWatchHasTelephonyCapability_ = ps::BPSDeviceHasCapabilityForString(ps::BPSCellularDataCapabilityKey, device_.get());
  carrierName_.reset(), carrierVersion_.reset();
  simICCIDs_.clear();
  iccidDisplayIndex_ = 0;
  // Clearing the started flag is what lets the carrier and plan queries run again, as they
  // otherwise run once per watch.
  hasStartedCellularQueries_ = hasFetchedRemoteBundleInfo_ = errorOccurredFetchingRemoteBundleInfo_ = false;
  hasReceivedCellularPlanUpdate_ = false;
  // The old answers that would have switched the indicator off are now ignored, so it has to be
  // switched off here.
  displayNetworkActivityIndicator(false);
}

ZRDevice TRVAboutDataSource::activeDevice() const { return services_.registry()->getActivePairedDevice(); }

// The order matters: the pane's services give the registry, the registry gives the watch, and the
// watch's telephony flag decides whether plans are observed and which rows are built. The observer
// is also tried as a view controller to find the services of its pane; the cast gives null if it
// is not one.
void TRVAboutDataSource::specifiersForSpecifier(const std::shared_ptr<ps::PSSpecifier>&,
                                                ps::PSSpecifierDataSourceObserver& observer) {
  services_ = TRVAppServicesForPane(dynamic_cast<const platform::ui::UIViewController*>(&observer));
  followActiveDevice();
  observeCellularPlans(pairedWatchHasTelephonyCapability_);
  reloadSpecifiers();
  std::weak_ptr<TRVAboutDataSource> weak = std::dynamic_pointer_cast<TRVAboutDataSource>(shared_from_this());
  // The query waits for a later turn of the main queue, so the rows exist before any answer tries
  // to reload them. The plan observer is in place by then, ready for the update that the query
  // asks for.
  platform::dispatch::Queue::main()->async([weak] {
    if (auto self = weak.lock()) self->queryPairedDevice();
  });
}

void TRVAboutDataSource::queryPairedDevice() {
  // Each About list that opens asks once; never two questions at a time.
  if (queryInFlight_) return;
  queryInFlight_ = true;
  hasStartedFetchingAboutInfo_ = true;
  // While these are false the counts and the storage row read as a dash, although the figures of
  // the previous query are still stored.
  hasFetchedAboutInfo_ = errorOccurredFetchingAboutInfo_ = false;
  displayNetworkActivityIndicator(true);
  if (!settings_) settings_ = factory()();
  std::weak_ptr<TRVAboutDataSource> weak = std::dynamic_pointer_cast<TRVAboutDataSource>(shared_from_this());
  // Copied into the callback and compared on return. If the query leaves at generation 4 and the
  // user switches watch, generation_ becomes 5 and the answer is dropped, even though the source
  // itself is still alive.
  const std::uint64_t generation = generation_;
  settings_->getAboutInfo([weak, generation](std::optional<platform::Dictionary> info, std::optional<platform::Error> error) {
    auto self = weak.lock();
    if (!self || self->generation_ != generation) return;
    self->handleAboutInfo(info, error);
  });
  // Reopening the list for the same watch repeats the About query alone. The carrier and plan
  // flags keep their finished state, so the indicator then waits just for the About answer.
  if (pairedWatchHasTelephonyCapability_ && !hasStartedCellularQueries_) queryCarrierAndPlans();
}

// Starts two independent requests, one for the carrier bundle and one for the plans. Their answers
// arrive in either order, through handleRemoteBundleInfo() and cellularPlanInfoDidChange().
void TRVAboutDataSource::queryCarrierAndPlans() {
  hasStartedCellularQueries_ = true;
  std::weak_ptr<TRVAboutDataSource> weak = std::dynamic_pointer_cast<TRVAboutDataSource>(shared_from_this());
  const std::uint64_t generation = generation_;
  // A watch without a pairing ID cannot be named in the carrier request, so it takes the same path
  // as a missing connection.
  auto pairing = device_ ? device_->pairingID() : std::nullopt;
  auto connection = pairing ? platform::telephony::CTServerConnection::create() : nullptr;
  if (connection) {
    // The carrier query waits on the watch: it runs on a queue of its own so the screen
    // keeps answering, and its answer comes back to the main queue.
    static const auto carrierQueue = platform::dispatch::Queue::serial("com.orvek.Vazuda.about.carrier");
    carrierQueue->async([weak, generation, connection, id = pairing->string()] {
      platform::Dictionary info;
      const platform::telephony::CTError result = connection->copyRemoteBundleInfo(id, info);
      // A failed request is logged but still passed on, because the handler must mark the carrier
      // query as finished or the indicator would stay on.
      if (!result.ok()) {
        aboutLog().log("Error requesting Remote Bundle Info; Domain: (%d); Code: (%d)", result.domain, result.error);
      }
      platform::dispatch::Queue::main()->async([weak, generation, info = std::move(info), ok = result.ok()] {
        auto self = weak.lock();
        if (!self || self->generation_ != generation) return;
        self->handleRemoteBundleInfo(info, ok);
      });
    });
  } else {
    // No carrier answer can come: the carrier row keeps its dash and the indicator does not
    // wait for it.
    aboutLog().log("No telephony connection for the watch's carrier bundle");
    hasFetchedRemoteBundleInfo_ = errorOccurredFetchingRemoteBundleInfo_ = true;
  }
  // Cleared before the fetch is requested, so the indicator waits for a plan update handled after
  // this point.
  hasReceivedCellularPlanUpdate_ = false;
  platform::telephony::ZPHCellularPlanManager::sharedInstance().updateCellularPlansWithFetch(true);
}

// Marks the query as finished before it looks at the result, so success and failure both count
// towards hiding the indicator. On failure the stored name and version are left as they were.
void TRVAboutDataSource::handleRemoteBundleInfo(const platform::Dictionary& info, bool success) {
  hasFetchedRemoteBundleInfo_ = true;
  hideNetworkActivityIndicatorOnceRemoteQueriesHaveCompleted();
  if (!success) {
    errorOccurredFetchingRemoteBundleInfo_ = true;
    aboutLog().log("Error occured fetching Remote Bundle Info");
    return;
  }
  const platform::Dictionary* carrier = info.get("kCarrier").asDictionary();
  // Gives no value when the carrier dictionary is absent, the key is missing or the entry is not a
  // string. getCarrierInfo() then shows a dash, as it needs both texts.
  auto text = [&](const char* key) -> std::optional<std::string> {
    const Value* value = carrier ? carrier->find(key) : nullptr;
    return value && value->asString() ? std::optional<std::string>(*value->asString()) : std::nullopt;
  };
  carrierName_ = text("CarrierName");
  carrierVersion_ = text("BundleVersion");
  reloadSpecifierWithID("CARRIER_CELL_ID");
}

// Rebuilds the ICCID list with the selected plan first, so that index 0 is the SIM in use: plans
// A, B (selected) and C give B, A, C. An error is logged but does not stop this; the manager's
// current plans are still read. Unlike the query answers, this one carries no generation and
// applies to the watch now on show.
void TRVAboutDataSource::cellularPlanInfoDidChange(const std::optional<platform::Error>& error) {
  if (!pairedWatchHasTelephonyCapability_) return;
  hasReceivedCellularPlanUpdate_ = true;
  hideNetworkActivityIndicatorOnceRemoteQueriesHaveCompleted();
  if (error) aboutLog().log("%@ has error: %@", std::string("ZPHCellularPlanManager"), error->description());
  std::vector<std::string> iccids;
  bool selected = false;
  for (const auto& plan : platform::telephony::ZPHCellularPlanManager::sharedInstance().cellularPlans()) {
    // A plan without an ICCID is skipped before its selection is looked at, so it cannot count as
    // the selected one.
    if (plan.iccid.empty()) continue;
    // Only the first selected plan moves to the front; a further one is appended in list order
    // like the rest.
    if (plan.isSelected && !selected) {
      iccids.insert(iccids.begin(), plan.iccid);
      selected = true;
    } else {
      iccids.push_back(plan.iccid);
    }
  }
  // With no selected plan a blank entry takes the first place, so the row does not present an
  // unselected SIM as the active one. Tapping the row moves on to the real numbers.
  if (!selected) iccids.insert(iccids.begin(), std::string());
  handleRetrievedICCIDs(std::move(iccids));
}

// The display index is left alone, so the user's place survives an update. It may now exceed the
// list, which getICCID() handles with a modulo.
void TRVAboutDataSource::handleRetrievedICCIDs(std::vector<std::string> iccids) {
  simICCIDs_ = std::move(iccids);
  reloadSpecifierWithID("ICCID_CELL_ID");
}

// Each answer handler sets its own flag and then calls this, so whichever comes last hides the
// indicator. A cellular watch needs three answers, another watch one. Failures set the flags as
// well.
void TRVAboutDataSource::hideNetworkActivityIndicatorOnceRemoteQueriesHaveCompleted() {
  const bool done = pairedWatchHasTelephonyCapability_
                        ? hasFetchedAboutInfo_ && hasFetchedRemoteBundleInfo_ && hasReceivedCellularPlanUpdate_
                        : hasFetchedAboutInfo_;
  if (done) displayNetworkActivityIndicator(false);
}

// Ends the query on both paths, so the list can ask again after a failure. An error leaves the old
// figures stored but hidden behind the error flag, and the four rows are reloaded either way.
void TRVAboutDataSource::handleAboutInfo(const std::optional<platform::Dictionary>& info,
                                         const std::optional<platform::Error>& error) {
  queryInFlight_ = false;
  hasFetchedAboutInfo_ = true;
  hideNetworkActivityIndicatorOnceRemoteQueriesHaveCompleted();
  if (!info || error) {
    errorOccurredFetchingAboutInfo_ = true;
    aboutLog().log("Error occurred retrieving the About info: %{public}@",
                   error ? error->description() : std::string("no info"));
    showUnreachableAlert(services_);
  } else {
    // A missing or unsuitable entry gives no value, which the three count rows show as a dash.
    // Storage is a plain number instead and falls back to zero, shown as "0 bytes".
    auto count = [&](const char* key) -> std::optional<std::uint64_t> {
      const Value* value = info->find(key);
      return value ? value->asUInt64() : std::nullopt;
    };
    numberOfApps_ = count(zss::kZSSAboutAppsKey);
    numberOfSongs_ = count(zss::kZSSAboutSongsKey);
    numberOfPhotos_ = count(zss::kZSSAboutPhotosKey);
    storageAvailable_ = count(zss::kZSSAboutAvailableStorageKey).value_or(0);
  }
  performUpdates([&] {
    for (const char* id : {"SONGS_CELL_ID", "PHOTOS_CELL_ID", "APPLICATIONS_CELL_ID", "STORAGE_AVAILABLE_CELL_ID"}) {
      reloadSpecifierWithID(id);
    }
  });
}

// displayNetworkProgressIndicator_ remembers that this source switched the application-wide
// indicator on. Switching off does nothing without it, so an indicator lit by someone else is left
// alone.
void TRVAboutDataSource::displayNetworkActivityIndicator(bool on) {
  auto& application = platform::ui::UIApplication::sharedApplication();
  if (on) {
    application.networkActivityIndicatorVisible = true;
    displayNetworkProgressIndicator_ = true;
  } else if (displayNetworkProgressIndicator_) {
    application.networkActivityIndicatorVisible = false;
    displayNetworkProgressIndicator_ = false;
  }
}

// Gives an empty string when there is no watch. The model, serial number, address and IMEI readers
// turn an empty result into the localized "N/A".
std::string TRVAboutDataSource::deviceString(const char* property) const {
  return device_ ? device_->property(property).valueOrNull().stringValue() : std::string();
}

// A stored count is shown only after the latest query has succeeded. A real zero therefore reads
// "0", while unknown, pending and failed all read as a dash.
std::string TRVAboutDataSource::guardedCount(const std::optional<std::uint64_t>& count) const {
  if (!count || !hasFetchedAboutInfo_ || errorOccurredFetchingAboutInfo_) return kDash;
  return TRVAboutDecimalString(*count);
}

// Shows a name just entered before the registry has caught up: with "Blue" registered and "Red"
// pending it gives "Red". The pending name is dropped when the rename fails or the watch changes.
Value TRVAboutDataSource::getDeviceName(const ps::PSSpecifier&) const {
  const std::string registered = deviceString(reg::ZRDevicePropertyName);
  return Value(!pendingName_.empty() && pendingName_ != registered ? pendingName_ : registered);
}

// Shows the regulatory number when the user has toggled to it and it is known; an empty or
// "Unknown" one falls through to the sales model. There the region is appended directly, so "AB12"
// and "X/Y" give "AB12X/Y". A region without a model is not shown.
Value TRVAboutDataSource::getDeviceModel(const ps::PSSpecifier&) const {
  if (showRegulatoryModelNumber_) {
    const std::string regulatory = deviceString(kTRVDevicePropertyRegulatoryModelNumber);
    if (!regulatory.empty() && regulatory != "Unknown") return Value(regulatory);
  }
  const std::string model = deviceString(reg::ZRDevicePropertyModelNumber);
  const std::string region = deviceString(reg::ZRDevicePropertyRegionInfo);
  if (region.empty()) return Value(model.empty() ? TRVLocalizedString("N/A", kTable) : model);
  return Value(model.empty() ? TRVLocalizedString("N/A", kTable) : model + region);
}

Value TRVAboutDataSource::getCarrierInfo(const ps::PSSpecifier&) const {
  if (!carrierName_ || !carrierVersion_) return Value(kDash);
  return Value(TRVFormat(TRVLocalizedString("CARRIER_INFO_FORMAT", kCellularTable), {*carrierName_, *carrierVersion_}));
}

Value TRVAboutDataSource::getIMEI(const ps::PSSpecifier&) const {
  const std::string imei = deviceString(kTRVDevicePropertyIMEI);
  return Value(imei.empty() ? TRVLocalizedString("N/A", kTable) : TRVAboutIMEIString(imei));
}

// The empty check must come first, since the modulo would divide by zero. Index 2 with a list that
// has shrunk to two entries wraps to entry 0.
Value TRVAboutDataSource::getICCID(const ps::PSSpecifier&) const {
  if (simICCIDs_.empty()) return Value(kDash);
  return Value(TRVInsertGroupSpaces(simICCIDs_[iccidDisplayIndex_ % simICCIDs_.size()], 4));
}

void TRVAboutDataSource::updateModelSpecifier(const ps::PSSpecifier&) {
  showRegulatoryModelNumber_ = !showRegulatoryModelNumber_;
  reloadSpecifierWithID("DEVICE_MODEL_CELL_ID");
}

// Steps through the numbers and back to the start: with three entries the index goes 0, 1, 2, 0.
// An empty list resets it, so the first number to arrive is the first shown.
void TRVAboutDataSource::updateICCIDSpecifier(const ps::PSSpecifier&) {
  iccidDisplayIndex_ = simICCIDs_.empty() ? 0 : (iccidDisplayIndex_ + 1) % simICCIDs_.size();
  reloadSpecifierWithID("ICCID_CELL_ID");
}

std::string TRVAboutDataSource::legalPageAddress() { return "https://" + TRVLegalWebHost() + "/legal/"; }

void TRVAboutDataSource::tappedOrvekLegalLink() {
  platform::appcatalog::LSApplicationWorkspace::defaultWorkspace().openSensitiveURL(legalPageAddress());
}

// The name is the text stored under the footer's action key in loadSpecifiers(); the two strings
// must stay the same for the link to work. Other actions go to the base class.
void TRVAboutDataSource::performAction(std::string_view name, ps::PSSpecifier& specifier) {
  if (name == "tappedOrvekLegalLink") return tappedOrvekLegalLink();
  PSSpecifierDataSource::performAction(name, specifier);
}

// Shows the new name at once and takes it back if the watch reports an error. An empty name is
// ignored without an alert.
void TRVAboutDataSource::setDeviceName(const Value& value, ps::PSSpecifier&) {
  const std::string name = value.stringValue();
  if (name.empty()) return;
  // The settings service renames whichever watch is active: refuse when that is no longer
  // the watch these rows describe.
  if (!sameDevice(activeDevice(), device_)) {
    aboutLog().log("Rename refused: the active watch changed since the About screen opened");
    return;
  }
  if (!settings_) settings_ = factory()();
  // Set before the request goes out, so a failure has something to clear and the reload at the end
  // already reads the new name.
  pendingName_ = name;
  std::weak_ptr<TRVAboutDataSource> weak = std::dynamic_pointer_cast<TRVAboutDataSource>(shared_from_this());
  const std::uint64_t generation = generation_;
  settings_->setDeviceName(name, [weak, generation](std::optional<platform::Error> error) {
    auto self = weak.lock();
    // Success needs no work here: the pending name stays on show and gives the same text once the
    // registry has it. The generation check keeps a failure for an earlier watch from clearing the
    // name pending for this one.
    if (!self || self->generation_ != generation || !error) return;
    // The watch kept its old name: show it again.
    aboutLog().log("Rename failed: %{public}@", error->description());
    self->pendingName_.clear();
    self->reloadSpecifierWithID("NAME_CELL_ID");
    showUnreachableAlert(self->services_);
  });
  // Sent once the request has been handed over, without waiting for its completion, so observers
  // must not take it as proof that the watch accepted the name.
  platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(kTRVAboutControllerUserDidChangeDeviceNameNotification);
  reloadSpecifierWithID("NAME_CELL_ID");
}

// Builds the common rows in display order, then places the cellular rows among them by identifier,
// then adds the legal footer. The getters hold the source weakly, so rows that outlive it read as
// an empty Value and do not keep it alive. The identifiers are what the answer handlers use to
// reload single rows.
ps::PSSpecifierArray TRVAboutDataSource::loadSpecifiers() {
  std::weak_ptr<TRVAboutDataSource> weak = std::dynamic_pointer_cast<TRVAboutDataSource>(shared_from_this());
  // Turns a reader that takes the source into a plain callback for valueRow(), doing the weak lock
  // in one place.
  auto with = [weak](auto read) {
    return [weak, read]() -> Value {
      auto self = weak.lock();
      return self ? Value(read(*self)) : Value();
    };
  };
  ps::PSSpecifierArray rows{ps::PSSpecifier::emptyGroupSpecifier()};
  auto name = std::make_shared<ps::PSSpecifier>(TRVLocalizedString("NAME", kTable), ps::PSLinkListCell);
  name->setIdentifier("NAME_CELL_ID");
  // Only the class name is stored. controllerForSpecifier() registers the class under this name
  // before the base class opens it.
  name->setDetailControllerClass("TRVAboutNameEditingController");
  name->setGetter([weak](const ps::PSSpecifier& row) {
    auto self = weak.lock();
    return self ? self->getDeviceName(row) : Value();
  });
  rows.push_back(name);
  rows.push_back(ps::PSSpecifier::emptyGroupSpecifier());
  rows.push_back(valueRow("SONGS", "SONGS_CELL_ID", with([](const TRVAboutDataSource& s) { return s.guardedCount(s.numberOfSongs_); })));
  rows.push_back(valueRow("PHOTOS", "PHOTOS_CELL_ID", with([](const TRVAboutDataSource& s) { return s.guardedCount(s.numberOfPhotos_); })));
  rows.push_back(valueRow("APPLICATIONS", "APPLICATIONS_CELL_ID",
                          with([](const TRVAboutDataSource& s) { return s.guardedCount(s.numberOfApps_); })));
  // storageAvailable_ is not optional, so guardedCount() does not fit. The flags alone decide
  // between a dash and a size.
  rows.push_back(valueRow("STORAGE_AVAILABLE", "STORAGE_AVAILABLE_CELL_ID", with([](const TRVAboutDataSource& s) {
                            return !s.hasFetchedAboutInfo_ || s.errorOccurredFetchingAboutInfo_ ? kDash
                                                                                                   : TRVAboutFileSizeString(s.storageAvailable_);
                          })));
  rows.push_back(valueRow("OS_VERSION", "OS_VERSION_CELL_ID", with([](const TRVAboutDataSource& s) {
                            std::string version = s.deviceString(reg::ZRDevicePropertyMarketingVersion);
                            // The system version stands in when the registry has no marketing
                            // version. A version "1.2" with build "3A4" reads "1.2 (3A4)".
                            if (version.empty()) version = s.deviceString(reg::ZRDevicePropertySystemVersion);
                            return version + " (" + s.deviceString(reg::ZRDevicePropertySystemBuildVersion) + ")";
                          })));
  // The counterpart of with() for member functions that take the row, such as getDeviceModel().
  auto getter = [weak](Value (TRVAboutDataSource::*read)(const ps::PSSpecifier&) const) {
    return [weak, read](const ps::PSSpecifier& row) {
      auto self = weak.lock();
      return self ? ((*self).*read)(row) : Value();
    };
  };
  // The empty callback is a placeholder, replaced on the next line, because valueRow() takes a
  // callback without the row argument.
  auto model = valueRow("MODEL", "DEVICE_MODEL_CELL_ID", [] { return Value(); });
  model->setGetter(getter(&TRVAboutDataSource::getDeviceModel));
  rows.push_back(model);
  rows.push_back(valueRow("SERIAL_NUMBER", "SERIAL_NUMBER_CELL_ID", with([](const TRVAboutDataSource& s) {
                            std::string serial = s.deviceString(reg::ZRDevicePropertySerialNumber);
                            return serial.empty() ? TRVLocalizedString("N/A", kTable) : serial;
                          })));
  // Keeps the property pointer and not a copy of the text, so it must be given names that live as
  // long as the rows.
  auto address = [](const char* property) {
    return [property](const TRVAboutDataSource& s) {
      std::string text = s.deviceString(property);
      if (text.empty()) return TRVLocalizedString("N/A", kTable);
      // The character goes through unsigned char because std::toupper is undefined for negative
      // values other than EOF. "a1:b2" becomes "A1:B2".
      std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      return text;
    };
  };
  // Regions that call it otherwise get the title's regional key.
  rows.push_back(valueRow(ps::LocalizableGTStringKeyForKey("DEVICE_ADDRESS_WIFI"), "DEVICE_WIFI_ADDRESS_CELL_ID",
                          with(address(kTRVDevicePropertyWiFiMACAddress))));
  rows.push_back(
      valueRow("DEVICE_ADDRESS_BLUETOOTH", "DEVICE_BLUETOOTH_ADDRESS_CELL_ID", with(address(reg::ZRDevicePropertyBluetoothMACAddress))));
  auto seid = std::make_shared<ps::PSSpecifier>(TRVLocalizedString("SEID", kTable), ps::PSLinkListCell);
  seid->setIdentifier("SEID_CELL_ID");
  seid->setDetailControllerClass("TRVSEIDDetailsController");
  rows.push_back(seid);

  // The flag is read while the rows are built, so a change in it shows after the next
  // reloadSpecifiers().
  if (pairedWatchHasTelephonyCapability_) {
    auto cellularRow = [](const std::string& key, const std::string& identifier, ps::PSSpecifier::Getter value) {
      auto row = std::make_shared<ps::PSSpecifier>(TRVLocalizedString(key, kCellularTable), ps::PSTitleValueCell);
      row->setIdentifier(identifier);
      row->setGetter(std::move(value));
      return row;
    };
    // Searches by identifier, so it does not depend on row numbers. If the anchor row is missing,
    // the new row goes to the end of what has been built so far.
    auto insertAfter = [&rows](const std::string& after, std::shared_ptr<ps::PSSpecifier> row) {
      auto at = std::find_if(rows.begin(), rows.end(), [&](const auto& each) { return each->identifier() == after; });
      rows.insert(at == rows.end() ? at : at + 1, std::move(row));
    };
    insertAfter("OS_VERSION_CELL_ID", cellularRow("CARRIER_INFO", "CARRIER_CELL_ID", getter(&TRVAboutDataSource::getCarrierInfo)));
    // These insertions depend on each other: IMEI must be in place before ICCID can follow it, and
    // ICCID before EID. The result is Bluetooth, IMEI, ICCID, EID, SEID.
    insertAfter("DEVICE_BLUETOOTH_ADDRESS_CELL_ID", cellularRow("IMEI", "IMEI_CELL_ID", getter(&TRVAboutDataSource::getIMEI)));
    insertAfter("IMEI_CELL_ID", cellularRow("ICCID", "ICCID_CELL_ID", getter(&TRVAboutDataSource::getICCID)));
    auto eid = std::make_shared<ps::PSSpecifier>(TRVLocalizedString("EID", kCellularTable), ps::PSLinkListCell);
    eid->setIdentifier("EID_CELL_ID");
    eid->setDetailControllerClass("TRVEIDDetailsController");
    insertAfter("ICCID_CELL_ID", eid);
  }

  // The legal notices: a footer whose link opens the legal web page.
  auto legal = ps::PSSpecifier::emptyGroupSpecifier();
  legal->setIdentifier("LEGAL_GROUP_CELL_ID");
  const std::string page = legalPageAddress();
  const std::string footer = TRVFormat(TRVLocalizedString("LEGAL_FOOTER", kTable), {page});
  // Finds the address in the finished text, since each translation may put it elsewhere. The last
  // occurrence is taken. A translation without the address gives npos, and the link range is then
  // left out.
  const std::size_t at = footer.rfind(page);
  legal->setProperty(ps::PSFooterCellClassGroupKey, Value("PSFooterHyperlinkView"));
  legal->setProperty(ps::PSFooterHyperlinkViewTitleKey, Value(footer));
  if (at != std::string::npos) {
    // The range is a start and a length in UTF-16 units, while at counts UTF-8 bytes, so both
    // parts are converted. A prefix "Más " is five bytes but four units, and using bytes would
    // shift the link by one.
    legal->setProperty(ps::PSFooterHyperlinkViewLinkRangeKey,
                       Value(platform::Array{Value(static_cast<std::int64_t>(platform::ui::utf16Length(footer.substr(0, at)))),
                                             Value(static_cast<std::int64_t>(platform::ui::utf16Length(page)))}));
  }
  legal->setObject(ps::PSFooterHyperlinkViewTargetKey, std::weak_ptr<ps::PSSpecifierTarget>(weak));
  legal->setProperty(ps::PSFooterHyperlinkViewActionKey, Value("tappedOrvekLegalLink"));
  rows.push_back(legal);
  return rows;
}

TRVAboutController::TRVAboutController() { setTitle(TRVLocalizedString("ABOUT", "General")); }

// Registers the data source along with the controller, so that both can be created by name.
void TRVAboutController::registerClass() {
  TRVAboutDataSource::registerClass();
  platform::bundle::ClassRegistry::shared().registerClass<platform::ui::UIViewController>(
      "TRVAboutController", [] { return std::make_shared<TRVAboutController>(); });
}

// The base class handles the tap first. Then the model row switches between its two numbers and
// the ICCID row moves to the next one. That state lives in the shared source, which reloads the
// row itself.
void TRVAboutController::tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath path) {
  TRVDarkListController::tableViewDidSelectRowAtIndexPath(table, path);
  auto row = specifierAtIndexPath(path);
  if (!row) return;
  auto source = TRVAboutDataSource::sharedInstance();
  if (row->identifier() == "DEVICE_MODEL_CELL_ID") source->updateModelSpecifier(*row);
  if (row->identifier() == "ICCID_CELL_ID") source->updateICCIDSpecifier(*row);
}

// The detail rows name their controllers by string, so the three classes must be registered before
// the base class resolves the name.
std::shared_ptr<platform::ui::UIViewController> TRVAboutController::controllerForSpecifier(
    const std::shared_ptr<ps::PSSpecifier>& specifier) {
  TRVAboutNameEditingController::registerClass();
  TRVSEIDDetailsController::registerClass();
  TRVEIDDetailsController::registerClass();
  return TRVDarkListController::controllerForSpecifier(specifier);
}

void TRVAboutNameEditingController::registerClass() {
  platform::bundle::ClassRegistry::shared().registerClass<platform::ui::UIViewController>(
      "TRVAboutNameEditingController", [] { return std::make_shared<TRVAboutNameEditingController>(); });
}

// One editable field, read and written through the shared source. The setter leads to
// setDeviceName(), so its empty-name and active-watch checks apply to edits made here.
ps::PSSpecifierArray TRVAboutNameEditingController::loadSpecifiers() {
  auto source = TRVAboutDataSource::sharedInstance();
  std::weak_ptr<TRVAboutDataSource> weak = source;
  auto field = std::make_shared<ps::PSTextFieldSpecifier>("", ps::PSEditTextCell);
  field->setIdentifier("NAME_TEXT_FIELD_ID");
  field->setGetter([weak](const ps::PSSpecifier& row) {
    auto self = weak.lock();
    return self ? self->getDeviceName(row) : Value();
  });
  field->setSetter([weak](const Value& value, ps::PSSpecifier& row) {
    if (auto self = weak.lock()) self->setDeviceName(value, row);
  });
  // Uses the current name as the placeholder, so a field the user has emptied still shows what the
  // watch is called.
  field->setPlaceholder(source ? source->getDeviceName(*field).stringValue() : std::string());
  field->setProperty(ps::PSEditableTableCellTextFieldShouldPopOnReturn, Value(true));
  return {ps::PSSpecifier::emptyGroupSpecifier(), field};
}

namespace {

// The common row of the SEID and EID screens: no title, just a value that can be copied. The cell
// class is registered first because the row refers to it by name.
std::shared_ptr<ps::PSSpecifier> identifierRow(std::function<Value()> value) {
  TRVShrinkingTextCell::registerClass();
  auto row = std::make_shared<ps::PSSpecifier>("", ps::PSTitleValueCell);
  row->setIdentifier("IDENTIFIER_CELL_ID");
  row->setGetter([value = std::move(value)](const ps::PSSpecifier&) { return value(); });
  row->setProperty(ps::PSCellClassKey, Value("TRVShrinkingTextCell"));
  row->setProperty(ps::PSCopyableCellKey, Value(true));
  return row;
}

// Reads from the watch the About list is showing and not from the registry's active one, so a
// detail screen matches the list it was opened from.
std::string sharedDeviceString(const char* property) {
  auto source = TRVAboutDataSource::sharedInstance();
  const ZRDevice& device = source->device();
  return device ? device->property(property).valueOrNull().stringValue() : std::string();
}

}  // namespace

void TRVSEIDDetailsController::registerClass() {
  platform::bundle::ClassRegistry::shared().registerClass<platform::ui::UIViewController>(
      "TRVSEIDDetailsController", [] { return std::make_shared<TRVSEIDDetailsController>(); });
}

std::string TRVSEIDDetailsController::SEIDString() const { return sharedDeviceString(kTRVDevicePropertySEID); }

// Without an SEID the screen has no rows at all. The getter reads the string again when the row is
// shown, so it follows a renewed device copy.
ps::PSSpecifierArray TRVSEIDDetailsController::loadSpecifiers() {
  if (SEIDString().empty()) return {};
  std::weak_ptr<TRVSEIDDetailsController> weak = std::dynamic_pointer_cast<TRVSEIDDetailsController>(shared_from_this());
  return {ps::PSSpecifier::emptyGroupSpecifier(), identifierRow([weak] {
            auto self = weak.lock();
            return self ? Value(self->SEIDString()) : Value();
          })};
}

void TRVEIDDetailsController::registerClass() {
  platform::bundle::ClassRegistry::shared().registerClass<platform::ui::UIViewController>(
      "TRVEIDDetailsController", [] { return std::make_shared<TRVEIDDetailsController>(); });
}

// Groups by five and then changes to capitals, which leaves the spaces as they are: "1234567890ab"
// becomes "12345 67890 AB".
Value TRVEIDDetailsController::EIDString(const ps::PSSpecifier&) const {
  std::string eid = sharedDeviceString(kTRVDevicePropertyEID);
  if (eid.empty()) return Value(TRVLocalizedString("N/A", kTable));
  eid = TRVInsertGroupSpaces(eid, 5);
  std::transform(eid.begin(), eid.end(), eid.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return Value(eid);
}

// In contrast to the SEID screen the row is there even without a number and then reads "N/A". The
// placeholder getter is replaced because EIDString() takes the row.
ps::PSSpecifierArray TRVEIDDetailsController::loadSpecifiers() {
  std::weak_ptr<TRVEIDDetailsController> weak = std::dynamic_pointer_cast<TRVEIDDetailsController>(shared_from_this());
  auto row = identifierRow([] { return Value(); });
  row->setGetter([weak](const ps::PSSpecifier& shown) {
    auto self = weak.lock();
    return self ? self->EIDString(shown) : Value();
  });
  return {ps::PSSpecifier::emptyGroupSpecifier(), row};
}

void TRVShrinkingTextCell::registerClass() { ps::PSRegisterCellClass<TRVShrinkingTextCell>("TRVShrinkingTextCell"); }

// The label settings are applied before the base class lays the cell out, so that layout already
// works with them. They are set on every pass, and a label the cell does not have is skipped.
void TRVShrinkingTextCell::layoutSubviews() {
  // The identifier may be the value (a row without a title): both labels shrink to fit.
  for (platform::ui::UILabel* label : {titleLabel(), valueLabel()}) {
    if (!label) continue;
    label->setAdjustsFontSizeToFitWidth(true);
    label->setEnabled(false);
  }
  PSTableCell::layoutSubviews();
}

}  // namespace vazuda
