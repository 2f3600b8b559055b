/*
 * Lists the apps and devices that health data comes from, and lets the user change an app's access
 * or delete what one source or device stored. The tab asks the store for authorization records,
 * sample sources and devices side by side; each answer fills its own part of the lists, and a
 * generation number drops answers to an older reload. A tapped row pushes an access screen, a
 * stored-data screen or a message. The stored-data screens share a base class that gets the types,
 * the name and the delete predicate from its subclass. Callbacks reach the screens' members on the
 * main queue, after a weak copy of alive_ shows that the screen still exists.
 */
#include "apps/Viduva/ViewControllers/Sources/QMSourcesViewController.h"

#include <algorithm>
#include <set>

#include "apps/Viduva/Models/Data/QMTextMatching.h"
#include "apps/Viduva/ViewControllers/Sources/QMSourceIcons.h"
#include "apps/Viduva/ViewControllers/Sources/QMWatchStoredDataViewController.h"
#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/dispatch/Queue.h"
#include "platform/healthui/SMAppImageManager.h"
#include "platform/healthui/SMBehavior.h"
#include "platform/healthui/SMDisplayCategory.h"
#include "platform/health/SMHealthService.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/ui/Application.h"
#include "platform/ui/UISwitch.h"

namespace viduva {

namespace ui = platform::ui;
using platform::dispatch::Queue;
using platform::healthui::SMDisplayTypeController;

namespace {

platform::log::Logger& sourcesLog() { return platform::log::Logger::get("com.orvek.Viduva", "sources"); }

// The screens that current() returns, set when their views load. They are held weakly, so
// current() gives null once the screen is gone, and a newer screen of the same kind takes the
// place of an older one.
std::weak_ptr<QMSourcesViewController> gSources;
std::weak_ptr<QMAuthorizationSettingsViewController> gAccess;
std::weak_ptr<QMStoredDataByCategoryViewController> gStored;

// Every type the app's display types store: the correlations' members in their place.
std::vector<std::string> allSampleTypes() {
  std::vector<std::string> out;
  for (const auto& t : SMDisplayTypeController::shared().allDisplayTypes()) {
    // A type with two members adds two entries and leaves out its own sampleType, because access
    // and samples are looked up under the members' names.
    if (t.memberSampleTypes.empty()) out.push_back(t.sampleType);
    else out.insert(out.end(), t.memberSampleTypes.begin(), t.memberSampleTypes.end());
  }
  return out;
}

// The style removes only the highlight. Whether a tap does anything is up to the table's selection
// methods: the Uninstalled Apps row is made here too and still pushes a screen.
std::shared_ptr<ui::UITableViewCell> plainCell(const std::string& text, bool grey = false) {
  auto cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, "QMSourcesListTableViewSectionNoSources");
  cell->textLabel()->setText(text);
  if (grey) cell->textLabel()->setTextColor(ui::UIColor::lightGrayColor());
  cell->selectionStyle = ui::UITableViewCellSelectionStyle::None;
  return cell;
}

// The app's icon from the image manager, set only while the row still shows that app (a
// reused row may show another by then); a load that fails leaves the row as it is.
void loadAppIcon(const std::shared_ptr<ui::UITableViewCell>& cell, const std::string& app, const std::string& shownAs) {
  // The load holds the row weakly, so a slow icon does not keep a discarded cell alive.
  std::weak_ptr<ui::UITableViewCell> row = cell;
  platform::healthui::SMAppImageManager::sharedImageManager().loadAppIconForIdentifier(
      app, [row, shownAs](std::shared_ptr<ui::UIImage> icon, std::optional<platform::Error> error) {
        auto shown = row.lock();
        // The accessibility identifier tells which app the row shows now. Callers must therefore
        // set it before they start the load, or the icon is dropped.
        if (!shown || error || !icon || shown->accessibilityIdentifier() != shownAs) return;
        shown->imageView()->setImage(icon);
      });
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  // The separator goes in front of each part once there is text: A and B give "A; B", and a
  // leading empty part adds nothing.
  for (const auto& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

}  // namespace

// Packs the two switches into the one status the store keeps for an app and type. Sharing without
// reading gives kQMStatusShareOnly; neither gives kQMStatusNeither.
std::int64_t QMAuthorizationStatus(bool share, bool read) {
  return share ? (read ? kQMStatusShareAndRead : kQMStatusShareOnly) : (read ? kQMStatusReadOnly : kQMStatusNeither);
}
// A status outside the four constants counts as off in both tests, so its switches show off.
bool QMAuthorizationStatusShares(std::int64_t s) { return s == kQMStatusShareAndRead || s == kQMStatusShareOnly; }
bool QMAuthorizationStatusReads(std::int64_t s) { return s == kQMStatusShareAndRead || s == kQMStatusReadOnly; }

// Folds the store's records into one entry per source. Two records of one source with 3 and 5
// samples of a type become one entry with 8, and the devices of both are listed under it.
std::vector<QMStoredSource> QMStoredSourcesFromRecords(const std::vector<platform::health::SMHealthStore::SMSourceRecord>& records) {
  std::vector<QMStoredSource> out;
  for (const auto& r : records) {
    auto at = std::find_if(out.begin(), out.end(), [&](const QMStoredSource& s) { return s.source == r.source; });
    if (at == out.end()) {
      out.push_back({r.source, {}, {}});
      // push_back may move the vector's storage, so the iterator is taken afresh instead of
      // reusing the one from the search.
      at = out.end() - 1;
    }
    if (!r.device.empty()) at->devices.push_back(r.device);
    for (const auto& [type, count] : r.samplesByType) at->samplesByType[type] += count;
  }
  // The sort is stable, so sources whose names compare equal keep the order of the records.
  std::stable_sort(out.begin(), out.end(), [](const QMStoredSource& a, const QMStoredSource& b) {
    return QMLocalizedCaseInsensitiveCompare(a.name(), b.name()) < 0;
  });
  return out;
}

namespace {
// The first of name, model and manufacturer that is not empty; the result is empty when the device
// has none of them.
std::string deviceName(const platform::health::SMDevice& device) {
  return !device.name.empty() ? device.name : !device.model.empty() ? device.model : device.manufacturer;
}
}  // namespace

// A source's name goes before a device's. Gym equipment with a known manufacturer uses its full
// name, or just the manufacturer when there is none. With neither a source nor a device the name
// stays empty.
QMSource::QMSource(std::optional<QMStoredSource> source, std::optional<platform::health::SMDevice> device)
    : source_(std::move(source)), device_(std::move(device)) {
  if (source_) {
    name_ = source_->name();
  } else if (device_ && device_->isConnectedGymDevice() && !device_->manufacturer.empty()) {
    name_ = device_->connectedGymDeviceFullName().value_or(device_->manufacturer);
  } else if (device_) {
    name_ = deviceName(*device_);
  }
}

// The writer only lends its name. device_ is not filled, so the entry is still shown, opened and
// deleted as a source.
QMSource::QMSource(QMStoredSource source, const platform::health::SMDevice& writer) : source_(std::move(source)) {
  name_ = deviceName(writer);
  if (name_.empty()) name_ = source_->name();
}

// Joins the two lists on the device's local identifier. With sources A and B and devices B and C
// the result is A, B under its device's name, and C as a device alone, sorted by name.
std::vector<QMSource> QMDeviceSourcesList(const std::vector<QMStoredSource>& sources, const std::vector<platform::health::SMDevice>& devices) {
  std::vector<QMSource> list;
  list.reserve(sources.size() + devices.size());
  std::set<std::string> identifiers;
  // The gym equipment's own source stands for no one device: its devices are listed instead.
  for (const auto& s : sources) {
    if (s.source == platform::health::kSMConnectedGymSourceIdentifier) continue;
    auto writer = std::find_if(devices.begin(), devices.end(),
                               [&](const platform::health::SMDevice& d) { return d.localIdentifier == s.source; });
    if (writer != devices.end()) {
      list.emplace_back(s, *writer);
    } else {
      list.emplace_back(s, std::nullopt);
    }
    // Noted whether or not a device was found; the loop below then skips devices that a source
    // already stands for.
    identifiers.insert(s.source);
  }
  // Identifiers are not added in this loop, so several devices that share one local identifier
  // each get a row of their own.
  for (const auto& d : devices)
    if (!identifiers.count(d.localIdentifier)) list.emplace_back(std::nullopt, d);
  std::stable_sort(list.begin(), list.end(), [](const QMSource& a, const QMSource& b) {
    return QMLocalizedCaseInsensitiveCompare(a.name(), b.name()) < 0;
  });
  return list;
}

// The one entry that can refuse a tap is this phone's own source, and it does so while step
// counting is unavailable. Drawing and both selection methods ask here, so the looks and the
// behaviour of a row agree.
bool QMDeviceSourceIsSelectable(const QMSource& entry) {
  const bool local = entry.source() && entry.source()->source == platform::health::kSMLocalDeviceSourceIdentifier;
  return !local || platform::health::SMHealthStore::isStepCountingAvailable();
}

// ---- the tab

QMSourcesViewController::QMSourcesViewController(std::shared_ptr<QMScreenServices> profile)
    : ui::UITableViewController(ui::UITableViewStyle::Grouped), profile_(std::move(profile)) {
  setTitle("Sources");
}

std::shared_ptr<QMSourcesViewController> QMSourcesViewController::current() { return gSources.lock(); }

void QMSourcesViewController::viewDidLoad() {
  ui::UITableViewController::viewDidLoad();
  // shared_from_this needs the screen to be held by a shared pointer before its view loads.
  auto self = std::static_pointer_cast<QMSourcesViewController>(shared_from_this());
  gSources = self;
  // New samples may come from a new source: the list follows the store's pushes.
  profile_->sampleTypeDateRangeController().addObserver(std::static_pointer_cast<QMDateRangeObserver>(self));
  // An app that asks for access changes no data: the store's own notice tells of it.
  std::weak_ptr<bool> alive = alive_;
  auto registration = platform::notify::registerDispatch(platform::health::kSMSourceListDidChangeNotification, Queue::main(),
                                                         [this, alive](platform::notify::Token) {
                                                           // The block holds a bare pointer to the screen, so
                                                           // the token has to be checked before the call.
                                                           if (alive.lock()) reloadSources();
                                                         });
  if (registration.ok()) {
    sourceListUpdateToken_ = registration.token;
  } else {
    sourcesLog().error("Failed to register for %s", std::string(platform::health::kSMSourceListDidChangeNotification));
    // -1 stands for no registration, and the destructor then has nothing to cancel. The list still
    // reloads on each appearance.
    sourceListUpdateToken_ = -1;
  }
}

QMSourcesViewController::~QMSourcesViewController() {
  // Dropped first, so a callback that runs from now on finds its token expired and leaves the
  // half-destroyed screen alone.
  alive_.reset();
  if (sourceListUpdateToken_ != -1) (void)platform::notify::cancel(sourceListUpdateToken_);
}

void QMSourcesViewController::viewWillAppear(bool animated) {
  ui::UITableViewController::viewWillAppear(animated);
  // Reloading on each appearance picks up what a pushed screen changed, such as deleted data or an
  // app removed meanwhile.
  reloadSources();
}

// Sends one request per type and gathers the answers into a set, so an app with records for
// several types is named once. The completion runs on the main queue after the last answer, with
// the identifiers in order, or with nothing when any request failed.
void QMFetchAuthorizedApps(const std::shared_ptr<platform::health::SMHealthStore>& store,
                           std::function<void(std::optional<std::vector<std::string>>)> completion) {
  // Every identity with a record for any type, from one request per type.
  const auto types = allSampleTypes();
  auto found = std::make_shared<std::set<std::string>>();
  auto remaining = std::make_shared<std::size_t>(types.size());
  auto failed = std::make_shared<std::optional<platform::Error>>();
  for (const std::string& type : types) {
    store->allAuthorizationRecordsForType(type, [found, remaining, failed, completion](std::map<std::string, std::int64_t> records,
                                                                                       std::optional<platform::Error> e) {
      // The shared set, counter and error are touched only inside this main-queue block, so they
      // need no lock whichever queue the store answers on.
      Queue::main()->async([found, remaining, failed, completion, records, e] {
        if (e) *failed = e;
        for (const auto& [app, status] : records) found->insert(app);
        // With three types the counter goes 3, 2, 1, 0, and just the answer that brings it to 0
        // goes on. A failed request counts as well, otherwise the completion would be held up.
        if (--*remaining > 0) return;
        // One failure spoils the whole answer, since a partial list would look as if apps had lost
        // their access. Of several errors the last to arrive is logged.
        if (*failed) {
          sourcesLog().error("Sources not returned, %{public}@", (*failed)->description());
          completion(std::nullopt);
          return;
        }
        std::vector<std::string> apps(found->begin(), found->end());
        // The set is in plain string order already; this puts it in a case-insensitive one. The
        // identifiers are compared, not the display names the rows show.
        std::stable_sort(apps.begin(), apps.end(), [](const std::string& a, const std::string& b) {
          return QMLocalizedCaseInsensitiveCompare(a, b) < 0;
        });
        completion(std::move(apps));
      });
    });
  }
}

// Keeps the order of the input, so a sorted list stays sorted.
std::vector<std::string> QMUninstalledSourcesFromSources(const std::vector<std::string>& apps) {
  std::vector<std::string> out;
  for (const auto& app : apps)
    if (!QMSourceIsInstalled(QMSourceDescription{app})) out.push_back(app);
  return out;
}

// Starts three independent requests: the apps, the sample sources, and the devices through
// reloadDevices. They may finish in any order, and each redraws the table by itself.
void QMSourcesViewController::reloadSources() {
  // A reload begun while number 4 is still unanswered becomes 5, and late answers to 4 are then
  // dropped instead of overwriting newer ones.
  const std::size_t generation = ++generation_;
  std::weak_ptr<bool> alive = alive_;
  auto store = profile_->healthStore();
  QMFetchAuthorizedApps(store, [this, alive, generation](std::optional<std::vector<std::string>> apps) {
    // A failed fetch arrives here as no list; the rows on screen, or "Loading..." on the first
    // try, stay as they were.
    if (!alive.lock() || generation != generation_ || !apps) return;
    // Splits the apps in two: each one ends up in uninstalled_ or in apps_, not in both, and both
    // keep the sorted order. apps_ holding a value is also what ends the "Loading..." row.
    uninstalled_ = QMUninstalledSourcesFromSources(*apps);
    std::vector<std::string> installed;
    for (const auto& app : *apps)
      if (std::find(uninstalled_.begin(), uninstalled_.end(), app) == uninstalled_.end()) installed.push_back(app);
    apps_ = std::move(installed);
    if (isViewLoaded()) tableView().reloadData();
  });
  store->sampleSources([this, alive, generation](std::vector<platform::health::SMHealthStore::SMSourceRecord> records,
                                                 std::optional<platform::Error> e) {
    Queue::main()->async([this, alive, generation, records, e] {
      if (!alive.lock() || generation != generation_) return;
      // The sources read before stay, and the devices half still builds the list with them.
      if (e) {
        sourcesLog().error("Sources for devices not returned, %{public}@", e->description());
        return;
      }
      sources_ = QMStoredSourcesFromRecords(records);
      rebuildDeviceList();
    });
  });
  // Gets this reload's number, so all three requests grow stale together.
  reloadDevices(generation);
}

// Works in two steps: the peripherals give the local identifiers, and these fetch the device
// descriptions. Whether the steps succeed or fail, a current answer ends in rebuildDeviceList, so
// the section does not wait forever on the devices.
void QMSourcesViewController::reloadDevices(std::size_t generation) {
  std::weak_ptr<bool> alive = alive_;
  auto store = profile_->healthStore();
  store->healthPeripheralsWithFilter(1, [this, alive, generation, store](std::optional<std::vector<platform::health::SMHealthPeripheral>> found,
                                                                         std::optional<platform::Error> e) {
    if (!found) {
      sourcesLog().error("BTLE services not returned, %{public}@", e ? e->description() : std::string());
      Queue::main()->async([this, alive, generation] {
        // The devices half answered, with nothing the list can use: the sources stand alone.
        if (!alive.lock() || generation != generation_) return;
        devicesAnswered_ = true;
        rebuildDeviceList();
      });
      return;
    }
    // The gym identifier is in the set from the start, so gym devices are asked for even when no
    // peripheral is found.
    std::set<std::string> identifiers{platform::health::kSMConnectedGymDeviceIdentifier};
    for (const auto& p : *found)
      if (p.type == 0) identifiers.insert(p.identifier);
    // Asked straight from the peripherals' callback: no member is touched until the answer is on
    // the main queue, and the captured store pointer keeps the store alive for the call.
    store->fetchDevicesMatchingLocalIdentifiers(identifiers, [this, alive, generation](std::optional<std::vector<platform::health::SMDevice>> devices,
                                                                                      std::optional<platform::Error> error) {
      Queue::main()->async([this, alive, generation, devices, error] {
        if (!alive.lock() || generation != generation_) return;
        // On a failure devices_ keeps what the last successful fetch gave, and the list is still
        // rebuilt from it.
        if (!devices) {
          sourcesLog().error("Devices not returned, %{public}@", error ? error->description() : std::string());
        } else {
          devices_ = *devices;
        }
        devicesAnswered_ = true;
        rebuildDeviceList();
      });
    });
  });
}

void QMSourcesViewController::rebuildDeviceList() {
  // Whichever half answers first builds the list with the other still empty.
  list_ = QMDeviceSourcesList(sources_.value_or(std::vector<QMStoredSource>{}), devices_);
  // Marks an empty list as "None" rather than "Loading...". It is not cleared by later reloads, so
  // the rows stay visible while new answers are on their way.
  listBuilt_ = true;
  // An answer that comes before the view is loaded just fills the fields; the table reads them
  // when it is first drawn.
  if (isViewLoaded()) tableView().reloadData();
}

// A text form of both sections that follows the same loading, None and filled states as the cells.
// It gives the apps by identifier and adds the number of uninstalled ones, which the row itself
// does not show.
std::vector<std::string> QMSourcesViewController::sectionLines() const {
  std::vector<std::string> names;
  for (const auto& entry : list_) names.push_back(entry.name());
  std::vector<std::string> apps = apps_.value_or(std::vector<std::string>{});
  if (!uninstalled_.empty()) apps.push_back("Uninstalled Apps (" + std::to_string(uninstalled_.size()) + ")");
  return {"APPS: " + (apps_ ? (apps.empty() ? std::string("None") : joined(apps)) : std::string("loading")),
          "DEVICES: " + (listBuilt_ ? (names.empty() ? std::string("None") : joined(names)) : std::string("loading"))};
}

long QMSourcesViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long section) {
  if (section == 0) {
    // Three installed and two uninstalled apps make four rows, as the uninstalled ones share a
    // single row at the end. A count of 0 becomes 1 to make room for "Loading..." or "None".
    const long rows = apps_ ? static_cast<long>(apps_->size() + (uninstalled_.empty() ? 0 : 1)) : 0;
    return rows > 0 ? rows : 1;
  }
  return listBuilt_ && !list_.empty() ? static_cast<long>(list_.size()) : 1;
}

std::shared_ptr<ui::UITableViewCell> QMSourcesViewController::tableViewCellForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath p) {
  const bool apps = p.section == 0;
  // The loading test must come first: the next one dereferences apps_, which holds no value until
  // the first answer.
  if (apps ? !apps_ : !listBuilt_) return plainCell("Loading...", true);
  if (apps ? apps_->empty() && uninstalled_.empty() : list_.empty()) return plainCell("None", true);
  // The index just past the installed apps is the shared row. The row count includes it only when
  // uninstalled_ is not empty, and with no installed apps it is row 0.
  if (apps && p.row == static_cast<long>(apps_->size())) {
    auto row = plainCell("Uninstalled Apps");
    row->accessoryType = ui::UITableViewCellAccessoryType::DisclosureIndicator;
    row->setAccessibilityIdentifier("source-uninstalled-apps");
    return row;
  }
  auto cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Subtitle, "QMSourcesListTableViewSectionSource");
  cell->accessoryType = ui::UITableViewCellAccessoryType::DisclosureIndicator;
  if (apps) {
    const std::string& app = (*apps_)[static_cast<std::size_t>(p.row)];
    cell->textLabel()->setText(platform::health::SMSourceDisplayName(app));
    cell->setAccessibilityIdentifier("source-app-" + app);
    // The generic app icon stands until the app's own loads, and stays when it cannot.
    cell->imageView()->setImage(QMUninstalledAppSourcesViewController::uninistalledAppImage());
    // The identifier has been set by now, as loadAppIcon compares it with the row when the icon
    // arrives.
    loadAppIcon(cell, app, "source-app-" + app);
  } else {
    const QMSource& entry = list_[static_cast<std::size_t>(p.row)];
    const bool selectable = QMDeviceSourceIsSelectable(entry);
    cell->selectionStyle = selectable ? ui::UITableViewCellSelectionStyle::Default : ui::UITableViewCellSelectionStyle::None;
    cell->accessoryType = selectable ? ui::UITableViewCellAccessoryType::DisclosureIndicator : ui::UITableViewCellAccessoryType::None;
    // Names come from whoever wrote the samples: control characters are left out of what shows.
    const std::string name = QMPrintableText(entry.name());
    // Only entries built from a device alone hold one, and they return here. A source that took
    // its name from a device goes on below.
    if (const auto& device = entry.device()) {
      cell->textLabel()->setText(name);
      cell->imageView()->setImage(QMIconForDevice(*device));
      cell->setAccessibilityIdentifier("source-device-" + device->localIdentifier + "-" + device->name);
      return cell;
    }
    // An entry in the list has a source or a device, and the device case has returned, so there is
    // a source to read.
    const QMStoredSource& s = *entry.source();
    cell->textLabel()->setText(name.empty() ? std::string("Unknown Source") : name);
    std::vector<std::string> devices;
    for (const auto& d : s.devices)
      if (auto shown = QMPrintableText(d); !shown.empty()) devices.push_back(std::move(shown));
    if (!devices.empty()) cell->detailTextLabel()->setText(joined(devices));
    // An installed app's source shows the app's icon, every other source the sharing-device icon.
    QMSourceDescription description{s.source};
    // The flag starts out true, so it has to be set from the install check. When it is false the
    // other flags are false too, which leads QMIconForSource to the sharing-device icon.
    description.isApplication = QMSourceIsInstalled(description);
    cell->imageView()->setImage(QMIconForSource(description));
    cell->setAccessibilityIdentifier("source-device-" + s.source);
  }
  return cell;
}

