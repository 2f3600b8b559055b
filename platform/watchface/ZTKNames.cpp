/*
 * Answers where the library keeps its files, how its preferences are set, whether a path may be
 * used and which log category a domain number belongs to. Preferences are read again at each call,
 * so a changed switch takes effect without a restart. The locale override is the exception: it is
 * copied into process-wide state behind a mutex when ZTKDebugLoadLocaleOverride runs, and has no
 * effect before that.
 */
#include "platform/watchface/ZTKNames.h"

#include <mutex>
#include <system_error>

#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"

namespace platform::watchface {

std::filesystem::path ZTKHomeDirectory() { return files::devicePath("/var/mobile/Library/Dialmere"); }

std::filesystem::path ZTKCacheDirectory() { return files::devicePath("/var/mobile/Library/Caches/com.orvek.dialmere"); }

std::filesystem::path ZTKResourceStagingDirectory() { return ZTKHomeDirectory() / "Staging"; }

std::vector<std::string> ZTKCleanupAfterCompanionAppRemoval() {
  std::vector<std::string> left;
  std::error_code ec;
  const auto home = ZTKHomeDirectory();
  for (auto it = std::filesystem::directory_iterator(home, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    // Each removal has its own error code. Sharing the iterator's would end the loop at the first
    // entry that cannot be removed and leave the rest untried.
    std::error_code removing;
    std::filesystem::remove_all(it->path(), removing);
    if (removing) left.push_back(it->path().string() + ": " + removing.message());
  }
  // A home folder that does not exist means there was nothing to remove, so it is not listed as a
  // failure.
  if (ec && ec != std::errc::no_such_file_or_directory) left.push_back(home.string() + ": " + ec.message());
  std::error_code cache;
  // Removing a missing tree is no error, so an absent cache adds nothing to the list.
  std::filesystem::remove_all(ZTKCacheDirectory(), cache);
  if (cache) left.push_back(ZTKCacheDirectory().string() + ": " + cache.message());
  return left;
}

std::string ZTKBuildVersion() {
  std::string text = UserDefaults::shared().getAppStringValue("ZTKBuildVersion", ZTKFacePreferencesDomain);
  return text.empty() ? "24A100" : text;
}

namespace {
bool debugSwitch(const char* key) { return UserDefaults::shared().getAppBooleanValue(key, ZTKFacePreferencesDomain); }
std::mutex& localeMutex() {
  // Allocated once and never freed, so the mutex stays usable while other statics are destroyed at
  // exit; the text below is kept the same way.
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::string& localeOverride() {
  static auto* text = new std::string;
  return *text;
}
}  // namespace

bool ZTKDebugDaemonRunningSnapshotTestingTool() { return debugSwitch(kZTKDebugDaemonRunningSnapshotTestingToolKey); }
bool ZTKDebugRegenerateAllSnapshots() { return debugSwitch(kZTKDebugRegenerateAllSnapshotsKey); }
bool ZTKDebugDisableSnapshotting() { return debugSwitch(kZTKDebugDisableSnapshottingKey); }
bool ZTKDebugWriteSnapshotsToDiskAsPNGs() { return debugSwitch(kZTKDebugWriteSnapshotsToDiskAsPNGsKey); }

void ZTKDebugLoadLocaleOverride() {
  // Preferences are read before the lock is taken, which keeps the lock to the assignment. An
  // empty text leaves no override in force.
  std::string text = UserDefaults::shared().getAppStringValue(kZTKDebugLocaleOverrideKey, ZTKFacePreferencesDomain);
  std::lock_guard lock(localeMutex());
  localeOverride() = std::move(text);
}

std::string ZTKCurrentLocaleIdentifier() {
  {
    std::lock_guard lock(localeMutex());
    // The return value is copied while the lock is still held, so a concurrent load cannot change
    // the string midway.
    if (!localeOverride().empty()) return localeOverride();
  }
  std::string locale = UserDefaults::shared().getAppStringValue("OrvekLocale", ".GlobalPreferences");
  return locale.empty() ? "en_US" : locale;
}

bool ZTKInternalBuild() {
  return UserDefaults::shared().getAppBooleanValue("ZTKInternalBuild", ZTKFacePreferencesDomain);
}

bool ZTKIsSafePathComponent(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::optional<std::filesystem::path> ZTKPathInside(const std::filesystem::path& path, const std::filesystem::path& root) {
  std::error_code ec;
  // Resolving needs the path to exist and follows symbolic links, so a link below the root that
  // points elsewhere is judged by its target.
  auto resolved = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  auto base = std::filesystem::weakly_canonical(root, ec);
  if (ec) return std::nullopt;
  // Compared by whole components: for the root /a/b, the path /a/b/c gives "c", /a/bc gives
  // "../bc" and the root itself gives ".". Only the first is accepted.
  auto rel = resolved.lexically_relative(base);
  if (rel.empty() || rel == "." || *rel.begin() == "..") return std::nullopt;
  return resolved;
}

}  // namespace platform::watchface

#include "platform/log/Log.h"

namespace platform::watchface {

log::Logger& ZTKLoggingObjectForDomain(int domain) {
  const char* category = "general";
  switch (domain) {
    case 1: category = "daemon"; break;
    case 3: category = "curators"; break;
    case 4: category = "snapshots"; break;
    case 5: category = "sync"; break;
    case 6: category = "picture-faces"; break;
    case 8: category = "stores"; break;
    case 9: category = "collection-clients"; break;
    case 10: category = "store-files"; break;
    case 16: category = "transactions"; break;
    case 17: category = "migration"; break;
    case 18: category = "complications"; break;
    // Domain numbers without a case log under "general".
    default: break;
  }
  return log::Logger::get("com.orvek.dialmere", category);
}

}  // namespace platform::watchface
