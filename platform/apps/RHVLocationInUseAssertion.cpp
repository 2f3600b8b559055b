/*
 * Publishes each held assertion as a small file that other processes can list. create() writes the
 * file before the object exists, and invalidation, also run by the destructor, removes it. The
 * holder's pid in the file name lets a listing recognise and clear records whose process has gone.
 */
#include "platform/apps/RHVLocationInUseAssertion.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <atomic>

#include "platform/apps/RHVApplications.h"
#include "platform/base/Files.h"

namespace platform::apps {
namespace {

std::filesystem::path recordDirectory() { return files::devicePath("/var/run/location-inuse"); }

// A record is named "<pid>-<n>": one whose process has gone (killed, crashed) is no
// longer held by anyone.
bool holderIsAlive(const std::string& name) {
  char* end = nullptr;
  const long pid = std::strtol(name.c_str(), &end, 10);
  // "812-3" parses as 812 and stops at the dash; "812" has no dash and is refused. Zero and
  // negative numbers are refused because kill() would take them as process groups.
  if (end == name.c_str() || *end != '-' || pid <= 0) return false;
  // Signal 0 only tests for existence. EPERM means the process is there but belongs to another
  // user, so it still counts as alive.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

std::shared_ptr<RHVLocationInUseAssertion> RHVLocationInUseAssertion::create(const std::string& bundleIdentifier,
                                                                             const std::string& reason) {
  if (!RHVApplications::isValidBundleIdentifier(bundleIdentifier)) return nullptr;
  // One counter for the whole process: process 812 names its first records "812-1" and "812-2",
  // also when threads create them at once.
  static std::atomic<std::uint64_t> next{1};
  const auto directory = recordDirectory();
  if (!files::createDirectory(directory, files::Intermediates::Create)) return nullptr;
  const auto record = directory / (std::to_string(::getpid()) + "-" + std::to_string(next.fetch_add(1)));
  const std::string text = bundleIdentifier + "\n" + reason + "\n";
  if (!files::writeAtomically(record, dataFromString(text), files::DataProtection::None, files::Durability::Deferred))
    return nullptr;
  return std::make_shared<RHVLocationInUseAssertion>(Private{}, bundleIdentifier, record);
}

RHVLocationInUseAssertion::RHVLocationInUseAssertion(Private, std::string bundleIdentifier,
                                                     std::filesystem::path record)
    : bundleIdentifier_(std::move(bundleIdentifier)), record_(std::move(record)) {}

RHVLocationInUseAssertion::~RHVLocationInUseAssertion() { invalidate(); }

bool RHVLocationInUseAssertion::valid() const {
  std::lock_guard lock(mutex_);
  return valid_;
}

void RHVLocationInUseAssertion::invalidate() {
  std::lock_guard lock(mutex_);
  if (!valid_) return;
  // Cleared under the lock, so of two concurrent calls just one removes the file.
  valid_ = false;
  (void)files::removeItem(record_);
}

std::vector<std::string> RHVLocationInUseAssertion::applicationsWithLocationInUse() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(recordDirectory(), ec)) {
    // Must precede the liveness check, which finds no pid in such a name and would have the file
    // removed mid-write.
    if (entry.path().filename().string().rfind(".", 0) == 0) continue;  // a write under way
    if (!holderIsAlive(entry.path().filename().string())) {
      (void)files::removeItem(entry.path());
      continue;
    }
    auto data = files::readFile(entry.path());
    // A record released between the listing and this read is simply left out.
    if (!data) continue;
    const std::string text = stringFromData(*data);
    out.push_back(text.substr(0, text.find('\n')));
  }
  return out;
}

}  // namespace platform::apps
