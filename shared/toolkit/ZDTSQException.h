// The toolkit's one exception: every database failure of the toolkit raises it, with a
// name saying which operation failed, a reason text and, for failures of the connection,
// the connection's last error (keys kSQLErrString, kSQLErrMessage, kSQLErrCode).
#pragma once

#include <stdexcept>
#include <string>

#include "platform/base/Value.h"

struct sqlite3;

namespace toolkit {

inline constexpr const char* kSQLErrString = "SQLErrString";
inline constexpr const char* kSQLErrMessage = "SQLErrMessage";
inline constexpr const char* kSQLErrCode = "SQLErrCode";

class ZDTSQException : public std::runtime_error {
 public:
  ZDTSQException(std::string name, std::string reason, platform::Dictionary userInfo = {});

  const std::string& name() const { return name_; }
  const std::string& reason() const { return reason_; }
  const platform::Dictionary& userInfo() const { return userInfo_; }
  // The SQLite result code in the user info, or -1 when there is none.
  int sqliteCode() const;

  // The error dictionary of a connection: its most recent result code, that code's text
  // and its most recent message. An empty dictionary without a connection.
  static platform::Dictionary errorDictionary(sqlite3* db);

 private:
  std::string name_;
  std::string reason_;
  platform::Dictionary userInfo_;
};

}  // namespace toolkit
