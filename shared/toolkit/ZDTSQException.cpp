/*
 * Carries a failure's name, reason and SQLite error details, which errorDictionary() reads from a
 * connection before the exception is thrown.
 */
#include "shared/toolkit/ZDTSQException.h"

#include <sqlite3.h>

namespace toolkit {

// The base class is initialised first, so what() is built from name and reason before they are
// moved away.
ZDTSQException::ZDTSQException(std::string name, std::string reason, platform::Dictionary userInfo)
    : std::runtime_error(name + ": " + reason),
      name_(std::move(name)),
      reason_(std::move(reason)),
      userInfo_(std::move(userInfo)) {}

int ZDTSQException::sqliteCode() const {
  return static_cast<int>(userInfo_.get(kSQLErrCode).int64Value(-1));
}

platform::Dictionary ZDTSQException::errorDictionary(sqlite3* db) {
  platform::Dictionary info;
  if (db == nullptr) return info;
  int code = sqlite3_errcode(db);
  info.set(kSQLErrString, std::string(sqlite3_errstr(code)));
  info.set(kSQLErrMessage, std::string(sqlite3_errmsg(db)));
  info.set(kSQLErrCode, static_cast<std::int64_t>(code));
  return info;
}

}  // namespace toolkit
