/*
 * Keeps queues of sync messages and the sync status of a store in property lists, with message
 * payloads in files of their own. A message is taken apart on its way into a queue, payload first,
 * and put together again from its entry and its payload file each time it is read. Appending drops
 * the queued entries that the new one replaces, unless coalescing is suspended. Each change
 * rewrites the whole list or status, through the journal if one was given. The cleanup at the end
 * removes the data of devices that are gone, after it has let the journal recover.
 */
#include "daemons/watch-faces/sync/ZTKDMessageList.h"

#include "daemons/watch-faces/store/ZTKDWriteJournal.h"

#include <system_error>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/log/Log.h"
#include "platform/watchface/ZTKNames.h"

namespace hostrand {
namespace {

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::Value;
using namespace platform::watchface;
// Applies to payload files and to lists and statuses written without a journal; a journaled write
// does not get it from here.
constexpr auto kProtection = platform::files::DataProtection::CompleteUntilFirstUserAuthentication;
auto& syncLog() { return ZTKLoggingObjectForDomain(5); }

bool sameOptional(const Value& a, const Value& b) { return a == b; }

// Whether the queued entry is made obsolete by a new message of `type` with those values.
bool obsolete(const Dictionary& queued, std::int64_t type, const Dictionary& incoming) {
  const std::int64_t queuedType = queued.get("message-type").int64Value();
  auto same = [&](const char* key) { return sameOptional(queued.get(key), incoming.get(key)); };
  // Cases that also compare queuedType spare the other kinds: with a configuration of face A
  // queued, a resources message for A leaves it in place, while a removal of A drops it.
  switch (type) {
    case kZTKSyncFaceAdded:
    case kZTKSyncFaceRemoved: return same("face-uuid");
    case kZTKSyncFaceConfiguration:
    case kZTKSyncFaceResources: return same("face-uuid") && queuedType == type;
    case kZTKSyncSelection:
    case kZTKSyncOrder: return queuedType == type;
    case kZTKSyncComplicationSampleData:
    case kZTKSyncComplicationRemoved: return same("complicaiton-clientID");
    case kZTKSyncComplicationTemplate: return same("complicaiton-clientID") && same("complication-family");
    case kZTKSyncFaceUpgraded: return false;
    case kZTKSyncReset: return true;
    default: return false;
  }
}

}  // namespace

// A list file that cannot be read leaves the queue empty without a log entry, which covers the
// first run of a device. A file that reads but does not hold a valid list is set aside, and the
// queue starts empty as well.
ZTKDMessageList::ZTKDMessageList(std::optional<fs::path> path, fs::path payloadDirectory, ZTKDWriteJournal* journal)
    : path_(std::move(path)), payloads_(std::move(payloadDirectory)), journal_(journal) {
  std::error_code ec;
  fs::create_directories(payloads_, ec);
  if (!path_) return;
  auto data = platform::files::readFile(*path_);
  if (!data.ok()) return;
  auto value = platform::plist::decode(data.value());
  std::string problem;
  std::vector<Dictionary> loaded;
  if (!value.ok() || !value.value().asArray()) {
    problem = "not an array";
  } else {
    // One bad entry rejects the whole file: the entries gathered so far stay in `loaded` and never
    // reach entries_. Keys other than the message type may be missing, but if present they must
    // have the type that rebuild() reads.
    for (const Value& v : *value.value().asArray()) {
      const Dictionary* d = v.asDictionary();
      if (!d || !d->get("message-type").isInteger()) {
        problem = "an entry without a message type";
        break;
      }
      for (const char* key : {"face-uuid", "complicaiton-clientID", "payload-id"}) {
        if (d->contains(key) && !d->get(key).isString()) problem = std::string("a non-string ") + key;
      }
      if (d->contains("complication-family") && !d->get("complication-family").isInteger()) problem = "a bad family";
      if (!problem.empty()) break;
      loaded.push_back(*d);
    }
  }
  if (!problem.empty()) {
    // Set aside before anything is written in its place: the next write would replace the
    // only copy of what it held.
    auto aside = platform::files::setAsideDamagedFile(*path_);
    syncLog().error("unable to read message list at path %{public}@: %{public}@; set aside (%{public}@)", path_->string(),
                    problem, aside.ok() ? aside->string() : std::string("not moved"));
    return;
  }
  entries_ = std::move(loaded);
}

// Writes all entries, not just the changed ones, and does nothing for a list in memory. A failed
// write is only logged: the entries stay in memory, and the next change tries again with the full
// list.
void ZTKDMessageList::write() const {
  if (!path_) return;
  platform::Array array;
  for (const auto& e : entries_) array.push_back(Value(e));
  auto bytes = platform::plist::encode(Value(std::move(array)), platform::plist::Format::Binary);
  const bool written = bytes.ok() && (journal_ ? journal_->write(*path_, bytes.value())
                                               : platform::files::writeAtomically(*path_, bytes.value(), kProtection).ok());
  if (!written) {
    syncLog().error("Could not write the message list %{public}@", path_->string());
  }
}

void ZTKDMessageList::removePayload(const Dictionary& entry) const {
  const std::string id = entry.get("payload-id").stringValue();
  // The id comes back from the list file, so it is checked before it becomes part of a path that
  // is deleted.
  if (id.empty() || !ZTKIsSafePathComponent(id)) return;
  std::error_code ec;
  fs::remove(payloads_ / (id + ".data"), ec);
}

// Reads the payload from disk on each call, so walking a list costs one file read for each entry
// that has a payload. If the payload file cannot be read, the message still comes back, with
// payloadData unset; callers have to cope with that.
ZTKDSyncMessage ZTKDMessageList::rebuild(const Dictionary& entry) const {
  ZTKDSyncMessage m;
  m.messageType = entry.get("message-type").int64Value();
  m.faceUUID = platform::Uuid::parse(entry.get("face-uuid").stringValue());
  if (entry.contains("complicaiton-clientID")) m.complicationClientID = entry.get("complicaiton-clientID").stringValue();
  if (entry.contains("complication-family")) m.complicationFamily = entry.get("complication-family").int64Value();
  const std::string id = entry.get("payload-id").stringValue();
  if (!id.empty() && ZTKIsSafePathComponent(id)) {
    auto data = platform::files::readFile(payloads_ / (id + ".data"));
    if (data.ok()) m.payloadData = std::move(data).value();
  }
  return m;
}

// Prunes first and then adds at the end, so a replaced message loses its old place: [order,
// configuration of A] plus a new order gives [configuration of A, order]. The caller has to call
// write() afterwards. While suspended, nothing is removed and existing entries keep their index,
// which a reader with a cursor relies on.
void ZTKDMessageList::append(Dictionary entry) {
  if (!suspended_) {
    const std::int64_t type = entry.get("message-type").int64Value();
    std::vector<Dictionary> kept;
    for (auto& queued : entries_) {
      if (obsolete(queued, type, entry)) {
        // The description is built before removePayload(), while the payload file can still be
        // read.
        syncLog().log("Pruning enqueued message made obsolete by new message. Pruned message: %{public}@",
                      rebuild(queued).description());
        removePayload(queued);
      } else {
        kept.push_back(std::move(queued));
      }
    }
    entries_ = std::move(kept);
  }
  entries_.push_back(std::move(entry));
}

// The payload file is written before the entry that names it, so the list does not come to refer
// to a payload that was never stored. A true result covers the payload and the entry in memory; a
// failed write of the list itself is logged by write() and not reported here.
bool ZTKDMessageList::enqueueMessage(const ZTKDSyncMessage& message) {
  syncLog().log("message list enqueue message %{public}@", message.description());
  Dictionary entry{{"message-type", Value(message.messageType)}};
  if (message.faceUUID) entry.set("face-uuid", Value(message.faceUUID->string()));
  if (message.complicationClientID) entry.set("complicaiton-clientID", Value(*message.complicationClientID));
  if (message.complicationFamily) entry.set("complication-family", Value(*message.complicationFamily));
  if (message.payloadData) {
    const std::string id = platform::Uuid::random().string();
    if (!platform::files::writeAtomically(payloads_ / (id + ".data"), *message.payloadData, kProtection).ok()) {
      // Not enqueued without what it carries: an order or a face without its payload
      // would apply as nothing, and its sender would take it as kept.
      syncLog().error("Could not keep the payload of %{public}@; the message is not enqueued", message.description());
      return false;
    }
    entry.set("payload-id", Value(id));
  }
  append(std::move(entry));
  write();
  return true;
}

std::optional<ZTKDSyncMessage> ZTKDMessageList::firstMessage() const { return messageAt(0); }

// An index past the end gives no value, which is how callers that count upwards find the end of
// the list.
std::optional<ZTKDSyncMessage> ZTKDMessageList::messageAt(std::size_t index) const {
  if (index >= entries_.size()) return std::nullopt;
  return rebuild(entries_[index]);
}

void ZTKDMessageList::dequeueFirstMessage() {
  if (!entries_.empty()) {
    removePayload(entries_.front());
    entries_.erase(entries_.begin());
  }
  write();
}

void ZTKDMessageList::clearMessageCount(std::size_t count) {
  // Asking for more than there is clears what there is: 5 on a list of 3 removes 3.
  count = std::min(count, entries_.size());
  for (std::size_t i = 0; i < count; ++i) removePayload(entries_[i]);
  entries_.erase(entries_.begin(), entries_.begin() + static_cast<long>(count));
  write();
}

// Runs the entries through append() again, so whatever piled up while suspended is pruned now:
// [order, configuration of A, order] becomes [configuration of A, order]. The flag has to be
// cleared first, or append() would prune nothing.
void ZTKDMessageList::resumeCoalescing() {
  suspended_ = false;
  auto all = std::move(entries_);
  entries_.clear();
  for (auto& e : all) append(std::move(e));
  write();
}

// Without a readable file there are no values: no reset is needed and no sequence id is known. One
// value of the wrong type sets the whole file aside, so the other value is not taken from it
// either.
ZTKDStoreStatus::ZTKDStoreStatus(fs::path path, ZTKDWriteJournal* journal) : path_(std::move(path)), journal_(journal) {
  auto data = platform::files::readFile(path_);
  if (!data.ok()) return;
  auto value = platform::plist::decode(data.value());
  const Dictionary* d = value.ok() ? value.value().asDictionary() : nullptr;
  if (!d || (d->contains("needs-reset-sync") && !d->get("needs-reset-sync").isBool()) ||
      (d->contains("sequence-id") && !d->get("sequence-id").isInteger())) {
    auto aside = platform::files::setAsideDamagedFile(path_);
    syncLog().error("Unable to read store status at path %{public}@; set aside (%{public}@)", path_.string(),
                    aside.ok() ? aside->string() : std::string("not moved"));
    return;
  }
  values_ = *d;
}

bool ZTKDStoreStatus::needsResetSync() const { return values_.get("needs-reset-sync").boolValue(false); }
void ZTKDStoreStatus::setNeedsResetSync(bool needs) {
  values_.set("needs-reset-sync", Value(needs));
  write();
}
// No value means that no id was recorded, which is different from a recorded id of 0.
std::optional<std::uint64_t> ZTKDStoreStatus::seqId() const {
  if (!values_.contains("sequence-id")) return std::nullopt;
  return values_.get("sequence-id").uint64Value();
}
void ZTKDStoreStatus::setSeqId(std::optional<std::uint64_t> seqId) {
  if (seqId) values_.set("sequence-id", Value(*seqId));
  else values_.erase("sequence-id");
  write();
}
// Takes the same route as the message lists, so a status and a list that share a journal can be
// committed together.
void ZTKDStoreStatus::write() const {
  auto bytes = platform::plist::encode(Value(values_), platform::plist::Format::Binary);
  const bool written = bytes.ok() && (journal_ ? journal_->write(path_, bytes.value())
                                               : platform::files::writeAtomically(path_, bytes.value(), kProtection).ok());
  if (!written) {
    syncLog().error("Could not write the store status %{public}@", path_.string());
  }
}

void ZTKDCleanupOrphanedSyncDirectories(const fs::path& syncRoot, const std::set<platform::Uuid>& current) {
  syncLog().log("Cleaning up orphaned sync directories...");
  // What the controller committed last comes back first, so that nothing deleted here
  // is played back afterwards.
  ZTKDWriteJournal(syncRoot).recover();
  std::error_code ec;
  // The paths are collected before anything is deleted, because removing entries during the
  // iteration could disturb it.
  std::vector<fs::path> devices;
  for (fs::directory_iterator it(syncRoot, ec), end; !ec && it != end; it.increment(ec)) devices.push_back(it->path());
  for (const fs::path& dir : devices) {
    const std::string name = dir.filename().string();
    auto uuid = platform::Uuid::parse(name);
    // The name must be spelled exactly as Uuid::string() spells it; folders such as "Global" or
    // "MessagePayloads" do not pass and are left alone.
    if (!uuid || uuid->string() != name || current.count(*uuid)) continue;
    syncLog().log("...deleting sync data for device uuid %@", *uuid);
    for (const char* list : {"incoming-messages.plist", "outgoing-messages.plist"}) {
      // The payload files lie in a folder shared by all devices, so removing the device's folder
      // would leave them behind. Clearing the lists first deletes them while their ids can still
      // be read.
      ZTKDMessageList(dir / list, syncRoot / "MessagePayloads").clearAllMessages();
    }
    std::error_code e;
    fs::remove_all(dir, e);
  }
}

}  // namespace hostrand
