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

// The thread's priority on the same scale: the base for a time-sharing thread, the base
// plus its fixed priority for a round-robin or first-in-first-out one. EINVAL for a null
// output; the scheduler's error number when the thread cannot be read; an unknown policy
// is said on standard error and answers 0 with nothing written.
int J58ISPGetMachThreadPriority(pthread_t thread, int* priority);

// The calling thread gets `computation` milliseconds of every `period`, due within
// `constraint` of the period's start (at most the period itself: the scheduler finishes a
// period's work inside it). Unused time of other threads may be used; threads it starts
// are ordinary ones. 0 on success, else the scheduler's error number (said once per error).
int J58ISPSetTimeConstraintPolicy(double periodMilliseconds, double computationMilliseconds,
                                  double constraintMilliseconds);

}  // namespace J58ISP
