#include "daemons/pairing-helpers/protocol/ZRRootHelperContract.h"

namespace roothelper {

using platform::ValueType;
using platform::ipc::ArgumentSpec;

platform::ipc::Interface ZRLaunchDaemonHLNDaemonDelegateInterface() {
  const ArgumentSpec errorOrNone{ValueType::Dictionary, ValueType::Null};
  const ArgumentSpec uuid{ValueType::Uuid};
  const ArgumentSpec services({ValueType::Array, ValueType::Null}, {ValueType::String});
  platform::ipc::Interface interface("ZRLaunchDaemonHLNDaemonDelegate");
  interface.addMethod(kEnableVeskDaemons, {ArgumentSpec{ValueType::Bool}}, std::vector{errorOrNone});
  interface.addMethod(kDeletePairedStore, {uuid}, std::vector{errorOrNone});
  interface.addMethod(kCleanupPairingStore, {ArgumentSpec({ValueType::Array}, {ValueType::Uuid})},
                      std::vector{errorOrNone});
  interface.addMethod(kQuarantineData, {uuid, services}, std::vector{errorOrNone});
  interface.addMethod(kUnquarantineData, {uuid, services}, std::vector{errorOrNone});
  interface.addMethod(kDeleteQuarantinedData, {uuid}, std::vector<ArgumentSpec>{});
  interface.addMethod(kGetBackupHash, {}, std::vector{ArgumentSpec{ValueType::Data}, errorOrNone});
  return interface;
}

}  // namespace roothelper
