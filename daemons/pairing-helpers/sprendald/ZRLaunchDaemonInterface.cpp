#include "daemons/pairing-helpers/sprendald/ZRLaunchDaemonInterface.h"

namespace sprendald {

using platform::ValueType;
using platform::ipc::ArgumentSpec;

platform::ipc::Interface ZRLaunchDaemonHLNDaemonDelegateInterface() {
  const ArgumentSpec errorOrNone{ValueType::Dictionary, ValueType::Null};
  const ArgumentSpec uuid{ValueType::Uuid};
  const ArgumentSpec services({ValueType::Array, ValueType::Null}, {ValueType::String});
  platform::ipc::Interface interface("ZRLaunchDaemonHLNDaemonDelegate");
  interface.addMethod(kHLNEnableVeskDaemons, {ArgumentSpec{ValueType::Bool}}, std::vector{errorOrNone});
  interface.addMethod(kHLNDeletePairedStore, {uuid}, std::vector{errorOrNone});
  interface.addMethod(kHLNCleanupPairingStore, {ArgumentSpec({ValueType::Array}, {ValueType::Uuid})},
                      std::vector{errorOrNone});
  interface.addMethod(kHLNQuarantineData, {uuid, services}, std::vector{errorOrNone});
  interface.addMethod(kHLNUnquarantineData, {uuid, services}, std::vector{errorOrNone});
  interface.addMethod(kHLNDeleteQuarantinedData, {uuid}, std::vector<ArgumentSpec>{});
  interface.addMethod(kHLNGetBackupHash, {}, std::vector{ArgumentSpec{ValueType::Data}, errorOrNone});
  return interface;
}

}  // namespace sprendald
