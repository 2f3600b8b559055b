#include "tools/store-service/StoreServer.h"

#include <cstdio>
#include <fstream>

#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/apps/RHVApplications.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/storeclient/install/SSStoreCatalogue.h"

namespace storeservice {

using namespace platform;
using storeclient::SSStoreServiceInterface;

namespace {

Value setting(const std::string& key) { return UserDefaults::shared().copyAppValue(key, storeclient::kSSStoreSettingsDomain); }

Error storeError(std::int64_t code, const std::string& text) {
  return Error::withDescription(storeclient::kSSStoreServiceErrorDomain, code, text);
}

// A line per request and per install, for the tests and the run's story.
void record(const char* file, const std::string& identifier) {
  const auto path = files::devicePath(std::string("/var/mobile/Library/StoreServices/") + file);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream(path, std::ios::app) << identifier << std::endl;
}

// The seconds a setting asks requests to wait (none below zero).
double delaySetting(const std::string& key) {
  const Value value = setting(key);
  const double delay = value.asDouble() ? *value.asDouble() : static_cast<double>(value.int64Value());
  return delay < 0 ? 0 : delay;
}

// The failure a setting makes requests end with, if it names one.
std::optional<Error> configuredFailure(const std::string& key) {
  const Value failure = setting(key);
  if (!failure.isString() || failure.stringValue().empty()) return std::nullopt;
  return storeError(storeclient::kSSErrorConfigured, failure.stringValue());
}

}  // namespace

StoreServer::StoreServer() : queue_(dispatch::Queue::serial("com.orvek.storeservice.installs")) {}

std::shared_ptr<StoreServer::Service> StoreServer::makeService(std::weak_ptr<StoreServer> weak) {
  auto service = std::make_shared<Service>();
  service->on(SSStoreServiceInterface::kInstallSystemApp,
              [weak](ipc::RequestFor<SSStoreServiceInterface::kInstallSystemApp> request, const std::string& identifier) {
                if (auto self = weak.lock()) self->install(request, identifier);
              });
  service->on(SSStoreServiceInterface::kPurchaseItem,
              [weak](ipc::RequestFor<SSStoreServiceInterface::kPurchaseItem> request, std::int64_t item) {
                if (auto self = weak.lock()) self->purchase(request, item);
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
  queue_->after(delaySetting("InstallDelay"), [request, identifier] {
    if (auto failure = configuredFailure("InstallError")) return request.fail(*failure);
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

namespace {

// The store's item of that identifier, when its catalogue has one.
std::optional<Dictionary> catalogueItem(std::int64_t item) {
  auto bytes = files::readFile(files::devicePath(storeclient::kSSStoreCataloguePath));
  if (!bytes.ok()) return std::nullopt;
  auto decoded = plist::decode(*bytes);
  if (!decoded.ok()) return std::nullopt;
  const Dictionary* catalogue = decoded->asDictionary();
  const Array* items = catalogue ? catalogue->get("Items").asArray() : nullptr;
  if (!items) return std::nullopt;
  for (const Value& entry : *items) {
    const Dictionary* found = entry.asDictionary();
    if (found && found->get("id").asInt64() == item) return *found;
  }
  return std::nullopt;
}

// The app as the store ships it: a bundle made in a staging folder and registered from
// there, so the phone's catalogue copies it in and tells its listeners.
Result<bool> installItem(const Dictionary& item, std::int64_t identifier) {
  const std::string bundleID = item.get("bundleId").stringValue();
  const std::string version = item.get("version").stringValue("1.0");
  if (!appcatalog::isSafeBundleIdentifier(bundleID))
    return storeError(storeclient::kSSErrorUnknownApp, "store item " + std::to_string(identifier) + " names no app");
  if (auto installed = appcatalog::LSApplicationCatalog::applicationProxyForIdentifier(bundleID);
      installed && !installed->isPlaceholder && installed->infoDictionary.get("CFBundleShortVersionString").stringValue() == version)
    return false;
  const auto staging = files::devicePath("/var/mobile/Library/StoreServices/Staging") / (bundleID + ".app");
  std::error_code ec;
  std::filesystem::remove_all(staging, ec);
  std::filesystem::create_directories(staging, ec);
  Dictionary info;
  info.set("CFBundleIdentifier", Value(bundleID));
  info.set("CFBundleDisplayName", Value(item.get("name").stringValue(bundleID)));
  info.set("CFBundleShortVersionString", Value(version));
  info.set(appcatalog::kLSStoreItemIdentifierKey, Value(identifier));
  auto encoded = plist::encode(Value(std::move(info)), plist::Format::Xml);
  Status written = encoded.ok() ? files::writeAtomically(staging / "Info.plist", *encoded, files::DataProtection::None)
                                : Status(encoded.error());
  Result<bool> outcome = false;
  if (!written.ok()) {
    outcome = storeError(storeclient::kSSErrorInstallFailed, written.error().localizedDescription());
  } else if (auto registered = appcatalog::LSApplicationCatalog::registerBundle(staging); !registered.ok()) {
    outcome = storeError(storeclient::kSSErrorInstallFailed, registered.error().localizedDescription());
  } else {
    outcome = true;
  }
  std::filesystem::remove_all(staging.parent_path(), ec);
  return outcome;
}

}  // namespace

void StoreServer::purchase(ipc::RequestFor<SSStoreServiceInterface::kPurchaseItem> request, std::int64_t item) {
  record("purchases.txt", std::to_string(item));
  (void)UserDefaults::shared().synchronize(storeclient::kSSStoreSettingsDomain);
  queue_->after(delaySetting("PurchaseDelay"), [request, item] {
    if (auto failure = configuredFailure("PurchaseError")) return request.fail(*failure);
    const auto found = catalogueItem(item);
    if (!found) return request.fail(storeError(storeclient::kSSErrorUnknownApp, "no store item " + std::to_string(item)));
    Result<bool> installed = installItem(*found, item);
    if (!installed.ok()) return request.fail(installed.error());
    if (*installed) {
      record("installs.txt", found->get("bundleId").stringValue());
      std::fprintf(stderr, "store-service: installed %s from item %lld\n", found->get("bundleId").stringValue().c_str(),
                   static_cast<long long>(item));
    }
    request.reply(*installed);
  });
}

}  // namespace storeservice
