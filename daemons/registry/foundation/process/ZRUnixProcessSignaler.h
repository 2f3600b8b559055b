// Finds a process of this system by its command name and signals it.
//
// Only processes whose executable lies under one of this system's executable roots (the
// build tree it was built in, or roots the daemon names for an installed system) are
// considered: a process of the host that merely bears the same name is never found and
// never signalled. Among those, the first in the kernel's process table (lowest process
// ID first) whose command name equals the name exactly is taken; names longer than the
// kernel keeps for a command never match. A process under another device root (its
// DEVICE_ROOT differs from this process's) belongs to another phone on the same host and
// is never taken. All messages are logged at the error level.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <vector>

namespace quellind {

class ZRUnixProcessSignaler {
 public:
  // The process ID, or -1.
  static pid_t findProcessNamed(std::string_view name);
  // True when the process was found and the signal delivered.
  static bool signalProcessNamed(std::string_view name, int signal);
  static bool killProcessNamed(std::string_view name);

  static std::vector<std::filesystem::path> executableRoots();
  // Replaces the roots (the build tree unless set); an empty list allows nothing.
  static void setExecutableRoots(std::vector<std::filesystem::path> roots);
  static bool isOurExecutable(const std::filesystem::path& executable);
};

}  // namespace quellind
