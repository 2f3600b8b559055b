// The wrist device's settings service, as the phone asks it: which accounts the paired
// wrist device is signed in to.
//
// Contract:
// - getAccountsInfo answers exactly once, on the manager's callback queue (a serial queue
//   of its own when none is given), never inside the call: with the reply dictionary,
//   kZSSAccountsKey → an array of dictionaries (kZSSAccountTypeKey, kZSSAccountUsernameKey,
//   kZSSAccountDSIDKey, kZSSAccountAltDSIDKey as strings; kZSSAccountIsAuthenticatedKey as
//   a bool when the wrist device says), or with an error.
// - The question travels through the transport in force; a process that talks to a real
//   wrist device installs one (setAccountsInfoTransport). Without one, every question is
//   answered with kZSSErrorNoTransport. A transport that answers more than once is heard
//   once.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"

namespace platform::accounts {

inline constexpr const char* kZSSAccountsKey = "ZSSAccounts";
inline constexpr const char* kZSSAccountTypeKey = "ZSSAccountType";
inline constexpr const char* kZSSAccountUsernameKey = "ZSSAccountUsername";
inline constexpr const char* kZSSAccountDSIDKey = "ZSSAccountDSID";
inline constexpr const char* kZSSAccountAltDSIDKey = "ZSSAccountAltDSID";
inline constexpr const char* kZSSAccountIsAuthenticatedKey = "ZSSAccountIsAuthenticated";
inline constexpr const char* kZSSAccountIsPrimaryNimbraAccountKey = "ZSSAccountIsPrimaryNimbraAccount";

inline constexpr const char* kZSSErrorDomain = "com.orvek.vesksystemsettings";
inline constexpr std::int64_t kZSSErrorNoTransport = 1;
inline constexpr std::int64_t kZSSErrorNoAnswer = 2;

using ZSSAccountsInfoHandler = std::function<void(const std::optional<Dictionary>& reply, const std::optional<Error>& error)>;
using ZSSAccountsInfoTransport = std::function<void(ZSSAccountsInfoHandler answer)>;

class ZSSManager {
 public:
  explicit ZSSManager(std::shared_ptr<dispatch::Queue> callbackQueue = nullptr);
  void getAccountsInfo(ZSSAccountsInfoHandler handler);

  static void setAccountsInfoTransport(ZSSAccountsInfoTransport transport);  // none: no wrist device

 private:
  std::shared_ptr<dispatch::Queue> queue_;
};

}  // namespace platform::accounts
