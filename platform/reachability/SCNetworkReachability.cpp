#include "platform/reachability/SCNetworkReachability.h"

#include <map>
#include <mutex>

#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"

namespace platform::reachability {
namespace {

constexpr const char* kFlagsKey = "Flags";

struct Observers {
  std::mutex mutex;
  ObserverToken next = 1;
  std::map<ObserverToken, Observer> byToken;
};

Observers& observers() {
  static Observers* all = new Observers;
  return *all;
}

}  // namespace

std::optional<std::uint32_t> SCNetworkReachabilityGetFlags(const std::string&) {
  Value value = UserDefaults::shared().copyAppValue(kFlagsKey, kSCReachabilitySettingsDomain);
  auto flags = value.asInt64();
  if (!flags) return std::nullopt;
  return static_cast<std::uint32_t>(*flags);
}

ObserverToken SCNetworkReachabilityAddObserver(const std::string&, Observer observer) {
  auto& all = observers();
  std::lock_guard lock(all.mutex);
  ObserverToken token = all.next++;
  all.byToken[token] = std::move(observer);
  return token;
}

void SCNetworkReachabilityRemoveObserver(ObserverToken token) {
  auto& all = observers();
  std::lock_guard lock(all.mutex);
  all.byToken.erase(token);
}

void SCNetworkReachabilitySetFlags(std::optional<std::uint32_t> flags) {
  auto& defaults = UserDefaults::shared();
  (void)defaults.setAppValue(kFlagsKey, flags ? Value(static_cast<std::int64_t>(*flags)) : Value(),
                             kSCReachabilitySettingsDomain);
  const std::uint32_t word = flags.value_or(0);
  std::vector<ObserverToken> tokens;
  {
    std::lock_guard lock(observers().mutex);
    for (const auto& [token, observer] : observers().byToken) tokens.push_back(token);
  }
  for (ObserverToken token : tokens) {
    dispatch::Queue::main()->async([token, word] {
      Observer observer;
      {
        std::lock_guard lock(observers().mutex);
        auto it = observers().byToken.find(token);
        if (it == observers().byToken.end()) return;
        observer = it->second;
      }
      observer((word & kSCNetworkReachabilityFlagsReachable) != 0, word);
    });
  }
}

}  // namespace platform::reachability
