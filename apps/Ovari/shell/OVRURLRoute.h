// The routes of the pass application's URL scheme "cartulo": the host names the route, the
// path (its components counted with the leading "/") and the query carry its subject.
//
//   cartulo://view-pass/<unique ID>            the pass in front
//   cartulo://view-pass/<unique ID>/<action>   "top-up" (1), "reload" (2), "emulate", "details"
//   cartulo://pass-update/<notification ID>    the pass an update notification is about
//   cartulo://view-transaction?transactionIdentifier=...|serviceIdentifier=...
//   cartulo://automatic-presentation/<unique ID>
//   cartulo://add-vas-pass/<identifier>
//   cartulo://payment-setup[/...]
//   cartulo://payment-setup-card-on-file[/<referrer>]
//
// OVRRouteForURL answers nothing for a URL of another scheme, another route, or a path of
// the wrong length: the caller logs it as not understood and changes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace ovari {

inline constexpr const char* kOVRURLScheme = "cartulo";

enum class OVRRouteKind {
  PassUpdate,
  ViewPass,
  ViewPassAction,
  ViewPassPersistentEmulation,
  ViewPassDetails,
  TransactionByIdentifier,
  TransactionByServiceIdentifier,
  AutomaticPresentation,
  AddValueAddedServicePass,
  PaymentSetup,
  PaymentSetupCardOnFile,
};

struct OVRRoute {
  OVRRoute(OVRRouteKind kind, std::string subject, std::int64_t actionType = 0,
           std::optional<std::string> referrer = std::nullopt)
      : kind(kind), subject(std::move(subject)), actionType(actionType), referrer(std::move(referrer)) {}
  OVRRouteKind kind;
  std::string subject;                // the pass, notification, transaction or referrer
  std::int64_t actionType = 0;        // ViewPassAction: the payment pass action type
  std::optional<std::string> referrer;  // PaymentSetupCardOnFile
  bool operator==(const OVRRoute&) const = default;
};

std::optional<OVRRoute> OVRRouteForURL(const std::string& url);

}  // namespace ovari
