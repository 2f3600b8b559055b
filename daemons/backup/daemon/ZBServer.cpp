/*
 * Backs up a paired device's settings, and restores them from a backup or from another paired
 * device. Requests come in over IPC from entitled connections, have their arguments checked in the
 * service's handlers, and then run one at a time on the serial work queue. Memory warnings are
 * delivered on that queue too, so the index and the exclusion cache are not purged in the middle
 * of a request. A restore works in a fixed order: collect all domain writes, stage the folder copy
 * beside its target, write the domains, then swap the folder in.
 */
#include "daemons/backup/daemon/ZBServer.h"

#include <system_error>

#include "daemons/backup/daemon/ZBMigrations.h"
#include "daemons/backup/daemon/ZBWatchFaceSnapshotter.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"

namespace vorlind {

namespace fs = std::filesystem;
namespace bk = platform::backup;
using platform::Dictionary;
using platform::Error;
using platform::Uuid;
using platform::Value;

namespace {

const platform::log::Logger& serverLog() { return platform::log::Logger::get("com.orvek.VeskBackup", "server"); }

// Keys looked up in ZBDevice::properties. A missing one leaves its field in the backup empty,
// except the store path, without which the device can be neither backed up nor restored.
constexpr const char* kPropertyName = "name";
constexpr const char* kPropertyProductType = "productType";
constexpr const char* kPropertySystemName = "systemName";
constexpr const char* kPropertySystemVersion = "systemVersion";
constexpr const char* kPropertySystemBuildVersion = "systemBuildVersion";
constexpr const char* kPropertyMarketingVersion = "marketingVersion";
constexpr const char* kPropertyColor = "color";
constexpr const char* kPropertyEnclosureColor = "enclosureColor";
constexpr const char* kPropertyDmin = "dmin";
constexpr const char* kPropertyCoverGlassColor = "deviceCoverGlassColor";
constexpr const char* kPropertyHousingColor = "deviceHousingColor";
constexpr const char* kPropertyBackingColor = "deviceBackingColor";
constexpr const char* kPropertyPairingDataStore = "localPairingDataStorePath";

// An empty path counts as missing; otherwise the paths built from it would be relative to the
// process's working directory.
std::optional<fs::path> storeOf(const ZBDevice& device) {
  const Value* path = device.properties.find(kPropertyPairingDataStore);
  if (!path || !path->isString() || path->stringValue().empty()) return std::nullopt;
  return fs::path(path->stringValue());
}

std::optional<std::string> stringProperty(const ZBDevice& device, const char* key) {
  const Value* value = device.properties.find(key);
  if (!value || !value->isString()) return std::nullopt;
  return value->stringValue();
}

// Hands back a copy whatever the value's type, with a null Value for a missing key, while
// stringProperty accepts strings only.
Value property(const ZBDevice& device, const char* key) {
  const Value* value = device.properties.find(key);
  return value ? *value : Value();
}

// The same relative place in every store: captured into a backup's "Remote" folder, and replaced
// as a whole by a restore.
fs::path preferencesSyncBackupDirectory(const fs::path& store) {
  return store / bk::kZPSPathComponentsToBackupFolderWithinPairingDataStore;
}

Error fsError(const std::error_code& code, const std::string& what) {
  return Error::withDescription(platform::files::kErrorDomain, platform::files::kErrorIO, what + ": " + code.message());
}

std::optional<Error> copyTree(const fs::path& from, const fs::path& to) {
  std::error_code error;
  // Symbolic links are copied as links, not followed. No overwrite option is set, so a file that
  // already exists at the destination makes the copy fail.
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (error) {
    serverLog().error("Failed to copy (%{public}@) to (%{public}@) with error: (%{public}@)", from.string(), to.string(),
                      error.message());
    return fsError(error, "copy " + from.string());
  }
  return std::nullopt;
}

// Adds up regular files only. A file whose size cannot be read is skipped, and an enumeration
// error ends the walk with the total so far, so the result can be too low but never fails a
// backup.
std::uint64_t recursiveDirectorySize(const fs::path& path) {
  std::uint64_t total = 0;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(path, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    std::error_code sizeError;
    if (it->is_regular_file(sizeError)) {
      auto size = it->file_size(sizeError);
      if (!sizeError) total += size;
    }
  }
  if (error) serverLog().error("ZBServer couldn't enumerate %{public}@: %{public}@", path.string(), error.message());
  return total;
}

std::optional<platform::SyncedDomainAccessor> accessorFor(const std::string& domain, const Uuid& pairingID,
                                                          const fs::path& store) {
  auto accessor = platform::SyncedDomainAccessor::make(domain, pairingID.string(), store);
  if (!accessor) {
    serverLog().error(
        "Failed to instanciate ZPSDomainAccessor for domain: (%{public}@); pairingID: (%{public}@); pairingDataStore: "
        "(%{public}@)",
        domain, pairingID.string(), store.string());
  }
  return accessor;
}

// Every key and value of a synced domain, other processes' writes taken in first.
platform::Result<Dictionary> domainValues(const platform::SyncedDomainAccessor& accessor) {
  if (auto synced = accessor.synchronize(); !synced) return synced.error();
  auto bytes = platform::files::readFile(accessor.path());
  if (!bytes.ok()) {
    // A domain without a file has simply never been written, so it reads as empty. Other read
    // errors are passed on, as a backup would otherwise lack settings without anyone knowing.
    if (bytes.error().code() == platform::files::kErrorNotFound) return Dictionary{};
    return bytes.error();
  }
  auto value = platform::plist::decode(*bytes);
  if (!value.ok()) return value.error();
  if (!value->isDictionary()) return Dictionary{};
  return *value->asDictionary();
}

// The domains of a device to carry, the excluded ones left out; a name that is not one
// plain path component is refused.
std::set<std::string> carriedDomains(const fs::path& store, ZBExclusionListManager& exclusions, const char* what) {
  std::set<std::string> domains = bk::ZBSyncedDomainList(store), excluded;
  for (const auto& domain : exclusions.excludedPerKivraDomains()) {
    // erase() returns 0 for a domain the device does not have, so the log names only those that
    // were really left out.
    if (domains.erase(domain)) excluded.insert(domain);
  }
  std::string list;
  for (const auto& d : excluded) list += (list.empty() ? "" : ", ") + d;
  serverLog().log(std::string("Excluding the following domains from the ") + what + ": (%{public}@)", list);
  list.clear();
  for (const auto& d : domains) list += (list.empty() ? "" : ", ") + d;
  serverLog().log(std::string(what == std::string("backup") ? "Capturing" : "Restoring") + " domains: (%{public}@)",
                  list);
  return domains;
}

// No set means nothing is excluded, and the values pass through whole. The dictionary is taken by
// value so that callers can move theirs in.
Dictionary withoutExcludedKeys(Dictionary values, const std::optional<std::set<std::string>>& excluded) {
  if (!excluded) return values;
  Dictionary kept;
  for (const auto& [key, value] : values) {
    if (!excluded->count(key)) kept.set(key, value);
  }
  return kept;
}

// Puts a staged copy of the synced-preferences backup folder (or none) in place of the
// target's folder; the target's old folder goes only once the new one is there.
std::optional<Error> replaceFolder(const fs::path& target, const std::optional<fs::path>& staged, const Uuid& tag) {
  std::error_code error;
  // The old folder is moved to a sibling in the same parent, which makes it a plain rename, and
  // the tag keeps the names of different restores apart.
  const fs::path replaced = target.parent_path() / (".Backup.replaced-" + tag.string());
  const bool had = fs::exists(target, error);
  if (had) {
    serverLog().log("Paired device already has a backup directory (%{public}@)", target.string());
    fs::rename(target, replaced, error);
    if (error) {
      serverLog().error("Failed to delete the paired device existing backup directory (%{public}@) with error: (%{public}@)",
                        target.string(), error.message());
      return fsError(error, "move aside " + target.string());
    }
  }
  // With nothing staged the target ends up without a folder, just as the source has none.
  if (staged) {
    fs::rename(*staged, target, error);
    if (error) {
      if (had) fs::rename(replaced, target, error);
      return fsError(error, "move into place " + target.string());
    }
  }
  // The new folder is already in place by now, so a failure to delete the old one does not fail
  // the restore.
  if (had) fs::remove_all(replaced, error);
  return std::nullopt;
}

// Makes the parent of the target's folder and a staged copy of `from` beside the target,
// or nothing to stage when `from` does not exist.
platform::Result<std::optional<fs::path>> stageFolder(const fs::path& from, const fs::path& target, const Uuid& tag) {
  // Staging in the target's own parent keeps both on one file system, so that replaceFolder can
  // swap them by renaming instead of copying.
  const fs::path parent = target.parent_path();
  std::error_code error;
  if (!fs::exists(parent, error)) {
    serverLog().log("PreferencesSync directory does not exist. Create it at path (%{public}@)", parent.string());
    if (auto created = platform::files::createDirectory(parent, platform::files::Intermediates::Create); !created) {
      serverLog().error("Failed to create PreferencesSync directory (%{public}@) with error: (%{public}@)",
                        parent.string(), created.error());
      return created.error();
    }
  }
  if (!fs::exists(from, error)) return std::optional<fs::path>();
  const fs::path staged = parent / (".Backup.restoring-" + tag.string());
  // Clears what an interrupted restore with the same tag may have left; copyTree would fail on
  // files that already exist.
  fs::remove_all(staged, error);
  if (auto failed = copyTree(from, staged)) {
    fs::remove_all(staged, error);
    return *failed;
  }
  return std::optional<fs::path>(staged);
}

// One domain ready to be written. The accessor is opened while the writes are collected, so a
// domain that cannot be opened is found before any value is set.
struct DomainWrite {
  std::string domain;
  platform::SyncedDomainAccessor accessor;
  Dictionary values;
};

// Sets keys but removes none: a key the target has and the source lacks keeps its value. Each
// domain is synchronized before the next one begins, and the first failure ends the run.
std::optional<Error> applyWrites(const std::vector<DomainWrite>& writes) {
  for (const DomainWrite& write : writes) {
    for (const auto& [key, value] : write.values) {
      serverLog().log("Restoring <%{public}@, %@> to (%{public}@)", key, value.description(), write.domain);
      if (auto set = write.accessor.setValue(key, value); !set) return set.error();
    }
    serverLog().log("Synchronizing domain (%{public}@)", write.domain);
    if (auto synced = write.accessor.synchronize(); !synced) {
      serverLog().error("Failed to synchronize domain accessor for domain (%{public}@) with error: (%{public}@)",
                        write.domain, synced.error());
      return synced.error();
    }
  }
  return std::nullopt;
}

}  // namespace

// The server has to be owned by a shared_ptr, because start() hands out weak_from_this(). For the
// same reason start() is a separate call: inside the constructor that pointer would still be
// empty.
std::shared_ptr<ZBServer> ZBServer::create(Environment environment) {
  return std::make_shared<ZBServer>(Private{}, std::move(environment));
}

ZBServer::ZBServer(Private, Environment environment)
    : environment_(std::move(environment)),
      workQueue_(platform::dispatch::Queue::serial("com.orvek.vorlind")),
      index_(bk::ZBBackupDirectoryPath()),
      exclusions_(bk::ZBExclusionListPath()) {}

void ZBServer::start() {
  serverLog().log("vorlind launched");
  std::weak_ptr<ZBServer> weak = weak_from_this();
  // The handler holds the server weakly, since the server owns the source and a strong reference
  // would keep both alive for good. Nanoseconds are divided by 1e9 because didReceiveMemoryWarning
  // counts in seconds.
  memoryPressure_ = platform::notify::MemoryPressureSource::create(
      platform::notify::kMemoryPressureWarning | platform::notify::kMemoryPressureCritical, workQueue_,
      [weak](std::uint64_t) {
        if (auto self = weak.lock())
          self->didReceiveMemoryWarning(static_cast<double>(platform::dispatch::nowNanoseconds()) / 1e9);
      });
  if (!memoryPressure_) serverLog().error("No memory-pressure source: the caches stay until the process ends");
  // The service and the delegate are set before the listener resumes, so the first connection
  // already finds something to export.
  service_ = makeService(weak_from_this());
  listener_ = platform::ipc::Listener::create(bk::kZBServiceName);
  listener_->setDelegate(weak_from_this());
  listener_->resume();
}

bool ZBServer::shouldAcceptNewConnection(platform::ipc::Listener&,
                                         const std::shared_ptr<platform::ipc::Connection>& connection) {
  const Value granted = connection->valueForEntitlement(bk::kZBServiceEntitlement);
  // The entitlement must be a boolean or an integer and also true; a value of another type, such
  // as a string, is refused.
  if (!(granted.isBool() || granted.isInteger()) || !granted.boolValue()) {
    serverLog().error("Connection (%p) refused; Missing entitlement (%{public}@)", static_cast<const void*>(connection.get()),
                      bk::kZBServiceEntitlement);
    return false;
  }
  // Exported before resume(), so that no request can arrive on a connection that has no service
  // yet.
  Service::exportOn(*connection, service_);
  connection->resume();
  return true;
}

std::shared_ptr<ZBServer::Service> ZBServer::makeService(std::weak_ptr<ZBServer> weak) {
  using I = bk::ZBServerInterface;
  // The handlers outlive this call, so they capture the helper lambdas below by copy and the
  // server only weakly; service_ is owned by the server, and a strong capture would form a cycle.
  auto service = std::make_shared<Service>();
  auto invalid = [](const std::string& line) {
    serverLog().error("%{public}@", line);
    return bk::ZBError(bk::kZBErrorInvalidParameters, line);
  };
  auto idText = [](const std::optional<Uuid>& id) { return id ? id->string() : std::string("(null)"); };
  // The work of a request, on the work queue; a server that is gone answers as unreachable.
  auto queued = [weak](auto work, auto gone) {
    // The lock is taken when the request arrives, and the queued block then holds the server until
    // the work is done. If the server is gone, the request is still answered through gone(), so
    // the client is not left waiting.
    auto self = weak.lock();
    if (!self) return gone();
    self->workQueue_->async([self, work] { work(*self); });
  };
  service->on(I::kListBackups, [queued](platform::ipc::RequestFor<I::kListBackups> request) {
    queued(
        [request](ZBServer& self) {
          std::vector<Dictionary> records;
          for (const auto& backup : self.listBackups()) records.push_back(backup.toDictionary());
          // Without a server this request gets an empty list, whereas the others fail with an
          // error.
          request.reply(std::move(records));
        },
        [request] { request.reply({}); });
  });
  service->on(I::kCreateBackup, [=](platform::ipc::RequestFor<I::kCreateBackup> request, std::optional<Uuid> pairingID) {
    serverLog().log("pairingID: (%{public}@)", idText(pairingID));
    // A missing ID is refused here, before anything is queued, which is why the work below can
    // dereference the optional.
    if (!pairingID) return request.fail(invalid("Invalid parameters; pairingID: (" + idText(pairingID) + ")"));
    queued(
        [request, id = *pairingID](ZBServer& self) {
          auto backup = self.createBackup(id);
          if (backup.ok()) {
            request.reply(std::optional<Dictionary>(backup->toDictionary()));
          } else {
            request.fail(backup.error());
          }
        },
        [request] { request.fail(bk::ZBError(bk::kZBErrorNoSuchDevice, "The backup service is stopping")); });
  });
  // Shared by both restore requests: names is the source's label in the log and the error, and
  // flow is the member function that does the work with the source first and the target second.
  auto restore = [=](auto request, const char* names, std::optional<Uuid> from, std::optional<Uuid> to,
                     std::optional<Error> (ZBServer::*flow)(const Uuid&, const Uuid&)) {
    serverLog().log(std::string(names) + ": (%{public}@); pairingID: (%{public}@)", idText(from), idText(to));
    if (!from || !to) {
      return request.fail(invalid(std::string("Invalid parameters; ") + names + ": (" + idText(from) +
                                  "); pairingID: (" + idText(to) + ")"));
    }
    queued(
        [request, flow, from = *from, to = *to](ZBServer& self) {
          if (auto error = (self.*flow)(from, to)) {
            request.fail(*error);
          } else {
            request.reply();
          }
        },
        [request] { request.fail(bk::ZBError(bk::kZBErrorNoSuchDevice, "The backup service is stopping")); });
  };
  service->on(I::kRestoreFromBackupID, [=](platform::ipc::RequestFor<I::kRestoreFromBackupID> request,
                                           std::optional<Uuid> from, std::optional<Uuid> to) {
    restore(request, "backupID", from, to, &ZBServer::restoreFromBackupID);
  });
  service->on(I::kRestoreFromPairingID, [=](platform::ipc::RequestFor<I::kRestoreFromPairingID> request,
                                            std::optional<Uuid> from, std::optional<Uuid> to) {
    restore(request, "existingPairingID", from, to, &ZBServer::restoreFromPairingID);
  });
  service->on(I::kDeleteBackup, [=](platform::ipc::RequestFor<I::kDeleteBackup> request, std::optional<Uuid> backupID) {
    serverLog().log("backupID: (%{public}@)", idText(backupID));
    if (!backupID) return request.fail(invalid("Invalid parameters; backupID: (" + idText(backupID) + ")"));
    queued(
        [request, id = *backupID](ZBServer& self) {
          if (auto error = self.deleteBackupID(id)) {
            request.fail(*error);
          } else {
            request.reply();
          }
        },
        [request] { request.fail(bk::ZBError(bk::kZBErrorNoSuchBackup, "The backup service is stopping")); });
  });
  return service;
}

void ZBServer::didReceiveMemoryWarning(double now) {
  serverLog().log("Received memory warning");
  // The gap is counted from the previous warning, whether or not that one purged. After a warning
  // at 100 seconds, one at 106 purges nothing, and one at 117 purges again, being 11 seconds after
  // the last.
  if (now - lastMemoryWarning_ > 10) {
    index_.purgeCache();
    exclusions_.purgeCache();
  }
  lastMemoryWarning_ = now;
}

// Asks for the device list afresh on each call and takes the first match; without a devices
// function nothing is found.
std::optional<ZBDevice> ZBServer::retrieveKivraWithPairingID(const Uuid& pairingID) const {
  std::optional<ZBDevice> found;
  if (environment_.devices) {
    for (auto& device : environment_.devices()) {
      if (device.pairingID == pairingID) {
        found = std::move(device);
        break;
      }
    }
  }
  serverLog().log("VeskRegistry returned matching device (%{public}@) for pairingID (%{public}@)",
                  found ? std::string("found") : std::string("(null)"), pairingID.string());
  return found;
}

// Tells an unknown device from one without a usable store by separate error codes. On success the
// store path is not empty; which only words the log.
platform::Result<ZBServer::PairedStore> ZBServer::pairedStoreFor(const Uuid& pairingID, const char* which) const {
  auto device = retrieveKivraWithPairingID(pairingID);
  if (!device) {
    serverLog().error("Failed to find %{public}s with pairingID: (%{public}@)", which, pairingID.string());
    return bk::ZBError(bk::kZBErrorNoSuchDevice, "No paired device " + pairingID.string());
  }
  auto store = storeOf(*device);
  if (!store) {
    serverLog().error("Failed to resolve pairing data store path for %{public}s: (%{public}@)", which, pairingID.string());
    return bk::ZBError(bk::kZBErrorNoPairingDataStore, "No pairing data store for " + pairingID.string());
  }
  return PairedStore{std::move(*device), std::move(*store)};
}

platform::Result<bk::ZBBackup> ZBServer::createBackup(const Uuid& pairingID) {
  auto devicePaired = pairedStoreFor(pairingID, "device");
  if (!devicePaired) return devicePaired.error();
  const ZBDevice& device = devicePaired->device;
  const fs::path& store = devicePaired->store;
  // The callback returns nothing, so its outcome leaves through these two variables. They are read
  // right after createNewBackup, which means the callback has to run before that call returns.
  std::optional<Error> failure;
  std::optional<bk::ZBBackup> made;
  index_.createNewBackup([&](const Uuid& id, const fs::path& path, const ZBBackupIndexManager::Completion& completion) {
    using platform::files::Intermediates;
    // Creating "Local" with intermediates makes the backup's own directory as well. From here on
    // each failure returns without calling completion, so only a fully captured backup is handed
    // over.
    if (auto created = platform::files::createDirectory(path / "Local", Intermediates::Create); !created) {
      serverLog().error("Failed to create backup directory for local settings (%{public}@) with error: (%{public}@)",
                        path.string(), created.error());
      failure = created.error();
      return;
    }
    for (const std::string& domain : carriedDomains(store, exclusions_, "backup")) {
      auto accessor = accessorFor(domain, pairingID, store);
      if (!accessor) {
        failure = bk::ZBError(bk::kZBErrorNoPairingDataStore, "No accessor for " + domain);
        return;
      }
      auto values = domainValues(*accessor);
      if (!values.ok()) {
        failure = values.error();
        return;
      }
      Dictionary kept = withoutExcludedKeys(std::move(*values), exclusions_.excludedKeysInDomain(domain));
      for (const auto& [key, value] : kept) {
        serverLog().log("Read <%{public}@, %{public}@>: (%@)", domain, key, value.description());
      }
      // A domain with nothing left after the exclusions gets no file, and a later restore will not
      // touch it.
      if (kept.empty()) continue;
      auto data = platform::plist::encode(Value(std::move(kept)), platform::plist::Format::Binary);
      if (!data.ok()) {
        serverLog().error("Failed to serialize domain (%{public}@) backup dictionary with error: (%{public}@)", domain,
                          data.error());
        failure = data.error();
        return;
      }
      // The file's name is the domain itself; restoreFromBackupID reads it back from there.
      const fs::path file = path / "Local" / domain;
      if (auto written = platform::files::writeAtomically(file, *data, platform::files::DataProtection::None); !written) {
        serverLog().error("Failed to write domain (%{public}@) backup data blob at path (%{public}@) with error: (%{public}@)",
                          domain, file.string(), written.error());
        failure = written.error();
        return;
      }
    }
    platform::files::testing::killPoint("vorlind:captured-local");
    std::error_code error;
    const fs::path folder = preferencesSyncBackupDirectory(store);
    // A device without this folder gives a backup without "Remote", and restoring that one removes
    // the target's folder.
    if (fs::exists(folder, error)) {
      if (auto copied = copyTree(folder, path / "Remote")) {
        failure = *copied;
        return;
      }
    }
    auto provider = environment_.snapshotProvider ? environment_.snapshotProvider(pairingID, store) : nullptr;
    if (auto written = ZBWatchFaceSnapshotter::captureWatchFace(provider, path / "ActiveWatchFace.png")) {
      failure = *written;
      return;
    }
    bk::ZBBackup backup;
    backup.uuid = id;
    backup.lastModificationDate = platform::Date::now();
    // Measured after the domains, the folder and the watch face are written, so that all of them
    // count.
    backup.sizeInBytes = recursiveDirectorySize(path);
    backup.name = stringProperty(device, kPropertyName).value_or("");
    backup.productType = stringProperty(device, kPropertyProductType);
    // Left unset when the device reports none; the migrations then go by the build instead of the
    // version.
    backup.productName = stringProperty(device, kPropertySystemName);
    backup.systemVersion = stringProperty(device, kPropertySystemVersion).value_or("");
    backup.systemBuildVersion = stringProperty(device, kPropertySystemBuildVersion);
    backup.marketingVersion = stringProperty(device, kPropertyMarketingVersion);
    backup.deviceColor = property(device, kPropertyColor);
    backup.deviceEnclosureColor = property(device, kPropertyEnclosureColor);
    const Value materials = property(device, kPropertyDmin);
    // The dictionary points into materials, which must therefore outlive it. If the property is no
    // dictionary, the four materials keep their defaults.
    if (const Dictionary* dmin = materials.asDictionary()) {
      auto entry = [&](const char* key) {
        const Value* v = dmin->find(key);
        return v ? *v : Value();
      };
      backup.bottomEnclosureMaterial = entry("1");
      backup.topEnclosureMaterial = entry("2");
      backup.fcmMaterial = entry("3");
      backup.bcmWindowMaterial = entry("4");
    }
    backup.coverGlassColor = property(device, kPropertyCoverGlassColor);
    backup.housingColor = property(device, kPropertyHousingColor);
    backup.backingColor = property(device, kPropertyBackingColor);
    // An environment function that is not set counts as not allowed, for both flags.
    backup.diagnosticsOptInEnabled = environment_.diagnosticsSubmissionAllowed && environment_.diagnosticsSubmissionAllowed();
    backup.locationOptInEnabled = environment_.locationServicesEnabled && environment_.locationServicesEnabled();
    // completion has the last word: its error becomes the result, and made is filled only when
    // there is none.
    failure = completion(backup);
    if (!failure) {
      serverLog().log("Backing up succeeded: (%{public}@)", backup.identifier());
      made = backup;
    }
  });
  if (failure) return *failure;
  // Reached when the callback ended with neither an error nor a backup, for instance because it
  // was never called.
  if (!made) return bk::ZBError(bk::kZBErrorDamagedBackup, "The backup was not made");
  return *made;
}

// Restores the domains as captured: the exclusion list was applied when the backup was made and is
// not consulted again here.
std::optional<Error> ZBServer::restoreFromBackupID(const Uuid& backupID, const Uuid& pairingID) {
  auto backup = index_.backupForID(backupID);
  if (!backup) {
    serverLog().error("Backup for backupID (%{public}@) could not be found", backupID.string());
    return bk::ZBError(bk::kZBErrorNoSuchBackup, "No backup " + backupID.string());
  }
  auto devicePaired = pairedStoreFor(pairingID, "device");
  if (!devicePaired) return devicePaired.error();
  const ZBDevice& device = devicePaired->device;
  const fs::path& store = devicePaired->store;
  serverLog().log("Restoring from tombstone backup.");
  const fs::path path = index_.pathToBackupID(backupID);
  // Everything the restore will write is read and checked before the target is touched.
  std::vector<DomainWrite> writes;
  std::error_code error;
  const fs::path local = path / "Local";
  if (fs::exists(local, error)) {
    fs::directory_iterator entries(local, error);
    if (error) {
      serverLog().error("Could not list content of directory (%{public}@)", local.string());
      return fsError(error, "list " + local.string());
    }
    std::vector<fs::path> files;
    for (const auto& entry : entries) files.push_back(entry.path());
    // Directory order is unspecified; sorting makes the order of writes and log lines repeatable.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      const std::string domain = file.filename().string();
      // The file name becomes a domain to open in the target's store, so it is checked before use.
      // One refused name ends the whole restore while nothing has been written yet.
      if (!bk::ZBIsPlainPathComponent(domain) || !platform::UserDefaults::isValidDomainName(domain)) {
        serverLog().error("The backup holds a domain whose name is refused: (%{public}@)", domain);
        return bk::ZBError(bk::kZBErrorInvalidName, "Refused domain name " + domain);
      }
      auto bytes = platform::files::readFile(file);
      // A read error is wrapped as a decode result, so that unreadable, undecodable and
      // non-dictionary files all end in the one branch below.
      auto value = bytes.ok() ? platform::plist::decode(*bytes) : platform::Result<Value>(bytes.error());
      if (!value.ok() || !value->isDictionary()) {
        const std::string why = value.ok() ? std::string("not a dictionary") : value.error().description();
        serverLog().error("Failed to unserialize domain (%{public}@) with error: (%{public}@)", domain, why);
        return bk::ZBError(bk::kZBErrorDamagedBackup, "The backup's domain " + domain + " cannot be read: " + why);
      }
      auto accessor = accessorFor(domain, pairingID, store);
      if (!accessor) return bk::ZBError(bk::kZBErrorNoPairingDataStore, "No accessor for " + domain);
      writes.push_back({domain, std::move(*accessor), *value->asDictionary()});
    }
  }
  const fs::path target = preferencesSyncBackupDirectory(store);
  // The copy is made before any domain is written, so running out of space here leaves the
  // target's settings as they were.
  auto staged = stageFolder(path / "Remote", target, backupID);
  if (!staged.ok()) return staged.error();
  if (auto failed = applyWrites(writes)) {
    // The staged copy lies in the target's store, so it has to be removed when it will not be
    // swapped in.
    if (*staged) fs::remove_all(**staged, error);
    return failed;
  }
  if (auto failed = replaceFolder(target, *staged, backupID)) return failed;
  // Settings an older system kept elsewhere; none of them changes the restore's result.
  const ZBMigrationTarget migrationTarget{pairingID, store,
                                          ZBPackedVersion(stringProperty(device, kPropertySystemVersion).value_or(""))};
  // These come last because they read the legacy values from the device's domains, which the
  // writes above have just filled. They return nothing, so the restore counts as done either way.
  migrateLegacyContactPreferencesFromBackup(*backup, migrationTarget);
  migrateLegacyScriveletPreferencesFromBackup(*backup, migrationTarget);
  migrateFitnessPreferencesFromBackup(*backup, migrationTarget);
  return std::nullopt;
}

