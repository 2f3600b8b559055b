#include "platform/settings/PSHost.h"

#include <mutex>

namespace platform::settings {
namespace {

std::mutex hostMutex;
std::shared_ptr<bundle::Bundle>& hostBundle() {
  static std::shared_ptr<bundle::Bundle> bundle;
  return bundle;
}

}  // namespace

void PSSetHostBundle(std::shared_ptr<bundle::Bundle> bundle) {
  std::lock_guard lock(hostMutex);
  hostBundle() = std::move(bundle);
}

std::shared_ptr<bundle::Bundle> PSHostBundle() {
  std::lock_guard lock(hostMutex);
  return hostBundle();
}

std::string PSHostLocalizedString(std::string_view key, std::string_view english, std::string_view table) {
  auto bundle = PSHostBundle();
  return bundle ? bundle->localizedString(key, english, table) : std::string(english);
}

}  // namespace platform::settings
