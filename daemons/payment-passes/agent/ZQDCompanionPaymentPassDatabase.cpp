/*
 * Keeps payment cards as pass bundles in one directory, with two property lists beside them for
 * preferred applets and first-added dates. Both save calls check their pass and end in
 * storeLocked, which writes the bundle, dates a new card, lets go of the lock and then tells the
 * change handler. Removal works under the same lock: the bundle first, then the pending deletion,
 * then the card's entries in the two lists. Methods with Locked in their name expect the caller to
 * hold mutex_; as it is a plain std::mutex, they must not call the public methods that take it.
 */
#include "daemons/payment-passes/agent/ZQDCompanionPaymentPassDatabase.h"

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/log/Log.h"
#include "platform/passes/ZQBCompanionServer.h"
#include "platform/passes/ZQBKivraDatabase.h"
#include "platform/passes/ZQBRemoteAdminRecords.h"

namespace tolmera {

namespace fs = std::filesystem;
namespace pp = platform::passes;

namespace {
auto& databaseLog() { return platform::log::Logger::get("com.orvek.Tolmera", "PaymentPassDatabase"); }
platform::Error databaseError(std::int64_t code, std::string text) {
  return platform::Error::withDescription(pp::kZQBPassErrorDomain, code, std::move(text));
}
// Both lists lie in the same directory as the bundles. readUniqueIDs passes them over because they
// are files and not directories with the bundle extension.
constexpr const char* kPreferencesFileName = "PreferredPaymentApplications.plist";
constexpr const char* kIngestionDatesFileName = "IngestionDates.plist";
}  // namespace

fs::path ZQDCompanionPaymentPassDatabase::ZQBPaymentPassDirectoryPathForDevice(const std::string& pairingID) {
  // Where the registry looks before it asks for an unpairing.
  return platform::files::devicePath(pp::kZQBPaymentPassesPhonePath) / pairingID;
}

std::shared_ptr<ZQDCompanionPaymentPassDatabase> ZQDCompanionPaymentPassDatabase::make(
    const std::string& pairingID, std::shared_ptr<ZQDOutstandingPassDeletionStore> deletions) {
  return makeAt(ZQBPaymentPassDirectoryPathForDevice(pairingID), std::move(deletions));
}

std::shared_ptr<ZQDCompanionPaymentPassDatabase> ZQDCompanionPaymentPassDatabase::makeAt(
    fs::path directory, std::shared_ptr<ZQDOutstandingPassDeletionStore> deletions) {
  return std::make_shared<ZQDCompanionPaymentPassDatabase>(Private{}, std::move(directory), std::move(deletions));
}

ZQDCompanionPaymentPassDatabase::ZQDCompanionPaymentPassDatabase(Private, fs::path directory,
                                                                 std::shared_ptr<ZQDOutstandingPassDeletionStore> deletions)
    : directory_(std::move(directory)), deletions_(std::move(deletions)) {
  // A failure shows at the first save or listing.
  (void)platform::files::createDirectory(directory_, platform::files::Intermediates::Create);
}

void ZQDCompanionPaymentPassDatabase::setChangeHandler(ChangeHandler handler) {
  std::lock_guard lock(handlerMutex_);
  handler_ = std::move(handler);
}

// Calls a copy of the handler taken under handlerMutex_, and both callers have released mutex_ by
// then, so a handler may query the store or set another handler without a deadlock. A handler that
// is being replaced at that moment may still get one last call. The pass is null after the removal
// of a card whose bundle did not read.
void ZQDCompanionPaymentPassDatabase::notify(ZQDPaymentPassChange change, const std::shared_ptr<pp::ZQBPass>& pass) {
  ChangeHandler handler;
  {
    std::lock_guard lock(handlerMutex_);
    handler = handler_;
  }
  if (handler) handler(change, pass);
}

// Gives null for an invalid ID, a card that is not there, a bundle that does not read and a pass
// of another kind. The last two are logged, since something is stored under the ID; the caller
// cannot tell the cases apart by the result.
std::shared_ptr<pp::ZQBPass> ZQDCompanionPaymentPassDatabase::readLocked(const std::string& uniqueID) const {
  // The ID becomes part of a path on the next line, so it is checked before any path is built from
  // it.
  if (!pp::ZQBIsValidUniqueID(uniqueID)) return nullptr;
  const fs::path bundle = directory_ / pp::ZQBPassBundle::bundleName(uniqueID);
  std::error_code ec;
  if (!fs::exists(bundle, ec)) return nullptr;
  auto pass = pp::ZQBPassBundle::read(bundle);
  if (!pass.ok()) {
    databaseLog().error("Error: Could not initialize pass at URL %@ error %@", bundle.string(), pass.error());
    return nullptr;
  }
  if (!(*pass)->isPaymentPass()) {
    databaseLog().error("Error: Pass at URL %@ was not a payment pass", bundle.string());
    return nullptr;
  }
  return *pass;
}

// The checks run before mutex_ is taken, so reading a slow or refused source does not hold up
// other users of the store.
Status ZQDCompanionPaymentPassDatabase::savePaymentPassAtURL(const fs::path& bundle, const std::string& uniqueID) {
  if (!pp::ZQBIsValidUniqueID(uniqueID)) {
    databaseLog().error("Error: Refusing to save a pass under the unique ID \"%@\"", uniqueID);
    return databaseError(pp::kZQBPassErrorInvalidID, "\"" + uniqueID + "\" is no valid unique ID");
  }
  // Only a pass bundle itself, named for the card, is read: a client cannot have the agent
  // read through a link or from a directory that is no bundle.
  std::error_code ec;
  if (bundle.filename() != pp::ZQBPassBundle::bundleName(uniqueID) || fs::is_symlink(bundle, ec) ||
      !fs::is_directory(bundle, ec)) {
    databaseLog().error("Error: Refusing to save %@ from %@, which is not its pass bundle", uniqueID, bundle.string());
    return databaseError(pp::kZQBPassErrorInvalidID, "The bundle is not the pass bundle of " + uniqueID);
  }
  auto pass = pp::ZQBPassBundle::read(bundle);
  if (!pass.ok()) {
    databaseLog().error("Error: Could not initialize pass at URL %@ error %@", bundle.string(), pass.error());
    return pass.error();
  }
  if (!(*pass)->isPaymentPass()) {
    databaseLog().error("Error: Pass at URL %@ was not a payment pass", bundle.string());
    return databaseError(pp::kZQBPassErrorDamaged, "The pass is no payment pass");
  }
  // The file name was compared above, but storeLocked files the pass under the ID inside it.
  // Without this check a bundle named for "card-1" that contains "card-2" would be written over
  // the stored "card-2".
  if ((*pass)->uniqueID() != uniqueID) {
    databaseLog().error("Error: Pass at URL %@ is %@, not %@", bundle.string(), (*pass)->uniqueID(), uniqueID);
    return databaseError(pp::kZQBPassErrorInvalidID, "The pass's unique ID is not " + uniqueID);
  }
  std::unique_lock lock(mutex_);
  return storeLocked(*pass, lock);
}

// The lock comes by reference because it has to be released here, before the handler is told. On a
// failed write it is still held at the return, and the caller's unique_lock lets go of it.
Status ZQDCompanionPaymentPassDatabase::storeLocked(const std::shared_ptr<pp::ZQBPass>& pass,
                                                    std::unique_lock<std::mutex>& lock) {
  const std::string& uniqueID = pass->uniqueID();
  std::error_code ec;
  // Asked before the write, since afterwards the bundle is there in either case. The answer
  // decides between Added and Updated, and whether the card gets a date.
  const bool existed = fs::exists(directory_ / pp::ZQBPassBundle::bundleName(uniqueID), ec);
  if (auto written = pp::ZQBPassBundle::write(*pass, directory_); !written.ok()) {
    databaseLog().error("Error: Could not save pass %@ to %@: %@", uniqueID, directory_.string(), written.error());
    return written.error();
  }
  // A card keeps the date it was first added through every later save.
  auto dates = readIngestionDatesLocked();
  // A card first saved on Monday gets Monday's date; when it is saved again on Friday, existed is
  // true and the date stays. A stored card that has no date does not get one from a later save, as
  // that would pass for the day it was added.
  if (!existed && !dates.contains(uniqueID)) {
    dates[uniqueID] = platform::Date::now();
    writeIngestionDatesLocked(dates);
  }
  lock.unlock();
  notify(existed ? ZQDPaymentPassChange::Updated : ZQDPaymentPassChange::Added, pass);
  return platform::ok();
}

platform::Result<bool> ZQDCompanionPaymentPassDatabase::savePaymentPass(const std::shared_ptr<pp::ZQBPass>& pass) {
  if (!pass || !pass->isPaymentPass()) {
    databaseLog().error("Error: Refusing to save a pass that is no payment pass");
    return databaseError(pp::kZQBPassErrorDamaged, "The pass is no payment pass");
  }
  if (!pp::ZQBIsValidUniqueID(pass->uniqueID())) {
    databaseLog().error("Error: Refusing to save a pass under the unique ID \"%@\"", pass->uniqueID());
    return databaseError(pp::kZQBPassErrorInvalidID, "\"" + pass->uniqueID() + "\" is no valid unique ID");
  }
  // The comparison and the write happen under one hold of the lock. Two clients that hand over the
  // same new card at once therefore get one true and one false, and a single change is told.
  std::unique_lock lock(mutex_);
  // The same card again is no change: nothing is written and nobody is told.
  if (auto stored = readLocked(pass->uniqueID()); stored && stored->completeHashForVersion(2) == pass->completeHashForVersion(2)) {
    databaseLog().log("Notice: Not saving payment pass %@, which is stored as it is", pass->uniqueID());
    return false;
  }
  if (auto stored = storeLocked(pass, lock); !stored.ok()) return stored.error();
  return true;
}

Status ZQDCompanionPaymentPassDatabase::removePaymentPassWithUniqueID(const std::string& uniqueID) {
  if (!pp::ZQBIsValidUniqueID(uniqueID)) {
    return databaseError(pp::kZQBPassErrorInvalidID, "\"" + uniqueID + "\" is no valid unique ID");
  }
  std::shared_ptr<pp::ZQBPass> removed;
  {
    std::lock_guard lock(mutex_);
    // Read while the bundle is still there, so that the handler can be told which card went. A
    // bundle that does not read gives null here and is removed all the same.
    removed = readLocked(uniqueID);
    // A failure returns before the deletion is noted or the lists are touched: a card that is
    // still stored keeps its preference and its date and is not marked for deletion elsewhere.
    if (auto gone = pp::ZQBPassBundle::remove(uniqueID, directory_); !gone.ok()) {
      databaseLog().error("Error: Could not remove pass %@ at %@: %@", uniqueID, directory_.string(), gone.error());
      return gone.error();
    }
    if (deletions_) deletions_->noteDeletionPendingForUniqueID(uniqueID);
    // For crash tests: the card is gone and its deletion pending, the wrist not yet told.
    if (platform::files::testing::killPointsAvailable()) platform::files::testing::killPoint("tolmera:card-removed");
    auto preferences = readPreferencesLocked();
    // The list is rewritten only when it had an entry for the card. The result is dropped because
    // the bundle is already gone, and the removal counts as done.
    if (preferences.erase(uniqueID)) (void)writePreferencesLocked(preferences);
    auto dates = readIngestionDatesLocked();
    if (dates.erase(uniqueID)) writeIngestionDatesLocked(dates);
  }
  notify(ZQDPaymentPassChange::Removed, removed);
  return platform::ok();
}

platform::Result<std::set<std::string>> ZQDCompanionPaymentPassDatabase::readUniqueIDs() const {
  std::lock_guard lock(mutex_);
  std::set<std::string> ids;
  std::error_code ec;
  // With an error code the iterator does not throw: on failure it equals the end iterator and ec
  // is set. The loop also stops when an increment fails halfway, so ec after the loop tells a full
  // listing from one that was cut short, and a partial set is not returned.
  fs::directory_iterator it(directory_, ec);
  // A device without a directory holds no card; one whose directory does not list may hold
  // any.
  if (ec == std::errc::no_such_file_or_directory) return ids;
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code entryError;
    if (!it->is_directory(entryError)) continue;
    const fs::path name = it->path().filename();
    if (name.extension() != std::string(".") + pp::QBRawPassExtension) continue;
    const std::string stem = name.stem().string();
    // A directory "card-1" with the bundle extension has the stem "card-1" and is listed. One
    // named "card-1.tmp" plus that extension has the stem "card-1.tmp", which has an extension of
    // its own, and is skipped.
    if (fs::path(stem).has_extension() || !pp::ZQBIsValidUniqueID(stem)) continue;
    ids.insert(stem);
  }
  if (ec) {
    databaseLog().error("Error: Could not list the payment passes at %@: %@", directory_.string(), ec.message());
    return databaseError(pp::kZQBPassErrorIO, "The payment passes at " + directory_.string() + " cannot be listed: " + ec.message());
  }
  return ids;
}

