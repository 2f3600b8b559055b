/*
 * Passes URLs to a running application through a file of its own and a notification. add() appends
 * under an exclusive file lock and posts after releasing it; take() reads and empties the file
 * under the same lock. A URL therefore lands either in the current take or in a later one, and the
 * notification is just a hint to look.
 */
#include "platform/apps/RHVPendingURLs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/apps/RHVApplications.h"
#include "platform/base/Files.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"

namespace platform::apps {
namespace {

constexpr std::size_t kMaxPendingURLLength = 4096;

const log::Logger& urlsLogger() { return log::Logger::get("com.orvek.applicationlifecycle", "urls"); }

// A bundle identifier becomes a file name.
bool nameableForURLs(const std::string& bundleIdentifier) { return RHVApplications::isValidBundleIdentifier(bundleIdentifier); }

std::filesystem::path urlsFile(const std::string& bundleIdentifier) {
  return files::devicePath("/var/run/apps") / (bundleIdentifier + ".urls");
}

}  // namespace

std::string RHVPendingURLs::notificationName(const std::string& bundleIdentifier) {
  return "com.orvek.applicationlifecycle.openurl." + bundleIdentifier;
}

bool RHVPendingURLs::add(const std::string& bundleIdentifier, const std::string& url) {
  // The identifier is checked before it forms a path, and line breaks are refused because the
  // newline separates entries. A URL of exactly 4096 bytes still passes.
  if (!nameableForURLs(bundleIdentifier) || url.empty() || url.size() > kMaxPendingURLLength || url.find_first_of("\r\n") != std::string::npos) {
    return false;
  }
  const auto path = urlsFile(bundleIdentifier);
  if (!files::createDirectory(path.parent_path(), files::Intermediates::Create)) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::flock(fd, LOCK_EX);
  const std::string line = url + "\n";
  // Synced to disk before the notification goes out, so success is reported only for a URL that
  // was kept.
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
  ::flock(fd, LOCK_UN);
  ::close(fd);
  if (!written) return false;
  // Kept either way: an application that does not hear it takes the URL when it next starts.
  if (auto posted = notify::post(notificationName(bundleIdentifier)); posted != notify::StatusCode::Ok) {
    urlsLogger().error("Could not announce a URL for %{public}@: %{public}@", bundleIdentifier, notify::statusCodeName(posted));
  }
  return true;
}

std::vector<std::string> RHVPendingURLs::take(const std::string& bundleIdentifier) {
  std::vector<std::string> urls;
  if (!nameableForURLs(bundleIdentifier)) return urls;
  const auto path = urlsFile(bundleIdentifier);
  // Opened without O_CREAT: no file means no URL was ever added, and taking does not leave an
  // empty one behind.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return urls;
  ::flock(fd, LOCK_EX);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  // Truncating while the lock is still held matters: a URL appended between the read and the
  // truncation would otherwise be lost.
  if (!text.empty() && ::ftruncate(fd, 0) != 0) {
    // Delivered now and left in place, they would come again: they wait for a later take.
    urlsLogger().error("Could not empty the URLs of %{public}@", bundleIdentifier);
    text.clear();
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) break;  // a line being written when read: not whole
    // "a\nb\n" gives "a" from 0 to 1, then "b" from 2 to 3, and ends at 4, the size. Empty lines
    // are passed over.
    if (end > start) urls.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return urls;
}

}  // namespace platform::apps
