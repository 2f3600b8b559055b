// Where the device history lives between runs: "history.plist" in the registry state
// directory, a secure keyed archive whose root is a ZRDeviceCollectionHistory.
//
// Contract:
// - load() tells three cases apart: a history read back (Loaded), no file at all
//   (NoFile: the first start), and a file that exists but cannot be read or decoded
//   (Damaged). A damaged file is moved aside (platform::files::setAsideDamagedFile) and
//   reported, so the fresh history the daemon then starts with never overwrites it and
//   the data can still be recovered.
// - save() writes atomically and only when the history is dirty; it marks it clean on
//   success. A failed write leaves it dirty, so the next change tries again.
// - Before it is encoded for saving the history is trimmed to its newest kKeptEntries
//   entries (the older ones fold into its base), so what is saved, and the time it takes,
//   stays bounded however many changes were ever made. A client that asks for changes
//   older than that gets the whole collection instead.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/registry/History.h"

namespace quellind {

enum class ZRHistoryLoadOutcome { Loaded, NoFile, Damaged };

struct ZRHistoryLoad {
  ZRHistoryLoadOutcome outcome = ZRHistoryLoadOutcome::NoFile;
  std::shared_ptr<platform::registry::ZRDeviceCollectionHistory> history;  // Loaded only
  std::optional<platform::Error> error;                                     // Damaged only
  std::filesystem::path setAsidePath;                                       // Damaged only; empty if the move failed
};

class ZRHistoryStore {
 public:
  static constexpr const char* kHistoryFileName = "history.plist";

  explicit ZRHistoryStore(std::filesystem::path stateDirectory) : directory_(std::move(stateDirectory)) {}

  std::filesystem::path historyPath() const { return directory_ / kHistoryFileName; }
  const std::filesystem::path& stateDirectory() const { return directory_; }

  static constexpr std::size_t kKeptEntries = 256;

  ZRHistoryLoad load() const;
  platform::Status save(platform::registry::ZRDeviceCollectionHistory& history) const;
  // Trims the history and encodes it when it is dirty; nothing when it is clean. Leaves it
  // dirty: the caller marks it clean once the bytes are safe.
  std::optional<platform::Data> encodeForSave(platform::registry::ZRDeviceCollectionHistory& history) const;

 private:
  std::filesystem::path directory_;
};

}  // namespace quellind
