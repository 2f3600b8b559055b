// Arbitrary bytes through the workout diagnostics records' readers (the metric change and
// the session records). Neither may crash or read outside the input; a record that reads
// encodes to bytes that read back to a record equal to it, with the same hash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "bundles/settings-panes/Moventa/records/HPRFWorkoutOWDRecords.h"
#include "bundles/settings-panes/Moventa/records/HPRFWorkoutOWDSessionEvent.h"
#include "platform/protobuf/DataReader.h"

namespace {

template <typename Record>
void roundTrip(const std::uint8_t* data, std::size_t size) {
  Record record;
  platform::protobuf::DataReader reader(data, size);
  const bool read = record.readFrom(reader);
  (void)record.dictionaryRepresentation();
  if (!read) return;
  const auto encoded = record.data();
  Record again;
  if (!again.readFromData(encoded)) std::abort();
  if (!again.isEqual(record) || again.hash() != record.hash() || again.data() != encoded) std::abort();
  if (!record.copy()->isEqual(record)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  roundTrip<moventa::HPRFWorkoutOWDWorkoutSessionEvent>(data, size);
  moventa::HPRFWorkoutOWDWorkoutMetricChangeEvent record;
  platform::protobuf::DataReader reader(data, size);
  const bool read = record.readFrom(reader);
  (void)record.dictionaryRepresentation();
  if (!read) return 0;
  const auto encoded = record.data();
  moventa::HPRFWorkoutOWDWorkoutMetricChangeEvent again;
  if (!again.readFromData(encoded)) std::abort();
  if (!again.isEqual(record) || again.hash() != record.hash() || again.data() != encoded) std::abort();
  auto copy = record.copy();
  if (!copy->isEqual(record)) std::abort();
  return 0;
}
