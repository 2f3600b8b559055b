/*
 * Appends the daemon's own log entries to a file and, when the next line would overflow it, shifts
 * the numbered older files up by one and starts afresh.
 */
#include "daemons/app-install/Shared/BXLRotatingLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "daemons/app-install/Shared/BXLError.h"
#include "daemons/app-install/Shared/BXLNotices.h"

namespace braxil {

BXLRotatingLog::BXLRotatingLog(std::filesystem::path file, std::size_t rotationSize, int rotationCount)
    : file_(std::move(file)), rotationSize_(rotationSize), rotationCount_(rotationCount < 1 ? 1 : rotationCount) {
  open();
}

BXLRotatingLog::~BXLRotatingLog() {
  if (fd_ >= 0) ::close(fd_);
}

void BXLRotatingLog::open() {
  // O_NOFOLLOW makes the open fail if the file is a symbolic link. The size is then read from the
  // file, so content from an earlier run counts towards rotation.
  fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  struct stat info {};
  size_ = fd_ >= 0 && ::fstat(fd_, &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
}

// Runs under the log's lock: it must not log, so a failure only leaves the file behind.
void BXLRotatingLog::write(const platform::log::Entry& entry, std::string_view line) {
  if (entry.subsystem != "com.orvek.braxil") return;
  // The 1 is the newline. An empty file is never rotated, so a line longer than the limit is still
  // written whole.
  if (fd_ >= 0 && size_ > 0 && size_ + line.size() + 1 > rotationSize_) {
    ::close(fd_);
    fd_ = -1;
    auto numbered = [this](int n) {
      std::filesystem::path path = file_;
      path += "." + std::to_string(n);
      return path;
    };
    std::error_code ec;
    // Highest number first, so no file is overwritten before it has moved: with a count of 3, .2
    // replaces .3, .1 becomes .2, then the current file becomes .1.
    for (int n = rotationCount_ - 1; n >= 1; --n) std::filesystem::rename(numbered(n), numbered(n + 1), ec);
    std::filesystem::rename(file_, numbered(1), ec);
    open();
  }
  if (fd_ < 0) return;
  std::string text(line);
  text += '\n';
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t put = ::write(fd_, p, left);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    // A short write continues with the rest.
    p += put;
    left -= static_cast<std::size_t>(put);
    size_ += static_cast<std::size_t>(put);
  }
}

void BXLSetUpRotatingLog() {
  static std::once_flag once;
  // Repeated calls must not add a second sink, which would write each line twice.
  std::call_once(once, [] {
    std::error_code ec;
    std::filesystem::create_directories(BXLLogDirectoryURL(), ec);
    if (ec) BXLLog().error("Failed to create log directory at \"%@\": %@", BXLLogDirectoryURL().string(), ec.message());
    auto file = BXLLogDirectoryURL() / "Braxil.log";
    auto sink = std::make_shared<BXLRotatingLog>(file, kBXLLogRotationSize,
                                                 BXLIsInternalBuild() ? kBXLInternalLogRotationCount : kBXLLogRotationCount);
    platform::log::addSink(sink);
  });
}

}  // namespace braxil
