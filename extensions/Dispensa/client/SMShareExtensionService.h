// The clinical-document share extension Dispensa ("com.orvek.Viduva.Dispensa", started on
// demand by the bus): the share sheet's sheet for clinical documents, vended into the
// sharing app's window (platform/ui/viewservice/UIViewService.h).
//
// Contract:
// - The host hands the shared items once, each a dictionary: "types" (the type
//   identifiers its provider declares: "public.zip-archive" with "public.file-url", or
//   "public.xml") and "path" (an absolute path of the shared file, read and never
//   written) or "data" (the XML itself).
// - The host hears didCompleteRequest once, when the sheet went away: with no error once
//   the chosen documents are stored or nothing was to be stored, with the store's error
//   when the save failed.
#pragma once

#include <optional>
#include <tuple>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/ipc/Service.h"
#include "platform/ui/viewservice/UIViewService.h"

namespace dispensa {

inline constexpr const char* kDispensaServiceName = "com.orvek.Viduva.Dispensa";
// The share sheet's activity that opens it.
inline constexpr const char* kDispensaActivityType = "com.orvek.Viduva.Dispensa";

struct SMShareExtensionInterface : platform::ui::UIViewServiceMethods {
  static constexpr const char* kInterfaceName = "com.orvek.Viduva.Dispensa.SMShareExtension";
  // (items) -> (error or none)
  static constexpr platform::ipc::Method<platform::ipc::ErrorFirst<>, std::vector<platform::Dictionary>> kOpenItems{
      "openItems"};
  static constexpr auto kMethods = std::tuple_cat(std::tuple(kOpenItems), kViewServiceMethods);
};

struct SMShareExtensionHostInterface : platform::ui::UIViewServiceHostMethods {
  static constexpr const char* kInterfaceName = "com.orvek.Viduva.Dispensa.SMShareExtensionHost";
  // (error or none), one way: the request completed
  static constexpr platform::ipc::Method<platform::ipc::OneWay, std::optional<platform::Error>> kDidCompleteRequest{
      "didCompleteRequest"};
  static constexpr auto kMethods = std::tuple_cat(std::tuple(kDidCompleteRequest), kViewServiceHostMethods);
};

}  // namespace dispensa
