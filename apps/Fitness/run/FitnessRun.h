// The activity app driven by the runner (platform/ui/testing/Runner.h): its own script
// verbs, the bundle it ships and its launch.
#pragma once

namespace fitness {

// Registers the app's script verbs (a snapshot verb writes into the --snapshots folder),
// puts the bundle it ships (Fitness.app beside the executable) in the system app's folder
// at its first start on a device, and runs the app with the runner's options. The
// application class is registered already. The process's exit status.
int runFitness(int argc, char** argv);

}  // namespace fitness
