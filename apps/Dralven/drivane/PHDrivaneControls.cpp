#include "apps/Dralven/drivane/PHDrivaneControls.h"

#include "apps/Dralven/common/PHPreferences.h"
#include "apps/Dralven/common/PhoneBadge.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/telephony/CTCallCenter.h"
#include "platform/ui/Application.h"

namespace dralven {

namespace ui = platform::ui;

ui::UIColor PHDrivaneBackgroundColor() { return ui::UIColor::colorWithWhite(0.11); }
ui::UIColor PHDrivaneBarColor() { return ui::UIColor::colorWithWhite(0.07); }
ui::UIColor PHDrivaneFocusColor() { return ui::UIColor::colorWithRGBA(0.35, 0.78, 0.98); }
// Every text of a focused row, whatever its colour off the focus (a missed call's red, a
// time's grey), reads dark on the light focus colour.
ui::UIColor PHDrivaneFocusTextColor() { return PHDrivaneBarColor(); }

// ---- how the car is worked

bool PHDrivaneUtilities::hardwareMechanism(std::int64_t m, std::int64_t t) {
  return (m & (ui::kInteractionKnob | ui::kInteractionTouchpad)) != 0 && ((m & ui::kInteractionTouch) == 0 || t == 2);
}

bool PHDrivaneUtilities::touchOnlyMechanism(std::int64_t m, std::int64_t t) { return t != 2 && (m & 7) == 1; }

bool PHDrivaneUtilities::activeInterfaceMechanismIsHardware() {
  auto screen = ui::CarScreen::current();
  const bool hardware = screen && hardwareMechanism(screen->interactionModels(), screen->touchLevel());
  return hardware || platform::UserDefaults::shared().getAppBooleanValue(kBrennockForceHardwareInterface, "com.orvek.dralven");
}

bool PHDrivaneUtilities::activeInterfaceMechanismIsTouchOnly() {
  auto screen = ui::CarScreen::current();
  return screen && touchOnlyMechanism(screen->interactionModels(), screen->touchLevel());
}

bool PHDrivaneUtilities::shouldLimitKeypadAccess() {
  auto device = ui::CarDevice::current();
  if (!device || !device->limitedUI()) return false;
  for (const auto& e : device->limitedUIElements()) {
    if (e == ui::AVExternalDeviceLimitedUIElementSoftPhoneKeypad) return true;
  }
  return false;
}

// ---- the car's keys

std::optional<PHDrivaneButton> PHDrivaneButtonForUsage(std::int64_t page, std::int64_t usage) {
  if (page == 7) {
    if (usage == 0x2A) return PHDrivaneButton{kPHDrivaneHardwareControlButtonDelete, std::nullopt};
    return std::nullopt;
  }
  if (page != 11) return std::nullopt;
  switch (usage) {
    case 0x20: return PHDrivaneButton{kPHDrivaneHardwareControlButtonGreenTelephone, std::nullopt};
    case 0x21: return PHDrivaneButton{kPHDrivaneHardwareControlButtonWhiteTelephone, std::nullopt};
    case 0x26: return PHDrivaneButton{kPHDrivaneHardwareControlButtonRedTelephone, std::nullopt};
    case 0x2F: return PHDrivaneButton{kPHDrivaneHardwareControlButtonMute, std::nullopt};
    case 0xBA: return PHDrivaneButton{kPHDrivaneHardwareControlButtonKeypad, "*"};
    case 0xBB: return PHDrivaneButton{kPHDrivaneHardwareControlButtonKeypad, "#"};
    default: break;
  }
  if (usage >= 0xB0 && usage <= 0xB9)
    return PHDrivaneButton{kPHDrivaneHardwareControlButtonKeypad, std::string(1, static_cast<char>('0' + (usage - 0xB0)))};
  return std::nullopt;
}

PHDrivaneHardwareControlsBroadcaster::PHDrivaneHardwareControlsBroadcaster() {
  PHDefaultLog().log("PHDrivaneHardwareControlsBroadcaster starting to listen for hardware controls.");
  client_ = ui::HIDEventSystemClient::create();
  if (!client_) {
    PHDefaultLog().error("PHDrivaneHardwareControlsBroadcaster has no HID client: the car's keys stay silent");
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  client_->schedule({11, 7}, [this, alive](const ui::HIDKeyEvent& e) {
    if (!alive.expired()) handleEvent(e);
  });
}

PHDrivaneHardwareControlsBroadcaster::~PHDrivaneHardwareControlsBroadcaster() {
  PHDefaultLog().log("PHDrivaneHardwareControlsBroadcaster deallocating - stopping listening for hardware controls.");
  if (client_) client_->unschedule();
}

void PHDrivaneHardwareControlsBroadcaster::handleEvent(const ui::HIDKeyEvent& e) {
  if (e.usagePage != 11 && e.usagePage != 7) return;
  // Any key of these pages ends a pending long press.
  longPressPending_ = false;
  ++longPressGeneration_;
  if (e.down) {
    if (e.usage != 0x21) return;
    PHDefaultLog().log("PHDrivaneHardwareControlsBroadcaster scheduling a long press timer");
    longPressPending_ = true;
    const std::uint64_t generation = longPressGeneration_;
    std::weak_ptr<bool> alive = alive_;
    platform::dispatch::Queue::main()->after(0.5, [this, alive, generation] {
      if (alive.expired() || !longPressPending_ || generation != longPressGeneration_) return;
      longPressPending_ = false;
      post(PHDrivaneButton{kPHDrivaneHardwareControlButtonWhiteTelephoneLongPress, std::nullopt});
      ignore_ = kPHDrivaneHardwareControlButtonWhiteTelephone;
    });
    return;
  }
  auto button = PHDrivaneButtonForUsage(e.usagePage, e.usage);
  if (!button) return;
  if (ignore_ && *ignore_ == button->name) {
    ignore_.reset();
    PHDefaultLog().log("PHDrivaneHardwareControlsBroadcaster ignoring notification: %@", button->name);
    return;
  }
  post(*button);
}

void PHDrivaneHardwareControlsBroadcaster::post(const PHDrivaneButton& button) {
  platform::Dictionary info{{kPHDrivaneHardwareControlButtonNameKey, platform::Value(button.name)}};
  if (button.keypadValue) info.set(kPHDrivaneHardwareControlKeypadValueKey, platform::Value(*button.keypadValue));
  // The keypad's digits are what the user dials: kept out of the log.
  PHDefaultLog().log("PHDrivaneHardwareControlsBroadcaster sending hardware control notification: %@", button.name);
  ui::NSNotificationCenter::defaultCenter().postNotificationName(kPHDrivaneHardwareControlEventNotification, nullptr, std::move(info));
}

// ---- the diagnostic monitor

std::shared_ptr<PHHIDEventMonitor> PHHIDEventMonitor::HIDEventMonitor() { return std::shared_ptr<PHHIDEventMonitor>(new PHHIDEventMonitor()); }

PHHIDEventMonitor::PHHIDEventMonitor()
    : queue_(platform::dispatch::Queue::serial("com.orvek.dralven.PHHIDEventMonitor.dispatchQueue", platform::dispatch::QoS::Utility)) {}

PHHIDEventMonitor::~PHHIDEventMonitor() {
  // The client goes on the queue, after whatever is queued there.
  auto client = std::move(client_);
  if (client) queue_->async([client] { client->unschedule(); });
}

void PHHIDEventMonitor::start() {
  std::weak_ptr<PHHIDEventMonitor> weak = weak_from_this();
  queue_->async([weak] {
    auto self = weak.lock();
    if (!self || self->client_) return;
    auto client = ui::HIDEventSystemClient::create();
    if (!client) return;  // no HID client: nothing to monitor
    client->scheduleWithDispatchQueue({11}, self->queue_, [weak](const ui::HIDKeyEvent& e) {
      if (auto monitor = weak.lock()) monitor->handleKeyboardEvent(e);
    });
    self->setHIDEventSystemClient(std::move(client));
  });
}

void PHHIDEventMonitor::stop() {
  std::weak_ptr<PHHIDEventMonitor> weak = weak_from_this();
  queue_->async([weak] {
    if (auto self = weak.lock()) self->setHIDEventSystemClient(nullptr);
  });
}

void PHHIDEventMonitor::setHIDEventSystemClient(std::shared_ptr<ui::HIDEventSystemClient> client) {
  if (client == client_) return;
  if (client_) client_->unschedule();
  client_ = std::move(client);
}

void PHHIDEventMonitor::handleKeyboardEvent(const ui::HIDKeyEvent& e) {
  const auto page = stringFromIOHIDUsagePage(e.usagePage);
  if (!page) return;
  ++logged_;
  PHDefaultLog().log("%li - %li keyDown: %li (%@ - %@)", static_cast<long>(e.usagePage), static_cast<long>(e.usage), e.down ? 1L : 0L,
                     *page, stringFromIOHIDUsage(e.usage).value_or("(null)"));
}

std::optional<std::string> PHHIDEventMonitor::stringFromIOHIDUsagePage(std::int64_t page) {
  switch (page) {
    case 7: return "kHIDPage_KeyboardOrKeypad";
    case 11: return "kHIDPage_Telephony";
    case 12: return "kHIDPage_Consumer";
    default: return std::nullopt;
  }
}

std::optional<std::string> PHHIDEventMonitor::stringFromIOHIDUsage(std::int64_t usage) {
  switch (usage) {
    case 32: return "kHIDUsage_Tfon_HookSwitch";
    case 33: return "kHIDUsage_Tfon_Flash";
    case 38: return "kHIDUsage_Tfon_Drop";
    case 42: return "kHIDUsage_KeyboardDeleteOrBackspace";
    case 46: return "kHIDUsage_Tfon_Ring";
    case 47: return "kHIDUsage_Tfon_PhoneMute";
    case 48: return "kHIDUsage_Csmr_Power";
    case 64: return "kHIDUsage_Csmr_Menu";
    case 186: return "kHIDUsage_Tfon_PhoneKeyStar";
    case 187: return "kHIDUsage_Tfon_PhoneKeyPound";
    case 233: return "kHIDUsage_Csmr_VolumeIncrement";
    case 234: return "kHIDUsage_Csmr_VolumeDecrement";
    default: break;
  }
  if (usage >= 176 && usage <= 185) return "kHIDUsage_Tfon_PhoneKey" + std::to_string(usage - 176);
  return std::nullopt;
}

// ---- the generic screen

PHDrivaneGenericViewController::PHDrivaneGenericViewController() = default;

PHDrivaneGenericViewController::~PHDrivaneGenericViewController() {
  if (token_) ui::NSNotificationCenter::defaultCenter().removeObserver(token_);
}

void PHDrivaneGenericViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  if (PHDrivaneUtilities::activeInterfaceMechanismIsHardware()) navigationItem().setHidesBackButton(true);
}

void PHDrivaneGenericViewController::viewDidAppear(bool animated) {
  UIViewController::viewDidAppear(animated);
  appeared_ = true;
  if (token_) return;
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  token_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      kPHDrivaneHardwareControlEventNotification, nullptr, [weak, this](const ui::NSNotification& n) {
        if (auto self = weak.lock()) hardwareControlEventNotification(n);
      });
}

