// The wrist pass library: the payment cards of the paired wrist device, offered to pass
// clients on the phone as a pass library of their own, by the payment-pass agent.
//
//   auto connection = platform::ipc::Connection::create(QBCompanionWatchPassLibraryMachServiceName);
//   platform::ipc::Client<QDPassLibraryExportedInterface> library(connection);
//   connection->resume();
//   auto passes = library.call(QDPassLibraryExportedInterface::kGetPasses);
//
// Contract:
// - Only a client granted kQDPassLibraryClientEntitlement is admitted; the agent refuses any
//   other connection before a request is read, and every method checks it again.
// - Removing a card changes what the wrist device pays with: only a client also granted
//   kQDPassLibraryAllAccessEntitlement may, others get an error and nothing is removed.
// - A card is described as the companion server describes it (kZQBPassInfo...Keys).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/base/Value.h"
#include "platform/ipc/Service.h"

namespace platform::passes {

inline constexpr const char* QBCompanionWatchPassLibraryMachServiceName = "com.orvek.Tolmera.pass-library";
inline constexpr const char* kQDPassLibraryClientEntitlement = "com.orvek.Tolmera.pass-library.client";
inline constexpr const char* kQDPassLibraryAllAccessEntitlement = "com.orvek.Tolmera.pass-library.all-access";
// The one pass type the wrist pass library holds: payment cards.
inline constexpr std::uint64_t kQBPassTypePayment = 1;

struct QDPassLibraryExportedInterface {
  static constexpr const char* kInterfaceName = "QDPassLibraryExportedInterface";
  template <class Shape, class... A>
  using Method = ipc::Method<Shape, A...>;
  template <class... R>
  using Returns = ipc::Returns<R...>;
  template <class... R>
  using ErrorFirst = ipc::ErrorFirst<R...>;
  static constexpr const char* E = kQDPassLibraryClientEntitlement;

  // () -> (the wrist device's cards, described)
  static constexpr Method<Returns<std::vector<Dictionary>>> kGetPasses{"getPasses", E};
  // (unique ID) -> (the card, or none)
  static constexpr Method<Returns<std::optional<Dictionary>>, std::string> kGetPassWithUniqueID{"getPassWithUniqueID", E};
  // (pass type) -> (whether the library holds passes of the type)
  static constexpr Method<Returns<bool>, std::uint64_t> kHasPassesOfType{"hasPassesOfType", E};
  // (pass type) -> (how many)
  static constexpr Method<Returns<std::uint64_t>, std::uint64_t> kCountPassesOfType{"countPassesOfType", E};
  // () -> (the default card, or none)
  static constexpr Method<Returns<std::optional<Dictionary>>> kDefaultPaymentPass{"defaultPaymentPass", E};
  // (unique ID, reason) -> (error or none): the card leaves the phone's store of the wrist device's cards
  static constexpr Method<ErrorFirst<>, std::string, std::string> kRemovePassWithUniqueID{
      "removePassWithUniqueID", kQDPassLibraryAllAccessEntitlement};

  static constexpr auto kMethods = std::tuple(kGetPasses, kGetPassWithUniqueID, kHasPassesOfType, kCountPassesOfType,
                                              kDefaultPaymentPass, kRemovePassWithUniqueID);
};

}  // namespace platform::passes