std::optional<std::string> QMSourcesViewController::tableViewTitleForHeaderInSection(ui::UITableView&, long section) {
  return std::string(section == 0 ? "APPS" : "DEVICES");
}

std::optional<std::string> QMSourcesViewController::tableViewTitleForFooterInSection(ui::UITableView&, long section) {
  if (section != 0) return std::nullopt;
  return std::string("Apps that you allow to update your health data will be added to this list.");
}

std::optional<ui::NSIndexPath> QMSourcesViewController::tableViewWillSelectRowAtIndexPath(ui::UITableView&, ui::NSIndexPath p) {
  // Refuses the placeholder rows: "Loading..." and "None" stand for no app or device, and there is
  // nothing to open behind them.
  if (p.section == 0 ? (!apps_ || (apps_->empty() && uninstalled_.empty())) : list_.empty()) return std::nullopt;
  // The bounds are tested before the list is read, and the phone's own source is refused here
  // while it cannot be selected.
  if (p.section == 1 && (p.row < 0 || p.row >= static_cast<long>(list_.size()) ||
                         !QMDeviceSourceIsSelectable(list_[static_cast<std::size_t>(p.row)])))
    return std::nullopt;
  return p;
}

void QMSourcesViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  table.deselectRowAtIndexPath(p, false);
  std::shared_ptr<ui::UIViewController> next;
  // Bounds are checked again in this method, so an index that did not pass through the will-select
  // step cannot read beyond the lists. A row that matches no case leaves next null and nothing is
  // pushed.
  if (p.section == 0 && apps_ && p.row >= 0 && p.row < static_cast<long>(apps_->size())) {
    const std::string& app = (*apps_)[static_cast<std::size_t>(p.row)];
    // The app may have gone since the list was read: without its bundle there is no
    // access to set, only the message that it is not installed.
    auto proxy = platform::appcatalog::LSApplicationCatalog::applicationProxyForIdentifier(app);
    // A proxy alone is not enough; one with an empty bundle URL is treated as an app that is gone.
    if (proxy && !proxy->bundleURL.empty())
      next = std::make_shared<QMAuthorizationSettingsViewController>(profile_, app);
    else
      next = std::make_shared<QMSourceMessageViewController>(1);
  }
  if (p.section == 0 && apps_ && p.row == static_cast<long>(apps_->size()) && !uninstalled_.empty())
    next = std::make_shared<QMUninstalledAppSourcesViewController>(profile_);
  if (p.section == 1 && p.row >= 0 && p.row < static_cast<long>(list_.size())) {
    const QMSource& entry = list_[static_cast<std::size_t>(p.row)];
    // Repeated from the will-select step, since the availability of step counting is asked for at
    // each call.
    if (!QMDeviceSourceIsSelectable(entry)) return;
    if (const auto& source = entry.source()) {
      // The phone's and the maker's own sources keep their privacy settings in front; the
      // wrist device's has them only while it is paired.
      if (platform::health::SMHealthStore::isWristDeviceSource(source->source))
        next = std::make_shared<QMWatchStoredDataViewController>(profile_, source->source);
      else if (source->source.rfind("com.orvek.", 0) == 0 || source->source == platform::health::kSMLocalDeviceSourceIdentifier)
        next = std::make_shared<QMLocalDeviceStoredDataViewController>(profile_, source->source);
      else
        next = std::make_shared<QMSourceStoredDataViewController>(profile_, source->source);
    } else if (const auto& device = entry.device()) {
      // Without a full name the screen gets no display name and falls back on the device's own.
      next = std::make_shared<QMDeviceStoredDataViewController>(
          profile_, *device, device->isConnectedGymDevice() ? device->connectedGymDeviceFullName() : std::nullopt);
    }
  }
  if (next)
    if (auto* nav = navigationController()) nav->pushViewController(next, true);
}

