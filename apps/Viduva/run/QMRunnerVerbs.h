// The runner's verbs of the health application (each file's header lists its own), for the
// executable alone: the screens and the application object never reach them.
#pragma once

namespace viduva {

// Adds every verb to the runner; `argc`/`argv` are the program's, whose "--snapshots DIR"
// says where the chart verbs write their pictures (the current directory without one).
void registerRunnerVerbs(int argc, char** argv);

}  // namespace viduva
