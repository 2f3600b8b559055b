/*
 * Shows two radio groups whose rows each stand for one value of a boolean in the watch's settings
 * domain, and writes that value when a row is tapped. The kChoices table serves both directions:
 * loadSpecifiers compares stored values with it to find the checked rows, and the selection
 * handler looks up the tapped row in it to learn the key and value to send. Both use one accessor,
 * made on first use and dropped when a watch is unpaired.
 */
#include "apps/Vazuda/settings-host/TRVKivraOrientationController.h"

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "platform/bundle/ClassRegistry.h"

namespace vazuda {

namespace ps = platform::settings;
using platform::Value;

namespace {

constexpr const char* kOrientationTable = "KivraOrientation";

// The two rows of a group share a key and have opposite values, so whichever value is stored,
// exactly one of them matches.
struct Choice {
  const char* group;
  const char* item;
  const char* title;
  const char* key;
  bool value;
};
constexpr Choice kChoices[] = {
    {"WRIST_CHOICE_ID", "LEFT_HAND_ID", "LEFT_HAND", kTRVWornOnRightArmKey, false},
    {"WRIST_CHOICE_ID", "RIGHT_HAND_ID", "RIGHT_HAND", kTRVWornOnRightArmKey, true},
    {"ORIENTATION_CHOICE_ID", "TUVO_ON_LEFT_ID", "TUVO_ON_LEFT", kTRVInvertUIKey, true},
    {"ORIENTATION_CHOICE_ID", "TUVO_ON_RIGHT_ID", "TUVO_ON_RIGHT", kTRVInvertUIKey, false},
};

// The result points into the constant table and stays valid. A group header's identifier is not an
// item, so it gives null.
const Choice* choiceFor(const std::string& identifier) {
  for (const Choice& c : kChoices) {
    if (identifier == c.item) return &c;
  }
  return nullptr;
}

}  // namespace

TRVKivraOrientationController::TRVKivraOrientationController() {
  setTitle(TRVLocalizedString("ORIENTATION", "General"));
  // A watch that goes takes its copy of the domain with it; the next use opens the new one.
  unpairObserver_ = platform::ui::NSNotificationCenter::defaultCenter().addObserverForName(
      ZRPairedDeviceRegistryDeviceDidUnpairNotification, nullptr, [this](const platform::ui::NSNotification&) { domain_.reset(); });
}

// The observer's block captures this as a raw pointer, so it has to be removed before the object
// is gone.
TRVKivraOrientationController::~TRVKivraOrientationController() {
  platform::ui::NSNotificationCenter::defaultCenter().removeObserver(unpairObserver_);
}

void TRVKivraOrientationController::registerClass() {
  platform::bundle::ClassRegistry::shared().registerClass<platform::ui::UIViewController>(
      "TRVKivraOrientationController", [] { return std::make_shared<TRVKivraOrientationController>(); });
}

// The unpair observer can destroy the accessor, so callers ask for it each time and do not keep
// the reference.
ps::ZPSDomainAccessor& TRVKivraOrientationController::domain() {
  if (!domain_) domain_ = std::make_unique<ps::ZPSDomainAccessor>(kTRVWatchDomain);
  return *domain_;
}

// Being static, this has no domain_ to share and opens an accessor of its own.
std::string TRVKivraOrientationController::wristChoice() {
  ps::ZPSDomainAccessor domain(kTRVWatchDomain);
  (void)domain.synchronize();
  return TRVLocalizedString(domain.boolForKey(kTRVWornOnRightArmKey) ? "RIGHT_HAND" : "LEFT_HAND", kOrientationTable);
}

ps::PSSpecifierArray TRVKivraOrientationController::loadSpecifiers() {
  (void)domain().synchronize();
  const bool right = domain().boolForKey(kTRVWornOnRightArmKey);
  const bool inverted = domain().boolForKey(kTRVInvertUIKey);
  ps::PSSpecifierArray rows;
  for (auto [group, title] : {std::pair{"WRIST_CHOICE_ID", "WRIST"}, std::pair{"ORIENTATION_CHOICE_ID", "CROWN"}}) {
    auto header = ps::PSSpecifier::groupSpecifierWithName(TRVLocalizedString(title, kOrientationTable));
    header->setIdentifier(group);
    header->setProperty(ps::PSIsRadioGroupKey, Value(true));
    std::shared_ptr<ps::PSSpecifier> checked;
    rows.push_back(header);
    for (const Choice& c : kChoices) {
      if (std::string(c.group) != group) continue;
      auto item = std::make_shared<ps::PSSpecifier>(TRVLocalizedString(c.title, kOrientationTable), ps::PSListItemCell);
      item->setIdentifier(c.item);
      // With kTRVInvertUIKey stored as true, TUVO_ON_LEFT (true) is checked and TUVO_ON_RIGHT
      // (false) is not.
      const bool stored = std::string(c.key) == kTRVWornOnRightArmKey ? right : inverted;
      if (stored == c.value) checked = item;
      rows.push_back(item);
    }
    header->setObject(ps::PSRadioGroupCheckedSpecifierKey, std::weak_ptr<ps::PSSpecifier>(checked));
  }
  return rows;
}

void TRVKivraOrientationController::tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table,
                                                                     platform::ui::NSIndexPath path) {
  auto row = specifierAtIndexPath(path);
  if (const Choice* c = row ? choiceFor(row->identifier()) : nullptr) {
    (void)domain().setSyncedValues({{c->key, Value(c->value)}});
  }
  TRVDarkListController::tableViewDidSelectRowAtIndexPath(table, path);
  // Rebuilding after the write moves the check mark to the row that matches the stored value.
  reloadSpecifiers();
  if (auto parent = std::dynamic_pointer_cast<ps::PSListController>(parentController()); parent && specifier()) {
    parent->reloadSpecifier(specifier());
  }
}

}  // namespace vazuda
