// Storage purge: a daemon registers a cache it can drop when the phone runs short of
// storage, and the platform's purge service asks it to, with an urgency.
//
//   auto registration = platform::purge::PurvaneRegistration::create(
//       "com.orvek.mobile.purvane_example", platform::purge::purgeRegistration(), queue,
//       [](const platform::Dictionary& info) { ...; return platform::Dictionary(); });
//
// Contract:
// - A registration serves the bus name it is made with (declare it for the daemon, so that
//   a purge starts it); the purge service reaches it there through PurvanePurgeable.
// - Only a caller that holds kPurvanePurgeEntitlement is served: others are refused before
//   the callback runs. The callback runs on the queue given, one call at a time, with the
//   purge's information dictionary, and its answer goes back to the caller.
// - requestPurge() is the purge service's call: the information dictionary it sends holds
//   the urgency at [kPurvaneOperationsKey][kPurvanePurgeOperation][kPurvaneUrgencyKey].
//   A device setting makes the purge service misbehave as a real one may: the user-defaults
//   domain kPurvaneSettingsDomain, key "PurgeFault", "fail" (the call fails and nothing is
//   asked) or "silent" (nothing is asked and the call answers an empty dictionary).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"

namespace platform::purge {

inline constexpr const char* kPurvaneOperationsKey = "PURVANE_OPERATIONS";
inline constexpr const char* kPurvanePurgeOperation = "PURVANE_PURGE_OPERATION";
inline constexpr const char* kPurvaneRequiredEntitlementsKey = "PURVANE_REQUIRED_ENTITLEMENTS";
inline constexpr const char* kPurvanePurgeEntitlement = "PURGE_ENTITLEMENT";
inline constexpr const char* kPurvaneUrgencyKey = "PURVANE_URGENCY";
inline constexpr const char* kPurvaneSettingsDomain = "com.orvek.purvane";
inline constexpr const char* kPurvaneErrorDomain = "com.orvek.purvane";

struct PurvanePurgeable {
  static constexpr const char* kInterfaceName = "com.orvek.purvane.Purgeable";
  // (information) -> (answer)
  static constexpr ipc::Method<ipc::Returns<Dictionary>, Dictionary> kPurge{"purge", kPurvanePurgeEntitlement};
  static constexpr auto kMethods = std::tuple(kPurge);
};

// { kPurvaneOperationsKey: [kPurvanePurgeOperation], kPurvaneRequiredEntitlementsKey: [kPurvanePurgeEntitlement] }
Dictionary purgeRegistration();
// The information dictionary of a purge at `urgency`.
Dictionary purgeInformation(std::int64_t urgency);
// The urgency a purge's information names, when it names one as a number.
std::optional<std::int64_t> purgeUrgency(const Dictionary& information);

class PurvaneRegistration : public ipc::ListenerDelegate, public std::enable_shared_from_this<PurvaneRegistration> {
 public:
  using Callback = std::function<Dictionary(const Dictionary& information)>;
  static std::shared_ptr<PurvaneRegistration> create(std::string name, Dictionary registration,
                                                     std::shared_ptr<dispatch::Queue> queue, Callback callback);
  bool shouldAcceptNewConnection(ipc::Listener& listener, const std::shared_ptr<ipc::Connection>& connection) override;
  using Service = ipc::Service<PurvanePurgeable>;
  static std::shared_ptr<Service> makeService(std::weak_ptr<PurvaneRegistration> registration);

  struct Private {};
  PurvaneRegistration(Private, std::string name, Dictionary registration, std::shared_ptr<dispatch::Queue> queue,
                      Callback callback);

 private:
  std::string name_;
  Dictionary registration_;
  std::shared_ptr<dispatch::Queue> queue_;
  Callback callback_;
  std::shared_ptr<Service> service_;
  std::shared_ptr<ipc::Listener> listener_;
};

// The purge service asks the registration `name` to purge at `urgency`; its answer.
Result<Dictionary> requestPurge(const std::string& name, std::int64_t urgency,
                                std::chrono::seconds timeout = std::chrono::seconds(30));

}  // namespace platform::purge
