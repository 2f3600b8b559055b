#include "daemons/backup/daemon/ZBExclusionListManager.h"

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/log/Log.h"

namespace vorlind {

namespace {
std::set<std::string> stringsOf(const platform::Value& value) {
  std::set<std::string> out;
  if (const platform::Array* array = value.asArray()) {
    for (const auto& item : *array) {
      if (item.isString()) out.insert(item.stringValue());
    }
  }
  return out;
}
}  // namespace

void ZBExclusionListManager::readConfigurationIfNeeded() {
  if (hasReadConfiguration_) return;
  hasReadConfiguration_ = true;
  auto bytes = platform::files::readFile(file_);
  if (!bytes.ok()) return;
  auto list = platform::plist::decode(*bytes);
  if (!list.ok() || !list->isDictionary()) {
    platform::log::Logger::get("com.orvek.VeskBackup", "exclusions")
        .error("The exclusion list (%{public}@) is not a dictionary; nothing is excluded", file_.string());
    return;
  }
  const platform::Dictionary& root = *list->asDictionary();
  if (const platform::Value* domains = root.find("ExcludedDomains")) excludedPerKivraDomains_ = stringsOf(*domains);
  if (const platform::Value* settings = root.find("ExcludedSettings"); settings && settings->isDictionary()) {
    for (const auto& [domain, keys] : *settings->asDictionary()) excludedPerKivraDomainSettings_[domain] = stringsOf(keys);
  }
}

const std::set<std::string>& ZBExclusionListManager::excludedPerKivraDomains() {
  readConfigurationIfNeeded();
  return excludedPerKivraDomains_;
}

std::optional<std::set<std::string>> ZBExclusionListManager::excludedKeysInDomain(const std::string& domain) {
  readConfigurationIfNeeded();
  auto it = excludedPerKivraDomainSettings_.find(domain);
  if (it == excludedPerKivraDomainSettings_.end()) return std::nullopt;
  return it->second;
}

void ZBExclusionListManager::purgeCache() {
  hasReadConfiguration_ = false;
  excludedPerKivraDomains_.clear();
  excludedPerKivraDomainSettings_.clear();
}

}  // namespace vorlind
