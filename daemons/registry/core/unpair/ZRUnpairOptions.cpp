#include "daemons/registry/core/unpair/ZRUnpairOptions.h"

#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/registry/RegistryNames.h"

namespace quellind {

namespace {

bool isNumber(const platform::Value& value) { return value.isNumber() || value.isBool(); }

}  // namespace

ZRUnpairFlags ZRUnpairFlagsFromOptions(const platform::Value& options, const ZRUnpairEntitlements& entitlements,
                                       const std::string& clientPath) {
  namespace reg = platform::registry;
  ZRUnpairFlags flags;
  const auto* dictionary = options.asDictionary();
  if (!dictionary || dictionary->empty()) return flags;

  const auto& obliterate = options[reg::ZRUnpairOptionObliterate];
  if (isNumber(obliterate)) flags.obliterate = obliterate.boolValue();

  auto granted = [&](const char* option, bool entitled, const char* entitlement) {
    const auto& asked = options[option];
    if (!isNumber(asked) || !asked.boolValue()) return false;
    if (!entitled) {
      ZRDaemonLog().error("%{public}@ needs entitlement %@ to enable %@", clientPath, entitlement, option);
      return false;
    }
    return true;
  };
  flags.brick = granted(reg::ZRUnpairOptionBrick, entitlements.brick, reg::kZREntitlementBrick);
  flags.preserveESim =
      granted(reg::kZRUnpairOptionPreserveESim, entitlements.preserveESim, reg::kZREntitlementPreserveESim);
  return flags;
}

}  // namespace quellind
