/*
 * Finds the storage directory under the paired device's data store, and loads, saves and deletes
 * the session kept there. fromRegistry() blocks its caller until the registry names a store; the
 * file manager it returns then gives the resume context its default path. contextWithURL() hands
 * back a context in every case, an empty one if there is no session it can decode. Changes to the
 * session stay in memory until save(), while reset() drops both the file and the session in
 * memory.
 */
#include "daemons/paired-sync/daemon/PSDResumeContext.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/base/Files.h"
#include "platform/launch/SharedInstance.h"
#include "platform/log/Log.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"

namespace gorvand {

namespace {
const platform::log::Logger& resumeLogger() { return platform::log::Logger::get("com.orvek.pairedsync", "storage"); }
}  // namespace

// ---- PSDFileManager ------------------------------------------------------------------

PSDFileManager::PSDFileManager(const std::filesystem::path& pairingStorePath)
    : storageURL_(pairingStorePath / "PairedSync" / "") {}

namespace {
platform::launch::SharedInstance<PSDFileManager>& fileManagerSlot() {
  // Built at the first call, so the slot does not depend on the order in which static objects of
  // different source files are constructed.
  static platform::launch::SharedInstance<PSDFileManager> slot("PSDFileManager");
  return slot;
}
}  // namespace

std::shared_ptr<PSDFileManager> PSDFileManager::defaultManager() { return fileManagerSlot().get(); }

void PSDFileManager::setDefaultManager(const std::shared_ptr<PSDFileManager>& made) { fileManagerSlot().set(made); }

PSDFileManager PSDFileManager::fromRegistry(const platform::registry::ZRPairingStoreSource& store) {
  std::optional<platform::registry::ZRPairingStore> found = store();
  // A store at /a/b gives the storage directory /a/b/PairedSync/. This early return spares the
  // subscription when a store is already known.
  if (found) return PSDFileManager(found->path);
  // The registry answers once a device is paired; the daemon has nothing to do before.
  // Each change the registry posts is a reason to ask again. A notice can still be lost (the
  // registry restarted between its change and this wait, on a loaded phone): then the wait
  // asks again by itself after a while, as it does when it cannot follow the changes at all.
  struct Wait {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t changes = 0;
  };
  // Shared with the observer's callback, which may still be running on another thread when this
  // function returns.
  auto wait = std::make_shared<Wait>();
  auto observer = platform::registry::ZRPairedDeviceRegistry::create();
  auto observing = observer->startObservingChanges([wait](const std::string&) {
    std::lock_guard lock(wait->mutex);
    ++wait->changes;
    wait->changed.notify_all();
  });
  // A failed subscription is not fatal: the loop below then works by asking every two seconds.
  if (!observing.ok()) resumeLogger().error("Cannot follow the registry's changes: %{public}@", observing.error().description());
  std::uint64_t seen = 0;
  // Asked again after subscribing, so a change just before it is not missed.
  while (!(found = store())) {
    std::unique_lock lock(wait->mutex);
    // Comparing counters keeps a change that arrives while store() is running. With seen at 0,
    // such a change makes changes 1, the condition holds at once, and the store is asked again
    // without waiting.
    auto changed = [&] { return wait->changes != seen; };
    wait->changed.wait_for(lock, observing.ok() ? std::chrono::seconds(5) : std::chrono::seconds(2), changed);
    seen = wait->changes;
  }
  return PSDFileManager(found->path);
}

// ---- PSDResumeContext ----------------------------------------------------------------

std::filesystem::path PSDResumeContext::defaultURL(const PSDFileManager& files) {
  return files.storageURL() / kFileName;
}

// The body reads url_ and not url, which has been moved from by then.
PSDResumeContext::PSDResumeContext(std::filesystem::path url) : url_(std::move(url)) {
  (void)platform::files::createDirectory(url_.parent_path(), platform::files::Intermediates::Create);
}

std::shared_ptr<PSDResumeContext> PSDResumeContext::contextWithURL(const std::filesystem::path& url) {
  auto data = platform::files::readFile(url);
  std::optional<platform::Error> damage;
  if (data) {
    // Two things can go wrong here: decoding can fail with an error, or succeed with an empty
    // root. Both are treated as damage below.
    auto decoded = platform::archive::KeyedUnarchiver::unarchiveObject<PSDResumeContext>(
        *data, platform::archive::ClassSet::of<PSDResumeContext>());
    if (decoded && *decoded) {
      resumeLogger().log("Successfully unarchived resume context");
      // Only the session is taken over. The decoded object carries the path written in the
      // archive, and returning it would make save() and reset() act on that path.
      auto context = std::make_shared<PSDResumeContext>(url);
      context->syncSession_ = (*decoded)->syncSession_;
      return context;
    }
    damage = decoded ? platform::Error::withDescription(platform::archive::kErrorDomain,
                                                        platform::archive::kErrorInvalidObject, "empty root")
                     : decoded.error();
  } else if (!data.error().is(platform::files::kErrorDomain, platform::files::kErrorNotFound)) {
    // A read error other than a missing file counts as damage too, so a file that exists but
    // cannot be read is also set aside.
    damage = data.error();
  }
  if (damage) {
    // The fresh context saved next must not overwrite the only copy of the session.
    auto aside = platform::files::setAsideDamagedFile(url);
    if (aside) {
      resumeLogger().error("The resume context at %{public}@ is damaged (%{public}@); set aside as %{public}@", url.string(),
                     damage->description(), aside->string());
    } else {
      resumeLogger().error("The resume context at %{public}@ is damaged (%{public}@) and cannot be set aside (%{public}@)",
                     url.string(), damage->description(), aside.error().description());
    }
  }
  // Reached for a missing file and for a damaged one, even if setting it aside failed; in each
  // case the caller gets a context without a session.
  resumeLogger().log("No resume context at %{public}@.  Creating a new one.", url.string());
  return std::make_shared<PSDResumeContext>(url);
}

bool PSDResumeContext::save() const {
  // The archive is complete in memory before the file is touched, so a failed encoding leaves the
  // earlier file as it was.
  auto data = platform::archive::KeyedArchiver::archivedData(*this);
  if (!data) return false;
  return platform::files::writeAtomically(url_, *data, platform::files::DataProtection::None).ok();
}

// The context keeps its URL and stays usable: after a new setSyncSession(), save() writes the file
// again. The result of the removal is ignored.
void PSDResumeContext::reset() {
  (void)platform::files::removeItem(url_);
  syncSession_.reset();
}

std::string PSDResumeContext::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return std::string("<PSDResumeContext ") + address + "; URL=" + url_.string() + ";\n\tsyncSession=" +
         (syncSession_ ? syncSession_->sessionIdentifier : "(null)") + ">";
}

// Must stay in step with initWithCoder(), which reads the same two keys and takes a null session
// value to mean no session.
void PSDResumeContext::encodeWithCoder(platform::archive::KeyedArchiver& coder) const {
  coder.encodeString("URL", url_.string());
  if (syncSession_) coder.encodeValue("syncSession", syncSession_->toValue());
}

std::shared_ptr<PSDResumeContext> PSDResumeContext::initWithCoder(platform::archive::KeyedUnarchiver& coder) {
  // The Decoded constructor creates no directory, so decoding an archive leaves the file system
  // alone whatever path it holds. Plain new is used because that constructor is private and out of
  // reach for make_shared.
  auto context = std::shared_ptr<PSDResumeContext>(new PSDResumeContext(Decoded{}, coder.decodeStringForKey("URL").value_or("")));
  platform::Value session = coder.decodeValueForKey("syncSession");
  if (!session.isNull()) context->syncSession_ = platform::pairedsync::PSYSyncSession::fromValue(session);
  return context;
}

PLATFORM_REGISTER_CODABLE(PSDResumeContext);

}  // namespace gorvand
