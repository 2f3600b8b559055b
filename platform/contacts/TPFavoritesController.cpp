/*
 * Keeps an ordered list of favorites in memory in step with a property list file. A read decodes
 * the whole file and takes it only if every item converts to an entry. An edit checks its
 * arguments, changes a copy of the list and hands that copy to one shared write step, which makes
 * it the current list once the file is replaced. A failed read sets a damaged flag that blocks
 * edits until a later read succeeds. The change handler shares an alive flag with the controller,
 * so that it can tell when the controller is gone.
 */
#include "platform/contacts/TPFavoritesController.h"

#include <algorithm>
#include <set>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"

namespace platform::contacts {

namespace {

log::Logger& favoritesLog() { return log::Logger::get("com.orvek.favorites", "controller"); }

Error favoritesError(std::int64_t code, const std::string& text) { return Error::withDescription(kTPErrorDomain, code, text); }

// The keys that fromDictionary keeps out of extra. A key newly written by dictionary() belongs
// here too, or its read value would also be carried along in extra.
const char* const kKnownKeys[] = {"DQIdentifier", "DQUid", "EntryType", "Property", "Value",
                                  "Name", "Label", "ActionType", "BundleIdentifier"};

}  // namespace

Dictionary TPFavoritesEntry::dictionary() const {
  // Starts from the other writers' keys and sets the known ones on top, so the fields of the entry
  // decide the known keys.
  Dictionary d = extra;
  d.set("DQIdentifier", Value(contactLegacyIdentifier));
  d.set("DQUid", Value(contactLegacyIdentifier));
  d.set("EntryType", Value(static_cast<std::int64_t>(0)));
  d.set("Property", Value(property));
  d.set("Value", Value(value));
  d.set("Name", Value(name));
  d.set("Label", Value(label));
  d.set("ActionType", Value(actionType));
  d.set("BundleIdentifier", Value(bundleIdentifier));
  return d;
}

std::optional<TPFavoritesEntry> TPFavoritesEntry::fromDictionary(const Dictionary& d) {
  // Value and Name are the only required keys. Without either as a string there is no entry, and
  // reload() then treats the whole file as damaged.
  if (!d["Value"].isString() || !d["Name"].isString()) return std::nullopt;
  TPFavoritesEntry e;
  // DQUid is preferred; DQIdentifier serves only when DQUid is not an integer.
  e.contactLegacyIdentifier = d["DQUid"].isInteger() ? d["DQUid"].int64Value() : d["DQIdentifier"].int64Value();
  e.property = d["Property"].isInteger() ? d["Property"].int64Value() : 3;
  e.value = d["Value"].stringValue();
  e.name = d["Name"].stringValue();
  e.label = d["Label"].stringValue();
  // When the key is missing or not a string, the default set in the struct stays, here "call".
  if (d["ActionType"].isString()) e.actionType = d["ActionType"].stringValue();
  if (d["BundleIdentifier"].isString()) e.bundleIdentifier = d["BundleIdentifier"].stringValue();
  for (const auto& key : d.keys()) {
    if (std::find(std::begin(kKnownKeys), std::end(kKnownKeys), key) == std::end(kKnownKeys)) e.extra.set(key, d[key]);
  }
  return e;
}

std::optional<std::string> TPFavoritesEntry::actionURL() const {
  if (actionType == "mail") {
    // An address is no URL syntax of its own: one that could change what the URL says is
    // not opened.
    if (value.empty() || value.find_first_of(":/?#&%\\ \t\r\n") != std::string::npos) return std::nullopt;
    return "mailto:" + value;
  }
  // A number as it is dialled: only the characters a dial can hold, none of the spaces and
  // punctuation of its written form.
  std::string number;
  // For example, "+1 (555) 010-0199" becomes "+15550100199".
  for (char c : value) {
    if ((c >= '0' && c <= '9') || c == '+' || c == '*' || c == '#' || c == ',' || c == ';') number += c;
  }
  if (number.empty()) return std::nullopt;
  if (actionType == "call") return "tel:" + number;
  if (actionType == "video") return "video:" + number;
  if (actionType == "message") return "sms:" + number;
  return std::nullopt;
}

bool TPFavoritesEntry::sameTarget(const TPFavoritesEntry& other) const {
  // Name, label and property do not count, so the same number under another label is still the
  // same target.
  return contactLegacyIdentifier == other.contactLegacyIdentifier && value == other.value && actionType == other.actionType;
}

TPFavoritesController::TPFavoritesController() : TPFavoritesController(files::devicePath(kTPSpeedDialPhonePath)) {}

TPFavoritesController::TPFavoritesController(std::filesystem::path path) : path_(std::move(path)) {
  // A constructor has no status to return, so a failed read is logged and shows afterwards through
  // isDamaged().
  if (auto loaded = reload(); !loaded) favoritesLog().error("The favorites do not read: %{public}@", loaded.error());
}

// The flag turns false before the registration is cancelled, so a handler already waiting on the
// same queue returns without touching the destroyed controller.
TPFavoritesController::~TPFavoritesController() {
  *alive_ = false;
  if (token_ != -1) (void)notify::cancel(token_);
}

Status TPFavoritesController::reload() {
  std::error_code ec;
  if (!std::filesystem::exists(path_, ec)) {
    entries_.clear();
    damaged_ = false;
    return platform::ok();
  }
  auto data = files::readFile(path_);
  // Stays unset unless the file was read, decoded to an array and converted item by item, so those
  // failures share the one branch below. An empty array does set it and is a valid empty list.
  std::optional<std::vector<TPFavoritesEntry>> read;
  if (data.ok()) {
    auto value = plist::decode(*data);
    if (value.ok() && value.value().asArray()) {
      std::vector<TPFavoritesEntry> list;
      bool whole = true;
      for (const auto& item : *value.value().asArray()) {
        const Dictionary* d = item.asDictionary();
        auto entry = d ? TPFavoritesEntry::fromDictionary(*d) : std::nullopt;
        if (!entry) {
          // One bad item rejects the list: keeping only the good ones would let the next edit
          // write the file without the rest.
          whole = false;
          break;
        }
        list.push_back(std::move(*entry));
      }
      if (whole) read = std::move(list);
    }
  }
  if (!read) {
    // Never taken as an empty list: an edit would write over what another writer can mend.
    entries_.clear();
    damaged_ = true;
    return favoritesError(kTPErrorDamaged, "The favorites file does not read as a list of favorites; it is left as it is");
  }
  entries_ = std::move(*read);
  damaged_ = false;
  return platform::ok();
}

Status TPFavoritesController::write(std::vector<TPFavoritesEntry> next) {
  if (damaged_) return favoritesError(kTPErrorDamaged, "The favorites file is damaged; it is not written over");
  Array list;
  for (const auto& e : next) list.push_back(Value(e.dictionary()));
  auto bytes = plist::encode(Value(list), plist::Format::Binary);
  if (!bytes.ok()) return favoritesError(kTPErrorWrite, "The favorites do not encode");
  (void)files::createDirectory(path_.parent_path(), files::Intermediates::Create);
  // The result of creating the directory is dropped above because a directory that is still
  // missing makes this write fail. On failure entries_ keeps the old list.
  if (auto written = files::writeAtomically(path_, *bytes, files::DataProtection::None); !written)
    return favoritesError(kTPErrorWrite, "The favorites were not written: " + written.error().description());
  entries_ = std::move(next);
  (void)notify::post(kTPFavoritesChangedExternallyNotification);
  return platform::ok();
}

Status TPFavoritesController::addEntry(const TPFavoritesEntry& entry) {
  // Checked ahead of canAddEntry(), which is also false for a damaged list and would make the
  // error say "full".
  if (damaged_) return favoritesError(kTPErrorDamaged, "The favorites file is damaged; it is not written over");
  if (entry.value.empty() || !entry.actionURL())
    return favoritesError(kTPErrorInvalidArgument, "A favorite needs a value and an action it can perform");
  // With 49 entries one more fits; with 50 it is refused. Only adding applies this limit, not
  // reload().
  if (!canAddEntry()) return favoritesError(kTPErrorFull, "The favorites are full");
  for (const auto& e : entries_) {
    if (e.sameTarget(entry)) return favoritesError(kTPErrorInvalidArgument, "That favorite is in the list already");
  }
  auto next = entries_;
  next.push_back(entry);
  return write(std::move(next));
}

Status TPFavoritesController::removeEntriesAtIndexes(const std::vector<std::size_t>& indexes) {
  // The set drops repeated indexes and sorts them, so comparing its last element checks them all:
  // {3, 1, 3} becomes {1, 3} and only 3 is tested.
  std::set<std::size_t> doomed(indexes.begin(), indexes.end());
  if (doomed.empty()) return platform::ok();
  if (*doomed.rbegin() >= entries_.size()) return favoritesError(kTPErrorInvalidArgument, "No favorite at that index");
  std::vector<TPFavoritesEntry> next;
  // Copying the survivors keeps each index tied to its position in the old list; erasing one by
  // one would shift the later ones.
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (!doomed.count(i)) next.push_back(entries_[i]);
  }
  return write(std::move(next));
}