// ---- the uninstalled apps

namespace {
std::weak_ptr<QMUninstalledAppSourcesViewController> gUninstalled;
}  // namespace

QMUninstalledAppSourcesViewController::QMUninstalledAppSourcesViewController(std::shared_ptr<QMScreenServices> profile)
    : ui::UITableViewController(ui::UITableViewStyle::Grouped), profile_(std::move(profile)) {
  setTitle("Uninstalled Apps");
}

std::shared_ptr<QMUninstalledAppSourcesViewController> QMUninstalledAppSourcesViewController::current() {
  return gUninstalled.lock();
}

// Drawn once and shared by the rows of both app lists. It stays at the screen scale of the first
// call.
std::shared_ptr<ui::UIImage> QMUninstalledAppSourcesViewController::uninistalledAppImage() {
  static const std::shared_ptr<ui::UIImage> image = QMFallbackImage(29, 29);
  return image;
}

void QMUninstalledAppSourcesViewController::viewWillAppear(bool animated) {
  ui::UITableViewController::viewWillAppear(animated);
  // Noted at each appearance, so current() gives the list that was last shown.
  gUninstalled = std::static_pointer_cast<QMUninstalledAppSourcesViewController>(shared_from_this());
  reloadSources();
}

void QMUninstalledAppSourcesViewController::reloadSources() {
  std::weak_ptr<bool> alive = alive_;
  QMFetchAuthorizedApps(profile_->healthStore(), [this, alive](std::optional<std::vector<std::string>> apps) {
    // A failed request was logged; the list keeps what it shows.
    if (!alive.lock() || !apps) return;
    // Installation is looked up again on each reload, so an app installed since the last one
    // leaves the list.
    sources_ = QMUninstalledSourcesFromSources(*apps);
    loaded_ = true;
    // With no app left the screen closes itself, for instance after the last one listed was
    // installed again, instead of showing an empty table.
    if (sources_.empty()) {
      if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
      return;
    }
    if (isViewLoaded()) tableView().reloadData();
  });
}

