#include "daemons/pairing-helpers/sprendald/ZRLaunchDaemon.h"

#include "platform/ipc/Entitlements.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "daemons/pairing-helpers/protocol/ZRRootHelperContract.h"
#include "daemons/pairing-helpers/sprendald/ZRRootDaemonLog.h"
#include "daemons/pairing-helpers/sprendald/quarantine/ZRSyncDataDeleter.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/crypto/Digest.h"

namespace sprendald {

namespace files = platform::files;
namespace ipc = platform::ipc;
using platform::Array;
using platform::Data;
using platform::Error;
using platform::Uuid;
using platform::Value;
using platform::dispatch::QoS;
using platform::dispatch::Queue;

namespace {

Error listingError(const std::filesystem::path& path, const std::error_code& ec) {
  platform::Dictionary info;
  info.set(files::kPathKey, path.string());
  info.set(files::kErrnoKey, static_cast<std::int64_t>(ec.value()));
  info.set(platform::kLocalizedDescriptionKey, "Could not list " + path.string() + ": " + ec.message());
  return Error(files::kErrorDomain, ec.value() == ENOENT ? files::kErrorNotFound : files::kErrorIO, std::move(info));
}

}  // namespace

std::shared_ptr<ZRLaunchDaemon> ZRLaunchDaemon::create(Environment environment) {
  return std::make_shared<ZRLaunchDaemon>(Private{}, std::move(environment));
}

ZRLaunchDaemon::ZRLaunchDaemon(Private, Environment environment)
    : environment_(std::move(environment)),
      workQueue_(Queue::serial("com.orvek.veskregistry.sprendald", QoS::UserInitiated)) {
  if (!environment_.launchDirectories) {
    environment_.launchDirectories = std::make_shared<ZRDeviceRootLaunchDirectories>();
  }
}

ZRLaunchDaemon::~ZRLaunchDaemon() {
  if (hlnListener_) hlnListener_->invalidate();
  for (const auto& weak : hlnClients_) {
    if (auto client = weak.lock()) client->invalidate();
  }
}

void ZRLaunchDaemon::hlnStartListener() {
  hlnClients_.clear();
  hlnListener_ = ipc::Listener::create(roothelper::kServiceName);
  hlnListener_->setDelegate(weak_from_this());
  hlnListener_->resume();
}

bool ZRLaunchDaemon::entitlementGrantsService(const Value& value) {
  return ipc::isGranted(value);
}

bool ZRLaunchDaemon::shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) {
  if (!entitlementGrantsService(connection->valueForEntitlement(roothelper::kEntitlement))) {
    RootDaemonLog().error("No entitlement %@", std::string(roothelper::kEntitlement));
    return false;
  }
  ipc::Service<roothelper::ZRLaunchDaemonHLNDaemonDelegate>::exportOn(*connection, makeService());
  connection->resume();
  std::erase_if(hlnClients_, [](const std::weak_ptr<ipc::Connection>& weak) { return weak.expired(); });
  hlnClients_.push_back(connection);
  return true;
}

std::shared_ptr<ipc::Service<roothelper::ZRLaunchDaemonHLNDaemonDelegate>> ZRLaunchDaemon::makeService() {
  using S = roothelper::ZRLaunchDaemonHLNDaemonDelegate;
  // The service holds the daemon weakly: connections must not keep it alive.
  std::weak_ptr<ZRLaunchDaemon> weak = weak_from_this();
  auto service = std::make_shared<ipc::Service<S>>();
  auto errorReply = [](const auto& request) {
    return [request](const std::optional<Error>& error) { request.reply(error); };
  };
  service->on(S::kEnableVeskDaemons, [weak, errorReply](ipc::RequestFor<S::kEnableVeskDaemons> request, bool enable) {
    if (auto self = weak.lock()) self->hlnEnableVeskDaemonsWithBool(enable, errorReply(request));
  });
  service->on(S::kDeletePairedStore, [weak, errorReply](ipc::RequestFor<S::kDeletePairedStore> request, Uuid uuid) {
    if (auto self = weak.lock()) self->hlnDeletePairedStoreWithUUID(uuid, errorReply(request));
  });
  service->on(S::kCleanupPairingStore,
              [weak, errorReply](ipc::RequestFor<S::kCleanupPairingStore> request, std::vector<Uuid> keep) {
                if (auto self = weak.lock()) self->hlnCleanupPairingStoreWithUUIDs(keep, errorReply(request));
              });
  service->on(S::kQuarantineData,
              [weak, errorReply](ipc::RequestFor<S::kQuarantineData> request, Uuid uuid, S::Services services) {
                if (auto self = weak.lock()) self->hlnQuarantineDataWithStoreUUID(uuid, services, errorReply(request));
              });
  service->on(S::kUnquarantineData,
              [weak, errorReply](ipc::RequestFor<S::kUnquarantineData> request, Uuid uuid, S::Services services) {
                if (auto self = weak.lock()) self->hlnUnquarantineDataWithStoreUUID(uuid, services, errorReply(request));
              });
  service->on(S::kDeleteQuarantinedData, [weak](ipc::RequestFor<S::kDeleteQuarantinedData> request, Uuid uuid) {
    if (auto self = weak.lock()) self->hlnDeleteQuarantinedDataWithStoreUUID(uuid, [request] { request.reply(); });
  });
  service->on(S::kGetBackupHash, [weak](ipc::RequestFor<S::kGetBackupHash> request) {
    if (auto self = weak.lock()) {
      self->hlnGetBackupHashWithCompletion(
          [request](const Data& hash, const std::optional<Error>& error) { request.reply(hash, error); });
    }
  });
  return service;
}

