/*
 * Describes the helper's calls to the message bus: for each method name, which kinds of value its
 * arguments and its reply may hold. An error travels as a dictionary or as null for success, and a
 * service list as an array of strings or null.
 */
#include "daemons/registry/roothelper/ZRRootHelperProtocol.h"

namespace quellind {

using platform::ValueType;
using platform::ipc::ArgumentSpec;

platform::ipc::Interface ZRLaunchDaemonHLNDaemonDelegateInterface() {
  const ArgumentSpec errorOrNone{ValueType::Dictionary, ValueType::Null};
  const ArgumentSpec uuid{ValueType::Uuid};
  const ArgumentSpec services({ValueType::Array, ValueType::Null}, {ValueType::String});
  platform::ipc::Interface interface("ZRLaunchDaemonHLNDaemonDelegate");
  interface.addMethod(kZRHLNEnableVeskDaemons, {ArgumentSpec{ValueType::Bool}}, std::vector{errorOrNone});
  interface.addMethod(kZRHLNDeletePairedStore, {uuid}, std::vector{errorOrNone});
  interface.addMethod(kZRHLNCleanupPairingStore, {ArgumentSpec({ValueType::Array}, {ValueType::Uuid})},
                      std::vector{errorOrNone});
  interface.addMethod(kZRHLNQuarantineData, {uuid, services}, std::vector{errorOrNone});
  interface.addMethod(kZRHLNUnquarantineData, {uuid, services}, std::vector{errorOrNone});
  // The reply has no values at all, not even a null error, so an answer here is {} where the
  // one-error methods answer {null}.
  interface.addMethod(kZRHLNDeleteQuarantinedData, {uuid}, std::vector<ArgumentSpec>{});
  interface.addMethod(kZRHLNGetBackupHash, {}, std::vector{ArgumentSpec{ValueType::Data}, errorOrNone});
  return interface;
}

}  // namespace quellind
