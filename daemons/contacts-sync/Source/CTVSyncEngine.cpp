/*
 * Computes what changed between the current records and the state the peer is thought to hold, and
 * turns each change into numbered, timed packets. generateDiffs() fills a change set and then
 * writes it into the old state; CTVSerializer later encodes each change, preferring bytes prepared
 * beforehand. On the way in, CTVSyContainer decodes a packet and compares its number with the one
 * expected. The outgoing counter and the expected number are process-wide, each behind its own
 * mutex.
 */
#include "daemons/contacts-sync/Source/CTVSyncEngine.h"

#include <chrono>
#include <mutex>
#include <random>

#include "platform/base/Value.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/log/Log.h"
#include "platform/protobuf/DataWriter.h"
#include "shared/toolkit/ZDTLog.h"

namespace contactssync {
namespace {

auto& syncLog() {
  static auto& log = platform::log::Logger::get(kCTVSubsystem, kCTVCategory);
  return log;
}

std::mutex sequenceMutex;
std::uint32_t sequenceCounter = 0;
bool sequenceSeeded = false;

std::mutex expectedMutex;
// 0 means that no particular number is expected, so the next packet is accepted without a
// comparison.
std::uint32_t expectedNumber = 0;

std::string safe(const std::shared_ptr<CTVDiffableObject>& object) {
  return toolkit::ZDTObfuscateForLog(object ? object->description() : std::string("(null)")).value_or("(null)");
}

void logList(const char* title, const std::vector<std::shared_ptr<CTVDiffableObject>>& list) {
  syncLog().log("%{public}s", title);
  std::size_t i = 0;
  // Logs four objects per line and leaves the rest to the switch: ten objects give two full lines
  // and then case 2.
  for (; i + 4 <= list.size(); i += 4) {
    syncLog().log("%{public}@, %{public}@, %{public}@, %{public}@", safe(list[i]), safe(list[i + 1]), safe(list[i + 2]),
                  safe(list[i + 3]));
  }
  switch (list.size() - i) {
    case 3: syncLog().log("%{public}@, %{public}@, %{public}@", safe(list[i]), safe(list[i + 1]), safe(list[i + 2])); break;
    case 2: syncLog().log("%{public}@, %{public}@", safe(list[i]), safe(list[i + 1])); break;
    case 1: syncLog().log("%{public}@", safe(list[i])); break;
    default: break;
  }
}

}  // namespace

double CTVNow2001() {
  // Reads the wall clock, so the result can jump backwards when the system time is changed.
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
         platform::Date::kUnixToReference;
}

std::string CTVContactsPortableKey::guid() const {
  if (!guid_.empty()) return guid_;
  // Random on each call: a key without a stored guid never gives the same answer twice, so keep
  // the result if it is needed again.
  return "FAKE-" + platform::Uuid::random().string();
}

std::int32_t CTVSyncObject::sequenceNumber() {
  std::lock_guard lock(sequenceMutex);
  if (!sequenceSeeded) {
    sequenceSeeded = true;
    sequenceCounter = std::random_device{}();
    // The first number of a process carries the top bit, which tells the receiver that a gap is
    // expected. With a seed of 5 the packets are numbered 0x80000005, 6, 7 and so on.
    return static_cast<std::int32_t>(sequenceCounter | 0x80000000u);
  }
  ++sequenceCounter;
  return static_cast<std::int32_t>(sequenceCounter & 0x7FFFFFFFu);
}

void CTVSyncObject::resetSequenceForTesting(std::uint32_t seed) {
  std::lock_guard lock(sequenceMutex);
  // Counts as seeded, so the next number is seed + 1 without the top bit: 41 gives 42.
  sequenceSeeded = true;
  sequenceCounter = seed;
}

platform::Data CTVSyncObject::stamp(CTVPBSyncObject& envelope) {
  const std::int32_t number = sequenceNumber();
  envelope.setSequenceNumber(number);
  envelope.setSendTimestamp(CTVNow2001());
  syncLog().debug("S_PKT_NUM: %u", static_cast<std::uint32_t>(number) & 0x7FFFFFFFu);
  return envelope.data();
}

// Stamps an envelope that is already encoded by appending fields 5 and 6 to its bytes. This works
// because protobuf fields simply follow one another, and ascending order holds because the payload
// fields are 1 to 3. The input must not contain a stamp yet.
platform::Data CTVSyncObject::stampEncoded(platform::Data unstamped) {
  const std::int32_t number = sequenceNumber();
  syncLog().debug("S_PKT_NUM: %u", static_cast<std::uint32_t>(number) & 0x7FFFFFFFu);
  platform::protobuf::DataWriter w(16);
  w.writeInt32(5, number);
  w.writeDouble(6, CTVNow2001());
  const auto stampBytes = w.bytes();
  unstamped.insert(unstamped.end(), stampBytes.begin(), stampBytes.end());
  return unstamped;
}

std::optional<platform::Data> CTVDiffableObject::takePrepared() {
  std::optional<platform::Data> out = std::move(prepared_);
  // A moved-from optional still reports a value, so without the reset a second call would return
  // leftover data instead of nullopt.
  prepared_.reset();
  // Bytes prepared without a stamp get their number only now, when they are taken, so numbers
  // follow the order of taking and not of preparing.
  if (out && !preparedStamped_) out = CTVSyncObject::stampEncoded(std::move(*out));
  preparedStamped_ = false;
  return out;
}

void CTVChangeSet::addChanges(const CTVChangeSet& other) {
  added.insert(added.end(), other.added.begin(), other.added.end());
  modified.insert(modified.end(), other.modified.begin(), other.modified.end());
  deleted.insert(deleted.end(), other.deleted.begin(), other.deleted.end());
}

std::string CTVChangeSet::description() const {
  auto list = [](const std::vector<std::shared_ptr<CTVDiffableObject>>& objects) {
    std::string out = "(";
    for (std::size_t i = 0; i < objects.size(); ++i) out += (i ? ", " : "") + objects[i]->description();
    return out + ")";
  };
  return "Added: " + list(added) + " Modified: " + list(modified) + " Deleted: " + list(deleted);
}

void CTVChangeSet::logThyself() const {
  logList("Added:", added);
  logList("Modified:", modified);
  logList("Deleted:", deleted);
}

// Walks the current state to find added and modified records, then the old state to find deleted
// ones. With A and B in the old state and a changed B and C in the current one, B is modified, C
// added and A deleted.
std::shared_ptr<CTVChangeSet> CTVSyncManager::generateDiffs() {
  auto current = currentDb();
  auto old = oldDb();
  auto changes = std::make_shared<CTVChangeSet>();
  // Without both states there is nothing to compare; callers get an empty set and not null, so
  // they can use the result directly.
  if (!current || !old) return changes;
  current->forEach([&](const CTVContactsPortableKey& key, double) {
    std::shared_ptr<CTVDiffableObject> o, c;
    platform::dispatch::Semaphore done;
    old->getSyncObjectForDiffKey(key, [&o, done](std::shared_ptr<CTVDiffableObject> found) mutable {
      o = std::move(found);
      done.signal();
    });
    // The state being walked is asked through its _LOCKED variant, the other through the plain
    // one. Only the plain lookup has a semaphore, so the _LOCKED callback must have run by the
    // time the call returns.
    current->getSyncObjectForDiffKey_LOCKED(key, [&c](std::shared_ptr<CTVDiffableObject> found) { c = std::move(found); });
    done.wait();
    if (o) {
      // c may be null here, so matches() has to accept null.
      if (!o->matches(c)) {
        if (c) {
          c->setChangeType(sy::SYChangeType::Update);
          changes->modified.push_back(c);
        } else {
          syncLog().error("Received a NULL object at set intersection for key %{public}@.",
                          toolkit::ZDTObfuscateForLog(key.storedGuid()));
        }
      }
    } else if (c) {
      c->setChangeType(sy::SYChangeType::Add);
      changes->added.push_back(c);
    } else {
      syncLog().error("No current record for key %{public}@.", toolkit::ZDTObfuscateForLog(key.storedGuid()));
    }
  });
  old->forEach([&](const CTVContactsPortableKey& key, double) {
    std::shared_ptr<CTVDiffableObject> c;
    platform::dispatch::Semaphore done;
    current->getSyncObjectForDiffKey(key, [&c, done](std::shared_ptr<CTVDiffableObject> found) mutable {
      c = std::move(found);
      done.signal();
    });
    done.wait();
    // Still present, so the first walk has already dealt with it.
    if (c) return;
    std::shared_ptr<CTVDiffableObject> o;
    old->getSyncObjectForDiffKey_LOCKED(key, [&o](std::shared_ptr<CTVDiffableObject> found) { o = std::move(found); });
    if (o) {
      o->setChangeType(sy::SYChangeType::Delete);
      changes->deleted.push_back(o);
    } else {
      syncLog().error("Received a NULL object for deletion with key %{public}@.",
                      toolkit::ZDTObfuscateForLog(key.storedGuid()));
    }
  });
  changes->logThyself();
  // Comes after both walks because it alters the state they read. From here on the old state
  // counts these changes as held, and the next diff starts from there.
  processChangesetInto(*changes, *old);
  return changes;
}

void CTVSyncManager::processChangesetInto(const CTVChangeSet& changes, CTVSyncStateMutable& old) {
  for (const auto& object : changes.added) old.addObject(object);
  for (const auto& object : changes.deleted) old.deleteObject(object);
  for (const auto& object : changes.modified) old.replaceObject(object);
}

CTVSyContainer::CTVSyContainer(const platform::Data& data) {
  auto envelope = std::make_shared<CTVPBSyncObject>();
  // pbObject_ stays null if decoding fails, and the packet then leaves the expected number
  // untouched.
  if (envelope->readFromData(data)) pbObject_ = envelope;
  if (!pbObject_) return;
  // -1 stands for a packet without a send time.
  const double transit = pbObject_->hasSendTimestamp() ? CTVNow2001() - pbObject_->sendTimestamp() : -1;
  if (!pbObject_->hasSequenceNumber()) return;
  const std::int32_t n = pbObject_->sequenceNumber();
  syncLog().debug("receive R_PKT_NUM: %u T: %f", static_cast<std::uint32_t>(n) & 0x7FFFFFFFu, transit);
  std::lock_guard lock(expectedMutex);
  // A mismatch is only logged and the packet is kept. The count is shared by all containers, so
  // they have to be built in order of arrival.
  if (expectedNumber != 0 && expectedNumber != static_cast<std::uint32_t>(n)) {
    if (n < 0) {
      syncLog().log("Packet sequence gap expected. S'all good");
    } else {
      syncLog().error("XXX TRANSPORT - PACKET NUMBER OUT OF SEQUENCE. THIS IS BAD. ***");
    }
  }
  // The mask drops the first-packet bit: after 0x80000005 the next expected number is 6. After
  // 0x7FFFFFFF it becomes 0, which skips one comparison.
  expectedNumber = (static_cast<std::uint32_t>(n) + 1) & 0x7FFFFFFFu;
}

void CTVSyContainer::resetExpectedForTesting() {
  std::lock_guard lock(expectedMutex);
  expectedNumber = 0;
}

std::optional<platform::Data> CTVSerializer::dataFromChange(const sy::SYChange& change) {
  auto* object = dynamic_cast<const CTVDiffableObject*>(&change);
  if (!object) return std::nullopt;
  // Taking the prepared bytes empties them inside the change, hence the cast. A second call for
  // the same change encodes it afresh.
  auto* mutableObject = const_cast<CTVDiffableObject*>(object);
  if (auto prepared = mutableObject->takePrepared()) return prepared;
  return mutableObject->createProtobufWithOptions(options_);
}

std::shared_ptr<sy::SYChange> CTVSerializer::changeFromData(const platform::Data& data, sy::SYChangeType type) {
  auto container = std::make_shared<CTVSyContainer>(data);
  container->setChangeType(type);
  // Returned even when decoding failed, so users of the container have to test pbObject() for
  // null.
  return container;
}

}  // namespace contactssync
