// The record map of one pairing ("RecordMap.db"): for each calendar-store record the wrist
// device holds, the sync identifier it knows it by (events and reminders in the compound
// form "item::calendarUUID"), and beside it the change-log sequence number the wrist
// device is known to have reached.
//
// Rows are written only for records the wrist device acknowledged; the sequence number
// only when a whole session succeeded. A file that cannot be opened or read is set aside
// (".damaged") and a new one started, which asks for a full sync.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "daemons/calendar-sync/Models/ZCQRecords.h"
#include "shared/toolkit/ZDTSQFile.h"
#include "shared/toolkit/ZDTSQKeyValueStore.h"
#include "shared/toolkit/ZDTSQSchema.h"

namespace calendarsync {

class ZCQRecordMap : public toolkit::ZDTSQSchema, public ZCQEventStore {
 public:
  // Nothing only when not even a new file can be made.
  static std::shared_ptr<ZCQRecordMap> open(const std::filesystem::path& path);

  void createTables() override;
  std::string instanceName() override { return "ZCQRecordMap"; }

  std::optional<std::string> syncIdentifier(const ZCQRecordID& record);
  void set(const ZCQRecordID& record, const std::string& syncIdentifier);
  void remove(const ZCQRecordID& record);
  // The sets and removals of `work` as one commit: a batch the wrist device acknowledged is
  // recorded whole, with one sync of the file rather than one per record.
  void inOneCommit(const std::function<void()>& work);
  void clear();
  std::map<ZCQRecordID, std::string> all();

  // The change-log number the wrist device reached; nothing before the first full sync.
  std::optional<std::int64_t> sequenceNumber();
  // A number stored also ends a reset that was begun.
  void setSequenceNumber(std::optional<std::int64_t> number);
  // Clears the map and its number as a reset starts, and keeps (in the same commit) that a
  // reset was begun: a process killed before the reset's number is stored leaves no number,
  // and the next one must know that the wrist device holds an unfinished reset rather than
  // that it never had a first full sync.
  void beginReset();
  bool resetBegun();
  bool startedOver() const { return startedOver_; }
  // The pairing's tiny store: small values kept beside the map (window, faults, rates).
  const std::shared_ptr<toolkit::ZDTSQKeyValueStore>& tinyStore() const { return tiny_; }

  std::optional<std::string> identifierInRowMapping(const ZCQRecordID& record) override;
  std::optional<std::string> calendarIdentifierInRowMapping(const ZCQRecordID& record) override;

 private:
  std::shared_ptr<toolkit::ZDTSQFile> file_;
  std::shared_ptr<toolkit::ZDTSQKeyValueStore> tiny_;
  bool startedOver_ = false;
};

}  // namespace calendarsync
