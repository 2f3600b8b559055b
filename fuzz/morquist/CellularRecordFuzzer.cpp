// Fuzz target of one top-level cellular record class (METRIC_ID names it): a payload the
// modem sends, read into its record, turned into its dictionary form, written back and
// read again (which must give an equal record), copied and hashed, then decoded by the
// metric store as a report of that metric.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <span>

#include "apps/Morquist/metrics/MetricValidator.h"
#include "apps/Morquist/records/GsmRecords.h"
#include "apps/Morquist/records/LteRecords.h"
#include "apps/Morquist/records/NasRecords.h"
#include "apps/Morquist/records/UmtsRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morquist;
  const records::RecordDescriptor* descriptor = records::lteOrSimRecordForMetric(METRIC_ID);
  if (!descriptor) descriptor = records::gsmRecordForMetric(METRIC_ID);
  if (!descriptor) descriptor = records::umtsRecordForMetric(METRIC_ID);
  if (!descriptor) descriptor = records::nasRecordForMetric(METRIC_ID);
  if (!descriptor) std::abort();
  auto record = records::CellularRecord::initWithData(*descriptor, std::span<const std::uint8_t>(data, size));
  if (record) {
    (void)record->dictionaryRepresentation();
    (void)record->description();
    const platform::Data written = record->data();
    auto again = records::CellularRecord::initWithData(*descriptor, written);
    if (!again || !again->isEqual(*record) || again->hash() != record->hash()) std::abort();
    if (!record->copy()->isEqual(*record)) std::abort();
  }
  static std::ofstream sink("/dev/null");
  static auto store = MetricValidator::create(nullptr, &sink);
  platform::Dictionary report;
  report.set("kKeyMetricID", platform::Value(std::int64_t{METRIC_ID}));
  report.set("kKeyPayload", platform::Value(platform::Data(data, data + size)));
  (void)store->isMetricIDValidWithMetricdict(report);
  return 0;
}