std::string ZRLaunchDaemon::veskLaunchDaemonsPath() { return "/System/Library/VeskLaunchDaemons"; }

std::string ZRLaunchDaemon::getLocalPairingStorePath() { return ZRSyncDataDeleter::getLocalPairingStorePath(); }

std::string ZRLaunchDaemon::getLocalPairingStorePairingID(const Uuid& uuid) {
  return ZRSyncDataDeleter::getLocalPairingStorePairingID(uuid);
}

void ZRLaunchDaemon::hlnEnableVeskDaemonsWithBool(bool enable, ErrorReply reply) {
  const auto arrival = std::chrono::steady_clock::now();
  const std::string function = enable ? "launch_enable_directory" : "launch_disable_directory";
  const std::string command =
      platform::log::formatMessage(platform::log::Privacy::Show, "%@(\"%@\")", function, veskLaunchDaemonsPath());
  RootDaemonLog().log("Calling %{public}@", command);
  auto directories = environment_.launchDirectories;
  workQueue_->async([enable, arrival, command, directories, reply = std::move(reply)] {
    const int status = enable ? directories->enableDirectory(veskLaunchDaemonsPath())
                              : directories->disableDirectory(veskLaunchDaemonsPath());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - arrival).count();
    const std::string result = platform::log::formatMessage(platform::log::Privacy::Show,
                                                            "%@ duration: %1.3f returned %d", command, seconds, status);
    RootDaemonLog().error("%{public}@", result);
    if (status == 0) return reply(std::nullopt);
    reply(Error::withDescription(kZRPairingErrorDomain, kZRPairingErrorRootHelper, result));
  });
}

std::optional<Error> ZRLaunchDaemon::deletePairedStoreWithUUID(const Uuid& uuid) {
  platform::Status removed = files::removeItem(files::devicePath(getLocalPairingStorePairingID(uuid)));
  if (!removed.ok()) return removed.error();
  return std::nullopt;
}

void ZRLaunchDaemon::hlnDeletePairedStoreWithUUID(const Uuid& uuid, const ErrorReply& reply) {
  reply(deletePairedStoreWithUUID(uuid));
}

void ZRLaunchDaemon::hlnCleanupPairingStoreWithUUIDs(const std::vector<Uuid>& keep, const ErrorReply& reply) {
  std::optional<Error> firstError;
  Queue::global(QoS::Background)->sync([&] {
    RootDaemonLog().log("Began pairing store cleanup");
    const std::filesystem::path directory = files::devicePath(getLocalPairingStorePath());
    std::error_code ec;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    if (ec) {
      firstError = listingError(directory, ec);
      names.clear();
    }
    for (const std::string& name : names) {
      std::optional<Uuid> uuid = Uuid::parse(name);
      if (!uuid) continue;
      if (std::find(keep.begin(), keep.end(), *uuid) != keep.end()) continue;
      // The entry as listed: a name that parsed as a UUID cannot leave the directory.
      platform::Status removed = files::removeItem(directory / name);
      if (!removed.ok()) {
        RootDaemonLog().error("Error %{public}@ deleting pairing store %{public}@", removed.error(), *uuid);
        if (!firstError) firstError = removed.error();
      } else {
        RootDaemonLog().log("Deleted pairing store %{public}@", *uuid);
      }
    }
    RootDaemonLog().log("Completed pairing store cleanup");
  });
  reply(firstError);
}

void ZRLaunchDaemon::hlnQuarantineDataWithStoreUUID(const Uuid& uuid,
                                                    const std::optional<std::set<std::string>>& services,
                                                    const ErrorReply& reply) {
  RootDaemonLog().log("Began quarantine %@", uuid);
  ZRSyncDataDeleter deleter(uuid, services, environment_.deleterDataDescriptionPath);
  deleter.quarantineDataWithCompletion(reply);
}

void ZRLaunchDaemon::hlnUnquarantineDataWithStoreUUID(const Uuid& uuid,
                                                      const std::optional<std::set<std::string>>& services,
                                                      const ErrorReply& reply) {
  RootDaemonLog().log("Began unquarantine %@", uuid);
  ZRSyncDataDeleter deleter(uuid, services, environment_.deleterDataDescriptionPath);
  deleter.unquarantineDataWithCompletion(reply);
}

void ZRLaunchDaemon::hlnDeleteQuarantinedDataWithStoreUUID(const Uuid& uuid, const std::function<void()>& reply) {
  RootDaemonLog().log("Began delete %@", uuid);
  ZRSyncDataDeleter deleter(uuid, std::nullopt, environment_.deleterDataDescriptionPath);
  deleter.deleteQuarantinedDataWithCompletion(reply);
}

void ZRLaunchDaemon::hlnGetBackupHashWithCompletion(
    const std::function<void(const Data&, const std::optional<Error>&)>& reply) {
  Data hash;
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(kZRBackupPreferencesDomain);
  Value restoreInfo = defaults.copyAppValue(kZRBackupRestoreInfoKey, kZRBackupPreferencesDomain);
  if (const Value* date = restoreInfo.isDictionary() ? restoreInfo.asDictionary()->find(kZRBackupRestoreDateKey)
                                                     : nullptr) {
    hash = platform::crypto::sha256(platform::dataFromString(date->description()));
  }
  reply(hash, std::nullopt);
}

}  // namespace sprendald
