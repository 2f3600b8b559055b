/*
 * Appends opened URLs to one log file and reads them back, one a line and oldest first.
 */
#include "platform/apps/RHVOpenedURLs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>

#include "platform/base/Files.h"

namespace platform::apps {
namespace {
std::filesystem::path recordPath() { return files::devicePath("/var/mobile/Library/Logs/opened-urls"); }
}  // namespace

bool RHVOpenedURLs::record(const std::string& url) {
  // A line break inside a URL would read back as two entries, so such a URL is refused before the
  // file is touched.
  if (url.empty() || url.find_first_of("\r\n") != std::string::npos) return false;
  const auto path = recordPath();
  if (!files::createDirectory(path.parent_path(), files::Intermediates::Create)) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::flock(fd, LOCK_EX);
  const std::string line = url + "\n";
  // A short write counts as failure, so true means the URL and its newline were handed over whole.
  const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return ok;
}

std::vector<std::string> RHVOpenedURLs::openedURLs() {
  std::vector<std::string> out;
  // A file that does not exist yet fails to open, and the loop then yields an empty list.
  std::ifstream in(recordPath());
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

}  // namespace platform::apps
