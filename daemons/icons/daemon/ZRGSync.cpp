/*
 * Fetches the wrist device's icons through the daemon and stores them in the paired-device cache.
 * Three triggers, namely the start, a lifted restriction and a changed build property, go through
 * checkBuild(), which compares the device's build with the recorded one; a coordinator session
 * goes straight to syncIcons(). Both ways end in the same result block, which checks the answer,
 * stores it, records the build and then settles the session if there is one. The registry, the
 * store path and syncing_ carry no lock because they are used only on the serial queue, so the
 * daemon's answer and property changes hop onto it first.
 */
#include "daemons/icons/daemon/ZRGSync.h"

#include <map>

#include "platform/appcatalog/LSIcons.h"
#include "platform/base/Archive.h"
#include "platform/base/Files.h"
#include "platform/log/Log.h"
#include "platform/registry/RegistryNames.h"

namespace icons {
namespace {

namespace ps = platform::pairedsync;
namespace reg = platform::registry;
namespace ac = platform::appcatalog;
namespace files = platform::files;
using platform::Value;

auto& syncLog() { return platform::log::Logger::get("com.orvek.vesktrogan", "sync"); }

}  // namespace

// The shared_ptr made here is what shared_from_this() and weak_from_this() in start(),
// devicePropertyDidChange() and syncIcons() depend on; an instance not owned by one could not hand
// itself to its blocks.
std::shared_ptr<ZRGSync> ZRGSync::create(std::shared_ptr<ZRGDaemon> daemon) {
  return std::make_shared<ZRGSync>(Private{}, std::move(daemon));
}

ZRGSync::ZRGSync(Private, std::shared_ptr<ZRGDaemon> daemon)
    : daemon_(std::move(daemon)), queue_(platform::dispatch::Queue::serial("com.orvek.vesktrogan.sync")) {}

void ZRGSync::start() {
  coordinator_ = ps::PSYSyncCoordinator::syncCoordinatorWithServiceName(kZRGCoordinatorService);
  // The block holds a strong reference, so the object lives at least until the pairing is known
  // and the delegate is set, even if the caller drops its own.
  queue_->async([self = shared_from_this()] {
    self->registry_ = reg::ZRPairedDeviceRegistry::create();
    // Runs before anything that reads store_ or pairingID_: the observer below is registered under
    // this pairing, and loadBuild() and saveBuild() build their paths from the store.
    self->registry_->waitForPairingStorePathPairingID([&](const std::string& path, const platform::Uuid& pairingID) {
      self->store_ = path;
      self->pairingID_ = pairingID;
    });
    (void)self->registry_->addPropertyObserver(self->pairingID_, self, {reg::ZRDevicePropertySystemBuildVersion});
    // While pushes are limited the build is left unexamined;
    // syncCoordinatorDidChangeSyncRestriction() makes up for it when the restriction becomes None.
    if (self->coordinator_->syncRestriction() == ps::PSYSyncRestriction::LimitPush) {
      syncLog().log("Not checking if we should do sync because inital sync is not done yet");
    } else {
      self->checkBuild();
    }
    // Set last, so that a session handed to this delegate finds the registry and the store path
    // ready. Passing queue_ puts the callbacks on the same serial queue as the state they use.
    self->coordinator_->setDelegate(self, self->queue_);
  });
}

// Gives nullopt when the lookup fails, no device is active or the property is not a string.
// Callers treat that as an unknown build, not as an error.
std::optional<std::string> ZRGSync::currentBuild() const {
  auto device = registry_->getActivePairedDevice();
  if (!device.ok() || !device.value()) return std::nullopt;
  const Value build = device.value()->property(reg::ZRDevicePropertySystemBuildVersion).valueOrNull();
  if (const std::string* text = build.asString()) return *text;
  return std::nullopt;
}

// A missing file and an unreadable one both give nullopt, which checkBuild() takes as a change, so
// the icons are fetched; only the unreadable one is logged as an error.
std::optional<std::string> ZRGSync::loadBuild() const {
  auto bytes = files::readFile(store_ / kZRGDaemonFolder / kZRGBuildFileName);
  if (!bytes.ok()) return std::nullopt;
  auto value = platform::archive::KeyedUnarchiver::unarchiveRootValue(*bytes);
  if (!value.ok() || !value.value().asString()) {
    syncLog().error("The build file cannot be read; the icons are fetched again");
    return std::nullopt;
  }
  return *value.value().asString();
}

void ZRGSync::saveBuild(const std::string& build) const {
  const auto folder = store_ / kZRGDaemonFolder;
  auto archive = platform::archive::KeyedArchiver::archivedDataWithRootValue(Value(build));
  // The folder comes first because the atomic write needs it to exist; an error here or in the
  // archive skips the write and ends up in the one log line below.
  platform::Status written = files::createDirectory(folder, files::Intermediates::Create);
  if (written.ok()) {
    written = archive.ok() ? files::writeAtomically(folder / kZRGBuildFileName, *archive, files::DataProtection::None)
                           : platform::Status(archive.error());
  }
  // A failure is only logged. The icons are already stored by then, and the stale or missing
  // record makes the next build check fetch them again.
  if (!written.ok()) {
    syncLog().error("The build %{public}@ was not saved: %{public}@", build, written.error());
  } else {
    syncLog().log("Saved build %{public}@", build);
  }
}

void ZRGSync::checkBuild() {
  if (syncing_) return;  // the refresh in flight fetches the build's icons already
  const auto build = currentBuild();
  const auto recorded = loadBuild();
  // Skips the fetch only when both builds are known and equal. With "A" recorded and "B" on the
  // device, or with either one unknown, it goes on.
  if (build && recorded && *build == *recorded) return;
  syncLog().log("build has changed, old build is %{public}@, new build is %{public}@", recorded.value_or("(none)"),
                build.value_or("(none)"));
  // A limited coordinator stops a fetch of our own unless a session is active. The build record is
  // left as it is, so the difference is still there when the restriction lifts.
  if (coordinator_->syncRestriction() == ps::PSYSyncRestriction::LimitPush && !coordinator_->activeSyncSession()) {
    syncLog().log("sync not allowed");
    return;
  }
  syncIcons(Kind::Replace, nullptr);
}

void ZRGSync::syncCoordinatorDidChangeSyncRestriction(const std::shared_ptr<ps::PSYSyncCoordinator>&) {
  // Delivered on the sync queue.
  if (coordinator_->syncRestriction() == ps::PSYSyncRestriction::None) checkBuild();
}

void ZRGSync::devicePropertyDidChange(const std::shared_ptr<reg::ZRMutableDevice>&, const std::string& property,
                                      const std::optional<Value>&) {
  // The registry calls this for a property, not for a queue, so the check below moves to the sync
  // queue, where syncing_ and the store path may be read.
  if (property != reg::ZRDevicePropertySystemBuildVersion) return;
  queue_->async([self = shared_from_this()] { self->checkBuild(); });
}

void ZRGSync::syncCoordinatorBeginSyncSession(const std::shared_ptr<ps::PSYSyncCoordinator>&,
                                              const std::shared_ptr<ps::PSYServiceSyncSession>& session) {
  syncLog().log("received beginSyncSession: %{public}@", ps::PSYSyncSessionTypeString(session->syncSessionType()));
  switch (session->syncSessionType()) {
    case ps::SyncSessionType::Initial: syncIcons(Kind::Replace, session); break;
    case ps::SyncSessionType::Reunion: syncIcons(Kind::Merge, session); break;
    default:
      // A migration moves the device; its icons stay. The coordinator hears so now.
      session->syncDidComplete();
      break;
  }
}

// Starts one fetch and returns before the answer is in. A null session marks a refresh after a
// build change: it sets syncing_ and reports its outcome only to the log.
void ZRGSync::syncIcons(Kind kind, std::shared_ptr<ps::PSYServiceSyncSession> session) {
  syncLog().log("performing %{public}s sync", kind == Kind::Replace ? "full" : "reunion");
  if (!session) syncing_ = true;
  // Read before the request and saved after it. If the device moves from "A" to "B" during the
  // fetch, "A" is recorded, and a later check still sees a difference.
  const auto build = currentBuild();
  std::weak_ptr<ZRGSync> weak = weak_from_this();
  // The callback holds only a weak reference, so a pending request does not keep this object
  // alive; the session is held strongly because its outcome must be reported to it.
  daemon_->requestFullSync(ac::LSIconVariants(), [weak, kind, session, build](auto result) {
    auto self = weak.lock();
    if (!self) return;
    self->queue_->async([self, kind, session, build, result = std::move(result)] {
      // Cleared before the result is looked at, so a failed refresh does not block later build
      // checks.
      if (!session) self->syncing_ = false;
      std::optional<platform::Error> error;
      if (!result.ok()) {
        error = result.error();
      } else {
        std::map<ac::LSIconKey, platform::Data> icons;
        std::size_t refused = 0;
        for (const auto& icon : result.value()->icons) {
          // The whole answer is walked even after a bad icon, so that the error can give the full
          // number refused.
          if (!ac::isSafeBundleIdentifier(icon->bundleID) || icon->iconVariant < 0 || !ac::LSLooksLikePNG(icon->data)) {
            ++refused;
            continue;
          }
          // Keyed by bundle and variant: if the answer repeats a pair, the later image wins and
          // the count logged below is that of distinct pairs.
          icons[{icon->bundleID, icon->iconVariant}] = icon->data;
        }
        platform::Status stored = platform::ok();
        if (refused) {
          // Nothing of an answer that holds what cannot be stored is taken: the old icons stay.
          stored = platform::Error::withDescription(kZRGErrorDomain, 5,
                                                    std::to_string(refused) +
                                                        " icons of the wrist device have a bad name or are no PNG image");
        } else if (kind == Kind::Replace) {
          stored = ac::LSPairedDeviceIconCache::replaceIcons(icons, self->store_);
        } else {
          // Icons are added one at a time and the loop stops at the first error; icons stored
          // before it are not rolled back here.
          for (const auto& [key, data] : icons) {
            stored = ac::LSPairedDeviceIconCache::storeIcon(data, key.variant, key.bundleIdentifier, self->store_);
            if (!stored.ok()) break;
          }
        }
        if (!stored.ok()) error = stored.error();
        else syncLog().log("cached %zu icons of the wrist device", icons.size());
      }
      // Returns before saveBuild(), so a failed sync leaves the old build record and the next
      // check tries again.
      if (error) {
        syncLog().error("full sync failed to complete -- error: %{public}@", error);
        if (session) session->syncDidFailWithError(*error);
        return;
      }
      syncLog().log("full sync operation completed successfully");
      // Comes after the icons are stored: a record written earlier could name a build whose icons
      // never arrived, and checkBuild() would then skip them.
      if (build) self->saveBuild(*build);
      if (session) session->syncDidComplete();
    });
  });
}

}  // namespace icons