std::shared_ptr<ui::UITableViewCell> QMUninstalledAppSourcesViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                                                        ui::NSIndexPath p) {
  // A reused cell may still carry another app's icon and identifier, so both are set again below
  // before the new load begins.
  auto cell = table.dequeueReusableCellWithIdentifier("QMUninstalledAppSourcesViewCell");
  if (!cell) cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, "QMUninstalledAppSourcesViewCell");
  // A row beyond the list gets a bare cell, which covers the time before the first answer.
  if (p.row < 0 || p.row >= static_cast<long>(sources_.size())) return cell;
  const std::string& source = sources_[static_cast<std::size_t>(p.row)];
  cell->accessoryType = ui::UITableViewCellAccessoryType::DisclosureIndicator;
  cell->textLabel()->setText(platform::health::SMSourceDisplayName(source));
  // The app is gone, so its icon usually is too: the generic icon stands until one loads.
  cell->imageView()->setImage(uninistalledAppImage());
  cell->setAccessibilityIdentifier("uninstalled-app-" + source);
  loadAppIcon(cell, source, "uninstalled-app-" + source);
  return cell;
}

// Goes straight to the stored data: for an app that is gone there are no access switches to show,
// though its samples may remain.
void QMUninstalledAppSourcesViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView&, ui::NSIndexPath p) {
  if (p.row < 0 || p.row >= static_cast<long>(sources_.size())) return;
  auto stored = std::make_shared<QMSourceStoredDataViewController>(profile_, sources_[static_cast<std::size_t>(p.row)]);
  if (auto* nav = navigationController()) nav->pushViewController(stored, true);
}

