// What the activity and health panes share, compiled into each of their bundles: texts of a
// bundle's tables, the values of a preference domain (the watch's synced copy or the
// phone's own), and a radio list of one choice whose pick is stored, flushed and sent to the
// watch as exactly the keys it changed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/UserDefaults.h"
#include "platform/base/Value.h"
#include "platform/bundle/Bundle.h"
#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/settings/companion/BPSActiveWatch.h"
#include "platform/settings/list/PSListController.h"

namespace hprf {

inline std::string bundleText(std::string_view bundle, const std::string& key, std::string_view table) {
  auto found = platform::bundle::Bundle::bundleWithIdentifier(bundle);
  return found ? found->localizedString(key, "", table) : key;
}

// The text with its first "%@" or "%ld" given the number.
inline std::string formatNumber(std::string format, std::int64_t number) {
  for (std::string_view placeholder : {"%@", "%ld"}) {
    if (auto at = format.find(placeholder); at != std::string::npos) {
      return format.replace(at, placeholder.size(), std::to_string(number));
    }
  }
  return format;
}

inline bool activeWatchSupports(std::string_view capability) {
  auto watch = platform::settings::BPSActiveWatch();
  auto uuid = platform::Uuid::parse(capability);
  return watch && uuid && watch->supportsCapability(*uuid);
}

// One preference domain: the active watch's synced copy, or the phone's own domain of the
// same name whose keys the sync service copies from the phone's values.
class Domain {
 public:
  enum class Kind { Synced, Phone };
  Domain(std::string name, Kind kind) : name_(std::move(name)), kind_(kind) {}
  const std::string& name() const { return name_; }

  // Nothing for an absent key or one that holds no number.
  std::optional<std::int64_t> integer(const std::string& key) {
    bool exists = false;
    std::int64_t value = 0;
    if (kind_ == Kind::Phone) {
      value = platform::UserDefaults::shared().getAppIntegerValue(key, name_, &exists);
    } else {
      platform::settings::ZPSDomainAccessor domain(name_);
      (void)domain.synchronize();
      const platform::Value stored = domain.objectForKey(key);
      exists = stored.isNumber() && stored.asInt64().has_value();
      value = stored.int64Value(0);
    }
    return exists ? std::optional(value) : std::nullopt;
  }
  std::optional<bool> boolean(const std::string& key) {
    bool exists = false;
    bool value = false;
    if (kind_ == Kind::Phone) {
      value = platform::UserDefaults::shared().getAppBooleanValue(key, name_, &exists);
    } else {
      platform::settings::ZPSDomainAccessor domain(name_);
      (void)domain.synchronize();
      value = domain.boolForKey(key, &exists);
    }
    return exists ? std::optional(value) : std::nullopt;
  }

  // Writes the values (a null one removes its key) in one write, flushes them and asks for
  // exactly these keys to be sent; false, with nothing sent, when the store refused them.
  bool store(const std::vector<std::pair<std::string, platform::Value>>& values) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : values) keys.push_back(key);
    if (kind_ == Kind::Phone) {
      // Marked unsent before the write: a kill before the keyed sync was taken has the
      // keys sent at the next start.
      platform::settings::ZPSManager sync;
      if (!sync.setUserDefaultsValues(name_, values).ok()) return false;
      sync.synchronizeUserDefaultsDomain(name_, keys);
      return true;
    }
    return platform::settings::ZPSWriteSyncedValues(name_, values).ok();
  }

 private:
  std::string name_;
  Kind kind_;
};

// A radio list of one choice. The subclass names its options and what each pick stores; a
// tap on an option stores it (nothing for another row), then the list is rebuilt and the
// parent's link row that opened it shows the new value.
class ChoiceController : public platform::settings::PSListController {
 public:
  struct Option {
    std::string identifier;
    std::string title;
  };

  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath path) override {
    auto row = specifierAtIndexPath(path);
    if (row) {
      auto values = valuesFor(row->identifier());
      if (!values.empty() && domain_.store(values)) didStore(row->identifier());
    }
    PSListController::tableViewDidSelectRowAtIndexPath(table, path);
    reloadSpecifiers();
    if (auto parent = std::dynamic_pointer_cast<platform::settings::PSListController>(parentController());
        parent && specifier()) {
      parent->reloadSpecifier(specifier());
    }
  }

 protected:
  ChoiceController(Domain domain, std::string groupID) : domain_(std::move(domain)), groupID_(std::move(groupID)) {}

  virtual std::vector<Option> options() = 0;
  // The option to tick (none may fit what is stored).
  virtual std::string tickedIdentifier() = 0;
  // What a pick of the row stores; nothing for a row that is no option.
  virtual std::vector<std::pair<std::string, platform::Value>> valuesFor(const std::string& identifier) = 0;
  virtual std::string footer() { return {}; }
  virtual void didStore(const std::string& identifier) { (void)identifier; }

  platform::settings::PSSpecifierArray loadSpecifiers() override {
    namespace ps = platform::settings;
    ps::PSSpecifierArray rows;
    auto group = ps::PSSpecifier::emptyGroupSpecifier();
    group->setIdentifier(groupID_);
    group->setProperty(ps::PSIsRadioGroupKey, platform::Value(true));
    if (auto text = footer(); !text.empty()) group->setProperty(ps::PSFooterTextGroupKey, platform::Value(text));
    rows.push_back(group);
    const std::string ticked = tickedIdentifier();
    std::shared_ptr<ps::PSSpecifier> checked;
    for (auto& option : options()) {
      auto item = std::make_shared<ps::PSSpecifier>(option.title, ps::PSListItemCell);
      item->setIdentifier(option.identifier);
      if (option.identifier == ticked) checked = item;
      rows.push_back(item);
    }
    group->setObject(ps::PSRadioGroupCheckedSpecifierKey, std::weak_ptr<ps::PSSpecifier>(checked));
    return rows;
  }

  Domain domain_;
  std::string groupID_;
};

}  // namespace hprf