std::set<std::string> ZQDCompanionPaymentPassDatabase::uniqueIDs() const {
  auto ids = readUniqueIDs();
  // A listing error becomes an empty set here, so a caller that acts on missing cards needs
  // readUniqueIDs instead.
  return ids.ok() ? *ids : std::set<std::string>{};
}

std::shared_ptr<pp::ZQBPass> ZQDCompanionPaymentPassDatabase::paymentPassWithUniqueID(const std::string& uniqueID) const {
  std::lock_guard lock(mutex_);
  return readLocked(uniqueID);
}

std::map<std::string, std::string> ZQDCompanionPaymentPassDatabase::readPreferencesLocked() const {
  std::map<std::string, std::string> preferences;
  const fs::path file = directory_ / kPreferencesFileName;
  std::error_code ec;
  if (!fs::exists(file, ec)) return preferences;
  auto bytes = platform::files::readFile(file);
  auto value = bytes.ok() ? platform::plist::decode(*bytes) : platform::Result<platform::Value>(bytes.error());
  // entries points into value, which therefore has to stay alive until the loop below is done.
  const platform::Dictionary* entries = value.ok() ? value->asDictionary() : nullptr;
  if (!entries) {
    databaseLog().error("Error: The preferred payment applications at %@ do not read; taking none", file.string());
    return preferences;
  }
  for (const auto& [id, aid] : *entries) {
    const std::string* text = aid.asString();
    // An entry of the wrong type, or with an invalid card or applet ID, is dropped by itself; the
    // other entries still count.
    if (text && pp::ZQBIsValidUniqueID(id) && pp::ZQBIsValidAID(*text)) preferences[id] = *text;
  }
  return preferences;
}

