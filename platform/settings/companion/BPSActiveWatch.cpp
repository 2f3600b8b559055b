#include "platform/settings/companion/BPSActiveWatch.h"

#include <charconv>
#include <mutex>
#include <string>

#include "platform/registry/RegistryNames.h"

namespace platform::settings {
namespace {

// Both never destroyed: an app that ends after the static objects were destroyed (one held
// by a static of its own) still clears its provider on the way out.
std::mutex& providerMutex() {
  static auto* m = new std::mutex;
  return *m;
}
BPSActiveWatchProvider& provider() {
  static auto* p = new BPSActiveWatchProvider;
  return *p;
}

// The next dotted part, 0 past the end; a part that is not a number reads as 0.
long nextPart(std::string_view& rest) {
  if (rest.empty()) return 0;
  const auto dot = rest.find('.');
  std::string_view part = rest.substr(0, dot);
  rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  long value = 0;
  std::from_chars(part.data(), part.data() + part.size(), value);
  return value;
}

}  // namespace

void BPSSetActiveWatchProvider(BPSActiveWatchProvider p) {
  std::lock_guard lock(providerMutex());
  provider() = std::move(p);
}

std::shared_ptr<const registry::ZRMutableDevice> BPSActiveWatch() {
  BPSActiveWatchProvider p;
  {
    std::lock_guard lock(providerMutex());
    p = provider();
  }
  return p ? p() : nullptr;
}

int BPSCompareVersions(std::string_view a, std::string_view b) {
  while (!a.empty() || !b.empty()) {
    const long x = nextPart(a), y = nextPart(b);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::optional<bool> BPSDeviceRunsAtLeast(const registry::ZRMutableDevice* device, std::string_view version) {
  if (!device) return std::nullopt;
  const registry::ZRDeviceProperty property = device->property(registry::ZRDevicePropertySystemVersion);
  const std::string* system = property.valueOrNull().asString();
  if (!system || system->empty()) return std::nullopt;
  return BPSCompareVersions(*system, version) >= 0;
}

std::optional<bool> BPSActiveWatchRunsAtLeast(std::string_view version) {
  auto watch = BPSActiveWatch();
  return BPSDeviceRunsAtLeast(watch.get(), version);
}

}  // namespace platform::settings