// ---- an app's access

QMAuthorizationSettingsViewController::QMAuthorizationSettingsViewController(std::shared_ptr<QMScreenServices> profile, std::string app)
    : ui::UITableViewController(ui::UITableViewStyle::Grouped), profile_(std::move(profile)), app_(std::move(app)) {
  setTitle(platform::health::SMSourceDisplayName(app_));
}

std::shared_ptr<QMAuthorizationSettingsViewController> QMAuthorizationSettingsViewController::current() { return gAccess.lock(); }

void QMAuthorizationSettingsViewController::viewDidLoad() {
  ui::UITableViewController::viewDidLoad();
  gAccess = std::static_pointer_cast<QMAuthorizationSettingsViewController>(shared_from_this());
  reloadAuthorizationSettings();
}

// Asks for the records of each type and keeps just those of this app. The answers are collected
// apart from the members, so the table goes on showing the former state until the last one is in.
void QMAuthorizationSettingsViewController::reloadAuthorizationSettings() {
  std::weak_ptr<bool> alive = alive_;
  const auto types = allSampleTypes();
  auto found = std::make_shared<std::map<std::string, std::int64_t>>();
  auto remaining = std::make_shared<std::size_t>(types.size());
  auto failed = std::make_shared<std::optional<platform::Error>>();
  for (const std::string& type : types) {
    profile_->healthStore()->allAuthorizationRecordsForType(
        type, [this, alive, type, found, remaining, failed](std::map<std::string, std::int64_t> records, std::optional<platform::Error> e) {
          Queue::main()->async([this, alive, type, found, remaining, failed, records, e] {
            if (!alive.lock()) return;
            if (e) *failed = e;
            auto it = records.find(app_);
            // A type without a record for this app is left out, so the screen lists only the types
            // the store holds a status for.
            if (it != records.end()) (*found)[type] = it->second;
            if (--*remaining > 0) return;
            // A single failed type leaves the whole screen as it was, since a missing row could be
            // mistaken for a missing record.
            if (*failed) {
              sourcesLog().error("The access of %{public}@ could not be read: %{public}@", app_, (*failed)->description());
              return;
            }
            statuses_ = *found;
            types_.clear();
            for (const auto& [t, s] : statuses_) types_.push_back(t);
            // Sorted by the name shown, not by the type. Both switch sections read this one
            // vector, so a row number means the same type in each.
            std::stable_sort(types_.begin(), types_.end(), [this](const std::string& a, const std::string& b) {
              return QMLocalizedCaseInsensitiveCompare(typeName(a), typeName(b)) < 0;
            });
            loaded_ = true;
            if (isViewLoaded()) tableView().reloadData();
          });
        });
  }
}

// A type unknown to the display types gets its general localized name. For a correlation the
// suffix depends on the order of the members: the first is named systolic and any other diastolic.
std::string QMAuthorizationSettingsViewController::typeName(const std::string& type) const {
  auto display = SMDisplayTypeController::shared().displayTypeForSampleType(type);
  if (!display) return platform::healthui::SMLocalizedNameForSampleType(type);
  if (display->memberSampleTypes.empty()) return display->displayName;
  // A correlation's halves are written one by one.
  return type == display->memberSampleTypes.front() ? display->displayName + " (Systolic)" : display->displayName + " (Diastolic)";
}

// Changes one half of a status and keeps the other. From read-only, turning the write switch on
// gives share and read; turning it off again gives read-only. A type without a status is ignored.
void QMAuthorizationSettingsViewController::setSwitch(const std::string& type, bool share, bool on) {
  auto it = statuses_.find(type);
  if (it == statuses_.end()) return;
  const std::int64_t before = it->second;
  const bool shares = share ? on : QMAuthorizationStatusShares(before);
  const bool reads = share ? QMAuthorizationStatusReads(before) : on;
  const std::int64_t status = QMAuthorizationStatus(shares, reads);
  // Taken over before the store answers, so a tap on the type's other switch builds on the new
  // status instead of the old one.
  it->second = status;
  // Counts the saves still in flight; the matching decrement runs on the main queue, after a
  // failed save as well.
  ++pending_;
  std::weak_ptr<bool> alive = alive_;
  profile_->healthStore()->setAuthorizationStatuses({{type, status}}, app_, [this, alive, type, before](std::optional<platform::Error> e) {
    Queue::main()->async([this, alive, type, before, e] {
      if (!alive.lock()) return;
      --pending_;
      if (!e) return;
      sourcesLog().error("Error saving sharing state: %{public}@", e->description());
      // Not kept: the switch shows what the store holds.
      statuses_[type] = before;
      if (isViewLoaded()) tableView().reloadData();
    });
  });
  sourcesLog().log("%{public}@ now has status %lld for %{public}@", app_, static_cast<long long>(status), type);
}

std::vector<std::string> QMAuthorizationSettingsViewController::sectionLines() const {
  std::vector<std::string> share, read;
  for (const std::string& t : types_) {
    // types_ is filled from the keys of statuses_, so at() finds each of them.
    const std::int64_t s = statuses_.at(t);
    share.push_back(typeName(t) + (QMAuthorizationStatusShares(s) ? " on" : " off"));
    read.push_back(typeName(t) + (QMAuthorizationStatusReads(s) ? " on" : " off"));
  }
  return {"ALLOW TO WRITE: " + (share.empty() ? std::string("None") : joined(share)),
          "ALLOW TO READ: " + (read.empty() ? std::string("None") : joined(read))};
}

long QMAuthorizationSettingsViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long section) {
  if (section == 2) return 1;
  // The write and read sections have the same number of rows, or one placeholder row each while
  // there is no type to show.
  return types_.empty() ? 1 : static_cast<long>(types_.size());
}

std::shared_ptr<ui::UITableViewCell> QMAuthorizationSettingsViewController::tableViewCellForRowAtIndexPath(ui::UITableView&,
                                                                                                         ui::NSIndexPath p) {
  if (p.section == 2) {
    auto cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, "ViewDataCell");
    cell->textLabel()->setText("View All Data");
    cell->accessoryType = ui::UITableViewCellAccessoryType::DisclosureIndicator;
    cell->setAccessibilityIdentifier("view-all-data");
    return cell;
  }
  // loaded_ tells an app without any record from one whose records have not arrived.
  if (types_.empty()) return plainCell(loaded_ ? "None" : "Loading...", true);
  const std::string type = types_[static_cast<std::size_t>(p.row)];
  const bool share = p.section == 0;
  auto cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, "AuthorizationCell");
  cell->selectionStyle = ui::UITableViewCellSelectionStyle::None;
  cell->textLabel()->setText(typeName(type));
  auto toggle = std::make_shared<ui::UISwitch>();
  // One status feeds both sections: in section 0 its share half sets the switch, in section 1 its
  // read half.
  const std::int64_t status = statuses_[type];
  toggle->setOn(share ? QMAuthorizationStatusShares(status) : QMAuthorizationStatusReads(status));
  toggle->setAccessibilityIdentifier(std::string(share ? "share-" : "read-") + type);
  // The action keeps its own copy of the type and not the row number, so it still changes the
  // right type after the rows have been sorted anew.
  toggle->addTarget(this, [this, type, share](ui::UIControl& control) {
    setSwitch(type, share, static_cast<ui::UISwitch&>(control).isOn());
  }, ui::UIControlEventValueChanged);
  cell->accessoryView = toggle;
  return cell;
}

std::optional<std::string> QMAuthorizationSettingsViewController::tableViewTitleForHeaderInSection(ui::UITableView&, long section) {
  if (section == 0) return std::string("ALLOW TO WRITE DATA");
  if (section == 1) return std::string("ALLOW TO READ DATA");
  return std::nullopt;
}

void QMAuthorizationSettingsViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  table.deselectRowAtIndexPath(p, true);
  // The switch rows react through their switches; a tap on the row itself does nothing more than
  // deselect.
  if (p.section != 2) return;
  auto stored = std::make_shared<QMSourceStoredDataViewController>(profile_, app_);
  if (auto* nav = navigationController()) nav->pushViewController(stored, true);
}

// ---- what a source or device stored

QMStoredDataByCategoryViewController::QMStoredDataByCategoryViewController(std::shared_ptr<QMScreenServices> profile)
    : ui::UITableViewController(ui::UITableViewStyle::Grouped), profile_(std::move(profile)) {}

std::shared_ptr<QMStoredDataByCategoryViewController> QMStoredDataByCategoryViewController::current() { return gStored.lock(); }

void QMStoredDataByCategoryViewController::viewDidLoad() {
  ui::UITableViewController::viewDidLoad();
  // The name comes from a virtual method, which the base constructor could not call on the
  // subclass, so it is asked for once the object is complete.
  const std::string shown = QMPrintableText(storedDataDisplayName());
  setTitle(shown.empty() ? "Unknown Source" : shown);
  gStored = std::static_pointer_cast<QMStoredDataByCategoryViewController>(shared_from_this());
  reload();
}

// Used for the first load and again after a delete. The completion has to arrive on the main
// queue, and both fetches in this code see to that.
void QMStoredDataByCategoryViewController::reload() {
  std::weak_ptr<bool> alive = alive_;
  fetchStoredTypes([this, alive](std::optional<std::map<std::string, std::int64_t>> types, std::optional<platform::Error> e) {
    if (!alive.lock()) return;
    // Cleared on success and failure alike: deleteAllStoredData leaves the flag set until this
    // reload is back, and the delete row would otherwise stay blocked.
    deleting_ = false;
    // Samples read earlier stay on screen after a failure. The table is still redrawn, so the
    // delete row loses its "Deleting..." text.
    if (!types) {
      sourcesLog().error("The stored data of %{public}@ could not be read: %{public}@", storedDataDisplayName(),
                         e ? e->description() : std::string());
      if (isViewLoaded()) tableView().reloadData();
      return;
    }
    samplesByType_ = std::move(*types);
    categories_ = categoriesForTypes(samplesByType_);
    queryReturned_ = true;
    if (isViewLoaded()) tableView().reloadData();
  });
}

// Sorts the stored types into the app's display categories, in the categories' order, and leaves
// out the empty ones. A correlation's members share one row: 12 samples of each half show as 12,
// not 24.
std::vector<QMStoredDataByCategoryViewController::Category> QMStoredDataByCategoryViewController::categoriesForTypes(
    const std::map<std::string, std::int64_t>& samplesByType) {
  std::vector<Category> out;
  std::set<std::string> placed;
  for (const auto& category : platform::healthui::SMDisplayCategoryController::shared().allDisplayCategories()) {
    Category entry{category.displayName, {}};
    for (const auto& t : SMDisplayTypeController::shared().displayTypesForCategoryIdentifier(category.categoryID)) {
      std::int64_t count = 0;
      bool any = false;
      // For a type without members the loop runs over its own sampleType, so both kinds take the
      // same path.
      for (const std::string& type : t.memberSampleTypes.empty() ? std::vector<std::string>{t.sampleType} : t.memberSampleTypes) {
        auto it = samplesByType.find(type);
        if (it == samplesByType.end()) continue;
        // Kept apart from the count, because a correlation whose second half alone has samples
        // must still get a row, with a count of 0.
        any = true;
        placed.insert(type);
        // A correlation counts its readings once, by its first half.
        if (type == (t.memberSampleTypes.empty() ? t.sampleType : t.memberSampleTypes.front())) count += it->second;
      }
      if (any) entry.rows.emplace_back(t.displayName, count);
    }
    if (!entry.rows.empty()) out.push_back(std::move(entry));
  }
  // Collects what no category claimed. A delete covers these types as well, so they have to be
  // visible before the user confirms it.
  Category other{"Other Data", {}};
  for (const auto& [type, count] : samplesByType)
    if (!placed.count(type)) other.rows.emplace_back(platform::healthui::SMLocalizedNameForSampleType(type), count);
  if (!other.rows.empty()) out.push_back(std::move(other));
  return out;
}

std::vector<std::string> QMStoredDataByCategoryViewController::sectionLines() const {
  std::vector<std::string> out;
  for (const auto& c : categories_) {
    std::vector<std::string> rows;
    for (const auto& [name, count] : c.rows) rows.push_back(name + " (" + std::to_string(count) + ")");
    out.push_back(c.name + ": " + joined(rows));
  }
  // Both cases have no category to print; queryReturned_ tells a finished, empty answer from one
  // still awaited.
  if (out.empty()) out.push_back(queryReturned_ ? "No Data Found" : "loading");
  return out;
}

