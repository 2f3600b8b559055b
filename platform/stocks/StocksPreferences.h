// The stocks group's shared preferences: one property-list file in the group's container
// that the application, its settings pane (Bourselin) and its widget read.
//
// Contract:
// - The file is read whole at load() and written whole, atomically (a temporary renamed
//   over it, flushed), by synchronize(): another reader sees the old file or the new one,
//   never a mix, whenever the writer dies.
// - A file that exists but cannot be read as a dictionary is never taken as empty: load()
//   sets it aside next to itself ("<file>.damaged") and says so in its result; the store
//   then starts empty, and the next synchronize() writes a sound file in its place.
// - setObject/removeObject change the memory copy only; the callers synchronize after
//   each write.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace platform::stocks {

class StocksPreferences {
 public:
  // The group file of this device root.
  static std::filesystem::path groupFilePath();
  explicit StocksPreferences(std::filesystem::path file = groupFilePath());

  // What load() found.
  enum class Loaded { Fresh, Read, SetAside };
  // The error (with the damaged copy's path in its description) when the file was set aside.
  Result<Loaded> load();
  const std::optional<Error>& damage() const { return damage_; }

  Value objectForKey(std::string_view key) const;
  std::optional<std::string> stringForKey(std::string_view key) const;
  void setObject(std::string_view key, Value value);
  void removeObject(std::string_view key);
  Status synchronize();
  // Takes one key's value as the file holds it now, when another process (the widget, the
  // settings pane) wrote it; the rest of the memory copy stays. A file that is gone or cannot
  // be read changes nothing (the error says which).
  Status reloadObject(std::string_view key);
  const std::filesystem::path& file() const { return file_; }
  const Dictionary& contents() const { return contents_; }

 private:
  std::filesystem::path file_;
  Dictionary contents_;
  std::optional<Error> damage_;
};

}  // namespace platform::stocks
