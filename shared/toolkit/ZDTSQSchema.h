// A schema owns some tables of a toolkit database file, knows their version and migrates
// them. A file holds its schemas weakly and a schema holds its file strongly: the owner of
// a schema keeps both alive by keeping the schema. A schema that no file has attached has
// no database: its statements do nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shared/toolkit/ZDTSQFile.h"

namespace toolkit {

class ZDTSQSchema {
 public:
  virtual ~ZDTSQSchema() = default;

  virtual void createTables() = 0;
  virtual std::int64_t currentVersion() { return 1; }
  virtual void migrateFrom(std::int64_t /*version*/) {}
  virtual std::string instanceName() = 0;

  // These forward to the file; without one they do nothing.
  void executeSql(std::string_view sql);
  void parseSql(std::string_view sql, const ZDTSQRunBlock& run);
  void parseMultipleSql(const std::vector<std::string>& sqls, const ZDTSQMultipleRunBlock& run);
  std::uint64_t lastInsertedRowId();
  void begin();
  void commit();
  void rollback();

  ZDTSQFile* db() const { return file_; }
  bool isAttached() const { return file_ != nullptr; }

 private:
  friend class ZDTSQFile;
  // The file sets it when it attaches the schema. Its own versions store points back at
  // it without owning it, which would keep the file alive forever.
  void setDb(const std::shared_ptr<ZDTSQFile>& file, bool owning);

  std::shared_ptr<ZDTSQFile> owner_;
  ZDTSQFile* file_ = nullptr;
};

}  // namespace toolkit