// Replaces the whole file, so the map has to hold the entries of every card. Callers read the map,
// change one entry and pass it back under one hold of the lock; otherwise a change made in between
// would be lost.
Status ZQDCompanionPaymentPassDatabase::writePreferencesLocked(const std::map<std::string, std::string>& preferences) {
  platform::Dictionary entries;
  for (const auto& [id, aid] : preferences) entries.set(id, platform::Value(aid));
  auto bytes = platform::plist::encode(platform::Value(std::move(entries)), platform::plist::Format::Binary);
  if (!bytes.ok()) return bytes.error();
  auto written = platform::files::writeAtomically(directory_ / kPreferencesFileName, *bytes,
                                                 platform::files::DataProtection::None);
  if (!written.ok()) databaseLog().error("Error: Could not store the preferred payment applications: %@", written.error());
  return written;
}

std::map<std::string, platform::Date> ZQDCompanionPaymentPassDatabase::readIngestionDatesLocked() const {
  std::map<std::string, platform::Date> dates;
  const fs::path file = directory_ / kIngestionDatesFileName;
  std::error_code ec;
  if (!fs::exists(file, ec)) return dates;
  auto bytes = platform::files::readFile(file);
  auto value = bytes.ok() ? platform::plist::decode(*bytes) : platform::Result<platform::Value>(bytes.error());
  const platform::Dictionary* entries = value.ok() ? value->asDictionary() : nullptr;
  if (!entries) {
    databaseLog().error("Error: The cards' dates of addition at %@ do not read; taking none", file.string());
    return dates;
  }
  for (const auto& [id, date] : *entries) {
    if (auto when = date.asDate(); when && pp::ZQBIsValidUniqueID(id)) dates[id] = *when;
  }
  return dates;
}

