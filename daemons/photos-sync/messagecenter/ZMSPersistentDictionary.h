// A persistent map from string keys to archived pending-message contexts, each with an
// expiry date, in one SQLite file: table kvs (k0 text, d0 real, v0 blob), unique index on
// k0, index on d0. Keys and values are always bound, never formatted into SQL.
//
// Contract:
// - open() creates the file's folder and, in a new file, the table. A file that does not
//   open (is not a database, or one of its pages does not check) is set aside and made anew once; when that fails too, open()
//   answers none and the caller runs without persistence (it never throws).
// - Writes are logged on failure and then leave the row missing; setObject answers false
//   then, so that the owner does not count on a context it cannot find again.
// - Objects are keyed archives (platform/base/Archive.h) read back with secure decoding:
//   a row that does not decode as a context reads as none.
// - Not thread-safe: the owner calls it on one queue.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Sqlite.h"
#include "platform/base/Value.h"

namespace photossync {

struct ZMSMessagePersistentContext {
  std::uint16_t messageID = 0;
  std::string rvxIdentifier;
  platform::Dictionary userInfo;
  platform::Date date;
  bool fromRequest = false;
  bool fromFile = false;
  std::string filePath;
  bool shouldUnlinkFile = false;
  std::string description() const;
};

class ZMSPersistentDictionary {
 public:
  static std::unique_ptr<ZMSPersistentDictionary> open(const std::filesystem::path& path);
  ~ZMSPersistentDictionary();

  bool setObject(const ZMSMessagePersistentContext& context, const std::string& key, const platform::Date& expires);
  // Every setObject of the process fails while on, as on a full disk (tests).
  static void failWritesForTesting(bool fail);
  std::optional<ZMSMessagePersistentContext> objectForKey(const std::string& key);
  void removeObjectForKey(const std::string& key);
  void removeAllObjects();
  // Ascending expiry; the block sets stop to end the walk.
  void enumerateObjectsSortedByExpirationDate(
      const std::function<void(const std::string& key, const std::optional<ZMSMessagePersistentContext>& context,
                               const platform::Date& expires, bool& stop)>& block);

 private:
  explicit ZMSPersistentDictionary(std::unique_ptr<platform::sqlite::Database> db) : db_(std::move(db)) {}
  std::unique_ptr<platform::sqlite::Database> db_;
};

}  // namespace photossync
