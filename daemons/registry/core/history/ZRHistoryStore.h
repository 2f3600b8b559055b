// Where the device history lives between runs: "history.plist" in the registry state
// directory, a secure keyed archive whose root is a ZRDeviceCollectionHistory.
//
// Contract:
// - load() tells three cases apart: a history read back (Loaded), no file at all
//   (NoFile: the first start), and a file that exists but cannot be read or decoded
//   (Damaged). A damaged file is moved aside (platform::files::setAsideDamagedFile) and
//   reported, so the fresh history the daemon then starts with never overwrites it and
//   the data can still be recovered.
// - A damaged history also leaves the "history unreadable" mark (kUnreadableMarkName, an
//   empty file beside it) for the runs after: a fresh history saved in its place describes
//   no device, and nothing may be cleaned up on its word either. load() reports the mark
//   with any outcome (unreadableMarkHeld); a write of a history that holds real records
//   again (a paired or archived device) removes it, a write of one that holds none never.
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
  // The history on disk does not stand for the devices: this load found it damaged, or an
  // earlier one did and no real record has been saved since.
  bool unreadableMarkHeld = false;
};

class ZRHistoryStore {
 public:
  static constexpr const char* kHistoryFileName = "history.plist";
  static constexpr const char* kUnreadableMarkName = "historyUnreadable";

  explicit ZRHistoryStore(std::filesystem::path stateDirectory) : directory_(std::move(stateDirectory)) {}

  std::filesystem::path historyPath() const { return directory_ / kHistoryFileName; }
  std::filesystem::path unreadableMarkPath() const { return directory_ / kUnreadableMarkName; }
  // A paired or archived device: what a history must hold to clear the unreadable mark.
  static bool holdsRealRecords(const platform::registry::ZRDeviceCollectionHistory& history);
  // After a successful write of the history: removes the mark when the history written
  // held real records. Any thread.
  const std::filesystem::path& stateDirectory() const { return directory_; }

  static constexpr std::size_t kKeptEntries = 256;

  void historyWritten(bool heldRealRecords) const;

  ZRHistoryLoad load() const;
  platform::Status save(platform::registry::ZRDeviceCollectionHistory& history) const;
  // Trims the history and encodes it when it is dirty; nothing when it is clean. Leaves it
  // dirty: the caller marks it clean once the bytes are safe.
  std::optional<platform::Data> encodeForSave(platform::registry::ZRDeviceCollectionHistory& history) const;

 private:
  std::filesystem::path directory_;
};

}  // namespace quellind
