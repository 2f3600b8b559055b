// The recorder's runner: its microphone's options and its own script verbs.
#pragma once

#include <optional>
#include <vector>

namespace recordel {

// The arguments but --microphone FILE and --tone HZ, in `arguments`, with the microphone
// made to hear FILE's raw 16-bit mono samples (16 kHz), else a tone of HZ (440 by default).
// The exit status, the reason on stderr, when FILE cannot be read.
std::optional<int> takeMicrophone(int argc, char** argv, std::vector<char*>& arguments);

// The recorder's verbs beside the runner's (apps/Recordel/main.cpp lists them).
void addRecordelScriptVerbs();

}  // namespace recordel
