#include "platform/settings/companion/BPSCompanionExtras.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <mutex>

#include <cairo.h>

#include "platform/base/UserDefaults.h"
#include "platform/registry/RegistryNames.h"
#include "platform/settings/PSHost.h"
#include "platform/settings/companion/BPSStyle.h"
#include "platform/ui/Application.h"

namespace platform::settings {
namespace {

constexpr const char* kCompanionTable = "Companion";
constexpr double kPillSideInset = 20;
constexpr double kPillVerticalInset = 12;

std::string hostText(std::string_view key, std::string_view english) {
  return PSHostLocalizedString(key, english, kCompanionTable);
}

ui::TextLayoutParams pillText(const std::string& title, double width, const ui::UIColor& color) {
  ui::TextLayoutParams params;
  params.text = ui::NSAttributedString(title);
  params.font = BPSFontWithSize(17);
  params.color = color;
  params.width = std::max(0.0, width - 2 * kPillSideInset);
  params.alignment = ui::NSTextAlignment::Center;
  return params;
}

std::shared_ptr<ui::UIImage> drawPill(const std::string& title, const ui::UIColor& fill, const ui::UIColor& text,
                                      bool outline, double alpha, double width) {
  const ui::CGSize size = BPSPillButtonImageDesiredSize(title, width);
  if (size.width <= 0 || size.height <= 0) {
    ui::UIGraphicsBeginImageContextWithOptions({1, 1}, false, 1);
    auto empty = ui::UIGraphicsGetImageFromCurrentImageContext();
    ui::UIGraphicsEndImageContext();
    return empty;
  }
  ui::UIGraphicsBeginImageContextWithOptions(size, false, 0);
  cairo_t* cr = ui::UIGraphicsGetCurrentContext()->cairo();
  const double radius = std::min(size.height / 2, 25.0);
  ui::roundedRectPath(cr, outline ? ui::CGRect{1, 1, size.width - 2, size.height - 2} : ui::CGRect{0, 0, size.width, size.height},
                      radius);
  ui::UIColor face = fill;
  face.alpha *= alpha;
  ui::setSourceColor(cr, face);
  if (outline) {
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
  } else {
    cairo_fill(cr);
  }
  if (!title.empty()) {
    ui::UIColor ink = text;
    ink.alpha *= alpha;
    ui::TextLayoutParams params = pillText(title, size.width, ink);
    const ui::TextMetrics metrics = ui::measureText(params);
    ui::drawText(cr, params, {kPillSideInset, (size.height - metrics.size.height) / 2});
  }
  auto image = ui::UIGraphicsGetImageFromCurrentImageContext();
  ui::UIGraphicsEndImageContext();
  return image;
}

// The model number of "Kivra4,2": 2.
std::optional<int> modelNumber(std::string_view productType) {
  auto comma = productType.rfind(',');
  if (comma == std::string_view::npos || comma + 1 >= productType.size()) return std::nullopt;
  int value = 0;
  const char* begin = productType.data() + comma + 1;
  const char* end = productType.data() + productType.size();
  auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || ptr != end || value <= 0) return std::nullopt;
  return value;
}

std::mutex migrationMutex;
// Never destroyed: an app that ends after the static objects were destroyed (one held by a
// static of its own) still clears its provider on the way out.
BPSMigrationProvider& migrationProvider() {
  static auto* provider = new BPSMigrationProvider;
  return *provider;
}

std::optional<std::string> pairingIDOf(const registry::ZRMutableDevice& device) {
  auto id = device.pairingID();
  if (!id) return std::nullopt;
  return id->string();
}

ui::UIViewController* topmost(ui::UIViewController* controller) {
  while (controller && controller->presentedViewController()) controller = controller->presentedViewController().get();
  return controller;
}

void styleTree(ui::UIView& view) {
  if (auto* table = dynamic_cast<ui::UITableView*>(&view)) {
    table->setBackgroundColor(BPSSetupBackgroundColor());
    table->separatorColor = BPSSeparatorColor();
  }
  if (auto* label = dynamic_cast<ui::UILabel*>(&view)) label->setTextColor(BPSTextColor());
  for (const auto& child : view.subviews()) styleTree(*child);
}

}  // namespace

// ---- pill buttons

ui::CGSize BPSPillButtonImageDesiredSize(const std::string& title, double width) {
  if (!(width > 0)) return {0, 0};
  double height = kBPSPillMinimumHeight;
  if (!title.empty()) {
    const ui::TextMetrics metrics = ui::measureText(pillText(title, width, ui::UIColor::whiteColor()));
    height = std::max(height, std::ceil(metrics.size.height + 2 * kPillVerticalInset));
  }
  return {width, height};
}

std::shared_ptr<ui::UIImage> BPSPillButtonImage(const std::string& title, int style, int flag, double width) {
  const ui::UIColor tint = BPSSetupTintColor();
  const double alpha = flag == 1 ? 0.5 : 1.0;
  if (style == 1) return drawPill(title, tint, tint, true, alpha, width);
  return drawPill(title, tint, ui::UIColor::whiteColor(), false, alpha, width);
}

