/*
 * Maps one priority scale onto the Linux scheduler in both directions and, separately, puts the
 * calling thread under the deadline policy. Setting and reading both start from the process's nice
 * value, so the same number can mean a different round-robin priority once that value changes.
 * Failures come back to the caller, and the two setters also print them through process-wide bit
 * masks.
 */
#include "daemons/camera-isp/device/J58ISPThreadPriority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace J58ISP {

namespace {

// Errors already written out: a bit per error number below 64.
std::atomic<unsigned long long> gReported{0};

// fetch_or returns the earlier bits, so of several threads failing at once just one prints. Errors
// of 63 and above share the last bit.
void reportOnce(int error, int priority) {
  const unsigned long long bit = 1ull << std::clamp(error, 0, 63);
  if (gReported.fetch_or(bit) & bit) return;
  std::fprintf(stderr, "J58ISPSetMachThreadPriority: priority %d not set: %s; the thread keeps its own\n", priority,
               std::strerror(error));
}

// Kept apart from gReported, so that an error already printed for a priority is still printed once
// for a time constraint.
std::atomic<unsigned long long> gConstraintReported{0};

// The scheduler's attribute block of a deadline thread.
struct SchedulingAttributes {
  // The kernel reads this size to learn which layout it was given; the order and widths of the
  // fields are therefore fixed (48 bytes).
  std::uint32_t size = sizeof(SchedulingAttributes);
  std::uint32_t policy = 0;
  std::uint64_t flags = 0;
  std::int32_t nice = 0;
  std::uint32_t priority = 0;
  std::uint64_t runtime = 0;
  std::uint64_t deadline = 0;
  std::uint64_t period = 0;
};
constexpr std::uint32_t kDeadlinePolicy = 6;
constexpr std::uint64_t kResetOnFork = 0x01, kReclaim = 0x02;

}  // namespace

int J58ISPSetMachThreadPriority(pthread_t thread, int priority) {
  // -1 is also a valid nice value, so only errno, cleared beforehand, tells a failure from it.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, 0);
  if (nice == -1 && errno != 0) {
    reportOnce(errno, priority);
    return -1;
  }
  // With nice 0 the base is 31 and priority 47 asks for round-robin 16; with nice -5 the base is
  // 36 and the same 47 asks for 11.
  const int importance = priority - (kJ58ISPBasePriority - nice);
  sched_param param{};
  int policy = SCHED_OTHER;
  if (importance > 0) {
    policy = SCHED_RR;
    param.sched_priority = std::min(importance, ::sched_get_priority_max(SCHED_RR));
  }
  const int rc = ::pthread_setschedparam(thread, policy, &param);
  if (rc != 0) reportOnce(rc, priority);
  return rc;
}

int J58ISPGetMachThreadPriority(pthread_t thread, int* priority) {
  if (priority == nullptr) return EINVAL;
  int policy = 0;
  sched_param param{};
  if (const int rc = ::pthread_getschedparam(thread, &policy, &param); rc != 0) {
    std::printf("thread_info() for THREAD_BASIC_INFO failed\n");
    return rc;
  }
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, 0);
  const int base = kJ58ISPBasePriority - (nice == -1 && errno != 0 ? 0 : nice);
  switch (policy) {
    case SCHED_OTHER: case SCHED_BATCH: case SCHED_IDLE: *priority = base; return 0;
    case SCHED_RR: case SCHED_FIFO: *priority = base + param.sched_priority; return 0;
    default: std::printf("Unknown mach thread policy\n"); return 0;
  }
}

int J58ISPSetTimeConstraintPolicy(double periodMilliseconds, double computationMilliseconds,
                                  double constraintMilliseconds) {
  const auto nanoseconds = [](double milliseconds) { return static_cast<std::uint64_t>(milliseconds * 1e6); };
  SchedulingAttributes attributes;
  attributes.policy = kDeadlinePolicy;
  attributes.flags = kResetOnFork | kReclaim;
  attributes.period = nanoseconds(periodMilliseconds);
  // The scheduler demands runtime <= deadline <= period. For period 33, constraint 40 and
  // computation 5 the deadline is cut to 33,000,000 ns and the runtime stays 5,000,000 ns.
  attributes.deadline = std::min(nanoseconds(constraintMilliseconds), attributes.period);
  attributes.runtime = std::min(nanoseconds(computationMilliseconds), attributes.deadline);
  if (::syscall(SYS_sched_setattr, 0, &attributes, 0u) == 0) return 0;
  // Saved at once, because later library calls may change errno.
  const int error = errno;
  const unsigned long long bit = 1ull << std::clamp(error, 0, 63);
  if (!(gConstraintReported.fetch_or(bit) & bit)) {
    std::fprintf(stderr, "J58ISPSetTimeConstraintPolicy: %.0f ms of every %.0f ms not set: %s; the thread keeps its own\n",
                 computationMilliseconds, periodMilliseconds, std::strerror(error));
  }
  return error;
}

}  // namespace J58ISP
