#include "daemons/camera-isp/device/J58ISPThreadPriority.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace J58ISP {

namespace {

// Errors already written out: a bit per error number below 64.
std::atomic<unsigned long long> gReported{0};

void reportOnce(int error, int priority) {
  const unsigned long long bit = 1ull << std::clamp(error, 0, 63);
  if (gReported.fetch_or(bit) & bit) return;
  std::fprintf(stderr, "J58ISPSetMachThreadPriority: priority %d not set: %s; the thread keeps its own\n", priority,
               std::strerror(error));
}

}  // namespace

int J58ISPSetMachThreadPriority(pthread_t thread, int priority) {
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, 0);
  if (nice == -1 && errno != 0) {
    reportOnce(errno, priority);
    return -1;
  }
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

}  // namespace J58ISP