void PHDrivaneGenericViewController::viewDidDisappear(bool animated) {
  UIViewController::viewDidDisappear(animated);
  appeared_ = false;
  if (token_) ui::NSNotificationCenter::defaultCenter().removeObserver(token_);
  token_ = 0;
}

bool PHDrivaneGenericViewController::shouldRespondToHardwareControlEvent() {
  if (platform::telephony::CTCallCenter::sharedCenter().callsInProgress() != 0 && !respondsToEventsWhileInCall) return false;
  if (!isViewLoaded()) return false;
  if (!appeared_ || ui::UIApplication::sharedApplication().applicationState() == ui::UIApplicationState::Background) return false;
  return presentedViewController() == nullptr;
}

// ---- banner and row

PHDrivaneNoContentBannerView::PHDrivaneNoContentBannerView(ui::CGRect frame) : UIView(frame) {
  titleLabel = std::make_shared<ui::UILabel>();
  titleLabel->setFont(ui::UIFont::systemFontOfSize(28));
  titleLabel->setTextColor(ui::UIColor::whiteColor());
  titleLabel->setTextAlignment(ui::NSTextAlignment::Center);
  titleLabel->setNumberOfLines(0);
  subtitleLabel = std::make_shared<ui::UILabel>();
  subtitleLabel->setFont(ui::UIFont::systemFontOfSize(16));
  subtitleLabel->setTextColor(ui::UIColor::whiteColor());
  subtitleLabel->setTextAlignment(ui::NSTextAlignment::Center);
  addSubview(titleLabel);
  addSubview(subtitleLabel);
  setBackgroundColor(ui::UIColor::clearColor());
}

