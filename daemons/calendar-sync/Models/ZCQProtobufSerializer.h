// Turns calendar change records into envelope bytes and back, for the companion sync
// framework. Every envelope sent by the process carries the next number of one counter
// that starts at a random value; the receiving side only logs the numbers.
//
// Reading: the first present of the store, calendar, calendar-item and deletion records
// wins; an envelope with none of them (one carrying a mutation) or bytes that do not read
// give nothing. A calendar-item record pairs its metadata keys with the values at the
// same positions and ignores keys that have no value.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "daemons/calendar-sync/Models/ZCQRecords.h"

namespace calendarsync {

class ZCQProtobufSerializer final : public platform::companionsync::SYChangeSerializer {
 public:
  std::optional<platform::Data> dataFromChange(const platform::companionsync::SYChange& change) override;
  std::shared_ptr<platform::companionsync::SYChange> changeFromData(const platform::Data& data,
                                                                    platform::companionsync::SYChangeType type) override;

  // The envelope of a change, numbered from the process's counter.
  static ZCQPBProtoBuffMessage envelopeFromChange(const platform::companionsync::SYChange& change);
  static std::shared_ptr<platform::companionsync::SYChange> changeFromEnvelope(const ZCQPBProtoBuffMessage& envelope);

  // For tests: the counter's next value less one.
  static void setPacketCounterForTesting(std::uint32_t value);
};

std::shared_ptr<ZCQPBStoreWrapper> ZCQPBStoreWrapperFromChange(const ZCQStoreWrapper& record);
std::shared_ptr<ZCQStoreWrapper> ZCQStoreWrapperFromPB(const ZCQPBStoreWrapper& wire);
std::shared_ptr<ZCQPBCalendarWrapper> ZCQPBCalendarWrapperFromChange(const ZCQCalendarWrapper& record);
std::shared_ptr<ZCQCalendarWrapper> ZCQCalendarWrapperFromPB(const ZCQPBCalendarWrapper& wire);
std::shared_ptr<ZCQPBICSWrapper> ZCQPBICSWrapperFromChange(const ZCQICSWrapper& record);
std::shared_ptr<ZCQICSWrapper> ZCQICSWrapperFromPB(const ZCQPBICSWrapper& wire);
std::shared_ptr<ZCQPBDeletionWrapper> ZCQPBDeletionWrapperFromChange(const ZCQDeletionWrapper& record);
std::shared_ptr<ZCQDeletionWrapper> ZCQDeletionWrapperFromPB(const ZCQPBDeletionWrapper& wire);

}  // namespace calendarsync
