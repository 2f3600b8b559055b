// store-service: the app store's service on the phone, as far as the phone's own apps need
// it: it installs a system app of its catalogue when asked (Folwick asks for the activity
// app once a wrist device is paired). The bus starts it on demand; it serves until SIGTERM.
//
// Its catalogue is the system image's property list kSSSystemAppsCatalogPath. Device
// settings of "com.orvek.storeservice": "InstallError" (a text: installs fail with it), "InstallDelay"
// (seconds before an install runs), "InstallSilent" (yes: requests are never answered).
// Every request it gets and every install it makes is kept as a line of
// "/var/mobile/Library/StoreServices/requests.txt" and "installs.txt".
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/apps/RHVApplications.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/launch/Daemon.h"
#include "platform/storeclient/install/SSSystemAppInstallRequest.h"

namespace {

using namespace platform;
using storeclient::SSStoreServiceInterface;
using Service = ipc::Service<SSStoreServiceInterface>;

Value setting(const std::string& key) { return UserDefaults::shared().copyAppValue(key, storeclient::kSSStoreSettingsDomain); }

Error storeError(std::int64_t code, const std::string& text) {
  return Error::withDescription(storeclient::kSSErrorDomain, code, text);
}

class StoreServer : public ipc::ListenerDelegate, public std::enable_shared_from_this<StoreServer> {
 public:
  StoreServer() : queue_(dispatch::Queue::serial("com.orvek.storeservice.installs")) {}

  bool shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) override {
    auto service = std::make_shared<Service>();
    std::weak_ptr<StoreServer> weak = weak_from_this();
    service->on(SSStoreServiceInterface::kInstallSystemApp,
                [weak](ipc::RequestFor<SSStoreServiceInterface::kInstallSystemApp> request, const std::string& identifier) {
                  if (auto self = weak.lock()) self->install(request, identifier);
                });
    Service::exportOn(*connection, service);
    connection->resume();
    return true;
  }

 private:
  void install(ipc::RequestFor<SSStoreServiceInterface::kInstallSystemApp> request, const std::string& identifier) {
    record("requests.txt", identifier);
    (void)UserDefaults::shared().synchronize(storeclient::kSSStoreSettingsDomain);
    if (setting("InstallSilent").boolValue()) {
      std::lock_guard lock(keptMutex_);
      kept_.push_back(std::make_shared<decltype(request)>(request));
      return;
    }
    const Value delayValue = setting("InstallDelay");
    double delay = delayValue.asDouble() ? *delayValue.asDouble() : static_cast<double>(delayValue.int64Value());
    if (delay < 0) delay = 0;
    // One install at a time, so that two requests for one app install it once.
    queue_->after(delay, [request, identifier] {
      const Value failure = setting("InstallError");
      if (failure.isString() && !failure.stringValue().empty())
        return request.fail(storeError(storeclient::kSSErrorConfigured, failure.stringValue()));
      const Value* executable = nullptr;
      Value catalogue;
      if (auto bytes = files::readFile(files::devicePath(storeclient::kSSSystemAppsCatalogPath)); bytes.ok())
        if (auto decoded = plist::decode(*bytes); decoded.ok()) catalogue = *decoded;
      if (const Dictionary* apps = catalogue.asDictionary()) executable = apps->find(identifier);
      if (!executable || !executable->isString())
        return request.fail(storeError(storeclient::kSSErrorUnknownApp, identifier + " is not a system app"));
      if (apps::RHVApplications::applicationIsInstalled(identifier)) return request.reply(false);
      auto installed = apps::RHVApplications::install(identifier, executable->stringValue());
      if (!installed.ok())
        return request.fail(storeError(storeclient::kSSErrorInstallFailed, installed.error().localizedDescription()));
      record("installs.txt", identifier);
      std::fprintf(stderr, "store-service: installed %s\n", identifier.c_str());
      request.reply(true);
    });
  }

  // A line per request and per install, for the tests and the run's story.
  static void record(const char* file, const std::string& identifier) {
    const auto path = files::devicePath(std::string("/var/mobile/Library/StoreServices/") + file);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream(path, std::ios::app) << identifier << std::endl;
  }

  std::shared_ptr<dispatch::Queue> queue_;
  std::mutex keptMutex_;
  std::vector<std::shared_ptr<void>> kept_;
};

}  // namespace

int main() {
  launch::DaemonSpec spec;
  spec.name = "store-service";
  spec.busNames = {storeclient::kSSStoreServiceName};
  auto server = std::make_shared<StoreServer>();
  spec.start = [&](launch::DaemonContext& context) {
    context.listener(storeclient::kSSStoreServiceName)->setDelegate(server);
    return 0;
  };
  spec.readinessLine = [] { return "ready pid=" + std::to_string(::getpid()); };
  return launch::runDaemon(std::move(spec));
}
