#include "apps/Vazuda/settings-host/TRVUsageController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "apps/Vazuda/registry/TRVPaneServices.h"
#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/settings-host/TRVAboutDataSource.h"
#include "apps/Vazuda/settings-host/TRVSoftwareUpdateController.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/log/Log.h"
#include "platform/settings/companion/BPSCompanionExtras.h"
#include "platform/settings/companion/BPSStyle.h"
#include "platform/settings/list/PSTableCell.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controllers.h"
#include "platform/watchsettings/ZSSProtocol.h"

namespace vazuda {

namespace ps = platform::settings;
namespace ui = platform::ui;
namespace zss = platform::watchsettings;
using platform::Value;

namespace {

constexpr const char* kUsageTable = "Usage";
constexpr const char* kUsageBundleCellClass = "PSUsageBundleCell";
constexpr const char* kDeletionSpinnerID = "softwareUpdateDeletion";
const std::string kUsageDash = "\u2014";

platform::log::Logger& usageLog() { return platform::log::Logger::get("com.orvek.Vazuda", "usage"); }

std::string usageText(const std::string& key) { return TRVLocalizedString(key, kUsageTable); }

// "%@" in a text's format filled with one value.
std::string usageFill(const std::string& format, const std::string& value) {
  std::string out = format;
  if (auto at = out.find("%@"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

std::optional<std::uint64_t> unsignedValue(const platform::Dictionary& from, const char* key) {
  const Value* value = from.find(key);
  if (!value) return std::nullopt;
  if (auto whole = value->asUInt64()) return whole;
  if (value->isNumber() && value->doubleValue() >= 0) return static_cast<std::uint64_t>(value->doubleValue());
  return std::nullopt;
}
std::optional<double> numberValue(const platform::Dictionary& from, const char* key) {
  const Value* value = from.find(key);
  if (!value || !value->isNumber()) return std::nullopt;
  return value->doubleValue();
}
std::optional<std::string> stringValue(const platform::Dictionary& from, const char* key) {
  const Value* value = from.find(key);
  if (!value || !value->isString() || value->stringValue().empty()) return std::nullopt;
  return value->stringValue();
}

// The records of an answer's array; entries that do not read are left out.
std::vector<TRVUsageRecord> records(const platform::Dictionary& from, const char* key) {
  std::vector<TRVUsageRecord> out;
  const Value* list = from.find(key);
  if (!list || !list->asArray()) return out;
  for (const Value& entry : *list->asArray()) {
    const platform::Dictionary* record = entry.asDictionary();
    if (!record) continue;
    TRVUsageRecord usage;
    usage.bundleIdentifier = stringValue(*record, zss::kZSSUsageRecordBundleIdentifierKey).value_or("");
    if (usage.bundleIdentifier.empty()) continue;
    usage.name = stringValue(*record, zss::kZSSUsageRecordNameKey).value_or(usage.bundleIdentifier);
    usage.totalSize = unsignedValue(*record, zss::kZSSUsageRecordTotalSizeKey).value_or(0);
    usage.purgeable = (*record)[zss::kZSSUsageRecordPurgeableKey].boolValue();
    if (const Value* categories = record->find(zss::kZSSUsageRecordCategoriesKey); categories && categories->asArray()) {
      for (const Value& item : *categories->asArray()) {
        const platform::Dictionary* category = item.asDictionary();
        if (!category) continue;
        usage.categories.push_back({stringValue(*category, zss::kZSSUsageCategoryNameKey).value_or(""),
                                    unsignedValue(*category, zss::kZSSUsageCategorySizeKey).value_or(0)});
      }
    }
    out.push_back(std::move(usage));
  }
  return out;
}

std::string byteCountString(double bytes) {
  static const char* units[] = {"bytes", "KB", "MB", "GB", "TB"};
  if (bytes < 1000) return std::to_string(static_cast<std::uint64_t>(bytes)) + " bytes";
  int unit = 0;
  while (bytes >= 1000 && unit < 4) bytes /= 1000, ++unit;
  char out[32];
  std::snprintf(out, sizeof out, bytes < 10 ? "%.1f %s" : "%.0f %s", bytes, units[unit]);
  return out;
}

std::string durationText(double seconds, bool abbreviated) {
  const auto minutesTotal = static_cast<std::uint64_t>(std::max(0.0, seconds) / 60);
  const std::uint64_t days = minutesTotal / (24 * 60), hours = minutesTotal / 60 % 24, minutes = minutesTotal % 60;
  std::string out;
  auto part = [&](std::uint64_t count, const char* full, const char* shortUnit) {
    if (!out.empty()) out += abbreviated ? " " : ", ";
    out += std::to_string(count) + (abbreviated ? std::string(shortUnit) : std::string(" ") + full + (count == 1 ? "" : "s"));
  };
  if (days) part(days, "day", "d");
  if (days || hours) part(hours, "hour", "h");
  part(minutes, "minute", "m");
  return out;
}

ui::UINavigationController* navigationOf(ui::UIViewController& controller) { return controller.navigationController(); }

}  // namespace

std::string TRVUsageAppSpecifierID(const std::string& bundleIdentifier) { return "app." + bundleIdentifier; }

std::string TRVUsagePrettyString(double bytes) { return bytes > 0 ? byteCountString(bytes) : usageText("NO_DATA"); }

std::pair<std::string, std::string> TRVUsageDurationTexts(double usageSeconds, double standbySeconds,
                                                          const std::function<bool(int, const std::string&)>& fits) {
  std::string usage = durationText(usageSeconds, false), standby = durationText(standbySeconds, false);
  // One shortened text would read differently from the other: both go short together.
  if (!fits(0, usage) || !fits(1, standby)) return {durationText(usageSeconds, true), durationText(standbySeconds, true)};
  return {usage, standby};
}

// ---- the storage header

TRVUsageTotalUsedHeader::TRVUsageTotalUsedHeader(std::shared_ptr<ps::PSSpecifier> specifier)
    : PSHeaderFooterView(std::move(specifier)),
      titleLabel_(std::make_shared<ui::UILabel>()),
      availableLabel_(std::make_shared<ui::UILabel>()),
      usedLabel_(std::make_shared<ui::UILabel>()) {
  for (const auto& label : {titleLabel_, availableLabel_, usedLabel_}) {
    label->setFont(ps::BPSTableHeaderFont());
    label->setTextColor(ps::BPSTableHeaderColor());
    label->setBackgroundColor(ui::UIColor::clearColor());
    addSubview(label);
  }
  usedLabel_->setTextAlignment(ui::NSTextAlignment::Right);
  recalcHeight();
}

void TRVUsageTotalUsedHeader::setName(const std::string& name) {
  titleLabel_->setText(name);
  titleLabel_->sizeToFit();
  recalcHeight();
}
void TRVUsageTotalUsedHeader::setAvailable(const std::string& available) {
  availableLabel_->setText(available);
  availableLabel_->sizeToFit();
  recalcHeight();
}
void TRVUsageTotalUsedHeader::setUsed(const std::string& used) {
  usedLabel_->setText(used);
  usedLabel_->sizeToFit();
  recalcHeight();
}

namespace {
double topMargin() {
  return ui::UIDevice::currentDevice().userInterfaceIdiom == ui::UIUserInterfaceIdiom::Pad ? 24 : 15;
}
}  // namespace

void TRVUsageTotalUsedHeader::recalcHeight() {
  height_ = titleLabel_->frame().size.height +
            std::max(availableLabel_->frame().size.height, usedLabel_->frame().size.height) + 11 + 11 + topMargin();
}

void TRVUsageTotalUsedHeader::layoutSubviews() {
  PSHeaderFooterView::layoutSubviews();
  const double inset = 15;
  const double width = std::max(0.0, bounds().size.width - 2 * inset);
  const bool rightToLeft = effectiveUserInterfaceLayoutDirection() == ui::UIUserInterfaceLayoutDirection::RightToLeft;
  ui::CGRect title = titleLabel_->frame();
  title.size.width = std::min(title.size.width, width);
  title.origin = {rightToLeft ? bounds().size.width - inset - title.size.width : inset, topMargin()};
  titleLabel_->setFrame(title);
  const double y = title.origin.y + title.size.height + 11;
  double available = availableLabel_->intrinsicContentSize().width, used = usedLabel_->intrinsicContentSize().width;
  if (available + used + 6 > width && available + used > 0) {
    // Too wide together: the room is shared in proportion to what each needs.
    const double room = std::max(0.0, width - 6);
    const double availableShare = std::floor(room * available / (available + used));
    const double usedShare = room - availableShare;
    if (availableShare > available) {
      used = usedShare + (availableShare - available);
    } else if (usedShare > used) {
      available = availableShare + (usedShare - used);
    } else {
      available = availableShare, used = usedShare;
    }
  }
  availableLabel_->setFrame({inset, y, available, availableLabel_->frame().size.height});
  usedLabel_->setFrame({inset + width - used, y, used, usedLabel_->frame().size.height});
}

// ---- the usage page

TRVUsageController::TRVUsageController() : nssManager_(TRVMakeWatchSettings()) { setTitle(usageText("USAGE_TITLE")); }

void TRVUsageController::registerClass() {
  ps::PSRegisterHeaderFooterViewClass<TRVUsageTotalUsedHeader>("TRVUsageTotalUsedHeader");
  ps::PSRegisterCellClass<ps::PSUsageBundleCell>(kUsageBundleCellClass);
  platform::bundle::ClassRegistry::shared().registerClass<ui::UIViewController>(
      "TRVUsageController", [] { return std::make_shared<TRVUsageController>(); });
}

void TRVUsageController::viewDidLoad() {
  TRVDarkListController::viewDidLoad();
  // One question per page; the answer reaches only a page that is still there.
  if (asked_) return;
  asked_ = true;
  std::weak_ptr<TRVUsageController> weak = std::dynamic_pointer_cast<TRVUsageController>(shared_from_this());
  nssManager_->getUsage([weak](std::optional<platform::Dictionary> usage, std::optional<platform::Error> error) {
    if (auto self = weak.lock()) self->handleUsageResponse(usage, error);
  });
}

std::shared_ptr<ui::UIViewController> TRVUsageController::controllerForSpecifier(
    const std::shared_ptr<ps::PSSpecifier>& specifier) {
  TRVUsageBundleDetailController::registerClass();
  return TRVDarkListController::controllerForSpecifier(specifier);
}

void TRVUsageController::handleUsageResponse(const std::optional<platform::Dictionary>& usage,
                                             const std::optional<platform::Error>& error) {
  hasFetchedUsage_ = true;
  if (!usage || error) {
    usageLog().log("Usage not available: %{public}@", error ? error->description() : std::string("no answer"));
    std::weak_ptr<TRVUsageController> weak = std::dynamic_pointer_cast<TRVUsageController>(shared_from_this());
    ps::BPSPresentKivraUnreachableAlertWithDismissalHandler(
        [weak] {
          auto self = weak.lock();
          if (!self) return;
          if (auto* navigation = navigationOf(*self); navigation && navigation->topViewController() == self.get()) {
            navigation->popViewControllerAnimated(true);
          }
        },
        this);
    return;
  }
  appUsages_ = records(*usage, zss::kZSSUsageAppsKey);
  bundleUsages_ = records(*usage, zss::kZSSUsageBundlesKey);
  usedStorage_ = unsignedValue(*usage, zss::kZSSUsageUsedStorageKey).value_or(0);
  availableStorage_ = unsignedValue(*usage, zss::kZSSUsageAvailableStorageKey).value_or(0);
  usageTime_ = numberValue(*usage, zss::kZSSUsageUsageKey).value_or(0);
  standbyTime_ = numberValue(*usage, zss::kZSSUsageStandbyKey).value_or(0);
  trusted_ = (*usage)[zss::kZSSUsageBatteryTrustedKey].boolValue();
  partiallyCharged_ = (*usage)[zss::kZSSUsagePartiallyChargedKey].boolValue();
  for (const char* key : zss::kZSSUsageMediaKeys) mediaUsage_[key] = unsignedValue(*usage, key).value_or(0);
  cameraRollUsage_ = numberValue(*usage, zss::kZSSUsageCameraRollKey);
  photoLibraryUsage_ = numberValue(*usage, zss::kZSSUsagePhotoLibraryKey);
  photoStreamUsage_ = numberValue(*usage, zss::kZSSUsagePhotoStreamKey);
  musicBundleIdentifier_ = stringValue(*usage, zss::kZSSUsageMusicBundleIdKey);
  photosBundleIdentifier_ = stringValue(*usage, zss::kZSSUsagePhotosBundleIdKey);
  reloadSpecifiers();
}

std::string TRVUsageController::storageString(std::uint64_t bytes) const {
  return hasFetchedUsage_ ? byteCountString(static_cast<double>(bytes)) : kUsageDash;
}

bool TRVUsageController::textFitsRow(int row, const std::string& value) {
  const auto& specifier = row == 0 ? usageSpecifier_ : standbySpecifier_;
  const double width = table() ? table()->bounds().size.width : 0;
  if (!specifier || width <= 0) return true;
  ui::TextLayoutParams title, detail;
  title.text = ui::NSAttributedString(specifier->name());
  detail.text = ui::NSAttributedString(value);
  title.font = detail.font = ui::UIFont::systemFontOfSize(17);
  // The title and the value side by side between the row's insets, a gap between them.
  return ui::measureText(title).size.width + ui::measureText(detail).size.width + 2 * 15 + 8 <= width;
}

std::string TRVUsageController::usageTimeText(int row) {
  if (!hasFetchedUsage_ || !trusted_) return kUsageDash;
  auto texts = TRVUsageDurationTexts(usageTime_, standbyTime_, [this](int which, const std::string& value) {
    return textFitsRow(which, value);
  });
  return row == 0 ? texts.first : texts.second;
}

ps::PSSpecifierArray TRVUsageController::loadSpecifiers() {
  std::weak_ptr<TRVUsageController> weak = std::dynamic_pointer_cast<TRVUsageController>(shared_from_this());
  ps::PSSpecifierArray rows;
  auto storage = ps::PSSpecifier::groupSpecifierWithName(usageText("STORAGE_HEADER"));
  storage->setIdentifier("StorageGroup");
  storage->setProperty(ps::PSHeaderCellClassGroupKey, Value("TRVUsageTotalUsedHeader"));
  rows.push_back(storage);

  auto sizeText = [](const ps::PSSpecifier& row) -> Value {
    const Value& size = row.property(kTRVUsageTotalSizeKey);
    if (size.isNull()) return Value(kUsageDash);
    return Value(TRVUsagePrettyString(static_cast<double>(size.asUInt64().value_or(0))));
  };
  if (!hasFetchedUsage_) {
    auto spinner = std::make_shared<ps::PSSpecifier>("", ps::PSSpinnerCell);
    spinner->setIdentifier("USAGE_SPINNER");
    rows.push_back(spinner);
  } else {
    ps::PSSpecifierArray sized;
    auto sizeRow = [&](const std::string& name, const std::string& bundleIdentifier, std::optional<std::uint64_t> size,
                       ps::PSCellType type) {
      auto row = std::make_shared<ps::PSSpecifier>(name, type);
      row->setIdentifier(TRVUsageAppSpecifierID(bundleIdentifier));
      row->setGetter(sizeText);
      row->setProperty(ps::PSCellClassKey, Value(kUsageBundleCellClass));
      if (size) row->setProperty(kTRVUsageTotalSizeKey, Value(*size));
      sized.push_back(row);
      return row;
    };
    for (const auto& app : appUsages_) sizeRow(app.name, app.bundleIdentifier, app.totalSize, ps::PSTitleValueCell);
    for (const auto& bundle : bundleUsages_) {
      auto row = sizeRow(bundle.name, bundle.bundleIdentifier, bundle.totalSize,
                         bundle.purgeable ? ps::PSLinkListCell : ps::PSTitleValueCell);
      row->setUserInfo(std::make_shared<TRVUsageRecord>(bundle));
      if (bundle.purgeable) {
        row->setDetailControllerClass("TRVUsageBundleDetailController");
        row->setTarget(weak);
      }
    }
    auto media = [&](const char* key) { return mediaUsage_.count(key) ? mediaUsage_.at(key) : 0; };
    if (musicBundleIdentifier_) {
      sizeRow(usageText("MUSIC"), *musicBundleIdentifier_,
              media(zss::kZSSUsageSongsKey) + media(zss::kZSSUsageAudiobooksKey) + media(zss::kZSSUsageAudioPodcastsKey) +
                  media(zss::kZSSUsageAudioCoursesKey),
              ps::PSTitleValueCell);
    }
    if (photosBundleIdentifier_) {
      std::optional<std::uint64_t> photos;
      if (cameraRollUsage_ || photoLibraryUsage_ || photoStreamUsage_) {
        photos = static_cast<std::uint64_t>(cameraRollUsage_.value_or(0) + photoLibraryUsage_.value_or(0) +
                                            photoStreamUsage_.value_or(0));
      }
      sizeRow(usageText("PHOTO"), *photosBundleIdentifier_, photos, ps::PSTitleValueCell);
    }
    // Largest first; a row without a size goes last.
    std::stable_sort(sized.begin(), sized.end(), [](const auto& a, const auto& b) {
      const auto sa = a->property(kTRVUsageTotalSizeKey).asUInt64(), sb = b->property(kTRVUsageTotalSizeKey).asUInt64();
      if (!sa || !sb) return sa.has_value() && !sb.has_value();
      return *sa > *sb;
    });
    rows.insert(rows.end(), sized.begin(), sized.end());
  }

  auto battery = ps::PSSpecifier::groupSpecifierWithName(usageText("BATTERY_HEADER"));
  battery->setIdentifier("BatteryGroup");
  if (hasFetchedUsage_ && !trusted_) {
    battery->setProperty(ps::PSFooterTextGroupKey, Value(usageText("BAD_VALUES")));
  } else if (hasFetchedUsage_ && partiallyCharged_) {
    battery->setProperty(ps::PSFooterTextGroupKey, Value(usageText("CHARGING")));
  }
  rows.push_back(battery);
  auto timeRow = [&](const char* key, int which) {
    auto row = std::make_shared<ps::PSSpecifier>(usageText(key), ps::PSTitleValueCell);
    row->setIdentifier(key);
    row->setGetter([weak, which](const ps::PSSpecifier&) {
      auto self = weak.lock();
      return self ? Value(self->usageTimeText(which)) : Value();
    });
    rows.push_back(row);
    return row;
  };
  usageSpecifier_ = timeRow("USAGE", 0);
  standbySpecifier_ = timeRow("STANDBY", 1);

  auto eco = ps::PSSpecifier::emptyGroupSpecifier();
  eco->setIdentifier("EcoModeGroup");
  eco->setProperty(ps::PSFooterTextGroupKey, Value(usageText("ECO_MODE_FOOTER")));
  rows.push_back(eco);
  ecoModeSpecifier_ = std::make_shared<ps::PSSpecifier>(usageText("ECO_MODE"), ps::PSTitleValueCell);
  ecoModeSpecifier_->setIdentifier("ECO_MODE");
  ecoModeSpecifier_->setGetter([weak](const ps::PSSpecifier&) {
    auto self = weak.lock();
    return Value(self && self->hasFetchedUsage_ ? usageText("ECO_MODE_SUCCESS") : kUsageDash);
  });
  rows.push_back(ecoModeSpecifier_);
  return rows;
}

std::shared_ptr<ps::PSHeaderFooterView> TRVUsageController::customViewForSpecifier(
    const std::shared_ptr<ps::PSSpecifier>& group, const std::string& className, bool isHeader) {
  auto view = TRVDarkListController::customViewForSpecifier(group, className, isHeader);
  if (auto header = std::dynamic_pointer_cast<TRVUsageTotalUsedHeader>(view)) {
    header->setName(usageText("STORAGE_HEADER"));
    header->setUsed(usageFill(usageText("USED"), storageString(usedStorage_)));
    header->setAvailable(usageFill(usageText("AVAILABLE"), storageString(availableStorage_)));
  }
  return view;
}

std::shared_ptr<TRVUsageTotalUsedHeader> TRVUsageController::storageHeader() {
  if (!table()) return nullptr;
  return std::dynamic_pointer_cast<TRVUsageTotalUsedHeader>(tableViewViewForHeaderInSection(*table(), 0));
}

void TRVUsageController::bundleWasPurged(const std::string& bundleIdentifier) {
  std::erase_if(bundleUsages_, [&](const TRVUsageRecord& bundle) { return bundle.bundleIdentifier == bundleIdentifier; });
  removeSpecifierID(TRVUsageAppSpecifierID(bundleIdentifier), false);
}

// ---- the bundle's page

void TRVUsageBundleDetailController::registerClass() {
  platform::bundle::ClassRegistry::shared().registerClass<ui::UIViewController>(
      "TRVUsageBundleDetailController", [] { return std::make_shared<TRVUsageBundleDetailController>(); });
}

const TRVUsageRecord* TRVUsageBundleDetailController::usageBundle() const {
  return specifier() ? static_cast<const TRVUsageRecord*>(specifier()->userInfo().get()) : nullptr;
}

ps::PSSpecifierArray TRVUsageBundleDetailController::loadSpecifiers() {
  const TRVUsageRecord* bundle = usageBundle();
  if (!bundle) return {};
  setTitle(bundle->name);
  ps::PSSpecifierArray rows{ps::PSSpecifier::emptyGroupSpecifier()};
  for (const auto& category : bundle->categories) {
    auto row = std::make_shared<ps::PSSpecifier>(category.name, ps::PSTitleValueCell);
    row->setProperty(ps::PSValueKey, Value(TRVUsagePrettyString(static_cast<double>(category.size))));
    row->setGetter([](const ps::PSSpecifier& self) { return self.property(ps::PSValueKey); });
    row->setProperty(ps::PSCellClassKey, Value(kUsageBundleCellClass));
    rows.push_back(row);
  }
  // Only the downloaded update can be deleted: no other bundle offers a button.
  if (bundle->bundleIdentifier == kTRVWatchSettingsBundleID) {
    rows.push_back(ps::PSSpecifier::emptyGroupSpecifier());
    auto button = std::make_shared<ps::PSSpecifier>(usageText("DELETE_BUTTON"), ps::PSButtonCell);
    button->setIdentifier("DELETE_BUTTON");
    std::weak_ptr<TRVUsageBundleDetailController> weak =
        std::dynamic_pointer_cast<TRVUsageBundleDetailController>(shared_from_this());
    button->setButtonAction([weak](ps::PSSpecifier&) {
      if (auto self = weak.lock()) self->confirmDeletion();
    });
    rows.push_back(button);
  }
  return rows;
}

void TRVUsageBundleDetailController::confirmDeletion() {
  const TRVUsageRecord* bundle = usageBundle();
  if (!bundle || bundle->bundleIdentifier != kTRVWatchSettingsBundleID || deleting_) return;
  auto alert = ui::UIAlertController::alertControllerWithTitle(
      usageText("DELETE_CONFIRMATION_TITLE"), usageFill(usageText("DELETE_UPDATE_CONFIRMATION_DESCRIPTION"), bundle->name),
      ui::UIAlertControllerStyle::Alert);
  std::weak_ptr<TRVUsageBundleDetailController> weak =
      std::dynamic_pointer_cast<TRVUsageBundleDetailController>(shared_from_this());
  alert->addAction(ui::UIAlertAction::actionWithTitle(usageText("DELETE_CONFIRMATION_BUTTON"), ui::UIAlertActionStyle::Destructive,
                                                      [weak](ui::UIAlertAction&) {
                                                        if (auto self = weak.lock()) self->deleteBundle();
                                                      }));
  alert->addAction(ui::UIAlertAction::actionWithTitle(usageText("CANCEL"), ui::UIAlertActionStyle::Cancel));
  presentViewController(alert, true);
}

void TRVUsageBundleDetailController::deleteBundle() {
  const TRVUsageRecord* bundle = usageBundle();
  auto page = specifier() ? std::dynamic_pointer_cast<TRVUsageController>(specifier()->target()) : nullptr;
  if (!bundle || !page || deleting_) return;
  deleting_ = true;
  ui::UIWindow* window = ui::UIApplication::sharedApplication().keyWindow();
  if (window) window->setUserInteractionEnabled(false);
  startNavigationBarSpinnerWithIdentifier(kDeletionSpinnerID);
  const std::string identifier = bundle->bundleIdentifier;
  std::weak_ptr<TRVUsageBundleDetailController> weak =
      std::dynamic_pointer_cast<TRVUsageBundleDetailController>(shared_from_this());
  std::weak_ptr<TRVUsageController> weakPage = page;
  page->nssManager()->purgeUsageBundle(identifier, [weak, weakPage, identifier](std::optional<platform::Error> error) {
    // The window is given back whatever became of the pages.
    if (ui::UIWindow* window = ui::UIApplication::sharedApplication().keyWindow()) window->setUserInteractionEnabled(true);
    auto self = weak.lock();
    if (self) {
      self->deleting_ = false;
      self->stopNavigationBarSpinnerWithIdentifier(kDeletionSpinnerID);
    }
    if (error) {
      usageLog().log("Failed to purge usage bundle %{public}@ with error: %{public}@", identifier, error->description());
      ps::BPSPresentKivraUnreachableAlertWithDismissalHandler({}, self.get());
      return;
    }
    TRVClearUpdatingFromBuild(TRVAppServicesForPane(self.get()).registry()->getActivePairedDevice());
    if (auto page = weakPage.lock()) page->bundleWasPurged(identifier);
    if (self) {
      if (auto* navigation = self->navigationController(); navigation && navigation->topViewController() == self.get()) {
        navigation->popViewControllerAnimated(true);
      }
    }
  });
}

}  // namespace vazuda
