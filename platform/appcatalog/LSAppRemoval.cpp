/*
 * Uninstalls an app in two steps: its removal service, if it has one, is asked over IPC first, and
 * then the app leaves the catalog. The service side is here too: a daemon whose listener exports a
 * service that reads its fault settings for each request and hands them to the supplied work
 * function. The service name ties the sides together, as bus name, connection target and prefix of
 * the settings keys.
 */
#include "platform/appcatalog/LSAppRemoval.h"

#include <unistd.h>

#include <map>
#include <thread>

#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/base/UserDefaults.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"
#include "platform/launch/Daemon.h"

namespace platform::appcatalog {

// A name in the app's own info dictionary wins over the built-in table. A missing value, or one
// that is not text, falls through to the table.
std::optional<std::string> LSAppRemovalServiceName(std::string_view bundleIdentifier) {
  if (auto proxy = LSApplicationCatalog::applicationProxyForIdentifier(bundleIdentifier)) {
    if (const std::string* name = proxy->infoDictionary[kLSAppRemovalServiceKey].asString()) return *name;
  }
  // The phone's own apps, which ship with their removal services.
  static const std::map<std::string, std::string, std::less<>> kBuiltIn = {
      {"com.orvek.stocks", kLSStocksRemovalServiceName},
      {"com.orvek.Recordel", kLSVoiceMemosRemovalServiceName},
      {"com.orvek.Vazuda", kLSCompanionRemovalServiceName},
  };
  if (auto it = kBuiltIn.find(bundleIdentifier); it != kBuiltIn.end()) return it->second;
  return std::nullopt;
}

LSAppRemovalFaults LSAppRemovalFaults::read(std::string_view serviceName) {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kLSAppRemovalSettingsDomain);
  const std::string prefix(serviceName);
  LSAppRemovalFaults faults;
  // The keys start with the service name, as in "<service>.Fails", so services sharing the domain
  // can fail separately. The text of this setting becomes the error's message, and a value of
  // another type means no failure.
  const Value failure = defaults.copyAppValue(prefix + ".Fails", kLSAppRemovalSettingsDomain);
  if (const std::string* text = failure.asString()) faults.failure = *text;
  faults.lagSeconds = defaults.getAppDoubleValue(prefix + ".LagSeconds", kLSAppRemovalSettingsDomain);
  faults.silent = defaults.getAppBooleanValue(prefix + ".Silent", kLSAppRemovalSettingsDomain);
  return faults;
}

std::shared_ptr<ipc::Service<LSAppRemovalServiceInterface>> LSMakeAppRemovalService(std::string serviceName,
                                                                                    LSAppRemovalWork work) {
  auto service = std::make_shared<ipc::Service<LSAppRemovalServiceInterface>>();
  service->on(LSAppRemovalServiceInterface::kRemoveApp,
              [name = std::move(serviceName), work = std::move(work)](
                  ipc::RequestFor<LSAppRemovalServiceInterface::kRemoveApp> request) {
                // Read anew for each request, so a changed setting counts without a restart.
                const auto faults = LSAppRemovalFaults::read(name);
                // Answered before the work is called, so a scripted failure removes nothing.
                if (faults.failure) {
                  request.fail(Error::withDescription(kLSAppRemovalSettingsDomain, 1, *faults.failure));
                  return;
                }
                // The work may finish later, so the callback keeps its own copy of the request.
                // The lag is not applied here: the work gets the faults and has to call pause()
                // itself.
                work(faults, [request, silent = faults.silent](std::optional<Error> error) {
                  // The work is done by now but no reply goes out, which leaves the caller to its
                  // timeout.
                  if (silent) return;
                  if (error) {
                    request.fail(*error);
                  } else {
                    request.reply();
                  }
                });
              });
  return service;
}

namespace {

class RemovalListenerDelegate : public ipc::ListenerDelegate {
 public:
  explicit RemovalListenerDelegate(std::shared_ptr<ipc::Service<LSAppRemovalServiceInterface>> service)
      : service_(std::move(service)) {}
  // Who may call is the method's entitlement: the connection refuses every other caller.
  bool shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) override {
    // Exported before the connection resumes, so the service is in place when the first message is
    // delivered.
    ipc::Service<LSAppRemovalServiceInterface>::exportOn(*connection, service_);
    connection->resume();
    return true;
  }

 private:
  std::shared_ptr<ipc::Service<LSAppRemovalServiceInterface>> service_;
};

}  // namespace

int LSRunAppRemovalService(const std::string& serviceName, LSAppRemovalWork work) {
  launch::DaemonSpec spec;
  spec.name = serviceName;
  spec.busNames = {serviceName};
  auto delegate = std::make_shared<RemovalListenerDelegate>(LSMakeAppRemovalService(serviceName, std::move(work)));
  // Captures locals by reference, so it may only run while runDaemon below has not returned.
  spec.start = [&](launch::DaemonContext& context) {
    context.listener(serviceName)->setDelegate(delegate);
    return 0;
  };
  spec.readinessLine = [] { return "ready pid=" + std::to_string(::getpid()); };
  return launch::runDaemon(std::move(spec));
}

void LSAppRemovalFaults::pause() const {
  // Blocks the calling thread. A lag of zero or less returns at once.
  if (lagSeconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(lagSeconds));
}

Status LSUninstallApplication(std::string_view bundleIdentifier, std::chrono::milliseconds timeout) {
  // Both lookups come before any removal, because the service name may be stored in the catalog
  // entry itself.
  const bool listed = LSApplicationCatalog::applicationIsInstalled(bundleIdentifier);
  const auto service = LSAppRemovalServiceName(bundleIdentifier);
  // An app that is not listed but has a service still goes on: its service is called, and success
  // is returned without touching the catalog.
  if (!listed && !service) {
    return Error::withDescription(kLSErrorDomain, kLSErrorNoSuchApp, "No such app: " + std::string(bundleIdentifier));
  }
  if (service) {
    auto connection = ipc::Connection::create(*service);
    ipc::Client<LSAppRemovalServiceInterface> client(connection, timeout);
    connection->resume();
    Status removed = client.call(LSAppRemovalServiceInterface::kRemoveApp);
    // Comes before the result is checked, so the connection is closed on failure as well.
    connection->invalidate();
    // A failed removal keeps the app in the catalog, so the uninstall can be tried again.
    if (!removed) return removed;
  }
  return listed ? LSApplicationCatalog::unregister(bundleIdentifier) : ok();
}

}  // namespace platform::appcatalog
