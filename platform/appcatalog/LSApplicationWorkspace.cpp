#include "platform/appcatalog/LSApplicationWorkspace.h"

#include <cctype>

#include "platform/base/UserDefaults.h"

namespace platform::appcatalog {

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool schemeIsClaimed(const std::string& url) {
  const auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  const std::string scheme = lower(url.substr(0, colon));
  const Value listed = UserDefaults::shared().copyAppValue(kLSOpenableSchemesKey, kLSSettingsDomain);
  const Array* schemes = listed.asArray();
  if (!schemes) return false;
  for (const Value& claimed : *schemes) {
    if (lower(claimed.stringValue()) == scheme) return true;
  }
  return false;
}

}  // namespace

LSApplicationWorkspace& LSApplicationWorkspace::defaultWorkspace() {
  static LSApplicationWorkspace* workspace = new LSApplicationWorkspace;
  return *workspace;
}

bool LSApplicationWorkspace::openURL(const std::string& url) {
  {
    std::lock_guard lock(mutex_);
    requested_.push_back(url);
  }
  return schemeIsClaimed(url);
}

bool LSApplicationWorkspace::openSensitiveURL(const std::string& url) { return openURL(url); }

std::vector<std::string> LSApplicationWorkspace::requestedURLs() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

void LSApplicationWorkspace::clearRequestedURLs() {
  std::lock_guard lock(mutex_);
  requested_.clear();
}

}  // namespace platform::appcatalog
