// What health-service takes into its store from a writer.
//
// Contract:
// - A sample is taken only when it is of a type the store keeps (HDIsKnownSampleType),
//   dated within the years 1 to 9999, with a value its type's unit can hold (a finite,
//   non-negative number no larger than kHDMaximumSampleValue, so that no sum of them runs
//   out of range), and, for a clinical document (kSMClinicalDocumentType), bytes that read
//   as a sound clinical document the way the share path reads them.
// - HDSampleRefusal answers why a sample is refused (kSMHealthErrorInvalidArgument, its
//   text naming the sample and the reason, a long type name cut short), nothing when it is
//   taken. The service refuses a batch whole before it touches the store.
#pragma once

#include <optional>
#include <string_view>

#include "platform/base/Error.h"
#include "platform/health/SMHealthTypes.h"

namespace platform::health {

// 0001-01-01T00:00:00Z and 10000-01-01T00:00:00Z, in seconds since 1970.
inline constexpr double kHDEarliestSampleDate = -62135596800.0;
inline constexpr double kHDLatestSampleDate = 253402300800.0;
inline constexpr double kHDMaximumSampleValue = 1e12;

bool HDIsKnownSampleType(std::string_view type);
std::optional<Error> HDSampleRefusal(const SMSample& sample);

}  // namespace platform::health