std::shared_ptr<ui::UIImage> BPSPillButtonImageWithColor(const std::string& title, const ui::UIColor& fill,
                                                        const ui::UIColor& text, double width) {
  return drawPill(title, fill, text, false, 1.0, width);
}

// ---- product types and materials

BPSVariantSize BPSVariantSizeForProductType(std::string_view productType) {
  auto model = modelNumber(productType);
  if (!model) return BPSVariantSizeUnknown;
  return *model % 2 == 1 ? BPSVariantSizeCompact : BPSVariantSizeRegular;
}

std::string BPSStringForProductType(std::string_view productType, std::string_view baseKey) {
  switch (BPSVariantSizeForProductType(productType)) {
    case BPSVariantSizeCompact:
      return "COMPACT_" + std::string(baseKey);
    case BPSVariantSizeRegular:
      return "REGULAR_" + std::string(baseKey);
    default:
      return std::string(baseKey);
  }
}

std::string BPSLocalizedVariantSizeForProductType(std::string_view productType) {
  switch (BPSVariantSizeForProductType(productType)) {
    case BPSVariantSizeCompact:
      return hostText("COMPACT_VARIANT", "Compact case");
    case BPSVariantSizeRegular:
      return hostText("REGULAR_VARIANT", "Regular case");
    default:
      return "";
  }
}

std::string BPSShortLocalizedVariantSizeForProductType(std::string_view productType) {
  switch (BPSVariantSizeForProductType(productType)) {
    case BPSVariantSizeCompact:
      return hostText("COMPACT_VARIANT_SHORT", "Compact");
    case BPSVariantSizeRegular:
      return hostText("REGULAR_VARIANT_SHORT", "Regular");
    default:
      return "";
  }
}

std::string BPSUnlocalizedNameForMaterial(std::int64_t material) {
  switch (material) {
    case BPSMaterialAluminum:
      return "ALUMINUM";
    case BPSMaterialSteel:
      return "STAINLESS_STEEL";
    case BPSMaterialGold:
      return "GOLD";
    case BPSMaterialCeramic:
      return "CERAMIC";
    case BPSMaterialTitanium:
      return "TITANIUM";
    default:
      return "UNKNOWN";
  }
}

std::string BPSLocalizedNameForMaterial(std::int64_t material) {
  static constexpr const char* kEnglish[] = {"", "Aluminum", "Stainless Steel", "Gold", "Ceramic", "Titanium"};
  const std::string key = BPSUnlocalizedNameForMaterial(material);
  if (key == "UNKNOWN") return "";
  return hostText(key, kEnglish[material]);
}

BPSMaterial BPSPBMaterialForTBMaterial(std::int64_t deviceMaterial) {
  return deviceMaterial >= BPSMaterialAluminum && deviceMaterial <= BPSMaterialTitanium ? static_cast<BPSMaterial>(deviceMaterial)
                                                                                        : BPSMaterialUnknown;
}

std::string BPSLocalizedShortEdition(std::int64_t material, std::int64_t brand, std::string_view productType) {
  if (brand == 0) return "";
  std::string name = BPSLocalizedNameForMaterial(material);
  std::string edition = hostText("EDITION_BRAND_" + std::to_string(brand), "Edition");
  std::string size = BPSShortLocalizedVariantSizeForProductType(productType);
  std::string out = edition;
  if (!name.empty()) out = name + " " + out;
  if (!size.empty()) out += " (" + size + ")";
  return out;
}

// ---- migration

void BPSSetMigrationProvider(BPSMigrationProvider provider) {
  std::lock_guard lock(migrationMutex);
  migrationProvider() = std::move(provider);
}

BPSDeviceList BPSMigrationDevices() {
  std::function<BPSDeviceList()> get;
  {
    std::lock_guard lock(migrationMutex);
    get = migrationProvider().migratableDevices;
  }
  return get ? get() : BPSDeviceList{};
}

BPSDeviceList BPSPairingPendingMigrationDevices() {
  std::function<BPSDeviceList()> get;
  {
    std::lock_guard lock(migrationMutex);
    get = migrationProvider().pendingMigrationDevices;
  }
  return get ? get() : BPSDeviceList{};
}

bool BPSHasMigrationDevices() { return !BPSMigrationDevices().empty(); }

