// The legacy sync's small key-value state of one pairing: the file "state" (a binary
// property list, a dictionary at the top) in the pairing's cache directory.
//
//   ZPTOSyncState state;
//   state.readFromDisk(directory);                 // at start and at each pairing change
//   state.setObject(Value(Date::now()), kZPTOSyncStateDirtyBitSent);
//   state.writeToDisk();
//
// Contract:
// - Keys: "DirtyBitSent" (the date of the last dirty bit no request followed) and
//   "LumentoSupported" (whether the wrist device said it takes moving photos).
// - setObject/removeObject change memory only; writeToDisk replaces the file atomically,
//   so a kill at any moment leaves the old state or the new one. The path is the one read
//   last, taken together with the data: a write never lands in another pairing's folder.
// - A missing file is an empty state. A file that does not read as a dictionary is logged
//   and set aside (files::setAsideDamagedFile), so the next write never replaces the only
//   copy; the state is then empty. A state that cannot be serialised removes the file.
// - Thread-safe.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace photossync {

inline constexpr const char* kZPTOSyncStateDirtyBitSent = "DirtyBitSent";
inline constexpr const char* kZPTOSyncStateLumentoSupported = "LumentoSupported";

class ZPTOSyncState {
 public:
  // Reads "state" of the directory, which becomes the one written to.
  void readFromDisk(const std::filesystem::path& directory);
  platform::Status writeToDisk();

  platform::Value objectForKey(const std::string& key) const;
  void setObject(const platform::Value& value, const std::string& key);
  void removeObject(const std::string& key);
  std::filesystem::path path() const;

 private:
  mutable std::mutex mutex_;
  std::filesystem::path path_;
  platform::Dictionary dict_;
};

}  // namespace photossync
