/*
 * Passes a schema's statements on to the file that attached it, and skips them while there is
 * none.
 */
#include "shared/toolkit/ZDTSQSchema.h"

#include <sqlite3.h>

namespace toolkit {

void ZDTSQSchema::setDb(const std::shared_ptr<ZDTSQFile>& file, bool owning) {
  // The forwarding methods test only this pointer, so it is set in both cases; a schema attached
  // without owning must not be used after its file is gone.
  file_ = file.get();
  owner_ = owning ? file : nullptr;
}

void ZDTSQSchema::executeSql(std::string_view sql) {
  if (file_) file_->executeSql(sql);
}
void ZDTSQSchema::parseSql(std::string_view sql, const ZDTSQRunBlock& run) {
  if (file_) file_->parseSql(sql, run);
}
void ZDTSQSchema::parseMultipleSql(const std::vector<std::string>& sqls, const ZDTSQMultipleRunBlock& run) {
  if (file_) file_->parseMultipleSql(sqls, run);
}
std::uint64_t ZDTSQSchema::lastInsertedRowId() { return file_ ? file_->lastInsertedRowId() : 0; }
void ZDTSQSchema::begin() {
  if (file_) file_->begin();
}
void ZDTSQSchema::commit() {
  if (file_) file_->commit();
}
void ZDTSQSchema::rollback() {
  if (file_) file_->rollback();
}

}  // namespace toolkit
