// The contract between the registry daemon and its root helper, sprendald: the service
// name, the entitlement a client must hold, the requests and their values. Both sides
// are made from the one definition below (platform/ipc/Service.h), so they cannot drift
// apart.
//
// Every request has a reply that the helper sends exactly once. The reply's error is a
// value of its own ("none" as null, an error in its dictionary form), told apart from the
// connection's errors, which the client reports as its failure to reach the helper.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/ipc/Service.h"

namespace roothelper {

inline constexpr const char* kServiceName = "com.orvek.vesk.veskregistry.sprendald";
// The boolean entitlement a client must hold; it has the service's name. The helper
// refuses the connection of a client without it.
inline constexpr const char* kEntitlement = "com.orvek.vesk.veskregistry.sprendald";

struct ZRLaunchDaemonHLNDaemonDelegate {
  template <class... R>
  using Returns = platform::ipc::Returns<R...>;
  template <class Shape, class... A>
  using Method = platform::ipc::Method<Shape, A...>;
  using ErrorOrNone = std::optional<platform::Error>;
  // Null, not an empty list, names every service: an empty list names none.
  using Services = std::optional<std::set<std::string>>;

  static constexpr const char* kInterfaceName = "ZRLaunchDaemonHLNDaemonDelegate";
  // (enable) -> (error or none)
  static constexpr Method<Returns<ErrorOrNone>, bool> kEnableVeskDaemons{"hlnEnableVeskDaemonsWithBool"};
  // (store) -> (error or none)
  static constexpr Method<Returns<ErrorOrNone>, platform::Uuid> kDeletePairedStore{"hlnDeletePairedStoreWithUUID"};
  // (the stores to keep) -> (error or none)
  static constexpr Method<Returns<ErrorOrNone>, std::vector<platform::Uuid>> kCleanupPairingStore{
      "hlnCleanupPairingStoreWithUUIDs"};
  // (store, services) -> (error or none)
  static constexpr Method<Returns<ErrorOrNone>, platform::Uuid, Services> kQuarantineData{
      "hlnQuarantineDataWithStoreUUID"};
  static constexpr Method<Returns<ErrorOrNone>, platform::Uuid, Services> kUnquarantineData{
      "hlnUnquarantineDataWithStoreUUID"};
  // (store) -> ()
  static constexpr Method<Returns<>, platform::Uuid> kDeleteQuarantinedData{"hlnDeleteQuarantinedDataWithStoreUUID"};
  // () -> (hash, error or none)
  static constexpr Method<Returns<platform::Data, ErrorOrNone>> kGetBackupHash{"hlnGetBackupHashWithCompletion"};

  static constexpr auto kMethods = std::tuple(kEnableVeskDaemons, kDeletePairedStore, kCleanupPairingStore,
                                              kQuarantineData, kUnquarantineData, kDeleteQuarantinedData,
                                              kGetBackupHash);
};

}  // namespace roothelper
