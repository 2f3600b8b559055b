// Stack-shot reports: what the crash and diagnostic reporting facility writes when a
// process asks it for a snapshot of its threads.
//
// Contract:
// - A report is one new file "stacks-<process>-<YYYY-MM-DD-HHMMSS>[-<n>].ips" in
//   stackshotReportDirectory() (created when missing). An existing report is never
//   replaced: a name already taken gets the next free "-<n>" suffix.
// - The first line is a one-line JSON header whose first member is the reason, then the
//   process name, the process ID, the exception code (hexadecimal text) and the time
//   (virtual under a manual clock). The header is pure ASCII: characters beyond it are
//   written as \u escapes, so a reader of the first bytes always sees ASCII text, and a
//   reason of moderate length (a label list with a UUID) lies well inside the first
//   kilobyte.
// - The body holds the backtrace of the calling thread only, taken with glibc's
//   backtrace(): the cheap snapshot available in-process. Other threads are not sampled.
// - Files are readable only by their owner. Nothing here throws; failures come back as
//   errors of the platform.files domain.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/Result.h"

namespace platform::diagnostics {

// The phone user's crash-log directory under the device root.
inline constexpr const char* kStackshotReportPhoneDirectory = "/var/mobile/Library/Logs/CrashReporter";
std::filesystem::path stackshotReportDirectory();

// Writes one report and returns its path.
Result<std::filesystem::path> writeStackshotReport(std::string_view reason, std::uint64_t exceptionCode);

}  // namespace platform::diagnostics
