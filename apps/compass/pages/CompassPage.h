// The contract of the two compass pages: driven once a frame by the shell's display link
// while any part of the page shows, and handed the one location manager both share.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/location/CLLocationManager.h"
#include "platform/ui/DisplayLink.h"

namespace compass {

class CompassPage {
 public:
  virtual ~CompassPage() = default;
  virtual void updateDisplay(platform::ui::CADisplayLink* link) = 0;
  virtual void setSharedLocationManager(std::shared_ptr<platform::location::CLLocationManager>) {}
};

// What the pages show, told frame by frame to whoever listens (the app's transcript when
// it prints frames): one line each time a page's shown texts change. Coordinates are
// never told; the coordinates label's text is.
class CompassTranscript {
 public:
  using Listener = std::function<void(const std::string&)>;
  static void setListener(Listener listener);
  static void tell(const std::string& line);
  // Verbose: the lines also carry the exact angles (the dial's heading, the level's
  // deviation), and so change on every frame that moves them.
  static void setVerbose(bool verbose);
  static bool isVerbose();
};

}  // namespace compass