void PHDrivaneNoContentBannerView::layoutSubviews() {
  const auto b = bounds();
  titleLabel->setFrame({0, b.midY() - 34, b.width(), 40});
  subtitleLabel->setFrame({0, b.midY() + 8, b.width(), 22});
}

PHDrivaneGenericTableViewCell::PHDrivaneGenericTableViewCell(ui::UITableViewCellStyle style, const std::string& id)
    : UITableViewCell(style, id) {
  setBackgroundColor(PHDrivaneBackgroundColor());
  contentView().setBackgroundColor(ui::UIColor::clearColor());
  // The car's focus colour marks the highlighted row, not the toolkit's grey.
  selectionStyle = ui::UITableViewCellSelectionStyle::None;
  textLabel()->setTextColor(ui::UIColor::whiteColor());
  if (detailTextLabel()) detailTextLabel()->setTextColor(ui::UIColor::lightGrayColor());
}

void PHDrivaneGenericTableViewCell::setShowsChevron(bool shows) {
  if (shows == showsChevron_) return;
  showsChevron_ = shows;
  if (shows) {
    chevronView = std::make_shared<ui::UILabel>();
    chevronView->setText(">");
    chevronView->setTextColor(ui::UIColor::whiteColor());
    accessoryView = chevronView;
  } else {
    accessoryView.reset();
    chevronView.reset();
  }
  setNeedsLayout();
}

