// The device's record of the URLs applications opened in other applications (the maps
// link the compass opens, say), so a test or the demo sees what the phone would have
// shown: "/var/mobile/Library/Logs/opened-urls" under the device root, one URL a line,
// appended under a lock shared by every process. A URL holding a line break is not
// recorded.
#pragma once

#include <string>
#include <vector>

namespace platform::apps {

class RHVOpenedURLs {
 public:
  static bool record(const std::string& url);
  static std::vector<std::string> openedURLs();
};

}  // namespace platform::apps
