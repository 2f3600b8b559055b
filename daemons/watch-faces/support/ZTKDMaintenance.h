// Maintenance jobs that run at most once per interval: the date of the last run is kept
// as "DateOfLastActivity_<name>" in the daemon preferences.
#pragma once

#include <functional>
#include <string>

namespace hostrand {

// Runs `work` now when it never ran, when more than `intervalSeconds` passed since, or when
// the recorded date is no date or lies ahead of now (a clock set back would otherwise
// hold the job off for as long); records the run.
bool ZTKDPerformActivityIfIntervalElapsed(const std::string& name, double intervalSeconds,
                                          const std::function<void()>& work);
void ZTKDNoteActivityPerformed(const std::string& name);

}  // namespace hostrand