long QMStoredDataByCategoryViewController::categorySections() const {
  if (!queryReturned_) return 1;
  // The last section is the delete row. Three categories give 4 sections; none gives 2, one for
  // "No Data Found" and one for the delete row.
  return static_cast<long>(std::max<std::size_t>(categories_.size(), 1)) + 1;
}

long QMStoredDataByCategoryViewController::numberOfSectionsInTableView(ui::UITableView&) {
  return leadingSections() + categorySections();
}

long QMStoredDataByCategoryViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long section) {
  section -= leadingSections();
  // One row each for a leading section, the loading or "No Data Found" placeholder and the delete
  // section. Only the sections in between have a category to count.
  if (section < 0 || !queryReturned_ || section >= static_cast<long>(categories_.size())) return 1;
  return static_cast<long>(categories_[static_cast<std::size_t>(section)].rows.size());
}

std::shared_ptr<ui::UITableViewCell> QMStoredDataByCategoryViewController::tableViewCellForRowAtIndexPath(ui::UITableView&,
                                                                                                        ui::NSIndexPath p) {
  if (p.section < leadingSections()) return leadingCell(p);
  // The index path is a copy, so shifting it to count from the first category changes nothing for
  // the caller.
  p.section -= leadingSections();
  if (!queryReturned_) return plainCell("Loading...", true);
  const long categories = static_cast<long>(categories_.size());
  if (p.section < categories) {
    const auto& [name, count] = categories_[static_cast<std::size_t>(p.section)].rows[static_cast<std::size_t>(p.row)];
    auto cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Value1, "QMStoredDataByCategoryTableViewCell");
    cell->textLabel()->setText(name);
    cell->detailTextLabel()->setText(std::to_string(count) + (count == 1 ? " sample" : " samples"));
    cell->selectionStyle = ui::UITableViewCellSelectionStyle::None;
    return cell;
  }
  // With no category the count is 2, so section 1 is the delete row and section 0 falls through to
  // "No Data Found".
  if (p.section == categorySections() - 1) {
    auto cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, "QMStoredDataByCategoryTableViewDeleteAllCell");
    cell->textLabel()->setText(deleting_ ? "Deleting..." : "Delete All Data from " + title());
    cell->textLabel()->setTextColor(ui::UIColor::systemRedColor());
    cell->textLabel()->setNumberOfLines(0);
    cell->setAccessibilityIdentifier("delete-all-data");
    return cell;
  }
  return plainCell("No Data Found", true);
}

std::optional<std::string> QMStoredDataByCategoryViewController::tableViewTitleForHeaderInSection(ui::UITableView&, long section) {
  section -= leadingSections();
  if (section < 0) return std::nullopt;
  if (!queryReturned_) return std::string(" ");
  if (section < static_cast<long>(categories_.size())) return categories_[static_cast<std::size_t>(section)].name;
  return std::nullopt;
}

void QMStoredDataByCategoryViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  table.deselectRowAtIndexPath(p, true);
  if (p.section < leadingSections()) return selectLeadingRow(p);
  // While a delete is running a second tap opens no sheet. Before the first answer there is no
  // delete row, and the loading row must not be taken for it.
  if (queryReturned_ && p.section - leadingSections() == categorySections() - 1 && !deleting_) presentDeleteConfirmation();
}

void QMStoredDataByCategoryViewController::presentDeleteConfirmation() {
  auto sheet = ui::UIAlertController::alertControllerWithTitle("Permanently delete all data from " + title() + "?",
                                                               std::nullopt, ui::UIAlertControllerStyle::ActionSheet);
  // The sheet may outlast the screen, so its action holds the screen weakly and does nothing once
  // it is gone.
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  sheet->addAction(ui::UIAlertAction::actionWithTitle("Delete", ui::UIAlertActionStyle::Destructive, [weak](ui::UIAlertAction&) {
    if (auto self = std::static_pointer_cast<QMStoredDataByCategoryViewController>(weak.lock())) self->deleteAllStoredData();
  }));
  sheet->addAction(ui::UIAlertAction::actionWithTitle("Cancel", ui::UIAlertActionStyle::Cancel));
  presentViewController(sheet, true);
}

// Deletes the types found by the last read, narrowed by the subclass's predicate to its own source
// or device. A type first stored after that read is not part of this delete and appears with the
// reload that follows.
void QMStoredDataByCategoryViewController::deleteAllStoredData() {
  std::vector<std::string> types;
  for (const auto& [type, count] : samplesByType_) types.push_back(type);
  // Leaves before deleting_ is set, as no callback would come to clear it.
  if (types.empty()) return;
  deleting_ = true;
  deleteError_.reset();
  if (isViewLoaded()) tableView().reloadData();
  std::weak_ptr<bool> alive = alive_;
  // Copied now, so the log in the callback names what was deleted without asking the screen again.
  const std::string name = storedDataDisplayName();
  // Samples only: a source stays known, so a paired device goes on writing to it.
  profile_->healthStore()->deleteSamplesOfTypes(types, storedDataPredicate(), [this, alive, name](std::int64_t deleted, std::optional<platform::Error> e) {
    Queue::main()->async([this, alive, name, deleted, e] {
      if (!alive.lock()) return;
      // Still deleting until the list shows what the store holds now.
      if (e) {
        deleteError_ = e->localizedDescription();
        sourcesLog().error("The data of %{public}@ was not deleted: %{public}@", name, e->description());
        auto alert = ui::UIAlertController::alertControllerWithTitle("The data could not be deleted", *deleteError_,
                                                                     ui::UIAlertControllerStyle::Alert);
        alert->addAction(ui::UIAlertAction::actionWithTitle("OK", ui::UIAlertActionStyle::Cancel));
        presentViewController(alert, true);
      } else {
        sourcesLog().log("Deleted %lld samples of %{public}@", static_cast<long long>(deleted), name);
      }
      // Runs after a failure too: the rows then show what the store really holds, and the answer
      // clears deleting_.
      reload();
    });
  });
}

// ---- a source's

QMSourceStoredDataViewController::QMSourceStoredDataViewController(std::shared_ptr<QMScreenServices> profile, std::string source)
    : QMStoredDataByCategoryViewController(std::move(profile)), source_(std::move(source)) {
  // Set at once so that the title is there before the view loads; viewDidLoad works out the same
  // text again.
  const std::string shown = QMPrintableText(platform::health::SMSourceDisplayName(source_));
  setTitle(shown.empty() ? "Unknown Source" : shown);
}

std::shared_ptr<QMSourceStoredDataViewController> QMSourceStoredDataViewController::current() {
  // Null when the stored-data screen loaded last is a device's, as that is not a source screen.
  return std::dynamic_pointer_cast<QMSourceStoredDataViewController>(gStored.lock());
}

std::string QMSourceStoredDataViewController::storedDataDisplayName() const { return platform::health::SMSourceDisplayName(source_); }