void BPSMigrateDevices(const BPSDeviceList& devices) {
  std::function<void(const BPSDeviceList&)> grant;
  {
    std::lock_guard lock(migrationMutex);
    grant = migrationProvider().grantMigrationConsent;
  }
  if (!grant) return;
  const BPSDeviceList offered = BPSMigrationDevices();
  BPSDeviceList granted;
  for (const auto& device : devices) {
    if (!device) continue;
    auto id = pairingIDOf(*device);
    bool isOffered = id && std::any_of(offered.begin(), offered.end(), [&](const auto& other) {
                       return other && pairingIDOf(*other) == id;
                     });
    if (isOffered) {
      granted.push_back(device);
    } else {
      std::fprintf(stderr, "migration: device %s is not offered for migration; left out\n",
                   id ? id->c_str() : "(no pairing ID)");
    }
  }
  if (!granted.empty()) grant(granted);
}

bool BPSTestMultipleMigrationChoice() {
  return UserDefaults::shared().getAppBooleanValue("TestMultipleMigrationChoice", "com.orvek.Vazuda");
}

// ---- the unreachable-device alert

std::shared_ptr<ui::UIAlertController> BPSPresentKivraUnreachableAlertWithDismissalHandler(
    std::function<void()> handler, ui::UIViewController* over) {
  if (!over) {
    ui::UIWindow* window = ui::UIApplication::sharedApplication().keyWindow();
    over = window ? window->rootViewController().get() : nullptr;
  }
  over = topmost(over);
  if (!over) return nullptr;
  auto alert = ui::UIAlertController::alertControllerWithTitle(
      hostText("KIVRA_UNREACHABLE_TITLE", "Cannot Reach Watch"),
      hostText("KIVRA_UNREACHABLE_MESSAGE", "Make sure your watch is nearby, on and unlocked, then try again."),
      ui::UIAlertControllerStyle::Alert);
  alert->addAction(ui::UIAlertAction::actionWithTitle(
      hostText("OK", "OK"), ui::UIAlertActionStyle::Default, [handler](ui::UIAlertAction&) {
        if (handler) handler();
      }));
  over->presentViewController(alert, true);
  return alert;
}

// ---- remote-UI pages

void BPSRemoteUISetupStyle::applyToObjectModel(BPSRemoteUIObjectModel& model) {
  for (const auto& page : model.allPages()) {
    if (!page) continue;
    const auto& view = page->view();
    view->setBackgroundColor(BPSSetupBackgroundColor());
    view->setTintColor(BPSSetupTintColor());
    styleTree(*view);
  }
}

// ---- the migration picker

BPSMultipleWatchMigrationView::BPSMultipleWatchMigrationView(ui::CGRect frame, int style)
    : ui::UIView(frame), style_(style) {}

ui::UITableView& BPSMultipleWatchMigrationView::table() {
  if (!table_) {
    table_ = std::make_shared<ui::UITableView>(bounds());
    table_->setAccessibilityIdentifier("MigrationPicker");
    auto self = std::static_pointer_cast<BPSMultipleWatchMigrationView>(shared_from_this());
    table_->setDataSource(std::weak_ptr<ui::UITableViewDataSource>(self));
    table_->setDelegate(std::weak_ptr<ui::UITableViewDelegate>(self));
    addSubview(table_);
  }
  return *table_;
}

void BPSMultipleWatchMigrationView::setMigratableDevices(BPSDeviceList devices) {
  devices_ = std::move(devices);
  selected_.assign(devices_.size(), false);
  table().reloadData();
}

BPSDeviceList BPSMultipleWatchMigrationView::selectedMigrationDevices() const {
  BPSDeviceList out;
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    if (selected_[i]) out.push_back(devices_[i]);
  }
  return out;
}

void BPSMultipleWatchMigrationView::layoutSubviews() {
  ui::UIView::layoutSubviews();
  table().setFrame(bounds());
}

long BPSMultipleWatchMigrationView::tableViewNumberOfRowsInSection(ui::UITableView&, long) {
  return static_cast<long>(devices_.size());
}

std::shared_ptr<ui::UITableViewCell> BPSMultipleWatchMigrationView::tableViewCellForRowAtIndexPath(
    ui::UITableView& table, ui::NSIndexPath path) {
  auto cell = table.dequeueReusableCellWithIdentifier("BPSMultipleWatchMigrationViewCell");
  if (!cell) {
    cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, "BPSMultipleWatchMigrationViewCell");
  }
  const auto index = static_cast<std::size_t>(path.row);
  if (index >= devices_.size()) return cell;
  const auto& device = devices_[index];
  std::string name = device ? device->property(registry::ZRDevicePropertyName).valueOrNull().stringValue("") : "";
  cell->textLabel()->setText(name);
  cell->accessoryType = selected_[index] ? ui::UITableViewCellAccessoryType::Checkmark
                                         : ui::UITableViewCellAccessoryType::None;
  return cell;
}

void BPSMultipleWatchMigrationView::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath path) {
  table.deselectRowAtIndexPath(path, false);
  const auto index = static_cast<std::size_t>(path.row);
  if (path.row < 0 || index >= devices_.size()) return;
  selected_[index] = !selected_[index];
  table.reloadRowsAtIndexPaths({path}, ui::UITableViewRowAnimation::None);
}

}  // namespace platform::settings
