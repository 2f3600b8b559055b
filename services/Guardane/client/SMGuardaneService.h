// The privacy view service Guardane ("com.orvek.Guardane", started on demand by the bus):
// the health privacy sheets shown in the requesting app's own window (a vended view,
// platform/ui/viewservice/UIViewService.h).
//
// Contract:
// - One sheet per host connection; the host is known by its connection's verified
//   identity. Statuses are written only for that identity: a request record whose session
//   health-service gave another app, or a prompt session naming another bundle, is
//   answered on the host interface with an error of kSMGuardaneErrorDomain and nothing is
//   written.
// - The host hears didFinishWithError once per sheet, when the user is done, the store
//   failed, or the request is refused; the transaction with health-service ends when the
//   host dismisses the sheet, or at once with the code-5 error of the health store's
//   domain when the host goes away.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/ipc/Service.h"
#include "platform/ui/viewservice/UIViewService.h"

namespace guardane {

inline constexpr const char* kGuardaneServiceName = "com.orvek.Guardane";
inline constexpr const char* kSMGuardaneErrorDomain = "com.orvek.Guardane";
enum SMGuardaneErrorCode : std::int64_t {
  kSMGuardaneErrorWrongHost = 1,  // the request is another app's
};

struct SMGuardaneRemoteViewControllerInterface {
  static constexpr const char* kInterfaceName = "com.orvek.Guardane.SMGuardaneRemoteViewController";
  // (types to read, types to share, session or none, update description, share
  // description) -> (error or none): the authorization settings sheet
  static constexpr platform::ipc::Method<platform::ipc::ErrorFirst<>, std::vector<std::string>, std::vector<std::string>,
                                         std::optional<platform::Uuid>, std::string, std::string>
      kSetRequestRecord{"setRequestRecord"};
  // (session or none, documents requiring authorization, requesting bundle identifier)
  // -> (error or none): the document picker
  static constexpr platform::ipc::Method<platform::ipc::ErrorFirst<>, std::optional<platform::Uuid>,
                                         std::vector<platform::Uuid>, std::string>
      kSetPromptSession{"setPromptSession"};
  static constexpr auto kPresent = platform::ui::UIViewServiceMethods::kPresent;
  static constexpr auto kSnapshot = platform::ui::UIViewServiceMethods::kSnapshot;
  static constexpr auto kDescribe = platform::ui::UIViewServiceMethods::kDescribe;
  static constexpr auto kTap = platform::ui::UIViewServiceMethods::kTap;
  static constexpr auto kActivate = platform::ui::UIViewServiceMethods::kActivate;
  static constexpr auto kDismiss = platform::ui::UIViewServiceMethods::kDismiss;
  static constexpr auto kMethods =
      std::tuple(kSetRequestRecord, kSetPromptSession, kPresent, kSnapshot, kDescribe, kTap, kActivate, kDismiss);
};

// What the host exports on its connection to Guardane.
struct SMHealthPrivacyHostRemoteViewControllerInterface {
  static constexpr const char* kInterfaceName = "com.orvek.Guardane.SMHealthPrivacyHostRemoteViewController";
  // (error or none), one way
  static constexpr platform::ipc::Method<platform::ipc::OneWay, std::optional<platform::Error>> kDidFinishWithError{
      "didFinishWithError"};
  static constexpr auto kViewDidChange = platform::ui::UIViewServiceHostMethods::kViewDidChange;
  static constexpr auto kMethods = std::tuple(kDidFinishWithError, kViewDidChange);
};

}  // namespace guardane
