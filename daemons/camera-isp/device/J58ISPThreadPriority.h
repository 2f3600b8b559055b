// Thread precedence for the daemon's workers. Priorities are on the scale whose process
// base is 31 (less the process's nice value): a priority above the base asks for the
// fixed-priority round-robin policy at the difference; at or below the base the thread
// goes back to ordinary time sharing.
//
// Contract:
// - Answers 0 on success; -1 when the process's own priority cannot be read; otherwise
//   the scheduler's error number.
// - A failure is written to standard error, once per process for each error, so a worker
//   that may not raise itself says so once and runs on at its own priority.
#pragma once

#include <pthread.h>

namespace J58ISP {

inline constexpr int kJ58ISPBasePriority = 31;

int J58ISPSetMachThreadPriority(pthread_t thread, int priority);

}  // namespace J58ISP
