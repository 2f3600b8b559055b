#include "tools/store-service/StoreServer.h"

#include <cstdio>
#include <fstream>

#include "platform/apps/RHVApplications.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"

namespace storeservice {

using namespace platform;
using storeclient::SSStoreServiceInterface;

namespace {

Value setting(const std::string& key) { return UserDefaults::shared().copyAppValue(key, storeclient::kSSStoreSettingsDomain); }

Error storeError(std::int64_t code, const std::string& text) {
  return Error::withDescription(storeclient::kSSErrorDomain, code, text);
}

// A line per request and per install, for the tests and the run's story.
void record(const char* file, const std::string& identifier) {
  const auto path = files::devicePath(std::string("/var/mobile/Library/StoreServices/") + file);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream(path, std::ios::app) << identifier << std::endl;
}

}  // namespace

StoreServer::StoreServer() : queue_(dispatch::Queue::serial("com.orvek.storeservice.installs")) {}

std::shared_ptr<StoreServer::Service> StoreServer::makeService(std::weak_ptr<StoreServer> weak) {
  auto service = std::make_shared<Service>();
  service->on(SSStoreServiceInterface::kInstallSystemApp,
              [weak](ipc::RequestFor<SSStoreServiceInterface::kInstallSystemApp> request, const std::string& identifier) {
                if (auto self = weak.lock()) self->install(request, identifier);
              });
  return service;
}

bool StoreServer::shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) {
  Service::exportOn(*connection, makeService(weak_from_this()));
  connection->resume();
  return true;
}

void StoreServer::install(ipc::RequestFor<SSStoreServiceInterface::kInstallSystemApp> request, const std::string& identifier) {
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

}  // namespace storeservice