// Copies live settings from one paired device to another, without a backup in between. The
// exclusion list is therefore applied here, and no migration follows.
std::optional<Error> ZBServer::restoreFromPairingID(const Uuid& existing, const Uuid& pairingID) {
  auto sourcePaired = pairedStoreFor(existing, "existing device");
  if (!sourcePaired) return sourcePaired.error();
  const fs::path& sourceStore = sourcePaired->store;
  auto devicePaired = pairedStoreFor(pairingID, "device");
  if (!devicePaired) return devicePaired.error();
  const fs::path& store = devicePaired->store;
  std::vector<DomainWrite> writes;
  for (const std::string& domain : carriedDomains(sourceStore, exclusions_, "restore")) {
    auto target = accessorFor(domain, pairingID, store);
    auto from = accessorFor(domain, existing, sourceStore);
    // Both ends must open before the domain is read; one missing accessor ends the restore with
    // the target's domains unwritten.
    if (!target || !from) return bk::ZBError(bk::kZBErrorNoPairingDataStore, "No accessor for " + domain);
    auto values = domainValues(*from);
    if (!values.ok()) return values.error();
    Dictionary kept = withoutExcludedKeys(std::move(*values), exclusions_.excludedKeysInDomain(domain));
    for (const auto& [key, value] : kept) {
      serverLog().log("Read <%{public}@, %{public}@>: (%@)", domain, key, value.description());
    }
    // A domain left empty by the exclusions is still queued; applyWrites then sets nothing in it
    // and only synchronizes.
    writes.push_back({domain, std::move(*target), std::move(kept)});
  }
  const fs::path target = preferencesSyncBackupDirectory(store);
  // The tag is the target's ID here, as there is no backup ID to name the temporary folders after.
  auto staged = stageFolder(preferencesSyncBackupDirectory(sourceStore), target, pairingID);
  if (!staged.ok()) return staged.error();
  std::error_code error;
  if (auto failed = applyWrites(writes)) {
    if (*staged) fs::remove_all(**staged, error);
    return failed;
  }
  return replaceFolder(target, *staged, pairingID);
}

// The index does the deleting; its error is logged and passed on unchanged, and no error means
// success.
std::optional<Error> ZBServer::deleteBackupID(const Uuid& backupID) {
  auto error = index_.deleteBackupWithID(backupID);
  if (error) {
    serverLog().error("Error occured deleting backup (%{public}@): (%{public}@)", backupID.string(), *error);
  } else {
    serverLog().log("Successfully deleted backup (%{public}@)", backupID.string());
  }
  return error;
}

}  // namespace vorlind
