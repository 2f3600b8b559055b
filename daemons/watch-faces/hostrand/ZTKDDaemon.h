// hostrand's start: the run mode, and the start-up order of the components in normal mode.
#pragma once

namespace hostrand {

class ZTKDDaemon {
 public:
  // Chooses the mode on the daemon queue and runs the main queue until the daemon ends.
  static void run();
  // The same choice, queued, for a main that runs the main queue itself.
  static void start();
};

}  // namespace hostrand