Status TPFavoritesController::moveEntryAtIndex(std::size_t from, std::size_t to) {
  if (from >= entries_.size() || to >= entries_.size()) return favoritesError(kTPErrorInvalidArgument, "No favorite at that index");
  if (from == to) return platform::ok();
  auto next = entries_;
  TPFavoritesEntry moved = next[from];
  // The target is the position in the finished list, since the insertion follows the removal.
  // Moving 0 to 2 in A B C D leaves B C D, then gives B C A D.
  next.erase(next.begin() + static_cast<std::ptrdiff_t>(from));
  next.insert(next.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
  return write(std::move(next));
}

void TPFavoritesController::observeChanges(std::shared_ptr<dispatch::Queue> queue, std::function<void()> changed) {
  // A second call replaces the earlier observation, so at most one token is held.
  if (token_ != -1) (void)notify::cancel(token_);
  // The handler holds only a weak reference, so it does not keep the flag alive once the
  // controller is destroyed; it tests this before it uses the captured this.
  std::weak_ptr<bool> alive = alive_;
  auto registration = notify::registerDispatch(kTPFavoritesChangedExternallyNotification, std::move(queue),
                                               [this, alive, changed = std::move(changed)](notify::Token) {
                                                 if (!alive.lock() || !*alive.lock()) return;
                                                 if (auto loaded = reload(); !loaded)
                                                   favoritesLog().error("The favorites do not read: %{public}@", loaded.error());
                                                 if (changed) changed();
                                               });
  // -1 stands for no registration; the destructor and a later call test for it before cancelling.
  token_ = registration.ok() ? registration.token : -1;
}

}  // namespace platform::contacts