void PHDrivaneGenericTableViewCell::setHighlighted(bool highlighted, bool animated) {
  UITableViewCell::setHighlighted(highlighted, animated);
  // The focused row carries the car's focus colour.
  setBackgroundColor(highlighted ? PHDrivaneFocusColor() : PHDrivaneBackgroundColor());
}

void PHDrivaneGenericTableViewCell::layoutSubviews() {
  UITableViewCell::layoutSubviews();
  // The toolkit lights a row's labels only for its own selection style, which the car's
  // rows do without: the row's texts, its accessory's among them, follow the focus here.
  std::vector<ui::UILabel*> labels{textLabel(), detailTextLabel()};
  if (auto* accessory = dynamic_cast<ui::UILabel*>(accessoryView.get())) labels.push_back(accessory);
  for (auto* label : labels) {
    if (!label) continue;
    label->setHighlightedTextColor(PHDrivaneFocusTextColor());
    label->setHighlighted(isHighlighted());
  }
}

// ---- the generic list

PHDrivaneGenericTableViewController::PHDrivaneGenericTableViewController() {
  device_ = ui::CarDevice::current();
  filterType_ = filterType();
  if (device_) {
    std::weak_ptr<bool> alive = alive_;
    // The car device may tell of the change on any thread: the table hears it on the main queue.
    deviceToken_ = device_->observeLimitedUIChanges([this, alive] {
      platform::dispatch::Queue::main()->async([this, alive] {
        if (!alive.expired()) limitedUIChanged();
      });
    });
  }
  badgeToken_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      kRootViewControllerApplicationBadgeChangedNotification, nullptr, [this, alive = std::weak_ptr<bool>(alive_)](const ui::NSNotification&) {
        if (!alive.expired()) updateBadgeString();
      });
}

PHDrivaneGenericTableViewController::~PHDrivaneGenericTableViewController() {
  *alive_ = false;
  if (device_) device_->removeObserver(deviceToken_);
  ui::NSNotificationCenter::defaultCenter().removeObserver(badgeToken_);
}

std::int64_t PHDrivaneGenericTableViewController::filterType() const {
  auto device = ui::CarDevice::current();
  return device && device->limitedUI() ? 1 : 0;
}

void PHDrivaneGenericTableViewController::limitedUIChanged() {
  filterType_ = filterType();
  if (table_) table_->reloadData();
}

void PHDrivaneGenericTableViewController::loadView() {
  table_ = std::make_shared<ui::UITableView>(ui::CGRect{0, 0, 50, 50});
  table_->rowHeight = defaultRowHeight();
  table_->setBackgroundColor(PHDrivaneBackgroundColor());
  auto self = std::dynamic_pointer_cast<PHDrivaneGenericTableViewController>(shared_from_this());
  table_->setDataSource(self);
  table_->setDelegate(self);
  setView(table_);
}

