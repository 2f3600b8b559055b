/*
 * Builds the manual pairing flow from the outside in: init asks a factory hook for the root list
 * page, and that page asks its own hook for a header. While the page is showing, a main-queue
 * timer polls updateDiscoveredDevices, which grows displayedDevices_; rows, their titles and
 * selection all read that vector. Choosing a row pushes the page that the selection hook returns.
 * Cancelling travels the other way, from the bar button through the page to the flow and on to its
 * delegate. Hooks are called after construction because a constructor would reach the base
 * versions.
 */
#include "apps/Vazuda/pairing/TRVManualPairingFlowViewController.h"

#include <cmath>
#include <set>

#include "apps/Vazuda/pairing/TRVPasskeyEntryViewController.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/registry/RegistryNames.h"
#include "platform/settings/companion/BPSStyle.h"
#include "platform/ui/Application.h"

namespace vazuda {

using namespace platform::ui;
namespace reg = platform::registry;
namespace ps = platform::settings;

namespace {

constexpr const char* kCellID = "SecurePairingCellID";
// Used for both timing arguments of the refresh timer, so a newly found device can take about this
// long to show up in the list.
constexpr double kRefreshSeconds = 1.5;
// Side margin in points, taken off both edges: a header 320 wide leaves 284 for the instructions.
constexpr double kSide = 18;

// The logged names do not always match the C++ hooks: makeHeader reports headerClass and
// makePairingController reports pairingControllerClass, so search for the logged text when tracing
// a message.
void overridden(const char* method) { mgb_vazuda_log().log("%s should be overridden by subclasses", std::string(method)); }

// Rounds up to a whole pixel so that the result is never smaller than the measured content. At
// scale 2, 10.1 becomes 20.2 pixels, then 21, which is 10.5 points.
double roundToPixels(double value) {
  const double scale = UIScreen::mainScreen().scale();
  return std::ceil(value * scale) / scale;
}

// Gives an empty string for a null device, a missing property or a value that is not a string.
// Discovery and the list both take empty to mean that the device cannot be listed.
std::string advertisedName(const ZRDevice& device) {
  if (!device) return {};
  auto name = device->property(reg::ZRDevicePropertyAdvertisedName);
  return name.hasValue() && name.value()->isString() ? name.value()->stringValue() : std::string();
}

}  // namespace

// ---- Header ----------------------------------------------------------------------------

TRVManualPairingHeader::TRVManualPairingHeader(CGRect frame) : UIView(frame) {
  headerLabel_ = std::make_shared<UILabel>(CGRect{});
  headerLabel_->setBackgroundColor(UIColor::clearColor());
  headerLabel_->setTextColor(UIColor::whiteColor());
  headerLabel_->setNumberOfLines(0);
  devices_ = std::make_shared<UILabel>(CGRect{});
  devices_->setBackgroundColor(UIColor::clearColor());
  devices_->setTextColor(ps::BPSDetailTextColor());
  devices_->setFont(ps::BPSFontWithSize(13));
  devices_->setNumberOfLines(0);
  addSubview(headerLabel_);
  addSubview(devices_);
}

// Kept out of the constructor because both hooks are virtual: called from there, they would run
// the base versions and leave the labels empty.
void TRVManualPairingHeader::setUp() {
  headerLabel_->setText(pairingInstructionAttributedString());
  devices_->setText(deviceListTitleName());
}

std::string TRVManualPairingHeader::pairingInstructionAttributedString() const {
  overridden("-[TRVManualPairingHeader pairingInstructionAttributedString]");
  return {};
}

std::string TRVManualPairingHeader::deviceListTitleName() const {
  overridden("-[TRVManualPairingHeader deviceListTitleName]");
  return {};
}

// Stacks the two labels from the top. With a width of 320 and instructions 48 high, the title
// starts at 20 + 48 + 30 = 98. In a right-to-left layout the title sits against the right margin,
// so one 60 wide starts at 320 - 60 - 18 = 242.
void TRVManualPairingHeader::layoutSubviews() {
  UIView::layoutSubviews();
  const double width = bounds().width();
  const CGSize instructions = headerLabel_->sizeThatFits({width - 2 * kSide, 0});
  headerLabel_->setFrame({kSide, 20, width - 2 * kSide, instructions.height});
  const CGSize title = devices_->sizeThatFits({0, 0});
  const bool rightToLeft = effectiveUserInterfaceLayoutDirection() == UIUserInterfaceLayoutDirection::RightToLeft;
  devices_->setFrame({rightToLeft ? width - title.width - kSide : kSide, headerLabel_->frame().maxY() + 30, title.width,
                      title.height});
}

// Must add up the same gaps as layoutSubviews: 20 above the instructions and 30 between the
// labels, plus 5 below the title. Changing a gap in one place only would clip the title or leave a
// hole above the first row.
CGSize TRVManualPairingHeader::sizeThatFits(CGSize size) const {
  const double inner = size.width - 2 * kSide;
  const double instructions = headerLabel_->sizeThatFits({inner, 0}).height;
  const double title = devices_->sizeThatFits({inner, 0}).height;
  return {size.width, roundToPixels(instructions + 20 + title + 30 + 5)};
}

// ---- List page -------------------------------------------------------------------------

TRVManualPairingViewController::TRVManualPairingViewController() : UITableViewController(UITableViewStyle::Grouped) {}

TRVManualPairingViewController::~TRVManualPairingViewController() {
  // Covers a page destroyed while its timer still runs. stopRefreshing is not used here because
  // its endDiscovery call would reach the base hook, which only logs.
  if (tableUpdateTimer_) tableUpdateTimer_->cancel();
  // Discovery ends with the page at the latest. (A subclass's override is gone by now, so
  // the subclasses end their own discovery in their destructors when they need to.)
}

// Needs the page to be owned by a shared_ptr already, since weak_from_this yields an empty pointer
// otherwise and the Cancel button would do nothing.
void TRVManualPairingViewController::initWithStyle() {
  headerView_ = makeHeader();
  if (headerView_) headerView_->setUp();
  // The page holds the button through its navigation item, so a strong capture would form a cycle
  // and keep the page alive.
  std::weak_ptr<UIViewController> weak = weak_from_this();
  navigationItem().setRightBarButtonItem(std::make_shared<UIBarButtonItem>(
      TRVLocalizedString("CANCEL"), UIBarButtonItemStyle::Plain, [weak](UIBarButtonItem&) {
        if (auto self = std::dynamic_pointer_cast<TRVManualPairingViewController>(weak.lock())) self->controllerCancelled();
      }));
}

void TRVManualPairingViewController::viewDidLoad() {
  UITableViewController::viewDidLoad();
  // Has to happen before the first cell is requested, because cells are dequeued by this
  // identifier.
  tableView().registerClass<UITableViewCell>(kCellID);
  tableView().setAccessibilityIdentifier("securePairing.list");
  // The list lies over the flow's dark background; its separators and tint are the host's.
  view()->setBackgroundColor(UIColor::clearColor());
  tableView().setBackgroundColor(UIColor::clearColor());
  tableView().separatorColor = ps::BPSSeparatorColor();
  view()->setTintColor(ps::BPSSetupTintColor());
}

std::shared_ptr<TRVManualPairingHeader> TRVManualPairingViewController::makeHeader() {
  overridden("-[TRVManualPairingViewController headerClass]");
  return nullptr;
}

// Answering false also keeps the timer from reloading the table.
bool TRVManualPairingViewController::updateDiscoveredDevices() {
  overridden("-[TRVManualPairingViewController updateDiscoveredDevices]");
  return false;
}

void TRVManualPairingViewController::beginDiscovery() { overridden("-[TRVManualPairingViewController beginDiscovery]"); }
void TRVManualPairingViewController::endDiscovery() { overridden("-[TRVManualPairingViewController endDiscovery]"); }

std::string TRVManualPairingViewController::cellNameForRow(long) {
  overridden("-[TRVManualPairingViewController cellNameForRow:]");
  return {};
}

std::shared_ptr<UIViewController> TRVManualPairingViewController::didSelectRowAtIndexPath(NSIndexPath) {
  overridden("-[TRVManualPairingViewController didSelectRowAtIndexPath:]");
  return nullptr;
}

void TRVManualPairingViewController::controllerCancelled() {
  // The cast gives null when the page has no navigation controller or sits in another kind of one;
  // cancelling then has no effect.
  if (auto* flow = dynamic_cast<TRVManualPairingFlowViewController*>(navigationController())) flow->controllerCancelled();
}

// displayedDevices_ is not cleared here, so a page that comes back on screen shows its earlier
// finds at once and adds to them from the next timer tick.
void TRVManualPairingViewController::viewWillAppear(bool animated) {
  UITableViewController::viewWillAppear(animated);
  beginDiscovery();
  if (tableUpdateTimer_) return;
  tableUpdateTimer_ = platform::dispatch::TimerSource::create(platform::dispatch::Queue::main());
  std::weak_ptr<UIViewController> weak = weak_from_this();
  tableUpdateTimer_->setEventHandler([weak] {
    if (auto self = std::dynamic_pointer_cast<TRVManualPairingViewController>(weak.lock())) self->_reloadDataForUI();
  });
  tableUpdateTimer_->scheduleRepeating(kRefreshSeconds, kRefreshSeconds);
  tableUpdateTimer_->start();
}

void TRVManualPairingViewController::viewWillDisappear(bool animated) {
  UITableViewController::viewWillDisappear(animated);
  stopRefreshing();
}

// The timer doubles as the mark that discovery is running. A second call finds it reset and
// returns, so endDiscovery is not called twice for one timer.
void TRVManualPairingViewController::stopRefreshing() {
  if (!tableUpdateTimer_) return;
  tableUpdateTimer_->cancel();
  tableUpdateTimer_.reset();
  endDiscovery();
}

void TRVManualPairingViewController::_reloadDataForUI() {
  // Reloading only on a change avoids rebuilding the rows, and disturbing a touch in progress, on
  // every tick.
  if (updateDiscoveredDevices()) tableView().reloadData();
}

long TRVManualPairingViewController::tableViewNumberOfRowsInSection(UITableView&, long) {
  // One placeholder row while nothing is found.
  return displayedDevices_.empty() ? 1 : static_cast<long>(displayedDevices_.size());
}

std::shared_ptr<UITableViewCell> TRVManualPairingViewController::tableViewCellForRowAtIndexPath(UITableView& table,
                                                                                               NSIndexPath path) {
  auto cell = table.dequeueReusableCellWithIdentifier(kCellID, path);
  // Uses the same emptiness test as the row count, so the placeholder row never looks up a device.
  const bool listed = !displayedDevices_.empty();
  cell->textLabel()->setText(listed ? cellNameForRow(path.row) : std::string());
  cell->textLabel()->setTextColor(ps::BPSTextColor());
  // Both cases are set explicitly because a reused cell keeps its earlier look: without None, a
  // placeholder could inherit the arrow of a device row.
  cell->accessoryType = listed ? UITableViewCellAccessoryType::DisclosureIndicator : UITableViewCellAccessoryType::None;
  cell->setBackgroundColor(ps::BPSForegroundColor());
  auto highlight = std::make_shared<UIView>(CGRect{});
  highlight->setBackgroundColor(ps::BPSCellHightlightColor());
  cell->setSelectedBackgroundView(highlight);
  return cell;
}

std::shared_ptr<UIView> TRVManualPairingViewController::tableViewViewForHeaderInSection(UITableView&, long) {
  return headerView_;
}

// Measures the header for the current view width and gives it that frame, so its layout and the
// height reported to the table come from the same numbers. Without a header the section gets no
// height.
std::optional<double> TRVManualPairingViewController::tableViewHeightForHeaderInSection(UITableView&, long) {
  if (!headerView_) return 0.0;
  const CGSize size = headerView_->sizeThatFits({view()->bounds().width(), 0});
  headerView_->setFrame({{0, 0}, size});
  return size.height;
}

void TRVManualPairingViewController::tableViewDidSelectRowAtIndexPath(UITableView& table, NSIndexPath path) {
  table.deselectRowAtIndexPath(path, true);
  // The placeholder row can still be tapped; it is only deselected, and the selection hook is not
  // asked.
  if (displayedDevices_.empty()) return;
  auto next = didSelectRowAtIndexPath(path);
  if (next && navigationController()) navigationController()->pushViewController(next, true);
}

// ---- Flow ------------------------------------------------------------------------------

void TRVManualPairingFlowViewController::init() {
  // The factory hook is virtual, so init has to be called on the finished object. If the hook
  // returns null, the flow gets its styling but no page.
  root_ = makePairingController();
  if (root_) {
    // Runs before the page is installed, so its header and Cancel button exist by the time it can
    // be shown.
    root_->initWithStyle();
    setViewControllers({root_}, false);
  }
  // A clear bar without a hairline in the set-up's tint, over the host's dark background.
  UINavigationBar& bar = navigationBar();
  bar.barStyle = UIBarStyle::Black;
  bar.shadowHidden = true;
  bar.setBackgroundImage(TRVClearPixelImage(), UIBarMetrics::Default);
  bar.setTintColor(ps::BPSSetupTintColor());
  view()->setBackgroundColor(ps::BPSBackgroundColor());
}

std::shared_ptr<TRVManualPairingViewController> TRVManualPairingFlowViewController::makePairingController() {
  overridden("-[TRVManualPairingFlowViewController pairingControllerClass]");
  return nullptr;
}

void TRVManualPairingFlowViewController::controllerCancelled() {
  // The flow holds its delegate weakly; if the delegate is gone, the cancellation is dropped.
  if (auto delegate = pairingDelegate()) delegate->didCancelManualPairing();
}

// ---- Secure pairing --------------------------------------------------------------------

void ZRDeviceDiscoveryController::begin() {
  services_.registry()->beginDiscovery();
}

void ZRDeviceDiscoveryController::end() { services_.registry()->endDiscovery(); }

// Refreshes the registry first so the filter sees current pairing states. The result is a new
// vector each time, and devices that were paired or became active since the last call drop out of
// it.
std::vector<ZRDevice> ZRDeviceDiscoveryController::devices() const {
  auto registry = services_.registry();
  registry->refresh();
  std::vector<ZRDevice> found;
  for (auto& device : registry->getAllDevices()) {
    if (!device->isPaired() && !device->isActive() && !advertisedName(device).empty()) found.push_back(device);
  }
  return found;
}

std::string TRVSecurePairingHeader::pairingInstructionAttributedString() const {
  return TRVLocalizedString("SECURE_PAIR_INSTRUCTIONS");
}

std::string TRVSecurePairingHeader::deviceListTitleName() const { return TRVLocalizedString("DEVICES"); }

std::shared_ptr<TRVManualPairingHeader> TRVSecurePairingViewController::makeHeader() {
  // The font and alignment set below apply to the instructions alone; the device list title keeps
  // the look from the base constructor.
  auto header = std::make_shared<TRVSecurePairingHeader>(CGRect{});
  header->headerLabel()->setFont(UIFont::systemFontOfSize(20));
  header->headerLabel()->setTextAlignment(NSTextAlignment::Center);
  return header;
}

// updateDiscoveredDevices gets its devices through this virtual call, so a subclass can supply
// another source and keep the merging.
std::vector<ZRDevice> TRVSecurePairingViewController::discoveredDevices() const {
  return discovery_.devices();
}

// Merges by advertised name. With A listed and A, B, B discovered, the first B is inserted into
// the set and appended, while A and the second B fail to insert and are skipped. The call returns
// true, and the next one with the same input returns false.
bool TRVSecurePairingViewController::updateDiscoveredDevices() {
  const auto fresh = discoveredDevices();
  std::set<std::string> known;
  for (const auto& device : displayedDevices_) {
    if (auto name = advertisedName(device); !name.empty()) known.insert(name);
  }
  // The second number counts distinct names listed before this merge, not after it.
  mgb_vazuda_log().log("Discovered %d devices, %d listed", static_cast<std::int64_t>(fresh.size()),
                       static_cast<std::int64_t>(known.size()));
  bool changed = false;
  for (const auto& device : fresh) {
    const std::string name = advertisedName(device);
    if (name.empty() || !known.insert(name).second) continue;
    displayedDevices_.push_back(device);
    changed = true;
  }
  return changed;
}

void TRVSecurePairingViewController::beginDiscovery() {
  mgb_vazuda_log().log("Begin discovery");
  discovery_.begin();
}

void TRVSecurePairingViewController::endDiscovery() {
  mgb_vazuda_log().log("End discovery");
  discovery_.end();
}

// Shows the name parsed from the advertised payload, or the raw advertised string when parsing
// gives nothing. A row outside the list yields an empty title instead of reading past the vector.
std::string TRVSecurePairingViewController::cellNameForRow(long row) {
  if (row < 0 || row >= static_cast<long>(displayedDevices_.size())) return {};
  const std::string name = advertisedName(displayedDevices_[static_cast<std::size_t>(row)]);
  auto info = MGBAdvertisingInfoFromPayload(name);
  return TRVWatchFormat("KIVRA_%@_%@", {info ? info->name : name});
}

// The new page gets its own handle to the device and copies of the services, so it does not depend
// on this list. Creating it does not start pairing; that waits until its view loads.
std::shared_ptr<UIViewController> TRVSecurePairingViewController::didSelectRowAtIndexPath(NSIndexPath path) {
  if (path.row < 0 || path.row >= static_cast<long>(displayedDevices_.size())) return nullptr;
  return std::make_shared<TRVSecurePairingPasskeyEntryViewController>(displayedDevices_[static_cast<std::size_t>(path.row)],
                                                                      services_);
}

std::shared_ptr<TRVManualPairingViewController> TRVSecurePairingFlowViewController::makePairingController() {
  return std::make_shared<TRVSecurePairingViewController>(services_);
}

}  // namespace vazuda
