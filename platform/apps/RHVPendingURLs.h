// URLs an application was opened with while it already ran: the system keeps each for it
// in "/var/run/apps/<bundle identifier>.urls" under the device root (one a line, under a
// lock every process shares) and posts the application's notification; the application
// takes them when it hears it, and once when it starts, for those that came before it
// listened. Taking them empties the file, so each URL reaches the application once.
#pragma once

#include <string>
#include <vector>

namespace platform::apps {

class RHVPendingURLs {
 public:
  // "com.orvek.applicationlifecycle.openurl.<bundle identifier>".
  static std::string notificationName(const std::string& bundleIdentifier);
  // Keeps the URL, then posts the notification. False, keeping nothing, for an empty URL,
  // one with a line break or longer than 4096 bytes, a bundle identifier that names no
  // file of its own, or a file that cannot be written.
  static bool add(const std::string& bundleIdentifier, const std::string& url);
  // The URLs kept, oldest first; none are kept afterwards.
  static std::vector<std::string> take(const std::string& bundleIdentifier);
};

}  // namespace platform::apps