void PHDrivaneGenericTableViewController::viewWillAppear(bool animated) {
  PHDrivaneGenericViewController::viewWillAppear(animated);
  if (tableViewReloadIsRequiredOnViewWillAppear && table_) {
    table_->reloadData();
    tableViewReloadIsRequiredOnViewWillAppear = false;
    if (auto selected = table_->indexPathForSelectedRow()) table_->deselectRowAtIndexPath(*selected, false);
  }
}

void PHDrivaneGenericTableViewController::viewDidAppear(bool animated) {
  PHDrivaneGenericViewController::viewDidAppear(animated);
  // Under the knob a list that comes on screen takes the focus on its first visible row.
  if (!table_ || !PHDrivaneUtilities::activeInterfaceMechanismIsHardware()) return;
  auto* window = dynamic_cast<ui::CarWindow*>(table_->window());
  if (!window) return;
  window->layoutIfNeeded();
  const auto rows = table_->indexPathsForVisibleRows();
  if (rows.empty()) return;
  if (auto cell = table_->cellForRowAtIndexPath(rows.front())) window->focusView(cell.get());
}

std::shared_ptr<ui::UITableViewCell> PHDrivaneGenericTableViewController::tableViewCellForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath) {
  PHDefaultLog().error("** TUAssertion failure: %@", "tableView:cellForRowAtIndexPath: must be overridden by subclass");
  return std::make_shared<PHDrivaneGenericTableViewCell>(ui::UITableViewCellStyle::Default, "PHDrivaneGenericTableViewCell");
}

void PHDrivaneGenericTableViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  table.deselectRowAtIndexPath(p, true);
  programmaticallySelectRowAtIndexPath(p);
}

void PHDrivaneGenericTableViewController::programmaticallySelectRowAtIndexPath(ui::NSIndexPath p) {
  PHDefaultLog().log("PHDrivaneGenericTableViewController: programmaticallySelectRowAtIndexPath:%ld", p.row);
}

void PHDrivaneGenericTableViewController::updateBadgeString() {
  const auto badge = badgeString();
  PHDefaultLog().log("Setting tab bar badge to %@ for %@", badge.value_or("(none)"), title());
  tabBarItem().setBadgeValue(badge);
}

void PHDrivaneGenericTableViewController::setNoContentBannerShown(bool shown) {
  if (!table_ || shown == (banner_ != nullptr)) return;
  if (shown) {
    banner_ = std::make_shared<PHDrivaneNoContentBannerView>(table_->bounds());
    banner_->titleLabel->setText(titleForNoContentBanner());
    banner_->subtitleLabel->setText(subtitleForNoContentBanner().value_or(""));
    banner_->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
    table_->addSubview(banner_);
    table_->separatorStyle = ui::UITableViewCellSeparatorStyle::None;
    table_->scrollEnabled = false;
  } else {
    banner_->removeFromSuperview();
    banner_.reset();
    table_->separatorStyle = ui::UITableViewCellSeparatorStyle::SingleLine;
    table_->scrollEnabled = true;
  }
}

std::vector<ui::NSIndexPath> PHDrivaneGenericTableViewController::highlightedRows() {
  std::vector<ui::NSIndexPath> rows;
  if (!table_) return rows;
  for (const auto& p : table_->indexPathsForVisibleRows()) {
    if (auto cell = table_->cellForRowAtIndexPath(p); cell && cell->isHighlighted()) rows.push_back(p);
  }
  return rows;
}

void PHDrivaneGenericTableViewController::hardwareControlEventNotification(const ui::NSNotification& n) {
  PHDefaultLog().log("PHDrivaneGenericTableViewController received hardware control event notification: %@", n.name);
  if (!shouldRespondToHardwareControlEvent()) return;
  const std::string button = n.userInfo.get(kPHDrivaneHardwareControlButtonNameKey).stringValue();
  if (button != kPHDrivaneHardwareControlButtonGreenTelephone && button != kPHDrivaneHardwareControlButtonWhiteTelephone) return;
  const auto rows = highlightedRows();
  if (!rows.empty()) programmaticallySelectRowAtIndexPath(rows.front());
}

}  // namespace dralven
