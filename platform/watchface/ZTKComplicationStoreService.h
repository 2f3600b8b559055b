// The complication store service of the watch-face daemon, and the callbacks its peers
// export. A peer registers for one collection (identifier, device or none for a global
// one, and the last sequence id it saw), then stores sample templates and removes a
// client's complications, and hears of every change.
//
// Templates travel as archives of HVKComplicationTemplate, sample data as archives of
// ZTKComplicationSampleData (ZTKComplication.h); a full load carries a dictionary from the
// client identifier to its sample data archive.
// Only peers granted ZTKServiceClientEntitlement are accepted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "platform/base/Value.h"
#include "platform/ipc/Service.h"

namespace platform::watchface {

struct ZTKComplicationStoreServerInterface {
  static constexpr const char* kInterfaceName = "com.orvek.dialmere.ZTKComplicationStoreServer";
  // (collection identifier, device or none, last sequence id seen or none)
  static constexpr ipc::Method<ipc::OneWay, std::string, std::optional<Uuid>, std::optional<std::uint64_t>>
      kRegister{"registerForCollectionIdentifier"};
  // (template archive, client identifier, family)
  static constexpr ipc::Method<ipc::OneWay, Data, std::string, std::int64_t> kUpdateSampleTemplate{
      "updateLocalizableSampleDataTemplate"};
  static constexpr ipc::Method<ipc::OneWay, std::string> kRemoveComplication{"removeComplicationForClientIdentifier"};
  static constexpr auto kMethods = std::tuple(kRegister, kUpdateSampleTemplate, kRemoveComplication);
};

struct ZTKComplicationStoreClientInterface {
  static constexpr const char* kInterfaceName = "com.orvek.dialmere.ZTKComplicationStoreClient";
  // (client identifier -> sample data archive, sequence id)
  static constexpr ipc::Method<ipc::OneWay, Dictionary, std::uint64_t> kLoadFullCollection{
      "loadFullCollectionWithLocalizableSampleTemplates"};
  // (template archive, client identifier, family, sequence id)
  static constexpr ipc::Method<ipc::OneWay, Data, std::string, std::int64_t, std::uint64_t> kUpdateSampleTemplate{
      "updateLocalizableSampleTemplate"};
  static constexpr ipc::Method<ipc::OneWay, std::string, std::uint64_t> kRemoveComplication{
      "removeComplicationForClientIdentifier"};
  static constexpr auto kMethods = std::tuple(kLoadFullCollection, kUpdateSampleTemplate, kRemoveComplication);
};

}  // namespace platform::watchface