void ZQDCompanionPaymentPassDatabase::writeIngestionDatesLocked(const std::map<std::string, platform::Date>& dates) {
  platform::Dictionary entries;
  for (const auto& [id, date] : dates) entries.set(id, platform::Value(date));
  auto bytes = platform::plist::encode(platform::Value(std::move(entries)), platform::plist::Format::Binary);
  auto written = bytes.ok() ? platform::files::writeAtomically(directory_ / kIngestionDatesFileName, *bytes,
                                                              platform::files::DataProtection::None)
                            : platform::Status(bytes.error());
  // The card is stored all the same; without its date it is chosen last.
  if (!written.ok()) databaseLog().error("Error: Could not store the cards' dates of addition: %@", written.error());
}

std::map<std::string, platform::Date> ZQDCompanionPaymentPassDatabase::ingestionDates() const {
  std::lock_guard lock(mutex_);
  return readIngestionDatesLocked();
}

std::optional<std::string> ZQDCompanionPaymentPassDatabase::preferredPaymentApplicationForPass(
    const std::string& uniqueID) const {
  std::lock_guard lock(mutex_);
  auto preferences = readPreferencesLocked();
  auto it = preferences.find(uniqueID);
  if (it == preferences.end()) return std::nullopt;
  return it->second;
}

Status ZQDCompanionPaymentPassDatabase::setPreferredPaymentApplication(const std::optional<std::string>& aid,
                                                                       const std::string& uniqueID) {
  // One hold of the lock spans the card check, the applet check and the write. A removal cannot
  // come in between and leave a preference behind for a card that is gone.
  std::lock_guard lock(mutex_);
  auto pass = readLocked(uniqueID);
  if (!pass) return databaseError(pp::kZQBPassErrorInvalidID, "No payment pass " + uniqueID);
  // Clearing the preference skips the applet check, but the card must be stored in that case too.
  if (aid && !pass->paymentApplicationForAID(*aid)) {
    return databaseError(pp::kZQBPassErrorInvalidID, "The pass " + uniqueID + " has no payment application " + *aid);
  }
  auto preferences = readPreferencesLocked();
  if (aid) {
    preferences[uniqueID] = *aid;
  } else {
    preferences.erase(uniqueID);
  }
  return writePreferencesLocked(preferences);
}

}  // namespace tolmera
