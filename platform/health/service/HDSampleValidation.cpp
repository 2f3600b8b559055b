/*
 * Judges one sample at a time, before the service writes anything. HDSampleRefusal runs its checks
 * from cheap to costly: the type name against a sorted table, both dates, the value, and for a
 * clinical document a full parse of its bytes. The first check that fails gives the answer, so a
 * sample with several faults is refused for one of them. Nothing here keeps state or touches the
 * database.
 */
#include "platform/health/service/HDSampleValidation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "platform/health/SMHealthService.h"
#include "platform/health/documents/SMClinicalDocuments.h"

namespace platform::health {

namespace {

// Every type a part of this system writes or reads, sorted.
constexpr std::string_view kKnownTypes[] = {
    "Achievement",
    "AchievementViewed",
    "ActiveEnergyBurned",
    "ActivityMoveGoal",
    "BasalEnergyBurned",
    "BloodAlcoholContent",
    "BloodGlucose",
    "BloodPressure",
    "BloodPressureDiastolic",
    "BloodPressureSystolic",
    "BodyFatPercentage",
    "BodyMass",
    "BodyMassIndex",
    "BodyTemperature",
    "CDADocument",
    "CervicalMucusQuality",
    "ClinicalDocument",
    "DietaryEnergyConsumed",
    "DietaryFatTotal",
    "DietaryWater",
    "DistanceCycling",
    "DistanceSwimming",
    "DistanceWalkingRunning",
    "DistanceWheelchair",
    "ExerciseTime",
    "FlightsClimbed",
    "Food",
    "ForcedExpiratoryVolume1",
    "ForcedVitalCapacity",
    "HeartRate",
    "HeartRateVariabilitySDNN",
    "HeartbeatSeries",
    "Height",
    "InsulinDelivery",
    "IntermenstrualBleeding",
    "LeanBodyMass",
    "MenstrualFlow",
    "MindfulSession",
    "OvulationTestResult",
    "OxygenSaturation",
    "PeakExpiratoryFlowRate",
    "PeripheralPerfusionIndex",
    "PushCount",
    "RespiratoryRate",
    "RestingHeartRate",
    "SexualActivity",
    "SleepAnalysis",
    "StandHour",
    "StationaryHeartRateDiscordance",
    "StepCount",
    "SwimmingStrokeCount",
    "UVExposure",
    "VO2Max",
    "WalkingHeartRateAverage",
    "Workout",
    "WorkoutRoute",
};

// The text promises that nothing was saved, so a caller has to ask before it writes the first
// sample of the batch.
Error refused(const SMSample& sample, const std::string& why) {
  return Error::withDescription(kSMHealthErrorDomain, kSMHealthErrorInvalidArgument,
                                "The sample " + sample.uuid.string() + " was refused: " + why + "; nothing was saved");
}

// A name as an error may quote it: a long one cut short.
std::string quoted(const std::string& name) {
  // A name of 70 bytes shows its first 64, then "..." and "(70 bytes)"; one of exactly 64 is shown
  // whole.
  constexpr std::size_t kShown = 64;
  return "\"" + (name.size() > kShown ? name.substr(0, kShown) + "...\" (" + std::to_string(name.size()) + " bytes)" : name + "\"");
}

// snprintf cuts the text to the buffer, as a finite double may have over 300 digits.
std::string dateText(double t) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", t);
  return text;
}

}  // namespace

// Binary search needs the table in byte order, where capitals precede small letters: "HeartRate"
// stands before "HeartbeatSeries". A name added out of order could be missed.
bool HDIsKnownSampleType(std::string_view type) {
  return std::binary_search(std::begin(kKnownTypes), std::end(kKnownTypes), type);
}

// Answers nothing for a sample that may be stored.
std::optional<Error> HDSampleRefusal(const SMSample& sample) {
  if (!HDIsKnownSampleType(sample.type)) return refused(sample, "the store keeps no type " + quoted(sample.type));
  // The upper bound is itself refused. NaN compares false with both bounds, so isfinite has to
  // catch it.
  for (double date : {sample.startDate, sample.endDate})
    if (!std::isfinite(date) || date < kHDEarliestSampleDate || date >= kHDLatestSampleDate)
      return refused(sample, "its date " + dateText(date) + " is outside the years 1 to 9999");
  // Zero and the maximum itself are taken.
  if (!std::isfinite(sample.value) || sample.value < 0 || sample.value > kHDMaximumSampleValue)
    return refused(sample, "its value " + std::to_string(sample.value) + " is not one a " + quoted(sample.type) +
                               " in " + quoted(sample.unit) + " can hold");
  // The parsed document is dropped; the parse serves as the test and gives the reason.
  if (sample.type == kSMClinicalDocumentType) {
    if (sample.kind != SMSampleKind::Document) return refused(sample, "a clinical document is a document");
    Error why;
    if (!SMCDADocumentSampleWithData(sample.document, sample.startDate, sample.endDate, {}, &why))
      return refused(sample, "the clinical document does not read (" + why.description() + ")");
  }
  return std::nullopt;
}

}  // namespace platform::health
