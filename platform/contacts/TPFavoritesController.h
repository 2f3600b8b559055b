// The telephone's favorites: the ordered speed-dial list of one binary property list under
// the device root, which the contacts tool writes as well and the contacts sync daemon
// carries to the wrist device.
//
// Contract:
// - An entry is one dictionary of the list; its keys are "DQIdentifier", "DQUid" (the
//   contact's legacy identifier), "EntryType", "Property" (3 a phone number, 4 an email
//   address), "Value", "Name", "Label", "ActionType" ("call", "video", "message", "mail")
//   and "BundleIdentifier". Keys an entry holds beyond these are kept as they are.
// - Every edit replaces the file whole (an atomic write), and only then changes the list
//   the controller shows and posts kTPFavoritesChangedExternallyNotification, so a process
//   killed in an edit leaves the old list or the new one, and an observer that reloads on
//   the notice reads the edited file.
// - A file that does not read as a list of entries is damaged: reload() answers
//   kTPErrorDamaged, the list shows nothing, every edit is refused with the same error and
//   the file is left as it is for whoever can mend it. A missing file is an empty list.
// - The controller observes kTPFavoritesChangedExternallyNotification on the queue given
//   to observeChanges and reloads there, then calls the handler.
// - Used from one queue at a time (the application's main queue).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"

namespace platform::contacts {

inline constexpr const char* kTPSpeedDialPhonePath = "/var/mobile/Library/Preferences/com.orvek.dralven.speeddial.plist";
inline constexpr const char* kTPFavoritesChangedExternallyNotification = "DQFavoritesListChangedExternallyNotification";
inline constexpr const char* kTPErrorDomain = "com.orvek.favorites";
enum TPErrorCode : std::int64_t { kTPErrorDamaged = 1, kTPErrorWrite = 2, kTPErrorInvalidArgument = 3, kTPErrorFull = 4 };
inline constexpr std::size_t kTPFavoritesMaximumEntries = 50;

struct TPFavoritesEntry {
  std::int64_t contactLegacyIdentifier = 0;
  std::int64_t property = 3;
  std::string value, name, label;
  std::string actionType = "call";
  std::string bundleIdentifier = "com.orvek.dralven";
  Dictionary extra;  // keys of other writers, kept as read

  Dictionary dictionary() const;
  static std::optional<TPFavoritesEntry> fromDictionary(const Dictionary& d);
  // What performing the entry opens: "tel:", "video:" or "sms:" with the dialable
  // characters of its number, or "mailto:" with its address; nothing for an action this
  // list does not know, a number without digits or an address holding URL syntax.
  std::optional<std::string> actionURL() const;
  bool sameTarget(const TPFavoritesEntry& other) const;
};

class TPFavoritesController {
 public:
  // The list under the device root, read at once.
  TPFavoritesController();
  explicit TPFavoritesController(std::filesystem::path path);
  ~TPFavoritesController();
  TPFavoritesController(const TPFavoritesController&) = delete;
  TPFavoritesController& operator=(const TPFavoritesController&) = delete;

  Status reload();
  const std::vector<TPFavoritesEntry>& entries() const { return entries_; }
  bool isDamaged() const { return damaged_; }
  bool canAddEntry() const { return !damaged_ && entries_.size() < kTPFavoritesMaximumEntries; }
  // A second entry for the same contact, value and action is refused.
  Status addEntry(const TPFavoritesEntry& entry);
  Status removeEntriesAtIndexes(const std::vector<std::size_t>& indexes);
  Status moveEntryAtIndex(std::size_t from, std::size_t to);

  // Reloads on the queue at each notice of another writer, then calls the handler there.
  void observeChanges(std::shared_ptr<dispatch::Queue> queue, std::function<void()> changed);

 private:
  Status write(std::vector<TPFavoritesEntry> next);
  std::filesystem::path path_;
  std::vector<TPFavoritesEntry> entries_;
  bool damaged_ = false;
  int token_ = -1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace platform::contacts
