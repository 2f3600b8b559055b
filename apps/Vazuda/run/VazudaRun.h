// The companion app as the executable runs it: takes --camera FILE (the phone's back camera
// films FILE), adds the store verbs to the runner's and launches the registered application
// class under the runner (platform/ui/testing/Runner.h). Returns the runner's status, 66
// when the camera option cannot be used.
#pragma once

namespace vazuda {

int runVazuda(int argc, char** argv);

}  // namespace vazuda
