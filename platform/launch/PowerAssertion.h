// Power-management assertions: a named claim that keeps the system from idle sleep,
// released by its owner or, after its time-out, by itself.
//
//   auto id = createPowerAssertion({{kAssertNameKey, "com.orvek.x"},
//                                   {kAssertTypeKey, kPreventUserIdleSystemSleep},
//                                   {kTimeoutSecondsKey, 1200},
//                                   {kTimeoutActionKey, kTimeoutActionRelease}});
//
// Contract:
// - An assertion is made from its properties: "AssertName" (a non-empty string) and
//   "AssertType" (a non-empty string) are required; "TimeoutSeconds" (a whole number of
//   seconds, 0 or absent for none) and "TimeoutAction" (only "TimeoutActionRelease") are
//   optional. Anything else is refused with kErrorBadArgument and makes no assertion.
// - Identifiers are non-zero 32-bit numbers (0 is "no assertion"), unique among the
//   live assertions.
// - An assertion with a time-out is released by itself once that many seconds have
//   passed on the dispatch clock (platform/dispatch/Clock.h), so a test with a manual
//   clock releases it by advancing the clock (installing a manual clock drops the
//   time-outs armed before it, so make the assertion after the clock). Releasing it
//   earlier cancels the time-out.
// - The live assertions can be listed; they belong to this process and end with it.
// - Thread-safe; nothing here waits for a queue.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace platform::launch {

using PowerAssertionId = std::uint32_t;
inline constexpr PowerAssertionId kNoPowerAssertion = 0;

inline constexpr const char* kAssertNameKey = "AssertName";
inline constexpr const char* kAssertTypeKey = "AssertType";
inline constexpr const char* kTimeoutSecondsKey = "TimeoutSeconds";
inline constexpr const char* kTimeoutActionKey = "TimeoutAction";
inline constexpr const char* kTimeoutActionRelease = "TimeoutActionRelease";
inline constexpr const char* kPreventUserIdleSystemSleep = "PreventUserIdleSystemSleep";

inline constexpr const char* kPowerErrorDomain = "platform.launch.power";
enum PowerErrorCode : std::int64_t { kErrorBadArgument = 1, kErrorNotFound = 2 };

struct PowerAssertionInfo {
  PowerAssertionId id = kNoPowerAssertion;
  std::string name;
  std::string type;
  std::int64_t timeoutSeconds = 0;  // 0: none
  // Dispatch-clock time (nanoseconds) of its creation.
  std::int64_t createdAt = 0;
};

Result<PowerAssertionId> createPowerAssertion(const Dictionary& properties);
// kErrorNotFound for an identifier that is not live (never made, released, or timed out).
Status releasePowerAssertion(PowerAssertionId id);
// The live assertions, oldest first.
std::vector<PowerAssertionInfo> livePowerAssertions();

}  // namespace platform::launch
