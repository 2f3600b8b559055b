// The platform's app-removal interface: before an app's data goes, the installer starts the
// removal service that ships in the app's package and asks it, once, to clean up what the
// platform would leave behind (preference domains, caches, state folders).
//
//   Status done = LSUninstallApplication("com.orvek.stocks");
//
// Contract:
// - A removal service is one bus name per app: the app's Info.plist names it under
//   kLSAppRemovalServiceKey, and the phone's own apps that have one are known here
//   (LSAppRemovalServiceName). The bus starts the service at the first call.
// - Only the installer may call it: the one method needs kLSAppRemovalClientEntitlement,
//   granted to the `appcatalog` tool alone, so no other process can wipe an app's data.
// - LSUninstallApplication calls the app's removal service (if it has one), waiting at
//   most `timeout` for its reply, and only when the service reported success takes the app
//   out of the catalogue. A failure, a service that dies mid-way or one that never answers
//   is reported and leaves the app listed, so the next uninstall runs the clean-up again;
//   every removal service's steps may run twice, so that run finishes what was left.
// - An app neither in the catalogue nor known to have a removal service is kLSErrorNoSuchApp.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/ipc/Service.h"

namespace platform::appcatalog {

inline constexpr const char* kLSAppRemovalServiceKey = "LSAppRemovalService";
inline constexpr const char* kLSAppRemovalClientEntitlement = "com.orvek.appremoval.client";
// Settings of every removal service, read at each call, so that tests make one misbehave:
// "<service's bus name>.Fails" (a text: the call fails with it before anything is removed),
// "<bus name>.LagSeconds" (a pause between two of its steps), "<bus name>.Silent" (true:
// the clean-up runs but the reply is never sent).
inline constexpr const char* kLSAppRemovalSettingsDomain = "com.orvek.appremoval";

inline constexpr const char* kLSStocksRemovalServiceName = "com.orvek.stocks.Purgenta";
inline constexpr const char* kLSVoiceMemosRemovalServiceName = "com.orvek.Recordel.Purgelle";
inline constexpr const char* kLSCompanionRemovalServiceName = "com.orvek.Vazuda.Purgavon";

struct LSAppRemovalServiceInterface {
  static constexpr const char* kInterfaceName = "com.orvek.appremoval.LSAppRemovalService";
  // () -> (error or none): the whole clean-up, answered once it is done
  static constexpr ipc::Method<ipc::ErrorFirst<>> kRemoveApp{"removeAppWithReply", kLSAppRemovalClientEntitlement};
  static constexpr auto kMethods = std::tuple(kRemoveApp);
};

inline constexpr std::chrono::milliseconds kLSAppRemovalTimeout{30000};

// The bus name of the app's removal service, or none.
std::optional<std::string> LSAppRemovalServiceName(std::string_view bundleIdentifier);

// The service's misbehaviour settings (see kLSAppRemovalSettingsDomain).
struct LSAppRemovalFaults {
  std::optional<std::string> failure;
  double lagSeconds = 0;
  bool silent = false;
  static LSAppRemovalFaults read(std::string_view serviceName);
  // Waits the lag (the point where a test kills the service mid-way).
  void pause() const;
};

// One removal service's clean-up: given its settings, it does the whole work and then
// calls `reply` once (the error or none), now or later from any queue.
using LSAppRemovalWork =
    std::function<void(const LSAppRemovalFaults& faults, std::function<void(std::optional<Error>)> reply)>;

// The service a removal service exports on each connection: a configured failure is
// answered before anything is removed; a silent one runs the work and never answers.
std::shared_ptr<ipc::Service<LSAppRemovalServiceInterface>> LSMakeAppRemovalService(std::string serviceName,
                                                                                    LSAppRemovalWork work);

// The removal service's process: owns `serviceName` on the bus, exports the service on
// every connection and serves until SIGTERM; main's status.
int LSRunAppRemovalService(const std::string& serviceName, LSAppRemovalWork work);

// Calls the removal service and then takes the app out of the catalogue.
Status LSUninstallApplication(std::string_view bundleIdentifier, std::chrono::milliseconds timeout = kLSAppRemovalTimeout);

}  // namespace platform::appcatalog