platform::health::SMPredicate QMSourceStoredDataViewController::storedDataPredicate() const {
  platform::health::SMPredicate fromSource;
  fromSource.source = source_;
  return fromSource;
}

void QMSourceStoredDataViewController::fetchStoredTypes(StoredTypes completion) {
  // Takes copies of the source and the completion and not the screen, so the answer may come after
  // the screen is gone; the completion checks for that itself.
  profile_->healthStore()->sampleSources([source = source_, completion](std::vector<platform::health::SMHealthStore::SMSourceRecord> records,
                                                                        std::optional<platform::Error> e) {
    Queue::main()->async([source, completion, records, e] {
      if (e) return completion(std::nullopt, e);
      std::map<std::string, std::int64_t> types;
      // The records are merged first, because one source may have several. If the source no longer
      // appears, the map stays empty and the screen shows "No Data Found" instead of an error.
      for (const auto& s : QMStoredSourcesFromRecords(records))
        if (s.source == source) types = s.samplesByType;
      completion(std::move(types), std::nullopt);
    });
  });
}

std::optional<std::string> QMLocalDeviceStoredDataViewController::tableViewTitleForHeaderInSection(ui::UITableView& table, long section) {
  if (section == 0) return std::nullopt;
  return QMSourceStoredDataViewController::tableViewTitleForHeaderInSection(table, section);
}

std::shared_ptr<ui::UITableViewCell> QMLocalDeviceStoredDataViewController::leadingCell(ui::NSIndexPath) {
  auto cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, "QMLocalDeviceStoredDataViewControllerCellIdentifier");
  cell->textLabel()->setText("Privacy Settings");
  // Drawn in the tint colour because a tap acts at once and pushes no further screen.
  cell->textLabel()->setTextColor(view()->tintColor());
  cell->textLabel()->setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body));
  cell->setAccessibilityIdentifier("privacy-settings");
  return cell;
}

void QMLocalDeviceStoredDataViewController::selectLeadingRow(ui::NSIndexPath) {
  ui::UIApplication::sharedApplication().openSensitiveURL("prefs:root=Privacy");
}

// ---- a device's

QMDeviceStoredDataViewController::QMDeviceStoredDataViewController(std::shared_ptr<QMScreenServices> profile, platform::health::SMDevice device,
                                                                   std::optional<std::string> displayName)
    : QMStoredDataByCategoryViewController(std::move(profile)), device_(std::move(device)), displayName_(std::move(displayName)) {
  // In a constructor the virtual call resolves to this class's version, which reads members that
  // are already initialised.
  const std::string shown = QMPrintableText(storedDataDisplayName());
  setTitle(shown.empty() ? "Unknown Source" : shown);
}

// The display name is for showing only; the predicate and the fetch go by the device itself.
std::string QMDeviceStoredDataViewController::storedDataDisplayName() const { return displayName_.value_or(device_.name); }

// Describes the device by its own name together with the local identifier kept in the samples'
// metadata, so the identifier is given along with a name that another device may share.
platform::health::SMPredicate QMDeviceStoredDataViewController::storedDataPredicate() const {
  platform::health::SMPredicate fromDevice;
  fromDevice.device = device_.name;
  fromDevice.metadataKey = platform::health::kSMMetadataKeyDeviceLocalIdentifier;
  fromDevice.metadataValue = device_.localIdentifier;
  return fromDevice;
}

void QMDeviceStoredDataViewController::fetchStoredTypes(StoredTypes completion) {
  profile_->healthStore()->sampleDevices([device = device_, completion](std::vector<platform::health::SMHealthStore::SMDeviceRecord> records,
                                                                        std::optional<platform::Error> e) {
    Queue::main()->async([device, completion, records, e] {
      if (e) return completion(std::nullopt, e);
      // The same device may have written through more than one source.
      std::map<std::string, std::int64_t> types;
      // Sums over the records of the same device: 4 samples written through one source and 6 of
      // the same type through another show as 10. No matching record gives an empty map and no
      // error.
      for (const auto& r : records)
        if (r.device == device)
          for (const auto& [type, count] : r.samplesByType) types[type] += count;
      completion(std::move(types), std::nullopt);
    });
  });
}

// ---- a message about a source

QMSourceMessageViewController::QMSourceMessageViewController(long style) : style_(style) {
  // The label is made here and not in viewDidLoad, so a text size change that arrives before the
  // view loads already has a label to work on.
  messageLabel_ = std::make_shared<ui::UILabel>();
  messageLabel_->setTextColor(ui::UIColor::colorWithWhite(0.5, 0.6));
  messageLabel_->setNumberOfLines(0);
  messageLabel_->setTextAlignment(ui::NSTextAlignment::Center);
  updateFont();
}

std::string QMSourceMessageViewController::messageForStyle(long style) {
  switch (style) {
    case 1: return "This app is no longer installed.";
    case 2: return "Your wrist device is paired and sends its health data to this phone.";
    case 3: return "Your wrist device is not paired. The data it stored stays on this phone.";
    case 4: return "This phone records health data of its own.";
    // An unknown style gives an empty label rather than a failure.
    default: return "";
  }
}

void QMSourceMessageViewController::updateFont() {
  // The message grows with the user's text size, from 24 points.
  messageLabel_->setFont(ui::UIFont::systemFontOfSize(ui::UIFontMetrics(ui::UIFontTextStyle::Body).scaledValueForValue(24)));
}

void QMSourceMessageViewController::viewDidLoad() {
  ui::UIViewController::viewDidLoad();
  view()->setBackgroundColor(ui::UIColor::colorWithWhite(0.9, 1.0));
  view()->addSubview(messageLabel_);
  messageLabel_->setText(messageForStyle(style_));
  messageLabel_->setAccessibilityIdentifier("source-message");
}

void QMSourceMessageViewController::viewDidLayoutSubviews() {
  ui::UIViewController::viewDidLayoutSubviews();
  // Centred, 60 points narrower than the screen, its top at 0.6 of the way to the middle.
  const ui::CGRect bounds = view()->bounds();
  // On a 320 by 480 screen the width is 260, the left edge 30 and the top 0.6 * 480 / 2 = 144. The
  // limit at 0 covers bounds narrower than 60 points.
  const double width = std::max(0.0, bounds.size.width - 60);
  // The label wraps without a limit on its lines, so its height has to be measured for this width
  // each time the layout runs.
  const ui::CGSize fits = messageLabel_->sizeThatFits({width, bounds.size.height});
  messageLabel_->setFrame({{bounds.origin.x + (bounds.size.width - width) / 2, bounds.origin.y + 0.6 * bounds.size.height / 2},
                           {width, fits.height}});
}

void QMSourceMessageViewController::traitCollectionDidChange(const ui::UITraitCollection& previous) {
  ui::UIViewController::traitCollectionDidChange(previous);
  // Other trait changes leave the font alone. A new text size changes the label's height as well,
  // hence the fresh layout pass after the font.
  if (previous.preferredContentSizeCategory == traitCollection().preferredContentSizeCategory) return;
  updateFont();
  view()->setNeedsLayout();
}

}  // namespace viduva
