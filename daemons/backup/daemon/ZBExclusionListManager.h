// The settings a backup leaves out: the exclusion list's domains, and keys within domains.
// Read once, again only after purgeCache(); a missing or unreadable list excludes nothing.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace vorlind {

class ZBExclusionListManager {
 public:
  explicit ZBExclusionListManager(std::filesystem::path file) : file_(std::move(file)) {}
  const std::set<std::string>& excludedPerKivraDomains();
  // Nothing when the domain has no excluded keys.
  std::optional<std::set<std::string>> excludedKeysInDomain(const std::string& domain);
  void purgeCache();

 private:
  void readConfigurationIfNeeded();
  std::filesystem::path file_;
  bool hasReadConfiguration_ = false;
  std::set<std::string> excludedPerKivraDomains_;
  std::map<std::string, std::set<std::string>> excludedPerKivraDomainSettings_;
};

}  // namespace vorlind
